// The exporter's endpoints: /probe's checks in the order a bad request is told, its one probe and
// its series; /metrics; the index page.
#include "handler.h"

#include <arpa/inet.h>

#include "address.h"
#include "host_port.h"
#include "printable.h"
#include "probe.h"

namespace zentu {
namespace {

// What a request asks of /probe, once each.
struct Asked {
  // Both pointers lead into the request's own arguments and are good only while it lives. Null
  // means not given, which for module differs from given but empty.
  const std::string* target = nullptr;
  const std::string* module = nullptr;
};

// Why the arguments ask nothing usable, or "".
std::string readArguments(const HttpRequest& request, Asked& asked) {
  for (const auto& [name, value] : request.arguments) {
    const std::string** slot = name == "target"   ? &asked.target
                               : name == "module" ? &asked.module
                                                  : nullptr;
    // Arguments with other names are ignored, not refused.
    if (slot == nullptr) continue;
    // Tests the pointer, not the text, so an empty first value counts too: target=&target=a is
    // refused.
    if (*slot != nullptr) return name + " given more than once";
    *slot = &value;
  }
  if (asked.target == nullptr || asked.target->empty())
    return "no target: ask /probe?target=HOST&module=NAME";
  return "";
}

// Why the target is no host a whois server can be at, in the words of the plugin's HOST, or "".
std::string targetRefusal(const std::string& target, unsigned port) {
  const TextFault fault = textFault(target);
  if (fault != TextFault::kNone) return textRefusal(fault, "target", "target");
  if (target.size() > kLongestTarget)
    return "target: longer than a host name can be (" + std::to_string(kLongestTarget) + " bytes)";
  HostPort where;
  std::string failure;
  // This split of target and port joined decides whether the target is usable. The checks after it
  // only choose the clearest words for a failure.
  if (splitHostPort(whoisAddress(target, port), where, failure)) return "";
  in6_addr ipv6{};
  const std::string quoted = "target: '" + target + "'";
  if (inet_pton(AF_INET6, target.c_str(), &ipv6) == 1)
    return quoted + " is an IPv6 address without square brackets, as in [::1]";
  if (endsInPort(target)) return quoted + " carries a port; the module gives the port";
  return quoted + ": " + failure;
}

// Seconds as Prometheus writes them ("10", "9.5") in milliseconds, without the locale's help.
bool parseSeconds(const std::string& text, std::chrono::milliseconds& out) {
  // Digits gather in millis as one whole number while decimals counts those after the point, -1
  // until a point is seen. "9.5" gives 95 with one decimal, and the last loop scales it by 100 to
  // 9500.
  long long millis = 0;
  int decimals = -1;
  bool digits = false;
  for (const char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    // A second point ends up here and is refused. The size test comes before the multiplication,
    // so millis stays near 10^13 at most and the final scaling by up to 1000 still fits a long
    // long.
    if (c < '0' || c > '9' || millis > 1'000'000'000'000LL) return false;
    digits = true;
    if (decimals >= 3) continue;  // finer than a millisecond counts for nothing
    millis = millis * 10 + (c - '0');
    if (decimals >= 0) ++decimals;
  }
  // Refuses an empty text and a lone ".", which pass the loop without a digit.
  if (!digits) return false;
  for (int d = decimals < 0 ? 0 : decimals; d < 3; ++d) millis *= 10;
  out = std::chrono::milliseconds(millis);
  return true;
}

std::string indexPage(const Config& config) {
  std::string page =
      "<html><head><title>zentu-whois-exporter</title></head><body>\n"
      "<h1>zentu-whois-exporter</h1>\n"
      "<p><a href=\"/metrics\">Metrics</a></p>\n"
      "<p><a href=\"/probe?target=whois.example.net&amp;module=whois\">Probe "
      "whois.example.net</a></p>\n<p>Modules:</p>\n<ul>\n";
  for (const auto& [name, module] : config.modules) {
    // A name is shown only as the file's printable text, with HTML's own characters escaped.
    std::string shown;
    for (const char c : name) {
      if (c == '<')
        shown += "&lt;";
      else if (c == '>')
        shown += "&gt;";
      else if (c == '&')
        shown += "&amp;";
      else
        shown += c;
    }
    page += "<li>" + shown + "</li>\n";
  }
  return page + "</ul>\n</body></html>\n";
}

}  // namespace

bool probeBound(const std::optional<std::string>& header, std::chrono::milliseconds module,
                std::chrono::milliseconds& bound) {
  bound = module;
  if (!header) return true;
  std::chrono::milliseconds scrape{};
  if (!parseSeconds(*header, scrape)) return false;
  // With a module timeout of 20 s, a header of 10 gives 9500 ms; with one of 5 s the module's 5000
  // ms stays. A header of 0.5 or less leaves nothing after the margin, so the module's timeout
  // holds there too.
  if (scrape > kScrapeMargin && scrape - kScrapeMargin < module) bound = scrape - kScrapeMargin;
  return true;
}

Handler::Handler(std::shared_ptr<const Config> config, unsigned maxConcurrent, bool logProbes,
                 Log& log)
    : config_(std::move(config)), maxConcurrent_(maxConcurrent), logProbes_(logProbes), log_(log) {}

std::shared_ptr<const Config> Handler::config() const {
  // The lock covers only the copy of the pointer; the caller then reads its configuration without
  // it.
  const std::lock_guard<std::mutex> lock(configMutex_);
  return config_;
}

void Handler::replace(std::shared_ptr<const Config> config) {
  const std::lock_guard<std::mutex> lock(configMutex_);
  config_ = std::move(config);
}

// The enum value is the index, so Refusal must keep its values below kRefusalNames.size().
void Handler::refused(Refusal why) { ++refused_[static_cast<std::size_t>(why)]; }

HttpResponse Handler::refuse(Refusal why, int status, std::string reason) {
  refused(why);
  return {.status = status, .body = std::move(reason) + "\n"};
}

HttpResponse Handler::handle(const HttpRequest& request) {
  if (request.path == "/probe") return probe(request);
  if (request.path == "/metrics") {
    // The counters are loaded one after another while probes run, so the figures of one scrape may
    // be moments apart.
    Counts counts{.successes = successes_, .failures = failures_, .inFlight = inFlight_};
    for (std::size_t i = 0; i < refused_.size(); ++i) counts.refused[i] = refused_[i];
    return {.contentType = std::string(kTextFormat), .body = exporterSeries(counts, ZENTU_VERSION)};
  }
  if (request.path == "/")
    return {.contentType = "text/html; charset=utf-8", .body = indexPage(*config())};
  return {.status = 404, .body = "not found: the exporter answers /probe, /metrics and /\n"};
}

HttpResponse Handler::probe(const HttpRequest& request) {
  Asked asked;
  if (std::string why = readArguments(request, asked); !why.empty())
    return refuse(Refusal::kBadRequest, 400, std::move(why));
  // This copy keeps the configuration alive for the whole probe, so module below stays a valid
  // reference even if replace() swaps in another one meanwhile.
  const std::shared_ptr<const Config> config = this->config();
  // The default stands in only when module is absent; an empty module= is looked up as it is.
  const std::string name = asked.module != nullptr ? *asked.module : std::string(kDefaultModule);
  const auto found = config->modules.find(name);
  if (found == config->modules.end())
    return refuse(Refusal::kUnknownModule, 400,
                  textFault(name) == TextFault::kNone && name.size() <= kLongestTarget
                      ? "unknown module '" + name + "'"
                      : "unknown module");
  const Module& module = found->second;
  const std::string& target = *asked.target;
  if (std::string why = targetRefusal(target, module.request.port); !why.empty())
    return refuse(Refusal::kBadRequest, 400, std::move(why));
  // Comes after targetRefusal, so the target quoted in this answer has already passed the text and
  // length checks.
  if (!config->allow.allows(target))
    return refuse(Refusal::kNotAllowed, 400, "target '" + target + "' is not in the allow-list");
  std::chrono::milliseconds bound{};
  if (!probeBound(request.scrapeTimeout, module.timeout, bound))
    return refuse(Refusal::kBadRequest, 400,
                  "X-Prometheus-Scrape-Timeout-Seconds: not a number of seconds");
  // A place is taken only while one is free, so that the gauge never shows more than the bound.
  std::uint64_t running = inFlight_.load();
  // A failed exchange reloads running, so the bound is tested again against the current count.
  // With a bound of 64 and 63 running, two requests may both read 63, but one exchange succeeds
  // and the other then sees 64 and is refused. From here on the place must be given back.
  do {
    if (running >= maxConcurrent_)
      return refuse(Refusal::kBusy, 503,
                    "busy: " + std::to_string(maxConcurrent_) + " probes in flight already");
  } while (!inFlight_.compare_exchange_weak(running, running + 1));
  const std::string server = whoisAddress(target, module.request.port);
  const auto start = std::chrono::steady_clock::now();
  Outcome outcome = zentu::probe(server, Limits{.overall = bound}, probeRequest(module.request));
  // Taken right after the probe returns, so building the series and closing the connection do not
  // count as probe time.
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::string body = probeSeries(outcome, elapsed.count());
  // Closed before the place is given back, so a probe admitted in its stead does not add a
  // connection beyond the bound.
  outcome.connection.close();
  --inFlight_;
  ++(outcome.available() ? successes_ : failures_);
  // A failed probe is still answered with status 200 and its series; the failure shows in the
  // body, the counter and this log line.
  if (logProbes_ || !outcome.available())
    log_.line("module=" + name + " target=" + target + ": " +
              (outcome.available() ? "OK: " : "ERROR: ") +
              describe(outcome, server, module.request.expected));
  return {.contentType = std::string(kTextFormat), .body = std::move(body)};
}

}  // namespace zentu
