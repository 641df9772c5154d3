// JPEG rows through libjpeg's scanline reading, with the settings Qt's reader uses (the
// library's defaults: accurate integer DCT, smooth upsampling), so that every pixel is
// the one the window decodes. libjpeg reports errors by longjmp: every call into it
// goes through a small function below that holds no C++ object, so a jump never passes
// a destructor.

#include "row_decoders.h"

#include <QtGlobal>

#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace kelvara::rows {

namespace {

struct JpegState {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    std::jmp_buf jump{};
    ByteSource *bytes = nullptr;
    bool reading_scans = false;       // taking in every scan of a file of several, before any row
    bool ended_early = false;         // the data stopped before the picture did
    char early[JMSG_LENGTH_MAX] = {}; // the warning that the data stopped short
    char fatal[JMSG_LENGTH_MAX] = {}; // the error that stopped the decoder
};

JpegState *state_of(j_common_ptr info) {
    return static_cast<JpegState *>(info->client_data);
}

const JOCTET FAKE_END[2] = {0xFF, JPEG_EOI};

extern "C" {

static void kelvara_jpeg_error_exit(j_common_ptr info) {
    JpegState *state = state_of(info);
    info->err->format_message(info, state->fatal);
    std::longjmp(state->jump, 1);
}

// Warnings are kept, not printed. The file is refused when the decoder ran out of the
// data of a scan, or when a file of several scans (a progressive one) stops before its
// end marker, since the scans after that point are missing. A file of one scan whose
// end marker alone is missing is whole, and passes as it does in the window.
static void kelvara_jpeg_emit_message(j_common_ptr info, int level) {
    if (level >= 0)
        return;
    JpegState *state = state_of(info);
    const int code = info->err->msg_code;
    const bool short_data =
        code == JWRN_HIT_MARKER || (code == JWRN_JPEG_EOF && state->reading_scans);
    if (short_data && !state->ended_early) {
        state->ended_early = true;
        info->err->format_message(info, state->early);
    }
    ++info->err->num_warnings;
}

static void kelvara_jpeg_output_message(j_common_ptr) {}

static void kelvara_jpeg_init_source(j_decompress_ptr) {}

static boolean kelvara_jpeg_fill_input(j_decompress_ptr info) {
    JpegState *state = state_of(reinterpret_cast<j_common_ptr>(info));
    const std::uint8_t *data = nullptr;
    const std::size_t count = state->bytes->fill(&data);
    if (count == 0) {
        // As libjpeg's own sources do: say so, and end the data with an end marker.
        WARNMS(info, JWRN_JPEG_EOF);
        info->src->next_input_byte = FAKE_END;
        info->src->bytes_in_buffer = 2;
    } else {
        info->src->next_input_byte = data;
        info->src->bytes_in_buffer = count;
    }
    return TRUE;
}

static void kelvara_jpeg_skip_input(j_decompress_ptr info, long count) {
    if (count <= 0)
        return;
    while (count > long(info->src->bytes_in_buffer)) {
        count -= long(info->src->bytes_in_buffer);
        kelvara_jpeg_fill_input(info);
    }
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= std::size_t(count);
}

static void kelvara_jpeg_term_source(j_decompress_ptr) {}

} // extern "C"

bool guarded_create(JpegState *s) {
    if (setjmp(s->jump))
        return false;
    jpeg_create_decompress(&s->info);
    return true;
}

bool guarded_read_header(JpegState *s) {
    if (setjmp(s->jump))
        return false;
    return jpeg_read_header(&s->info, TRUE) == JPEG_HEADER_OK;
}

bool guarded_start(JpegState *s) {
    if (setjmp(s->jump))
        return false;
    return jpeg_start_decompress(&s->info) == TRUE;
}

bool guarded_read(JpegState *s, JSAMPARRAY rows, JDIMENSION count, JDIMENSION *read) {
    if (setjmp(s->jump))
        return false;
    *read = jpeg_read_scanlines(&s->info, rows, count);
    return true;
}

bool guarded_finish(JpegState *s) {
    if (setjmp(s->jump))
        return false;
    return jpeg_finish_decompress(&s->info) == TRUE;
}

// The coefficients that libjpeg keeps for the whole picture when it has several scans
// (progressive files), and a generous allowance for its buffers of a few rows.
std::int64_t working_bytes(const jpeg_decompress_struct &info) {
    std::int64_t bytes = std::int64_t(info.image_width) * 64 + (std::int64_t(128) << 10);
    if (jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info))) {
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info &component = info.comp_info[c];
            bytes += std::int64_t(component.width_in_blocks) * component.height_in_blocks *
                     std::int64_t(sizeof(JBLOCK));
        }
    }
    return bytes;
}

class JpegRows final : public RowDecoder {
public:
    JpegRows() {
        state_.info.err = jpeg_std_error(&state_.errors);
        state_.errors.error_exit = kelvara_jpeg_error_exit;
        state_.errors.emit_message = kelvara_jpeg_emit_message;
        state_.errors.output_message = kelvara_jpeg_output_message;
        state_.info.client_data = &state_;
        created_ = guarded_create(&state_);
        state_.source.init_source = kelvara_jpeg_init_source;
        state_.source.fill_input_buffer = kelvara_jpeg_fill_input;
        state_.source.skip_input_data = kelvara_jpeg_skip_input;
        state_.source.resync_to_restart = jpeg_resync_to_restart;
        state_.source.term_source = kelvara_jpeg_term_source;
    }
    ~JpegRows() override {
        if (created_)
            jpeg_destroy_decompress(&state_.info);
    }
    JpegRows(const JpegRows &) = delete;
    JpegRows &operator=(const JpegRows &) = delete;

    bool start(ByteSource &source, RowHeader *header) override {
        if (!created_)
            return false;
        state_.bytes = &source;
        state_.reading_scans = false;
        state_.ended_early = false;
        state_.early[0] = '\0';
        state_.fatal[0] = '\0';
        state_.source.next_input_byte = nullptr;
        state_.source.bytes_in_buffer = 0;
        state_.info.src = &state_.source;
        started_ = false;
        if (!guarded_read_header(&state_) || state_.ended_early || !choose_output()) {
            abort();
            return false;
        }
        header->width = int(state_.info.image_width);
        header->height = int(state_.info.image_height);
        header->format = components_ == 1 ? PixelForm::Grey8 : PixelForm::Rgb32;
        header->colour_table.clear();
        header->working_bytes = working_bytes(state_.info);
        return true;
    }

    bool read_rows(std::uint8_t *const *rows, int count) override {
        if (!started_) {
            started_ = true;
            state_.reading_scans = jpeg_has_multiple_scans(&state_.info);
            const bool started = guarded_start(&state_);
            state_.reading_scans = false;
            if (!started || state_.ended_early || !output_as_planned())
                return false;
        }
        for (int done = 0; done < count;) {
            JDIMENSION read = 0;
            if (!guarded_read(&state_, const_cast<JSAMPARRAY>(rows + done),
                              JDIMENSION(count - done), &read) ||
                state_.ended_early || read == 0)
                return false;
            for (JDIMENSION r = 0; r < read; ++r)
                to_rgb32(rows[done + int(r)]);
            done += int(read);
        }
        return true;
    }

    bool finish() override {
        const bool finished = guarded_finish(&state_);
        if (!finished)
            abort();
        return finished;
    }

    void abort() override {
        if (created_)
            jpeg_abort_decompress(&state_.info);
    }

    QString error() const override {
        return state_.ended_early ? ended_early_text(QString::fromLocal8Bit(state_.early))
                                  : damaged_text(QString::fromLocal8Bit(state_.fatal));
    }

private:
    enum class Pixels { Grey, Rgbx, Rgb, Cmyk };

    // The output that Qt's reader asks for: grey stays grey, YCbCr and RGB become
    // 0xffRRGGBB, and CMYK (Adobe's inverted form included) becomes RGB as
    // (K * C / 255, K * M / 255, K * Y / 255), the values taken as libjpeg gives them.
    bool choose_output() {
        jpeg_decompress_struct &info = state_.info;
        switch (info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            info.out_color_space = JCS_GRAYSCALE;
            pixels_ = Pixels::Grey;
            components_ = 1;
            return true;
        case JCS_YCbCr:
        case JCS_RGB:
            if (info.num_components != 3)
                return false;
#if defined(JCS_EXTENSIONS)
            info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
            pixels_ = Pixels::Rgbx;
            components_ = 4;
#else
            info.out_color_space = JCS_RGB;
            pixels_ = Pixels::Rgb;
            components_ = 3;
#endif
            return true;
        case JCS_CMYK:
        case JCS_YCCK:
            if (info.num_components != 4)
                return false;
            info.out_color_space = JCS_CMYK;
            pixels_ = Pixels::Cmyk;
            components_ = 4;
            return true;
        default:
            return false;
        }
    }

    bool output_as_planned() const {
        return state_.info.output_width == state_.info.image_width &&
               state_.info.output_height == state_.info.image_height &&
               state_.info.output_components == components_;
    }

    // In place: each pixel's 0xAARRGGBB word takes the room of its own bytes.
    void to_rgb32(std::uint8_t *row) const {
        const int width = int(state_.info.output_width);
        auto *out = reinterpret_cast<std::uint32_t *>(row);
        if (pixels_ == Pixels::Cmyk) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t *p = row + 4 * x;
                const int k = p[3];
                out[x] = argb(k * p[0] / 255, k * p[1] / 255, k * p[2] / 255);
            }
        } else if (pixels_ == Pixels::Rgb) {
            for (int x = width - 1; x >= 0; --x) {
                const std::uint8_t *p = row + 3 * x;
                out[x] = argb(p[0], p[1], p[2]);
            }
        }
    }

    JpegState state_;
    bool created_ = false;
    bool started_ = false;
    Pixels pixels_ = Pixels::Rgbx;
    int components_ = 4;
};

} // namespace

std::unique_ptr<RowDecoder> make_jpeg_decoder() {
    return std::make_unique<JpegRows>();
}

} // namespace kelvara::rows
