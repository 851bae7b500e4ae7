#include "channels/attempt_schedule.h"

namespace channels {

void interleave_families(platform::HostAddresses& addresses) {
  const std::size_t count = addresses.count;
  if (count < 3) return;
  platform::HostAddresses ordered;
  const platform::AddressFamily first = addresses.entries[0].family;
  // Take turns between the families; the next of a family is the first one
  // of it not taken yet, so each family keeps the resolver's order.
  std::size_t next_same = 0;
  std::size_t next_other = 0;
  auto take = [&](std::size_t& from, bool same) {
    while (from < count && (addresses.entries[from].family == first) != same) ++from;
    if (from == count) return false;
    ordered.entries[ordered.count++] = addresses.entries[from++];
    return true;
  };
  bool same = true;
  while (ordered.count < count) {
    if (!take(same ? next_same : next_other, same)) {
      // One family is used up: the rest of the other in its order.
      same = !same;
      continue;
    }
    same = !same;
  }
  addresses = ordered;
}

AttemptSchedule::Step AttemptSchedule::next() const {
  if (start_due_ && started_ < addresses_) return {Step::Kind::start, std::nullopt};
  if (running_ == 0) return {Step::Kind::give_up, std::nullopt};
  if (started_ < addresses_) return {Step::Kind::wait, attempt_delay_ms};
  return {Step::Kind::wait, std::nullopt};
}

void AttemptSchedule::started() {
  ++started_;
  ++running_;
  start_due_ = false;
}

void AttemptSchedule::failed() {
  if (running_ > 0) --running_;
  start_due_ = true;
}

void AttemptSchedule::delay_passed() {
  start_due_ = true;
}

}  // namespace channels
