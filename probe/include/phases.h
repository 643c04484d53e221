// The phases of a probe that read a reply, and the one table of what each consumer calls them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zentu {

// In order, adding up to the response time: until the address that connected was known,
// connecting, the query sent and the reply's first byte, the rest of the reply.
inline constexpr std::size_t kPhases = 4;

// A phase's name for each consumer: the Graphite leaf, the Prometheus phase label, the plugin's
// performance-data label and its -v long output.
struct PhaseName {
  std::string_view graphiteLeaf;
  std::string_view prometheusLabel;
  std::string_view perfdataLabel;
  std::string_view verbose;
};

inline constexpr std::array<PhaseName, kPhases> kPhaseNames = {{
    {"time_resolve", "resolve", "time_resolve", "resolve"},
    {"time_connect", "connect", "time_connect", "connect"},
    {"time_firstbyte", "firstbyte", "time_firstbyte", "first byte"},
    {"time_transfer", "transfer", "time_transfer", "transfer"},
}};

}  // namespace zentu
