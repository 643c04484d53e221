// zentu-whois's own names: the flag that names the server and the two metric paths it prints.
#pragma once

#include <string_view>

namespace zentu {

inline constexpr std::string_view kServerShort = "s";
inline constexpr std::string_view kServerLong = "server";
inline constexpr std::string_view kServerDescription =
    "sets the whois-server used to perform the check";

inline constexpr std::string_view kAvailablePath = "zentu.whois.available";
inline constexpr std::string_view kDurationPath = "zentu.whois.duration";

}  // namespace zentu
