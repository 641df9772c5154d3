#include "batch.h"
#include "options.h"
#include "report.h"

#include "picture/picture_file.h"
#include "platform/file_names.h"
#include "platform/regular_file.h"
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

// Where the results go, as the error stream names it.
QString output_name(const kelvara::BatchOptions &options) {
    return options.output.isEmpty() ? QStringLiteral("standard output")
                                    : kelvara::platform::shown_file_name(options.output);
}

bool write_out(const QString &text, const kelvara::BatchOptions &options) {
    QString reason;
    if (kelvara::platform::write_standard_output(text.toUtf8(), &reason))
        return true;
    say(QStringLiteral("cannot write the results to %1: %2").arg(output_name(options), reason));
    return false;
}

// Where a format written whole goes: a new file that takes the place of a regular file
// or of none, or straight into a device or pipe (/dev/stdout, say), which a file put in
// its place would replace.
bool open_whole_output(const kelvara::BatchOptions &options,
                       std::optional<kelvara::platform::SavedFile> &saved) {
    using kelvara::platform::FileKind;
    const FileKind kind = kelvara::platform::read_regular_file(options.output, 0).kind;
    QString reason;
    if (kind == FileKind::Folder) {
        reason = QStringLiteral("it is a folder");
    } else if (kind == FileKind::Regular || kind == FileKind::Missing) {
        saved.emplace(options.output);
        if (saved->descriptor() < 0)
            reason = saved->error();
    } else {
        kelvara::platform::send_standard_output_to(options.output, options.output, &reason);
    }
    if (reason.isEmpty())
        return true;
    say(QStringLiteral("cannot write the results to %1: %2").arg(output_name(options), reason));
    return false;
}

// The results of a format written whole, into a new file that takes the place of
// --output only once it is complete.
bool write_saved(const QString &text, kelvara::platform::SavedFile &saved,
                 const kelvara::BatchOptions &options) {
    QFile out;
    QString reason;
    const QByteArray bytes = text.toUtf8();
    if (!out.open(saved.descriptor(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle) ||
        out.write(bytes) != bytes.size() || !out.flush())
        reason = out.errorString();
    out.close(); // the descriptor stays open, for commit() to close
    if (reason.isEmpty() && !saved.commit())
        reason = saved.error();
    if (reason.isEmpty())
        return true;
    say(QStringLiteral("cannot write the results to %1: %2").arg(output_name(options), reason));
    return false;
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
    const bool stream = options->format->streams;
    // A streamed output is open before --skip-done reads it, so that an unfinished last
    // line of the file it appends to is cut off.
    if (stream && !options->output.isEmpty() &&
        !kelvara::platform::send_standard_output_to(options->output, options->done_output,
                                                    &error)) {
        say(QStringLiteral("cannot write the results to %1: %2").arg(output_name(*options), error));
        return 1;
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
    // Opened before the pictures are measured, so that a FILE that cannot be written
    // fails the run before its work rather than after.
    std::optional<kelvara::platform::SavedFile> saved;
    if (!stream && !options->output.isEmpty() && !open_whole_output(*options, saved))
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
                    written = written &&
                              write_out(kelvara::format_results({&finished.result, 1}, *options),
                                        *options);
            }
            if (show_progress)
                std::fprintf(stderr, "\rmeasured %d of %d", finished.done, total);
        });
    if (show_progress)
        std::fputs("\r\033[K", stderr);
    if (!stream) {
        for (const kelvara::MeasuredFile &r : results)
            report_failures(r);
        const QString text = kelvara::format_results(results, *options);
        written = saved ? write_saved(text, *saved, *options) : write_out(text, *options);
    }
    return written ? status : 1;
}
