// The one main of the test programs that need no GUI.

#include <gtest/gtest.h>

#include "support/sem_free_check.h"
#include "support/test_setup.h"

int main(int argc, char** argv) {
  pgr::test::SetUpTestProcess();
  ::testing::InitGoogleTest(&argc, argv);
  pgr::test::InstallSemFreeCheck();
  return pgr::test::SemFreeCheckStatus(RUN_ALL_TESTS());
}
