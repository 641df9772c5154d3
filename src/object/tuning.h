#pragma once

// The object method's tuning constants, in one table: each with its unit, why it has its
// value, and the test that fails when it is moved beyond the stated range.

#include <cstddef>
#include <numbers>

namespace kelvara::object::tuning {

// --- Finding the object ----------------------------------------------------------------
// These six are older than the fit and were moved here as they were; the tests that
// bound them are not yet traced.

// radians: within this of upright an object counts as standing on the floor, and only
// then is a shadow beside it or round its foot looked for. A camera a little off level
// or a picture turned by a degree or two leaves a standing object within it.
constexpr double STANDING = 5 * std::numbers::pi / 180;

// pixels: larger pictures are reduced by a whole factor to about this size to find their
// parts; the edges are always placed in the picture itself. Smaller costs a speck its
// place among the parts left out; larger costs time (bench/object_bench).
constexpr double REDUCED_PIXELS = 1.5e6;

// grey levels above the evened background: a lighter part this far above it, at least,
// and near the dark parts, is a reflection on the object's rim and belongs to it.
constexpr double BRIGHT_LEAST = 16;

// of the picture's longer side: how far beside the dark parts such reflections may reach.
constexpr double RIM_REACH = 0.04;

// grey levels: below this step across its edges an object's outline is uncertain, and
// said to be.
constexpr double LOW_CONTRAST = 24;

// pixels: an object narrower than this is measured less precisely than 2 %, and said to
// be (the warning names the figure).
constexpr double SMALL = 24;

// --- The object's axis ---------------------------------------------------------------

// ratio of the chords' strays from one centre: an axis whose chords stray more than this
// many times another's (and a fraction of a pixel more) is clearly the less symmetric.
// An egg is nearly symmetric about its short axis too, but clearly less so; and an
// outline nearly as symmetric upright as about its best axis stands upright, which keeps
// an upright object whose outline a shadow or a lit side left out has bent off any tilt
// it was not drawn at. Halved (1.5), tst_object doubts_are_warned (bent outline: an S
// taken as lying) fails, and on the tuning scenes 16 axes are more than 30 degrees off
// against 14; no test fails from 2 to 12; at 30 tst_object accuracy (a cone at 25 to 85
// degrees) and a_solid_as_wide_as_tall_is_measured_along_its_axis (a goblet at 40)
// fail: a tilted object is taken as upright.
constexpr double CLEARLY_LESS_SYMMETRIC = 3;

// pixels of the reduced picture: the object's longer side, at most, on the grid its
// direction is read on among all tilts (every so many rows and columns of a larger
// one); the axis is then placed in the picture itself, near that direction. Halved
// (128), tst_object a_solid_as_wide_as_tall_is_measured_along_its_axis fails (a tilted
// goblet's axis placed 0.7 degrees off: the search in the picture starts too far from
// it); at 1024 no test fails, and the scan costs bench/object_bench's single thread
// about 0.5 ms more.
constexpr int DIRECTION_SIDE = 256;

// degrees: the step of the scan over all tilts for the object's axis, whose least value
// with the chords straying least is then refined within a step either side. At 0.5 no
// test fails and the scan takes twice as long; at 3 tst_object
// a_solid_as_wide_as_tall_is_measured_along_its_axis fails (a goblet at 40 degrees
// placed 0.9 off: the refinement settles on a least value beside the true one, which the
// search in the picture, starting there, does not leave). At 6 that test passes again:
// which of such close values the refinement settles on is the grid's chance, and 1 is
// well inside the steps where it holds.
constexpr double SCAN_STEP_DEGREES = 1;

// --- The fit of the body to the outline's edge points -------------------------------

// pixels: the least scatter taken for the edges. A clean synthetic edge has almost none;
// the residuals are divided by it. A guard, not a rule: no test fails from 0.025 to 0.1
// (halved or doubled), and none needs another value.
constexpr double EDGE_NOISE_FLOOR = 0.05;

// spreads of the bulk of the residuals (robustly, and at least the edge noise): where
// the loss on an edge point turns from square to linear in the fit's second round, which
// takes the least-squares start to near the robust one while its cost stays convex.
// Halved (1), tst_object fails; doubled (4), no test does.
constexpr double EDGE_HUBER_SPREADS = 2;

// spreads of the bulk of the residuals (robustly, and at least the edge noise): Tukey's
// loss, from the Huber fit on, gives an edge point no weight beyond this. 4.685 is the
// usual choice, 95 % efficient on Gaussian noise. Halved, tst_object fails; doubled, no
// test does (tst_profile_fit's outliers lie far beyond either).
constexpr double EDGE_TUKEY_SPREADS = 4.685;

// spreads of the residuals (robustly, and at least the edge noise): a residual further
// than this from their median is counted as an outlier in the fit's statistics (and the
// warning below). Halved, tst_object fails (good pictures warned); doubled, no test
// does.
constexpr double OUTLIER_SPREADS = 4;

// edge noises: the curvature of the profile (second difference of its radii at its
// knots) that costs no more than an edge point's own noise; it carries the profile across
// a band without edges (tst_profile_fit fills_a_band_without_edges fails without it).
// Much smaller rounds a shoulder: at 0.05 tst_profile_fit a_corner_keeps_its_place
// fails. No test bounds it above (50 passes); larger lets the edges' noise into the
// profile.
constexpr double CURVATURE_SPREADS = 1.5;

// (units of the above): where the loss on curvature turns linear, so that a true corner
// (a frustum's rim, a shoulder) costs little more than a bend. No test fails with a
// square loss in its place (1e9); kelvara_error_table --rendered then moves the
// pictures with flat-end rims seen close up by up to 1 % (close-cylinder-50mm +2.0 to
// +3.0 %), whose target is a warning.
constexpr double CURVATURE_HUBER = 2;

// knots: the most the profile has, a whole number of slices apart. Enough to follow a
// bottle's shoulder on a large picture (a knot every 9 slices on 24 MP), few
// enough that the fit costs less than the picture's decoding: a speed limit, which
// bench/object_bench measures; no test fails at 256 or 1024. At 256 the studio set's
// objects, about 360 slices tall, get a knot every two slices, and its mean error grows
// from 0.51 to 0.52 %.
constexpr int MOST_KNOTS = 384;

// slices: the most whose edges are fitted, every so many of a taller object's. Two
// points a knot and more; the noise of a picture this tall is far below what matters.
// A speed limit, as above (bench/object_bench: 512 in place of 1024 saves a twentieth of
// a decode); no test fails at 1024 or 2048.
constexpr int MOST_FITTED_SLICES = 512;

// iterations of Levenberg-Marquardt in each robust round (Huber's, then Tukey's): the
// rounds start where least squares settled and move a few points' weights; more cost
// time on a large picture (bench/object_bench). A speed limit: no test fails with 2 or
// 10.
constexpr int FIT_ITERATIONS = 5;

// of the cost: a round of the fit ends when an iteration changes its cost by less than
// this part of it. The rounds of a body that fits settle in two or three iterations; a
// stricter tolerance (1e-10) spends the rest of FIT_ITERATIONS on the last digits: at
// 1e-6 the studio set's volumes move by 0.01 % at most and the tuning scenes' only where
// they are already off by more than 10 %, and the fit takes half the time
// (bench/object_bench). A speed limit: no test fails at 1e-10 or 1e-4.
constexpr double FIT_TOLERANCE = 1e-6;

// --- Placing the edges of a sharpened picture ------------------------------------------
// A picture's sharpening (an unsharp mask, as cameras' and phones' software applies)
// sets a band lighter than the background outside each edge and one darker than the
// object inside it, alike in the picture's own levels. Taken for a shiny rim's
// reflection, the lighter band put the edge where it begins, 1 to 2 pixels out: on the
// studio set sharpened by ImageMagick's -unsharp (amounts 0.6 to 1.8, radii 0.7 to 2),
// the volume with the scale was up to +10 % off with no warning.

// of the step between background and object, in the picture's levels: the least median
// height of a side's lighter bands, beside its edges, that may be sharpening. Unsharpened
// studio pictures reach 0.025 (their blur's own rounding), sharpened ones (amount 1.2
// and more) 0.18 to 0.5, a glossy rim's reflections 0.9 to 2.4. Doubled, no test fails;
// at 0.025 tst_rendered changes (a held-out picture meets its target, unexpectedly).
constexpr double HALO_LEAST = 0.05;

// of the lighter bands' median height: the least median depth of the darker bands inside
// a side's edges, below the object, for its bands to be taken for the picture's
// sharpening rather than reflections (which have none: -0.4 to -1 on the glossy studio
// pictures, sharpened or not; 0.45 to 0.97 on sharpened matte ones). At 0.5 tst_object
// sharpened_edges_stay_on_the_outline fails (the egg at amount 1.8); at 0.1 no test does.
constexpr double HALO_MIRROR = 0.25;

// of the gap between a sharpened edge's two bands (the lighter one's peak to the darker
// one's trough, pixels): where between them the edges lie, one standard uncertainty for
// the whole outline at once, a term of the intervals. Placed between the bands, the
// edges of the sharpened studio set and of tst_object's sharpened solids sit 0.15 to 0.3
// pixels in, about 0.07 of the gap. On the studio set sharpened by ImageMagick (120 runs)
// the truth lies within the interval in 83 runs without the term, 95 at 0.025, 104 at
// 0.05, 105 at 0.1, 107 at 0.2. At 0.025 tst_object sharpened_edges_stay_on_the_outline
// (the interval holds the truth) fails; larger only widens the sharpened pictures'
// intervals.
constexpr double SHARPENED_PLACE = 0.1;

// --- Which parts belong: a second dark part stacked on the first ----------------------

// of the main part's box: the least area of a part stacked on it that is taken for more of
// the same object (a dark bottle's body below its label). A speck, a shadow's fragment
// or a thin bar is smaller: at 0.05 tst_object parts_stacked_on_one_axis (a thin bar
// across above) fails.
constexpr double STACKED_LEAST_AREA = 0.1;

// rows of the reduced picture: of each part's rows nearest the other, the widest is taken
// for its width there; the outermost row of a rounded edge may be a speck (a tuning
// scene's bottle, where 1 row misses the label). No test fails with 1 or 6.
constexpr int STACKED_FACING_ROWS = 3;

// of the wider: the narrower of the two rows facing each other across the gap is at
// least this wide; a label on a body of revolution leaves them nearly alike. At 0.3
// tst_object parts_stacked_on_one_axis (much narrower) fails.
constexpr double STACKED_WIDTH_SHARE = 0.6;

// of the wider of those rows: how far apart their middles may be. At 0.2 tst_object
// parts_stacked_on_one_axis (off its axis by 15 %) fails.
constexpr double STACKED_OFFSET = 0.1;

// pixels: the reach at which an edge point's squared residual is capped when readings of
// a picture are compared; a point the reading leaves out costs this squared. A pixel is
// well past a good edge's miss and well short of a neighbour's. Halved, tst_object
// fails; doubled, no test does.
constexpr double COMPARED_REACH = 1;

// of the lower cost: two readings closer than this are a near tie, which is warned of.
// No test yet bounds it (none of the fixtures is a near tie); on the tuning scenes one
// labelled bottle is, its two readings 0.2 % apart.
constexpr double NEAR_TIE = 0.1;

// --- The ground: a wall, and a tabletop's front or a floor below a line across ---------

// of the picture's width: the strips along its left and right edges whose rows show the
// floor line. Narrow enough to miss an object in the middle, wide enough to average a
// grained tabletop. Halved, no test fails; doubled (0.16), tst_rendered targets
// (close-frustum-50mm, whose object reaches into the strips) fails.
constexpr double FLOOR_STRIP = 0.08;

// grey levels: the least step between the wall and the floor that is taken for a line;
// a seam of a few levels is none. No test bounds it: from 4 to 64 none fails, and the
// tuning set's error table holds from 4 to 16.
constexpr double FLOOR_STEP_LEAST = 8;

// of the rows' own scatter about the two levels (root mean square): the least step, so
// that a soft shadow on the floor or a wall lit in a gradient is no line. At 1.5
// tst_object accuracy (the strong floor shadows) fails; at 12 no test does (the tuning
// set's error table then says one more picture touches an edge from 6).
constexpr double FLOOR_STEP_NOISES = 3;

// of the picture's height: the step is done within this of its row, the blur of a line
// rather than a wall that darkens gradually. At 0.06 tst_object
// an_object_standing_on_a_band_across_the_picture (the wall darkening gradually) fails;
// at 0.01 none does.
constexpr double FLOOR_SHARP_ROWS = 0.02;

// of the picture's height: the least floor band below the line. At 0.3 tst_object
// an_object_standing_on_a_band_across_the_picture fails (its bands are shorter); from
// 0.015 to 0.12 none does.
constexpr double FLOOR_BAND_LEAST = 0.03;

// times: the most the floor's departures from its own light are stretched by as it is
// brought to the wall's. A floor far darker than the wall (a black tabletop) takes the
// wall's light without its noise and JPEG blocks stretched tenfold, which break it up
// into dark specks joined to the object (tuning-061 is within 1 % at 1 and 2, at 4 off
// by 68 %, unbounded by 85 %); an object darker than the floor stays darker than the
// wall. No test bounds it: tst_object's noisy black band holds unbounded too.
constexpr double FLOOR_GAIN_MOST = 2;

// of the line's blur (FloorLine::clear, 3 sigmas and a pixel): how far below the line an
// object's foot may end and still stand on it; the dark seam of a tabletop's edge or a
// sharpening halo along the line carries the end that far. On the tuning scenes a foot
// ends 1.8 of it below the line (tuning-063); the counts of the error table hold from 1
// to 4. No test bounds it: the fixtures' feet end on the line.
constexpr double FLOOR_FOOT_REACH = 2;

// of the volume: two readings of the ground (the band part of the object or not) whose
// volumes are closer than this are no doubt, however near their costs: an object
// standing on a table is measured alike either way. At 0 tst_object
// an_object_standing_on_a_band_across_the_picture fails (good measurements warned of a
// near tie); from 0.001 to 0.01 none does.
constexpr double FLOOR_READINGS_AGREE = 0.005;

// --- Warnings from the fit's own statistics ----------------------------------------

// pixels, root mean square of the capped residuals: an outline missing its fitted body
// by more is no body of revolution seen side-on (its axis bends, a neighbour or shadow
// shapes it). Good pictures of the tuning scenes reach 0.49, of the studio set 0.26; a
// bent outline misses by 0.69, and tst_object doubts_are_warned (bent outline) fails
// above that.
constexpr double MISFIT_PIXELS = 0.55;
// edge noises: the same, on a picture whose edges are noisier than that (beyond 0.09 px).
// No test bounds it: halved or doubled, none fails.
constexpr double MISFIT_NOISES = 6;

// of the outline's points: the outlier share that is warned of. Good pictures of the
// tuning set reach 0.077; the pictures beyond 0.1 there are all off by 2 % or more.
// Halved, tst_object fails (good pictures warned); doubled, no test does.
constexpr double OUTLIER_SHARE_WARNED = 0.1;

// --- The intervals' terms -------------------------------------------------------------

// second differences: below this many of the edges, their scatter is no measure of the
// noise, and the results get no interval (tst_uncertainty's speck). A guard, not a value
// any test bounds.
constexpr std::size_t LEAST_DIFFERENCES = 8;

// of the blur's sigma: where an edge lies within its blur, measured on the rendered
// photographs of tests/data/rendered (median blur 0.725 pixels) with the scale given.
// EDGE_PLACE is each edge's own (their diameters are off by 0.068 pixels a side in RMS:
// each edge by 0.1 of the blur, a little more to hold the diameter's own); OUTLINE_PLACE
// the whole outline's at once (their volumes are off by a move of 0.039 pixels, robust
// scatter: 0.05 of the blur, more for the ones beyond). Halved, either fails
// tst_rendered's intervals (coverage); doubled, no test fails, the intervals only widen.
constexpr double EDGE_PLACE = 0.11;
constexpr double OUTLINE_PLACE = 0.07;

// pixels: an edge sharper than this is undersampled and its blur not told apart from it,
// so the blur terms take at least this. Halved or doubled, no test fails: it matters only
// for pictures sharper than any of the test sets.
constexpr double LEAST_BLUR = 0.5;

// --- The intervals from the fit's own statistics -------------------------------------

// of the volume's interval: the volume the whole outline moved by the edges' miss of the
// fitted body would give, beyond which the interval is said to be too narrow. The miss
// is mostly noise, which averages out along the outline, so a move by all of it is the
// most it could be off by; on the studio set that exceeds the interval by 1.11 at most on
// the pictures whose truth it holds, and by 2.05 to 2.37 on the glossy pictures whose edges
// a shine moves (two of them outside their intervals). At 2.5 tst_rendered intervals
// (outside and not warned) fails; at 1 no test fails, but three studio pictures whose
// intervals hold their truth are warned as well (glossy-sphere, above-vase, contact-egg).
constexpr double MISS_BEYOND_INTERVAL = 1.5;

} // namespace kelvara::object::tuning
