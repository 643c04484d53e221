// Resolution of the server's host under a deadline: one lookup per address family, each in its
// own thread, handing out the addresses in the order to try them as they arrive.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "deadline.h"
#include "fd.h"
#include "host_port.h"

namespace zentu {

// One TCP address to try.
struct Endpoint {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
  Clock::time_point known{};  // when the address became known
  bool operator==(const Endpoint& other) const;
};

// The addresses known so far, in the order to try them, as a function of the lookups' answers and
// when they came, apart from the lookups themselves: IPv6 first, the families alternating, each
// in the resolver's order, duplicates dropped. An IPv4 answer waits up to kResolutionDelay for
// the IPv6 one before its addresses are used. Families are indexed 0 for IPv6, 1 for IPv4.
class AddressOrder {
 public:
  // The family is neither looked up nor used.
  void unwanted(int index) { families_[index].wanted = false; }
  bool wanted(int index) const { return families_[index].wanted; }
  // The family's lookup has started, or ended at now with its addresses (none, with why, when it
  // failed).
  void lookingUp(int index) { families_[index].out = true; }
  void answered(int index, const std::vector<Endpoint>& endpoints, const std::string& reason,
                Clock::time_point now);
  // Addresses known without a lookup, all ready at once.
  void known(const std::vector<Endpoint>& endpoints);

  // The next address to try, when one may be tried now.
  bool next(Clock::time_point now, Endpoint& out);
  // When the addresses waiting may be tried (the end of the resolution delay).
  Clock::time_point readyAt() const { return readyAt_; }
  // Addresses known and not yet handed out.
  std::size_t waiting() const { return families_[0].waiting() + families_[1].waiting(); }
  // Lookups still out, and whether the family's is.
  int outstanding() const { return families_[0].out + families_[1].out; }
  bool out(int index) const { return families_[index].out; }
  // Why the family's finished lookup gave no address.
  const std::string& reason(int index) const { return families_[index].reason; }
  void setReason(int index, std::string reason) { families_[index].reason = std::move(reason); }

 private:
  void add(const Endpoint& endpoint);

  // One address family's lookup and the addresses it gave.
  struct Family {
    bool wanted = true;           // looked up and used
    bool out = false;             // its lookup still running
    std::string reason;           // why a finished lookup gave no address
    std::vector<Endpoint> queue;  // in arrival order
    std::size_t taken = 0;        // how many have been handed out
    std::size_t waiting() const { return queue.size() - taken; }
  };

  Family families_[2];  // IPv6, IPv4
  int lastIndex_ = 1;   // so that IPv6 goes first
  Clock::time_point readyAt_ = Clock::time_point::max();
};

struct Lookups;  // what the lookup threads share with the resolution

// The addresses of one host. Literal addresses and the empty host are known at once, without
// the system resolver; a name is looked up for IPv6 and IPv4 apart, so that a family whose
// lookup is slow or broken cannot hold up or discard the other's answer. Addresses are handed
// out in the AddressOrder.
// Names go to the resolver as the system's own tools send them: a name in the locale's
// characters is looked up by its ASCII form (AI_IDN).
class Resolution {
 public:
  Resolution() = default;
  Resolution(const Resolution&) = delete;
  Resolution& operator=(const Resolution&) = delete;
  // Lookups still out are abandoned to their threads, which free what they get.
  ~Resolution();

  // Starts resolving where, over one family only when family is AF_INET or AF_INET6. False,
  // with why, only when no lookup can be started at all.
  bool start(const HostPort& where, int family, std::string& failure);

  // Whether the host is one literal address, which a failure need not name again.
  bool literal() const { return literal_; }

  // Readable when a lookup has finished; -1 when none is out.
  int signal() const { return outstanding() > 0 ? signal_.get() : -1; }
  // Takes in the lookups that have finished by now.
  void collect(Clock::time_point now);

  // The next address to try, when one may be tried now.
  bool next(Clock::time_point now, Endpoint& out) { return order_.next(now, out); }
  // When the addresses waiting may be tried (the end of the resolution delay).
  Clock::time_point readyAt() const { return order_.readyAt(); }
  // Addresses known and not yet handed out.
  std::size_t waiting() const { return order_.waiting(); }
  // Lookups still out.
  int outstanding() const { return order_.outstanding(); }

  // Why no address came: "lookup HOST: WHY", naming each family when their reasons differ. A
  // lookup still out, or one that gave up for want of an answer near the deadline, had no answer
  // within the limit.
  std::string failure(const Deadline& deadline) const;
  // The lookups still out at the deadline, for a failure that also lists attempts; "" if none.
  std::string unanswered(const Deadline& deadline) const;

 private:
  void startLookup(int index);

  std::string host_;
  std::shared_ptr<Lookups> lookups_;
  Fd signal_;
  std::thread threads_[2];  // IPv6, IPv4
  AddressOrder order_;
  bool literal_ = false;
  bool known_ = false;  // the addresses came without a lookup
  // When each family's lookup gave up for want of an answer ("try again"), if it did.
  Clock::time_point gaveUpAt_[2] = {Clock::time_point::min(), Clock::time_point::min()};
};

}  // namespace zentu
