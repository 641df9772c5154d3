#pragma once

// Shadows that join the object: a cast or contact shadow on the floor or the backdrop
// is part of the dark silhouette, but it is no part of the object.

#include "parts.h"

#include <opencv2/core.hpp>

#include <optional>

namespace kelvara::object {

// A shadow lighter than the object that joins it near its base (a contact shadow, the
// darkening of the backdrop round the foot of the object), told by its level: between
// the object's and the background's, over a region of its own beyond the object's
// outline, low down. In the reduced picture.
struct LighterShadow {
    int parting = 0; // a level of the evened picture between object and shadow
    int first_row = 0;
    int last_row = -1; // the rows the shadow spans
};
std::optional<LighterShadow> find_lighter_shadow(const cv::Mat &evened, const ObjectParts &parts,
                                                 int threshold);

// Clears the pixels of the shadow's rows of mask that are lighter than its parting level.
void leave_out_lighter_shadow(cv::Mat &mask, const cv::Mat &evened, const LighterShadow &shadow);

// A shadow cast to one side by a hard light joins the object on that side, down to the
// floor, and may be as dark as the object: it is told by the object's mirror symmetry.
// From the rows of the object's upper part, which a floor shadow does not reach, the axis
// is a line through the rows' middles; rows further down that reach out beyond it on
// one side only, in a run that goes down to the object's foot, are cut back to the
// mirror image of their other side. Returns the pixels cut away (of the reduced
// picture), empty when there is no such shadow.
cv::Mat cut_one_sided_shadow(cv::Mat &mask, const ObjectParts &parts);

// Whether the object's last rows (its foot, the last 8 % of them) reach out on both sides
// to a fifth beyond what the rows of the quarter above lead to: where a shadow darker than
// the object would join it round its foot.
bool thin_wide_foot(const std::vector<Span> &spans);

} // namespace kelvara::object
