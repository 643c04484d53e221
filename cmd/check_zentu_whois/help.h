// check_zentu_whois's help and version line.
#pragma once

#include <string>
#include <string_view>

namespace zentu::plugin {

inline constexpr std::string_view kName = "check_zentu_whois";

// "check_zentu_whois 1.2.3\n".
std::string versionLine();

// The version line, what the plugin checks, its usage, each option as the option table words it,
// then its performance data and exit statuses.
std::string helpText();

}  // namespace zentu::plugin
