// The exchange's steps by themselves, apart from the connect race: sending the query.
#include "exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include "run.h"
#include "sandbox.h"
#include "servers.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

// A peer that has reset the connection is reported on send, and a second send does not raise
// SIGPIPE (the child runs with the default action, so a signal would end it).
TEST(Send, ReportsAResetPeerWithoutASignal) {
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedServer server("127.0.0.2", {.resetAtAccept = true});
  signal(SIGPIPE, SIG_DFL);  // a send that raised SIGPIPE would end this test process
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(43);
  inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  pollfd p{fd.get(), POLLRDHUP, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);  // the reset has arrived
  const Deadline by{Clock::now() + 1s, 1s};
  std::string first, second;
  EXPECT_FALSE(sendQuery(fd.get(), "alive@whois\r\n", by, first));
  EXPECT_FALSE(sendQuery(fd.get(), "alive@whois\r\n", by, second));
  EXPECT_EQ(first, "Connection reset by peer");
  EXPECT_EQ(second, "Broken pipe");
}

}  // namespace
}  // namespace zentu::testing
