// zentu-whois-exporter: serves whois probes to Prometheus, one probe per /probe request, in the
// manner of the blackbox exporter.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <netdb.h>
#include <pthread.h>
#include <unistd.h>

#include "address.h"
#include "flags.h"
#include "handler.h"
#include "listener.h"
#include "log.h"
#include "log_record.h"
#include "modules.h"
#include "server.h"
#include "startup.h"
#include "web_config.h"

namespace {

// How long the probes in flight get to end after SIGTERM.
constexpr std::chrono::milliseconds kShutdownBound{2000};
constexpr std::chrono::milliseconds kShutdownPoll{20};

[[noreturn]] void fail(const std::string& why) {
  zentu::writeComplaint(zentu::kProgramName, why);
  std::exit(1);
}

// The modules file; a missing default file means the built-in module alone.
std::shared_ptr<const zentu::Config> readConfig(const zentu::Flags& flags, std::string& why) {
  if (!flags.configGiven && access(flags.config.c_str(), F_OK) != 0) return zentu::builtInConfig();
  return zentu::loadConfig(flags.config, why);
}

std::shared_ptr<const zentu::WebConfig> readWebConfig(const zentu::Flags& flags, std::string& why) {
  if (flags.webConfig.empty()) return std::make_shared<zentu::WebConfig>();
  return zentu::loadWebConfig(flags.webConfig, why);
}

// The C library sets up its name services on the first lookup. Done here once, before any
// probe, so that the resolver threads of the first probes do not race that set-up.
void warmUpNameServices() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) == 0) freeaddrinfo(found);
}

void reload(const zentu::Flags& flags, zentu::Handler& handler, zentu::Server& server,
            zentu::Log& log) {
  std::string why;
  auto config = readConfig(flags, why);
  auto web = config ? readWebConfig(flags, why) : nullptr;
  if (!config || !web) {
    log.line("reload failed, the configuration in use stays: " + why);
    return;
  }
  handler.replace(std::move(config));
  server.replace(std::move(web));
  log.line("configuration reloaded");
}

}  // namespace

int main(int argc, char* argv[]) {
  zentu::startUp();
  const zentu::Flags flags = zentu::readFlags(argc, argv);
  std::string why;
  auto config = readConfig(flags, why);
  if (!config) fail(why);
  auto web = readWebConfig(flags, why);
  if (!web) fail(why);
  // The signals are taken by sigwait below, and blocked in every thread made from here on.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::string where;
  zentu::Fd listener = zentu::openListener(flags.listen, where, why);
  if (!listener.valid()) fail(why);
  // A target outside ASCII is looked up by its ASCII form, as the other front ends look it up.
  zentu::readNamesAsUtf8();
  warmUpNameServices();

  zentu::Log log;
  zentu::Handler handler(std::move(config), flags.maxConcurrent, flags.logProbes, log);
  zentu::Server server(handler, std::move(web));
  if (!server.start(listener.get(), flags.maxConcurrent, why)) fail(why);
  log.line("listening on " + where);
  for (int signal = 0;;) {
    sigwait(&signals, &signal);
    if (signal != SIGHUP) break;
    reload(flags, handler, server, log);
  }
  server.quiesce();
  const auto until = std::chrono::steady_clock::now() + kShutdownBound;
  while (handler.inFlight() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(kShutdownPoll);
  // Probes still running past the bound end with the process.
  if (handler.inFlight() > 0) std::_Exit(0);
  return 0;
}
