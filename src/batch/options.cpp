/*
 * Turns the command line into a BatchOptions, and the --files-from lists into the paths of a run.
 * Each argument is looked up in one table, whose row names the function that checks the value and
 * stores it; the rules between two options are checked after the last argument, so their order on
 * the line does not matter. The paths then come in one of two ways: read_every_path takes whole
 * lists and choose_files picks from them, or ListedFiles hands out one path at a time as the lists
 * are read. Both ways leave out results already done by the same count and let standard input be
 * named once. A failure leaves its reason in a string for the caller to show.
 */
#include "options.h"

#include "core/bands.h"
#include "core/units.h"
#include "platform/file_names.h"
#include "platform/memory.h"
#include "platform/regular_file.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace kelvara {

namespace {

using Apply = bool (*)(BatchOptions &options, const QString &value, QString *error);

// One option of the command line, with its line in --help.
struct Option {
    // Matched whole, or followed by = and a value when value_name is set.
    const char *name;
    const char *short_name; // or nullptr
    // Also decides the parsing: with a name here the parser takes a value from after the = or from
    // the next argument.
    const char *value_name; // nullptr for an option that takes no value
    const char *help;       // lines after the first are indented under it
    // Called once for each time the option is given; the value is empty for an option that takes
    // none. False ends the parsing, with the reason in error.
    Apply apply;
};

// Returns false so that a check can set its reason and give up in one return statement. The error
// pointer is written without a test, so it must not be null.
bool fail(QString *error, const QString &text) {
    *error = text;
    return false;
}

// threshold_given is what lets measure_options tell a level the user asked for from the default
// one, even when the two are the same number.
bool apply_threshold(BatchOptions &options, const QString &value, QString *error) {
    options.threshold_given = true;
    if (value == "otsu") {
        // No number stands for Otsu's choice, made for each picture.
        options.threshold.reset();
        return true;
    }
    bool ok = false;
    // toInt takes the whole text or nothing: an empty value, "12.5" and "128px" all leave ok
    // false.
    const int threshold = value.toInt(&ok);
    if (!ok || threshold < 0 || threshold > 255)
        return fail(
            error,
            QStringLiteral("--threshold takes a whole number from 0 to 255 or \"otsu\", not \"%1\"")
                .arg(value));
    options.threshold = threshold;
    return true;
}

// The number parser reads a number beyond a double's range as the largest double, as the
// window takes it; here it is refused, as infinity is.
bool beyond_a_double(const char *option, double value, const QString &text, QString *error) {
    // Only a result equal to the largest double can be a number that was cut down to it, so other
    // values skip the second parse.
    if (value != std::numeric_limits<double>::max())
        return false;
    // from_chars accepts neither leading spaces nor a plus sign, so both are taken off before it.
    const QByteArray digits = text.trimmed().toUtf8();
    const char *first = digits.constData() + (digits.startsWith('+') ? 1 : 0);
    // The second parse tells the two cases apart: "1e400" is out of range and refused, while the
    // largest double written out in full parses and is kept.
    double exact = 0;
    if (std::from_chars(first, digits.constData() + digits.size(), exact).ec !=
        std::errc::result_out_of_range)
        return false;
    *error = QStringLiteral("%1 takes a number within the range of a double, not \"%2\"")
                 .arg(QLatin1String(option), text);
    return true;
}

// A number above 0 within the range of a double, read as the window reads the true
// diameter; what: the number the option takes, for its error.
std::optional<double> positive_number(const char *option, const QString &what, const QString &value,
                                      QString *error) {
    // Written as "not above 0" rather than "0 or below", so that a NaN, for which each comparison
    // is false, would be refused too.
    const auto number = parse_true_diameter(value);
    if (!number || !(*number > 0)) {
        *error = QStringLiteral("%1 takes %2 above 0, not \"%3\"")
                     .arg(QLatin1String(option), what, value);
        return std::nullopt;
    }
    if (beyond_a_double(option, *number, value, error))
        return std::nullopt;
    return number;
}

bool apply_diameter(BatchOptions &options, const QString &value, QString *error) {
    // A refused value leaves the option empty, and that emptiness is the failure returned. The
    // other options that take a positive number work the same way.
    options.true_diameter = positive_number("--diameter", QStringLiteral("a number"), value, error);
    return options.true_diameter.has_value();
}

bool apply_method(BatchOptions &options, const QString &value, QString *error) {
    // The names are compared exactly, so "Rows" is refused; the method set before stays as it was.
    if (value == "rows" || value == "object") {
        options.method = value == "rows" ? Method::Rows : Method::Object;
        return true;
    }
    return fail(error, QStringLiteral("--method takes rows or object, not \"%1\"").arg(value));
}

bool apply_scale(BatchOptions &options, const QString &value, QString *error) {
    options.pixels_per_unit =
        positive_number("--scale", QStringLiteral("a number of pixels per unit"), value, error);
    return options.pixels_per_unit.has_value();
}

bool apply_diameter_u95(BatchOptions &options, const QString &value, QString *error) {
    options.diameter_u95 =
        positive_number("--diameter-u95", QStringLiteral("a half-width"), value, error);
    return options.diameter_u95.has_value();
}

bool apply_scale_u95(BatchOptions &options, const QString &value, QString *error) {
    options.scale_u95 =
        positive_number("--scale-u95", QStringLiteral("a half-width"), value, error);
    return options.scale_u95.has_value();
}

bool apply_camera_distance(BatchOptions &options, const QString &value, QString *error) {
    options.camera_distance =
        positive_number("--camera-distance", QStringLiteral("a distance"), value, error);
    return options.camera_distance.has_value();
}

// Degrees down from level; the camera model has no view from straight above or below.
bool apply_camera_pitch(BatchOptions &options, const QString &value, QString *error) {
    // Unlike the options above, 0 and negative angles are valid here, so positive_number is not
    // used. The limit of 90 also refuses a number too large for a double: -89.5 passes, 90 and
    // 1e400 do not.
    const auto pitch = parse_true_diameter(value);
    if (!pitch || !(std::abs(*pitch) < 90))
        return fail(error, QStringLiteral("--camera-pitch takes a number of degrees above -90 "
                                          "and below 90, not \"%1\"")
                               .arg(value));
    options.camera_pitch = *pitch;
    return true;
}

bool apply_format(BatchOptions &options, const QString &value, QString *error) {
    // Points to the table's own entry; the names in the error come from that table too, so a new
    // format needs no change here.
    const OutputFormat *format = output_format_named(value);
    if (!format)
        return fail(
            error,
            QStringLiteral("--format takes %1, not \"%2\"").arg(output_format_names(), value));
    options.format = format;
    return true;
}

bool apply_marks(BatchOptions &options, const QString &value, QString *error) {
    // An empty folder name means "no marks" to the rest of the program, so --marks= would
    // otherwise pass and quietly write none.
    if (value.isEmpty())
        return fail(error, QStringLiteral("--marks takes a folder"));
    options.marks_folder = value;
    return true;
}

bool apply_jobs(BatchOptions &options, const QString &value, QString *error) {
    bool ok = false;
    const int jobs = value.toInt(&ok);
    if (!ok || jobs < 1 || jobs > 1024)
        return fail(
            error,
            QStringLiteral("--jobs takes a whole number from 1 to 1024, not \"%1\"").arg(value));
    options.jobs = jobs;
    return true;
}

bool apply_files_from(BatchOptions &options, const QString &value, QString *error) {
    if (value.isEmpty())
        return fail(error, QStringLiteral("--files-from takes a file, or - for standard input"));
    // Added rather than replaced: with --files-from given twice, both lists are read, in the order
    // given.
    options.file_lists << value;
    return true;
}

bool apply_null(BatchOptions &options, const QString &, QString *) {
    // Holds for all the lists, also those named before it, since no list is opened until the
    // parsing is over.
    options.null_separated = true;
    return true;
}

bool apply_shard(BatchOptions &options, const QString &value, QString *error) {
    // Digits only, so a sign is refused here and the index can't be negative below.
    static const QRegularExpression form(QStringLiteral("^([0-9]+)/([0-9]+)$"));
    const QRegularExpressionMatch match = form.match(value);
    bool index_ok = false;
    bool count_ok = false;
    // Without a match the captures are empty and both conversions fail; a number too large for an
    // int fails the same way.
    const int index = match.captured(1).toInt(&index_ok);
    const int count = match.captured(2).toInt(&count_ok);
    // 3/4 passes; 4/4 fails because the index must be below the count, and 0/0 because the count
    // must be at least 1. choose_files steps by the count, so 0 would never end its loop.
    if (!match.hasMatch() || !index_ok || !count_ok || count < 1 || index >= count)
        return fail(error, QStringLiteral("--shard takes K/N, whole numbers with K counted from 0 "
                                          "and below N (0/4 to 3/4), not \"%1\"")
                               .arg(value));
    options.shard = {index, count};
    return true;
}

bool apply_skip_done(BatchOptions &options, const QString &value, QString *error) {
    // An empty name means that --skip-done was not given, and standard input can't be an output to
    // resume, so both are refused.
    if (value.isEmpty() || value == STANDARD_INPUT)
        return fail(error, QStringLiteral("--skip-done takes the output file of an earlier run"));
    options.done_output = value;
    return true;
}

bool apply_output(BatchOptions &options, const QString &value, QString *error) {
    if (value.isEmpty())
        return fail(error, QStringLiteral("--output takes a file, or - for standard output"));
    // An empty output stands for standard output. As the last one given wins, "-o FILE -o -" goes
    // back to standard output.
    options.output = value == STANDARD_INPUT ? QString() : value;
    return true;
}

// Only sets a flag: the arguments after it are still parsed, so an unknown option later on the
// line is an error even with --help.
bool apply_help(BatchOptions &options, const QString &, QString *) {
    options.help = true;
    return true;
}

bool apply_ignore_orientation(BatchOptions &options, const QString &, QString *) {
    options.ignore_orientation = true;
    return true;
}

bool apply_version(BatchOptions &options, const QString &, QString *) {
    options.version = true;
    return true;
}

// The rows are both what the parser accepts and what --help prints, in this order. A new option
// needs its row and its apply function; an option that depends on another also needs a check after
// the parsing loop.
const Option OPTIONS[] = {
    {"--threshold", nullptr, "N|otsu",
     "a pixel is dark when its grey level is below N\n"
     "(0 to 255, default 128); otsu picks the level for\n"
     "each picture",
     apply_threshold},
    {"--diameter", nullptr, "D",
     "the object's true diameter; adds its height and\n"
     "volume in that unit",
     apply_diameter},
    {"--method", nullptr, "METHOD",
     "rows (default): the window's measurement; object:\n"
     "the main object's outline at sub-pixel level,\n"
     "measured along its own axis, with diagnostics",
     apply_method},
    {"--scale", nullptr, "PX_PER_UNIT",
     "with --method object, instead of --diameter: the\n"
     "camera's scale; adds the results in that unit",
     apply_scale},
    {"--diameter-u95", nullptr, "U",
     "with --method object and --diameter: the half-width\n"
     "of the true diameter's 95 % interval, in its unit;\n"
     "carried into the *_real_u95 intervals. Without it\n"
     "the diameter counts as exact",
     apply_diameter_u95},
    {"--scale-u95", nullptr, "U",
     "with --scale: the half-width of the scale's 95 %\n"
     "interval, in pixels per unit; without it the scale\n"
     "counts as exact",
     apply_scale_u95},
    {"--camera-distance", nullptr, "D",
     "with --method object and --diameter or --scale:\n"
     "the distance from the lens to the point of the\n"
     "object's axis that the camera aims at, in their\n"
     "unit; the picture's centre is on the optical\n"
     "axis. The results come from a camera model fitted\n"
     "to the outline, and fit_residual_px is added",
     apply_camera_distance},
    {"--camera-pitch", nullptr, "DEG",
     "with --camera-distance: how far the camera looks\n"
     "down onto the object, in degrees; 0 (level) by\n"
     "default",
     apply_camera_pitch},
    {"--format", nullptr, "FORMAT",
     "table (default), csv, json, or jsonl: one JSON\n"
     "object a line, written as each picture finishes",
     apply_format},
    {"--marks", nullptr, "DIR",
     "writes each picture with its edge marks in red to\n"
     "DIR, named from its path as given: each %, / and\n"
     "\\, control character and byte that is not UTF-8\n"
     "written %HH, then .marks.png (d1/x.png:\n"
     "d1%2Fx.png.marks.png); adds the marks column",
     apply_marks},
    {"--ignore-orientation", nullptr, nullptr,
     "measures each picture as stored, not turned upright\n"
     "as its EXIF orientation says",
     apply_ignore_orientation},
    {"--jobs", nullptr, "N",
     "pictures measured at once (default: the processors\n"
     "this program may use, by its CPU mask and quota)",
     apply_jobs},
    {"--files-from", nullptr, "FILE",
     "measures the files listed in FILE too, one path a\n"
     "line, after the IMAGE arguments; - reads the list\n"
     "from standard input",
     apply_files_from},
    {"--null", "-0", nullptr,
     "the --files-from lists end each path with a NUL\n"
     "byte, not a newline, as find -print0 writes them",
     apply_null},
    {"--shard", nullptr, "K/N",
     "measures only part K of N: the files whose place\n"
     "in the whole list, counted from 0, leaves K when\n"
     "divided by N; K runs from 0 to N-1",
     apply_shard},
    {"--skip-done", nullptr, "OUTPUT",
     "does not measure again the files that have a\n"
     "result in OUTPUT, the jsonl output of an earlier\n"
     "run; an OUTPUT that does not exist yet holds none.\n"
     "With -o OUTPUT too, the format must be jsonl",
     apply_skip_done},
    {"--output", "-o", "FILE",
     "writes the results to FILE, not standard output:\n"
     "whole, replacing FILE once every picture is\n"
     "measured; jsonl a line as each finishes, appended\n"
     "when --skip-done names FILE too, else FILE starts\n"
     "empty. FILE may not be an input; a link is written\n"
     "through, and FILE keeps its mode",
     apply_output},
    {"--help", "-h", nullptr, "shows this text and exits", apply_help},
    {"--version", nullptr, nullptr, "shows the version and exits", apply_version},
};

// The row for an argument that starts with -, or nullptr when no row fits. The short names match
// only as a whole argument, so "-oFILE" and "-o=FILE" are unknown.
const Option *option_named(const QString &argument) {
    for (const Option &option : OPTIONS) {
        if (argument == QLatin1String(option.name) ||
            (option.short_name && argument == QLatin1String(option.short_name)))
            return &option;
        // The = is part of the prefix, so that "--diameter-u95=1" is not taken for --diameter. An
        // option without a value doesn't match this form: "--null=1" is unknown.
        if (option.value_name && argument.startsWith(QLatin1String(option.name) + '='))
            return &option;
    }
    return nullptr;
}

QString option_lines() {
    // Room for the longest option with two spaces before it and at least one after: "
    // --camera-distance=D" is 21 wide and is padded to 23. A longer one would not be cut but would
    // push its first help line to the right.
    constexpr int help_column = 24;
    QString text;
    for (const Option &option : OPTIONS) {
        QString left = QLatin1String(option.name);
        if (option.short_name)
            left = QLatin1String(option.short_name) + QLatin1String(", ") + left;
        if (option.value_name)
            left += '=' + QLatin1String(option.value_name);
        const QString indent(help_column, ' ');
        QString help = QString::fromUtf8(option.help);
        // Puts the later lines of the help under the first, which starts in the same column.
        help.replace('\n', '\n' + indent);
        text += (QLatin1String("  ") + left).leftJustified(help_column - 1) + ' ' + help + '\n';
    }
    return text;
}

// The paths of a list, one a line (a line's CR too is taken off), or each ended by a NUL
// byte. A NUL in a list of lines is refused: such a list was made for --null, and the
// paths taken from it would be cut at their first NUL.
bool paths_of_list(const QByteArray &bytes, const QString &name, bool null_separated,
                   QStringList &files, QString *error) {
    if (!null_separated && bytes.contains('\0'))
        return fail(error, QStringLiteral("the file list %1 holds a NUL byte on line %2; a list "
                                          "of paths that end in NUL bytes needs --null")
                               .arg(name)
                               .arg(bytes.left(bytes.indexOf('\0')).count('\n') + 1));
    const char separator = null_separated ? '\0' : '\n';
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf(separator, start);
        // A last path without a separator after it still counts.
        if (end < 0)
            end = bytes.size();
        QByteArrayView path(bytes.constData() + start, end - start);
        // Moves on from the separator before a CR is taken off, so that shortening the path
        // doesn't change where the next one starts.
        start = end + 1;
        if (!null_separated && path.endsWith('\r'))
            path.chop(1);
        // Blank lines, and empty paths between two NULs, are passed over; an empty list adds
        // nothing and is no error.
        if (!path.isEmpty())
            files << platform::file_name_from_bytes(path);
    }
    return true;
}

// Opened by the bytes of its name, which Qt's own open would change.
bool open_list(QFile &file, const QString &name, QString *reason) {
    // The file takes over the descriptor and closes it. When the first step succeeds and the
    // second fails, reason may be empty and the callers show the file's own error string.
    const int fd = platform::open_for_reading(name, reason);
    return fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

bool read_list(const QString &name, bool null_separated, QStringList &files, QString *error) {
    QFile file;
    QString reason;
    // Opened on the C stream, which QFile leaves open when it closes.
    const bool opened = name == STANDARD_INPUT ? file.open(stdin, QIODevice::ReadOnly)
                                               : open_list(file, name, &reason);
    // readAll returns the bytes it got even when the read fails part way, so the file's error is
    // checked below before a path is taken from them.
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    const QString shown = name == STANDARD_INPUT ? QStringLiteral("on standard input")
                                                 : platform::shown_file_name(name);
    if (!opened || file.error() != QFileDevice::NoError)
        return fail(error, QStringLiteral("cannot read the file list %1: %2")
                               .arg(shown, reason.isEmpty() ? file.errorString() : reason));
    return paths_of_list(bytes, shown, null_separated, files, error);
}

// The camera model works with the distance, and the focal length (the scale times the
// distance), in products with pictures' sizes: at 1e300 those leave a double's range,
// and the model could not be computed.
constexpr double LARGEST_CAMERA_NUMBER = 1e300;

// The camera model measures with the object method, in a real unit.
bool camera_options_fit(const BatchOptions &options, QString *error) {
    // Checked before the early return below, which would otherwise let a pitch without a distance
    // pass unused.
    if (options.camera_pitch && !options.camera_distance)
        return fail(error, QStringLiteral("--camera-pitch needs --camera-distance"));
    if (!options.camera_distance)
        return true;
    if (options.method != Method::Object)
        return fail(error, QStringLiteral("--camera-distance needs --method object"));
    if (!options.true_diameter && !options.pixels_per_unit)
        return fail(error, QStringLiteral("--camera-distance needs --diameter or --scale"));
    if (!(*options.camera_distance < LARGEST_CAMERA_NUMBER))
        return fail(error, QStringLiteral("--camera-distance takes a distance below 1e300, "
                                          "for the camera model to be computed"));
    // Two numbers that are fine alone can be too large together: a distance of 1e200 and a scale
    // of 1e150 multiply to infinity, which is not below the limit.
    if (options.pixels_per_unit &&
        !(*options.camera_distance * *options.pixels_per_unit < LARGEST_CAMERA_NUMBER))
        return fail(error, QStringLiteral("--camera-distance times --scale, the focal length in "
                                          "pixels, must be below 1e300, for the camera model to "
                                          "be computed"));
    return true;
}

// The half-width of a number given, for the object method's intervals.
bool uncertainty_options_fit(const BatchOptions &options, QString *error) {
    if (options.diameter_u95 && !options.true_diameter)
        return fail(error, QStringLiteral("--diameter-u95 needs --diameter"));
    if (options.diameter_u95 && options.method != Method::Object)
        return fail(error, QStringLiteral("--diameter-u95 needs --method object"));
    // No check of the method is needed here: the parser has already refused --scale without
    // --method object before it calls this.
    if (options.scale_u95 && !options.pixels_per_unit)
        return fail(error, QStringLiteral("--scale-u95 needs --scale"));
    return true;
}

} // namespace

// Carries the checked options over to the measurement of one picture. An empty threshold means
// Otsu's, so --method object alone gives none, while adding --threshold 128 gives 128; the rows
// method takes the option's value, default included.
MeasureOptions measure_options(const BatchOptions &options, bool with_marks) {
    MeasureOptions measure;
    measure.method = options.method;
    // The object method takes Otsu's threshold of its evened picture unless told.
    measure.threshold = options.method == Method::Object && !options.threshold_given
                            ? std::nullopt
                            : options.threshold;
    measure.marks = with_marks;
    measure.true_diameter = options.true_diameter;
    measure.pixels_per_unit = options.pixels_per_unit;
    measure.given_u95 = {options.diameter_u95, options.scale_u95};
    // The camera is set only with a distance; a pitch left out counts as level.
    if (options.camera_distance)
        measure.camera = CameraGeometry{*options.camera_distance, options.camera_pitch.value_or(0)};
    return measure;
}

// The output's columns, the exit status and examples are in the manual page, whose
// sections of their own help2man takes from packaging/kelvara-measure.h2m.
QString batch_usage() {
    // The options' lines are appended from the table, so the help can't list an option that the
    // parser doesn't know.
    return QStringLiteral(
               "Usage: kelvara-measure [OPTION]... IMAGE...\n"
               "  or:  kelvara-measure [OPTION]... --files-from=FILE\n"
               "Measures each IMAGE as a body of revolution about a vertical axis: the span of\n"
               "dark pixels on each row is the diameter of a slice one pixel thick. An IMAGE\n"
               "of - is read from standard input. One row is written for each picture\n"
               "measured. Its columns, the exit status and examples are under OUTPUT, EXIT\n"
               "STATUS and EXAMPLES in the manual page kelvara-measure(1).\n"
               "\n"
               "Options:\n") +
           option_lines();
}

std::optional<BatchOptions> parse_batch_arguments(const QStringList &arguments, QString *error) {
    BatchOptions options;
    // Set before the arguments are read, so that --jobs replaces it.
    options.jobs = platform::usable_processors();
    bool only_files = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // A lone - is a picture from standard input, not an option. After --, a name such as
        // "-x.png" is taken as a file.
        if (only_files || argument == STANDARD_INPUT || !argument.startsWith('-')) {
            options.files << argument;
            continue;
        }
        if (argument == "--") {
            only_files = true;
            continue;
        }
        const Option *option = option_named(argument);
        if (!option) {
            // Shown as file names are, so that bytes that are not UTF-8 show too.
            *error =
                QStringLiteral("unknown option \"%1\"").arg(platform::shown_file_name(argument));
            return std::nullopt;
        }
        QString value;
        if (option->value_name) {
            // Split at the first =, so the value may hold more of them: "--output=a=b.csv" names
            // the file "a=b.csv".
            const qsizetype equals = argument.indexOf('=');
            if (equals >= 0) {
                value = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken whatever it starts with, which lets "--camera-pitch
                // -10" and "-o -" work; moving i on keeps it from being read again as an argument.
                value = arguments.at(++i);
            } else {
                *error = QStringLiteral("%1 needs a value").arg(QLatin1String(option->name));
                return std::nullopt;
            }
        }
        if (!option->apply(options, value, error))
            return std::nullopt;
    }
    // Returned before the checks between options, so that --help alone isn't refused for having no
    // image.
    if (options.help || options.version)
        return options;
    // Tested here and not in apply_scale, because --method may come after --scale.
    if (options.pixels_per_unit && options.method != Method::Object) {
        *error = QStringLiteral("--scale needs --method object");
        return std::nullopt;
    }
    if (options.pixels_per_unit && options.true_diameter) {
        *error = QStringLiteral("give --diameter or --scale, not both");
        return std::nullopt;
    }
    if (!camera_options_fit(options, error) || !uncertainty_options_fit(options, error))
        return std::nullopt;
    if (options.files.isEmpty() && options.file_lists.isEmpty()) {
        *error = QStringLiteral("no image given");
        return std::nullopt;
    }
    // Pictures and lists share the one stream, so "- --files-from -" counts 2 and is refused. What
    // the lists themselves name isn't known yet; their readers check that.
    if (options.files.count(STANDARD_INPUT) + options.file_lists.count(STANDARD_INPUT) > 1) {
        *error = QStringLiteral("standard input (-) can be read only once");
        return std::nullopt;
    }
    return options;
}

// Gives the images first and then the lists in the order given. That order is the one in which
// --shard counts places.
bool read_every_path(const BatchOptions &options, QStringList &paths, QString *error) {
    // Gathered in a copy, so that paths is left untouched when a list fails.
    QStringList all = options.files;
    for (const QString &list : options.file_lists)
        if (!read_list(list, options.null_separated, all, error))
            return false;
    // The same rule as in the parser, counted again now that the paths inside the lists are known.
    if (all.count(STANDARD_INPUT) + options.file_lists.count(STANDARD_INPUT) > 1)
        return fail(error, QStringLiteral("standard input (-) can be read only once, but a file "
                                          "list names it as well"));
    paths = std::move(all);
    return true;
}

// Leaves in options.files this shard's part of the whole list, less the results already done. The
// keys of done are names as shown_file_name gives them, with the number of results for each.
void choose_files(BatchOptions &options, const QStringList &all, const QHash<QString, int> &done) {
    // A path listed n times is measured n times; each result already done stands for
    // one of its places, so a resumed run measures what a whole run measures.
    QHash<QString, int> results_left = done;
    QStringList chosen;
    // Shard 1/4 of ten files takes places 1, 5 and 9. The places are counted before done files are
    // left out, so a resumed run deals out the same files to each shard.
    for (qsizetype i = options.shard.index; i < all.size(); i += options.shard.count) {
        if (!results_left.isEmpty()) {
            const auto left = results_left.find(platform::shown_file_name(all.at(i)));
            if (left != results_left.end() && left.value() > 0) {
                // With one result done for a path listed three times, its first place is skipped
                // and the other two are measured.
                --left.value();
                continue;
            }
        }
        chosen << all.at(i);
    }
    options.files = chosen;
}

// Starts with standard input taken when an image is -, so that a list naming it later is refused.
// This reads options_, which must therefore be declared before standard_input_taken_ in the class.
ListedFiles::ListedFiles(const BatchOptions &options, QHash<QString, int> done)
    : options_(options)
    , results_left_(std::move(done))
    , standard_input_taken_(options.files.contains(STANDARD_INPUT)) {}

// False means either the end or a failure, so the caller must look at error() afterwards. A
// failure is final: later calls return false without reading on. The shard is not applied here, so
// the caller must want the whole list.
bool ListedFiles::next(QString &path) {
    while (error_.isEmpty()) {
        if (image_ < options_.files.size()) {
            path = options_.files.at(image_++);
        } else if (!next_listed(path)) {
            return false;
        }
        if (!results_left_.isEmpty()) {
            // The same count as in choose_files, so that both ways of reading leave out the same
            // places.
            const auto left = results_left_.find(platform::shown_file_name(path));
            if (left != results_left_.end() && left.value() > 0) {
                --left.value();
                continue;
            }
        }
        return true;
    }
    return false;
}

// The next path of the lists, read as it comes; false after the last one or when a list
// cannot be read (error()).
bool ListedFiles::next_listed(QString &path) {
    // pending_ holds bytes read but not yet handed out, start_ is where the next line begins in
    // it, and scanned_ is how far it has been searched for a separator. All three last between
    // calls.
    const char separator = options_.null_separated ? '\0' : '\n';
    for (;;) {
        if (!file_.isOpen() && !open_next_list())
            return false;
        // After more bytes are added the search goes on from where it stopped, so a long line that
        // comes in many pieces isn't searched from its start each time.
        const qsizetype end = pending_.indexOf(separator, std::max(start_, scanned_));
        if (end < 0 && !list_ended_) {
            // Drops the lines already handed out, so that memory holds one unfinished line and one
            // chunk, not the list. With "bc" left and "d" and a newline read next, the search
            // starts at 2 and finds the end at 3.
            pending_.remove(0, start_);
            start_ = 0;
            scanned_ = pending_.size();
            const QByteArray more = file_.read(LIST_CHUNK);
            // A failed read gives no bytes either, so the error is checked before an empty read is
            // taken for the end.
            if (file_.error() != QFileDevice::NoError)
                return fail(&error_, QStringLiteral("cannot read the file list %1: %2")
                                         .arg(shown_list_, file_.errorString()));
            // Only an empty read ends the list; a pipe may give fewer bytes than asked for while
            // more are to come.
            list_ended_ = more.isEmpty();
            pending_ += more;
            continue;
        }
        // No separator at this point means that the list has ended, and what is left is its last
        // line; a length of -1 takes all of it.
        QByteArray line = pending_.mid(start_, end < 0 ? -1 : end - start_);
        if (end >= 0) {
            start_ = end + 1;
        } else {
            pending_.clear();
            start_ = 0;
            // A closed file is what makes the next round open the next list.
            file_.close();
        }
        // The next line hasn't been searched yet, so the search must start from start_ again.
        scanned_ = 0;
        // Blank lines count too, so that an error names the line as an editor shows it.
        ++line_number_;
        // Found only when its line is reached: unlike with paths_of_list, the paths before it have
        // already been handed out.
        if (!options_.null_separated && line.contains('\0'))
            return fail(&error_, QStringLiteral("the file list %1 holds a NUL byte on line %2; a "
                                                "list of paths that end in NUL bytes needs --null")
                                     .arg(shown_list_)
                                     .arg(line_number_));
        if (!options_.null_separated && line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        path = platform::file_name_from_bytes(line);
        // Marks standard input as taken and tells whether it was before, in one step; the first -
        // in the lists passes if nothing else reads it, the second fails.
        if (path == STANDARD_INPUT && std::exchange(standard_input_taken_, true))
            return fail(&error_, QStringLiteral("standard input (-) can be read only once, but a "
                                                "file list names it as well"));
        return true;
    }
}

// False with error_ still empty means that no list is left; with error_ set, that this one could
// not be opened.
bool ListedFiles::open_next_list() {
    if (list_ >= options_.file_lists.size())
        return false;
    // Moves past the list before opening it, so each one is opened at most once.
    const QString &name = options_.file_lists.at(list_++);
    shown_list_ = name == STANDARD_INPUT ? QStringLiteral("on standard input")
                                         : platform::shown_file_name(name);
    line_number_ = 0;
    list_ended_ = false;
    QString reason;
    if (name == STANDARD_INPUT) {
        // From here on a path - inside a list is refused, as the list itself comes from that
        // stream.
        standard_input_taken_ = true;
        if (file_.open(stdin, QIODevice::ReadOnly))
            return true;
    } else if (open_list(file_, name, &reason)) {
        return true;
    }
    return fail(&error_, QStringLiteral("cannot read the file list %1: %2")
                             .arg(shown_list_, reason.isEmpty() ? file_.errorString() : reason));
}

} // namespace kelvara
