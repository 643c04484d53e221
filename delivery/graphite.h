// The Graphite lines of one probe, under the server's own node.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace zentu {

// One metric's path: "zentu.whois.NODE.LEAF", or "PREFIX.zentu.whois.NODE.LEAF" with a prefix
// (prefixAllowed's; "" for none). Every line takes its path from here.
std::string graphitePath(std::string_view prefix, std::string_view node, std::string_view leaf);

// "zentu.whois.NODE.available V T\n", V 1 or 0, T the probe's start in Unix seconds (so that a
// probe slow to end is stamped with the second it began, as zentu-whois stamps it). When the
// reply was read whole, then "zentu.whois.NODE.duration MS T", MS the response time in
// milliseconds to the microsecond (0.600); a probe that failed before has no duration at all,
// a gap rather than a 0 that would pull an average down. For a failed probe then
// "zentu.whois.NODE.stage.STEP 1 T", STEP where it stopped (stageName's). With phases, and when
// the reply was read, then a line per phase, zentu.whois.NODE.time_resolve (time_connect,
// time_firstbyte, time_transfer), in milliseconds as the duration, adding up to it.
std::string graphiteLines(std::string_view prefix, std::string_view node, const Result& result,
                          bool phases = false);

}  // namespace zentu
