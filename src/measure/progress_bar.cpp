/*
 * Draws a fixed-size bar filled to the last width set, in pixels, and repaints at once, so it
 * moves even while a scan holds up the event loop.
 */
#include "progress_bar.h"

#include "app/appearance.h"

#include <QPainter>

namespace kelvara {

ProgressBar::ProgressBar(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("progress_canvas"));
    setFixedSize(PROGRESS_WIDTH, PROGRESS_HEIGHT);
}

void ProgressBar::set_value(int width) {
    value_ = width;
    repaint();
}

void ProgressBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, PROGRESS_WIDTH, PROGRESS_HEIGHT), QColor(PROGRESS_BG));
    // Below zero, only the background shows.
    if (value_ >= 0)
        painter.fillRect(QRect(0, 0, value_, PROGRESS_HEIGHT), QColor(PROGRESS_FG));
}

} // namespace kelvara
