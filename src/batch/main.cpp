#include "batch.h"
#include "options.h"
#include "report.h"

#include "picture/image_file.h"
#include "platform/file_names.h"
#include "platform/saved_file.h"
#include "platform/standard_streams.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

void say(const QString &text) {
    std::fprintf(stderr, "kelvara-measure: %s\n", qPrintable(text));
}

bool write_out(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    return std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) ==
           std::size_t(bytes.size());
}

// The files that the --skip-done output already holds; an output that does not exist
// yet holds none.
std::optional<kelvara::DoneFiles> read_done(const QString &path) {
    QFile file(path);
    if (path.isEmpty() || !file.exists())
        return kelvara::DoneFiles{};
    QString error;
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (file.error() != QFileDevice::NoError) {
        say(QStringLiteral("cannot read %1 for --skip-done: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    auto done = kelvara::read_done_files(bytes, &error);
    if (!done)
        say(QStringLiteral("%1: %2").arg(path, error));
    return done;
}

// When standard output is appended to the --skip-done file itself, a line that an
// interrupted run left unfinished is cut off, so that the next result starts a line.
bool cut_unfinished_line(const QString &path, qsizetype complete_size) {
    std::int64_t size = 0;
    if (!kelvara::platform::standard_output_appends_to(path, &size) || size <= complete_size)
        return true;
    if (!kelvara::platform::cut_standard_output(complete_size)) {
        say(QStringLiteral("cannot cut the unfinished last line of %1").arg(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    kelvara::platform::set_standard_input_binary();
    QString error;
    auto options =
        kelvara::parse_batch_arguments(kelvara::platform::program_arguments(argc, argv), &error);
    if (!options) {
        say(error);
        std::fputs("Try 'kelvara-measure --help'.\n", stderr);
        return 2;
    }
    if (options->help) {
        std::fputs(qPrintable(kelvara::batch_usage()), stdout);
        return 0;
    }
    if (options->version) {
        std::puts("kelvara-measure 2.0");
        return 0;
    }
    const auto done = read_done(options->done_output);
    if (!done)
        return 2;
    if (!kelvara::gather_files(*options, done->files, &error)) {
        say(error);
        return 2;
    }
    if (!options->marks_folder.isEmpty() &&
        !kelvara::platform::make_folders(options->marks_folder, &error)) {
        say(QStringLiteral("cannot make the folder %1 for --marks: %2")
                .arg(kelvara::platform::shown_file_name(options->marks_folder), error));
        return 1;
    }
    const bool stream = options->format->streams;
    if (options->format->read_back &&
        !cut_unfinished_line(options->done_output, done->complete_size))
        return 1;

    const bool show_progress =
        options->files.size() > 1 && kelvara::platform::error_stream_is_terminal();
    const int total = int(options->files.size());
    bool written = true;
    int status = 0;
    // A picture that could not be read has no row; one whose marks could not be written
    // keeps its row. Either way the run ends with status 1.
    const auto report_failures = [&](const kelvara::MeasuredFile &r) {
        for (const QString &error : {r.error, r.marks_error}) {
            if (!error.isEmpty()) {
                say(kelvara::platform::shown_file_name(r.file) + QLatin1String(": ") + error);
                status = 1;
            }
        }
    };
    const auto results = kelvara::measure_batch(
        *options, kelvara::available_memory_budget(), [&](const kelvara::FileFinished &finished) {
            if (stream) {
                if (show_progress)
                    std::fputs("\r\033[K", stderr);
                report_failures(finished.result);
                if (finished.result.error.isEmpty())
                    written = write_out(kelvara::format_results({&finished.result, 1}, *options)) &&
                              std::fflush(stdout) == 0 && written;
            }
            if (show_progress)
                std::fprintf(stderr, "\rmeasured %d of %d", finished.done, total);
        });
    if (show_progress)
        std::fputs("\r\033[K", stderr);
    if (!stream) {
        for (const kelvara::MeasuredFile &r : results)
            report_failures(r);
        written = write_out(kelvara::format_results(results, *options));
    }
    if (!written || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        say(QStringLiteral("cannot write the results to standard output"));
        return 1;
    }
    return status;
}
