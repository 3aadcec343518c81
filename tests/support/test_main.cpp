// The one main of the test programs that need no GUI.

#include <gtest/gtest.h>

#include "support/test_setup.h"

int main(int argc, char** argv) {
  pgr::test::SetUpTestProcess();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
