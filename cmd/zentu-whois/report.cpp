// Formats each metric line whole on the stack, then hands it to the system in one write.
#include "report.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <sys/uio.h>
#include <unistd.h>

#include "write_all.h"

namespace zentu {
namespace {

// A line is built left to right in a fixed buffer with the room checked at each step, and one that
// does not fit reaches writeAll as an empty piece.
iovec piece(std::string_view text) { return {const_cast<char*>(text.data()), text.size()}; }

}  // namespace

std::size_t formatMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp,
                             std::span<char, kMetricLineRoom> out) {
  char* const end = out.data() + out.size();
  // Guards the copy and the first space only: a 93-byte path passes, but value 1 and its space
  // then fill the 96 bytes and the stamp's conversion fails.
  if (path.size() + 3 > out.size()) return 0;
  char* at = std::copy(path.begin(), path.end(), out.data());
  *at++ = ' ';
  auto [afterValue, valueError] = std::to_chars(at, end, value);
  // The digits may end exactly at end, which is no error to to_chars but leaves no byte for the
  // separator.
  if (valueError != std::errc() || afterValue == end) return 0;
  *afterValue++ = ' ';
  auto [afterStamp, stampError] = std::to_chars(afterValue, end, timestamp);
  if (stampError != std::errc() || afterStamp == end) return 0;
  *afterStamp++ = '\n';
  return static_cast<std::size_t>(afterStamp - out.data());
}

void writeMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp) {
  char line[kMetricLineRoom];
  const iovec whole = piece({line, formatMetricLine(path, value, timestamp, line)});
  writeAll(STDOUT_FILENO, &whole, 1);
}

}  // namespace zentu
