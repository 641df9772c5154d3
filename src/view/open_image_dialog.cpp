// The system's open-file dialog, as Load image shows it.

#include "view/open_image_dialog.h"

#include "platform/file_names.h"

#include <QFileDialog>

namespace kelvara {

QString open_image_dialog(QWidget *parent) {
    QFileDialog dialog(parent);
    // Any name is taken, and a missing file refused by the load, not by a message box:
    // Qt's own dialog would find no file whose name is not UTF-8, having decoded it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // A dialog that hands over the chosen file as a URL keeps the bytes of its name;
    // one that decoded them leaves the file to be found by how Qt shows its name.
    return platform::file_shown_by_qt(platform::local_file_of(dialog.selectedUrls().value(0)));
}

} // namespace kelvara
