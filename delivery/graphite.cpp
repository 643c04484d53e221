// The Graphite lines, formatted whole, for one write.
#include "graphite.h"

#include <cstdio>

namespace zentu {
namespace {

// Microseconds as milliseconds with three decimals: 42 gives "0.042".
std::string milliseconds(std::int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(microseconds / 1000),
                static_cast<long long>(microseconds % 1000));
  return text;
}

}  // namespace

std::string graphitePath(std::string_view node, std::string_view leaf) {
  std::string path = "zentu.whois.";
  path += node;
  path += '.';
  path += leaf;
  return path;
}

std::string graphiteLines(std::string_view node, const Result& result, bool phases) {
  const std::string stamp = " " + std::to_string(result.startSeconds) + "\n";
  std::string lines = graphitePath(node, "available") + (result.available ? " 1" : " 0") + stamp +
                      graphitePath(node, "duration") + " " +
                      std::to_string(result.responseMicroseconds / 1000) + stamp;
  if (!phases || !result.replyRead) return lines;
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i)
    lines += graphitePath(node, "time_" + std::string(kPhaseNames[i])) + " " +
             milliseconds(result.phaseMicroseconds[i]) + stamp;
  return lines;
}

}  // namespace zentu
