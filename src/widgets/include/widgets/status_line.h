#pragma once

#include <QLabel>

namespace kelvara {

// A line of plain text at the window's foot that keeps its height, the room of `lines`
// lines of its font, whatever it says, and asks for no width of its own: a text too
// long for it wraps, and what does not fit then ends in an ellipsis, the whole text in
// its tooltip.
class StatusLine : public QLabel {
    Q_OBJECT
public:
    StatusLine(QWidget *parent, const QFont &font, int lines);

    const QString &full_text() const { return full_; }
    void set_full_text(const QString &text);

    QSize sizeHint() const override { return {0, height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();

    QString full_;
    int lines_;
};

} // namespace kelvara
