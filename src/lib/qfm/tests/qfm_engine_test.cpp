// The engine's start-up record (refused unless its format is right, then copied whole and
// kept until shutdown) and the delivery of its reports to whoever the record and the session
// call-backs name.

#include "lib/qfm/qfm_engine.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class QfmEngine : public ::testing::Test {
 protected:
  void SetUp() override { QfmResetForTesting(); }
  void TearDown() override { QfmResetForTesting(); }
};

const QfmNotification* g_seen = nullptr;
std::uint32_t Record(const QfmNotification* record) {
  g_seen = record;
  return 5;
}

TEST_F(QfmEngine, RefusesAWrongFormatAndCopiesARightRecordWholeOnce) {
  QfmConfig config{};
  config.format = 255;
  EXPECT_EQ(QfmInit(&config), 1u);
  EXPECT_EQ(QfmInit(nullptr), 1u);
  EXPECT_FALSE(QfmGetEngineState().initialised);

  std::memset(&config, 0xA5, sizeof config);
  config.format = kQfmConfigFormat;
  config.mode = 3;
  ASSERT_EQ(QfmInit(&config), 0u);
  config.maxSessions = 1;  // the engine holds its own copy
  const QfmEngineState state = QfmGetEngineState();
  EXPECT_TRUE(state.initialised);
  EXPECT_EQ(state.furtherSetUpSteps, 1);
  EXPECT_EQ(state.config.maxSessions, 0xA5A5A5A5u);
  EXPECT_EQ(state.config.reserved2[6], 0xA5);
  EXPECT_EQ(QfmInit(&config), 2u) << "a second start-up is refused";

  QfmShutdown();
  EXPECT_FALSE(QfmGetEngineState().initialised);
  EXPECT_EQ(QfmGetEngineState().shutdowns, 1);
}

TEST_F(QfmEngine, TheFurtherSetUpStepRunsForModesOneAndThreeOnly) {
  for (const std::uint8_t mode : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    QfmResetForTesting();
    QfmConfig config{};
    config.format = kQfmConfigFormat;
    config.mode = mode;
    ASSERT_EQ(QfmInit(&config), 0u);
    EXPECT_EQ(QfmGetEngineState().furtherSetUpSteps, mode == 1 || mode == 3 ? 1 : 0);
  }
}

TEST_F(QfmEngine, ReportsReachTheRecordsCallBackOnlyWhileInitialised) {
  QfmNotification record;
  record.kind = kQfmNotifyTransferStatus;
  g_seen = nullptr;
  EXPECT_EQ(QfmDeliverNotification(record), 0u);
  EXPECT_EQ(g_seen, nullptr);

  QfmConfig config{};
  config.format = kQfmConfigFormat;
  config.notify = &Record;
  ASSERT_EQ(QfmInit(&config), 0u);
  EXPECT_EQ(QfmDeliverNotification(record), 5u);
  EXPECT_EQ(g_seen, &record);

  QfmShutdown();
  g_seen = nullptr;
  EXPECT_EQ(QfmDeliverNotification(record), 0u);
  EXPECT_EQ(g_seen, nullptr);
}

QfmSession* g_stateSession = nullptr;
std::uint32_t g_stateValues[2] = {};
std::uint32_t g_progressLast = 0;

TEST_F(QfmEngine, SessionCallBacksGoWhereTheyWereSet) {
  QfmSession session;
  QfmDeliverState(&session, 1, 2);  // nobody set: nothing happens
  QfmSessionCallbacks callbacks;
  callbacks.state = [](QfmSession* s, std::uint32_t a, std::uint32_t b) {
    g_stateSession = s;
    g_stateValues[0] = a;
    g_stateValues[1] = b;
  };
  callbacks.progress = [](QfmSession*, const QfmProgress* p) { g_progressLast = p->values[3]; };
  QfmSetSessionCallbacks(&callbacks);
  QfmDeliverState(&session, 7, 8);
  EXPECT_EQ(g_stateSession, &session);
  EXPECT_EQ(g_stateValues[0], 7u);
  EXPECT_EQ(g_stateValues[1], 8u);
  QfmProgress progress;
  progress.values[3] = 44;
  QfmDeliverProgress(&session, progress);
  EXPECT_EQ(g_progressLast, 44u);
}

}  // namespace
