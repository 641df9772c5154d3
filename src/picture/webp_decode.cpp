// WebP pictures through libwebp, straight into the picture's memory. An animation gives
// its first frame, on a transparent canvas of the animation's size.

#include "whole_decoders.h"

#include <QtGlobal>

#include <webp/decode.h>
#include <webp/demux.h>

namespace kelvara::whole {

namespace {

struct Frame {
    int canvas_width = 0;
    int canvas_height = 0;
    int x = 0; // where the frame lies on the canvas
    int y = 0;
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    bool alpha = false;
};

// The picture's one frame, or an animation's first.
bool first_frame(const QByteArray &bytes, Frame *frame) {
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
        return false;
    if (!features.has_animation) {
        *frame = {features.width, features.height, 0, 0, data, size, features.has_alpha != 0};
        return true;
    }
    const WebPData whole{data, size};
    WebPDemuxer *demux = WebPDemux(&whole);
    if (!demux)
        return false;
    WebPIterator iterator;
    const bool found = WebPDemuxGetFrame(demux, 1, &iterator) != 0;
    if (found) {
        *frame = {int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH)),
                  int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT)),
                  iterator.x_offset,
                  iterator.y_offset,
                  iterator.fragment.bytes,
                  iterator.fragment.size,
                  true};
        WebPDemuxReleaseIterator(&iterator);
    }
    // The fragment lies in the file's bytes, which outlive the demuxer.
    WebPDemuxDelete(demux);
    return found && frame->canvas_width > 0 && frame->canvas_height > 0;
}

} // namespace

bool webp_header(const QByteArray &bytes, DecodedHeader *header) {
    Frame frame;
    if (!first_frame(bytes, &frame))
        return false;
    *header = {frame.canvas_width, frame.canvas_height,
               frame.alpha ? PixelForm::Argb32 : PixelForm::Rgb32};
    return true;
}

Decoded webp(const QByteArray &bytes, const Admission &admit) {
    Frame frame;
    if (!first_frame(bytes, &frame))
        return {{}, damaged_text(QStringLiteral("libwebp cannot read its header"))};
    QString refused;
    Raster picture = admitted_picture({frame.canvas_width, frame.canvas_height,
                                       frame.alpha ? PixelForm::Argb32 : PixelForm::Rgb32},
                                      admit, &refused);
    if (picture.is_null())
        return {{}, refused};
    const bool whole = frame.x == 0 && frame.y == 0;
    if (!whole)
        picture.fill(0);
    std::uint8_t *at = picture.row(frame.y) + std::ptrdiff_t(frame.x) * 4;
    const std::size_t room = std::size_t(picture.size_in_bytes() - (at - picture.bits()));
    // 0xAARRGGBB words: B, G, R, A in memory on a little-endian machine.
    const std::uint8_t *decoded =
        Q_BYTE_ORDER == Q_LITTLE_ENDIAN
            ? WebPDecodeBGRAInto(frame.data, frame.size, at, room, int(picture.stride()))
            : WebPDecodeARGBInto(frame.data, frame.size, at, room, int(picture.stride()));
    if (!decoded)
        return {{}, damaged_text(QStringLiteral("libwebp cannot decode its pixel data"))};
    return {std::move(picture), {}};
}

} // namespace kelvara::whole
