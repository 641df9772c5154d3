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

QTEST_GUILESS_MAIN(RenderedTest)
#include "tst_rendered.moc"
