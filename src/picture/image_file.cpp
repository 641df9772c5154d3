#include "picture/image_file.h"

#include "picture/cut_short.h"
#include "picture/orientation.h"
#include "picture/picture_forms.h"
#include "platform/memory.h"
#include "platform/regular_file.h"
#include "row_decoders.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#if KELVARA_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace kelvara {

namespace {

constexpr std::int64_t MEBIBYTE = 1024 * 1024;
constexpr std::int64_t RESERVED_MEMORY = 256 * MEBIBYTE;
constexpr std::int64_t PICTURE_START_BYTES = 64 * 1024;

std::int64_t bytes_per_pixel(QImage::Format format) {
    if (format == QImage::Format_Invalid)
        return 4;
    return std::max<std::int64_t>(1, (QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8);
}

QString size_text(std::int64_t bytes) {
    return QStringLiteral("%1 MiB").arg((bytes + MEBIBYTE - 1) / MEBIBYTE);
}

#if KELVARA_HAVE_LIBTIFF
// libtiff writes its reports straight to the error stream unless given handlers; these
// hand them to Qt's, so that they are held back like the other decoders' reports.
void report_from_libtiff(const char *module, const char *prefix, const char *format,
                         va_list arguments) {
    char formatted[1024];
    std::vsnprintf(formatted, sizeof formatted, format, arguments);
    QString text = QString::fromLocal8Bit(formatted);
    // The name Qt's plugin gives every file it hands libtiff; the file's own name goes
    // before the report when it is passed on.
    if (text.startsWith(QLatin1String("foo: ")))
        text.remove(0, 5);
    const bool named = module && std::strcmp(module, "foo") != 0;
    qWarning().noquote() << QStringLiteral("%1%2%3.").arg(
        named ? QString::fromLocal8Bit(module) + QStringLiteral(": ") : QString(),
        QString::fromLatin1(prefix), text);
}

void libtiff_error(const char *module, const char *format, va_list arguments) {
    report_from_libtiff(module, "", format, arguments);
}

void libtiff_warning(const char *module, const char *format, va_list arguments) {
    report_from_libtiff(module, "Warning, ", format, arguments);
}
#endif

void hand_libtiff_reports_to_qt() {
#if KELVARA_HAVE_LIBTIFF
    TIFFSetErrorHandler(&libtiff_error);
    TIFFSetWarningHandler(&libtiff_warning);
#endif
}

// Holds back what the image plugins report while one picture is read on this thread.
// A JPEG cut short still decodes, its missing part filled with grey, and says so only
// in such a report; a refused file then gets one line of its own instead of the
// plugin's too. The handler is installed once for the process and passes on whatever
// is reported outside a read, so reads may run on several threads at once.
class DecoderReports {
public:
    DecoderReports() {
        static std::once_flag installed;
        std::call_once(installed, [] {
            previous_ = qInstallMessageHandler(&DecoderReports::collect);
            hand_libtiff_reports_to_qt();
        });
        active_ = this;
    }
    ~DecoderReports() { active_ = nullptr; }

    bool says_data_ended_early() const {
        return std::any_of(reports_.begin(), reports_.end(), [](const Report &r) {
            return r.text.contains(QLatin1String("premature end"), Qt::CaseInsensitive);
        });
    }
    QString last_text() const { return reports_.empty() ? QString() : reports_.back().text; }
    // Passes the held reports on, for a picture that opened, each once (a plugin may
    // read the header twice), after the name of the file when it has one.
    void release(const QString &name) const {
        QStringList passed;
        for (const Report &r : reports_) {
            if (passed.contains(r.text))
                continue;
            passed << r.text;
            const QMessageLogContext context(nullptr, 0, nullptr, r.category.constData());
            forward(r.type, context,
                    name.isEmpty() ? r.text : name + QStringLiteral(": ") + r.text);
        }
    }

private:
    struct Report {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static void forward(QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (previous_)
            previous_(type, context, text);
    }

    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (active_)
            active_->reports_.push_back({type, QByteArray(context.category), text});
        else
            forward(type, context, text);
    }

    static inline thread_local DecoderReports *active_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
    std::vector<Report> reports_;
};

PictureHeader header_of(QImageReader &reader) {
    return {reader.format(), reader.size(), reader.imageFormat()};
}

// A device that reads bytes, shared rather than copied.
class BytesDevice : public QBuffer {
public:
    explicit BytesDevice(const QByteArray &bytes) {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }
};

// The limit Qt's decoders were given, once for the process; none until then.
std::atomic<std::int64_t> decode_limit = INT64_MAX;

// What Qt's decoders ask of that limit for a picture: at least four bytes a pixel,
// whatever its pixel form, a grey PNG or JPEG among them.
std::int64_t decoder_request(const PictureHeader &header) {
    if (!header.size.isValid())
        return 0;
    return std::int64_t(header.size.width()) * header.size.height() *
           std::max<std::int64_t>(4, bytes_per_pixel(header.pixels));
}

QString too_large(QSize size, std::int64_t needed, std::int64_t budget) {
    return QStringLiteral("a %1 x %2 picture needs %3 of memory, %4 are free")
        .arg(size.width())
        .arg(size.height())
        .arg(size_text(needed), size_text(budget));
}

// What the file's structure shows before any pixel is decoded.
QString structure_fault(QIODevice &file, const QByteArray &format) {
    QString fault = cut_short_reason(file, format);
    const PictureForm *form = form_named(format);
    if (fault.isEmpty() && form && form->damaged)
        fault = form->damaged(file);
    return fault;
}

// Whatever damage a decoder does not report, a picture shows no memory it did not write:
// the pictures of decoders that may leave pixels unwritten are decoded into one filled
// beforehand, so what the file does not set is 0 every time.
bool writes_every_pixel(const QByteArray &format, QImage::Format pixels) {
    const PictureForm *form = form_named(format);
    return form && form->writes_every_pixel(pixels);
}

QImage blank_picture(const PictureHeader &header) {
    if (!header.size.isValid() || header.pixels == QImage::Format_Invalid ||
        writes_every_pixel(header.format, header.pixels))
        return {};
    QImage blank(header.size, header.pixels);
    blank.fill(0);
    return blank;
}

// The form of a picture decoded whole through its own row decoder; null for one that
// Qt's reader decodes.
const PictureForm *decoded_by_rows(const QByteArray &format) {
    const PictureForm *form = form_named(format);
    return form && form->decoded_whole_by_rows ? form : nullptr;
}

// The form's own row decoder, started on the bytes.
struct OwnDecoding {
    OwnDecoding(const PictureForm &form, const QByteArray &bytes, bool with_metadata = false)
        : device(bytes)
        , decoder(rows::make_decoder(form.rows)) {
        source.reset(&device);
        if (decoder && with_metadata)
            decoder->keep_metadata(bytes);
        started = decoder && decoder->start(source, &header);
    }

    BytesDevice device;
    rows::ByteSource source;
    std::unique_ptr<rows::RowDecoder> decoder;
    rows::RowHeader header;
    bool started = false;
};

PictureHeader own_header(const PictureForm &form, const QByteArray &bytes) {
    const OwnDecoding own(form, bytes);
    if (!own.started)
        return {form.name, {}, QImage::Format_Invalid};
    return {form.name, own.header.size, own.header.format};
}

// Why the form's own row decoder fails on the file, row after row through one row's
// memory; empty when it does not, or the form has none.
QString own_decoder_failure(const PictureForm &form, const QByteArray &bytes) {
    OwnDecoding own(form, bytes);
    if (!own.started)
        return {};
    const rows::RowHeader &header = own.header;
    std::vector<std::uint8_t> row(
        std::size_t(rows::packed_row_bytes(header.format, header.size.width())) + 8);
    std::uint8_t *const row_pointer = row.data();
    for (int pass = 0; pass < header.passes; ++pass)
        for (int y = 0; y < header.size.height(); ++y)
            if (!own.decoder->read_rows(&row_pointer, 1))
                return own.decoder->error();
    return own.decoder->finish() ? QString() : own.decoder->error();
}

// The picture through the form's own row decoder, whole, every pass over every row, with
// what the file holds beside its pixels.
ImageFile decode_own(const PictureForm &form, const QByteArray &bytes, std::int64_t memory_budget) {
    OwnDecoding own(form, bytes, true);
    if (!own.started)
        return {{}, rows::damaged_text(own.decoder ? own.decoder->error() : QString())};
    const rows::RowHeader &header = own.header;
    QImage image(header.size, header.format);
    if (image.isNull())
        return {{},
                too_large(header.size,
                          PictureHeader{form.name, header.size, header.format}.decoded_bytes(),
                          memory_budget)};
    if (!header.colour_table.isEmpty())
        image.setColorTable(header.colour_table);
    // libpng keeps the bits beyond a 1-bit row's last pixel as they were.
    if (image.format() == QImage::Format_Mono)
        image.fill(0);
    std::vector<std::uint8_t *> row_pointers(std::size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        row_pointers[std::size_t(y)] = image.scanLine(y);
    for (int pass = 0; pass < header.passes; ++pass)
        if (!own.decoder->read_rows(row_pointers.data(), image.height()))
            return {{}, own.decoder->error()};
    if (!own.decoder->finish())
        return {{}, own.decoder->error()};
    own.decoder->set_metadata(image);
    return {image, {}};
}

// Why Qt's reader could not decode the picture: its own words, the plugin's report, or
// the form's own decoder's where the plugin said nothing.
QString read_failure(const QImageReader &reader, const DecoderReports &reports,
                     const QByteArray &format, const QByteArray &bytes) {
    QString detail = reports.last_text();
    if (const PictureForm *form = form_named(format); detail.isEmpty() && form)
        if (QString own = own_decoder_failure(*form, bytes); !own.isEmpty())
            return own;
    // The structure is whole: the decoder stopped in the header or in the pixel data,
    // and said nothing more.
    if (detail.isEmpty())
        detail = QString::fromLatin1(reader.size().isValid()
                                         ? "the %1 decoder finds its pixel data damaged"
                                         : "the %1 decoder cannot read its header")
                     .arg(QString::fromLatin1(format.toUpper()));
    return reader.errorString() + QStringLiteral(" (") + detail + ')';
}

ImageFile decode_with_qt(QImageReader &reader, const PictureHeader &header,
                         const DecoderReports &reports, const QByteArray &bytes) {
    QImage image = blank_picture(header);
    if (!reader.read(&image) || image.isNull())
        return {{}, read_failure(reader, reports, header.format, bytes)};
    if (reports.says_data_ended_early())
        return {
            {},
            QStringLiteral("the file ends before its picture does (%1)").arg(reports.last_text())};
    return {image, {}};
}

// The picture turned upright; null when there is no memory for it. A picture of less
// than a byte a pixel is turned as one of colour indexes.
QImage upright(QImage image, int orientation) {
    if (orientation == 1 || image.isNull())
        return image;
    if (image.depth() < 8)
        image = image.convertToFormat(QImage::Format_Indexed8);
    const bool sideways = turns_sideways(orientation);
    QImage turned(sideways ? image.height() : image.width(),
                  sideways ? image.width() : image.height(), image.format());
    if (turned.isNull())
        return turned;
    turned.setColorTable(image.colorTable());
    turned.setColorSpace(image.colorSpace());
    turned.setDotsPerMeterX(sideways ? image.dotsPerMeterY() : image.dotsPerMeterX());
    turned.setDotsPerMeterY(sideways ? image.dotsPerMeterX() : image.dotsPerMeterY());
    for (const QString &key : image.textKeys())
        turned.setText(key, image.text(key));
    turn_upright(image.constBits(), image.bytesPerLine(), image.width(), image.height(),
                 image.depth() / 8, orientation, turned.bits(), turned.bytesPerLine());
    return turned;
}

ImageFile decode(const QByteArray &bytes, std::int64_t memory_budget, const QString &name,
                 Turning turning) {
    if (bytes.isEmpty())
        return {{}, QStringLiteral("the file is empty")};
    BytesDevice device(bytes);
    BytesDevice file(bytes);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    // Evaluated once: later calls of set_decode_limit() would change nothing anyway.
    static const bool limit_set = (set_decode_limit(available_memory_budget()), true);
    (void)limit_set;

    DecoderReports reports;
    if (!reader.canRead())
        return {{}, reader.errorString()};
    const QByteArray format = reader.format();
    if (QString fault = structure_fault(file, format); !fault.isEmpty())
        return {{}, fault};
    const PictureForm *own = decoded_by_rows(format);
    const PictureHeader header = own ? own_header(*own, bytes) : header_of(reader);
    const int orientation = picture_orientation(bytes);
    const int turned = turning == Turning::Upright ? orientation : 1;
    const std::int64_t needed = header.decoded_bytes() + turning_bytes(header, turned);
    if (needed > memory_budget)
        return {{}, too_large(header.size, needed, memory_budget)};
    if (const std::int64_t asked = decoder_request(header); asked > decode_limit.load())
        return {{}, too_large(header.size, asked, decode_limit.load())};
    ImageFile opened = own ? decode_own(*own, bytes, memory_budget)
                           : decode_with_qt(reader, header, reports, bytes);
    if (!opened.error.isEmpty())
        return opened;
    opened.orientation = orientation;
    opened.image = upright(std::move(opened.image), turned);
    if (opened.image.isNull())
        return {{}, too_large(header.size, needed, memory_budget)};
    reports.release(name);
    return opened;
}

QString why_not_read(const platform::FileRead &file) {
    using platform::FileKind;
    switch (file.kind) {
    case FileKind::Regular:
        return file.error;
    case FileKind::Missing:
        return QStringLiteral("no such file");
    case FileKind::Folder:
        return QStringLiteral("it is a folder, not a file");
    case FileKind::NamedPipe:
        return QStringLiteral("it is a named pipe, not a file");
    case FileKind::Socket:
        return QStringLiteral("it is a socket, not a file");
    case FileKind::Device:
        return QStringLiteral("it is a device, not a file");
    case FileKind::Other:
        break;
    }
    return file.error.isEmpty() ? QStringLiteral("it is not a regular file") : file.error;
}

} // namespace

PictureBytes read_picture_file(const QString &path, QByteArray buffer) {
    platform::FileRead file = platform::read_regular_file(path, INT64_MAX, std::move(buffer));
    if (file.kind == platform::FileKind::Regular && file.error.isEmpty())
        return {std::move(file.bytes), {}};
    return {{}, why_not_read(file)};
}

QByteArray read_picture_start(const QString &path) {
    platform::FileRead file = platform::read_regular_file(path, PICTURE_START_BYTES);
    return file.kind == platform::FileKind::Regular ? std::move(file.bytes) : QByteArray();
}

std::int64_t PictureHeader::decoded_bytes() const {
    if (!size.isValid())
        return 0;
    const std::int64_t picture_pixels = std::int64_t(size.width()) * size.height();
    const bool grey = pixels == QImage::Format_Grayscale8;
    return picture_pixels * (bytes_per_pixel(pixels) + (grey ? 0 : 1));
}

PictureHeader read_picture_header(const QByteArray &bytes) {
    BytesDevice device(bytes);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    // Held and dropped: the decode that follows reports what is wrong with the file.
    DecoderReports reports;
    if (!reader.canRead())
        return {};
    if (const PictureForm *own = decoded_by_rows(reader.format()))
        return own_header(*own, bytes);
    return header_of(reader);
}

void set_decode_limit(std::int64_t bytes) {
    static std::once_flag once;
    std::call_once(once, [bytes] {
        const int mebibytes = int(std::clamp<std::int64_t>(bytes / MEBIBYTE, 1, INT_MAX));
        QImageReader::setAllocationLimit(mebibytes);
        decode_limit = std::int64_t(mebibytes) * MEBIBYTE;
    });
}

std::int64_t available_memory_budget() {
    const std::int64_t available = platform::available_memory();
    if (available <= 0)
        return std::int64_t(4096) * MEBIBYTE;
    return std::max<std::int64_t>(available - RESERVED_MEMORY, 64 * MEBIBYTE);
}

ImageFile read_image_data(const QByteArray &bytes, std::int64_t memory_budget, const QString &name,
                          Turning turning) {
    return decode(bytes, memory_budget, name, turning);
}

ImageFile read_image_file(const QString &path, std::int64_t memory_budget, Turning turning) {
    const PictureBytes file = read_picture_file(path);
    if (!file.error.isEmpty())
        return {{}, file.error};
    return read_image_data(file.bytes, memory_budget, path, turning);
}

std::int64_t turning_bytes(const PictureHeader &header, int orientation) {
    if (orientation == 1 || !header.size.isValid())
        return 0;
    return std::int64_t(header.size.width()) * header.size.height() *
           std::max<std::int64_t>(1, bytes_per_pixel(header.pixels));
}

} // namespace kelvara
