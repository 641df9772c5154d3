#include "floor_line.h"

#include "tuning.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvara::object {

using tuning::FLOOR_BAND_LEAST;
using tuning::FLOOR_GAIN_MOST;
using tuning::FLOOR_SHARP_ROWS;
using tuning::FLOOR_STEP_LEAST;
using tuning::FLOOR_STEP_NOISES;
using tuning::FLOOR_STRIP;

namespace {

// The mean light of each row over a strip of columns, a few columns of it sampled.
std::vector<double> row_profile(const cv::Mat &grey, int from, int to) {
    const int step = std::max(1, (to - from) / 16);
    std::vector<double> profile(std::size_t(grey.rows), 0.0);
    for (int y = 0; y < grey.rows; ++y) {
        const std::uint8_t *row = grey.ptr<std::uint8_t>(y);
        double sum = 0;
        int count = 0;
        for (int x = from; x < to; x += step, ++count)
            sum += row[x];
        profile[std::size_t(y)] = sum / std::max(1, count);
    }
    return profile;
}

struct Step {
    int row = 0; // the first row of the lower level
    double above = 0, below = 0;
    double noise = 0; // root mean square of the rows about their level
};

// The best split of a profile into two levels, the lower running to its end.
Step two_levels(const std::vector<double> &p, int least_row, int most_row) {
    const auto n = p.size();
    std::vector<double> sum(n + 1, 0.0), squares(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        sum[i + 1] = sum[i] + p[i];
        squares[i + 1] = squares[i] + p[i] * p[i];
    }
    const auto spread = [&](std::size_t a, std::size_t b) {
        const double s = sum[b] - sum[a];
        return squares[b] - squares[a] - s * s / double(b - a);
    };
    Step best;
    double least = INFINITY;
    for (int k = least_row; k <= most_row; ++k) {
        const auto split = std::size_t(k);
        const double sse = spread(0, split) + spread(split, n);
        if (sse < least) {
            least = sse;
            best.row = k;
        }
    }
    const auto split = std::size_t(best.row);
    best.above = sum[split] / double(split);
    best.below = (sum[n] - sum[split]) / double(n - split);
    best.noise = std::sqrt(std::max(0.0, least) / double(n));
    return best;
}

// Where the profile crosses the share of the way from the upper level to the lower
// nearest the step's row, to a fraction of a row; none when it does not within reach.
double crossing(const std::vector<double> &p, const Step &step, double share, int reach) {
    const double level = step.above + share * (step.below - step.above);
    const double sign = step.below > step.above ? 1 : -1;
    const int first = std::max(0, step.row - 1 - reach);
    const int last = std::min(int(p.size()) - 2, step.row - 1 + reach);
    double best = NAN;
    for (int i = first; i <= last; ++i) {
        const double a = sign * (p[std::size_t(i)] - level);
        const double b = sign * (p[std::size_t(i) + 1] - level);
        if (a < 0 && b >= 0) {
            const double at = i + a / (a - b);
            if (std::isnan(best) || std::abs(at - step.row) < std::abs(best - step.row))
                best = at;
        }
    }
    return best;
}

struct Side {
    double y = NAN;
    double spread = 0;
    Step step;
    std::vector<double> profile;
};

// The floor line as a strip along one side of the picture shows it: a clear step, done
// within a few rows, between two levels that each hold steady.
Side side_line(const cv::Mat &grey, int from, int to) {
    const std::vector<double> p = row_profile(grey, from, to);
    const int rows = grey.rows;
    const int band = std::max(3, int(FLOOR_BAND_LEAST * rows));
    const Side none;
    if (rows < 4 * band)
        return none;
    const Step step = two_levels(p, rows / 10, rows - band);
    const double height = std::abs(step.below - step.above);
    if (height < FLOOR_STEP_LEAST || height < FLOOR_STEP_NOISES * step.noise)
        return none;
    const int reach = std::max(3, int(std::ceil(FLOOR_SHARP_ROWS * rows)));
    Side side;
    side.step = step;
    side.profile = p;
    side.y = crossing(p, step, 0.5, reach);
    const double upper = crossing(p, step, 0.25, reach);
    const double lower = crossing(p, step, 0.75, reach);
    if (std::isnan(side.y) || std::isnan(upper) || std::isnan(lower))
        return none;
    side.spread = std::abs(lower - upper);
    return side;
}

} // namespace

double FloorLine::clear() const {
    // Three sigmas of a Gaussian blur (1.349 sigma from a quarter to three quarters of a
    // step), and a pixel more.
    return 3 * spread / 1.349 + 1;
}

double FloorLine::y_at(double x) const {
    if (right_x <= left_x)
        return left_y;
    return left_y + (x - left_x) * (right_y - left_y) / (right_x - left_x);
}

std::optional<FloorLine> find_floor_line(const cv::Mat &grey) {
    if (grey.cols < 8 || grey.rows < 8)
        return std::nullopt;
    const int strip = std::max(1, int(FLOOR_STRIP * grey.cols));
    const Side left = side_line(grey, 0, strip);
    if (std::isnan(left.y))
        return std::nullopt;
    const Side right = side_line(grey, grey.cols - strip, grey.cols);
    if (std::isnan(right.y) ||
        (left.step.below > left.step.above) != (right.step.below > right.step.above))
        return std::nullopt;
    FloorLine line;
    line.left_x = 0.5 * (strip - 1);
    line.right_x = grey.cols - 0.5 * (strip + 1);
    line.left_y = left.y;
    line.right_y = right.y;
    line.spread = std::max(left.spread, right.spread);
    line.left_profile = std::move(left.profile);
    line.right_profile = std::move(right.profile);
    // A level line, or one turned as a standing object may be.
    const double lean = std::abs(right.y - left.y) / std::max(1.0, line.right_x - line.left_x);
    if (lean > std::tan(tuning::STANDING))
        return std::nullopt;
    if (std::min(left.y, right.y) - line.clear() < grey.rows / 10)
        return std::nullopt;
    // The wall's light over a few rows above the blur.
    const auto wall = [&](const std::vector<double> &p, double y) {
        const int last = int(std::floor(y - line.clear()));
        const int first = std::max(0, last - std::max(3, grey.rows / 50));
        double sum = 0;
        for (int i = first; i <= last; ++i)
            sum += p[std::size_t(i)];
        return sum / (last - first + 1);
    };
    line.left_wall = wall(line.left_profile, left.y);
    line.right_wall = wall(line.right_profile, right.y);
    return line;
}

namespace {

// The light of a profile at a fractional row, held at its ends.
double at_row(const std::vector<double> &profile, double y) {
    const double last = double(profile.size() - 1);
    y = std::clamp(y, 0.0, last);
    const auto i = std::size_t(std::floor(y));
    const std::size_t j = std::min(i + 1, profile.size() - 1);
    const double f = y - double(i);
    return (1 - f) * profile[i] + f * profile[j];
}

} // namespace

cv::Mat floor_evened(const cv::Mat &grey, const FloorLine &floor) {
    cv::Mat evened = grey.clone();
    const double clear = floor.clear();
    const int first = std::max(0, int(std::floor(std::min(floor.left_y, floor.right_y) - clear)));
    const double across = std::max(1.0, floor.right_x - floor.left_x);
    for (int y = first; y < grey.rows; ++y) {
        std::uint8_t *row = evened.ptr<std::uint8_t>(y);
        for (int x = 0; x < grey.cols; ++x) {
            const double below = y - floor.y_at(x);
            if (below < -clear)
                continue;
            const double w = std::clamp((x - floor.left_x) / across, 0.0, 1.0);
            const double light = (1 - w) * at_row(floor.left_profile, floor.left_y + below) +
                                 w * at_row(floor.right_profile, floor.right_y + below);
            const double wall = (1 - w) * floor.left_wall + w * floor.right_wall;
            const double gain = std::min(FLOOR_GAIN_MOST, wall / std::max(1.0, light));
            row[x] = cv::saturate_cast<std::uint8_t>(wall + (row[x] - light) * gain);
        }
    }
    return evened;
}

void stand_on_floor(Slices &s, const Axis &axis, const FloorLine &floor) {
    if (s.slices.empty())
        return;
    // Where the axis meets the line: v down the axis moves a point cos(tilt) down.
    double line = s.bottom;
    for (int round = 0; round < 3; ++round) {
        const cv::Point2d p = axis.at(s.axis_u, line);
        line += (floor.y_at(p.x) - p.y) / std::cos(axis.tilt);
    }
    const double clear = floor.clear();
    if (!(s.bottom >= line - clear && s.bottom <= line + tuning::FLOOR_FOOT_REACH * clear) ||
        !(line > s.top))
        return;
    s.bottom = line;
    s.bottom_cut = true;
    std::erase_if(s.slices, [&](const Slice &slice) { return slice.v - 0.5 >= line; });
    if (s.slices.empty())
        return;
    const Slice last = s.slices.back();
    for (int k = last.v + 1; k - 0.5 < line; ++k) {
        Slice added = last;
        added.v = k;
        added.left_found = added.right_found = added.measured = false;
        s.slices.push_back(added);
    }
    for (Slice &slice : s.slices)
        slice.coverage = std::min(slice.v + 0.5, s.bottom) - std::max(slice.v - 0.5, s.top);
}

} // namespace kelvara::object
