#pragma once

#include "widgets/observable_text.h"

#include <QLineEdit>
#include <QWidget>

#include <cstdint>

namespace kelvara {

// The single-line text field of a value field: as wide as six characters unless its
// cell is wider.
// Read-only, a text too wide for it shows its first characters and an ellipsis, never
// its last ones alone, with the whole text in its tooltip; the text itself stays whole,
// for copying and for screen readers.
class FieldEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // What the field shows of its text.
    QString shown_text() const;
    // The tooltip after a change of the text or of the width.
    void update_tip();
    // A note that the tooltip always carries, after the whole text when that is cut.
    void set_note(const QString &note);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect text_area() const;
    QString note_;
};

// A label and a read-only field showing one number. The text in data_string is the
// only store of that number; whoever needs the number parses the text.
class IntItem : public QWidget {
    Q_OBJECT
public:
    IntItem(QWidget *parent, const QString &label);

    void reset();
    void set(std::int64_t value);

    ObservableText data_string;
    FieldEdit *data_item = nullptr;

private:
    void show_text();
};

// Shows a real number rounded to a whole number, half to even, in full digits.
class FloatItem : public IntItem {
    Q_OBJECT
public:
    using IntItem::IntItem;

    void set(double value);
};

// The one field the user types into; the program never writes it.
class EntryItem : public FloatItem {
    Q_OBJECT
public:
    EntryItem(QWidget *parent, const QString &label);
};

} // namespace kelvara
