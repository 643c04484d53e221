// Per-family lookups in threads that signal the connecting loop, and the order of the addresses.
#include "resolve.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>

#include "tuning.h"

namespace zentu {

// What a lookup thread hands back. The thread writes it and signals under the mutex; once the
// resolution has gone (abandoned), a late thread frees its own result and signals nothing.
struct Lookups {
  struct Answer {
    bool done = false;
    int rc = 0;
    int systemError = 0;  // errno, for EAI_SYSTEM
    addrinfo* result = nullptr;
  };
  std::string host;
  std::string port;
  int flags = 0;  // AI_IDN for a name outside ASCII
  std::mutex mutex;
  bool abandoned = false;
  int signal = -1;
  Answer answers[2];  // IPv6, IPv4
  // glibc's name service crashes, instead of failing the lookup, when memory for its first
  // set-up (reading nsswitch.conf and resolv.conf) runs short. Memory held back from before the
  // threads took their stacks is given up once both have started, just before they look up.
  void* reserve = nullptr;

  Lookups() = default;
  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;
  ~Lookups() { std::free(reserve); }
};

namespace {

using namespace std::chrono_literals;

constexpr int kFamilies[2] = {AF_INET6, AF_INET};

int indexOf(int family) { return family == AF_INET6 ? 0 : 1; }

// Room for the name service's first set-up, however short of memory the process is.
constexpr std::size_t kNameServiceReserve = std::size_t{512} * 1024;

void lookUp(const std::shared_ptr<Lookups>& lookups, int index) {
  {
    const std::lock_guard gate(lookups->mutex);  // held until both threads have their stacks
    std::free(std::exchange(lookups->reserve, nullptr));
  }
  addrinfo hints{};
  hints.ai_family = kFamilies[index];
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = lookups->flags;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(lookups->host.c_str(), lookups->port.c_str(), &hints, &result);
  const int systemError = errno;
  const std::lock_guard lock(lookups->mutex);
  if (lookups->abandoned) {
    if (rc == 0) freeaddrinfo(result);
    return;
  }
  lookups->answers[index] = {true, rc, systemError, rc == 0 ? result : nullptr};
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(lookups->signal, &one, sizeof one);
}

Endpoint endpointOf(const void* address, socklen_t length) {
  Endpoint endpoint;
  std::memcpy(&endpoint.storage, address, std::min<std::size_t>(length, sizeof endpoint.storage));
  endpoint.length = length;
  return endpoint;
}

Endpoint ipv6(const in6_addr& host, std::uint16_t port) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  in6.sin6_addr = host;
  return endpointOf(&in6, sizeof in6);
}

Endpoint ipv4(const in_addr& host, std::uint16_t port) {
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(port);
  in4.sin_addr = host;
  return endpointOf(&in4, sizeof in4);
}

// The addresses a host stands for without asking the system resolver: an IPv4 or IPv6 literal,
// or the local machine for the empty host. Nothing here reads a file or waits for the network.
bool knownAddresses(const HostPort& where, std::vector<Endpoint>& out) {
  unsigned number = 0;
  if (!portNumber(where.port, number)) return false;
  const auto port = static_cast<std::uint16_t>(number);
  in6_addr host6{};
  in_addr host4{};
  if (where.host.empty()) {
    const in6_addr loopback6 = IN6ADDR_LOOPBACK_INIT;  // a constant: no copy of the C library's
    out = {ipv6(loopback6, port), ipv4({htonl(INADDR_LOOPBACK)}, port)};
  } else if (inet_pton(AF_INET6, where.host.c_str(), &host6) == 1) {
    out = {ipv6(host6, port)};
  } else if (inet_pton(AF_INET, where.host.c_str(), &host4) == 1) {
    out = {ipv4(host4, port)};
  }
  return !out.empty();
}

std::string lookupError(const Lookups::Answer& answer) {
  return answer.rc == EAI_SYSTEM ? std::strerror(answer.systemError) : gai_strerror(answer.rc);
}

}  // namespace

bool Endpoint::operator==(const Endpoint& other) const {
  return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
}

Resolution::~Resolution() {
  if (lookups_ == nullptr) return;
  bool done[2] = {false, false};
  {
    const std::lock_guard lock(lookups_->mutex);
    lookups_->abandoned = true;
    for (int i = 0; i < 2; ++i) {
      Lookups::Answer& answer = lookups_->answers[i];
      done[i] = answer.done;
      if (answer.result != nullptr) freeaddrinfo(std::exchange(answer.result, nullptr));
    }
    signal_.close();  // under the lock: no thread writes to the number once it is closed
  }
  // A thread that has answered is only returning; one still inside the resolver is left to it.
  for (int i = 0; i < 2; ++i) {
    std::thread& thread = threads_[i];
    if (!thread.joinable()) continue;
    if (done[i]) {
      thread.join();
    } else {
      thread.detach();
    }
  }
}

bool Resolution::start(const HostPort& where, int family, std::string& failure) {
  host_ = where.host;
  if (family == AF_INET || family == AF_INET6) order_.unwanted(1 - indexOf(family));
  std::vector<Endpoint> known;
  if (knownAddresses(where, known)) {
    literal_ = !where.host.empty();
    known_ = true;
    const Clock::time_point now = Clock::now();
    for (Endpoint& endpoint : known) endpoint.known = now;
    order_.known(known);
    return true;
  }
  signal_ = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!signal_.valid()) {
    failure = "lookup " + host_ + ": " + std::strerror(errno);
    return false;
  }
  lookups_ = std::make_shared<Lookups>();
  lookups_->reserve = std::malloc(kNameServiceReserve);
  if (lookups_->reserve == nullptr) {
    failure = "lookup " + host_ + ": out of memory";
    return false;
  }
  lookups_->host = where.host;
  lookups_->port = where.port;
  // An ASCII name is its own ASCII form: the conversion would only cost its time.
  if (std::any_of(where.host.begin(), where.host.end(), [](unsigned char c) { return c >= 0x80; }))
    lookups_->flags = AI_IDN;
  lookups_->signal = signal_.get();
  const std::lock_guard gate(lookups_->mutex);
  for (int i = 0; i < 2; ++i)
    if (order_.wanted(i)) startLookup(i);
  return true;
}

void Resolution::startLookup(int index) {
  try {
    threads_[index] = std::thread(lookUp, lookups_, index);
    order_.lookingUp(index);
  } catch (const std::system_error& error) {  // no thread to be had: a failure of this family
    order_.setReason(index, std::string("cannot start the resolver: ") + error.what());
  }
}

void Resolution::collect(Clock::time_point now) {
  if (lookups_ == nullptr) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(signal_.get(), &count, sizeof count);
  Lookups::Answer answers[2];
  {
    const std::lock_guard lock(lookups_->mutex);
    for (int i = 0; i < 2; ++i) {
      if (!order_.out(i) || !lookups_->answers[i].done) continue;
      answers[i] = std::exchange(lookups_->answers[i], {true, 0, 0, nullptr});
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (!answers[i].done) continue;
    threads_[i].join();
    std::vector<Endpoint> endpoints;
    for (const addrinfo* a = answers[i].result; a != nullptr; a = a->ai_next) {
      if (a->ai_family != AF_INET6 && a->ai_family != AF_INET) continue;
      endpoints.push_back(endpointOf(a->ai_addr, a->ai_addrlen));
      endpoints.back().known = now;
    }
    if (answers[i].result != nullptr) freeaddrinfo(answers[i].result);
    if (answers[i].rc == EAI_AGAIN) gaveUpAt_[i] = now;
    order_.answered(i, endpoints, answers[i].rc != 0 ? lookupError(answers[i]) : "", now);
  }
}

void AddressOrder::answered(int index, const std::vector<Endpoint>& endpoints,
                            const std::string& reason, Clock::time_point now) {
  families_[index].out = false;
  families_[index].reason = reason;
  for (const Endpoint& endpoint : endpoints) add(endpoint);
  // IPv6 addresses are tried at once; IPv4 ones once the IPv6 lookup is over or has had its
  // head start.
  if (!families_[0].out) {
    readyAt_ = std::min(readyAt_, now);
  } else if (index == 1 && reason.empty()) {
    readyAt_ = std::min(readyAt_, now + kResolutionDelay);
  }
}

void AddressOrder::known(const std::vector<Endpoint>& endpoints) {
  for (const Endpoint& endpoint : endpoints) add(endpoint);
  readyAt_ = Clock::time_point::min();
}

void AddressOrder::add(const Endpoint& endpoint) {
  Family& family = families_[indexOf(endpoint.family())];
  if (!family.wanted) return;
  std::vector<Endpoint>& queue = family.queue;
  if (std::find(queue.begin(), queue.end(), endpoint) == queue.end()) queue.push_back(endpoint);
}

bool AddressOrder::next(Clock::time_point now, Endpoint& out) {
  if (waiting() == 0 || now < readyAt_) return false;
  const int other = 1 - lastIndex_;
  const int index = families_[other].waiting() > 0 ? other : lastIndex_;
  Family& family = families_[index];
  out = family.queue[family.taken++];
  lastIndex_ = index;
  return true;
}

std::string Resolution::failure(const Deadline& deadline) const {
  std::string reasons[2];
  // The resolver's own time out and the limit run out together for a silent name server (its
  // tries take as long as the limit): one that gave up in the last tenth of the limit (at most a
  // second) was beaten by the limit, whichever the thread reported first.
  const Clock::time_point late = deadline.at - std::min<Clock::duration>(deadline.limit / 10, 1s);
  for (int i = 0; i < 2; ++i) {
    if (order_.out(i) || gaveUpAt_[i] >= late) {
      reasons[i] = "no answer within the " + deadline.describe() + " limit";
    } else if (known_) {  // a literal of the other family: what the resolver says of it
      reasons[i] = gai_strerror(EAI_ADDRFAMILY);
    } else {
      reasons[i] = order_.reason(i);
    }
  }
  if (!order_.wanted(0) || !order_.wanted(1))
    return "lookup " + host_ + ": " + reasons[order_.wanted(0) ? 0 : 1];
  if (reasons[0] == reasons[1]) return "lookup " + host_ + ": " + reasons[0];
  return "lookup " + host_ + ": IPv6: " + reasons[0] + "; IPv4: " + reasons[1];
}

std::string Resolution::unanswered(const Deadline& deadline) const {
  if (outstanding() == 0) return "";
  return "lookup " + host_ + ": " + (order_.out(0) ? "IPv6" : "IPv4") + ": no answer within the " +
         deadline.describe() + " limit";
}

}  // namespace zentu
