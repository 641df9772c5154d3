#include "image_file.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <climits>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace kelvara {

namespace {

constexpr std::int64_t MEBIBYTE = 1024 * 1024;
constexpr std::int64_t RESERVED_MEMORY = 256 * MEBIBYTE;

std::int64_t bytes_per_pixel(QImage::Format format) {
    if (format == QImage::Format_Invalid)
        return 4;
    return std::max<std::int64_t>(1, (QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8);
}

std::int64_t physical_memory_available() {
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        return std::int64_t(status.ullAvailPhys);
    return -1;
#else
    std::ifstream meminfo("/proc/meminfo");
    const std::string key = "MemAvailable:";
    for (std::string line; std::getline(meminfo, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size())) * 1024; // the value is in KiB
    }
#if defined(_SC_AVPHYS_PAGES)
    return std::int64_t(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
#else
    return -1;
#endif
#endif
}

QString size_text(std::int64_t bytes) {
    return QStringLiteral("%1 MiB").arg((bytes + MEBIBYTE - 1) / MEBIBYTE);
}

// Holds back what the image plugins report while one picture decodes on this thread.
// A JPEG cut short still decodes, its missing part filled with grey, and says so only
// in such a report; a refused file then gets one line of its own instead of the
// plugin's too. The handler is installed once for the process and passes on whatever
// is reported outside a decode, so decodes may run on several threads at once.
class DecoderReports {
public:
    DecoderReports() {
        static std::once_flag installed;
        std::call_once(installed,
                       [] { previous_ = qInstallMessageHandler(&DecoderReports::collect); });
        active_ = this;
    }
    ~DecoderReports() { active_ = nullptr; }

    bool says_data_ended_early() const {
        return std::any_of(reports_.begin(), reports_.end(), [](const Report &r) {
            return r.text.contains(QLatin1String("premature end"), Qt::CaseInsensitive);
        });
    }
    QString last_text() const { return reports_.empty() ? QString() : reports_.back().text; }
    // Passes the held reports on, for a picture that opened.
    void release() const {
        for (const Report &r : reports_) {
            const QMessageLogContext context(nullptr, 0, nullptr, r.category.constData());
            forward(r.type, context, r.text);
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

// The decoded picture and, unless it is grey already, its grey copy; 0 when the header
// tells no size.
std::int64_t memory_to_measure(QImageReader &reader) {
    const QSize size = reader.size();
    if (!size.isValid())
        return 0;
    const std::int64_t pixels = std::int64_t(size.width()) * size.height();
    const bool grey = reader.imageFormat() == QImage::Format_Grayscale8;
    return pixels * (bytes_per_pixel(reader.imageFormat()) + (grey ? 0 : 1));
}

QString too_large(QSize size, std::int64_t needed, std::int64_t budget) {
    return QStringLiteral("a %1 x %2 picture needs %3 of memory, %4 are free")
        .arg(size.width())
        .arg(size.height())
        .arg(size_text(needed), size_text(budget));
}

ImageFile decode(QImageReader &reader, std::int64_t memory_budget) {
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    // Evaluated once: later calls of set_decode_limit() would change nothing anyway.
    static const bool limit_set = (set_decode_limit(available_memory_budget()), true);
    (void)limit_set;

    DecoderReports reports;
    if (!reader.canRead())
        return {{}, reader.errorString()};
    const std::int64_t needed = memory_to_measure(reader);
    if (needed > memory_budget)
        return {{}, too_large(reader.size(), needed, memory_budget)};
    QImage image = reader.read();
    if (image.isNull()) {
        const QString detail = reports.last_text();
        return {{},
                detail.isEmpty() ? reader.errorString()
                                 : reader.errorString() + QStringLiteral(" (") + detail + ')'};
    }
    if (reports.says_data_ended_early())
        return {
            {},
            QStringLiteral("the file ends before its picture does (%1)").arg(reports.last_text())};
    reports.release();
    return {image, {}};
}

} // namespace

void set_decode_limit(std::int64_t bytes) {
    static std::once_flag once;
    std::call_once(once, [bytes] {
        QImageReader::setAllocationLimit(
            int(std::clamp<std::int64_t>(bytes / MEBIBYTE, 1, INT_MAX)));
    });
}

std::int64_t available_memory_budget() {
    const std::int64_t available = physical_memory_available();
    if (available <= 0)
        return std::int64_t(4096) * MEBIBYTE;
    return std::max<std::int64_t>(available - RESERVED_MEMORY, 64 * MEBIBYTE);
}

ImageFile read_image_file(const QString &path, std::int64_t memory_budget) {
    const QFileInfo info(path);
    if (info.isDir())
        return {{}, QStringLiteral("it is a folder, not a file")};
    if (!info.exists())
        return {{}, QStringLiteral("no such file")};
    QImageReader reader(path);
    return decode(reader, memory_budget);
}

std::int64_t memory_to_measure(const QString &path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return memory_to_measure(reader);
}

ImageFile read_image_data(const QByteArray &bytes, std::int64_t memory_budget) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return decode(reader, memory_budget);
}

} // namespace kelvara
