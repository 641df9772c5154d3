#pragma once

#include "core/bands.h"
#include "core/scan.h"

#include <QImage>
#include <QString>

namespace kelvara {

// One 8-bit grey level per pixel, computed with the rules of grey_levels.h, in bands of
// rows on up to parallelism.threads threads; the result does not depend on how many. A
// grey image is shared as it is; every other form is converted a few rows at a time, so
// that no second full-size colour copy is ever made. Returns a null image, with the
// reason in *error, when the copy cannot be made.
QImage make_grey_copy(const QImage &image, QString *error, const Parallelism &parallelism = {});

GreyView grey_view(const QImage &grey);

} // namespace kelvara
