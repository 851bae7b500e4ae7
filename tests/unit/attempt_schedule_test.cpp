/*
 * Checks, from tables, when connection attempts to a host's addresses are started and in which
 * order the addresses are tried. The schedule tests feed events to an AttemptSchedule and compare
 * the step it asks for after each one. No socket is opened and no time passes, since a delay that
 * has run out is just another event. The interleaving test reorders a list of addresses in place
 * and compares it entry by entry.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "channels/attempt_schedule.h"
#include "fakes/fake_sockets.h"

namespace {

using channels::AttemptSchedule;
using Kind = AttemptSchedule::Step::Kind;

// What happened between two steps of the schedule.
enum class Event { started, failed, delay_passed };

// A step as a table writes it: "start", "wait 250", "wait", "give up".
std::string text_of(const AttemptSchedule::Step& step) {
  switch (step.kind) {
    case Kind::start:
      return "start";
    case Kind::give_up:
      return "give up";
    case Kind::wait:
      // Tests whether a limit is present, not its value: a limit of 0 would read "wait 0", and
      // only an absent one reads "wait".
      return step.limit_ms ? "wait " + std::to_string(*step.limit_ms) : "wait";
  }
  return "?";
}

struct ScheduleCase {
  const char* name;
  std::size_t addresses;
  // After each event, the step the schedule asks for next; the first entry
  // is the step before any event.
  std::vector<Event> events;
  // Holds one entry more than events: two events need three steps.
  std::vector<std::string> steps;
};

// With two addresses, once both are started no further start is due, so the wait loses its 250 ms
// limit. The first failure leaves one attempt running and the step stays "wait"; the second leaves
// none and it becomes "give up".
const ScheduleCase schedule_cases[] = {
    {"no address gives up at once", 0, {}, {"give up"}},
    {"one address: started, then waited for without limit",
     1,
     {Event::started, Event::failed},
     {"start", "wait", "give up"}},
    {"the next starts 250 ms after the one before",
     3,
     {Event::started, Event::delay_passed, Event::started, Event::delay_passed, Event::started},
     {"start", "wait 250", "start", "wait 250", "start", "wait"}},
    {"a failure starts the next at once",
     3,
     {Event::started, Event::failed, Event::started, Event::failed, Event::started, Event::failed},
     {"start", "wait 250", "start", "wait 250", "start", "wait", "give up"}},
    {"a failure while others run starts the next at once and the delay begins again",
     4,
     {Event::started, Event::delay_passed, Event::started, Event::failed, Event::started},
     {"start", "wait 250", "start", "wait 250", "start", "wait 250"}},
    {"failures of all but the last leave the last waited for without limit",
     2,
     {Event::started, Event::delay_passed, Event::started, Event::failed},
     {"start", "wait 250", "start", "wait", "wait"}},
    {"every attempt failing, in any order, gives up once all are started",
     2,
     {Event::started, Event::delay_passed, Event::started, Event::failed, Event::failed},
     {"start", "wait 250", "start", "wait", "wait", "give up"}},
};

TEST(AttemptSchedule, StartsAndWaitsAsTheTableSays) {
  for (const ScheduleCase& test : schedule_cases) {
    SCOPED_TRACE(test.name);
    AttemptSchedule schedule(test.addresses);
    std::vector<std::string> steps{text_of(schedule.next())};
    for (const Event event : test.events) {
      switch (event) {
        case Event::started:
          // Stops a row that reports a start the schedule did not ask for. This is a second call
          // of next() since the last event, so the table relies on asking not changing the
          // schedule.
          ASSERT_EQ(schedule.next().kind, Kind::start);
          schedule.started();
          break;
        case Event::failed:
          schedule.failed();
          break;
        case Event::delay_passed:
          schedule.delay_passed();
          break;
      }
      steps.push_back(text_of(schedule.next()));
    }
    EXPECT_EQ(steps, test.steps);
  }
}

TEST(AttemptSchedule, CountsTheAttemptsStarted) {
  AttemptSchedule schedule(2);
  EXPECT_EQ(schedule.started_count(), 0u);
  // Reported without asking next() first: the count follows the reports alone.
  schedule.started();
  schedule.delay_passed();
  schedule.started();
  EXPECT_EQ(schedule.started_count(), 2u);
  // No third address: however much time passes, nothing more starts.
  schedule.delay_passed();
  EXPECT_EQ(text_of(schedule.next()), "wait");
}

struct InterleaveCase {
  const char* name;
  std::vector<platform::HostAddress> given;
  std::vector<platform::HostAddress> tried;
};

const auto v4 = [](std::uint8_t last) { return fakes::ipv4(192, 0, 2, last); };
const auto v6 = [](std::uint16_t last) { return fakes::ipv6(0x2001, last); };

// Each family keeps its own order while the two take turns. In the second row v6(3) has no IPv4
// partner left and comes last.
const InterleaveCase interleave_cases[] = {
    {"one family keeps its order", {v4(1), v4(2), v4(3)}, {v4(1), v4(2), v4(3)}},
    {"IPv6 first takes turns beginning with IPv6",
     {v6(1), v6(2), v6(3), v4(1), v4(2)},
     {v6(1), v4(1), v6(2), v4(2), v6(3)}},
    {"IPv4 first takes turns beginning with IPv4",
     {v4(1), v4(2), v6(1), v6(2)},
     {v4(1), v6(1), v4(2), v6(2)}},
    {"the rest of the longer family at the end",
     {v6(1), v4(1), v4(2), v4(3)},
     {v6(1), v4(1), v4(2), v4(3)}},
    {"already interleaved stays", {v6(1), v4(1), v6(2), v4(2)}, {v6(1), v4(1), v6(2), v4(2)}},
    {"two addresses stay", {v4(1), v6(1)}, {v4(1), v6(1)}},
    {"none", {}, {}},
};

TEST(InterleaveFamilies, AlternatesTheFamiliesFromTheResolversFirst) {
  for (const InterleaveCase& test : interleave_cases) {
    SCOPED_TRACE(test.name);
    platform::HostAddresses addresses;
    for (const platform::HostAddress& address : test.given) {
      addresses.entries[addresses.count++] = address;
    }
    channels::interleave_families(addresses);
    // Must stop the test on a mismatch, because the loop below uses this count to index the
    // expected list.
    ASSERT_EQ(addresses.count, test.tried.size());
    for (std::size_t i = 0; i < addresses.count; ++i) {
      EXPECT_EQ(addresses.entries[i], test.tried[i]) << i;
    }
  }
}

}  // namespace
