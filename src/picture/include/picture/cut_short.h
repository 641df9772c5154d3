#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace kelvara {

// The rule for a picture file that ends too soon: whether the file's own structure
// shows that it ends before its picture does. The structure is what the form itself
// announces: the pixel data's size from a BMP, PNM, XBM, RIFF or ICNS header, the chunks
// of a PNG or MNG up to IEND or MEND, the segments of a JPEG up to its end-of-image
// marker, the blocks of a GIF up to its trailer, the directories and strips of a TIFF.
// Decoders cannot be left to judge: several fill what is missing with grey or leave it
// unwritten, and say nothing.
//
// format names the form as QImageReader::format() does: "bmp", "png", "mng", "jpeg",
// "gif", "webp", "tiff", "pbm", "pgm", "ppm", "xbm" or "icns"; any other is left to its
// decoder. file is a random-access device open for reading, read from its start; its
// position is as it was afterwards. Returns why the file is cut short, as the end of a
// one-line message, or an empty text when it holds all that its structure announces.
QString cut_short_reason(QIODevice &file, const QByteArray &format);

// The same for a file held in memory, whose form is recognised by how it starts.
QString cut_short_reason(const QByteArray &bytes);

// A PNG with a chunk whose type is no type, or a critical chunk whose checksum fails, is
// refused before libpng reads it, with where the damage lies: this says why, or returns
// an empty text. The file is read as for cut_short_reason, its position kept.
QString png_damage_reason(QIODevice &file);

} // namespace kelvara
