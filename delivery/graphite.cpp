// The Graphite lines, formatted whole, for one write.
#include "graphite.h"

namespace zentu {

std::string graphitePath(std::string_view node, std::string_view leaf) {
  std::string path = "zentu.whois.";
  path += node;
  path += '.';
  path += leaf;
  return path;
}

std::string graphiteLines(std::string_view node, const Result& result) {
  const std::string stamp = " " + std::to_string(result.startSeconds) + "\n";
  return graphitePath(node, "available") + (result.available ? " 1" : " 0") + stamp +
         graphitePath(node, "duration") + " " + std::to_string(result.responseMicroseconds / 1000) +
         stamp;
}

}  // namespace zentu
