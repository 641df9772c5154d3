// The memory the program counts on: the least of the system's free memory, the cgroup's
// room and the address space's room, read from proc and cgroup files that each case
// writes into a folder of its own.

#include "support/process_memory.h"

#include "picture/image_file.h"
#include "platform/memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <vector>

using kelvara::platform::MemoryLimits;
using kelvara::test::AddressSpaceLimit;
using kelvara::test::mapped_bytes;

namespace {

// Being qint64, it carries products such as 65536 * MIB in 64 bits; a plain int would overflow
// from 2048 MiB on.
constexpr qint64 MIB = qint64(1) << 20;

// A path is relative to the case's folder and has no leading slash, since write_files puts one in
// front.
struct FakeFile {
    QString path;
    QByteArray text;
};
using FakeFiles = std::vector<FakeFile>;

// MemAvailable is 8388608 kB, and 8388608 / 1024 = 8192 MiB, the figure the cases expect. MemTotal
// and MemFree hold other numbers, so reading the wrong line would show.
const FakeFile MEMINFO{"proc/meminfo", "MemTotal:       16384000 kB\n"
                                       "MemFree:          100000 kB\n"
                                       "MemAvailable:    8388608 kB\n"};
// In mountinfo the fourth field is the mounted root and the fifth the mount point. With "/" as
// root, the whole cgroup path hangs below /sys/fs/cgroup. The proc line ahead of it has to be
// passed over.
const FakeFile V2_MOUNT{"proc/self/mountinfo",
                        "24 30 0:22 / /proc rw,nosuid - proc proc rw\n"
                        "35 24 0:30 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw\n"};
// Joined to V2_MOUNT's mount point, /job/step leads to the folder STEP, and its parent to JOB.
// These four constants have to change together.
const FakeFile V2_CGROUP{"proc/self/cgroup", "0::/job/step\n"};
const QString STEP = "sys/fs/cgroup/job/step/";
const QString JOB = "sys/fs/cgroup/job/";

// Gives the byte count as a kernel file shows it, so mib(1) is "1048576\n". The newline also lets
// it end a "name value" line of memory.stat.
QByteArray mib(std::int64_t n) {
    return QByteArray::number(n * MIB) + '\n';
}

void write_files(const QString &root, const FakeFiles &files) {
    for (const FakeFile &file : files) {
        const QString path = root + '/' + file.path;
        // Opening a file for writing creates no folders, so the parents have to be there first.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file.text), file.text.size());
    }
}

} // namespace

// QTest keeps table cells by meta type, so FakeFiles needs one before addColumn and QFETCH can use
// it. The macro has to stand at global scope.
Q_DECLARE_METATYPE(FakeFiles)

class TestMemory : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its table by the suffix _data and runs the table function first,
    // so rename the two together.
    void least_limit_is_taken_data();
    void least_limit_is_taken();
    void cpu_quota_is_read_data();
    void cpu_quota_is_read();
    void usable_processors_follow_the_cpu_mask();
    void address_space_limit_bounds_the_budget();
};

// The second column is handed to the reader and the last three are what it should give. A -1
// stands for no limit or a figure not known, and so differs from 0, which means nothing is left.
// The expected least is the smallest of the known figures.
void TestMemory::least_limit_is_taken_data() {
    QTest::addColumn<FakeFiles>("files");
    QTest::addColumn<qint64>("address_space_limit");
    QTest::addColumn<qint64>("cgroup_left");
    QTest::addColumn<qint64>("address_space_left");
    QTest::addColumn<qint64>("least");

    const qint64 available = 8192 * MIB;
    // 102400 kB mapped is 100 MiB, taken off the address-space limit in the rows that set one.
    const FakeFile vm_size{"proc/self/status", "Name:\tkelvara-measure\nVmSize:\t  102400 kB\n"};
    QTest::newRow("no files") << FakeFiles{} << qint64(-1) << qint64(-1) << qint64(-1)
                              << qint64(-1);
    QTest::newRow("free memory alone")
        << FakeFiles{MEMINFO} << qint64(-1) << qint64(-1) << qint64(-1) << available;
    // 1024 - 300 + 100 = 824 MiB: the inactive page cache is added back to the room. The
    // active_file line checks that the other kind is not counted.
    QTest::newRow("cgroup v2 limit, inactive page cache counted as room")
        << FakeFiles{MEMINFO,
                     V2_MOUNT,
                     V2_CGROUP,
                     {STEP + "memory.max", mib(1024)},
                     {STEP + "memory.current", mib(300)},
                     {STEP + "memory.stat", "active_file 4096\ninactive_file " + mib(100)}}
        << qint64(-1) << 824 * MIB << qint64(-1) << 824 * MIB;
    // The step itself has no limit, so its 100 MiB of use does not matter; the parent leaves 2048
    // - 1536 = 512 MiB.
    QTest::newRow("cgroup v2: \"max\" here, the parent's limit binds")
        << FakeFiles{MEMINFO,
                     V2_MOUNT,
                     V2_CGROUP,
                     {STEP + "memory.max", "max\n"},
                     {STEP + "memory.current", mib(100)},
                     {JOB + "memory.max", mib(2048)},
                     {JOB + "memory.current", mib(1536)}}
        << qint64(-1) << 512 * MIB << qint64(-1) << 512 * MIB;
    QTest::newRow("cgroup v2: \"max\" everywhere")
        << FakeFiles{MEMINFO,
                     V2_MOUNT,
                     V2_CGROUP,
                     {STEP + "memory.max", "max\n"},
                     {JOB + "memory.max", "max\n"}}
        << qint64(-1) << qint64(-1) << qint64(-1) << available;
    // 100 - 120 would be -20, but the room has to stop at 0, because a negative figure reads as
    // not known and would let the free memory win.
    QTest::newRow("cgroup v2: use above the limit leaves nothing")
        << FakeFiles{MEMINFO,
                     V2_MOUNT,
                     V2_CGROUP,
                     {STEP + "memory.max", mib(100)},
                     {STEP + "memory.current", mib(120)}}
        << qint64(-1) << qint64(0) << qint64(-1) << qint64(0);
    // 65536 - 10 = 65526 MiB of room in the cgroup is more than the 8192 MiB free, so the least
    // stays with the system.
    QTest::newRow("cgroup v2: limit above the free memory")
        << FakeFiles{MEMINFO,
                     V2_MOUNT,
                     V2_CGROUP,
                     {STEP + "memory.max", mib(65536)},
                     {STEP + "memory.current", mib(10)}}
        << qint64(-1) << 65526 * MIB << qint64(-1) << available;
    // The mount shows the hierarchy from /kubepods/pod7 down, so that prefix has to come off the
    // process's path; /box is left below the mount point, with 256 - 56 = 200 MiB.
    QTest::newRow("cgroup v2: mounted from inside the hierarchy (a container)")
        << FakeFiles{MEMINFO,
                     {"proc/self/mountinfo",
                      "35 24 0:30 /kubepods/pod7 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
                     {"proc/self/cgroup", "0::/kubepods/pod7/box\n"},
                     {"sys/fs/cgroup/box/memory.max", mib(256)},
                     {"sys/fs/cgroup/box/memory.current", mib(56)}}
        << qint64(-1) << 200 * MIB << qint64(-1) << 200 * MIB;
    // Use without a limit says nothing about room, so the cgroup figure stays -1.
    QTest::newRow("cgroup v2: the limit file missing")
        << FakeFiles{MEMINFO, V2_MOUNT, V2_CGROUP, {STEP + "memory.current", mib(10)}} << qint64(-1)
        << qint64(-1) << qint64(-1) << available;
    // The cpu hierarchy comes first in both files, so the memory one has to be found by its
    // controller's name. The room is 3000 - 1000 + 500 = 2500 MiB, which needs total_inactive_file
    // and not the plain inactive_file of 5 bytes.
    QTest::newRow("cgroup v1")
        << FakeFiles{MEMINFO,
                     {"proc/self/mountinfo",
                      "40 30 0:35 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
                      "41 30 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
                     {"proc/self/cgroup", "5:cpu:/a\n4:memory:/slurm/job9\n0::/\n"},
                     {"sys/fs/cgroup/memory/slurm/job9/memory.limit_in_bytes", mib(3000)},
                     {"sys/fs/cgroup/memory/slurm/job9/memory.usage_in_bytes", mib(1000)},
                     {"sys/fs/cgroup/memory/slurm/job9/memory.stat",
                      "inactive_file 5\ntotal_inactive_file " + mib(500)}}
        << qint64(-1) << 2500 * MIB << qint64(-1) << 2500 * MIB;
    // Version 1 has no word for "no limit" and shows a huge number instead, here 2^63 - 4096.
    // Taken as a limit it would give a cgroup figure where -1 is expected.
    QTest::newRow("cgroup v1: no limit")
        << FakeFiles{MEMINFO,
                     {"proc/self/mountinfo", "41 30 0:36 / /cg rw - cgroup cgroup rw,memory\n"},
                     {"proc/self/cgroup", "4:memory:/\n"},
                     {"cg/memory.limit_in_bytes", "9223372036854771712\n"},
                     {"cg/memory.usage_in_bytes", mib(1000)}}
        << qint64(-1) << qint64(-1) << qint64(-1) << available;
    // 500 - 100 = 400 MiB, below the 8192 MiB free.
    QTest::newRow("address-space limit less what is mapped")
        << FakeFiles{MEMINFO, vm_size} << 500 * MIB << qint64(-1) << 400 * MIB << 400 * MIB;
    QTest::newRow("no address-space limit")
        << FakeFiles{MEMINFO, vm_size} << qint64(-1) << qint64(-1) << qint64(-1) << available;
    // The three figures are 8192, 1024 - 24 = 1000 and 300 - 100 = 200 MiB.
    QTest::newRow("every limit at once, the address space the least")
        << FakeFiles{MEMINFO,
                     vm_size,
                     V2_MOUNT,
                     V2_CGROUP,
                     {STEP + "memory.max", mib(1024)},
                     {STEP + "memory.current", mib(24)}}
        << 300 * MIB << 1000 * MIB << 200 * MIB << 200 * MIB;
    // A word, a negative number and one too long for 64 bits each have to end as -1. The 500 MiB
    // address-space limit is of no use here, as the mapped size to take from it cannot be read.
    QTest::newRow("numbers that do not read are not known")
        << FakeFiles{{"proc/meminfo", "MemAvailable:    lots kB\n"},
                     V2_MOUNT,
                     V2_CGROUP,
                     {STEP + "memory.max", "-5\n"},
                     {"proc/self/status", "VmSize:\t99999999999999999999999 kB\n"}}
        << 500 * MIB << qint64(-1) << qint64(-1) << qint64(-1);
}

// cpu.max holds the quota and then the period; their ratio, rounded up, is the number of
// processors, and -1 means no quota.
void TestMemory::cpu_quota_is_read_data() {
    QTest::addColumn<FakeFiles>("files");
    QTest::addColumn<int>("processors");
    QTest::newRow("cgroup v2: no quota")
        << FakeFiles{V2_MOUNT, V2_CGROUP, {STEP + "cpu.max", "max 100000\n"}} << -1;
    QTest::newRow("cgroup v2: a quota of 1.5 processors takes 2")
        << FakeFiles{V2_MOUNT, V2_CGROUP, {STEP + "cpu.max", "150000 100000\n"}} << 2;
    // The step allows 800000 / 100000 = 8 processors and its parent 3, so the parent binds.
    QTest::newRow("cgroup v2: the least quota above")
        << FakeFiles{V2_MOUNT,
                     V2_CGROUP,
                     {STEP + "cpu.max", "800000 100000\n"},
                     {JOB + "cpu.max", "300000 100000\n"}}
        << 3;
    // 10000 / 100000 is a tenth of a processor; rounding up keeps the count from falling to 0.
    QTest::newRow("cgroup v2: a quota below one processor takes one")
        << FakeFiles{V2_MOUNT, V2_CGROUP, {STEP + "cpu.max", "10000 100000\n"}} << 1;
    // The comma stands in the folder's name as well as between the controllers, so the path must
    // not be split at it. 400000 / 100000 = 4.
    QTest::newRow("cgroup v1")
        << FakeFiles{{"proc/self/mountinfo", "40 30 0:35 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup "
                                             "cgroup rw,cpu,cpuacct\n"},
                     {"proc/self/cgroup", "5:cpu,cpuacct:/slurm/job9\n0::/\n"},
                     {"sys/fs/cgroup/cpu,cpuacct/slurm/job9/cpu.cfs_quota_us", "400000\n"},
                     {"sys/fs/cgroup/cpu,cpuacct/slurm/job9/cpu.cfs_period_us", "100000\n"}}
        << 4;
    // Version 1 writes a quota of -1 where version 2 writes "max".
    QTest::newRow("cgroup v1: no quota")
        << FakeFiles{{"proc/self/mountinfo", "40 30 0:35 / /cg rw - cgroup cgroup rw,cpu\n"},
                     {"proc/self/cgroup", "5:cpu:/\n"},
                     {"cg/cpu.cfs_quota_us", "-1\n"},
                     {"cg/cpu.cfs_period_us", "100000\n"}}
        << -1;
    QTest::newRow("no cgroup") << FakeFiles{MEMINFO} << -1;
}

// The processors a CPU quota allows, from the cgroup files each case writes.
void TestMemory::cpu_quota_is_read() {
    QFETCH(FakeFiles, files);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    write_files(root.path(), files);
    QTEST(kelvara::platform::read_cpu_quota(root.path().toStdString()), "processors");
}

// The processors this process may use are those of its CPU mask.
void TestMemory::usable_processors_follow_the_cpu_mask() {
    const int usable = kelvara::platform::usable_processors();
    QVERIFY(usable >= 1);
    const QByteArray mask = QByteArray::number(usable);
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        QSKIP("no /proc/self/status");
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("Cpus_allowed_list:"))
            continue;
        int in_mask = 0;
        // 18 is the length of "Cpus_allowed_list:". A list "0-3,8" counts 4 for the range and 1
        // for the single processor, 5 in all.
        for (const QByteArray &range : line.mid(18).trimmed().split(',')) {
            const QList<QByteArray> ends = range.split('-');
            in_mask += ends.size() == 2 ? ends[1].toInt() - ends[0].toInt() + 1 : 1;
        }
        // A quota narrows the mask but never widens it: 8 processors in the mask with a quota of 3
        // give 3, and a quota of -1 leaves 8.
        const int quota = kelvara::platform::read_cpu_quota("/");
        QCOMPARE(usable, quota > 0 ? std::min(in_mask, quota) : in_mask);
        return;
    }
    QSKIP("the system tells no CPU mask");
}

void TestMemory::least_limit_is_taken() {
    QFETCH(FakeFiles, files);
    QFETCH(qint64, address_space_limit);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    write_files(root.path(), files);

    // The limit is passed in as a number, so these cases leave the process's own limit alone.
    const MemoryLimits limits =
        kelvara::platform::read_memory_limits(root.path().toStdString(), address_space_limit);
    // The system figure has no column of its own: it is expected only if the row lists MEMINFO
    // first, so keep it in front in new rows.
    const bool meminfo =
        !files.empty() && files.front().path == MEMINFO.path && files.front().text == MEMINFO.text;
    QCOMPARE(limits.system_available, meminfo ? 8192 * MIB : -1);
    QTEST(qint64(limits.cgroup_left), "cgroup_left");
    QTEST(qint64(limits.address_space_left), "address_space_left");
    QTEST(qint64(limits.least()), "least");
}

// The budget for a picture stays within what this process may still map.
void TestMemory::address_space_limit_bounds_the_budget() {
    // Has to be read before the limit is set, as the limit is this size plus the room wanted.
    const std::int64_t mapped = mapped_bytes();
    QVERIFY(mapped > 0);
    const std::int64_t room = 600 * MIB;
    // Restored when the object goes out of scope, which covers a check below that fails and
    // returns early.
    const AddressSpaceLimit limit(mapped + room);
    QVERIFY(limit.set());
    const std::int64_t available = kelvara::platform::available_memory();
    const std::int64_t budget = kelvara::available_memory_budget();
    // The process's mapped size may shrink a little between readings (a freed arena),
    // which leaves that much more room under the limit.
    const std::int64_t allowed = room + std::max<std::int64_t>(0, mapped - mapped_bytes());
    QVERIFY2(available > 0 && available <= allowed, QByteArray::number(qint64(available)));
    QVERIFY2(budget <= allowed, QByteArray::number(qint64(budget)));
}

// Starts a QCoreApplication without a GUI, so the cases need no display.
QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
