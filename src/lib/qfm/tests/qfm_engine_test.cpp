// The engine's start block (refused unless its version is right, written back in any case,
// copied whole; a later start only refreshes it), the routine ids the block carries, the
// shared working blocks, and the session call-backs.

#include "lib/qfm/qfm_engine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/qfm/qfm_options.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/tests/qfm_test_support.h"

namespace {

class QfmEngine : public ::testing::Test {
 protected:
  void SetUp() override { QfmResetForTesting(); }
  void TearDown() override { qfm_test::StopEngine(); }
};

std::uint32_t EngineTestOtherRoutine(QfmUserMessage*) { return 0; }

TEST_F(QfmEngine, AWrongVersionIsRefusedAndComesBackAs256) {
  for (const std::uint16_t version : {0, 255, 257, 0x100 << 1}) {
    SCOPED_TRACE(version);
    QfmInitBlock block{};
    block.version = version;
    EXPECT_EQ(QfmInit(&block), 1u);
    EXPECT_EQ(block.version, kQfmInitVersion);
    EXPECT_FALSE(QfmEngineStarted()) << "nothing else is done";
    EXPECT_EQ(QfmSharedBlockCount(), 0u);
  }
  EXPECT_EQ(QfmInit(nullptr), 1u);
}

TEST_F(QfmEngine, TheBlockIsCopiedWholeAndASecondStartOnlyRefreshesIt) {
  QfmInitBlock block;
  std::memset(&block, 0xA5, sizeof block);
  block.version = kQfmInitVersion;
  block.kind = 3;
  ASSERT_EQ(QfmInit(&block), 0u);
  const QfmEngineState first = QfmGetEngineState();
  EXPECT_TRUE(first.started);
  EXPECT_EQ(first.starts, 1);
  EXPECT_EQ(std::memcmp(&first.block, &block, sizeof block), 0);
  EXPECT_NE(first.sharedBlock, nullptr) << "kind 3 makes a shared working block";
  EXPECT_EQ(QfmSharedBlockCount(), 1u);
  EXPECT_EQ(first.timeStampBias, 2u) << "the default of [QFM] TimeStampBias";
  EXPECT_EQ(first.gmtBias, 10000);

  block.defaultContext = 0x1234;
  block.reserved2[6] = 0x5A;
  EXPECT_EQ(QfmInit(&block), 0u) << "a second start is answered like the first";
  const QfmEngineState second = QfmGetEngineState();
  EXPECT_EQ(second.starts, 1) << "nothing is set up twice";
  EXPECT_EQ(second.sharedBlock, first.sharedBlock);
  EXPECT_EQ(QfmSharedBlockCount(), 1u);
  EXPECT_EQ(second.block.defaultContext, 0x1234u);
  EXPECT_EQ(second.block.reserved2[6], 0x5A);

  QfmShutdown();
  EXPECT_FALSE(QfmEngineStarted());
  EXPECT_EQ(QfmSharedBlockCount(), 0u) << "the shutdown frees the engine's block";
  ASSERT_EQ(QfmInit(&block), 0u);
  EXPECT_EQ(QfmGetEngineState().starts, 2) << "after a shutdown the engine starts afresh";
}

TEST_F(QfmEngine, OnlyKindsOneAndThreeMakeTheSharedBlock) {
  for (const std::uint8_t kind : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(kind);
    QfmResetForTesting();
    QfmInitBlock block{};
    block.version = kQfmInitVersion;
    block.kind = kind;
    ASSERT_EQ(QfmInit(&block), 0u);
    EXPECT_EQ(QfmGetEngineState().sharedBlock != nullptr, kind == 1 || kind == 3);
  }
}

TEST_F(QfmEngine, TheBlockCarriesARoutineIdThatIsCheckedOnUse) {
  const std::uint32_t id = QfmRegisterUserProc(&qfm_test::RecordingRoutine);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(QfmRegisterUserProc(&qfm_test::RecordingRoutine), id) << "one id per routine";
  EXPECT_EQ(QfmRegisterUserProc(nullptr), 0u);
  EXPECT_EQ(QfmLookupUserProc(id), &qfm_test::RecordingRoutine);
  EXPECT_EQ(QfmLookupUserProc(0), nullptr);
  EXPECT_EQ(QfmLookupUserProc(id ^ 0x100), nullptr) << "another generation names nobody";

  qfm_test::StartEngine(0);
  qfm_test::TakeMessages();
  QfmPostPeerState(nullptr, true);
  EXPECT_EQ(qfm_test::TakeMessages().size(), 1u);

  // A withdrawn id, even when its slot is taken again, reaches no routine.
  const std::uint32_t started = QfmGetEngineState().block.userProc;
  QfmUnregisterUserProc(started);
  const std::uint32_t other = QfmRegisterUserProc(&EngineTestOtherRoutine);
  EXPECT_NE(other, started);
  EXPECT_EQ(QfmUserRoutine(), nullptr);
  QfmPostPeerState(nullptr, true);
  EXPECT_TRUE(qfm_test::TakeMessages().empty());
  QfmUnregisterUserProc(other);
}

TEST_F(QfmEngine, InitQfmKeepsTheModuleAndResetsTheOptionsToTheirDefaults) {
  QfmOptions defaults;  // what the pages' defaults leave alone stays as it was
  std::memset(&defaults, 0xEE, sizeof defaults);
  QfmSetOptionDefaults(&defaults, kQfmOptionPageAll);
  std::memset(&QfmProcessOptions(), 0xEE, sizeof(QfmOptions));
  InitQfm(0x1234);
  EXPECT_EQ(std::memcmp(&QfmProcessOptions(), &defaults, sizeof defaults), 0);
  EXPECT_EQ(QfmGetEngineState().module, 0x1234u);
  EXPECT_EQ(QfmGetEngineState().initQfmCalls, 1);
}

TEST_F(QfmEngine, SharedBlocksAreZeroedRecordedAndStillGivenWhenTheTableIsFull) {
  EXPECT_EQ(QfmSharedBlockAlloc(0), nullptr);
  void* blocks[kQfmSharedBlockSlots + 1] = {};
  for (void*& block : blocks) {
    block = QfmSharedBlockAlloc(1);
    ASSERT_NE(block, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    for (std::size_t i = 0; i < kQfmSharedBlockSize; i += 997) ASSERT_EQ(bytes[i], 0);
    std::memset(block, 0xEE, kQfmSharedBlockSize);
  }
  EXPECT_EQ(QfmSharedBlockCount(), kQfmSharedBlockSlots) << "the last one is not recorded";
  QfmSharedBlockFree(blocks[3]);
  EXPECT_EQ(QfmSharedBlockCount(), kQfmSharedBlockSlots - 1);
  QfmSharedBlockFree(blocks[kQfmSharedBlockSlots]);
  EXPECT_EQ(QfmSharedBlockCount(), kQfmSharedBlockSlots - 1);
  for (std::size_t i = 0; i < kQfmSharedBlockSlots; ++i)
    if (i != 3) QfmSharedBlockFree(blocks[i]);
  EXPECT_EQ(QfmSharedBlockCount(), 0u);
}

QfmSession* g_engineTestStateSession = nullptr;
std::uint32_t g_engineTestStateValues[2] = {};
std::uint32_t g_engineTestProgressLast = 0;

TEST_F(QfmEngine, SessionCallBacksGoWhereTheyWereSet) {
  QfmSession session;
  QfmDeliverState(&session, 1, 2);  // nobody set: nothing happens
  QfmSessionCallbacks callbacks;
  callbacks.state = [](QfmSession* s, std::uint32_t a, std::uint32_t b) {
    g_engineTestStateSession = s;
    g_engineTestStateValues[0] = a;
    g_engineTestStateValues[1] = b;
  };
  callbacks.progress = [](QfmSession*, const QfmProgress* p) {
    g_engineTestProgressLast = p->values[3];
  };
  QfmSetSessionCallbacks(&callbacks);
  QfmDeliverState(&session, 7, 8);
  EXPECT_EQ(g_engineTestStateSession, &session);
  EXPECT_EQ(g_engineTestStateValues[0], 7u);
  EXPECT_EQ(g_engineTestStateValues[1], 8u);
  QfmProgress progress;
  progress.values[3] = 44;
  QfmDeliverProgress(&session, progress);
  EXPECT_EQ(g_engineTestProgressLast, 44u);
}

}  // namespace
