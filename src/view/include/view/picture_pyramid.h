#pragma once

#include <QImage>

#include <array>

namespace kelvara {

// Reduced copies of a picture, for showing it smaller than its own size without
// reading every pixel of it on each paint. Level k is the picture reduced 2^k times in
// each direction: each of its pixels is the mean of the block of 2^k x 2^k pixels it
// covers (less at the right and bottom edges), with any transparency laid over white
// as the view shows it. A level is made the first time it is asked for, so only the
// levels a zoom has needed take memory, from the nearest finer level made already or
// else from the picture. One made from a finer level holds the means of that level's
// pixels, which differ a little from the picture's own by rounding, and at the right
// and bottom edges, where the finer level's last blocks were partial.
class PicturePyramid {
public:
    static constexpr int MAX_LEVEL = 8;

    explicit PicturePyramid(const QImage &picture)
        : picture_(picture) {}

    // The level to draw at a scale of device pixels per picture pixel: the coarsest that
    // still has at least one pixel per device pixel, but 0, the picture itself, above
    // 1/4. Drawn smoothly, the picture is still sampled well enough there, and level 1,
    // a quarter of the picture, would cost three times the memory of all the others.
    static int level_for(qreal scale);

    // Level k, 1 to MAX_LEVEL, made now unless it is made already; a null image when its
    // memory could not be had.
    const QImage &level(int k);

    // Whether making level k now would read the whole picture: neither it nor a finer
    // level is made yet.
    bool needs_a_pass_over_the_picture(int k) const;

    // Drops the levels made so far; they are made again when next asked for.
    void release() { levels_ = {}; }

private:
    QImage picture_;
    std::array<QImage, MAX_LEVEL + 1> levels_;
};

// The picture reduced 2^k times (k from 1 to PicturePyramid::MAX_LEVEL), as a level of
// the pyramid is, in Format_RGB32; a null image when its memory could not be had.
QImage reduced_picture(const QImage &picture, int k);

} // namespace kelvara
