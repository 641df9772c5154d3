#pragma once

// Every font, colour and size of the window, in one place.

namespace kelvara {

inline constexpr const char *PROGRAM_NAME = "Kelvara";
inline constexpr const char *VERSION_NUMBER = "2.0";

inline constexpr const char *NORMAL_FONT = "Helvetica";
inline constexpr const char *MONO_FONT = "Courier New";
inline constexpr int NORMAL_SIZE = 11;
inline constexpr int SMALL_SIZE = 9;
inline constexpr int MENU_SIZE = 11;

inline constexpr const char *MAIN_BG = "#f0f0f0";
inline constexpr const char *CANVAS_BG = "#d0d0d0";
inline constexpr const char *CONTROL_BG = "#d0d0d0";
inline constexpr const char *CONTROL_ACTIVE_BG = "#e0e0e0";
inline constexpr const char *ENTRY_FG = "#000000";
// Every text drawn on one of the fixed backgrounds: labels, group titles, menu entries,
// button texts, the editable field. Fixed too, so that a dark desktop theme cannot put
// light text on the light grounds: the read-only fields' black.
inline constexpr const char *TEXT_FG = ENTRY_FG;
inline constexpr const char *ENTRY_BG = CONTROL_BG;
inline constexpr const char *DISABLED_BG = "#ffffff";
inline constexpr const char *PROGRESS_BG = "#a0a0a0";
inline constexpr const char *PROGRESS_FG = "#ff0000";
inline constexpr const char *GREYED_FG = "#404040";

inline constexpr int CONTROL_BLOCK_WIDTH = 220;
inline constexpr int CONTROL_HEIGHT = 60;
inline constexpr int GRADIENT_HEIGHT = 30;
inline constexpr int LABEL_WIDTH = 80;
inline constexpr int WIDE_PADDING = 5;
inline constexpr int PADDING = 2;
inline constexpr int GRADIENT_WIDTH = CONTROL_BLOCK_WIDTH - 2 * WIDE_PADDING;
inline constexpr int PROGRESS_WIDTH = GRADIENT_WIDTH;
inline constexpr int PROGRESS_HEIGHT = GRADIENT_HEIGHT;

} // namespace kelvara
