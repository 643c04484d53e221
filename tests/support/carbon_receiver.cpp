// The scripted Carbon receiver: one connection, served in a thread with a bounded life.
#include "carbon_receiver.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace zentu::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Fd listenOn(const std::string& address, int port) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(sockaddr_in);
  const bool six = address.find(':') != std::string::npos;
  if (six) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
  }
  Fd fd(socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (six) setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      listen(fd.get(), 16) != 0) {
    ADD_FAILURE() << "listening on " << address << " port " << port << ": " << std::strerror(errno);
    return Fd();
  }
  return fd;
}

bool readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

void resetOnClose(const Fd& fd) {
  const linger abortive{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

}  // namespace

CarbonReceiver::CarbonReceiver(const std::string& address, int port, Receive how)
    : how_(how), listener_(listenOn(address, port)) {
  thread_ = std::thread([this] { serve(); });
}

CarbonReceiver::~CarbonReceiver() {
  stop_ = true;
  thread_.join();
}

std::string CarbonReceiver::received() {
  const auto by = Clock::now() + 20s;
  while (!done_ && Clock::now() < by) std::this_thread::sleep_for(10ms);
  return received_;
}

// Reads until the sender ends its side; false when the receiver is stopped or times out first.
bool CarbonReceiver::readToEnd(const Fd& connection) {
  const auto by = Clock::now() + 20s;
  char buffer[4096];
  while (!stop_ && Clock::now() < by) {
    if (!readable(connection.get(), 20ms)) continue;
    const ssize_t n = recv(connection.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    received_.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

void CarbonReceiver::serve() {
  const auto until = Clock::now() + 30s;
  while (listener_.valid() && !stop_ && Clock::now() < until && !readable(listener_.get(), 20ms)) {
  }
  Fd connection;
  if (listener_.valid() && !stop_ && Clock::now() < until)
    connection = Fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.valid()) {
    done_ = true;
    return;
  }
  if (how_ == Receive::kResetAtAccept) {
    resetOnClose(connection);
    connection.close();
  } else if (how_ != Receive::kNever) {
    readToEnd(connection);
    if (how_ == Receive::kUntilEndThenReset) resetOnClose(connection);
    if (how_ != Receive::kUntilEndThenHold) connection.close();
  }
  done_ = true;
  while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(10ms);
}

}  // namespace zentu::testing
