#include "style.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace kelvara {

void set_background(QWidget *widget, const char *colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(colour));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace kelvara
