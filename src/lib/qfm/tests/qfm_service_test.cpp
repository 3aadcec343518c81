// The service's own tables and its procedure without a transport: the probe and the
// operations that get no answer, the limit of two outstanding opens per calling machine,
// and the peer table's up and down notices, also under concurrent sessions.

#include "lib/qfm/qfm_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_test_support.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/wire_le.h"

namespace {

using qfm_test::StartEngine;
using qfm_test::StopEngine;
using qfm_test::TakeMessages;

class QfmServiceTables : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(kQfmMaskTransferStatus); }
  void TearDown() override { StopEngine(); }
};

const BYTE kServiceTestNodeA[6] = {0xA, 1, 2, 3, 4, 5};
const BYTE kServiceTestNodeB[6] = {0xB, 1, 2, 3, 4, 5};

// A request packet as the transport hands it to FTrans.
struct ServiceTestRequest {
  BYTE packet[128] = {};
  QtlDcb block{};
  ServiceTestRequest(BYTE operation, BYTE type, const BYTE node[6], WORD length) {
    packet[18] = type;
    std::memcpy(packet + 20, node, 6);
    packet[26] = kQfmServiceClass;
    packet[27] = operation;
    std::memset(packet + kQfmRpcParamsAt, 0x5A, 30);
    block.data = packet;
    block.length = length;
  }
};

TEST_F(QfmServiceTables, TheProbeAnswersVersionTwoAndOtherOperationsGetNoAnswer) {
  ServiceTestRequest probe(kQfmOpProbe, 1, kServiceTestNodeA, 61);
  FTrans(&probe.block);
  EXPECT_EQ(probe.block.length, 61) << "the length stays: the answer goes out";
  EXPECT_EQ(KxLoadLe16(probe.packet + kQfmRpcParamsAt), 0x0200);
  EXPECT_EQ(QfmListenCount(1, kServiceTestNodeA), 0) << "a probe creates nothing";

  for (const BYTE operation : {0, 9, 12, 255}) {
    ServiceTestRequest other(operation, 1, kServiceTestNodeA, 61);
    FTrans(&other.block);
    EXPECT_EQ(other.block.length, 0) << static_cast<int>(operation);
  }
  ServiceTestRequest empty(kQfmOpProbe, 1, kServiceTestNodeA, 0);
  FTrans(&empty.block);
  EXPECT_EQ(KxLoadLe16(empty.packet + kQfmRpcParamsAt), 0x5A5A) << "no data: nothing done";
  ServiceTestRequest shortOpen(kQfmOpOpen, 2, kServiceTestNodeA, 40);
  FTrans(&shortOpen.block);
  EXPECT_EQ(shortOpen.block.length, 0) << "an open without its parameters";
  FTrans(nullptr);
}

TEST_F(QfmServiceTables, WithoutARightsRoutineARemoteOpenIsNotAnswered) {
  ServiceTestRequest open(kQfmOpOpen, 1, kServiceTestNodeA, 61);
  FTrans(&open.block);
  EXPECT_EQ(open.block.length, 0);
  EXPECT_EQ(QfmListenCount(1, kServiceTestNodeA), 0) << "nothing counted for it";
}

// The callers an open filter saw, and its verdict.
struct ServiceTestFilter {
  static inline std::vector<std::pair<BYTE, BYTE>> seen;  // type, first node byte
  static inline QfmOpenVerdict verdict = QfmOpenVerdict::kServe;
  static QfmOpenVerdict Filter(BYTE type, const BYTE node[6]) {
    seen.emplace_back(type, node[0]);
    return verdict;
  }
};

// An open the filter leaves unanswered, or refuses as a third listen, gets no answer and
// takes no listen: the machine's next open is served as if it had never come.
TEST_F(QfmServiceTables, AnOpenTheFilterRefusesIsNotAnsweredAndNotCounted) {
  for (const QfmOpenVerdict verdict : {QfmOpenVerdict::kSilent, QfmOpenVerdict::kThirdListen}) {
    ServiceTestFilter::seen.clear();
    ServiceTestFilter::verdict = verdict;
    QfmSetOpenFilter(&ServiceTestFilter::Filter);
    ServiceTestRequest open(kQfmOpOpen, kQfmLocalAddressType, kServiceTestNodeB, 61);
    FTrans(&open.block);
    QfmSetOpenFilter(nullptr);
    EXPECT_EQ(open.block.length, 0) << "no answer";
    EXPECT_EQ(KxLoadLe16(open.packet + kQfmRpcParamsAt), 0x5A5A) << "the packet is left as it came";
    ASSERT_EQ(ServiceTestFilter::seen.size(), 1u);
    EXPECT_EQ(ServiceTestFilter::seen[0], std::make_pair(kQfmLocalAddressType, kServiceTestNodeB[0]));
    EXPECT_EQ(QfmListenCount(kQfmLocalAddressType, kServiceTestNodeB), 0);
    EXPECT_EQ(FTServingSessionCount(), 0);
  }
  // The probe is not an open: the filter is not asked.
  ServiceTestFilter::seen.clear();
  QfmSetOpenFilter(&ServiceTestFilter::Filter);
  ServiceTestRequest probe(kQfmOpProbe, 1, kServiceTestNodeA, 61);
  FTrans(&probe.block);
  QfmSetOpenFilter(nullptr);
  EXPECT_TRUE(ServiceTestFilter::seen.empty());
  EXPECT_EQ(KxLoadLe16(probe.packet + kQfmRpcParamsAt), 0x0200);
}

TEST_F(QfmServiceTables, AMachineHasAtMostTwoOutstandingOpens) {
  EXPECT_EQ(QfmListenTakeEntry(1, kServiceTestNodeA), QfmListenTake::kCounted);
  EXPECT_EQ(QfmListenTakeEntry(1, kServiceTestNodeA), QfmListenTake::kCounted);
  EXPECT_EQ(QfmListenTakeEntry(1, kServiceTestNodeA), QfmListenTake::kRefused);
  EXPECT_EQ(QfmListenCount(1, kServiceTestNodeA), 2);
  EXPECT_EQ(QfmListenTakeEntry(1, kServiceTestNodeB), QfmListenTake::kCounted) << "another machine";
  EXPECT_EQ(QfmListenTakeEntry(3, kServiceTestNodeA), QfmListenTake::kCounted) << "another type";
  // One listen completes: the machine may open again.
  EXPECT_TRUE(QfmListenRelease(1, kServiceTestNodeA));
  EXPECT_EQ(QfmListenTakeEntry(1, kServiceTestNodeA), QfmListenTake::kCounted);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(QfmListenRelease(1, kServiceTestNodeA));
  EXPECT_EQ(QfmListenCount(1, kServiceTestNodeA), 0);
  EXPECT_FALSE(QfmListenRelease(1, kServiceTestNodeA)) << "freed at 0";
  EXPECT_FALSE(QfmListenRelease(0, kServiceTestNodeA)) << "type 0 marks a free entry";
}

TEST_F(QfmServiceTables, AFullListenTableServesWithoutCounting) {
  QfmServiceResetTables();
  BYTE node[6] = {};
  for (std::size_t i = 0; i < kQfmListenEntries; ++i) {
    node[0] = static_cast<BYTE>(i + 1);
    ASSERT_EQ(QfmListenTakeEntry(1, node), QfmListenTake::kCounted);
  }
  node[0] = 0xEE;
  EXPECT_EQ(QfmListenTakeEntry(1, node), QfmListenTake::kUncounted);
  EXPECT_EQ(QfmListenTakeEntry(1, node), QfmListenTake::kUncounted) << "never refused";
  EXPECT_FALSE(QfmListenRelease(1, node));
  node[0] = 1;
  EXPECT_TRUE(QfmListenRelease(1, node));
  node[0] = 0xEE;
  EXPECT_EQ(QfmListenTakeEntry(1, node), QfmListenTake::kCounted) << "the freed entry";
  QfmServiceResetTables();
}

QfmPeer ServiceTestPeer(std::uint32_t low, std::uint32_t channel) {
  QfmPeer peer;
  peer.node[0] = low;
  peer.node[1] = 0x0202;
  peer.channel = channel;
  return peer;
}

TEST_F(QfmServiceTables, APeerIsUpWithItsFirstSessionAndDownWithItsLast) {
  QfmPeerTableClearOnce();
  const QfmPeer peer = ServiceTestPeer(1, 0x300);
  QfmPeerSessionStarted(peer);
  QfmPeerSessionStarted(peer);
  QfmPeerSessionStarted(ServiceTestPeer(1, 0x301));  // another channel is another peer
  auto seen = TakeMessages();
  ASSERT_EQ(seen.size(), 2u);
  for (const QfmUserMessage& m : seen) {
    EXPECT_EQ(m.number, kQfmMsgPeerState);
    EXPECT_EQ(QfmMessageU32(m, 20), 1u);
  }
  EXPECT_EQ(seen[0].channel, 0x300u);
  EXPECT_EQ(QfmPeerSessions(peer), 2u);
  EXPECT_TRUE(QfmPeerSessionEnded(peer));
  EXPECT_TRUE(TakeMessages().empty()) << "one session is still open";
  EXPECT_TRUE(QfmPeerSessionEnded(peer));
  seen = TakeMessages();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(QfmMessageU32(seen[0], 20), 0u);
  EXPECT_FALSE(QfmPeerSessionEnded(peer)) << "unknown now";
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_TRUE(QfmPeerSessionEnded(ServiceTestPeer(1, 0x301)));
  TakeMessages();
}

TEST_F(QfmServiceTables, ThePeerTableHoldsUnderConcurrentSessions) {
  QfmServiceResetTables();
  QfmPeerTableClearOnce();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Two threads share each peer: up and down notices interleave.
      const QfmPeer peer = ServiceTestPeer(static_cast<std::uint32_t>(t / 2 + 1), 7);
      for (int i = 0; i < kRounds; ++i) {
        QfmPeerSessionStarted(peer);
        EXPECT_TRUE(QfmPeerSessionEnded(peer));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int up = 0;
  int down = 0;
  for (const QfmUserMessage& m : TakeMessages()) (QfmMessageU32(m, 20) == 1 ? up : down)++;
  EXPECT_EQ(up, down) << "every up has its down";
  EXPECT_GT(up, 0);
  for (int p = 1; p <= kThreads / 2; ++p)
    EXPECT_EQ(QfmPeerSessions(ServiceTestPeer(static_cast<std::uint32_t>(p), 7)), 0u);
}

}  // namespace
