// Host names at the edge of the length rule, for the refusals and the probes that pass it.
#pragma once

#include <string>

namespace zentu::testing {

// A name of exactly the longest length a host name can have.
inline const std::string kLongestName = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                        std::string(63, 'c') + "." + std::string(61, 'd');

}  // namespace zentu::testing
