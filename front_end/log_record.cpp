// Formats the record whole on the stack, then hands it to the system in one write.
#include "log_record.h"

#include <cerrno>
#include <charconv>

#include <sys/uio.h>
#include <unistd.h>

#include "write_all.h"

namespace zentu {
namespace {

constexpr std::size_t kMaxRecordPieces = 15;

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
  writeAll(STDERR_FILENO, pieces, count);
}

void writeVerdictRecord(const Outcome& outcome, const std::string& whoisServer) {
  const Wording message = describePieces(outcome, whoisServer);
  writeLogRecord({outcome.available() ? "OK: " : "ERROR: ", message[0], message[1], message[2],
                  message[3], "\n\n"});
}

void writeVerdictRecord(const Outcome& outcome, const std::string& whoisServer,
                        std::span<const std::string_view> expected) {
  if (expected.empty()) return writeVerdictRecord(outcome, whoisServer);
  const std::string words = describe(outcome, whoisServer, expected);
  writeLogRecord({outcome.available() ? "OK: " : "ERROR: ", words, "\n\n"});
}

void writeComplaint(std::string_view program, std::string_view message) {
  const iovec pieces[] = {piece(program), piece(": "), piece(message), piece("\n")};
  writeAll(STDERR_FILENO, pieces, 4);
}

}  // namespace zentu
