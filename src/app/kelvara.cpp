#include "app/kelvara.h"

#include "view/canvas.h"
#include "view/open_image_dialog.h"
#include "widgets/appearance.h"
#include "widgets/data_frame.h"
#include "widgets/push_button.h"
#include "widgets/status_line.h"
#include "widgets/style.h"
#include "widgets/value_fields.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

namespace kelvara {

namespace {

QString program_title() {
    return QStringLiteral("%1 %2").arg(PROGRAM_NAME, VERSION_NUMBER);
}

QString about_text() {
    return program_title() +
           QStringLiteral("\n\nMeasures bodies of revolution from side-on pictures. Written by the "
                          "Kelvara developers."
                          "\n\nhttps://kelvara.example.org/"
                          "\n\nCopyright (c) 2026 the Kelvara developers. Version %1 of "
                          "18 December 2026. Free software under the MIT licence.")
               .arg(VERSION_NUMBER);
}

// The icon drawn for the desktop entry, rendered at several sizes into the resources.
QIcon program_icon() {
    QIcon icon;
    const QDir sizes(QStringLiteral(":/icons"));
    for (const QString &name : sizes.entryList(QDir::Files))
        icon.addFile(sizes.filePath(name));
    return icon;
}

QString button_style() {
    // With a style-sheet background Qt draws the button flat; the border and the pressed
    // shade give back its edge and its feedback.
    return QStringLiteral("QPushButton { background: %1; color: %3; border: 1px solid #a0a0a0; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:pressed { background: #b8b8b8; }")
        .arg(CONTROL_BG, CONTROL_ACTIVE_BG, TEXT_FG);
}

// A value field in row `row` of the group, filling the group's single column.
template <typename Field>
Field *make_field(DataFrame *group, const char *label, int row, const char *name) {
    auto *field = new Field(group, QString::fromLatin1(label));
    field->setObjectName(QString::fromLatin1(name));
    group->grid()->addWidget(field, row, 0);
    return field;
}

} // namespace

Kelvara::Kelvara()
    : QWidget(nullptr) {
    setObjectName(QStringLiteral("Kelvara"));
    // Closing the window destroys it, which ends the event loop with the last window.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(program_title());
    set_background(this, MAIN_BG);

    // Every block has WIDE_PADDING around it on every side. Qt's grid puts that space
    // between cells instead: the margin is WIDE_PADDING, the spacing twice that, and
    // the minimum sizes leave the padding out.
    main_grid = new QGridLayout(this);
    main_grid->setContentsMargins(WIDE_PADDING, WIDE_PADDING, WIDE_PADDING, WIDE_PADDING);
    main_grid->setSpacing(2 * WIDE_PADDING);
    main_grid->setRowMinimumHeight(0, CONTROL_HEIGHT - 2 * WIDE_PADDING);
    main_grid->setRowMinimumHeight(2, CONTROL_HEIGHT - 2 * WIDE_PADDING);
    main_grid->setRowStretch(5, 1);
    main_grid->setColumnMinimumWidth(0, CONTROL_BLOCK_WIDTH - 2 * WIDE_PADDING);
    main_grid->setColumnStretch(1, 1);

    make_menu();
    make_zoom_keys();
    choose_file = open_image_dialog;

    image = QImage();
    main_canvas = nullptr;
    make_main_canvas(1, 1);
    main_canvas->add_text(QPointF(WIDE_PADDING, WIDE_PADDING), QStringLiteral("No image"),
                          QFont(NORMAL_FONT, SMALL_SIZE), QColor(GREYED_FG));

    QPushButton *load_button = make_button(QStringLiteral("Load image"), &Kelvara::load_image);
    load_button->setObjectName(QStringLiteral("load_button"));
    main_grid->addWidget(load_button, 0, 0);

    build_threshold_group();

    measure_button = make_button(QStringLiteral("Measure"), &Kelvara::measure);
    measure_button->setObjectName(QStringLiteral("measure_button"));
    main_grid->addWidget(measure_button, 2, 0);

    DataFrame *pixels = make_value_group(QStringLiteral("Pixels"), 3);
    diameter_pixels = make_field<IntItem>(pixels, "Diameter", 0, "diameter_pixels");
    diameter_pixels_value = 0;
    diameter_pixels->data_string.watch([this] { diameter_pixels_changed(); });
    height_pixels = make_field<IntItem>(pixels, "Height", 1, "height_pixels");
    volume_pixels = make_field<IntItem>(pixels, "Volume", 2, "volume_pixels");

    DataFrame *units = make_value_group(QStringLiteral("Real units"), 4);
    diameter_units = make_field<EntryItem>(units, "Diameter", 0, "diameter_units");
    diameter_units_value = 0;
    diameter_units->data_string.watch([this] { diameter_units_changed(); });
    height_units = make_field<FloatItem>(units, "Height", 1, "height_units");
    volume_units = make_field<FloatItem>(units, "Volume", 2, "volume_units");

    build_method_choice();
    build_status_line();
    build_copy_action();

    // Tab goes down the column, then to the image view, and round again; the view is
    // made first, so it would otherwise take the focus at start.
    load_button->setFocus();
    setWindowIcon(program_icon());
    setAcceptDrops(true);

    measure_invalid();
}

void Kelvara::make_menu() {
    main_menu = new QMenuBar(this);
    main_menu->setObjectName(QStringLiteral("main_menu"));
    main_menu->setFont(QFont(NORMAL_FONT, MENU_SIZE));
    set_background(main_menu, MAIN_BG);
    main_menu->addAction(QStringLiteral("&About"), this, &Kelvara::about);
    main_menu->addAction(QStringLiteral(" "));
    main_menu->addAction(QStringLiteral("&Exit"), this, [] { QCoreApplication::exit(0); });
    main_grid->setMenuBar(main_menu);
}

void Kelvara::make_zoom_keys() {
    // In the window's context menu too, so each needs its text there.
    const auto add_key = [this](const QString &text, const QList<QKeySequence> &keys, auto zoom) {
        auto *action = new QAction(text, this);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, [this, zoom] { zoom(*main_canvas); });
        addAction(action);
    };
    // Ctrl+= too: the same key as "+" without Shift on many keyboards.
    add_key(QStringLiteral("Zoom in"),
            {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
            [](Canvas &canvas) { canvas.zoom_in(); });
    add_key(QStringLiteral("Zoom out"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
            [](Canvas &canvas) { canvas.zoom_out(); });
    add_key(QStringLiteral("Actual size"), {QKeySequence(Qt::CTRL | Qt::Key_0)},
            [](Canvas &canvas) { canvas.zoom_to_actual_size(); });
    add_key(QStringLiteral("Fit"), {QKeySequence(Qt::CTRL | Qt::Key_F)},
            [](Canvas &canvas) { canvas.zoom_to_fit(); });
}

QPushButton *Kelvara::make_button(const QString &text, void (Kelvara::*action)()) {
    auto *button = new PushButton(text, this);
    button->setFont(QFont(NORMAL_FONT, NORMAL_SIZE));
    button->setStyleSheet(button_style());
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(button, &QPushButton::clicked, this, action);
    return button;
}

DataFrame *Kelvara::make_value_group(const QString &title, int row) {
    auto *group = new DataFrame(this, title);
    group->setObjectName(title.toLower().replace(QLatin1Char(' '), QLatin1Char('_')) + "_frame");
    // The group's inner padding and each field's outer padding, added up.
    group->grid()->setContentsMargins(2 * WIDE_PADDING, 2 * PADDING, 2 * WIDE_PADDING, 2 * PADDING);
    group->grid()->setVerticalSpacing(2 * PADDING);
    main_grid->addWidget(group, row, 0);
    return group;
}

void Kelvara::build_status_line() {
    // Two lines of room, kept whether or not it has anything to say, so that neither a
    // message nor its end ever changes the window's size.
    status_line = new StatusLine(this, QFont(NORMAL_FONT, SMALL_SIZE), 2);
    status_line->setObjectName(QStringLiteral("status_line"));
    set_background(status_line, MAIN_BG);
    status_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_line->setAccessibleName(QStringLiteral("Status"));
    // At the foot, under the column and the view.
    main_grid->addWidget(status_line, 6, 0, 1, 2);
}

void Kelvara::report_failure(const QString &line) {
    qWarning().noquote() << line;
    model_.failure = line;
    refresh_status();
}

void Kelvara::build_copy_action() {
    auto *copy = new QAction(QStringLiteral("&Copy results"), this);
    copy->setObjectName(QStringLiteral("copy_results"));
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copy->setShortcutContext(Qt::WindowShortcut);
    connect(copy, &QAction::triggered, this, &Kelvara::copy_results);
    // The window's context menu, and the fields' own menus, where one copies a number.
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    for (IntItem *field :
         {diameter_pixels, height_pixels, volume_pixels, static_cast<IntItem *>(diameter_units),
          static_cast<IntItem *>(height_units), static_cast<IntItem *>(volume_units)}) {
        QLineEdit *edit = field->data_item;
        edit->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(edit, &QWidget::customContextMenuRequested, edit, [edit, copy](QPoint at) {
            QMenu *menu = edit->createStandardContextMenu();
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addSeparator();
            menu->addAction(copy);
            menu->popup(edit->mapToGlobal(at));
        });
    }
}

void Kelvara::measure_invalid() {
    measured.reset();
    model_.results.reset();
    model_.failure.clear();
    reset_highlight();
    // Diameter first: its watcher reads Height and Volume while the diameter it last
    // parsed is above 0, so they must still hold numbers then.
    diameter_pixels->reset();
    height_pixels->reset();
    volume_pixels->reset();
    refresh_status();
}

void Kelvara::about() {
    QMessageBox::information(this, QString::fromLatin1(PROGRAM_NAME), about_text());
}

} // namespace kelvara
