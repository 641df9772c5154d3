// Pictures dropped on the main window from a file manager.

#include "app/kelvara.h"

#include "picture/image_file.h"

#include <QDropEvent>
#include <QImageReader>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace kelvara {

namespace {

// The local file that the drop carries when it is one file that looks like a picture
// by its content, as the loader will judge it; otherwise an empty text.
QString dropped_picture(const QMimeData *data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    // Only a regular file is opened to look at it: a named pipe would wait for a writer.
    if (!url.isLocalFile() || !not_a_regular_file(url.toLocalFile()).isEmpty())
        return {};
    QImageReader reader(url.toLocalFile());
    reader.setDecideFormatFromContent(true);
    return reader.canRead() ? url.toLocalFile() : QString();
}

} // namespace

void Kelvara::dragEnterEvent(QDragEnterEvent *event) {
    if (!dropped_picture(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Kelvara::dropEvent(QDropEvent *event) {
    const QString path = dropped_picture(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // Loaded once the drop is over, so that the file manager is not kept waiting while
    // a large picture decodes.
    QTimer::singleShot(0, this, [this, path] { load_image_file(path); });
}

} // namespace kelvara
