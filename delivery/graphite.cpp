// The Graphite lines, formatted whole, for one write.
#include "graphite.h"

#include "fixed.h"

namespace zentu {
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
  if (result.stopped != Stage::kNone)
    lines += graphitePath(node, "stage." + std::string(stageName(result.stopped))) + " 1" + stamp;
  if (!phases || !result.replyRead) return lines;
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i)
    lines += graphitePath(node, kPhaseNames[i].graphiteLeaf) + " " +
             fixed(result.phaseMicroseconds[i], 3) + stamp;
  return lines;
}

}  // namespace zentu
