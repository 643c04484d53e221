// The probe as one straight sequence; each failure leaves it through its own row.
#include "probe.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "connect.h"
#include "exchange.h"

namespace zentu {
namespace {

// Runs one step of the probe; memory running out inside it is that step's failure, described
// in failure, not the end of the process.
template <typename Step>
bool withinMemory(std::string& failure, Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    failure = kOutOfMemory;
    return false;
  }
}

// The outcome of a step that failed, and whether its deadline had passed by then.
Outcome failed(Outcome outcome, Row row, Step step, std::string failure, const Deadline& by) {
  outcome.row = row;
  outcome.failure = std::move(failure);
  outcome.stoppedIn = step;
  outcome.limitReached = Clock::now() >= by.at;
  outcome.responseMicroseconds = 0;
  return outcome;
}

// A phase's deadline, moved earlier when the bound on the whole probe comes first.
Deadline phaseDeadline(Clock::time_point from, std::chrono::milliseconds limit,
                       Clock::time_point start, const Limits& limits) {
  if (limits.overall && start + *limits.overall < from + limit)
    return {start + *limits.overall, *limits.overall};
  return {from + limit, limit};
}

// Where each expected text begins in the reply; whether the reply is good by the request.
Row lookFor(std::string_view reply, const Request& request, Outcome& outcome) {
  const std::size_t count = std::min(request.expected.size(), kMostExpected);
  std::size_t found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    outcome.foundAt[i] = reply.find(request.expected[i]);
    if (outcome.foundAt[i] != kMissing) ++found;
  }
  const bool good = request.all ? found == count : found > 0;
  return good ? Row::kAlive : Row::kNoMarker;
}

// Each moment in whole microseconds from the start; truncated alike, they stay in order and the
// phases between them add up to the response time.
std::int64_t microsecondsFrom(Clock::time_point start, Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at - start).count();
}

}  // namespace

Outcome probe(const std::string& whoisServer, const Limits& limits, const Request& request) {
  Outcome outcome;
  outcome.startSeconds = wallClockSeconds();  // the monotonic reading right after it
  const Clock::time_point start = Clock::now();
  Connection connection;
  connection.start = start;
  const Deadline connectBy = phaseDeadline(start, limits.connect, start, limits);
  const bool connected = withinMemory(connection.failure, [&] {
    return connectTo(whoisServer, connectBy, limits.attemptDelay,
                     {.family = request.family, .listAttempts = request.listAttempts}, connection);
  });
  outcome.tried = std::move(connection.tried);
  outcome.connection = std::move(connection.fd);
  if (!connected)
    return failed(std::move(outcome), Row::kConnectFailed,
                  connection.attempted ? Step::kConnect : Step::kLookup,
                  std::move(connection.failure), connectBy);

  const Clock::time_point connectedAt = Clock::now();
  const Deadline replyBy = phaseDeadline(connectedAt, limits.reply, start, limits);
  std::string failure;
  if (!withinMemory(failure, [&] {
        return sendQuery(outcome.connection.get(), request.query, replyBy, failure);
      }))
    return failed(std::move(outcome), Row::kNotSent, Step::kSend, std::move(failure), replyBy);

  Reply reply;
  const bool read = withinMemory(failure, [&] {
    return readReply(outcome.connection.get(), replyBy, limits.maxReply, reply, failure);
  });
  outcome.replySize = reply.size;
  if (!read)
    return failed(std::move(outcome), Row::kNotRead, Step::kReply, std::move(failure), replyBy);
  const Clock::time_point end = Clock::now();
  outcome.responseMicroseconds = microsecondsFrom(start, end);
  outcome.resolvedAt = microsecondsFrom(start, connection.resolved);
  outcome.connectedAt = microsecondsFrom(start, connectedAt);
  outcome.firstByteAt = microsecondsFrom(start, reply.size > 0 ? reply.firstByte : end);

  outcome.row = lookFor(reply.view(), request, outcome);
  if (outcome.row == Row::kNoMarker) outcome.stoppedIn = Step::kExpect;
  return outcome;
}

Wording describePieces(const Outcome& outcome, const std::string& whoisServer) {
  switch (outcome.row) {
    case Row::kConnectFailed:
      return {"could not connect to ", whoisServer, ": ", outcome.failure};
    case Row::kNotSent:
      return {"could not send data to whois: ", outcome.failure};
    case Row::kNotRead:
      return {"could not read data from whois: ", outcome.failure};
    case Row::kNoMarker:
      return {"whois did not reply 'alive'"};
    case Row::kAlive:
      break;
  }
  return {"whois replied 'alive'"};
}

std::string describe(const Outcome& outcome, const std::string& whoisServer) {
  std::string text;
  for (const std::string_view piece : describePieces(outcome, whoisServer)) text += piece;
  return text;
}

namespace {

// The texts found in the reply (or missing from it), quoted, in the order given and joined as
// a sentence joins them: "'a'", "'a' and 'b'", "'a', 'b' or 'c'".
std::string listTexts(const Outcome& outcome, std::span<const std::string_view> expected,
                      bool found, std::string_view lastJoint) {
  std::vector<std::string_view> texts;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if ((outcome.foundAt[i] != kMissing) == found) texts.push_back(expected[i]);
  std::string list;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) list += i + 1 == texts.size() ? lastJoint : ", ";
    list += '\'';
    list += texts[i];
    list += '\'';
  }
  return list;
}

}  // namespace

std::string describe(const Outcome& outcome, const std::string& whoisServer,
                     std::span<const std::string_view> expected) {
  if (expected.empty() || !outcome.replyRead()) return describe(outcome, whoisServer);
  if (outcome.available()) return "whois replied " + listTexts(outcome, expected, true, " and ");
  return "no " + listTexts(outcome, expected, false, " or ") + " in the reply (" +
         std::to_string(outcome.replySize) + (outcome.replySize == 1 ? " byte)" : " bytes)");
}

}  // namespace zentu
