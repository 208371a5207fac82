// Scene language: the parser entry. The driver opens the main scene file,
// hands it to the lexer and then calls parse_scene once per frame.
#pragma once

namespace vx {

// Parses the whole input, building the scene of the frame through the
// statement operations. Returns 0 when the whole input was accepted; every
// error ends the run through the parse-error report (FatalExit).
int parse_scene();

// The largest number of symbols pending on the parser stacks.
constexpr int kParserStackDepth = 150;

}  // namespace vx
