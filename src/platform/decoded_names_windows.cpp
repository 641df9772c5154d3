#include "platform/file_names.h"

namespace kelvara::platform {

// Qt takes names on Windows whole: its dialog hands over the file's own name.
QString file_shown_by_qt(const QString &path) {
    return path;
}

} // namespace kelvara::platform
