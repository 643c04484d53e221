// Reads the exporter's flags through one table of them, which also makes the help.
#include "flags.h"

#include <cstdlib>
#include <string_view>

#include "log.h"
#include "log_record.h"
#include "printable.h"
#include "write_all.h"

namespace zentu {
namespace {

// Turns the command line into a Flags, with kFlags as the one table behind both parsing and help.
// readFlags matches an argument to a row, finds its value after '=' or in the next argument, and
// hands it to the row's take, which stores it or says why not. helpText walks the same rows in
// order, so a flag added to the table is parsed and documented together; help and version are
// handled outside it. Bad input ends the process in refuse, so readFlags has no failure for its
// caller to check.
struct FlagRow {
  const char* name;
  const char* value;  // the value's name in the help; null for a switch
  const char* help;
  // Stores the value, or says why not.
  bool (*take)(std::string_view value, Flags& flags, std::string& why);
};

bool takeConcurrent(std::string_view value, Flags& flags, std::string& why) {
  // The length test runs before std::stoul, so the number converted is at most 99999 and cannot
  // overflow. 4096 is taken; 0 and 4097 are refused, and so is 000064, for its six characters.
  if (!allDigits(value) || value.size() > 5 || std::stoul(std::string(value)) == 0 ||
      std::stoul(std::string(value)) > kMostConcurrent) {
    why = "--probes.max-concurrent: '" + std::string(value) + "' is not a number from 1 to " +
          std::to_string(kMostConcurrent);
    return false;
  }
  flags.maxConcurrent = static_cast<unsigned>(std::stoul(std::string(value)));
  return true;
}

const FlagRow kFlags[] = {
    {"web.listen-address", "ADDR",
     "Where to listen, HOST:PORT or [IPV6]:PORT (default 127.0.0.1:9843); a listener systemd\n"
     "      passes takes its place.",
     [](std::string_view value, Flags& flags, std::string&) {
       // Kept as given; openListener checks the address when it needs one.
       flags.listen = value;
       return true;
     }},
    {"web.config.file", "FILE",
     "TLS and basic-auth settings in the Prometheus exporter-toolkit form.",
     [](std::string_view value, Flags& flags, std::string&) {
       flags.webConfig = value;
       return true;
     }},
    {"config.file", "FILE",
     "The modules and the allow-list (default /etc/zentu-whois/exporter.yml; without\n"
     "      that file, the built-in module whois alone).",
     [](std::string_view value, Flags& flags, std::string&) {
       flags.config = value;
       // Set even when FILE is the default path, so a missing file then no longer falls back to
       // the built-in module.
       flags.configGiven = true;
       return true;
     }},
    {"probes.max-concurrent", "N",
     "Probes in flight at most (default 64); a probe past them is refused with 503.",
     takeConcurrent},
    {"log.probes", nullptr, "Log every probe, not only the failed ones.",
     [](std::string_view, Flags& flags, std::string&) {
       flags.logProbes = true;
       return true;
     }},
};

[[noreturn]] void refuse(const std::string& why) {
  writeComplaint(kProgramName, why);
  std::exit(1);
}

[[noreturn]] void print(const std::string& text) {
  writeAll(1, text);
  std::exit(0);
}

}  // namespace

std::string helpText() {
  std::string text = std::string(kProgramName) + " " + ZENTU_VERSION +
                     "\nServes whois probes to Prometheus: GET /probe?target=HOST&module=NAME runs "
                     "one probe\nand answers its series; /metrics has the exporter's own.\n\n"
                     "Usage: zentu-whois-exporter [FLAG]...\n\nFlags:\n";
  for (const FlagRow& row : kFlags) {
    text += std::string("  --") + row.name;
    if (row.value != nullptr) text += std::string("=") + row.value;
    text += std::string("\n      ") + row.help + "\n";
  }
  return text +
         "  -h, --help\n      Print this help and exit.\n  --version\n      Print the version and "
         "exit.\n\nSIGHUP reloads both files; SIGTERM ends the probes in flight and exits 0.\n"
         "Exit status: 0 after SIGTERM or SIGINT, 1 an unusable command line or file.\n";
}

Flags readFlags(int argc, char* argv[]) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    const std::string_view token = argv[i];
    if (token == "-h" || token == "--help") print(helpText());
    if (token == "--version") print(std::string(kProgramName) + " " + ZENTU_VERSION + "\n");
    // Without '=', equals is npos and name is the whole token. Only the first '=' splits:
    // --config.file=a=b gives the value a=b.
    const std::size_t equals = token.find('=');
    const std::string_view name = token.substr(0, equals);
    const FlagRow* row = nullptr;
    for (const FlagRow& candidate : kFlags)
      if (name == std::string("--") + candidate.name) row = &candidate;
    if (row == nullptr) refuse("unknown flag '" + std::string(name) + "'");
    std::string_view value;
    if (row->value == nullptr) {
      if (equals != std::string_view::npos) refuse("flag " + std::string(name) + " takes no value");
    } else if (equals != std::string_view::npos) {
      value = token.substr(equals + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, even with leading dashes, and the
      // increment keeps it from being read as a flag itself.
      value = argv[++i];
    } else {
      refuse("flag " + std::string(name) + " needs a value");
    }
    std::string why;
    // Rows are applied in command-line order, so a repeated flag leaves its last value.
    if (!row->take(value, flags, why)) refuse(why);
  }
  return flags;
}

}  // namespace zentu
