#include "batch/batch.h"

#include "app/appearance.h"
#include "measure/grey_copy.h"
#include "measure/otsu.h"
#include "measure/scan.h"
#include "measure/units.h"
#include "view/image_file.h"
#include "view/mark_overlay.h"
#include "widgets/value_fields.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvara {

namespace {

std::optional<OutputFormat> format_named(const QString &name) {
    if (name == "table")
        return OutputFormat::Table;
    if (name == "csv")
        return OutputFormat::Csv;
    if (name == "json")
        return OutputFormat::Json;
    return std::nullopt;
}

// Takes the value of an option given as "--name value" or "--name=value".
bool take_value(const QStringList &arguments, int &i, const QString &name, QString *value) {
    const QString &argument = arguments.at(i);
    if (argument.startsWith(name + '=')) {
        *value = argument.mid(name.size() + 1);
        return true;
    }
    if (argument != name)
        return false;
    *value = i + 1 < arguments.size() ? arguments.at(++i) : QString();
    return true;
}

bool apply_option(BatchOptions &options, const QString &name, const QString &value,
                  QString *error) {
    bool ok = false;
    if (name == "--threshold") {
        if (value == "otsu") {
            options.threshold.reset();
            return true;
        }
        const int threshold = value.toInt(&ok);
        if (!ok || threshold < 0 || threshold > 255) {
            *error = QStringLiteral(
                         "--threshold takes a whole number from 0 to 255 or \"otsu\", not \"%1\"")
                         .arg(value);
            return false;
        }
        options.threshold = threshold;
    } else if (name == "--diameter") {
        const auto diameter = parse_true_diameter(value);
        if (!diameter || !(*diameter > 0)) {
            *error = QStringLiteral("--diameter takes a number above 0, not \"%1\"").arg(value);
            return false;
        }
        options.true_diameter = *diameter;
    } else if (name == "--format") {
        const auto format = format_named(value);
        if (!format) {
            *error = QStringLiteral("--format takes table, csv or json, not \"%1\"").arg(value);
            return false;
        }
        options.format = *format;
    } else if (name == "--marks") {
        if (value.isEmpty()) {
            *error = QStringLiteral("--marks takes a folder");
            return false;
        }
        options.marks_folder = value;
    } else if (name == "--jobs") {
        const int jobs = value.toInt(&ok);
        if (!ok || jobs < 1 || jobs > 1024) {
            *error =
                QStringLiteral("--jobs takes a whole number from 1 to 1024, not \"%1\"").arg(value);
            return false;
        }
        options.jobs = jobs;
    }
    return true;
}

QString csv_field(const QString &field) {
    if (!field.contains(QRegularExpression(QStringLiteral("[,\"\r\n]"))))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return '"' + quoted + '"';
}

QStringList header(const BatchOptions &options) {
    QStringList names{"file",        "width",     "height",   "threshold",
                      "diameter_px", "height_px", "volume_px"};
    if (options.true_diameter)
        names << "height_real"
              << "volume_real";
    return names;
}

QStringList fields(const MeasuredFile &r, const BatchOptions &options) {
    QStringList values{r.file,
                       QString::number(r.width),
                       QString::number(r.height),
                       QString::number(r.threshold),
                       QString::number(r.diameter),
                       QString::number(r.height_pixels),
                       QString::number(r.volume)};
    if (options.true_diameter)
        values << r.real_height << r.real_volume;
    return values;
}

QString table(const std::vector<MeasuredFile> &results, const BatchOptions &options) {
    std::vector<QStringList> rows{header(options)};
    for (const MeasuredFile &r : results)
        if (r.error.isEmpty())
            rows.push_back(fields(r, options));
    std::vector<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[std::size_t(c)] = std::max(widths[std::size_t(c)], row.at(c).size());
    QString text;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (qsizetype c = 0; c < row.size(); ++c) {
            const auto width = int(widths[std::size_t(c)]);
            cells << (c == 0 ? row.at(c).leftJustified(width) : row.at(c).rightJustified(width));
        }
        text += cells.join(QLatin1String("  ")) + '\n';
    }
    return text;
}

QString csv(const std::vector<MeasuredFile> &results, const BatchOptions &options) {
    QString text = header(options).join(',') + QLatin1String("\r\n");
    for (const MeasuredFile &r : results) {
        if (!r.error.isEmpty())
            continue;
        QStringList values;
        for (const QString &value : fields(r, options))
            values << csv_field(value);
        text += values.join(',') + QLatin1String("\r\n");
    }
    return text;
}

QJsonValue json_number(const QString &whole_number) {
    bool ok = false;
    const double value = whole_number.toDouble(&ok);
    return ok ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QString json(const std::vector<MeasuredFile> &results, const BatchOptions &options) {
    QJsonArray array;
    for (const MeasuredFile &r : results) {
        if (!r.error.isEmpty())
            continue;
        QJsonObject object{{"file", r.file},
                           {"width", r.width},
                           {"height", r.height},
                           {"threshold", r.threshold},
                           {"diameter_px", qint64(r.diameter)},
                           {"height_px", qint64(r.height_pixels)},
                           {"volume_px", qint64(r.volume)}};
        if (options.true_diameter) {
            object.insert("height_real", json_number(r.real_height));
            object.insert("volume_real", json_number(r.real_volume));
        }
        array.append(object);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

bool save_marks(const QImage &image, const MarkOverlay &overlay, const QString &path,
                QString *error) {
    QImage marked = image.convertToFormat(QImage::Format_ARGB32);
    if (marked.isNull()) {
        *error = QStringLiteral("out of memory for the marked copy");
        return false;
    }
    {
        QPainter painter(&marked);
        overlay.paint(painter, QRectF(marked.rect()));
    }
    if (!marked.save(path, "PNG")) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Lets measurements start only while the pictures being measured fit in the budget;
// one that is larger than the whole budget runs alone.
class MemoryGate {
public:
    explicit MemoryGate(std::int64_t budget)
        : free_(budget)
        , budget_(budget) {}

    std::int64_t enter(std::int64_t bytes) {
        bytes = std::min(bytes, budget_);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return free_ >= bytes; });
        free_ -= bytes;
        return bytes;
    }

    void leave(std::int64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            free_ += bytes;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t free_;
    const std::int64_t budget_;
};

} // namespace

QString batch_usage() {
    return QStringLiteral(
        "usage: kelvara-measure [--threshold N|otsu] [--diameter D] [--format table|csv|json]\n"
        "                       [--marks DIR] [--jobs N] IMAGE...\n"
        "\n"
        "Measures each IMAGE as a body of revolution about a vertical axis: the span of dark\n"
        "pixels on each row is the diameter of a slice one pixel thick.\n"
        "\n"
        "  --threshold N     a pixel is dark when its grey level is below N (0 to 255,\n"
        "                    default 128); otsu picks the level per picture\n"
        "  --diameter D      the object's true diameter; adds height and volume in its unit\n"
        "  --format F        table (default), csv or json\n"
        "  --marks DIR       writes each picture with its edge marks in red to DIR\n"
        "  --jobs N          pictures measured at once (default: the number of cores)\n"
        "  --help            shows this text\n"
        "  --version         shows the version\n"
        "\n"
        "Exit status: 0 when every file was measured, 1 when some could not be read,\n"
        "2 on a usage error.\n");
}

std::optional<BatchOptions> parse_batch_arguments(const QStringList &arguments, QString *error) {
    BatchOptions options;
    options.jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    const QStringList valued{"--threshold", "--diameter", "--format", "--marks", "--jobs"};
    bool only_files = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (only_files || !argument.startsWith("-") || argument == "-") {
            options.files << argument;
            continue;
        }
        if (argument == "--") {
            only_files = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        bool known = false;
        for (const QString &name : valued) {
            QString value;
            if (!take_value(arguments, i, name, &value))
                continue;
            known = true;
            if (!apply_option(options, name, value, error))
                return std::nullopt;
            break;
        }
        if (!known) {
            *error = QStringLiteral("unknown option \"%1\"").arg(argument);
            return std::nullopt;
        }
    }
    if (options.files.isEmpty() && !options.help && !options.version) {
        *error = QStringLiteral("no image given");
        return std::nullopt;
    }
    return options;
}

MeasuredFile measure_file(const QString &path, const BatchOptions &options,
                          const QString &marks_path) {
    MeasuredFile result;
    result.file = path;
    const ImageFile opened = read_image_file(path, available_memory_budget());
    if (opened.image.isNull()) {
        result.error = opened.error;
        return result;
    }
    const QImage grey = make_grey_copy(opened.image, &result.error);
    if (grey.isNull())
        return result;
    const GreyView view = grey_view(grey);
    result.width = view.width;
    result.height = view.height;
    result.threshold =
        options.threshold ? *options.threshold : otsu_threshold(grey_histogram(view));

    std::optional<MarkOverlay> overlay;
    if (!marks_path.isEmpty())
        overlay.emplace(view.width, view.height);
    const ScanResult scan = scan_silhouette(
        view, result.threshold, PROGRESS_WIDTH,
        [&](int x, int y) {
            if (overlay)
                overlay->fill_rect(MarkOverlay::mark_square(x, y));
        },
        [](int) {});
    result.diameter = scan.diameter;
    result.height_pixels = scan.height;
    result.volume = scan.volume;
    if (options.true_diameter) {
        if (const auto real =
                to_real_units(scan.diameter, scan.height, scan.volume, *options.true_diameter)) {
            result.real_height = whole_number_text(real->height);
            result.real_volume = whole_number_text(real->volume);
        }
    }
    if (overlay)
        save_marks(opened.image, *overlay, marks_path, &result.error);
    return result;
}

QStringList marks_paths(const QStringList &inputs, const QString &folder) {
    QSet<QString> taken;
    for (const QString &input : inputs)
        taken.insert(QFileInfo(input).absoluteFilePath());
    QStringList paths;
    const QDir dir(folder);
    for (const QString &input : inputs) {
        const QString base = QFileInfo(input).completeBaseName();
        QString path = dir.absoluteFilePath(base + QStringLiteral(".marks.png"));
        for (int n = 2; taken.contains(path); ++n)
            path = dir.absoluteFilePath(QStringLiteral("%1.marks-%2.png").arg(base).arg(n));
        taken.insert(path);
        paths << path;
    }
    return paths;
}

std::vector<MeasuredFile> measure_batch(const BatchOptions &options, std::int64_t memory_budget,
                                        const std::function<void(int done)> &progress) {
    const int count = int(options.files.size());
    std::vector<MeasuredFile> results(std::size_t(count), MeasuredFile{});
    const QStringList marks = options.marks_folder.isEmpty()
                                  ? QStringList()
                                  : marks_paths(options.files, options.marks_folder);
    MemoryGate gate(memory_budget);
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex progress_mutex;
    auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            const QString &path = options.files.at(i);
            const std::int64_t held = gate.enter(memory_to_measure(path));
            results[std::size_t(i)] = measure_file(path, options, marks.value(i));
            gate.leave(held);
            const int finished = ++done;
            std::lock_guard lock(progress_mutex);
            progress(finished);
        }
    };
    std::vector<std::thread> workers;
    const int threads = std::min(options.jobs, count);
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (std::thread &worker : workers)
        worker.join();
    return results;
}

QString format_results(const std::vector<MeasuredFile> &results, const BatchOptions &options) {
    switch (options.format) {
    case OutputFormat::Csv:
        return csv(results, options);
    case OutputFormat::Json:
        return json(results, options);
    case OutputFormat::Table:
        break;
    }
    return table(results, options);
}

} // namespace kelvara
