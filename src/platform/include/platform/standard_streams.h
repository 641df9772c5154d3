#pragma once

// The program's standard streams as the system holds them.

namespace kelvara::platform {

// Standard input is read as bytes, untouched by any text mode of the system.
void set_standard_input_binary();

// Whether the error stream is a terminal, where a progress line can be redrawn.
bool error_stream_is_terminal();

} // namespace kelvara::platform
