#include "widgets/style.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace kelvara {

void set_background(QWidget *widget, const char *colour, const char *foreground) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(colour));
    // Labels and group titles draw in WindowText, menu bar entries in ButtonText.
    palette.setColor(QPalette::WindowText, QColor(foreground));
    palette.setColor(QPalette::ButtonText, QColor(foreground));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace kelvara
