/*
 * Checks the main window as assistive technology and the keyboard meet it: accessible names, roles
 * and states, label relations, tab order and key presses on buttons. The helpers walk the
 * accessible tree from the window down, filter it by name and role, and turn a single match back
 * into its widget. Each test builds its own WindowFixture, so no state passes from one to the
 * next. Tests that depend on focus call show_active first, since Qt reports a focus widget only in
 * an active window.
 */
#include "support/fixtures.h"

#include "view/canvas.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolTip>

using namespace kelvara;
using kelvara::test::WindowFixture;

namespace {

// Appends the node and then its descendants depth first, so a parent comes before its children. A
// null child is skipped, but the starting node is dereferenced at once and must not be null.
void collect(QAccessibleInterface *node, QList<QAccessibleInterface *> &found) {
    found << node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface *child = node->child(i))
            collect(child, found);
}

// Every interface in the window's accessible tree with that name (and role, unless
// NoRole), as a screen reader finds them.
QList<QAccessibleInterface *> spoken(QWidget &window, const QString &name,
                                     QAccessible::Role role = QAccessible::NoRole) {
    QList<QAccessibleInterface *> all, named;
    // The interfaces belong to Qt's accessibility cache, so the lists hold borrowed pointers that
    // callers must not delete.
    collect(QAccessible::queryAccessibleInterface(&window), all);
    // The whole name must match, case included: asking for "diameter" does not find "Pixels
    // diameter".
    for (QAccessibleInterface *node : all)
        if (node->text(QAccessible::Name) == name &&
            (role == QAccessible::NoRole || node->role() == role))
            named << node;
    return named;
}

// Finds the one widget with that name and role. It ends the run with qFatal on none or several,
// because QCOMPARE can only return from a void function. The result is null if the interface's
// object is not a widget.
QWidget *control(QWidget &window, const QString &name, QAccessible::Role role) {
    const auto found = spoken(window, name, role);
    if (found.size() != 1)
        qFatal("%lld controls are called %s", qlonglong(found.size()), qPrintable(name));
    return qobject_cast<QWidget *>(found.first()->object());
}

// A null widget, or one without an interface, gives "(nothing)", so losing the focus shows up as a
// readable entry in a failed comparison instead of a crash.
QString name_of(QWidget *widget) {
    QAccessibleInterface *node = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return node ? node->text(QAccessible::Name) : QStringLiteral("(nothing)");
}

// Must run before a test reads or moves the focus: until the window is active,
// QApplication::focusWidget() can be null, and the key tests would have nowhere to send their
// keys.
void show_active(QWidget &window) {
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        qFatal("the window did not become active");
}

// The expected tab order, eleven accessible names from the top of the column to the image. It
// starts with the control that has the focus at start-up, which lets the tab test compare whole
// lists.
const QStringList COLUMN_ORDER{"Load image",
                               "Threshold",
                               "Measure",
                               "Pixels diameter",
                               "Pixels height",
                               "Pixels volume",
                               "Real units diameter",
                               "Real units height",
                               "Real units volume",
                               "Find the object",
                               "Image"};

} // namespace

// Qt Test pairs each test with the slot of the same name plus _data and runs the test once per row
// of that table.
class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void every_control_has_its_own_name_data();
    void every_control_has_its_own_name();
    void field_labels_are_buddies_data();
    void field_labels_are_buddies();
    void slider_reports_its_value_and_tooltip();
    void focus_starts_on_load_image_and_tab_goes_down_the_column_data();
    void focus_starts_on_load_image_and_tab_goes_down_the_column();
    void enter_presses_focused_button_data();
    void enter_presses_focused_button();
    void focus_returns_to_measure_after_measuring();
};

void AccessibilityTest::every_control_has_its_own_name_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    // Roles travel as int and are cast back in the test, so the column needs no metatype for the
    // enum.
    QTest::addColumn<bool>("read_only");
    QTest::newRow("Load image") << "Load image" << int(QAccessible::Button) << false;
    QTest::newRow("Measure") << "Measure" << int(QAccessible::Button) << false;
    QTest::newRow("Threshold") << "Threshold" << int(QAccessible::Slider) << false;
    // NoRole makes spoken() skip the role check, so the image view is found by name alone, and a
    // second node called "Image" of whatever role would fail the row.
    QTest::newRow("Image") << "Image" << int(QAccessible::NoRole) << false;
    QTest::newRow("Find the object") << "Find the object" << int(QAccessible::CheckBox) << false;
    for (const char *group : {"Pixels", "Real units"})
        for (const char *label : {"diameter", "height", "volume"}) {
            const QString name = QStringLiteral("%1 %2").arg(group, label);
            // Of the six value fields, the real diameter is the one the user types in. "Pixels
            // height" gives typed false and so read_only true; "Real units diameter" gives the
            // reverse.
            const bool typed = name == "Real units diameter";
            QTest::newRow(qPrintable(name)) << name << int(QAccessible::EditableText) << !typed;
        }
}

void AccessibilityTest::every_control_has_its_own_name() {
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(bool, read_only);
    WindowFixture f;
    const auto found = spoken(f.window(), name, QAccessible::Role(role));
    // Zero matches means the name is missing, and two mean a listener could not tell the controls
    // apart.
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first()->state().readOnly, read_only);
    // Read-only fields must take the focus as well, or Tab would pass over the results.
    QVERIFY(found.first()->state().focusable);
}

// The visible label is capitalised while the field's accessible name has it in lower case: the row
// "Pixels Diameter" looks for the field "Pixels diameter" labelled by "Diameter".
void AccessibilityTest::field_labels_are_buddies_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");
    for (const char *group : {"Pixels", "Real units"})
        for (const char *label : {"Diameter", "Height", "Volume"})
            QTest::addRow("%s %s", group, label)
                << QStringLiteral("%1 %2").arg(group, QString(label).toLower()) << label;
}

void AccessibilityTest::field_labels_are_buddies() {
    QFETCH(QString, field);
    QFETCH(QString, label);
    WindowFixture f;
    const auto found = spoken(f.window(), field, QAccessible::EditableText);
    QCOMPARE(found.size(), 1);
    // Asks the field which interfaces label it, a relation Qt derives from QLabel::setBuddy. The
    // three label texts occur in both groups, so the text alone cannot prove that the right label
    // is attached.
    const auto labels = found.first()->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->text(QAccessible::Name), label);
    // The field's own row holds that label, not the one of another field.
    QCOMPARE(labels.first().first->object()->parent(), found.first()->object()->parent());
}

void AccessibilityTest::slider_reports_its_value_and_tooltip() {
    WindowFixture f;
    show_active(f.window());
    auto *slider = qobject_cast<QSlider *>(control(f.window(), "Threshold", QAccessible::Slider));
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(slider);
    QAccessibleValueInterface *value = node->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->currentValue().toInt(), 128);
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 255);
    QCOMPARE(slider->toolTip(), QStringLiteral("Threshold: 128"));

    slider->setFocus();
    // Right moves the slider by one step, from 128 to 129. The accessible value, the tooltip and
    // the model are then checked separately, because each could lag behind the slider.
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(value->currentValue().toInt(), 129);
    QCOMPARE(node->text(QAccessible::Value), QStringLiteral("129"));
    QCOMPARE(slider->toolTip(), QStringLiteral("Threshold: 129"));
    // Moved by the user, the slider says its new value at once, without a hover.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Threshold: 129"));
    QCOMPARE(f.window().model().threshold, 129);

    // A load puts the slider back at 128; the tooltip follows.
    f.load(kelvara::test::picture_with_dark(4, 4, {{1, 1}}));
    QCOMPARE(value->currentValue().toInt(), 128);
    QCOMPARE(slider->toolTip(), QStringLiteral("Threshold: 128"));
}

void AccessibilityTest::focus_starts_on_load_image_and_tab_goes_down_the_column_data() {
    QTest::addColumn<int>("loads");
    QTest::newRow("at start") << 0;
    // Each load makes a new image view: it must still come last.
    QTest::newRow("after two loads") << 2;
}

void AccessibilityTest::focus_starts_on_load_image_and_tab_goes_down_the_column() {
    QFETCH(int, loads);
    WindowFixture f;
    show_active(f.window());
    QCOMPARE(name_of(QApplication::focusWidget()), QStringLiteral("Load image"));
    for (int i = 0; i < loads; ++i)
        f.load(kelvara::test::picture_with_dark(4, 4, {{1, 1}}));
    // A new view shows once the event loop runs.
    QTRY_VERIFY(part<Canvas>(f.window(), "main_canvas")->isVisible());

    // Starts with the current focus, which must still be "Load image" after the loads. Eleven tabs
    // then make twelve names, and the last is "Load image" again, which proves that the order
    // wraps around.
    QStringList forward{name_of(QApplication::focusWidget())};
    for (int i = 0; i < COLUMN_ORDER.size(); ++i) {
        // The focus widget is looked up anew for each key, because the previous Tab has moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << name_of(QApplication::focusWidget());
    }
    QCOMPARE(forward, COLUMN_ORDER + QStringList{"Load image"});

    QStringList backward;
    // The first Shift+Tab from "Load image" lands on "Image" and the eleventh is back on "Load
    // image". Prepending each name turns that reverse walk into the forward order.
    for (int i = 0; i < COLUMN_ORDER.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward.prepend(name_of(QApplication::focusWidget()));
    }
    QCOMPARE(backward, COLUMN_ORDER);
}

// Two buttons with three keys each make six rows. Return and the keypad's Enter are different key
// codes in Qt, so both are listed.
void AccessibilityTest::enter_presses_focused_button_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    for (const char *button : {"Load image", "Measure"}) {
        QTest::addRow("%s, Return", button) << button << int(Qt::Key_Return);
        QTest::addRow("%s, Enter", button) << button << int(Qt::Key_Enter);
        QTest::addRow("%s, Space", button) << button << int(Qt::Key_Space);
    }
}

void AccessibilityTest::enter_presses_focused_button() {
    QFETCH(QString, button);
    QFETCH(int, key);
    WindowFixture f;
    show_active(f.window());
    auto *pressed = qobject_cast<QPushButton *>(control(f.window(), button, QAccessible::Button));
    pressed->setFocus();
    // The spy is attached before the first key, so its count covers both the quick press and the
    // held one.
    QSignalSpy clicks(pressed, &QPushButton::clicked);
    // The keypad's Enter comes with the keypad modifier.
    const auto modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(pressed, Qt::Key(key), modifiers);
    QCOMPARE(clicks.size(), 1);
    QVERIFY(!pressed->isDown());
    // Held down, the key presses the button once, on its release.
    QTest::keyPress(pressed, Qt::Key(key), modifiers);
    for (int i = 0; i < 3; ++i) {
        // The last argument marks the event as auto-repeat, as a held key produces. sendEvent
        // delivers it at once and takes no ownership, so a local event is enough.
        QKeyEvent repeat(QEvent::KeyPress, key, modifiers, QString(), true);
        QApplication::sendEvent(pressed, &repeat);
    }
    QCOMPARE(clicks.size(), 1);
    QTest::keyRelease(pressed, Qt::Key(key), modifiers);
    QCOMPARE(clicks.size(), 2);
}

void AccessibilityTest::focus_returns_to_measure_after_measuring() {
    WindowFixture f;
    show_active(f.window());
    // The two dark pixels lie in one row at columns 2 and 5, so the diameter expected below is 5 -
    // 2 = 3.
    f.load(kelvara::test::picture_with_dark(8, 8, {{2, 2}, {5, 2}}));
    QWidget *measure = control(f.window(), "Measure", QAccessible::Button);
    measure->setFocus();
    QTest::keyClick(measure, Qt::Key_Return);
    QCOMPARE(f.text_of("diameter_pixels"), QStringLiteral("3"));
    QCOMPARE(name_of(QApplication::focusWidget()), QStringLiteral("Measure"));
    // One Tab further shows that the focus is really in its place in the column, with the next
    // stop after Measure following as usual.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(name_of(QApplication::focusWidget()), QStringLiteral("Pixels diameter"));
}

// Creates the QApplication and runs the slots. The class is declared in a .cpp file, so its moc
// output has to be included after it.
QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
