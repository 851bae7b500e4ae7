#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "support/bounded_wait.h"

namespace loopback {

// A descriptor that is closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// A TCP socket bound to 127.0.0.1 on a port that the system chooses. It
// listens only when asked to, so that a bound socket that does not listen
// refuses connections on a port that nobody else can take meanwhile.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    socklen_t length = sizeof address;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    port_ = ntohs(address.sin_port);
    if (listening && ::listen(socket_.get(), 4) != 0) port_ = 0;
  }

  // The port in host byte order; 0 when the socket could not be set up.
  std::uint16_t port() const { return port_; }
  int get() const { return socket_.get(); }

 private:
  Descriptor socket_;
  std::uint16_t port_ = 0;
};

// Writes all of `bytes`; false when the connection fails.
inline bool send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the peer closes its side or `limit` bytes have arrived. Each
// read waits for its bytes within a bound; a peer that goes silent before
// either is a failure of the test.
inline std::string receive_all(int connection, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const testing::AssertionResult arrived = bounded::wait_readable(
        connection, "bytes or the close on a loopback connection, " + std::to_string(bytes.size()) +
                        " of " + std::to_string(limit) + " bytes received");
    if (!arrived) {
      ADD_FAILURE() << arrived.message();
      break;
    }
    const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
    if (received <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(received));
  }
  return bytes;
}

// Ends the connection with a reset instead of an orderly close.
inline void reset_connection(Descriptor& connection) {
  linger abort{};
  abort.l_onoff = 1;
  abort.l_linger = 0;
  ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  connection.reset();
}

// A peer on its own thread: it accepts one connection on a loopback port and
// runs a script on it. The script may wait for `released`, which the test
// fulfils when it is done with the peer, or the destructor at the latest.
class ScriptedPeer {
 public:
  using Script = std::function<void(Descriptor& connection, std::shared_future<void> released)>;

  explicit ScriptedPeer(Script script)
      : released_(release_.get_future().share()), finished_(done_.get_future().share()) {
    thread_ = std::thread([this, script = std::move(script)] {
      Descriptor connection(::accept(listener_.get(), nullptr, nullptr));
      if (connection.get() >= 0) script(connection, released_);
      connection.reset();
      done_.set_value();
    });
  }

  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  ~ScriptedPeer() {
    release();
    // A peer still waiting for its connection is woken up by shutting the
    // listener down.
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

  std::uint16_t port() const { return listener_.port(); }

  void release() {
    if (!released_set_) {
      released_set_ = true;
      release_.set_value();
    }
  }

  // Waits until the script has run and the connection is closed; a script
  // that has not finished within the bound is a failure of the test.
  void wait_finished() const {
    if (finished_.wait_for(bounded::default_bound) != std::future_status::ready) {
      ADD_FAILURE() << "gave up after " << bounded::default_bound.count()
                    << " ms waiting for the loopback peer's script to finish";
    }
  }

 private:
  LoopbackSocket listener_{true};
  std::promise<void> release_;
  std::shared_future<void> released_;
  bool released_set_ = false;
  std::promise<void> done_;
  std::shared_future<void> finished_;
  std::thread thread_;
};

}  // namespace loopback
