#include "base/error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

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

// While a sink is set on a thread, what it prints through the error layer
// is kept there, each stream apart, long texts whole; other threads and
// the thread after the sink is gone print on the streams.
TEST(ThreadMessages, KeepsWhatTheThreadPrints) {
  MessageSink sink;
  const std::string long_text(3000, 'x');
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    ThreadMessages messages(&sink);
    console_print(Stream::Out, "Bad length: %lg in VecNormalize\n", 0.0);
    warning(Stream::Err, "warned %d\n", 7);
    console_print(Stream::Out, "%s|", long_text.c_str());
    std::thread other([] { console_print(Stream::Out, "from another thread\n"); });
    other.join();
    EXPECT_THROW(fatal(1, Stream::Err, "ended %s\n", "here"), FatalExit);
  }
  console_print(Stream::Out, "after\n");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "from another thread\nafter\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(sink.out, "Bad length: 0 in VecNormalize\n" + long_text + "|");
  EXPECT_EQ(sink.err, "warned 7\nended here\n");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  print_messages(sink);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Bad length: 0 in VecNormalize\n" + long_text + "|");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warned 7\nended here\n");
  EXPECT_TRUE(sink.out.empty());
  EXPECT_TRUE(sink.err.empty());
}

// Sinks nest: the inner one holds while it lives, then the outer one again.
TEST(ThreadMessages, Nest) {
  MessageSink outer, inner;
  {
    ThreadMessages a(&outer);
    console_print(Stream::Out, "1");
    {
      ThreadMessages b(&inner);
      console_print(Stream::Out, "2");
    }
    console_print(Stream::Out, "3");
  }
  EXPECT_EQ(outer.out, "13");
  EXPECT_EQ(inner.out, "2");
}

}  // namespace
}  // namespace vx
