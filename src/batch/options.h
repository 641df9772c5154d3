#pragma once

// The command line of kelvara-measure.

#include "formats.h"

#include "measurement/measurement.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvara {

// The file name that stands for standard input, as an IMAGE or a --files-from list.
inline const QString STANDARD_INPUT = QStringLiteral("-");

// One of count interleaved parts of the file list: the files whose place in the whole
// list, counted from 0, leaves index when divided by count.
struct Shard {
    int index = 0;
    int count = 1;
};

struct BatchOptions {
    std::optional<int> threshold = START_THRESHOLD; // empty: Otsu's threshold per file
    bool threshold_given = false; // the object method takes Otsu's threshold unless told
    std::optional<double> true_diameter;
    std::optional<double> pixels_per_unit; // --scale, for the object method
    std::optional<double> camera_distance; // --camera-distance, for the object method
    std::optional<double> camera_pitch;    // --camera-pitch, degrees
    Method method = Method::Rows;
    bool ignore_orientation = false; // measures a picture as stored, not turned upright
    const OutputFormat *format = &default_output_format();
    QString marks_folder;
    int jobs = 1;
    QStringList files;           // the IMAGE arguments; after gather_files(), the files to measure
    QStringList file_lists;      // --files-from, in order
    bool null_separated = false; // --null: the lists' paths end in NUL bytes, not newlines
    Shard shard;
    QString done_output; // --skip-done
    QString output;      // -o; empty: standard output
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program's name; on a usage error returns nothing and
// says what is wrong in *error.
std::optional<BatchOptions> parse_batch_arguments(const QStringList &arguments, QString *error);

// Makes options.files the files to measure: the IMAGE arguments, then the lines of each
// --files-from list; of those only the shard's part, less as many places of each path
// as done counts results for it (paths shown as the output shows them). On failure
// leaves options as they were and says why in *error.
bool gather_files(BatchOptions &options, const QHash<QString, int> &done, QString *error);

// What each picture's measurement is asked, with its marks when with_marks.
MeasureOptions measure_options(const BatchOptions &options, bool with_marks);

QString batch_usage();

} // namespace kelvara
