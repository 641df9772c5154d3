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

// Bytes that opening and measuring the file takes, from its header: the decoded picture
// and its grey copy; 0 when the header tells no size, as for a file that is not a
// regular file or a PNG whose header is damaged (read_image_file then says why).
std::int64_t memory_to_measure(const QString &path);

// Why path cannot be opened as a picture file without opening it: it is missing, a
// folder, a named pipe (which would wait for a writer), a socket or a device (which may
// never end). An empty text for a regular file, or a link to one.
QString not_a_regular_file(const QString &path);

// The same as read_image_file for a picture held in memory.
ImageFile read_image_data(const QByteArray &bytes, std::int64_t memory_budget);

// Qt's image plugins refuse to allocate a picture above a limit, also for files whose
// header tells no size; Qt's default of 128 MiB would refuse ordinary camera pictures.
// The first call sets the limit for the whole process, once and for every thread;
// the first decode makes that call with the memory free then, unless it came earlier.
void set_decode_limit(std::int64_t bytes);

// The memory that is free for a new picture now: available physical memory, less a
// margin for the rest of the program.
std::int64_t available_memory_budget();

} // namespace kelvara
