// The Prometheus text of one probe, and reading back the failures in a row from the old file.
#include "prometheus.h"

#include <charconv>
#include <limits>

#include "constants.h"
#include "fixed.h"

namespace zentu {
namespace {

// The writer and the reader share this name: prometheusText writes the sample under it and
// sampleValue looks for it in the next run. After a change of name, a file written under the
// former one counts as holding no failures.
constexpr std::string_view kFailuresName = "zentu_whois_failures_in_a_row";

// One metric: its HELP and TYPE lines and its one sample.
std::string metric(std::string_view name, std::string_view help, const std::string& labels,
                   std::string_view value) {
  std::string text;
  text.append("# HELP ").append(name).append(" ").append(help).append("\n");
  text.append("# TYPE ").append(name).append(" gauge\n");
  // The labels and the value go in as they are, so the caller must have escaped the label values
  // already; a raw double quote or line feed would break the sample line.
  text.append(name).append("{").append(labels).append("} ").append(value).append("\n");
  return text;
}

// The end of the label set that begins at line[at] ('{'), past its closing '}', the values'
// escapes skipped; npos when the set does not close.
std::size_t pastLabels(std::string_view line, std::size_t at) {
  // True while inside a label value. It flips at each unescaped double quote, so a '}' within a
  // value does not end the set: in {server="a}b"} 3 the second brace ends it.
  bool quoted = false;
  for (++at; at < line.size(); ++at) {
    if (quoted && line[at] == '\\') {
      // Steps over the escaped character too. Without this, the quote in "a\"}b" would seem to
      // close the value, and the brace after it the set.
      ++at;
    } else if (line[at] == '"') {
      quoted = !quoted;
    } else if (!quoted && line[at] == '}') {
      return at + 1;
    }
  }
  return std::string_view::npos;
}

// The value of a sample line of the failures metric, if line is one.
bool sampleValue(std::string_view line, std::uint64_t& value) {
  // HELP and TYPE lines hold the name as well but begin with '#', so they are turned away here.
  if (!line.starts_with(kFailuresName)) return false;
  std::size_t at = kFailuresName.size();
  if (at < line.size() && line[at] == '{') at = pastLabels(line, at);
  // An unclosed set gives npos, which is past any line's size and so refused. Asking for a space
  // also refuses a metric whose longer name merely begins with this one.
  if (at >= line.size() || line[at] != ' ') return false;
  while (at < line.size() && line[at] == ' ') ++at;
  const char* end = line.data() + line.size();
  // Reads decimal digits up to the first other character, and reports a minus sign or a number
  // beyond 64 bits as an error. The end or a space must follow: "3" and "3 1715954589" both give
  // 3, while "3.5" is refused.
  const auto [stop, error] = std::from_chars(line.data() + at, end, value);
  return error == std::errc() && (stop == end || *stop == ' ');
}

// The phases' series, one HELP and TYPE for all four.
std::string phaseText(const std::string& labels, const Result& result) {
  // The phase label follows the probe's own labels after a comma, which relies on labels never
  // being empty: prometheusText always begins them with server.
  constexpr std::string_view kName = "zentu_whois_phase_seconds";
  std::string text;
  text.append("# HELP ").append(kName).append(
      " Phases of the last whois probe that read a reply, adding up to its duration.\n");
  text.append("# TYPE ").append(kName).append(" gauge\n");
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i)
    text.append(kName)
        .append("{")
        .append(labels)
        .append(",phase=\"")
        .append(kPhaseNames[i].prometheusLabel)
        .append("\"} ")
        .append(fixed(result.phaseMicroseconds[i], 6))
        .append("\n");
  return text;
}

}  // namespace

std::string labelValue(std::string_view server) {
  std::string text;
  // Works byte by byte. The three escaped characters are ASCII and never occur inside a multi-byte
  // UTF-8 character, so such text passes unchanged.
  for (const char c : server) {
    if (c == '\\')
      text += "\\\\";
    else if (c == '"')
      text += "\\\"";
    else if (c == '\n')
      text += "\\n";
    else
      text += c;
  }
  return text;
}

std::string prometheusText(const ProbeLabels& probe, const Result& result,
                           std::int64_t elapsedMicroseconds, std::uint64_t failuresInARow,
                           bool phases) {
  // One label string serves every series of the probe, so that they can be matched with each
  // other. HOST whois.example.net on port 4321 without a name gives
  // server="whois.example.net",port="4321".
  std::string labels = "server=\"" + labelValue(probe.server) + "\"";
  if (probe.port != kPort) labels += ",port=\"" + std::to_string(probe.port) + "\"";
  if (!probe.name.empty()) labels += ",name=\"" + labelValue(probe.name) + "\"";
  std::string text = metric("zentu_whois_available",
                            "1 when the last probe's reply held 'alive' (or the -e texts), else 0.",
                            labels, result.available ? "1" : "0");
  // Six decimals turn microseconds into seconds: 3456 gives 0.003456.
  if (result.replyRead)
    text += metric("zentu_whois_duration_seconds",
                   "Response time of the last whois probe, present only when it read the whole "
                   "reply, so that a failed probe pulls down no average or quantile.",
                   labels, fixed(result.responseMicroseconds, 6));
  text +=
      metric("zentu_whois_elapsed_seconds",
             "Seconds from the last whois probe's start to its verdict, failed or not, as the "
             "blackbox exporter's probe_duration_seconds.",
             labels, fixed(elapsedMicroseconds, 6)) +
      metric("zentu_whois_last_probe_timestamp_seconds",
             "Unix time at which the last whois probe started.", labels,
             std::to_string(result.startSeconds)) +
      metric(kFailuresName, "Whois probes in a row that failed, up to and including the last one.",
             labels, std::to_string(failuresInARow));
  if (result.stopped != Stage::kNone)
    text += metric("zentu_whois_failure_stage",
                   "Where the last whois probe stopped: lookup, connect, send, reply, expect or "
                   "timeout.",
                   labels + ",stage=\"" + std::string(stageName(result.stopped)) + "\"", "1");
  if (phases && result.replyRead) text += phaseText(labels, result);
  return text;
}

// Goes line by line and takes the first sample that can be read, passing over broken ones. Empty
// text, as for a first run, never enters the loop and gives 0.
std::uint64_t failuresBefore(std::string_view previousText) {
  std::size_t at = 0;
  while (at < previousText.size()) {
    std::size_t end = previousText.find('\n', at);
    // A last line without a line feed still counts; at then moves past the size and the loop ends.
    if (end == std::string_view::npos) end = previousText.size();
    std::uint64_t value = 0;
    if (sampleValue(previousText.substr(at, end - at), value)) return value;
    at = end + 1;
  }
  return 0;
}

std::uint64_t failuresInARow(const Result& result, std::uint64_t before) {
  if (result.available) return 0;
  // At the largest value the count stays put, since one more would wrap to 0 and read as a
  // success.
  return before == std::numeric_limits<std::uint64_t>::max() ? before : before + 1;
}

}  // namespace zentu
