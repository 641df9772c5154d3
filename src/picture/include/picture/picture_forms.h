#pragma once

// The picture forms that the loader, the rule for files cut short and the streaming row
// reader know, each with what they need of it, in one table.

#include <QByteArray>
#include <QImage>
#include <QString>

class QIODevice;

namespace kelvara {

enum class RowDecoding { None, Jpeg, Png };

struct PictureForm {
    const char *name;  // as QImageReader::format() names it
    const char *alias; // another name Qt gives the same form, or null
    // Whether bytes start as a file of this form does.
    bool (*starts)(const QByteArray &bytes);
    // Why the file ends before its picture does, by its own structure; empty when it
    // holds all it announces. Read from the device's start.
    QString (*cut_short)(QIODevice &file);
    // Why the file is damaged, found by the program ahead of its decoder, in words that
    // say where; null for no such check.
    QString (*damaged)(QIODevice &file);
    // Whether its decoder writes every pixel of a picture in that pixel form whatever
    // the data; otherwise the picture is decoded into one filled beforehand.
    bool (*writes_every_pixel)(QImage::Format pixels);
    RowDecoding rows; // the streaming row decoder of the form, if it has one
    // Whether a picture loaded whole is decoded through the form's row decoder rather
    // than Qt's reader: Qt's PNG reader decodes 16-bit colour with a transparent colour
    // wrong, and leaves libpng to write its errors about damaged pixel data to the error
    // stream itself.
    bool decoded_whole_by_rows;
};

// The form of that name or alias; null for a form that is not in the table, which is
// left to its decoder and decoded into a picture filled beforehand.
const PictureForm *form_named(const QByteArray &name);

// The form whose start the bytes have; null when none has.
const PictureForm *form_starting(const QByteArray &bytes);

} // namespace kelvara
