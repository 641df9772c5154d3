#pragma once

#include <QPushButton>

namespace kelvara {

// A push button that Enter and Return press as Space does. Qt's own buttons take them
// only in dialogs, as the press of the dialog's default button.
class PushButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};

} // namespace kelvara
