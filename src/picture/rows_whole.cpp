// JPEG and PNG pictures decoded whole through their row decoders, every pass over every
// row, with what the file holds beside its pixels.

#include "row_decoders.h"
#include "whole_decoders.h"

#include <QBuffer>

namespace kelvara::whole {

namespace {

// A device that reads bytes, shared rather than copied.
class BytesDevice : public QBuffer {
public:
    explicit BytesDevice(const QByteArray &bytes) {
        // The bytes are set before the open because QBuffer refuses new data while it is open.
        setData(bytes);
        open(QIODevice::ReadOnly);
    }
};

// The form's own row decoder, started on the bytes.
struct OwnDecoding {
    OwnDecoding(RowDecoding rows, const QByteArray &bytes, bool with_metadata = false)
        : device(bytes)
        , decoder(rows::make_decoder(rows)) {
        source.reset(&device);
        if (decoder && with_metadata)
            decoder->keep_metadata(bytes);
        started = decoder && decoder->start(source, &header);
    }

    // Declared ahead of the source and decoder so that it is destroyed after them: the source is
    // given this member's address, and the decoder is started on the source.
    BytesDevice device;
    rows::ByteSource source;
    std::unique_ptr<rows::RowDecoder> decoder;
    rows::RowHeader header;
    bool started = false;
};

// Starts a decoder just for its header and drops it without reading a row; *header is left
// untouched when the start fails.
bool own_header(RowDecoding rows, const QByteArray &bytes, DecodedHeader *header) {
    const OwnDecoding own(rows, bytes);
    if (!own.started)
        return false;
    *header = {own.header.width, own.header.height, own.header.format};
    return true;
}

// The size is admitted and the memory taken between the header and the first row, so a refused
// picture costs no pixel decoding. Any failure after that returns an empty picture with the
// decoder's error, not the rows read so far.
Decoded decode_own(RowDecoding rows, const QByteArray &bytes, const Admission &admit) {
    OwnDecoding own(rows, bytes, true);
    if (!own.started)
        return {{}, damaged_text(own.decoder ? own.decoder->error() : QString())};
    const rows::RowHeader &header = own.header;
    QString refused;
    Raster image = admitted_picture({header.width, header.height, header.format}, admit, &refused);
    if (image.is_null())
        return {{}, refused};
    image.colour_table = header.colour_table;
    // libpng keeps the bits beyond a 1-bit row's last pixel as they were.
    if (image.form() == PixelForm::Mono)
        image.fill(0);
    // Each pass gets the same pointers to all the rows, so a later pass of an interlaced picture
    // works on what the earlier ones left there.
    std::vector<std::uint8_t *> row_pointers(std::size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        row_pointers[std::size_t(y)] = image.row(y);
    for (int pass = 0; pass < header.passes; ++pass)
        if (!own.decoder->read_rows(row_pointers.data(), image.height()))
            return {{}, own.decoder->error()};
    if (!own.decoder->finish())
        return {{}, own.decoder->error()};
    // PNG allows text and other chunks after the pixel data, so this waits until finish() has
    // succeeded.
    own.decoder->set_metadata(image);
    return {std::move(image), {}};
}

} // namespace

// On a null result *error holds the reason; otherwise it is not written. The checks run from cheap
// to costly: a usable size, then admit's answer, where an empty string means yes, and only then
// the allocation.
Raster admitted_picture(const DecodedHeader &header, const Admission &admit, QString *error) {
    if (header.width <= 0 || header.height <= 0 || header.pixels == PixelForm::Invalid) {
        *error = damaged_text(QStringLiteral("its header gives no size"));
        return {};
    }
    if (admit)
        if (QString refused = admit(header); !refused.isEmpty()) {
            *error = refused;
            return {};
        }
    Raster picture(header.width, header.height, header.pixels);
    if (picture.is_null())
        *error = QStringLiteral("out of memory for a %1 x %2 picture")
                     .arg(header.width)
                     .arg(header.height);
    return picture;
}

QString damaged_text(const QString &detail) {
    return rows::damaged_text(detail);
}

bool png_header(const QByteArray &bytes, DecodedHeader *header) {
    return own_header(RowDecoding::Png, bytes, header);
}

Decoded png(const QByteArray &bytes, const Admission &admit) {
    return decode_own(RowDecoding::Png, bytes, admit);
}

bool jpeg_header(const QByteArray &bytes, DecodedHeader *header) {
    return own_header(RowDecoding::Jpeg, bytes, header);
}

Decoded jpeg(const QByteArray &bytes, const Admission &admit) {
    return decode_own(RowDecoding::Jpeg, bytes, admit);
}

} // namespace kelvara::whole

namespace kelvara::whole {

namespace {

// The largest of an ICNS file's pictures that are PNG files, as entries of a type, a
// length (its own 8 bytes included) and the data, after the file's own 8 bytes.
QByteArray largest_png_icon(const QByteArray &bytes) {
    QByteArray largest;
    std::int64_t largest_pixels = 0;
    for (qsizetype at = 8; at + 8 <= bytes.size();) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.constData() + at + 4);
        // Big-endian. The top byte is widened first so that a length with its high bit set stays
        // positive: 80 00 00 00 gives 2147483648, which the next test rejects as too long for a
        // smaller file.
        const qint64 length = qint64(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        // A length of 0 would keep the loop in place for ever, and one below 8 would make the
        // data's size negative. A bad length ends the walk but keeps the largest picture found
        // before it.
        if (length < 8 || length > bytes.size() - at)
            break;
        const QByteArray data = bytes.mid(at + 8, qsizetype(length - 8));
        DecodedHeader header;
        // The signature is tested first, so no decoder is started for entries of other kinds. Of
        // two pictures with equally many pixels the earlier stays, and the product is taken in 64
        // bits so that it cannot overflow.
        if (data.startsWith("\x89PNG\r\n\x1a\n") && png_header(data, &header) &&
            std::int64_t(header.width) * header.height > largest_pixels) {
            largest = data;
            largest_pixels = std::int64_t(header.width) * header.height;
        }
        at += qsizetype(length);
    }
    return largest;
}

} // namespace

bool icns_header(const QByteArray &bytes, DecodedHeader *header) {
    const QByteArray icon = largest_png_icon(bytes);
    return !icon.isEmpty() && png_header(icon, header);
}

// Picks the icon by the same walk as icns_header(), so both speak of the same picture; admit
// judges that PNG's size, not the ICNS file's.
Decoded icns(const QByteArray &bytes, const Admission &admit) {
    const QByteArray icon = largest_png_icon(bytes);
    if (icon.isEmpty())
        return {{},
                damaged_text(QStringLiteral("it holds no picture stored as PNG, the only "
                                            "kind of ICNS picture the program reads"))};
    return png(icon, admit);
}

} // namespace kelvara::whole
