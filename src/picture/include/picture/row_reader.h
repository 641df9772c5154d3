#pragma once

// Reads a JPEG or PNG picture a band of rows at a time, through the codecs' own
// incremental reading, so that measuring it needs memory for a band, not for the
// picture. Each band holds exactly the rows of the picture that the window's loader
// decodes (same pixel form, same colour table), so their grey levels are the window's.
// One reader is kept for many files: its buffers and decoders are reused.

#include "core/light_curve.h"
#include "picture/raster.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;

namespace kelvara {

namespace rows {
class ByteSource;
class RowDecoder;
} // namespace rows

class RowReader {
public:
    RowReader();
    ~RowReader();
    RowReader(const RowReader &) = delete;
    RowReader &operator=(const RowReader &) = delete;

    // Reads the header of the file or bytes. False when the picture does not stream: a
    // form other than JPEG and PNG, an interlaced PNG, a colour form the decoders do
    // not reproduce, or a header they cannot read; the whole-picture loader takes those
    // (and says why, if it cannot open them either). A file is read whole first, as
    // read_picture_file() reads it; the reader keeps the bytes until close().
    bool open(const QString &path);
    bool open(const QByteArray &bytes);
    void close();

    int width() const { return width_; }
    int height() const { return height_; }
    PixelForm format() const { return band_.form(); }
    // How the open picture's levels encode light, as its file declares it.
    const LightCurve &light_curve() const { return light_curve_; }
    // Bytes the reader holds while it decodes the open picture: its band and the
    // codec's own buffers.
    std::int64_t memory_needed() const;

    // Decodes the next band of rows into band() and returns how many rows it holds
    // (at its top); 0 after the last row, or when the file fails, see failed().
    int read_band();
    const Raster &band() const { return band_; }
    int rows_read() const { return next_row_; }

    // True when the file stopped before its picture did, or its data is damaged; the
    // rows read so far are then not the picture's.
    bool failed() const { return !error_.isEmpty(); }
    const QString &error() const { return error_; }

private:
    bool start(std::unique_ptr<QIODevice> device);
    // Ends the current file; the size and any error stay until the next open().
    void release();
    void prepare_band(PixelForm format, const std::vector<std::uint32_t> &colour_table);

    std::unique_ptr<rows::ByteSource> source_;
    std::unique_ptr<rows::RowDecoder> jpeg_;
    std::unique_ptr<rows::RowDecoder> png_;
    std::unique_ptr<QIODevice> device_;
    rows::RowDecoder *active_ = nullptr;
    Raster band_;
    std::vector<std::uint8_t *> row_pointers_;
    int width_ = 0;
    int height_ = 0;
    int next_row_ = 0;
    LightCurve light_curve_;
    std::int64_t working_bytes_ = 0;
    QString error_;
};

} // namespace kelvara
