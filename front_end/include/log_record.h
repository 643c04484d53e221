// The log record every front end that reports on standard error writes: a header with the time
// of writing, then the probe's verdict, in one write.
#pragma once

#include <cstddef>
#include <ctime>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "probe.h"

namespace zentu {

// Room for the header, which is formatted on the stack so that the record still comes out when
// memory has run short.
inline constexpr std::size_t kLogHeaderRoom = 64;

// "YYYY/MM/DD HH:MM:SS " for the second now in the process's time zone; returns its length.
std::size_t formatLogHeader(std::time_t now, std::span<char, kLogHeaderRoom> out);

// Writes the header, stamped with the time of writing in the time zone the process loaded (the
// front end calls tzset before the probe), and the message's pieces to standard error in one
// write, without allocating.
void writeLogRecord(std::initializer_list<std::string_view> message);

// The record of a probe's verdict: "OK: whois replied 'alive'" or "ERROR: " and why, followed by
// an empty line; without allocating, so that it comes out whatever memory the probe left.
void writeVerdictRecord(const Outcome& outcome, const std::string& whoisServer);
// The same for a request that named its own texts (expected; empty for the marker, which is the
// record above): the verdict in describe's words for those texts.
void writeVerdictRecord(const Outcome& outcome, const std::string& whoisServer,
                        std::span<const std::string_view> expected);

// A front end's own complaint before or after the probe: "PROGRAM: MESSAGE\n", in one write.
void writeComplaint(std::string_view program, std::string_view message);

}  // namespace zentu
