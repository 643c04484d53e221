// Where a failed probe stopped: the step its outcome names, and whether the step's time limit
// ended it, for each step a probe can fail in.
#include <string>

#include <gtest/gtest.h>

#include "probe.h"
#include "sandbox.h"
#include "servers.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

struct StageCase {
  const char* name;
  std::string whoisServer = "127.0.0.2:43";
  Loopback loopback{};
  Limits limits{.connect = 5000ms, .reply = 5000ms};
  Step stoppedIn = Step::kNone;
  bool limitReached = false;
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

// Initializers must keep the field order of StageCase. Rows that expect a limit shorten it to 300
// ms; the others keep 5 s, so that a refusal or a reset comes well before any timeout. ReplyLimit
// shortens the reply's limit alone.
const StageCase kStageCases[] = {
    {.name = "Alive", .loopback = {.server = "127.0.0.2"}},
    {.name = "NoSuchName", .whoisServer = "missing.test:43", .stoppedIn = Step::kLookup},
    {.name = "NotAnAddress", .whoisServer = "[::1:43", .stoppedIn = Step::kLookup},
    {.name = "LookupLimit",
     .whoisServer = "silent.test:43",
     .loopback = {.dns = kSilentNameServer},
     .limits = {.connect = 300ms, .reply = 300ms},
     .stoppedIn = Step::kLookup,
     .limitReached = true},
    {.name = "Refused", .stoppedIn = Step::kConnect},
    {.name = "ConnectLimit",
     .whoisServer = "127.0.0.3:43",
     .loopback = {.dead = {"127.0.0.3"}},
     .limits = {.connect = 300ms, .reply = 300ms},
     .stoppedIn = Step::kConnect,
     .limitReached = true},
    {.name = "ResetInTheReply",
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {"alive"}, .then = Then::kReset}},
     .stoppedIn = Step::kReply},
    {.name = "ReplyLimit",
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {"alive"}, .then = Then::kHold}},
     .limits = {.connect = 5000ms, .reply = 300ms},
     .stoppedIn = Step::kReply,
     .limitReached = true},
    {.name = "NoMarker",
     .loopback = {.server = "127.0.0.2", .script = {.chunks = {"dead\r\n"}}},
     .stoppedIn = Step::kExpect},
};

class StoppedIn : public ::testing::TestWithParam<StageCase> {};

TEST_P(StoppedIn, IsTheStepThatFailed) {
  if (!sandboxReady()) GTEST_SKIP();
  const StageCase& row = GetParam();
  Stage stage(row.loopback);
  const Outcome outcome = probe(row.whoisServer, row.limits);
  EXPECT_EQ(outcome.stoppedIn, row.stoppedIn) << outcome.failure;
  EXPECT_EQ(outcome.limitReached, row.limitReached) << outcome.failure;
}

// The row's name becomes the test's suffix, so it must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Probe, StoppedIn, ::testing::ValuesIn(kStageCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
