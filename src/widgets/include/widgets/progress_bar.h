#pragma once

#include <QWidget>

namespace kelvara {

// The bar that stands in the Measure button's place while a scan runs. It repaints
// itself at once on every change, without going back to the event loop, so that no
// user input is taken while the scan runs.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget *parent);

    // Width of the filled part in pixels; -1 while there is none.
    int value() const { return value_; }
    void set_value(int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int value_ = -1;
};

} // namespace kelvara
