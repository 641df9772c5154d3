#include "platform/standard_streams.h"

#include <QFile>

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvara::platform {

void set_standard_input_binary() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
}

bool error_stream_is_terminal() {
    return isatty(fileno(stderr));
}

bool standard_output_appends_to(const QString &path, std::int64_t *size) {
#if !defined(_WIN32)
    struct stat out {};
    struct stat named {};
    const QByteArray name = QFile::encodeName(path);
    if (fstat(STDOUT_FILENO, &out) != 0 || stat(name.constData(), &named) != 0 ||
        out.st_dev != named.st_dev || out.st_ino != named.st_ino ||
        !(fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND))
        return false;
    *size = std::int64_t(named.st_size);
    return true;
#else
    (void)path;
    (void)size;
    return false;
#endif
}

bool cut_standard_output(std::int64_t size) {
#if !defined(_WIN32)
    return ftruncate(STDOUT_FILENO, off_t(size)) == 0;
#else
    (void)size;
    return false;
#endif
}

} // namespace kelvara::platform
