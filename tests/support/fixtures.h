#pragma once

#include "app/kelvara.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace kelvara {

// The window's control of the given object name and type; the test ends without one.
template <typename Control> Control *part(const QWidget &window, const char *name) {
    auto *control = window.findChild<Control *>(QString::fromLatin1(name));
    if (!control)
        qFatal("the window has no %s of that type", name);
    return control;
}

} // namespace kelvara

namespace kelvara::test {

// A grey picture from rows of levels.
QImage grey_picture(std::initializer_list<std::initializer_list<int>> rows);

// A width x height grey picture of one level with the given dark pixels at level 0.
QImage picture_with_dark(int width, int height, const std::vector<QPoint> &dark, int light = 255);

// A light grey picture (230) with dark rectangles (40), drawn with area-sampled edges.
QImage picture_with(const std::vector<QRectF> &dark, QSize size = {300, 300});

// The bytes of a file; empty when it cannot be read.
QByteArray read_bytes(const QString &path);

// Whether one of a measurement's warnings holds part.
bool has_warning(const std::vector<std::string> &warnings, const char *part);

// A main window whose open-file dialog is replaced: each load takes the next answer.
class WindowFixture {
public:
    WindowFixture();
    ~WindowFixture();

    Kelvara &window() { return *window_; }
    // Writes image into the temporary folder under name and returns its path.
    QString write(const QImage &image, const QString &name, const char *format = nullptr);
    QString write_bytes(const QByteArray &bytes, const QString &name);
    // Loads path through the Load image button's handler; an empty path cancels.
    void load(const QString &path);
    void load(const QImage &image) { load(write(image, next_name())); }
    QString text_of(const char *field_name) const;
    void type_real_diameter(const QString &text);
    int image_views() const;
    QString folder() const { return folder_.path(); }

private:
    QString next_name();

    QTemporaryDir folder_;
    Kelvara *window_;
    QStringList answers_;
    int names_ = 0;
};

// What a user sees of the window: picture, marks, the six fields, threshold and view,
// to tell that something changed nothing.
struct WindowSnapshot {
    QImage image;
    std::shared_ptr<const MarkOverlay> marks;
    QStringList fields;
    int threshold;
    QWidget *view;

    bool operator==(const WindowSnapshot &) const = default;
};

WindowSnapshot snapshot(WindowFixture &f);

} // namespace kelvara::test
