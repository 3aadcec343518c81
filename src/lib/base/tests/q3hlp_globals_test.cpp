#include "lib/base/q3hlp_globals.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Death tests run in a fresh copy of the program, so the record there starts unopened
// whatever earlier tests of this process did.
class Q3HlpGlobalsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(Q3HlpGlobalsTest, FirstOpenSetsTheRecordUp) {
  Q3HlpGlobalsOpen();
  Q3HlpGlobalsRecord* g = Q3HlpSubGlobals();
  EXPECT_EQ(g, Q3HlpGlobalsRaw());
  EXPECT_TRUE(Q3HlpGlobalsExist());
  EXPECT_EQ(g->stage, kQ3HlpStageRecord);
  EXPECT_GE(g->highestStage, kQ3HlpStageRecord);
  EXPECT_EQ(g->openCount, 1);
  EXPECT_EQ(std::string(g->indent), "\r\n" + std::string(69, '.'));
  ASSERT_NE(g->nameWork, nullptr);
  g->nameWork[kQ3HlpNameWorkSize - 1] = 1;  // the whole area is ours
  Q3HlpGlobalsClose();
}

TEST(Q3HlpGlobalsTest, LaterOpensOnlyCountAndTheLastCloseClears) {
  Q3HlpGlobalsOpen();
  Q3HlpGlobalsSetStage(kQ3HlpStageQtl2Opening);
  Q3HlpGlobalsRecord* g = Q3HlpGlobals();
  g->minPacketSize = 700;
  std::uint8_t* work = g->nameWork;

  Q3HlpGlobalsOpen();
  EXPECT_EQ(g->openCount, 2);
  EXPECT_EQ(g->minPacketSize, 700);
  EXPECT_EQ(g->stage, kQ3HlpStageQtl2Opening);
  EXPECT_EQ(g->nameWork, work);

  Q3HlpGlobalsClose();
  EXPECT_EQ(g->stage, kQ3HlpStageQtl2Opening);
  EXPECT_EQ(g->minPacketSize, 700);

  Q3HlpGlobalsClose();
  EXPECT_EQ(g->openCount, 0);
  EXPECT_EQ(g->stage, kQ3HlpStageNone);
  EXPECT_EQ(g->nameWork, nullptr);
  EXPECT_EQ(g->minPacketSize, 0);
  EXPECT_GE(g->highestStage, kQ3HlpStageQtl2Opening);  // survives the clear
  EXPECT_TRUE(Q3HlpGlobalsExist());
}

TEST(Q3HlpGlobalsTest, UnbalancedCloseDoesNotSpoilTheNextOpen) {
  Q3HlpGlobalsClose();
  Q3HlpGlobalsOpen();
  EXPECT_EQ(Q3HlpGlobalsStage(), kQ3HlpStageRecord);
  Q3HlpGlobalsClose();
  EXPECT_EQ(Q3HlpGlobalsStage(), kQ3HlpStageNone);
}

TEST(Q3HlpGlobalsTest, StagesRiseAndAreLoweredOnlyDownwards) {
  Q3HlpGlobalsOpen();
  Q3HlpGlobalsSetStage(kQ3HlpStageQtl3Open);
  EXPECT_EQ(Q3HlpGlobalsRaw()->highestStage, kQ3HlpStageQtl3Open);
  Q3HlpGlobalsLowerStage(kQ3HlpStageQtl2Opening);
  EXPECT_EQ(Q3HlpGlobalsStage(), kQ3HlpStageQtl2Opening);
  Q3HlpGlobalsLowerStage(kQ3HlpStageQtl2Open);  // never raises
  EXPECT_EQ(Q3HlpGlobalsStage(), kQ3HlpStageQtl2Opening);
  Q3HlpGlobalsSetStage(kQ3HlpStageRecord);
  EXPECT_EQ(Q3HlpGlobalsRaw()->highestStage, kQ3HlpStageQtl3Open);
  Q3HlpGlobalsClose();
}

// Without the start-up lock a thread could return from its open while another's close
// is tearing the record down, and find stage 0.
TEST(Q3HlpGlobalsTest, ConcurrentOpensAndClosesKeepTheRecordConsistent) {
  std::atomic<bool> sawStageZero{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        Q3HlpGlobalsOpen();
        if (Q3HlpGlobalsStage() == kQ3HlpStageNone) sawStageZero = true;
        Q3HlpGlobalsClose();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(sawStageZero);
  EXPECT_EQ(Q3HlpGlobalsRaw()->openCount, 0);
  EXPECT_EQ(Q3HlpGlobalsStage(), kQ3HlpStageNone);
  EXPECT_EQ(Q3HlpGlobalsRaw()->startLock, 0);
}

TEST_F(Q3HlpGlobalsDeathTest, AccessorsStopTheProcessBeforeTheirStage) {
  EXPECT_DEATH(Q3HlpSubGlobals(), "Q3HlpSubGlobals not yet ready!");
  EXPECT_DEATH(Q3HlpGlobals(), "Q3HlpGlobals not yet ready!");
  EXPECT_DEATH(
      {
        Q3HlpGlobalsOpen();
        Q3HlpSubGlobals();  // fine from stage 1
        std::fputs("stage one passed", stderr);
        Q3HlpGlobals();
      },
      "stage one passed.*Q3HlpGlobals not yet ready!");
}

TEST_F(Q3HlpGlobalsDeathTest, FatalWritesAtMost80CharactersAndSkipsExitHandlers) {
  const std::string message = std::string(80, 'm') + "TAIL";
  EXPECT_DEATH(
      {
        std::atexit([] { std::fputs("exit handler ran", stderr); });
        Q3HlpFatal(message.c_str());
      },
      ::testing::AllOf(HasSubstr(std::string(80, 'm')), Not(HasSubstr("TAIL")),
                       Not(HasSubstr("exit handler ran"))));
}

TEST(MemCount, ReadsTheTransportsCountOnlyWhileItsRecordIsUp) {
  EXPECT_EQ(Q3HlpMemCount(), 0u);
  Q3HlpGlobalsOpen();
  Q3HlpGlobalsRaw()->memCount = 7;
  EXPECT_EQ(Q3HlpMemCount(), 7u);
  Q3HlpGlobalsClose();
  EXPECT_EQ(Q3HlpMemCount(), 0u);
}

}  // namespace
