// zentu-whois's front end over the probe: its log record, metric lines and exit status.
#pragma once

#include <string>

#include "constants.h"

namespace zentu {

// Connects to whoisServer, sends the query, reads the reply, writes the log record and the two
// metric lines, closes the connection, and returns the exit status: 0 alive, 2 otherwise.
int runCheck(const std::string& whoisServer, const Limits& limits);

}  // namespace zentu
