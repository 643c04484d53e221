// The textfile written atomically with mkostemp, fchmod and rename, and its withdrawal.
#include "textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.h"

namespace zentu {
namespace {

bool writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The new file's content and mode; false with errno set.
bool fill(int fd, std::string_view text) { return writeAll(fd, text) && fchmod(fd, 0644) == 0; }

}  // namespace

bool writeTextfile(const std::string& dir, const std::string& name, std::string_view text,
                   std::string& failure) {
  const std::string path = dir + "/" + name;
  std::string pattern = dir + "/." + name + ".XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  Fd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) {
    failure = withdraw(dir, name, "cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  bool written = fill(fd.get(), text);
  int error = errno;
  fd.close();
  if (written && ::rename(temp.data(), path.c_str()) != 0) {
    written = false;
    error = errno;
  }
  if (written) return true;
  ::unlink(temp.data());
  failure = withdraw(dir, name, "cannot write " + path + ": " + std::strerror(error));
  return false;
}

// Whether path names something, so that a message speaks only of an old file that is there:
// a missing one, or one under a DIR that is no folder, is not.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

std::string withdraw(const std::string& dir, const std::string& name, const std::string& reason) {
  const std::string path = dir + "/" + name;
  if (::unlink(path.c_str()) == 0) return reason + "; the old file is removed";
  const int error = errno;
  if (!exists(path)) return reason;
  return reason + "; the old file stays, as it cannot be removed: " + std::strerror(error);
}

bool removeTextfile(const std::string& dir, const std::string& name, std::string& failure) {
  const std::string path = dir + "/" + name;
  if (::unlink(path.c_str()) == 0) return true;
  const int error = errno;
  if (!exists(path)) return true;
  failure = "cannot remove " + path + ": " + std::strerror(error);
  return false;
}

FolderLock::FolderLock(const std::string& dir)
    : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_.valid()) return;
  while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Read a page at a time into a text that grows with the file: an old file is a couple of
// kilobytes, and a buffer of the whole limit would cost more to clear than the rest of the run.
std::string previousText(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return "";
  std::string text;
  char page[4096];
  while (text.size() < kMostPrevious) {
    const ssize_t n = ::read(fd.get(), page, std::min(sizeof page, kMostPrevious - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    if (n == 0) break;
    text.append(page, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace zentu
