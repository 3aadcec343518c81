// Key handles: values and lookup, reclaiming idle records, deferred kills, the key switch
// of a stream and keys left to streams by freed handles.

#include "lib/qel/qel_handles.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "lib/base/q3hlp_globals.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_exchange_test_support.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using qel_test::KxLockHold;

// Drives the key-handle table through allocation, chaining, key switching, killing, sweeping and
// cleanup, with a clock that the tests set by hand. Handles come from Alloc, get random keys and
// chain links in Active, and are tied to a stream by Switch, which moves the stream's slot pointer
// from one key record to the next. A handle starts busy, and its release is the point where a bare
// or killed handle goes away. Tests that write record fields directly do so while holding a
// KxLockHold. The last test stands apart from the table and checks the server flag worked out from
// two masks.
DWORD g_handleNow = 1000;
// Raised by the reset callback. The sweep test zeroes it just before sweeping, so that resets
// caused by its own set-up are not counted.
int g_streamResets = 0;

DWORD FakeHandleClock() { return g_handleNow; }
void CountStreamReset() { ++g_streamResets; }

// Keys one direction with fresh random material, so two handles do not share a key. A failed
// ASSERT leaves only this helper: keyHandle then keeps its old value and the calling test goes on.
void InstallKey(QelRecordKey* state, DWORD value, bool receiving) {
  BYTE material[160];
  RAND_bytes(material, sizeof material);
  state->recordUnits = 8;
  state->maxLength = 0;
  ASSERT_TRUE(receiving ? QelRecordKeyInstallReceive(state, material, 6)
                        : QelRecordKeyInstall(state, material, 6));
  // Callers pass the owning handle's value, which ties the key record back to its handle.
  state->keyHandle = value;
}

// Wraps the shared table fixture with a fake clock and a counting reset callback. Both are
// installed before the base SetUp and removed after the base TearDown, so the base fixture's own
// calls run with them in place.
class QelHandlesTest : public qel_test::HandleTableTest {
 protected:
  void SetUp() override {
    g_handleNow = 1000;
    g_streamResets = 0;
    QelSetHandleClockForTest(FakeHandleClock);
    QelSetStreamReset(CountStreamReset);
    HandleTableTest::SetUp();
  }
  void TearDown() override {
    HandleTableTest::TearDown();
    QelSetHandleClockForTest(nullptr);
    QelSetStreamReset(nullptr);
    // Done here and not in the test that breaks the generator, so a failed assertion there cannot
    // leave it broken for later tests.
    QelBreakHandleGeneratorForTest(false);
  }

  // A busy handle fresh from the table.
  static QEL2CHandle* Alloc(bool root = true) {
    // The lock ends with this function. Callers that go on to change the handle take it again.
    KxLockHold hold;
    QEL2CHandle* h = nullptr;
    // EXPECT and not ASSERT, because the function returns a value. On failure the caller gets
    // null.
    EXPECT_EQ(QelAllocHandle(root, &h), 0);
    return h;
  }
  // An active handle with both directions keyed, no longer busy.
  // A successor is the root of a family of its own unless it joins its predecessor's.
  static QEL2CHandle* Active(QEL2CHandle* predecessor = nullptr, bool joinFamily = false) {
    // A handle that joins a family is allocated as a non-root and gets its familyRoot below. The
    // others are roots from the start.
    QEL2CHandle* h = Alloc(!joinFamily);
    KxLockHold hold;
    InstallKey(&h->keyPair->send, h->handle, false);
    InstallKey(&h->keyPair->receive, h->handle, true);
    if (predecessor) {
      // Both links are set together, since chain walks go from newer to older and from older to
      // newer.
      h->predecessor = predecessor;
      predecessor->successor = h;
      if (joinFamily) {
        h->familyRoot = predecessor->familyRoot;
        // A joining member counts as one more user of the root, so the count is raised by hand
        // along with the pointer.
        ++h->familyRoot->users;
      }
    }
    // Keys and state must be in place before the release, because a handle released without keys
    // is freed at once.
    h->state = kQelHandleActive;
    QelReleaseBusy(h);
    return h;
  }
  // The slot is both input and output: it holds the stream's present key, or null for none, and
  // receives the new one. A value of 0 gives the key up.
  static WORD Switch(QelRecordKey** slot, DWORD value, bool receiving) {
    return QEL2CQEL1getNext(slot, value, receiving);
  }
};

TEST_F(QelHandlesTest, MaskFollowsTheRecordCount) {
  struct Case {
    DWORD count;
    DWORD mask;
  };
  // The mask is a run of one bits wide enough for the highest slot number: 128 records end at slot
  // 127 and need 127, while 129 records need 255. A count of 0 gives the same mask as 160, one
  // record still gets 1, and 70000 stops at 65535.
  const Case cases[] = {{160, 255},   {0, 255},       {1, 1},         {2, 1},
                        {3, 3},       {128, 127},     {129, 255},     {32768, 32767},
                        {32769, 65535}, {65536, 65535}, {70000, 65535}};
  for (const Case& c : cases) {
    // The fixture has already opened a table, so each case closes the current one before opening
    // its own size.
    QEL2CCleanup();
    ASSERT_EQ(QEL2CInit(c.count, 0), 0);
    EXPECT_EQ(QelHandleMaskForTest(), c.mask) << c.count;
  }
}

TEST_F(QelHandlesTest, ValuesNameTheirSlotAndStaleValuesFail) {
  std::set<DWORD> values;
  QEL2CHandle* handles[5];
  for (auto& h : handles) {
    h = Active();
    ASSERT_NE(h, nullptr);
    EXPECT_GE(h->handle, 256u);
    // With 160 records the mask is 255, so the low byte of a value is its slot number and the bits
    // above it tell successive users of that slot apart.
    EXPECT_LT(h->handle & 255, 160u);
    EXPECT_EQ(QelHandleRecordForTest(h->handle & 255), h);
    values.insert(h->handle);
  }
  EXPECT_EQ(values.size(), 5u);
  KxLockHold hold;
  const DWORD value = handles[0]->handle;
  EXPECT_EQ(QEL2CFindHandle(value), handles[0]);
  EXPECT_EQ(QEL2CFindHandle(value ^ 0x10000), nullptr) << "same slot, other value";
  // Slot 200 passes the 255 mask but lies beyond the 160 records, so the lookup has to check the
  // count as well as the mask.
  EXPECT_EQ(QEL2CFindHandle((value & ~255u) | 200), nullptr) << "slot beyond the count";
  EXPECT_EQ(QEL2CFindHandle(value & 255), nullptr) << "below 256";
  EXPECT_EQ(QEL2CFindHandle(0), nullptr);

  // The handle is not busy, so the kill takes effect at once and the record's value becomes 0.
  QelKillAndFree(handles[0], kQelKillAll);
  EXPECT_EQ(handles[0]->handle, 0u);
  EXPECT_EQ(QEL2CFindHandle(value), nullptr);
}

TEST_F(QelHandlesTest, HandleWithoutKeysIsFreedWhenReleased) {
  QEL2CHandle* h = Alloc();
  const DWORD value = h->handle;
  KxLockHold hold;
  QelReleaseBusy(h);
  EXPECT_EQ(QEL2CFindHandle(value), nullptr);
}

TEST_F(QelHandlesTest, FullTableReclaimsOnlyRecordsIdleLongerThanTheLimit) {
  QEL2CCleanup();
  ASSERT_EQ(QEL2CInit(2, 180), 0);
  QEL2CHandle* first = Active();
  QEL2CHandle* second = Active();
  ASSERT_TRUE(first && second);
  QEL2CHandle* extra = nullptr;
  {
    KxLockHold hold;
    // Both records went idle at 1000. At 1180 they have been idle exactly 180, which is still
    // within the limit; at 1181 one of them may be reused.
    g_handleNow = 1000 + 180;
    EXPECT_EQ(QelAllocHandle(true, &extra), kQelHandleTableFull);
    EXPECT_EQ(extra, nullptr);
    g_handleNow = 1000 + 181;
    ASSERT_EQ(QelAllocHandle(true, &extra), 0);
    // Released without keys, so no busy record stands in the way of the cleanup that follows.
    QelReleaseBusy(extra);
  }
  // Busy records are never reclaimed, however old.
  QEL2CCleanup();
  ASSERT_EQ(QEL2CInit(2, 180), 0);
  QEL2CHandle* busy[2] = {Alloc(), Alloc()};
  KxLockHold hold;
  // Far beyond the limit of 180, so only the busy marks can be what keeps these records.
  g_handleNow = 100000;
  EXPECT_EQ(QelAllocHandle(true, &extra), kQelHandleTableFull);
  for (QEL2CHandle* h : busy) QelReleaseBusy(h);
}

TEST_F(QelHandlesTest, AllocationNeedsAnOpenTable) {
  QEL2CCleanup();
  KxLockHold hold;
  QEL2CHandle* h = nullptr;
  EXPECT_EQ(QelAllocHandle(true, &h), kQelHandleNotOpen);
}

TEST_F(QelHandlesTest, KillOfABusyHandleWaitsForItsRelease) {
  QEL2CHandle* h = Alloc();
  KxLockHold hold;
  // With a key and the active state, the handle would survive an ordinary release. Its
  // disappearance at the end therefore comes from the postponed kill.
  InstallKey(&h->keyPair->send, h->handle, false);
  h->state = kQelHandleActive;
  const DWORD value = h->handle;
  // While the handle is busy the kill is only noted in killLater. The value and the key stay
  // usable for whoever holds the mark.
  QelKillHandle(h, kQelKillAll);
  EXPECT_EQ(h->handle, value);
  EXPECT_TRUE(h->keyPair->send.keyed);
  EXPECT_EQ(h->killLater, kQelKillAll);
  QelReleaseBusy(h);
  EXPECT_EQ(QEL2CFindHandle(value), nullptr);
}

TEST_F(QelHandlesTest, BusyMarksCountOnTheChainEnd) {
  QEL2CHandle* older = Active();
  QEL2CHandle* newer = Active(older);
  KxLockHold hold;
  EXPECT_NE(newer->idleSince, 0u);
  // Marking the older handle puts the mark on the newest member of its chain. An idleSince of 0
  // means busy, and the release stamps the clock again.
  ASSERT_TRUE(QelMarkBusy(older));
  EXPECT_EQ(newer->busyMarks, 1);
  EXPECT_EQ(newer->idleSince, 0u);
  QelReleaseBusy(older);
  EXPECT_EQ(newer->busyMarks, 0);
  EXPECT_NE(newer->idleSince, 0u);
  EXPECT_NE(older->handle, 0u) << "its keys are still there";
}

TEST_F(QelHandlesTest, ReceivingSwitchToAnUnconfirmedClientKeyRetries) {
  QEL2CHandle* current = Active();
  QelRecordKey* slot = nullptr;
  ASSERT_EQ(Switch(&slot, current->handle, true), 0);
  ASSERT_EQ(slot, &current->keyPair->receive);

  // Built by hand as a waiting successor: it joins the family of the current handle and is hung on
  // successorsWaiting, but gets no key and is not made the current handle's successor.
  QEL2CHandle* next = Alloc(false);
  {
    KxLockHold hold;
    next->client = 1;
    next->predecessor = current;
    next->familyRoot = current;
    ++current->users;
    current->successorsWaiting = next;
  }
  // Retry is no refusal: the slot and the in-use mark stay as they were, so the stream can go on
  // receiving with the old key.
  EXPECT_EQ(Switch(&slot, next->handle, true), kQelHandleRetry);
  EXPECT_EQ(slot, &current->keyPair->receive) << "the old key stays";
  EXPECT_TRUE(current->receiveKeyInUse);
  {
    KxLockHold hold;
    // The waiting handle has no keys, so this release frees it before the stream gives up the
    // current one.
    QelReleaseBusy(next);
  }
  EXPECT_EQ(Switch(&slot, 0, true), 0);
}

TEST_F(QelHandlesTest, SwitchMovesStreamsToTheNewerKeyAndFreesTheOlder) {
  QEL2CHandle* older = Active();
  QelRecordKey* sendSlot = nullptr;
  QelRecordKey* receiveSlot = nullptr;
  ASSERT_EQ(Switch(&sendSlot, older->handle, false), 0);
  ASSERT_EQ(Switch(&receiveSlot, older->handle, true), 0);
  EXPECT_TRUE(older->sendBound && older->receiveBound);
  // Kept aside because the record's own value is cleared when the handle is freed.
  const DWORD olderValue = older->handle;

  QEL2CHandle* newer = Active(older);
  // The two directions move separately. After the receiving side has moved, the older handle has
  // lost its receive key but must stay for the sending stream.
  ASSERT_EQ(Switch(&receiveSlot, newer->handle, true), 0);
  EXPECT_EQ(receiveSlot, &newer->keyPair->receive);
  EXPECT_FALSE(older->receiveKeyInUse);
  EXPECT_TRUE(newer->receiveKeyInUse);
  EXPECT_TRUE(newer->receiveBound);
  EXPECT_FALSE(older->keyPair->receive.keyed) << "older receive key cleared";
  EXPECT_TRUE(older->keyPair->send.keyed) << "the send stream still uses it";
  EXPECT_EQ(older->handle, olderValue);

  // This takes the last key from the older handle. It is freed and unlinked, which makes the newer
  // one the start of its chain.
  ASSERT_EQ(Switch(&sendSlot, newer->handle, false), 0);
  EXPECT_EQ(sendSlot, &newer->keyPair->send);
  KxLockHold hold;
  EXPECT_EQ(QEL2CFindHandle(olderValue), nullptr) << "no key left: freed";
  EXPECT_EQ(newer->predecessor, nullptr);
  EXPECT_EQ(QelChainStart(newer), newer);
  EXPECT_EQ(Switch(&sendSlot, 0, false), 0);
  EXPECT_EQ(Switch(&receiveSlot, 0, true), 0);
}

TEST_F(QelHandlesTest, SwitchRefusals) {
  QEL2CHandle* a = Active();
  QEL2CHandle* b = Active();
  QEL2CHandle* busy = Alloc();
  {
    KxLockHold hold;
    // Keyed and active like the others but not released, so the busy mark alone explains the
    // refusal below.
    InstallKey(&busy->keyPair->send, busy->handle, false);
    busy->state = kQelHandleActive;
  }
  QelRecordKey* slot = nullptr;
  // The low byte is 0, a slot inside the table, so the slot range is not what refuses this value.
  EXPECT_EQ(Switch(&slot, 0x7777700, false), kQelHandleUnknown);
  EXPECT_EQ(Switch(&slot, busy->handle, false), kQelHandleBusy);
  ASSERT_EQ(Switch(&slot, a->handle, false), 0);
  // Another stream may not take the same direction of the same chain.
  QelRecordKey* second = nullptr;
  EXPECT_EQ(Switch(&second, a->handle, false), kQelHandleBusy);
  EXPECT_EQ(second, nullptr);
  // A key of another chain is no successor of the stream's key: refused, and the
  // stream's old chain is let go.
  const DWORD aValue = a->handle;
  EXPECT_EQ(Switch(&slot, b->handle, false), kQelHandleSwitchRules);
  EXPECT_EQ(slot, nullptr);
  KxLockHold hold;
  // Passes whether the record was freed or is still there with its send key no longer in use.
  EXPECT_FALSE(a->handle == aValue && a->sendKeyInUse);
  QelReleaseBusy(busy);
}

TEST_F(QelHandlesTest, StreamsOwnPlainKeyMayOnlyGoToAChainStart) {
  QEL2CHandle* root = Active();
  QEL2CHandle* successor = Active(root);
  struct Case {
    QEL2CHandle* target;
    WORD code;
  };
  // The refused successor comes first. The root's case ends by giving the key up, which can free
  // the family that both cases need.
  for (const Case& c : {Case{successor, kQelHandleSwitchRules}, Case{root, 0}}) {
    QelRecordKey plain{};
    ASSERT_NE(QelRecordKeyInit(&plain, 0, 1024, 1), nullptr);
    QelRecordKey* slot = &plain;
    EXPECT_EQ(Switch(&slot, c.target->handle, true), c.code);
    // A refusal also empties the slot, so the stream does not fall back to its own plain key.
    EXPECT_EQ(slot, c.code == 0 ? &c.target->keyPair->receive : nullptr);
    if (slot) {
      EXPECT_EQ(Switch(&slot, 0, true), 0);
    }
  }
}

TEST_F(QelHandlesTest, SwitchToNoHandleLetsTheFamilyGo) {
  QEL2CHandle* h = Active();
  const DWORD value = h->handle;
  QelRecordKey* slot = nullptr;
  ASSERT_EQ(Switch(&slot, value, false), 0);
  // Only the send direction was bound, yet giving it up frees the whole handle, its unbound
  // receive key included.
  EXPECT_EQ(Switch(&slot, 0, false), 0);
  EXPECT_EQ(slot, nullptr);
  KxLockHold hold;
  EXPECT_EQ(QEL2CFindHandle(value), nullptr);
}

TEST_F(QelHandlesTest, SweptHandleLeavesItsKeysToTheStreams) {
  QEL2CHandle* both = Active();
  QEL2CHandle* sendOnly = Active();
  QelRecordKey* bothSend = nullptr;
  QelRecordKey* bothReceive = nullptr;
  QelRecordKey* lonelySend = nullptr;
  ASSERT_EQ(Switch(&bothSend, both->handle, false), 0);
  ASSERT_EQ(Switch(&bothReceive, both->handle, true), 0);
  ASSERT_EQ(Switch(&lonelySend, sendOnly->handle, false), 0);
  // Saved before the sweep, which frees the handle. The key pair outlives it because a stream
  // still sends with one half.
  QelKeyPair* lonelyPair = sendOnly->keyPair;
  {
    KxLockHold hold;
    g_streamResets = 0;
    EXPECT_FALSE(QelSweepHandles()) << "nothing busy: every handle goes";
    EXPECT_GT(g_streamResets, 0);
  }
  // Once the handle is gone, nextHandle carries a marker: held while a stream still uses that
  // direction, released when none does.
  EXPECT_EQ(bothSend->nextHandle, kQelKeyOrphanHeld);
  EXPECT_EQ(bothReceive->nextHandle, kQelKeyOrphanHeld);
  EXPECT_TRUE(bothSend->keyed) << "the stream still sends with it";
  EXPECT_EQ(lonelyPair->receive.nextHandle, kQelKeyOrphanReleased);
  EXPECT_FALSE(lonelyPair->receive.keyed);

  // A direction already released answers 613.
  QelRecordKey* released = &lonelyPair->receive;
  EXPECT_EQ(Switch(&released, 0, true), kQelHandleReleased);

  // Each stream gives up its own half. The receiver's half stays held until the receiver lets go
  // too.
  EXPECT_EQ(Switch(&bothSend, 0, false), 0);
  EXPECT_EQ(bothSend, nullptr);
  EXPECT_EQ(bothReceive->nextHandle, kQelKeyOrphanHeld) << "still held by the receiver";
  EXPECT_EQ(Switch(&bothReceive, 0, true), 0);
  EXPECT_EQ(Switch(&lonelySend, 0, false), 0);
}

TEST_F(QelHandlesTest, RandomValuesNeverComeFromTheCLibrary) {
  QelBreakHandleGeneratorForTest(true);
  std::srand(7);
  // The first number after seeding with 7. Seeding again rewinds the sequence, so a single hidden
  // draw would make the later rand() return the second number.
  const int expected = std::rand();
  std::srand(7);
  std::set<DWORD> seen;
  for (int i = 0; i < 16; ++i) {
    DWORD value = 0;
    ASSERT_TRUE(QelRandom32(&value));
    seen.insert(value);
  }
  EXPECT_EQ(std::rand(), expected) << "rand() was drawn from";
  // At least 15 of the 16 values must differ, which leaves room for one chance repeat.
  EXPECT_GT(seen.size(), 14u);
  EXPECT_NE(Active(), nullptr);
  EXPECT_FALSE(QelRandom32(nullptr));
}

TEST_F(QelHandlesTest, PurposeIsThatOfTheChainStart) {
  QEL2CHandle* start = Active();
  QEL2CHandle* next = Active(start);
  BYTE purpose[64] = "session\x01";
  BYTE other[64] = "file transfer";
  {
    KxLockHold hold;
    // Set on the start alone. The successor's own field is left as it was, so a match through its
    // value shows that the check walks back to the start.
    std::memcpy(start->purpose, purpose, 64);
  }
  struct Case {
    DWORD value;
    const BYTE* purpose;
    WORD code;
  };
  const Case cases[] = {{next->handle, purpose, 0},
                        {start->handle, purpose, 0},
                        {next->handle, other, kQelHandleWrongPurpose},
                        {next->handle, nullptr, kQelHandleReleased},
                        {0x12345600, purpose, kQelHandleUnknown}};
  for (const Case& c : cases) EXPECT_EQ(CheckPurpose(c.value, c.purpose), c.code) << c.value;
}

TEST_F(QelHandlesTest, ChainChecks) {
  QEL2CHandle* root = Active();
  QEL2CHandle* next = Active(root, true);
  KxLockHold hold;
  EXPECT_EQ(QelCheckChain(next), kQelHandleNotRoot) << "root not established";
  root->established = 1;
  EXPECT_EQ(QelCheckChain(next), 0);
  EXPECT_EQ(QelCheckChain(root), 0);
  // As its own root, the successor is judged by its own established flag, which is 0, although the
  // old root has the flag set.
  next->familyRoot = next;
  EXPECT_EQ(QelCheckChain(next), kQelHandleNotRoot) << "established is the root's";
  next->familyRoot = root;
  next->established = 0;
  // A root must name itself as the root of its family. Pointing it at another member is reported
  // as a broken chain, even though its established flag is set.
  root->familyRoot = next;
  EXPECT_EQ(QelCheckChain(root), kQelHandleChainBroken);
  // The links are put right again so that the teardown meets an intact family.
  root->familyRoot = root;
  root->established = 0;
}

TEST_F(QelHandlesTest, InfoCarriesTheBindingDigestOnlyForPeersThatKnowIt) {
  struct Case {
    DWORD versionA;
    DWORD versionB;
    bool digest;
  };
  // The second word is compared first and the first word only breaks ties: 0x90001 passes with 0,
  // 0x80063 fails with the largest first word, and at 0x90000 the limit is 131400036.
  const Case cases[] = {{0, 0x90001, true},
                        {131400036, 0x90000, true},
                        {131400035, 0x90000, false},
                        {0xFFFFFFFF, 0x80063, false}};
  QEL2CHandle* h = Active();
  {
    KxLockHold hold;
    h->sendLevel = 8;
    h->receiveLevel = 12;
    std::memset(h->digests + kQelDigestSessionBinding, 0xC3, 64);
  }
  for (const Case& c : cases) {
    {
      KxLockHold hold;
      h->remoteVersion[0] = c.versionA;
      h->remoteVersion[1] = c.versionB;
    }
    BYTE info[128];
    ASSERT_EQ(QelHandleInfo(h->handle, info), 0);
    EXPECT_EQ(info[67], c.digest ? 1 : 0) << c.versionB;
    // The buffer starts uninitialised, so a 0 here shows that the digest area is cleared when the
    // digest is held back.
    EXPECT_EQ(info[0], c.digest ? 0xC3 : 0) << c.versionB;
    EXPECT_EQ(info[64], 8);
    EXPECT_EQ(info[66], 12);
  }
  BYTE info[128];
  EXPECT_EQ(QelHandleInfo(0x4444400, info), kQelHandleUnknown);
}

TEST_F(QelHandlesTest, QueriesByValue) {
  QEL2CHandle* h = Active();
  {
    KxLockHold hold;
    h->remoteHandle = 0xABCD0101;
    h->sendLevel = 12;
  }
  DWORD remote = 0;
  EXPECT_EQ(QEL2CGetRemoteHandle(h->handle, &remote), 0);
  EXPECT_EQ(remote, 0xABCD0101u);
  EXPECT_EQ(QEL2CGetRemoteHandle(h->handle ^ 0x100000, &remote), kQelHandleUnknown);
  EXPECT_EQ(QEL2CGetSublevelEncrypt(h->handle), 12);
  // There is no error code in this answer: a value that names no handle reads as level 0.
  EXPECT_EQ(QEL2CGetSublevelEncrypt(5), 0);
}

TEST_F(QelHandlesTest, CleanupGivesUpOnABusyHandle) {
  // Left busy on purpose. The cleanup must still come back, and the table must open again
  // afterwards.
  Alloc();
  QEL2CCleanup();
  ASSERT_EQ(QEL2CInit(160, 0), 0);
  EXPECT_NE(Active(), nullptr);
}

TEST(QelServerFlagsTest, ServerAcceptsUnlessOnlyThePlainChoiceIsLeft) {
  struct Case {
    DWORD enabled;
    DWORD available;
    DWORD flag;
  };
  // The outcome follows the bits the two masks share: 0x41 with 0x01 leaves 0x01 and clears the
  // flag, 0x41 with 0x40 leaves 0x40 and sets it. No shared bit at all, as in 0x40 with 0, also
  // sets it.
  const Case cases[] = {{0xFF, 0xFF, 1}, {0x01, 0xFF, 0}, {0x03, 0xFF, 0},
                        {0x41, 0x01, 0}, {0x40, 0x00, 1}, {0x41, 0x40, 1}};
  for (const Case& c : cases) {
    QelSetServerMasks(c.enabled, c.available);
    QelUpdateServerFlags();
    EXPECT_EQ(QelServerFlags() & 1, c.flag) << c.enabled << "/" << c.available;
  }
  // The masks belong to the process and not to a fixture, so they are put back by hand.
  QelSetServerMasks(0, 0);
  QelUpdateServerFlags();
}

}  // namespace
