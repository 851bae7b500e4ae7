#include "fetcher/start_up_memory.h"

#include <cstdlib>
#include <new>

#include "errors/error_state.h"

namespace fetcher {

namespace {

bool starting = false;
std::new_handler before_start_up = nullptr;

[[noreturn]] void start_up_without_memory() {
  // Start-up has shown nothing and changed nothing that has to be put back,
  // so the process ends here, without another allocation.
  std::_Exit(errors::fatal_exit_code);
}

}  // namespace

void begin_start_up() noexcept {
  if (starting) return;
  before_start_up = std::set_new_handler(&start_up_without_memory);
  starting = true;
}

void end_start_up() noexcept {
  if (!starting) return;
  std::set_new_handler(before_start_up);
  starting = false;
}

}  // namespace fetcher
