// Takes systemd's listener or binds one.
#include "listener.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include "host_port.h"

namespace zentu {

// The connections the kernel holds before the server accepts them.
constexpr int kBacklog = 128;

Fd openListener(const std::string& address, std::string& where, std::string& why) {
  // The argument 1 makes sd_listen_fds clear systemd's variables from the environment, so a second
  // call would find no socket. A negative result, an error, is treated like none passed and leads
  // to binding the address.
  const int passed = sd_listen_fds(1);
  if (passed > 0) {
    if (passed == 1 && sd_is_socket(SD_LISTEN_FDS_START, AF_UNSPEC, SOCK_STREAM, 1) > 0) {
      where = "the socket systemd passed";
      return Fd(SD_LISTEN_FDS_START);
    }
    why =
        "systemd passed " + std::to_string(passed) + " sockets; one listening TCP socket is needed";
    return Fd();
  }
  HostPort split;
  std::string failure;
  unsigned port = 0;
  // port serves only to prove the number valid; getaddrinfo gets the text.
  if (!splitHostPort(address, split, failure) || !portNumber(split.port, port)) {
    why = "--web.listen-address: '" + address + "' is not HOST:PORT or [IPV6]:PORT";
    return Fd();
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // A null host together with AI_PASSIVE yields the wildcard addresses.
  const int looked = getaddrinfo(split.host.empty() ? nullptr : split.host.c_str(),
                                 split.port.c_str(), &hints, &found);
  if (looked != 0) {
    why = "--web.listen-address: " + address + ": " + gai_strerror(looked);
    return Fd();
  }
  // With no host, the IPv6 wildcard takes IPv4 as well.
  const addrinfo* use = found;
  // With a host given the loop does not run, and the first result is the only one tried.
  for (const addrinfo* each = found; split.host.empty() && each != nullptr; each = each->ai_next)
    if (each->ai_family == AF_INET6) use = each;
  Fd fd(socket(use->ai_family, use->ai_socktype | SOCK_CLOEXEC, 0));
  const int on = 1, off = 0;
  // Each step runs only if those before it succeeded. IPV6_V6ONLY is cleared before bind, as it
  // cannot be changed afterwards.
  const bool listening =
      fd.valid() && setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      (use->ai_family != AF_INET6 || !split.host.empty() ||
       setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) &&
      bind(fd.get(), use->ai_addr, use->ai_addrlen) == 0 && listen(fd.get(), kBacklog) == 0;
  // use points into this list, so it is freed only after bind.
  freeaddrinfo(found);
  if (!listening) {
    why = "cannot listen on " + address + ": " + std::strerror(errno);
    return Fd();
  }
  where = address;
  return fd;
}

}  // namespace zentu
