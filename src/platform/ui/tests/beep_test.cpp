// MessageBeep: every kind is logged in call order, from any thread, and the log stays
// bounded however long the program beeps.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QCoreApplication>

#include "platform/ui/beep.h"
#include "platform/ui/msgbox.h"

namespace pgr::ui {
namespace {

class UiBeep : public ::testing::Test {
 protected:
  void SetUp() override { ClearBeepLog(); }
  void TearDown() override {
    QCoreApplication::processEvents();  // plays what a worker queued
    ClearBeepLog();
  }
};

TEST_F(UiBeep, KindsAreLoggedInOrderAndClearedOnRequest) {
  EXPECT_EQ(MessageBeep(MB_ICONHAND), TRUE);
  EXPECT_EQ(MessageBeep(kSimpleBeep), TRUE);
  EXPECT_EQ(MessageBeep(MB_OK), TRUE);
  EXPECT_EQ(BeepLog(), (std::vector<UINT>{MB_ICONHAND, kSimpleBeep, MB_OK}));
  ClearBeepLog();
  EXPECT_TRUE(BeepLog().empty());
}

TEST_F(UiBeep, AWorkersBeepIsLoggedWhenCalled) {
  MessageBeep(MB_ICONQUESTION);
  std::thread worker([] { MessageBeep(MB_ICONEXCLAMATION); });
  worker.join();
  EXPECT_EQ(BeepLog(), (std::vector<UINT>{MB_ICONQUESTION, MB_ICONEXCLAMATION}));
}

TEST_F(UiBeep, TheLogKeepsTheNewestEntriesOnly) {
  for (UINT i = 0; i < kBeepLogLimit + 5; ++i) MessageBeep(i);
  const std::vector<UINT> log = BeepLog();
  ASSERT_EQ(log.size(), kBeepLogLimit);
  EXPECT_EQ(log.front(), 5u);
  EXPECT_EQ(log.back(), static_cast<UINT>(kBeepLogLimit + 4));
}

}  // namespace
}  // namespace pgr::ui
