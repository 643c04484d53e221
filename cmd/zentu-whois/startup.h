// Start-up steps both front ends take before the probe: standard descriptors and the name service.
#pragma once

namespace zentu {

// A scheduler may start a check with standard descriptors closed. The connection would then
// take one of them, and what is meant for standard output or error would go to the server.
// Without /dev/null, a path descriptor of the root holds the place: writes to it fail, as they
// would on the closed descriptor.
void keepStandardDescriptorsTaken();

// Loads the time zone and sets up glibc's name service now, in the main thread and before the
// resolver's thread takes its stack. The name service crashes when memory for its first set-up
// (nsswitch.conf) is short; once set up, a lookup short of memory fails as a lookup.
void prepareForTheProbe();

}  // namespace zentu
