/*
 * Races TCP connects to a list of addresses and hands back the first socket that connects. A loop
 * asks the schedule for one step at a time (give up, start the next address, or wait on the
 * attempts under way) and reports starts, failures and passed delays back to it. Sockets still
 * connecting belong to a list whose destructor closes them, so a winner from that list must be
 * taken out before the return.
 */
#include "channels/tcp_connect.h"

#include <array>
#include <cstddef>

#include "channels/attempt_schedule.h"
#include "channels/tcp_channel.h"

namespace channels {

namespace {

// The attempts under way, in the order they started. Whatever is still
// here when the open ends has lost, and is closed.
class Attempts {
 public:
  explicit Attempts(platform::Sockets& sockets) : sockets_(sockets) {}
  Attempts(const Attempts&) = delete;
  Attempts& operator=(const Attempts&) = delete;
  ~Attempts() {
    for (std::size_t i = 0; i < count_; ++i) sockets_.close_socket(sockets_of_[i]);
  }

  void add(platform::Socket socket, std::size_t address) {
    sockets_of_[count_] = socket;
    addresses_[count_] = address;
    ++count_;
  }
  // Takes the attempt at `at` out, keeping the order of the others.
  platform::Socket take(std::size_t at) {
    // Ownership passes to the caller: the destructor no longer closes this socket. Taking position
    // 1 of A, B, C leaves A, C.
    const platform::Socket socket = sockets_of_[at];
    for (std::size_t i = at + 1; i < count_; ++i) {
      sockets_of_[i - 1] = sockets_of_[i];
      addresses_[i - 1] = addresses_[i];
    }
    --count_;
    return socket;
  }

  std::size_t size() const { return count_; }
  platform::Socket socket(std::size_t at) const { return sockets_of_[at]; }
  std::size_t address(std::size_t at) const { return addresses_[at]; }
  std::span<const platform::Socket> sockets() const { return {sockets_of_.data(), count_}; }

 private:
  platform::Sockets& sockets_;
  std::array<platform::Socket, platform::most_host_addresses> sockets_of_{};
  std::array<std::size_t, platform::most_host_addresses> addresses_{};
  std::size_t count_ = 0;
};

}  // namespace

ConnectOutcome connect_to_any(platform::Sockets& sockets, platform::HostAddresses addresses,
                              std::uint16_t port) {
  // Must come first: every index below refers to the interleaved order.
  interleave_families(addresses);
  ConnectOutcome outcome;
  AttemptSchedule schedule(addresses.count);
  Attempts attempts(sockets);
  // The error may still hold the code of an earlier failed attempt, so only the socket tells
  // success.
  auto won = [&](platform::Socket socket, std::size_t address) {
    outcome.socket = socket;
    outcome.address = addresses.entries[address];
    return outcome;
  };

  for (;;) {
    const AttemptSchedule::Step step = schedule.next();
    if (step.kind == AttemptSchedule::Step::Kind::give_up) return outcome;

    if (step.kind == AttemptSchedule::Step::Kind::start) {
      // Read before the start is reported, while it still counts only the earlier addresses.
      const std::size_t index = schedule.started_count();
      const platform::HostAddress& address = addresses.entries[index];
      schedule.started();
      const platform::Socket socket = sockets.open_tcp_socket(address.family);
      if (socket == platform::invalid_socket) {
        outcome.error = sockets.last_error();
        schedule.failed();
        continue;
      }
      // Preset so that a refused socket option takes the same path as a failed connect.
      platform::ConnectStart start = platform::ConnectStart::failed;
      if (sockets.set_no_linger(socket)) start = sockets.start_connect(socket, address, port);
      if (start == platform::ConnectStart::connected) return won(socket, index);
      if (start == platform::ConnectStart::in_progress) {
        attempts.add(socket, index);
        continue;
      }
      // Read before the close, which could replace it.
      outcome.error = sockets.last_error();
      sockets.close_socket(socket);
      schedule.failed();
      continue;
    }

    std::array<bool, platform::most_host_addresses> finished{};
    std::optional<platform::WaitInterval> limit;
    if (step.limit_ms) limit = wait_interval(*step.limit_ms);
    const platform::WaitResult waited = sockets.wait_connects(
        attempts.sockets(), limit, std::span<bool>(finished.data(), attempts.size()));
    if (waited == platform::WaitResult::failed) {
      outcome.error = sockets.last_error();
      return outcome;
    }
    if (waited == platform::WaitResult::timed_out) {
      schedule.delay_passed();
      continue;
    }
    // Every finished attempt, in the order they started: the first that
    // connected wins, the failed ones make room for the next at once.
    const std::size_t waited_on = attempts.size();
    // The flags keep the positions of the wait, but the list shrinks with each failure. With flags
    // true, false, true and a failed first attempt, the third is found at position 1.
    std::size_t at = 0;
    for (std::size_t i = 0; i < waited_on; ++i) {
      if (!finished[i]) {
        ++at;
        continue;
      }
      const platform::Socket socket = attempts.socket(at);
      const std::size_t address = attempts.address(at);
      if (sockets.connect_result(socket)) {
        // Without this the destructor would close the winning socket.
        attempts.take(at);
        return won(socket, address);
      }
      outcome.error = sockets.last_error();
      sockets.close_socket(attempts.take(at));
      schedule.failed();
    }
  }
}

}  // namespace channels
