#include "batch/batch.h"

#include "batch/object_file.h"

#include "measure/grey_copy.h"
#include "measure/otsu.h"
#include "measure/scan.h"
#include "measure/units.h"
#include "view/image_file.h"
#include "view/mark_overlay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvara {

namespace {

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

ImageFile read_standard_input(std::int64_t memory_budget) {
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot read standard input: %1").arg(input.errorString())};
    const QByteArray bytes = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return {{}, QStringLiteral("cannot read standard input: %1").arg(input.errorString())};
    return read_image_data(bytes, memory_budget);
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

MeasuredFile measure_file(const QString &path, const BatchOptions &options,
                          const QString &marks_path) {
    MeasuredFile result;
    result.file = path;
    const ImageFile opened = path == STANDARD_INPUT
                                 ? read_standard_input(available_memory_budget())
                                 : read_image_file(path, available_memory_budget());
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
    if (options.method == Method::Object) {
        measure_object_file(result, opened.image, grey, options, marks_path);
        return result;
    }
    result.threshold =
        options.threshold ? *options.threshold : otsu_threshold(grey_histogram(view));

    std::optional<MarkOverlay> overlay;
    if (!marks_path.isEmpty())
        overlay.emplace(view.width, view.height);
    // No progress bar here: a bar 0 pixels wide reports its width once.
    const ScanResult scan = scan_silhouette(
        view, result.threshold, 0,
        [&](int x, int y) {
            if (overlay)
                overlay->fill_rect(MarkOverlay::mark_square(x, y));
        },
        [](int) {});
    result.diameter = scan.diameter;
    result.height_pixels = scan.height;
    result.volume = scan.volume;
    if (options.true_diameter)
        result.real =
            to_real_units(scan.diameter, scan.height, scan.volume, *options.true_diameter);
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
                                        const std::function<void(const FileFinished &)> &progress) {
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
            progress({finished, i, results[std::size_t(i)]});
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

} // namespace kelvara
