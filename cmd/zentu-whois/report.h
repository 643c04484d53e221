// The check's output: log records on standard error and Graphite metric lines on standard output.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zentu {

// "YYYY/MM/DD HH:MM:SS " in the process's time zone, then the message as it stands.
std::string formatLogRecord(std::string_view message, std::time_t now);

// "path value timestamp\n".
std::string formatMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp);

// Writes the record, stamped with the time of writing, to standard error in one write.
void writeLogRecord(std::string_view message);

// Writes one metric line to standard output in one write.
void writeMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp);

}  // namespace zentu
