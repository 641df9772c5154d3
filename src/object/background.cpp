#include "background.h"

#include "numerics.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kelvara::object {

namespace {

// Blocks along the picture's longer side: enough to follow vignetting, few enough that
// each block mean is smooth.
constexpr double BLOCKS_ALONG_LONGER_SIDE = 40.0;
// A block within this part of the surface's level of it counts as background, or within
// a few times the spread of the background blocks about the surface where that is less:
// a faint object on a clean ground must not be taken for background.
constexpr double BLOCK_TOLERANCE = 0.06;
constexpr double SPREADS = 4.0;
constexpr double LEAST_TOLERANCE = 1.5; // grey levels, above the rounding to whole levels

struct Samples {
    int columns = 0, rows = 0;
    std::vector<double> x, y, z;
};

int term_count(int order) {
    return (order + 1) * (order + 2) / 2;
}

// Block means of the reduced picture, placed in the full picture's coordinates.
Samples block_means(const cv::Mat &reduced, int scale) {
    const double block =
        std::max(4.0, std::max(reduced.cols, reduced.rows) / BLOCKS_ALONG_LONGER_SIDE);
    const int columns = std::max(1, int(std::lround(reduced.cols / block)));
    const int rows = std::max(1, int(std::lround(reduced.rows / block)));
    cv::Mat means;
    cv::resize(reduced, means, cv::Size(columns, rows), 0, 0, cv::INTER_AREA);
    auto full = [scale](double reduced_coordinate) {
        return (reduced_coordinate + 0.5) * scale - 0.5;
    };
    Samples samples;
    samples.columns = columns;
    samples.rows = rows;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            samples.x.push_back(full((i + 0.5) * reduced.cols / columns - 0.5));
            samples.y.push_back(full((j + 0.5) * reduced.rows / rows - 0.5));
            samples.z.push_back(means.at<std::uint8_t>(j, i));
        }
    }
    return samples;
}

} // namespace

int Background::terms(double x, double y, Terms &t) const {
    const double u = (x - 0.5 * (width_ - 1)) / (0.5 * width_);
    const double v = (y - 0.5 * (height_ - 1)) / (0.5 * height_);
    std::array<double, MAX_ORDER + 1> us{1}, vs{1};
    for (int p = 1; p <= order_; ++p) {
        us[std::size_t(p)] = us[std::size_t(p - 1)] * u;
        vs[std::size_t(p)] = vs[std::size_t(p - 1)] * v;
    }
    int count = 0;
    for (int degree = 0; degree <= order_; ++degree)
        for (int p = degree; p >= 0; --p)
            t[std::size_t(count++)] = us[std::size_t(p)] * vs[std::size_t(degree - p)];
    return count;
}

double Background::at(double x, double y) const {
    Terms t;
    const int count = terms(x, y, t);
    double value = 0;
    for (int k = 0; k < count; ++k)
        value += coefficients_[std::size_t(k)] * t[std::size_t(k)];
    return std::clamp(value, 1.0, 510.0);
}

Background Background::fit(const cv::Mat &reduced, int scale, cv::Size full) {
    Background background;
    background.width_ = full.width;
    background.height_ = full.height;
    const Samples s = block_means(reduced, scale);
    const auto n = s.z.size();

    std::vector<double> weights(n, 0.0);
    auto solve = [&] {
        std::size_t used = 0;
        for (const double w : weights)
            used += w > 0;
        while (background.order_ > 0 && used < 3 * std::size_t(term_count(background.order_)))
            --background.order_;
        const int m = term_count(background.order_);
        // The blocks of weight 0 add nothing to the solution, only to its time.
        cv::Mat a(int(std::max<std::size_t>(used, 1)), m, CV_64F, cv::Scalar(0));
        cv::Mat b(a.rows, 1, CV_64F, cv::Scalar(0));
        int row = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (weights[k] == 0)
                continue;
            Terms t;
            background.terms(s.x[k], s.y[k], t);
            for (int c = 0; c < m; ++c)
                a.at<double>(row, c) = weights[k] * t[std::size_t(c)];
            b.at<double>(row++) = weights[k] * s.z[k];
        }
        cv::Mat solution;
        // QR is quick; a surface the blocks cannot settle (too few, all in a line) is
        // left to the SVD's least solution.
        if (!cv::solve(a, b, solution, cv::DECOMP_QR) || !cv::checkRange(solution))
            cv::solve(a, b, solution, cv::DECOMP_SVD);
        background.coefficients_.assign(solution.begin<double>(), solution.end<double>());
    };
    // How far the blocks taken for background lie from the surface, robustly.
    auto spread = [&] {
        std::vector<double> residuals;
        for (std::size_t k = 0; k < n; ++k)
            if (weights[k] > 0)
                residuals.push_back(std::abs(s.z[k] - background.at(s.x[k], s.y[k])));
        return residuals.empty() ? 0.0 : 1.4826 * median_of(residuals);
    };
    // Which blocks lie on the surface: none much darker (the object, a shadow) nor much
    // lighter than it.
    auto keep_close = [&](bool among_kept_only) {
        const double tolerance = SPREADS * spread() + LEAST_TOLERANCE;
        for (std::size_t k = 0; k < n; ++k) {
            if (among_kept_only && weights[k] == 0)
                continue;
            const double fit = background.at(s.x[k], s.y[k]);
            const double r = std::abs(s.z[k] - fit);
            weights[k] = r <= std::min(BLOCK_TOLERANCE * fit, tolerance) ? 1.0 : 0.0;
        }
    };

    // The outer ring of blocks is background in most pictures: a low-order surface
    // through it, with the ring's own outliers (an object at the edge) dropped ...
    const int columns = s.columns;
    const int rows = s.rows;
    for (std::size_t k = 0; k < n; ++k) {
        const int i = int(k) % columns;
        const int j = int(k) / columns;
        weights[k] = i == 0 || j == 0 || i == columns - 1 || j == rows - 1 ? 1.0 : 0.0;
    }
    background.order_ = 2;
    for (int round = 0; round < 3; ++round) {
        solve();
        keep_close(true);
    }
    // ... then every block close to the surface, and a finer surface through them.
    for (const int order : {2, 4}) {
        for (int round = 0; round < 3; ++round) {
            background.order_ = order;
            solve();
            keep_close(false);
        }
    }
    background.order_ = 4;
    solve();

    std::vector<double> on_background;
    for (std::size_t k = 0; k < n; ++k)
        if (weights[k] > 0)
            on_background.push_back(background.at(s.x[k], s.y[k]));
    background.reference_ =
        on_background.empty() ? 255.0 : std::clamp(median_of(on_background), 1.0, 255.0);
    return background;
}

cv::Mat Background::evened(const cv::Mat &reduced, int scale) const {
    // The surface on a coarse grid, spread to every pixel by linear interpolation.
    const int columns = std::max(2, std::min(reduced.cols, 64));
    const int rows = std::max(2, std::min(reduced.rows, 64));
    auto full = [scale](double reduced_coordinate) {
        return (reduced_coordinate + 0.5) * scale - 0.5;
    };
    cv::Mat grid(rows, columns, CV_8U);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
            grid.at<std::uint8_t>(j, i) =
                cv::saturate_cast<std::uint8_t>(at(full((i + 0.5) * reduced.cols / columns - 0.5),
                                                   full((j + 0.5) * reduced.rows / rows - 0.5)));
    cv::Mat surface;
    cv::resize(grid, surface, reduced.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat evened;
    cv::divide(reduced, surface, evened, reference_);
    return evened;
}

} // namespace kelvara::object
