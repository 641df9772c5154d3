/*
 * Checks that the window stays readable when the desktop theme is dark, that its fonts resolve to
 * the expected faces and that its icon is drawn properly at several sizes. initTestCase sets the
 * dark palette and builds three windows that the later tests share: one empty, one measured, and
 * one measured by finding the object. The data functions pick widgets and areas from those
 * windows; the tests grab them as images, and rendering() reduces each image to a ground and an
 * ink colour for the contrast or lightness check.
 */
#include "support/fixtures.h"

#include "view/canvas.h"
#include "widgets/appearance.h"
#include "widgets/data_frame.h"
#include "widgets/status_line.h"
#include "widgets/value_fields.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGraphicsItem>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>

#include <cmath>
#include <map>
#include <memory>

using namespace kelvara;
using kelvara::test::WindowFixture;

namespace {

// A desktop theme's dark colours: light text on dark grounds.
QPalette dark_palette() {
    // setColor without a colour group sets the active, inactive and disabled colours alike, so
    // disabled controls turn dark too.
    QPalette dark;
    const QColor ground("#2b2b2b"), text("#eeeeee");
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base, QPalette::AlternateBase,
                      QPalette::ToolTipBase})
        dark.setColor(role, ground);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text,
                      QPalette::BrightText, QPalette::ToolTipText, QPalette::PlaceholderText})
        dark.setColor(role, text);
    dark.setColor(QPalette::Highlight, QColor("#3584e4"));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. The channels are made
// linear first, because sRGB values do not grow in proportion to light; the three weights add up
// to 1.
double luminance(const QColor &colour) {
    auto linear = [](double channel) {
        // Near black the curve is a straight line, above that a power: a channel of 0.5 becomes
        // about 0.214, well under half the light.
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// WCAG's contrast ratio, from 1 (none) to 21 (black on white).
double contrast(const QColor &a, const QColor &b) {
    // The order of the arguments does not matter, as the lighter colour always goes on top. The
    // 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ground is the commonest colour of a piece of text as drawn; the ink is the pixel
// that stands out from it most. Antialiased glyph stems reach the ink's full colour.
struct Rendering {
    QColor ground;
    QColor ink;
};

// Counts the pixels of each colour, takes the commonest as ground, then searches the colours for
// the one with the highest contrast to it. An area of a single colour gives ink equal to ground,
// so its contrast is 1 and a blank text fails the check.
Rendering rendering(const QImage &drawn) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            ++counts[drawn.pixel(x, y) | 0xff000000u];
    QRgb ground = 0;
    // The comparison below is strict and the map is sorted, so on equal counts the numerically
    // smaller colour becomes the ground.
    int most = 0;
    for (const auto &[colour, count] : counts)
        if (count > most)
            most = count, ground = colour;
    QRgb ink = ground;
    for (const auto &entry : counts)
        if (contrast(QColor(entry.first), QColor(ground)) > contrast(QColor(ink), QColor(ground)))
            ink = entry.first;
    return {QColor(ground), QColor(ink)};
}

// Rebuilds the group box's style option by hand, because QGroupBox keeps initStyleOption
// protected, and asks the style where it puts the title. Text and alignment must be those of the
// group, since the style computes the rectangle from them.
QRect title_area(DataFrame *group) {
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.textAlignment = group->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.lineWidth = 1;
    return group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                          group);
}

// The family that Qt draws with, without the foundry that it adds when two share a name.
QString drawn_family(const char *family) {
    // QFontInfo describes the font that was actually matched, not the one asked for. A family such
    // as "Nimbus Sans [foundry]" is cut at " [" to "Nimbus Sans"; a name without a bracket stays
    // whole.
    return QFontInfo(QFont(QString::fromLatin1(family), NORMAL_SIZE))
        .family()
        .section(QStringLiteral(" ["), 0, 0);
}

} // namespace

// Qt Test calls initTestCase before the data functions, which is why they can take widget pointers
// from the fixtures. The fixtures live as long as the test object, so those pointers stay valid
// while the rows run.
class AppearanceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void texts_readable_under_a_dark_theme_data();
    void texts_readable_under_a_dark_theme();
    void controls_keep_light_grounds_under_a_dark_theme_data();
    void controls_keep_light_grounds_under_a_dark_theme();
    void fonts_resolve_to_metric_compatible_faces_data();
    void fonts_resolve_to_metric_compatible_faces();
    void window_shows_the_program_icon();

private:
    std::unique_ptr<WindowFixture> empty_;
    std::unique_ptr<WindowFixture> measured_;
    // Measured by finding the object, which fills the status line.
    std::unique_ptr<WindowFixture> object_;
};

void AppearanceTest::initTestCase() {
    // Set before the first window exists, so that the windows are built under the dark theme as
    // they would be on such a desktop.
    QApplication::setPalette(dark_palette());
    // A desktop theme gives some kinds of control palettes of their own.
    for (const char *kind : {"QCheckBox", "QScrollBar", "QAbstractScrollArea"})
        QApplication::setPalette(dark_palette(), kind);
    empty_ = std::make_unique<WindowFixture>();
    measured_ = std::make_unique<WindowFixture>();
    // The picture, the measurement and the typed diameter together fill the visible value fields;
    // an empty field would have no ink to check.
    measured_->load(kelvara::test::picture_with_dark(40, 30, {{3, 4}, {30, 4}, {12, 20}}));
    measured_->window().measure();
    measured_->type_real_diameter(QStringLiteral("12"));
    object_ = std::make_unique<WindowFixture>();
    object_->load(kelvara::test::picture_with_dark(40, 30, {{3, 4}, {30, 4}, {12, 20}}));
    // The method has to be chosen before measure() is called, or the rows method would do the
    // measuring.
    object_->window().findChild<QCheckBox *>("object_method_box")->setChecked(true);
    object_->window().measure();
    for (auto *f : {empty_.get(), measured_.get(), object_.get()}) {
        f->window().show();
        // Layouts are settled once a window is exposed, and the areas below are read from widget
        // geometry. A failure here makes Qt Test skip the tests that follow.
        QVERIFY(QTest::qWaitForWindowExposed(&f->window()));
    }
}

// Each row names a widget and the rectangle in it, in that widget's own coordinates, that holds
// one text. The casts to QWidget * are needed because a row's values must have exactly the type
// declared for the column.
void AppearanceTest::texts_readable_under_a_dark_theme_data() {
    QTest::addColumn<QWidget *>("widget");
    QTest::addColumn<QRect>("area");
    Kelvara &w = measured_->window();

    // The blank menu entry is left out: without glyphs its contrast would be 1.
    for (QAction *entry : part<QMenuBar>(w, "main_menu")->actions())
        if (!entry->text().trimmed().isEmpty())
            QTest::addRow("menu %s", qPrintable(entry->text()))
                << static_cast<QWidget *>(part<QMenuBar>(w, "main_menu"))
                << part<QMenuBar>(w, "main_menu")->actionGeometry(entry);
    for (QPushButton *button : w.findChildren<QPushButton *>())
        // Inside the button's border.
        QTest::addRow("button %s", qPrintable(button->text()))
            << static_cast<QWidget *>(button) << button->rect().adjusted(2, 2, -2, -2);
    // The camera's fields show only with the object method, which this window does not use.
    for (DataFrame *group : w.findChildren<DataFrame *>())
        if (group->isVisibleTo(&w))
            QTest::addRow("title %s", qPrintable(group->title()))
                << static_cast<QWidget *>(group) << title_area(group);
    for (IntItem *field : w.findChildren<IntItem *>()) {
        if (!field->isVisibleTo(&w))
            continue;
        const QString name = field->data_item->accessibleName();
        // Guards the "text of" row: an empty field would fail later with a contrast of 1, which
        // hides the real cause.
        QVERIFY(!field->data_string.get().isEmpty());
        auto *label = field->findChild<QLabel *>();
        QTest::addRow("label of %s", qPrintable(name))
            << static_cast<QWidget *>(label) << label->rect();
        QTest::addRow("text of %s", qPrintable(name))
            << static_cast<QWidget *>(field->data_item) << field->data_item->rect();
    }
    // The text beside the box, and the box with its tick.
    QCheckBox *box = part<QCheckBox>(object_->window(), "object_method_box");
    QTest::newRow("method check box") << static_cast<QWidget *>(box) << box->rect();
    // Comes from the window that used the object method, since its measurement is the one that
    // leaves text here.
    auto *status = part<StatusLine>(object_->window(), "status_line");
    QVERIFY(!status->text().isEmpty());
    QTest::newRow("status line") << static_cast<QWidget *>(status) << status->contentsRect();
    Canvas *view = part<Canvas>(empty_->window(), "main_canvas");
    // The scene rectangle is mapped to viewport coordinates, so the viewport is what gets grabbed,
    // not the view with its frame. One pixel more on each side allows for rounding.
    const QRect no_image = view->mapFromScene(view->items().first()->sceneBoundingRect())
                               .boundingRect()
                               .adjusted(-1, -1, 1, 1);
    QTest::newRow("No image") << view->viewport() << no_image;
}

void AppearanceTest::texts_readable_under_a_dark_theme() {
    QFETCH(QWidget *, widget);
    QFETCH(QRect, area);
    QVERIFY(!area.isEmpty());
    const Rendering drawn = rendering(widget->grab(area).toImage());
    // 4.5 is WCAG's AA minimum for normal text. On white, the grey #767676 just passes at about
    // 4.54 and #777777 just fails at about 4.48.
    const double ratio = contrast(drawn.ink, drawn.ground);
    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: contrast %3")
                                          .arg(drawn.ink.name(), drawn.ground.name())
                                          .arg(ratio, 0, 'f', 2)));
}

// These controls are judged by their ground alone, as a scroll bar has no text whose contrast
// could be measured.
void AppearanceTest::controls_keep_light_grounds_under_a_dark_theme_data() {
    QTest::addColumn<QWidget *>("widget");
    Kelvara &w = measured_->window();
    QTest::newRow("scroll bar X") << static_cast<QWidget *>(part<QScrollBar>(w, "scrollX"));
    QTest::newRow("scroll bar Y") << static_cast<QWidget *>(part<QScrollBar>(w, "scrollY"));
    QTest::newRow("method check box")
        << static_cast<QWidget *>(part<QCheckBox>(w, "object_method_box"));
}

// The window's grounds are light, from MAIN_BG to the progress bar's grey.
void AppearanceTest::controls_keep_light_grounds_under_a_dark_theme() {
    QFETCH(QWidget *, widget);
    // The whole widget is grabbed, and its commonest colour stands for its ground. The dark
    // theme's own ground, #2b2b2b, has a lightness of 43 out of 255.
    const Rendering drawn = rendering(widget->grab().toImage());
    QVERIFY2(drawn.ground.lightness() >= QColor(PROGRESS_BG).lightness(),
             qPrintable(drawn.ground.name()));
}

void AppearanceTest::fonts_resolve_to_metric_compatible_faces_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("face");
    QTest::addColumn<bool>("fixed_pitch");
    // Nimbus Sans is drawn to Helvetica's widths, Liberation Mono to Courier New's.
    QTest::newRow("NORMAL_FONT") << NORMAL_FONT << "Nimbus Sans" << false;
    QTest::newRow("MONO_FONT") << MONO_FONT << "Liberation Mono" << true;
}

void AppearanceTest::fonts_resolve_to_metric_compatible_faces() {
    QFETCH(QString, family);
    QFETCH(QString, face);
    QFETCH(bool, fixed_pitch);
    // The first two checks ask the font system directly; the last one asks a real widget, whose
    // font could be set differently from the constant.
    QCOMPARE(drawn_family(qPrintable(family)), face);
    QCOMPARE(QFontInfo(QFont(family, NORMAL_SIZE)).fixedPitch(), fixed_pitch);
    // The window's own fields and labels get the same face.
    IntItem *field = part<IntItem>(measured_->window(), "diameter_pixels");
    // The fixed-pitch row looks at the field's value and the other row at its label. One cast is
    // enough to give both branches the common type QWidget *.
    const QWidget *user =
        fixed_pitch ? static_cast<QWidget *>(field->data_item) : field->findChild<QLabel *>();
    QCOMPARE(user->fontInfo().family().section(QStringLiteral(" ["), 0, 0), face);
}

void AppearanceTest::window_shows_the_program_icon() {
    const QIcon icon = empty_->window().windowIcon();
    QVERIFY(!icon.isNull());
    // The sample points scale with the side: for 16 the middle is (8, 8) and the tile is read at
    // (2, 8), for 256 they are (128, 128) and (32, 128).
    for (int side : {16, 32, 48, 256}) {
        // Each size is drawn from the SVG at that size, not scaled from another.
        QVERIFY2(icon.availableSizes().contains(QSize(side, side)),
                 qPrintable(QString::number(side)));
        const QImage drawn = icon.pixmap(side).toImage();
        QCOMPARE(drawn.size(), QSize(side, side));
        // Transparent corners, the light tile and the dark body in the middle.
        QCOMPARE(qAlpha(drawn.pixel(0, 0)), 0);
        QVERIFY(qGray(drawn.pixel(side / 2, side / 2)) < 80);
        QVERIFY(qGray(drawn.pixel(side / 8, side / 2)) > 200);
    }
}

// The test object is created after the QApplication and destroyed before it, so the windows it
// owns are gone while the application still exists.
QTEST_MAIN(AppearanceTest)
#include "tst_appearance.moc"
