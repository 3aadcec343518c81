/*
 * Runs the packet queues of the lines and of the node itself against hooks that replace routing,
 * local dispatch and wake-ups, so no driver or thread takes part. A test builds a line with a real
 * ring, puts packets in through QtlQueueForRoutes or QtlSendPacket, and takes them out again with
 * Qtl1v2ExtractPkt, checking order, duplicates, refusals and rewritten header bytes. The hooks
 * write to globals, which SetUp clears before the test body runs. Some tests write raw records
 * straight into a ring to produce entries that the queueing path would not make. The list of lines
 * with work links the control blocks themselves, so lines have to leave it before they are
 * destroyed.
 */
#include "lib/qtl/qtl_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/q3hlp_stream_cir.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_line_driver.h"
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

// Tests fill this before QtlSendPacket, because FakeRouteSend answers from it whatever the
// destination is. An empty vector stands for a destination without any route.
std::vector<QtlSartEntry> g_sendRoutes;
std::vector<std::vector<BYTE>> g_dispatched;
int g_canSndMore = 0;
int g_serviceWakes = 0;
std::vector<Q0Cb*> g_woken;

// Copies at most capacity entries and drops the rest silently. The address is ignored, so a test
// that sends to net 3 still gets the routes it listed.
DWORD FakeRouteSend(const QtlAddr&, QtlSartEntry* results, DWORD capacity) {
  DWORD count = 0;
  for (const QtlSartEntry& r : g_sendRoutes) {
    if (count == capacity) break;
    results[count++] = r;
  }
  return count;
}
// Keeps its own copy of the bytes, so a test can look at them after the sender has reused its
// buffer. The expectation holds because the packets dispatched here come from this node's own
// sends, not from a line.
void FakeDispatch(const BYTE* packet, DWORD length, bool fromLine) {
  EXPECT_FALSE(fromLine);
  g_dispatched.emplace_back(packet, packet + length);
}
void FakeCanSndMore() { ++g_canSndMore; }
void FakeServiceWake() { ++g_serviceWakes; }
// Records the wake and takes nothing from the queue, so the packet stays queued and sendPending
// stays set. The duplicate test uses this as a driver that lost its wake.
void FakeSendWake(Q0Cb* cb) { g_woken.push_back(cb); }

// Has static lifetime because SetUp installs its address, not a copy; TearDown replaces it with
// null.
const QtlQueueTestHooks kQueueHooks = [] {
  QtlQueueTestHooks h;
  h.routeSend = FakeRouteSend;
  h.dispatch = FakeDispatch;
  h.canSndMore = FakeCanSndMore;
  h.serviceWake = FakeServiceWake;
  return h;
}();

// Two protocols are present, and the stream one alone has a sendWake entry. That difference
// decides whether a line with work is woken through its driver or stays listed for the service
// thread.
std::array<QtlProtocolRecord, kQtlProtocolCount> MakeQueueTable() {
  std::array<QtlProtocolRecord, kQtlProtocolCount> table{};
  for (BYTE i = 0; i < kQtlProtocolCount; ++i) {
    table[i].number = i;
    table[i].name = "T";
  }
  table[kDatagram].present = 1;
  table[kStream].present = 1;
  table[kStream].routeFlagB = 1;
  table[kStream].entries.sendWake = FakeSendWake;
  return table;
}
const std::array<QtlProtocolRecord, kQtlProtocolCount> kTable = MakeQueueTable();

// QueuePacket bytes with `id` in bytes 5-6 so that the order of extraction shows.
std::vector<BYTE> QueuePacket(BYTE flags, WORD id, WORD payload, BYTE packetClass = 0x01) {
  QtlPacketHeader h;
  h.flags = flags;
  h.flagsCopy = flags;
  h.payloadLength = payload;
  h.word5 = id;
  h.byte7 = packetClass;
  h.destNet = 5;
  h.destPort = 2;
  h.destNode[0] = 0xAA;
  h.srcNet = 7;
  h.srcNode[5] = 0x77;
  // The buffer is filled in full first and the header is then written over its start. With id 1
  // and 40 payload bytes under a 26-byte header this gives 66 bytes, the payload being 0x41
  // throughout, so packets with different ids differ in the payload too.
  std::vector<BYTE> p(QtlHeaderSize(flags) + payload, static_cast<BYTE>(0x40 + id));
  QtlWritePacketHeader(h, p.data(), p.size());
  return p;
}

constexpr BYTE kResend = 0x19;     // retransmitted data
constexpr BYTE kAck = 0xB1;        // positive acknowledgement
constexpr BYTE kNak = 0x31;        // negative acknowledgement

// Owns the lines and the send work buffer of a test and installs the shared hooks around it.
// Line() makes a line in session, Route() and SelfRoute() make route entries for it or for this
// node, and Queue() and Drain() move packets in and out.
class QtlQueueTest : public ::testing::Test {
 protected:
  // Declared ahead of lines_ and work_, so it is built before them and destroyed after them; the
  // state it sets up is there for as long as they exist.
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Opening,
                                                pgr::test::WithEngineLock::kYes};

  void SetUp() override {
    QtlSetProtocolTable(kTable.data());
    QtlSetQueueTestHooks(&kQueueHooks);
    pgr::base::SetTraceSink(CaptureTrace);
    g_trace.clear();
    g_sendRoutes.clear();
    g_dispatched.clear();
    g_woken.clear();
    g_canSndMore = g_serviceWakes = 0;
    work_.assign(kQtlWorkBufferSize, 0);
    // The engine keeps a plain pointer into work_, so the vector must not be resized during a
    // test. TearDown clears the pointer before the vector goes away.
    QtlCore()->sendWork = work_.data();
    QtlCore()->lcg = 0x1234;  // a seeded generator: the seeding path is not under test here
  }
  void TearDown() override {
    QtlCore()->sendWork = nullptr;
    QtlCore()->lcg = 0;
    for (auto& line : lines_) {
      // A line may still be on the list of lines with work when its test ends. It has to be
      // unlinked while the block exists, otherwise the list would keep a pointer to freed memory
      // that the next test could follow.
      QtlUnlinkLineWork(&line->cb);
      Q3HlpStreamCirDeAlloc(&line->cb.sendQueue.ring);
    }
    lines_.clear();
    QtlReceiveQueuesDestroy();
    pgr::base::SetTraceSink(nullptr);
    QtlSetQueueTestHooks(nullptr);
    QtlSetProtocolTable(nullptr);
  }

  // The returned pointer stays owned by lines_ and is valid until TearDown. Lines are held through
  // unique_ptr, so a later call that makes the vector grow does not move earlier blocks, to which
  // routes and cb.master point.
  Q0Cb* Line(BYTE protocol = kDatagram, WORD maxLen = 1472, DWORD queueSize = 16384) {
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
    for (BYTE i = 0; i < 6; ++i) cb.ownNode[i] = static_cast<BYTE>(0xC0 + i);
    cb.master = &cb;
    line.buffer.assign(maxLen + kQ0PacketHeadroom, 0);
    cb.packetBuffer = line.buffer.data();
    EXPECT_TRUE(Q3HlpStreamCirAlloc(&cb.sendQueue.ring, queueSize));
    cb.sendQueue.ready = 1;
    return &cb;
  }
  // The memset clears the whole entry, including bytes that are not assigned below, so two calls
  // with the same arguments give records that are equal byte for byte. The duplicate check depends
  // on that, and physTag is the way to make two routes to one line differ.
  static QtlSartEntry Route(Q0Cb* cb, BYTE physTag = 1, BYTE flags = 0) {
    QtlSartEntry r;
    std::memset(&r, 0, sizeof r);
    r.net = 5;
    r.flags = flags;
    r.stamp = -1;
    r.physChain = -1;
    r.cb = cb;
    r.phys[0] = physTag;
    return r;
  }
  // Describes delivery to this node: net 2, the local flag and no control block. Entries with this
  // route go to the receive queues instead of a line's ring.
  static QtlSartEntry SelfRoute() {
    QtlSartEntry r = Route(nullptr, 0, kSartFlagLocal);
    r.net = 2;
    return r;
  }
  // Offers the packet to a single route. The route is taken by value, so whatever the queue
  // changes in it does not reach the caller's entry. The engine lock is held around the call,
  // while tests that go through QtlSendPacket do not take it themselves.
  static signed char Queue(QtlSartEntry route, const std::vector<BYTE>& p, bool own = false,
                           QtlPacketQueue** full = nullptr) {
    QtlEngineLock();
    const signed char r = QtlQueueForRoutes(&route, 1, full, p.data(),
                                            static_cast<DWORD>(p.size()), own);
    QtlEngineUnlock();
    return r;
  }
  // The ids of every packet the line's queue hands out, in order.
  static std::vector<WORD> Drain(Q0Cb* cb) {
    std::vector<WORD> ids;
    BYTE buffer[2048];
    QtlSartEntry route;
    WORD n;
    while ((n = Qtl1v2ExtractPkt(&cb->sendQueue, cb, &route, buffer, sizeof buffer)) != 0) {
      // Zero ends the loop because nothing more can be taken, while 0xFFFF means that one entry
      // was skipped and others may follow. Stopping at 0xFFFF would leave good packets behind a
      // bad one uncounted.
      if (n != 0xFFFF) ids.push_back(IdOf(buffer));
    }
    return ids;
  }

  std::vector<std::unique_ptr<TestLine>> lines_;
  std::vector<BYTE> work_;
};

// The acknowledgement 10 passes the waiting data 1, 2, 3; the resend 11 passes the data as well
// but not 10; data packet 4 goes to the end. Priority packets thus keep their own order among
// themselves.
TEST_F(QtlQueueTest, AcknowledgementsAndResendsOvertakeQueuedData) {
  Q0Cb* cb = Line();
  for (WORD id = 1; id <= 3; ++id)
    ASSERT_EQ(Queue(Route(cb), QueuePacket(kData, id, 40)), kQtlQueueAll);
  ASSERT_EQ(Queue(Route(cb), QueuePacket(kAck, 10, 0)), kQtlQueueAll);
  // A resend queued later still keeps behind the earlier priority packet.
  ASSERT_EQ(Queue(Route(cb), QueuePacket(kResend, 11, 40)), kQtlQueueAll);
  ASSERT_EQ(Queue(Route(cb), QueuePacket(kData, 4, 40)), kQtlQueueAll);
  EXPECT_EQ(Drain(cb), (std::vector<WORD>{10, 11, 1, 2, 3, 4}));
}

TEST_F(QtlQueueTest, OnlyIdenticalDataOrMultiEntriesAreDuplicates) {
  Q0Cb* cb = Line();
  const auto data = QueuePacket(kData, 1, 40);
  ASSERT_EQ(Queue(Route(cb), data), kQtlQueueAll);
  ASSERT_EQ(Queue(Route(cb), QueuePacket(kData, 2, 40)), kQtlQueueAll);
  EXPECT_EQ(Queue(Route(cb), data), kQtlSendDuplicate);
  EXPECT_NE(g_trace.find("Duplicate, packet discarded."), std::string::npos);
  // The same bytes on another route are a different entry.
  EXPECT_EQ(Queue(Route(cb, 2), data), kQtlQueueAll);
  // Control packets are never suppressed.
  const auto call = QueuePacket(kControl, 3, 8, kQtlClassCall);
  ASSERT_EQ(Queue(Route(cb), call), kQtlQueueAll);
  EXPECT_EQ(Queue(Route(cb), call), kQtlQueueAll);
  // The second 1 is the copy for the other route and stands behind 2, in the order of queueing.
  // The suppressed copy left no trace in the ring, and both control packets are there.
  EXPECT_EQ(Drain(cb), (std::vector<WORD>{1, 2, 1, 3, 3}));
}

// The walk that looks for duplicates reads every entry where it lies: an entry the ring's end
// cuts anywhere, in its record or its packet, is still found whole, and a packet or record
// that differs from a queued one in its last byte is a new entry.
TEST_F(QtlQueueTest, DuplicatesAreFoundWhereverTheRingEndCutsAnEntry) {
  // An entry takes a record plus 26 to 325 packet bytes, so a ring of 4096 holds a limited number
  // of them and its end is passed many times during 400 ids. The random lengths move the cut to
  // different places within an entry.
  Q0Cb* cb = Line(kDatagram, 1472, 4096);
  std::deque<std::pair<QtlSartEntry, std::vector<BYTE>>> queued;
  // The fixed seed gives the same lengths and routes in each run, so a failure can be repeated.
  std::mt19937 random(5);
  // Queues a new entry, letting the line take the oldest ones while there is no room.
  auto add = [&](const QtlSartEntry& route, const std::vector<BYTE>& packet) {
    signed char result;
    // A result of 0 means no room, and the loop then extracts one entry and tries again. It ends
    // when the packet is accepted, refused for another reason, or when there is nothing left to
    // take out.
    while ((result = Queue(route, packet)) == 0 && !queued.empty()) {
      BYTE buffer[2048];
      QtlSartEntry taken;
      const WORD n = Qtl1v2ExtractPkt(&cb->sendQueue, cb, &taken, buffer, sizeof buffer);
      // The line's own address goes into the header on the way out; the payload does not change.
      const std::vector<BYTE>& oldest = queued.front().second;
      // A failed ASSERT inside the lambda leaves the lambda only, not the test. The lambda must
      // therefore return void, and the loop below carries on after such a failure.
      ASSERT_EQ(n, oldest.size());
      ASSERT_EQ(IdOf(buffer), IdOf(oldest.data())) << "taken out of order";
      ASSERT_EQ(std::memcmp(buffer + kQtlLongHeaderSize, oldest.data() + kQtlLongHeaderSize, n - kQtlLongHeaderSize), 0);
      queued.pop_front();
    }
    ASSERT_EQ(result, kQtlQueueAll);
    // This deque mirrors the ring: same entries, same order. It may grow only after the queue
    // accepted the packet, or the comparison with the oldest entry would go out of step.
    queued.emplace_back(route, packet);
  };
  for (WORD id = 1; id <= 400; ++id) {
    const auto packet = QueuePacket(kData, id, static_cast<WORD>(random() % 300));
    const QtlSartEntry route = Route(cb, static_cast<BYTE>(1 + random() % 3));
    add(route, packet);
    // Every third id adds two near copies: the same route with the last packet byte flipped, and
    // the same packet with the last line-address byte flipped. A comparison that stopped one byte
    // early would report them as duplicates and fail the assertion in add. With an empty payload
    // the flipped packet byte is the last one of the header.
    if (id % 3 == 0) {
      auto otherEnd = packet;
      otherEnd.back() ^= 0x01;
      add(route, otherEnd);
      QtlSartEntry otherRoute = route;
      otherRoute.phys[sizeof otherRoute.phys - 1] ^= 0x01;
      add(otherRoute, packet);
    }
    // Offers again whatever is still queued. A discarded duplicate changes nothing in the ring, so
    // this full pass can run after each id without disturbing the mirror.
    for (const auto& [r, p] : queued) ASSERT_EQ(Queue(r, p), kQtlSendDuplicate) << "entry " << IdOf(p.data());
  }
}

TEST_F(QtlQueueTest, SendPacketResultsForLineProblems) {
  Q0Cb* cb = Line(kDatagram, 1472);
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kData;
  std::vector<BYTE> data(2000, 0x33);

  struct Case {
    const char* name;
    WORD payload;
    BYTE state;
    WORD simLoss;
    signed char result;
    const char* trace;
  };
  // The size limit counts header and payload together: 1446 + 26 = 1472 just fits the line, while
  // 1474 + 26 = 1500 does not. A line that is still calling gives a result that allows another try
  // later, a closing one gives the final refusal. Simulated loss reports success although nothing
  // is queued.
  const Case cases[] = {
      {"fits", 1446, kQ0CbStatSession, 0, kQtlSendSent, nullptr},
      {"1500 bytes", 1500 - 26, kQ0CbStatSession, 0, kQtlSendImpossible, "Packet Too Large"},
      {"not yet in session", 100, kQ0CbStatCalling, 0, kQtlSendNotNow, "Q0Cb Wrong Status"},
      {"line closing", 100, kQ0CbStatHangingUp, 0, kQtlSendImpossible, "Q0Cb Wrong Status"},
      {"simulated loss", 100, kQ0CbStatSession, 1, kQtlSendSent, " SimLoss-S!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_trace.clear();
    cb->state = c.state;
    Q3HlpGlobals()->simLossSend = c.simLoss;
    g_sendRoutes = {Route(cb)};
    h.payloadLength = c.payload;
    h.word5 = c.payload;  // keeps the packets apart for the duplicate check
    EXPECT_EQ(QtlSendPacket(h, data.data(), nullptr, true, false, true), c.result);
    if (c.trace) {
      EXPECT_NE(g_trace.find(c.trace), std::string::npos) << g_trace;
    }
  }
  // The loss setting is global and the last row leaves it at 1, so it is put back before the queue
  // is examined.
  Q3HlpGlobals()->simLossSend = 0;
  cb->state = kQ0CbStatSession;
  // Only the first case reached the queue: loss behaves like the wire, not the queue.
  EXPECT_EQ(Drain(cb).size(), 1u);
}

TEST_F(QtlQueueTest, SendPacketRefusesBadInputClearly) {
  Q0Cb* cb = Line();
  g_sendRoutes = {Route(cb)};
  QtlPacketHeader h;
  h.flags = h.flagsCopy = 0;  // short header
  // A short header carries no destination, so without a separate address the send is impossible.
  // With an address, as in the next call, the result is the softer kQtlSendNotNow.
  EXPECT_EQ(QtlSendPacket(h, nullptr, nullptr, false, false, false), kQtlSendImpossible);
  QtlAddr dest;
  dest.net = 5;
  EXPECT_EQ(QtlSendPacket(h, nullptr, &dest, false, true, false), kQtlSendNotNow);
  h.flags = h.flagsCopy = kData;
  h.payloadLength = 10;
  // A payload length of 10 with a null data pointer is refused instead of being read.
  EXPECT_EQ(QtlSendPacket(h, nullptr, nullptr, false, false, false), kQtlSendImpossible);
  // With the 26-byte header the packet comes to 0xFF01 bytes, one more than 0xFF00, and is turned
  // away for its size before the line's own limit gives a result.
  h.payloadLength = 0xFF00 - 25;
  std::vector<BYTE> big(h.payloadLength);
  EXPECT_EQ(QtlSendPacket(h, big.data(), nullptr, false, false, false), kQtlSendNotNow);
  EXPECT_NE(g_trace.find(" Unalign too big"), std::string::npos);
  g_sendRoutes.clear();
  h.payloadLength = 0;
  EXPECT_EQ(QtlSendPacket(h, nullptr, nullptr, false, false, false), kQtlSendImpossible);
  EXPECT_TRUE(Drain(cb).empty());
}

// An ordinary packet is accepted only if kQtlQueueReserve bytes stay free behind it, so that
// acknowledgements and resends still find room on a crowded line. The rows check both sides of
// that limit and a priority packet that fills the ring to its last usable byte.
TEST_F(QtlQueueTest, PlainPacketsLeaveTheReserveFree) {
  const auto plain = QueuePacket(kData, 1, 100);
  const auto ack = QueuePacket(kAck, 2, 0);
  struct Case {
    const char* name;
    const std::vector<BYTE>* packet;
    DWORD spare;  // free bytes beyond record + packet
    signed char result;
  };
  const Case cases[] = {
      {"plain, one byte short", &plain, kQtlQueueReserve - 1, 0},
      {"plain, reserve free", &plain, kQtlQueueReserve, kQtlQueueAll},
      {"priority needs no reserve", &ack, 0, kQtlQueueAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD need = kQtlRouteRecordSize + static_cast<DWORD>(c.packet->size()) + c.spare;
    // A ring of need + 1 bytes can hold need bytes. For the acknowledgement that is exactly its
    // record and its 26 bytes; for the plain packet it is record, 126 bytes and the spare under
    // test.
    Q0Cb* cb = Line(kDatagram, 1472, need + 1);  // one byte of a ring always stays free
    QtlPacketQueue* full = nullptr;
    EXPECT_EQ(Queue(Route(cb), *c.packet, true, &full), c.result);
    // A refusal has several effects at once: the caller learns which queue was full, the queue
    // stops being ready and remembers that someone waits for room, and the line counts the
    // refusal. RoomComingBackPostsCanSndMoreOnce covers how the first two flags are turned back.
    if (c.result == 0) {
      EXPECT_EQ(full, &cb->sendQueue);
      EXPECT_EQ(cb->sendQueue.ready, 0);
      EXPECT_EQ(cb->sendQueue.wantsCanSndMore, 1);
      EXPECT_EQ(cb->counters[kQ0CntSendRefused], 1u);
      EXPECT_NE(g_trace.find("BUFFER FULL"), std::string::npos);
    } else {
      EXPECT_EQ(full, nullptr);
    }
  }
}

TEST_F(QtlQueueTest, BulkReceiveQueueKeepsTheReserveControlQueueDoesNot) {
  ASSERT_TRUE(QtlReceiveQueuesCreate());
  const auto bulk = QueuePacket(kData, 1, 100);
  Q3HlpStreamCir* ring = &QtlBulkQueue()->ring;
  // Leaves room for the record, the packet and 601 more bytes, which is refused. Skipping one
  // filler byte raises the spare room to 602, and the same packet is then accepted.
  std::vector<BYTE> filler(ring->size - 1 - (kQtlRouteRecordSize + bulk.size() + 601));
  ASSERT_TRUE(Q3HlpStreamCirWrite(ring, filler.data(), static_cast<DWORD>(filler.size())));
  EXPECT_EQ(Queue(SelfRoute(), bulk), 0);
  ASSERT_TRUE(Q3HlpStreamCirSkip(ring, 1));
  EXPECT_EQ(Queue(SelfRoute(), bulk), kQtlQueueAll);

  const auto call = QueuePacket(kControl, 2, 4, kQtlClassCall);
  ring = &QtlControlQueue()->ring;
  // Leaves exactly the entry's own size free. The short call still goes in, so the control queue
  // applies no reserve.
  filler.assign(ring->size - 1 - (kQtlRouteRecordSize + call.size()), 0);
  ASSERT_TRUE(Q3HlpStreamCirWrite(ring, filler.data(), static_cast<DWORD>(filler.size())));
  EXPECT_EQ(Queue(SelfRoute(), call), kQtlQueueAll);
}

TEST_F(QtlQueueTest, SelfPacketsPickTheirReceiveQueue) {
  ASSERT_TRUE(QtlReceiveQueuesCreate());
  struct Case {
    const char* name;
    std::vector<BYTE> packet;
    QtlPacketQueue* queue;
  };
  // The queue pointers are read while this table is built, so the receive queues have to exist by
  // then. Size matters for calls, where 4 payload bytes go to the control queue and 40 to the bulk
  // queue, but not for negative acknowledgements.
  const Case cases[] = {
      {"short call", QueuePacket(kControl, 1, 4, kQtlClassCall), QtlControlQueue()},
      {"positive ack", QueuePacket(kAck, 2, 0), QtlControlQueue()},
      {"negative ack", QueuePacket(kNak, 3, 0), QtlNakQueue()},
      {"negative ack with payload", QueuePacket(kNak, 4, 60), QtlNakQueue()},
      {"short data", QueuePacket(kData, 5, 2), QtlBulkQueue()},
      {"long call", QueuePacket(kControl, 6, 40, kQtlClassCall), QtlBulkQueue()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Queue(SelfRoute(), c.packet), kQtlQueueAll);
    BYTE buffer[256];
    QtlSartEntry route;
    EXPECT_EQ(Qtl1v2ExtractPkt(c.queue, nullptr, &route, buffer, sizeof buffer),
              c.packet.size());
    EXPECT_EQ(IdOf(buffer), IdOf(c.packet.data()));
    // With the one packet taken out again, all three rings must be empty; a second copy in another
    // queue would show up here.
    for (QtlPacketQueue* q : {QtlControlQueue(), QtlNakQueue(), QtlBulkQueue()}) {
      EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&q->ring));
    }
  }
}

TEST_F(QtlQueueTest, MisdirectedEntriesAreSkippedOneAtATime) {
  Q0Cb* cb = Line();
  Q0Cb* other = Line();
  ASSERT_TRUE(QtlReceiveQueuesCreate());
  const auto good = QueuePacket(kData, 9, 40);
  struct Case {
    const char* name;
    QtlSartEntry route;
    std::vector<BYTE> packet;
    DWORD claimed;  // the record's length field
    const char* trace;
  };
  std::vector<BYTE> lying = QueuePacket(kData, 1, 40);
  // Byte 3 is the low byte of the payload length. The header now speaks of 80 payload bytes, 106
  // in total, while the entry holds 66.
  lying[3] = 80;  // header claims more than the entry holds
  const Case cases[] = {
      {"another line's", Route(other), good, 66, "Queued packet for wrong Q0Cb, skipped!"},
      {"SELF in a line queue", SelfRoute(), good, 66, "SELF packet queued for Q0Cb, skipped!"},
      {"too small", Route(cb), std::vector<BYTE>(8, 0xD3), 8,
       "Queued packet too small or large, skipped!"},
      {"shorter than its header", Route(cb), lying, 66,
       "Queued packet shorter than its header says, skipped!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_trace.clear();
    QtlSartEntry record = c.route;
    // Inside a queue the stamp field carries the packet length. The record is written to the ring
    // directly because QtlQueueForRoutes would put the true length and a fitting queue in place.
    record.stamp = static_cast<LONG>(c.claimed);
    Q3HlpStreamCir* ring = &cb->sendQueue.ring;
    ASSERT_TRUE(Q3HlpStreamCirWrite(ring, &record, kQtlRouteRecordSize));
    ASSERT_TRUE(Q3HlpStreamCirWrite(ring, c.packet.data(), static_cast<DWORD>(c.packet.size())));
    // A good packet follows the bad entry. The second extraction returns it whole, which works
    // only if the first one skipped the bad entry by its exact length and touched nothing beyond
    // it.
    ASSERT_EQ(Queue(Route(cb), good), kQtlQueueAll);
    BYTE buffer[256];
    QtlSartEntry route;
    EXPECT_EQ(Qtl1v2ExtractPkt(&cb->sendQueue, cb, &route, buffer, sizeof buffer), 0xFFFF);
    EXPECT_NE(g_trace.find(c.trace), std::string::npos) << g_trace;
    EXPECT_EQ(Qtl1v2ExtractPkt(&cb->sendQueue, cb, &route, buffer, sizeof buffer), good.size());
    EXPECT_EQ(IdOf(buffer), 9);
  }
  // A packet larger than the caller's room is dropped, not cut.
  ASSERT_EQ(Queue(Route(cb), good), kQtlQueueAll);
  BYTE small[40];
  QtlSartEntry route;
  // The packet has 66 bytes and the buffer 40, so the entry is consumed and reported as skipped. A
  // caller with too small a buffer loses the packet.
  EXPECT_EQ(Qtl1v2ExtractPkt(&cb->sendQueue, cb, &route, small, sizeof small), 0xFFFF);
  // A line entry in the receive queues.
  QtlSartEntry record = Route(cb);
  record.stamp = static_cast<LONG>(good.size());
  ASSERT_TRUE(Q3HlpStreamCirWrite(&QtlBulkQueue()->ring, &record, kQtlRouteRecordSize));
  ASSERT_TRUE(Q3HlpStreamCirWrite(&QtlBulkQueue()->ring, good.data(), 66));
  BYTE buffer[256];
  EXPECT_EQ(Qtl1v2ExtractPkt(QtlBulkQueue(), nullptr, &route, buffer, sizeof buffer), 0xFFFF);
  EXPECT_NE(g_trace.find("non-SELF packet queued for self, skipped!"), std::string::npos);
}

// A record that announces 66 bytes with 30 of them present counts as not yet arrived. Extraction
// and peek return 0, not 0xFFFF, and leave the ring as it is, so the entry can still be completed.
TEST_F(QtlQueueTest, IncompleteHeadEntryIsNotThereYet) {
  Q0Cb* cb = Line();
  QtlSartEntry record = Route(cb);
  record.stamp = 66;
  ASSERT_TRUE(Q3HlpStreamCirWrite(&cb->sendQueue.ring, &record, kQtlRouteRecordSize));
  ASSERT_TRUE(Q3HlpStreamCirWrite(&cb->sendQueue.ring, QueuePacket(kData, 1, 40).data(), 30));
  BYTE buffer[256];
  QtlSartEntry route;
  EXPECT_EQ(Qtl1v2ExtractPkt(&cb->sendQueue, cb, &route, buffer, sizeof buffer), 0);
  EXPECT_EQ(QtlPeekQueued(&cb->sendQueue, cb, &route), 0);
  EXPECT_EQ(Q3HlpStreamCirUsed(&cb->sendQueue.ring), kQtlRouteRecordSize + 30);
  EXPECT_NE(g_trace.find(" Queued packet incomplete, pretend not yet there!"), std::string::npos);
}

TEST_F(QtlQueueTest, ExtractionRewritesAddressesAndSessionConfig) {
  Q0Cb* cb = Line(kStream, 1400);
  cb->readMaxPacketLen = 1200;
  cb->netAlias = 5;
  Q3HlpGlobals()->sessionConfig = 1;
  std::vector<BYTE> config = QueuePacket(kControl, 1, 4, kQtlClassSessionConfig);
  config[2] = 0x00;  // a wrong flag copy is put right on the way out
  config[26] = 0x00;
  config[27] = 0xFF;  // 65280
  config[28] = 0xFF;
  config[29] = 0;
  QtlSartEntry route = Route(cb);
  route.result = 0;  // no source net: the line's own node speaks
  ASSERT_EQ(Queue(route, config), kQtlQueueAll);
  BYTE buffer[256];
  QtlSartEntry taken;
  ASSERT_EQ(Qtl1v2ExtractPkt(&cb->sendQueue, cb, &taken, buffer, sizeof buffer), 30);
  EXPECT_EQ(buffer[0], kQtlSignature);
  EXPECT_EQ(buffer[2], buffer[1]);
  // The route's net 5 equals the line's netAlias, so the destination gets the line's own net
  // number, 1. Further down, net 9 matches no alias and goes out unchanged.
  EXPECT_EQ(buffer[10], 1);  // the record's net 5 is this line's alias
  EXPECT_EQ(buffer[18], 1);
  EXPECT_EQ(0, std::memcmp(buffer + 20, cb->ownNode, 6));
  // The packet came with 65280 as its size, low byte first, and leaves with the line's
  // readMaxPacketLen of 1200, not with its maxPacketLen of 1400.
  EXPECT_EQ(buffer[26] | (buffer[27] << 8), 1200);
  EXPECT_EQ(buffer[28], 0x15);
  EXPECT_EQ(buffer[29], 1);

  // A known source net stays; another net stays in the destination.
  route = Route(cb);
  route.net = 9;
  route.result = 0x44;
  ASSERT_EQ(Queue(route, QueuePacket(kData, 2, 10)), kQtlQueueAll);
  ASSERT_EQ(Qtl1v2ExtractPkt(&cb->sendQueue, cb, &taken, buffer, sizeof buffer), 36);
  EXPECT_EQ(buffer[10], 9);
  EXPECT_EQ(buffer[18], 0x44);
  // With a result other than 0 in the route, the source net is taken from it and the source node
  // written by the sender survives, here its last byte 0x77.
  EXPECT_EQ(buffer[25], 0x77);
  Q3HlpGlobals()->sessionConfig = 0;
}

TEST_F(QtlQueueTest, RoomComingBackPostsCanSndMoreOnce) {
  const auto p = QueuePacket(kData, 1, 300);
  const DWORD entry = kQtlRouteRecordSize + static_cast<DWORD>(p.size());
  struct Case {
    const char* name;
    WORD maxLen;
    int postsAfterFirst;  // a line with large packets waits until a whole one fits
  };
  const Case cases[] = {{"small packets", 400, 1}, {"large packets", 1472, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_canSndMore = 0;
    // One byte of the ring stays unused, so after two entries the free room is one entry plus the
    // reserve minus one byte. The third packet therefore misses the limit by a single byte and is
    // refused.
    Q0Cb* cb = Line(kDatagram, c.maxLen, 3 * entry + kQtlQueueReserve);
    for (WORD id = 1; id <= 3; ++id) {
      ASSERT_EQ(Queue(Route(cb), QueuePacket(kData, id, 300), true), id < 3 ? kQtlQueueAll : 0);
    }
    ASSERT_EQ(cb->sendQueue.ready, 0);
    ASSERT_EQ(cb->sendQueue.wantsCanSndMore, 1);
    BYTE buffer[512];
    QtlSartEntry route;
    ASSERT_EQ(Qtl1v2ExtractPkt(&cb->sendQueue, cb, &route, buffer, sizeof buffer), p.size());
    // The expected number of posts, 0 or 1, is also the expected ready flag, since both change
    // together. The second extraction empties the ring and brings the line with large packets back
    // as well.
    EXPECT_EQ(cb->sendQueue.ready, c.postsAfterFirst);
    EXPECT_EQ(g_canSndMore, c.postsAfterFirst);
    ASSERT_EQ(Qtl1v2ExtractPkt(&cb->sendQueue, cb, &route, buffer, sizeof buffer), p.size());
    EXPECT_EQ(cb->sendQueue.ready, 1);
    EXPECT_EQ(cb->sendQueue.wantsCanSndMore, 0);
    EXPECT_EQ(g_canSndMore, 1);
    EXPECT_EQ(Qtl1v2ExtractPkt(&cb->sendQueue, cb, &route, buffer, sizeof buffer), 0);
    EXPECT_EQ(g_canSndMore, 1);
  }
}

TEST_F(QtlQueueTest, SelfDeliveryGetsNetTwoAndTheLineCopyIsQueued) {
  Q0Cb* cb = Line();
  g_sendRoutes = {Route(cb), SelfRoute()};
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kControl;
  h.byte7 = kQtlClassRpcCall;
  h.payloadLength = 5;
  h.destNet = 3;
  h.destPort = 9;
  for (BYTE i = 0; i < 6; ++i) h.destNode[i] = static_cast<BYTE>(0x10 + i);
  const BYTE data[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(QtlSendPacket(h, data, nullptr, false, false, false), kQtlSendSent);
  ASSERT_EQ(g_dispatched.size(), 1u);
  const std::vector<BYTE>& self = g_dispatched[0];
  ASSERT_EQ(self.size(), 31u);
  EXPECT_EQ(self[10], 2);
  EXPECT_EQ(self[18], 2);
  // A packet to this node gets its own destination node as the source node too, and net 2 on both
  // sides. Header and data arrive as one block of 26 + 5 = 31 bytes.
  EXPECT_EQ(0, std::memcmp(self.data() + 20, h.destNode, 6));
  EXPECT_EQ(0, std::memcmp(self.data() + 26, data, 5));
  // The line got its copy and sits on the lines-with-work list for the service thread.
  EXPECT_EQ(Drain(cb).size(), 1u);
  EXPECT_EQ(g_serviceWakes, 1);
  // Draining the ring does not take the line off the list; QtlNextLineWork does, and the second
  // call then finds nothing.
  EXPECT_EQ(QtlNextLineWork(), cb);
  EXPECT_EQ(QtlNextLineWork(), nullptr);

  // Without data the header alone is dispatched.
  g_sendRoutes = {SelfRoute()};
  h.payloadLength = 0;
  EXPECT_EQ(QtlSendPacket(h, nullptr, nullptr, false, false, false), kQtlSendSent);
  ASSERT_EQ(g_dispatched.size(), 2u);
  EXPECT_EQ(g_dispatched[1].size(), 26u);
  EXPECT_EQ(g_serviceWakes, 1);  // SELF alone wakes no line
}

TEST_F(QtlQueueTest, SessionTrafficMarksTheStationPreferredOnce) {
  Q0Cb* cb = Line();
  QtlSartEntry route = Route(cb);
  route.stamp = 7;  // has a table slot
  g_sendRoutes = {route};
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kData;
  EXPECT_EQ(QtlSendPacket(h, nullptr, nullptr, true, false, true), kQtlSendSent);
  EXPECT_NE(g_trace.find(" SARTnewSess "), std::string::npos);
  BYTE buffer[64];
  QtlSartEntry taken;
  ASSERT_EQ(Qtl1v2ExtractPkt(&cb->sendQueue, cb, &taken, buffer, sizeof buffer), 26);
  // The preferred flag is set in the queued copy of the route, while the entry handed in had no
  // flags. The trace text above shows that the session was also noted for the station.
  EXPECT_EQ(taken.flags & kSartFlagPreferred, kSartFlagPreferred);
  EXPECT_EQ(taken.stamp, 26);  // the queue keeps the length there
}

TEST_F(QtlQueueTest, WakingListedLinesAsksStreamDriversOnce) {
  Q0Cb* stream = Line(kStream);
  Q0Cb* datagram = Line(kDatagram);
  ASSERT_EQ(Queue(Route(stream), QueuePacket(kData, 1, 10)), kQtlQueueAll);
  ASSERT_EQ(Queue(Route(datagram), QueuePacket(kData, 2, 10)), kQtlQueueAll);
  // Takes the stream line off the list and calls its sendWake, marking it with sendPending. The
  // return value tells whether there was work: true here, and false at the end when the list is
  // empty.
  EXPECT_TRUE(Qtl1v2SendWakeProts(false));
  EXPECT_EQ(g_woken, std::vector<Q0Cb*>{stream});
  EXPECT_EQ(stream->sendPending, 1);
  EXPECT_EQ(stream->workLink, nullptr);
  // The datagram line stays listed for the service thread.
  EXPECT_EQ(g_serviceWakes, 1);
  // A line with a wake outstanding is not listed again by more packets.
  ASSERT_EQ(Queue(Route(stream), QueuePacket(kData, 3, 10)), kQtlQueueAll);
  EXPECT_EQ(stream->workLink, nullptr);
  EXPECT_EQ(QtlNextLineWork(), datagram);
  EXPECT_EQ(QtlNextLineWork(), nullptr);
  EXPECT_FALSE(Qtl1v2SendWakeProts(false));
}

// A resend discarded as a duplicate proves that its first copy has waited in the line's
// queue for a whole retransmission time. A stream driver whose wake went astray keeps its
// mark (it is cleared only when the driver finds the queue empty), so no later packet wakes
// it again: the duplicate must. A datagram line's mark is a packet in flight, whose
// completion pumps on: that one is left alone.
TEST_F(QtlQueueTest, ADiscardedDuplicateWakesItsStreamLineAgain) {
  Q0Cb* stream = Line(kStream);
  g_sendRoutes = {Route(stream)};
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kData;
  h.word5 = 1;
  h.payloadLength = 4;
  const BYTE data[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    bool noWake;
  } cases[] = {{"acknowledgement path", false}, {"paced data: the sender wakes the lines", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_woken.clear();
    // Each round must start with an empty queue and no wake outstanding; otherwise the first send
    // would count as a duplicate or would not wake the driver. The fake driver never clears
    // sendPending, so the test does it.
    Drain(stream);
    stream->sendPending = 0;
    ASSERT_EQ(QtlSendPacket(h, data, nullptr, true, false, false), kQtlSendSent);
    ASSERT_EQ(g_woken.size(), 1u);
    ASSERT_EQ(stream->sendPending, 1);
    // The driver lost that wake: nothing took the packet. The far side resends.
    EXPECT_EQ(QtlSendPacket(h, data, nullptr, true, false, k.noWake), kQtlSendDuplicate);
    // With noWake the duplicate calls no driver by itself; it only makes the line due again, and
    // the sender's own Qtl1v2SendWakeProts call delivers the wake. Both rounds therefore end with
    // two wakes and one queued packet.
    if (k.noWake) {
      EXPECT_EQ(g_woken.size(), 1u);
      Qtl1v2SendWakeProts(false);
    }
    EXPECT_EQ(g_woken, (std::vector<Q0Cb*>{stream, stream}));
    EXPECT_EQ(Drain(stream).size(), 1u);
  }

  Q0Cb* datagram = Line(kDatagram);
  g_sendRoutes = {Route(datagram)};
  ASSERT_EQ(QtlSendPacket(h, data, nullptr, true, false, false), kQtlSendSent);
  // Takes the line off the list, so the checks below can tell whether the duplicate put it back.
  ASSERT_EQ(QtlNextLineWork(), datagram);
  datagram->sendPending = 1;  // its pump has a packet out
  EXPECT_EQ(QtlSendPacket(h, data, nullptr, true, false, false), kQtlSendDuplicate);
  EXPECT_EQ(datagram->sendPending, 1);
  EXPECT_EQ(datagram->workLink, nullptr);
  // Idle and off the list, the duplicate lists it as a first packet would.
  datagram->sendPending = 0;
  const int serviceWakes = g_serviceWakes;
  EXPECT_EQ(QtlSendPacket(h, data, nullptr, true, false, false), kQtlSendDuplicate);
  EXPECT_EQ(g_serviceWakes, serviceWakes + 1);
  EXPECT_EQ(QtlNextLineWork(), datagram);
}

TEST_F(QtlQueueTest, ReceiveQueueDataShowsAsWorkAndNakQueueAsBusy) {
  ASSERT_TRUE(QtlReceiveQueuesCreate());
  EXPECT_EQ(QtlNextLineWork(), nullptr);
  EXPECT_FALSE(QtlNakQueueBusy());
  ASSERT_EQ(Queue(SelfRoute(), QueuePacket(kNak, 1, 0)), kQtlQueueAll);
  EXPECT_TRUE(QtlNakQueueBusy());
  EXPECT_EQ(QtlCore()->sendRoom.load(), 1);
  // Queueing the negative acknowledgement set this flag. It is cleared by hand so that the
  // following checks rest on the queues and not on it.
  QtlCore()->sendRoom = 0;
  EXPECT_EQ(QtlNextLineWork(), nullptr);  // the NAK queue is drained on its own
  EXPECT_TRUE(Qtl1v2SendWakeProts(true));
  ASSERT_EQ(Queue(SelfRoute(), QueuePacket(kData, 2, 40)), kQtlQueueAll);
  // Data for this node belongs to no line, so the work list answers with its end marker instead of
  // a control block. That differs from null, which means there is nothing to do.
  EXPECT_EQ(QtlNextLineWork(), kQtlLineWorkEnd);
}

}  // namespace
