/*
 * Checks the address table behind the Sart calls: sizing, lookup, slot reuse, stamps, local and
 * remote records, and the per-net index. The fixture installs recording hooks and links a master
 * block to a slave, and its teardown resets the global settings. Where a test needs a table,
 * SartInit comes first; records then come from Put or from SartAddQ0Cb, and results are read back
 * through slot pointers. With a table present, the lookups that return pointers into it
 * (SartFindAddr, SartFindPhys, SartIsOwnAddr) run between SartLock and SartUnlock, while those
 * that copy records out are called without the lock.
 */
#include "lib/qtl/qtl_sart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_testing.h"
#include "qtl_test_helpers.h"
#include "qtl_trace_capture.h"
#include "support/process_record.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::g_trace;
using qtl_test::MakeLine;

// Release calls seen so far, in call order. It is global because the hook is a plain function
// pointer with no context argument, so SetUp has to empty it for each test.
std::vector<std::pair<Q0Cb*, QtlSartEntry*>> g_derefs;
// Only notes the call and leaves the record alone, so whatever happens to the record in a test is
// the table's own doing.
void KeepDeref(Q0Cb* cb, QtlSartEntry* entry) { g_derefs.emplace_back(cb, entry); }

// The list must not exceed the six node bytes, since std::copy does not check the target's size.
QtlAddr NodeAddr(BYTE net, std::initializer_list<BYTE> node) {
  QtlAddr a;
  a.net = net;
  std::copy(node.begin(), node.end(), a.node);
  return a;
}

// Each test gets a fresh fixture object, but the trace text, the release list and the installed
// hooks are global; SetUp and TearDown keep one test's state out of the next.
class QtlSartTest : public ::testing::Test {
 protected:
  // As a member it is built before SetUp runs and destroyed after TearDown, so it covers SartTerm
  // too.
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Open};

  void SetUp() override {
    g_trace.clear();
    g_derefs.clear();
    pgr::base::SetTraceSink(CaptureTrace);
    // A protocol table whose UDP and TCP drivers count their routing releases.
    std::copy_n(QtlDefaultProtocolTable(), kQtlProtocolCount, table_.begin());
    // Changes the fixture's copy only; the default table stays as it is for other tests.
    table_[kQtlProtocolUdp].entries.derefSart = KeepDeref;
    table_[kQtlProtocolTcp].entries.derefSart = KeepDeref;
    QtlSetProtocolTable(table_.data());
    MakeLine(&master_, kQtlProtocolUdp, 10, 1);
    MakeLine(&slave_, kQtlProtocolUdp, 10, 1, &master_);
    // Sets the forward link from master to slave by hand. The move test needs it, because freeing
    // the master's records must also reach those of its slave.
    master_.nextSlave = &slave_;
  }
  void TearDown() override {
    // The table goes first, while the protocol table and the trace sink are still installed. The
    // protocol table is then reset before table_ is destroyed with the fixture.
    SartTerm();
    QtlSetProtocolTable(nullptr);
    pgr::base::SetTraceSink(nullptr);
  }

  // Writes a remote record straight into a slot (the keys are not drawn yet, so every
  // address hashes to slot 0 and the probe run covers slots 0..7).
  QtlSartEntry* Put(DWORD slot, BYTE net, BYTE nodeByte, Q0Cb* cb, LONG stamp, BYTE flags = 0,
                    BYTE sessions = 0) {
    // Needs a prior SartInit and a slot below SartRecordCount. The net index is not updated, so
    // SartNetIndex knows nothing of a station entered this way, and fields not set here, such as
    // phys and result, keep what the slot held.
    QtlSartEntry* r = SartRecordAt(slot);
    r->net = net;
    const BYTE node[6] = {0x02, 0, 0, 0, 0, nodeByte};
    std::memcpy(r->node, node, 6);
    r->cb = cb;
    r->stamp = stamp;
    r->flags = flags;
    r->sessionCount = sessions;
    return r;
  }

  // Fixed keys, so that the slots (and a failure) repeat from run to run.
  static void SetKeys(bool simple = true) {
    // Has to follow SartInit. The products wrap modulo 2^32, which is well defined for unsigned
    // values and gives 44 different keys.
    DWORD keys[44];
    for (DWORD i = 0; i < 44; ++i) keys[i] = 0x9E3779B1u * (i + 1);
    SartSetKeysForTest(keys, simple);
  }

  std::array<QtlProtocolRecord, kQtlProtocolCount> table_{};
  Q0Cb master_;
  Q0Cb slave_;
};

TEST_F(QtlSartTest, SizeFollowsTheExponentAndIsClamped) {
  // The record count is 2^n - 1 plus the probe length, with n at least 4, so 0 bits gives the same
  // table as 4. For 7 bits that is 127 + 8 = 135 records, and a run of 8 starting at slot 127 ends
  // at 134, the last one.
  struct Case {
    BYTE bits;
    DWORD records;
    DWORD probe;
  } cases[] = {{0, 15 + 8, 8},        {4, 15 + 8, 8},         {7, 127 + 8, 8},
               {8, 255 + 10, 10},     {10, 1023 + 10, 10},    {11, 2047 + 15, 15},
               {12, 4095 + 15, 15},   {13, 8191 + 20, 20},    {14, 16383 + 20, 20},
               {15, 32767 + 30, 30},  {16, 65535 + 30, 30},   {17, 131071 + 40, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bits));
    // Called again with no SartTerm in between, so each pass also checks that a new table replaces
    // the one before it.
    ASSERT_TRUE(SartInit(c.bits));
    EXPECT_TRUE(SartInitialized());
    EXPECT_EQ(SartRecordCount(), c.records);
    EXPECT_EQ(SartProbeLength(), c.probe);
    for (DWORD i = 0; i < c.probe; ++i) EXPECT_NE(SartProbeAt(i), nullptr);
    // The index one past the run must give null, which is how a probing loop can tell its end.
    EXPECT_EQ(SartProbeAt(c.probe), nullptr);
    // -1 is the "none" value in a fresh record. Looking at the first and the last record shows
    // that the setup reaches both ends of the table.
    EXPECT_EQ(SartRecordAt(0)->result, -1);
    EXPECT_EQ(SartRecordAt(c.records - 1)->physChain, -1);
    EXPECT_EQ(SartNetIndex(10), -1);
  }
  SartTerm();
  EXPECT_FALSE(SartInitialized());
  EXPECT_EQ(SartRecordCount(), 0u);
}

TEST_F(QtlSartTest, EveryOperationOnAMissingTableFails) {
  QtlSartEntry results[4];
  // A non-null start value that is never dereferenced. It proves that the failing call itself
  // writes null instead of leaving the pointer alone.
  QtlSartEntry* found = reinterpret_cast<QtlSartEntry*>(1);
  EXPECT_FALSE(SartFindAddr(NodeAddr(10, {1}), nullptr, -1, &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_FALSE(SartFindAddrRecord(NodeAddr(10, {1}), nullptr, results));
  EXPECT_FALSE(SartAddQ0Cb(&master_));
  EXPECT_EQ(SartIsOwnAddr(NodeAddr(10, {1})), nullptr);
  EXPECT_EQ(SartFindNet(10, results, 4), 0u);
  EXPECT_EQ(SartFindNet(0, results, 4), 0u);
  EXPECT_FALSE(SartUpdateStation(results, 0x08));
  // These three return nothing to check; the test is that they come back without a table.
  SartMoveQ0Cb(&master_, nullptr);
  SartLock();
  SartUnlock();
  // Net 2 is this node and needs no table.
  ASSERT_EQ(SartFindNet(2, results, 4), 1u);
  EXPECT_EQ(results[0].flags, kSartFlagLocal);
  // -1 says that no slot stands behind this result, since the answer was made up without a table.
  EXPECT_EQ(results[0].stamp, -1);
  ASSERT_TRUE(SartFindAddrRecord(NodeAddr(2, {1}), nullptr, results));
  EXPECT_EQ(results[0].flags, kSartFlagLocal);
}

// Describes one record for the replacement test. ownNet selects net 10, the block's own net,
// instead of 20, and slave selects which of the two fixture blocks owns the record.
struct Slot {
  BYTE kind;  // 'e' empty, 'l' local, 'r' remote
  BYTE flags;
  bool slave;
  bool ownNet;
  BYTE sessions;
  LONG stamp;
};

// The eight slots are exactly the probe run of a table made with SartInit(4), so expected is both
// a position in this array and a slot in the table.
struct ReplaceCase {
  const char* name;
  std::array<Slot, 8> slots;
  LONG expected;  // slot, -1 none
};

constexpr Slot E{'e', 0, false, false, 0, 0};
// Stamp 1 makes a local record at least as old as the remote ones beside it, so a choice by age
// alone would pick it and fail the test.
constexpr Slot L{'l', kSartFlagLocal, false, false, 0, 1};
constexpr Slot R(LONG stamp, BYTE flags = 0, bool slave = false, bool ownNet = false,
                 BYTE sessions = 0) {
  return Slot{'r', flags, slave, ownNet, sessions, stamp};
}

TEST_F(QtlSartTest, ReplacementTakesEmptyThenLowestRatingThenOlderStampNeverLocal) {
  // In the second case slot 3 has the newest stamp, 9, yet it is taken: it has only sessions,
  // while the others are preferred, on a slave or on their own net. In the third case slot 3 has
  // all three lesser marks and is still taken, because the other seven are preferred.
  const ReplaceCase cases[] = {
      {"empty slot before an older plain one", {R(5), R(1), R(7), E, R(2), R(3), R(4), R(6)}, 3},
      {"lowest rating wins over older stamps",
       {R(1, kSartFlagPreferred), R(2, 0, true), R(3, 0, false, true), R(9, 0, false, false, 3),
        R(4, kSartFlagPreferred, true), R(5, 0, true, true), R(6, 0, false, true, 1),
        R(7, kSartFlagPreferred)},
       3},
      {"preferred outrates slave, own net and sessions together",
       {R(1, kSartFlagPreferred), R(2, kSartFlagPreferred), R(3, kSartFlagPreferred),
        R(9, 0, true, true, 4), R(4, kSartFlagPreferred), R(5, kSartFlagPreferred),
        R(6, kSartFlagPreferred), R(7, kSartFlagPreferred)},
       3},
      {"older of equal ratings", {R(9), R(8), R(7), R(3), R(5), R(6), R(10), R(11)}, 3},
      {"first probed of equal stamps", {L, R(5), R(5), R(5), R(5), R(5), R(5), R(5)}, 1},
      {"locals are never reused", {L, L, L, L, L, L, L, L}, -1},
      {"a local with an old stamp is skipped", {L, L, L, L, L, L, R(9, kSartFlagPreferred), L}, 6},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SartInit(4));
    for (DWORD i = 0; i < 8; ++i) {
      const Slot& s = c.slots[i];
      // Left as SartInit made it, with net 0, which marks a free record.
      if (s.kind == 'e') continue;
      // Records of net 20 are foreign to the block (net 10); net 10 counts as its own net.
      Put(i, s.ownNet ? 10 : 20, static_cast<BYTE>(i + 1), s.slave ? &slave_ : &master_, s.stamp,
          s.flags, s.sessions);
    }
    QtlSartEntry* found = nullptr;
    SartLock();
    // A miss returns false but still sets found to the slot a new record may use. It stays null
    // when the whole run is local, which the check below turns into -1.
    EXPECT_FALSE(SartFindAddr(NodeAddr(30, {9, 9, 9}), nullptr, -1, &found));
    SartUnlock();
    EXPECT_EQ(found ? SartIndexOf(found) : -1, c.expected);
  }
}

TEST_F(QtlSartTest, LookupHonoursFilterAndHintAndStampsTheMatch) {
  ASSERT_TRUE(SartInit(4));
  // The station belongs to the slave, so the later match with the master as filter shows that
  // slaves are covered. Both records start at stamp 1, so a larger stamp afterwards must come from
  // a lookup.
  QtlSartEntry* onSlave = Put(2, 20, 7, &slave_, 1);
  QtlSartEntry* far = Put(20, 20, 8, &master_, 1);  // outside the probe run, reachable by hint
  const QtlAddr a = NodeAddr(20, {0x02, 0, 0, 0, 0, 7});
  Q0Cb other;
  MakeLine(&other, kQtlProtocolUdp, 11, 2);

  QtlSartEntry* found = nullptr;
  SartLock();
  // A hint of -1 means none, and a null filter accepts a station on either block.
  EXPECT_TRUE(SartFindAddr(a, nullptr, -1, &found));
  EXPECT_EQ(found, onSlave);
  // The master's filter covers its slaves; another block's does not.
  EXPECT_TRUE(SartFindAddr(a, &master_, -1, &found));
  EXPECT_FALSE(SartFindAddr(a, &other, -1, &found));
  const QtlAddr b = NodeAddr(20, {0x02, 0, 0, 0, 0, 8});
  EXPECT_FALSE(SartFindAddr(b, nullptr, -1, &found));
  // The same address was just missed without a hint. The hinted slot 20 is tested as well as the
  // probe run, and it lies inside the table's 23 records.
  EXPECT_TRUE(SartFindAddr(b, nullptr, 20, &found));
  EXPECT_EQ(found, far);
  SartUnlock();
  EXPECT_EQ(static_cast<DWORD>(far->stamp), SartUseCounter());
  // A second match in a row keeps the current stamp instead of spending another value.
  const DWORD counter = SartUseCounter();
  SartLock();
  // This record already holds the newest stamp, so using it again cannot change the order.
  // Skipping the new value puts off the next renumbering.
  EXPECT_TRUE(SartFindAddr(b, nullptr, 20, &found));
  SartUnlock();
  EXPECT_EQ(SartUseCounter(), counter);
}

TEST_F(QtlSartTest, StampRenumberingPastTheLimitKeepsTheOrder) {
  ASSERT_TRUE(SartInit(4));
  // Stamps spread over the whole range, one slot never used (stamp 0).
  const LONG stamps[] = {static_cast<LONG>(0xFFFEFF00), 5, static_cast<LONG>(0x80000000), 0,
                         static_cast<LONG>(0xFFFEFFF0), 77};
  for (DWORD i = 0; i < 6; ++i) Put(i, 20, static_cast<BYTE>(i + 1), &master_, stamps[i]);
  // Leaves room for exactly one more stamp, 0xFFFEFFFF. The first lookup takes it and the second
  // has to renumber.
  SartSetUseCounterForTest(0xFFFEFFFE);

  QtlSartEntry* found = nullptr;
  SartLock();
  ASSERT_TRUE(SartFindAddr(NodeAddr(20, {0x02, 0, 0, 0, 0, 2}), nullptr, -1, &found));
  EXPECT_EQ(static_cast<DWORD>(found->stamp), 0xFFFEFFFFu);
  // The next value would pass the limit: everything is renumbered first.
  ASSERT_TRUE(SartFindAddr(NodeAddr(20, {0x02, 0, 0, 0, 0, 6}), nullptr, -1, &found));
  SartUnlock();

  std::vector<LONG> after;
  for (DWORD i = 0; i < 6; ++i) after.push_back(SartRecordAt(i)->stamp);
  // Old order: slot 5 (77) < 2 < 0 < 4 < 1 (matched first); slot 5, matched last, is now
  // the newest; the unused slot keeps 0.
  EXPECT_EQ(after, (std::vector<LONG>{3, 5, 2, 0, 4, 6}));
  // Five used records were renumbered 1 to 5, and the match that set this off then took 6.
  EXPECT_EQ(SartUseCounter(), 6u);
}

TEST_F(QtlSartTest, SimpleHashCollisionsAreToldApartByProbing) {
  ASSERT_TRUE(SartInit(7));
  SetKeys();
  // Two addresses whose hash values share their top bits.
  QtlAddr first = NodeAddr(20, {0x02, 0, 0, 0, 0, 1});
  QtlAddr second = first;
  const DWORD slot = SartSlotForTest(first);
  // b wraps from 255 to 0, which ends the loop when no address collides. The assertion after it
  // then reports that, instead of letting the test go on without a collision.
  for (BYTE b = 2; b != 0; ++b) {
    second.node[5] = b;
    if (SartSlotForTest(second) == slot) break;
  }
  ASSERT_EQ(SartSlotForTest(second), slot);
  ASSERT_NE(second.node[5], first.node[5]);

  QtlSartEntry* a = nullptr;
  QtlSartEntry* b = nullptr;
  SartLock();
  ASSERT_FALSE(SartFindAddr(first, nullptr, -1, &a));
  ASSERT_EQ(SartIndexOf(a), static_cast<LONG>(slot));
  // The miss only offers the slot; the caller fills it. Without the net and node set here, the
  // slot would still count as free and the second lookup would be offered it again.
  a->net = first.net;
  std::memcpy(a->node, first.node, 6);
  a->cb = &master_;
  a->stamp = SartNextStamp();
  ASSERT_FALSE(SartFindAddr(second, nullptr, -1, &b));
  // Both runs start at the same slot. That one is now taken, so the next slot is the first empty
  // one.
  ASSERT_EQ(SartIndexOf(b), static_cast<LONG>(slot + 1));
  b->net = second.net;
  std::memcpy(b->node, second.node, 6);
  b->cb = &master_;
  b->stamp = SartNextStamp();
  QtlSartEntry* found = nullptr;
  EXPECT_TRUE(SartFindAddr(first, nullptr, -1, &found));
  EXPECT_EQ(found, a);
  EXPECT_TRUE(SartFindAddr(second, nullptr, -1, &found));
  // The two differ only in the last node byte, so a match has to compare the whole address and not
  // just trust the slot.
  EXPECT_EQ(found, b);
  SartUnlock();
}

TEST_F(QtlSartTest, LocalRecordsEnteredBeforeTheKeysAreStillFoundAfterwards) {
  ASSERT_TRUE(SartInit(7));
  // Has to be set before SartAddQ0Cb, which enters one local record for each usable net, here 10
  // and 12.
  master_.netAlias = 12;
  ASSERT_TRUE(SartAddQ0Cb(&master_));
  // The records were entered while every address hashed to slot 0. With keys their hash may point
  // elsewhere, so the lookup must not depend on it for local records.
  SetKeys();
  QtlAddr own = NodeAddr(12, {});
  std::memcpy(own.node, master_.ownNode, 6);
  QtlSartEntry result;
  ASSERT_TRUE(SartFindAddrRecord(own, nullptr, &result));
  EXPECT_EQ(result.cb, &master_);
  EXPECT_EQ(result.flags, kSartFlagLocal);
  // In a copied result the stamp field holds the record's slot number, not its age.
  EXPECT_EQ(SartRecordAt(static_cast<DWORD>(result.stamp))->net, 12);
  EXPECT_EQ(SartNetIndex(12), result.stamp);
  EXPECT_GE(SartNetIndex(10), 0);
  // Entering the block again replaces its records instead of adding more.
  ASSERT_TRUE(SartAddQ0Cb(&master_));
  DWORD locals = 0;
  // Adds 1 for each record in use, as net 0 means free. Entering the block twice must still give
  // two, one for net 10 and one for net 12.
  for (DWORD i = 0; i < SartRecordCount(); ++i) locals += SartRecordAt(i)->net != 0;
  EXPECT_EQ(locals, 2u);
}

TEST_F(QtlSartTest, AddQ0CbRefusesWhatCannotBeALocalNet) {
  ASSERT_TRUE(SartInit(5));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(Q0Cb* cb);
  } cases[] = {
      {"slave", [](Q0Cb* cb) { cb->master = reinterpret_cast<Q0Cb*>(cb + 1); }},
      {"nets below 10", [](Q0Cb* cb) { cb->net = 1, cb->netAlias = 9; }},
      {"zero node", [](Q0Cb* cb) { std::memset(cb->ownNode, 0, 6); }},
      {"broadcast node", [](Q0Cb* cb) { std::memset(cb->ownNode, 0xFF, 6); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two blocks, so that the "slave" case can point master at cb + 1, a real object next to the
    // one under test.
    Q0Cb cb[2];
    MakeLine(&cb[0], kQtlProtocolUdp, 10, 3);
    c.change(&cb[0]);
    EXPECT_FALSE(SartAddQ0Cb(&cb[0]));
    EXPECT_EQ(SartNetIndex(10), -1);
  }
  EXPECT_FALSE(SartAddQ0Cb(nullptr));
  // An alias of 10 or more is enough.
  Q0Cb aliasOnly;
  MakeLine(&aliasOnly, kQtlProtocolUdp, 1, 3);
  aliasOnly.netAlias = 40;
  EXPECT_TRUE(SartAddQ0Cb(&aliasOnly));
  EXPECT_GE(SartNetIndex(40), 0);
  EXPECT_EQ(SartNetIndex(1), -1);
  // Net 77 was never entered. The match shows that SartIsOwnAddr goes by the node and ignores the
  // net.
  QtlAddr own = NodeAddr(77, {});
  std::memcpy(own.node, aliasOnly.ownNode, 6);
  SartLock();
  EXPECT_EQ(SartIsOwnAddr(own), SartRecordAt(static_cast<DWORD>(SartNetIndex(40))));
  SartUnlock();
}

TEST_F(QtlSartTest, FindAddrRecordGivesACopyWithItsSlot) {
  ASSERT_TRUE(SartInit(4));
  ASSERT_TRUE(SartAddQ0Cb(&master_));
  QtlSartEntry* station = Put(3, 20, 5, &master_, 9);
  // Any value other than -1 will do: the copy reports it as 0, while -1 is passed on unchanged, as
  // the second lookup shows.
  station->result = 33;
  QtlSartEntry result;
  ASSERT_TRUE(SartFindAddrRecord(NodeAddr(20, {0x02, 0, 0, 0, 0, 5}), nullptr, &result));
  // The slot, 3, has replaced the stamp 9 that Put wrote.
  EXPECT_EQ(result.stamp, 3);
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(result.cb, &master_);
  station->result = -1;
  ASSERT_TRUE(SartFindAddrRecord(NodeAddr(20, {0x02, 0, 0, 0, 0, 5}), &master_, &result));
  EXPECT_EQ(result.result, -1);

  // Net 1 means "this node": the local record with that node.
  QtlAddr own = NodeAddr(1, {});
  std::memcpy(own.node, master_.ownNode, 6);
  ASSERT_TRUE(SartFindAddrRecord(own, nullptr, &result));
  EXPECT_EQ(result.flags, kSartFlagLocal);
  EXPECT_EQ(result.net, 10);

  // Nets below 10 other than 1 and 2 name no station, so they are refused whatever the node.
  for (BYTE net : {0, 3, 9}) EXPECT_FALSE(SartFindAddrRecord(NodeAddr(net, {1}), nullptr, &result));
  EXPECT_FALSE(SartFindAddrRecord(NodeAddr(20, {}), nullptr, &result));
  EXPECT_FALSE(SartFindAddrRecord(NodeAddr(20, {0x02, 0, 0, 0, 0, 6}), nullptr, &result));
}

TEST_F(QtlSartTest, MoveQ0CbRepointsOrFreesTheRecordsOfABlockAndItsSlaves) {
  ASSERT_TRUE(SartInit(4));
  ASSERT_TRUE(SartAddQ0Cb(&master_));
  Q0Cb other;
  MakeLine(&other, kQtlProtocolUdp, 11, 2);
  // One station on the slave and one on an unrelated block: the first must follow each move and
  // the second must stay as it is.
  QtlSartEntry* s1 = Put(3, 20, 5, &slave_, 1);
  QtlSartEntry* s2 = Put(4, 20, 6, &other, 2);
  SartMoveQ0Cb(&slave_, &master_);
  EXPECT_EQ(s1->cb, &master_);
  EXPECT_EQ(s2->cb, &other);

  // Undoes the first move, so that freeing the master's records has to reach this one through the
  // slave link.
  s1->cb = &slave_;
  SartMoveQ0Cb(&master_, nullptr);  // the master's own local record and its slave's station
  EXPECT_EQ(s1->net, 0);
  EXPECT_EQ(s1->result, -1);
  EXPECT_EQ(s2->net, 20);
  EXPECT_EQ(SartNetIndex(10), -1);
  EXPECT_TRUE(g_derefs.empty());  // removal without the release call
}

TEST_F(QtlSartTest, DropStationFreesOrGivesTheConnectionBack) {
  ASSERT_TRUE(SartInit(4));
  Q0Cb tcp;
  MakeLine(&tcp, kQtlProtocolTcp, 10, 4);
  // kept means that the record survives and the call returns its block; released means that the
  // protocol's derefSart hook ran once. The last two cases differ only in the net: 10 is the TCP
  // block's own and keeps the record, 20 is foreign and frees it.
  struct Case {
    const char* name;
    Q0Cb* cb;
    BYTE net;
    bool kept;
    bool released;
  } cases[] = {
      {"station on a slave: freed with release", &slave_, 20, false, true},
      {"datagram master: freed", &master_, 10, false, false},
      {"connection peer of its own net: block given back", &tcp, 10, true, false},
      {"connection to a foreign net: freed", &tcp, 20, false, false},
  };
  // A connection protocol without the datagram flags (table default has the extended flag).
  table_[kQtlProtocolTcp].routeFlagB = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_derefs.clear();
    QtlSartEntry* r = Put(3, c.net, 5, c.cb, 1);
    SartLock();
    Q0Cb* back = SartDropStation(r);
    SartUnlock();
    EXPECT_EQ(back, c.kept ? c.cb : nullptr);
    EXPECT_EQ(r->net != 0, c.kept);
    EXPECT_EQ(g_derefs.size(), c.released ? 1u : 0u);
    if (c.kept) {
      SartLock();
      // A kept record would still occupy slot 3, so it is freed by hand before the next case.
      SartFreeRecord(r, 0);
      SartUnlock();
    }
  }
  ASSERT_TRUE(SartAddQ0Cb(&master_));
  SartLock();
  EXPECT_EQ(SartDropStation(SartRecordAt(static_cast<DWORD>(SartNetIndex(10)))), nullptr);
  SartUnlock();
  EXPECT_GE(SartNetIndex(10), 0);  // a local record is not a station
}

TEST_F(QtlSartTest, UpdateStationCopiesMaskedBitsAndMovesTheStation) {
  ASSERT_TRUE(SartInit(4));
  QtlSartEntry* r = Put(3, 20, 5, &master_, 1);
  // A plain copy, so its stamp is 1 although the record sits in slot 3. The update therefore has
  // to find the station by its address.
  QtlSartEntry result = *r;
  result.flags = kSartFlagPreferred | kSartFlagMark;
  result.secFlags = 0x01;
  EXPECT_FALSE(SartUpdateStation(&result, kSartFlagLocal));
  // One bit that may not be changed refuses the whole call; the allowed preferred bit is not
  // copied either, as the next check shows.
  EXPECT_FALSE(SartUpdateStation(&result, kSartFlagBroadcast | kSartFlagPreferred));
  EXPECT_EQ(r->flags, 0);
  ASSERT_TRUE(SartUpdateStation(&result, kSartFlagPreferred));
  EXPECT_EQ(r->flags, kSartFlagPreferred);
  // Only bits in the mask are copied, so the mark and the security byte set in result are left out
  // here.
  EXPECT_EQ(r->secFlags, 0);
  // The mask covers the security byte too (the security service sets both at once).
  ASSERT_TRUE(SartUpdateStation(&result, 0x01 | kSartFlagMark));
  EXPECT_EQ(r->flags, kSartFlagPreferred | kSartFlagMark);
  EXPECT_EQ(r->secFlags, 0x01);

  // Another block and address: the station moves, and is found by the new address.
  Q0Cb other;
  MakeLine(&other, kQtlProtocolUdp, 11, 2);
  result.cb = &other;
  result.phys[0] = 0x42;
  // With an empty mask no flag is copied, but the block and the line address still are.
  ASSERT_TRUE(SartUpdateStation(&result, 0));
  EXPECT_EQ(r->cb, &other);
  // The remaining bytes are zero, which matches the record because only its first address byte was
  // ever set.
  BYTE phys[kQtlLineAddressSize] = {0x42};
  SartLock();
  EXPECT_EQ(SartFindPhys(&other, phys), r);
  SartUnlock();

  QtlSartEntry unknown = result;
  unknown.node[5] = 99;
  EXPECT_FALSE(SartUpdateStation(&unknown, kSartFlagPreferred));
  ASSERT_TRUE(SartAddQ0Cb(&master_));
  // Copied from a real local record, so the refusal is due to its being local and not to an
  // unknown address.
  QtlSartEntry own = *SartRecordAt(static_cast<DWORD>(SartNetIndex(10)));
  EXPECT_FALSE(SartUpdateStation(&own, kSartFlagPreferred));
}

TEST_F(QtlSartTest, FindPhysNamesWhyItFails) {
  ASSERT_TRUE(SartInit(4));
  BYTE phys[kQtlLineAddressSize] = {1, 2, 3};
  Q0Cb bad;
  MakeLine(&bad, 15, 10, 1);
  Q0Cb none;
  MakeLine(&none, 1, 10, 1);
  SartLock();
  EXPECT_EQ(SartFindPhys(nullptr, phys), nullptr);
  EXPECT_EQ(SartFindPhys(&bad, phys), nullptr);
  EXPECT_EQ(SartFindPhys(&none, phys), nullptr);
  // This block has a valid protocol but the table holds no station, which leads to the "Nothing
  // matched" text.
  EXPECT_EQ(SartFindPhys(&master_, phys), nullptr);
  SartUnlock();
  // The texts are searched for anywhere in the collected trace, so their order is not checked.
  EXPECT_NE(g_trace.find("\r\nSartFindPhys fail: !pQ0Cb\r\n"), std::string::npos);
  EXPECT_NE(g_trace.find("\r\nSartFindPhys fail: !pProt\r\n"), std::string::npos);
  EXPECT_NE(g_trace.find("\r\nSartFindPhys fail: Invalid protocol\r\n"), std::string::npos);
  EXPECT_NE(g_trace.find("\r\nSartFindPhys fail: Nothing matched\r\n"), std::string::npos);
}

TEST_F(QtlSartTest, FindNetListsLocalAndRemoteNets) {
  ASSERT_TRUE(SartInit(7));
  SetKeys();
  master_.netAlias = 12;
  ASSERT_TRUE(SartAddQ0Cb(&master_));
  Q0Cb other;
  MakeLine(&other, kQtlProtocolUdp, 11, 2);
  ASSERT_TRUE(SartAddQ0Cb(&other));
  // Net 20: one station; net 30: two stations on different peers.
  auto enter = [](BYTE net, BYTE nodeByte, Q0Cb* cb, BYTE peer) {
    QtlSartEntry* r = nullptr;
    SartLock();
    EXPECT_FALSE(SartFindAddr(NodeAddr(net, {0x02, 0, 0, 0, 0, nodeByte}), nullptr, -1, &r));
    r->net = net;
    r->node[0] = 0x02;
    r->node[5] = nodeByte;
    r->cb = cb;
    r->phys[0] = peer;
    r->stamp = SartNextStamp();
    const LONG index = SartNetIndex(net);
    // The index holds the slot while a net has one station, and -2 once it has more. Net 30 gets a
    // slot on the first call and -2 on the second, which sends SartFindNet to the single stations.
    SartSetNetIndex(net, index == -1 ? SartIndexOf(r) : -2);
    SartUnlock();
  };
  enter(20, 1, &master_, 1);
  enter(30, 2, &master_, 2);
  enter(30, 3, &other, 3);

  QtlSartEntry results[20];
  // Net 1: each local line once, although the master is known under two nets.
  ASSERT_EQ(SartFindNet(1, results, 20), 2u);
  EXPECT_EQ(results[0].cb, &master_);
  EXPECT_EQ(results[1].cb, &other);
  EXPECT_EQ(results[0].stamp, -1);
  EXPECT_EQ(results[0].node[5], 0);

  ASSERT_EQ(SartFindNet(20, results, 20), 1u);
  EXPECT_EQ(results[0].net, 20);
  // The station was entered with node byte 1. A zero here shows that the result stands for the net
  // as a whole.
  EXPECT_EQ(results[0].node[5], 0);
  EXPECT_EQ(results[0].stamp, -1);

  ASSERT_EQ(SartFindNet(30, results, 20), 2u);
  // The third argument is the room in results; the count returned never exceeds it.
  EXPECT_EQ(SartFindNet(30, results, 1), 1u);

  // Net 0: local lines, then one result per remote net, then the stations of shared nets.
  ASSERT_EQ(SartFindNet(0, results, 20), 5u);
  EXPECT_EQ(results[2].net, 20);
  EXPECT_EQ(results[3].net, 30);
  EXPECT_EQ(results[4].net, 30);
  EXPECT_EQ(SartFindNet(0, results, 3), 3u);

  EXPECT_EQ(SartFindNet(5, results, 20), 0u);
  EXPECT_EQ(SartFindNet(40, results, 20), 0u);
}

TEST_F(QtlSartTest, ShowPhysAddrWritesTheAddressOfEachProtocol) {
  // Bytes 4 and 5 are the port with the high byte first: 0x1F90 = 31 * 256 + 144 = 8080.
  const BYTE phys[16] = {192, 168, 1, 20, 0x1F, 0x90, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  QtlShowPhysAddr(kQtlProtocolUdp, "from", phys);
  // Protocol 8 prints the first six bytes as hex without separators, so 192, 168, 1, 20 becomes
  // C0A80114, followed by 1F90.
  QtlShowPhysAddr(8, "at", phys);
  QtlShowPhysAddr(12, "to", phys);
  QtlShowPhysAddr(3, "x", phys);
  EXPECT_NE(g_trace.find(" : IP Address : 192.168.1.20:8080 *>"), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find(" at :  Station C0A801141F90 *>"), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find(" to : Addr:???? *>"), std::string::npos);
  EXPECT_NE(g_trace.find(" x : ? *>"), std::string::npos);
}

}  // namespace
