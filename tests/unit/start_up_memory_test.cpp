#include "fetcher/start_up_memory.h"

#include <gtest/gtest.h>

#include <new>

#include "program_run.h"

namespace {

// Stands for whatever handler the program had before start-up; never called.
void handler_before() {}

// Puts back the handler that the test process had, and ends a start-up that
// a failing test left running.
class StartUpMemory : public testing::Test {
 protected:
  void SetUp() override { previous_ = std::set_new_handler(&handler_before); }
  void TearDown() override {
    fetcher::end_start_up();
    std::set_new_handler(previous_);
  }

 private:
  std::new_handler previous_ = nullptr;
};

TEST_F(StartUpMemory, TheRuleHoldsFromTheBeginToTheEndOfStartUpOnly) {
  fetcher::begin_start_up();
  EXPECT_NE(std::get_new_handler(), &handler_before) << "start-up has no rule of its own";
  fetcher::end_start_up();
  EXPECT_EQ(std::get_new_handler(), &handler_before)
      << "memory that runs out after start-up would still end the process with 255";
}

// A whole run that main() began: once start-up is over, memory that runs out
// is the run's error again, reported on its last row, not the end of the
// process.
TEST_F(StartUpMemory, AWholeRunEndsTheRuleWhenStartUpIsOver) {
  unit::ProgramRun run("forecast");
  run.keys.press(13, 0x1C);  // Enter alone: the run ends at the prompt
  fetcher::begin_start_up();
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(std::get_new_handler(), &handler_before)
      << "the rule of start-up outlived it: the main routine ran under it";
}

}  // namespace
