#pragma once

// The object method's tuning constants, in one table: each with its unit, why it has its
// value, and the test that fails when it is moved beyond the stated range.

namespace kelvara::object::tuning {

// --- The fit of the body to the outline's edge points -------------------------------

// pixels: the least scatter taken for the edges. A clean synthetic edge has almost none;
// dividing by it would make every residual an outlier. 0.005..0.05 keeps
// tst_object's noiseless solids within their targets.
constexpr double EDGE_NOISE_FLOOR = 0.02;

// edge noises: where the robust loss on an edge point turns from square to linear. 1.5..4
// keeps noisy edges (tst_object's noisy solids) at full weight while a shadow or halo a
// pixel out gets little.
constexpr double EDGE_HUBER_SPREADS = 3;

// spreads of the bulk of the residuals (robustly, and at least the edge noise): Tukey's
// loss, from the Huber fit on, gives an edge point no weight beyond this. 4.685 is the
// usual choice, 95 % efficient on Gaussian noise.
constexpr double EDGE_TUKEY_SPREADS = 4.685;

// spreads of the residuals (robustly, and at least the edge noise): a residual further
// than this from their median is counted as an outlier in the fit's statistics.
constexpr double OUTLIER_SPREADS = 4;

// edge noises: the curvature of the profile (second difference of its radii, a slice
// apart) that costs no more than an edge point's own noise. Larger lets the noise of the
// edges through into the profile; much smaller rounds the shoulders of a bottle and the
// rims of flat ends. 0.5..4 keeps tst_rendered's targets.
constexpr double CURVATURE_SPREADS = 1.5;

// (units of the above): where the loss on curvature turns linear, so that a true corner
// (a shoulder, a rim) costs little more than a bend.
constexpr double CURVATURE_HUBER = 2;

// iterations of Levenberg-Marquardt; the fit starts at the measured slices and settles
// in a handful.
constexpr int FIT_ITERATIONS = 50;

} // namespace kelvara::object::tuning
