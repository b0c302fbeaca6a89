/*
 * Checks that escaping catches every control byte at the edges of the ranges, and that ignoring
 * SIGPIPE turns a write to a pipe with no reader into an EPIPE failure.
 */
#include "platform/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pagepack {
namespace {

TEST(EscapeControlBytes, EveryControlByteAndNothingElse) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"plain text stays", "http://h/a b?c=d#e", "http://h/a b?c=d#e"},
      {"a line feed cannot start a line", "x\nDone. Wrote 42 bytes.\n",
       "x\\x0aDone. Wrote 42 bytes.\\x0a"},
      {"terminal title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"carriage return and erase", "\r\x1b[2K", "\\x0d\\x1b[2K"},
      {"tab, NUL and DEL", std::string("\t\0\x7f", 3), "\\x09\\x00\\x7f"},
      {"highest control byte", "\x1f", "\\x1f"},
      {"backslash and bytes from 0x80 stay", "C:\\a\xc3\xa9\xff",
       "C:\\a\xc3\xa9\xff"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControlBytes(c.text), c.want) << c.name;
  }
}

TEST(IgnoreBrokenPipes, AWriteToAClosedPipeFails) {
  struct sigaction before;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The read end is closed before the write, so the pipe has no reader.
  close(ends[0]);
  IgnoreBrokenPipes();
  // Had the signal not been ignored, the test program would end here.
  errno = 0;
  EXPECT_EQ(write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
  // Restores the SIGPIPE action saved at the start, so later tests in the same program see it
  // unchanged.
  sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace pagepack
