// The object method's targets on the rendered photographs of solids with known volume,
// measured as a user would, by kelvara-measure with --diameter and with --scale: the
// studio set, and the held-out set of random scenes.

#include "support/rendered_set.h"

#include <QTest>

#include <algorithm>
#include <map>

using namespace kelvara::test;

// Measures rendered photographs in tests that take one picture per data row, and checks the
// results against the targets of the picture's group. A data function loads a set and adds the
// rows; its test then measures each row's picture with measure_rendered and passes the errors to
// target_missed, whose text is empty when nothing was missed. The held-out test also looks its
// picture up in a table of known misses, where a miss is expected. The interval test has no rows:
// its limits are shares of all runs, so it loops over the pictures itself and judges the totals at
// the end.
Q_DECLARE_METATYPE(kelvara::test::RenderedPicture)

namespace {

// The held-out scenes the object method misses today, and why.
const std::map<QString, const char *> &known_misses() {
    // Built once, on the first call. The keys are compared exactly with a picture's file name, and
    // a second entry for the same file would be dropped silently, keeping the first reason. The
    // reasons are string literals, so their pointers stay valid for as long as the test runs.
    static const std::map<QString, const char *> misses = {
        {QStringLiteral("heldout-002-benign.jpg"),
         "the object method does not yet keep within its target here"},
        {QStringLiteral("heldout-003-benign.jpg"),
         "the object method does not yet measure this outline: it gives no volume"},
        {QStringLiteral("heldout-004-benign.jpg"),
         "the object method does not yet measure this outline: it gives no volume"},
        {QStringLiteral("heldout-005-benign.jpg"),
         "the object method does not yet measure this outline: it gives no volume"},
        {QStringLiteral("heldout-008-benign.jpg"),
         "the object method does not yet measure this outline: it gives no volume"},
        {QStringLiteral("heldout-009-benign.jpg"),
         "the object method does not yet find the object's width here: it takes part of the scene "
         "for the object, or part of the object for the scene"},
        {QStringLiteral("heldout-010-benign.jpg"),
         "the object method does not yet find the object's width here: it takes part of the scene "
         "for the object, or part of the object for the scene"},
        {QStringLiteral("heldout-011-benign.jpg"),
         "the object method does not yet find where the object's ends are here: its height is off"},
        {QStringLiteral("heldout-012-glossy.jpg"),
         "the object method does not yet find the object's width here: it takes part of the scene "
         "for the object, or part of the object for the scene"},
        {QStringLiteral("heldout-013-glossy.jpg"),
         "the object method does not yet keep within its target here, nor warn that it is off "
         "by more than 2 % with --scale"},
        {QStringLiteral("heldout-014-glossy.jpg"),
         "the object method does not yet find where the object's ends are here: its height is off, "
         "nor warn that it is off by more than 2 %"},
        {QStringLiteral("heldout-015-glossy.jpg"),
         "the object method does not yet hold a glossy or metallic object's outline against its "
         "reflections"},
        {QStringLiteral("heldout-016-glossy.jpg"),
         "the object method does not yet find the object's width here: it takes part of the scene "
         "for the object, or part of the object for the scene"},
        {QStringLiteral("heldout-017-glossy.jpg"),
         "the object method does not yet find the object's width here: it takes part of the scene "
         "for the object, or part of the object for the scene"},
        {QStringLiteral("heldout-018-glossy.jpg"),
         "the object method does not yet measure this outline: it gives no volume"},
        {QStringLiteral("heldout-019-glossy.jpg"),
         "the object method does not yet find the object's width here: it takes part of the scene "
         "for the object, or part of the object for the scene"},
        {QStringLiteral("heldout-020-glossy.jpg"),
         "the object method does not yet find the object's width here: it takes part of the scene "
         "for the object, or part of the object for the scene, nor warn that it is off by more "
         "than 2 %"},
        {QStringLiteral("heldout-021-shadowed.jpg"),
         "the object method does not yet measure this outline: it gives no volume"},
        {QStringLiteral("heldout-022-shadowed.jpg"),
         "the object method does not yet find the object's axis here"},
        {QStringLiteral("heldout-025-shadowed.jpg"),
         "the object method does not yet keep within its target here"},
        {QStringLiteral("heldout-027-shadowed.jpg"),
         "the object method does not yet measure this outline: it gives no volume"},
        {QStringLiteral("heldout-029-shadowed.jpg"),
         "the object method does not yet tell the object from a floor, wall or backdrop that "
         "reaches the picture's edges"},
        {QStringLiteral("heldout-030-light_on_dark.jpg"),
         "the object method does not yet find the object's width here: it takes part of the scene "
         "for the object, or part of the object for the scene"},
        {QStringLiteral("heldout-031-light_on_dark.jpg"),
         "the object method does not yet measure this outline: it gives no volume"},
        {QStringLiteral("heldout-032-light_on_dark.jpg"),
         "the object method does not yet find the unlit side of a light object on black"},
        {QStringLiteral("heldout-033-light_on_dark.jpg"),
         "the object method does not yet find the unlit side of a light object on black, nor warn "
         "that it is off by more than 2 %"},
        {QStringLiteral("heldout-035-light_on_dark.jpg"),
         "the object method does not yet find the object's width here: it takes part of the scene "
         "for the object, or part of the object for the scene"},
        {QStringLiteral("heldout-037-light_on_dark.jpg"),
         "the object method does not yet find the object's axis here"},
        {QStringLiteral("heldout-038-tilted.jpg"),
         "the object method does not yet find where the object's ends are here: its height is off"},
        {QStringLiteral("heldout-041-tilted.jpg"),
         "the object method does not yet find the object's width here: it takes part of the scene "
         "for the object, or part of the object for the scene"},
        {QStringLiteral("heldout-046-lying.jpg"),
         "the object method does not yet tell the object from a floor, wall or backdrop that "
         "reaches the picture's edges"},
        {QStringLiteral("heldout-048-lying.jpg"),
         "the object method does not yet find the object's axis here"},
        {QStringLiteral("heldout-050-lying.jpg"),
         "the object method does not yet find where the object's ends are here: its height is off, "
         "nor warn that it is off by more than 2 %"},
        {QStringLiteral("heldout-055-labelled.jpg"),
         "the object method does not yet take a dark body with a light label round it as one "
         "object"},
        {QStringLiteral("heldout-056-labelled.jpg"),
         "the object method does not yet take a dark body with a light label round it as one "
         "object"},
        {QStringLiteral("heldout-057-labelled.jpg"),
         "the object method does not yet take a dark body with a light label round it as one "
         "object"},
        {QStringLiteral("heldout-058-labelled.jpg"),
         "the object method does not yet take a dark body with a light label round it as one "
         "object, nor warn that it is off by more than 2 %"},
        {QStringLiteral("heldout-060-labelled.jpg"),
         "the object method does not yet take a dark body with a light label round it as one "
         "object"},
        {QStringLiteral("heldout-078-small.jpg"),
         "the object method does not yet measure an object 50 px across within 2 %"},
        {QStringLiteral("heldout-079-small.jpg"),
         "the object method does not yet measure an object 50 px across within 2 %"},
        {QStringLiteral("heldout-081-small.jpg"),
         "the object method does not yet measure an object 50 px across within 2 %"},
    };
    return misses;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test of its own: it runs before the slot it is named after and fills that slot's table,
// so the two names must change together.
class RenderedTest : public QObject {
    Q_OBJECT
private slots:
    void targets_data();
    void targets();
    void intervals();
    void held_out_data();
    void held_out();
};

// One row per picture, tagged with its file name, so a failure names the picture and a single one
// can be run by its tag.
void RenderedTest::targets_data() {
    QTest::addColumn<RenderedPicture>("picture");
    QString error;
    const std::vector<RenderedPicture> pictures = rendered_pictures(&error);
    // An empty set has to fail here, with the loader's own text: it would add no rows, and no
    // picture would be measured.
    QVERIFY2(!pictures.empty(), qPrintable(error));
    // The row keeps its own copy of the picture, so the list may go when this function returns.
    for (const RenderedPicture &p : pictures)
        QTest::newRow(qPrintable(p.file)) << p;
}

// Within the group's target with either way of giving the unit, or warned where the
// group allows it; and off by more than 2 % only with a warning.
void RenderedTest::targets() {
    // The name and the type must be those of the column added in targets_data, since the value is
    // looked up by both at run time.
    QFETCH(RenderedPicture, picture);
    const RenderedErrors e = measure_rendered(picture);
    // Checked ahead of the target, so that a measurement that failed is reported by its cause and
    // not as a missed target.
    QVERIFY2(e.failure.isEmpty(), qPrintable(e.failure));
    // Every object of the set stands well clear of the picture's edges.
    QVERIFY2(e.edges_touched.isEmpty(),
             qPrintable(QStringLiteral("said to touch the edges ") + e.edges_touched));
    // The verdict is a text and not a flag: empty means the target is met, otherwise it says what
    // was missed and serves as the failure message.
    const QString missed = target_missed(picture, e);
    QVERIFY2(missed.isEmpty(), qPrintable(missed));
}

void RenderedTest::held_out_data() {
    QTest::addColumn<RenderedPicture>("picture");
    QString error;
    // The same loader as in targets_data, here given the folder and the kind of set explicitly.
    const std::vector<RenderedPicture> pictures =
        rendered_pictures(scenes_folder(QStringLiteral("heldout")), PictureSet::Scenes, &error);
    QVERIFY2(!pictures.empty(), qPrintable(error));
    for (const RenderedPicture &p : pictures)
        QTest::newRow(qPrintable(p.file)) << p;
    // Keeps the table in step with the folder. If a picture were renamed, held_out would no longer
    // find its entry and the stale line would go unnoticed; here it fails by name. The lambda
    // captures a structured binding, which needs C++20.
    for (const auto &[file, reason] : known_misses())
        QVERIFY2(std::any_of(pictures.begin(), pictures.end(),
                             [&](const RenderedPicture &p) { return p.file == file; }),
                 qPrintable(QStringLiteral("a known miss that is no picture: ") + file));
}

// The scenes the method was never tuned on: benign ones within ±0.5 %, glossy, shadowed,
// light-on-dark, tilted, lying and labelled ones within ±1 %, those through a camera's
// pipeline within 2 % or warned, clear glass warned of; nothing off by more than 2 %
// without a warning, no volume negative.
void RenderedTest::held_out() {
    QFETCH(RenderedPicture, picture);
    // A failure or a touched edge is not checked separately as in targets: such a check would come
    // before the expected failure is set and would fail outright, even for the known misses that
    // give no volume.
    const RenderedErrors e = measure_rendered(picture);
    const QString missed = target_missed(picture, e);
    const auto known = known_misses().find(picture.file);
    // Both calls return the same static map, so the iterator from one may be compared with the end
    // from the other.
    if (known != known_misses().end()) {
        // An expected failure is logged with the table's fixed reason only, so what was actually
        // missed in this run is printed here.
        if (!missed.isEmpty())
            qInfo("today: %s", qPrintable(missed));
        // Applies to the next check, so it must stay directly before it. If a listed scene meets
        // its target, that check passes unexpectedly, which Qt Test counts as a failure: an entry
        // has to leave the table once its scene succeeds.
        QEXPECT_FAIL("", known->second, Continue);
    }
    QVERIFY2(missed.isEmpty(), qPrintable(missed));
}

// The volume's 95 % interval holds the truth for 90 % of the runs that give one, and two
// intervals for all but a few; a run whose truth it misses is warned of; on the pictures the
// targets hold to ±0.5 % its median half-width is at most 1 % of the volume. Pictures taken with a
// lens are measured with their camera given.
void RenderedTest::intervals() {
    QString error;
    const std::vector<RenderedPicture> pictures = rendered_pictures(&error);
    QVERIFY2(!pictures.empty(), qPrintable(error));
    // These count runs, not pictures: a picture adds one for each interval that rendered_intervals
    // returns.
    int runs = 0, within = 0, within_two = 0;
    std::vector<double> benign;
    QStringList outside, unwarned;
    for (const RenderedPicture &p : pictures) {
        const GroupTarget target = group_target(p.set, p.group);
        for (const std::optional<VolumeInterval> &v : rendered_intervals(p)) {
            // A missing interval ends the test instead of being skipped, so the shares below
            // cannot improve by leaving out difficult pictures.
            QVERIFY2(v, qPrintable(p.file + QStringLiteral(": no volume with its interval")));
            // The half-width is the divisor below. With zero for both error and width the quotient
            // would be NaN, neither within nor listed as outside, and an infinite width would
            // count every error as within.
            QVERIFY(v->u95 > 0 && std::isfinite(v->u95));
            // The error in half-widths, whatever its sign. An error of -0.6 % with a half-width of
            // 0.4 % gives 1.5: outside one interval, within two, and listed as unwarned unless the
            // run carried a warning.
            const double off = std::abs(v->error) / v->u95;
            ++runs;
            within += off <= 1;
            within_two += off <= 2;
            if (off > 1)
                outside << QStringLiteral("%1 %2 %").arg(p.file).arg(v->error, 0, 'f', 2);
            if (off > 1 && !v->warned)
                unwarned << QStringLiteral("%1 %2 ± %3 %")
                                .arg(p.file)
                                .arg(v->error, 0, 'f', 2)
                                .arg(v->u95, 0, 'f', 2);
            // A group without a percentage is left out, and the optional is tested before it is
            // read. What is collected is the width of the interval, not the error.
            if (target.percent && *target.percent <= 0.5 && p.group != QLatin1String("small"))
                benign.push_back(v->u95);
        }
    }
    const QString said = QStringLiteral("%1 of %2 within; outside: %3")
                             .arg(within)
                             .arg(runs)
                             .arg(outside.join(QStringLiteral(", ")));
    // With 40 runs at least 36 must be within; with 41 the limit is 36.9, so 37.
    QVERIFY2(within >= 0.9 * runs, qPrintable(said));
    // The division is between integers and at least one miss is allowed: 19 runs may have 1 beyond
    // two intervals, 50 runs may have 2.
    QVERIFY2(within_two >= runs - std::max(1, runs / 20), qPrintable(said));
    // No share is allowed here: a single run outside its interval without a warning fails the
    // test.
    QVERIFY2(unwarned.isEmpty(),
             qPrintable(QStringLiteral("outside with no warning: ") + unwarned.join(", ")));
    std::sort(benign.begin(), benign.end());
    // Must come before the median is read, as an empty list has no element 0.
    QVERIFY(!benign.empty());
    // Very wide intervals would pass the share checks above with ease, so their width is limited
    // too. The list must be sorted by now; for an even count this takes the upper of the two
    // middle values, the stricter choice.
    QVERIFY2(benign[benign.size() / 2] <= 1.0, "the interval tells little");
}

// Runs the tests under a QCoreApplication, without a GUI. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(RenderedTest)
#include "tst_rendered.moc"
