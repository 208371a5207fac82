/*
 * Checks the scene lexer by its public calls, first on text in memory, then on files that include
 * one another, and last by running the whole program on stored scenes. The helpers start the lexer
 * on a stream, pull tokens until the end code and hand back the list for comparison. Lexer and
 * symbol table are global state, so a fixture allocates the table before a test and resets both
 * after it. The lexer does not act on an include by itself: the reading loop calls open_include
 * after the string token and before it asks for the next one.
 */
#include "scene/lexer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "scene/symtab.h"
#include "scene/tokens.h"
#include "../support/fatal_capture.h"
#include "../support/run_binary.h"

namespace vx {
namespace {

// One token as the tests see it. The flag has_text keeps a string token with empty text apart from
// a token without text, since both store "" in text.
struct Tok {
  int code;
  std::string text;  // token_text(), or "" when it has none
  bool has_text;
  int line;
  bool operator==(const Tok& o) const {
    return code == o.code && text == o.text && has_text == o.has_text;
  }
};

// GoogleTest finds this operator when a comparison fails, so the message shows codes and texts
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  os << "{" << t.code;
  if (t.has_text) os << " \"" << t.text << "\"";
  return os << "}";
}

Tok T(int code) { return {code, "", false, 0}; }
Tok T(int code, const char* text) { return {code, text, true, 0}; }

// Reads every token of the input; the memory stream is handed to the lexer,
// which closes it. `include` followed by a string opens the file, as the
// grammar's action does.
std::vector<Tok> lex_all(const std::string& input, const char* name = "mem.scn") {
  // An empty input becomes a null stream, since fmemopen may refuse a buffer of size zero. The
  // stream reads straight from the string's memory, so the string has to outlive the reading; mode
  // "r" means the cast-away const is not written through.
  std::FILE* f = input.empty() ? nullptr
                               : fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  if (!input.empty() && !f) ADD_FAILURE() << "fmemopen failed";
  lexer_start(f, name);
  std::vector<Tok> out;
  bool after_include = false;
  // The bound turns a lexer that fails to reach the end into a failed check in lex() instead of a
  // hang. It must stay above the largest token count used here, which is 200002 with the end
  // token.
  for (int guard = 0; guard < 1000000; ++guard) {
    const int code = next_token();
    const char* text = token_text();
    // The line is asked for before open_include below, which would switch the lexer to another
    // file and its own count.
    out.push_back({code, text ? text : "", text != nullptr, lexer_line_number()});
    if (code == tok::END_OF_INPUT) break;
    if (after_include && code == tok::STRING) open_include(text);
    // Only the token directly after the include keyword may name a file, so the flag is worked out
    // anew for each token.
    after_include = code == tok::INCLUDE;
  }
  return out;
}

// The tokens before the end of input.
std::vector<Tok> lex(const std::string& input) {
  // The end token is checked and then dropped, so that expected lists need not repeat it. If the
  // loop in lex_all ran into its bound, the check of the last code fails here.
  std::vector<Tok> all = lex_all(input);
  EXPECT_FALSE(all.empty());
  EXPECT_EQ(all.back().code, tok::END_OF_INPUT);
  all.pop_back();
  return all;
}

// Every test gets a fresh symbol table, because the lexer looks words up in it: a name left over
// from another test would turn an IDENTIFIER into a different token.
class LexerTest : public ::testing::Test {
 protected:
  void SetUp() override { allocate_symbol_table(); }
  void TearDown() override {
    lexer_reset();
    free_symbol_table();
  }
};

struct Case {
  std::string input;
  std::vector<Tok> tokens;
};

TEST_F(LexerTest, ScanningRules) {
  using namespace tok;
  // Where a longer token fails to complete, the characters read for it must come back as tokens of
  // their own. In "1.e-x" the scanner has to see "e-" and the "x" after it before it knows there
  // is no exponent; it then yields "1.", "e", "-" and "x". Bytes above 0x7f are expected as
  // positive codes, such as 0x80, so they must not be sign-extended.
  const std::vector<Case> cases = {
      {"sphere", {T(SPHERE)}},
      // Keywords have exact case; other spellings are names, lowered.
      {"Sphere SPHERE", {T(IDENTIFIER, "sphere"), T(IDENTIFIER, "sphere")}},
      {"Blinn blinn BLINN", {T(BLINN), T(IDENTIFIER, "blinn"), T(IDENTIFIER, "blinn")}},
      {"spheres sphere_ _sphere", {T(IDENTIFIER, "spheres"), T(IDENTIFIER, "sphere_"),
                                   T(IDENTIFIER, "_sphere")}},
      {"distance hemisphere", {T(DISTANCE), T(HEMISPHERE)}},
      // Numbers: leading digit, exponent only after the point, sign only "-".
      {"42", {T(NUMBER, "42")}},
      {"1e5", {T(IDENTIFIER, "1e5")}},
      {"1.e5", {T(NUMBER, "1.e5")}},
      {"2.5e-3", {T(NUMBER, "2.5e-3")}},
      {"1.5e+3", {T(NUMBER, "1.5"), T(IDENTIFIER, "e"), T('+'), T(NUMBER, "3")}},
      {"1.5E3", {T(NUMBER, "1.5"), T(IDENTIFIER, "e3")}},
      {".5", {T('.'), T(NUMBER, "5")}},
      {"-3", {T('-'), T(NUMBER, "3")}},
      {"3d 12_3", {T(IDENTIFIER, "3d"), T(IDENTIFIER, "12_3")}},
      {"7.", {T(NUMBER, "7.")}},
      {"1.e", {T(NUMBER, "1."), T(IDENTIFIER, "e")}},
      {"1.e-", {T(NUMBER, "1."), T(IDENTIFIER, "e"), T('-')}},
      {"1.e-x", {T(NUMBER, "1."), T(IDENTIFIER, "e"), T('-'), T(IDENTIFIER, "x")}},
      {"1.5e3x", {T(NUMBER, "1.5e3"), T(IDENTIFIER, "x")}},
      {"1.5.3", {T(NUMBER, "1.5"), T('.'), T(NUMBER, "3")}},
      {"2.x", {T(NUMBER, "2."), T(IDENTIFIER, "x")}},
      // Operators: two characters where they match, single ones otherwise.
      {"&& || <= >= == !=", {T(AND), T(OR), T(LE), T(GE), T(EQ), T(NE)}},
      {"& | < > = !", {T('&'), T('|'), T('<'), T('>'), T('='), T('!')}},
      {"a&&&b", {T(IDENTIFIER, "a"), T(AND), T('&'), T(IDENTIFIER, "b")}},
      {"<==", {T(LE), T('=')}},
      {"|x|", {T('|'), T(IDENTIFIER, "x"), T('|')}},
      {"<1,2>", {T('<'), T(NUMBER, "1"), T(','), T(NUMBER, "2"), T('>')}},
      // Comments only when a newline follows.
      {"# comment\nx", {T(IDENTIFIER, "x")}},
      {"#\nx", {T(IDENTIFIER, "x")}},
      {"// c\ny", {T(IDENTIFIER, "y")}},
      {"a/b", {T(IDENTIFIER, "a"), T('/'), T(IDENTIFIER, "b")}},
      {"x # c", {T(IDENTIFIER, "x"), T('#'), T(IDENTIFIER, "c")}},
      {"x // c", {T(IDENTIFIER, "x"), T('/'), T('/'), T(IDENTIFIER, "c")}},
      {"#", {T('#')}},
      {"//", {T('/'), T('/')}},
      {"x #\"str\"", {T(IDENTIFIER, "x"), T('#'), T(STRING, "str")}},
      // Strings: no escapes, no double quote inside, no newline.
      {"\"abc def\"", {T(STRING, "abc def")}},
      {"\"\"", {T(STRING, "")}},
      {"\"a#b//c\"", {T(STRING, "a#b//c")}},
      {"\"abc", {T('"'), T(IDENTIFIER, "abc")}},
      {"\"ab\ncd\"", {T('"'), T(IDENTIFIER, "ab"), T(IDENTIFIER, "cd"), T('"')}},
      {"\"a\"\"b\"", {T(STRING, "a"), T(STRING, "b")}},
      // White space, carriage returns and other characters.
      {" \t x \t", {T(IDENTIFIER, "x")}},
      {"a\r\nb", {T(IDENTIFIER, "a"), T(IDENTIFIER, "b")}},
      {"a\rb", {T(IDENTIFIER, "a"), T('\r'), T(IDENTIFIER, "b")}},
      {"\f\v", {T('\f'), T('\v')}},
      {"\x80\xff", {T(0x80), T(0xff)}},
      {"caf\xc3\xa9", {T(IDENTIFIER, "caf"), T(0xc3), T(0xa9)}},
      // A NUL ends the file.
      {std::string("x\0y", 3), {T(IDENTIFIER, "x")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lex(c.input), c.tokens) << "input: " << c.input;
  }
}

TEST_F(LexerTest, NulEndsTheFileEvenInsideAToken) {
  using namespace tok;
  // The explicit length of 8 keeps the part after the NUL; built from the literal alone, the
  // string would end at "ab" and the test would prove nothing.
  const std::string input("ab\0cd\nef", 8);
  EXPECT_EQ(lex(input), (std::vector<Tok>{T(IDENTIFIER, "ab")}));
  // The closing quote lies behind the NUL, so it does not count and the opening quote comes back
  // as a plain character.
  const std::string in_string("\"ab\0cd\"", 7);
  EXPECT_EQ(lex(in_string), (std::vector<Tok>{T('"'), T(IDENTIFIER, "ab")}));
  // The newline that would complete the comment lies behind the NUL, so "#" is a token and the
  // word after it is read.
  const std::string in_comment("# ab\0\n", 6);
  EXPECT_EQ(lex(in_comment), (std::vector<Tok>{T('#'), T(IDENTIFIER, "ab")}));
}

TEST_F(LexerTest, LastLineFullOfCommentMarksWithoutNewline) {
  // Every "#" and "//" looks for a newline that never comes; the search is
  // made once, not once per mark.
  const int n = 200000;
  // The leading "x" takes index 0 and the marks take 1 to n, hence n + 1 tokens with the last mark
  // at t[n]. A search from each mark to the end would cost about n * n / 2 steps, here 20 thousand
  // million.
  std::vector<Tok> t = lex("x\n" + std::string(n, '#'));
  ASSERT_EQ(t.size(), static_cast<std::size_t>(n + 1));
  EXPECT_EQ(t[n], T('#'));
  // Without a newline "//" is two separate tokens, so n slashes give n tokens and not n / 2.
  t = lex("x\n" + std::string(n, '/'));
  ASSERT_EQ(t.size(), static_cast<std::size_t>(n + 1));
  EXPECT_EQ(t[n], T('/'));
}

TEST_F(LexerTest, EveryKeywordHasItsCode) {
  // Walking the table itself means a keyword added there is covered without a change here. The
  // scanner and the direct lookup have to agree on each code.
  for (const tok::Keyword& k : tok::kKeywords) {
    EXPECT_EQ(lex(k.word), (std::vector<Tok>{T(k.code)})) << k.word;
    EXPECT_EQ(keyword_code(k.word), k.code);
  }
  // Zero stands for "no keyword". The empty word and words beyond either end of the table must
  // give it too.
  EXPECT_EQ(keyword_code("Ambient"), 0);
  EXPECT_EQ(keyword_code(""), 0);
  EXPECT_EQ(keyword_code("zzz"), 0);
  EXPECT_EQ(keyword_code("AAA"), 0);
}

TEST_F(LexerTest, EndOfInputRepeats) {
  EXPECT_EQ(lex_all("x").size(), 2u);
  // Asking again after the end is allowed and gives the end code again, without reading from the
  // stream, whose string no longer exists at this point.
  EXPECT_EQ(next_token(), 0);
  EXPECT_EQ(next_token(), 0);
  EXPECT_EQ(token_text(), nullptr);
  // An empty or missing input is at its end at once.
  lexer_start(nullptr, "none");
  // A null stream behaves like an empty file: the first token is the end, and no file counts as
  // open.
  EXPECT_EQ(next_token(), 0);
  EXPECT_EQ(lexer_include_depth(), 0);
}

TEST_F(LexerTest, LineNumbers) {
  const std::vector<Tok> t = lex("a\nb\n\n# c\n// d\n\"s\" e\r\nf\n");
  ASSERT_EQ(t.size(), 5u);
  const int lines[] = {1, 2, 6, 6, 7};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t[i].line, lines[i]) << i;
  EXPECT_STREQ(lexer_file_name(), "mem.scn");
  // A newline inside an unterminated string is counted once.
  const std::vector<Tok> u = lex("\"a\nb");
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[1].line, 1);
  EXPECT_EQ(u[2].line, 2);
}

TEST_F(LexerTest, TokenTextsStayValidForTheParse) {
  const std::string input = "alpha 1.5 \"str\" beta";
  std::FILE* f = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  lexer_start(f, "mem.scn");
  // Bare pointers are collected and compared only after the whole input is read. A lexer that
  // reused one buffer for its texts would show the last token's text in all of them.
  std::vector<const char*> texts;
  for (int code = next_token(); code != 0; code = next_token()) texts.push_back(token_text());
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_STREQ(texts[0], "alpha");
  EXPECT_STREQ(texts[1], "1.5");
  EXPECT_STREQ(texts[2], "str");
  EXPECT_STREQ(texts[3], "beta");
  EXPECT_STREQ(lexer_lexeme(), "");
}

TEST_F(LexerTest, RawLexeme) {
  const std::string input = "Hello \"q\" 2.5 >=";
  std::FILE* f = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  lexer_start(f, "mem.scn");
  // The lexeme is the spelling in the source: "Hello" keeps its capital and the string its quotes,
  // whereas token_text() gives the lowered name and the bare string. Operators have a lexeme too,
  // though no text.
  const char* expected[] = {"Hello", "\"q\"", "2.5", ">="};
  for (const char* e : expected) {
    next_token();
    EXPECT_STREQ(lexer_lexeme(), e);
  }
}

TEST_F(LexerTest, DefinedNames) {
  using namespace tok;
  // The kind of a symbol picks the token code. A string symbol delivers its value as the token's
  // text, while the other kinds deliver their name, so a null value is enough for them here.
  define_symbol("greeting", kSymbolString, const_cast<char*>("hello there"));
  define_symbol("ball", kSymbolObject, nullptr);
  define_symbol("shiny", kSymbolSurface, nullptr);
  define_symbol("wood", kSymbolTexture, nullptr);
  define_symbol("f", kSymbolExpression, nullptr);
  define_symbol("tr", kSymbolTransform, nullptr);
  // A keyword stays a keyword even when the same word is defined.
  define_symbol("sphere", kSymbolExpression, nullptr);
  // Keywords are matched on the exact spelling first, and only then is the word lowered and looked
  // up. So "sphere" stays a keyword, while "Sphere" misses the keyword, becomes "sphere" and finds
  // the symbol of that name.
  EXPECT_EQ(lex("Greeting BALL shiny Wood F tr sphere Sphere other"),
            (std::vector<Tok>{T(STRING, "hello there"), T(OBJECT_NAME, "ball"),
                              T(SURFACE_NAME, "shiny"), T(TEXTURE_NAME, "wood"),
                              T(EXPRESSION_NAME, "f"), T(TRANSFORM_NAME, "tr"), T(SPHERE),
                              T(EXPRESSION_NAME, "sphere"), T(IDENTIFIER, "other")}));
  // A redefinition changes the token for the rest of the input.
  testing::internal::CaptureStdout();
  define_symbol("f", kSymbolObject, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Duplicate name, overloading: 'f'\n");
  EXPECT_EQ(lex("f"), (std::vector<Tok>{T(OBJECT_NAME, "f")}));
}

TEST_F(LexerTest, BadSymbolKindEndsTheRun) {
  define_symbol("odd", kSymbolObject, nullptr);
  // find_symbol gives access to the stored entry, so the kind can be overwritten behind the back
  // of define_symbol.
  Symbol* s = find_symbol("odd");
  ASSERT_NE(s, nullptr);
  s->kind = 170;
  const std::string input = "Odd";
  std::FILE* f = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  lexer_start(f, "mem.scn");
  testing::internal::CaptureStdout();
  // Stays -1 when no fatal error is raised, so that case fails the status check below.
  int status = -1;
  try {
    ReportingSourceErrors([&] {
      next_token();
    });
  } catch (const FatalExit& e) {
    status = e.status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad type in symbol table: 'odd' - 170\n");
  EXPECT_EQ(status, 1);
  // Puts a valid kind back, because the table is still to be freed by TearDown.
  s->kind = kSymbolObject;
}

// Runs the lexer over input and returns the exit status of the fatal error
// it raised (or -1), with its error output.
int lex_status(const std::string& input, std::string* err) {
  // The capture begins and ends within one call, so callers that loop over inputs get the output
  // of each run by itself.
  testing::internal::CaptureStderr();
  int status = -1;
  try {
    ReportingSourceErrors([&] {
      lex_all(input);
    });
  } catch (const FatalExit& e) {
    status = e.status;
  }
  *err = testing::internal::GetCapturedStderr();
  return status;
}

TEST_F(LexerTest, LexemesUpTo199Characters) {
  using namespace tok;
  const std::string word(199, 'w');
  EXPECT_EQ(lex(word), (std::vector<Tok>{T(IDENTIFIER, word.c_str())}));
  const std::string digits(199, '7');
  EXPECT_EQ(lex(digits), (std::vector<Tok>{T(NUMBER, digits.c_str())}));
  // Two characters for "1.", 193 zeros and four for the exponent make 199, the longest number
  // accepted.
  const std::string number = "1." + std::string(193, '0') + "e-12";
  ASSERT_EQ(number.size(), 199u);
  EXPECT_EQ(lex(number), (std::vector<Tok>{T(NUMBER, number.c_str())}));
  // The quotes count towards the limit: 197 characters and two quotes make 199.
  const std::string text(197, 's');
  EXPECT_EQ(lex("\"" + text + "\""), (std::vector<Tok>{T(STRING, text.c_str())}));
  // Comments are never stored: any length is skipped.
  EXPECT_EQ(lex("#" + std::string(5000, 'c') + "\nx"), (std::vector<Tok>{T(IDENTIFIER, "x")}));
  // An unterminated string gives back everything it read.
  std::string words;
  // The 450 characters after the quote are well past the limit, yet raise no error, because no
  // string token is formed. The quote and the 150 words make 151 tokens.
  for (int i = 0; i < 150; ++i) words += "ab ";
  EXPECT_EQ(lex("\"" + words).size(), 151u);
}

TEST_F(LexerTest, LongerLexemesAreParseErrors) {
  // The first six inputs are 200 characters long, one more than fits, counting quotes, point and
  // exponent. The third starts as a number and grows into a word, so the limit must hold across
  // that change.
  const std::string cases[] = {
      std::string(200, 'w'),
      std::string(200, '7'),
      std::string(199, '7') + "x",
      "1." + std::string(198, '0'),
      "1." + std::string(194, '0') + "e-12",
      "\"" + std::string(198, 's') + "\"",
      "ok\n" + std::string(100000, 'w'),
  };
  for (const std::string& c : cases) {
    std::string err;
    EXPECT_EQ(lex_status(c, &err), kExitUsage) << c.size();
    EXPECT_NE(err.find("Token longer than 199 characters"), std::string::npos) << err;
  }
  std::string err;
  lex_status("ok\n\n" + std::string(300, 'w'), &err);
  EXPECT_NE(err.find("error at line 3 of file mem.scn"), std::string::npos) << err;
}

// Include files live in a temporary folder.
class IncludeTest : public LexerTest {
 protected:
  void SetUp() override {
    LexerTest::SetUp();
    char tmpl[] = "/tmp/lexer_test_XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable array
    // and not a pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // The base class goes first, so that files the lexer still holds open are closed before they are
  // removed. rmdir works only on an empty folder, so each file made in it has to be listed in
  // files_.
  void TearDown() override {
    LexerTest::TearDown();
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the caller opens it. Binary mode keeps NUL bytes and carriage returns as
    // given.
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }
  std::vector<Tok> lex_file(const std::string& path, std::string* out) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr);
    testing::internal::CaptureStdout();
    std::vector<Tok> t = lex_all_from(f, path.c_str());
    *out = testing::internal::GetCapturedStdout();
    return t;
  }
  // Works like lex_all on an open file, but puts the current file name before each text, so that a
  // test can tell which file a token came from.
  static std::vector<Tok> lex_all_from(std::FILE* f, const char* name) {
    lexer_start(f, name);
    std::vector<Tok> v;
    bool after_include = false;
    for (int guard = 0; guard < 1000000; ++guard) {
      const int code = next_token();
      const char* text = token_text();
      Tok t{code, text ? text : "", text != nullptr, lexer_line_number()};
      // The name is asked for right after the token and before open_include, which changes the
      // current file. A token without text becomes just the name and a colon.
      t.text = std::string(lexer_file_name()) + ":" + t.text;
      v.push_back(t);
      if (code == 0) break;
      if (after_include && code == tok::STRING) open_include(text);
      after_include = code == tok::INCLUDE;
    }
    return v;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(IncludeTest, LineNumbersAcrossIncludes) {
  // The included file has no final newline, so its last token "d" must be delivered before the
  // lexer goes back to the main file.
  const std::string inner = write("inner.scn", "\n\nc\n  d");
  const std::string main =
      write("main.scn", "a\ninclude \"" + inner + "\"\nb\n\ne\n");
  std::string out;
  const std::vector<Tok> t = lex_file(main, &out);
  EXPECT_EQ(out, "");
  // a, include, string, c, d, b, e, end
  ASSERT_EQ(t.size(), 8u);
  struct Want {
    const std::string* file;
    const char* text;
    int line;
  } want[] = {{&main, "a", 1}, {&inner, "c", 3}, {&inner, "d", 4}, {&main, "b", 3},
              {&main, "e", 5}};
  // Skips the include keyword and its string at 1 and 2, and the end token at 7.
  const int index[] = {0, 3, 4, 5, 6};
  for (int i = 0; i < 5; ++i) {
    const Tok& k = t[index[i]];
    EXPECT_EQ(k.text, *want[i].file + ":" + want[i].text) << i;
    EXPECT_EQ(k.line, want[i].line) << i;
  }
  EXPECT_EQ(lexer_include_depth(), 0);
}

TEST_F(IncludeTest, FileThatIncludesItself) {
  // The path is put together before the file is written, because the text has to contain it.
  const std::string path = dir_ + "/self.scn";
  write("self.scn", "before\ninclude \"" + path + "\"\nafter\n");
  std::string out;
  const std::vector<Tok> t = lex_file(path, &out);
  EXPECT_EQ(out, "Include files nested too deep\n");
  int before = 0;
  int after = 0;
  for (const Tok& k : t) {
    if (k.text == path + ":before") {
      EXPECT_EQ(k.line, 1);
      ++before;
    }
    if (k.text == path + ":after") {
      EXPECT_EQ(k.line, 3);
      ++after;
    }
  }
  // Each open file reads "before" on the way in and "after" on the way out. The refused include at
  // the deepest level is only reported, so every level still runs to its end and the message
  // appears once.
  EXPECT_EQ(before, kMaxIncludeDepth);
  EXPECT_EQ(after, kMaxIncludeDepth);
  EXPECT_EQ(t.back().code, 0);
}

TEST_F(IncludeTest, FileThatIncludesItselfFourTimesIsReadToTheEnd) {
  // 4 + 4^2 + ... + 4^7 = 21844 files opened, and 4^8 includes refused for
  // depth: valid, and read in well under a second.
  const std::string path = dir_ + "/self4.scn";
  std::string text;
  for (int i = 0; i < 4; ++i) text += "include \"" + path + "\"\n";
  write("self4.scn", text);
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  testing::internal::CaptureStdout();
  std::vector<Tok> t = lex_all_from(f, path.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.back().code, 0);
  // Each of the 21845 files holds four include statements (two tokens each).
  EXPECT_EQ(t.size(), 21845u * 8 + 1);
  const std::string msg = "Include files nested too deep\n";
  std::size_t count = 0;
  // Counts the refusals: the deepest level has 4^7 = 16384 files, and each of them fails to open
  // four more, which makes 65536 messages.
  for (std::size_t at = out.find(msg); at != std::string::npos; at = out.find(msg, at + 1)) ++count;
  EXPECT_EQ(count, 65536u);
}

TEST_F(IncludeTest, MissingIncludeAndNulInsideInclude) {
  // The NUL ends only the included file: its "d" is lost, but the main file goes on with "b". The
  // missing file before it is reported and skipped as well.
  const std::string inner = write("nul.scn", std::string("c\0d\n", 4));
  const std::string main = write(
      "main.scn", "include \"" + dir_ + "/missing.scn\"\na\ninclude \"" + inner + "\" b");
  std::string out;
  const std::vector<Tok> t = lex_file(main, &out);
  EXPECT_EQ(out, "Failed to open include file: '" + dir_ + "/missing.scn'\n");
  std::vector<std::string> texts;
  for (const Tok& k : t) {
    if (k.code == tok::IDENTIFIER) texts.push_back(k.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{main + ":a", inner + ":c", main + ":b"}));
}

TEST_F(IncludeTest, FolderIsNoIncludeFile) {
  // On Linux fopen can open a folder for reading and only the read fails, so a successful open
  // alone does not show that the name is a usable file.
  const std::string main = write("main.scn", "include \"" + dir_ + "\" a");
  std::string out;
  const std::vector<Tok> t = lex_file(main, &out);
  EXPECT_EQ(out, "Failed to open include file: '" + dir_ + "'\n");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[2].text, main + ":a");
}

TEST_F(IncludeTest, CharacterReadAheadStaysWithItsFile) {
  // The word naming the file is followed by "+", read ahead while scanning
  // the word; it belongs to the including file and comes after the
  // included file's tokens.
  const std::string inner = write("inner.scn", "c d");
  // A name defined as a string scans as a STRING token, so it can follow the include keyword in
  // place of a quoted path.
  define_symbol("inc", kSymbolString, const_cast<char*>(inner.c_str()));
  const std::string main = write("main.scn", "include inc+b");
  std::string out;
  const std::vector<Tok> t = lex_file(main, &out);
  std::vector<int> codes;
  for (const Tok& k : t) codes.push_back(k.code);
  EXPECT_EQ(codes, (std::vector<int>{tok::INCLUDE, tok::STRING, tok::IDENTIFIER, tok::IDENTIFIER,
                                     '+', tok::IDENTIFIER, 0}));
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[3].text, inner + ":d");
  EXPECT_EQ(t[5].text, main + ":b");
}

TEST_F(IncludeTest, ResetClosesOpenFilesAndStartClearsState) {
  const std::string inner = write("inner.scn", "x y z");
  const std::string main = write("main.scn", "include \"" + inner + "\" w");
  std::FILE* f = std::fopen(main.c_str(), "r");
  lexer_start(f, main.c_str());
  EXPECT_EQ(next_token(), tok::INCLUDE);
  EXPECT_EQ(next_token(), tok::STRING);
  open_include(token_text());
  // Both the main file and the included one are open now, and both still hold unread tokens when
  // lexer_reset is called.
  EXPECT_EQ(lexer_include_depth(), 2);
  EXPECT_EQ(next_token(), tok::IDENTIFIER);
  EXPECT_EQ(lexer_line_number(), 1);
  lexer_reset();
  EXPECT_EQ(lexer_include_depth(), 0);
  EXPECT_EQ(lexer_line_number(), 1);
  EXPECT_EQ(next_token(), 0);
  // A new parse starts afresh.
  EXPECT_EQ(lex("q"), (std::vector<Tok>{T(tok::IDENTIFIER, "q")}));
}


// The program run on the scene files of tests/data/lexer, copied to a
// scratch folder (includes are relative to the working folder, and a
// rendered image is written there).
testing_run::BinaryRun run_scene(const std::string& scene) {
  testing_run::BinaryRunner runner;
  // The folder name is joined to the literal at compile time, so the macro must expand to a string
  // literal. The whole set is copied because a scene may include another one.
  runner.CopyAll(VEXTREL_TEST_DATA "/lexer", ".scn");
  // Leak reports of a sanitizer build at a fatal exit are not what these
  // runs check; they would only add to the error output.
  runner.SetEnv("ASAN_OPTIONS", "detect_leaks=0");
  return runner.Run({scene});
}

TEST(LexerProgram, ParseErrorsNameTheFileAndLine) {
  // Here err is the complete expected error output and is compared for equality, so one extra line
  // printed by the program fails the case.
  struct {
    const char* scene;
    const char* err;
  } cases[] = {
      // The third line shows the start of the token that is too long.
      {"long_token.scn",
       "vextrel: error at line 3 of file long_token.scn\n"
       "vextrel: Token longer than 199 characters\n"
       "vextrel: near 'wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww...'\n"},
      // A comment on the last line is one only when a newline follows.
      {"comment_at_end.scn",
       "vextrel: error at line 9 of file comment_at_end.scn\nvextrel: Syntax error\n"
       "vextrel: near '#'\n"},
      // After an included file ends, the including file's lines count again.
      {"after_include.scn",
       "vextrel: error at line 4 of file after_include.scn\nvextrel: Syntax error\n"
       "vextrel: near ')'\n"},
      {"bad_include.scn",
       "vextrel: error at line 3 of file bad_inner.scn\nvextrel: Syntax error\nvextrel: near ']'\n"},
      // A keyword cannot be defined.
      {"keyword.scn",
       "vextrel: error at line 2 of file keyword.scn\nvextrel: Syntax error\n"
       "vextrel: near 'sphere'\n"},
  };
  for (const auto& c : cases) {
    const testing_run::BinaryRun r = run_scene(c.scene);
    EXPECT_EQ(r.status, kExitUsage) << c.scene;
    EXPECT_EQ(r.err, c.err) << c.scene;
  }
}

TEST(LexerProgram, SelfIncludeStopsAtEightFilesAndCarriageReturnsEndLines) {
  testing_run::BinaryRun r = run_scene("self.scn");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string msg = "Include files nested too deep\n";
  const std::size_t at = r.out.find(msg);
  ASSERT_NE(at, std::string::npos) << r.out;
  // A second search from just after the first hit finds nothing, so the include was refused
  // exactly once. The exit status of 0 shows that a refused include does not fail the run.
  EXPECT_EQ(r.out.find(msg, at + 1), std::string::npos) << r.out;
  // Names differing only in case are one name, defined twice.
  r = run_scene("names.scn");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Duplicate name, overloading: 'radius'\n"), std::string::npos) << r.out;
  r = run_scene("crlf.scn");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vx
