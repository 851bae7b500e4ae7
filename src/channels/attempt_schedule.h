#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/sockets.h"

namespace channels {

// How long an attempt to connect has before the next one starts beside it,
// unless it fails first (RFC 8305, section 5: the recommended 250 ms).
inline constexpr std::uint32_t attempt_delay_ms = 250;

// Puts the addresses in the order in which they are tried (RFC 8305,
// section 4): the families taking turns, beginning with the family of the
// resolver's first address, and within each family the resolver's order.
void interleave_families(platform::HostAddresses& addresses);

// When the attempts of one open start, told only what happened: it has no
// clock of its own. The first attempt starts at once, each next one when
// the one before has had attempt_delay_ms, or at once when an attempt
// fails; the open gives up when every attempt has failed. Beyond that
// nothing is timed: the last attempts wait as long as the platform lets a
// connect wait.
class AttemptSchedule {
 public:
  explicit AttemptSchedule(std::size_t addresses) : addresses_(addresses) {}

  struct Step {
    enum class Kind : std::uint8_t {
      start,    // start the attempt numbered started()
      wait,     // wait for the attempts under way, for at most `limit_ms`
      give_up,  // every attempt has failed
    };
    Kind kind = Kind::give_up;
    std::optional<std::uint32_t> limit_ms;  // none: no limit
    friend bool operator==(const Step&, const Step&) = default;
  };

  Step next() const;

  void started();
  void failed();
  // A wait ended with its whole limit and no attempt finished.
  void delay_passed();

  std::size_t started_count() const { return started_; }

 private:
  std::size_t addresses_;
  std::size_t started_ = 0;
  std::size_t running_ = 0;
  bool start_due_ = true;
};

}  // namespace channels
