// The probe as one straight sequence; each failure leaves it through its own outcome.
#include "check.h"

#include <time.h>

#include "connect.h"
#include "exchange.h"
#include "report.h"

namespace zentu {
namespace {

constexpr int kAlive = 0;
constexpr int kProbeFailed = 2;

struct Start {
  std::int64_t wallSeconds;
  Clock::time_point steady;
};

// Wall clock for the metric timestamps, monotonic clock for the response time, back to back.
Start takeStart() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  return {static_cast<std::int64_t>(wall.tv_sec), Clock::now()};
}

std::int64_t whoisResponseTime(const Start& start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start.steady).count();
}

// Reports the outcome in its fixed order, then closes the connection.
int finish(Fd& connection, const std::string& message, std::int64_t available,
           std::int64_t responseTime, const Start& start, int status) {
  writeLogRecord(message);
  writeMetricLine(kAvailablePath, available, start.wallSeconds);
  writeMetricLine(kDurationPath, responseTime, start.wallSeconds);
  connection.close();
  return status;
}

}  // namespace

int runCheck(const std::string& whoisServer, const Limits& limits) {
  const Start start = takeStart();
  Fd connection;
  std::string failure;
  if (!connectTo(whoisServer, {start.steady + limits.connect, limits.connect}, limits.attemptDelay,
                 connection, failure))
    return finish(connection,
                  "ERROR: could not connect to " + whoisServer + ": " + failure + "\n\n", 0, 0,
                  start, kProbeFailed);

  const Deadline replyBy{Clock::now() + limits.reply, limits.reply};
  if (!sendQuery(connection.get(), kQuery, replyBy, failure))
    return finish(connection, "ERROR: could not send data to whois: " + failure + "\n\n", 0, 0,
                  start, kProbeFailed);

  Reply reply;
  if (!readReply(connection.get(), replyBy, limits.maxReply, reply, failure))
    return finish(connection, "ERROR: could not read data from whois: " + failure + "\n\n", 0, 0,
                  start, kProbeFailed);
  const std::int64_t responseTime = whoisResponseTime(start);

  if (reply.view().find(stringToLookFor) != std::string_view::npos)
    return finish(connection, "OK: whois replied 'alive'\n\n", 1, responseTime, start, kAlive);
  return finish(connection, "ERROR: whois did not reply 'alive'\n\n", 0, responseTime, start,
                kProbeFailed);
}

}  // namespace zentu
