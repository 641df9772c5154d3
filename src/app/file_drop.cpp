// Pictures dropped on the main window from a file manager.

#include "app/kelvara.h"

#include "picture/image_file.h"
#include "platform/file_names.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

namespace kelvara {

namespace {

// The local file that the drop carries when it is one file.
QString dropped_file(const QMimeData *data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    return platform::local_file_of(data->urls().constFirst());
}

// Whether the file starts as a picture does, as the loader will judge it; its start is
// read through one open that refuses, unread, what is no regular file.
bool looks_like_picture(const QString &path) {
    return !path.isEmpty() && !read_picture_header(read_picture_start(path)).format.isEmpty();
}

} // namespace

void Kelvara::dragEnterEvent(QDragEnterEvent *event) {
    if (looks_like_picture(dropped_file(event->mimeData())))
        event->acceptProposedAction();
}

void Kelvara::dropEvent(QDropEvent *event) {
    // Judged when the drag entered; the load reads the file once and refuses, with its
    // line, one that is no longer a picture.
    const QString path = dropped_file(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // Loaded once the drop is over, so that the file manager is not kept waiting while
    // a large picture decodes.
    QTimer::singleShot(0, this, [this, path] { load_image_file(path); });
}

} // namespace kelvara
