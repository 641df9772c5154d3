#pragma once

// Each form's own structure check, for the table of picture forms; see cut_short.h.

#include <QString>

class QIODevice;

namespace kelvara::structure {

QString bmp(QIODevice &file);
QString pnm(QIODevice &file);
QString webp(QIODevice &file);
QString icns(QIODevice &file);
QString png(QIODevice &file);
QString mng(QIODevice &file);
QString jpeg(QIODevice &file);
QString gif(QIODevice &file);
QString xbm(QIODevice &file);
QString tiff(QIODevice &file);
// Samples the program does not read, found ahead of the decoder.
QString tiff_samples(QIODevice &file);

} // namespace kelvara::structure
