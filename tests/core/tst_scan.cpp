/*
 * Checks the silhouette scan, the row edge search, the splitting of rows into bands, half-to-even
 * rounding and the Otsu threshold. Pictures come either from literal grey levels with answers
 * worked out by hand, or from seeded random numbers, where the result is compared with a plain
 * loop or a default scan of the same picture. One helper runs the scans and records the marks and
 * progress widths in the order their callbacks arrive, so a comparison covers that order as well
 * as the totals. The band tests call the splitter directly, without a picture.
 */
#include "core/bands.h"
#include "core/otsu.h"
#include "core/scan.h"

#include <QTest>

#include <algorithm>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kelvara;

// Test data columns go through Qt's meta-type system, so the vector type is declared to it here.
// The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Rows lie one after another in levels without padding, so pixel (x, y) is at y * width + x.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> levels;

    // The last value repeats width because the rows have no padding. The view is made from a
    // pointer into levels, so keep the Picture alive and its levels unresized while the view is in
    // use.
    GreyView view() const { return {levels.data(), width, height, width}; }
};

// Needs at least one row, and rows of equal length: the width is read from the first row alone.
// Levels must be 0 to 255, since the cast would wrap 256 to 0.
Picture picture(std::initializer_list<std::initializer_list<int>> rows) {
    Picture p;
    p.height = int(rows.size());
    p.width = int(rows.begin()->size());
    for (const auto &row : rows)
        for (int level : row)
            p.levels.push_back(std::uint8_t(level));
    return p;
}

struct Recorded {
    ScanResult result;
    std::vector<QPoint> marks;
    std::vector<int> widths;
};

// The callbacks append to plain vectors without a lock. This relies on the scan never calling them
// from two threads at once, whatever parallelism is passed. 210 is the full progress width in
// these tests.
Recorded scan(const Picture &p, int threshold, const Parallelism &parallelism = {}) {
    Recorded r;
    r.result = scan_silhouette(
        p.view(), threshold, 210, [&](int x, int y) { r.marks.emplace_back(x, y); },
        [&](int width) { r.widths.push_back(width); }, parallelism);
    return r;
}

// A silhouette whose edges wander from row to row, with light rows and stray dark
// pixels, so that every band holds rows of every kind.
Picture ragged_silhouette(int width, int height, unsigned seed) {
    // The standard fixes the output of mt19937, so a seed gives the same picture on every run and
    // a failure can be repeated.
    std::mt19937 random(seed);
    Picture p;
    p.width = width;
    p.height = height;
    p.levels.resize(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = p.levels.data() + std::size_t(y) * std::size_t(width);
        // Background levels are 150 to 255 and silhouette levels 0 to 139, so a threshold from 140
        // to 150 separates the two exactly, while a lower one leaves gaps in the silhouette.
        for (int x = 0; x < width; ++x)
            row[x] = std::uint8_t(150 + random() % 106);
        if (random() % 5 == 0)
            continue;
        // left is at most width - 1, so width - left is at least 1 and the next modulo never
        // divides by zero; right stays inside the row too.
        const int left = int(random() % std::uint32_t(width));
        const int right = left + int(random() % std::uint32_t(width - left));
        for (int x = left; x <= right; ++x)
            row[x] = std::uint8_t(random() % 140);
    }
    return p;
}

// Runs for_each_band and returns the bands it was called with, sorted.
std::vector<std::pair<int, int>> bands_of(int rows, std::int64_t bytes_per_row,
                                          const Parallelism &parallelism) {
    std::mutex mutex;
    std::vector<std::pair<int, int>> bands;
    // Bands may run on several threads at once, hence the lock, and may finish in any order, hence
    // the sort. The vector is read without the lock afterwards, which relies on for_each_band
    // returning only when its bands are done.
    for_each_band(rows, bytes_per_row, parallelism, [&](int first, int end) {
        const std::lock_guard lock(mutex);
        bands.emplace_back(first, end);
    });
    std::sort(bands.begin(), bands.end());
    return bands;
}

// The plain loop the fast edge search must agree with.
RowEdges reference_edges(const std::uint8_t *row, int width, int threshold) {
    // A row with nothing dark keeps this start value, min_x = width and max_x = -1, so min_x >
    // max_x marks a light row. The fast search must return the same pair.
    RowEdges edges{width, -1};
    for (int x = 0; x < width; ++x) {
        if (row[x] < threshold) {
            edges.min_x = std::min(edges.min_x, x);
            edges.max_x = std::max(edges.max_x, x);
        }
    }
    return edges;
}

} // namespace

// QTest runs each private slot as a test. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per table row.
class ScanTest : public QObject {
    Q_OBJECT
private slots:
    void worked_example();
    void results_data();
    void results();
    void progress_widths_data();
    void progress_widths();
    void progress_reaches_full_width_from_420_rows();
    void fast_edges_match_plain_loop();
    void bands_cover_every_row_once_data();
    void bands_cover_every_row_once();
    void small_work_stays_on_the_calling_thread();
    void failing_band_is_reported_to_the_caller();
    void parallel_scan_equals_one_thread_data();
    void parallel_scan_equals_one_thread();
    void scans_from_several_threads_at_once();
    void large_dark_square_volume_needs_64_bits();
    void rounding_data();
    void rounding();
    void otsu_threshold_splits_the_modes_data();
    void otsu_threshold_splits_the_modes();
};

void ScanTest::worked_example() {
    const Recorded r = scan(
        picture({{200, 50, 50, 50, 200}, {10, 200, 200, 200, 10}, {200, 200, 200, 200, 200}}), 128);
    // Row 0 is dark from 1 to 3 and row 1 from 0 to 4, so the widths are 2 and 4 and the height is
    // 1 - 0. Each row adds a disc of that diameter: pi * 1 + pi * 4 = 15.7, rounded to 16.
    QCOMPARE(r.result.height, 1);
    QCOMPARE(r.result.volume, 16);
    QCOMPARE(r.result.diameter, 4);
    const std::vector<QPoint> marks{{1, 0}, {3, 0}, {0, 1}, {4, 1}};
    // The order matters: rows from top to bottom, and the left edge before the right one.
    QCOMPARE(r.marks, marks);
    QCOMPARE(r.widths, (std::vector<int>{0, 70, 140}));
}

void ScanTest::results_data() {
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("diameter");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("volume");
    QTest::addColumn<int>("marks");
    // Variants are built in results(): see the switch there.
    QTest::newRow("level equal to threshold is light") << 128 << 0 << 0 << 0 << 0 << 0;
    // Dark means strictly below the threshold. At 129 the two pixels of 128 at columns 1 and 3
    // become dark: diameter 3 - 1 = 2 and volume pi * 1 = 3.14, rounded to 3.
    QTest::newRow("level one below is dark") << 129 << 0 << 2 << 0 << 3 << 2;
    QTest::newRow("threshold 0: nothing dark") << 0 << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("threshold 255: all but white") << 255 << 1 << 2 << 1 << 3 << 4;
    // A lone dark pixel is both the left and the right edge of its row, so it is marked twice
    // while its diameter and volume are 0.
    QTest::newRow("one dark pixel") << 128 << 2 << 0 << 0 << 0 << 2;
    QTest::newRow("vertical line over rows 0 to 3") << 128 << 3 << 0 << 3 << 0 << 8;
    QTest::newRow("two neighbouring pixels") << 128 << 4 << 1 << 0 << 1 << 2;
    // Rows 0 and 3 each add pi * 1, giving 6.28 and so 6. The light rows between them add no
    // volume and no marks, but the height still runs from 0 to 3.
    QTest::newRow("light rows inside count in height only") << 128 << 5 << 2 << 3 << 6 << 4;
    QTest::newRow("one row high") << 128 << 6 << 3 << 0 << 7 << 2;
}

void ScanTest::results() {
    QFETCH(int, threshold);
    QFETCH(int, variant);
    Picture p;
    switch (variant) {
    case 0:
        p = picture({{255, 128, 200, 128, 255}});
        break;
    case 1:
        p = picture({{254, 0, 100, 255}, {255, 255, 255, 0}});
        break;
    case 2:
        p = picture({{255, 255, 255}, {255, 0, 255}, {255, 255, 255}});
        break;
    case 3:
        p = picture({{255, 0}, {255, 0}, {255, 0}, {255, 0}, {255, 255}});
        break;
    case 4:
        p = picture({{255, 255, 255, 255}, {255, 10, 20, 255}});
        break;
    case 5:
        p = picture({{0, 255, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}});
        break;
    case 6:
        p = picture({{0, 255, 255, 0}});
        break;
    }
    const Recorded r = scan(p, threshold);
    // QTEST compares with the named column of the current table row and needs the same type, hence
    // the casts to int.
    QTEST(int(r.result.diameter), "diameter");
    QTEST(int(r.result.height), "height");
    QTEST(int(r.result.volume), "volume");
    QTEST(int(r.marks.size()), "marks");
}

void ScanTest::progress_widths_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<std::vector<int>>("widths");
    QTest::newRow("1 row") << 1 << std::vector<int>{0};
    QTest::newRow("4 rows, 52.5 and 157.5 to even") << 4 << std::vector<int>{0, 52, 105, 158};
    QTest::newRow("12 rows, 122.5 to 122")
        << 12 << std::vector<int>{0, 18, 35, 52, 70, 88, 105, 122, 140, 158, 175, 192};
}

void ScanTest::progress_widths() {
    QFETCH(int, rows);
    Picture p;
    p.width = 1;
    p.height = rows;
    p.levels.assign(std::size_t(rows), 255);
    QTEST(scan(p, 128).widths, "widths");
}

// The last width reported is 210 * (rows - 1) / rows. For 420 rows that is 209.5, which rounds to
// the even 210; for 419 it is just under 209.5 and stays at 209.
void ScanTest::progress_reaches_full_width_from_420_rows() {
    for (int rows : {419, 420, 5000}) {
        Picture p;
        p.width = 1;
        p.height = rows;
        p.levels.assign(std::size_t(rows), 255);
        const std::vector<int> widths = scan(p, 128).widths;
        QCOMPARE(widths.back() == 210, rows >= 420);
        // There are only 211 different widths, 0 to 210, so 5000 rows pass only if a width is not
        // reported again for each row.
        QVERIFY(widths.size() <= 211);
    }
}

void ScanTest::fast_edges_match_plain_loop() {
    std::mt19937 random(20261218);
    for (int trial = 0; trial < 20000; ++trial) {
        // Widths 0 to 69 take in the empty row, rows shorter than one 16-byte block, and rows of
        // several blocks with a remainder.
        const int width = int(random() % 70);
        // The spare element keeps data() valid at width 0. It is filled as well, so a search that
        // counted it would differ from the plain loop whenever it is dark.
        std::vector<std::uint8_t> row(std::size_t(width) + 1);
        // Style 0 is noise over the full range. Styles 1 to 3 start from levels of 200 and up and
        // then overwrite at most that many pixels with darker ones.
        const int style = trial % 4;
        for (auto &level : row)
            level = std::uint8_t(style == 0 ? random() % 256 : 200 + random() % 56);
        // Sparse dark pixels near the ends and the 16-byte block edges.
        for (int k = 0; style != 0 && k < style && width > 0; ++k)
            row[random() % width] = std::uint8_t(random() % 200);
        // 0 to 257 includes 0, where nothing is dark, and values above 255, where every pixel is
        // and which do not fit in a byte.
        const int threshold = int(random() % 258);
        const RowEdges fast = find_row_edges(row.data(), width, threshold);
        const RowEdges plain = reference_edges(row.data(), width, threshold);
        if (fast.min_x != plain.min_x || fast.max_x != plain.max_x)
            QFAIL(qPrintable(
                QStringLiteral("trial %1 width %2 threshold %3: fast %4..%5, plain %6..%7")
                    .arg(trial)
                    .arg(width)
                    .arg(threshold)
                    .arg(fast.min_x)
                    .arg(fast.max_x)
                    .arg(plain.min_x)
                    .arg(plain.max_x)));
    }
}

void ScanTest::bands_cover_every_row_once_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("threads");
    QTest::addColumn<qint64>("min_band_bytes");
    QTest::addColumn<int>("expected_bands");
    QTest::newRow("one thread: one band") << 1000 << 1 << qint64(1) << 1;
    QTest::newRow("no rows") << 0 << 8 << qint64(1) << 0;
    QTest::newRow("one row, many threads") << 1 << 64 << qint64(1) << 1;
    QTest::newRow("fewer rows than threads") << 5 << 64 << qint64(1) << 5;
    // With enough rows and a tiny minimum size, the expected count is four bands per thread: 2 * 4
    // = 8 here and 3 * 4 = 12 below. A single thread gets one band instead.
    QTest::newRow("2 threads, 37 rows") << 37 << 2 << qint64(1) << 8;
    QTest::newRow("3 threads, 1001 rows") << 1001 << 3 << qint64(1) << 12;
    // Rows count as 100 bytes in the test, so a band needs at least 300 rows and 1000 rows give 3
    // bands, not 256.
    QTest::newRow("band size bounds the count") << 1000 << 64 << qint64(300 * 100) << 3;
}

void ScanTest::bands_cover_every_row_once() {
    QFETCH(int, rows);
    QFETCH(int, threads);
    QFETCH(qint64, min_band_bytes);
    const auto bands = bands_of(rows, 100, {threads, min_band_bytes});
    QTEST(int(bands.size()), "expected_bands");
    int next = 0;
    // Sorted bands must join without gap or overlap: each starts where the last ended, none is
    // empty, and the final end equals rows.
    for (const auto &[first, end] : bands) {
        QCOMPARE(first, next);
        QVERIFY(end > first);
        next = end;
    }
    QCOMPARE(next, rows);
}

void ScanTest::small_work_stays_on_the_calling_thread() {
    // Under the default band size a whole small picture is one band, run right here.
    const int width = 500, height = 500;
    std::vector<std::pair<int, int>> bands;
    std::thread::id ran_on;
    for_each_band(height, width, Parallelism::every_core(), [&](int first, int end) {
        ran_on = std::this_thread::get_id();
        bands.emplace_back(first, end);
    });
    QCOMPARE(bands, (std::vector<std::pair<int, int>>{{0, height}}));
    QCOMPARE(ran_on, std::this_thread::get_id());
}

void ScanTest::failing_band_is_reported_to_the_caller() {
    bool thrown = false;
    try {
        // These settings give 32 bands of at least one row each, so at least 16 of them start at
        // row 16 or later. Several may fail, yet the caller must catch one exception with its type
        // and text kept.
        for_each_band(64, 1, {8, 1}, [&](int first, int) {
            if (first >= 16)
                throw std::runtime_error("band failed");
        });
    } catch (const std::runtime_error &e) {
        // QByteArray makes this a comparison of text; two plain char pointers would be compared by
        // address.
        thrown = QByteArray(e.what()) == "band failed";
    }
    QVERIFY(thrown);
    // The pool is still usable afterwards.
    QCOMPARE(int(bands_of(64, 1, {8, 1}).size()), 32);
}

void ScanTest::parallel_scan_equals_one_thread_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("threads");
    // Band boundaries fall at uneven rows: no height divides by the band count.
    for (const auto &[width, height] : {std::pair{40, 1}, {40, 7}, {33, 421}, {700, 1009}}) {
        for (int threads : {1, 2, 64})
            QTest::addRow("%d x %d on %d threads", width, height, threads)
                << width << height << threads;
    }
}

void ScanTest::parallel_scan_equals_one_thread() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, threads);
    const Picture p = ragged_silhouette(width, height, unsigned(width * 7919 + height));
    // 0 makes nothing dark, 100 only part of the silhouette, 140 exactly the silhouette and 256
    // every pixel.
    for (int threshold : {0, 100, 140, 256}) {
        const Recorded one = scan(p, threshold);
        // A minimum band size of one byte lets even the smallest pictures be split.
        const Recorded many = scan(p, threshold, {threads, 1});
        QCOMPARE(many.marks, one.marks);
        QCOMPARE(many.widths, one.widths);
        QCOMPARE(many.result.diameter, one.result.diameter);
        QCOMPARE(many.result.height, one.result.height);
        QCOMPARE(many.result.volume, one.result.volume);
    }
}

void ScanTest::scans_from_several_threads_at_once() {
    // As the batch tool does: each of several threads scans its own picture, all of
    // them sharing the one pool.
    std::vector<Picture> pictures;
    std::vector<Recorded> expected;
    for (unsigned i = 0; i < 6; ++i) {
        pictures.push_back(ragged_silhouette(300, 211 + int(i) * 17, i));
        expected.push_back(scan(pictures.back(), 120));
    }
    // Sized before the threads start, so no element moves and each thread writes only its own one.
    std::vector<Recorded> got(pictures.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        threads.emplace_back([&, i] {
            for (int repeat = 0; repeat < 20; ++repeat)
                got[i] = scan(pictures[i], 120, {8, 1});
        });
    // Join before any QCOMPARE: a failed comparison returns from the function, and destroying a
    // thread that is still joinable ends the program.
    for (std::thread &t : threads)
        t.join();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        QCOMPARE(got[i].marks, expected[i].marks);
        QCOMPARE(got[i].widths, expected[i].widths);
        QCOMPARE(got[i].result.volume, expected[i].result.volume);
    }
}

void ScanTest::large_dark_square_volume_needs_64_bits() {
    Picture p;
    p.width = p.height = 1400;
    p.levels.assign(std::size_t(1400) * 1400, 0);
    const Recorded r = scan(p, 128);
    QCOMPARE(r.result.diameter, 1399);
    QCOMPARE(r.result.height, 1399);
    // Each row is 1399 wide, so its radius is 699.5. The sum is about 2152054862.4, just above
    // 2^31 = 2147483648, and far enough from a half that llround and half-to-even rounding agree.
    double volume = 0;
    for (int y = 0; y < 1400; ++y)
        volume += SLICE_PI * (699.5 * 699.5);
    QCOMPARE(r.result.volume, std::int64_t(std::llround(volume)));
    QVERIFY(r.result.volume > (std::int64_t(1) << 31));
}

void ScanTest::rounding_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("rounded");
    // Halves go to the even neighbour, so 0.5 and 2.5 go down while 1.5 goes up. Rounding half up
    // would give 1 and 3 for the first two.
    QTest::newRow("0.5") << 0.5 << qint64(0);
    QTest::newRow("1.5") << 1.5 << qint64(2);
    QTest::newRow("2.5") << 2.5 << qint64(2);
    QTest::newRow("122.5") << 122.5 << qint64(122);
    QTest::newRow("157.5") << 157.5 << qint64(158);
    QTest::newRow("2.4999") << 2.4999 << qint64(2);
    QTest::newRow("15.707963") << 15.707963 << qint64(16);
    QTest::newRow("3e12 + 0.5") << 3e12 + 0.5 << qint64(3000000000000);
}

void ScanTest::rounding() {
    QFETCH(double, value);
    QTEST(qint64(round_half_even(value)), "rounded");
}

void ScanTest::otsu_threshold_splits_the_modes_data() {
    // Any threshold above the dark group and up to the lightest group's first level splits the
    // pixels alike; the lowest such value is expected. For 30, 34, 38 against 180 and up that is
    // 39.
    QTest::addColumn<std::vector<int>>("levels");
    QTest::addColumn<int>("threshold");
    // Levels below the threshold are dark: 40 is dark, 200 is not.
    QTest::newRow("two levels") << std::vector<int>{40, 40, 40, 200, 200} << 41;
    QTest::newRow("two clusters") << std::vector<int>{30, 34, 38, 180, 190, 200, 210} << 39;
    QTest::newRow("one level: nothing dark") << std::vector<int>{90, 90, 90} << 90;
    QTest::newRow("black and white") << std::vector<int>{0, 255} << 1;
}

void ScanTest::otsu_threshold_splits_the_modes() {
    QFETCH(std::vector<int>, levels);
    Picture p;
    // One row with one pixel per level, so the histogram counts are simply those of the list.
    p.width = int(levels.size());
    p.height = 1;
    for (int level : levels)
        p.levels.push_back(std::uint8_t(level));
    QTEST(otsu_threshold(grey_histogram(p.view())), "threshold");
}

// The tests need no application object. The moc include below is required because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_APPLESS_MAIN(ScanTest)
#include "tst_scan.moc"
