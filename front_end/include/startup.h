// The start-up step every front end takes before anything else.
#pragma once

namespace zentu {

// Holds the standard descriptors and ignores SIGPIPE. A scheduler may start a check with
// standard descriptors closed. The connection would then take one of them, and what is meant
// for standard output or error would go to the server. Without /dev/null, a path descriptor of
// the root holds the place: writes to it fail, as they would on the closed descriptor. A
// collector that closed its end of a pipe must not change the exit status.
void startUp();

}  // namespace zentu
