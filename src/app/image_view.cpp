// The image side of the main window: loading, the scrollable view and the overlay.

#include "app/kelvara.h"

#include "picture/image_file.h"
#include "platform/file_names.h"
#include "view/canvas.h"

#include <QDebug>
#include <QGridLayout>
#include <QScrollBar>
#include <QThreadPool>

#include <utility>

namespace kelvara {

namespace {

// Handing back the pages of a large picture takes a while: 40 ms for a hundred
// megapixels. The last reference to the picture replaced is dropped on another thread,
// so that the window never waits for it; a picture still referred to elsewhere is
// dropped there, as before.
void drop_in_background(QImage &&picture) {
    if (picture.isNull())
        return;
    QThreadPool::globalInstance()->start(
        [dropped = std::move(picture)]() mutable { dropped = QImage(); });
}

} // namespace

void Kelvara::load_image() {
    const QString path = choose_file(this);
    if (!path.isEmpty())
        load_image_file(path);
}

void Kelvara::load_image_file(const QString &path) {
    // The old grey copy and reduced copies go first, so that their memory counts as
    // free for the new picture; a failed load only means that they are made again.
    grey_image = QImage();
    main_canvas->release_reduced_copies();
    // Decoded completely before anything changes, so a failure leaves all as it was.
    ImageFile file = read_image_file(path, available_memory_budget());
    if (file.image.isNull()) {
        report_failure(QStringLiteral("Kelvara: cannot load \"%1\": %2")
                           .arg(platform::shown_file_name(path), file.error));
        return;
    }
    QImage replaced = std::exchange(image, file.image);
    file.image = QImage();
    model_.picture_path = path;
    model_.threshold_moved = false;
    make_main_canvas(image.width(), image.height());
    // The view draws the decoded pixels themselves: sharing them costs no copy.
    image_display = image;
    // Dropped once the new picture is shown, so that it holds up neither the showing
    // nor a Measure pressed before.
    drop_in_background(std::move(replaced_picture));
    replaced_picture = std::move(replaced);
    connect(
        main_canvas, &Canvas::painted, this,
        [this] { drop_in_background(std::move(replaced_picture)); }, Qt::SingleShotConnection);
    main_canvas->remove(image_id);
    image_id = main_canvas->add_image(image_display);
    threshold_value = START_THRESHOLD;
    threshold_variable.set(threshold_value);
    measure_invalid();
}

void Kelvara::make_main_canvas(int width, int height) {
    auto *canvas_frame = new QWidget(this);
    canvas_frame->setObjectName(QStringLiteral("canvas_frame"));
    auto *frame_grid = new QGridLayout(canvas_frame);
    frame_grid->setContentsMargins(0, 0, 0, 0);
    frame_grid->setSpacing(0);
    frame_grid->setRowStretch(0, 1);
    frame_grid->setColumnStretch(0, 1);
    main_grid->addWidget(canvas_frame, 0, 1, 6, 1);

    if (main_canvas) {
        QWidget *previous = main_canvas->parentWidget();
        main_grid->removeWidget(previous);
        delete previous;
    }

    main_canvas = new Canvas(canvas_frame, width, height);
    main_canvas->setObjectName(QStringLiteral("main_canvas"));
    main_canvas->setAccessibleName(QStringLiteral("Image"));
    main_canvas->setAccessibleDescription(
        QStringLiteral("Ctrl++ zooms in, Ctrl+- zooms out, Ctrl+0 shows the picture at its "
                       "own size, Ctrl+F fits it in the view"));
    // A picture dropped on the view goes to the window, which loads it.
    main_canvas->setAcceptDrops(false);
    main_canvas->viewport()->setAcceptDrops(false);
    frame_grid->addWidget(main_canvas, 0, 0);
    // The view's own scroll bars drive it and follow it.
    scrollY = main_canvas->verticalScrollBar();
    scrollY->setObjectName(QStringLiteral("scrollY"));
    scrollX = main_canvas->horizontalScrollBar();
    scrollX->setObjectName(QStringLiteral("scrollX"));
    image_id = nullptr;
    highlight_id = nullptr;
}

void Kelvara::reset_highlight() {
    if (image.isNull())
        return;
    highlight_image.emplace(image.width(), image.height());
    object_marks.reset();
    set_highlight();
}

void Kelvara::set_highlight() {
    if (!highlight_image)
        return;
    highlight_display = std::make_shared<const MarkOverlay>(*highlight_image);
    main_canvas->remove(highlight_id);
    highlight_id = main_canvas->add_overlay(highlight_display, object_marks);
}

} // namespace kelvara
