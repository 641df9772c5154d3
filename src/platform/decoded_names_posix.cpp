/*
 * Finds a file's real name when Qt has put replacement characters in place of bytes it could not
 * decode. It resolves the parent folders first, then lists the folder and takes the entry that Qt
 * decodes to the same text. When no entry or several match, the path comes back as given.
 */
#include "platform/file_names.h"

#include <QByteArrayList>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace kelvara::platform {

namespace {

// lstat() does not follow links, so a link whose target is gone still exists here.
bool exists(const QString &path) {
    struct stat status {};
    return ::lstat(file_name_bytes(path).constData(), &status) == 0;
}

// The entries of the folder whose names Qt decodes to name.
QByteArrayList entries_shown_as(const QString &folder, const QString &name) {
    QByteArrayList found;
    DIR *listing = ::opendir(folder.isEmpty() ? "." : file_name_bytes(folder).constData());
    if (!listing)
        return found;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray bytes(entry->d_name);
        if (QFile::decodeName(bytes) == name)
            found << bytes;
    }
    ::closedir(listing);
    return found;
}

} // namespace

QString file_shown_by_qt(const QString &path) {
    if (!path.contains(QChar::ReplacementCharacter) || exists(path))
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : file_shown_by_qt(path.left(slash));
    const QString name = path.mid(slash + 1);
    if (!name.contains(QChar::ReplacementCharacter))
        return slash < 0 ? name : folder + '/' + name;
    // For "/x" the folder is empty, which would list the current folder, so the root is named
    // outright.
    const QByteArrayList found = entries_shown_as(slash == 0 ? QStringLiteral("/") : folder, name);
    if (found.size() != 1)
        return path;
    return (slash < 0 ? QString() : folder + '/') + file_name_from_bytes(found.constFirst());
}

} // namespace kelvara::platform
