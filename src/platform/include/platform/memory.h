#pragma once

#include <cstdint>

namespace kelvara::platform {

// Physical memory that is free now, in bytes; -1 when the system does not tell.
std::int64_t available_physical_memory();

} // namespace kelvara::platform
