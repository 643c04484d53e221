// The HOST -> NODE rule, byte by byte, and the cut of a long node.
#include "node.h"

#include <algorithm>

#include "hex.h"
#include "printable.h"
#include "sha256.h"

namespace zentu {
namespace {

bool letterDigitOrDash(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Why HOST is refused, or "".
const char* refusal(std::string_view host) {
  const TextFault fault = textFault(host);
  if (fault == TextFault::kNotUtf8)
    return "HOST must be UTF-8 text: it is the value of the server label";
  if (host.empty() || host == "[]") return "HOST must not be empty";
  if (fault == TextFault::kControl) return "HOST must not contain control characters";
  if (fault == TextFault::kBidirectional) return "HOST must not contain bidirectional marks";
  if (host.find('/') != std::string_view::npos)
    return "HOST must not contain '/', which no host name or address has (a systemd instance "
           "name is made with systemd-escape)";
  return "";
}

// A host name or IPv4 address: ASCII letters, digits, '-' and '.', not beginning with '.'.
bool plainName(std::string_view host) {
  return host.front() != '.' && std::all_of(host.begin(), host.end(), [](char c) {
           return c == '.' || letterDigitOrDash(static_cast<unsigned char>(c));
         });
}

std::string escaped(std::string_view host) {
  std::string node = "_";
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (letterDigitOrDash(byte)) {
      node += c;
      continue;
    }
    node += '_';
    appendHex(node, byte);
  }
  return node;
}

}  // namespace

bool nodeOf(std::string_view host, std::string& node, std::string& failure) {
  failure = refusal(host);
  if (!failure.empty()) return false;
  if (plainName(host)) {
    node = host;
    std::replace(node.begin(), node.end(), '.', '_');
  } else {
    node = escaped(host);
  }
  if (node.size() > kNodeMost) node = node.substr(0, kNodeKept) + "-" + sha256Hex(host);
  return true;
}

}  // namespace zentu
