#include "views.h"

#include "tuning.h"

#include <algorithm>
#include <cmath>

namespace kelvara::object {

using tuning::CAP_BLURS;
using tuning::CAP_LEAST_DEPTH;
using tuning::CAP_LEAST_SLICES;
using tuning::CAP_MOST_WIDEST;
using tuning::CAP_SIDE_SHARE;
using tuning::ELLIPSE_INNER_DEPTH;
using tuning::ELLIPSE_INNER_SHARE;
using tuning::ELLIPSE_MOST_DEPTH;

namespace {

// The radius at depth d in from the end, between slices by linear interpolation.
double radius_at(const Profile &p, int direction, double d) {
    const double v = direction < 0 ? p.top + d : p.bottom - d;
    const double at = std::clamp(v - p.first_v, 0.0, double(p.radii.size() - 1));
    const auto i = std::size_t(at);
    const double f = at - double(i);
    const double next = p.radii[std::min(i + 1, p.radii.size() - 1)];
    return (1 - f) * p.radii[i] + f * next;
}

} // namespace

bool elliptic_end(const Profile &p, int direction) {
    return elliptic_cap(p, direction) > 0;
}

double elliptic_cap(const Profile &p, int direction) {
    if (p.radii.size() < CAP_LEAST_SLICES)
        return 0;
    const double height = p.bottom - p.top;
    const double widest = *std::max_element(p.radii.begin(), p.radii.end());
    // The depth at which the outline has come out to the side it then follows.
    double cap = 0;
    for (double d = 1; 3 * d <= 0.5 * height && d <= CAP_MOST_WIDEST * widest; d += 0.5) {
        if (radius_at(p, direction, d) >= CAP_SIDE_SHARE * radius_at(p, direction, 3 * d)) {
            cap = d;
            break;
        }
    }
    if (!(cap >= std::max(CAP_LEAST_DEPTH, CAP_BLURS * p.blur + 1)))
        return 0;
    const double side = radius_at(p, direction, 3 * cap);
    // An ellipse starts from the axis; a rounded corner (a fillet) starts near the side.
    const bool ellipse =
        side > 0 && cap <= ELLIPSE_MOST_DEPTH * side &&
        radius_at(p, direction, ELLIPSE_INNER_DEPTH * cap) <= ELLIPSE_INNER_SHARE * side;
    return ellipse ? cap : 0;
}

} // namespace kelvara::object
