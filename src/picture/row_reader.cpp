/*
 * Reads a picture as successive bands of rows, so that it needn't be held decoded as a whole.
 * open() picks a decoder by the file's first bytes, lets it read the header and sizes a band;
 * read_band() then fills that band until the rows run out. ByteSource feeds the decoder from the
 * device through one buffer. The reader keeps its decoders, buffer and band between files, so each
 * file must be released before the next starts.
 */
#include "picture/row_reader.h"

#include "picture/picture_file.h"
#include "picture/picture_forms.h"
#include "row_decoders.h"

#include <QBuffer>

#include <algorithm>
#include <cstring>

namespace kelvara {

namespace rows {

namespace {

constexpr std::size_t SOURCE_BUFFER = 64 * 1024;

} // namespace

// Must come before any read, as it gives the buffer its size. Bytes left over from the previous
// file are dropped; the device is not owned.
void ByteSource::reset(QIODevice *device) {
    device_ = device;
    buffer_.resize(SOURCE_BUFFER);
    position_ = 0;
    end_ = 0;
}

// Overwrites the buffer, so it is called only once everything in it has been handed out. A read
// error and the end of the file both give false.
bool ByteSource::refill() {
    const qint64 got =
        device_->read(reinterpret_cast<char *>(buffer_.data()), qint64(buffer_.size()));
    position_ = 0;
    end_ = got > 0 ? std::size_t(got) : 0;
    return end_ > 0;
}

std::size_t ByteSource::fill(const std::uint8_t **data) {
    if (position_ == end_ && !refill())
        return 0;
    *data = buffer_.data() + position_;
    const std::size_t count = end_ - position_;
    // The whole chunk counts as handed out at once. The caller's pointer holds only until the next
    // refill.
    position_ = end_;
    return count;
}

// A request may span several refills. On false, out may already hold the first part of the bytes.
bool ByteSource::read(std::uint8_t *out, std::size_t count) {
    while (count > 0) {
        if (position_ == end_ && !refill())
            return false;
        const std::size_t part = std::min(count, end_ - position_);
        std::memcpy(out, buffer_.data() + position_, part);
        position_ += part;
        out += part;
        count -= part;
    }
    return true;
}

std::int64_t ByteSource::remaining() const {
    return std::int64_t(end_ - position_) + std::max<qint64>(0, device_->bytesAvailable());
}

void ByteSource::skip_to_end() {
    position_ = end_;
    device_->seek(device_->size());
}

namespace {

QString with_detail(const QString &text, const QString &detail) {
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + ')';
}

} // namespace

QString ended_early_text(const QString &detail) {
    return with_detail(QStringLiteral("the file ends before its picture does"), detail);
}

QString damaged_text(const QString &detail) {
    return with_detail(QStringLiteral("Unable to read image data"), detail);
}

std::unique_ptr<RowDecoder> make_decoder(RowDecoding rows) {
    switch (rows) {
    case RowDecoding::Jpeg:
        return make_jpeg_decoder();
    case RowDecoding::Png:
        return make_png_decoder();
    case RowDecoding::None:
        break;
    }
    return nullptr;
}

} // namespace rows

namespace {

// Rows of a band: about this many bytes, which stay in the core's own cache while
// they are turned grey and scanned.
constexpr std::int64_t BAND_BYTES = 256 * 1024;

} // namespace

RowReader::RowReader()
    : source_(std::make_unique<rows::ByteSource>())
    , jpeg_(rows::make_jpeg_decoder())
    , png_(rows::make_png_decoder()) {}

RowReader::~RowReader() {
    close();
}

bool RowReader::open(const QString &path) {
    const PictureBytes file = read_picture_file(path);
    // If the file can't be read, the second open() is not reached, and a picture opened earlier
    // stays open.
    return file.error.isEmpty() && open(file.bytes);
}

bool RowReader::open(const QByteArray &bytes) {
    close();
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return start(std::move(buffer));
}

bool RowReader::start(std::unique_ptr<QIODevice> device) {
    // peek() leaves the position at the start, so the decoder still sees the signature.
    const PictureForm *form = form_starting(device->peek(16));
    const RowDecoding rows = form ? form->rows : RowDecoding::None;
    rows::RowDecoder *decoder = rows == RowDecoding::Jpeg  ? jpeg_.get()
                                : rows == RowDecoding::Png ? png_.get()
                                                           : nullptr;
    if (!decoder)
        return false;
    device_ = std::move(device);
    source_->reset(device_.get());
    rows::RowHeader header;
    // Pictures of several passes are refused because read_band() goes over the rows only once.
    if (!decoder->start(*source_, &header) || header.width <= 0 || header.height <= 0 ||
        header.passes != 1) {
        decoder->abort();
        device_.reset();
        return false;
    }
    // Set only after the header is accepted, so a refused file leaves no active decoder.
    active_ = decoder;
    width_ = header.width;
    height_ = header.height;
    working_bytes_ = header.working_bytes;
    light_curve_ = header.light_curve;
    prepare_band(header.format, header.colour_table);
    return true;
}

void RowReader::prepare_band(PixelForm format, const std::vector<std::uint32_t> &colour_table) {
    const std::int64_t row_bytes = rows::packed_row_bytes(format, width_);
    // As many rows as fit the band's bytes, but at least one and at most the height: rows of 4000
    // bytes give 65.
    const int rows = int(
        std::clamp<std::int64_t>(BAND_BYTES / std::max<std::int64_t>(row_bytes, 1), 1, height_));
    // A band of the same size and form is kept; one with a colour table is made anew,
    // so that it gets the table exactly as a new picture does.
    if (band_.width() != width_ || band_.height() != rows || band_.form() != format)
        band_ = Raster(width_, rows, format);
    // Set for each file, since a band that is kept may still hold the table of the one before.
    band_.colour_table = colour_table;
    row_pointers_.resize(std::size_t(rows));
}

std::int64_t RowReader::memory_needed() const {
    return active_ ? band_.size_in_bytes() + working_bytes_ : 0;
}

// Returns the number of rows now in the band. 0 means the end or a failure, and error_ tells
// which. The caller must go on until it gets 0, as finish() runs only in the call after the last
// row.
int RowReader::read_band() {
    if (!active_ || failed())
        return 0;
    // open() succeeds even if the band couldn't be allocated; that comes to light here.
    if (band_.is_null()) {
        error_ = QStringLiteral("out of memory for a band of %1 pixels a row").arg(width_);
        release();
        return 0;
    }
    // The last band may be shorter: 100 rows in bands of 65 come as 65, 35 and then 0.
    const int rows = std::min(band_.height(), height_ - next_row_);
    if (rows == 0) {
        if (!active_->finish())
            error_ = active_->error();
        release();
        return 0;
    }
    for (int r = 0; r < rows; ++r)
        row_pointers_[std::size_t(r)] = band_.row(r);
    if (!active_->read_rows(row_pointers_.data(), rows)) {
        error_ = active_->error();
        release();
        return 0;
    }
    next_row_ += rows;
    return rows;
}

// The decoder is aborted while the device still exists, since its source points to that device.
// Width and height stay readable until close().
void RowReader::release() {
    if (active_)
        active_->abort();
    active_ = nullptr;
    device_.reset();
}

void RowReader::close() {
    release();
    width_ = 0;
    height_ = 0;
    next_row_ = 0;
    working_bytes_ = 0;
    error_.clear();
}

} // namespace kelvara
