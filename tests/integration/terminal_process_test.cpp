/*
 * Checks what PosixProcess makes of a process's arguments, standard streams and signals. The
 * command-line cases build an argv of their own and compare the joined text with the expected
 * bytes, where characters have been turned from UTF-8 into the code page and "?" stands for what
 * has no byte there. The signal cases run in a forked child, since a signal that is not absorbed
 * would end the process that raised it. There the handler records its event in a global, and the
 * child hands it to the parent as its exit status.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/posix/posix_process.h"
#include "support/bounded_wait.h"
#include "support/named_case.h"

namespace {

using platform::StandardStream;
using platform::posix::PosixProcess;

struct CommandLineCase : test_support::NamedCase {
  // The whole argv, program name first; an empty list stands for an argc of 0.
  std::vector<std::string> arguments;
  // The expected bytes are in the code page, not UTF-8: the two-byte é of an argument is the
  // single byte 0x82 here.
  std::string command_line;
};

class TerminalProcessCommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(TerminalProcessCommandLineTest, JoinsTheArgumentsWithoutTheProgramName) {
  const CommandLineCase& c = GetParam();
  // argv needs pointers to writable characters, and the case is const, so the strings are copied.
  // The pointers lead into this copy, which must not grow or go away while the process object uses
  // them.
  std::vector<std::string> storage = c.arguments;
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  // The null pointer ends the array as in main's argv and is not counted in argc, which is taken
  // from storage.
  argv.push_back(nullptr);
  PosixProcess process(static_cast<int>(storage.size()), argv.data());
  const platform::CommandLine line = process.command_line();
  EXPECT_FALSE(line.begins_with_program_name);
  EXPECT_EQ(line.text, c.command_line);
}

// One blank goes between neighbouring arguments even when one is empty, so "1", "" and "2" give "1
// 2" with two blanks. In BytesThatAreNoUtf8, 0xE9 asks for two continuation bytes: the first is
// cut off by "t" and gives "?", while the last has only 0x9B after it and gives one "?" for both
// bytes. Literals are split before a digit because a hex escape would otherwise take that digit
// in.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, TerminalProcessCommandLineTest,
    testing::Values(CommandLineCase{"NameOnly", {"forecast"}, ""},
                    CommandLineCase{"OneArgument", {"./forecast", "12345"}, "12345"},
                    CommandLineCase{"TrailingBlanksKept", {"forecast", "12345  "}, "12345  "},
                    CommandLineCase{"LeadingBlanksKept", {"forecast", "  12345"}, "  12345"},
                    CommandLineCase{"InnerBlanksKept", {"forecast", "12345 67890"}, "12345 67890"},
                    CommandLineCase{"SeveralArguments", {"forecast", "123", "45"}, "123 45"},
                    CommandLineCase{"QuotesKept", {"forecast", "\"12345\""}, "\"12345\""},
                    CommandLineCase{"TabKept", {"forecast", "\t12345"}, "\t12345"},
                    CommandLineCase{"NameWithBlankLeftOut", {"/opt/my tools/forecast"}, ""},
                    CommandLineCase{"NameWithBlankAndArgument", {"./fore cast", "1"}, "1"},
                    CommandLineCase{"EmptyArgument", {"forecast", ""}, ""},
                    CommandLineCase{"EmptyArgumentBetween", {"forecast", "1", "", "2"}, "1  2"},
                    CommandLineCase{"ControlBytesKept", {"forecast", "\x1b[1m\x07"}, "\x1b[1m\x07"},
                    CommandLineCase{
                        "Utf8InTheCodePage", {"forecast", "\xc3\xa9t\xc3\xa9"}, "\x82t\x82"},
                    CommandLineCase{"CharacterWithoutByte",
                                    {"forecast",
                                     "1\xe2\x82\xac"
                                     "2"},
                                    "1?2"},
                    CommandLineCase{"GlyphOfAControlByte", {"forecast", "\xe2\x98\xba"}, "?"},
                    // Each broken sequence is one unknown character, as is each stray byte.
                    CommandLineCase{"BytesThatAreNoUtf8", {"forecast", "\xe9t\xe9\x9b"}, "?t?"},
                    CommandLineCase{"StrayContinuationBytes",
                                    {"forecast",
                                     "\x9b\x9b"
                                     "1"},
                                    "??1"},
                    CommandLineCase{"BrokenSequence",
                                    {"forecast",
                                     "\xc3"
                                     "1"},
                                    "?1"},
                    CommandLineCase{"NoArgumentsAtAll", {}, ""}),
    testing::PrintToStringParamName());

// The edges of the code page's halves: the first and the last character of
// the upper half, and DEL, the last byte kept as it is; alone, the two edge
// bytes of the upper half are no UTF-8.
INSTANTIATE_TEST_SUITE_P(CodePageEdges, TerminalProcessCommandLineTest,
                         testing::Values(CommandLineCase{"UpperHalfEdges",
                                                         {"forecast", "\xc3\x87\xc2\xa0\x7f"},
                                                         "\x80\xff\x7f"},
                                         CommandLineCase{
                                             "EdgeBytesAlone", {"forecast", "\x80\xff"}, "??"}),
                         testing::PrintToStringParamName());

TEST(TerminalProcess, StandardHandlesAreTheStandardDescriptors) {
  // The handles do not depend on the arguments, so an argc of 0 with a null argv will do.
  PosixProcess process(0, nullptr);
  EXPECT_EQ(process.get_standard_handle(StandardStream::input), STDIN_FILENO);
  EXPECT_EQ(process.get_standard_handle(StandardStream::output), STDOUT_FILENO);
  EXPECT_EQ(process.get_standard_handle(StandardStream::error), STDERR_FILENO);
}

// Starts at -1, which is no event number, so a handler that was never called shows up as exit
// status 39 rather than as event 0. The child changes its own copy after the fork, so the parent's
// stays at -1 for the next case.
std::atomic<int> handled_event{-1};

bool absorb(std::uint32_t event) {
  handled_event.store(static_cast<int>(event));
  return true;
}

struct ControlCase : test_support::NamedCase {
  int signal_number;
  // The number that the handler is expected to receive, which differs from the signal's own
  // number.
  int event;
};

class TerminalProcessControlTest : public testing::TestWithParam<ControlCase> {};

TEST_P(TerminalProcessControlTest, HandledSignalsAreAbsorbed) {
  const ControlCase& c = GetParam();
  const pid_t child = terminal_test::fork_child([&] {
    PosixProcess process(0, nullptr);
    // The handler must be in place before the raise, as the default action of both SIGINT and
    // SIGQUIT ends the process.
    process.set_control_handler(&absorb);
    ::raise(c.signal_number);
    // Still running: report the event that the handler saw.
    return 40 + handled_event.load();
  });
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(child, status, "a child that raised a handled signal"));
  // WEXITSTATUS has a meaning only after a normal exit, so this has to hold before the status is
  // compared.
  ASSERT_TRUE(WIFEXITED(status)) << "the signal ended the process";
  // The 40 keeps the result apart from a plain 0 or 1: SIGINT gives 40 and SIGQUIT 41.
  EXPECT_EQ(WEXITSTATUS(status), 40 + c.event);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalProcessControlTest,
                         testing::Values(ControlCase{"Interrupt", SIGINT, 0},
                                         ControlCase{"Quit", SIGQUIT, 1}),
                         testing::PrintToStringParamName());

}  // namespace
