// TIFF pictures through libtiff, from the file's bytes in memory. Grey and RGB of 8 or
// 16 bits a sample, stored by rows, are read row by row into the picture's own form;
// every other kind (tiles, palettes, bilevel, CMYK, YCbCr, separate planes, alpha) goes
// through libtiff's RGBA reader, in the order the rows are stored: the picture is turned
// upright after, as its orientation says, the same way for every form.

#include "whole_decoders.h"

#include <QDebug>

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace kelvara::whole {

namespace {

// The name libtiff is given for every file; the file's own name goes before a report
// when it is passed on.
constexpr const char *CLIENT_NAME = "picture";

void report(const char *module, const char *prefix, const char *format, va_list arguments) {
    char formatted[1024];
    std::vsnprintf(formatted, sizeof formatted, format, arguments);
    QString text = QString::fromLocal8Bit(formatted);
    const QString ours = QString::fromLatin1(CLIENT_NAME) + QStringLiteral(": ");
    if (text.startsWith(ours))
        text.remove(0, ours.size());
    const bool named = module && std::strcmp(module, CLIENT_NAME) != 0;
    qWarning().noquote() << QStringLiteral("%1%2%3.").arg(
        named ? QString::fromLocal8Bit(module) + QStringLiteral(": ") : QString(),
        QString::fromLatin1(prefix), text);
}

void error_report(const char *module, const char *format, va_list arguments) {
    report(module, "", format, arguments);
}

void warning_report(const char *module, const char *format, va_list arguments) {
    report(module, "Warning, ", format, arguments);
}

// libtiff writes its reports to the error stream unless given handlers; these make them
// the program's messages, which are held back while a picture is read.
void install_reports() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(&error_report);
        TIFFSetWarningHandler(&warning_report);
    });
}

struct Memory {
    const QByteArray *bytes;
    toff_t position = 0;
};

tmsize_t read_memory(thandle_t handle, void *out, tmsize_t size) {
    auto *m = static_cast<Memory *>(handle);
    const toff_t total = toff_t(m->bytes->size());
    const tmsize_t count =
        m->position >= total ? 0 : tmsize_t(std::min<toff_t>(toff_t(size), total - m->position));
    std::memcpy(out, m->bytes->constData() + m->position, std::size_t(count));
    m->position += toff_t(count);
    return count;
}

tmsize_t write_nothing(thandle_t, void *, tmsize_t) {
    return 0;
}

toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
    auto *m = static_cast<Memory *>(handle);
    const toff_t base = whence == SEEK_CUR   ? m->position
                        : whence == SEEK_END ? toff_t(m->bytes->size())
                                             : 0;
    m->position = base + offset;
    return m->position;
}

int close_nothing(thandle_t) {
    return 0;
}

toff_t memory_size(thandle_t handle) {
    return toff_t(static_cast<Memory *>(handle)->bytes->size());
}

// The strips are read from the bytes themselves, not copied.
int map_memory(thandle_t handle, void **base, toff_t *size) {
    auto *m = static_cast<Memory *>(handle);
    *base = const_cast<char *>(m->bytes->constData());
    *size = toff_t(m->bytes->size());
    return 1;
}

void unmap_nothing(thandle_t, void *, toff_t) {}

class OpenTiff {
public:
    explicit OpenTiff(const QByteArray &bytes)
        : memory_{&bytes} {
        install_reports();
        tiff_ = TIFFClientOpen(CLIENT_NAME, "r", &memory_, read_memory, write_nothing, seek_memory,
                               close_nothing, memory_size, map_memory, unmap_nothing);
    }
    ~OpenTiff() {
        if (tiff_)
            TIFFClose(tiff_);
    }
    OpenTiff(const OpenTiff &) = delete;
    OpenTiff &operator=(const OpenTiff &) = delete;

    TIFF *get() const { return tiff_; }

private:
    Memory memory_;
    TIFF *tiff_ = nullptr;
};

enum class Way { Grey8, Grey16, Rgb8, Rgb16, Rgba };

struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Way way = Way::Rgba;
    bool inverted = false; // 0 is white
    bool alpha = false;    // for Rgba
};

std::uint16_t field16(TIFF *tiff, ttag_t tag, std::uint16_t otherwise) {
    std::uint16_t value = otherwise;
    return TIFFGetFieldDefaulted(tiff, tag, &value) ? value : otherwise;
}

bool layout_of(TIFF *tiff, Layout *layout) {
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout->width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout->height) || layout->width == 0 ||
        layout->height == 0 || layout->width > 0x7fffffff || layout->height > 0x7fffffff)
        return false;
    const std::uint16_t bits = field16(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    const std::uint16_t samples = field16(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    const std::uint16_t photometric = field16(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    const std::uint16_t planes = field16(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const std::uint16_t format = field16(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    const bool by_rows = !TIFFIsTiled(tiff) && planes == PLANARCONFIG_CONTIG &&
                         format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16);
    const bool grey =
        photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    layout->inverted = photometric == PHOTOMETRIC_MINISWHITE;
    if (by_rows && grey && samples == 1) {
        layout->way = bits == 8 ? Way::Grey8 : Way::Grey16;
        return true;
    }
    if (by_rows && photometric == PHOTOMETRIC_RGB && samples == 3) {
        layout->way = bits == 8 ? Way::Rgb8 : Way::Rgb16;
        return true;
    }
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tiff, why)) {
        qWarning().noquote() << QString::fromLocal8Bit(why);
        return false;
    }
    layout->way = Way::Rgba;
    std::uint16_t extra = 0;
    std::uint16_t *kinds = nullptr;
    layout->alpha = TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &kinds) &&
                    extra > 0 &&
                    (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA);
    return true;
}

PixelForm form_of(const Layout &layout) {
    switch (layout.way) {
    case Way::Grey8:
        return PixelForm::Grey8;
    case Way::Grey16:
        return PixelForm::Grey16;
    case Way::Rgb8:
        return PixelForm::Rgb24;
    case Way::Rgb16:
        return PixelForm::Rgbx64;
    case Way::Rgba:
        return layout.alpha ? PixelForm::Argb32 : PixelForm::Rgb32;
    }
    return PixelForm::Invalid;
}

void expand_rgb16(const std::uint16_t *in, std::uint8_t *row, std::uint32_t width) {
    auto *out = reinterpret_cast<std::uint16_t *>(row);
    for (std::uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 0xffff;
    }
}

void invert(std::uint8_t *row, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        row[i] = std::uint8_t(~row[i]);
}

// 8-bit grey and RGB rows are the picture's own; 16-bit RGB is read into the end of its
// row's memory, 3 samples a pixel, and spread over it from the start: a pixel's 4
// samples never reach the 3 of a pixel still to come.
bool read_by_rows(TIFF *tiff, const Layout &layout, Raster &picture) {
    const std::size_t grey_bytes = std::size_t(layout.width) * (layout.way == Way::Grey16 ? 2 : 1);
    const std::size_t read_at = layout.way == Way::Rgb16 ? std::size_t(layout.width) * 2 : 0;
    if (std::size_t(TIFFScanlineSize(tiff)) + read_at > std::size_t(picture.stride()))
        return false;
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        std::uint8_t *row = picture.row(int(y));
        if (TIFFReadScanline(tiff, row + read_at, y, 0) < 0)
            return false;
        if (layout.way == Way::Rgb16)
            expand_rgb16(reinterpret_cast<const std::uint16_t *>(row + read_at), row, layout.width);
        else if (layout.inverted)
            invert(row, grey_bytes);
    }
    return true;
}

// libtiff's RGBA reader gives R in the lowest byte and, with alpha, premultiplied colour.
void to_argb(Raster &picture, bool alpha) {
    for (int y = 0; y < picture.height(); ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(picture.row(y));
        for (int x = 0; x < picture.width(); ++x) {
            const std::uint32_t p = row[x];
            const int r = int(TIFFGetR(p)), g = int(TIFFGetG(p)), b = int(TIFFGetB(p));
            const int a = alpha ? int(TIFFGetA(p)) : 255;
            if (a == 255 || a == 0)
                row[x] = argb(r, g, b, a);
            else
                row[x] =
                    argb(std::min(255, (r * 255 + a / 2) / a), std::min(255, (g * 255 + a / 2) / a),
                         std::min(255, (b * 255 + a / 2) / a), a);
        }
    }
}

bool read_rgba(TIFF *tiff, const Layout &layout, Raster &picture) {
    char why[1024] = {};
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff, 0, why)) {
        qWarning().noquote() << QString::fromLocal8Bit(why);
        return false;
    }
    // The rows in the order stored.
    image.req_orientation = image.orientation;
    const bool read = TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t *>(picture.bits()),
                                       layout.width, layout.height) != 0;
    TIFFRGBAImageEnd(&image);
    if (read)
        to_argb(picture, layout.alpha);
    return read;
}

} // namespace

bool tiff_header(const QByteArray &bytes, DecodedHeader *header) {
    const OpenTiff tiff(bytes);
    Layout layout;
    if (!tiff.get() || !layout_of(tiff.get(), &layout))
        return false;
    *header = {int(layout.width), int(layout.height), form_of(layout)};
    return true;
}

Decoded tiff(const QByteArray &bytes, const Admission &admit) {
    const OpenTiff tiff(bytes);
    Layout layout;
    if (!tiff.get() || !layout_of(tiff.get(), &layout))
        return {};
    QString refused;
    Raster picture =
        admitted_picture({int(layout.width), int(layout.height), form_of(layout)}, admit, &refused);
    if (picture.is_null())
        return {{}, refused};
    const bool read = layout.way == Way::Rgba ? read_rgba(tiff.get(), layout, picture)
                                              : read_by_rows(tiff.get(), layout, picture);
    if (!read)
        return {};
    return {std::move(picture), {}};
}

} // namespace kelvara::whole
