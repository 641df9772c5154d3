#include "platform/results_output.h"

#include <algorithm>

#include <io.h>

namespace kelvara::platform {

// Windows cannot tell whether standard output appends to a given file, so nothing is
// cut there, and its writes go unlocked.
bool write_standard_output(const QByteArray &bytes) {
    for (qsizetype written = 0; written < bytes.size();) {
        const int wrote = ::_write(1, bytes.constData() + written,
                                   unsigned(std::min<qsizetype>(bytes.size() - written, 1 << 30)));
        if (wrote <= 0)
            return false;
        written += wrote;
    }
    return true;
}

ResultsFile read_results_file(const QString &path) {
    return {read_regular_file(path), {}};
}

} // namespace kelvara::platform
