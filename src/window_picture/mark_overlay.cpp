/*
 * Keeps marks as clipped rectangles and turns them into pixels only when asked. fill_rect()
 * appends and records whether the rectangles are still in row order; paint() uses that to find the
 * first exposed mark by binary search and to stop early, and otherwise tests them all. to_image()
 * goes through the same paint().
 */
#include "picture/mark_overlay.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// The rectangle widened or heightened about its centre to at least least each way.
QRectF at_least(const QRect &rect, qreal least) {
    QRectF grown(rect);
    const QPointF centre = grown.center();
    grown.setSize(grown.size().expandedTo(QSizeF(least, least)));
    grown.moveCenter(centre);
    return grown;
}

} // namespace

MarkOverlay::MarkOverlay(int width, int height)
    : width_(width)
    , height_(height) {}

QColor MarkOverlay::mark_colour() {
    return QColor(255, 0, 0, 255);
}

void MarkOverlay::fill_rect(const QRect &rect) {
    const QRect clipped = rect.intersected(QRect(0, 0, width_, height_));
    if (clipped.isEmpty())
        return;
    // Neither tops nor bottoms may decrease: paint() searches by bottom and stops by top. Once
    // broken, the order counts as lost for good.
    if (!rects_.empty() &&
        (clipped.top() < rects_.back().top() || clipped.bottom() < rects_.back().bottom()))
        sorted_by_row_ = false;
    rects_.push_back(clipped);
}

void MarkOverlay::paint(QPainter &painter, const QRectF &exposed) const {
    const QRect area = exposed.toAlignedRect();
    auto first = rects_.begin();
    if (sorted_by_row_) {
        first = std::lower_bound(rects_.begin(), rects_.end(), area.top(),
                                 [](const QRect &r, int top) { return r.bottom() < top; });
    }
    const QColor colour = mark_colour();
    // However far the view zooms out, a mark keeps at least a device pixel.
    const qreal least = 1 / std::abs(painter.deviceTransform().m11());
    for (auto it = first; it != rects_.end(); ++it) {
        // In sorted order every later mark starts at least this low, so none can reach the exposed
        // area.
        if (sorted_by_row_ && it->top() > area.bottom())
            break;
        if (!it->intersects(area))
            continue;
        // At a scale of 0.25, least is 4, so a 3 x 3 mark is drawn 4 x 4 about its centre.
        if (it->width() >= least && it->height() >= least)
            painter.fillRect(*it, colour);
        else
            painter.fillRect(at_least(*it, least), colour);
    }
}

QImage MarkOverlay::to_image() const {
    QImage result(width_, height_, QImage::Format_ARGB32);
    if (result.isNull())
        return result;
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    paint(painter, QRectF(0, 0, width_, height_));
    return result;
}

} // namespace kelvara
