// Times the object method of kelvara-measure on a large JPEG against a bare decode of
// the same file: the method (grey copy included) on one thread may cost at most one more
// decode, and the window's Measure (the same, on all cores) at most half of one. The same
// bottle lit from the left, its lit side nearly as light as the ground, is read at two
// thresholds, and timed apart.

#include "bench_common.h"
#include "object/object_measure.h"
#include "picture/grey_copy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

using namespace kelvara;
using kelvara::bench::best_seconds;
using kelvara::bench::REPEATS;

namespace {

constexpr double LIMIT = 1.0;
constexpr double PARALLEL_LIMIT = 0.5;

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const int width = argc > 1 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    QTemporaryDir folder;
    const QString path = kelvara::bench::write_bottle_jpeg(folder.path(), width, height);
    std::printf("%d x %d JPEG (%.1f megapixels), best of %d\n", width, height,
                width * double(height) / 1e6, REPEATS);

    const QString side_lit_path =
        kelvara::bench::write_bottle_jpeg(folder.path(), width, height, true);

    QImage decoded;
    const double decode = best_seconds([&] { decoded = QImageReader(path).read(); });
    const QImage side_lit = QImageReader(side_lit_path).read();
    QString error;
    ObjectMeasurement m, lit;
    // As the window measures, the grey copy on every core too; as the batch tool measures
    // one picture a job, all on one.
    Parallelism grey_threads = Parallelism::every_core();
    auto method_on = [&](const QImage &picture, ObjectMeasurement &out) {
        const QImage grey = make_grey_copy(picture, &error, grey_threads);
        out = measure_object(grey_view(grey), ObjectOptions{});
    };
    auto method = [&] { method_on(decoded, m); };
    auto lit_method = [&] { method_on(side_lit, lit); };
    const int threads = cv::getNumThreads();
    const double parallel = best_seconds(method);
    const double lit_parallel = best_seconds(lit_method);
    cv::setNumThreads(1);
    grey_threads = Parallelism{};
    const double single = best_seconds(method);
    const double lit_single = best_seconds(lit_method);
    // The camera model, fitted to that outline as a picture taken from 0.8 m, 7 degrees
    // above, the scale solved from a true diameter of 100 (mm).
    std::optional<PerspectiveResults> seen;
    std::string failure;
    const double camera = best_seconds([&] {
        seen = perspective_real_units(m, width, height, CameraGeometry{800, 7}, 100.0, std::nullopt,
                                      &failure);
    });
    cv::setNumThreads(threads);

    std::printf("bare decode                        %8.4f s\n", decode);
    const auto ratio = [decode](const char *what, double seconds, double limit) {
        const bool within = seconds / decode <= limit;
        std::printf("%-35s%8.4f s   ratio %6.3f   (at most %.1f)  %s\n", what, seconds,
                    seconds / decode, limit, within ? "ok" : "TOO SLOW");
        return within;
    };
    const std::string all = " on " + std::to_string(threads) + " threads";
    ratio(("object method, OpenCV" + all).c_str(), parallel, PARALLEL_LIMIT);
    const bool ok = ratio("object method, OpenCV on 1 thread", single, LIMIT);
    ratio(("side lit, two readings" + all).c_str(), lit_parallel, PARALLEL_LIMIT);
    const bool lit_ok = ratio("side lit, two readings, 1 thread", lit_single, LIMIT);
    const bool camera_ok = ratio("camera model fit, 1 thread", camera, LIMIT);
    std::printf("found %d, diameter %.2f px, height %.2f px, %d parts left out\n", int(m.found),
                m.diameter, m.height, m.parts_left_out);
    std::printf("fit: %d edge points, residual %.3f px, volume sd %.2g %%\n", m.fit.points,
                m.fit.residual_rms, m.volume > 0 ? 100 * m.fit.volume_sd / m.volume : 0.0);
    std::printf("side lit: diameter %.2f px, height %.2f px, %zu other readings\n", lit.diameter,
                lit.height, lit.fit.alternatives.size());
    if (seen)
        std::printf("camera model: residual %.3f px, %zu outline points\n", seen->fit_residual,
                    m.left_edge.size() + m.right_edge.size());
    else
        std::printf("camera model not fitted: %s\n", failure.c_str());
    return ok && camera_ok && lit_ok && seen ? 0 : 1;
}
