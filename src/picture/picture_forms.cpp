#include "picture/picture_forms.h"

#include "picture/cut_short.h"
#include "row_decoders.h"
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

QString png_damaged(QIODevice &file) {
    const QString fault = png_damage_reason(file);
    return fault.isEmpty() ? rows::png_header_fault(file) : fault;
}

const PictureForm FORMS[] = {
    {"jpeg", "jpg", is_jpeg, structure::jpeg, nullptr, always, RowDecoding::Jpeg, false},
    {"png", nullptr, is_png, structure::png, png_damaged, always, RowDecoding::Png, true},
    {"bmp", "dib", is_bmp, structure::bmp, nullptr, never, RowDecoding::None, false},
    {"gif", nullptr, is_gif, structure::gif, nullptr, always, RowDecoding::None, false},
    {"webp", nullptr, is_webp, structure::webp, nullptr, always, RowDecoding::None, false},
    {"tiff", "tif", is_tiff, structure::tiff, structure::tiff_samples, always, RowDecoding::None,
     false},
    {"pbm", nullptr, is_pbm, structure::pnm, nullptr, never, RowDecoding::None, false},
    {"pgm", nullptr, is_pgm, structure::pnm, nullptr, never, RowDecoding::None, false},
    {"ppm", nullptr, is_ppm, structure::pnm, nullptr, never, RowDecoding::None, false},
    {"mng", nullptr, is_mng, structure::mng, nullptr, always, RowDecoding::None, false},
    {"xbm", nullptr, is_xbm, structure::xbm, nullptr, always, RowDecoding::None, false},
    {"icns", nullptr, is_icns, structure::icns, nullptr, never, RowDecoding::None, false},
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
