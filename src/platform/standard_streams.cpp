/*
 * Puts standard input in binary mode on Windows and tells whether standard error is a terminal.
 */
#include "platform/standard_streams.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace kelvara::platform {

void set_standard_input_binary() {
#if defined(_WIN32)
    // Text mode would turn CR LF into LF and stop at a Ctrl-Z byte.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
}

bool error_stream_is_terminal() {
    return isatty(fileno(stderr));
}

} // namespace kelvara::platform
