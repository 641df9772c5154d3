#pragma once

// The window's pictures: those of the program's own decoders (picture_file.h), shown as
// Qt images of the same memory.

#include "picture/picture_file.h"

#include <QImage>
#include <QString>

#include <cstdint>

namespace kelvara {

struct ImageFile {
    QImage image;        // null when the file could not be opened
    QString error;       // why, when it could not
    int orientation = 1; // the file's EXIF orientation, see orientation.h
};

// read_picture_data() and read_picture(), as Qt images.
ImageFile read_image_data(const QByteArray &bytes, std::int64_t memory_budget,
                          const QString &name = {}, Turning turning = Turning::Upright);
ImageFile read_image_file(const QString &path, std::int64_t memory_budget,
                          Turning turning = Turning::Upright);

// The picture as a Qt image that shares its memory, with its colour table, texts,
// resolution, offset and colour space; null for a null picture.
QImage image_of(const Raster &picture);

// The Qt image form of the pixel form, and back (Invalid for a form that has none).
QImage::Format image_format(PixelForm form);
PixelForm pixel_form(QImage::Format format);

} // namespace kelvara
