/*
 * Keeps the output formats in one constant table, from which the lookup by name, the default and
 * the list of names for messages are all taken. The first row is the default.
 */
#include "formats.h"

#include "report.h"

#include <QStringList>

namespace kelvara {

namespace {

const OutputFormat FORMATS[] = {
    {"table", write_table, false, false},
    {"csv", write_csv, false, false},
    {"json", write_json, false, false},
    {"jsonl", write_jsonl, true, true},
};

} // namespace

std::span<const OutputFormat> output_formats() {
    return FORMATS;
}

const OutputFormat *output_format_named(const QString &name) {
    for (const OutputFormat &format : FORMATS)
        if (name == QLatin1String(format.name))
            return &format;
    return nullptr;
}

const OutputFormat &default_output_format() {
    return FORMATS[0];
}

QString output_format_names() {
    QStringList names;
    for (const OutputFormat &format : FORMATS)
        names << QLatin1String(format.name);
    // Taken off before the join, so that a table of one row gives just its name.
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QLatin1String(", ")) + QLatin1String(" or ") + last;
}

} // namespace kelvara
