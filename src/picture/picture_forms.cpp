#include "picture/picture_forms.h"

#include "picture/cut_short.h"
#include "structure_checks.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kelvara {

namespace {

bool starts_with(const QByteArray &bytes, const char *start, qsizetype size, qsizetype at = 0) {
    return bytes.size() >= at + size && std::memcmp(bytes.constData() + at, start, size) == 0;
}

bool is_jpeg(const QByteArray &b) {
    return starts_with(b, "\xff\xd8", 2);
}
bool is_png(const QByteArray &b) {
    return starts_with(b, "\x89PNG\r\n\x1a\n", 8);
}
bool is_mng(const QByteArray &b) {
    return starts_with(b, "\x8aMNG\r\n\x1a\n", 8);
}
bool is_bmp(const QByteArray &b) {
    return starts_with(b, "BM", 2);
}
bool is_gif(const QByteArray &b) {
    return starts_with(b, "GIF87a", 6) || starts_with(b, "GIF89a", 6);
}
bool is_webp(const QByteArray &b) {
    return starts_with(b, "RIFF", 4) && starts_with(b, "WEBP", 4, 8);
}
bool is_tiff(const QByteArray &b) {
    return starts_with(b, "II*\0", 4) || starts_with(b, "MM\0*", 4) || starts_with(b, "II+\0", 4) ||
           starts_with(b, "MM\0+", 4);
}
bool is_icns(const QByteArray &b) {
    return starts_with(b, "icns", 4);
}
bool is_xbm(const QByteArray &b) {
    return starts_with(b, "#define", 7);
}
// The plain and the binary form of each: P1 and P4, P2 and P5, P3 and P6.
bool is_pbm(const QByteArray &b) {
    return starts_with(b, "P1", 2) || starts_with(b, "P4", 2);
}
bool is_pgm(const QByteArray &b) {
    return starts_with(b, "P2", 2) || starts_with(b, "P5", 2);
}
bool is_ppm(const QByteArray &b) {
    return starts_with(b, "P3", 2) || starts_with(b, "P6", 2);
}

// libjpeg fills a scan that is cut off with grey; libpng, libwebp and libtiff refuse
// missing data; Qt's GIF, MNG and XBM decoders paint the whole picture first.
bool always(QImage::Format) {
    return true;
}
// Qt's BMP decoder leaves rows it could not read, and the other decoders may too.
bool never(QImage::Format) {
    return false;
}
// Qt's rows of a PNG of 16 bits a channel with a transparent colour are wider than the
// rows libpng hands it, so their ends stay unset.
bool png_writes_every_pixel(QImage::Format pixels) {
    return QImage::toPixelFormat(pixels).bitsPerPixel() < 64;
}

const PictureForm FORMS[] = {
    {"jpeg", "jpg", is_jpeg, structure::jpeg, nullptr, always, RowDecoding::Jpeg},
    {"png", nullptr, is_png, structure::png, png_damage_reason, png_writes_every_pixel,
     RowDecoding::Png},
    {"bmp", "dib", is_bmp, structure::bmp, nullptr, never, RowDecoding::None},
    {"gif", nullptr, is_gif, structure::gif, nullptr, always, RowDecoding::None},
    {"webp", nullptr, is_webp, structure::webp, nullptr, always, RowDecoding::None},
    {"tiff", "tif", is_tiff, structure::tiff, nullptr, always, RowDecoding::None},
    {"pbm", nullptr, is_pbm, structure::pnm, nullptr, never, RowDecoding::None},
    {"pgm", nullptr, is_pgm, structure::pnm, nullptr, never, RowDecoding::None},
    {"ppm", nullptr, is_ppm, structure::pnm, nullptr, never, RowDecoding::None},
    {"mng", nullptr, is_mng, structure::mng, nullptr, always, RowDecoding::None},
    {"xbm", nullptr, is_xbm, structure::xbm, nullptr, always, RowDecoding::None},
    {"icns", nullptr, is_icns, structure::icns, nullptr, never, RowDecoding::None},
};

} // namespace

const PictureForm *form_named(const QByteArray &name) {
    const auto found = std::find_if(std::begin(FORMS), std::end(FORMS), [&](const PictureForm &f) {
        return name == f.name || (f.alias && name == f.alias);
    });
    return found == std::end(FORMS) ? nullptr : found;
}

const PictureForm *form_starting(const QByteArray &bytes) {
    const auto found = std::find_if(std::begin(FORMS), std::end(FORMS),
                                    [&](const PictureForm &f) { return f.starts(bytes); });
    return found == std::end(FORMS) ? nullptr : found;
}

} // namespace kelvara
