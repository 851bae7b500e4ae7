#include "fetcher/start_up_memory.h"

#include <cstdlib>
#include <new>

#include "errors/error_state.h"

namespace fetcher {

namespace {

bool starting = false;
std::new_handler before_start_up = nullptr;
platform::Process* changing_process = nullptr;

[[noreturn]] void start_up_without_memory() {
  // Start-up has shown nothing. What it changed (the terminal's modes) the
  // process's own exit gives back; before anything is changed there is
  // nothing to give back, and the process ends here.
  if (changing_process != nullptr) changing_process->exit_process(errors::fatal_exit_code);
  std::_Exit(errors::fatal_exit_code);
}

}  // namespace

void begin_start_up() noexcept {
  if (starting) return;
  before_start_up = std::set_new_handler(&start_up_without_memory);
  starting = true;
}

void end_start_up() noexcept {
  changing_process = nullptr;
  if (!starting) return;
  std::set_new_handler(before_start_up);
  starting = false;
}

void start_up_changes_through(platform::Process& process) noexcept {
  changing_process = &process;
}

}  // namespace fetcher
