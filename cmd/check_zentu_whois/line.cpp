// Judges the outcome against the thresholds and formats the plugin's line and long output.
#include "line.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <vector>

#include "fixed.h"

namespace zentu::plugin {
namespace {

void appendSeconds(std::string& out, std::optional<std::chrono::microseconds> seconds) {
  if (seconds) appendFixed(out, seconds->count(), 6);
}

int compare(std::int64_t a, std::int64_t b) { return (a > b) - (a < b); }

// The response time for the status line: in milliseconds, with as many more decimals (up to
// microseconds) as it takes for the time shown to stand to each threshold as the time measured
// does, over it, at it or within it. Digits are cut, not rounded, so a time shown is never more
// than the time measured: -w 0.2 and 0.2009 s show "0.2009", never "0.200".
void appendStatusTime(std::string& out, std::int64_t micros, const Options& options) {
  std::int64_t scale = 1000;
  int decimals = 3;
  for (; decimals < 6; ++decimals, scale /= 10) {
    const std::int64_t shown = micros / scale * scale;
    bool faithful = true;
    for (const auto& threshold : {options.warning, options.critical})
      if (threshold && compare(shown, threshold->count()) != compare(micros, threshold->count()))
        faithful = false;
    if (faithful) break;
  }
  appendFixed(out, micros / scale, decimals);
}

const char* stateWord(Status status) {
  switch (status) {
    case kOk:
      return "OK";
    case kWarning:
      return "WARNING";
    case kCritical:
      return "CRITICAL";
    case kUnknown:
      break;
  }
  return "UNKNOWN";
}

// "812 bytes", "1 byte".
void appendSize(std::string& out, std::size_t bytes) {
  appendDecimal(out, static_cast<std::int64_t>(bytes));
  out += bytes == 1 ? " byte" : " bytes";
}

// " time_resolve=0.000012s;;;0.000000 ... size=812B;;;0", after the other performance data.
void appendExtendedPerfdata(std::string& line, const Outcome& outcome) {
  const std::array<std::int64_t, kPhases> taken = outcome.phaseMicroseconds();
  for (std::size_t i = 0; i < taken.size(); ++i) {
    line += ' ';
    line += kPhaseNames[i].perfdataLabel;
    line += '=';
    appendFixed(line, taken[i], 6);
    line += "s;;;0.000000";
  }
  line += ' ';
  line += kSizeLabel;
  line += '=';
  appendDecimal(line, static_cast<std::int64_t>(outcome.replySize));
  line += "B;;;0";
}

// "phases: resolve 0.000012 s, connect 0.000150 s, first byte 0.000310 s, transfer 0.000021 s".
void appendPhaseNames(std::string& text, const Outcome& outcome) {
  if (!outcome.replyRead()) return;
  const std::array<std::int64_t, kPhases> taken = outcome.phaseMicroseconds();
  text += "phases:";
  for (std::size_t i = 0; i < taken.size(); ++i) {
    text += i == 0 ? " " : ", ";
    text += kPhaseNames[i].verbose;
    text += ' ';
    appendFixed(text, taken[i], 6);
    text += " s";
  }
  text += '\n';
}

// "127.0.0.1:43: connected (0.000412 s; known at 0.250518 s, tried from 0.250930 s to 0.251342
// s)": how the attempt ended and how long it took, then when its address became known and when
// the attempt began and ended, from the start of the probe.
void appendAttempt(std::string& text, const Tried& tried) {
  text += tried.address + ": " + tried.result + " (";
  appendFixed(text, tried.took.count(), 6);
  text += " s; known at ";
  appendFixed(text, tried.known.count(), 6);
  text += " s, tried from ";
  appendFixed(text, tried.began.count(), 6);
  text += " s to ";
  appendFixed(text, tried.ended.count(), 6);
  text += " s)\n";
}

}  // namespace

Status judge(const Outcome& outcome, const Options& options) {
  if (!outcome.available()) return kCritical;
  const std::chrono::microseconds taken(outcome.responseMicroseconds);
  if (options.critical && taken > *options.critical) return kCritical;
  if (options.warning && taken > *options.warning) return kWarning;
  return kOk;
}

std::string formatLine(const Outcome& outcome, const std::string& whoisServer,
                       const Options& options, Status status) {
  std::string line(kServiceLabel);
  line += ' ';
  line += stateWord(status);
  line += " - ";
  line += describe(outcome, whoisServer, options.request.expected);
  if (outcome.available()) {
    line += " in ";
    appendStatusTime(line, outcome.responseMicroseconds, options);
    line += " s";
  }
  line += '|';
  // Else no value at all: a gap in a graph, not a fast probe; and not the guidelines' U, which
  // Icinga 2 cannot parse and logs as invalid on every check.
  if (outcome.replyRead()) {
    line += kTimeLabel;
    line += '=';
    appendFixed(line, outcome.responseMicroseconds, 6);
    line += "s;";
    appendSeconds(line, options.warning);
    line += ';';
    appendSeconds(line, options.critical);
    line += ";0.000000;";
    appendSeconds(line, options.timeout);
    line += ' ';
  }
  line += kAvailableLabel;
  line += outcome.available() ? "=1;;;0;1" : "=0;;;0;1";
  if (options.request.extended && outcome.replyRead()) appendExtendedPerfdata(line, outcome);
  line += '\n';
  return line;
}

std::string formatLongOutput(const Outcome& outcome, const Options& options) {
  std::string text;
  if (options.verbosity == 0) return text;
  for (const Tried& tried : outcome.tried) appendAttempt(text, tried);
  if (outcome.row == Row::kConnectFailed || outcome.row == Row::kNotSent) return text;
  text += "reply: ";
  appendSize(text, outcome.replySize);
  if (outcome.row == Row::kNotRead) return text + " read before the failure\n";
  const std::span<const std::string_view> texts = expectedTexts(options);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    text += outcome.foundAt[i] == kMissing ? ", no '" : ", '";
    text += texts[i];
    text += '\'';
    if (outcome.foundAt[i] == kMissing) continue;
    text += " at offset ";
    appendDecimal(text, static_cast<std::int64_t>(outcome.foundAt[i]));
  }
  text += '\n';
  if (options.request.extended) appendPhaseNames(text, outcome);
  return text;
}

std::string formatUsageError(std::string_view message) {
  std::string line(kServiceLabel);
  line += " UNKNOWN - ";
  line += message;
  line += '\n';
  return line;
}

}  // namespace zentu::plugin
