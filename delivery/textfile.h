// Leaving a whole file where a reader polls for it: written beside under a hidden name, then
// renamed over the old one; on failure the old one is withdrawn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentu {

// Writes text to dir/name so that a reader sees the whole of it or the whole of the file before:
// through a new file in dir whose name begins with '.' and ends in a random suffix (so that
// node_exporter, which reads only *.prom files, never sees it), mode 0644 whatever the umask,
// renamed over the old one. On failure the new file is removed and failure says why, in the
// system's words, and what became of the old file, as withdraw words it.
bool writeTextfile(const std::string& dir, const std::string& name, std::string_view text,
                   std::string& failure);

// Removes dir/name, so that its series go absent rather than show a verdict that no longer
// holds, and returns reason with what became of it: reason alone when there was none,
// "REASON; the old file is removed", or "REASON; the old file stays, as it cannot be removed:
// WHY".
std::string withdraw(const std::string& dir, const std::string& name, const std::string& reason);

// The most of an old file read back.
inline constexpr std::size_t kMostPrevious = 65536;

// The text of dir/name as it is now, up to kMostPrevious bytes; "" when it is missing or cannot
// be read.
std::string previousText(const std::string& dir, const std::string& name);

}  // namespace zentu
