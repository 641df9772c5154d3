/*
 * Builds small grey pictures in memory and drives a real main window with no one at its file
 * dialog. A load queues a path and then calls the window's own handler, whose file chooser takes
 * the path from the front of that queue. Pictures to be loaded are first written to a temporary
 * folder that lives as long as the fixture. A snapshot reads the window through the fixture, so
 * two of them can be compared.
 */
#include "support/fixtures.h"

#include "view/canvas.h"
#include "widgets/value_fields.h"

#include <QFile>
#include <QPainter>
#include <QTest>

#include <algorithm>

namespace kelvara::test {

// The first row sets the width, so there must be at least one row and none may be longer than the
// first.
QImage grey_picture(std::initializer_list<std::initializer_list<int>> rows) {
    const int height = int(rows.size());
    const int width = int(rows.begin()->size());
    QImage picture(width, height, QImage::Format_Grayscale8);
    int y = 0;
    for (const auto &row : rows) {
        int x = 0;
        for (int level : row)
            picture.scanLine(y)[x++] = uchar(level);
        ++y;
    }
    return picture;
}

QByteArray read_bytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QImage picture_with(const std::vector<QRectF> &dark, QSize size) {
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(230);
    QPainter painter(&image);
    // An edge at a fraction of a pixel blends by cover: a half-covered pixel comes out near (230 +
    // 40) / 2 = 135.
    painter.setRenderHint(QPainter::Antialiasing);
    for (const QRectF &r : dark)
        painter.fillRect(r, QColor(40, 40, 40));
    return image;
}

bool has_warning(const std::vector<std::string> &warnings, const char *part) {
    return std::any_of(warnings.begin(), warnings.end(),
                       [&](const std::string &w) { return w.find(part) != std::string::npos; });
}

// The points are written straight into the scan lines, so each must lie inside the picture.
QImage picture_with_dark(int width, int height, const std::vector<QPoint> &dark, int light) {
    QImage picture(width, height, QImage::Format_Grayscale8);
    picture.fill(light);
    for (const QPoint &p : dark)
        picture.scanLine(p.y())[p.x()] = 0;
    return picture;
}

WindowFixture::WindowFixture()
    : window_(new Kelvara) {
    // The destructor deletes the window, so closing it must not delete it too.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    // With no answer queued it returns an empty path, the same as a cancelled dialog.
    window_->set_file_chooser(
        [this](QWidget *) { return answers_.isEmpty() ? QString() : answers_.takeFirst(); });
}

WindowFixture::~WindowFixture() {
    delete window_;
}

QString WindowFixture::next_name() {
    return QStringLiteral("picture%1.png").arg(++names_);
}

// Without a format, QImage goes by the suffix of name.
QString WindowFixture::write(const QImage &image, const QString &name, const char *format) {
    const QString path = folder_.filePath(name);
    if (!image.save(path, format))
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

QString WindowFixture::write_bytes(const QByteArray &bytes, const QString &name) {
    const QString path = folder_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

void WindowFixture::load(const QString &path) {
    answers_.append(path);
    window_->load_image();
}

QString WindowFixture::text_of(const char *field_name) const {
    auto *field = window_->findChild<IntItem *>(QString::fromLatin1(field_name));
    if (!field)
        qFatal("no field %s", field_name);
    return field->data_string.get();
}

void WindowFixture::type_real_diameter(const QString &text) {
    QLineEdit *edit = part<EntryItem>(*window_, "diameter_units")->data_item;
    // The old text is selected and deleted first, or the new keys would be added to it.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

int WindowFixture::image_views() const {
    return int(window_->findChildren<QWidget *>(QStringLiteral("canvas_frame")).size());
}

WindowSnapshot snapshot(WindowFixture &f) {
    Kelvara &w = f.window();
    QStringList fields;
    for (const char *name : {"diameter_pixels", "height_pixels", "volume_pixels", "diameter_units",
                             "height_units", "volume_units"})
        fields << f.text_of(name);
    // The view is kept as a pointer, so a rebuilt canvas counts as a change.
    return {w.model().picture, w.model().marks, fields, w.model().threshold,
            part<Canvas>(w, "main_canvas")};
}

} // namespace kelvara::test
