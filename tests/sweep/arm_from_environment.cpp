// Linked into a test build of the real program: arms the failing allocator
// before main runs, so that the run's allocations, start-up included, can be
// made to fail from outside.
//   FORECAST_FAIL_FROM=N       the N-th allocation and every later one fail
//   FORECAST_FAIL_AT=N         the N-th allocation alone fails
//   FORECAST_ALLOCATIONS=PATH  the count of allocations made is written to
//                              PATH when the process exits

#include <cstdio>
#include <cstdlib>

#include "sweep/failing_allocator.h"

namespace {

void write_count() {
  const char* path = std::getenv("FORECAST_ALLOCATIONS");
  if (path == nullptr) return;
  const sweep::Pause pause;
  if (std::FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "%zu\n", sweep::allocations());
    std::fclose(file);
  }
}

struct ArmFromEnvironment {
  ArmFromEnvironment() {
    const char* from = std::getenv("FORECAST_FAIL_FROM");
    const char* at = std::getenv("FORECAST_FAIL_AT");
    if (at != nullptr) {
      sweep::arm(std::strtoull(at, nullptr, 10), false);
    } else {
      sweep::arm(from != nullptr ? std::strtoull(from, nullptr, 10) : 0, true);
    }
    std::atexit(write_count);
  }
};

const ArmFromEnvironment arm_now;

}  // namespace
