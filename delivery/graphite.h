// The Graphite lines of one probe, under the server's own node.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace zentu {

// One metric's path: "zentu.whois.NODE.LEAF". Every line takes its path from here, the phase
// lines too when they come (zentu.whois.NODE.PHASE, one per phase of the probe, appended after
// the duration line by graphiteLines).
std::string graphitePath(std::string_view node, std::string_view leaf);

// "zentu.whois.NODE.available V T\nzentu.whois.NODE.duration MS T\n", V 1 or 0, MS the response
// time in whole milliseconds, T the probe's start in Unix seconds.
std::string graphiteLines(std::string_view node, const Result& result);

}  // namespace zentu
