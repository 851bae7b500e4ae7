#include "fetcher/process_run.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "channels/channel_table.h"
#include "console/console_output.h"
#include "console/line_input.h"
#include "console/text_screen.h"
#include "errors/error_state.h"
#include "fetcher/command_tail.h"
#include "fetcher/control_handler.h"
#include "fetcher/forecast_host.h"
#include "fetcher/main_routine.h"
#include "fetcher/start_up_memory.h"
#include "fetcher/usage.h"

namespace fetcher {

namespace {

constexpr std::uint32_t output_mode =
    platform::console_mode::processed_output | platform::console_mode::wrap_at_end_of_line;
// The line input edits and echoes itself.
constexpr std::uint32_t input_mode = platform::console_mode::none;

struct ConsoleHandles {
  platform::Handle output = platform::invalid_handle;
  platform::Handle standard_output = platform::invalid_handle;
  platform::Handle console_input = platform::invalid_handle;
  // Neither standard output nor standard error is a console.
  bool no_console = false;
};

// `prompting`: the command tail is empty, so the keys will be read.
ConsoleHandles console_setup(platform::Platform& platform, bool prompting) {
  using platform::StandardStream;
  ConsoleHandles handles;
  handles.output = platform.process.get_standard_handle(StandardStream::error);
  const platform::Handle standard_input =
      platform.process.get_standard_handle(StandardStream::input);
  handles.standard_output = platform.process.get_standard_handle(StandardStream::output);
  handles.console_input = platform.keys.open_console_input();
  if (platform.screen.is_console(handles.standard_output)) {
    handles.output = handles.standard_output;
  } else if (!platform.screen.is_console(handles.output)) {
    // Keys typed at a prompt that nobody can see would look like a hang: the
    // dialogue goes to the screen of the console that the keys come from.
    const platform::Handle own = prompting && handles.console_input != platform::invalid_handle
                                     ? platform.screen.open_console_output()
                                     : platform::invalid_handle;
    if (own != platform::invalid_handle && platform.screen.is_console(own)) {
      handles.output = own;
    } else {
      handles.no_console = true;
    }
  }
  // Console failures stay invisible: a mode that cannot be set leaves the
  // console as it was.
  static_cast<void>(platform.screen.set_console_mode(handles.output, output_mode));
  static_cast<void>(platform.screen.set_console_mode(standard_input, input_mode));
  platform.process.set_control_handler(&control_handler);
  return handles;
}

// The working storage of the run: the line buffer of the prompt.
std::unique_ptr<console::LineBuffer> reserve_storage() {
  try {
    return std::make_unique<console::LineBuffer>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// "--help" and "--version": the answer on standard output, before the
// console or anything else is touched, and the end of the process. An
// answer that cannot be written (a full disk, a closed output) must not
// read as success to the script that asked: it says so on standard error
// and ends with the code of a failed command.
[[noreturn]] void answer_request(platform::Platform& platform, CommandRequest request) {
  const auto put = [&](platform::StandardStream stream, std::string_view line) {
    return platform.screen.write_line(platform.process.get_standard_handle(stream),
                                      reinterpret_cast<const std::uint8_t*>(line.data()),
                                      line.size());
  };
  bool written = true;
  if (request == CommandRequest::version) {
    written = put(platform::StandardStream::output, version_line());
  } else {
    for (const std::string_view line : usage_lines()) {
      written = written && put(platform::StandardStream::output, line);
    }
  }
  if (!written) {
    put(platform::StandardStream::error, answer_not_written_line());
    platform.process.exit_process(answer_not_written_exit_code);
  }
  platform.process.exit_process(0);
  std::abort();
}

}  // namespace

void run_process(platform::Platform& platform) {
  // The command line lives for the whole run; the command tail is its place
  // in it.
  const platform::CommandLine command_line = platform.process.command_line();
  const std::string_view tail = locate_command_tail(command_line);
  const CommandRequest request = command_request(tail, command_line.help_switch);
  if (request != CommandRequest::run) answer_request(platform, request);

  platform.process.begin_system_session();
  const ConsoleHandles handles = console_setup(platform, tail.empty());
  // With no console at all (a scheduled run, say) the rows go to standard
  // error as plain lines, so that a failed run still explains itself.
  std::optional<console::TextScreen> text_screen;
  if (handles.no_console) text_screen.emplace(platform.screen);
  platform::Screen& screen = text_screen ? *text_screen : platform.screen;
  console::ConsoleOutput output(screen, handles.output, handles.standard_output);
  output.capture_cursor_shape();

  std::unique_ptr<console::LineBuffer> storage = reserve_storage();
  if (!storage) {
    platform.process.end_system_session();
    platform.process.exit_process(errors::fatal_exit_code);
  }
  // Start-up is over: from here on, memory that runs out is an error of the
  // run, which says so on its last row.
  end_start_up();

  errors::ErrorState errors(platform.process);
  channels::ChannelTable table;
  channels::ChannelServices services{platform.sockets, platform.files, errors, table, platform.tls};
  console::LineInput input(platform.keys, handles.console_input, output, *storage);
  // An https build's platform brings its TLS library, an http build's none.
  const Scheme scheme = platform.tls != nullptr ? Scheme::https : Scheme::http;
  RunContext run{output, input, services, errors, platform.process, scheme};

  main_routine(run, tail, forecast_host());

  // Only a handle of 0 is left alone; a failed open's value goes to the
  // backend, which knows it for what it is.
  if (handles.console_input != 0) {
    platform.keys.close_console_input(handles.console_input);
  }
  storage.reset();
  platform.process.end_system_session();
  // The run's first error is its exit code; 0 when nothing failed.
  platform.process.exit_process(errors.first_code());
  // The compiler cannot see through the virtual call that the process ended.
  std::abort();
}

}  // namespace fetcher
