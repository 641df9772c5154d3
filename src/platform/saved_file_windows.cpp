#include "platform/saved_file.h"

#include <QDir>
#include <QSaveFile>

// Names on Windows are text, which Qt's file classes take whole.
namespace kelvara::platform {

bool make_folders(const QString &path, QString *error) {
    if (QDir().mkpath(path))
        return true;
    *error = QStringLiteral("cannot make the folder");
    return false;
}

bool save_file(const QString &path, const QByteArray &bytes, QString *error) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

} // namespace kelvara::platform
