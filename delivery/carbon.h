// Sending metric lines to Carbon's plaintext listener: the CARBON text, and one delivery under
// a deadline.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "deadline.h"

namespace zentu {

inline constexpr unsigned kCarbonPort = 2003;
// The whole delivery, from the lookup to the end of the connection, by default.
inline constexpr std::chrono::milliseconds kCarbonLimit{10'000};
// How long a receiver that keeps the connection open after the lines is watched for a reset
// before the delivery counts as done. A reset answers the lines or the FIN one round trip after
// they reach the peer (well under a millisecond on loopback, a few on a LAN, some 100 ms across
// a continent); 500 ms covers that with room for a peer slow to take its turn. carbon-cache
// closes its side at once on the FIN, so an ordinary delivery never waits this long.
inline constexpr std::chrono::milliseconds kCarbonGrace{500};

// Carbon's listener: host brackets removed, its port.
struct CarbonAddress {
  std::string host;
  unsigned port = kCarbonPort;
  // The address as connecting takes it and failures name it: "127.0.0.1:2003", "[::1]:2003".
  std::string address() const;
};

// Reads CARBON: NAME, NAME:PORT, [IPV6] or [IPV6]:PORT, the port from 1 to 65535 and
// kCarbonPort when none is given. On a refusal, failure says why.
bool parseCarbon(std::string_view text, CarbonAddress& out, std::string& failure);

// Connects to carbon as the probe connects to a whois server (every address of the name, raced),
// writes lines in one write, closes the write side and waits for Carbon to close its own in
// answer, or, for a receiver that keeps the connection open, for grace without a reset; all by
// deadline. Anything else (a refusal, a reset, a close of Carbon's that came before it had our
// end, the deadline) is a failure, worded as the front ends report it: "could not send the metrics to Carbon at [::1]:2003: Connection reset by peer", naming the
// address connected to, or before a connection the address given.
bool sendToCarbon(const CarbonAddress& carbon, std::string_view lines, const Deadline& deadline,
                  std::string& failure, std::chrono::milliseconds grace = kCarbonGrace);

}  // namespace zentu
