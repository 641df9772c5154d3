// The object method under an address-space limit (ulimit -v): pictures that fit are
// measured on every worker, and one that does not fit says so and how much it needs.

#include "support/process_memory.h"
#include "support/program_run.h"

#include "analysis/measurement.h"
#include "object/object_measure.h"
#include "platform/memory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <exception>
#include <new>
#include <vector>

using kelvara::test::ProgramRun;

namespace {

constexpr std::int64_t MIB = std::int64_t(1) << 20;

// A light picture with a dark disc in its middle.
std::vector<std::uint8_t> disc(int size) {
    std::vector<std::uint8_t> grey(std::size_t(size) * std::size_t(size), 220);
    const int r = size / 3, c = size / 2;
    for (int y = c - r; y < c + r; ++y)
        for (int x = c - r; x < c + r; ++x)
            if ((x - c) * (x - c) + (y - c) * (y - c) < r * r)
                grey[std::size_t(y) * std::size_t(size) + std::size_t(x)] = 30;
    return grey;
}

} // namespace

class MemoryLimitsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void every_worker_fits_under_an_address_space_limit_data();
    void every_worker_fits_under_an_address_space_limit();
    void object_method_out_of_memory_says_how_much_it_needs();
    void opencv_out_of_memory_is_bad_alloc();
};

void MemoryLimitsTest::initTestCase() {
    kelvara::test::map_large_blocks_afresh();
}

void MemoryLimitsTest::init() {
#if defined(KELVARA_SANITIZED)
    QSKIP("the sanitizers reserve terabytes of address space and stop the program when an "
          "allocation fails");
#endif
}

void MemoryLimitsTest::every_worker_fits_under_an_address_space_limit_data() {
    QTest::addColumn<QStringList>("jobs");
    QTest::addColumn<qint64>("limit_mib");
    const qint64 processors = kelvara::platform::usable_processors();
    QTest::newRow("sixteen workers") << QStringList{"--jobs", "16"} << 300 + 16 * processors;
    // 400 MiB on two processors, and the stacks of the threads of each one more: fewer
    // pictures are measured at once than there are workers, rather than any refused.
    QTest::newRow("a worker a processor, in little room")
        << QStringList{} << 400 + 16 * std::max<qint64>(processors - 2, 0);
}

// Each thread's heap once took 64 MiB of the limit: sixteen workers and OpenCV's threads
// ran out of it on small pictures. The room that the object method asks for its threads
// is that of the processors the process may use, not of the whole machine.
void MemoryLimitsTest::every_worker_fits_under_an_address_space_limit() {
    QFETCH(QStringList, jobs);
    QFETCH(qint64, limit_mib);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList files;
    for (int i = 0; i < 16; ++i) {
        files << dir.filePath(QStringLiteral("cone%1.png").arg(i));
        QVERIFY(QFile::copy(KELVARA_SAMPLES "/cone.png", files.last()));
    }
    const QString command =
        QStringLiteral("ulimit -v %1; exec \"$0\" \"$@\"").arg(limit_mib * 1024);
    const ProgramRun run = kelvara::test::run_program(
        "sh", QStringList{"-c", command, KELVARA_MEASURE_BINARY} + jobs +
                  QStringList{"--method", "object", "--format", "csv"} + files);
    QVERIFY(run.finished);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out.count('\n'), 17);
}

// Made, the object method is measured with only 2 MiB of address space left to it.
template <typename Measure> void with_2_mib_left(Measure measure) {
    const kelvara::test::AddressSpaceLimit limit(kelvara::test::mapped_bytes() + 2 * MIB);
    QVERIFY(limit.set());
    measure();
}

void MemoryLimitsTest::object_method_out_of_memory_says_how_much_it_needs() {
    const int size = 2000;
    const std::vector<std::uint8_t> grey = disc(size);
    const kelvara::GreyView view{grey.data(), size, size, size};
    kelvara::MeasureOptions options;
    options.method = kelvara::Method::Object;
    QString error;
    QVERIFY2(kelvara::measure_grey(view, options, &error), qPrintable(error));

    bool measured = true;
    with_2_mib_left([&] { measured = kelvara::measure_grey(view, options, &error).has_value(); });
    QVERIFY(!measured);
    const QRegularExpression expected("^not enough memory: the object method on a 2000 x 2000 "
                                      "picture needs about (\\d+) MiB beside its 3 MiB of grey "
                                      "levels, (\\d+) MiB are free$");
    const QRegularExpressionMatch match = expected.match(error);
    QVERIFY2(match.hasMatch(), qPrintable(error));
    QVERIFY(match.captured(1).toInt() > match.captured(2).toInt());
    QVERIFY(match.captured(2).toInt() <= 2);
}

// OpenCV's own error for memory it could not have is the standard one, whose callers
// know it for what it is.
void MemoryLimitsTest::opencv_out_of_memory_is_bad_alloc() {
    const int size = 2000;
    const std::vector<std::uint8_t> grey = disc(size);
    const kelvara::GreyView view{grey.data(), size, size, size};
    // The first measurement makes OpenCV's threads, which then stay.
    QVERIFY(kelvara::measure_object(view, {}).found);
    bool bad_alloc = false;
    with_2_mib_left([&] {
        try {
            kelvara::measure_object(view, {});
        } catch (const std::bad_alloc &) {
            bad_alloc = true;
        } catch (const std::exception &e) {
            qWarning("measure_object threw: %s", e.what());
        }
    });
    QVERIFY(bad_alloc);
}

QTEST_GUILESS_MAIN(MemoryLimitsTest)
#include "tst_memory_limits.moc"
