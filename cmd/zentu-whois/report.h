// The check's metric lines on standard output; its log record is every front end's (log_record.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zentu {

// Room for the longest metric line, which is formatted on the stack so that the report still
// comes out when memory has run short.
inline constexpr std::size_t kMetricLineRoom = 96;

// "path value timestamp\n"; returns its length (0 when path is too long for the room).
std::size_t formatMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp,
                             std::span<char, kMetricLineRoom> out);

// Writes one metric line to standard output in one write, without allocating.
void writeMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp);

}  // namespace zentu
