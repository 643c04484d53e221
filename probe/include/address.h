// The address rule: the server text plus ":43", split by the host:port rule (host_port.h) into a
// host to resolve and a port.
#pragma once

#include <string>
#include <string_view>

#include "constants.h"
#include "host_port.h"

namespace zentu {

// The address a probe connects to: the server text as given, followed by ":43" (or the port
// given). No brackets are added and no port already in the text is removed.
std::string whoisAddress(std::string_view server, unsigned port = kPort);

// The address a front end probes, as whoisAddress makes it, with the locale set up to read it:
// a server text with a byte outside ASCII takes a UTF-8 character type, so that the lookup
// reads the name as UTF-8 and asks for its ASCII form (the locale's own when its characters are
// UTF-8, else C.UTF-8, since a scheduler often runs checks with no locale or the C one). Only
// the character type is taken, so messages stay as they are. An ASCII text keeps the C locale:
// setting up another one costs more than the rest of a probe. Called before the probe, while
// the process has one thread.
std::string serverAddress(std::string_view server, unsigned port = kPort);

// The character type serverAddress takes, for every lookup from now on: for a long-running front
// end, whose targets come while its threads run, called once while the process has one thread.
void readNamesAsUtf8();

}  // namespace zentu
