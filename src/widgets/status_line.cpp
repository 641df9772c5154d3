/*
 * Cuts a status text to a fixed number of lines. set_full_text() keeps the whole text in full_ and
 * in the tooltip, and fit() shows a version broken to the present width. Each resize runs fit()
 * again from full_, so a wider window brings back words that were cut.
 */
#include "widgets/status_line.h"

#include <QTextLayout>

namespace kelvara {

namespace {

// The text broken into lines of at most width pixels; beyond the last of `lines` lines
// what is left is cut short with an ellipsis.
QString fitted_text(const QString &text, const QFont &font, int width, int lines, bool *elided) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList shown;
    *elided = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last line takes everything from its start to the text's end, so that elidedText()
        // sees all that is left: with lines at 2, the second pass ends the loop.
        if (int(shown.size()) == lines - 1) {
            const QString rest = text.mid(line.textStart());
            const QString cut = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            *elided = cut != rest;
            shown << cut;
            break;
        }
        shown << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n'));
}

} // namespace

StatusLine::StatusLine(QWidget *parent, const QFont &font, int lines)
    : QLabel(parent)
    , lines_(lines) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Measured after setFont(), since the height follows that font's line spacing.
    setFixedHeight(lines * fontMetrics().lineSpacing() + contentsMargins().top() +
                   contentsMargins().bottom());
}

void StatusLine::set_full_text(const QString &text) {
    if (text == full_)
        return;
    full_ = text;
    setToolTip(text);
    setAccessibleDescription(text);
    fit();
}

void StatusLine::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    fit();
}

void StatusLine::fit() {
    bool elided = false;
    const int width = contentsRect().width();
    setText(width > 0 ? fitted_text(full_, font(), width, lines_, &elided) : full_);
}

} // namespace kelvara
