// The whois exchange on an open connection: send the query, read the reply to the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "deadline.h"

namespace zentu {

// Every byte the server sent before closing, up to the limit.
struct Reply {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};

// Sends all of query, continuing partial writes; a peer that has gone is an error, not a signal.
bool sendQuery(int fd, std::string_view query, const Deadline& deadline, std::string& failure);

// Reads until the server closes the connection. Reaching the deadline or more than maxReply
// bytes is a failure, and so is any read error other than the end of the stream.
bool readReply(int fd, const Deadline& deadline, std::size_t maxReply, Reply& reply,
               std::string& failure);

}  // namespace zentu
