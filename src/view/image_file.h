#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

namespace kelvara {

struct ImageFile {
    QImage image;  // null when the file could not be opened
    QString error; // why, when it could not
};

// Opens a raster image file whose format is recognised from its content, fully
// decoded, neither turned nor scaled. An image whose decoded form, with the grey copy
// that measuring it needs, would not fit in memory_budget bytes is refused from its
// header, before any of it is allocated.
ImageFile read_image_file(const QString &path, std::int64_t memory_budget);

// The same for a picture held in memory.
ImageFile read_image_data(const QByteArray &bytes, std::int64_t memory_budget);

// The memory that is free for a new picture now: available physical memory, less a
// margin for the rest of the program.
std::int64_t available_memory_budget();

} // namespace kelvara
