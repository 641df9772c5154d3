/*
 * Turns decoded pictures into QImages that use the same pixel memory, and translates pixel forms
 * in both directions through one table. Both read functions pass the decoder's result to
 * as_image(), which builds the image with image_of() and carries the error and orientation along.
 * The pixels are never copied here: a shared_ptr on the heap travels with the QImage, whose
 * cleanup function deletes it.
 */
#include "picture/image_file.h"

#include <QColorSpace>

#include <memory>

namespace kelvara {

namespace {

// The colour space as Qt's own PNG reader makes it of the same declarations.
QColorSpace colour_space_of(const ColourDeclaration &colours) {
    // The order is a ranking: a usable ICC profile beats the sRGB flag, which beats a plain gamma.
    // A profile that Qt cannot read falls through to the others.
    if (!colours.icc_profile.isEmpty()) {
        QColorSpace space = QColorSpace::fromIccProfile(colours.icc_profile);
        if (space.isValid()) {
            if (space.description().isEmpty())
                space.setDescription(colours.icc_name);
            return space;
        }
    }
    if (colours.srgb)
        return QColorSpace::SRgb;
    if (colours.file_gamma <= 0)
        return {};
    const auto gamma = QColorSpace::TransferFunction::Gamma;
    // The file states the encoding exponent and Qt wants its inverse, so 0.5 becomes 2.0.
    const float exponent = float(1.0 / colours.file_gamma);
    if (!colours.has_chromaticities)
        return QColorSpace(QColorSpace::Primaries::SRgb, gamma, exponent);
    // Four x, y pairs in the order Qt's constructor takes them: white point, red, green, blue.
    const double *c = colours.chromaticities;
    return QColorSpace({c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}, {c[6], c[7]}, gamma, exponent);
}

struct Format {
    PixelForm form;
    QImage::Format image;
};

constexpr Format FORMATS[] = {
    {PixelForm::Mono, QImage::Format_Mono},        {PixelForm::Indexed8, QImage::Format_Indexed8},
    {PixelForm::Grey8, QImage::Format_Grayscale8}, {PixelForm::Grey16, QImage::Format_Grayscale16},
    {PixelForm::Rgb24, QImage::Format_RGB888},     {PixelForm::Rgb32, QImage::Format_RGB32},
    {PixelForm::Argb32, QImage::Format_ARGB32},    {PixelForm::Rgbx64, QImage::Format_RGBX64},
    {PixelForm::Rgba64, QImage::Format_RGBA64},
};

// Drops only the image's own reference, so the pixels live on while the Raster or another holder
// still has one.
void release_pixels(void *held) {
    delete static_cast<std::shared_ptr<std::uint8_t[]> *>(held);
}

ImageFile as_image(PictureFile file) {
    return {image_of(file.picture), std::move(file.error), file.orientation};
}

} // namespace

QImage::Format image_format(PixelForm form) {
    for (const Format &f : FORMATS)
        if (f.form == form)
            return f.image;
    return QImage::Format_Invalid;
}

PixelForm pixel_form(QImage::Format format) {
    for (const Format &f : FORMATS)
        if (f.image == format)
            return f.form;
    return PixelForm::Invalid;
}

QImage image_of(const Raster &picture) {
    if (picture.is_null())
        return {};
    // QImage does not own a buffer handed to it, so this holder keeps the pixels alive until
    // release_pixels() runs.
    auto *held = new std::shared_ptr<std::uint8_t[]>(picture.shared_bits());
    QImage image(held->get(), picture.width(), picture.height(), qsizetype(picture.stride()),
                 image_format(picture.form()), release_pixels, held);
    if (!picture.colour_table.empty())
        image.setColorTable(QList<QRgb>(picture.colour_table.begin(), picture.colour_table.end()));
    image.setDotsPerMeterX(picture.dots_per_metre_x);
    image.setDotsPerMeterY(picture.dots_per_metre_y);
    image.setOffset({picture.offset_x, picture.offset_y});
    for (const auto &[key, value] : picture.texts)
        image.setText(key, value);
    if (const QColorSpace space = colour_space_of(picture.colours); space.isValid())
        image.setColorSpace(space);
    return image;
}

ImageFile read_image_data(const QByteArray &bytes, std::int64_t memory_budget, const QString &name,
                          Turning turning) {
    return as_image(read_picture_data(bytes, memory_budget, name, turning));
}

ImageFile read_image_file(const QString &path, std::int64_t memory_budget, Turning turning) {
    return as_image(read_picture(path, memory_budget, turning));
}

} // namespace kelvara
