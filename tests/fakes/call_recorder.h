#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sockets.h"

namespace fakes {

// The names of the seam calls that reached a backend, in order, each under
// the name of its seam member. The fakes record every call they take; a test
// wraps a real backend in a Recording... class below to see the same of it.
class CallRecorder {
 public:
  void record(const char* name) { calls_.push_back(name); }
  // The return type follows from the lambda, and `return call();` is valid for void too, so one
  // helper serves every override. With `auto` the result comes back by value.
  template <class Call>
  auto record(const char* name, Call call) {
    // Stored before the call runs, so the name is in the list even if the call throws.
    record(name);
    return call();
  }
  // The live list, not a snapshot: later calls and clear_calls change what the reference shows, so
  // a test that compares before and after needs a copy.
  const std::vector<std::string>& calls() const { return calls_; }
  // Counts exact matches by a scan of the whole list; a name that was never recorded, or is
  // misspelt, gives 0.
  int count(const std::string& name) const {
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), name));
  }
  int total() const { return static_cast<int>(calls_.size()); }
  // Forgets the names only; the state of the backend stays, so a test can drop the calls of its
  // set-up and count from there.
  void clear_calls() { calls_.clear(); }

 private:
  std::vector<std::string> calls_;
};

// Files that records each call and passes it to `inner`.
class RecordingFiles final : public platform::Files, public CallRecorder {
 public:
  explicit RecordingFiles(platform::Files& inner) : inner_(inner) {}
  std::uint32_t set_error_mode(std::uint32_t mode) override {
    return record("set_error_mode", [&] { return inner_.set_error_mode(mode); });
  }
  void set_last_error(std::uint32_t error) override {
    record("set_last_error", [&] { inner_.set_last_error(error); });
  }
  // Reading the error is an entry of its own: a failed write followed by this call leaves "write",
  // "last_error" and a total of 2.
  std::uint32_t last_error() override {
    return record("last_error", [&] { return inner_.last_error(); });
  }
  platform::Handle create_output_file(const char* name) override {
    return record("create_output_file", [&] { return inner_.create_output_file(name); });
  }
  // A measure, not a call: not recorded.
  std::size_t name_length(std::string_view name) override { return inner_.name_length(name); }
  std::uint32_t file_type(platform::Handle file) override {
    return record("file_type", [&] { return inner_.file_type(file); });
  }
  std::uint32_t rewind(platform::Handle file) override {
    return record("rewind", [&] { return inner_.rewind(file); });
  }
  bool truncate_at_position(platform::Handle file) override {
    return record("truncate_at_position", [&] { return inner_.truncate_at_position(file); });
  }
  // A short count passes through unchanged in `written`; a caller that writes the rest in a second
  // call shows as two entries.
  bool write(platform::Handle file, const std::uint8_t* bytes, std::size_t count,
             std::size_t& written) override {
    return record("write", [&] { return inner_.write(file, bytes, count, written); });
  }
  bool close(platform::Handle file) override {
    return record("close", [&] { return inner_.close(file); });
  }

 private:
  platform::Files& inner_;
};

// Sockets that records each call and passes it to `inner`.
class RecordingSockets final : public platform::Sockets, public CallRecorder {
 public:
  explicit RecordingSockets(platform::Sockets& inner) : inner_(inner) {}
  bool startup(std::uint16_t version, std::uint16_t& granted) override {
    return record("startup", [&] { return inner_.startup(version, granted); });
  }
  void cleanup() override {
    record("cleanup", [&] { inner_.cleanup(); });
  }
  int last_error() override {
    return record("last_error", [&] { return inner_.last_error(); });
  }
  bool service_port(const char* service, const char* protocol, std::uint16_t& port) override {
    return record("service_port", [&] { return inner_.service_port(service, protocol, port); });
  }
  bool host_addresses(const char* host, platform::HostAddresses& found) override {
    return record("host_addresses", [&] { return inner_.host_addresses(host, found); });
  }
  platform::Socket open_tcp_socket(platform::AddressFamily family) override {
    return record("open_tcp_socket", [&] { return inner_.open_tcp_socket(family); });
  }
  bool set_no_linger(platform::Socket socket) override {
    return record("set_no_linger", [&] { return inner_.set_no_linger(socket); });
  }
  bool local_host_name(char* buffer, std::size_t size) override {
    return record("local_host_name", [&] { return inner_.local_host_name(buffer, size); });
  }
  platform::ConnectStart start_connect(platform::Socket socket,
                                       const platform::HostAddress& address,
                                       std::uint16_t port) override {
    return record("start_connect", [&] { return inner_.start_connect(socket, address, port); });
  }
  platform::WaitResult wait_connects(std::span<const platform::Socket> sockets,
                                     std::optional<platform::WaitInterval> interval,
                                     std::span<bool> finished) override {
    return record("wait_connects",
                  [&] { return inner_.wait_connects(sockets, interval, finished); });
  }
  bool connect_result(platform::Socket socket) override {
    return record("connect_result", [&] { return inner_.connect_result(socket); });
  }
  platform::WaitResult wait_writable(platform::Socket socket,
                                     platform::WaitInterval interval) override {
    return record("wait_writable", [&] { return inner_.wait_writable(socket, interval); });
  }
  platform::WaitResult wait_readable(platform::Socket socket,
                                     platform::WaitInterval interval) override {
    return record("wait_readable", [&] { return inner_.wait_readable(socket, interval); });
  }
  std::int64_t send_bytes(platform::Socket socket, const std::uint8_t* bytes,
                          std::size_t count) override {
    return record("send_bytes", [&] { return inner_.send_bytes(socket, bytes, count); });
  }
  std::int64_t receive_bytes(platform::Socket socket, std::uint8_t* buffer,
                             std::size_t size) override {
    return record("receive_bytes", [&] { return inner_.receive_bytes(socket, buffer, size); });
  }
  void close_socket(platform::Socket socket) override {
    record("close_socket", [&] { inner_.close_socket(socket); });
  }

 private:
  platform::Sockets& inner_;
};

}  // namespace fakes
