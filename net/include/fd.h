// Owns one file descriptor; closing keeps errno so the caller can still report it.
#pragma once

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace zentu {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  void close() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(std::exchange(fd_, -1));
      errno = saved;
    }
  }

 private:
  int fd_;
};

}  // namespace zentu
