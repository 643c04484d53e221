// Formats each record and line whole, then hands it to the system in one write.
#include "report.h"

#include <cerrno>
#include <charconv>

#include <unistd.h>

namespace zentu {
namespace {

// One write; a failed or short write is ignored, as output errors do not change the verdict.
void writeWhole(int fd, std::string_view bytes) {
  while (write(fd, bytes.data(), bytes.size()) < 0 && errno == EINTR) {
  }
}

void appendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string formatLogRecord(std::string_view message, std::time_t now) {
  tm local{};
  localtime_r(&now, &local);
  char header[64];
  const std::size_t length = std::strftime(header, sizeof header, "%Y/%m/%d %H:%M:%S ", &local);
  std::string record(header, length);
  record += message;
  return record;
}

std::string formatMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp) {
  std::string line(path);
  line += ' ';
  appendNumber(line, value);
  line += ' ';
  appendNumber(line, timestamp);
  line += '\n';
  return line;
}

void writeLogRecord(std::string_view message) {
  tzset();
  writeWhole(STDERR_FILENO, formatLogRecord(message, std::time(nullptr)));
}

void writeMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp) {
  writeWhole(STDOUT_FILENO, formatMetricLine(path, value, timestamp));
}

}  // namespace zentu
