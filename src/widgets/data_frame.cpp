/*
 * A titled group box whose constructor installs a tight grid with a stretching first column, which
 * callers reach through grid() to place their widgets.
 */
#include "widgets/data_frame.h"

#include "widgets/appearance.h"
#include "widgets/style.h"

#include <QGridLayout>

namespace kelvara {

DataFrame::DataFrame(QWidget *parent, const QString &text)
    : QGroupBox(text, parent) {
    setFont(QFont(NORMAL_FONT, NORMAL_SIZE));
    setAlignment(Qt::AlignHCenter);
    set_background(this, MAIN_BG);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setColumnStretch(0, 1);
}

QGridLayout *DataFrame::grid() const {
    // The cast holds only while the constructor's layout stays in place.
    return static_cast<QGridLayout *>(layout());
}

} // namespace kelvara
