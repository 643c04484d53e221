// The connect race against loopback servers in the sandbox: a failed attempt gives way at
// once, and the connection carries keep-alive and the address that connected.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "connect.h"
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
  EXPECT_EQ(connection.address, "127.0.0.1:43");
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

}  // namespace
}  // namespace zentu::testing
