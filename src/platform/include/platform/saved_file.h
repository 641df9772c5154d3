#pragma once

// Files that the programs write: a folder made with those above it, and a file that
// appears whole or not at all. Paths are names as file_names.h holds them.

#include <QByteArray>
#include <QString>

namespace kelvara::platform {

// Makes the folder at path and every missing folder above it; false, with the system's
// reason in *error, when one cannot be made or the path is no folder.
bool make_folders(const QString &path, QString *error);

// Writes bytes to a new file beside path and renames it to path once it is complete, so
// that path holds either its earlier content or all of bytes; false, with the system's
// reason in *error, when that fails, and then nothing is left beside path.
bool save_file(const QString &path, const QByteArray &bytes, QString *error);

} // namespace kelvara::platform
