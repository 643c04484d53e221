// A scripted Carbon plaintext receiver on a loopback address, for the sender's table.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "fd.h"

namespace zentu::testing {

// What the receiver does with the one connection it takes.
enum class Receive {
  kUntilEnd,           // read to the sender's end, then close its side, as carbon-cache does
  kUntilEndThenHold,   // read to the sender's end, and keep the connection open
  kNever,              // never read, and keep the connection open
  kResetAtAccept,      // reset the connection as soon as it is taken
  kUntilEndThenReset,  // read to the sender's end, then reset
  // end its own side as soon as the connection is taken, and never read: a receive window of
  // a few KiB holds back the rest of longer lines and the sender's end behind them
  kEndAtAccept
};

class CarbonReceiver {
 public:
  CarbonReceiver(const std::string& address, int port, Receive how);
  ~CarbonReceiver();
  // Waits (bounded) for the connection to be done with and returns what the sender wrote.
  std::string received();

 private:
  void serve();
  bool readToEnd(const Fd& connection);
  Receive how_;
  Fd listener_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::string received_;
  std::thread thread_;
};

}  // namespace zentu::testing
