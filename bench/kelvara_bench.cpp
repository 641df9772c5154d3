// Times the window's loads, one after another until each picture is shown, its first
// and second measurement and threshold step on a large picture against a bare decode of
// the same file, the view's repaints at several zooms, the grey copy and the scan on one
// thread and on every core, and the scan against one read pass over its grey bytes.

#include "app/kelvara.h"
#include "bench_common.h"
#include "core/bands.h"
#include "core/scan.h"
#include "picture/grey_copy.h"
#include "picture/image_file.h"
#include "platform/memory.h"
#include "view/canvas.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

using namespace kelvara;
using kelvara::bench::bare_decode_seconds;
using kelvara::bench::best_seconds;
using kelvara::bench::write_bottle_jpeg;
using kelvara::bench::write_ellipse_jpeg;
using kelvara::bench::write_ellipse_png;

namespace {

// A repaint at any zoom, to keep scrolling and zooming smooth.
constexpr double REPAINT_LIMIT = 0.020;

bool report(const char *what, double seconds, double against, double limit) {
    const double ratio = seconds / against;
    const bool ok = ratio <= limit;
    std::printf("%-16s %8.4f s   ratio %6.3f   (at most %.2f)  %s\n", what, seconds, ratio, limit,
                ok ? "ok" : "TOO SLOW");
    return ok;
}

// Peak memory of one load and one measurement, as a user's session has them; the timed
// repeats later hold the previous picture while the next one decodes.
void report_peak_memory(Kelvara &window, long long base_kib) {
    window.load_image();
    window.measure();
    QCoreApplication::processEvents();
    const double decoded_mib = double(window.loaded_image().sizeInBytes()) / (1024.0 * 1024.0);
    const double peak_mib = double(platform::peak_resident_kib() - base_kib) / 1024.0;
    std::printf("peak memory above start: %.0f MiB for a decoded picture of %.0f MiB "
                "(%.2f times)\n",
                peak_mib, decoded_mib, peak_mib / decoded_mib);
}

// Paints of a widget's viewport counted as they end.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Painted once this event is handled, which the caller's loop waits for.
            painted = true;
        }
        return false;
    }
};

// What a user waits for: from the load's start, in a shown window that holds the last
// picture, until the new picture is first painted in the new view.
void load_until_painted(Kelvara &window) {
    window.load_image();
    auto *canvas = window.findChild<Canvas *>(QStringLiteral("main_canvas"));
    PaintWatch watch;
    canvas->viewport()->installEventFilter(&watch);
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
}

// The window's own steps, each against the bare decode.
bool report_window_steps(Kelvara &window, double decode) {
    load_until_painted(window);
    // Each load replaces the picture the one before it loaded.
    bool ok = report("next loads", best_seconds([&] { load_until_painted(window); }), decode, 1.1);
    QCoreApplication::processEvents();
    // Each time on a fresh load, as a user measures a picture first: grey copy and scan.
    ok &= report("measure", best_seconds([&] { window.load_image(); }, [&] { window.measure(); }),
                 decode, 0.15);
    QCoreApplication::processEvents();
    // The grey copy is kept from the measurement above: this is the scan and the display.
    int level = 100;
    ok &=
        report("second measure",
               best_seconds([&] { window.threshold_changed(level++); }, [&] { window.measure(); }),
               decode, 0.05);
    QCoreApplication::processEvents();
    ok &=
        report("threshold step",
               best_seconds([&] { window.measure(); }, [&] { window.threshold_changed(level++); }),
               decode, 0.1);
    return ok;
}

// Repaints of the whole view with the marks shown, at zooms from the picture's own size
// up and down to the whole picture fitted in the view, each against a fixed limit. The
// first repaint at a zoom below 1 makes the reduced copy that zoom draws from, when no
// earlier zoom made it: it is timed apart, once.
bool report_repaints(Kelvara &window) {
    window.resize(1600, 1000);
    window.measure();
    QCoreApplication::processEvents();
    auto *canvas = window.findChild<Canvas *>(QStringLiteral("main_canvas"));
    QWidget *viewport = canvas->viewport();
    std::printf("repaints of a %d x %d view, marks shown:\n", viewport->width(),
                viewport->height());
    const long long before_kib = platform::resident_kib();
    // At its own size, the view starts on the left edge of the ellipse, half-way down.
    const QImage &picture = window.loaded_image();
    canvas->horizontalScrollBar()->setValue(picture.width() / 5 - viewport->width() / 2);
    canvas->verticalScrollBar()->setValue(picture.height() / 2 - viewport->height() / 2);
    bool ok = true;
    const auto repaint_at = [&](const QString &name, const std::function<void()> &zoom) {
        zoom();
        QElapsedTimer clock;
        clock.start();
        viewport->repaint();
        const double first = double(clock.nsecsElapsed()) * 1e-9;
        // What follows the first repaint: a reduced copy it left to be made, and the
        // repaint that then shows it.
        clock.restart();
        QCoreApplication::processEvents();
        const double settled = double(clock.nsecsElapsed()) * 1e-9;
        const double again = best_seconds([&] { viewport->repaint(); });
        const bool fast = again <= REPAINT_LIMIT && first <= REPAINT_LIMIT;
        std::printf("  zoom %-14s %7.4f s, the first %7.4f s   (at most %.3f)  %-8s then "
                    "%.4f s for a copy made after it\n",
                    qPrintable(name), again, first, REPAINT_LIMIT, fast ? "ok" : "TOO SLOW",
                    settled);
        ok &= fast;
    };
    const QPointF centre = QPointF(viewport->width(), viewport->height()) / 2;
    const auto zoom_to = [&](qreal zoom) {
        repaint_at(QString::number(zoom), [&] { canvas->set_zoom(zoom, centre); });
    };
    for (const qreal zoom : {1.0, 2.0, 8.0, 32.0})
        zoom_to(zoom);
    // Fitted straight from the picture's own size: its reduced copy is made from the
    // picture.
    canvas->zoom_to_actual_size();
    repaint_at(QStringLiteral("fitted"), [&] { canvas->zoom_to_fit(); });
    // Then step by step from the picture's own size, each reduced copy made from the
    // finer one before it.
    canvas->zoom_to_actual_size();
    for (const qreal zoom : {0.7071, 0.5, 0.25, 0.125, 1.0 / 16, 1.0 / 64})
        zoom_to(zoom);
    std::printf("  reduced copies made: %.0f MiB\n",
                double(platform::resident_kib() - before_kib) / 1024.0);
    canvas->zoom_to_actual_size();
    return ok;
}

// The measurement core on its own, on one thread and on every core.
bool report_core_steps(const QImage &image) {
    QString error;
    QImage grey;
    const Parallelism every_core = Parallelism::every_core();
    // The previous copy is dropped before the clock starts, as a load drops the window's.
    const auto drop = [&] { grey = QImage(); };
    const double grey_one = best_seconds(drop, [&] { grey = make_grey_copy(image, &error); });
    const double grey_all =
        best_seconds(drop, [&] { grey = make_grey_copy(image, &error, every_core); });
    std::printf("%-16s %8.4f s on 1 thread, %.4f s on %d (%.1f times faster)\n", "grey copy",
                grey_one, grey_all, every_core.threads, grey_one / grey_all);
    const GreyView view = grey_view(grey);
    ScanResult result;
    const auto scan_on = [&](const Parallelism &parallelism) {
        return best_seconds([&] {
            result = scan_silhouette(
                view, 128, 210, [](int, int) {}, [](int) {}, parallelism);
        });
    };
    const double scan_one = scan_on({});
    const double scan_all = scan_on(every_core);
    std::printf("%-16s %8.4f s on 1 thread, %.4f s on %d (%.1f times faster)\n", "scan", scan_one,
                scan_all, every_core.threads, scan_one / scan_all);
    unsigned sum = 0;
    const double read_pass = best_seconds([&] {
        // A local total, so that the loop is not held back by stores through sum.
        unsigned total = 0;
        for (int y = 0; y < view.height; ++y) {
            const std::uint8_t *row = view.row(y);
            for (int x = 0; x < view.width; ++x)
                total += row[x];
        }
        sum = total;
    });
    std::printf("%-16s %8.4f s   (checksum %u)\n", "grey read pass", read_pass, sum);
    const bool ok = report("scan alone", scan_one, read_pass, 2.0);
    std::printf("results: diameter %lld, height %lld, volume %lld\n", (long long)result.diameter,
                (long long)result.height, (long long)result.volume);
    return ok;
}

// The window's Measure by the object method on a camera-sized picture, each time on a
// fresh load as a user measures: grey copy, object method, marks, display and results.
bool report_object_measure(const QString &folder) {
    const QString path = write_bottle_jpeg(folder, 6000, 4000);
    const double decode = bare_decode_seconds({path});
    std::printf("6000 x 4000 bottle JPEG: bare decode %.4f s\n", decode);
    Kelvara window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.set_file_chooser([&](QWidget *) { return path; });
    window.show();
    window.findChild<QCheckBox *>(QStringLiteral("object_method_box"))->setChecked(true);
    const bool ok =
        report("object measure",
               best_seconds([&] { window.load_image(); }, [&] { window.measure(); }), decode, 0.5);
    QCoreApplication::processEvents();
    return ok;
}

// The window's load of a camera-sized PNG, which goes through the program's own libpng
// calls, against Qt's reader on the same file.
bool report_png_load(const QString &folder) {
    const QString path = write_ellipse_png(folder + QStringLiteral("/ellipse.png"), 6000, 4000);
    const double decode = bare_decode_seconds({path});
    std::printf("6000 x 4000 ellipse PNG of %.1f MB: bare decode %.4f s\n",
                double(QFile(path).size()) / 1e6, decode);
    Kelvara window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.set_file_chooser([&](QWidget *) { return path; });
    window.show();
    load_until_painted(window);
    const bool ok =
        report("png load, shown", best_seconds([&] { load_until_painted(window); }), decode, 1.1);
    QCoreApplication::processEvents();
    return ok;
}

} // namespace

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int side = argc > 1 ? std::atoi(argv[1]) : 10000;

    QTemporaryDir folder;
    const QString path =
        write_ellipse_jpeg(folder.path() + QStringLiteral("/ellipse.jpg"), side, side);
    std::printf("picture: %d x %d dark ellipse, JPEG of %.1f MB\n", side, side,
                double(QFile(path).size()) / 1e6);

    QImageReader::setAllocationLimit(0);
    const double decode = bare_decode_seconds({path});
    std::printf("%-16s %8.4f s   (%d cores)\n", "bare decode", decode, core_count());

    platform::reset_peak_resident();
    const long long base_kib = platform::resident_kib();
    bool ok = true;
    {
        Kelvara window;
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.set_file_chooser([&](QWidget *) { return path; });
        window.show();
        QCoreApplication::processEvents();
        // Into an empty window, once.
        QElapsedTimer clock;
        clock.start();
        load_until_painted(window);
        ok &= report("first load", double(clock.nsecsElapsed()) * 1e-9, decode, 1.1);
        report_peak_memory(window, base_kib);
        ok &= report_window_steps(window, decode);
        ok &= report_repaints(window);
        ok &= report_core_steps(window.loaded_image());
    }
    ok &= report_object_measure(folder.path());
    ok &= report_png_load(folder.path());
    return ok ? 0 : 1;
}
