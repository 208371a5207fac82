// Run control: the initialization file of defaults, read from the working
// directory before the command line is scanned.
#pragma once

#include <cstdio>

namespace vx {

inline constexpr const char* kIniFileName = "vextrel.ini";

// Reads vextrel.ini from the current directory, if there is one, and applies
// each line to g_settings. A bad line is fatal (status 1).
void read_initialization_file();

// Reads the lines of an open initialization file and applies them (the
// file is not closed here).
void read_initialization_lines(std::FILE* file);

// Applies one line (a piece of at most 63 characters) read as line number
// line_number. Lines of fewer than two words and comments are skipped.
void apply_initialization_line(const char* text, int line_number);

}  // namespace vx
