// One request at a time: the path, the query's arguments and the scrape timeout in; the status
// and the body out. The HTTP library owns the sockets and the threads that call it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "modules.h"
#include "series.h"

namespace zentu {

// A bound on a probe under Prometheus' scrape timeout, that leaves time to answer.
inline constexpr std::chrono::milliseconds kScrapeMargin{500};
// The longest target taken: a host name is at most 253 bytes, brackets around an address add 2.
inline constexpr std::size_t kLongestTarget = 255;

struct HttpRequest {
  std::string path{};
  std::vector<std::pair<std::string, std::string>> arguments{};  // in the order given, repeats kept
  std::optional<std::string> scrapeTimeout{};  // X-Prometheus-Scrape-Timeout-Seconds
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body{};
};

class Handler {
 public:
  Handler(std::shared_ptr<const Config> config, unsigned maxConcurrent, bool logProbes, Log& log);
  HttpResponse handle(const HttpRequest& request);
  // The configuration the requests after this one see; those running keep theirs.
  void replace(std::shared_ptr<const Config> config);
  void refused(Refusal why);
  std::uint64_t inFlight() const { return inFlight_.load(); }

 private:
  HttpResponse probe(const HttpRequest& request);
  HttpResponse refuse(Refusal why, int status, std::string reason);
  std::shared_ptr<const Config> config() const;

  mutable std::mutex configMutex_;
  std::shared_ptr<const Config> config_;
  const unsigned maxConcurrent_;
  const bool logProbes_;
  Log& log_;
  std::atomic<std::uint64_t> inFlight_{0};
  std::atomic<std::uint64_t> successes_{0};
  std::atomic<std::uint64_t> failures_{0};
  std::array<std::atomic<std::uint64_t>, kRefusalNames.size()> refused_{};
};

// Prometheus' scrape timeout less kScrapeMargin, capped by the module's own; the module's when
// the header is absent or leaves no time. False for a header that is no number of seconds.
bool probeBound(const std::optional<std::string>& header, std::chrono::milliseconds module,
                std::chrono::milliseconds& bound);

}  // namespace zentu
