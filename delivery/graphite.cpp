// The Graphite lines, formatted whole, for one write.
#include "graphite.h"

#include "fixed.h"

namespace zentu {

std::string graphitePath(std::string_view prefix, std::string_view node, std::string_view leaf) {
  std::string path(prefix);
  if (!path.empty()) path += '.';
  path += "zentu.whois.";
  path += node;
  path += '.';
  path += leaf;
  return path;
}

std::string graphiteLines(std::string_view prefix, std::string_view node, const Result& result,
                          bool phases) {
  // The stamp carries the space before it and the line feed after it, so line() only puts the
  // path, a space and the value in front: "zentu.whois.whois_test.available 1 1715954589\n".
  const std::string stamp = " " + std::to_string(result.startSeconds) + "\n";
  const auto line = [&](std::string_view leaf, std::string_view value) {
    return graphitePath(prefix, node, leaf) + " " + std::string(value) + stamp;
  };
  std::string lines = line("available", result.available ? "1" : "0");
  if (result.replyRead) lines += line("duration", fixed(result.responseMicroseconds, 3));
  if (result.stopped != Stage::kNone)
    lines += line("stage." + std::string(stageName(result.stopped)), "1");
  // Phases need a reply that was read, even when asked for, as nothing else measured them. A probe
  // stopped in the expect step passes on, since its reply was read.
  if (!phases || !result.replyRead) return lines;
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i)
    lines += line(kPhaseNames[i].graphiteLeaf, fixed(result.phaseMicroseconds[i], 3));
  return lines;
}

}  // namespace zentu
