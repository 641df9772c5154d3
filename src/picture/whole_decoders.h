#pragma once

// The decoders of whole pictures, one pair a form: its header, then its pixels; see
// PictureForm. Each refuses what it cannot read with one line for the user.

#include "picture/picture_forms.h"

namespace kelvara::whole {

bool png_header(const QByteArray &bytes, DecodedHeader *header);
Decoded png(const QByteArray &bytes, const Admission &admit);
bool jpeg_header(const QByteArray &bytes, DecodedHeader *header);
Decoded jpeg(const QByteArray &bytes, const Admission &admit);
bool tiff_header(const QByteArray &bytes, DecodedHeader *header);
Decoded tiff(const QByteArray &bytes, const Admission &admit);
bool webp_header(const QByteArray &bytes, DecodedHeader *header);
Decoded webp(const QByteArray &bytes, const Admission &admit);
bool gif_header(const QByteArray &bytes, DecodedHeader *header);
Decoded gif(const QByteArray &bytes, const Admission &admit);
bool bmp_header(const QByteArray &bytes, DecodedHeader *header);
Decoded bmp(const QByteArray &bytes, const Admission &admit);
bool pnm_header(const QByteArray &bytes, DecodedHeader *header);
Decoded pnm(const QByteArray &bytes, const Admission &admit);
bool xbm_header(const QByteArray &bytes, DecodedHeader *header);
Decoded xbm(const QByteArray &bytes, const Admission &admit);
// An ICNS file's largest picture stored as a PNG file.
bool icns_header(const QByteArray &bytes, DecodedHeader *header);
Decoded icns(const QByteArray &bytes, const Admission &admit);

// A picture whose header the decoder reads, its memory admitted and taken; otherwise
// the reason, in *error.
Raster admitted_picture(const DecodedHeader &header, const Admission &admit, QString *error);

// What the decoders say when the data is damaged; detail is the codec's own words.
QString damaged_text(const QString &detail);

} // namespace kelvara::whole
