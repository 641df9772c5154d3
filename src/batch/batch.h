#pragma once

// The batch measurement behind kelvara-measure: the same loader, grey copy, scan and
// real-unit conversion as the window, for many files at once.

#include "options.h"

#include "analysis/measurement.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace kelvara {

struct MeasuredFile {
    QString file;
    QString error; // empty when measured
    int width = 0; // upright, unless --ignore-orientation
    int height = 0;
    int orientation = 1;     // the file's EXIF orientation
    Measurement measurement; // its marks are dropped once drawn
    QString marks;           // the --marks file written
    QString marks_error;     // why the --marks file could not be written; the row still stands
};

// Measures one file; marks_path, when not empty, receives the picture with its marks.
// Without marks, a JPEG or PNG file is decoded and measured a band of rows at a time.
MeasuredFile measure_file(const QString &path, const BatchOptions &options,
                          const QString &marks_path);

// Bytes that measuring the file takes, from the one read of it (standard input for "-"):
// the file's bytes, then, from its header, a band of rows and the codec's buffers for a
// picture that streams (the whole grey picture too for Otsu's threshold), otherwise the
// decoded picture, its grey levels and, for --marks, the marked copy.
std::int64_t memory_to_measure(const QString &path, const BatchOptions &options,
                               const QString &marks_path);

// The name of a picture's marks file: its path as given, with each %, / and \, each
// control character and each byte that is not valid UTF-8 written %HH, then
// ".marks.png", so that each path has its own name, the same in every run. A name
// longer than a file name can be keeps its end, after the first 16 hexadecimal digits
// of the path's SHA-256 and a "-".
QString marks_file_name(const QString &input);

// Where --marks writes each input's marks: its marks_file_name() in the folder.
QStringList marks_paths(const QStringList &inputs, const QString &folder);

// What measure_each tells after each file, in the order the files finish.
struct FileFinished {
    int done;             // files finished so far, this one included
    int index;            // its place among the paths given
    MeasuredFile &result; // the progress may take it
};

// Gives the next path to measure, in the list's order; false when there is none. It is
// called by one worker at a time.
using NextPath = std::function<bool(QString &path)>;

// Measures every path that next_path gives with options.jobs at once, starting a picture
// only while what the pictures in progress take (memory_to_measure) fits in
// memory_budget. A picture larger than the whole budget is refused without being
// decoded; one that runs short of memory beside others is measured again alone. No
// failure of one picture stops the others. progress() is called after each file, never
// for two files at once; started(), when given, as each picture starts, with the number
// of pictures in progress then, this one included. Nothing is kept of a file beyond its
// progress().
void measure_each(const BatchOptions &options, const NextPath &next_path,
                  std::int64_t memory_budget,
                  const std::function<void(const FileFinished &)> &progress,
                  const std::function<void(int in_progress)> &started = {});

// measure_each of options.files, with their results in the order of the files.
std::vector<MeasuredFile> measure_batch(const BatchOptions &options, std::int64_t memory_budget,
                                        const std::function<void(const FileFinished &)> &progress,
                                        const std::function<void(int in_progress)> &started = {});

} // namespace kelvara
