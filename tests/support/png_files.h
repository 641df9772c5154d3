#pragma once

#include <QImage>
#include <QString>

namespace kelvara::test {

// Writes a Grayscale8 picture as an 8-bit grey PNG through libpng, with a gAMA chunk of
// that gamma when gamma is above 0 (1: the levels are light), interlaced or not.
void write_grey_png(const QString &path, const QImage &grey, double gamma, bool interlaced);

} // namespace kelvara::test
