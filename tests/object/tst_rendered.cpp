// The object method's targets on the rendered photographs of solids with known volume,
// measured as a user would, by kelvara-measure with --diameter and with --scale.

#include "support/rendered_set.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using namespace kelvara::test;

Q_DECLARE_METATYPE(kelvara::test::RenderedPicture)

class RenderedTest : public QObject {
    Q_OBJECT
private slots:
    void targets_data();
    void targets();
    void intervals();
};

void RenderedTest::targets_data() {
    QTest::addColumn<RenderedPicture>("picture");
    QString error;
    const std::vector<RenderedPicture> pictures = rendered_pictures(&error);
    QVERIFY2(!pictures.empty(), qPrintable(error));
    for (const RenderedPicture &p : pictures)
        QTest::newRow(qPrintable(p.file)) << p;
}

// Within the group's target with either way of giving the unit, or warned where the
// group allows it; and off by more than 2 % only with a warning.
void RenderedTest::targets() {
    QFETCH(RenderedPicture, picture);
    const RenderedErrors e = measure_rendered(picture);
    QVERIFY2(e.failure.isEmpty(), qPrintable(e.failure));
    // Every object of the set stands well clear of the picture's edges.
    QVERIFY2(e.edges_touched.isEmpty(),
             qPrintable(QStringLiteral("said to touch the edges ") + e.edges_touched));
    const bool warned = !e.warnings.isEmpty();
    const GroupTarget target = group_target(picture.group);
    QVERIFY2(target.percent || target.warned_instead,
             qPrintable(QStringLiteral("no target for group ") + picture.group));
    if (!e.volume || !e.scale_volume) {
        QVERIFY2(warned && target.warned_instead, "no volume in the unit");
        return;
    }
    const QString said = QStringLiteral("volume %1 % with --diameter, %2 % with --scale; "
                                        "warnings: \"%3\"")
                             .arg(*e.volume, 0, 'f', 3)
                             .arg(*e.scale_volume, 0, 'f', 3)
                             .arg(e.warnings);
    const double worst = std::max(std::abs(*e.volume), std::abs(*e.scale_volume));
    if (worst > 2)
        QVERIFY2(warned, qPrintable(QStringLiteral("off by more than 2 % unwarned: ") + said));
    if (target.warned_instead && warned)
        return;
    if (!target.percent)
        QVERIFY2(warned, qPrintable(QStringLiteral("not warned: ") + said));
    else
        QVERIFY2(worst <= *target.percent,
                 qPrintable(QStringLiteral("beyond ±%1 %: ").arg(*target.percent) + said));
}

// The volume's 95 % interval holds the truth for 90 % of the runs that give one, and two
// intervals for all but a few; on the pictures the targets hold to ±0.5 % its median
// half-width is at most 1 % of the volume. Pictures taken with a lens are measured with
// their camera given.
void RenderedTest::intervals() {
    QString error;
    const std::vector<RenderedPicture> pictures = rendered_pictures(&error);
    QVERIFY2(!pictures.empty(), qPrintable(error));
    int runs = 0, within = 0, within_two = 0;
    std::vector<double> benign;
    QStringList outside;
    for (const RenderedPicture &p : pictures) {
        const GroupTarget target = group_target(p.group);
        for (const std::optional<VolumeInterval> &v : rendered_intervals(p)) {
            QVERIFY2(v, qPrintable(p.file + QStringLiteral(": no volume with its interval")));
            QVERIFY(v->u95 > 0 && std::isfinite(v->u95));
            const double off = std::abs(v->error) / v->u95;
            ++runs;
            within += off <= 1;
            within_two += off <= 2;
            if (off > 1)
                outside << QStringLiteral("%1 %2 %").arg(p.file).arg(v->error, 0, 'f', 2);
            if (target.percent && *target.percent <= 0.5 && p.group != QLatin1String("small"))
                benign.push_back(v->u95);
        }
    }
    const QString said = QStringLiteral("%1 of %2 within; outside: %3")
                             .arg(within)
                             .arg(runs)
                             .arg(outside.join(QStringLiteral(", ")));
    QVERIFY2(within >= 0.9 * runs, qPrintable(said));
    QVERIFY2(within_two >= runs - std::max(1, runs / 20), qPrintable(said));
    std::sort(benign.begin(), benign.end());
    QVERIFY(!benign.empty());
    QVERIFY2(benign[benign.size() / 2] <= 1.0, "the interval tells little");
}

QTEST_GUILESS_MAIN(RenderedTest)
#include "tst_rendered.moc"
