/*
 * Drives the line driver the way the transport would and checks what comes out at the far end. A
 * recording core stands behind the line: the entries and the pump call it, and it logs session
 * events, keeps received packets and supplies outgoing stream bytes. The fixture binds two blocks,
 * brings them into session and clears the log, so most tests start from an established line.
 * Faults are made certain by a chance of 1000 or repeatable by a fixed seed.
 */
#include "test_line_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"

namespace pgr_test_line {
namespace {

using Bytes = std::vector<BYTE>;

// A packet the frame check accepts: short header to net 1, `tag` repeated as payload.
Bytes Packet(BYTE tag, DWORD payload = 20) {
  QtlPacketHeader h;
  h.payloadLength = static_cast<WORD>(payload);
  h.byte7 = kQtlClassCall;
  h.destNet = 1;
  h.destPort = 5;
  // The fill comes first, as the header is written over its first bytes, and the checksum last,
  // once both are in place. With the 12-byte short header the default payload of 20 makes a packet
  // of 32 bytes.
  Bytes p(kQtlShortHeaderSize + payload, tag);
  QtlWritePacketHeader(h, p.data(), p.size());
  QtlSetChecksum(p.data(), static_cast<DWORD>(p.size()));
  return p;
}

// Stands in for the transport: records what the driver reports, consumes stream bytes a
// whole packet at a time as the transport's stream receive does, and offers queued bytes
// when pulled.
class FakeCore : public TestLineCore {
 public:
  std::vector<std::string> events;
  std::vector<Bytes> received[2];
  Bytes lastAddress;
  DWORD completed = 0;
  DWORD failedResult = 0;
  Bytes outgoing[2];
  Q0Cb* cbs[2] = {};
  std::vector<Bytes> offered[2];         // every span ReceiveStream was shown, as shown
  std::function<void()> duringReceive;  // runs inside ReceiveStream, once

  // Every block but cbs[0] counts as B, so cbs must be set before the first entry runs; otherwise
  // A's events would be logged under the wrong name.
  int EndOf(Q0Cb* cb) const { return cb == cbs[0] ? 0 : 1; }
  std::string Name(Q0Cb* cb) const { return cb == cbs[0] ? "A" : "B"; }

  void LineOpened(Q0Cb* cb, const OpenInfo& info) override {
    events.push_back("open " + Name(cb) + " " + std::to_string(info.maxSendPacket));
  }
  void LineFailed(Q0Cb* cb, DWORD result) override {
    events.push_back("failed " + Name(cb));
    failedResult = result;
  }
  void ListenPost(Q0Cb* cb) override { events.push_back("listenpost " + Name(cb)); }
  void NoMoreSessionPost(Q0Cb* cb) override { events.push_back("nomore " + Name(cb)); }
  void ReceiveDatagram(Q0Cb* cb, const BYTE* packet, DWORD length, const BYTE* address) override {
    received[EndOf(cb)].emplace_back(packet, packet + length);
    lastAddress.assign(address, address + kQtlLineAddressSize);
  }
  void SendCompleted(Q0Cb*) override { ++completed; }
  std::size_t ReceiveStream(Q0Cb* cb, const BYTE* begin, const BYTE* end,
                            const BYTE* address) override {
    lastAddress.assign(address, address + kQtlLineAddressSize);
    offered[EndOf(cb)].emplace_back(begin, end);
    // The hook is taken out before it runs, so it fires once. It may call driver entries, since
    // Pump holds no lock here.
    if (duringReceive) std::exchange(duringReceive, nullptr)();
    QtlLineParams params;
    const BYTE* at = begin;
    // On a zero answer from the frame check the scan moves on one byte. A length beyond the bytes
    // at hand means an incomplete packet: the scan stops and leaves it unconsumed, so that the
    // driver offers it again.
    while (end - at >= static_cast<std::ptrdiff_t>(kQtlShortHeaderSize)) {
      const DWORD n = QtlFrameCheck(&params, at, static_cast<std::size_t>(end - at));
      if (n == 0) {
        ++at;
        continue;
      }
      if (n > static_cast<DWORD>(end - at)) break;
      received[EndOf(cb)].emplace_back(at, at + n);
      at += n;
    }
    return static_cast<std::size_t>(at - begin);
  }
  std::size_t GetSendStream(Q0Cb* cb, BYTE* begin, BYTE* end) override {
    Bytes& out = outgoing[EndOf(cb)];
    // Copies as much as fits and keeps the rest for the next pull. An empty queue gives 0, which
    // ends the pull loop in Pump.
    const std::size_t n = std::min(out.size(), static_cast<std::size_t>(end - begin));
    std::copy_n(out.begin(), n, begin);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
};

// Two blocks on one line, opened and in session (A calls, B listens).
class LineTest : public ::testing::Test {
 protected:
  void Start(TestLineForm form, const FaultPlan& plan = {}) {
    // Replacing the line destroys any earlier one, whose destructor takes a_ and b_ out of the
    // registry; the binds therefore have to follow.
    line_ = std::make_unique<TestLine>(form, &core_, plan);
    entries_ = TestLineEntries(form);
    core_.cbs[0] = a_;
    core_.cbs[1] = b_;
    line_->Bind(0, a_);
    line_->Bind(1, b_);
    entries_.openLine(a_);
    entries_.openLine(b_);
    // B listens first, so the session stands as soon as A's call returns.
    entries_.listen(b_);
    entries_.call(a_);
    core_.events.clear();
  }
  // Datagram form: A pushes these packets.
  std::vector<Bytes> SendFromA(int count, DWORD payload = 20) {
    std::vector<Bytes> sent;
    for (int i = 0; i < count; ++i) {
      sent.push_back(Packet(static_cast<BYTE>('a' + i % 26), payload));
      entries_.sendPacket(a_, sent.back().data(), static_cast<DWORD>(sent.back().size()));
    }
    return sent;
  }

  // Only the addresses matter: the driver and FakeCore use a block as a key and never look inside
  // it.
  int storage_[2] = {};
  Q0Cb* a_ = reinterpret_cast<Q0Cb*>(&storage_[0]);
  Q0Cb* b_ = reinterpret_cast<Q0Cb*>(&storage_[1]);
  FakeCore core_;
  std::unique_ptr<TestLine> line_;
  QtlLineDriverEntries entries_;
};

// B is never opened here, and the session forms all the same: Connect looks at the states of bound
// ends, not at whether they were opened. 65280 is the default maxSendPacket.
TEST_F(LineTest, CallMeetsListenAndBothEndsReportTheSessionListenerFirst) {
  line_ = std::make_unique<TestLine>(TestLineForm::kDatagram, &core_);
  entries_ = TestLineEntries(TestLineForm::kDatagram);
  core_.cbs[0] = a_;
  core_.cbs[1] = b_;
  line_->Bind(0, a_);
  line_->Bind(1, b_);
  entries_.openLine(a_);
  entries_.call(a_);  // the call waits for the far end to listen
  EXPECT_FALSE(line_->InSession(0));
  entries_.listen(b_);
  EXPECT_EQ(core_.events, (std::vector<std::string>{"open A 65280", "listenpost B", "listenpost A"}));
  EXPECT_TRUE(line_->InSession(0));
  EXPECT_TRUE(line_->InSession(1));
}

TEST_F(LineTest, CleanDatagramLineDeliversInOrderWithTheSendersAddress) {
  Start(TestLineForm::kDatagram);
  const auto sent = SendFromA(5);
  EXPECT_EQ(core_.completed, 5u);
  EXPECT_TRUE(core_.received[1].empty()) << "nothing moves before the pump";
  EXPECT_EQ(line_->Pump(0), 5u);
  EXPECT_EQ(core_.received[1], sent);
  ASSERT_EQ(core_.lastAddress.size(), kQtlLineAddressSize);
  EXPECT_EQ(core_.lastAddress[0], 1) << "A's line address";
}

struct FaultCase {
  const char* name;
  FaultPlan plan;
  DWORD payload;
  size_t expectDelivered;
};

class DatagramFaults : public LineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DatagramFaults, EachFaultActsOnEveryUnitAtFullChance) {
  Start(TestLineForm::kDatagram, GetParam().plan);
  const auto sent = SendFromA(4, GetParam().payload);
  line_->Flush();
  const auto& got = core_.received[1];
  ASSERT_EQ(got.size(), GetParam().expectDelivered);
  const TestLineStats s = line_->stats();
  if (GetParam().plan.corruptPerMille != 0) {
    EXPECT_EQ(s.corrupted, 4u);
    for (size_t i = 0; i < got.size(); ++i) {
      int bits = 0;
      // XOR leaves a 1 for each bit that differs, so the sum is the number of flipped bits.
      for (size_t k = 0; k < got[i].size(); ++k) bits += __builtin_popcount(got[i][k] ^ sent[i][k]);
      EXPECT_EQ(bits, 1) << "packet " << i;
    }
  }
  if (GetParam().plan.duplicatePerMille != 0) {
    EXPECT_EQ(s.duplicated, 4u);
    // A copy is numbered just before its original, so arrivals 0 and 1 are packet 0, 2 and 3 are
    // packet 1, and so on.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], sent[i / 2]);
  }
}

// A chance of 1000 always hits, since the draw is taken modulo 1000. The two caps sit on either
// side of the 32-byte limit: 31 rejects all four packets, 32 lets all four through.
INSTANTIATE_TEST_SUITE_P(
    Faults, DatagramFaults,
    ::testing::Values(FaultCase{"drop", {.seed = 3, .dropPerMille = 1000}, 20, 0},
                      FaultCase{"duplicate", {.seed = 3, .duplicatePerMille = 1000}, 20, 8},
                      FaultCase{"corrupt", {.seed = 3, .corruptPerMille = 1000}, 20, 4},
                      FaultCase{"capAbove", {.seed = 3, .maxUnit = 31}, 20, 0},
                      FaultCase{"capAt", {.seed = 3, .maxUnit = 32}, 20, 4}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Packet 0 is parked; packet 1 finds the slot taken, goes through and pulls 0 out behind it.
// Packets 2 and 3 repeat this, and packet 4 stays parked until Flush releases it.
TEST_F(LineTest, ReorderDeliversAHeldPacketBehindTheNextOne) {
  Start(TestLineForm::kDatagram, {.seed = 9, .reorderPerMille = 1000});
  const auto sent = SendFromA(5);
  line_->Pump(0);
  ASSERT_EQ(core_.received[1].size(), 4u) << "the last one waits for a successor";
  EXPECT_EQ(core_.received[1][0], sent[1]);
  EXPECT_EQ(core_.received[1][1], sent[0]);
  EXPECT_EQ(core_.received[1][2], sent[3]);
  EXPECT_EQ(core_.received[1][3], sent[2]);
  line_->Flush();
  ASSERT_EQ(core_.received[1].size(), 5u);
  EXPECT_EQ(core_.received[1][4], sent[4]);
}

TEST_F(LineTest, DelayHoldsPacketsUntilTheirTick) {
  Start(TestLineForm::kDatagram, {.delayTicks = 5});
  // Sets the line's clock to 100, so the sends below are due at 100 + 5 = 105.
  line_->Pump(100);
  SendFromA(2);
  EXPECT_EQ(line_->Pump(104), 0u);
  EXPECT_EQ(line_->Pump(105), 2u);
}

TEST_F(LineTest, SameSeedGivesTheSameFaultsAndAnotherSeedOthers) {
  auto run = [this](std::uint64_t seed) {
    core_ = FakeCore{};
    Start(TestLineForm::kDatagram, {.seed = seed, .dropPerMille = 200, .duplicatePerMille = 200,
                                    .reorderPerMille = 200, .corruptPerMille = 200,
                                    .jitterTicks = 3});
    SendFromA(100);
    // Jitter and parking leave units behind that a single Pump(0) would miss, so the comparison
    // needs a flush.
    line_->Flush();
    return core_.received[1];
  };
  const auto first = run(42);
  EXPECT_EQ(run(42), first);
  EXPECT_NE(run(43), first);
}

TEST_F(LineTest, KillEndsBothSessionsAndLosesEverything) {
  Start(TestLineForm::kDatagram, {.delayTicks = 10});
  SendFromA(3);
  line_->Kill();
  EXPECT_EQ(core_.events, (std::vector<std::string>{"nomore A", "nomore B"}));
  SendFromA(1);
  line_->Flush();
  EXPECT_TRUE(core_.received[1].empty());
  // Three queued packets that Kill discards, and the one sent afterwards, which Enqueue refuses.
  EXPECT_EQ(line_->stats().lost, 4u);
  entries_.call(a_);
  EXPECT_EQ(core_.events.back(), "failed A");
  EXPECT_EQ(QtlLineResultCode(core_.failedResult), kQtlLineNotAvailable);
}

TEST_F(LineTest, HangUpTellsTheFarEndAndDropsWhatWasOnTheWay) {
  Start(TestLineForm::kDatagram, {.delayTicks = 10});
  SendFromA(2);
  entries_.hangUp(b_);
  // Only A is told, as B asked for the hang-up itself.
  EXPECT_EQ(core_.events, (std::vector<std::string>{"nomore A"}));
  line_->Flush();
  EXPECT_TRUE(core_.received[1].empty());
  EXPECT_FALSE(line_->InSession(0));
}

TEST_F(LineTest, StreamWakeOnlySignalsAndThePumpPullsAndReassembles) {
  // Chunks of 7 bytes cut every packet; the receiving side must see them whole.
  Start(TestLineForm::kStream, {.maxUnit = 7});
  std::vector<Bytes> sent;
  for (int i = 0; i < 4; ++i) {
    // Payloads of 10, 13, 16 and 19 give packets of 22, 25, 28 and 31 bytes, 106 in all. One pull
    // takes them together and is cut into fifteen chunks of 7 and one of 1, so 16 units are
    // delivered.
    sent.push_back(Packet(static_cast<BYTE>('k' + i), 10 + 3 * i));
    core_.outgoing[0].insert(core_.outgoing[0].end(), sent.back().begin(), sent.back().end());
  }
  entries_.sendWake(a_);
  EXPECT_EQ(core_.outgoing[0].empty(), false) << "a wake must not pull by itself";
  EXPECT_EQ(line_->WakeCount(0), 1u);
  line_->Pump(0);
  EXPECT_TRUE(core_.outgoing[0].empty());
  EXPECT_EQ(core_.received[1], sent);
  EXPECT_GT(line_->stats().delivered, 4u);
}

TEST_F(LineTest, StreamDelayAndJitterNeverLetAChunkOvertakeAnEarlierOne) {
  // Every chunk of one pull leaves at the same tick with its own jitter: a byte stream may
  // be late, but its bytes stay in order, so every packet arrives whole.
  Start(TestLineForm::kStream, {.seed = 11, .delayTicks = 1, .jitterTicks = 3, .maxUnit = 7});
  std::vector<Bytes> sent;
  for (int i = 0; i < 12; ++i) {
    sent.push_back(Packet(static_cast<BYTE>('a' + i), 5 + 9 * i));
    core_.outgoing[0].insert(core_.outgoing[0].end(), sent.back().begin(), sent.back().end());
  }
  entries_.sendWake(a_);
  // Pulled at tick 0, the chunks are due at 1 to 4 (delay 1, jitter 0..3), so ticks up to 5
  // deliver them all. Without the lastDue rule a chunk that drew 0 would pass an earlier one that
  // drew 3.
  for (DWORD tick = 0; tick <= 5; ++tick) line_->Pump(tick);
  EXPECT_FALSE(line_->HasPending());
  EXPECT_EQ(core_.received[1], sent);
}

TEST_F(LineTest, StreamBacklogWaitsForTheRestOfItsPacketAndAHangUpMeanwhileDropsIt) {
  Start(TestLineForm::kStream);
  const Bytes whole = Packet('p', 40);
  // The head of a packet, then its tail: the core sees the head, keeps nothing of it, and
  // is shown it again in front of the tail.
  core_.outgoing[0].assign(whole.begin(), whole.begin() + 15);
  entries_.sendWake(a_);
  // The packet is 52 bytes long and the core sees 15, so it consumes none and the driver keeps
  // them as backlog.
  line_->Pump(0);
  core_.outgoing[0].assign(whole.begin() + 15, whole.end());
  entries_.sendWake(a_);
  line_->Pump(0);
  ASSERT_EQ(core_.received[1], (std::vector<Bytes>{whole}));
  EXPECT_EQ(core_.offered[1].back(), whole);

  // A head again; while the core looks at it, the receiving end hangs up. Its backlog goes
  // with the session: after a new call the core is shown only what came since.
  core_.received[1].clear();
  core_.outgoing[0].assign(whole.begin(), whole.begin() + 15);
  // Hanging up here clears B's backlog while Pump has it out on loan; the raised rxClears makes
  // Pump discard it instead of putting it back.
  core_.duringReceive = [this] { entries_.hangUp(b_); };
  entries_.sendWake(a_);
  line_->Pump(0);
  entries_.listen(b_);
  entries_.call(a_);
  const Bytes next = Packet('q', 25);
  core_.outgoing[0] = next;
  entries_.sendWake(a_);
  line_->Pump(0);
  EXPECT_EQ(core_.offered[1].back(), next);
  EXPECT_EQ(core_.received[1], (std::vector<Bytes>{next}));
}

TEST_F(LineTest, OnlyDelayedUnitsArePendingAfterAPump) {
  Start(TestLineForm::kDatagram, {.reorderPerMille = 1000});
  SendFromA(1);  // held back for the next unit, which no tick brings
  line_->Pump(0);
  EXPECT_FALSE(line_->HasPending());
  line_->SetPlan({.delayTicks = 5});
  // The new packet is due at 5, and as it passes, the parked one is moved from tick 0 to 5 as
  // well. Both therefore wait through Pump(0) and arrive together at 5.
  SendFromA(1);
  line_->Pump(0);
  EXPECT_TRUE(line_->HasPending());
  line_->Pump(5);
  EXPECT_FALSE(line_->HasPending());
  EXPECT_EQ(core_.received[1].size(), 2u);
}

TEST_F(LineTest, StreamResynchronisesAfterALostChunk) {
  Start(TestLineForm::kStream);
  const Bytes first = Packet('x', 30);
  const Bytes second = Packet('y', 30);
  // A zero byte and the head of a damaged packet sit in front of a whole one.
  core_.outgoing[0] = {0x00};
  // The first five bytes of this packet are missing, so the scan has to step through the remains
  // until it finds the second one.
  core_.outgoing[0].insert(core_.outgoing[0].end(), first.begin() + 5, first.end());
  core_.outgoing[0].insert(core_.outgoing[0].end(), second.begin(), second.end());
  entries_.sendWake(a_);
  line_->Pump(0);
  ASSERT_FALSE(core_.received[1].empty());
  EXPECT_EQ(core_.received[1].back(), second);
}

TEST(TestLineEntriesTest, FormsFillTheirSlots) {
  const QtlLineDriverEntries d = TestLineEntries(TestLineForm::kDatagram);
  const QtlLineDriverEntries s = TestLineEntries(TestLineForm::kStream);
  EXPECT_FALSE(QtlIsStreamDriver(d));
  EXPECT_NE(d.sendPacket, nullptr);
  EXPECT_EQ(d.protMsg, nullptr);
  EXPECT_TRUE(QtlIsStreamDriver(s));
  EXPECT_EQ(s.sendPacket, nullptr);
  EXPECT_NE(s.protMsg, nullptr);
  SetTestLineLoadCode(0x1234);
  // The count is shared by the whole process, so only its growth is checked. The load code is
  // global as well and goes back to 0 for the tests that follow.
  const DWORD loads = TestLineLoadCount();
  EXPECT_EQ(d.loadProtocol(), 0x1234);
  EXPECT_EQ(TestLineLoadCount(), loads + 1);
  SetTestLineLoadCode(0);
}

std::string g_traced;
void Tap(const char* text, std::size_t length) { g_traced.append(text, length); }

TEST(TestLineEntriesTest, UnboundBlocksOnlyTrace) {
  const QtlLineDriverEntries e = TestLineEntries(TestLineForm::kStream);
  int storage = 0;
  Q0Cb* cb = reinterpret_cast<Q0Cb*>(&storage);
  g_traced.clear();
  const pgr::base::TraceSink previous = pgr::base::SetTraceSink(Tap);
  // No line knows this block, so each entry stops at the registry lookup, with no core to call.
  // The null block below takes the same way out.
  e.openLine(cb);
  e.call(cb);
  e.sendWake(cb);
  e.hangUp(cb);
  e.closeLine(nullptr);
  // Put back before the checks, so later output does not land in g_traced.
  pgr::base::SetTraceSink(previous);
  for (const char* entry : {"TestLineOpen(", "TestLineConnect(", "TestLineSendWake(",
                            "TestLineHangUp(", "TestLineClose("})
    EXPECT_NE(g_traced.find(entry), std::string::npos) << entry;
  EXPECT_NE(g_traced.find("Bad args! "), std::string::npos);
}

TEST(TestProtocolTableTest, InstallsServedAndRemovedProtocolsAndRestoresOnExit) {
  {
    // The inner scope ends the table's life, and its destructor is what puts the default table
    // back for the checks after it.
    TestProtocolTable table;
    table.Serve(8, TestLineForm::kStream);
    table.Remove(kQtlProtocolUdp);
    table.Install();
    const QtlProtocolRecord* memory = QtlProtocolRecordFor(8);
    EXPECT_EQ(memory->present, 1);
    EXPECT_STREQ(memory->name, "MEMORY");
    EXPECT_TRUE(QtlIsStreamDriver(memory->entries));
    EXPECT_EQ(QtlProtocolRecordFor(kQtlProtocolUdp)->present, 0);
    EXPECT_EQ(QtlProtocolRecordFor(kQtlProtocolUdp)->entries.loadProtocol, nullptr);
  }
  EXPECT_EQ(QtlGetProtocolTable(), QtlDefaultProtocolTable());
  EXPECT_EQ(QtlProtocolRecordFor(8)->present, 0);
}

}  // namespace
}  // namespace pgr_test_line
