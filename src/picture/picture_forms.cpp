#include "picture/picture_forms.h"

#include "picture/cut_short.h"
#include "row_decoders.h"
#include "structure_checks.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kelvara {

namespace {

constexpr char PNG_COLOUR_RGB = 2;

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

quint32 be32_at(const QByteArray &b, qsizetype at) {
    return qFromBigEndian<quint32>(b.constData() + at);
}

// Qt 6.4 asks libpng for the rows of 16-bit RGB with a transparent colour (a tRNS
// chunk) as three channels and reads them as four, scrambled.
bool png_misread_by_qt(const QByteArray &b) {
    constexpr qsizetype IHDR_DEPTH = 24, IHDR_COLOUR = 25, AFTER_IHDR = 33;
    if (b.size() < AFTER_IHDR || b[IHDR_DEPTH] != 16 || b[IHDR_COLOUR] != PNG_COLOUR_RGB)
        return false;
    for (qsizetype at = AFTER_IHDR; at <= b.size() - 8;) {
        const QByteArray type = b.mid(at + 4, 4);
        if (type == "tRNS")
            return true;
        if (type == "IDAT")
            return false;
        const quint32 length = be32_at(b, at);
        if (qint64(length) > b.size() - at - 12)
            return false;
        at += 12 + qsizetype(length);
    }
    return false;
}

QString png_damaged(QIODevice &file, bool before_pixels) {
    const QString fault = png_damage_reason(file, before_pixels);
    return fault.isEmpty() ? rows::png_header_fault(file) : fault;
}

const PictureForm FORMS[] = {
    {"jpeg", "jpg", is_jpeg, structure::jpeg, nullptr, always, RowDecoding::Jpeg, nullptr},
    {"png", nullptr, is_png, structure::png, png_damaged, always, RowDecoding::Png,
     png_misread_by_qt},
    {"bmp", "dib", is_bmp, structure::bmp, nullptr, never, RowDecoding::None, nullptr},
    {"gif", nullptr, is_gif, structure::gif, nullptr, always, RowDecoding::None, nullptr},
    {"webp", nullptr, is_webp, structure::webp, nullptr, always, RowDecoding::None, nullptr},
    {"tiff", "tif", is_tiff, structure::tiff, nullptr, always, RowDecoding::None, nullptr},
    {"pbm", nullptr, is_pbm, structure::pnm, nullptr, never, RowDecoding::None, nullptr},
    {"pgm", nullptr, is_pgm, structure::pnm, nullptr, never, RowDecoding::None, nullptr},
    {"ppm", nullptr, is_ppm, structure::pnm, nullptr, never, RowDecoding::None, nullptr},
    {"mng", nullptr, is_mng, structure::mng, nullptr, always, RowDecoding::None, nullptr},
    {"xbm", nullptr, is_xbm, structure::xbm, nullptr, always, RowDecoding::None, nullptr},
    {"icns", nullptr, is_icns, structure::icns, nullptr, never, RowDecoding::None, nullptr},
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
