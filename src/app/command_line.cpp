/*
 * Turns the program's arguments into a StartRequest and supplies the usage, help and version
 * texts. Parsing prints nothing and opens no file: it returns the action, with a file name or an
 * error text beside it. The three texts end with their own newline, while an error is a bare
 * phrase without one.
 */
#include "command_line.h"

#include "platform/file_names.h"
#include "widgets/appearance.h"

namespace kelvara {

namespace {

StartRequest refused(const QString &error) {
    StartRequest request;
    request.action = StartRequest::Action::Refuse;
    request.error = error;
    return request;
}

StartRequest answered(StartRequest::Action action) {
    StartRequest request;
    request.action = action;
    return request;
}

} // namespace

// Reads from left to right, and the first --help, --version or unknown option decides at once:
// "a.png b.png --help" gives Help, though the two files alone are refused after the loop. A lone
// "-" counts as a file name, and after "--" everything does, so "-- -h" names a file called -h.
StartRequest read_command_line(const QStringList &arguments) {
    QStringList files;
    bool only_files = false;
    for (const QString &argument : arguments) {
        if (only_files || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-"))
            files << argument;
        else if (argument == QLatin1String("--"))
            only_files = true;
        else if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return answered(StartRequest::Action::Help);
        else if (argument == QLatin1String("--version"))
            return answered(StartRequest::Action::Version);
        else
            return refused(
                QStringLiteral("unknown option %1").arg(platform::shown_file_name(argument)));
    }
    if (files.size() > 1)
        return refused(QStringLiteral("opens one picture at a time, not %1").arg(files.size()));
    // The action keeps its default, Start. With no files, value(0) gives an empty string, where
    // indexing would be out of range.
    StartRequest request;
    request.file = files.value(0);
    return request;
}

QString command_line_usage() {
    return QStringLiteral("Usage: kelvara [FILE]\n");
}

// Starts with the usage line, so a change to the synopsis there shows here too.
QString command_line_help() {
    return command_line_usage() +
           QStringLiteral(
               "Measures an object of circular cross-section from a side-on picture: each\n"
               "row's span of dark pixels is the diameter of a slice one pixel thick. Load a\n"
               "picture, choose the threshold, press Measure and read the diameter, height\n"
               "and volume in pixels, or in the unit of the true diameter typed under Real\n"
               "units.\n"
               "\n"
               "With FILE, the window opens with that picture loaded, as Load image would\n"
               "load it; a picture file dropped on the window is loaded the same way. A FILE\n"
               "that cannot be opened is named on the error stream and the window starts\n"
               "empty.\n"
               "\n"
               "Options:\n"
               "  -h, --help     shows this text and exits\n"
               "  --version      shows the version and exits\n");
}

QString version_text() {
    return QStringLiteral("kelvara %1\n").arg(VERSION_NUMBER);
}

} // namespace kelvara
