// Locales the tests make with localedef, so that rows can run under a translated locale and one
// whose characters are not UTF-8 without changing the machine's own.
#pragma once

#include <string>

namespace zentu::testing {

// A folder for LOCPATH holding de_DE.UTF-8 (whose C library messages are German),
// en_US.ISO-8859-1 and the system's C.UTF-8. Made on first use and removed when the process
// ends. Returns "" when they cannot be made, and then skips the test (or fails it under CI=true).
const std::string& madeLocales();

}  // namespace zentu::testing
