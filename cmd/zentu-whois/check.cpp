// zentu-whois's report of a probe: the log record and the two metric lines, after which the
// connection closes with the outcome.
#include "check.h"

#include "log_record.h"
#include "names.h"
#include "probe.h"
#include "report.h"

namespace zentu {

// Past the probe nothing here allocates, so the verdict comes out whatever memory the probe
// left.
int runCheck(const std::string& whoisServer, const Limits& limits) {
  Outcome outcome = probe(whoisServer, limits);
  const bool alive = outcome.available();
  writeVerdictRecord(outcome, whoisServer);
  writeMetricLine(kAvailablePath, alive ? 1 : 0, outcome.startSeconds);
  writeMetricLine(kDurationPath, outcome.responseMilliseconds(), outcome.startSeconds);
  return alive ? 0 : 2;
}

}  // namespace zentu
