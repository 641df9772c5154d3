// The window's object method: the same numbers as kelvara-measure --method object, its
// marks, the status line and the copied results.

#include "support/fixtures.h"
#include "support/png_files.h"
#include "support/program_run.h"
#include "support/solids.h"

#include "core/rounding.h"
#include "core/whole_number.h"
#include "view/canvas.h"
#include "widgets/status_line.h"
#include "widgets/value_fields.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <map>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// In micrometres, say: large real results, in which the fields' rounding would show.
constexpr double TRUE_DIAMETER = 5000;

// Goes through a 64-bit integer so that large values print in plain digits: QString::number on the
// double itself would turn 1234567 into 1.23457e+06. The fields' texts are compared with this
// character by character.
QString whole(double value) {
    return QString::number(std::int64_t(round_half_even_real(value)));
}

// The tooltip of a result field's text, where its interval is told.
QString tip_of(const QWidget &window, const char *field) {
    // The name must be that of an existing IntItem, since the result of findChild is used without
    // a check. An empty text means the field has no tooltip.
    return window.findChild<IntItem *>(field)->data_item->toolTip();
}

// Gives an empty string when the array is empty or the key is absent, and status_from and
// initTestCase take that to mean no warnings.
QString joined_warnings(const QJsonObject &json) {
    QStringList warnings;
    for (const QJsonValue &warning : json.value("warnings").toArray())
        warnings << warning.toString();
    return warnings.join(QLatin1String("; "));
}

// The status line as the tool's columns tell it.
QString status_from(const QJsonObject &json) {
    // With no warnings, two parts of 340 pixels in all and threshold 97, this gives "No warnings.
    // 2 parts left out, 340 pixels in all. Threshold 97 on the evened picture." The wording must
    // match the window's to the character, as the tests compare whole strings.
    const QString warnings = joined_warnings(json);
    const int parts = json.value("parts_left_out").toInt();
    const qint64 area = json.value("left_out_area_px").toInteger();
    const QString left_out =
        parts == 0   ? QStringLiteral("No parts left out.")
        : parts == 1 ? QStringLiteral("1 part left out, %1 pixels.").arg(area)
                     : QStringLiteral("%1 parts left out, %2 pixels in all.").arg(parts).arg(area);
    // The two texts are put in by a single arg call, so a percent marker inside the warnings can't
    // be filled by the second text. The number then takes %3, the lowest marker still left.
    return QStringLiteral("%1 %2 Threshold %3 on the evened picture.")
        .arg(warnings.isEmpty() ? QStringLiteral("No warnings.")
                                : QStringLiteral("Warning: %1.").arg(warnings),
             left_out)
        .arg(json.value("threshold").toInt());
}

// Runs the tool once and returns its array of rows, one object per picture. Callers that pass a
// single picture take at(0); initTestCase passes many and keys the rows by their file.
QJsonArray tool_json(const QStringList &arguments, const QString &method = "object") {
    const ProgramRun run =
        run_tool(QStringList{"--method", method, "--format", "json"} + arguments);
    // QVERIFY would need a function that returns void, and would leave the caller running on an
    // empty array. qFatal ends the whole test program with the tool's own error text instead.
    if (run.status != 0)
        qFatal("kelvara-measure failed: %s", qPrintable(run.err));
    return QJsonDocument::fromJson(run.out.toUtf8()).array();
}

// Types text into the window's field of that name, as the user would.
void type(Kelvara &window, const char *field, const QString &text) {
    // The old text is deleted by its own key press, because typing an empty string sends no keys
    // at all: that is how a field gets emptied. Real key events also make the line edit signal a
    // user's edit, which setText does not do.
    QLineEdit *edit = part<EntryItem>(window, field)->data_item;
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Kept as separate strings, unlike joined_warnings, to be compared with the model's list. Their
// number and order count as well as their words.
std::vector<std::string> warnings_of(const QJsonObject &json) {
    std::vector<std::string> warnings;
    for (const QJsonValue &warning : json.value("warnings").toArray())
        warnings.push_back(warning.toString().toStdString());
    return warnings;
}

// Leaves the box ticked, so a later measure() on the same window uses the object method again
// until the box is changed.
void measure_by_object(WindowFixture &f, const QString &path) {
    f.load(path);
    part<QCheckBox>(f.window(), "object_method_box")->setChecked(true);
    f.window().measure();
}

// The user's move of the slider, as its keys or the mouse make it.
void move_slider(Kelvara &window, int level) {
    // A slider signals a change only when its value differs from the one it has. A test that needs
    // the window to react must therefore ask for a level the slider isn't already at.
    window.findChild<QSlider *>("threshold_scale")->setValue(level);
}

// Counts of pixels, not colour levels.
struct Colours {
    int red = 0;
    int blue = 0;
};

// The image view's picture and overlay as drawn, and the marks' colours in it.
Colours drawn_marks(Kelvara &window) {
    // The drawing has the picture's size, and the same rectangle serves as source and target, so
    // one scene unit falls on one pixel and lengths in the picture can be read as pixel counts.
    const QImage &picture = window.model().picture;
    QImage drawn(picture.size(), QImage::Format_RGB32);
    QPainter painter(&drawn);
    const QRectF area(QPointF(0, 0), QSizeF(picture.size()));
    part<Canvas>(window, "main_canvas")->scene()->render(&painter, area, area);
    // Ended before the pixels are read, so that all the drawing is in the image.
    painter.end();
    Colours colours;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            // Each comparison adds 0 or 1. Grey has equal channels and counts as neither colour,
            // so the picture itself adds nothing. (255, 0, 0) counts as red, while (200, 120, 50)
            // doesn't, as 200 is not above 120 + 100. Blue is held against red alone.
            colours.red += c.red() > c.green() + 100 && c.red() > c.blue() + 100;
            colours.blue += c.blue() > c.red() + 100;
        }
    return colours;
}

// The messages written to the error stream while it lives.
class ErrorLines {
public:
    // Takes over Qt's message handler for the whole program and keeps the one it replaced, which
    // the destructor puts back. Objects of this class must therefore end in the reverse order of
    // their making, as scopes ensure.
    ErrorLines() { previous_ = qInstallMessageHandler(&ErrorLines::keep); }
    ~ErrorLines() { qInstallMessageHandler(previous_); }
    // Static because Qt's handler is a plain function with no object to write to. The list
    // outlives each ErrorLines and keeps growing, so a test that counts lines must clear it first
    // and may read it after the object is gone.
    static QStringList &lines() {
        static QStringList kept;
        return kept;
    }

private:
    // Takes messages of every type and doesn't pass them on, so nothing collected here reaches the
    // previous handler.
    static void keep(QtMsgType, const QMessageLogContext &, const QString &message) {
        lines() << message;
    }
    QtMessageHandler previous_;
};

} // namespace

// QTest runs initTestCase first, and it fills the folder, paths, tool rows and cylinder picture
// that the other slots read. Each test then builds its own WindowFixture, so no window state
// passes from one to the next; the clipboard and the ErrorLines list do carry over. A slot ending
// in _data supplies the rows for the slot of the same name.
class ObjectWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void object_mode_equals_the_batch_tool_data();
    void object_mode_equals_the_batch_tool();
    void the_window_says_what_the_batch_tool_says_data();
    void the_window_says_what_the_batch_tool_says();
    void the_slider_sets_the_threshold_once_moved();
    void camera_typed_gives_the_batch_tools_camera_results();
    void changing_the_method_invalidates_data();
    void changing_the_method_invalidates();
    void marks_show_over_the_picture_until_invalidated();
    void a_failed_load_is_told_in_the_status_line_data();
    void a_failed_load_is_told_in_the_status_line();
    void copy_puts_a_line_of_the_results_on_the_clipboard_data();
    void copy_puts_a_line_of_the_results_on_the_clipboard();
    void copy_with_nothing_measured_says_so();
    void keys_reach_the_method_and_the_copy();

private:
    // Deletes its files when it is destroyed, so as a member it keeps the pictures on disk through
    // all the tests.
    QTemporaryDir folder_;
    // The rendered set, one solid for each kind of picture of the accuracy table.
    QStringList paths_;
    // Keyed by the file name as the tool reports it, which has to be the very string passed to it:
    // the tests look rows up by their entry in paths_, and at() throws on a missing key.
    std::map<QString, QJsonObject> tool_;
    // A picture with dirt and uneven light, held apart from paths_ and tool_. Tests that use it
    // run the tool on it themselves.
    QString cylinder_;
};

// If a check fails here, QTest runs none of the tests, so they can rely on the pictures and the
// tool's rows being there.
void ObjectWindowTest::initTestCase() {
    QVERIFY(folder_.isValid());
    // One solid from each group of the accuracy set, a different one from group to group.
    std::map<QString, std::vector<AccuracyCase>> groups;
    // The map sorts its keys, so this list remembers the order in which the groups first appear.
    // That order decides which solid each group gets and the number in its file name.
    std::vector<QString> order;
    for (const AccuracyCase &c : accuracy_cases()) {
        if (groups[c.group].empty())
            order.push_back(c.group);
        groups[c.group].push_back(c);
    }
    for (const QString &group : order) {
        const std::vector<AccuracyCase> &solids = groups[group];
        // One path is added per group, so the number of paths is the group's index. With four
        // solids in every group, groups 0 to 5 would take solids 0, 1, 2, 3, 0 and 1.
        const Scene &scene = solids[std::size_t(paths_.size()) % solids.size()].scene;
        // The JPEG pictures go to the tool as JPEG files, which it decodes row by row.
        const bool jpeg = scene.jpeg_quality > 0;
        const QString path = folder_.filePath(
            QStringLiteral("case%1.%2").arg(paths_.size()).arg(jpeg ? "jpg" : "png"));
        // With a null format, save picks the file type from the suffix, so the suffix above has to
        // agree with the jpeg flag. A quality of -1 means Qt's default.
        QVERIFY(render_scene(scene).image.save(path, nullptr, jpeg ? 95 : -1));
        paths_ << path;
    }
    // One whose gAMA chunk says its levels are light, which the tool reads row by row.
    const QString linear = folder_.filePath(QStringLiteral("case%1.png").arg(paths_.size()));
    write_grey_png(linear, render_scene({}).image.convertToFormat(QImage::Format_Grayscale8), 1.0,
                   false);
    paths_ << linear;
    for (const QJsonValue &row :
         tool_json(QStringList{"--diameter", QString::number(TRUE_DIAMETER)} + paths_))
        tool_[row.toObject().value("file").toString()] = row.toObject();
    // Rows with the same file name would fall together in the map, so equal sizes show that each
    // picture has its own row.
    QCOMPARE(int(tool_.size()), int(paths_.size()));
    // The status line is compared after warnings too: the cut picture has them.
    QVERIFY(std::any_of(tool_.begin(), tool_.end(),
                        [](const auto &row) { return !joined_warnings(row.second).isEmpty(); }));

    Scene scene;
    scene.solid = Solid::Cylinder;
    scene.dirt = true;
    scene.vignetting = 0.4;
    cylinder_ = folder_.filePath("cylinder.png");
    QVERIFY(render_scene(scene).image.save(cylinder_));
}

void ObjectWindowTest::object_mode_equals_the_batch_tool_data() {
    QTest::addColumn<QString>("path");
    // The rows can come from paths_ because QTest calls this after initTestCase. The file names
    // are numbered, which keeps the row names distinct.
    for (const QString &path : paths_)
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

void ObjectWindowTest::object_mode_equals_the_batch_tool() {
    QFETCH(QString, path);
    const QJsonObject &tool = tool_.at(path);
    WindowFixture f;
    // Typed before the measurement here and changed after it at the end of the test, so both
    // orders are covered.
    f.type_real_diameter(QString::number(TRUE_DIAMETER));
    measure_by_object(f, path);
    QCOMPARE(f.text_of("diameter_pixels"), whole(tool.value("diameter_px").toDouble()));
    QCOMPARE(f.text_of("height_pixels"), whole(tool.value("height_px").toDouble()));
    QCOMPARE(f.text_of("volume_pixels"), whole(tool.value("volume_px").toDouble()));
    // From the full-precision results, not from the rounded fields.
    QCOMPARE(f.text_of("height_units"), whole_number_text(tool.value("height_real").toDouble()));
    QCOMPARE(f.text_of("volume_units"), whole_number_text(tool.value("volume_real").toDouble()));
    QCOMPARE(f.window().model().status, status_from(tool));
    // Each field's tooltip gives its interval, the tool's half-width to its second digit.
    for (const auto &[field, column] :
         {std::pair{"diameter_pixels", "diameter_px"}, std::pair{"height_pixels", "height_px"},
          std::pair{"volume_pixels", "volume_px"}, std::pair{"height_units", "height_real"},
          std::pair{"volume_units", "volume_real"}}) {
        const QString tip = tip_of(f.window(), field);
        const QJsonValue u95 = tool.value(QLatin1String(column) + QLatin1String("_u95"));
        // Null and an absent column both fail isDouble. The tool then has no interval for the
        // value, and the tooltip must say so rather than show a number.
        if (!u95.isDouble()) {
            QVERIFY2(tip.startsWith("No 95 % interval"), qPrintable(tip));
            continue;
        }
        // Takes what follows the first "± " and cuts it at the next blank or comma: "± 4.5, ..."
        // gives 4.5. A tooltip without the sign gives 0, which the comparison below rejects for
        // any half-width above zero.
        const double shown = tip.section(QStringLiteral("± "), 1)
                                 .section(QRegularExpression("[ ,]"), 0, 0)
                                 .toDouble();
        // Rounding to two digits is at its coarsest just above a power of ten: 1.05 shown as 1.0
        // or 1.1 is off by 0.05, within 5 % of 1.05, which is 0.0525.
        QVERIFY2(std::abs(shown - u95.toDouble()) <= 0.05 * u95.toDouble(),
                 qPrintable(QLatin1String(field) + ": " + tip));
    }
    // Typed afterwards: half the true diameter, half the height and an eighth the volume.
    f.type_real_diameter(QString::number(TRUE_DIAMETER / 2));
    // No new measurement is made, so the fields must follow the typed diameter by themselves. Real
    // lengths scale with it and volumes with its cube: going from 5000 to 2500 gives 1/2 and 1/8.
    QCOMPARE(f.text_of("height_units"),
             whole_number_text(tool.value("height_real").toDouble() / 2));
    QCOMPARE(f.text_of("volume_units"),
             whole_number_text(tool.value("volume_real").toDouble() / 8));
}

// The camera's fields show with the object method only; typed, the real results are the
// camera model's, as kelvara-measure gives them; a pitch that makes no view empties them
// and says why; emptied, the results are those without a camera again.
void ObjectWindowTest::camera_typed_gives_the_batch_tools_camera_results() {
    // In millimetres, so that the fields' whole numbers tell the results apart.
    const QString picture = QStringLiteral(KELVARA_TEST_DATA "/perspective/cone-50mm-pitch7.png");
    const QJsonObject side_on = tool_json({"--diameter", "100", picture}).at(0).toObject();
    const QJsonObject seen =
        tool_json({"--diameter", "100", "--camera-distance", "800", "--camera-pitch", "7", picture})
            .at(0)
            .toObject();
    WindowFixture f;
    // A widget counts as visible only when its window is shown. Without this the frame would be
    // hidden whatever the method, and the check after measuring would fail.
    f.window().show();
    auto *frame = f.window().findChild<QWidget *>("camera_frame");
    QVERIFY(frame && !frame->isVisible());
    f.type_real_diameter(QStringLiteral("100"));
    measure_by_object(f, picture);
    QVERIFY(frame->isVisible());
    QCOMPARE(f.text_of("volume_units"), whole(side_on.value("volume_real").toDouble()));
    // Hides the free function type within this test, so the calls below need no window argument.
    const auto type = [&](const char *field, const QString &text) {
        QLineEdit *edit = f.window().findChild<EntryItem *>(field)->data_item;
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    };
    // Nothing is checked between the two fields, since the camera is complete only when both hold
    // a number.
    type("camera_distance", QStringLiteral("800"));
    type("camera_pitch", QStringLiteral("7"));
    // The fields must have changed through typing alone, as measure() isn't called again after the
    // camera is entered.
    QCOMPARE(f.text_of("volume_units"), whole(seen.value("volume_real").toDouble()));
    QCOMPARE(f.text_of("height_units"), whole(seen.value("height_real").toDouble()));
    // Shows that the two sets of results are far enough apart for the comparisons to prove the
    // camera was used: its volume is below nine tenths of the one without.
    QVERIFY(seen.value("volume_real").toDouble() < 0.9 * side_on.value("volume_real").toDouble());

    const ErrorLines errors;
    type("camera_pitch", QStringLiteral("95"));
    QCOMPARE(f.text_of("volume_units"), QString());
    // Looks for the words among all the lines collected instead of expecting one line, because the
    // pitch is typed key by key and passes through other values on its way to 95.
    QVERIFY2(errors.lines().join('\n').contains("the camera's pitch"),
             qPrintable(errors.lines().join('\n')));
    QVERIFY(f.window().model().status.contains("the camera's pitch"));
    // Typed right again: the line goes, the results come back.
    type("camera_pitch", QStringLiteral("7"));
    QCOMPARE(f.text_of("volume_units"), whole(seen.value("volume_real").toDouble()));
    QCOMPARE(f.window().model().status, status_from(seen));
    type("camera_pitch", QString());
    type("camera_distance", QString());
    QCOMPARE(f.text_of("volume_units"), whole(side_on.value("volume_real").toDouble()));
}

void ObjectWindowTest::the_window_says_what_the_batch_tool_says_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QStringList>("camera"); // distance and pitch, typed; none when empty
    const QString cone = QStringLiteral(KELVARA_TEST_DATA "/perspective/cone-50mm-pitch7.png");
    // The rows method's doubts: a silhouette cut by the picture's edge.
    const QString cut = folder_.filePath("cut.png");
    // The dark pixels at x = 0 lie on the picture's left edge, which is what cuts the silhouette.
    QVERIFY(picture_with_dark(12, 8, {{0, 3}, {6, 3}, {0, 4}, {7, 4}}).save(cut));
    QTest::newRow("rows, cut by the edge") << "rows" << cut << QStringList{};
    // The camera's fields go with the object method: the rows method measures without.
    QTest::newRow("rows, a camera typed") << "rows" << cone << QStringList{"800", "7"};
    QTest::newRow("object, no camera") << "object" << cone << QStringList{};
    QTest::newRow("object, the camera it was taken with")
        << "object" << cone << QStringList{"800", "7"};
    QTest::newRow("object, a loosely fitting camera")
        << "object" << cone << QStringList{"800", "15"};
    QTest::newRow("object, a camera far off") << "object" << cone << QStringList{"200", "30"};
}

// Numbers, warnings and status line, with the true diameter and camera typed before the
// picture is loaded and measured.
void ObjectWindowTest::the_window_says_what_the_batch_tool_says() {
    QFETCH(QString, method);
    QFETCH(QString, picture);
    QFETCH(QStringList, camera);
    const bool object = method == "object";
    QStringList arguments{"--diameter", "100"};
    // For the rows method the camera is left out here though it is typed into the window below.
    // The results agree only if the window ignores it too.
    if (object && !camera.isEmpty())
        arguments << "--camera-distance" << camera.at(0) << "--camera-pitch" << camera.at(1);
    const QJsonObject tool = tool_json(arguments + QStringList{picture}, method).at(0).toObject();

    WindowFixture f;
    Kelvara &w = f.window();
    w.show();
    f.type_real_diameter(QStringLiteral("100"));
    auto *box = part<QCheckBox>(w, "object_method_box");
    // Ticked first for both methods, because the camera's fields show only with the object method.
    // The row's own method is set once they are typed, which for rows leaves their text behind in
    // hidden fields.
    box->setChecked(true);
    if (!camera.isEmpty()) {
        type(w, "camera_distance", camera.at(0));
        type(w, "camera_pitch", camera.at(1));
    }
    box->setChecked(object);
    f.load(picture);
    w.measure();

    // Must come before the lines that look inside the results, which are absent until something is
    // measured.
    QVERIFY(w.model().results);
    QCOMPARE(w.model().results->warnings, warnings_of(tool));
    // The object method has a status line after every measurement, telling parts and threshold.
    // The rows method has one only when there are warnings, and otherwise leaves it empty.
    const QString expected_status = object ? status_from(tool)
                                    : tool.value("warnings").toArray().isEmpty()
                                        ? QString()
                                        : QStringLiteral("Warning: %1.").arg(joined_warnings(tool));
    QCOMPARE(w.model().status, expected_status);
    QCOMPARE(part<StatusLine>(w, "status_line")->full_text(), expected_status);
    QCOMPARE(f.text_of("diameter_pixels"), whole(tool.value("diameter_px").toDouble()));
    QCOMPARE(f.text_of("height_pixels"), whole(tool.value("height_px").toDouble()));
    QCOMPARE(f.text_of("volume_pixels"), whole(tool.value("volume_px").toDouble()));
    // Empty where the tool has none.
    const auto real = [&](const char *column) {
        // Only a JSON null stands for no value. A column that is absent altogether is not null to
        // Qt: it would be read as 0 and not match an empty field.
        const QJsonValue value = tool.value(column);
        return value.isNull() ? QString() : whole_number_text(value.toDouble());
    };
    QCOMPARE(f.text_of("height_units"), real("height_real"));
    QCOMPARE(f.text_of("volume_units"), real("volume_real"));
}

void ObjectWindowTest::the_slider_sets_the_threshold_once_moved() {
    const int otsu = tool_json({cylinder_}).at(0).toObject().value("threshold").toInt();
    const QJsonObject given = tool_json({"--threshold", "90", cylinder_}).at(0).toObject();
    // The tool's own threshold must differ from both levels set below, or the checks couldn't tell
    // a moved slider from one that was ignored.
    QVERIFY(otsu != 90 && otsu != 128);
    WindowFixture f;
    measure_by_object(f, cylinder_);
    QCOMPARE(f.window().model().results->threshold, otsu);
    move_slider(f.window(), 90);
    f.window().measure();
    QCOMPARE(f.window().model().results->threshold, 90);
    QCOMPARE(f.text_of("diameter_pixels"), whole(given.value("diameter_px").toDouble()));
    QCOMPARE(f.text_of("volume_pixels"), whole(given.value("volume_px").toDouble()));
    // Moved back to 128 by the user, 128 it is; a load gives the method its own again.
    move_slider(f.window(), 128);
    f.window().measure();
    QCOMPARE(f.window().model().results->threshold, 128);
    f.load(cylinder_);
    f.window().measure();
    QCOMPARE(f.window().model().results->threshold, otsu);
}

void ObjectWindowTest::changing_the_method_invalidates_data() {
    QTest::addColumn<bool>("from_object");
    QTest::newRow("rows to object") << false;
    QTest::newRow("object to rows") << true;
}

void ObjectWindowTest::changing_the_method_invalidates() {
    QFETCH(bool, from_object);
    WindowFixture f;
    f.type_real_diameter(QStringLiteral("12"));
    f.load(cylinder_);
    QCheckBox *box = part<QCheckBox>(f.window(), "object_method_box");
    box->setChecked(from_object);
    f.window().measure();
    // The fields must hold something first, or finding them empty after the change would prove
    // nothing.
    QVERIFY(!f.text_of("height_units").isEmpty());
    // The two methods keep their marks in different places: the object method sets object_marks
    // and leaves marks blank, and the rows method does the opposite.
    QCOMPARE(bool(f.window().model().object_marks), from_object);
    QCOMPARE(f.window().model().marks->is_blank(), from_object);
    QCOMPARE(tip_of(f.window(), "volume_pixels").contains("±"), from_object);
    box->setChecked(!from_object);
    // Emptied, and their intervals with them.
    for (const char *name :
         {"diameter_pixels", "height_pixels", "volume_pixels", "height_units", "volume_units"}) {
        QCOMPARE(f.text_of(name), QString());
        QCOMPARE(tip_of(f.window(), name), QString());
    }
    // The true diameter is the user's own input, not a result, so it survives the change of
    // method.
    QCOMPARE(f.text_of("diameter_units"), QStringLiteral("12"));
    QVERIFY(f.window().model().marks->is_blank());
    QVERIFY(!f.window().model().object_marks);
    QVERIFY(!f.window().model().results);
    QVERIFY(f.window().model().status.isEmpty());
}

void ObjectWindowTest::marks_show_over_the_picture_until_invalidated() {
    WindowFixture f;
    measure_by_object(f, cylinder_);
    const auto &marks = f.window().model().object_marks;
    // Checks that there is an axis and at least one part left out, so that the drawing has marks
    // to count.
    QVERIFY(marks && marks->axis && !marks->left_out.empty());
    const Colours measured = drawn_marks(f.window());
    // The outline runs round the cylinder, about 2 x (200 + 240) pixels; the axis down it.
    QVERIFY2(measured.red > 800, qPrintable(QString::number(measured.red)));
    QVERIFY2(measured.blue > 100, qPrintable(QString::number(measured.blue)));
    // The move alone must clear the marks, with no new measurement. The level has to differ from
    // the slider's present one, or no change would be signalled.
    move_slider(f.window(), 100);
    const Colours cleared = drawn_marks(f.window());
    QCOMPARE(cleared.red, 0);
    QCOMPARE(cleared.blue, 0);
}

void ObjectWindowTest::a_failed_load_is_told_in_the_status_line_data() {
    QTest::addColumn<bool>("object");
    QTest::newRow("rows") << false;
    QTest::newRow("object") << true;
}

void ObjectWindowTest::a_failed_load_is_told_in_the_status_line() {
    QFETCH(bool, object);
    WindowFixture f;
    measure_by_object(f, cylinder_);
    // For the rows case this unticks the box, which throws away the results just made, so the
    // measurement has to be repeated before the snapshot.
    part<QCheckBox>(f.window(), "object_method_box")->setChecked(object);
    f.window().measure();
    const WindowSnapshot before = snapshot(f);
    // The suffix is a picture's but the content is plain text, so the load fails on what is in the
    // file.
    const QString path = f.write_bytes("not a picture\n", QStringLiteral("notes.png"));
    // Counted before the load and again after it, to show that the failure opens no message box or
    // other window.
    const int windows = int(QApplication::topLevelWidgets().size());
    // The list still holds whatever earlier tests collected, and exactly one line is expected
    // below.
    ErrorLines::lines().clear();
    {
        const ErrorLines errors;
        f.load(path);
    }
    QCOMPARE(ErrorLines::lines().size(), 1);
    const QString line = ErrorLines::lines().first();
    QVERIFY2(line.startsWith("Kelvara: cannot load \"" + path + "\": "), qPrintable(line));
    auto *status = part<StatusLine>(f.window(), "status_line");
    // First, before what the results still shown say.
    QVERIFY(f.window().model().status.startsWith(line));
    QCOMPARE(status->full_text(), f.window().model().status);
    // The accessible description carries the whole status as well, so a screen reader can tell it.
    QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Description),
             f.window().model().status);
    QCOMPARE(int(QApplication::topLevelWidgets().size()), windows);
    // A failed load must leave what the snapshot records as it was, with the earlier results still
    // in place.
    QVERIFY(snapshot(f) == before);
    // The next picture that loads puts it away.
    f.load(cylinder_);
    // Empty for both methods, since the new picture has not been measured yet.
    QCOMPARE(status->full_text(), QString());
}

void ObjectWindowTest::copy_puts_a_line_of_the_results_on_the_clipboard_data() {
    QTest::addColumn<bool>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");    // the true diameter
    QTest::addColumn<QStringList>("real"); // the rows method's real height and volume
    // The silhouette measures 7 across, 4 high and 58 in volume. A true diameter of 3.5 makes a
    // pixel 0.5, so the height is 4 * 0.5 = 2 and the volume 58 * 0.125 = 7.25.
    QTest::newRow("rows") << false << "picture.png"
                          << "3.5" << QStringList{"2", "7.25"};
    // 4 * 0.7 / 7 is 0.39999999999999997 in a double, 58 * (0.7 / 7)^3 0.05799999999999999.
    QTest::newRow("rows, as typed") << false << "picture.png"
                                    << "0.7" << QStringList{"0.4", "0.058"};
    QTest::newRow("object") << true << "picture.png"
                            << "3.5" << QStringList{};
    // A cell with a tab, a quote or a line break in it is quoted, as spreadsheets read
    // it, so that the line has its columns whatever the name holds.
    QTest::newRow("tab in the name") << false << "two\tparts \"x\".png"
                                     << "3.5" << QStringList{"2", "7.25"};
    QTest::newRow("quote in the name") << false << "say \"x\".png"
                                       << "3.5" << QStringList{"2", "7.25"};
    QTest::newRow("newline in the name") << false << "two\nlines.png"
                                         << "3.5" << QStringList{"2", "7.25"};
    QTest::newRow("carriage return in the name") << false << "two\rlines.png"
                                                 << "3.5" << QStringList{"2", "7.25"};
}

void ObjectWindowTest::copy_puts_a_line_of_the_results_on_the_clipboard() {
    QFETCH(bool, object);
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(QStringList, real);
    WindowFixture f;
    // The expected 7 and 4 are the distances between the dark pixels, 9 - 2 and 5 - 1. The object
    // case writes this picture too but loads the cylinder.
    const QString path = f.write(picture_with_dark(12, 8, {{2, 1}, {9, 1}, {3, 5}, {8, 5}}), name);
    f.type_real_diameter(typed);
    f.load(object ? cylinder_ : path);
    part<QCheckBox>(f.window(), "object_method_box")->setChecked(object);
    f.window().measure();
    f.window().copy_results();
    // The line of names, then the line of values, whose quoted name may hold a line break.
    const QString copied = QGuiApplication::clipboard()->text();
    const qsizetype header_end = copied.indexOf('\n');
    QVERIFY(header_end > 0);
    const QStringList lines{copied.left(header_end), copied.mid(header_end + 1)};
    // Named as the tool's csv names its columns, so that a spreadsheet shows them labelled.
    QCOMPARE(lines.at(0),
             object ? QStringLiteral("file\tmethod\tthreshold\tdiameter_px\tdiameter_px_u95\t"
                                     "height_px\theight_px_u95\tvolume_px\tvolume_px_u95\t"
                                     "given_diameter\theight_real\theight_real_u95\tvolume_real\t"
                                     "volume_real_u95\twarnings")
                    : QStringLiteral("file\tmethod\tthreshold\tdiameter_px\theight_px\t"
                                     "volume_px\tgiven_diameter\theight_real\tvolume_real\t"
                                     "warnings"));
    const QString line = lines.at(1);
    if (!object) {
        // Quotes inside the cell are doubled and the whole is put in quotes, so say "x".png ends
        // as say ""x"".png" before the closing tab.
        const QString quoted = '"' + QString(path).replace("\"", "\"\"") + '"';
        // The cells follow the order of the rows header, ten in all. The threshold is 128 because
        // the slider is untouched, and the empty last cell, for no warnings, leaves the line
        // ending in a tab.
        const QStringList cells =
            QStringList{name.contains(QRegularExpression("[\t\r\n\"]")) ? quoted : path,
                        "rows",
                        "128",
                        "7",
                        "4",
                        "58",
                        typed} +
            real + QStringList{QString()};
        QCOMPARE(line, cells.join('\t'));
        return;
    }
    // A plain split is enough here, as the cylinder's file name has no tab, quote or line break to
    // be quoted.
    const QStringList cells = line.split('\t');
    const QJsonObject tool = tool_json({"--diameter", "3.5", cylinder_}).at(0).toObject();
    // Three leading cells, eleven for the numbers and one for the warnings.
    QCOMPARE(cells.size(), 15);
    QCOMPARE(cells.mid(0, 3),
             (QStringList{cylinder_, "object", QString::number(tool.value("threshold").toInt())}));
    // The tool's own numbers, each followed by the half-width of its interval, and its
    // warnings.
    const char *columns[] = {"diameter_px",   "diameter_px_u95", "height_px",
                             "height_px_u95", "volume_px",       "volume_px_u95",
                             nullptr,         "height_real",     "height_real_u95",
                             "volume_real",   "volume_real_u95"};
    for (int i = 0; i < 11; ++i)
        if (columns[i]) {
            // An absent column and an empty cell both read as 0 and would pass as equal, so the
            // tool's number has to be above zero first.
            QVERIFY(tool.value(columns[i]).toDouble() > 0);
            QCOMPARE(cells.at(3 + i).toDouble(), tool.value(columns[i]).toDouble());
        }
    // The null in the columns stands at index 6, so its cell is 3 + 6 = 9: the diameter as typed,
    // which is compared as text.
    QCOMPARE(cells.at(9), QStringLiteral("3.5"));
    QCOMPARE(cells.at(14), joined_warnings(tool));
}

void ObjectWindowTest::copy_with_nothing_measured_says_so() {
    WindowFixture f;
    f.load(cylinder_);
    // A known text, to show that a refused copy leaves the clipboard as it was.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    ErrorLines::lines().clear();
    {
        const ErrorLines errors;
        f.window().copy_results();
    }
    QCOMPARE(ErrorLines::lines(),
             QStringList{"Kelvara: cannot copy the results: nothing is measured"});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    QCOMPARE(f.window().model().status, ErrorLines::lines().first());
}

void ObjectWindowTest::keys_reach_the_method_and_the_copy() {
    WindowFixture f;
    Kelvara &w = f.window();
    w.show();
    w.activateWindow();
    // Shortcuts are delivered only in the active window, so the keys have to wait until it is.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    f.load(cylinder_);
    QCheckBox *box = part<QCheckBox>(w, "object_method_box");
    QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name),
             QStringLiteral("Find the object"));
    QCOMPARE(QAccessible::queryAccessibleInterface(box)->role(), QAccessible::CheckBox);
    QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
    // A button's mnemonic clicks it through a short timer, so the tick comes a little after the
    // key. This keeps the event loop running until it does.
    QTRY_VERIFY(box->isChecked());
    QCOMPARE(QApplication::focusWidget(), box);
    w.measure();
    QVERIFY(w.model().results);
    // Cleared so that a text left by an earlier test can't pass for this copy.
    QGuiApplication::clipboard()->clear();
    // Sent to the widget with the focus, the box, to show that the copy's shortcut works from
    // there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C,
                    Qt::ControlModifier | Qt::ShiftModifier);
    // value(1) gives an empty string when there is no second line, so a missing copy fails the
    // check instead of reading past the end.
    QVERIFY(QGuiApplication::clipboard()->text().split('\n').value(1).startsWith(cylinder_ +
                                                                                 "\tobject\t"));
    QCOMPARE(QAccessible::queryAccessibleInterface(part<StatusLine>(w, "status_line"))
                 ->text(QAccessible::Name),
             QStringLiteral("Status"));
}

// Supplies main with a QApplication and runs the slots. The moc file has to be included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ObjectWindowTest)
#include "tst_object_window.moc"
