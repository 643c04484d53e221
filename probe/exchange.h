// The whois exchange on an open connection: send the query, read the reply to the end.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "deadline.h"

namespace zentu {

// The description of a failed allocation, short enough to be stored without allocating.
inline constexpr std::string_view kOutOfMemory = "out of memory";

struct FreeBytes {
  void operator()(char* bytes) const { std::free(bytes); }
};

// Every byte the server sent before closing, up to the limit. The buffer grows with the reply,
// so a short reply asks for a page, not the whole limit.
struct Reply {
  std::unique_ptr<char, FreeBytes> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;
  Clock::time_point firstByte{};  // when the first byte came, if one did
  std::string_view view() const { return {bytes.get(), size}; }
};

// Both steps throw std::bad_alloc when a failure's description cannot be allocated; the probe
// makes that the step's failure.

// Sends all of query, continuing partial writes; a peer that has gone is an error, not a signal.
// Urgent bytes of the reply are kept in line with the rest.
bool sendQuery(int fd, std::string_view query, const Deadline& deadline, std::string& failure);

// Reads until the server closes the connection. Reaching the deadline or more than maxReply
// bytes is a failure, and so is any read error other than the end of the stream, and a buffer
// that cannot grow ("out of memory").
bool readReply(int fd, const Deadline& deadline, std::size_t maxReply, Reply& reply,
               std::string& failure);

}  // namespace zentu
