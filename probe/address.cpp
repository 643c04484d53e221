// The address rule: the port appended, and the locale to read the name in.
#include "address.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>

#include <langinfo.h>

namespace zentu {
namespace {

void readNameInTheLocale(std::string_view server) {
  if (std::none_of(server.begin(), server.end(), [](unsigned char c) { return c >= 0x80; })) return;
  readNamesAsUtf8();
}

}  // namespace

void readNamesAsUtf8() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

std::string whoisAddress(std::string_view server, unsigned port) {
  std::string address(server);
  address += ':';
  address += std::to_string(port);
  return address;
}

std::string serverAddress(std::string_view server, unsigned port) {
  std::string address = whoisAddress(server, port);
  readNameInTheLocale(address);
  return address;
}

}  // namespace zentu
