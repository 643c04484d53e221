// Formats each record and line whole on the stack, then hands it to the system in one write.
#include "report.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <sys/uio.h>
#include <unistd.h>

#include "probe.h"

namespace zentu {
namespace {

constexpr std::size_t kMaxRecordPieces = 15;

// One gathering write; a failed or short write is ignored, as output errors do not change the
// verdict.
void writeWhole(int fd, const iovec* pieces, int count) {
  while (writev(fd, pieces, count) < 0 && errno == EINTR) {
  }
}

iovec piece(std::string_view text) { return {const_cast<char*>(text.data()), text.size()}; }

// A field of the date or the time of day, 0 to 99 (60 for a leap second), in two digits.
char* twoDigits(char* at, int value, char after) {
  *at++ = static_cast<char>('0' + value / 10);
  *at++ = static_cast<char>('0' + value % 10);
  *at++ = after;
  return at;
}

}  // namespace

// "YYYY/MM/DD hh:mm:ss ", as strftime's "%Y/%m/%d %H:%M:%S " writes it, without strftime: one
// function less for the loader to bind at every start.
std::size_t formatLogHeader(std::time_t now, std::span<char, kLogHeaderRoom> out) {
  tm local{};
  localtime_r(&now, &local);
  char* at = std::to_chars(out.data(), out.data() + out.size(), local.tm_year + 1900LL).ptr;
  *at++ = '/';
  at = twoDigits(at, local.tm_mon + 1, '/');
  at = twoDigits(at, local.tm_mday, ' ');
  at = twoDigits(at, local.tm_hour, ':');
  at = twoDigits(at, local.tm_min, ':');
  at = twoDigits(at, local.tm_sec, ' ');
  return static_cast<std::size_t>(at - out.data());
}

std::size_t formatMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp,
                             std::span<char, kMetricLineRoom> out) {
  char* const end = out.data() + out.size();
  if (path.size() + 3 > out.size()) return 0;
  char* at = std::copy(path.begin(), path.end(), out.data());
  *at++ = ' ';
  auto [afterValue, valueError] = std::to_chars(at, end, value);
  if (valueError != std::errc() || afterValue == end) return 0;
  *afterValue++ = ' ';
  auto [afterStamp, stampError] = std::to_chars(afterValue, end, timestamp);
  if (stampError != std::errc() || afterStamp == end) return 0;
  *afterStamp++ = '\n';
  return static_cast<std::size_t>(afterStamp - out.data());
}

void writeLogRecord(std::initializer_list<std::string_view> message) {
  char header[kLogHeaderRoom];
  iovec pieces[kMaxRecordPieces + 1];
  pieces[0] =
      piece({header, formatLogHeader(static_cast<std::time_t>(wallClockSeconds()), header)});
  int count = 1;
  for (const std::string_view text : message) {
    if (count == static_cast<int>(kMaxRecordPieces + 1)) break;
    if (!text.empty()) pieces[count++] = piece(text);
  }
  writeWhole(STDERR_FILENO, pieces, count);
}

void writeMetricLine(std::string_view path, std::int64_t value, std::int64_t timestamp) {
  char line[kMetricLineRoom];
  const iovec whole = piece({line, formatMetricLine(path, value, timestamp, line)});
  writeWhole(STDOUT_FILENO, &whole, 1);
}

}  // namespace zentu
