#pragma once

#include <QImage>
#include <QRect>

#include <vector>

class QPainter;

namespace kelvara {

// The overlay on which a measurement draws its marks: a transparent colour image of
// the picture's size, red wherever a mark lies. Only the marks are stored, not a
// full-size image: a blank overlay costs nothing to make, to copy for display or to
// throw away, which keeps every invalidation (each step of the threshold slider
// among them) immediate on pictures of a hundred megapixels, while what the screen
// shows is the same as a full-size transparent image with red squares drawn into it.
class MarkOverlay {
public:
    MarkOverlay(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool is_blank() const { return rects_.empty(); }

    // Fills the rectangle in opaque red, cut off at the overlay's edges.
    void fill_rect(const QRect &rect);

    // Paints the part of the overlay that lies in exposed, in overlay coordinates, each
    // mark at least a device pixel wide and high.
    void paint(QPainter &painter, const QRectF &exposed) const;

    // The overlay as a full-size ARGB32 image, for export and inspection.
    QImage to_image() const;

    static QColor mark_colour();
    // The mark of pixel (x, y): the 3 x 3 square centred on it, that is the rectangle
    // from (x - 1, y - 1) up to, not including, (x + 2, y + 2).
    static QRect mark_square(int x, int y) { return QRect(x - 1, y - 1, 3, 3); }

private:
    int width_;
    int height_;
    // Kept in the order drawn; a scan draws row by row, so they are usually sorted by
    // row, which lets paint() skip straight to the exposed rows.
    std::vector<QRect> rects_;
    bool sorted_by_row_ = true;
};

} // namespace kelvara
