#pragma once

#include "widgets/appearance.h"

class QPalette;
class QWidget;

namespace kelvara {

// Fills the widget's own background with colour, a "#rrggbb" text, and draws the text
// put straight on it (labels, group titles, menu entries) in foreground. Both are
// fixed, so that the text stays readable under any desktop theme.
void set_background(QWidget *widget, const char *colour, const char *foreground = TEXT_FG);

// A whole palette of the window's light colours, with black text, for the controls that
// draw in the desktop's own colours otherwise: the scroll bars.
QPalette light_palette();

} // namespace kelvara
