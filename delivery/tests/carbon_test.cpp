// The Carbon sender: CARBON's forms and refusals, and one delivery against scripted loopback
// receivers, each row naming what the receiver does and what the sender must report.
#include "carbon.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "carbon_receiver.h"
#include "sandbox.h"
#include "servers.h"

namespace zentu {
namespace {

using namespace std::chrono_literals;
using testing::Receive;

// An empty failure marks a text that must be taken, and only then are host and port compared;
// refused rows leave both at their defaults.
struct ParseCase {
  std::string text;
  std::string host{};
  unsigned port = 0;
  std::string failure{};
};

TEST(Carbon, Parse) {
  // The opening shared by the refusals of form; each row adds its own text and the closing quote.
  const std::string forms = "CARBON must be NAME, NAME:PORT, [IPV6] or [IPV6]:PORT, not '";
  // The rows keep two refusals apart. "20x3", "-1" and the six digits of "200300" are refused as a
  // form, while "0", "00000" and "65536" have the form but miss the range. Leading zeros are
  // allowed, so "02003" is 2003. An IPv6 address needs its brackets, as the colons of "::1:2003"
  // would not show where a port begins.
  const ParseCase cases[] = {
      {.text = "127.0.0.1:2003", .host = "127.0.0.1", .port = 2003},
      {.text = "carbon.example", .host = "carbon.example", .port = 2003},
      {.text = "carbon.example:2004", .host = "carbon.example", .port = 2004},
      {.text = "[::1]", .host = "::1", .port = 2003},
      {.text = "[::1]:1", .host = "::1", .port = 1},
      {.text = "[2001:db8::5]:65535", .host = "2001:db8::5", .port = 65535},
      {.text = "[carbon.example]:2003", .host = "carbon.example", .port = 2003},
      {.text = "carbon:02003", .host = "carbon", .port = 2003},
      {.text = "::1", .failure = forms + "::1'"},
      {.text = "::1:2003", .failure = forms + "::1:2003'"},
      {.text = "", .failure = forms + "'"},
      {.text = ":2003", .failure = forms + ":2003'"},
      {.text = "carbon:", .failure = forms + "carbon:'"},
      {.text = "[::1]:", .failure = forms + "[::1]:'"},
      {.text = "[]:2003", .failure = forms + "[]:2003'"},
      {.text = "[::1", .failure = forms + "[::1'"},
      {.text = "[::1]2003", .failure = forms + "[::1]2003'"},
      {.text = "carbon]:2003", .failure = forms + "carbon]:2003'"},
      {.text = "carbon:20x3", .failure = forms + "carbon:20x3'"},
      {.text = "carbon:-1", .failure = forms + "carbon:-1'"},
      {.text = "carbon:200300", .failure = forms + "carbon:200300'"},
      {.text = "carbon/x:2003", .failure = forms + "carbon/x:2003'"},
      {.text = "carbon:0", .failure = "CARBON's port must be 1 to 65535, not 0"},
      {.text = "carbon:00000", .failure = "CARBON's port must be 1 to 65535, not 00000"},
      {.text = "[::1]:65536", .failure = "CARBON's port must be 1 to 65535, not 65536"},
  };
  for (const ParseCase& row : cases) {
    // Starts from values that no row expects, so a parse that leaves a field alone is noticed:
    // "carbon.example" must set port 2003 itself and not keep the 9.
    CarbonAddress carbon{.host = "untouched", .port = 9};
    std::string failure;
    const bool taken = parseCarbon(row.text, carbon, failure);
    EXPECT_EQ(taken, row.failure.empty()) << row.text;
    EXPECT_EQ(failure, row.failure) << row.text;
    if (taken) {
      EXPECT_EQ(carbon.host, row.host) << row.text;
      EXPECT_EQ(carbon.port, row.port) << row.text;
    }
  }
  // The brackets that parsing removes come back for a host with colons, and a plain name gets
  // none.
  EXPECT_EQ((CarbonAddress{.host = "::1", .port = 2003}).address(), "[::1]:2003");
  EXPECT_EQ((CarbonAddress{.host = "carbon", .port = 4}).address(), "carbon:4");
}

// Serves both as the lines sent by default and as the text the receiver must have read, so a row
// that changes one usually has to set the other.
constexpr const char* kLines =
    "zentu.whois.whois_test.available 1 1715954589\nzentu.whois.whois_test.duration 3 "
    "1715954589\n";

// By default a receiver on IPv4 loopback at Carbon's port that reads until the sender's end.
struct Receiver {
  std::string address = "127.0.0.1";
  int port = 2003;
  Receive how = Receive::kUntilEnd;
};

// The defaults describe an ordinary successful delivery, so each row names only what departs from
// it.
struct SendCase {
  const char* name;
  testing::Loopback loopback{};  // the hosts and listeners that never accept
  // With std::nullopt no receiver is started, and the received text is not compared.
  std::optional<Receiver> receiver = Receiver{};
  std::string carbon = "127.0.0.1:2003";
  std::string lines = kLines;
  // Longer than the default grace, so a receiver that stays open can be accepted before the
  // deadline. The row with a 300 ms limit turns this round, and the deadline comes first.
  std::chrono::milliseconds limit = 10s;
  std::chrono::milliseconds grace = 5s;  // long, so that a reset always lands within it
  std::string failure{};                 // "" for a delivery
  std::string received = kLines;         // what the receiver read
  bool beforeGrace = false;              // the delivery ends well before the grace
};

TEST(Carbon, Send) {
  if (!testing::sandboxReady()) return;
  const std::string at = "could not send the metrics to Carbon at ";
  // A receiver that never reads still gives a success for the short lines, because the kernel's
  // buffers take them and no reset follows within 200 ms. The 16 << 20 row sends 16,777,216 bytes,
  // more than those buffers hold, so the write itself runs into the 300 ms limit. Failures name
  // the address connected to or, where no connection came about, the address given.
  const SendCase cases[] = {
      {.name = "receiver closes at the end", .grace = 30s, .beforeGrace = true},
      {.name = "IPv6 receiver",
       .receiver = Receiver{.address = "::1"},
       .carbon = "[::1]",
       .grace = 30s,
       .beforeGrace = true},
      {.name = "receiver keeps the connection open",
       .receiver = Receiver{.how = Receive::kUntilEndThenHold},
       .grace = 200ms},
      {.name = "receiver never reads",
       .receiver = Receiver{.how = Receive::kNever},
       .grace = 200ms,
       .received = ""},
      {.name = "receiver never reads, more than the buffers hold",
       .receiver = Receiver{.how = Receive::kNever},
       .lines = std::string(16 << 20, 'x'),
       .limit = 300ms,
       .failure = at + "127.0.0.1:2003: the lines were not taken within the 300 ms limit",
       .received = ""},
      {.name = "open receiver past the deadline",
       .receiver = Receiver{.how = Receive::kUntilEndThenHold},
       .limit = 300ms,
       .failure = at + "127.0.0.1:2003: the connection did not end within the 300 ms limit"},
      {.name = "reset at accept",
       .receiver = Receiver{.how = Receive::kResetAtAccept},
       .failure = at + "127.0.0.1:2003: Connection reset by peer",
       .received = ""},
      {.name = "reset after the lines",
       .receiver = Receiver{.how = Receive::kUntilEndThenReset},
       .failure = at + "127.0.0.1:2003: Connection reset by peer"},
      // Carbon's end before ours cannot mean that it read the lines: longer lines than its
      // window takes hold our own end back, so that Carbon's comes first on any machine.
      {.name = "receiver ends its side at accept and never reads",
       .receiver = Receiver{.how = Receive::kEndAtAccept},
       .lines = std::string(32 << 10, 'x'),
       .failure = at + "127.0.0.1:2003: the connection was closed before the lines were read",
       .received = ""},
      {.name = "refused",
       .receiver = std::nullopt,
       .failure = at + "127.0.0.1:2003: Connection refused"},
      {.name = "refused over IPv6",
       .receiver = std::nullopt,
       .carbon = "[::1]:2003",
       .failure = at + "[::1]:2003: Connection refused"},
      {.name = "full accept queue",
       .loopback = {.dead = {"127.0.0.1"}},
       .receiver = std::nullopt,
       .carbon = "127.0.0.1:43",
       .limit = 300ms,
       .failure = at + "127.0.0.1:43: no answer within the 300 ms limit"},
      {.name = "dead first address, live second",
       .loopback = {.dead = {"::1"}},
       .receiver = Receiver{.port = 43},
       .carbon = "dead-first.test:43"},
      // The first address answers its SYN's first retransmission, a second after it is sent: the
      // second address, tried a stagger of 250 ms later, has the lines long before then.
      {.name = "slow first address, live second",
       .loopback = {.roomAfterASyn = {"::1"}},
       .receiver = Receiver{.port = 43},
       .carbon = "dead-first.test:43"},
      {.name = "refused first address, live second",
       .receiver = Receiver{.port = 2003},
       .carbon = "dead-first.test"},
      {.name = "both addresses refused",
       .receiver = std::nullopt,
       .carbon = "dead-first.test",
       .failure = at + "dead-first.test:2003: connect to [::1]:2003: Connection refused; connect "
                       "to 127.0.0.1:2003: Connection refused"},
      {.name = "name unknown",
       .receiver = std::nullopt,
       .carbon = "nowhere.test",
       .failure = at + "nowhere.test:2003: lookup nowhere.test: Name or service not known"},
  };
  for (const SendCase& row : cases) {
    // Built anew for each row and declared before the receiver, so the hosts and listeners are in
    // place first and are taken down last.
    testing::Stage stage(row.loopback);
    std::optional<testing::CarbonReceiver> receiver;
    // The receiver has to exist before the sender starts, or the connection would be refused.
    if (row.receiver)
      receiver.emplace(row.receiver->address, row.receiver->port, row.receiver->how);
    CarbonAddress carbon;
    std::string failure;
    // The carbon text of each row goes through parseCarbon too, so "[::1]" and "dead-first.test"
    // also rely on the default port. A text that does not parse is a mistake in the table and ends
    // the test.
    ASSERT_TRUE(parseCarbon(row.carbon, carbon, failure)) << failure;
    const auto started = Clock::now();
    // The limit goes in twice, as the moment it ends and as its length; the expected failures
    // quote the length, as in "within the 300 ms limit".
    const bool sent =
        sendToCarbon(carbon, row.lines, {Clock::now() + row.limit, row.limit}, failure, row.grace);
    // Measured before received() is asked for, so that only the sending is timed.
    const auto took = Clock::now() - started;
    EXPECT_EQ(sent, row.failure.empty()) << row.name;
    // Also checked for deliveries, where the text must be empty.
    EXPECT_EQ(failure, row.failure) << row.name;
    // Rows with this flag have a grace of 30 s and a limit of 10 s. A sender that waited for the
    // grace would meet the deadline first and fail, so success there already needs the receiver's
    // own close.
    if (row.beforeGrace) {
      EXPECT_LT(took, row.grace) << row.name;
    }
    if (receiver) {
      // A true result alone would not show that the lines arrived whole; here they are compared
      // byte for byte with what the receiver read.
      EXPECT_EQ(receiver->received(), row.received) << row.name;
    }
    // Aimed at the row with the slow first address: the lines must have gone over the second
    // address, and the first must not have ended up with a connection as well.
    EXPECT_FALSE(stage.roomTaken()) << row.name << ": the first address had the connection";
  }
}

}  // namespace
}  // namespace zentu
