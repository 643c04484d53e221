// The exporter's log on standard error: whole lines handed over without waiting, written by a
// thread of their own, so that a full standard error never holds up a request.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace zentu {

inline constexpr std::string_view kProgramName = "zentu-whois-exporter";

class Log {
 public:
  Log();
  ~Log();  // writes what is queued, if standard error takes it, then ends the thread
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  // Queues "zentu-whois-exporter: TEXT\n". Past kMostQueued lines waiting, the line is dropped
  // and counted; the count is written once standard error takes lines again.
  void line(std::string_view text);

  static constexpr std::size_t kMostQueued = 1024;

 private:
  void write();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queued_;
  std::uint64_t dropped_ = 0;
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace zentu
