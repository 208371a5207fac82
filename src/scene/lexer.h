// Lexical analyzer: scene text and its include files to tokens. It reads the
// current file character by character with a small push-back buffer, keeps
// the current line number and file name for error reports, and owns the
// stack of open include files (every file on it is closed exactly once, by
// the lexer). Words are classified as keywords, names defined in the symbol
// table, or identifiers. Token codes are in scene/tokens.h.
#pragma once

#include <cstdio>

namespace vx {

// Maximum length of one lexeme (word, number, string with its quotes). A
// longer one is rejected through the parse-error report.
constexpr int kMaxLexeme = 199;
// Files open at once: the main scene file and up to seven includes in it.
constexpr int kMaxIncludeDepth = 8;
// Include statements one parse may read in all (opened or refused for
// depth); one more is a parse error. Only runaway inclusion gets there (a
// file that includes itself seven times reads 7^8, more than five million);
// a million take a second or two.
constexpr int kMaxIncludes = 1000000;

// Makes the opened main scene file the current input: closes whatever a
// previous parse left open, releases the previous parse's token texts, and
// pushes `file` as the bottom entry of the include stack (depth 1) with
// `name` as the current file name and line 1. The lexer owns `file` from
// now on and closes it when its end is reached (or in lexer_reset); the
// caller must not close it. `file` may be nullptr (then the input is empty).
void lexer_start(std::FILE* file, const char* name);

// Closes every file still open on the include stack (each exactly once),
// sets the include depth to 0 and the line number to 1. The token texts of
// the last parse stay valid until the next lexer_start.
void lexer_reset();

// Reads the next token and returns its code (0 at the end of input). The
// token's value is then available through token_text().
int next_token();

// The value of the last token read, or nullptr for tokens without a value
// (single characters, keywords, operators, end of input):
//   NUMBER            the lexeme text, for example "2.5e-3";
//   STRING            the text between the quotes, or the text of a name
//                     defined as a string;
//   IDENTIFIER        the word in lower case;
//   OBJECT_NAME ...   the name (lower case) of the definition.
// The text belongs to the lexer; the grammar must never free it. A NUMBER
// text stays valid while the next seven tokens are read (convert it when
// the number is reduced); every other text stays valid (unchanged) until
// the next lexer_start, so the grammar may keep the pointer for the whole
// parse.
const char* token_text();

// The raw text of the last token as read (for diagnostics: the parse-error
// report shows it), at most kMaxLexeme characters; the start of a token
// refused as too long; "" at the end of input.
const char* lexer_lexeme();

// Makes the named file the current input (the `include` statement); the
// next token comes from its first line. A relative name is looked up in the
// working directory, then next to the including file (the current file
// name is then the path that was opened). At depth 8 prints "Include files
// nested too deep\n"; a file that cannot be opened prints "Failed to open
// include file: '%s'\n"; both on the standard output, after which parsing
// goes on in the current file (the name shown with its unprintable bytes
// escaped). The include statement after kMaxIncludes in one parse is a
// parse error ("Too many includes (more than 1000000)").
void open_include(const char* name);

// The current line number and file name, read by every error report.
int lexer_line_number();
const char* lexer_file_name();

// Number of entries on the include stack (0..8).
int lexer_include_depth();

// Keyword code of an exact-case word, or 0 when the word is no keyword.
int keyword_code(const char* word);

}  // namespace vx
