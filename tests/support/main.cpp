// The entry of every test binary that runs in the sandbox: the sandbox first, then the tests.
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "sandbox.h"

int main(int argc, char** argv) {
  // Namespaces first: a user namespace can only be entered while the process has one thread.
  // A failure is reported by each test that needs the sandbox.
  [[maybe_unused]] const std::string sandbox = zentu::testing::enterSandbox();
  // A check runs with TZ=UTC0 (environment()): its log header is expected in the same zone,
  // whatever zone the tests were started in.
  setenv("TZ", "UTC0", 1);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
