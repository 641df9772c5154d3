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

// pixels: how far inside an edge the darker band that mirrors a lighter one is sought. A
// phone's sharpening (a blur's sigma of up to 2 pixels) sets its bands within about two
// pixels of the edge. At 2 tst_object fails (and 10 of the sharpened studio set's 120
// runs are off by over 2 % with no warning, against 4); at 8 tst_object and tst_rendered
// fail.
constexpr int HALO_REACH = 4;

// of the gap between a sharpened edge's two bands (the lighter one's peak to the darker
// one's trough, pixels): where between them the edges lie, one standard uncertainty for
// the whole outline at once, a term of the intervals. Placed between the bands, the
// edges of the sharpened studio set and of tst_object's sharpened solids sit 0.15 to 0.3
// pixels in, about 0.07 of the gap. On the studio set sharpened by ImageMagick (120 runs)
// the truth lies within the interval in 83 runs without the term, 95 at 0.025, 104 at
// 0.05, 104 to 105 at 0.1 (as other changes moved it), 107 at 0.2. At 0.025 tst_object
// sharpened_edges_stay_on_the_outline (the interval holds the truth) fails; larger only
// widens the sharpened pictures' intervals.
constexpr double SHARPENED_PLACE = 0.1;

// pixels, root mean square: an end's slices lie on a line, to be carried on along it to
// the end, when they miss it by no more than this. A frustum's or a bottle's base, or a
// blurred end, misses its line by a fraction of a pixel; a goblet's stem meeting its
// foot, tilted, by tens of pixels, and the line through that step put the widest radius
// beyond the foot. Without the guard tst_object a_solid_as_wide_as_tall_is_measured_along_
// its_axis (the blurred goblet) fails; at 2 tst_rendered does (a held-out tilted picture
// then 3.9 % off with no warning); at 0.5 no test fails.
constexpr double END_LINE_MISS = 1;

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

// of the way from the evened background's level to Otsu's threshold: a second reading
// parts the object from its background there, nearer the background's light, and keeps
// a side lit nearly as light as the background that Otsu's threshold, halfway between the
// background and the object's darker side, leaves out. The two readings are compared by
// their fit. At 0.35 tst_object a_side_lit_object_is_measured_whole (cylinder) fails, at
// 0.5 all three rows; at 0.1 no test does, and the tuning scenes lose two of 37 in
// target.
constexpr double NEAR_BACKGROUND_SHARE = 0.2;

// of the object's own size: what must lie beside it between the two thresholds for the
// second reading to be tried. A crisp object has only the blur of its edges there, and is
// read once (bench/object_bench). At 0.5 tst_object a_side_lit_object_is_measured_whole
// (egg, bottle) fails; lower costs only time.
constexpr double NEAR_BACKGROUND_GROWTH = 0.05;

// of the nearer reading's cost: Otsu's reading must cost this much more for the nearer one
// to be kept. At 0.1 tst_object accuracy(strong floor shadow (60 %): cylinder) keeps the
// nearer reading, a piece of its shadow left out; at 0.5 tst_perspective
// (above-bottle-50mm-10deg, its foot's shadow taken in) fails.
constexpr double NEARER_CLEARLY_BETTER = 1;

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

// --- A clear object ------------------------------------------------------------------
// A clear object shows the background through its middle and darkens its rims, where it
// bends the light away: its outline is not to be trusted, and it is said so. The tests:
// tst_object a_clear_object_is_said_to_be.

// pixels: the background beside a slice is read this far outside each edge, past its
// blur. No test bounds it: from 1 to 12 the same pictures are said to be clear.
constexpr double CLEAR_BESIDE = 4;
// of a slice's width: the rims whose darkest light is read, in from each edge. No test
// bounds it; at 0.05 three of the tuning scenes' clear objects are no longer said to be
// (others of their warnings remain), at 0.3 a pale matte bottle on white is.
constexpr double CLEAR_RIM = 0.15;
// grey levels: both rims darker than the background beside by at least this. At 40 the
// row whose rims are a sixth darker fails.
constexpr double CLEAR_RIM_LEAST = 24;
// of the rims' darkening: the middle (the median, across its middle 40 %, of how far its
// light lies from the background's either way) no further from the background's than
// this. At 0.1 the row whose middle is a tenth darker
// fails, at 0.6 the smoked one (40 % darker, not to be told from an opaque object).
constexpr double CLEAR_MIDDLE = 0.3;
// of the whole slices looked at (the middle 80 % along the axis): more than this showing
// the background through them, most of them, and the object is said to be clear. No
// test bounds it from 0.2 to 0.95.
constexpr double CLEAR_SLICES = 0.5;
// The slices looked at, and the samples across each one's middle: about this many, at
// even steps. Work only: the tests and the tuning scenes say the same from 24 to every
// slice and pixel (bench/object_bench: 18 ms of a 24-megapixel picture's 41 at every one).
constexpr int CLEAR_SAMPLES = 48;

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

// --- Placing the edges: the profiles across the outline --------------------------------

// samples of a pixel: a profile runs this far either side of the edge found at pixel
// level, well past the spread of a lens blur of a couple of pixels.
// At 6, tst_object accuracy, edges_of_a_shiny_rim and outline_and_axis_lie_on_the_object
// fail, and tst_rendered's glossy targets; at 18, tst_object
// a_soft_contact_shadow_round_the_foot_is_no_edge and doubts_are_warned (bent outline),
// tst_rendered targets (contact-bottle).
constexpr int HALF = 9;

// samples: a profile's outermost this many on each side give the background's and the
// object's levels; few enough to stay clear of the edge's blur, enough for a median.
// At 3, tst_object edges_of_a_shiny_rim (faint fringe) and tst_perspective
// (close-bottle-50mm) fail; at 8, tst_object accuracy and tst_rendered's glossy targets.
constexpr int LEVEL_SAMPLES = 5;

// grey levels, as light: an edge stands out when object and background differ by the
// light of this many grey levels at the background's level (or by NOISE_SPREADS below,
// where that is more); a step of one level is a JPEG's rounding.
// Halved, tst_rendered targets (glossy-bottle, glossy-vase-navy) and intervals fail;
// doubled, tst_object edges_of_a_shiny_rim (faint fringe) and tst_rendered targets
// (glossy-vase-navy).
constexpr double LEAST_CONTRAST = 2;

// spreads of the background's own noise: the least step an edge needs on a noisy picture.
// Doubled, tst_rendered targets (glossy-sphere) and intervals fail; halved, only
// tst_rendered held_out (a shadowed picture) does.
constexpr double NOISE_SPREADS = 3;

// slices either side: the running median of the levels, which steadies them against
// noise, a speck in the background or a single odd row.
// At 1, tst_perspective (above-bottle-50mm-10deg, close-bottle-50mm, close-sphere-50mm)
// fails; at 4, tst_object outline_and_axis_lie_on_the_object and tst_perspective.
constexpr int LEVEL_SMOOTHING = 2;

// slices either side: the running median of a faint fringe's width, which grain or a
// JPEG's ringing beside it moves by as much as the width itself.
// No test fails from 6 to 24; at 0, no steadying, tst_rendered targets (glossy-bottle)
// fails.
constexpr int FRINGE_SMOOTHING = 12;

// samples: the line through the profile just past the edge's blur, carried back to the
// edge to give the object's light there (a glossy rim brightens further in). Three is the
// least that makes a line with a check on it: at 2 no line is ever drawn.
// At 4, tst_perspective (close-bottle-50mm) and tst_rendered intervals fail; at 6,
// tst_object edges_of_a_shiny_rim (light rim) as well.
constexpr int EDGE_FIT_SAMPLES = 3;

// of a side's faint fringes: the share that lie within FRINGE_SLACK of their median for
// the side to count as plain along its length and lend its width to the other side.
// At 0.45, tst_rendered targets (glossy-vase-navy) fails; at 1, tst_rendered targets
// (glossy-cylinder).
constexpr double FRINGE_AGREEMENT = 0.9;

// pixels: how near their median a plain side's fringe widths lie.
// At 0.25, tst_rendered targets (glossy-cylinder) fails; at 1, no test does, and neither
// table moves.
constexpr double FRINGE_SLACK = 0.5;

// pixels: a profile that falls short of the background (it starts on a glossy rim's light
// or a wide fringe) is taken again this much further out, up to SHIFTS times.
// At 4, tst_object edges_of_a_shiny_rim (wide reflection) and tst_rendered targets
// (glossy-sphere) fail; at 16, no test does.
constexpr int SHIFT = 8;
// No test fails at 1 or 4; at 0, no second look, tst_object edges_of_a_shiny_rim (wide
// reflection) and tst_rendered targets (glossy-sphere) fail.
constexpr int SHIFTS = 2;

// pixels from the axis: near the ends, where the outline runs askew to the slices, a
// blurred edge falls short of the background too; only slices this deep are taken again.
// At 16, tst_rendered held_out (a shadowed picture) fails, and one more tuning scene is
// off by 2 % unwarned; at 64, no test does.
constexpr int SHIFTED_DEPTH = 32;

// slices either side, and pixels a slice: nor is a slice taken again whose outline runs
// across more than ASKEW_SLOPE pixels a slice over the slices within ASKEW_REACH (the rim
// of a flat end).
// No test fails with ASKEW_REACH 1 to 4, ASKEW_SLOPE 2 to 8, nor without the rule;
// without it five tuning scenes move further off and four nearer, and the studio set's
// dark-egg goes from -0.12 to -0.26 %. Kept for that; no fixture yet shows it.
constexpr int ASKEW_REACH = 2;
constexpr double ASKEW_SLOPE = 4;

// least contrasts: a reflection counts as lighter than the background this far above it
// (and a profile as short of the background this far below the side's own).
// Doubled, tst_object edges_of_a_shiny_rim (faint fringe) and tst_rendered targets
// (glossy-sphere) fail; halved, no test does.
constexpr double LIGHTER_STEPS = 4;

// of the step from the background to the object's body: a reflection lighter than the
// background by this much counts as lighter too, where that is more than LIGHTER_STEPS.
// Halved, tst_rendered targets (glossy-cylinder) fails, and at the ends tst_uncertainty
// synthetic_solids; doubled, tst_object edges_of_a_shiny_rim (faint fringe).
constexpr double LIFT_SHARE = 0.25;

// of the same step: a profile that falls this far towards the body before it rises to a
// reflection has passed the object's edge, and the reflection lies inside it.
// No test fails from 0.375 to 1, nor without the rule; without it the studio set's
// glossy-sphere goes from -0.10 to -0.19 % and glossy-egg from -0.17 to -0.29 %. Kept for
// that; no fixture yet shows it.
constexpr double RIM_BODY_SHARE = 0.75;

// sigmas of the edge's blur (and REACH_PAST_BLUR pixels more): the line carried back to
// the edge starts this far past the edge's departure from the background, where the blur
// has all but passed (2.7 sigmas leave 0.35 % of it).
// Halved, tst_object accuracy, tst_uncertainty synthetic_solids and tst_perspective fail;
// doubled, tst_object edges_of_a_shiny_rim (light rim) and tst_rendered targets
// (dark-bottle).
constexpr double DEPARTURE_REACH = 2.7;
// At 0.25 or at 1, tst_perspective (close-bottle-50mm) and tst_rendered intervals fail.
constexpr double REACH_PAST_BLUR = 0.5;

// of the usual step between object and background, and spreads of the usual edge: an
// edge with less than FAINT_SHARE of that step, spread over more than SOFT_SPREADS times
// the usual edge (and at least LEAST_SOFT_SPREAD samples), is a contact shadow's on the
// floor beside the object, not the object's.
// FAINT_SHARE halved, tst_object a_soft_contact_shadow_round_the_foot_is_no_edge fails;
// at 1, tst_object doubts_are_warned (bent outline) and views_not_side_on_are_warned, and
// tst_batch_object's camera tests. SOFT_SPREADS halved, tst_rendered intervals fails;
// doubled, tst_perspective (above-egg-100mm-5deg, close-sphere-50mm). LEAST_SOFT_SPREAD
// is a guard for edges sharper than any test picture's: no test fails from 0.25 to 1.
constexpr double FAINT_SHARE = 0.5;
constexpr double SOFT_SPREADS = 3;
constexpr double LEAST_SOFT_SPREAD = 0.5;

// of the sharper side's typical edge spread: a side whose edges spread this much more is
// a shading's gradual fall, not the object's outline under the lens's blur, which spreads
// both sides alike; its edges count as missed when readings are compared. At 1.1 or at 10
// tst_object a_side_lit_object_is_measured_whole (cylinder, where it is 7.5) and
// a_light_object_on_a_light_or_grey_ground (bottle, ground 170) fail.
constexpr double SOFT_SIDE = 3;

// radians: rows further than this from across the axis end on either side of it near
// the object's ends, so the slices are walked in from both sides instead.
// At 10, no test fails; at 40, only tst_rendered held_out (two tilted pictures); without
// the walk (90) tst_rendered targets (tilted-egg-45) and intervals fail.
constexpr double ASLANT = 20 * std::numbers::pi / 180;

// pixels: an end as wide as this is read along the axis and END_BESIDE profiles either
// side of it, averaged.
// END_BESIDE at 4, tst_object doubts_are_warned (bent outline) fails; at 1 or 0, and
// END_WIDE from 6 to 24, no test does (at 0 the studio set's numbers move both ways, by
// 0.05 % at most on a picture in ten).
constexpr int END_WIDE = 12;
constexpr int END_BESIDE = 2;

// reduced pixels: an edge this far outside the outline at pixel level (and a pixel more)
// that lies in a shadow cut away is beside that shadow and no edge of the object.
// No test fails from 1 to 4; without the rule only tst_rendered held_out (a shadowed
// picture) does. Kept for that; no fixture yet shows it.
constexpr int SHADOW_BEYOND = 2;

// a whole number: the axis is placed by the whole slices, and counts as placed only when
// some of them lie further than one in this many slices from either end (whole slices
// there alone show a tilted flat end cut by the picture's border).
// No test fails from 10 to 40; without the rule tst_object a_tilted_solid_cut_by_the_edge
// fails.
constexpr int END_SIDES_SHARE = 20;

// --- The camera model: the body fitted through a pinhole ------------------------------

// rounds: the slopes, the ends and which rows show a rim settle in a few.
// At 3, tst_camera_fit camera_inside_the_body_is_refused and projected_profiles_fit_back
// (sphere) fail, and tst_batch_object camera_at_a_wrong_distance_is_warned; no test fails
// from 6 to 24.
constexpr int ROUNDS = 12;

// of the step to the new slope: how far each round moves a point's slope. Near a pole,
// where the points' heights run against their rows', the full step swings to and fro.
// At 0.75, tst_camera_fit camera_inside_the_body_is_refused (level) fails; at 1, the full
// step, tst_camera_fit projected_profiles_fit_back (sphere) and tst_perspective (eggs and
// spheres at 15 degrees).
constexpr double SLOPE_DAMPING = 0.5;

// bins: at either end of the profile, where a lens blur may have narrowed it, left out
// of the search for the widest radius.
// At 1, tst_perspective (cone-135mm-pitch0) fails; at 6, no test does, and one more
// tuning scene misses its target.
constexpr int END_MARGIN = 3;

// of the ray's nearest approach: near a pole the profile's slope runs away; a ray
// touches the surface no farther along than this (it must stay below 1).
// At 0.4, tst_camera_fit camera_inside_the_body_is_refused and
// projected_profiles_fit_back (sphere) fail, and tst_batch_object
// camera_at_a_wrong_distance_is_warned; at 0.95, no test does.
constexpr double MOST_TOUCH = 0.8;

// of radius a unit of height: the steepest slope a side point's touch is computed with.
// Halved, tst_camera_fit projected_profiles_fit_back (sphere) and tst_perspective
// intervals_with_the_camera fail; doubled, tst_batch_object
// camera_at_a_wrong_distance_is_warned.
constexpr double MOST_SLOPE = 1.5;

// bins either side: the slope below and above a bin, of which the one nearer 0 is taken,
// so that a shoulder meeting its body lends neither side the other's slope.
// At 1, tst_camera_fit projected_profiles_fit_back (cone, sphere) and tst_perspective
// (seen from 15 degrees) fail; at 6, tst_batch_object
// camera_at_a_wrong_distance_is_warned.
constexpr int SLOPE_BINS = 3;

// of a point: the least weight a bin needs for a radius of its own; emptier bins take
// their neighbours' mean.
// A guard: no test fails from 0 to 0.1; at 0 three tuning scenes move further off and one
// nearer.
constexpr double MIN_BIN_WEIGHT = 0.05;

// bins either side: the parabola through which the profile is smoothed for the surface
// area, since the edges' noise would lengthen it.
// At 1, a parabola through three bins, which smooths nothing, tst_camera_fit
// noisy_edges_keep_the_surface (sphere: 1.16 % against 0.75 %) and
// projected_profiles_fit_back (sphere, 0.4 m 15 deg: 1.74 % against 1 %) fail; no test
// fails up to 8, where the bottle's shoulder begins to be rounded off (its surface 0.25 %
// short).
constexpr int AREA_SMOOTHING = 2;

// of one plus the profile's own slope: how far a rounded end's slope, where it joins the
// profile, may be from the profile's; a flat end seen edge on would otherwise be rounded
// off in the last pixel.
// No test fails from 0.25 to 1, nor without the rule; without it a light object of the
// tuning set goes from -0.60 to -1.41 %. Kept for that; no fixture yet shows it.
constexpr double CAP_SLOPE_SLACK = 0.5;

// A flat end's rim: at least RIM_LEAST_ROWS rows of it (on one side, where a shadow cut
// off the other); its radius the median of RIM_RADIUS_POINTS side points just inside it,
// which must lie on its ellipse to RIM_MOST_MISS pixels, root mean square over all but
// one in RIM_STRAYS_ONE_IN (and one at least of six or more); the row where the side
// meets it, to RIM_ROW_SLACK pixels; its radius searched within RIM_RADIUS_RANGE of the
// side's.
// At 2, tst_camera_fit projected_profiles_fit_back (sphere) fails; at 6,
// projected_profiles_fit_back (cylinder), rim_seen_on_one_side_is_found and
// tst_perspective (close-cylinder-50mm, close-vase-50mm).
constexpr int RIM_LEAST_ROWS = 3;
// At 3, tst_batch_object camera_at_a_wrong_distance_is_warned fails; at 12,
// tst_perspective (above-bottle-50mm-10deg, eggs and spheres seen from 15 degrees).
constexpr int RIM_RADIUS_POINTS = 6;
// Halved, tst_perspective (above-vase-50mm-7deg) fails; doubled, tst_camera_fit
// projected_profiles_fit_back (sphere) and tst_batch_object
// camera_at_a_wrong_distance_is_warned.
constexpr double RIM_MOST_MISS = 0.25;
// At 10, tst_batch_object camera_at_a_wrong_distance_is_warned fails; at 40, no test
// does.
constexpr int RIM_STRAYS_ONE_IN = 20;
// Halved, tst_camera_fit rim_seen_on_one_side_is_found and projected_profiles_fit_back
// (cone) fail, with tst_perspective's cones and close-cylinder-50mm; doubled,
// tst_perspective's eggs and spheres seen from above.
constexpr double RIM_ROW_SLACK = 0.75;
// Halved, tst_perspective (above-bottle-50mm-10deg) fails; doubled, no test does: the
// search only widens.
constexpr double RIM_RADIUS_RANGE = 0.1;

// --- The camera model: its public side ------------------------------------------------

// degrees: the model stands the object upright before a camera without roll; a picture
// turned by a few degrees is measured along its axis all the same, one leaning further
// is refused by name.
// At 5 or at 20, tst_camera_fit a_lean_beyond_ten_degrees_is_refused fails: the limit is
// the one docs/perspective.md gives.
constexpr double MOST_LEAN_DEGREES = 10;

// rounds, and of the diameter: with the true diameter given, the focal length is solved
// for by fitting again until the fitted diameter is within DIAMETER_TOLERANCE of it;
// the body's size goes nearly as one over the focal length, so the rounds converge in a
// few. A body left a hair off is scaled to the true diameter after.
// With 1 round tst_perspective (cylinder-35mm-pitch15) fails; no test fails from 3 to 60
// rounds, nor with the tolerance from 1e-12 to 1e-8.
constexpr int DIAMETER_ROUNDS = 30;
constexpr double DIAMETER_TOLERANCE = 1e-10;

// --- Reading the light along the profiles ---------------------------------------------

// profiles: a tall object's profiles are many thousands, sampled in stripes of this many
// at once on the cores. Work sharing only: the numbers are the same at any value (the
// tables are byte for byte the same at 128 and at 512).
constexpr int ROWS_A_STRIPE = 256;

// --- The widest radius and the ends, as the intervals see them ------------------------

// The widest radius is a parabola's over its neighbours: within one in WIDEST_SLICES of
// the slices either side, and at least LEAST_WIDEST_REACH and at most MOST_WIDEST_REACH
// of them. Both the widest radius's search and its share of the intervals use it.
// At one in 80 (1 to 5 slices), tst_uncertainty bumps and tst_rendered intervals fail; at
// one in 20 (4 to 20), tst_uncertainty bumps and tst_rendered targets (contact-bottle,
// glossy-vase-navy).
constexpr int WIDEST_SLICES = 40;
constexpr int LEAST_WIDEST_REACH = 2;
constexpr int MOST_WIDEST_REACH = 10;

// Where a rounded end's outline leads is read from the line of r^2 along one in
// END_LEAD_SLICES of the slices nearest it (at least LEAST_END_LEAD, at most
// MOST_END_LEAD), and counts only within as many slices of the end found on the axis.
// At one in 20 (2 to 15 slices) or one in 5 (8 to 60), tst_uncertainty rounded_end and
// tst_rendered intervals fail.
constexpr int END_LEAD_SLICES = 10;
constexpr int LEAST_END_LEAD = 4;
constexpr int MOST_END_LEAD = 30;

// --- Flat ends seen from above or below -----------------------------------------------

// of the side's radius: a cap's depth is where the outline has come out to this share of
// the side it then follows (an ellipse does so at 1 - sqrt(1 - share^2) of its
// half-axis, which the intervals take the rim's ellipse to reach).
// At 0.9 or at 0.975, here and in the intervals alike, tst_uncertainty elliptic_end
// fails.
constexpr double CAP_SIDE_SHARE = 0.95;

// slices: an outline shorter than this has no cap read at its ends.
// A guard: no test fails from 6 to 24.
constexpr std::size_t CAP_LEAST_SLICES = 12;

// of the widest radius: the deepest cap looked for; with ELLIPSE_MOST_DEPTH below it
// parts a flat end seen from above (up to some 24 degrees) from a rounded end. Either
// halved, tst_object views_not_side_on_are_warned (seen from 20 degrees above) fails;
// both doubled, (ends rounded to 0.6 of the radius); one doubled alone, the other still
// holds the line and no test fails.
constexpr double CAP_MOST_WIDEST = 0.4;

// pixels, and sigmas of the blur (and a pixel): a cap shallower than both is the blur's
// own rounding of a square end.
// At 8, tst_object views_not_side_on_are_warned (seen from above) fails; at 2, no test
// does.
constexpr double CAP_LEAST_DEPTH = 4;
// No test fails from 1.25 to 5: the test pictures' blur is below a pixel, where
// CAP_LEAST_DEPTH decides.
constexpr double CAP_BLURS = 2.5;

// of the side's radius: an ellipse's cap is no deeper than ELLIPSE_MOST_DEPTH of it, and
// at ELLIPSE_INNER_DEPTH of the cap's depth its outline is still within
// ELLIPSE_INNER_SHARE of the side; a rounded corner (a fillet) starts near the side.
// ELLIPSE_MOST_DEPTH: as CAP_MOST_WIDEST above.
constexpr double ELLIPSE_MOST_DEPTH = 0.4;
// ELLIPSE_INNER_DEPTH at 0.6, tst_object views_not_side_on_are_warned (seen from 6, 10
// and 20 degrees above) fails; at 0.15, no test does. ELLIPSE_INNER_SHARE at 0.4, the
// same and tst_batch_object camera_corrects_the_real_results_and_adds_the_residual fail;
// at 0.95, no test does.
constexpr double ELLIPSE_INNER_DEPTH = 0.3;
constexpr double ELLIPSE_INNER_SHARE = 0.8;

// --- Doubts told from the outline -----------------------------------------------------

// The two sides differ when more than SIDES_STRAYING_SHARE of at least SIDES_LEAST_SLICES
// whole slices have their sides' distances from the axis apart by more than
// SIDES_APART_PIXELS or SIDES_APART_SHARE of the widest, whichever is more.
// A guard: no test fails from 5 to 20.
constexpr std::size_t SIDES_LEAST_SLICES = 10;
// Doubled, tst_object doubts_are_warned (narrow bar, a 4 px ledge) fails; halved, no test
// does.
constexpr double SIDES_APART_PIXELS = 1.5;
// Halved, tst_object doubts_are_warned (wide bar, a 4.5 px ledge) fails; doubled, (narrow
// bar, a 4 px ledge over a third).
constexpr double SIDES_APART_SHARE = 0.02;
// Halved, tst_object doubts_are_warned (a 4 px ledge over 7 %) fails; doubled, (a 4 px
// ledge over a sixth).
constexpr double SIDES_STRAYING_SHARE = 0.1;

// The widest slice stands out (a contact shadow's, a neighbour's) when it is wider than
// the slices between one and two reaches either side of it by WIDEST_OUT_PIXELS or
// WIDEST_OUT_SHARE of it, whichever is more; a reach is one in STANDS_OUT_SLICES slices
// and at least STANDS_OUT_LEAST_REACH; slices within WIDEST_MARGIN_BLURS sigmas of the
// blur (and a pixel, and two reaches) of the ends are not looked at.
// STANDS_OUT_SLICES at 80, tst_object doubts_are_warned (a ridge 6 rows high) fails; at
// 20, (a band 12 rows high). STANDS_OUT_LEAST_REACH matters below 120 slices only: no
// test fails from 1 to 6.
constexpr int STANDS_OUT_SLICES = 40;
constexpr int STANDS_OUT_LEAST_REACH = 3;
// No test fails from 1.25 to 5.
constexpr double WIDEST_MARGIN_BLURS = 2.5;
// Halved, tst_object doubts_are_warned (a ridge 0.7 px proud) fails; doubled, (a ridge
// 1.6 px proud).
constexpr double WIDEST_OUT_PIXELS = 1;
// Halved, tst_object doubts_are_warned (wide bar, a ridge 1.8 px proud) fails; doubled,
// (wide bar, a ridge 3.5 px proud).
constexpr double WIDEST_OUT_SHARE = 0.01;

// A bright rim (a reflection or a halo beside the outline): on more than BRIGHT_RIM_SHARE
// of at least BRIGHT_RIM_EDGES edges, the lightest pixel within BRIGHT_RIM_NEAR pixels
// outside is lighter than the one BRIGHT_RIM_BEYOND pixels out by BRIGHT_RIM_LEAST grey
// levels or BRIGHT_RIM_CONTRAST of the edge's contrast, whichever is more.
// None of the six is bounded by a test: halved or doubled, no test fails and neither
// table moves. The warning is given on one tuning scene, already warned of otherwise and
// off by 3 %; neither table is worse without the whole rule, which the warnings' list in
// object_measure.cpp would lose with it.
constexpr double BRIGHT_RIM_LEAST = 16;
constexpr double BRIGHT_RIM_CONTRAST = 0.25;
constexpr int BRIGHT_RIM_NEAR = 4;
constexpr int BRIGHT_RIM_BEYOND = 12;
constexpr int BRIGHT_RIM_EDGES = 10;
constexpr double BRIGHT_RIM_SHARE = 0.3;

// --- The fit of the body: its first round and its robust scale ----------------------

// iterations of Levenberg-Marquardt in the first round, of least squares: the residuals
// are linear in the parameters, and one step settles them; the second only confirms it.
// No test fails at 1 or 4; the studio set's volumes move by 0.05 % at most, the tuning
// scenes' by up to 4 % on pictures already off by more than 25 %.
constexpr int LEAST_SQUARES_ITERATIONS = 2;

// edge noises: the least spread the bulk of the residuals is taken to have, where the
// robust rounds' losses turn; the residuals are divided by the edges' noise, so a clean
// fit's bulk is about 1, and a smaller one would treat the noise itself as outliers.
// No test fails at 0.5 or 2. At 0.5 the studio set's median error falls from 0.19 to
// 0.17 % and at 2 twelve of the 22 tuning scenes that move go further off; it is left
// as it was.
constexpr double LEAST_BULK_NOISES = 1;

} // namespace kelvara::object::tuning
