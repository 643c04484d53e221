// The connect race's timetable to the millisecond, on a clock the rows set: the delay between
// attempts, the shortened schedule near the limit, a failed attempt giving way at once, the
// resolution delay and the order of the families.
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "constants.h"
#include "resolve.h"
#include "schedule.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The rows' clock: their moments count from here.
const Clock::time_point kStart = Clock::time_point{} + 1h;

// What happens to the schedule at a moment: an attempt starts with addresses still waiting, or
// one in flight fails.
struct Event {
  enum { kStarted, kFailed } what;
  milliseconds at;
  std::size_t waiting = 0;
};

struct ScheduleCase {
  const char* name;
  milliseconds limit{10'000};
  milliseconds attemptDelay = Limits{}.attemptDelay;  // the program's own
  std::vector<Event> events;
  milliseconds nextStart;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

const ScheduleCase kScheduleCases[] = {
    // The program's pace: 250 ms from one attempt to the next.
    {.name = "AttemptDelay",
     .events = {{.what = Event::kStarted, .at = 0ms, .waiting = 1}},
     .nextStart = 250ms},
    {.name = "AttemptDelayAfterALaterStart",
     .events = {{.what = Event::kStarted, .at = 0ms, .waiting = 2},
                {.what = Event::kStarted, .at = 250ms, .waiting = 1}},
     .nextStart = 500ms},
    // Three addresses in 6.3 s cannot each wait 6 s: they share the time left evenly.
    {.name = "EvenShareNearTheLimit",
     .limit = 6300ms,
     .attemptDelay = 6000ms,
     .events = {{.what = Event::kStarted, .at = 0ms, .waiting = 2}},
     .nextStart = 2100ms},
    {.name = "EvenShareOfWhatIsLeft",
     .limit = 6300ms,
     .attemptDelay = 6000ms,
     .events = {{.what = Event::kStarted, .at = 0ms, .waiting = 2},
                {.what = Event::kStarted, .at = 2100ms, .waiting = 1}},
     .nextStart = 4200ms},
    // Ten addresses in 300 ms would get 27 ms each; the share never falls below 100 ms.
    {.name = "ShareKeepsItsFloor",
     .limit = 300ms,
     .events = {{.what = Event::kStarted, .at = 0ms, .waiting = 9}},
     .nextStart = 100ms},
    {.name = "ShareBetweenTheFloorAndTheDelay",
     .limit = 600ms,
     .events = {{.what = Event::kStarted, .at = 0ms, .waiting = 3}},
     .nextStart = 150ms},
    // A refusal while a dead attempt is pending costs no delay: the next address starts when
    // it came, and each refusal after it too.
    {.name = "FailureBringsTheNextStartForward",
     .events = {{.what = Event::kStarted, .at = 0ms, .waiting = 3},
                {.what = Event::kStarted, .at = 250ms, .waiting = 2},
                {.what = Event::kFailed, .at = 251ms}},
     .nextStart = 251ms},
    {.name = "EveryFailureBringsItForward",
     .events = {{.what = Event::kStarted, .at = 0ms, .waiting = 3},
                {.what = Event::kStarted, .at = 250ms, .waiting = 2},
                {.what = Event::kFailed, .at = 251ms},
                {.what = Event::kStarted, .at = 251ms, .waiting = 1},
                {.what = Event::kFailed, .at = 252ms}},
     .nextStart = 252ms},
};

class ScheduleRows : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleRows, StartsTheNextAddressOnTime) {
  const ScheduleCase& c = GetParam();
  Schedule schedule(kStart + c.limit, c.attemptDelay);
  for (const Event& event : c.events) {
    if (event.what == Event::kStarted) {
      schedule.started(kStart + event.at, event.waiting);
    } else {
      schedule.failed(kStart + event.at);
    }
  }
  EXPECT_EQ(schedule.nextStart() - kStart, c.nextStart);
  // In flight, the next address waits for exactly that moment, and the loop wakes for it.
  EXPECT_FALSE(schedule.due(kStart + c.nextStart - 1ms, true));
  EXPECT_TRUE(schedule.due(kStart + c.nextStart, true));
  EXPECT_EQ(schedule.wake(true, 1, Clock::time_point::min()) - kStart, c.nextStart);
}

INSTANTIATE_TEST_SUITE_P(Pace, ScheduleRows, ::testing::ValuesIn(kScheduleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing in flight an address starts as soon as it may, and the loop wakes for the end of
// the resolution delay or the deadline.
TEST(Schedule, NothingInFlightWaitsForNoDelay) {
  Schedule schedule(kStart + 10s, Limits{}.attemptDelay);
  schedule.started(kStart, 1);
  EXPECT_TRUE(schedule.due(kStart + 1ms, false));
  EXPECT_EQ(schedule.wake(false, 1, kStart + 50ms) - kStart, 50ms);
  EXPECT_EQ(schedule.wake(true, 0, kStart) - kStart, 10s);
  EXPECT_EQ(schedule.wake(true, 1, kStart + 20s) - kStart, 10s);
}

Endpoint v6(const char* text) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(43);
  inet_pton(AF_INET6, text, &in6.sin6_addr);
  Endpoint endpoint;
  std::memcpy(&endpoint.storage, &in6, sizeof in6);
  endpoint.length = sizeof in6;
  return endpoint;
}

Endpoint v4(const char* text) {
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(43);
  inet_pton(AF_INET, text, &in4.sin_addr);
  Endpoint endpoint;
  std::memcpy(&endpoint.storage, &in4, sizeof in4);
  endpoint.length = sizeof in4;
  return endpoint;
}

constexpr int kIpv6 = 0;
constexpr int kIpv4 = 1;

// The order handed out until none is left, at a moment when every address may go.
std::vector<Endpoint> handOut(AddressOrder& order, Clock::time_point now) {
  std::vector<Endpoint> all;
  for (Endpoint one; all.size() < 10 && order.next(now, one);) all.push_back(one);
  return all;
}

// An IPv4 answer waits 50 ms for the IPv6 one, and not a millisecond more.
TEST(AddressOrder, Ipv4WaitsTheResolutionDelay) {
  AddressOrder order;
  order.lookingUp(kIpv6);
  order.lookingUp(kIpv4);
  order.answered(kIpv4, {v4("192.0.2.1")}, "", kStart + 5ms);
  EXPECT_EQ(order.readyAt() - kStart, 55ms);
  Endpoint out;
  EXPECT_FALSE(order.next(kStart + 54ms, out));
  EXPECT_TRUE(order.next(kStart + 55ms, out));
  EXPECT_EQ(out, v4("192.0.2.1"));
}

// The IPv6 answer within the delay ends it: both families may go at once, IPv6 first.
TEST(AddressOrder, Ipv6AnswerEndsTheDelay) {
  AddressOrder order;
  order.lookingUp(kIpv6);
  order.lookingUp(kIpv4);
  order.answered(kIpv4, {v4("192.0.2.1"), v4("192.0.2.2")}, "", kStart);
  order.answered(kIpv6, {v6("2001:db8::1"), v6("2001:db8::2")}, "", kStart + 20ms);
  EXPECT_EQ(order.readyAt() - kStart, 20ms);
  EXPECT_EQ(handOut(order, kStart + 20ms),
            (std::vector<Endpoint>{v6("2001:db8::1"), v4("192.0.2.1"), v6("2001:db8::2"),
                                   v4("192.0.2.2")}));
}

// A failed IPv6 lookup ends the delay as well; an IPv6 answer needs none.
TEST(AddressOrder, NoDelayOnceIpv6HasAnswered) {
  AddressOrder failedFirst;
  failedFirst.lookingUp(kIpv6);
  failedFirst.lookingUp(kIpv4);
  failedFirst.answered(kIpv6, {}, "Name or service not known", kStart + 3ms);
  failedFirst.answered(kIpv4, {v4("192.0.2.1")}, "", kStart + 7ms);
  EXPECT_EQ(failedFirst.readyAt() - kStart, 3ms);
  AddressOrder ipv6First;
  ipv6First.lookingUp(kIpv6);
  ipv6First.lookingUp(kIpv4);
  ipv6First.answered(kIpv6, {v6("2001:db8::1")}, "", kStart + 4ms);
  EXPECT_EQ(ipv6First.readyAt() - kStart, 4ms);
}

// Known addresses go at once, IPv6 first, the families alternating, the rest in order, once each.
TEST(AddressOrder, Ipv6FirstThenAlternating) {
  AddressOrder order;
  order.known(
      {v4("192.0.2.1"), v4("192.0.2.2"), v4("192.0.2.3"), v6("2001:db8::1"), v4("192.0.2.1")});
  EXPECT_EQ(handOut(order, kStart), (std::vector<Endpoint>{v6("2001:db8::1"), v4("192.0.2.1"),
                                                           v4("192.0.2.2"), v4("192.0.2.3")}));
}

}  // namespace
}  // namespace zentu::testing
