#pragma once

// The output formats of kelvara-measure, in one table: each one's name, its writer,
// whether it is written a picture at a time and whether --skip-done reads it back.

#include <QString>

#include <span>
#include <vector>

namespace kelvara {

struct BatchOptions;
struct MeasuredFile;

using ResultsWriter = QString (*)(const std::vector<const MeasuredFile *> &measured,
                                  const BatchOptions &options);

struct OutputFormat {
    const char *name;
    // The text of the measured files, in the order given.
    ResultsWriter write;
    // Written a picture at a time, as each finishes, rather than all at the end.
    bool streams;
    // --skip-done reads an output of this format back, so a resumed run appends to it.
    bool read_back;
};

std::span<const OutputFormat> output_formats();

// The format of that name; nullptr when there is none.
const OutputFormat *output_format_named(const QString &name);

const OutputFormat &default_output_format();

// The names in the table's order, "a, b or c".
QString output_format_names();

} // namespace kelvara
