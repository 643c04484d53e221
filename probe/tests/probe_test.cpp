// The probe's own steps, apart from any front end: connecting and sending.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include "connect.h"
#include "exchange.h"
#include "run.h"
#include "sandbox.h"
#include "servers.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

// A failed attempt starts the next one at once, not after the attempt delay: with a delay far
// longer than the test allows, a refused first address must still give way to the second.
TEST(Connect, TriesTheNextAddressAtOnceWhenOneFails) {
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedServer server("127.0.0.1", kAliveReply);
  Connection connection;
  const auto started = Clock::now();
  EXPECT_TRUE(connectTo("dead-first.test:43", {started + 30s, 30s}, 20s, {}, connection))
      << connection.failure;
  EXPECT_LT(Clock::now() - started, 10s);
}

// The open connection carries keep-alive: on, 15 s idle, 15 s between probes.
TEST(Connect, SwitchesKeepAliveOn) {
  if (!sandboxReady()) GTEST_SKIP();
  ScriptedServer server("127.0.0.2", kAliveReply);
  Connection connection;
  ASSERT_TRUE(connectTo("127.0.0.2:43", {Clock::now() + 5s, 5s}, 250ms, {}, connection))
      << connection.failure;
  int on = 0, idle = 0, interval = 0;
  socklen_t length = sizeof(int);
  getsockopt(connection.fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, &length);
  getsockopt(connection.fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
  getsockopt(connection.fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 15);
  EXPECT_EQ(interval, 15);
}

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
