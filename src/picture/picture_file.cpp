/*
 * Reads picture files and decodes them into upright rasters within a memory budget. read_picture
 * takes the bytes from one read and passes them to decode, which recognises the form, checks the
 * file's structure, reads its orientation, and lets the form's decoder ask for admission before it
 * takes memory for pixels. upright then makes the turned copy. Failures come back as text beside a
 * null picture. While a picture or header is read, DecoderReports holds the messages of that
 * thread, and only a picture that opens has them passed on.
 */
#include "picture/picture_file.h"

#include "picture/cut_short.h"
#include "picture/orientation.h"
#include "picture/picture_forms.h"
#include "platform/memory.h"
#include "platform/regular_file.h"
#include "row_decoders.h"

#include <QBuffer>
#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <mutex>
#include <vector>

namespace kelvara {

namespace {

constexpr std::int64_t MEBIBYTE = 1024 * 1024;
constexpr std::int64_t RESERVED_MEMORY = 256 * MEBIBYTE;
constexpr std::int64_t PICTURE_START_BYTES = 64 * 1024;

// Rounds up to whole bytes: 1 bit gives 1, 24 bits give 3. A form the header does not tell is
// counted as 4 bytes.
std::int64_t bytes_per_pixel(PixelForm format) {
    if (format == PixelForm::Invalid)
        return 4;
    return std::max<std::int64_t>(1, (bits_per_pixel(format) + 7) / 8);
}

// Rounds up, so that even one byte shows as 1 MiB and never as 0.
QString size_text(std::int64_t bytes) {
    return QStringLiteral("%1 MiB").arg((bytes + MEBIBYTE - 1) / MEBIBYTE);
}

// Holds back what the decoders report while one picture is read on this thread: a
// refused file gets one line of its own instead of the decoder's too. The handler is
// installed once for the process and passes on whatever is reported outside a read, so
// reads may run on several threads at once.
class DecoderReports {
public:
    // At most one of these may live on a thread at a time: the destructor sets active_ to null and
    // does not restore an earlier holder.
    DecoderReports() {
        static std::once_flag installed;
        std::call_once(installed,
                       [] { previous_ = qInstallMessageHandler(&DecoderReports::collect); });
        active_ = this;
    }
    ~DecoderReports() { active_ = nullptr; }

    QString last_text() const { return reports_.empty() ? QString() : reports_.back().text; }
    // Passes the held reports on, for a picture that opened, each once (a decoder may
    // read the header twice), after the name of the file when it has one.
    void release(const QString &name) const {
        QStringList passed;
        for (const Report &r : reports_) {
            if (passed.contains(r.text))
                continue;
            passed << r.text;
            const QMessageLogContext context(nullptr, 0, nullptr, r.category.constData());
            // Goes straight to the earlier handler: active_ is still set on this thread, so a
            // message sent through Qt would be collected again.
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

    // Qt calls this on the thread that reports, so active_ is that thread's own holder and
    // reports_ needs no lock. The category is copied because the context is valid only during the
    // call.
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

QString too_large(int width, int height, std::int64_t needed, std::int64_t budget) {
    return QStringLiteral("a %1 x %2 picture needs %3 of memory, %4 are free")
        .arg(width)
        .arg(height)
        .arg(size_text(needed), size_text(budget));
}

// A device that reads bytes, shared rather than copied.
class BytesDevice : public QBuffer {
public:
    explicit BytesDevice(const QByteArray &bytes) {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }
};

// What the file's structure shows before any pixel is decoded.
QString structure_fault(const QByteArray &bytes, const PictureForm &form) {
    BytesDevice file(bytes);
    QString fault = cut_short_reason(file, QByteArray(form.name));
    if (fault.isEmpty() && form.damaged)
        fault = form.damaged(file);
    return fault;
}

// Names the form when it is recognised but has no decoder, so that the user can tell this from a
// file that is no known picture.
QString unsupported(const QByteArray &bytes) {
    if (const PictureForm *form = form_starting(bytes))
        return QStringLiteral("the program does not decode %1 pictures")
            .arg(QString::fromLatin1(form->name).toUpper());
    return QStringLiteral("Unsupported image format");
}

// The picture of less than a byte a pixel as one of a byte, its colour table kept.
Raster indexed_of_mono(const Raster &mono) {
    Raster indexed(mono.width(), mono.height(), PixelForm::Indexed8);
    if (indexed.is_null())
        return indexed;
    for (int y = 0; y < mono.height(); ++y) {
        const std::uint8_t *in = mono.row(y);
        std::uint8_t *out = indexed.row(y);
        // The first pixel is in the highest bit: pixel 10 is in byte 1, shifted right by 7 - 2 =
        // 5.
        for (int x = 0; x < mono.width(); ++x)
            out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
    }
    indexed.colour_table = mono.colour_table;
    return indexed;
}

// The resolutions change places with the axes when the picture is turned sideways.
void keep_beside_pixels(const Raster &from, Raster &to, bool sideways) {
    to.colour_table = from.colour_table;
    to.colours = from.colours;
    to.texts = from.texts;
    to.dots_per_metre_x = sideways ? from.dots_per_metre_y : from.dots_per_metre_x;
    to.dots_per_metre_y = sideways ? from.dots_per_metre_x : from.dots_per_metre_y;
}

// The picture turned upright; null when there is no memory for it.
Raster upright(Raster picture, int orientation) {
    if (orientation == 1 || picture.is_null())
        return picture;
    // turn_upright moves whole bytes, and 1 bit / 8 would give it a pixel size of 0.
    if (picture.form() == PixelForm::Mono)
        picture = indexed_of_mono(picture);
    if (picture.is_null())
        return picture;
    const bool sideways = turns_sideways(orientation);
    Raster turned(sideways ? picture.height() : picture.width(),
                  sideways ? picture.width() : picture.height(), picture.form());
    if (turned.is_null())
        return turned;
    keep_beside_pixels(picture, turned, sideways);
    turn_upright(picture.bits(), picture.stride(), picture.width(), picture.height(),
                 bits_per_pixel(picture.form()) / 8, orientation, turned.bits(), turned.stride());
    return turned;
}

PictureFile decode(const QByteArray &bytes, std::int64_t memory_budget, const QString &name,
                   Turning turning) {
    if (bytes.isEmpty())
        return {{}, QStringLiteral("the file is empty")};
    const PictureForm *form = form_starting(bytes);
    if (!form || !form->decode)
        return {{}, unsupported(bytes)};
    // Created before the structure check, so that messages from there on are held. Each return
    // with an error drops them.
    DecoderReports reports;
    if (QString fault = structure_fault(bytes, *form); !fault.isEmpty())
        return {{}, fault};
    // The file's own value is kept for the result even when the picture is left as stored; turned
    // is what is really applied, 1 meaning no turn.
    const int orientation = picture_orientation(bytes);
    const int turned = turning == Turning::Upright ? orientation : 1;
    // A 4000 x 3000 Rgb32 picture with orientation 6 needs 60,000,000 bytes for itself and its
    // grey copy and 48,000,000 for the turned one, shown as 103 MiB. Exactly the budget is still
    // admitted. The lambda refers to locals of this function, so it must not outlive the call.
    const Admission admit = [&](const DecodedHeader &header) {
        const PictureHeader picture{form->name, header.width, header.height, header.pixels};
        const std::int64_t needed = picture.decoded_bytes() + turning_bytes(picture, turned);
        return needed > memory_budget
                   ? too_large(header.width, header.height, needed, memory_budget)
                   : QString();
    };
    Decoded decoded = form->decode(bytes, admit);
    // A decoder that fails without a reason of its own may have reported one through Qt; the last
    // such message is then the best explanation, with a general text when there is none.
    if (decoded.picture.is_null() && decoded.error.isEmpty())
        return {{},
                rows::damaged_text(reports.last_text().isEmpty()
                                       ? QStringLiteral("the %1 decoder cannot read it")
                                             .arg(QString::fromLatin1(form->name).toUpper())
                                       : reports.last_text())};
    if (decoded.picture.is_null())
        return {{}, decoded.error};
    PictureFile opened{upright(std::move(decoded.picture), turned), {}, orientation};
    // The decoded picture was not null, so null here means that the widened or turned copy got no
    // memory.
    if (opened.picture.is_null())
        return {{}, QStringLiteral("out of memory for the upright picture")};
    reports.release(name);
    return opened;
}

// For a regular file the reader's own error is the reason. The kinds with a fixed text were
// refused for what they are, whatever error came with them.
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

// Any error drops the bytes already read, so a caller never takes part of a file for the whole.
// The buffer handed in is not given back in that case.
PictureBytes read_picture_file(const QString &path, QByteArray buffer) {
    platform::FileRead file = platform::read_regular_file(path, INT64_MAX, std::move(buffer));
    if (file.kind == platform::FileKind::Regular && file.error.isEmpty())
        return {std::move(file.bytes), {}};
    return {{}, why_not_read(file)};
}

// Reads at most 65,536 bytes; a size that a header gives further in cannot be found from them.
QByteArray read_picture_start(const QString &path) {
    platform::FileRead file = platform::read_regular_file(path, PICTURE_START_BYTES);
    return file.kind == platform::FileKind::Regular ? std::move(file.bytes) : QByteArray();
}

// Rgb24 counts 3 + 1 bytes a pixel, Grey8 only 1 since it is its own grey copy. The product is
// taken in 64 bits: 50,000 x 50,000 pixels would overflow an int.
std::int64_t PictureHeader::decoded_bytes() const {
    if (!has_size())
        return 0;
    const std::int64_t picture_pixels = std::int64_t(width) * height;
    const bool grey = pixels == PixelForm::Grey8;
    return picture_pixels * (bytes_per_pixel(pixels) + (grey ? 0 : 1));
}

// An empty format means that the start was not recognised; a format with no size means that the
// form is known but its header could not be read.
PictureHeader read_picture_header(const QByteArray &bytes) {
    const PictureForm *form = form_starting(bytes);
    if (!form)
        return {};
    // Held and dropped: the decode that follows reports what is wrong with the file.
    DecoderReports reports;
    DecodedHeader header;
    if (!form->header || !form->header(bytes, &header))
        return {form->name, 0, 0, PixelForm::Invalid};
    return {form->name, header.width, header.height, header.pixels};
}

// When the platform gives no figure, 4 GiB are assumed. Otherwise 256 MiB are held back, but the
// budget never falls below 64 MiB: 1024 MiB available give 768, and 300 give 64 rather than 44.
std::int64_t available_memory_budget() {
    const std::int64_t available = platform::available_memory();
    if (available <= 0)
        return std::int64_t(4096) * MEBIBYTE;
    return std::max<std::int64_t>(available - RESERVED_MEMORY, 64 * MEBIBYTE);
}

PictureFile read_picture_data(const QByteArray &bytes, std::int64_t memory_budget,
                              const QString &name, Turning turning) {
    return decode(bytes, memory_budget, name, turning);
}

// The path serves as the name put before the decoder's messages.
PictureFile read_picture(const QString &path, std::int64_t memory_budget, Turning turning) {
    const PictureBytes file = read_picture_file(path);
    if (!file.error.isEmpty())
        return {{}, file.error};
    return read_picture_data(file.bytes, memory_budget, path, turning);
}

// Counts the turned pixels alone, since decoded_bytes already includes the grey copy. Callers that
// leave a picture as stored pass 1, as decode does.
std::int64_t turning_bytes(const PictureHeader &header, int orientation) {
    if (orientation == 1 || !header.has_size())
        return 0;
    return std::int64_t(header.width) * header.height *
           std::max<std::int64_t>(1, bytes_per_pixel(header.pixels));
}

} // namespace kelvara
