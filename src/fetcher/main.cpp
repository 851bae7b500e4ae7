#include <new>

#include "errors/error_state.h"
#include "fetcher/process_run.h"
#include "fetcher/start_up_memory.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Before anything is opened: a stream that the program was started
  // without must not lend its number to the connection or the file.
  if (!platform::open_closed_standard_streams()) return errors::fatal_exit_code;
  // Before the first allocation of the program's own: the backends'
  // objects are made here, and the rest of start-up in run_process.
  fetcher::begin_start_up();
  platform::Platform* system = nullptr;
  try {
    system = &platform::system_platform(argc, argv);
  } catch (const std::bad_alloc&) {
    // Not even the platform could be set up: start-up failed, and there is
    // nowhere to show anything. Only an allocator that throws without asking
    // the handler of begin_start_up() gets here.
    return errors::fatal_exit_code;
  }
  fetcher::run_process(*system);
}
