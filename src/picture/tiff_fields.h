#pragma once

// A value of the first directory of a TIFF structure: a TIFF file's own, or the EXIF
// data that JPEG, PNG and WebP files carry in the same layout.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelvara::tiff {

// The first value of the tag, when the directory holds it as a byte, a short or a long;
// nothing when it does not, or when the structure is not whole.
std::optional<std::uint32_t> first_directory_value(const char *data, std::size_t size, int tag);

} // namespace kelvara::tiff
