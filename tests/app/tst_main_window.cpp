/*
 * Drives the main window through its menu, buttons, fields and model to check its start-up state,
 * the menu actions, its sizes and the messages in its status line. Most tests use a WindowFixture
 * and compare the text of the fields with the model behind them. Calls that block, such as a
 * message box or the event loop, are handled by queueing a timer first and then making the call,
 * so the timer's function runs inside the blocking loop.
 */
#include "support/fixtures.h"

#include "view/canvas.h"
#include "widgets/status_line.h"
#include "widgets/value_fields.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsSimpleTextItem>
#include <QLineEdit>
#include <QMap>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QTimer>

using namespace kelvara;
using kelvara::test::picture_with_dark;
using kelvara::test::WindowFixture;

namespace {

// Object names of the six value fields, pixel fields first. They are what text_of takes, not the
// accessible names.
const char *const FIELDS[] = {"diameter_pixels", "height_pixels", "volume_pixels",
                              "diameter_units",  "height_units",  "volume_units"};

// Closes the message box that the next modal call opens, and returns its title and text.
void close_next_message_box(QString *title, QString *text) {
    // Call it before the action that opens the box: that action blocks in the box's own event
    // loop, where this timer then fires. The strings are written through the pointers at that
    // moment, so they must outlive the call. If no message box is open they stay empty and the
    // caller's comparison fails.
    QTimer::singleShot(0, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        *title = box->windowTitle();
        *text = box->text();
        // Ends the box's loop, which lets the blocked trigger() return to the test.
        box->accept();
    });
}

// Runs the application's event loop until something leaves it; -1 if nothing does.
int run_event_loop(const std::function<void()> &action) {
    // The action is queued rather than called, because leaving a loop has an effect only once
    // exec() is running. A normal end returns 0, so the -1 of the five-second limit cannot be
    // mistaken for it.
    QTimer::singleShot(0, action);
    QTimer::singleShot(5000, [] { QCoreApplication::exit(-1); });
    return QCoreApplication::exec();
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void start_up_state();
    void menu_holds_about_blank_exit();
    void blank_entry_changes_nothing();
    void about_shows_box_and_changes_nothing();
    void exit_leaves_event_loop();
    void closing_window_destroys_it_and_ends_loop();
    void only_image_view_grows_with_window();
    void the_window_keeps_its_size();
    void every_action_of_the_context_menu_has_a_text();
    void measure_with_no_picture_says_so();
    void invalidation_clears_pixel_fields_and_marks();
};

// Pins down the state before a picture is loaded: empty fields, zero values in the model, no marks
// object at all, and one image view whose scene holds nothing but the "No image" text.
void MainWindowTest::start_up_state() {
    WindowFixture f;
    Kelvara &w = f.window();
    QCOMPARE(w.windowTitle(), QStringLiteral("Kelvara 2.0"));
    for (const char *name : FIELDS)
        QCOMPARE(f.text_of(name), QString());
    QCOMPARE(w.model().threshold, 128);
    QCOMPARE(w.findChild<QSlider *>("threshold_scale")->value(), 128);
    QVERIFY(w.model().picture.isNull());
    QVERIFY(!w.model().marks);
    QCOMPARE(w.model().diameter_pixels, 0);
    QCOMPARE(w.model().diameter_units, 0.0);
    QCOMPARE(f.image_views(), 1);
    QCOMPARE(part<Canvas>(w, "main_canvas")->sceneRect(), QRectF(0, 0, 1, 1));
    const auto texts = part<Canvas>(w, "main_canvas")->items();
    QCOMPARE(texts.size(), 1);
    // Graphics items are not QObjects, so qobject_cast cannot be used; the cast gives null for
    // another kind of item, which the next line catches.
    auto *no_image = dynamic_cast<QGraphicsSimpleTextItem *>(texts.first());
    QVERIFY(no_image);
    QCOMPARE(no_image->text(), QStringLiteral("No image"));
    QCOMPARE(no_image->pos(), QPointF(5, 5));
    QCOMPARE(no_image->brush().color(), QColor("#404040"));
}

// The entries sit directly on the menu bar and have no submenus. Other tests pick them by
// position, 0 for About, 1 for the blank one and 2 for Exit, so a change of order here affects
// those tests too.
void MainWindowTest::menu_holds_about_blank_exit() {
    WindowFixture f;
    QStringList labels;
    for (QAction *action : part<QMenuBar>(f.window(), "main_menu")->actions()) {
        QVERIFY(!action->menu());
        labels << action->text();
    }
    QCOMPARE(labels, (QStringList{"&About", " ", "&Exit"}));
}

void MainWindowTest::blank_entry_changes_nothing() {
    WindowFixture f;
    f.load(kelvara::test::picture_with_dark(8, 8, {{2, 2}, {5, 2}}));
    // Measured first, so that there are results and marks which the blank entry could wrongly
    // clear.
    f.window().measure();
    const QString volume = f.text_of("volume_pixels");
    part<QMenuBar>(f.window(), "main_menu")->actions().at(1)->trigger();
    QCOMPARE(f.text_of("volume_pixels"), volume);
    QVERIFY(!f.window().model().marks->is_blank());
}

void MainWindowTest::about_shows_box_and_changes_nothing() {
    WindowFixture f;
    f.load(kelvara::test::picture_with_dark(8, 8, {{2, 2}, {5, 2}}));
    f.window().measure();
    const auto marks = f.window().model().marks;
    // Opened twice, to show that closing the box leaves the action able to open it again.
    for (int time = 0; time < 2; ++time) {
        QString title, text;
        // Fresh strings on each pass: left over from the first, they would let the second pass
        // even if no box appeared.
        close_next_message_box(&title, &text);
        part<QMenuBar>(f.window(), "main_menu")->actions().at(0)->trigger();
        QCOMPARE(title, QStringLiteral("Kelvara"));
        // A blank line separates the paragraphs, so splitting at two newlines must give exactly
        // four, with the version first and the licence last.
        const QStringList paragraphs = text.split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 4);
        QCOMPARE(paragraphs.first(), QStringLiteral("Kelvara 2.0"));
        QVERIFY2(paragraphs.last().contains(QStringLiteral("MIT licence")),
                 qPrintable(paragraphs.last()));
        QVERIFY(!text.endsWith(QLatin1Char('\n')));
    }
    QCOMPARE(f.window().model().marks, marks);
    QCOMPARE(f.text_of("diameter_pixels"), QStringLiteral("3"));
    QCOMPARE(f.window().model().threshold, 128);
}

void MainWindowTest::exit_leaves_event_loop() {
    WindowFixture f;
    f.window().show();
    QAction *exit = part<QMenuBar>(f.window(), "main_menu")->actions().at(2);
    // Triggered from inside the running loop; the result 0 tells a real exit from the time limit's
    // -1.
    QCOMPARE(run_event_loop([exit] { exit->trigger(); }), 0);
}

void MainWindowTest::closing_window_destroys_it_and_ends_loop() {
    // Made with new instead of through the fixture, because closing is expected to delete the
    // window, and an owner would then delete it again. The QPointer turns null when that happens.
    QPointer<Kelvara> window = new Kelvara;
    window->show();
    QCOMPARE(run_event_loop([window] { window->close(); }), 0);
    // A deferred deletion may still be queued when the loop ends, so it is delivered by hand
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
}

void MainWindowTest::only_image_view_grows_with_window() {
    WindowFixture f;
    Kelvara &w = f.window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Collects the geometry of the controls beside the image in a fixed order, so the lists from
    // before and after the resize can be compared whole; index 0 is the load button.
    auto geometries = [&] {
        QList<QRect> rects;
        for (const char *name : {"load_button", "threshold_frame", "measure_button", "pixels_frame",
                                 "real_units_frame"})
            rects << w.findChild<QWidget *>(name)->geometry();
        return rects;
    };
    const QList<QRect> before = geometries();
    QCOMPARE(before.at(0).height() >= 50, true);
    QCOMPARE(before.at(0).width() >= 210, true);
    const QSize view_before = part<Canvas>(w, "main_canvas")->size();
    w.resize(w.width() + 300, w.height() + 200);
    // The layout follows the resize through events, hence the retrying comparison. The view must
    // gain exactly the 300 by 200 pixels given to the window, which leaves nothing for the other
    // controls.
    QTRY_COMPARE(part<Canvas>(w, "main_canvas")->size(), view_before + QSize(300, 200));
    QCOMPARE(geometries(), before);
}

// Whatever it loads, measures or says, the window keeps the size it opened at; the
// status line's whole text is in its tooltip.
void MainWindowTest::the_window_keeps_its_size() {
    WindowFixture f;
    Kelvara &w = f.window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QSize opened = w.size();
    // Pending events run first, because a layout change that would resize the window may still be
    // queued. QVERIFY2 returns from the lambda alone: a failed step marks the test as failed, but
    // the later steps still run.
    const auto keeps_size = [&](const char *step) {
        QCoreApplication::processEvents();
        QVERIFY2(w.size() == opened, qPrintable(QStringLiteral("%1: %2 x %3, opened at %4 x %5")
                                                    .arg(step)
                                                    .arg(w.width())
                                                    .arg(w.height())
                                                    .arg(opened.width())
                                                    .arg(opened.height())));
    };
    // A silhouette cut by the picture's edge, which the rows method warns of.
    f.load(picture_with_dark(40, 30, {{0, 10}, {20, 10}, {0, 11}, {22, 11}}));
    keeps_size("loaded");
    w.measure();
    // Makes sure there really is a warning on show; with an empty status line the size check after
    // it would prove nothing.
    QVERIFY(!w.model().status.isEmpty());
    keeps_size("rows warnings shown");
    // Switching to the object method reveals the camera's fields, which need extra room in the
    // column.
    part<QCheckBox>(w, "object_method_box")->setChecked(true);
    keeps_size("the camera's fields shown");
    f.load(QStringLiteral(KELVARA_TEST_DATA "/perspective/cone-50mm-pitch7.png"));
    f.type_real_diameter(QStringLiteral("100"));
    w.measure();
    keeps_size("the object method's status shown");
    QLineEdit *pitch = part<EntryItem>(w, "camera_pitch")->data_item;
    // Typed key by key, as a user would do it, so the field's own change handling sets the status
    // without a call to measure().
    QTest::keyClicks(pitch, QStringLiteral("95"));
    QVERIFY(w.model().status.contains(QStringLiteral("pitch")));
    keeps_size("a camera's failure shown too");
    // Longer than the line's two rows are wide: cut short, and whole in the tooltip.
    const QString long_name = QString(200, QLatin1Char('n')) + QStringLiteral(".png");
    const QString long_path = f.write_bytes("not a picture", long_name);
    // The path leads on below an ordinary file, so it cannot be opened. Each long_name has 204
    // characters, which makes the failure message several hundred characters long.
    f.load(long_path + QStringLiteral("/") + long_name + QStringLiteral("/") + long_name);
    keeps_size("a long failure shown");
    auto *status = part<StatusLine>(w, "status_line");
    // U+2026 is the ellipsis that marks the shown text as cut; the model and the tooltip must
    // still hold the message in full.
    QVERIFY(status->text().contains(QChar(0x2026)));
    QCOMPARE(status->toolTip(), w.model().status);
    QVERIFY(w.model().status.contains(long_name));
    part<QCheckBox>(w, "object_method_box")->setChecked(false);
    keeps_size("the camera's fields hidden");
}

// With Qt::ActionsContextMenu the window's own actions() become its context menu, so an action
// with a shortcut but no text would show up there as an empty entry.
void MainWindowTest::every_action_of_the_context_menu_has_a_text() {
    WindowFixture f;
    QMap<QString, QString> texts;
    for (const QAction *action : f.window().actions()) {
        QVERIFY2(!action->text().isEmpty(), qPrintable(action->shortcut().toString()));
        // Keyed by shortcut, so the order of the actions does not matter. A missing shortcut gives
        // an empty string from value() and fails its comparison.
        texts[action->shortcut().toString()] = action->text();
    }
    QCOMPARE(texts.value("Ctrl++"), QStringLiteral("Zoom in"));
    QCOMPARE(texts.value("Ctrl+-"), QStringLiteral("Zoom out"));
    QCOMPARE(texts.value("Ctrl+0"), QStringLiteral("Actual size"));
    QCOMPARE(texts.value("Ctrl+F"), QStringLiteral("Fit"));
    QCOMPARE(f.window().contextMenuPolicy(), Qt::ActionsContextMenu);
}

// In one line to the error stream and in the status line, which the next change clears.
void MainWindowTest::measure_with_no_picture_says_so() {
    WindowFixture f;
    const QString line = QStringLiteral("Kelvara: cannot measure: no picture is loaded");
    // Has to come before the call that warns. Qt Test then expects exactly this message and fails
    // the test if it never arrives.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(line));
    f.window().measure();
    QCOMPARE(f.window().model().status, line);
    QCOMPARE(part<StatusLine>(f.window(), "status_line")->full_text(), line);
    QCOMPARE(f.text_of("diameter_pixels"), QString());
    // Loading a picture is the next change: it must empty the status again, not merely replace the
    // text.
    f.load(picture_with_dark(9, 9, {{2, 2}, {6, 6}}));
    QCOMPARE(f.window().model().status, QString());
}

void MainWindowTest::invalidation_clears_pixel_fields_and_marks() {
    WindowFixture f;
    Kelvara &w = f.window();
    // Invalidating without a picture must be harmless and must not create a marks object.
    w.measure_invalid();
    QVERIFY(!w.model().marks);
    // Both dark pixels are in row 1, so the height is 0 in pixels and stays 0 in real units
    // whatever the scale.
    f.load(kelvara::test::picture_with_dark(10, 10, {{1, 1}, {8, 1}}));
    f.type_real_diameter(QStringLiteral("3.5"));
    w.measure();
    QCOMPARE(f.text_of("height_units"), QStringLiteral("0"));
    QVERIFY(!w.model().marks->is_blank());
    w.measure_invalid();
    // The real diameter is missing from this list on purpose, being the user's input and not a
    // result: 3.5 has to survive in both the field and the model.
    for (const char *name :
         {"diameter_pixels", "height_pixels", "volume_pixels", "height_units", "volume_units"})
        QCOMPARE(f.text_of(name), QString());
    QCOMPARE(f.text_of("diameter_units"), QStringLiteral("3.5"));
    QCOMPARE(w.model().diameter_pixels, 0);
    QCOMPARE(w.model().diameter_units, 3.5);
    // The marks object remains, as the picture is still loaded, but it is blank; before a load
    // there was none at all.
    QVERIFY(w.model().marks->is_blank());
}

// Supplies main() with a QApplication, which the widgets and the event loop tests need.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
