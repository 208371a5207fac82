// Lexical analyzer: scene text and its include files to tokens.
#pragma once

namespace vx {

// The current line number and file name, read by every error report.
int lexer_line_number();
const char* lexer_file_name();

}  // namespace vx
