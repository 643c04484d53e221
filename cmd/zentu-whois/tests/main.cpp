// The end-to-end test binaries' entry: the sandbox first, then the tests.
#include <string>

#include <gtest/gtest.h>

#include "run.h"
#include "sandbox.h"

int main(int argc, char** argv) {
  // Namespaces first: a user namespace can only be entered while the process has one thread.
  const std::string sandbox = zentu::testing::enterSandbox();
  zentu::testing::setProgramPath(PROGRAM_PATH);  // the executable under test
  ::testing::InitGoogleTest(&argc, argv);
  (void)sandbox;
  return RUN_ALL_TESTS();
}
