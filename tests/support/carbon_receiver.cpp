// The scripted Carbon receiver: one connection, served in a thread with a bounded life.
#include "carbon_receiver.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "servers.h"

namespace zentu::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

CarbonReceiver::CarbonReceiver(const std::string& address, int port, Receive how)
    : how_(how), listener_(listenOn(address, 16, port)) {
  // The connections taken inherit the buffer, and with it the window they offer.
  const int small = 2048;
  if (how_ == Receive::kEndAtAccept)
    setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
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
    abortOnClose(connection);
    connection.close();
  } else if (how_ == Receive::kEndAtAccept) {
    shutdown(connection.get(), SHUT_WR);
  } else if (how_ != Receive::kNever) {
    readToEnd(connection);
    if (how_ == Receive::kUntilEndThenReset) abortOnClose(connection);
    if (how_ != Receive::kUntilEndThenHold) connection.close();
  }
  done_ = true;
  while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(10ms);
}

}  // namespace zentu::testing
