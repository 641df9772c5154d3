/*
 * Looks up one tag in a TIFF structure held in memory: the header gives the byte order and the
 * directory's offset, and the entries are then scanned in turn, each bounds-checked before it is
 * read.
 */
#include "tiff_fields.h"

namespace kelvara::tiff {

namespace {

class Reader {
public:
    Reader(const char *data, std::size_t size, bool little)
        : data_(reinterpret_cast<const unsigned char *>(data))
        , size_(size)
        , little_(little) {}

    // Subtracts rather than adds, so a huge offset cannot wrap round: with size 100, 12 bytes at
    // 90 fail because 12 > 10.
    bool holds(std::size_t at, std::size_t count) const {
        return at <= size_ && count <= size_ - at;
    }

    // Checks no bounds, so callers make sure of the range first. The most significant byte is
    // taken first: little-endian 2A 00 is read as 00, then 2A, giving 42.
    std::uint32_t number(std::size_t at, int bytes) const {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::uint32_t byte = data_[at + std::size_t(little_ ? bytes - 1 - i : i)];
            value = value << 8 | byte;
        }
        return value;
    }

private:
    const unsigned char *data_;
    std::size_t size_;
    bool little_;
};

constexpr int BYTE = 1, SHORT = 3, LONG = 4;

} // namespace

std::optional<std::uint32_t> first_directory_value(const char *data, std::size_t size, int tag) {
    if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')))
        return std::nullopt;
    const Reader in(data, size, data[0] == 'I');
    if (in.number(2, 2) != 42)
        return std::nullopt;
    const std::size_t directory = in.number(4, 4);
    if (!in.holds(directory, 2))
        return std::nullopt;
    const std::size_t count = in.number(directory, 2);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries follow the 2-byte count, 12 bytes each: with the directory at 8, entry 2 starts
        // at 34.
        const std::size_t entry = directory + 2 + 12 * i;
        if (!in.holds(entry, 12))
            return std::nullopt;
        if (int(in.number(entry, 2)) != tag)
            continue;
        const int type = int(in.number(entry + 2, 2));
        if (in.number(entry + 4, 4) == 0)
            return std::nullopt;
        if (type == BYTE)
            return in.number(entry + 8, 1);
        // A short fills the first two of the four value bytes in either byte order; reading all
        // four of big-endian 00 06 00 00 would give 393216, not 6.
        if (type == SHORT)
            return in.number(entry + 8, 2);
        if (type == LONG)
            return in.number(entry + 8, 4);
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kelvara::tiff
