// Run control: start-up, the frame loop, output naming, the status header
// and the statistics.
#pragma once

#include <string>

namespace vx {

// Runs the program on its command line and returns the exit status of an
// orderly end; fatal errors leave through FatalExit.
int run_vextrel(int argc, char** argv);

// Longest base name used for the frame files of an animation.
inline constexpr std::size_t kMaxBaseName = 120;

// The output file name of one frame of an animation: the base name (reset
// to "out" when empty, cut to 120 characters when longer, each with its
// message on the error output; base is corrected in place), the frame number
// as "%03d", then ".tga".
std::string frame_output_name(std::string& base, int frame);

// Opens the scene file, hands it to the lexer as the bottom include entry
// and runs the parser. An unreadable file or a failed parse is fatal
// (status 255).
void open_and_parse(const std::string& scene_file);

// The status header of a frame and the statistics after it, on the
// standard output.
void print_status_header();
void print_statistics(long preprocess_seconds, long tracing_seconds);

// Free memory in bytes as the operating system reports it (MemAvailable);
// 0 when it cannot be read.
long free_memory();

}  // namespace vx
