// GIF pictures through giflib: the first image of the file, as colour indexes, on a
// canvas of the file's screen size. Where the image does not reach, the canvas is
// transparent when the image has a transparent colour, else of the background colour.

#include "whole_decoders.h"

#include <gif_lib.h>

#include <cstring>
#include <vector>

namespace kelvara::whole {

namespace {

struct Memory {
    const QByteArray *bytes;
    qsizetype position = 0;
};

int read_memory(GifFileType *gif, GifByteType *out, int count) {
    auto *m = static_cast<Memory *>(gif->UserData);
    const int got = int(std::min<qsizetype>(count, m->bytes->size() - m->position));
    std::memcpy(out, m->bytes->constData() + m->position, std::size_t(got));
    m->position += got;
    return got;
}

class OpenGif {
public:
    explicit OpenGif(const QByteArray &bytes)
        : memory_{&bytes} {
        gif_ = DGifOpen(&memory_, read_memory, &error_);
    }
    ~OpenGif() {
        if (gif_)
            DGifCloseFile(gif_, nullptr);
    }
    OpenGif(const OpenGif &) = delete;
    OpenGif &operator=(const OpenGif &) = delete;

    GifFileType *get() const { return gif_; }
    QString error() const {
        const int code = gif_ ? gif_->Error : error_;
        const char *text = GifErrorString(code);
        return damaged_text(QStringLiteral("giflib: %1")
                                .arg(text ? QString::fromLatin1(text) : QString::number(code)));
    }

private:
    Memory memory_;
    int error_ = 0;
    GifFileType *gif_ = nullptr;
};

// The records up to the first image's description, with the transparent colour of a
// graphic control extension before it; false when the file ends or fails first.
bool find_first_image(GifFileType *gif, int *transparent) {
    *transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return false;
        if (type == IMAGE_DESC_RECORD_TYPE)
            return DGifGetImageDesc(gif) != GIF_ERROR;
        if (type == TERMINATE_RECORD_TYPE)
            return false;
        if (type != EXTENSION_RECORD_TYPE)
            continue;
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return false;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1))
            *transparent = block[4];
        while (block)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return false;
    }
}

std::vector<std::uint32_t> colours_of(const ColorMapObject *map, int transparent) {
    std::vector<std::uint32_t> colours(256, argb(0, 0, 0));
    for (int i = 0; map && i < map->ColorCount && i < 256; ++i)
        colours[std::size_t(i)] =
            argb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
    if (transparent >= 0)
        colours[std::size_t(transparent)] = 0;
    return colours;
}

// The rows of an interlaced image come in four passes.
std::vector<int> row_order(int height, bool interlaced) {
    std::vector<int> order;
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            order.push_back(y);
        return order;
    }
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass])
            order.push_back(y);
    return order;
}

// The index of the canvas where the image does not reach: its transparent colour, or
// one that holds the background colour, the background's own index when the image has
// no colours of its own.
std::uint8_t ground_index(const GifFileType *gif, int transparent, Raster &picture) {
    if (transparent >= 0)
        return std::uint8_t(transparent);
    const int background = gif->SBackGroundColor & 0xff;
    const ColorMapObject *own = gif->Image.ColorMap;
    if (!own)
        return std::uint8_t(background);
    const std::uint8_t spare = std::uint8_t(std::min(own->ColorCount, 255));
    picture.colour_table[spare] = colours_of(gif->SColorMap, -1)[std::size_t(background)];
    return spare;
}

} // namespace

bool gif_header(const QByteArray &bytes, DecodedHeader *header) {
    const OpenGif gif(bytes);
    int transparent = -1;
    if (!gif.get() || !find_first_image(gif.get(), &transparent))
        return false;
    *header = {gif.get()->SWidth, gif.get()->SHeight, PixelForm::Indexed8};
    return true;
}

Decoded gif(const QByteArray &bytes, const Admission &admit) {
    const OpenGif open(bytes);
    GifFileType *gif = open.get();
    int transparent = -1;
    if (!gif || !find_first_image(gif, &transparent))
        return {{}, open.error()};
    QString refused;
    Raster picture =
        admitted_picture({gif->SWidth, gif->SHeight, PixelForm::Indexed8}, admit, &refused);
    if (picture.is_null())
        return {{}, refused};
    const GifImageDesc &image = gif->Image;
    picture.colour_table =
        colours_of(image.ColorMap ? image.ColorMap : gif->SColorMap, transparent);
    const bool whole = image.Left == 0 && image.Top == 0 && image.Width == picture.width() &&
                       image.Height == picture.height();
    if (!whole)
        picture.fill(ground_index(gif, transparent, picture));
    std::vector<GifPixelType> line(std::size_t(std::max(image.Width, 1)));
    for (int y : row_order(image.Height, image.Interlace)) {
        if (DGifGetLine(gif, whole ? picture.row(y) : line.data(), image.Width) == GIF_ERROR)
            return {{}, open.error()};
        const int canvas_y = image.Top + y;
        if (whole || canvas_y < 0 || canvas_y >= picture.height())
            continue;
        std::uint8_t *row = picture.row(canvas_y);
        for (int x = 0; x < image.Width; ++x) {
            const int canvas_x = image.Left + x;
            if (canvas_x >= 0 && canvas_x < picture.width())
                row[canvas_x] = line[std::size_t(x)];
        }
    }
    return {std::move(picture), {}};
}

} // namespace kelvara::whole
