// The server behaviours both front ends share, judged by the probe's outcome itself: its row,
// its failure text and its response time, before any front end words them.
#include <string>

#include <gtest/gtest.h>

#include "behaviours.h"

namespace zentu::testing {
namespace {

// The tests' driver, which runs the probe in a process of its own.
const std::string kDriver = PROGRAM_PATH;

class ProbeOutcome : public ::testing::TestWithParam<Behaviour> {};

TEST_P(ProbeOutcome, IsTheRowsOutcome) { expectProbeOutcome(GetParam(), kDriver); }

INSTANTIATE_TEST_SUITE_P(Servers, ProbeOutcome, ::testing::ValuesIn(serverBehaviours()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
