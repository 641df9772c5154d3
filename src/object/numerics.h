#pragma once

// The small numerics the object method uses in more than one place: medians, local
// least-squares lines and parabolas, a golden-section search and the widest radius of a
// profile.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kelvara::object {

// The median of the values that are numbers (the upper one of an even count); NaN when
// none is.
double median_of(std::vector<double> values);

// Each value but the first and last replaced by the median of it and its neighbours: a
// single odd value cannot move it.
std::vector<double> median_of_three(const std::vector<double> &y);

// Value at index at of the least-squares line through y[first..last]; y[last] when the
// line is not determined.
double line_value(const std::vector<double> &y, int first, int last, double at);
// The root mean square of y[first..last]'s misses of its least-squares line.
double line_miss(const std::vector<double> &y, int first, int last);

// Value at index at of the least-squares parabola through y[first..last]; the nearest
// value when fewer than three are given or the parabola is not determined.
double parabola_value(const std::vector<double> &y, int first, int last, double at);

// Each value replaced by the local parabola through half values either side of it.
std::vector<double> parabola_smoothed(const std::vector<double> &y, int half);

// Where f is least between low and high, by golden-section search down to an interval of
// tolerance; f is taken to have one least value there.
template <typename F> double golden_section_least(F f, double low, double high, double tolerance) {
    const double golden = 0.5 * (std::sqrt(5.0) - 1);
    double a = high - golden * (high - low);
    double b = low + golden * (high - low);
    double fa = f(a);
    double fb = f(b);
    while (high - low > tolerance) {
        if (fa < fb) {
            high = b, b = a, fb = fa;
            a = high - golden * (high - low), fa = f(a);
        } else {
            low = a, a = b, fa = fb;
            b = low + golden * (high - low), fb = f(b);
        }
    }
    return 0.5 * (low + high);
}

// How many radii either side of one the widest radius is smoothed over, of a profile of
// count radii; the intervals read the outline through the same window.
int widest_reach(int count);

// The widest radius of a profile given as radii at whole indices: smoothed by local
// parabolas (so that noise on many radii does not push the widest one up) but none above
// the widest radius it was made from (a parabola across a corner overshoots it), taken
// over indices first..last (those inside a blur's reach of the ends are narrowed by it),
// and carried by straight lines from inside out to the ends at the fractional indices
// top and bottom (the base of a cone is its widest slice).
double widest_radius(const std::vector<double> &radii, int first, int last, double top,
                     double bottom);

} // namespace kelvara::object
