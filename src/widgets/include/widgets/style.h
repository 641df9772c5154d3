#pragma once

#include "widgets/appearance.h"

class QWidget;

namespace kelvara {

// Fills the widget's own background with colour, a "#rrggbb" text, and draws the text
// put straight on it (labels, group titles, menu entries) in foreground. Both are
// fixed, so that the text stays readable under any desktop theme.
void set_background(QWidget *widget, const char *colour, const char *foreground = TEXT_FG);

} // namespace kelvara
