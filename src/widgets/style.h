#pragma once

class QWidget;

namespace kelvara {

// Fills the widget's own background with colour, a "#rrggbb" text.
void set_background(QWidget *widget, const char *colour);

} // namespace kelvara
