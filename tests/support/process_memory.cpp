/*
 * Finds the VmSize line in the process's status file and turns its kB into bytes: "VmSize:  102400
 * kB" gives 104857600.
 */
#include "support/process_memory.h"

#include <QByteArray>
#include <QFile>

namespace kelvara::test {

std::int64_t mapped_bytes() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

} // namespace kelvara::test
