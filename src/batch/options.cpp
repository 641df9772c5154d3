#include "batch/options.h"

#include "measure/units.h"

#include <algorithm>
#include <thread>

namespace kelvara {

namespace {

std::optional<OutputFormat> format_named(const QString &name) {
    if (name == "table")
        return OutputFormat::Table;
    if (name == "csv")
        return OutputFormat::Csv;
    if (name == "json")
        return OutputFormat::Json;
    return std::nullopt;
}

// Takes the value of an option given as "--name value" or "--name=value".
bool take_value(const QStringList &arguments, int &i, const QString &name, QString *value) {
    const QString &argument = arguments.at(i);
    if (argument.startsWith(name + '=')) {
        *value = argument.mid(name.size() + 1);
        return true;
    }
    if (argument != name)
        return false;
    *value = i + 1 < arguments.size() ? arguments.at(++i) : QString();
    return true;
}

bool apply_option(BatchOptions &options, const QString &name, const QString &value,
                  QString *error) {
    bool ok = false;
    if (name == "--threshold") {
        if (value == "otsu") {
            options.threshold.reset();
            return true;
        }
        const int threshold = value.toInt(&ok);
        if (!ok || threshold < 0 || threshold > 255) {
            *error = QStringLiteral(
                         "--threshold takes a whole number from 0 to 255 or \"otsu\", not \"%1\"")
                         .arg(value);
            return false;
        }
        options.threshold = threshold;
    } else if (name == "--diameter") {
        const auto diameter = parse_true_diameter(value);
        if (!diameter || !(*diameter > 0)) {
            *error = QStringLiteral("--diameter takes a number above 0, not \"%1\"").arg(value);
            return false;
        }
        options.true_diameter = *diameter;
    } else if (name == "--format") {
        const auto format = format_named(value);
        if (!format) {
            *error = QStringLiteral("--format takes table, csv or json, not \"%1\"").arg(value);
            return false;
        }
        options.format = *format;
    } else if (name == "--marks") {
        if (value.isEmpty()) {
            *error = QStringLiteral("--marks takes a folder");
            return false;
        }
        options.marks_folder = value;
    } else if (name == "--jobs") {
        const int jobs = value.toInt(&ok);
        if (!ok || jobs < 1 || jobs > 1024) {
            *error =
                QStringLiteral("--jobs takes a whole number from 1 to 1024, not \"%1\"").arg(value);
            return false;
        }
        options.jobs = jobs;
    }
    return true;
}

} // namespace

QString batch_usage() {
    return QStringLiteral(
        "usage: kelvara-measure [--threshold N|otsu] [--diameter D] [--format table|csv|json]\n"
        "                       [--marks DIR] [--jobs N] IMAGE...\n"
        "\n"
        "Measures each IMAGE as a body of revolution about a vertical axis: the span of dark\n"
        "pixels on each row is the diameter of a slice one pixel thick.\n"
        "\n"
        "  --threshold N     a pixel is dark when its grey level is below N (0 to 255,\n"
        "                    default 128); otsu picks the level per picture\n"
        "  --diameter D      the object's true diameter; adds height and volume in its unit\n"
        "  --format F        table (default), csv or json\n"
        "  --marks DIR       writes each picture with its edge marks in red to DIR\n"
        "  --jobs N          pictures measured at once (default: the number of cores)\n"
        "  --help            shows this text\n"
        "  --version         shows the version\n"
        "\n"
        "Exit status: 0 when every file was measured, 1 when some could not be read,\n"
        "2 on a usage error.\n");
}

std::optional<BatchOptions> parse_batch_arguments(const QStringList &arguments, QString *error) {
    BatchOptions options;
    options.jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    const QStringList valued{"--threshold", "--diameter", "--format", "--marks", "--jobs"};
    bool only_files = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (only_files || !argument.startsWith("-") || argument == "-") {
            options.files << argument;
            continue;
        }
        if (argument == "--") {
            only_files = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        bool known = false;
        for (const QString &name : valued) {
            QString value;
            if (!take_value(arguments, i, name, &value))
                continue;
            known = true;
            if (!apply_option(options, name, value, error))
                return std::nullopt;
            break;
        }
        if (!known) {
            *error = QStringLiteral("unknown option \"%1\"").arg(argument);
            return std::nullopt;
        }
    }
    if (options.files.isEmpty() && !options.help && !options.version) {
        *error = QStringLiteral("no image given");
        return std::nullopt;
    }
    return options;
}

} // namespace kelvara
