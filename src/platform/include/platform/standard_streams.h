#pragma once

// The program's standard streams as the system holds them.

#include <QString>

#include <cstdint>

namespace kelvara::platform {

// Standard input is read as bytes, untouched by any text mode of the system.
void set_standard_input_binary();

// Whether the error stream is a terminal, where a progress line can be redrawn.
bool error_stream_is_terminal();

// Whether standard output appends to the file at path itself; its size then in *size.
// Always false where the system cannot tell.
bool standard_output_appends_to(const QString &path, std::int64_t *size);

// Cuts the file that standard output writes to down to size bytes.
bool cut_standard_output(std::int64_t size);

} // namespace kelvara::platform
