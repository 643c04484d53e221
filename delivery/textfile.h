// Leaving a whole file where a reader polls for it: written beside under a hidden name, then
// renamed over the old one; on failure the old one is withdrawn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fd.h"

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

// Removes dir/name without writing another, for a server no longer probed: true when it is gone
// or was never there (DIR missing or no folder included), else false and failure says why:
// "cannot remove DIR/NAME: WHY".
bool removeTextfile(const std::string& dir, const std::string& name, std::string& failure);

// An exclusive flock(2) on the folder dir for as long as it lives: the writers of one folder
// take turns from reading their old file to renaming their new one over it, so that two probes
// of one server at once both count in its failures in a row. The lock is on the folder itself,
// not on a lock file beside the .prom files: nothing is left behind for node_exporter's folder
// to gather or for a withdrawal to clean up, and the turn lasts a read, a write and a rename of
// a small local file, never a probe. Where dir cannot be opened (missing, no folder), nothing is
// locked and the write that follows reports why.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir);

 private:
  Fd fd_;
};

// The most of an old file read back.
inline constexpr std::size_t kMostPrevious = 65536;

// The text of dir/name as it is now, up to kMostPrevious bytes; "" when it is missing or cannot
// be read.
std::string previousText(const std::string& dir, const std::string& name);

}  // namespace zentu
