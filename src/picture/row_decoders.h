#pragma once

// The codecs behind RowReader: each reads its header, then hands out the picture's rows
// in order, in the pixel form that Qt's own reader gives the whole picture.

#include "core/light_curve.h"
#include "picture/picture_forms.h"
#include "picture/raster.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;

namespace kelvara::rows {

// The file's bytes through one buffer that is kept from file to file.
class ByteSource {
public:
    void reset(QIODevice *device);
    // Makes *data point at the next bytes and returns how many; 0 at the end of the
    // file or when it cannot be read.
    std::size_t fill(const std::uint8_t **data);
    // Copies exactly count bytes; false when the file ends first.
    bool read(std::uint8_t *out, std::size_t count);
    // Bytes of the file not handed out yet.
    std::int64_t remaining() const;
    void skip_to_end();

private:
    bool refill();

    QIODevice *device_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
};

struct RowHeader {
    int width = 0;
    int height = 0;
    PixelForm format = PixelForm::Invalid;
    std::vector<std::uint32_t> colour_table; // for Mono and Indexed8
    std::int64_t working_bytes = 0;          // what the codec holds while it decodes
    int passes = 1;                          // above 1: read_rows() over every row, once a pass
    LightCurve light_curve;                  // as the file declares it
};

class RowDecoder {
public:
    virtual ~RowDecoder() = default;
    // Reads the header from source. False when the picture does not stream: the
    // whole-picture loader then takes the file, and gives its own reason if it fails.
    virtual bool start(ByteSource &source, RowHeader *header) = 0;
    // Decodes the next count rows into rows[0] .. rows[count - 1]; false on failure.
    virtual bool read_rows(std::uint8_t *const *rows, int count) = 0;
    // After the last row: reads the rest of the file; false when that fails.
    virtual bool finish() = 0;
    // Gives up the current file, leaving the decoder ready for the next.
    virtual void abort() = 0;
    // Why read_rows() or finish() failed: one line for the user.
    virtual QString error() const = 0;
    // For a picture decoded whole: the next start() keeps what the file holds beside its
    // pixels (texts, resolution, offset, colour space), as Qt's reader keeps it, and
    // set_metadata() gives it to the decoded picture after finish(). Streamed rows need
    // none of it, and their decoders pass it over unread. file: the whole file, from which
    // the decoder judges what it can keep.
    virtual void keep_metadata(const QByteArray &) {}
    virtual void set_metadata(Raster &) const {}
};

// Bytes of one row of pixels of the form, as a decoder writes it, without padding.
inline std::int64_t packed_row_bytes(PixelForm format, std::int64_t width) {
    if (format == PixelForm::Mono)
        return (width + 7) / 8;
    return width * ((bits_per_pixel(format) + 7) / 8);
}

std::unique_ptr<RowDecoder> make_jpeg_decoder();
std::unique_ptr<RowDecoder> make_png_decoder();
// Why libpng stops in the PNG's chunks before its pixel data, with the bound that a
// header out of bounds breaks; empty when it reads them. The file is read from its
// start, its position kept.
QString png_header_fault(QIODevice &file);

// The decoder of the form, or null when it has none.
std::unique_ptr<RowDecoder> make_decoder(RowDecoding rows);

// What the decoders say when a file stops before its picture does, or when its data is
// damaged; detail is the codec's own words, or empty.
QString ended_early_text(const QString &detail);
QString damaged_text(const QString &detail);

} // namespace kelvara::rows
