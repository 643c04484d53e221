// Formats the series of a probe and of the exporter, each with its HELP and TYPE lines.
#include "series.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "fixed.h"
#include "phases.h"
#include "result.h"

namespace zentu {
namespace {

// Builds the metric text of one probe and of the exporter itself by appending to a string. Each
// metric gets its HELP and TYPE lines from header once, followed by its samples from sample, so
// the samples of one name stay together. probeSeries derives most of its values from the Result of
// the outcome and asks the open connection for its IP version, while exporterSeries prints the
// counts it is handed. The order of the calls is the order of the lines, which the end-to-end
// tests compare exactly.
void header(std::string& text, std::string_view name, std::string_view type,
            std::string_view help) {
  text += "# HELP ";
  text += name;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += name;
  text += ' ';
  text += type;
  text += '\n';
}

// The labels come with their braces, or as an empty text for a sample without labels. Nothing is
// escaped here, so label values must hold no quote, backslash or line feed.
void sample(std::string& text, std::string_view name, std::string_view labels,
            std::string_view value) {
  text += name;
  text += labels;
  text += ' ';
  text += value;
  text += '\n';
}

// The family of the connection the probe made, 4 or 6 (an IPv4 address reached over IPv6 counts
// as 4), or 0 when it made none.
int ipProtocol(const Outcome& outcome) {
  // Needs the outcome to still own its socket: the peer is asked of the kernel, not remembered
  // from the lookup.
  if (!outcome.connection.valid()) return 0;
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(outcome.connection.get(), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
    return 0;
  if (peer.ss_family == AF_INET) return 4;
  if (peer.ss_family != AF_INET6) return 0;
  const auto* six = reinterpret_cast<const sockaddr_in6*>(&peer);
  return IN6_IS_ADDR_V4MAPPED(&six->sin6_addr) ? 4 : 6;
}

// The order of the failure stage samples. A stage left out of this list would never be shown, and
// a probe that failed there would read 0 for every stage.
constexpr Stage kStages[] = {Stage::kLookup, Stage::kConnect, Stage::kSend,
                             Stage::kReply,  Stage::kExpect,  Stage::kTimeout};

}  // namespace

std::string probeSeries(const Outcome& outcome, std::int64_t elapsedMicroseconds) {
  const Result result = resultOf(outcome);
  std::string text;
  header(text, "probe_success", "gauge", "Whether the whois probe succeeded.");
  sample(text, "probe_success", "", result.available ? "1" : "0");
  header(text, "probe_duration_seconds", "gauge",
         "How long the whois probe took, failed or not, in seconds.");
  // Microseconds with six decimals read as seconds: 1500000 is 1.500000.
  sample(text, "probe_duration_seconds", "", fixed(elapsedMicroseconds, 6));
  // Tied to the reply having been read, not to success: a reply without the expected text still
  // has its phases. Without a reply the HELP and TYPE lines are left out too.
  if (result.replyRead) {
    header(text, "zentu_whois_phase_seconds", "gauge",
           "Phases of a probe that read the reply, adding up to its response time.");
    for (std::size_t i = 0; i < kPhases; ++i)
      sample(text, "zentu_whois_phase_seconds",
             "{phase=\"" + std::string(kPhaseNames[i].prometheusLabel) + "\"}",
             fixed(result.phaseMicroseconds[i], 6));
  }
  header(text, "zentu_whois_failure_stage", "gauge",
         "1 for the stage a failed probe stopped in, else 0.");
  for (const Stage stage : kStages)
    sample(text, "zentu_whois_failure_stage", "{stage=\"" + std::string(stageName(stage)) + "\"}",
           result.stopped == stage ? "1" : "0");
  header(text, "zentu_whois_reply_bytes", "gauge",
         "Bytes of the reply read, also of one that failed.");
  // Taken from the outcome directly, so it is written for failed probes as well.
  sample(text, "zentu_whois_reply_bytes", "", std::to_string(outcome.replySize));
  header(text, "zentu_whois_ip_protocol", "gauge",
         "The IP version of the address that connected, 4 or 6; 0 when none did.");
  sample(text, "zentu_whois_ip_protocol", "", std::to_string(ipProtocol(outcome)));
  return text;
}

// Every label value is written even while its count is 0, so a series exists before its first
// event.
std::string exporterSeries(const Counts& counts, std::string_view version) {
  std::string text;
  header(text, "zentu_whois_exporter_probes_total", "counter", "Probes run, by outcome.");
  sample(text, "zentu_whois_exporter_probes_total", "{outcome=\"success\"}",
         std::to_string(counts.successes));
  sample(text, "zentu_whois_exporter_probes_total", "{outcome=\"failure\"}",
         std::to_string(counts.failures));
  header(text, "zentu_whois_exporter_probes_in_flight", "gauge", "Probes running now.");
  sample(text, "zentu_whois_exporter_probes_in_flight", "", std::to_string(counts.inFlight));
  header(text, "zentu_whois_exporter_requests_refused_total", "counter",
         "Requests answered without a probe, by reason.");
  // The index runs over the names and the counts alike, so kRefusalNames, counts.refused and the
  // Refusal enumerators must keep one order.
  for (std::size_t i = 0; i < kRefusalNames.size(); ++i)
    sample(text, "zentu_whois_exporter_requests_refused_total",
           "{reason=\"" + std::string(kRefusalNames[i]) + "\"}", std::to_string(counts.refused[i]));
  header(text, "zentu_whois_exporter_build_info", "gauge", "The exporter's version, always 1.");
  sample(text, "zentu_whois_exporter_build_info", "{version=\"" + std::string(version) + "\"}",
         "1");
  return text;
}

}  // namespace zentu
