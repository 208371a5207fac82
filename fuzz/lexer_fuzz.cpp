// Token stream of arbitrary bytes: every input must end in the end-of-input
// token or a parse error (an overlong lexeme), with every token well formed.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "scene/lexer.h"
#include "scene/symtab.h"
#include "scene/tokens.h"

#ifndef FUZZ_CHECK
#define FUZZ_CHECK(ok) \
  do {                 \
    if (!(ok)) __builtin_trap(); \
  } while (0)
#endif

namespace lexer_fuzz {

// One defined name of each kind, so that every classification is reached.
void define_names() {
  vx::allocate_symbol_table();
  vx::define_symbol("str", vx::kSymbolString, const_cast<char*>("text"));
  vx::define_symbol("obj", vx::kSymbolObject, nullptr);
  vx::define_symbol("surf", vx::kSymbolSurface, nullptr);
  vx::define_symbol("tex", vx::kSymbolTexture, nullptr);
  vx::define_symbol("expr", vx::kSymbolExpression, nullptr);
  vx::define_symbol("tr", vx::kSymbolTransform, nullptr);
}

int one_input(const uint8_t* data, size_t size) {
  define_names();
  std::FILE* f = size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : nullptr;
  vx::lexer_start(f, "fuzz.scn");
  try {
    int last_line = 1;
    // Each token consumes at least one byte, so this bound is never reached
    // by a correct lexer.
    for (size_t n = 0;; ++n) {
      FUZZ_CHECK(n <= size + 1);
      const int code = vx::next_token();
      const char* text = vx::token_text();
      const int line = vx::lexer_line_number();
      FUZZ_CHECK(line >= last_line);
      last_line = line;
      FUZZ_CHECK(std::strlen(vx::lexer_lexeme()) <= static_cast<size_t>(vx::kMaxLexeme));
      if (code == vx::tok::END_OF_INPUT) break;
      FUZZ_CHECK(code > 0 && code <= vx::tok::NE);
      switch (code) {
        case vx::tok::NUMBER:
        case vx::tok::IDENTIFIER:
          FUZZ_CHECK(text && *text && std::strlen(text) <= static_cast<size_t>(vx::kMaxLexeme));
          break;
        case vx::tok::STRING:
        case vx::tok::OBJECT_NAME:
        case vx::tok::SURFACE_NAME:
        case vx::tok::TEXTURE_NAME:
        case vx::tok::EXPRESSION_NAME:
        case vx::tok::TRANSFORM_NAME:
          FUZZ_CHECK(text != nullptr);
          break;
        default:
          FUZZ_CHECK(text == nullptr);
          FUZZ_CHECK(code < 256 || vx::keyword_code(vx::lexer_lexeme()) == code ||
                code >= vx::tok::AND);
          break;
      }
    }
  } catch (const vx::FatalExit& e) {
    FUZZ_CHECK(e.status == vx::kExitUsage);
  }
  vx::lexer_reset();
  vx::free_symbol_table();
  return 0;
}

}  // namespace lexer_fuzz

#ifndef FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lexer_fuzz::one_input(data, size);
}
#endif
