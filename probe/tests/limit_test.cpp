// The probe's limits: the time to connect, the time for the reply, its size, and how the
// attempts share a shortened schedule, each reached through the same path as with the
// program's own limits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outcome.h"
#include "sandbox.h"
#include "servers.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

Expected notConnected(const std::string& why) {
  return {.row = Row::kConnectFailed, .reason = why};
}
Expected notRead(const std::string& why) { return {.row = Row::kNotRead, .reason = why}; }

// The probe with short limits, so that every "limit reached" path runs in milliseconds.
struct LimitCase {
  const char* name;
  std::string whoisServer;
  Loopback loopback{};
  Limits limits{.connect = 300ms, .reply = 300ms};
  Expected want{};
  std::vector<Expected> orElse{};  // other outcomes a slower machine may reach instead of want
  std::chrono::milliseconds maxElapsed{5s};
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

const std::string kSixteen = "0123456789alive\n";

const LimitCase kLimitCases[] = {
    {.name = "ConnectLimit",
     .whoisServer = "127.0.0.3:43",
     .loopback = {.dead = {"127.0.0.3"}},
     .want = notConnected("no answer within the 300 ms limit")},
    {.name = "ConnectLimitOnEveryAddress",
     .whoisServer = "dead-first.test:43",
     .loopback = {.dead = {"::1", "127.0.0.1"}},
     .limits = {.connect = 1500ms, .reply = 300ms},
     .want = notConnected("connect to [::1]:43: no answer within the 1500 ms limit; "
                          "connect to 127.0.0.1:43: no answer within the 1500 ms limit")},
    {.name = "ResolutionLimit",
     .whoisServer = "silent.test:43",
     .loopback = {.dns = kSilentNameServer},
     .want = notConnected("lookup silent.test: no answer within the 300 ms limit")},
    {.name = "ReplyTimeLimit",
     .whoisServer = "127.0.0.2:43",
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {"alive"}, .then = Then::kHold}},
     .limits = {.connect = 5000ms, .reply = 300ms},
     .want = notRead("reply not complete within the 300 ms limit")},
    // The reply comes 3.1 s after the start, 0.1 s after the connection, within 2.5 s of it.
    {.name = "ReplyLimitCountsFromTheConnection",
     .whoisServer = "dead-first.test:43",
     .loopback = {.dead = {"::1"},
                  .server = "127.0.0.1",
                  .script = {.chunks = {"alive\r\n"}, .delay = 100ms}},
     .limits = {.connect = 8000ms, .reply = 2500ms, .attemptDelay = 3000ms}},
    {.name = "ReplyOfExactlyTheSizeLimit",
     .whoisServer = "127.0.0.2:43",
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {kSixteen}}},
     .limits = {.connect = 5000ms, .reply = 5000ms, .maxReply = 16}},
    {.name = "ReplyOneByteOverTheSizeLimit",
     .whoisServer = "127.0.0.2:43",
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {kSixteen + "x"}}},
     .limits = {.connect = 5000ms, .reply = 5000ms, .maxReply = 16},
     .want = notRead("reply longer than the limit of 16 bytes")},
    // Three addresses in 6.3 s cannot each wait 6 s: they share the time left evenly, the last
    // one too, so that it connects after 4.2 s and not at the limit.
    {.name = "LastAddressOfAShortenedScheduleGetsItsShare",
     .whoisServer = "chain.test:43",
     .loopback = {.dns = {.aaaa = {.addresses = mapped(3, 5)}, .a = {.rcode = kNoSuchName}},
                  .dead = loopbackRange(3, 4),
                  .server = "127.0.0.5"},
     .limits = {.connect = 6300ms, .reply = 5000ms, .attemptDelay = 6000ms},
     .maxElapsed = 5600ms},
    // Refused addresses cost no delay while a dead attempt is pending: the first refusal comes
    // 2 s after the dead attempt started, and the three after it and the live address follow
    // at once, not 2 s apart (10 s).
    {.name = "RefusalsWhileADeadAttemptIsPendingCostNoDelay",
     .whoisServer = "chain.test:43",
     .loopback = {.dns = {.aaaa = {.addresses = mapped(3, 8)}, .a = {.rcode = kNoSuchName}},
                  .dead = {"127.0.0.3"},
                  .server = "127.0.0.8"},
     .limits = {.connect = 20'000ms, .reply = 5000ms, .attemptDelay = 2000ms},
     .maxElapsed = 6000ms},
    // Ten addresses in 300 ms would get 27 ms each; attempts stay 100 ms apart, so three are
    // tried and the record says the rest never were. A slower machine may start fewer in the
    // time, never more.
    {.name = "ShortenedScheduleKeepsItsFloor",
     .whoisServer = "many.test:43",
     .loopback = {.dns = {.aaaa = {.addresses = mapped(3, 12)}, .a = {.rcode = kNoSuchName}},
                  .dead = loopbackRange(3, 12)},
     .want = notConnected("connect to [::ffff:127.0.0.3]:43: no answer within the 300 ms limit; "
                          "connect to [::ffff:127.0.0.4]:43: no answer within the 300 ms limit; "
                          "connect to [::ffff:127.0.0.5]:43: no answer within the 300 ms limit; "
                          "limit of 300 ms reached before trying every address"),
     .orElse = {notConnected("connect to [::ffff:127.0.0.3]:43: no answer within the 300 ms "
                             "limit; connect to [::ffff:127.0.0.4]:43: no answer within the "
                             "300 ms limit; limit of 300 ms reached before trying every address"),
                notConnected("connect to [::ffff:127.0.0.3]:43: no answer within the 300 ms "
                             "limit; limit of 300 ms reached before trying every address")}},
};

class Limit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limit, IsReachedThroughTheSamePath) {
  if (!sandboxReady()) GTEST_SKIP();
  const LimitCase& c = GetParam();
  Stage stage(c.loopback);
  const Probed seen = probeHere(c.whoisServer, c.limits);
  const Expected* want = &c.want;
  for (const Expected& other : c.orElse)
    if (seen.failure == other.reason) want = &other;
  expectOutcome(seen, *want);
  EXPECT_LE(seen.elapsed, c.maxElapsed);
  stage.expectContact(Contact::kQuery);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Limit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
