#include "platform/results_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace kelvara::platform {

// Windows cannot tell whether standard output appends to a given file, so nothing is
// cut there, and its writes go unlocked.
bool write_standard_output(const QByteArray &bytes, QString *error) {
    for (qsizetype written = 0; written < bytes.size();) {
        const int wrote = ::_write(1, bytes.constData() + written,
                                   unsigned(std::min<qsizetype>(bytes.size() - written, 1 << 30)));
        if (wrote <= 0) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(wrote < 0 ? errno : ENOSPC));
            return false;
        }
        written += wrote;
    }
    return true;
}

// Windows has no file numbers to compare: the output is kept when both paths name it alike.
bool send_standard_output_to(const QString &path, const QString &kept, QString *error) {
    const std::wstring name = path.toStdWString();
    struct _stat64 status {};
    const bool keep = !kept.isEmpty() && _wstat64(name.c_str(), &status) == 0 &&
                      QString::compare(path, kept, Qt::CaseInsensitive) == 0;
    const int fd =
        ::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | (keep ? 0 : _O_TRUNC),
                 _S_IREAD | _S_IWRITE);
    if (fd < 0 || ::_dup2(fd, 1) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::_close(fd);
        return false;
    }
    ::_close(fd);
    return true;
}

ResultsFile read_results_file(const QString &path, const HoldsResults &) {
    return {read_regular_file(path), {}};
}

} // namespace kelvara::platform
