#pragma once

// The command line of kelvara-measure.

#include "formats.h"

#include "analysis/measurement.h"

#include <QByteArray>
#include <QFile>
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
    // --diameter-u95 and --scale-u95: the half-widths of their 95 % intervals
    std::optional<double> diameter_u95;
    std::optional<double> scale_u95;
    std::optional<double> camera_distance; // --camera-distance, for the object method
    std::optional<double> camera_pitch;    // --camera-pitch, degrees
    Method method = Method::Rows;
    bool ignore_orientation = false; // measures a picture as stored, not turned upright
    const OutputFormat *format = &default_output_format();
    QString marks_folder;
    int jobs = 1;
    QStringList files;           // the IMAGE arguments; after choose_files(), the files to measure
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

// The IMAGE arguments, then the paths of each --files-from list, into paths; false, with
// why in *error, when a list cannot be read.
bool read_every_path(const BatchOptions &options, QStringList &paths, QString *error);

// Makes options.files the files of all to measure: only the shard's part, less as many
// places of each path as done counts results for it (paths shown as the output shows
// them).
void choose_files(BatchOptions &options, const QStringList &all, const QHash<QString, int> &done);

// The files to measure of a run of one shard, given one at a time as the lists are read,
// so that a list of any length takes no memory of its own: the IMAGE arguments, then
// each --files-from list's paths, less as many places of each path as done counts
// results for it.
class ListedFiles {
public:
    ListedFiles(const BatchOptions &options, QHash<QString, int> done);
    // The next file to measure; false after the last one, or when a list cannot be read.
    bool next(QString &path);
    // Why a list could not be read; empty when all could.
    const QString &error() const { return error_; }

private:
    static constexpr qint64 LIST_CHUNK = 1 << 16;
    bool next_listed(QString &path);
    bool open_next_list();

    const BatchOptions &options_;
    QHash<QString, int> results_left_;
    bool standard_input_taken_;
    qsizetype image_ = 0;
    qsizetype list_ = 0;
    QFile file_;
    QByteArray pending_; // read from the list; from start_ on, not yet handed out
    qsizetype start_ = 0;
    qsizetype scanned_ = 0; // where no separator is, from start_
    int line_number_ = 0;
    bool list_ended_ = false; // its last bytes are read
    QString shown_list_;
    QString error_;
};

// What each picture's measurement is asked, with its marks when with_marks.
MeasureOptions measure_options(const BatchOptions &options, bool with_marks);

QString batch_usage();

} // namespace kelvara
