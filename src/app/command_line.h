#pragma once

#include <QString>
#include <QStringList>

namespace kelvara {

// What the arguments after the program's name ask for.
struct StartRequest {
    enum class Action { Start, Help, Version, Refuse };
    Action action = Action::Start;
    QString file;  // with Start: the picture to open, or empty for none
    QString error; // with Refuse: what is wrong with the arguments
};

// kelvara [FILE], kelvara --help, kelvara --version; "--" ends the options.
StartRequest read_command_line(const QStringList &arguments);

QString command_line_help();
QString command_line_usage();
QString version_text();

} // namespace kelvara
