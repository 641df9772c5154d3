/*
 * Recognises picture forms by name or by their first bytes, and ties each one to the functions
 * that check and decode it. A single constant table drives it all: both lookups walk it from the
 * top and return a pointer to the first matching row, or null. The signature tests look only at
 * the bytes passed in, so a match tells what a file claims to be, not that it is whole.
 */
#include "picture/picture_forms.h"

#include "picture/cut_short.h"
#include "row_decoders.h"
#include "structure_checks.h"
#include "whole_decoders.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kelvara {

namespace {

// The size is passed in because some signatures hold a 0 byte, where strlen would stop: "II*\0"
// counts 4, not 3. The length test comes first so that memcmp never reads past short or empty
// input.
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
// RIFF also wraps other kinds of file, such as WAV, so the tag at byte 8 must match too; bytes 4
// to 7 hold a length and are not compared. This needs 12 bytes, the most of any test here.
bool is_webp(const QByteArray &b) {
    return starts_with(b, "RIFF", 4) && starts_with(b, "WEBP", 4, 8);
}
// Little-endian and big-endian byte order, first for classic TIFF (42, '*'), then for BigTIFF (43,
// '+').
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

// The header is tried through libpng only when the first check finds nothing, so the first check's
// reason wins. An empty result means that neither reported a fault.
QString png_damaged(QIODevice &file) {
    const QString fault = png_damage_reason(file);
    return fault.isEmpty() ? rows::png_header_fault(file) : fault;
}

using namespace whole;

// Rows are filled by position, so a new field must go into each at the same place. The signature
// test may not be null, since form_starting() calls it unchecked.
const PictureForm FORMS[] = {
    {"jpeg", "jpg", "image/jpeg", is_jpeg, structure::jpeg, nullptr, RowDecoding::Jpeg, jpeg_header,
     jpeg},
    {"png", nullptr, "image/png", is_png, structure::png, png_damaged, RowDecoding::Png, png_header,
     png},
    {"bmp", "dib", "image/bmp", is_bmp, structure::bmp, nullptr, RowDecoding::None, bmp_header,
     bmp},
    {"gif", nullptr, "image/gif", is_gif, structure::gif, nullptr, RowDecoding::None, gif_header,
     gif},
    {"webp", nullptr, "image/webp", is_webp, structure::webp, nullptr, RowDecoding::None,
     webp_header, webp},
    {"tiff", "tif", "image/tiff", is_tiff, structure::tiff, structure::tiff_samples,
     RowDecoding::None, tiff_header, tiff},
    {"pbm", nullptr, "image/x-portable-bitmap", is_pbm, structure::pnm, nullptr, RowDecoding::None,
     pnm_header, pnm},
    {"pgm", nullptr, "image/x-portable-graymap", is_pgm, structure::pnm, nullptr, RowDecoding::None,
     pnm_header, pnm},
    {"ppm", nullptr, "image/x-portable-pixmap", is_ppm, structure::pnm, nullptr, RowDecoding::None,
     pnm_header, pnm},
    {"xbm", nullptr, "image/x-xbitmap", is_xbm, structure::xbm, nullptr, RowDecoding::None,
     xbm_header, xbm},
    {"icns", nullptr, "image/x-icns", is_icns, structure::icns, nullptr, RowDecoding::None,
     icns_header, icns},
    // A form that only the rule for files cut short knows: the program does not decode it.
    {"mng", nullptr, "image/x-mng", is_mng, structure::mng, nullptr, RowDecoding::None, nullptr,
     nullptr},
};

} // namespace

std::span<const PictureForm> picture_forms() {
    return FORMS;
}

const PictureForm *form_named(const QByteArray &name) {
    const auto found = std::find_if(std::begin(FORMS), std::end(FORMS), [&](const PictureForm &f) {
        // Case counts: "jpg" finds the jpeg row, "JPG" finds none. The alias is null for most
        // forms and is tested before it is compared.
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
