// From file bytes to results: decoding with the program's limits, turning upright, the
// grey levels and the scan, on whatever bytes the fuzzer makes up; and the same bytes
// through the batch tool's streaming decoders, a band of rows at a time.

#include "core/scan.h"
#include "picture/picture_file.h"
#include "picture/raster_grey.h"
#include "picture/row_reader.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Small, so that a made-up header cannot make one input take the machine's memory.
constexpr std::int64_t FUZZ_MEMORY_BUDGET = std::int64_t(16) << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static int argc = 1;
    static char name[] = "fuzz_picture";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return 0;
}

namespace {

void stream_rows(const QByteArray &bytes) {
    static kelvara::RowReader reader; // kept from input to input, as a batch worker keeps it
    if (!reader.open(bytes))
        return;
    // A made-up header may announce a huge picture; its rows are only read while small.
    if (std::int64_t(reader.width()) * reader.height() > FUZZ_MEMORY_BUDGET)
        return;
    std::vector<std::uint8_t> grey;
    QString error;
    for (int rows; (rows = reader.read_band()) > 0;) {
        grey.resize(std::size_t(rows) * std::size_t(reader.width()));
        if (!kelvara::grey_rows(reader.band(), 0, rows, grey.data(), reader.width(), &error))
            return;
        for (int r = 0; r < rows; ++r)
            kelvara::find_row_edges(grey.data() + std::size_t(r) * std::size_t(reader.width()),
                                    reader.width(), 128);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    stream_rows(bytes);
    const kelvara::PictureFile file = kelvara::read_picture_data(bytes, FUZZ_MEMORY_BUDGET);
    if (file.picture.is_null())
        return 0;
    kelvara::Raster grey(file.picture.width(), file.picture.height(), kelvara::PixelForm::Grey8);
    QString error;
    if (grey.is_null() ||
        !kelvara::grey_rows(file.picture, 0, grey.height(), grey.bits(), grey.stride(), &error))
        return 0;
    kelvara::scan_silhouette(
        kelvara::grey_view(grey), 128, 210, [](int, int) {}, [](int) {});
    return 0;
}
