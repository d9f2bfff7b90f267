// The network-namespace tests run in a namespace of the process's own, entered before any thread
// exists: a user namespace can only be entered by a single-threaded process.
#include <gtest/gtest.h>

#include "kzr_test_netns.h"

int main(int argc, char** argv) {
  kzr_test_netns_error = kzr_test_enter_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
