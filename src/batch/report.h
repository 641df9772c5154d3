#pragma once

// The results of kelvara-measure as a table, CSV, JSON or JSON lines, and the reading
// back of JSON lines for --skip-done.

#include "batch.h"
#include "options.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace kelvara {

// The measured files of results, failures left out, in options.format.
QString format_results(std::span<const MeasuredFile> results, const BatchOptions &options);

// The writers of the formats: the table is empty when no file was measured and shows
// each name as shown_name() spells it; jsonl is a line a file, its newline included.
QString write_table(const std::vector<const MeasuredFile *> &measured, const BatchOptions &options);
QString write_csv(const std::vector<const MeasuredFile *> &measured, const BatchOptions &options);
QString write_json(const std::vector<const MeasuredFile *> &measured, const BatchOptions &options);
QString write_jsonl(const std::vector<const MeasuredFile *> &measured, const BatchOptions &options);

// A file name as the table and the error stream show it: in the shown spelling of file
// names (a backslash as \\, a byte that is not UTF-8 as \xHH), and when that is empty,
// begins or ends with white space or a double quote, or holds a control character (a
// newline, a tab), in double quotes with C's escapes for those: \", \n, \t, \r, \xHH.
QString shown_name(const QString &file);

struct DoneFiles {
    QHash<QString, int> files; // the number of results for each
};

// The files that an earlier jsonl output holds results for. A last line without its
// newline is the trace of an interrupted write and holds none, when it begins as a result
// does; any other line that is neither empty nor a result makes this fail, with the
// line's number in *error.
std::optional<DoneFiles> read_done_files(const QByteArray &output, QString *error);

// Whether line could be the start of a jsonl result, cut short anywhere.
bool begins_like_a_result(const QByteArray &line);

} // namespace kelvara
