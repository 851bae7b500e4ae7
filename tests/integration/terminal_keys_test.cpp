#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/key_layout.h"
#include "platform/posix/posix_keys.h"
#include "platform/posix/posix_terminal.h"
#include "support/bounded_wait.h"
#include "support/key.h"
#include "support/named_case.h"
#include "terminal_pty.h"

namespace {

using platform::Handle;
using platform::InputEvent;
using platform::scan_code_of;
using platform::posix::PosixKeys;
using platform::posix::PosixTerminal;
using terminal_test::PseudoTerminal;
using test_support::Key;
using test_support::key_of;
namespace scan = platform::scan;

class TerminalKeysTest : public testing::Test {
 protected:
  // The terminal as the prompt has it: in raw mode for reading keys.
  void SetUp() override {
    input = keys.open_console_input();
    ASSERT_NE(input, platform::invalid_handle);
    ASSERT_TRUE(terminal.prepare_for_keys());
  }

  // How long a test waits for a key: far beyond the Escape wait, so that a
  // wait that never ends fails in seconds, by name, and not by ctest's time
  // limit.
  static constexpr int key_limit_ms = 3000;

  // Waits for an event, up to key_limit_ms; a wait that has not ended by
  // then is ended by hanging the terminal up, and fails the test.
  bool wait_event_within_limit() {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool hung_up = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!ended.wait_for(lock, std::chrono::milliseconds(key_limit_ms), [&] { return done; })) {
        hung_up = true;
        pty.hang_up();
      }
    });
    const bool got = keys.wait_event(input);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    ended.notify_all();
    watchdog.join();
    if (hung_up) ADD_FAILURE() << "no key came within " << key_limit_ms << " ms";
    return got && !hung_up;
  }

  // Takes events until `count` key presses came; the releases in between
  // must follow their presses.
  std::vector<Key> presses(std::size_t count) {
    std::vector<Key> pressed;
    bool release_owed = false;
    while (pressed.size() < count || release_owed) {
      if (!wait_event_within_limit()) {
        ADD_FAILURE() << "the input ended";
        break;
      }
      InputEvent event;
      if (!keys.peek_event(input, event)) {
        ADD_FAILURE() << "wait_event returned with nothing to peek";
        break;
      }
      keys.take_event(input);
      EXPECT_EQ(event.type, InputEvent::Type::key);
      EXPECT_NE(event.key_down, release_owed);
      release_owed = event.key_down;
      if (event.key_down) {
        pressed.push_back(key_of(event));
      }
    }
    return pressed;
  }

  PseudoTerminal pty{80, 24};
  PosixTerminal terminal{pty.slave_path().c_str(), platform::vt::Charset::utf8};
  PosixKeys keys{terminal};
  Handle input = platform::invalid_handle;
};

struct TypedCase : test_support::NamedCase {
  std::string typed;
  std::vector<Key> pressed;
};

class TerminalKeysTypedTest : public TerminalKeysTest,
                              public testing::WithParamInterface<TypedCase> {};

TEST_P(TerminalKeysTypedTest, TypedBytesArriveAsKeys) {
  const TypedCase& c = GetParam();
  pty.type(c.typed);
  EXPECT_EQ(presses(c.pressed.size()), c.pressed);
  InputEvent event;
  EXPECT_FALSE(keys.peek_event(input, event)) << "more keys than typed";
}

INSTANTIATE_TEST_SUITE_P(
    Typed, TerminalKeysTypedTest,
    testing::Values(TypedCase{"Digits",
                              "12345\r",
                              {{'1', scan_code_of('1'), 0},
                               {'2', scan_code_of('2'), 0},
                               {'3', scan_code_of('3'), 0},
                               {'4', scan_code_of('4'), 0},
                               {'5', scan_code_of('5'), 0},
                               {13, scan::enter, 0}}},
                    // Raw mode lets Ctrl+C and Ctrl+\ through as keys
                    // instead of signals.
                    TypedCase{"ControlC", "\x03", {{3, scan_code_of('c'), 0}}},
                    TypedCase{"ControlBackslash", "\x1c", {{0x1C, scan_code_of('\\'), 0}}},
                    TypedCase{"ControlS", "\x13", {{19, scan_code_of('s'), 0}}},
                    // A terminal sends DEL or BS for Backspace, by its settings.
                    TypedCase{"BackspaceAsDelete", "\x7f", {{8, scan::backspace, 0}}},
                    TypedCase{"BackspaceAsBackspace", "\x08", {{8, scan::backspace, 0}}},
                    TypedCase{"Arrow", "\x1b[A", {{0, scan::up, 0}}},
                    TypedCase{"AltLetter",
                              "\x1bx",
                              {{'x', scan_code_of('x'), platform::control_key::left_alt}}},
                    // A lone ESC becomes Escape once no more bytes follow.
                    TypedCase{"EscapeAlone", "\x1b", {{27, scan::escape, 0}}},
                    TypedCase{"AccentedE", "\xc3\xa9", {{0x82, 0, 0}}}),
    testing::PrintToStringParamName());

TEST_F(TerminalKeysTest, PeekLeavesTheEventAndTakeRemovesIt) {
  pty.type("a");
  ASSERT_TRUE(wait_event_within_limit());
  InputEvent first;
  InputEvent again;
  ASSERT_TRUE(keys.peek_event(input, first));
  ASSERT_TRUE(keys.peek_event(input, again));
  EXPECT_EQ(first.character, 'a');
  EXPECT_TRUE(first.key_down);
  EXPECT_EQ(again.character, 'a');
  EXPECT_TRUE(again.key_down);
  keys.take_event(input);
  ASSERT_TRUE(keys.peek_event(input, again));
  EXPECT_EQ(again.character, 'a');
  EXPECT_FALSE(again.key_down);
  keys.take_event(input);
  EXPECT_FALSE(keys.peek_event(input, again));
}

TEST_F(TerminalKeysTest, NothingPastTheEnterIsRead) {
  // The rest of a paste: the shell's, after the line, and its CR a line end
  // as the shell's own mode makes it.
  pty.type("12\recho rest\r");
  std::vector<std::uint8_t> taken;
  InputEvent event;
  while (taken.empty() || taken.back() != 13) {
    ASSERT_TRUE(wait_event_within_limit());
    ASSERT_TRUE(keys.peek_event(input, event));
    keys.take_event(input);
    if (event.key_down) taken.push_back(event.character);
  }
  EXPECT_EQ(taken, (std::vector<std::uint8_t>{'1', '2', 13}));
  std::string left(64, '\0');
  const ssize_t got = ::read(terminal.input_fd(), left.data(), left.size());
  ASSERT_GT(got, 0);
  left.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(left, "echo rest\n");
}

// Keys typed after the Enter, while the run goes on, are the shell's next
// lines, edited as the shell's own mode edits them: raw mode ends with the
// Enter.
TEST_F(TerminalKeysTest, RawModeEndsWithTheEnter) {
  pty.type("12\r");
  ASSERT_EQ(presses(3).back().character, 13);
  const termios after = pty.settings();
  EXPECT_NE(after.c_lflag & ICANON, 0u) << "no line editing after the Enter";
  EXPECT_NE(after.c_lflag & ISIG, 0u);
  EXPECT_NE(after.c_cc[VINTR], _POSIX_VDISABLE) << "Ctrl+C does not interrupt the run";
  EXPECT_EQ(after.c_lflag & (ECHO | ECHONL), 0u) << "keys typed during the run are echoed";
  // A word typed with a slip, taken back with the terminal's erase key.
  pty.type(std::string("ls -x") + static_cast<char>(after.c_cc[VERASE]) + "l\r");
  ASSERT_TRUE(pty.wait_input_ready()) << "the line typed after the Enter, at the terminal's input";
  std::string left(64, '\0');
  const ssize_t got = ::read(terminal.input_fd(), left.data(), left.size());
  ASSERT_GT(got, 0);
  left.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(left, "ls -l\n");
}

TEST_F(TerminalKeysTest, PeekFindsKeysWithoutWaiting) {
  pty.type("z");
  ASSERT_TRUE(pty.wait_input_ready()) << "the key z, at the terminal's input";
  InputEvent event;
  ASSERT_TRUE(keys.peek_event(input, event));
  EXPECT_EQ(event.character, 'z');
}

TEST_F(TerminalKeysTest, WaitEndsWhenTheTerminalGoesAway) {
  pty.hang_up();
  EXPECT_FALSE(wait_event_within_limit());
  InputEvent event;
  EXPECT_FALSE(keys.peek_event(input, event));
}

TEST_F(TerminalKeysTest, OtherHandlesGiveNothing) {
  pty.type("a");
  ASSERT_TRUE(pty.wait_input_ready()) << "the key a, at the terminal's input";
  const bounded::Watchdog watchdog("wait_event on handles that are not the input to return");
  for (const Handle other : {platform::invalid_handle, Handle{pty.slave()}, Handle{0}}) {
    InputEvent event;
    EXPECT_FALSE(keys.peek_event(other, event)) << other;
    EXPECT_FALSE(keys.wait_event(other)) << other;
    keys.take_event(other);
    keys.close_console_input(other);
  }
  // The real input was left alone by all of that.
  EXPECT_EQ(presses(1), (std::vector<Key>{{'a', scan_code_of('a'), 0}}));
}

TEST_F(TerminalKeysTest, ClosedInputGivesNothing) {
  pty.type("a");
  ASSERT_TRUE(wait_event_within_limit());
  keys.close_console_input(input);
  InputEvent event;
  EXPECT_FALSE(keys.peek_event(input, event));
  {
    const bounded::Watchdog watchdog("wait_event on a closed input to return");
    EXPECT_FALSE(keys.wait_event(input));
  }
  EXPECT_EQ(terminal.input_fd(), -1);
}

TEST(TerminalKeysOpen, KeysTypedBeforeRawModeIsAppliedAreKept) {
  // Typed while the program was still starting, in the shell's own mode: the
  // line belongs to the prompt, so applying raw mode must not flush it.
  PseudoTerminal pty(80, 24);
  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  PosixKeys keys(terminal);
  const Handle input = keys.open_console_input();
  ASSERT_NE(input, platform::invalid_handle);
  pty.type("12");
  // The terminal's own echo says the keys have reached its line buffer.
  ASSERT_NE(pty.read_until("12").find("12"), std::string::npos)
      << "the terminal's echo of the keys typed ahead";
  ASSERT_TRUE(terminal.prepare_for_keys());
  ASSERT_TRUE(pty.wait_input_ready()) << "the typed-ahead keys were thrown away";
  std::string typed;
  InputEvent event;
  while (typed.size() < 2 && keys.peek_event(input, event)) {
    keys.take_event(input);
    if (event.key_down) typed += static_cast<char>(event.character);
  }
  EXPECT_EQ(typed, "12");
}

TEST(TerminalKeysOpen, OpeningLeavesTheTerminalAsItWas) {
  PseudoTerminal pty(80, 24);
  const termios before = pty.settings();
  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  PosixKeys keys(terminal);
  ASSERT_NE(keys.open_console_input(), platform::invalid_handle);
  EXPECT_TRUE(terminal_test::same_settings(pty.settings(), before));
}

TEST(TerminalKeysOpen, NoTerminalGivesAnInvalidHandle) {
  for (const char* path : {"/nonexistent/terminal", "/dev/null"}) {
    PosixTerminal terminal(path, platform::vt::Charset::utf8);
    PosixKeys keys(terminal);
    const Handle input = keys.open_console_input();
    EXPECT_EQ(input, platform::invalid_handle) << path;
    const bounded::Watchdog watchdog(std::string("wait_event without a terminal to return, ") +
                                     path);
    EXPECT_FALSE(keys.wait_event(input)) << path;
  }
}

struct LocaleCase {
  const char* all;
  const char* ctype;
  const char* lang;
  platform::vt::Charset charset;
};

TEST(TerminalCharset, TheLocalesNameGivesTheSet) {
  using platform::vt::Charset;
  const LocaleCase cases[] = {
      {"", "", "en_US.UTF-8", Charset::utf8},
      {"", "", "en_US.ISO-8859-1", Charset::latin1},
      {"", "de_DE.ISO-8859-15@euro", "en_US.UTF-8", Charset::latin9},
      {"fr_FR.ISO-8859-1", "de_DE.UTF-8", "en_US.UTF-8", Charset::latin1},
      {"ru_RU.KOI8-R", "", "", Charset::ascii},
      {"C", "", "en_US.ISO-8859-1", Charset::utf8},
      {"", "", "POSIX", Charset::utf8},
      {"", "", "", Charset::utf8},
  };
  const auto set = [](const char* variable, const char* value) {
    if (*value == '\0') {
      ::unsetenv(variable);
    } else {
      ::setenv(variable, value, 1);
    }
  };
  // The test's own settings come back afterwards.
  std::vector<std::pair<const char*, std::string>> saved;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    saved.emplace_back(variable, value == nullptr ? "" : value);
  }
  for (const LocaleCase& c : cases) {
    set("LC_ALL", c.all);
    set("LC_CTYPE", c.ctype);
    set("LANG", c.lang);
    EXPECT_EQ(PosixTerminal::locale_charset(), c.charset)
        << c.all << " / " << c.ctype << " / " << c.lang;
  }
  for (const auto& [variable, value] : saved) set(variable, value.c_str());
}

TEST(TerminalKeysOpen, OpeningTwiceGivesTheSameInput) {
  PseudoTerminal pty(80, 24);
  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  PosixKeys keys(terminal);
  const Handle first = keys.open_console_input();
  ASSERT_NE(first, platform::invalid_handle);
  EXPECT_EQ(keys.open_console_input(), first);
}

}  // namespace
