/*
 * Shows numbers in labelled fields whose text lives in data_string. A set() or reset() writes that
 * text, and its watcher copies it into the line edit and refreshes the tooltip; typing goes the
 * other way, from the line edit into data_string and through the same watcher. FieldEdit decides
 * what a narrow read-only field paints, and its tooltip rests on the same shown_text().
 */
#include "widgets/value_fields.h"

#include "core/whole_number.h"
#include "widgets/appearance.h"
#include "widgets/style.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>

namespace kelvara {

namespace {

constexpr int FIELD_CHARACTERS = 6;

void colour_field(QLineEdit *field, const char *foreground, const char *background) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, QColor(foreground));
    palette.setColor(QPalette::Base, QColor(background));
    field->setPalette(palette);
}

// What a screen reader calls the field: its group and its label, "Pixels diameter".
QString spoken_name(QWidget *parent, const QString &label) {
    // Only the direct parent is looked at, and its title is read once, at construction; under any
    // other parent the label stands alone with its case kept.
    auto *group = qobject_cast<QGroupBox *>(parent);
    return group ? group->title() + QLatin1Char(' ') + label.toLower() : label;
}

} // namespace

QSize FieldEdit::sizeHint() const {
    // QLineEdit's hint makes room for 17 characters beside its frame; keep the frame
    // and make room for six.
    const QSize standard = QLineEdit::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    // With a hint of 140 and an x 8 pixels wide, the frame is 140 - 136 = 4; six zeros of 8 pixels
    // then give a width of 52.
    const int frame = standard.width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    return {frame + FIELD_CHARACTERS * metrics.horizontalAdvance(QLatin1Char('0')),
            standard.height()};
}

QRect FieldEdit::text_area() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    // Inside the contents, the margin that QLineEdit keeps on each side of its text.
    constexpr int TEXT_MARGIN = 2;
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, this)
        .marginsRemoved(textMargins())
        .adjusted(TEXT_MARGIN, 0, -TEXT_MARGIN, 0);
}

QString FieldEdit::shown_text() const {
    // An editable field is never cut, so paintEvent() leaves it to QLineEdit and the tooltip holds
    // just the note.
    if (!isReadOnly())
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, text_area().width());
}

void FieldEdit::update_tip() {
    const bool cut = shown_text() != text();
    QStringList lines;
    if (cut)
        lines << text();
    if (!note_.isEmpty())
        lines << note_;
    setToolTip(lines.join(QLatin1Char('\n')));
}

void FieldEdit::set_note(const QString &note) {
    note_ = note;
    update_tip();
}

void FieldEdit::paintEvent(QPaintEvent *event) {
    const QString shown = shown_text();
    if (shown == text())
        return QLineEdit::paintEvent(event);
    // Qt would scroll the text to its end, hiding its first digits without a sign.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(text_area(), int(alignment() | Qt::AlignVCenter), shown);
}

void FieldEdit::resizeEvent(QResizeEvent *event) {
    QLineEdit::resizeEvent(event);
    update_tip();
}

IntItem::IntItem(QWidget *parent, const QString &label)
    : QWidget(parent) {
    set_background(this, MAIN_BG);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnMinimumWidth(0, LABEL_WIDTH);
    grid->setColumnStretch(1, 1);

    auto *label_control = new QLabel(label, this);
    label_control->setFont(QFont(NORMAL_FONT, NORMAL_SIZE));
    set_background(label_control, MAIN_BG);
    grid->addWidget(label_control, 0, 0, Qt::AlignLeft);

    data_item = new FieldEdit(this);
    data_item->setObjectName(QStringLiteral("data_item"));
    data_item->setFont(QFont(MONO_FONT, NORMAL_SIZE));
    data_item->setAlignment(Qt::AlignRight);
    data_item->setFrame(false);
    data_item->setReadOnly(true);
    colour_field(data_item, ENTRY_FG, DISABLED_BG);
    data_item->setAccessibleName(spoken_name(parent, label));
    label_control->setBuddy(data_item);
    grid->addWidget(data_item, 0, 1);

    // Attached first, so watchers added later run when the field already shows the new text.
    data_string.watch([this] { show_text(); });
    // textEdited comes from the user's edits and not from setText(), so show_text() cannot set off
    // another write here.
    connect(data_item, &QLineEdit::textEdited, this,
            [this](const QString &text) { data_string.set(text); });
}

void IntItem::show_text() {
    // The user's own edit is already shown; setting it again would move the cursor.
    if (data_item->text() != data_string.get())
        data_item->setText(data_string.get());
    // A new text can change whether it is cut without any resize.
    data_item->update_tip();
}

void IntItem::reset() {
    data_string.set(QString());
}

void IntItem::set(std::int64_t value) {
    data_string.set(QString::number(value));
}

// Hides IntItem::set() and is not virtual: called through an IntItem, a double would lose its
// fraction instead of being rounded half to even.
void FloatItem::set(double value) {
    data_string.set(whole_number_text(value));
}

EntryItem::EntryItem(QWidget *parent, const QString &label)
    : FloatItem(parent, label) {
    // Undoes the base's read-only state; its textEdited connection now carries the typing into
    // data_string.
    data_item->setReadOnly(false);
    colour_field(data_item, TEXT_FG, ENTRY_BG);
}

} // namespace kelvara
