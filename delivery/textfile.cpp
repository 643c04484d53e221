// The textfile written atomically with mkostemp, fchmod and rename, and its withdrawal.
#include "textfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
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

std::string withdraw(const std::string& dir, const std::string& name, const std::string& reason) {
  const std::string path = dir + "/" + name;
  if (::unlink(path.c_str()) == 0) return reason + "; the old file is removed";
  if (errno == ENOENT) return reason;
  return reason + "; the old file stays, as it cannot be removed: " + std::strerror(errno);
}

std::string previousText(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return "";
  std::string text(kMostPrevious, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

}  // namespace zentu
