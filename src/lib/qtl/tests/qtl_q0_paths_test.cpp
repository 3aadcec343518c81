#include "lib/qtl/qtl_q0.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/q3hlp_stream_cir.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_sart.h"
#include "qtl_test_helpers.h"
#include "qtl_trace_capture.h"
#include "support/process_record.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::g_trace;
using qtl_test::IdOf;
using qtl_test::kControl;
using qtl_test::kData;
using qtl_test::kDatagram;
using qtl_test::kStream;
using qtl_test::TestLine;

constexpr BYTE kRouted = 3;  // a driver with send-with-route

std::vector<std::vector<BYTE>> g_notices;
std::vector<std::vector<BYTE>> g_protMsgs;
std::vector<std::vector<BYTE>> g_sent;
std::vector<std::string> g_sentHow;
int g_streamWakes = 0;
int g_pumps = 0;
int g_routeCalls = 0;
// The route of received packets, per call: 0 = drop, else the entry (kept after the last).
std::vector<QtlSartEntry> g_recvRoutes;
// Runs inside every routing of a received packet: what other threads do meanwhile.
std::function<void()> g_onRoute;

DWORD FakeRouteReceived(Q0Cb*, const BYTE*, const QtlAddr*, const QtlAddr&, WORD, DWORD,
                        QtlSartEntry* results, DWORD) {
  if (g_onRoute) g_onRoute();
  if (g_recvRoutes.empty()) return 0;
  const std::size_t i = std::min<std::size_t>(g_routeCalls++, g_recvRoutes.size() - 1);
  if (g_recvRoutes[i].net == 0) return 0;
  results[0] = g_recvRoutes[i];
  return 1;
}
bool FakePump(Q0Cb*) {
  ++g_pumps;
  return true;
}
void NoServiceWake() {}

const QtlQueueTestHooks kPathHooks = [] {
  QtlQueueTestHooks h;
  h.routeReceived = FakeRouteReceived;
  h.sendPump = FakePump;
  h.serviceWake = NoServiceWake;
  h.canSndMore = NoServiceWake;
  return h;
}();

// Time the receive retry spent waiting for room, on a clock that moves only by its pauses.
DWORD g_waitedMs = 0;
// A wait for room that takes no time: room given back since the mark ends it at once, as
// the real wait would; otherwise the whole pause passes at once and nothing is given back.
bool WaitQueueRoomWithoutSleeping(std::uint32_t mark, DWORD timeoutMs) {
  if (QtlQueueRoomMark() != mark) return true;
  g_waitedMs += timeoutMs;
  return false;
}
const QtlQueueTestHooks kHooksWithoutSleeping = [] {
  QtlQueueTestHooks h = kPathHooks;
  h.waitQueueRoom = WaitQueueRoomWithoutSleeping;
  return h;
}();

void Notice(Q0Cb*, BYTE* packet, DWORD length, void*) { g_notices.emplace_back(packet, packet + length); }
void ProtMsg(Q0Cb*, BYTE* packet, DWORD length, void*) { g_protMsgs.emplace_back(packet, packet + length); }
void Wake(Q0Cb*) { ++g_streamWakes; }
void SendPacket(Q0Cb* cb, BYTE* packet, DWORD length) {
  EXPECT_EQ(packet, cb->packetBuffer);
  g_sent.emplace_back(packet, packet + length);
  g_sentHow.push_back("send");
}
void SendRoute(Q0Cb*, BYTE* packet, DWORD length, BYTE* route) {
  g_sent.emplace_back(packet, packet + length);
  g_sentHow.push_back("route" + std::to_string(route[0]));
}
void Broadcast(Q0Cb*, BYTE* packet, DWORD length) {
  g_sent.emplace_back(packet, packet + length);
  g_sentHow.push_back("broadcast");
}
void Resolve(Q0Cb*, BYTE*, DWORD, BYTE* route) { route[0] = 0x99; }

std::array<QtlProtocolRecord, kQtlProtocolCount> MakePathTable() {
  std::array<QtlProtocolRecord, kQtlProtocolCount> table{};
  for (BYTE i = 0; i < kQtlProtocolCount; ++i) {
    table[i].number = i;
    table[i].name = "T";
  }
  table[kDatagram].present = 1;
  table[kDatagram].entries.sendPacket = SendPacket;
  table[kStream].present = 1;
  table[kStream].routeFlagB = 1;
  table[kStream].entries.receiveNotice = Notice;
  table[kStream].entries.protMsg = ProtMsg;
  table[kStream].entries.sendWake = Wake;
  table[kRouted].present = 1;
  table[kRouted].entries.sendWithRoute = SendRoute;
  return table;
}
std::array<QtlProtocolRecord, kQtlProtocolCount> g_table = MakePathTable();

std::vector<BYTE> PathPacket(BYTE flags, WORD id, WORD payload, BYTE packetClass = 0x01,
                             BYTE destNet = 1) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = flags;
  h.payloadLength = payload;
  h.word5 = id;
  h.byte7 = packetClass;
  h.destNet = destNet;
  h.destPort = 2;
  h.srcNet = 1;
  std::vector<BYTE> p(QtlHeaderSize(flags) + payload, static_cast<BYTE>(0x40 + id));
  QtlWritePacketHeader(h, p.data(), p.size());
  QtlSetChecksum(p.data(), static_cast<DWORD>(p.size()));
  return p;
}

// The ids of a batch's packets, each checked to carry its checksum as it leaves.
std::vector<WORD> BatchIds(const BYTE* buffer, const BYTE* end) {
  std::vector<WORD> ids;
  for (const BYTE* p = buffer; p < end; p += QtlPacketLength(p)) {
    EXPECT_EQ(QtlChecksum(p, QtlPacketLength(p)), KxLoadLe16(p + 8));
    ids.push_back(IdOf(p));
  }
  return ids;
}

// Offers of one packet that a queue standing still refuses before the packet is dropped.
constexpr std::size_t kRefusalsBeforeDrop = 41;
// How long one refused offer waits for room before it counts against that budget.
constexpr DWORD kRetryPauseMs = 50;

class QtlQ0PathsTest : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Opening,
                                                pgr::test::WithEngineLock::kYes};

  void SetUp() override {
    g_table = MakePathTable();
    QtlSetProtocolTable(g_table.data());
    QtlSetQueueTestHooks(&kPathHooks);
    pgr::base::SetTraceSink(CaptureTrace);
    QtlCore()->lcg = 0x1234;  // a seeded generator: the seeding path is not under test here
    g_trace.clear();
    g_notices.clear();
    g_protMsgs.clear();
    g_sent.clear();
    g_sentHow.clear();
    g_streamWakes = g_pumps = g_routeCalls = 0;
    g_recvRoutes.clear();
    g_onRoute = nullptr;
    g_waitedMs = 0;
    ASSERT_TRUE(QtlReceiveQueuesCreate());
  }
  void TearDown() override {
    g_onRoute = nullptr;
    for (auto& line : lines_) {
      QtlUnlinkLineWork(&line->cb);
      Q3HlpStreamCirDeAlloc(&line->cb.sendQueue.ring);
    }
    lines_.clear();
    QtlReceiveQueuesDestroy();
    QtlCore()->lcg = 0;
    pgr::base::SetTraceSink(nullptr);
    QtlSetQueueTestHooks(nullptr);
    QtlSetProtocolTable(nullptr);
  }

  Q0Cb* Line(BYTE protocol = kStream, WORD maxLen = 1400, DWORD queueSize = 16384) {
    lines_.push_back(std::make_unique<TestLine>());
    TestLine& line = *lines_.back();
    Q0Cb& cb = line.cb;
    cb.protocol = protocol;
    cb.state = kQ0CbStatSession;
    cb.maxPacketLen = maxLen;
    cb.readMaxPacketLen = maxLen;
    cb.extHeader = 1;
    cb.net = 1;
    cb.netAlias = 1;
    cb.master = &cb;
    line.buffer.assign(maxLen + kQ0PacketHeadroom, 0);
    cb.packetBuffer = line.buffer.data();
    EXPECT_TRUE(Q3HlpStreamCirAlloc(&cb.sendQueue.ring, queueSize));
    cb.sendQueue.ready = 1;
    return &cb;
  }
  static QtlSartEntry Route(Q0Cb* cb, BYTE physTag = 1, BYTE flags = 0) {
    QtlSartEntry r;
    std::memset(&r, 0, sizeof r);
    r.net = 5;
    r.flags = flags;
    r.stamp = -1;
    r.physChain = -1;
    r.cb = cb;
    r.phys[0] = physTag;
    r.result = 1;
    return r;
  }
  static QtlSartEntry SelfRoute() {
    QtlSartEntry r = Route(nullptr, 0, kSartFlagLocal);
    r.net = 2;
    return r;
  }
  static void Queue(QtlSartEntry route, const std::vector<BYTE>& p) {
    QtlEngineLock();
    ASSERT_EQ(QtlQueueForRoutes(&route, 1, nullptr, p.data(), static_cast<DWORD>(p.size()), false),
              kQtlQueueAll);
    QtlEngineUnlock();
  }
  // What waits in the engine's control queue, as ids.
  static std::vector<WORD> Received() {
    std::vector<WORD> ids;
    BYTE buffer[2048];
    QtlSartEntry route;
    for (QtlPacketQueue* q : {QtlControlQueue(), QtlBulkQueue()}) {
      WORD n;
      while ((n = Qtl1v2ExtractPkt(q, nullptr, &route, buffer, sizeof buffer)) != 0) {
        if (n != 0xFFFF) ids.push_back(IdOf(buffer));
      }
    }
    return ids;
  }
  static std::vector<BYTE> Join(std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  std::vector<std::unique_ptr<TestLine>> lines_;
};

// ---- receiving ----

TEST_F(QtlQ0PathsTest, StreamSkipsGarbageAndKeepsWhatIsNotWholeYet) {
  Q0Cb* cb = Line();
  g_recvRoutes = {SelfRoute()};
  const auto a = PathPacket(kData, 1, 40);
  const auto b = PathPacket(kData, 2, 40);
  const auto c = PathPacket(kData, 3, 40);
  const std::vector<BYTE> garbage = {0x00, 0xD3, 0x11, 0x12, 0xFF, 0xD3};
  // A header whose length field was raised on the way: it claims 200 bytes more than came.
  auto raised = PathPacket(kData, 4, 40);
  raised[3] = static_cast<BYTE>(raised[3] + 200);
  // A genuine packet still arriving, whose payload holds a whole packet followed by more of
  // its own bytes: nothing in it may be taken for the stream's next packet.
  auto outer = PathPacket(kData, 5, 200);
  const auto inner = PathPacket(kData, 6, 40);
  std::copy(inner.begin(), inner.end(), outer.begin() + 46);
  QtlSetChecksum(outer.data(), static_cast<DWORD>(outer.size()));
  const std::vector<BYTE> outerHead(outer.begin(), outer.begin() + 46 + 66 + 30);
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    std::size_t left;  // bytes the driver keeps
    std::vector<WORD> delivered;
  };
  const Case cases[] = {
      {"garbage then two packets", Join({garbage, a, b}), 0, {1, 2}},
      {"eleven trailing bytes", Join({a, std::vector<BYTE>(b.begin(), b.begin() + 11)}), 11, {1}},
      {"incomplete last packet", Join({a, std::vector<BYTE>(b.begin(), b.begin() + 40)}), 40, {1}},
      {"garbage only", std::vector<BYTE>(30, 0x5A), 11, {}},
      {"a raised length ahead of two packets", Join({raised, a, b}), 0, {1, 2}},
      {"a raised length ahead of a packet and the head of the next",
       Join({raised, a, std::vector<BYTE>(c.begin(), c.begin() + 30)}), 30, {1}},
      {"a raised length with nothing whole behind it", Join({raised, std::vector<BYTE>(c.begin(), c.begin() + 30)}),
       raised.size() + 30, {}},
      {"a packet still arriving with a whole packet inside", outerHead, outerHead.size(), {}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const BYTE* start = one.bytes.data();
    const BYTE* end = start + one.bytes.size();
    EXPECT_EQ(QtlRecvStream(cb, start, end, nullptr), end - one.left);
    EXPECT_EQ(Received(), one.delivered);
  }
}

TEST_F(QtlQ0PathsTest, RefusedStreamDeliveryIsRetriedThenGoesThrough) {
  QtlSetQueueTestHooks(&kHooksWithoutSleeping);
  Q0Cb* cb = Line();
  Q0Cb* full = Line(kDatagram, 1400, kQtlRouteRecordSize + 10);  // takes nothing
  g_recvRoutes = {Route(full), Route(full), SelfRoute()};
  const auto a = PathPacket(kData, 1, 40);
  EXPECT_EQ(QtlRecvStream(cb, a.data(), a.data() + a.size(), nullptr), a.data() + a.size());
  EXPECT_EQ(g_routeCalls, 3);
  EXPECT_EQ(Received(), std::vector<WORD>{1});
  std::size_t retries = 0;
  for (std::size_t at = 0; (at = g_trace.find("\r\nRcvRetry...", at)) != std::string::npos; ++at) {
    ++retries;
  }
  EXPECT_EQ(retries, 2u);
  EXPECT_EQ(g_waitedMs, 2 * kRetryPauseMs);
}

// The queue that refuses is drained by another thread: the packet waits for the room that
// drain gives back, not for a fixed pause, and waits that room ended do not use up the
// budget that drops a packet. Here the drain happens inside the refused offer, between
// taking the mark and waiting, where a wake is easiest to lose.
TEST_F(QtlQ0PathsTest, RefusedDeliveryWaitsForRoomAndKeepsItsBudget) {
  Q0Cb* cb = Line();
  Q0Cb* full = Line(kDatagram, 1400, kQtlRouteRecordSize + 10);
  Q0Cb* drained = Line();
  const auto filler = PathPacket(kData, 9, 40);
  std::vector<QtlSartEntry> routes(2 * kRefusalsBeforeDrop, Route(full));
  routes.push_back(SelfRoute());
  g_recvRoutes = routes;
  g_onRoute = [&] {
    Queue(Route(drained), filler);
    BYTE buffer[2048];
    QtlSartEntry route;
    QtlEngineLock();
    EXPECT_EQ(Qtl1v2ExtractPkt(&drained->sendQueue, drained, &route, buffer, sizeof buffer), filler.size());
    QtlEngineUnlock();
  };
  const auto a = PathPacket(kData, 1, 40);
  EXPECT_EQ(QtlRecvStream(cb, a.data(), a.data() + a.size(), nullptr), a.data() + a.size());
  EXPECT_EQ(g_routeCalls, static_cast<int>(routes.size()));
  EXPECT_EQ(Received(), std::vector<WORD>{1});
  EXPECT_EQ(g_trace.find("BUFFER REALLY FULL"), std::string::npos);
}

// Nothing taken anywhere: the wait ends at its limit and says so; a take before the wait,
// after the mark, ends it at once.
TEST_F(QtlQ0PathsTest, QueueRoomWaitSeesEveryTakeAfterItsMark) {
  Q0Cb* line = Line();
  std::uint32_t mark = QtlQueueRoomMark();
  EXPECT_FALSE(QtlWaitQueueRoom(mark, 1));
  Queue(Route(line), PathPacket(kData, 3, 40));
  EXPECT_FALSE(QtlWaitQueueRoom(mark, 1));  // a put gives no room back
  BYTE buffer[2048];
  QtlSartEntry route;
  QtlEngineLock();
  ASSERT_NE(Qtl1v2ExtractPkt(&line->sendQueue, line, &route, buffer, sizeof buffer), 0);
  QtlEngineUnlock();
  EXPECT_TRUE(QtlWaitQueueRoom(mark, 60000));
  mark = QtlQueueRoomMark();
  std::thread taker([&] {
    Queue(Route(line), PathPacket(kData, 4, 40));
    BYTE b[2048];
    QtlSartEntry r;
    QtlEngineLock();
    EXPECT_NE(Qtl1v2ExtractPkt(&line->sendQueue, line, &r, b, sizeof b), 0);
    QtlEngineUnlock();
  });
  EXPECT_TRUE(QtlWaitQueueRoom(mark, 60000));
  taker.join();
}

TEST_F(QtlQ0PathsTest, RefusalAfterADeliveryHandsTheRestBack) {
  Q0Cb* cb = Line();
  Q0Cb* full = Line(kDatagram, 1400, kQtlRouteRecordSize + 10);
  g_recvRoutes = {SelfRoute(), Route(full)};
  const auto bytes = Join({PathPacket(kData, 1, 40), PathPacket(kData, 2, 40)});
  EXPECT_EQ(QtlRecvStream(cb, bytes.data(), bytes.data() + bytes.size(), nullptr),
            bytes.data() + 66);
  EXPECT_EQ(g_routeCalls, 2);
  EXPECT_EQ(g_trace.find("RcvRetry"), std::string::npos);
}

TEST_F(QtlQ0PathsTest, AFullQueueForTwoSecondsCostsThePacketsNotTheLine) {
  QtlSetQueueTestHooks(&kHooksWithoutSleeping);
  Q0Cb* cb = Line();
  Q0Cb* full = Line(kDatagram, 1400, kQtlRouteRecordSize + 10);
  g_recvRoutes = {Route(full)};
  const auto bytes = Join({PathPacket(kData, 1, 40), PathPacket(kData, 2, 40)});
  EXPECT_EQ(QtlRecvStream(cb, bytes.data(), bytes.data() + bytes.size(), nullptr),
            bytes.data() + bytes.size());
  // 41 tries for the first packet; the second is given up at its first refusal.
  EXPECT_EQ(g_routeCalls, 42);
  // The first packet is given up only after the queues stood still for the whole budget;
  // the second is not waited for at all.
  EXPECT_EQ(g_waitedMs, (kRefusalsBeforeDrop - 1) * kRetryPauseMs);
  std::size_t discards = 0;
  for (std::size_t at = 0;
       (at = g_trace.find("BUFFER REALLY FULL, Discard packet", at)) != std::string::npos; ++at) {
    ++discards;
  }
  EXPECT_EQ(discards, 2u);
}

// A driver that frames the stream itself hands over one packet its own frame check passed,
// under its own, possibly looser, length limit. Whatever it hands over, the core takes
// exactly as it takes the same bytes from the stream: only the sum is not taken twice.
TEST_F(QtlQ0PathsTest, AFramedPacketIsTakenAsTheStreamTakesIt) {
  Q0Cb* cb = Line(kStream, 600);
  g_recvRoutes = {SelfRoute()};
  QtlLineParams driver = cb->LineParams();
  driver.maxReceiveSize = kQtlMaxPacketLength;
  std::mt19937 random(19);
  int framed = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const BYTE flags = round % 2 ? kData : kControl;
    auto bytes = PathPacket(flags, static_cast<WORD>(round), static_cast<WORD>(random() % 1200));
    for (std::size_t i = 10; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(random());
    QtlSetChecksum(bytes.data(), static_cast<DWORD>(bytes.size()));
    // Half are longer than the core takes, which the driver lets through; some have a
    // second packet behind them, whose sum is wrong.
    if (random() % 3 == 0) {
      auto behind = PathPacket(kData, 999, 40);
      behind.back() ^= 0x20;
      bytes.insert(bytes.end(), behind.begin(), behind.end());
    }
    const DWORD found = QtlFrameCheck(&driver, bytes.data(), bytes.size());
    if (found == 0 || found > bytes.size()) continue;
    const BYTE* start = bytes.data();
    const BYTE* end = start + bytes.size();
    const BYTE* streamUpTo = QtlRecvStream(cb, start, end, nullptr);
    const std::vector<WORD> streamTook = Received();
    const BYTE* framedUpTo = QtlRecvFramedPacket(cb, start, end, nullptr);
    EXPECT_EQ(framedUpTo - start, streamUpTo - start);
    EXPECT_EQ(Received(), streamTook);
    ++(streamTook.empty() ? refused : framed);
  }
  EXPECT_GT(framed, 50);
  EXPECT_GT(refused, 50);
}

TEST_F(QtlQ0PathsTest, SessionConfigIsCutToTheLine) {
  struct Case {
    const char* name;
    BYTE lineExt;
    BYTE stationConfig;
    BYTE destNet;
    BYTE wish;  // the extended-header wish that goes on
  };
  const Case cases[] = {
      {"extended line", 1, 1, 1, 1},
      {"station without session config, far net", 0, 0, 10, 1},
      {"station without session config, own net", 0, 0, 1, 0},
      {"station with session config", 0, 1, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Q0Cb* cb = Line(kStream, 1400);
    cb->extHeader = c.lineExt;
    Q3HlpGlobals()->sessionConfig = c.stationConfig;
    g_recvRoutes = {SelfRoute()};
    auto config = PathPacket(kControl, 1, 4, kQtlClassSessionConfig, c.destNet);
    config[26] = 0x00;
    config[27] = 0xFF;  // 65280 offered
    config[28] = 0xFF;
    config[29] = 0;
    QtlSetChecksum(config.data(), 30);
    const auto original = config;
    ASSERT_EQ(QtlRecvStream(cb, config.data(), config.data() + 30, nullptr), config.data() + 30);
    EXPECT_EQ(config, original);  // the driver's buffer is left as it came
    BYTE buffer[64];
    QtlSartEntry route;
    ASSERT_EQ(Qtl1v2ExtractPkt(QtlControlQueue(), nullptr, &route, buffer, sizeof buffer), 30);
    EXPECT_EQ(buffer[26] | (buffer[27] << 8), 1400);
    EXPECT_EQ(buffer[28], 0x15);
    EXPECT_EQ(buffer[29], c.wish);
  }
  Q3HlpGlobals()->sessionConfig = 0;
}

TEST_F(QtlQ0PathsTest, ReceiveDropsAndProtocolMessages) {
  Q0Cb* cb = Line();
  g_recvRoutes = {SelfRoute()};
  const auto a = PathPacket(kData, 1, 10);
  const auto protMsg = PathPacket(kControl, 7, 4, kQtlClassProtocolMsg, 1);
  DWORD out = 99;
  // A protocol message for this line never reaches routing.
  EXPECT_TRUE(QtlRecvPacket(cb, &out, protMsg.data(), 30, nullptr));
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(g_protMsgs.size(), 1u);
  EXPECT_EQ(g_routeCalls, 0);

  Q3HlpGlobals()->simLossReceive = 1;
  EXPECT_TRUE(QtlRecvPacket(cb, &out, a.data(), 36, nullptr));
  EXPECT_NE(g_trace.find(" SimLoss-R! "), std::string::npos);
  Q3HlpGlobals()->simLossReceive = 0;

  cb->state = kQ0CbStatHangingUp;
  EXPECT_TRUE(QtlRecvPacket(cb, &out, a.data(), 36, nullptr));
  EXPECT_NE(g_trace.find(" NO Q0CB Session,"), std::string::npos);
  EXPECT_EQ(g_routeCalls, 0);
  EXPECT_TRUE(Received().empty());
  // Every packet was noticed while the line was in session, whatever became of it.
  EXPECT_EQ(g_notices.size(), 2u);
}

TEST_F(QtlQ0PathsTest, DatagramsOfImpossibleLengthAreCountedAndDropped) {
  Q0Cb* cb = Line(kDatagram, 1400);
  g_recvRoutes = {SelfRoute()};
  const auto a = PathPacket(kData, 1, 40);
  auto bigger = a;
  bigger.resize(70);
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    DWORD errors;
  };
  const Case cases[] = {
      {"good", a, 0},
      {"short", std::vector<BYTE>(a.begin(), a.begin() + 11), 1},
      {"length differs from the header", bigger, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cb->counters[kQ0CntChecksum] = 0;
    QtlRecvDatagram(cb, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), nullptr);
    EXPECT_EQ(cb->counters[kQ0CntChecksum], c.errors);
    EXPECT_EQ(Received().size(), c.errors ? 0u : 1u);
  }
  cb->counters[kQ0CntChecksum] = 0;
  cb->readMaxPacketLen = 100;
  const auto large = PathPacket(kData, 2, 200);
  QtlRecvDatagram(cb, large.data(), static_cast<DWORD>(large.size()), nullptr);
  EXPECT_EQ(cb->counters[kQ0CntChecksum], 1u);
  EXPECT_NE(g_trace.find(" Packet length problems."), std::string::npos);
}

// ---- sending ----

TEST_F(QtlQ0PathsTest, StreamBatchesOnlyPacketsOfOneRouteAndFlag) {
  Q0Cb* cb = Line();
  Queue(Route(cb, 1), PathPacket(kData, 1, 20));
  Queue(Route(cb, 1), PathPacket(kData, 2, 20));
  Queue(Route(cb, 2), PathPacket(kData, 3, 20));                      // another peer
  Queue(Route(cb, 2, kSartFlagBroadcast), PathPacket(kData, 4, 20));  // every peer
  Queue(Route(cb, 2, kSartFlagResolve), PathPacket(kData, 5, 20));    // to be resolved
  Queue(Route(cb, 2, kSartFlagResolve), PathPacket(kData, 6, 20));
  Queue(Route(cb, 2), PathPacket(kData, 7, 20));
  const std::vector<std::vector<WORD>> expected = {{1, 2}, {3}, {4}, {5}, {6}, {7}};
  BYTE buffer[1024];
  for (const auto& batch : expected) {
    BYTE route[kQtlPhysAddrSize];
    BYTE broadcast = 0xEE;
    BYTE* end = Q0cGetSendStream(cb, buffer, buffer + sizeof buffer, route, &broadcast);
    ASSERT_NE(end, nullptr);
    const std::vector<WORD> ids = BatchIds(buffer, end);
    EXPECT_EQ(ids, batch);
    EXPECT_EQ(broadcast, batch[0] >= 4 && batch[0] <= 6 ? kSartFlagBroadcast : 0)
        << "packets to resolve go to every peer when the driver has no resolver";
    EXPECT_EQ(route[0], batch[0] <= 2 ? 1 : 2);
  }
  BYTE route[kQtlPhysAddrSize];
  BYTE broadcast = 0;
  cb->sendPending = 1;
  EXPECT_EQ(Q0cGetSendStream(cb, buffer, buffer + sizeof buffer, route, &broadcast), nullptr);
  EXPECT_EQ(cb->sendPending, 0);
  EXPECT_FALSE(Q0cIsAnySend(cb));
}

// The driver's before-send entry runs once per batched packet, with the engine lock free:
// another thread can queue meanwhile (it waited for a whole batch's checksums before), and
// what it queues is taken by the next batch.
std::vector<WORD> g_beforeSend;
bool g_lockHeldInEntry = false;
bool g_otherQueued = false;
Q0Cb* g_batchLine = nullptr;

void BeforeSendQueuesFromAnotherThread(Q0Cb*, BYTE* packet, DWORD, BYTE*) {
  g_beforeSend.push_back(IdOf(packet));
  g_lockHeldInEntry =
      g_lockHeldInEntry || Q3HlpGlobals()->engineLock.owner == OsCurrentThreadId();
  if (g_beforeSend.size() != 1) return;
  std::atomic<bool> done{false};
  std::thread other([&] {
    QtlSartEntry route;
    std::memset(&route, 0, sizeof route);
    route.net = 5;
    route.stamp = -1;
    route.physChain = -1;
    route.cb = g_batchLine;
    route.phys[0] = 1;
    route.result = 1;
    const std::vector<BYTE> p = PathPacket(kData, 9, 20);
    QtlEngineLock();
    g_otherQueued = QtlQueueForRoutes(&route, 1, nullptr, p.data(), static_cast<DWORD>(p.size()),
                                      false) == kQtlQueueAll;
    QtlEngineUnlock();
    done = true;
  });
  // Bounded: with the lock held here the other thread could not finish until we return.
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done.load()) << "the engine lock was held around the driver's entry";
  other.join();
}

TEST_F(QtlQ0PathsTest, StreamBatchMeetsItsDriverWithoutTheEngineLock) {
  g_table[kStream].entries.beforeSend = BeforeSendQueuesFromAnotherThread;
  g_beforeSend.clear();
  g_lockHeldInEntry = false;
  g_otherQueued = false;
  Q0Cb* cb = Line();
  g_batchLine = cb;
  for (WORD id = 1; id <= 3; ++id) Queue(Route(cb, 1), PathPacket(kData, id, 20 * id));
  BYTE buffer[1024];
  BYTE route[kQtlPhysAddrSize];
  BYTE broadcast = 0xEE;
  BYTE* end = Q0cGetSendStream(cb, buffer, buffer + sizeof buffer, route, &broadcast);
  ASSERT_NE(end, nullptr);
  const std::vector<WORD> ids = BatchIds(buffer, end);
  EXPECT_EQ(ids, (std::vector<WORD>{1, 2, 3}));
  EXPECT_EQ(g_beforeSend, (std::vector<WORD>{1, 2, 3}));
  EXPECT_FALSE(g_lockHeldInEntry);
  EXPECT_EQ(route[0], 1);
  EXPECT_EQ(broadcast, 0);
  EXPECT_EQ(cb->sendPending, 1);
  ASSERT_TRUE(g_otherQueued);
  end = Q0cGetSendStream(cb, buffer, buffer + sizeof buffer, route, &broadcast);
  ASSERT_EQ(end, buffer + QtlPacketLength(buffer));
  EXPECT_EQ(IdOf(buffer), 9);
  EXPECT_EQ(Q0cGetSendStream(cb, buffer, buffer + sizeof buffer, route, &broadcast), nullptr);
  EXPECT_EQ(cb->sendPending, 0);
}

TEST_F(QtlQ0PathsTest, StreamFillStopsAtThePacketThatDoesNotFit) {
  Q0Cb* cb = Line();
  Queue(Route(cb), PathPacket(kData, 1, 100));
  Queue(Route(cb), PathPacket(kData, 2, 100));
  BYTE buffer[400];
  BYTE route[kQtlPhysAddrSize];
  BYTE broadcast = 0;
  EXPECT_EQ(Q0cGetSendStream(cb, buffer, buffer + 100, route, &broadcast), buffer);
  EXPECT_TRUE(Q0cIsAnySend(cb));
  BYTE* end = Q0cGetSendStream(cb, buffer, buffer + 200, route, &broadcast);
  EXPECT_EQ(end, buffer + 126);
  EXPECT_EQ(Q0cGetSendStream(cb, buffer, buffer + 126, route, &broadcast), buffer + 126);
  EXPECT_FALSE(Q0cIsAnySend(cb));
  // Bad arguments.
  EXPECT_EQ(Q0cGetSendStream(cb, buffer + 10, buffer, route, &broadcast), nullptr);
  EXPECT_NE(g_trace.find("Negative buffer size"), std::string::npos);
  cb->state = kQ0CbStatHangingUp;
  EXPECT_EQ(Q0cGetSendStream(cb, buffer, buffer + 200, route, &broadcast), nullptr);
  EXPECT_FALSE(Q0cIsAnySend(cb));
  EXPECT_NE(g_trace.find("\r\nQ0cIsAnySend: Bad state"), std::string::npos);
}

TEST_F(QtlQ0PathsTest, IsAnySendLooksPastInvalidHeadEntries) {
  Q0Cb* cb = Line();
  Q0Cb* other = Line();
  Queue(Route(other), PathPacket(kData, 1, 10));
  // Move the other line's entry into this line's queue: a misdirected head.
  BYTE entry[kQtlRouteRecordSize + 36];
  ASSERT_TRUE(Q3HlpStreamCirRead(&other->sendQueue.ring, entry, sizeof entry));
  ASSERT_TRUE(Q3HlpStreamCirWrite(&cb->sendQueue.ring, entry, sizeof entry));
  EXPECT_FALSE(Q0cIsAnySend(cb));
  EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&cb->sendQueue.ring));
  ASSERT_TRUE(Q3HlpStreamCirWrite(&cb->sendQueue.ring, entry, sizeof entry));
  Queue(Route(cb), PathPacket(kData, 2, 10));
  EXPECT_TRUE(Q0cIsAnySend(cb));
  BYTE buffer[200];
  BYTE route[kQtlPhysAddrSize];
  BYTE broadcast = 0;
  BYTE* end = Q0cGetSendStream(cb, buffer, buffer + sizeof buffer, route, &broadcast);
  ASSERT_EQ(end, buffer + 36);
  EXPECT_EQ(IdOf(buffer), 2);
}

TEST_F(QtlQ0PathsTest, PushingAPacketIntoADatagramDriver) {
  Q0Cb* cb = Line(kDatagram, 200);
  auto p = PathPacket(kData, 3, 20);
  std::memcpy(cb->packetBuffer + kQ0PacketHeadroom, p.data(), p.size());
  cb->packetBuffer[kQ0PacketHeadroom + 10] = 7;  // rewritten on the way out of the queue
  p[10] = 7;
  QtlSartEntry route = Route(cb);
  EXPECT_TRUE(QtlSendProt(cb, cb->packetBuffer + kQ0PacketHeadroom, 46, &route));
  ASSERT_EQ(g_sent.size(), 1u);
  QtlSetChecksum(p.data(), 46);
  EXPECT_EQ(g_sent[0], p);
  // A packet that is no packet is not sent.
  std::memset(cb->packetBuffer + kQ0PacketHeadroom, 0, 46);
  EXPECT_FALSE(QtlSendProt(cb, cb->packetBuffer + kQ0PacketHeadroom, 46, &route));
  EXPECT_NE(g_trace.find(" SendAlign packet failed, skipped!"), std::string::npos);
  cb->protocol = 15;
  EXPECT_FALSE(QtlSendProt(cb, p.data(), 46, &route));
  EXPECT_NE(g_trace.find(" SendProt: INVALID Q0Cb!"), std::string::npos);
  EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(QtlQ0PathsTest, PushingWithARouteResolvesOrBroadcasts) {
  Q0Cb* cb = Line(kRouted, 200);
  struct Case {
    const char* name;
    BYTE flags;
    bool resolver;
    bool broadcaster;
    bool result;
    const char* how;
  };
  const Case cases[] = {
      {"plain", 0, false, false, true, "route7"},
      {"resolved by the driver", kSartFlagResolve, true, false, true, "route153"},
      {"no resolver: every peer", kSartFlagResolve, false, true, true, "broadcast"},
      {"broadcast without the entry", kSartFlagBroadcast, false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_table[kRouted].entries.resolveDest = c.resolver ? Resolve : nullptr;
    g_table[kRouted].entries.broadcastSend = c.broadcaster ? Broadcast : nullptr;
    g_sentHow.clear();
    g_sent.clear();
    auto p = PathPacket(kData, 1, 10);
    p[8] = p[9] = 0;
    QtlSartEntry route = Route(cb, 7, c.flags);
    EXPECT_EQ(QtlSendProt(cb, p.data(), 36, &route), c.result);
    if (c.how) {
      ASSERT_EQ(g_sentHow.size(), 1u);
      EXPECT_EQ(g_sentHow[0], c.how);
      EXPECT_EQ(QtlChecksum(g_sent[0].data(), 36), g_sent[0][8] | (g_sent[0][9] << 8));
    } else {
      EXPECT_TRUE(g_sentHow.empty());
    }
  }
}

TEST_F(QtlQ0PathsTest, SendCompletionCountsAndPumpsOrEndsTheSession) {
  Q0Cb* cb = Line(kDatagram);
  cb->sendPending = 1;
  QtlSendPost(cb);
  EXPECT_EQ(cb->sendPending, 0);
  EXPECT_EQ(cb->counters[kQ0CntSent], 1u);
  EXPECT_EQ(g_pumps, 1);

  cb->sendPending = 1;
  cb->sndProtErr = 5;
  QtlSendPost(cb);
  EXPECT_EQ(cb->sendPending, 0);
  EXPECT_EQ(cb->sndErr, kQ0SndErrNoMoreSession);
  EXPECT_EQ(cb->counters[kQ0CntSent], 1u);
  EXPECT_EQ(g_pumps, 1);
}

TEST_F(QtlQ0PathsTest, AtMostOneWakeIsOutstanding) {
  Q0Cb* stream = Line(kStream);
  Q0Cb* datagram = Line(kDatagram);
  EXPECT_EQ(QtlSendWakeProt(datagram), 0);
  EXPECT_EQ(QtlSendWakeProt(stream), 1);
  EXPECT_EQ(QtlSendWakeProt(stream), 1);
  EXPECT_EQ(g_streamWakes, 1);
  // The pull that finds nothing clears the mark, so the next wake goes out.
  BYTE buffer[64];
  BYTE route[kQtlPhysAddrSize];
  BYTE broadcast = 0;
  EXPECT_EQ(Q0cGetSendPacketCmn(stream, buffer, sizeof buffer, route, &broadcast), 0);
  EXPECT_EQ(QtlSendWakeProt(stream), 1);
  EXPECT_EQ(g_streamWakes, 2);
  stream->state = kQ0CbStatCalling;
  EXPECT_EQ(QtlSendWakeProt(stream), 1);
  EXPECT_EQ(g_streamWakes, 2);
  EXPECT_EQ(Q0cGetSendPacketCmn(stream, buffer, sizeof buffer, route, &broadcast), 0);
  EXPECT_NE(g_trace.find("Not yet Q0CBSTAT_SESSION"), std::string::npos);
}

}  // namespace
