// The HOST -> NODE rule, byte by byte, and the cut of a long node.
#include "node.h"

#include <algorithm>

#include "constants.h"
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

bool nodeCharacter(char c) { return c == '_' || letterDigitOrDash(static_cast<unsigned char>(c)); }

// Levels of ASCII letters, digits, '-' and the extra character (none for '\0'), joined by '.',
// none of them empty.
bool dottedLevels(std::string_view text, char extra) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [extra](char c) {
    return c == '.' || (extra != '\0' && c == extra) ||
           letterDigitOrDash(static_cast<unsigned char>(c));
  });
}

// A host name or IPv4 address: labels of ASCII letters, digits and '-', joined by '.', none of
// them empty.
bool plainName(std::string_view host) { return dottedLevels(host, '\0'); }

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

bool nodeOf(std::string_view host, unsigned port, std::string& node, std::string& failure) {
  if (!nodeOf(host, node, failure)) return false;
  if (port != kPort) node += "__" + std::to_string(port);
  return true;
}

bool nameAllowed(std::string_view name) {
  return !name.empty() && name.size() <= kNodeMost &&
         std::all_of(name.begin(), name.end(), nodeCharacter);
}

bool prefixAllowed(std::string_view prefix) { return dottedLevels(prefix, '_'); }

}  // namespace zentu
