// The check's output: log records on standard error and Graphite metric lines on standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zentu {

// Room for the header and for the longest metric line, which are formatted on the stack so that
// the report still comes out when memory has run short.
inline constexpr std::size_t kLogHeaderRoom = 64;
inline constexpr std::size_t kMetricLineRoom = 96;

// "YYYY/MM/DD HH:MM:SS " for the second now in the process's time zone; returns its length.
std::size_t formatLogHeader(std::time_t now, std::span<char, kLogHeaderRoom> out);

// "path value timestamp\n"; returns its length (0 when path is too long for the room).
std::size_t formatMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp,
                             std::span<char, kMetricLineRoom> out);

// Writes the header, stamped with the time of writing in the time zone the process loaded (main
// calls tzset before the probe), and the message's pieces to standard error in one write,
// without allocating.
void writeLogRecord(std::initializer_list<std::string_view> message);

// Writes one metric line to standard output in one write, without allocating.
void writeMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp);

}  // namespace zentu
