// PNG rows through libpng's row reading, with the transformations Qt's reader asks for,
// so that every row holds the bytes of the same row of the window's decoded picture
// (same pixel form, same colour table). Gamma is left alone, as Qt leaves it. An
// interlaced file's rows only come out whole after the last pass, so it does not
// stream; it is decoded whole, each pass over all its rows. The loader decodes every
// PNG whole through these rows too, with the texts, resolution, offset and colour space
// that Qt's reader would give the picture, so that libpng's errors come to the program
// and never go to the error stream themselves. libpng
// reports errors by longjmp: every call into it goes through a small function below
// that holds no C++ object, so a jump never passes a destructor.

#include "row_decoders.h"

#include <QDebug>
#include <QIODevice>
#include <QtEndian>
#include <QtGlobal>

#include <csetjmp>
#include <cstring>
#include <utility>

#include <png.h>
#include <zlib.h>

namespace kelvara::rows {

namespace {

// The pixel forms Qt's reader gives a PNG, by colour type, depth and transparency.
enum class Plan { None, Mono, Grey8, Grey16, GreyIndexed, Palette, Rgba64, Rgbx64, Argb32, Rgb32 };

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    ByteSource *bytes = nullptr;
    bool reading_end = false;
    bool ended_early = false;
    int passes = 1;
    char message[256] = {};
    char warning[256] = {}; // the last, which names what the error only sums up
};

extern "C" {

static void kelvara_png_error(png_structp png, png_const_charp text) {
    auto *state = static_cast<PngState *>(png_get_error_ptr(png));
    std::strncpy(state->message, text, sizeof state->message - 1);
    png_longjmp(png, 1);
}

static void kelvara_png_warning(png_structp png, png_const_charp text) {
    auto *state = static_cast<PngState *>(png_get_error_ptr(png));
    std::strncpy(state->warning, text, sizeof state->warning - 1);
}

static void kelvara_png_read(png_structp png, png_bytep data, size_t length) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    // As Qt's reader does: a file that lacks only its last checksum still opens.
    if (state->reading_end && length == 4 && state->bytes->remaining() < 4) {
        const png_byte end_checksum[4] = {0xae, 0x42, 0x60, 0x82};
        std::memcpy(data, end_checksum, 4);
        state->bytes->skip_to_end();
        return;
    }
    if (!state->bytes->read(data, length)) {
        state->ended_early = true;
        png_error(png, "Read Error");
    }
}

} // extern "C"

// The chunks that the pixels do not need are passed over unread: libpng would allocate
// the length that such a chunk declares, up to 2 GiB for a file of a hundred bytes. A
// picture decoded whole keeps its colour profile and, within bounds, its texts, as Qt's
// reader does; its chunks have been found to lie within the file before.
void skip_chunks(png_structp png, bool keep_profile, bool keep_texts) {
#if defined(PNG_HANDLE_AS_UNKNOWN_SUPPORTED)
    static const png_byte UNUSED[] = "eXIf\0sPLT\0pCAL\0sCAL\0tIME\0";
    static const png_byte PROFILE[] = "iCCP\0";
    static const png_byte TEXTS[] = "tEXt\0zTXt\0iTXt\0";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, UNUSED, int(sizeof UNUSED / 5));
    if (!keep_profile)
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, PROFILE, 1);
    if (!keep_texts)
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, TEXTS, int(sizeof TEXTS / 5));
#else
    (void)png;
    (void)keep_profile;
    (void)keep_texts;
#endif
}

// libpng inflates up to 1000 texts of up to 8 MB each, and Qt's reader keeps them all:
// 3 GiB for a file of 770 kB. The texts are kept while they hold at most this much.
constexpr std::int64_t TEXT_LIMIT = std::int64_t(16) << 20;

// The bytes that deflated data inflate to, counted up to just beyond limit.
std::int64_t inflated_bytes(const char *data, std::size_t size, std::int64_t limit) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return 0;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    stream.avail_in = uInt(size);
    std::int64_t total = 0;
    static thread_local Bytef scratch[1 << 16];
    int status = Z_OK;
    while (status == Z_OK && total <= limit) {
        stream.next_out = scratch;
        stream.avail_out = sizeof scratch;
        status = inflate(&stream, Z_NO_FLUSH);
        total += std::int64_t(sizeof scratch - stream.avail_out);
    }
    inflateEnd(&stream);
    return total;
}

// What the PNG's texts hold, inflated, counted up to just beyond limit.
std::int64_t text_bytes(const QByteArray &file, std::int64_t limit) {
    std::int64_t total = 0;
    for (qsizetype at = 8; at + 12 <= file.size() && total <= limit;) {
        const quint32 length = qFromBigEndian<quint32>(file.constData() + at);
        if (qint64(length) > file.size() - at - 12)
            break;
        const char *type = file.constData() + at + 4;
        const char *data = type + 4;
        const char *end = data + length;
        const char *after_key = static_cast<const char *>(std::memchr(data, 0, length));
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
        if (std::memcmp(type, "tEXt", 4) == 0) {
            total += length;
        } else if (after_key && std::memcmp(type, "zTXt", 4) == 0 && end - after_key > 2) {
            total += inflated_bytes(after_key + 2, std::size_t(end - after_key - 2), limit);
        } else if (after_key && std::memcmp(type, "iTXt", 4) == 0 && end - after_key > 3) {
            // The flag and method, then a language tag and a translated keyword, each
            // ending in a 0 byte, then the text.
            const char *text = after_key + 3;
            for (int tag = 0; tag < 2 && text; ++tag) {
                text = static_cast<const char *>(std::memchr(text, 0, std::size_t(end - text)));
                text = text ? text + 1 : nullptr;
            }
            if (text && after_key[1])
                total += inflated_bytes(text, std::size_t(end - text), limit);
            else if (text)
                total += end - text;
        }
        at += 12 + qsizetype(length);
    }
    return total;
}

bool guarded_read_info(PngState *s) {
    if (setjmp(png_jmpbuf(s->png)))
        return false;
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_MAXIMUM_INFLATE_WINDOW)
    // As Qt's reader: accepts the files whose deflate window is declared too small.
    png_set_option(s->png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
#endif
    png_read_info(s->png, s->info);
    return true;
}

// An sRGB chunk, or else a gAMA chunk, as Qt's reader takes them for the colour space
// (the iCCP chunk is passed over unread, see above).
LightCurve declared_light_curve(PngState *s) {
    if (png_get_valid(s->png, s->info, PNG_INFO_sRGB))
        return {};
    double gamma = 0;
    if (png_get_valid(s->png, s->info, PNG_INFO_gAMA) &&
        png_get_gAMA(s->png, s->info, &gamma) != 0 && gamma > 0)
        return {false, 1 / gamma};
    return {};
}

Plan plan_for(PngState *s) {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(s->png, s->info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    const bool transparency = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
    const int channels = png_get_channels(s->png, s->info);
    png_colorp palette = nullptr;
    int palette_size = 0;
    if (colour == PNG_COLOR_TYPE_GRAY) {
        if (depth == 1 && channels == 1)
            return Plan::Mono;
        if (depth == 16 && channels == 1 && !transparency)
            return Plan::Grey16;
        if (depth == 16)
            return Plan::Rgba64;
        if (depth == 8 && !transparency)
            return Plan::Grey8;
        return Plan::GreyIndexed;
    }
    if (colour == PNG_COLOR_TYPE_PALETTE &&
        png_get_PLTE(s->png, s->info, &palette, &palette_size) != 0 && palette_size <= 256)
        return depth == 1 ? Plan::Mono : Plan::Palette;
    if (depth == 16 && !(colour & PNG_COLOR_MASK_PALETTE))
        return (colour & PNG_COLOR_MASK_ALPHA) || transparency ? Plan::Rgba64 : Plan::Rgbx64;
    return (colour & PNG_COLOR_MASK_ALPHA) || transparency ? Plan::Argb32 : Plan::Rgb32;
}

// The same calls, in the same order, as Qt's reader makes for the plan.
bool guarded_transform(PngState *s, Plan plan) {
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_structp png = s->png;
    s->passes = png_set_interlace_handling(png);
    const bool little_endian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    int colour = png_get_color_type(png, s->info);
    switch (plan) {
    case Plan::Mono:
        if (colour == PNG_COLOR_TYPE_GRAY)
            png_set_invert_mono(png);
        png_read_update_info(png, s->info);
        break;
    case Plan::Grey16:
        png_read_update_info(png, s->info);
        if (little_endian)
            png_set_swap(png);
        break;
    case Plan::Grey8:
        png_set_expand(png);
        png_read_update_info(png, s->info);
        break;
    case Plan::GreyIndexed:
    case Plan::Palette:
        if (png_get_bit_depth(png, s->info) < 8)
            png_set_packing(png);
        png_read_update_info(png, s->info);
        break;
    case Plan::Rgba64:
    case Plan::Rgbx64:
        if (colour == PNG_COLOR_TYPE_GRAY) {
            png_set_expand(png);
        } else if (plan == Plan::Rgbx64) {
            png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
        } else if (!(colour & PNG_COLOR_MASK_ALPHA)) {
            // Qt's reader asks for RGBA64 here but leaves libpng's rows at three
            // channels, and reads them scrambled; the transparent colour is the alpha.
            png_set_tRNS_to_alpha(png);
        }
        if (!(colour & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        png_read_update_info(png, s->info);
        if (little_endian)
            png_set_swap(png);
        break;
    case Plan::Argb32:
    case Plan::Rgb32:
        if (png_get_bit_depth(png, s->info) == 16)
            png_set_strip_16(png);
        png_set_expand(png);
        if (colour == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        if (plan == Plan::Rgb32)
            png_set_filler(png, 0xff, little_endian ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
        if (!little_endian)
            png_set_swap_alpha(png);
        else
            png_set_bgr(png);
        png_read_update_info(png, s->info);
        break;
    case Plan::None:
        return false;
    }
    return true;
}

bool guarded_read_rows(PngState *s, png_bytepp rows, png_uint_32 count) {
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_read_rows(s->png, rows, nullptr, count);
    return true;
}

bool guarded_read_end(PngState *s) {
    s->reading_end = true;
    if (setjmp(png_jmpbuf(s->png)))
        return false;
    png_read_end(s->png, s->end);
    return true;
}

PixelForm format_of(Plan plan, int depth_after) {
    switch (plan) {
    case Plan::Mono:
        return PixelForm::Mono;
    case Plan::Grey8:
        return PixelForm::Grey8;
    case Plan::Grey16:
        return PixelForm::Grey16;
    case Plan::GreyIndexed:
        return PixelForm::Indexed8;
    case Plan::Palette:
        return depth_after == 1 ? PixelForm::Mono : PixelForm::Indexed8;
    case Plan::Rgba64:
        return PixelForm::Rgba64;
    case Plan::Rgbx64:
        return PixelForm::Rgbx64;
    case Plan::Argb32:
        return PixelForm::Argb32;
    case Plan::Rgb32:
        return PixelForm::Rgb32;
    case Plan::None:
        break;
    }
    return PixelForm::Invalid;
}

// What Qt's reader keeps of a PNG beside its pixels.
struct PngMetadata {
    QList<std::pair<QString, QString>> texts; // in the file's order; a later key wins
    int dots_per_metre_x = 0;                 // 0: the file gives none
    int dots_per_metre_y = 0;
    int offset_x = 0;
    int offset_y = 0;
    ColourDeclaration colours;
};

void add_texts(png_structp png, png_infop info, PngMetadata *metadata) {
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text &text = texts[i];
        QString value = QString::fromLatin1(text.text, qsizetype(text.text_length));
#if defined(PNG_iTXt_SUPPORTED)
        if (text.itxt_length)
            value = QString::fromUtf8(text.text, qsizetype(text.itxt_length));
#endif
        metadata->texts.append({QString::fromLatin1(text.key), value});
    }
}

// As QColorSpace checks primaries, which it would warn about.
bool valid_chromaticity(double x, double y) {
    return x >= 0 && x <= 1 && y > 0 && y <= 1;
}

// What the file declares of its colours, as Qt's reader takes it: an ICC profile, else
// the sRGB chunk, else the gamma with the primaries.
ColourDeclaration colours_of(png_structp png, png_infop info) {
    ColourDeclaration colours;
#if defined(PNG_iCCP_SUPPORTED)
    if (png_get_valid(png, info, PNG_INFO_iCCP)) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        png_get_iCCP(png, info, &name, &compression, &profile, &length);
        colours.icc_profile =
            QByteArray(reinterpret_cast<const char *>(profile), qsizetype(length));
        colours.icc_name = QString::fromLatin1(name);
    }
#endif
    int intent = -1;
    colours.srgb = png_get_valid(png, info, PNG_INFO_sRGB) && png_get_sRGB(png, info, &intent) &&
                   intent >= 0 && intent <= 3;
    double file_gamma = 0;
    if (png_get_valid(png, info, PNG_INFO_gAMA) && png_get_gAMA(png, info, &file_gamma) &&
        file_gamma > 0)
        colours.file_gamma = file_gamma;
    double *c = colours.chromaticities;
    if (png_get_valid(png, info, PNG_INFO_cHRM))
        png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]);
    colours.has_chromaticities = valid_chromaticity(c[0], c[1]) && valid_chromaticity(c[2], c[3]) &&
                                 valid_chromaticity(c[4], c[5]) && valid_chromaticity(c[6], c[7]);
    return colours;
}

void read_header_metadata(png_structp png, png_infop info, PngMetadata *metadata) {
    add_texts(png, info, metadata);
    metadata->colours = colours_of(png, info);
    metadata->dots_per_metre_x = int(png_get_x_pixels_per_meter(png, info));
    metadata->dots_per_metre_y = int(png_get_y_pixels_per_meter(png, info));
    png_int_32 x = 0, y = 0;
    int unit = PNG_OFFSET_PIXEL;
    png_get_oFFs(png, info, &x, &y, &unit);
    if (unit == PNG_OFFSET_PIXEL) {
        metadata->offset_x = x;
        metadata->offset_y = y;
    }
}

class PngRows final : public RowDecoder {
public:
    ~PngRows() override { abort(); }

    bool start(ByteSource &source, RowHeader *header) override {
        abort();
        // Kept from file to file: how the last one ended is not this one's story.
        state_.ended_early = false;
        state_.message[0] = '\0';
        metadata_ = {};
        state_.bytes = &source;
        state_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_, kelvara_png_error,
                                            kelvara_png_warning);
        if (!state_.png)
            return false;
        state_.info = png_create_info_struct(state_.png);
        state_.end = png_create_info_struct(state_.png);
        if (!state_.info || !state_.end)
            return fail_start();
        png_set_read_fn(state_.png, &state_, kelvara_png_read);
        skip_chunks(state_.png, keep_metadata_, keep_metadata_ && keep_texts_);
        // The loader has checked every critical chunk's checksum of a picture it decodes
        // whole (png_damage_reason()): libpng need not sum them again.
        if (keep_metadata_)
            png_set_crc_action(state_.png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
        if (!guarded_read_info(&state_))
            return fail_start();
        if (keep_metadata_)
            read_header_metadata(state_.png, state_.info, &metadata_);
        plan_ = plan_for(&state_);
        file_depth_ = png_get_bit_depth(state_.png, state_.info);
        if (plan_ == Plan::None || !guarded_transform(&state_, plan_))
            return fail_start();
        const png_uint_32 width = png_get_image_width(state_.png, state_.info);
        const png_uint_32 height = png_get_image_height(state_.png, state_.info);
        const PixelForm format = format_of(plan_, png_get_bit_depth(state_.png, state_.info));
        // A form whose rows would not fill the picture's rows exactly is left to Qt.
        if (std::int64_t(png_get_rowbytes(state_.png, state_.info)) !=
                packed_row_bytes(format, width) ||
            width > png_uint_32(INT_MAX) || height > png_uint_32(INT_MAX))
            return fail_start();
        header->width = int(width);
        header->height = int(height);
        header->format = format;
        header->colour_table = colour_table(format);
        header->passes = state_.passes;
        header->light_curve = declared_light_curve(&state_);
        palette_size_ = plan_ == Plan::Palette && format == PixelForm::Indexed8
                            ? int(header->colour_table.size())
                            : 0;
        width_ = int(width);
        header->working_bytes = 3 * (std::int64_t(width) * 8 + 1) + (std::int64_t(256) << 10);
        return true;
    }

    bool read_rows(std::uint8_t *const *rows, int count) override {
        if (!guarded_read_rows(&state_, const_cast<png_bytepp>(rows), png_uint_32(count)))
            return false;
        // As Qt's reader: an index beyond the palette shows its first colour.
        if (palette_size_ > 0) {
            for (int r = 0; r < count; ++r)
                for (int x = 0; x < width_; ++x)
                    if (rows[r][x] >= palette_size_)
                        rows[r][x] = 0;
        }
        return true;
    }

    bool finish() override {
        const bool finished = guarded_read_end(&state_);
        if (finished && keep_metadata_)
            add_texts(state_.png, state_.end, &metadata_);
        abort();
        return finished;
    }

    void keep_metadata(const QByteArray &file) override {
        keep_metadata_ = true;
        keep_texts_ = text_bytes(file, TEXT_LIMIT) <= TEXT_LIMIT;
        if (!keep_texts_)
            qWarning().noquote() << QStringLiteral(
                                        "its texts hold more than %1 MiB; they are left out")
                                        .arg(TEXT_LIMIT >> 20);
    }

    void set_metadata(Raster &image) const override {
        image.dots_per_metre_x = metadata_.dots_per_metre_x;
        image.dots_per_metre_y = metadata_.dots_per_metre_y;
        image.offset_x = metadata_.offset_x;
        image.offset_y = metadata_.offset_y;
        image.texts = metadata_.texts;
        image.colours = metadata_.colours;
    }

    void abort() override {
        if (state_.png)
            png_destroy_read_struct(&state_.png, state_.info ? &state_.info : nullptr,
                                    state_.end ? &state_.end : nullptr);
        state_.png = nullptr;
        state_.info = nullptr;
        state_.end = nullptr;
        state_.reading_end = false;
    }

    QString error() const override {
        if (state_.ended_early)
            return ended_early_text(QString());
        return damaged_text(QString::fromLatin1(state_.message));
    }

private:
    bool fail_start() {
        abort();
        return false;
    }

    // The colour table Qt's reader gives the picture.
    std::vector<std::uint32_t> colour_table(PixelForm format) const {
        if (format != PixelForm::Mono && format != PixelForm::Indexed8)
            return {};
        png_bytep alpha = nullptr;
        int alpha_count = 0;
        png_color_16p transparent = nullptr;
        const bool has_trns =
            png_get_tRNS(state_.png, state_.info, &alpha, &alpha_count, &transparent) != 0;
        if (plan_ == Plan::Mono &&
            png_get_color_type(state_.png, state_.info) == PNG_COLOR_TYPE_GRAY) {
            std::vector<std::uint32_t> table{argb(255, 255, 255), argb(0, 0, 0)};
            if (has_trns && transparent) {
                if (transparent->gray == 0)
                    table[1] = argb(0, 0, 0, 0);
                else if (transparent->gray == 1)
                    table[0] = argb(255, 255, 255, 0);
            }
            return table;
        }
        if (plan_ == Plan::GreyIndexed) {
            const int count = file_depth_ < 8 ? 1 << file_depth_ : 256;
            std::vector<std::uint32_t> table(std::size_t(count), 0u);
            for (int i = 0; i < count; ++i) {
                const int c = i * 255 / (count - 1);
                table[std::size_t(i)] = argb(c, c, c);
            }
            if (has_trns && transparent && transparent->gray < count)
                table[transparent->gray] = 0;
            return table;
        }
        png_colorp palette = nullptr;
        int palette_size = 0;
        png_get_PLTE(state_.png, state_.info, &palette, &palette_size);
        // A new 1-bit picture starts black and white, as Qt's does.
        std::vector<std::uint32_t> table =
            format == PixelForm::Mono
                ? std::vector<std::uint32_t>{argb(0, 0, 0), argb(255, 255, 255)}
                : std::vector<std::uint32_t>(std::size_t(palette_size), 0u);
        const int entries = std::min(palette_size, int(table.size()));
        for (int i = 0; i < entries; ++i) {
            const int opacity = has_trns && alpha && i < alpha_count ? alpha[i] : 0xff;
            table[std::size_t(i)] =
                argb(palette[i].red, palette[i].green, palette[i].blue, opacity);
        }
        return table;
    }

    PngState state_;
    bool keep_metadata_ = false;
    bool keep_texts_ = true;
    PngMetadata metadata_;
    Plan plan_ = Plan::None;
    int file_depth_ = 8;
    int palette_size_ = 0;
    int width_ = 0;
};

} // namespace

// libpng's error for a header out of bounds, after a warning that says which bound.
bool summed_up(const PngState &state) {
    return state.warning[0] && std::strcmp(state.message, "Invalid IHDR data") == 0;
}

QString png_header_fault(QIODevice &file) {
    const qint64 position = file.pos();
    file.seek(0);
    ByteSource source;
    source.reset(&file);
    PngState state;
    state.bytes = &source;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, kelvara_png_error,
                                       kelvara_png_warning);
    if (state.png)
        state.info = png_create_info_struct(state.png);
    QString fault;
    if (state.info) {
        png_set_read_fn(state.png, &state, kelvara_png_read);
        skip_chunks(state.png, false, false);
        if (!guarded_read_info(&state) && !state.ended_early)
            fault =
                damaged_text(QString::fromLatin1(summed_up(state) ? state.warning : state.message));
    }
    png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
    file.seek(position);
    return fault;
}

std::unique_ptr<RowDecoder> make_png_decoder() {
    return std::make_unique<PngRows>();
}

} // namespace kelvara::rows
