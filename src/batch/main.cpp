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
#include <map>
#include <memory>
#include <vector>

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
    if (saved.write(text.toUtf8()) && saved.commit())
        return true;
    say(QStringLiteral("cannot write the results to %1: %2")
            .arg(output_name(options), saved.error()));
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
    // A file that is no results (a picture named by mistake) keeps its last bytes.
    const kelvara::platform::ResultsFile output = kelvara::platform::read_results_file(
        path, [](const QByteArray &whole_lines, const QByteArray &unfinished) {
            QString error;
            return kelvara::begins_like_a_result(unfinished) &&
                   kelvara::read_done_files(whole_lines, &error).has_value();
        });
    const kelvara::platform::FileRead &file = output.read;
    if (file.kind == FileKind::Missing)
        return kelvara::DoneFiles{};
    if (file.kind != FileKind::Regular || !file.error.isEmpty()) {
        say(QStringLiteral("cannot read %1 for --skip-done: %2")
                .arg(path, file.error.isEmpty() ? QStringLiteral("it is not a regular file")
                                                : file.error));
        return std::nullopt;
    }
    if (!output.lock_error.isEmpty())
        say(QStringLiteral("warning: cannot lock %1 (%2): this run is not protected against "
                           "another run that appends to it at the same time")
                .arg(kelvara::platform::shown_file_name(path), output.lock_error));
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

// Why -o would write over one of the run's inputs: an IMAGE, a --files-from list, a
// picture listed, or a file that --marks writes; empty when it writes over none.
QString output_over_input(const kelvara::BatchOptions &options, const QStringList &pictures) {
    using namespace kelvara::platform;
    if (options.output.isEmpty())
        return {};
    const FileIdentity output = file_identity(options.output);
    const auto is_output = [&](const QString &path) {
        return output ==
               (path == kelvara::STANDARD_INPUT ? standard_input_identity() : file_identity(path));
    };
    const auto over = [&](const QString &what, const QString &path) {
        return QStringLiteral("the output %1 is %2 %3: refusing to write over it")
            .arg(shown_file_name(options.output), what,
                 path == kelvara::STANDARD_INPUT ? QStringLiteral("standard input")
                                                 : shown_file_name(path));
    };
    for (const QString &list : options.file_lists)
        if (is_output(list))
            return over(QStringLiteral("the file list"), list);
    if (!output.exists && options.marks_folder.isEmpty())
        return {};
    for (const QString &picture : pictures) {
        if (output.exists && is_output(picture))
            return over(QStringLiteral("the picture"), picture);
        if (!options.marks_folder.isEmpty()) {
            const QString marks = kelvara::marks_paths({picture}, options.marks_folder).front();
            if (output == file_identity(marks))
                return over(QStringLiteral("the marks file"), marks);
        }
    }
    return {};
}

// --skip-done reads back only a format written a line at a time; another written to the
// same file would take the place of the results it holds.
QString skip_done_over_output(const kelvara::BatchOptions &options) {
    using namespace kelvara::platform;
    if (options.done_output.isEmpty() || options.output.isEmpty() || options.format->read_back ||
        !(file_identity(options.output) == file_identity(options.done_output)))
        return {};
    return QStringLiteral("--skip-done %1 with -o naming the same file needs --format jsonl: "
                          "--format %2 would replace the results that it holds")
        .arg(shown_file_name(options.done_output), QLatin1String(options.format->name));
}

// Whether the lists may be read as the pictures are measured: a streamed format of the
// whole list, into an output that holds nothing that an input could be (the file is
// emptied before the lists are read) or that is appended to.
bool lists_stream(const kelvara::BatchOptions &options) {
    using namespace kelvara::platform;
    if (!options.format->streams || options.shard.count != 1 || options.file_lists.isEmpty())
        return false;
    if (options.output.isEmpty())
        return true;
    const FileIdentity output = file_identity(options.output);
    if (!options.done_output.isEmpty() && output == file_identity(options.done_output))
        return true;
    const FileRead start = read_regular_file(options.output, 1);
    return start.kind == FileKind::Missing ||
           (start.kind == FileKind::Regular && start.bytes.isEmpty());
}

// The files of a run, once its inputs and outputs are checked and open: options.files,
// or the lists read as the pictures are measured.
struct RunFiles {
    std::optional<kelvara::ListedFiles> listed;
    std::optional<kelvara::platform::SavedFile> saved; // the new file of a format written whole
};

// Checks that no output takes an input's place, opens the outputs and reads what
// --skip-done holds, in the order that keeps every file as it was on a failure; 0, or
// the exit status.
int open_run(kelvara::BatchOptions &options, RunFiles &run) {
    QString error;
    if (const QString refused = skip_done_over_output(options); !refused.isEmpty()) {
        say(refused);
        return 2;
    }
    const bool stream_lists = lists_stream(options);
    QStringList every_path;
    if (!stream_lists && !kelvara::read_every_path(options, every_path, &error)) {
        say(error);
        return 2;
    }
    if (const QString refused =
            output_over_input(options, stream_lists ? options.files : every_path);
        !refused.isEmpty()) {
        say(refused);
        return 2;
    }
    if (!options.marks_folder.isEmpty() &&
        !kelvara::platform::make_folders(options.marks_folder, &error)) {
        say(QStringLiteral("cannot make the folder %1 for --marks: %2")
                .arg(kelvara::platform::shown_file_name(options.marks_folder), error));
        return 1;
    }
    // A streamed output is open before --skip-done reads it, so that an unfinished last
    // line of the file it appends to is cut off.
    const bool stream = options.format->streams;
    if (stream && !options.output.isEmpty() &&
        !kelvara::platform::send_standard_output_to(options.output, options.done_output, &error)) {
        say(QStringLiteral("cannot write the results to %1: %2").arg(output_name(options), error));
        return 1;
    }
    int done_status = 0;
    auto done = read_done(options.done_output, &done_status);
    if (!done)
        return done_status;
    if (stream_lists)
        run.listed.emplace(options, std::move(done->files));
    else
        kelvara::choose_files(options, every_path, done->files);
    // Opened before the pictures are measured, so that a FILE that cannot be written
    // fails the run before its work rather than after.
    if (!stream && !options.output.isEmpty() && !open_whole_output(options, run.saved))
        return 1;
    return 0;
}

// Says the failures of the files in their order, each as soon as every file before it
// has finished: only the lines of files that finished early are held.
class FailuresInOrder {
public:
    void finished(int index, QStringList lines) {
        held_.emplace(index, std::move(lines));
        for (auto first = held_.begin(); first != held_.end() && first->first == next_;
             first = held_.erase(first), ++next_)
            for (const QString &line : first->second)
                say(line);
    }

private:
    std::map<int, QStringList> held_;
    int next_ = 0;
};

// Measures the run's files and writes their results; the exit status.
int measure_run(kelvara::BatchOptions &options, RunFiles &run) {
    const bool stream = options.format->streams;
    const int total = run.listed ? -1 : int(options.files.size());
    const bool show_progress =
        (run.listed || total > 1) && kelvara::platform::error_stream_is_terminal();
    bool written = true;
    int status = 0;
    // A picture that could not be read has no row; one whose marks could not be written
    // keeps its row. Either way the run ends with status 1. A format written whole says
    // them in the order of the files.
    FailuresInOrder in_order;
    const auto report_failures = [&](const kelvara::FileFinished &finished) {
        const kelvara::MeasuredFile &r = finished.result;
        QStringList lines;
        for (const QString &error : {r.error, r.marks_error})
            if (!error.isEmpty())
                lines << kelvara::shown_name(r.file) + QLatin1String(": ") + error;
        if (!lines.isEmpty())
            status = 1;
        if (stream)
            for (const QString &line : lines)
                say(line);
        else
            in_order.finished(finished.index, std::move(lines));
    };
    // Of a format written whole, the measured files are kept for the end, in their order.
    std::vector<std::unique_ptr<kelvara::MeasuredFile>> measured(stream ? 0 : options.files.size());
    qsizetype next = 0;
    const kelvara::NextPath next_path = [&](QString &path) {
        if (run.listed)
            return run.listed->next(path);
        if (next >= options.files.size())
            return false;
        path = options.files.at(next++);
        return true;
    };
    if (!run.listed)
        options.jobs = int(std::min<qsizetype>(options.jobs, std::max(total, 1)));
    kelvara::measure_each(
        options, next_path, kelvara::available_memory_budget(),
        [&](const kelvara::FileFinished &finished) {
            if (show_progress)
                std::fputs("\r\033[K", stderr);
            report_failures(finished);
            if (finished.result.error.isEmpty() && stream)
                written =
                    written &&
                    write_out(kelvara::format_results({&finished.result, 1}, options), options);
            else if (finished.result.error.isEmpty())
                measured[std::size_t(finished.index)] =
                    std::make_unique<kelvara::MeasuredFile>(std::move(finished.result));
            if (show_progress && total >= 0)
                std::fprintf(stderr, "\rmeasured %d of %d", finished.done, total);
            else if (show_progress)
                std::fprintf(stderr, "\rmeasured %d", finished.done);
        });
    if (show_progress)
        std::fputs("\r\033[K", stderr);
    if (run.listed && !run.listed->error().isEmpty()) {
        say(run.listed->error());
        status = 2;
    }
    if (!stream) {
        std::vector<const kelvara::MeasuredFile *> rows;
        for (const auto &r : measured)
            if (r)
                rows.push_back(r.get());
        const QString text = options.format->write(rows, options);
        written = run.saved ? write_saved(text, *run.saved, options) : write_out(text, options);
    }
    return written ? status : 1;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    kelvara::platform::set_standard_input_binary();
    kelvara::platform::clean_up_on_signals();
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
    RunFiles run;
    if (const int status = open_run(*options, run); status != 0)
        return status;
    return measure_run(*options, run);
}
