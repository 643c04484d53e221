// Sending the query and reading the reply, each wait bounded by the deadline passed in.
#include "exchange.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zentu {
namespace {

// Waits until fd is ready for events or the deadline passes; false when it passed.
bool waitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    const int wait = deadline.millisecondsLeft();
    if (wait == 0) return false;
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, wait);
    if (rc > 0) return true;  // ready, or an error the next call reports
    if (rc < 0 && errno != EINTR) return true;
  }
}

// After a send or read on fd failed with errno: whether to call it again (interrupted, or the
// socket became ready for events in time). If not, failure says why: the system's words, or
// notDone within the deadline's limit.
bool mayGoOn(int fd, short events, const Deadline& deadline, const char* notDone,
             std::string& failure) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) {
    failure = std::strerror(errno);
    return false;
  }
  if (waitFor(fd, events, deadline)) return true;
  failure = std::string(notDone) + " within the " + deadline.describe() + " limit";
  return false;
}

// Doubles the reply's buffer, from one page up to at most limit bytes; false when memory is short.
bool grow(Reply& reply, std::size_t limit) {
  constexpr std::size_t kFirst = 4096;
  const std::size_t wanted = std::min(std::max(reply.capacity * 2, kFirst), limit);
  char* const held = reply.bytes.release();
  void* const bytes = std::realloc(held, wanted);
  reply.bytes.reset(bytes != nullptr ? static_cast<char*>(bytes) : held);
  if (bytes == nullptr) return false;
  reply.capacity = wanted;
  return true;
}

// Urgent bytes stay in the stream, where the reply's reader sees them like any other byte.
void keepUrgentDataInLine(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
}

}  // namespace

bool sendQuery(int fd, std::string_view query, const Deadline& deadline, std::string& failure) {
  keepUrgentDataInLine(fd);  // before the server has any reason to answer
  std::size_t sent = 0;
  while (sent < query.size()) {
    const ssize_t n = send(fd, query.data() + sent, query.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (!mayGoOn(fd, POLLOUT, deadline, "query not taken", failure)) {
      return false;
    }
  }
  return true;
}

bool readReply(int fd, const Deadline& deadline, std::size_t maxReply, Reply& reply,
               std::string& failure) {
  // One byte of room beyond the limit tells a reply of exactly maxReply bytes from a longer one.
  const std::size_t capacity = maxReply + 1;
  reply.size = 0;
  for (;;) {
    if (reply.size == reply.capacity && !grow(reply, capacity)) {
      failure = kOutOfMemory;
      return false;
    }
    const ssize_t n = read(fd, reply.bytes.get() + reply.size, reply.capacity - reply.size);
    if (n == 0) return true;  // the server closed the connection
    if (n > 0) {
      if (reply.size == 0) reply.firstByte = Clock::now();
      reply.size += static_cast<std::size_t>(n);
      if (reply.size > maxReply) {
        failure = "reply longer than the limit of " + std::to_string(maxReply) + " bytes";
        return false;
      }
    } else if (!mayGoOn(fd, POLLIN, deadline, "reply not complete", failure)) {
      return false;
    }
  }
}

}  // namespace zentu
