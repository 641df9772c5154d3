// Times kelvara-measure on batches of pictures against a bare decode of the same files,
// measures its peak memory and page faults, and runs the OpenCV peer script beside it.
// Every figure comes from this one run; it never fails CI (see docs/speed.md).

#include "bench_common.h"
#include "core/bands.h"
#include "picture/grey_copy.h"
#include "picture/grey_rows.h"
#include "picture/raster_grey.h"
#include "picture/row_reader.h"
#include "platform/process_usage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace kelvara;
using kelvara::bench::bare_decode_seconds;
using kelvara::bench::best_seconds;
using kelvara::bench::REPEATS;
using kelvara::bench::write_ellipse_jpeg;

namespace {

// At this count a cost of 0.1 ms a file adds up to a whole second, well clear of the noise of one
// program start.
constexpr int SMALL_PNGS = 10000;
// Must stay twice the ten pictures of ten_run below: the page fault figure divides the difference
// of the two runs by a literal 10.
constexpr int PICTURES_24MP = 20;

// The measured usage of one program together with what it printed, so that a time and the results
// it belongs to are kept or dropped as one.
struct Run : platform::ProgramUsage {
    QByteArray out;
};

// Runs a program with its standard output in a file, and reads it back.
Run run(const QStringList &command, const QString &out_path) {
    // The base part is filled from the measurement and out starts empty. Reading the file below
    // relies on the program having ended when this call returns.
    Run result{platform::run_program_measured(command, out_path), {}};
    QFile out(out_path);
    // If the file cannot be opened, out stays empty, which peer_seconds answers with -1.
    if (out.open(QIODevice::ReadOnly))
        result.out = out.readAll();
    return result;
}

// Several programs at once; the wall time until the last has ended.
double run_together(const std::vector<QStringList> &commands, const QString &folder,
                    std::vector<Run> *runs) {
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    // Sized before the first thread starts: each thread then writes only its own element, and the
    // vector never moves under them, so no lock is needed.
    runs->assign(commands.size(), Run{});
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference, which holds because every thread is joined before the function returns.
    for (std::size_t i = 0; i < commands.size(); ++i)
        threads.emplace_back([&, i] {
            (*runs)[i] = run(commands[i], QStringLiteral("%1/out%2.txt").arg(folder).arg(i));
        });
    for (std::thread &t : threads)
        t.join();
    return double(clock.nsecsElapsed()) * 1e-9;
}

// Keeps the whole Run of the fastest repeat, so its peak memory, page faults and output come from
// the same run as its time. The repeats share one output file, which run() reads back before the
// next repeat writes to it.
Run best_run(const QStringList &command, const QString &out) {
    Run best;
    // Longer than any real run, so that the first repeat replaces it.
    best.seconds = 1e300;
    for (int i = 0; i < REPEATS; ++i) {
        const Run r = run(command, out);
        if (r.seconds < best.seconds)
            best = r;
    }
    return best;
}

// Prints one ratio beside its limit and returns whether it holds; main gathers the answers for its
// exit code. The limit itself still passes: 0.80 against "at least 0.80" is ok, while 1.15 against
// "at most 1.10" is MISSED.
bool report(const char *what, double ratio, double limit, bool at_most) {
    const bool ok = at_most ? ratio <= limit : ratio >= limit;
    std::printf("  %-58s %7.3f   (%s %.2f)  %s\n", what, ratio, at_most ? "at most" : "at least",
                limit, ok ? "ok" : "MISSED");
    return ok;
}

// Makes folder/stem-0.jpg, folder/stem-1.jpg and so on. QFile::copy does not overwrite a file, so
// each call in one folder needs a stem of its own, as "p" and "m" are below.
QStringList copies(const QString &source, const QString &folder, const QString &stem, int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/%2-%3.jpg").arg(folder, stem).arg(i);
        QFile::copy(source, path);
        paths << path;
    }
    return paths;
}

// The grey rows as the batch tool streams them, against the window's grey copy.
bool same_grey_as_window(const QString &path) {
    QImageReader reader(path);
    QString error;
    const QImage grey = make_grey_copy(reader.read(), &error);
    // A picture that either side cannot read counts as different, so the "NO" that main prints can
    // also mean a failed read.
    RowReader rows;
    if (grey.isNull() || !rows.open(path))
        return false;
    std::vector<std::uint8_t> band;
    int y = 0;
    for (int n; (n = rows.read_band()) > 0; y += n) {
        // The band is packed, with row r starting at r * width, while QImage pads its lines to a
        // multiple of four bytes. The rows are therefore compared one at a time over the width
        // alone, not as one block.
        band.resize(std::size_t(n) * std::size_t(rows.width()));
        if (!grey_rows(rows.band(), 0, n, band.data(), rows.width(), &error))
            return false;
        for (int r = 0; r < n; ++r)
            if (!std::equal(band.begin() + std::ptrdiff_t(r) * rows.width(),
                            band.begin() + std::ptrdiff_t(r + 1) * rows.width(),
                            grey.constScanLine(y + r)))
                return false;
    }
    // The loop also ends when reading fails, so matching rows are not enough: a stream that
    // stopped after row 9000 of 10000 must not pass as identical.
    return !rows.failed() && y == grey.height();
}

// The peer's time on its pictures, from its own report (without the interpreter's
// start); with several processes, from the first one's start to the last one's end.
double peer_seconds(const std::vector<Run> &runs) {
    // Start values that the first run replaces; the list must hold at least one run. Two reports
    // "seconds 1.5 10.0 11.5" and "seconds 1.6 10.2 11.8" give 11.8 - 10.0 = 1.8 s. This needs all
    // the processes to report their times on one shared clock.
    double first = 1e300, last = 0;
    for (const Run &r : runs) {
        // Trimmed first, since a closing line break would otherwise make the last line an empty
        // one.
        const QList<QByteArray> words = r.out.trimmed().split('\n').last().split(' ');
        // The length is tested before any word is read. A time of -1 in the printed figures thus
        // stands for a report that could not be read.
        if (words.size() < 4 || words[0] != "seconds")
            return -1;
        first = std::min(first, words[2].toDouble());
        last = std::max(last, words[3].toDouble());
    }
    return last - first;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    // Zero lifts Qt's limit on the memory of one decoded image, which the large picture, at about
    // 381 MiB, could run into.
    QImageReader::setAllocationLimit(0);
    const QString tool = QStringLiteral(KELVARA_MEASURE_BINARY);
    const QString peer = QStringLiteral(KELVARA_PEER_SCRIPT);
    // The file is looked for first, so that no process is started without an interpreter; the
    // import then tells whether the module itself loads.
    const bool with_peer = QFile::exists("/usr/bin/python3") &&
                           run({"/usr/bin/python3", "-c", "import cv2"}, "/dev/null").succeeded;
    const int cores = core_count();
    // Removes the pictures and output files when main ends, so it has to outlive every run below.
    QTemporaryDir folder;
    const QString dir = folder.path();
    bool ok = true;

    std::printf("batch benchmark: kelvara-measure against a bare QImageReader decode; %d cores\n",
                cores);
    if (!with_peer)
        std::printf("(no python3-opencv: the peer's figures are left out)\n");

    // One 100-megapixel JPEG, streamed.
    const QString big = write_ellipse_jpeg(dir + "/big.jpg", 10000, 10000);
    // Four bytes a pixel, as in a 32-bit QImage: 400,000,000 bytes.
    const double decoded_bytes = 10000.0 * 10000.0 * 4.0;
    const Run big_run = best_run({tool, big}, dir + "/big.txt");
    std::printf("\none 10000 x 10000 JPEG (%.1f MB): %.3f s, peak RSS %.0f MiB for a decoded "
                "picture of %.0f MiB\n",
                double(QFile(big).size()) / 1e6, big_run.seconds, double(big_run.peak_kib) / 1024,
                decoded_bytes / 1048576.0);
    std::printf("  streamed grey levels identical to the window's: %s\n",
                same_grey_as_window(big) ? "yes" : "NO");
    // The limit of 0.25 is 100,000,000 bytes, about 95 MiB. One whole grey copy at a byte a pixel
    // would use all of that by itself, so the ratio holds only while the tool works in bands.
    ok &= report("peak RSS / decoded picture size", double(big_run.peak_kib) * 1024 / decoded_bytes,
                 0.25, true);
    if (with_peer) {
        // run_together serves here for its list of runs, which peer_seconds takes; its wall time
        // is dropped because it includes the interpreter's start.
        std::vector<Run> colour, grey;
        run_together({{"/usr/bin/python3", peer, big}}, dir, &colour);
        run_together({{"/usr/bin/python3", peer, "--grey", big}}, dir, &grey);
        const double peer_colour = peer_seconds(colour);
        const double peer_grey = peer_seconds(grey);
        std::printf("  peer: colour read %.3f s (peak RSS %.0f MiB), greyscale read %.3f s\n",
                    peer_colour, double(colour[0].peak_kib) / 1024, peer_grey);
        std::printf("  %-58s %7.3f\n", "tool / peer's colour read (below 1: the tool is ahead)",
                    big_run.seconds / peer_colour);
        std::printf("  %-58s %7.3f\n", "tool / peer's greyscale read (the file's own luma)",
                    big_run.seconds / peer_grey);
        // The results are taken from the second line of the tool's output and the first line of
        // the peer's. value() gives an empty text where a line is absent, where indexing would go
        // out of range.
        std::printf("  tool's results: %s",
                    big_run.out.split('\n').value(1).simplified().append('\n').constData());
        std::printf("  peer's results: %s\n", colour[0].out.split('\n').value(0).constData());
    }

    // 24-megapixel JPEGs, one job and every core.
    const QString one = write_ellipse_jpeg(dir + "/24mp.jpg", 6000, 4000);
    const QStringList twenty = copies(one, dir, "p", PICTURES_24MP);
    // As many pictures a job as the single job measures, so that both runs last about as
    // long and the program's start and the last pictures weigh alike in both.
    const QStringList many = copies(one, dir, "m", 16 * cores);
    const double decode = bare_decode_seconds({one});
    RowReader rows;
    const double streamed_decode = best_seconds([&] {
        rows.open(one);
        while (rows.read_band() > 0) {
        }
    });
    // The decoder's own scaling on this machine: the same streamed decode on every core.
    const auto decode_on_threads = [&](int threads, int per_thread) {
        return best_seconds([&] {
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t)
                workers.emplace_back([&] {
                    // One reader for each thread, since a reader holds the state of the picture it
                    // has open; the threads share only the path.
                    RowReader reader;
                    for (int i = 0; i < per_thread; ++i) {
                        reader.open(one);
                        while (reader.read_band() > 0) {
                        }
                    }
                });
            for (std::thread &worker : workers)
                worker.join();
        });
    };
    // The work grows with the threads, so times alone do not compare. With 8 cores, 0.8 s for 4
    // decodes on one thread and 1.0 s for 32 on eight give 0.8 * 8 / 1.0 = 6.4 times the
    // throughput.
    const double decoder_scaling = decode_on_threads(1, 4) * cores / decode_on_threads(cores, 4);
    // The first ten of the same twenty pictures. Subtracting this run from the one of twenty
    // cancels the faults of the program's start: 5000 and 5300 faults would mean 30 for each added
    // picture.
    const Run ten_run =
        best_run(QStringList{tool, "--jobs", "1"} + twenty.mid(0, 10), dir + "/ten.txt");
    const Run single = best_run(QStringList{tool, "--jobs", "1"} + twenty, dir + "/single.txt");
    const Run all =
        best_run(QStringList{tool, "--jobs", QString::number(cores)} + many, dir + "/all.txt");
    const double per_picture = single.seconds / PICTURES_24MP;
    const double single_rate = PICTURES_24MP / single.seconds;
    const double all_rate = double(many.size()) / all.seconds;
    std::printf("\n6000 x 4000 JPEG (%.1f MB): bare decode %.4f s, the tool's streamed decode "
                "alone %.4f s\n",
                double(QFile(one).size()) / 1e6, decode, streamed_decode);
    std::printf("  streamed grey levels identical to the window's: %s\n",
                same_grey_as_window(one) ? "yes" : "NO");
    std::printf("  --jobs 1, %d pictures: %.3f s, %.4f s a picture; peak RSS %.0f MiB\n",
                PICTURES_24MP, single.seconds, per_picture, double(single.peak_kib) / 1024);
    std::printf("  page faults: %ld for 10 pictures, %ld for 20 (%.0f for each added picture)\n",
                ten_run.minor_faults, single.minor_faults,
                double(single.minor_faults - ten_run.minor_faults) / 10.0);
    std::printf("  --jobs %d, %lld pictures: %.3f s (%.1f pictures a second); peak RSS %.0f MiB\n",
                cores, (long long)many.size(), all.seconds, all_rate, double(all.peak_kib) / 1024);
    std::printf("  the streamed decode alone on %d threads runs %.1f times as fast as on one "
                "(%.2f of %d)\n",
                cores, decoder_scaling, decoder_scaling / cores, cores);
    ok &= report("--jobs 1: time a picture / bare decode", per_picture / decode, 1.1, true);
    // With 8 cores, 20 pictures in 4 s are 5 a second for one job, and 128 in 4 s are 32 a second
    // for all: 32 / (8 * 5) = 0.8, just within the limit.
    ok &= report("all cores: throughput / (cores x single-job throughput)",
                 all_rate / (cores * single_rate), 0.8, false);
    if (with_peer) {
        std::vector<Run> serial, parallel;
        run_together({QStringList{"/usr/bin/python3", peer} + twenty}, dir, &serial);
        // One command for each core, dealt the pictures in turn: with 4 cores the first gets
        // pictures 0, 4, 8 and so on. As many holds 16 for each core, the shares come out equal.
        std::vector<QStringList> shares(std::size_t(cores), QStringList{"/usr/bin/python3", peer});
        for (qsizetype i = 0; i < many.size(); ++i)
            shares[std::size_t(i % cores)] << many.at(i);
        run_together(shares, dir, &parallel);
        const double peer_serial = peer_seconds(serial);
        const double peer_parallel = peer_seconds(parallel);
        std::printf("  peer, one process: %.3f s for %d pictures; %d processes: %.3f s for %lld\n",
                    peer_serial, PICTURES_24MP, cores, peer_parallel, (long long)many.size());
        std::printf("  %-58s %7.3f\n", "tool / peer, one at a time (below 1: the tool is ahead)",
                    single.seconds / peer_serial);
        std::printf("  %-58s %7.3f\n", "tool / peer, every core", all.seconds / peer_parallel);
    }

    // Many small PNGs: what each file costs beyond its decode.
    QStringList small;
    // The two remainders give 35 different rectangles. The furthest reaches x = 54 and y = 40, so
    // each lies wholly inside the 64 x 48 picture.
    for (int i = 0; i < SMALL_PNGS; ++i) {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(220, 215, 200));
        QPainter painter(&picture);
        painter.fillRect(8 + i % 7, 4, 40, 36 - i % 5, QColor(30, 30, 30));
        painter.end();
        small << QStringLiteral("%1/s%2.png").arg(dir).arg(i);
        picture.save(small.back(), "PNG");
    }
    const double small_decode = bare_decode_seconds(small);
    RowReader small_reader;
    const double small_streamed = best_seconds([&] {
        for (const QString &path : small) {
            small_reader.open(path);
            while (small_reader.read_band() > 0) {
            }
        }
    });
    // All the paths go on one command line, whose length the system limits; that bounds how far
    // SMALL_PNGS can be raised.
    const Run small_run = best_run(QStringList{tool, "--jobs", "1"} + small, dir + "/small.txt");
    // Seconds spread over the files, in ms: 12 s against a decode of 7 s is 5 / 10000 * 1000 = 0.5
    // ms a file. The program's start is part of it, spread the same way.
    const double overhead_ms = (small_run.seconds - small_decode) / SMALL_PNGS * 1000;
    std::printf("\n%d PNGs of 64 x 48: bare decode %.3f s, the tool at --jobs 1 %.3f s\n",
                SMALL_PNGS, small_decode, small_run.seconds);
    ok &= report("per-file overhead beyond the decode, in ms", overhead_ms, 1.0, true);
    std::printf("  %-58s %7.3f\n", "per-file overhead beyond the tool's own streamed decode, ms",
                (small_run.seconds - small_streamed) / SMALL_PNGS * 1000);

    std::printf("\nTimings on a shared machine are noisy: each is the best of %d.\n", REPEATS);
    return ok ? 0 : 1;
}
