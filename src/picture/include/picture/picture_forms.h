#pragma once

// The picture forms that the loader, the rule for files cut short and the streaming row
// reader know, each with what they need of it, in one table.

#include "picture/raster.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <span>

class QIODevice;

namespace kelvara {

enum class RowDecoding { None, Jpeg, Png };

// What a decoder reads of a picture's header.
struct DecodedHeader {
    int width = 0;
    int height = 0;
    PixelForm pixels = PixelForm::Invalid;
};

// A picture decoded whole, or why not.
struct Decoded {
    Raster picture;
    QString error;
};

// Asked once the header is read, before the picture's memory is taken: why the picture
// is refused (too large for memory), or an empty text.
using Admission = std::function<QString(const DecodedHeader &)>;

struct PictureForm {
    const char *name;  // as Qt names the form
    const char *alias; // another name of the same form, or null
    const char *mime;  // its MIME type
    // Whether bytes start as a file of this form does.
    bool (*starts)(const QByteArray &bytes);
    // Why the file ends before its picture does, by its own structure; empty when it
    // holds all it announces. Read from the device's start.
    QString (*cut_short)(QIODevice &file);
    // Why the file is damaged, found by the program ahead of its decoder, in words that
    // say where; null for no such check.
    QString (*damaged)(QIODevice &file);
    RowDecoding rows; // the streaming row decoder of the form, if it has one
    // The header, without the pixels; false when the decoder cannot read it (the decode
    // then says why).
    bool (*header)(const QByteArray &bytes, DecodedHeader *header);
    // The whole picture, with what the file holds beside its pixels.
    Decoded (*decode)(const QByteArray &bytes, const Admission &admit);
};

// Every form in the table; those with decode can be opened.
std::span<const PictureForm> picture_forms();

// The form of that name or alias; null for a form that is not in the table.
const PictureForm *form_named(const QByteArray &name);

// The form whose start the bytes have; null when none has.
const PictureForm *form_starting(const QByteArray &bytes);

} // namespace kelvara
