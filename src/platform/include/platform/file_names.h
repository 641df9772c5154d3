#pragma once

// File names as the system has them. On Linux and other Unix systems a name is bytes,
// which need not be UTF-8; the program holds it in a QString all the same, losslessly:
// what is valid UTF-8 is decoded, and each other byte (0x80 to 0xFF) is held as the
// lone low surrogate U+DC00 plus that byte, which no valid UTF-8 decodes to. Qt's own
// file classes would turn those bytes into U+FFFD, so such a name reaches the system
// only through native_file_name().

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace kelvara::platform {

// The name that the bytes spell, held losslessly.
QString file_name_from_bytes(QByteArrayView bytes);

// The bytes of a name held by file_name_from_bytes(): file_name_bytes(
// file_name_from_bytes(b)) == b for all bytes b.
QByteArray file_name_bytes(const QString &name);

// The byte that name[i] holds, when it holds one that is not valid UTF-8; -1 otherwise.
int byte_held_at(QStringView name, qsizetype i);

// The program's arguments after its name, each one's bytes held as a file name is. On
// Windows, where arguments are text, those of the QCoreApplication when one is made.
QStringList program_arguments(int argc, char *argv[]);

// The local file a file: URL names, its percent-encoded bytes kept as they are; empty
// for any other URL.
QString local_file_of(const QUrl &url);

// The file that a path decoded as Qt decodes names (each byte that is not UTF-8 turned
// into U+FFFD, as its file dialog hands them over) stands for: the one entry of each
// folder on the way that Qt shows under that name. The path itself when it names a
// file as it is, holds no U+FFFD, or when no entry or several match.
QString file_shown_by_qt(const QString &path);

// The one spelling in which a name is shown, on every output and error line: valid
// UTF-8 as it is, a byte that is not as \xHH (two lower-case hexadecimal digits), and
// a backslash as \\. It is always valid UTF-8 and reads back to the same name.
QString shown_file_name(const QString &name);

// The name that a shown spelling stands for; none when text is no such spelling.
std::optional<QString> file_name_from_shown(const QString &text);

} // namespace kelvara::platform
