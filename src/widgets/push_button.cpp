#include "widgets/push_button.h"

#include <QKeyEvent>

namespace kelvara {

namespace {

bool is_enter(const QKeyEvent *event) {
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The same key event with Space in place of Enter, so that the button goes down on the
// press and fires on the release, exactly as for Space.
QKeyEvent as_space(const QKeyEvent *event) {
    return QKeyEvent(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                     event->isAutoRepeat());
}

} // namespace

void PushButton::keyPressEvent(QKeyEvent *event) {
    if (!is_enter(event))
        return QPushButton::keyPressEvent(event);
    QKeyEvent space = as_space(event);
    QPushButton::keyPressEvent(&space);
    event->setAccepted(space.isAccepted());
}

void PushButton::keyReleaseEvent(QKeyEvent *event) {
    if (!is_enter(event))
        return QPushButton::keyReleaseEvent(event);
    QKeyEvent space = as_space(event);
    QPushButton::keyReleaseEvent(&space);
    event->setAccepted(space.isAccepted());
}

} // namespace kelvara
