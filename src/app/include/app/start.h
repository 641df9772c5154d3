#pragma once

class QString;

namespace kelvara {

class Kelvara;

// The main window, not yet shown, with the picture at file loaded as Load image would
// load it; a file that cannot be loaded is named on the error stream and the window
// starts empty. No picture when file is empty.
Kelvara *make_main_window(const QString &file);

// The whole run of the program: answers --help and --version or refuses wrong
// arguments without opening a window; otherwise opens the main window, with the picture
// that the command line names, and runs it until the user leaves. Returns the exit
// status.
int run_kelvara(int argc, char *argv[]);

} // namespace kelvara
