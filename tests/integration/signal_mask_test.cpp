/*
 * Checks both forms of is_ignored: on a sigaction filled in by the test, and on the disposition in
 * force for a signal number. Each case brings a function that sets the handler fields and the
 * answer expected from both forms. For the second form the action is installed on SIGUSR2 for a
 * moment.
 */
#include "platform/posix/signal_mask.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "support/named_case.h"

namespace {

using platform::posix::is_ignored;

void on_signal(int) {}
void on_signal_with_information(int, siginfo_t*, void*) {}

struct DispositionCase : test_support::NamedCase {
  void (*set)(struct sigaction&);
  bool ignored;
};

class SignalIgnoredTest : public testing::TestWithParam<DispositionCase> {};

// Only SIG_IGN throws a signal away: the default action and a handler of
// the caller's (plain or with SA_SIGINFO) both see it.
TEST_P(SignalIgnoredTest, OnlyTheIgnoringDispositionCounts) {
  const DispositionCase& c = GetParam();
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  c.set(action);
  EXPECT_EQ(is_ignored(action), c.ignored);

  struct sigaction previous {};
  // A failure ends the test here, before the restore below could use a `previous` that was not
  // filled in.
  ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
  const bool now = is_ignored(SIGUSR2);
  ::sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_EQ(now, c.ignored) << "as the disposition in force";
}

INSTANTIATE_TEST_SUITE_P(
    Dispositions, SignalIgnoredTest,
    testing::Values(
        DispositionCase{"Ignored", [](struct sigaction& a) { a.sa_handler = SIG_IGN; }, true},
        DispositionCase{"Default", [](struct sigaction& a) { a.sa_handler = SIG_DFL; }, false},
        DispositionCase{"Handler", [](struct sigaction& a) { a.sa_handler = on_signal; }, false},
        DispositionCase{"HandlerWithInformation",
                        [](struct sigaction& a) {
                          a.sa_sigaction = on_signal_with_information;
                          // Without this flag, sigaction would take the handler for one with a
                          // single argument.
                          a.sa_flags = SA_SIGINFO;
                        },
                        false}),
    testing::PrintToStringParamName());

}  // namespace
