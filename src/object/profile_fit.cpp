#include "profile_fit.h"

#include "numerics.h"
#include "tuning.h"

#include <ceres/ceres.h>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <tuple>

namespace kelvara::object {

namespace {

// An edge point on one side (-1 left, +1 right) against the body's outline there, in
// units of the edges' noise; its slice lies at share of the way from one knot of the
// profile to the next (0: on the first, whose next is then not a parameter). The
// residual is linear in the axis and the radii: its derivatives are constants.
class EdgeResidual final : public ceres::CostFunction {
public:
    EdgeResidual(double u, double dv, double side, double share, double scale)
        : u_(u)
        , dv_(dv)
        , side_(side)
        , share_(share)
        , scale_(scale) {
        set_num_residuals(1);
        mutable_parameter_block_sizes()->push_back(2);
        mutable_parameter_block_sizes()->push_back(1);
        if (share > 0)
            mutable_parameter_block_sizes()->push_back(1);
    }

    bool Evaluate(double const *const *parameters, double *residuals,
                  double **jacobians) const override {
        const double *axis = parameters[0];
        const double near = parameters[1][0];
        const double radius = share_ > 0 ? (1 - share_) * near + share_ * parameters[2][0] : near;
        residuals[0] = (u_ - (axis[0] + axis[1] * dv_ + side_ * radius)) * scale_;
        if (jacobians == nullptr)
            return true;
        if (jacobians[0] != nullptr) {
            jacobians[0][0] = -scale_;
            jacobians[0][1] = -dv_ * scale_;
        }
        if (jacobians[1] != nullptr)
            jacobians[1][0] = -side_ * (share_ > 0 ? 1 - share_ : 1.0) * scale_;
        if (share_ > 0 && jacobians[2] != nullptr)
            jacobians[2][0] = -side_ * share_ * scale_;
        return true;
    }

private:
    double u_, dv_, side_, share_, scale_;
};

// The profile's curvature at a knot, in units of the curvature it may have for nothing.
struct CurvatureResidual {
    double scale;
    template <typename T>
    bool operator()(const T *before, const T *here, const T *after, T *residual) const {
        residual[0] = (before[0] - 2.0 * here[0] + after[0]) * scale;
        return true;
    }
};

// The edges' own scatter: the second differences of each side's consecutive edge points,
// robustly.
double edge_noise(const Slices &s) {
    std::vector<double> seconds;
    for (const bool left : {true, false})
        for (std::size_t i = 1; i + 1 < s.slices.size(); ++i) {
            const Slice &a = s.slices[i - 1], &b = s.slices[i], &c = s.slices[i + 1];
            const bool found = left ? a.left_found && b.left_found && c.left_found
                                    : a.right_found && b.right_found && c.right_found;
            if (!found || a.coverage < 1 || c.coverage < 1)
                continue;
            seconds.push_back(left ? a.left - 2 * b.left + c.left
                                   : a.right - 2 * b.right + c.right);
        }
    const double middle = median_of(seconds);
    for (double &d : seconds)
        d = std::abs(d - middle);
    const double mad = median_of(seconds);
    // A second difference of three independent points has sqrt(6) times their spread.
    return std::isnan(mad) ? 0 : 1.4826 * mad / std::sqrt(6.0);
}

// The variance of a function of the parameters with gradient g (over the problem's
// parameters in its own order), from the Gauss-Newton normal matrix.
class Spread {
public:
    explicit Spread(const ceres::CRSMatrix &j)
        : n_(j.num_cols) {
        Eigen::SparseMatrix<double> jacobian(j.num_rows, j.num_cols);
        std::vector<Eigen::Triplet<double>> entries;
        for (int r = 0; r < j.num_rows; ++r)
            for (int k = j.rows[std::size_t(r)]; k < j.rows[std::size_t(r) + 1]; ++k)
                entries.emplace_back(r, j.cols[std::size_t(k)], j.values[std::size_t(k)]);
        jacobian.setFromTriplets(entries.begin(), entries.end());
        const Eigen::SparseMatrix<double> normal = jacobian.transpose() * jacobian;
        solver_.compute(normal);
    }
    bool ok() const { return solver_.info() == Eigen::Success; }
    double variance(const Eigen::VectorXd &gradient) const {
        const Eigen::VectorXd x = solver_.solve(gradient);
        return std::max(0.0, gradient.dot(x));
    }
    int size() const { return n_; }

private:
    int n_;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver_;
};

// The spread of the bulk of the edges' residuals, robustly, and at least their noise:
// it may be wider (a body not quite of revolution, a smooth error along the outline).
double bulk_spread(ceres::Problem &problem, const ceres::Problem::EvaluateOptions &edges) {
    std::vector<double> residuals;
    problem.Evaluate(edges, nullptr, &residuals, nullptr, nullptr);
    const double middle = median_of(residuals);
    for (double &r : residuals)
        r = std::abs(r - middle);
    return std::max(tuning::LEAST_BULK_NOISES, 1.4826 * median_of(residuals));
}

// Knots of the profile a whole number of slices apart, from slice first to slice last;
// a slice's radius runs straight between the knots either side of it.
struct Knots {
    int first = 0, last = 0, step = 1, count = 0;

    Knots(int first_slice, int last_slice)
        : first(first_slice)
        , last(last_slice)
        , step(std::max(1, int(std::ceil(double(last - first) / tuning::MOST_KNOTS))))
        , count((last - first + step - 1) / step + 1) {}
    int knot_of(int i) const {
        return std::min(count - 1, (std::clamp(i, first, last) - first) / step);
    }
    // How far slice i lies from its knot to the next, 0 on a knot.
    double share_of(int i) const {
        const int j = std::clamp(i, first, last);
        const int at = first + knot_of(j) * step;
        const int next = std::min(last, at + step);
        return next > at ? double(j - at) / double(next - at) : 0.0;
    }
    double radius_at(const std::vector<double> &radii, int i) const {
        const auto k = std::size_t(knot_of(i));
        const double share = share_of(i);
        return share == 0 ? radii[k] : (1 - share) * radii[k] + share * radii[k + 1];
    }
};

// Least squares first (linear in the parameters: one step settles it), then Huber's loss
// and Tukey's, each scaled to the bulk of the residuals where the round before left
// them: Tukey's gives the points far from the bulk no weight at all. The bulk of the
// last round, or nothing when the solver gave no usable solution.
std::optional<double> solve_in_rounds(ceres::Problem &problem,
                                      ceres::LossFunctionWrapper &edge_loss,
                                      const ceres::Problem::EvaluateOptions &edges) {
    ceres::Solver::Options options;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
    options.sparse_linear_algebra_library_type = ceres::EIGEN_SPARSE;
    options.function_tolerance = tuning::FIT_TOLERANCE;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    options.max_num_iterations = tuning::LEAST_SQUARES_ITERATIONS;
    ceres::Solve(options, &problem, &summary);
    if (!summary.IsSolutionUsable())
        return std::nullopt;
    options.max_num_iterations = tuning::FIT_ITERATIONS;
    double bulk = bulk_spread(problem, edges);
    edge_loss.Reset(new ceres::HuberLoss(tuning::EDGE_HUBER_SPREADS * bulk), ceres::TAKE_OWNERSHIP);
    ceres::Solve(options, &problem, &summary);
    if (!summary.IsSolutionUsable())
        return std::nullopt;
    bulk = bulk_spread(problem, edges);
    edge_loss.Reset(new ceres::TukeyLoss(tuning::EDGE_TUKEY_SPREADS * bulk), ceres::TAKE_OWNERSHIP);
    ceres::Solve(options, &problem, &summary);
    if (!summary.IsSolutionUsable())
        return std::nullopt;
    return bulk;
}

// The edge points' statistics once fitted: their residuals in edge noises, bulk the
// spread of the bulk of them. Returns the inliers' mean square, in squared edge noises.
double edge_statistics(ceres::Problem &problem, ceres::Problem::EvaluateOptions edges, double noise,
                       double bulk, ProfileFit &fit) {
    std::vector<double> residuals;
    edges.apply_loss_function = false;
    problem.Evaluate(edges, nullptr, &residuals, nullptr, nullptr);
    double robust_cost = 0;
    edges.apply_loss_function = true;
    problem.Evaluate(edges, &robust_cost, nullptr, nullptr, nullptr);
    fit.points = int(residuals.size());
    fit.cost = 2 * robust_cost / double(residuals.size());
    const double middle = median_of(residuals);
    const double reach_px = tuning::COMPARED_REACH;
    double inlier_squares = 0;
    int inliers = 0;
    for (const double r : residuals) {
        fit.capped_squares += std::min(reach_px * reach_px, r * noise * r * noise);
        if (std::abs(r - middle) <= tuning::OUTLIER_SPREADS * bulk) {
            inlier_squares += r * r;
            ++inliers;
        }
    }
    fit.outlier_share = 1 - double(inliers) / double(residuals.size());
    // Tukey's loss of a point beyond its reach (Ceres's: a squared over three).
    const double reach = tuning::EDGE_TUKEY_SPREADS * bulk;
    fit.outlier_cost = reach * reach / 3;
    const double mean_square = inliers > 0 ? inlier_squares / inliers : 1.0;
    fit.residual_rms = inliers > 0 ? noise * std::sqrt(mean_square) : 0;
    return mean_square;
}

// The standard deviations of the volume, the widest radius and the axis's lean: the
// normal matrix of the whole problem, the loss applied (an outlier's weight is small),
// scaled by the inliers' mean square against the noise the residuals were divided by,
// and by the stride of the slices fitted (the others' noise averages out too).
void parameter_spreads(ceres::Problem &problem, double *axis, std::vector<double> &radii,
                       const Knots &knots, const Slices &s, double scale, ProfileFit &fit) {
    ceres::Problem::EvaluateOptions all;
    all.parameter_blocks.push_back(axis);
    for (double &r : radii)
        all.parameter_blocks.push_back(&r);
    ceres::CRSMatrix jacobian;
    problem.Evaluate(all, nullptr, nullptr, nullptr, &jacobian);
    const Spread spread(jacobian);
    if (!spread.ok())
        return;
    Eigen::VectorXd volume = Eigen::VectorXd::Zero(spread.size());
    for (std::size_t i = 0; i < s.slices.size(); ++i) {
        const int k = knots.knot_of(int(i));
        const double share = knots.share_of(int(i));
        const double d = 2 * std::numbers::pi * fit.radii[i] * s.slices[i].coverage;
        volume[2 + k] += (1 - share) * d;
        if (share > 0)
            volume[2 + k + 1] += share * d;
    }
    fit.volume_sd = std::sqrt(scale * spread.variance(volume));
    Eigen::VectorXd radius = Eigen::VectorXd::Zero(spread.size());
    radius[2 + (std::max_element(radii.begin(), radii.end()) - radii.begin())] = 1;
    fit.radius_sd = std::sqrt(scale * spread.variance(radius));
    Eigen::VectorXd slope = Eigen::VectorXd::Zero(spread.size());
    slope[1] = 1;
    fit.axis_slope_sd = std::sqrt(scale * spread.variance(slope));
}

} // namespace

ProfileFit fit_profile(const Slices &s) {
    ProfileFit fit;
    const int n = int(s.slices.size());
    // The slices whose edges give their radius are fitted; the slices beyond them at the
    // ends (parts of slices, or where the outline runs along them and no edge shows
    // across) take the radius of the nearest such slice inside them.
    const auto seen = [&](int i) { return s.slices[std::size_t(i)].measured; };
    int first = 0, last = n - 1;
    while (first < n && !seen(first))
        ++first;
    while (last >= first && !seen(last))
        --last;
    if (last - first < 2)
        return fit;
    const Knots knots(first, last);
    fit.edge_noise = edge_noise(s);
    // A clean edge has almost no scatter; the residuals are divided by at least the floor.
    const double noise = std::max(tuning::EDGE_NOISE_FLOOR, fit.edge_noise);
    fit.axis_v = 0.5 * (s.slices[std::size_t(first)].v + s.slices[std::size_t(last)].v);
    double axis[2] = {s.axis_u, 0};
    std::vector<double> start;
    for (int i = first; i <= last; ++i)
        start.push_back(s.slices[std::size_t(i)].radius);
    start = median_of_three(start);
    std::vector<double> radii(static_cast<std::size_t>(knots.count));
    for (int k = 0; k < knots.count; ++k)
        radii[std::size_t(k)] = start[std::size_t(std::min(last, first + k * knots.step) - first)];

    // The edges' loss changes from round to round; the curvature's is Huber's, so that a
    // true corner (a shoulder, a rim) costs little more than a bend.
    ceres::LossFunctionWrapper edge_loss(new ceres::TrivialLoss, ceres::TAKE_OWNERSHIP);
    ceres::HuberLoss curvature_loss(tuning::CURVATURE_HUBER);
    ceres::Problem::Options problem_options;
    problem_options.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    problem_options.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(problem_options);
    problem.AddParameterBlock(axis, 2);
    for (double &r : radii)
        problem.AddParameterBlock(&r, 1);
    ceres::Problem::EvaluateOptions edges;
    // On a large picture every stride-th slice's edges are fitted: their noise averages out
    // all the same, and the fit's spread is told for all of them.
    const int stride = std::max(1, (last - first + 1) / tuning::MOST_FITTED_SLICES);
    for (int i = first; i <= last; ++i) {
        if (((i - first) % stride != 0 && i != last) || !seen(i))
            continue;
        const Slice &slice = s.slices[std::size_t(i)];
        const auto k = std::size_t(knots.knot_of(i));
        const double share = knots.share_of(i);
        const double dv = slice.v - fit.axis_v;
        for (const auto &[found, u, side] : {std::tuple{slice.left_found, slice.left, -1.0},
                                             std::tuple{slice.right_found, slice.right, 1.0}}) {
            if (!found)
                continue;
            auto *residual = new EdgeResidual(u, dv, side, share, 1 / noise);
            edges.residual_blocks.push_back(
                share == 0 ? problem.AddResidualBlock(residual, &edge_loss, axis, &radii[k])
                           : problem.AddResidualBlock(residual, &edge_loss, axis, &radii[k],
                                                      &radii[k + 1]));
        }
    }
    if (edges.residual_blocks.size() < 6)
        return fit;
    for (std::size_t k = 1; k + 1 < radii.size(); ++k)
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<CurvatureResidual, 1, 1, 1, 1>(
                new CurvatureResidual{1 / (tuning::CURVATURE_SPREADS * noise)}),
            &curvature_loss, &radii[k - 1], &radii[k], &radii[k + 1]);
    for (double &r : radii)
        problem.SetParameterLowerBound(&r, 0, 0);

    const std::optional<double> bulk = solve_in_rounds(problem, edge_loss, edges);
    if (!bulk)
        return fit;
    fit.fitted = true;
    fit.axis_u = axis[0];
    fit.axis_slope = axis[1];
    fit.radii.assign(std::size_t(n), 0);
    for (int i = 0; i < n; ++i)
        fit.radii[std::size_t(i)] = knots.radius_at(radii, i);
    for (int i = 0; i < n; ++i)
        fit.volume += std::numbers::pi * fit.radii[std::size_t(i)] * fit.radii[std::size_t(i)] *
                      s.slices[std::size_t(i)].coverage;
    const double mean_square = edge_statistics(problem, edges, noise, *bulk, fit);
    parameter_spreads(problem, axis, radii, knots, s, std::max(1.0, mean_square) / double(stride),
                      fit);
    return fit;
}

} // namespace kelvara::object
