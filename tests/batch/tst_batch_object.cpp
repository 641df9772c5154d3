// kelvara-measure --method object, through the built program.

#include "support/png_files.h"
#include "support/program_run.h"
#include "support/solids.h"

#include "batch/batch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace kelvara::test;

namespace {

// Takes the first row of a JSON array. Text that does not parse, or an empty array, gives an empty
// object rather than a crash, so a run that printed nothing shows up as failed comparisons in the
// calling test.
QJsonObject first_json(const QString &text) {
    return QJsonDocument::fromJson(text.toUtf8()).array().at(0).toObject();
}

// The warnings of a JSON row, joined as the table and csv join them.
QString warnings_text(const QJsonObject &row) {
    // A row with an empty list gives an empty string, which the camera tests compare with
    // QString() to say that nothing was warned.
    QStringList warnings;
    for (const QJsonValue &warning : row.value("warnings").toArray())
        warnings << warning.toString();
    return warnings.join("; ");
}

// The order counts: the csv and table headers are compared with this list as it stands, while JSON
// is checked by key count and by name. The table's header is split at spaces, so a name here must
// not contain one.
const QStringList OBJECT_COLUMNS{"file",
                                 "image_width",
                                 "image_height",
                                 "threshold",
                                 "diameter_px",
                                 "diameter_px_u95",
                                 "height_px",
                                 "height_px_u95",
                                 "volume_px",
                                 "volume_px_u95",
                                 "area_px",
                                 "area_px_u95",
                                 "tilt_deg",
                                 "parts_left_out",
                                 "left_out_area_px",
                                 "edges_touched",
                                 "warnings",
                                 "diameter_real",
                                 "diameter_real_u95",
                                 "height_real",
                                 "height_real_u95",
                                 "volume_real",
                                 "volume_real_u95",
                                 "area_real",
                                 "area_real_u95",
                                 "given_diameter",
                                 "given_scale",
                                 "orientation"};

// A disc 120 px across of level 40 on a ground of 230, its edge pixels mixed in the
// levels themselves: levels that are light, as a linear picture has them.
QImage linear_disc(int side) {
    // One byte a pixel, so the levels computed below are stored as they are, with no palette or
    // colour conversion between.
    QImage levels(side, side, QImage::Format_Grayscale8);
    // For a side of 200 the centre is 99.7 on both axes, off the pixel grid. The disc then runs
    // from 39.7 to 159.7 across its middle, so the edge pixel at 40 is about 0.8 covered and the
    // one at 160 about 0.2: opposite edges do not share one rounding.
    const double centre = side / 2.0 - 0.3;
    constexpr int SUB = 8;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            int hits = 0;
            // Pixel x spans x - 0.5 to x + 0.5, and its 64 sample points lie at the middles of an
            // 8 x 8 grid, from -0.4375 to +0.4375 about its centre. Each comparison adds 1 for a
            // point nearer than the radius of 60.
            for (int j = 0; j < SUB; ++j)
                for (int i = 0; i < SUB; ++i)
                    hits += std::hypot(x - 0.5 + (i + 0.5) / SUB - centre,
                                       y - 0.5 + (j + 0.5) / SUB - centre) < 60;
            // The cast comes before the division, which would otherwise be one of integers and
            // lose all part coverage.
            const double covered = double(hits) / (SUB * SUB);
            // The mix is linear in the covered share: 32 of 64 points give 40 x 0.5 + 230 x 0.5 =
            // 135, the level of the true edge. Results stay within 40 to 230, so the narrowing to
            // a byte loses nothing but the fraction.
            levels.scanLine(y)[x] = std::uint8_t(std::lround(40 * covered + 230 * (1 - covered)));
        }
    }
    return levels;
}

} // namespace

// The tests share one rendered cylinder, made by initTestCase before the others run, and read it
// without changing it. Tests that need another picture write it under a name of their own in the
// same folder, so that none depends on another having run.
class BatchObjectTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void every_format_has_the_object_columns_in_full_precision();
    void intervals_beside_their_values();
    void interval_options_need_their_number_data();
    void interval_options_need_their_number();
    void scale_gives_real_units_without_a_true_diameter();
    void threshold_is_otsus_on_the_evened_picture_unless_given();
    void a_picture_cut_by_its_edge_is_flagged_and_measured();
    void an_upright_object_shows_its_tilt_without_a_sign();
    void marks_show_outline_axis_and_parts_left_out();
    void camera_corrects_the_real_results_and_adds_the_residual();
    void camera_that_cannot_be_fitted_leaves_the_real_results_empty();
    void camera_at_a_wrong_distance_is_warned();
    void edges_follow_the_light_curve_a_png_declares_data();
    void edges_follow_the_light_curve_a_png_declares();

private:
    // Removed with its contents when the test object goes, so the paths made from it are good for
    // the whole run of the class.
    QTemporaryDir folder_;
    Scene scene_;
    // Kept beside the saved file because it holds the truth to compare with: the solid's volume,
    // and the pixels as they were before any marks.
    Rendered cylinder_;
    QString cylinder_path_;
};

// A check that fails here makes Qt Test skip the test functions, so they can rely on the folder
// and the picture being there.
void BatchObjectTest::initTestCase() {
    QVERIFY(folder_.isValid());
    scene_.solid = Solid::Cylinder;
    // The first test reads this angle back from scene_ and allows half a degree about it, so it
    // can be changed here alone as long as the object still counts as upright.
    scene_.tilt_degrees = 3;
    scene_.dirt = true;
    scene_.vignetting = 0.4;
    cylinder_ = render_scene(scene_);
    cylinder_path_ = folder_.filePath("cylinder.png");
    QVERIFY(cylinder_.image.save(cylinder_path_));
}

void BatchObjectTest::every_format_has_the_object_columns_in_full_precision() {
    // The diameter of 200 puts the real results in the scene's own units, which is why the
    // measured volume can be held against the rendered one with no conversion.
    const QStringList arguments{"--method", "object", "--diameter", "200", cylinder_path_};
    const ProgramRun json_run = run_tool(QStringList{"--format", "json"} + arguments);
    QCOMPARE(json_run.status, 0);
    const QJsonObject json = first_json(json_run.out);
    // The count and the names together make the two sets equal: a column too many fails here, a
    // missing one in the loop below.
    QCOMPARE(json.keys().size(), OBJECT_COLUMNS.size());
    for (const QString &column : OBJECT_COLUMNS)
        QVERIFY2(json.contains(column), qPrintable(column));
    const double volume = json.value("volume_real").toDouble();
    QVERIFY(std::abs(volume - cylinder_.volume) / cylinder_.volume < 0.005);
    QVERIFY(std::abs(json.value("tilt_deg").toDouble() - scene_.tilt_degrees) < 0.5);
    QVERIFY(json.value("parts_left_out").toInt() > 0);
    QVERIFY(json.value("left_out_area_px").toInt() > 0);
    // Compared with an empty array, not by its size, so that a null or a missing column fails as
    // well.
    QCOMPARE(json.value("edges_touched"), QJsonValue(QJsonArray()));
    QCOMPARE(json.value("warnings"), QJsonValue(QJsonArray()));
    QCOMPARE(json.value("given_diameter"), QJsonValue(200));
    // QJsonValue() is JSON's null. A missing key reads as undefined, which is not equal to null,
    // so the column must be there and empty.
    QCOMPARE(json.value("given_scale"), QJsonValue());

    const QString csv = run_tool(QStringList{"--format", "csv"} + arguments).out;
    QCOMPARE(csv.section("\r\n", 0, 0).split(','), OBJECT_COLUMNS);
    // A plain split at commas holds while no field contains one; the warnings, the likeliest to,
    // were just found to be empty for this picture.
    const QStringList values = csv.section("\r\n", 1, 1).split(',');
    const QString jsonl = run_tool(QStringList{"--format", "jsonl"} + arguments).out;
    // A line of jsonl is an object by itself, not an array of rows, so first_json would find
    // nothing in it.
    const QJsonObject line = QJsonDocument::fromJson(jsonl.toUtf8()).object();
    for (const char *column : {"diameter_px", "volume_px", "area_px", "tilt_deg", "volume_real"}) {
        const double value = json.value(column).toDouble();
        // The same 15 significant digits in each.
        QCOMPARE(values.at(OBJECT_COLUMNS.indexOf(column)).toDouble(), value);
        QCOMPARE(line.value(column).toDouble(), value);
        // A whole number would look the same however few decimals were printed, so the comparisons
        // above prove full precision only for a value with a fraction.
        QVERIFY(value != std::round(value));
    }

    // The text ends in a newline, and skipping empty parts drops the empty piece after it: what is
    // left is the header and one row.
    const QStringList table = run_tool(arguments).out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(table.size(), 2);
    QCOMPARE(table.at(0).split(' ', Qt::SkipEmptyParts), OBJECT_COLUMNS);
    // The table shows two decimals. The two spaces at the end close the number: without them an
    // interval printed with more digits would match too.
    QVERIFY(table.at(1).contains(
        QString::number(json.value("diameter_px").toDouble(), 'f', 2) + " ± " +
        QString::number(json.value("diameter_px_u95").toDouble(), 'f', 2) + "  "));
}

// Each result's interval beside it: in the table as "± x", in csv and JSON a number of
// its own; the diameter given has none unless given one, and its half-width widens the
// others by their power of it.
void BatchObjectTest::intervals_beside_their_values() {
    const QStringList object{"--method", "object", "--format", "json", "--diameter", "200"};
    const QJsonObject exact = first_json(run_tool(object + QStringList{cylinder_path_}).out);
    const QJsonObject given =
        first_json(run_tool(object + QStringList{"--diameter-u95", "2", cylinder_path_}).out);
    // The diameter_real_u95 column is left out because it is null for an exact diameter and is
    // checked by itself below. The pixel columns do not depend on the diameter, so the comparison
    // allows them to be equal.
    for (const char *column : {"diameter_px_u95", "height_px_u95", "volume_px_u95", "area_px_u95",
                               "height_real_u95", "volume_real_u95", "area_real_u95"}) {
        const double u95 = exact.value(column).toDouble();
        QVERIFY2(u95 > 0 && std::isfinite(u95), column);
        QVERIFY2(given.value(column).toDouble() >= u95, column);
    }
    QCOMPARE(exact.value("diameter_real_u95"), QJsonValue());
    QCOMPARE(given.value("diameter_real_u95").toDouble(), 2.0);
    // A diameter known to 1 % gives the volume at least 3 %.
    QVERIFY(given.value("volume_real_u95").toDouble() >=
            0.03 * given.value("volume_real").toDouble());
    // Without the half-width the same volume is known to better than 1 %, so the 3 % above comes
    // from the diameter given and not from the measurement.
    QVERIFY(exact.value("volume_real_u95").toDouble() <
            0.01 * exact.value("volume_real").toDouble());
    // The same with the scale.
    const QJsonObject scale =
        first_json(run_tool({"--method", "object", "--format", "json", "--scale", "4",
                             "--scale-u95", "0.04", cylinder_path_})
                       .out);
    // 0.04 of 4 is 1 %, and a length is divided by the scale once, so the diameter takes over that
    // 1 % in full.
    QVERIFY(scale.value("diameter_real_u95").toDouble() >=
            0.01 * scale.value("diameter_real").toDouble());

    const QString csv =
        run_tool({"--method", "object", "--format", "csv", "--diameter", "200", cylinder_path_})
            .out;
    const QStringList names = csv.section("\r\n", 0, 0).split(',');
    const QStringList values = csv.section("\r\n", 1, 1).split(',');
    QCOMPARE(values.at(names.indexOf("volume_px_u95")).toDouble(),
             exact.value("volume_px_u95").toDouble());
    // What is null in JSON is an empty field in csv, neither a zero nor a word.
    QCOMPARE(values.at(names.indexOf("diameter_real_u95")), QString());

    // The rows method's numbers are the scan's: no interval.
    const QString rows = run_tool({"--format", "csv", "--diameter", "200", cylinder_path_}).out;
    QVERIFY(!rows.section("\r\n", 0, 0).contains("_u95"));
}

// Qt Test calls this function before the test of the same name without "_data", then runs that
// test once for each row added here.
void BatchObjectTest::interval_options_need_their_number_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("diameter's without it")
        << QStringList{"--method", "object", "--scale", "4", "--diameter-u95", "1"}
        << "--diameter-u95 needs --diameter";
    QTest::newRow("scale's without it")
        << QStringList{"--method", "object", "--diameter", "4", "--scale-u95", "1"}
        << "--scale-u95 needs --scale";
    // The diameter is there, so the method is the one thing amiss and the message must name it.
    QTest::newRow("rows method") << QStringList{"--diameter", "4", "--diameter-u95", "1"}
                                 << "--diameter-u95 needs --method object";
    QTest::newRow("negative") << QStringList{"--method", "object",         "--diameter",
                                             "4",        "--diameter-u95", "-1"}
                              << "--diameter-u95 takes a half-width above 0";
}

void BatchObjectTest::interval_options_need_their_number() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const ProgramRun run = run_tool(arguments << cylinder_path_);
    // Any status but 0 will do; what is fixed is the message. Standard output must stay empty too,
    // so that a script reading it does not take a refused call for a result.
    QVERIFY(run.status != 0);
    QVERIFY2(run.err.contains(error), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void BatchObjectTest::scale_gives_real_units_without_a_true_diameter() {
    const QJsonObject json = first_json(
        run_tool({"--method", "object", "--scale", "4", "--format", "json", cylinder_path_}).out);
    // The scale is in pixels a unit, so a length is divided by 4, an area by 4 x 4 = 16 and a
    // volume by 4 x 4 x 4 = 64. QCOMPARE allows doubles a relative difference of about 1e-12, so
    // the order in which the program divides does not matter.
    QCOMPARE(json.value("diameter_real").toDouble(), json.value("diameter_px").toDouble() / 4);
    QCOMPARE(json.value("height_real").toDouble(), json.value("height_px").toDouble() / 4);
    QCOMPARE(json.value("volume_real").toDouble(), json.value("volume_px").toDouble() / 64);
    QCOMPARE(json.value("area_real").toDouble(), json.value("area_px").toDouble() / 16);

    // A scale so small that a unit is beyond a double's range of pixels: results too.
    const QJsonObject tiny = first_json(
        run_tool({"--method", "object", "--scale", "1e-320", "--format", "json", cylinder_path_})
            .out);
    // Even one pixel divided by 1e-320 would be 1e320, above the largest double of about 1.8e308.
    // JSON has no number for infinity, so it stands there as a string; toString() of a number
    // would be empty and fail.
    for (const char *column : {"diameter_real", "height_real", "volume_real", "area_real"})
        QCOMPARE(tiny.value(column).toString(), QStringLiteral("inf"));
}

void BatchObjectTest::threshold_is_otsus_on_the_evened_picture_unless_given() {
    const QStringList object{"--method", "object", "--format", "json", cylinder_path_};
    const int otsu = first_json(run_tool(object).out).value("threshold").toInt();
    // Were Otsu's level 128 for this picture, the test could not tell it from the default of the
    // other method.
    QVERIFY(otsu != 128); // the rows method's default
    QCOMPARE(first_json(run_tool(QStringList{"--threshold", "otsu"} + object).out)
                 .value("threshold")
                 .toInt(),
             otsu);
    const QJsonObject given = first_json(run_tool(QStringList{"--threshold", "90"} + object).out);
    QCOMPARE(given.value("threshold").toInt(), 90);
    // With no method named the rows method runs, and its threshold must not be touched by the
    // object method's choice.
    const int rows =
        first_json(run_tool({"--format", "json", cylinder_path_}).out).value("threshold").toInt();
    QCOMPARE(rows, 128);
}

void BatchObjectTest::a_picture_cut_by_its_edge_is_flagged_and_measured() {
    Scene scene;
    scene.solid = Solid::Egg;
    scene.cut = 0.1;
    const Rendered egg = render_scene(scene);
    const QString path = folder_.filePath("egg.png");
    QVERIFY(egg.image.save(path));
    const ProgramRun run =
        run_tool({"--method", "object", "--format", "json", "--diameter", "200", path});
    QCOMPARE(run.status, 0);
    const QJsonObject json = first_json(run.out);
    // The whole list is compared, so another edge reported beside the right one fails too.
    QCOMPARE(json.value("edges_touched"), QJsonValue(QJsonArray{"right"}));
    const QJsonArray warnings = json.value("warnings").toArray();
    // The count and the order are both fixed: the edge first, then how the cut rows were measured.
    // The csv check below relies on that order.
    QCOMPARE(warnings.size(), 2);
    QVERIFY(warnings.at(0).toString().contains("touches the picture's right edge"));
    QVERIFY(warnings.at(1).toString().contains("measured on their free side"));
    // The table and csv join the lists.
    const ProgramRun csv =
        run_tool({"--method", "object", "--format", "csv", "--diameter", "200", path});
    const QString row = csv.out.section("\r\n", 1, 1);
    // The edges and the warnings are neighbouring columns, so one search with the commas on both
    // sides checks the two fields and the "; " between the warnings.
    QVERIFY2(row.contains(",right," + warnings.at(0).toString() + "; " + warnings.at(1).toString() +
                          ","),
             qPrintable(row));
    // A cut object is allowed 1 %, twice what the whole cylinder is allowed in the first test.
    QVERIFY(std::abs(json.value("volume_real").toDouble() - egg.volume) / egg.volume < 0.01);
}

void BatchObjectTest::an_upright_object_shows_its_tilt_without_a_sign() {
    // The sample's axis comes out a hair below zero, the rounding of the search for it:
    // the table must not say "-0.00", nor the others -6.7e-14.
    const QString sample = QStringLiteral(KELVARA_SAMPLES "/cylinder.png");
    const ProgramRun run = run_tool({"--method", "object", sample});
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // Each interval, "± x", stands beside its value under its own name.
    const QStringList header = lines.at(0).split(' ', Qt::SkipEmptyParts);
    // Taking out "± " makes each interval a word of its own, like its name in the header. Left in,
    // the four signs before the tilt would shift its place by four.
    const QStringList row = QString(lines.at(1))
                                .replace(QStringLiteral("± "), QString())
                                .split(' ', Qt::SkipEmptyParts);
    // With value() an index that is not there gives an empty string, so a missing column fails the
    // comparison instead of stopping the program.
    QCOMPARE(row.value(header.indexOf("tilt_deg")), QStringLiteral("0.00"));
    const ProgramRun csv = run_tool({"--method", "object", "--format", "csv", sample});
    QCOMPARE(csv.out.section("\r\n", 1, 1).split(',').value(header.indexOf("tilt_deg")),
             QStringLiteral("0"));
    // The comma is part of the search: it ends the number, so "0.00" or a tiny fraction does not
    // match.
    QVERIFY(run_tool({"--method", "object", "--format", "jsonl", sample})
                .out.contains(QLatin1String("\"tilt_deg\":0,")));
}

void BatchObjectTest::marks_show_outline_axis_and_parts_left_out() {
    const QString marks = folder_.filePath("marks");
    const ProgramRun run = run_tool({"--method", "object", "--marks", marks, cylinder_path_});
    QCOMPARE(run.status, 0);
    // A file that is missing or cannot be read gives a null image, which the comparison of sizes
    // catches.
    const QImage marked(marks + '/' + kelvara::marks_file_name(cylinder_path_));
    QCOMPARE(marked.size(), cylinder_.image.size());
    int red = 0, blue = 0, orange = 0;
    for (int y = 0; y < marked.height(); ++y) {
        for (int x = 0; x < marked.width(); ++x) {
            const QColor c = marked.pixelColor(x, y);
            // A grey pixel has equal channels and counts as none of the three. The margins keep
            // red and orange apart: (255, 165, 0) is only 90 above its green, so it is not red,
            // and pure red has no green above its blue, so it is not orange.
            red += c.red() > c.green() + 100 && c.red() > c.blue() + 100;
            blue += c.blue() > c.red() + 100;
            orange += c.red() > 150 && c.green() > c.blue() + 50 && c.red() > c.green() + 30;
        }
    }
    // The outline runs round the object (about 2 x (200 + 240) pixels), the axis down it.
    QVERIFY2(red > 800, qPrintable(QString::number(red)));
    QVERIFY2(blue > 100, qPrintable(QString::number(blue)));
    QVERIFY2(orange > 10, qPrintable(QString::number(orange)));
    // The picture itself is left as it was beside the marks.
    QCOMPARE(marked.pixelColor(2, 2), cylinder_.image.pixelColor(2, 2));
}

// A picture taken from 0.8 m, 7 degrees above: the pixel columns stay as they are, the
// real ones come from the camera model, and its residual follows them.
void BatchObjectTest::camera_corrects_the_real_results_and_adds_the_residual() {
    const QString picture =
        QStringLiteral(KELVARA_TEST_DATA "/perspective/cylinder-50mm-pitch7.png");
    // The diameter is in metres because the camera's distance is: both must be in one unit for the
    // model.
    const QStringList plain{"--method", "object", "--diameter", "0.1", "--format", "json", picture};
    const QJsonObject without = first_json(run_tool(plain).out);
    const ProgramRun run =
        run_tool(plain + QStringList{"--camera-distance", "0.8", "--camera-pitch=7"});
    QCOMPARE(run.status, 0);
    const QJsonObject with = first_json(run.out);
    QCOMPARE(with.keys().size(), OBJECT_COLUMNS.size() + 1);
    QVERIFY(!without.contains("fit_residual_px"));
    // Compared as JSON values, so without the leeway that QCOMPARE gives to doubles: the camera
    // options must not change the pixel results at all.
    for (const char *column : {"diameter_px", "height_px", "volume_px", "area_px"})
        QCOMPARE(with.value(column), without.value(column));
    // Seen from above, its top shows as an ellipse; the camera model accounts for that.
    QVERIFY2(warnings_text(without).contains("not a side-on view"),
             qPrintable(warnings_text(without)));
    QCOMPARE(warnings_text(with), QString());
    // The solid of truth.csv: a cylinder 0.1 across and 0.14 high, of 512 sides.
    const double volume = 0.001099557;
    // The uncorrected volume has to be clearly wrong, or the next check would pass with a camera
    // model that did nothing.
    QVERIFY(std::abs(without.value("volume_real").toDouble() / volume - 1) > 0.015);
    QVERIFY(std::abs(with.value("volume_real").toDouble() / volume - 1) < 0.01);
    QVERIFY(std::abs(with.value("height_real").toDouble() / 0.14 - 1) < 0.01);
    QVERIFY(with.value("fit_residual_px").toDouble() < 1);
    // Its interval holds the truth, and is the narrower for the ellipse accounted for.
    const double u95 = with.value("volume_real_u95").toDouble();
    QVERIFY(std::abs(with.value("volume_real").toDouble() - volume) <= u95);
    QVERIFY(u95 < without.value("volume_real_u95").toDouble());

    // A scale takes the place of the diameter here and no pitch is given: the residual's column
    // depends on neither. Only the header is looked at.
    const QString csv = run_tool(QStringList{"--format=csv", "--method=object", "--scale=2222",
                                             "--camera-distance=0.8", picture})
                            .out.section("\r\n", 0, 0);
    QStringList with_residual = OBJECT_COLUMNS;
    // The residual stands after the last real result and before the given values, which is where a
    // reader of the csv by position must expect it.
    with_residual.insert(with_residual.indexOf("area_real_u95") + 1, "fit_residual_px");
    QCOMPARE(csv.split(','), with_residual);
}

// Leaning far from upright, the object does not stand before the camera as the model
// has it: no real results, and a warning that says why.
void BatchObjectTest::camera_that_cannot_be_fitted_leaves_the_real_results_empty() {
    // A copy, so that the shared scene keeps its 3 degrees for the other tests. The lean is the
    // one thing changed.
    Scene leaning = scene_;
    leaning.tilt_degrees = 25;
    const QString path = folder_.filePath("leaning.png");
    QVERIFY(render_scene(leaning).image.save(path));
    const ProgramRun run = run_tool({"--method", "object", "--diameter", "200", "--format", "json",
                                     "--camera-distance", "2000", path});
    // A model that does not fit is a warning on the row, not a failure of the run.
    QCOMPARE(run.status, 0);
    const QJsonObject json = first_json(run.out);
    // True for a null, not for a missing key: the columns stay in the row, with nothing in them.
    QVERIFY(json.value("volume_real").isNull());
    QVERIFY(json.value("fit_residual_px").isNull());
    QVERIFY2(
        warnings_text(json).contains("the camera model does not fit: it needs an upright object"),
        qPrintable(warnings_text(json)));
}

// A cone seen from 0.4 m and 15 degrees above, told 0.38 m: its base's rim lies on no
// ellipse that camera would show, and the warning says so.
void BatchObjectTest::camera_at_a_wrong_distance_is_warned() {
    const QString picture = QStringLiteral(KELVARA_TEST_DATA "/perspective/cone-35mm-pitch15.png");
    const QStringList common{"--method", "object", "--scale", "3111.11",
                             "--format", "json",   picture,   "--camera-pitch=15"};
    // The two runs differ in the distance alone, 0.38 being 5 % short of 0.4, so whatever the
    // second one warns of comes from the distance.
    const QJsonObject right =
        first_json(run_tool(common + QStringList{"--camera-distance=0.4"}).out);
    const QJsonObject wrong =
        first_json(run_tool(common + QStringList{"--camera-distance=0.38"}).out);
    QCOMPARE(warnings_text(right), QString());
    QVERIFY2(warnings_text(wrong).contains("the camera model fits the outline only"),
             qPrintable(warnings_text(wrong)));
    QVERIFY(wrong.value("fit_residual_px").toDouble() > 0.6);
}

// The same measurements are made along both ways of reading a PNG, since each has to take notice
// of the declared curve.
void BatchObjectTest::edges_follow_the_light_curve_a_png_declares_data() {
    QTest::addColumn<bool>("interlaced"); // read whole by the loader, not row by row
    QTest::newRow("read row by row") << false;
    QTest::newRow("read whole") << true;
}

// The mid level of light lies on the true edge. A picture whose gAMA chunk says its
// levels are light is measured on them as they are; the same levels taken as sRGB put
// the edges outside the disc.
void BatchObjectTest::edges_follow_the_light_curve_a_png_declares() {
    QFETCH(bool, interlaced);
    const int side = 200;
    const QImage levels = linear_disc(side);
    const QString linear = folder_.filePath("linear.png");
    const QString plain = folder_.filePath("plain.png");
    // The two files hold the same levels and differ in the gamma: 1.0 declares them to be light,
    // and 0 leaves them undeclared, to be taken as sRGB.
    write_grey_png(linear, levels, 1.0, interlaced);
    write_grey_png(plain, levels, 0, interlaced);
    // No scale or diameter is given, so the result is in pixels and can be held against the 120
    // that linear_disc draws.
    auto diameter = [](const QString &path) {
        const ProgramRun run = run_tool({"--method", "object", "--format", "json", path});
        return first_json(run.out).value("diameter_px").toDouble();
    };
    const double declared = diameter(linear);
    const double taken_as_srgb = diameter(plain);
    QVERIFY2(std::abs(declared - 120) < 0.06, qPrintable(QString::number(declared)));
    // The sign is checked as well as the size. As sRGB, the middle of the light of 40 and 230 is
    // near level 171, not 135; in these levels that is a pixel about 31 % covered, (230 - 171) /
    // 190. The edge moves out by some 0.19 px on each side, and the diameter grows by nearly 0.4.
    QVERIFY2(taken_as_srgb - 120 > 0.2, qPrintable(QString::number(taken_as_srgb)));
}

// Makes a main() with a QCoreApplication, so the test runs without a display; QImage does not need
// one. The moc file is included after it because the class is declared in this source file and not
// in a header.
QTEST_GUILESS_MAIN(BatchObjectTest)
#include "tst_batch_object.moc"
