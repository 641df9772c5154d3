#pragma once

// The results of kelvara-measure as a table, CSV, JSON or JSON lines, and the reading
// back of JSON lines for --skip-done.

#include "batch.h"
#include "options.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

// The measured files of results, failures left out, in options.format; the table is
// empty when no file was measured.
QString format_results(const std::vector<MeasuredFile> &results, const BatchOptions &options);

// One result as a line of the jsonl format, its newline included.
QString jsonl_line(const MeasuredFile &result, const BatchOptions &options);

struct DoneFiles {
    QSet<QString> files;
    // Bytes up to the end of the last whole line; what follows was cut short.
    qsizetype complete_size = 0;
};

// The files that an earlier jsonl output holds results for. A last line without its
// newline is the trace of an interrupted write and holds none; any other line that is
// neither empty nor a result makes this fail, with the line's number in *error.
std::optional<DoneFiles> read_done_files(const QByteArray &output, QString *error);

} // namespace kelvara
