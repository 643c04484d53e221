// The Graphite lines of one probe, under the server's own node.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace zentu {

// One metric's path: "zentu.whois.NODE.LEAF". Every line takes its path from here.
std::string graphitePath(std::string_view node, std::string_view leaf);

// "zentu.whois.NODE.available V T\nzentu.whois.NODE.duration MS T\n", V 1 or 0, MS the response
// time in whole milliseconds, T the probe's start in Unix seconds. With phases, and when the
// reply was read, then a line per phase, zentu.whois.NODE.time_resolve (time_connect,
// time_firstbyte, time_transfer), in milliseconds as the duration, to the microsecond: 0.042.
std::string graphiteLines(std::string_view node, const Result& result, bool phases = false);

}  // namespace zentu
