// Writes the queued log lines, each in one write.
#include "log.h"

#include "write_all.h"

namespace zentu {

// Callers of line() only append to a bounded queue under mutex_, while the thread started here
// writes the lines in order.
Log::Log() : writer_([this] { write(); }) {}

Log::~Log() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void Log::line(std::string_view text) {
  std::string whole(kProgramName);
  whole += ": ";
  whole += text;
  whole += '\n';
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (queued_.size() >= kMostQueued) {
      ++dropped_;
      return;
    }
    queued_.push_back(std::move(whole));
  }
  wake_.notify_one();
}

void Log::write() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
    // stop_ alone does not end the loop; queued lines go out first.
    if (queued_.empty()) return;
    std::string next = std::move(queued_.front());
    queued_.pop_front();
    if (dropped_ > 0 && queued_.empty()) {
      next += std::string(kProgramName) + ": " + std::to_string(dropped_) +
              " log lines dropped: standard error did not take them\n";
      dropped_ = 0;
    }
    // Released for the write, so a blocked standard error stalls this thread and not the callers
    // of line().
    lock.unlock();
    writeAll(2, next);
    lock.lock();
  }
}

}  // namespace zentu
