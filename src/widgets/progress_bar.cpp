#include "widgets/progress_bar.h"

#include "widgets/appearance.h"

#include <QPainter>

namespace kelvara {

ProgressBar::ProgressBar(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("progress_canvas"));
    setFixedSize(PROGRESS_WIDTH, PROGRESS_HEIGHT);
    // paintEvent() covers every pixel, so the window behind need not be painted first:
    // that halves the cost of each of the bar's up to 211 repaints during a scan.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ProgressBar::set_value(int width) {
    value_ = width;
    repaint();
}

void ProgressBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, PROGRESS_WIDTH, PROGRESS_HEIGHT), QColor(PROGRESS_BG));
    if (value_ >= 0)
        painter.fillRect(QRect(0, 0, value_, PROGRESS_HEIGHT), QColor(PROGRESS_FG));
}

} // namespace kelvara
