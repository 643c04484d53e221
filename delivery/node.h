// The HOST -> NODE rule of the metric front ends: the one path level (Graphite) and file name
// part (the textfile) that stands for a whois server's text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentu {

// NODE stands for HOST one-to-one, in ASCII letters, digits, '-' and '_':
// - a HOST of ASCII letters, digits, '-' and '.' without an empty label (not beginning or ending
//   with '.', no "..": a host name or an IPv4 address) has its dots made '_': whois.example.net
//   gives whois_example_net, whois-1 stays whois-1;
// - any other HOST gives '_' and then HOST with every byte other than an ASCII letter, digit or
//   '-' written as '_' and two lower-case hex digits: whois_example.net gives
//   _whois_5fexample_2enet, [::1] gives __5b_3a_3a1_5d.
// A node of the first form never begins with '_', never holds "__" and never ends with '_', so no
// two server texts share a node, a port's "__PORT" after it is never part of another node, and
// whatever HOST holds, the node cannot add a path level or end a line of the protocol.
// A node longer than kNodeMost characters (a name of more than 200 bytes, or of about 70 bytes
// outside ASCII) is cut to its first kNodeKept characters, then '-' and the SHA-256 of HOST in
// lower-case hex: 201 characters, so that a cut node is never an uncut one and no path level or
// file name made from it comes near the file system's limit of 255 bytes.
inline constexpr std::size_t kNodeMost = 200;
inline constexpr std::size_t kNodeKept = 136;

// HOST checked and its node in node. HOST must be UTF-8 text (it is also the value of the
// server label), not empty (nor "[]"), without control characters, bidirectional marks or '/'
// (which no host name or address has; a systemd instance made without systemd-escape turns each
// '-' into one). On a refusal, failure says why, as the front ends report it after their name.
bool nodeOf(std::string_view host, std::string& node, std::string& failure);

// The node of a probe of HOST on port: HOST's node, followed by "__PORT" (after any cut) for a
// port other than 43: whois.example.net on 4321 gives whois_example_net__4321.
bool nodeOf(std::string_view host, unsigned port, std::string& node, std::string& failure);

// What a --name may be, which is the node outright: 1 to kNodeMost ASCII letters, digits, '-'
// and '_'.
bool nameAllowed(std::string_view name);

// What a --prefix may be, before "zentu.whois": one or more levels of ASCII letters, digits,
// '-' and '_', joined by '.' (no empty level).
bool prefixAllowed(std::string_view prefix);

}  // namespace zentu
