/*
 * Checks how the address table of a datagram line finds, inserts, ages and reuses entries. The
 * fixture keeps the table in its own vectors and hangs it on a line record and a control block, so
 * a test can plant stamps, pins and links in the entries and read back what a lookup did to them.
 * Lookups stamp the entry they hit from the table's use counter, and a new address in a full table
 * replaces the entry with the oldest stamp that is not pinned. The trace text and the process
 * globals are shared state outside the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_sart.h"
#include "qtl_test_helpers.h"
#include "qtl_trace_capture.h"
#include "support/process_record.h"

namespace {

using qtl_test::Addr;
using qtl_test::CaptureTrace;
using qtl_test::g_trace;

// A datagram line with an address table of `count` entries.
class QtlArtTest : public ::testing::Test {
 protected:
  // The first member, so it is there before SetUp allocates the semaphore and still there when
  // TearDown frees it.
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Open};

  void SetUp() override {
    g_trace.clear();
    pgr::base::SetTraceSink(CaptureTrace);
    Make(4);
  }
  void TearDown() override {
    if (art_.sem) SemFree(art_.sem);
    pgr::base::SetTraceSink(nullptr);
  }
  // The vectors may move when they are assigned, so the table's pointer is set anew each time,
  // while the semaphore is kept. art_.area is left alone: a test that wants areas sets it.
  void Make(WORD count) {
    entries_.assign(count, QtlArtEntry{});
    area_.assign(static_cast<std::size_t>(count) * kArtEntryAreaSize, 0);
    art_.entries = entries_.data();
    art_.count = count;
    art_.useCounter = 0;
    if (!art_.sem) art_.sem = SemAlloc();
    record_.art = &art_;
    cb_.protocol = kQtlProtocolUdp;
    cb_.lineData = &record_;
  }
  // Returns the entry found or inserted, or null. The entry alone does not tell a hit from an
  // insertion; `matched` does, as it is true only for a hit.
  QtlArtEntry* Find(const QtlAddr& a, bool insert, bool* matched = nullptr,
                    bool matchNet = true) {
    QtlArtEntry* e = nullptr;
    const bool m = Q3HlpARTFind(&cb_, a, &e, matchNet, insert);
    if (matched) *matched = m;
    return e;
  }

  std::vector<QtlArtEntry> entries_;
  std::vector<BYTE> area_;
  QtlArt art_;
  QtlLineRecord record_;
  Q0Cb cb_;
};

TEST_F(QtlArtTest, InsertsThenMatchesByNodeAndOptionallyNet) {
  bool matched = true;
  QtlArtEntry* e = Find(Addr(20, 1), false, &matched);
  EXPECT_FALSE(matched);
  EXPECT_EQ(e, nullptr);

  e = Find(Addr(20, 1), true, &matched);
  EXPECT_FALSE(matched);  // an insertion is not a match
  ASSERT_EQ(e, &entries_[0]);
  EXPECT_EQ(e->net, 20);
  EXPECT_EQ(e->node[5], 1);
  EXPECT_EQ(e->retry, 10);
  EXPECT_EQ(e->word, 0u);
  EXPECT_EQ(e->pinned, 0);

  EXPECT_EQ(Find(Addr(20, 1), false, &matched), &entries_[0]);
  EXPECT_TRUE(matched);
  EXPECT_EQ(Find(Addr(21, 1), false, &matched), nullptr);
  EXPECT_FALSE(matched);
  // With the net left out of the comparison, node 1 on net 21 finds the entry stored for net 20.
  EXPECT_EQ(Find(Addr(21, 1), false, &matched, false), &entries_[0]);
  EXPECT_TRUE(matched);
}

// After four insertions and a hit on node 1, the order from oldest to newest is 2, 3, 4, 1. Node 2
// is pinned, so the new address takes the place of node 3, which is entries_[2].
TEST_F(QtlArtTest, ReusesTheLeastRecentlyUsedEntryThatIsNotPinned) {
  for (BYTE i = 1; i <= 4; ++i) Find(Addr(20, i), true);
  Find(Addr(20, 1), false);  // 2 is now the oldest
  entries_[1].pinned = 1;    // ...but pinned on a UDP line: 3 goes
  bool matched = true;
  QtlArtEntry* e = Find(Addr(20, 9), true, &matched);
  EXPECT_FALSE(matched);
  EXPECT_EQ(e, &entries_[2]);
  EXPECT_EQ(entries_[1].node[5], 2);

  for (QtlArtEntry& x : entries_) x.pinned = 1;
  EXPECT_EQ(Find(Addr(20, 10), true), nullptr);
  // On protocol 1 the driver's line data pins an entry, the mark does not.
  cb_.protocol = 1;
  // Entries 1 to 3 still carry pinned = 1 from above, yet one of them is handed out, while entry 0
  // is kept for its lineData.
  entries_[0].lineData = &record_;
  e = Find(Addr(20, 10), true);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e, &entries_[0]);
}

// Renumbering must keep the order of use, or a busy entry would be the next to go. The stamps 100,
// 30000, 65519 and 65520 become 1, 2, 3 and 4 for entries 1, 3, 2 and 0.
TEST_F(QtlArtTest, StampRenumberingAt65520KeepsTheOldestAsTheOneToReuse) {
  for (BYTE i = 1; i <= 4; ++i) Find(Addr(20, i), true);
  // Spread the stamps so that entry 2 is the least recently used.
  entries_[0].stamp = 65000;
  entries_[1].stamp = 100;
  entries_[2].stamp = 65519;
  entries_[3].stamp = 30000;
  art_.useCounter = 65519;
  Find(Addr(20, 1), false);  // below the limit: takes 65520
  EXPECT_EQ(entries_[0].stamp, 65520);
  Find(Addr(20, 4), false);  // at the limit: renumbered 1..4 first, then counted on
  EXPECT_EQ(entries_[1].stamp, 1);
  EXPECT_EQ(entries_[2].stamp, 3);
  EXPECT_EQ(entries_[0].stamp, 4);
  // Entry 3 was renumbered to 2 and then stamped again as the one just hit; counting resumes at 6,
  // not 5.
  EXPECT_EQ(entries_[3].stamp, 6);
  EXPECT_EQ(art_.useCounter, 6);
  EXPECT_EQ(Find(Addr(20, 9), true), &entries_[1]);
}

TEST_F(QtlArtTest, SessionConfigGivesANewEntryItsAreaAndCutsItsLink) {
  Q3HlpGlobals()->sessionConfig = 1;
  art_.area = area_.data();
  for (BYTE i = 1; i <= 3; ++i) Find(Addr(20, i), true);
  entries_[3].link = 1;
  // Entries 1 and 3 now point at each other. Filling entry 3 with a new address must cut both
  // ends, or entry 1 would stay tied to a station it never belonged with.
  entries_[1].link = 3;
  QtlArtEntry* e = Find(Addr(20, 4), true);
  ASSERT_EQ(e, &entries_[3]);
  EXPECT_EQ(e->area, area_.data() + 3 * kArtEntryAreaSize);
  EXPECT_EQ(area_[3 * kArtEntryAreaSize], 1);
  EXPECT_EQ(e->link, -1);
  EXPECT_EQ(entries_[1].link, -1);
  // Without an area the entry gets none.
  art_.area = nullptr;
  // Makes entry 0 the newest, so entry 1 is the oldest and gets reused. It had an area from its
  // first insertion, so the null below shows that the old pointer is cleared.
  Find(Addr(20, 1), false);
  e = Find(Addr(20, 5), true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->area, nullptr);
  Q3HlpGlobals()->sessionConfig = 0;
}

TEST_F(QtlArtTest, ALineWithoutTableSaysSo) {
  // Starts out non-null so that the check below proves the lookup clears it even when it has no
  // table to search.
  QtlArtEntry* e = &entries_[0];
  Q0Cb bare;
  EXPECT_FALSE(Q3HlpARTFind(&bare, Addr(20, 1), &e, true, true));
  EXPECT_EQ(e, nullptr);
  EXPECT_FALSE(Q3HlpARTFind(nullptr, Addr(20, 1), &e, true, true));
  EXPECT_NE(g_trace.find(" Q3HlpARTFind: no table!"), std::string::npos);
}

}  // namespace
