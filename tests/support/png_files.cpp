/*
 * Writes a grey picture row by row through libpng, which leaves the gamma chunk and the
 * interlacing in the caller's hands.
 */
#include "support/png_files.h"

#include <QFile>

#include <png.h>

#include <cstdio>

namespace kelvara::test {

void write_grey_png(const QString &path, const QImage &grey, double gamma, bool interlaced) {
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this setjmp, so a failure in any call below also
    // ends in qFatal.
    if (!file || !png || !info || setjmp(png_jmpbuf(png)))
        qFatal("cannot write %s", qPrintable(path));
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(grey.width()), png_uint_32(grey.height()), 8,
                 PNG_COLOR_TYPE_GRAY, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (gamma > 0)
        png_set_gAMA(png, info, gamma);
    png_write_info(png, info);
    // Seven passes when interlaced, otherwise one. Each pass is given all rows in full, and libpng
    // picks the pixels it needs.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < grey.height(); ++y)
            png_write_row(png, grey.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

} // namespace kelvara::test
