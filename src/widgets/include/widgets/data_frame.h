#pragma once

#include <QGroupBox>

class QGridLayout;

namespace kelvara {

// A titled group whose single column takes the group's whole width.
class DataFrame : public QGroupBox {
    Q_OBJECT
public:
    DataFrame(QWidget *parent, const QString &text);

    QGridLayout *grid() const;
};

} // namespace kelvara
