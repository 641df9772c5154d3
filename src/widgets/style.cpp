#include "widgets/style.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace kelvara {

void set_background(QWidget *widget, const char *colour, const char *foreground) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(colour));
    // Some widgets, the check box among them, fill their ground from Button.
    palette.setColor(QPalette::Button, QColor(colour));
    // Labels and group titles draw in WindowText, menu bar entries in ButtonText.
    palette.setColor(QPalette::WindowText, QColor(foreground));
    palette.setColor(QPalette::ButtonText, QColor(foreground));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QPalette light_palette() {
    return QPalette(QColor(CONTROL_BG), QColor(MAIN_BG));
}

} // namespace kelvara
