#include "fetcher/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct TailCase {
  std::string line;
  std::string tail;
};

class CommandTailTest : public testing::TestWithParam<TailCase> {};

TEST_P(CommandTailTest, TakesTheTailVerbatim) {
  EXPECT_EQ(fetcher::locate_command_tail(std::string_view(GetParam().line)), GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandTailTest,
    testing::Values(TailCase{"forecast", ""}, TailCase{"forecast   ", ""},
                    TailCase{"\"C:\\Program Files\\forecast.exe\"   12345", "12345"},
                    TailCase{"\"forecast\"12345", "12345"}, TailCase{"forecast 12345  ", "12345  "},
                    TailCase{"forecast 12345 67890", "12345 67890"},
                    TailCase{"forecast \"12345\"", "\"12345\""},
                    TailCase{"forecast\t12345", "\t12345"},
                    TailCase{" forecast 12345", "forecast 12345"},
                    TailCase{"for\xE9"
                             "cast 12345",
                             "12345"},
                    TailCase{"\"unclosed 12345", ""}, TailCase{"", ""},
                    TailCase{std::string("forecast 123\0zz", 15), "123"},
                    TailCase{std::string("forecast\0 12345", 15), ""}));

// Arguments handed over apart from the program name are the tail as they
// stand, but for the blanks that begin it, which a command tail never holds:
// nothing of them is taken for a name, and a tail of blanks alone is empty
// (empty arguments joined by blanks make one).
TEST(CommandTailOfArguments, AreTheTailAsTheyStandWithoutLeadingBlanks) {
  const TailCase cases[] = {{"12345", "12345"},
                            {"  12345 ", "12345 "},
                            {" ", ""},
                            {"   ", ""},
                            {" 12345", "12345"},
                            {"12345  67890 ", "12345  67890 "},
                            {"\t12345", "\t12345"},
                            {" \t12345", "\t12345"},
                            {"my tools/forecast", "my tools/forecast"},
                            {"\"12345\"", "\"12345\""},
                            {"", ""},
                            {std::string(" \0zz", 4), ""},
                            {std::string("123\0zz", 6), "123"}};
  for (const TailCase& c : cases) {
    EXPECT_EQ(fetcher::locate_command_tail(platform::CommandLine{c.line, false, {}}), c.tail)
        << c.line;
  }
  EXPECT_EQ(fetcher::locate_command_tail(platform::CommandLine{"forecast 12345", true, {}}),
            "12345");
}

// Only a tail that is exactly a request is one; anything else is a ZIP code,
// and "/?" is a request only where the system names it so.
TEST(CommandRequest, OnlyTheExactTailAsksForAnything) {
  using fetcher::CommandRequest;
  struct RequestCase {
    std::string tail;
    std::string help_switch;
    CommandRequest request;
  };
  const RequestCase cases[] = {
      {"--help", "", CommandRequest::usage},
      {"--help", "/?", CommandRequest::usage},
      {"/?", "/?", CommandRequest::usage},
      {"/?", "", CommandRequest::run},
      {"--version", "", CommandRequest::version},
      {"--version", "/?", CommandRequest::version},
      {"--help ", "", CommandRequest::run},
      {" --help", "", CommandRequest::run},
      {"--HELP", "", CommandRequest::run},
      {"-h", "", CommandRequest::run},
      {"--help --version", "", CommandRequest::run},
      {"--versions", "", CommandRequest::run},
      {"/? ", "/?", CommandRequest::run},
      {"/?/?", "/?", CommandRequest::run},
      {"", "", CommandRequest::run},
      {"", "/?", CommandRequest::run},
      {"12345", "/?", CommandRequest::run},
      {std::string("--help\0", 7), "", CommandRequest::run},
  };
  for (const RequestCase& c : cases) {
    EXPECT_EQ(fetcher::command_request(c.tail, c.help_switch), c.request)
        << "'" << c.tail << "' with '" << c.help_switch << "'";
  }
}

}  // namespace
