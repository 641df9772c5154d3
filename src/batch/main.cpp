#include "batch.h"
#include "options.h"
#include "report.h"

#include "picture/image_file.h"
#include "platform/file_names.h"
#include "platform/results_output.h"
#include "platform/saved_file.h"
#include "platform/standard_streams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

void say(const QString &text) {
    std::fprintf(stderr, "kelvara-measure: %s\n", qPrintable(text));
}

bool write_out(const QString &text) {
    return kelvara::platform::write_standard_output(text.toUtf8());
}

// The files that the --skip-done output already holds; an output that does not exist
// yet holds none. When the results are appended to that output, a last line that an
// interrupted run left unfinished is cut off it first, so the next result starts a line.
std::optional<kelvara::DoneFiles> read_done(const QString &path, int *status) {
    using kelvara::platform::FileKind;
    *status = 2;
    if (path.isEmpty())
        return kelvara::DoneFiles{};
    const kelvara::platform::ResultsFile output = kelvara::platform::read_results_file(path);
    const kelvara::platform::FileRead &file = output.read;
    if (file.kind == FileKind::Missing)
        return kelvara::DoneFiles{};
    if (file.kind != FileKind::Regular || !file.error.isEmpty()) {
        say(QStringLiteral("cannot read %1 for --skip-done: %2")
                .arg(path, file.error.isEmpty() ? QStringLiteral("it is not a regular file")
                                                : file.error));
        return std::nullopt;
    }
    if (!output.cut_error.isEmpty()) {
        say(QStringLiteral("cannot cut the unfinished last line of %1: %2")
                .arg(path, output.cut_error));
        *status = 1;
        return std::nullopt;
    }
    QString error;
    auto done = kelvara::read_done_files(file.bytes, &error);
    if (!done)
        say(QStringLiteral("%1: %2").arg(path, error));
    return done;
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
    int done_status = 0;
    const auto done = read_done(options->done_output, &done_status);
    if (!done)
        return done_status;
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
                say(kelvara::shown_name(r.file) + QLatin1String(": ") + error);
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
                              written;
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
    if (!written) {
        say(QStringLiteral("cannot write the results to standard output"));
        return 1;
    }
    return status;
}
