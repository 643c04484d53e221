// The Graphite lines of one probe.
#include "graphite.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// All rows start at this second, so each expected line closes with 1715954589, after the path and
// the value.
constexpr std::int64_t kStart = 1715954589;

// Each row is compared as one whole string, so the order of the lines, their line ends and the
// absence of a line are tested together.
TEST(Graphite, Lines) {
  const struct {
    const char* name;
    // Left empty, the path begins at "zentu" with no dot before it; "dc-1.probes_a" is put in
    // front with one joining dot.
    std::string prefix{};
    // This is a node already made from a host, so its dots are gone and it fills one level of the
    // path; the rows expect it unchanged.
    std::string node = "whois_example_net";
    // The duration line hangs on replyRead, not on available: the kExpect row is unavailable and
    // still prints 600 microseconds as 0.600, while the kReply row prints none.
    Result result;
    // When set, four time_ lines follow the duration. Their microseconds 42 + 1000 + 9000 + 161
    // make 10203, the 10.203 of the duration line.
    bool phases = false;
    std::string lines;
  } cases[] = {
      {.name = "alive: the duration in milliseconds to the microsecond",
       .result = {.available = true,
                  .responseMicroseconds = 3999,
                  .startSeconds = kStart,
                  .replyRead = true},
       .lines = "zentu.whois.whois_example_net.available 1 1715954589\n"
                "zentu.whois.whois_example_net.duration 3.999 1715954589\n"},
      {.name = "a second and a half",
       .result = {.available = true,
                  .responseMicroseconds = 1'500'000,
                  .startSeconds = kStart,
                  .replyRead = true},
       .lines = "zentu.whois.whois_example_net.available 1 1715954589\n"
                "zentu.whois.whois_example_net.duration 1500.000 1715954589\n"},
      {.name = "failed before a whole reply: no duration",
       .node = "__5b_3a_3a1_5d",
       .result = {.startSeconds = kStart, .stopped = Stage::kReply},
       .lines = "zentu.whois.__5b_3a_3a1_5d.available 0 1715954589\n"
                "zentu.whois.__5b_3a_3a1_5d.stage.reply 1 1715954589\n"},
      {.name = "no 'alive' in a reply read whole: its duration",
       .result = {.responseMicroseconds = 600,
                  .startSeconds = kStart,
                  .stopped = Stage::kExpect,
                  .replyRead = true},
       .lines = "zentu.whois.whois_example_net.available 0 1715954589\n"
                "zentu.whois.whois_example_net.duration 0.600 1715954589\n"
                "zentu.whois.whois_example_net.stage.expect 1 1715954589\n"},
      {.name = "a prefix of two levels, the phases adding up to the duration",
       .prefix = "dc-1.probes_a",
       .node = "w__4321",
       .result = {.available = true,
                  .responseMicroseconds = 10'203,
                  .startSeconds = kStart,
                  .replyRead = true,
                  .phaseMicroseconds = {42, 1000, 9000, 161}},
       .phases = true,
       .lines = "dc-1.probes_a.zentu.whois.w__4321.available 1 1715954589\n"
                "dc-1.probes_a.zentu.whois.w__4321.duration 10.203 1715954589\n"
                "dc-1.probes_a.zentu.whois.w__4321.time_resolve 0.042 1715954589\n"
                "dc-1.probes_a.zentu.whois.w__4321.time_connect 1.000 1715954589\n"
                "dc-1.probes_a.zentu.whois.w__4321.time_firstbyte 9.000 1715954589\n"
                "dc-1.probes_a.zentu.whois.w__4321.time_transfer 0.161 1715954589\n"},
  };
  for (const auto& row : cases)
    EXPECT_EQ(graphiteLines(row.prefix, row.node, row.result, row.phases), row.lines) << row.name;
}

}  // namespace
}  // namespace zentu
