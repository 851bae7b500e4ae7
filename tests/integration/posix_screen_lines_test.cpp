#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/posix/posix_screen.h"
#include "platform/posix/posix_terminal.h"
#include "platform/vt/code_page.h"
#include "support/bounded_wait.h"

namespace {

using platform::posix::PosixScreen;
using platform::posix::PosixTerminal;

// Both ends of a pipe, closed however the test ends.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0); }
  ~Pipe() {
    for (const int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  void close_reader() {
    ::close(ends[0]);
    ends[0] = -1;
  }
  std::string drain() {
    std::string text;
    char buffer[256];
    ::close(ends[1]);
    ends[1] = -1;
    // Every writer has closed its end, so the reads end; each has a bound
    // all the same.
    for (;;) {
      const testing::AssertionResult ready =
          bounded::wait_readable(ends[0], "the end of the lines written to a pipe");
      if (!ready) {
        ADD_FAILURE() << ready.message();
        break;
      }
      const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
  std::array<int, 2> ends{-1, -1};
};

struct TextLineFixture {
  PosixTerminal terminal{"/dev/null", platform::vt::Charset::utf8};
  PosixScreen screen{terminal};
};

bool write(PosixScreen& screen, int fd, const std::string& bytes) {
  return screen.write_line(fd, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(PosixTextLine, EveryByteGoesAsItsGlyphInUtf8) {
  TextLineFixture f;
  Pipe pipe;
  // é, the escape byte, the zero byte, the first and last of the upper half.
  ASSERT_TRUE(write(f.screen, pipe.ends[1], std::string("a\x82\x1b\x00\x80\xff", 6)));
  ASSERT_TRUE(write(f.screen, pipe.ends[1], ""));
  EXPECT_EQ(pipe.drain(),
            "a\xc3\xa9\xe2\x86\x90 \xc3\x87\xc2\xa0\n"
            "\n");
}

TEST(PosixTextLine, LineLongerThanOneWriteGoesWhole) {
  // Every byte of the upper half, over and over: glyphs of two and three
  // bytes, with a period that divides no piece of the writes.
  std::string bytes;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const auto byte = static_cast<std::uint8_t>(0x80 + i % 127);
    bytes.push_back(static_cast<char>(byte));
    platform::vt::append_glyph(expected, byte);
  }
  TextLineFixture f;
  Pipe pipe;
  ASSERT_TRUE(write(f.screen, pipe.ends[1], bytes));
  EXPECT_EQ(pipe.drain(), expected + "\n");
}

TEST(PosixTextLine, ReaderGoneFailsTheLineAndLeavesNoSignal) {
  // The default disposition would end the process; the program's own start-up
  // ignores the signal, and the line is written without holding it then.
  for (const auto disposition : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(disposition == SIG_DFL ? "default" : "ignored");
    TextLineFixture f;
    Pipe pipe;
    pipe.close_reader();
    struct sigaction previous {};
    struct sigaction given {};
    given.sa_handler = disposition;
    ASSERT_EQ(::sigaction(SIGPIPE, &given, &previous), 0);
    const bool written = write(f.screen, pipe.ends[1], "Connecting...");
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool left_pending = sigismember(&pending, SIGPIPE) == 1;
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_FALSE(written);
    EXPECT_FALSE(left_pending);
  }
}

TEST(PosixTextLine, ClosedHandleFails) {
  TextLineFixture f;
  EXPECT_FALSE(write(f.screen, -1, "x"));
}

}  // namespace
