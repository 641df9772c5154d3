#pragma once

#include "scan.h"

#include <QImage>
#include <QString>

namespace kelvara {

// One 8-bit grey level per pixel, computed with the rules of grey_levels.h. A grey
// image is shared as it is; every other form is converted band by band, so that no
// second full-size colour copy is ever made. Returns a null image, with the reason in
// *error, when the copy cannot be allocated.
QImage make_grey_copy(const QImage &image, QString *error);

GreyView grey_view(const QImage &grey);

} // namespace kelvara
