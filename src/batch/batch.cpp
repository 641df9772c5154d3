#include "batch.h"

#include "marks/marked_picture.h"
#include "picture/cut_short.h"
#include "picture/orientation.h"
#include "picture/picture_file.h"
#include "picture/raster_grey.h"
#include "picture/row_reader.h"
#include "platform/file_names.h"
#include "platform/regular_file.h"
#include "platform/saved_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSize>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvara {

namespace {

// Rows of a decoded picture turned grey at a time.
constexpr int LOADED_BAND_ROWS = 64;
// The largest file whose memory a worker keeps for its next file.
constexpr qsizetype KEPT_FILE_BYTES = 16 << 20;
// The longest file name, in bytes, that the usual file systems take.
constexpr qsizetype LONGEST_FILE_NAME = 255;
constexpr QLatin1String MARKS_SUFFIX(".marks.png");

// Writes picture with its marks as a PNG file; a colour picture is drawn on in place,
// others get a colour copy first. False, with why in *error, when it cannot be written.
bool save_marks(const Raster &picture, const MeasurementMarks &marks, const QString &path,
                QString *error) {
    Raster colour = colour_picture(picture);
    if (colour.is_null()) {
        *error = QStringLiteral("out of memory for the marked copy");
        return false;
    }
    draw_marks(colour, marks);
    QString reason;
    const QByteArray png = png_file(colour, &reason);
    colour = {};
    if (png.isEmpty()) {
        *error = QStringLiteral("cannot write its marks to %1: %2")
                     .arg(platform::shown_file_name(path), reason);
        return false;
    }
    platform::SavedFile saved(path);
    if (saved.descriptor() < 0 || !saved.write(png) || !saved.commit()) {
        *error = QStringLiteral("cannot write its marks to %1: %2")
                     .arg(platform::shown_file_name(path), saved.error());
        return false;
    }
    return true;
}

PictureBytes read_standard_input() {
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot read standard input: %1").arg(input.errorString())};
    QByteArray bytes = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return {{}, QStringLiteral("cannot read standard input: %1").arg(input.errorString())};
    return {std::move(bytes), {}};
}

// The colour copy that save_marks() makes of a picture that is not colour already.
std::int64_t marked_copy_bytes(const PictureHeader &header) {
    if (!header.has_size())
        return 0;
    return colour_copy_bytes(header.pixels, header.width, header.height);
}

// A file that could not be measured: nothing of what was read is reported.
MeasuredFile failed(const QString &path, const QString &error) {
    MeasuredFile result;
    result.file = path;
    result.error = error;
    return result;
}

// One worker's measurement of one picture after another. Its row reader, decode
// buffers and grey rows are kept from picture to picture.
class PictureMeasurer {
public:
    std::int64_t prepare(const QString &path, const BatchOptions &options,
                         const QString &marks_path);
    MeasuredFile measure();
    // The picture's size, as its header tells it; invalid when it tells none.
    QSize size() const { return size_; }

private:
    MeasuredFile measure_streamed();
    MeasuredFile measure_loaded();
    MeasuredFile measured(MeasuredFile result, std::optional<Measurement> measurement,
                          const QString &error) const;
    bool streams();
    std::int64_t object_bytes(int width, int height) const;
    void release_file();

    PictureBytes file_;     // the file's bytes, from the one read of it
    QByteArray kept_bytes_; // the memory of the last file's bytes, for the next one
    RowReader reader_;
    Measurer measurer_;
    QString path_;
    QString marks_path_;
    MeasureOptions measure_options_;
    int orientation_ = 1; // the file's
    Turning turning_ = Turning::Upright;
    bool streamed_ = false;
    QSize size_;
};

// The object method's working memory.
std::int64_t PictureMeasurer::object_bytes(int width, int height) const {
    if (measure_options_.method != Method::Object || width <= 0 || height <= 0)
        return 0;
    return object_memory(width, height);
}

// A JPEG or PNG file streams when it holds all that its structure announces. One cut
// short is left to the loader, which refuses it as the window does: the codecs alone
// would take a file that lacks only its end for a whole one. With marks the whole
// picture is needed, for the marked copy, and one stored on its side is turned whole.
bool PictureMeasurer::streams() {
    if (path_ == STANDARD_INPUT || !marks_path_.isEmpty() ||
        (turning_ == Turning::Upright && orientation_ != 1))
        return false;
    if (reader_.open(file_.bytes) && cut_short_reason(file_.bytes).isEmpty())
        return true;
    reader_.close();
    return false;
}

// The file is read once, here: what follows judges, estimates and decodes those bytes.
std::int64_t PictureMeasurer::prepare(const QString &path, const BatchOptions &options,
                                      const QString &marks_path) {
    path_ = path;
    marks_path_ = marks_path;
    measure_options_ = measure_options(options, !marks_path.isEmpty());
    file_ = path == STANDARD_INPUT ? read_standard_input()
                                   : read_picture_file(path, std::move(kept_bytes_));
    orientation_ = picture_orientation(file_.bytes);
    turning_ = options.ignore_orientation ? Turning::AsStored : Turning::Upright;
    streamed_ = file_.error.isEmpty() && streams();
    size_ = QSize();
    if (!file_.error.isEmpty())
        return 0;
    const std::int64_t held = file_.bytes.capacity();
    if (streamed_) {
        size_ = QSize(reader_.width(), reader_.height());
        const std::int64_t width = reader_.width();
        const std::int64_t grey = needs_every_grey_level(measure_options_)
                                      ? width * reader_.height()
                                      : std::int64_t(reader_.band().height()) * width;
        return held + reader_.memory_needed() + grey +
               object_bytes(reader_.width(), reader_.height());
    }
    const PictureHeader header = read_picture_header(file_.bytes);
    size_ = QSize(header.width, header.height);
    const std::int64_t turned =
        turning_bytes(header, turning_ == Turning::Upright ? orientation_ : 1);
    const std::int64_t loaded =
        held + header.decoded_bytes() + turned + object_bytes(header.width, header.height);
    return marks_path.isEmpty() ? loaded : loaded + marked_copy_bytes(header);
}

// The file's bytes are measured; their memory is kept for the worker's next file unless
// it is large. Fresh memory for each file costs its page faults and, with every core
// reading files, the system's work of handing it out and taking it back on all of them,
// which held the all-core run back by a fifth.
void PictureMeasurer::release_file() {
    QByteArray bytes = std::move(file_.bytes);
    file_ = {};
    if (bytes.capacity() > KEPT_FILE_BYTES)
        return;
    bytes.resize(0);
    kept_bytes_ = std::move(bytes);
}

MeasuredFile PictureMeasurer::measure() {
    return streamed_ ? measure_streamed() : measure_loaded();
}

MeasuredFile PictureMeasurer::measure_streamed() {
    MeasuredFile result;
    result.file = path_;
    result.orientation = orientation_;
    result.width = reader_.width();
    result.height = reader_.height();
    const GreyBands bands = [this](std::uint8_t *out, std::ptrdiff_t stride, QString *error) {
        const int rows = reader_.read_band();
        if (rows == 0 && reader_.failed()) {
            *error = reader_.error();
            return -1;
        }
        if (rows == 0)
            return 0;
        return grey_rows(reader_.band(), 0, rows, out, stride, error) ? rows : -1;
    };
    QString error;
    MeasureOptions options = measure_options_;
    options.light_curve = reader_.light_curve();
    std::optional<Measurement> measurement = measurer_.measure_bands(
        result.width, result.height, reader_.band().height(), bands, options, &error);
    reader_.close();
    release_file();
    return measured(std::move(result), std::move(measurement), error);
}

MeasuredFile PictureMeasurer::measure_loaded() {
    MeasuredFile result;
    result.file = path_;
    result.orientation = orientation_;
    PictureFile opened =
        file_.error.isEmpty()
            ? read_picture_data(file_.bytes, available_memory_budget(), path_, turning_)
            : PictureFile{{}, file_.error};
    release_file();
    if (opened.picture.is_null()) {
        result.error = opened.error;
        return result;
    }
    const Raster &picture = opened.picture;
    result.width = picture.width();
    result.height = picture.height();
    int next_row = 0;
    const GreyBands bands = [&](std::uint8_t *out, std::ptrdiff_t stride, QString *error) {
        const int rows = std::min(LOADED_BAND_ROWS, picture.height() - next_row);
        if (rows > 0 && !grey_rows(picture, next_row, rows, out, stride, error))
            return -1;
        next_row += rows;
        return rows;
    };
    // A grey picture is its own grey copy, as in the window.
    QString error;
    MeasureOptions options = measure_options_;
    options.light_curve = light_curve_of(picture.colours);
    std::optional<Measurement> measurement =
        needs_every_grey_level(options) && picture.form() == PixelForm::Grey8
            ? measurer_.measure(grey_view(picture), options, &error)
            : measurer_.measure_bands(result.width, result.height, LOADED_BAND_ROWS, bands, options,
                                      &error);
    if (measurement && measure_options_.marks &&
        save_marks(picture, measurement->marks, marks_path_, &result.marks_error))
        result.marks = marks_path_;
    return measured(std::move(result), std::move(measurement), error);
}

// The file's result, or its failure; the marks, drawn by now, are not kept: the results
// of every file stay until the end of the run.
MeasuredFile PictureMeasurer::measured(MeasuredFile result, std::optional<Measurement> measurement,
                                       const QString &error) const {
    if (!measurement)
        return failed(path_, error);
    result.measurement = std::move(*measurement);
    result.measurement.marks = {};
    return result;
}

// Lets measurements start only while the pictures being measured fit in the budget.
class MemoryGate {
public:
    explicit MemoryGate(std::int64_t budget)
        : free_(budget)
        , budget_(budget) {}

    bool fits_alone(std::int64_t bytes) const { return bytes <= budget_; }
    std::int64_t budget() const { return budget_; }

    // Waits until bytes fit beside the pictures in progress, or, alone, until none is;
    // while one runs alone none other starts. Returns how many are in progress then,
    // this one included.
    int enter(std::int64_t bytes, bool alone) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [&] { return !alone_running_ && (alone ? running_ == 0 : free_ >= bytes); });
        free_ -= bytes;
        alone_running_ = alone;
        return ++running_;
    }

    void leave(std::int64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            free_ += bytes;
            alone_running_ = false;
            --running_;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t free_;
    const std::int64_t budget_;
    int running_ = 0;
    bool alone_running_ = false;
};

// Whether a picture failed for want of memory, which it may have had alone: the
// decoder's, the grey buffer's and the object method's reasons.
bool short_of_memory(const QString &error) {
    return error.startsWith(QLatin1String("not enough memory")) ||
           error.startsWith(QLatin1String("out of memory")) ||
           error.contains(QLatin1String(" of memory, "));
}

// In the loader's words for a picture too large, with what measuring it takes.
QString too_large_for_memory(QSize size, std::int64_t needed, std::int64_t budget) {
    const auto mib = [](std::int64_t bytes) { return (bytes + (1 << 20) - 1) >> 20; };
    const QString picture =
        size.isValid() ? QStringLiteral("a %1 x %2 picture").arg(size.width()).arg(size.height())
                       : QStringLiteral("the picture");
    return QStringLiteral("%1 needs %2 MiB of memory, %3 MiB are free")
        .arg(picture)
        .arg(mib(needed))
        .arg(budget >> 20);
}

QSet<QString> absolute_paths(const QStringList &paths) {
    QSet<QString> absolute;
    for (const QString &path : paths)
        absolute.insert(QFileInfo(path).absoluteFilePath());
    return absolute;
}

} // namespace

MeasuredFile measure_file(const QString &path, const BatchOptions &options,
                          const QString &marks_path) {
    PictureMeasurer measurer;
    measurer.prepare(path, options, marks_path);
    return measurer.measure();
}

std::int64_t memory_to_measure(const QString &path, const BatchOptions &options,
                               const QString &marks_path) {
    PictureMeasurer measurer;
    return measurer.prepare(path, options, marks_path);
}

QString marks_file_name(const QString &input) {
    QString name;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        const int held = platform::byte_held_at(input, i);
        const char16_t u = c.unicode();
        if (held >= 0 || u < 0x20 || u == 0x7F || u == '%' || u == '/' || u == '\\')
            name +=
                QStringLiteral("%%1").arg(held >= 0 ? held : u, 2, 16, QLatin1Char('0')).toUpper();
        else
            name += c;
    }
    name += MARKS_SUFFIX;
    if (name.toUtf8().size() <= LONGEST_FILE_NAME)
        return name;
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(platform::file_name_bytes(input), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    QString end = name.right(LONGEST_FILE_NAME - hash.size() - 1);
    while ((hash + '-' + end).toUtf8().size() > LONGEST_FILE_NAME || end.front().isLowSurrogate())
        end.remove(0, 1);
    return hash + '-' + end;
}

QStringList marks_paths(const QStringList &inputs, const QString &folder) {
    QStringList paths;
    const QString prefix = folder.endsWith('/') ? folder : folder + '/';
    for (const QString &input : inputs)
        paths << prefix + marks_file_name(input);
    return paths;
}

namespace {

// Measures one picture on a worker: let in by the gate beside the others in progress, and
// again alone when it was short of memory beside them (its file read and judged afresh;
// standard input, which cannot be read again, is not). Any failure inside the
// measurement fails only this picture.
class GatedMeasure {
public:
    GatedMeasure(const BatchOptions &options, MemoryGate &gate,
                 const std::function<void(int in_progress)> &started)
        : options_(options)
        , gate_(gate)
        , started_(started) {}

    MeasuredFile operator()(const QString &path, const QString &marks_path) {
        bool alone = false;
        for (;;) {
            MeasuredFile result = attempt(path, marks_path, alone);
            if (alone || path == STANDARD_INPUT || !short_of_memory(result.error))
                return result;
            alone = true;
        }
    }

private:
    MeasuredFile attempt(const QString &path, const QString &marks_path, bool alone) {
        std::int64_t held = 0;
        bool entered = false;
        try {
            held = measurer_->prepare(path, options_, marks_path);
            if (!gate_.fits_alone(held))
                return failed(path, too_large_for_memory(measurer_->size(), held, gate_.budget()));
            const int in_progress = gate_.enter(held, alone);
            entered = true;
            if (started_)
                started_(in_progress);
            MeasuredFile result = measurer_->measure();
            gate_.leave(held);
            return result;
        } catch (const std::bad_alloc &) {
            return left(path, QStringLiteral("not enough memory to measure it"), held, entered);
        } catch (const std::exception &e) {
            return left(path, QStringLiteral("the measurement failed: %1").arg(e.what()), held,
                        entered);
        }
    }

    MeasuredFile left(const QString &path, const QString &error, std::int64_t held, bool entered) {
        if (entered)
            gate_.leave(held);
        measurer_ = std::make_unique<PictureMeasurer>(); // in whatever state it was left
        return failed(path, error);
    }

    const BatchOptions &options_;
    MemoryGate &gate_;
    const std::function<void(int)> &started_;
    std::unique_ptr<PictureMeasurer> measurer_ = std::make_unique<PictureMeasurer>();
};

} // namespace

void measure_each(const BatchOptions &options, const NextPath &next_path,
                  std::int64_t memory_budget,
                  const std::function<void(const FileFinished &)> &progress,
                  const std::function<void(int in_progress)> &started) {
    const QSet<QString> inputs =
        options.marks_folder.isEmpty() ? QSet<QString>() : absolute_paths(options.files);
    const platform::FileIdentity output = options.output.isEmpty()
                                              ? platform::FileIdentity{}
                                              : platform::file_identity(options.output);
    MemoryGate gate(memory_budget);
    std::mutex next_mutex;
    int handed_out = 0;
    bool ended = false;
    int done = 0;
    std::mutex progress_mutex;
    const auto next = [&](QString &path) {
        std::lock_guard lock(next_mutex);
        ended = ended || !next_path(path);
        return ended ? -1 : handed_out++;
    };
    auto work = [&] {
        GatedMeasure measure(options, gate, started);
        QString path;
        for (int i = next(path); i >= 0; i = next(path)) {
            QString marks = options.marks_folder.isEmpty()
                                ? QString()
                                : marks_paths({path}, options.marks_folder).front();
            QString refused;
            if (!marks.isEmpty() && inputs.contains(QFileInfo(marks).absoluteFilePath()))
                refused = QStringLiteral("one of the pictures measured");
            else if (!marks.isEmpty() && output == platform::file_identity(marks))
                refused = QStringLiteral("the output");
            MeasuredFile result = measure(path, refused.isEmpty() ? marks : QString());
            if (!refused.isEmpty() && result.error.isEmpty())
                result.marks_error = QStringLiteral("its marks would go to %1, %2")
                                         .arg(platform::shown_file_name(marks), refused);
            std::lock_guard lock(progress_mutex);
            progress({++done, i, result});
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < options.jobs; ++t)
        workers.emplace_back(work);
    work();
    for (std::thread &worker : workers)
        worker.join();
}

std::vector<MeasuredFile> measure_batch(const BatchOptions &options, std::int64_t memory_budget,
                                        const std::function<void(const FileFinished &)> &progress,
                                        const std::function<void(int in_progress)> &started) {
    std::vector<MeasuredFile> results(std::size_t(options.files.size()));
    qsizetype next = 0;
    BatchOptions capped = options;
    capped.jobs =
        int(std::min<qsizetype>(options.jobs, std::max<qsizetype>(options.files.size(), 1)));
    measure_each(
        capped,
        [&](QString &path) {
            if (next >= options.files.size())
                return false;
            path = options.files.at(next++);
            return true;
        },
        memory_budget,
        [&](const FileFinished &finished) {
            progress(finished);
            results[std::size_t(finished.index)] = std::move(finished.result);
        },
        started);
    return results;
}

} // namespace kelvara
