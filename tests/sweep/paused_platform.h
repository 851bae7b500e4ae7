/*
 * Puts a forwarding layer around each platform interface so that allocations made inside the fakes
 * don't count as the program's own. A call enters a wrapper, goes through the paused template,
 * which holds a Pause for as long as the inner object works, and its result comes back unchanged.
 * The wrappers keep nothing but a reference to the inner object, so handles, errors and queued
 * events all live there. The inner object must outlive its wrapper. A test sees the same behaviour
 * through a wrapper as without it, apart from the sweep.
 */
#pragma once

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "sweep/failing_allocator.h"

namespace sweep {

// Runs a call of the fake platform with the allocation sweep paused: the
// fakes stand in for the operating system, whose calls the program cannot
// make fail for want of its own memory.
template <class Call>
auto paused(Call call) {
  // The guard needs a name: an unnamed Pause would end at its own semicolon, before the call ran.
  // As a local it lasts until the returned value has been built, and it also ends when the call
  // leaves by an exception, so the sweep can't stay paused by accident.
  const Pause pause;
  // The plain auto return type hands results back by value, and it becomes void when the call
  // returns nothing, so one template serves both kinds of method.
  return call();
}

// Arguments reach the inner screen exactly as given, including handles and counts, which are not
// checked here. A false result is passed on as well, so a test can still script a failing screen
// call while the sweep is running.
class PausedScreen final : public platform::Screen {
 public:
  explicit PausedScreen(platform::Screen& inner) : inner_(inner) {}
  bool is_console(platform::Handle handle) override {
    // Capturing by reference copies no argument, and it is enough because the lambda runs and ends
    // before this method returns.
    return paused([&] { return inner_.is_console(handle); });
  }
  bool set_console_mode(platform::Handle handle, std::uint32_t mode) override {
    return paused([&] { return inner_.set_console_mode(handle, mode); });
  }
  platform::Handle open_console_output() override {
    return paused([&] { return inner_.open_console_output(); });
  }
  bool get_screen_info(platform::Handle handle, platform::ScreenInfo& info) override {
    // The inner screen fills the caller's own object through the captured reference. After a
    // failure the caller finds whatever the inner screen left in it.
    return paused([&] { return inner_.get_screen_info(handle, info); });
  }
  bool write_cells(platform::Handle handle, const platform::Cell* cells, int count,
                   platform::Coord at) override {
    return paused([&] { return inner_.write_cells(handle, cells, count, at); });
  }
  bool scroll_up(platform::Handle handle, int width, int height, platform::Cell fill) override {
    return paused([&] { return inner_.scroll_up(handle, width, height, fill); });
  }
  bool set_cursor_position(platform::Handle handle, platform::Coord position) override {
    return paused([&] { return inner_.set_cursor_position(handle, position); });
  }
  bool get_cursor_shape(platform::Handle handle, platform::CursorShape& shape) override {
    return paused([&] { return inner_.get_cursor_shape(handle, shape); });
  }
  bool set_cursor_shape(platform::Handle handle, const platform::CursorShape& shape) override {
    return paused([&] { return inner_.set_cursor_shape(handle, shape); });
  }
  void alert_sound() override {
    // The lambda has no return statement, so paused returns void here too.
    paused([&] { inner_.alert_sound(); });
  }
  bool write_line(platform::Handle handle, const std::uint8_t* bytes, std::size_t count) override {
    return paused([&] { return inner_.write_line(handle, bytes, count); });
  }
  bool output_lost() override {
    return paused([&] { return inner_.output_lost(); });
  }
  void note_line(platform::Handle handle, const std::uint8_t* bytes, std::size_t count) override {
    paused([&] { inner_.note_line(handle, bytes, count); });
  }

 private:
  platform::Screen& inner_;
};

// No event is held back in this class: peeking, waiting and taking all act on the inner object's
// queue. The order in which the caller makes these calls is therefore the order in which the inner
// object sees them.
class PausedKeys final : public platform::Keys {
 public:
  explicit PausedKeys(platform::Keys& inner) : inner_(inner) {}
  platform::Handle open_console_input() override {
    return paused([&] { return inner_.open_console_input(); });
  }
  void close_console_input(platform::Handle input) override {
    paused([&] { inner_.close_console_input(input); });
  }
  bool peek_event(platform::Handle input, platform::InputEvent& event) override {
    return paused([&] { return inner_.peek_event(input, event); });
  }
  void take_event(platform::Handle input) override {
    paused([&] { inner_.take_event(input); });
  }
  // The pause lasts for the whole inner call, including any time it spends waiting.
  bool wait_event(platform::Handle input) override {
    return paused([&] { return inner_.wait_event(input); });
  }
  platform::InputFailure input_failure(platform::Handle input) override {
    return paused([&] { return inner_.input_failure(input); });
  }

 private:
  platform::Keys& inner_;
};

// Results and error numbers come from the inner sockets alone. Nothing is called on them beyond
// what the caller asked for, so last_error still reports on the caller's latest call.
class PausedSockets final : public platform::Sockets {
 public:
  explicit PausedSockets(platform::Sockets& inner) : inner_(inner) {}
  bool startup(std::uint16_t version, std::uint16_t& granted) override {
    return paused([&] { return inner_.startup(version, granted); });
  }
  void cleanup() override {
    paused([&] { inner_.cleanup(); });
  }
  int last_error() override {
    return paused([&] { return inner_.last_error(); });
  }
  bool service_port(const char* service, const char* protocol, std::uint16_t& port) override {
    return paused([&] { return inner_.service_port(service, protocol, port); });
  }
  bool host_addresses(const char* host, platform::HostAddresses& found) override {
    return paused([&] { return inner_.host_addresses(host, found); });
  }
  platform::Socket open_tcp_socket(platform::AddressFamily family) override {
    return paused([&] { return inner_.open_tcp_socket(family); });
  }
  bool set_no_linger(platform::Socket socket) override {
    return paused([&] { return inner_.set_no_linger(socket); });
  }
  bool local_host_name(char* buffer, std::size_t size) override {
    return paused([&] { return inner_.local_host_name(buffer, size); });
  }
  platform::ConnectStart start_connect(platform::Socket socket,
                                       const platform::HostAddress& address,
                                       std::uint16_t port) override {
    return paused([&] { return inner_.start_connect(socket, address, port); });
  }
  // The spans are views, so the inner sockets read the caller's list and set flags in the caller's
  // own array. An empty interval is passed on as empty, not replaced by a default.
  platform::WaitResult wait_connects(std::span<const platform::Socket> sockets,
                                     std::optional<platform::WaitInterval> interval,
                                     std::span<bool> finished) override {
    return paused([&] { return inner_.wait_connects(sockets, interval, finished); });
  }
  bool connect_result(platform::Socket socket) override {
    return paused([&] { return inner_.connect_result(socket); });
  }
  platform::WaitResult wait_writable(platform::Socket socket,
                                     platform::WaitInterval interval) override {
    return paused([&] { return inner_.wait_writable(socket, interval); });
  }
  platform::WaitResult wait_readable(platform::Socket socket,
                                     platform::WaitInterval interval) override {
    return paused([&] { return inner_.wait_readable(socket, interval); });
  }
  // The signed 64-bit result passes through without narrowing, so a negative value or a count
  // smaller than the one asked for reaches the caller as it is.
  std::int64_t send_bytes(platform::Socket socket, const std::uint8_t* bytes,
                          std::size_t count) override {
    return paused([&] { return inner_.send_bytes(socket, bytes, count); });
  }
  std::int64_t receive_bytes(platform::Socket socket, std::uint8_t* buffer,
                             std::size_t size) override {
    return paused([&] { return inner_.receive_bytes(socket, buffer, size); });
  }
  void close_socket(platform::Socket socket) override {
    paused([&] { inner_.close_socket(socket); });
  }

 private:
  platform::Sockets& inner_;
};

// The error mode and the last error are kept by the inner files. A value set through
// set_last_error is therefore what last_error reads back from the same object, unless a call in
// between changes it.
class PausedFiles final : public platform::Files {
 public:
  explicit PausedFiles(platform::Files& inner) : inner_(inner) {}
  std::uint32_t set_error_mode(std::uint32_t mode) override {
    return paused([&] { return inner_.set_error_mode(mode); });
  }
  void set_last_error(std::uint32_t error) override {
    paused([&] { inner_.set_last_error(error); });
  }
  std::uint32_t last_error() override {
    return paused([&] { return inner_.last_error(); });
  }
  platform::Handle create_output_file(const char* name) override {
    return paused([&] { return inner_.create_output_file(name); });
  }
  // A measure, which allocates nothing.
  std::size_t name_length(std::string_view name) override { return inner_.name_length(name); }
  std::uint32_t file_type(platform::Handle file) override {
    return paused([&] { return inner_.file_type(file); });
  }
  std::uint32_t rewind(platform::Handle file) override {
    return paused([&] { return inner_.rewind(file); });
  }
  bool truncate_at_position(platform::Handle file) override {
    return paused([&] { return inner_.truncate_at_position(file); });
  }
  bool write(platform::Handle file, const std::uint8_t* bytes, std::size_t count,
             std::size_t& written) override {
    // Both outcomes are passed on: the returned bool, and the number of bytes that the inner call
    // stores in the caller's variable.
    return paused([&] { return inner_.write(file, bytes, count, written); });
  }
  bool close(platform::Handle file) override {
    return paused([&] { return inner_.close(file); });
  }

 private:
  platform::Files& inner_;
};

class PausedProcess final : public platform::Process {
 public:
  explicit PausedProcess(platform::Process& inner) : inner_(inner) {}
  void begin_system_session() override {
    paused([&] { inner_.begin_system_session(); });
  }
  void end_system_session() override {
    paused([&] { inner_.end_system_session(); });
  }
  platform::Handle get_standard_handle(platform::StandardStream stream) override {
    return paused([&] { return inner_.get_standard_handle(stream); });
  }
  platform::CommandLine command_line() override {
    return paused([&] { return inner_.command_line(); });
  }
  // Only the registration is covered by this pause. It has ended by the time this returns, so it
  // does not cover a handler that runs later.
  void set_control_handler(platform::ControlHandler handler) override {
    paused([&] { inner_.set_control_handler(handler); });
  }
  std::string environment_variable(const char* name) override {
    // The string is built in the caller's storage while the sweep is paused, so getting it costs
    // no counted allocation. A copy that the caller makes afterwards is counted again.
    return paused([&] { return inner_.environment_variable(name); });
  }
  // Holds its own Pause because a function marked as never returning must not come back, while
  // paused is written to return. If the inner call throws instead of ending the process, unwinding
  // ends the pause and the exception goes on to the caller.
  [[noreturn]] void exit_process(int code) override {
    const Pause pause;
    inner_.exit_process(code);
    // The inner process has ended: never reached.
    std::abort();
  }

 private:
  platform::Process& inner_;
};

}  // namespace sweep
