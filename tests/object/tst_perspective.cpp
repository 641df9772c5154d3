// The camera model on physically rendered photographs taken close up and from above:
// black solids on white (tests/data/perspective, made by its render_perspective.py), and
// the studio photographs of tests/data/rendered taken with a lens (shading, a floor and
// its shadows), each folder with its truth.csv.

#include "analysis/measurement.h"
#include "picture/grey_copy.h"
#include "picture/light_curve.h"
#include "support/rendered_set.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace kelvara;

namespace {

struct Picture {
    QString path;
    QString file;
    double diameter = 0;
    double height = 0;
    double volume = 0;
    double distance = 0;
    double pitch = 0;
    double focal = 0;
};

QList<Picture> black_on_white() {
    const QString folder = QStringLiteral(KELVARA_TEST_DATA "/perspective/");
    QFile truth(folder + QStringLiteral("truth.csv"));
    if (!truth.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(truth.fileName()));
    QList<Picture> all;
    truth.readLine();
    while (!truth.atEnd()) {
        const QStringList cells = QString::fromUtf8(truth.readLine()).trimmed().split(',');
        if (cells.size() < 9)
            continue;
        all.append({folder + cells[0], cells[0], cells[2].toDouble(), cells[3].toDouble(),
                    cells[4].toDouble(), cells[6].toDouble(), cells[7].toDouble(),
                    cells[8].toDouble()});
    }
    return all;
}

// Those of the studio photographs taken with a lens; the scale is the one at the aim point.
QList<Picture> studio() {
    QString error;
    const std::vector<test::RenderedPicture> rendered = test::rendered_pictures(&error);
    if (rendered.empty())
        qFatal("%s", qPrintable(error));
    QList<Picture> all;
    for (const test::RenderedPicture &r : rendered)
        if (r.camera_distance > 0)
            all.append({test::rendered_path(r), r.file, r.diameter, r.height, r.volume,
                        r.camera_distance, r.camera_pitch, r.scale * r.camera_distance});
    return all;
}

std::optional<Measurement> measure(const Picture &p, bool by_scale,
                                   std::optional<CameraGeometry> camera) {
    const QImage image(p.path);
    QString error;
    const QImage grey = make_grey_copy(image, &error);
    MeasureOptions options;
    options.method = Method::Object;
    options.threshold.reset();
    // The black solids are written in linear light, and say so in their gAMA chunk.
    options.light_curve = light_curve_of(image.colorSpace());
    if (by_scale)
        options.pixels_per_unit = p.focal / p.distance;
    else
        options.true_diameter = p.diameter;
    options.camera = camera;
    return measure_grey(grey_view(grey), options, &error);
}

} // namespace

Q_DECLARE_METATYPE(Picture)

class PerspectiveTest : public QObject {
    Q_OBJECT
private slots:
    void volume_with_the_camera_data();
    void volume_with_the_camera();
    void intervals_with_the_camera();
};

void PerspectiveTest::volume_with_the_camera_data() {
    QTest::addColumn<Picture>("picture");
    QTest::addColumn<bool>("by_scale");
    const QList<Picture> plain = black_on_white();
    const QList<Picture> photographs = studio();
    QVERIFY(plain.size() >= 50);
    QVERIFY(photographs.size() >= 19);
    for (const Picture &p : plain + photographs) {
        QTest::addRow("%s, --diameter", qPrintable(p.file)) << p << false;
        QTest::addRow("%s, --scale", qPrintable(p.file)) << p << true;
    }
}

// Given where the camera stood, the volume is within 1 % on every picture, shadows on the
// floor and all, and within 0.5 % for a level camera; the pixel results and warnings are
// those without it, and only the real results, the residual and the doubts of a side-on
// view change.
void PerspectiveTest::volume_with_the_camera() {
    QFETCH(Picture, picture);
    QFETCH(bool, by_scale);
    const auto plain = measure(picture, by_scale, std::nullopt);
    const auto seen = measure(picture, by_scale, CameraGeometry{picture.distance, picture.pitch});
    QVERIFY(plain && plain->object && plain->object_real);
    QVERIFY(seen && seen->object && seen->object_real);
    QVERIFY(!plain->fit_residual);
    QVERIFY2(seen->fit_residual && *seen->fit_residual < 1, "the fit's residual");
    QCOMPARE(seen->object->volume, plain->object->volume);
    QCOMPARE(seen->object->diameter, plain->object->diameter);
    // The camera accounts for what only a side-on view would doubt.
    std::vector<std::string> side_on = plain->warnings;
    std::erase_if(side_on, doubts_only_a_side_on_view);
    QCOMPARE(seen->warnings, side_on);
    const double error = seen->object_real->volume / picture.volume - 1;
    const double target = picture.pitch == 0 ? 0.005 : 0.01;
    QVERIFY2(
        std::abs(error) <= target,
        qPrintable(QStringLiteral("volume off by %1 % (without the camera %2 %)")
                       .arg(100 * error, 0, 'f', 2)
                       .arg(100 * (plain->object_real->volume / picture.volume - 1), 0, 'f', 2)));
}

// With the camera given, the volume's 95 % interval holds the truth for 90 % of the runs
// and two intervals for all but a few; its residual widens it.
void PerspectiveTest::intervals_with_the_camera() {
    int runs = 0, within = 0, within_two = 0;
    QStringList outside;
    for (const Picture &p : black_on_white() + studio())
        for (const bool by_scale : {false, true}) {
            const auto seen = measure(p, by_scale, CameraGeometry{p.distance, p.pitch});
            QVERIFY(seen && seen->object_real);
            const std::optional<double> u95 = seen->object_real->u95.volume;
            QVERIFY2(u95 && *u95 > 0, qPrintable(p.file));
            const double off = std::abs(seen->object_real->volume - p.volume) / *u95;
            ++runs;
            within += off <= 1;
            within_two += off <= 2;
            if (off > 1)
                outside << QStringLiteral("%1 (%2)").arg(p.file).arg(off, 0, 'f', 2);
        }
    const QString said =
        QStringLiteral("%1 of %2 within: %3").arg(within).arg(runs).arg(outside.join(", "));
    QVERIFY2(within >= 0.9 * runs, qPrintable(said));
    QVERIFY2(within_two >= runs - std::max(1, runs / 20), qPrintable(said));
}

QTEST_APPLESS_MAIN(PerspectiveTest)
#include "tst_perspective.moc"
