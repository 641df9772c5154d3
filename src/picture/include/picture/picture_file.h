#pragma once

// Reading a picture file: its bytes from one read, its header, and the picture decoded
// whole by the program's own decoders of each form, into a Raster.

#include "picture/raster.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kelvara {

// A picture file's bytes, from one open and one read of the file: whatever it is
// judged, estimated and decoded from, so that a file that changes meanwhile is seen in
// one state only.
struct PictureBytes {
    QByteArray bytes;
    QString error; // why the file could not be read; bytes is then empty
};

// Opens the file once and reads it whole. What the open file shows to be no regular file
// is refused before a byte of it is read: a folder, a named pipe (which would wait for a
// writer), a socket or a device (which may never end). The bytes go into buffer's memory
// when it has room, so that a reader of many files can keep one buffer for all.
PictureBytes read_picture_file(const QString &path, QByteArray buffer = {});

// The start of a picture file, enough for its header, read as read_picture_file reads
// it; empty when it cannot be read.
QByteArray read_picture_start(const QString &path);

// What a picture's header tells without decoding its pixels.
struct PictureHeader {
    QByteArray format; // the form's name; empty for no picture the program recognises
    int width = 0;     // 0 when the header tells none, or is damaged
    int height = 0;
    PixelForm pixels = PixelForm::Invalid;

    bool has_size() const { return width > 0 && height > 0; }
    // The decoded picture and, unless it is grey already, its grey copy; 0 when the
    // header tells no size.
    std::int64_t decoded_bytes() const;
};

// The header of the picture held in bytes. A PNG whose chunks before its pixels are
// damaged tells no size (the decode then says why).
PictureHeader read_picture_header(const QByteArray &bytes);

struct PictureFile {
    Raster picture;      // null when the file could not be opened
    QString error;       // why, when it could not
    int orientation = 1; // the file's EXIF orientation, see orientation.h
};

// Whether a picture is turned upright as its EXIF orientation says, or left as stored.
enum class Turning { Upright, AsStored };

// Decodes a picture whose form is recognised from its content, fully, never scaled,
// and turned upright unless turning says AsStored. A picture whose decoded form, with
// the grey copy that measuring it needs (and the upright copy, when it is turned), would
// not fit in memory_budget bytes is refused from its header, before any of it is
// allocated. What the decoders report about a picture that opens is passed on after
// name, the file's name.
PictureFile read_picture_data(const QByteArray &bytes, std::int64_t memory_budget,
                              const QString &name = {}, Turning turning = Turning::Upright);

// read_picture_file, then read_picture_data of its bytes.
PictureFile read_picture(const QString &path, std::int64_t memory_budget,
                         Turning turning = Turning::Upright);

// The memory that turning a picture of the header's size upright takes: a second copy of
// its pixels; 0 for a picture stored upright.
std::int64_t turning_bytes(const PictureHeader &header, int orientation);

// The memory that is free for a new picture now: the least of the free memory, the
// cgroup's room and the address space's room (platform::available_memory()), less a
// margin for the rest of the program.
std::int64_t available_memory_budget();

} // namespace kelvara
