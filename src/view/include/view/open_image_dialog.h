#pragma once

#include <QString>

class QWidget;

namespace kelvara {

// The open-file dialog: no title, no filter, no starting folder; a typed name without
// an extension gets ".jpg". Returns the chosen path, or an empty text on cancel.
QString open_image_dialog(QWidget *parent);

} // namespace kelvara
