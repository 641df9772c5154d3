// From file bytes to results: decoding with the program's limits, the grey copy and
// the scan, on whatever bytes the fuzzer makes up.

#include "measure/grey_copy.h"
#include "measure/scan.h"
#include "view/image_file.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

namespace {

// Small, so that a made-up header cannot make one input take the machine's memory.
constexpr std::int64_t FUZZ_MEMORY_BUDGET = std::int64_t(16) << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_picture";
    static char *argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    kelvara::set_decode_limit(FUZZ_MEMORY_BUDGET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const kelvara::ImageFile file = kelvara::read_image_data(bytes, FUZZ_MEMORY_BUDGET);
    if (file.image.isNull())
        return 0;
    QString error;
    const QImage grey = kelvara::make_grey_copy(file.image, &error);
    if (grey.isNull())
        return 0;
    kelvara::scan_silhouette(
        kelvara::grey_view(grey), 128, 210, [](int, int) {}, [](int) {});
    return 0;
}
