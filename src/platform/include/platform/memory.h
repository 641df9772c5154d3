#pragma once

#include <cstdint>

namespace kelvara::platform {

// Physical memory that is free now, in bytes; -1 when the system does not tell.
std::int64_t available_physical_memory();

// This process's resident memory and its peak, in KiB; -1 when the system does not tell.
long long resident_kib();
long long peak_resident_kib();
// Starts the peak over from what is resident now, where the system allows it.
void reset_peak_resident();

} // namespace kelvara::platform
