#include <new>

#include "errors/error_state.h"
#include "fetcher/process_run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::Platform* system = nullptr;
  try {
    system = &platform::system_platform(argc, argv);
  } catch (const std::bad_alloc&) {
    // Not even the platform could be set up: start-up failed, and there is
    // nowhere to show anything.
    return errors::fatal_exit_code;
  }
  fetcher::run_process(*system);
}
