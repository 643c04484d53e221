// The start-up step both front ends take before anything else: standard descriptors held.
#pragma once

namespace zentu {

// A scheduler may start a check with standard descriptors closed. The connection would then
// take one of them, and what is meant for standard output or error would go to the server.
// Without /dev/null, a path descriptor of the root holds the place: writes to it fail, as they
// would on the closed descriptor.
void keepStandardDescriptorsTaken();

}  // namespace zentu
