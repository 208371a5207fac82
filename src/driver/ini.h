// Run control: the initialization file of defaults, read from the working
// directory before the command line is scanned.
#pragma once

#include <cstdio>

namespace vx {

inline constexpr const char* kIniFileName = "vextrel.ini";
// The longest line read; a longer one ends the run with "Line %d of
// vextrel.ini is longer than %d characters\n" (status 1).
inline constexpr int kMaxIniLine = 4096;

// Reads vextrel.ini from the current directory, if there is one, and applies
// each line to g_settings. A bad line is fatal (status 1).
void read_initialization_file();

// Reads the lines of an open initialization file and applies them (the
// file is not closed here).
void read_initialization_lines(std::FILE* file);

// Applies one whole line (without its newline) read as line number
// line_number. Lines of fewer than two words and comments are skipped.
void apply_initialization_line(const char* text, int line_number);

}  // namespace vx
