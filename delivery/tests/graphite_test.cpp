// The Graphite lines of one probe.
#include "graphite.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace zentu {
namespace {

constexpr std::int64_t kStart = 1715954589;

TEST(Graphite, Lines) {
  EXPECT_EQ(
      graphiteLines("whois_example_net",
                    {.available = true, .responseMicroseconds = 3999, .startSeconds = kStart}),
      "zentu.whois.whois_example_net.available 1 1715954589\n"
      "zentu.whois.whois_example_net.duration 3 1715954589\n");
  EXPECT_EQ(graphiteLines("__5b_3a_3a1_5d", {.startSeconds = kStart, .stopped = Stage::kReply}),
            "zentu.whois.__5b_3a_3a1_5d.available 0 1715954589\n"
            "zentu.whois.__5b_3a_3a1_5d.duration 0 1715954589\n"
            "zentu.whois.__5b_3a_3a1_5d.stage.reply 1 1715954589\n");
}

}  // namespace
}  // namespace zentu
