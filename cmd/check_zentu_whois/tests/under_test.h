// The check_zentu_whois executable these tests run, from the build.
#pragma once

#include <string>

namespace zentu::testing {

inline const std::string kProgram = PROGRAM_PATH;

}  // namespace zentu::testing
