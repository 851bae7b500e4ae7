#include <gtest/gtest.h>

#include <memory>

#include "platform/posix/signals.h"

namespace {

// The program sets the process's signal dispositions at start-up, before any
// backend acts; these tests build the backends themselves, so they start the
// same way (forked children inherit them).
class SignalDispositions : public ::testing::Environment {
 public:
  void SetUp() override { platform::posix::signals::set_dispositions(); }
};

const ::testing::Environment* const dispositions =
    ::testing::AddGlobalTestEnvironment(std::make_unique<SignalDispositions>().release());

}  // namespace
