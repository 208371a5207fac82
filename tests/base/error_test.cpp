#include "base/error.h"

#include <gtest/gtest.h>

#include <string>

namespace vx {
namespace {

// The token text of the parse-error report: one printable line.
TEST(PrintableToken, EscapesAndCuts) {
  const std::string forty(kNearTextLimit, 'a');
  std::string escaped_forty;
  for (int i = 0; i < kNearTextLimit; ++i) escaped_forty += "\\x01";
  std::string controls(kNearTextLimit, '\x01');
  controls += 'z';
  std::string forty_one = forty;
  forty_one += 'b';
  const std::string cases[][2] = {
      {"sphere", "sphere"},
      {"\"a b\"", "\"a b\""},
      {"\x0c", "\\x0c"},
      {"\r", "\\x0d"},
      {"a\tb", "a\\x09b"},
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
      {"a\\b", "a\\\\b"},
      {"", ""},
      // Forty characters are shown whole; one more is cut.
      {forty, forty},
      {forty_one, forty + "..."},
      // The limit counts characters of the token, not of their escapes.
      {controls, escaped_forty + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_token(c[0].c_str()), c[1]) << c[0];
}

}  // namespace
}  // namespace vx
