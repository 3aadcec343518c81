// The installation secret's state machine and tag over stand-in share routines and an
// in-memory store, and the registry store of the shares.

#include "lib/base/kx_install_id.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/base_testing.h"
#include "lib/base/kx_base32.h"
#include "lib/base/os_heap.h"
#include "platform/sys/error.h"
#include "platform/sys/registry.h"
#include "support/test_data.h"

namespace {

using pgr::test::Bytes;

// ---- stand-ins for the key-exchange routines ------------------------------------------

struct Fakes {
  DWORD counter = 1;
  bool randomFails = false;
  int splitFails = 0;        // splits left to fail
  bool splitTooLong = false;
  Bytes lastSplit;           // the shared string of the last split
  WORD tag1 = 0, tag2 = 0;
  char letter = 0;
} g_fakes;

bool FakeRandom(void* buffer, DWORD length) {
  if (g_fakes.randomFails) return false;
  auto* out = static_cast<BYTE*>(buffer);
  for (DWORD i = 0; i < length; ++i) out[i] = static_cast<BYTE>((g_fakes.counter++ * 151) >> 3);
  return true;
}

bool FakeSetKey(BYTE* context) {
  std::memcpy(context + 64, context, 64);
  std::memset(context, 0x5A, 64);
  return true;
}

// Not a MAC; only different keys and data must give different digests.
void FakeFinal(BYTE* context, BYTE* data, DWORD length) {
  std::uint64_t h[4] = {0xcbf29ce484222325ull, 1, 2, 3};
  for (int k = 0; k < 4; ++k) {
    for (DWORD i = 0; i < 64; ++i) h[k] = (h[k] ^ context[64 + i]) * 0x100000001b3ull + k;
    for (DWORD i = 0; i < length; ++i) h[k] = (h[k] ^ data[i]) * 0x100000001b3ull;
  }
  std::memcpy(context, h, 32);
  std::memset(data + length, 0x5A, kKxInstallHmacSlack);
}

// Each text carries a tag byte, its index and the whole string: any two agree.
bool FakeSplit(const void* secret, DWORD length, DWORD, WCHAR** texts, WORD tag1, WORD tag2,
               char letter) {
  g_fakes.tag1 = tag1;
  g_fakes.tag2 = tag2;
  g_fakes.letter = letter;
  g_fakes.lastSplit.assign(static_cast<const BYTE*>(secret),
                           static_cast<const BYTE*>(secret) + length);
  if (g_fakes.splitFails > 0) {
    --g_fakes.splitFails;
    return false;
  }
  const DWORD bytes = g_fakes.splitTooLong ? 1100 : length + 2;
  const DWORD letters = KxBase32TextLength(bytes);
  auto* block = static_cast<WCHAR*>(OsHeapAlloc1(3 * (letters + 1) * sizeof(WCHAR)));
  for (DWORD k = 0; k < 3; ++k) {
    Bytes share(bytes, 0x33);
    share[0] = 0xA6;
    share[1] = static_cast<BYTE>(k + 1);
    std::memcpy(share.data() + 2, secret, length);
    KxBase32EncodeW(block + k * (letters + 1), share.data(), bytes);
  }
  *texts = block;
  return true;
}

bool FakeJoin(void* result, DWORD* length, DWORD maxLength, const WCHAR* a, const WCHAR* b,
              WORD, WORD, char) {
  Bytes x(maxLength + 2), y(maxLength + 2);
  const DWORD room = *length;
  *length = 0;
  if (KxBase32DecodeW(x.data(), maxLength + 2, a) != maxLength + 2 ||
      KxBase32DecodeW(y.data(), maxLength + 2, b) != maxLength + 2) {
    return false;
  }
  if (x[0] != 0xA6 || y[0] != 0xA6 || x[1] == y[1] ||
      !std::equal(x.begin() + 2, x.end(), y.begin() + 2) || room < maxLength) {
    return false;
  }
  std::memcpy(result, x.data() + 2, maxLength);
  *length = maxLength;
  return true;
}

const KxInstallServices kFakeServices = {FakeRandom, FakeSetKey, FakeFinal, FakeSplit, FakeJoin};

// ---- in-memory store -------------------------------------------------------------------

struct Store {
  std::array<std::optional<Bytes>, 3> values;
  std::array<WORD, 3> writeFailure{};
  int reads = 0;
  int writes = 0;
} g_store;

WORD MemoryStore(BYTE* slot, DWORD length, DWORD index, DWORD operation) {
  if (operation == 1) {
    if (g_store.writeFailure[index] != 0) return g_store.writeFailure[index];
    ++g_store.writes;
    g_store.values[index] = Bytes(slot, slot + length);
    return 0;
  }
  ++g_store.reads;
  std::memset(slot, 0, length);
  if (!g_store.values[index]) return kKxInstallNotFound;
  std::memcpy(slot, g_store.values[index]->data(), std::min<std::size_t>(length, g_store.values[index]->size()));
  return 0;
}

using Tag = std::array<BYTE, 32>;

class KxInstallIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakes = Fakes{};
    g_store = Store{};
    KxInstallSetServices(&kFakeServices);
    KxInstallSetStoreForTest(MemoryStore);
    KxInstallResetForTest();
  }
  void TearDown() override {
    KxInstallResetForTest();
    KxInstallSetStoreForTest(nullptr);
    KxInstallSetServices(nullptr);
  }

  static Tag TagOf(const char* context, WORD expected = 0) {
    Tag tag{};
    EXPECT_EQ(KxInstallTag(tag.data(), context), expected) << context;
    return tag;
  }
  // A new process: everything it held is gone, the store stays.
  static void NewRun() {
    KxInstallResetForTest();
    g_store.reads = g_store.writes = 0;
  }
  static bool AllStored() {
    return g_store.values[0] && g_store.values[1] && g_store.values[2];
  }
};

const Tag kWiped = [] {
  Tag t;
  t.fill(0x5A);
  return t;
}();

TEST_F(KxInstallIdTest, FirstRequestStoresEveryShareBeforeTheIdLeaves) {
  const Tag tag = TagOf("context");
  EXPECT_NE(tag, kWiped);
  EXPECT_TRUE(AllStored());
  EXPECT_EQ(g_store.writes, 3);
  EXPECT_EQ(KxInstallStateForTest(), 9u);
  // The shared string: 64 secret bytes, today's day number, two zero bytes.
  ASSERT_EQ(g_fakes.lastSplit.size(), kKxInstallSharedBytes);
  const WORD day = static_cast<WORD>(g_fakes.lastSplit[64] | g_fakes.lastSplit[65] << 8);
  EXPECT_EQ(day, KxInstallDayNumber());
  EXPECT_EQ(g_fakes.lastSplit[66], 0);
  EXPECT_EQ(g_fakes.lastSplit[67], 0);
  // The shares are bound to the user's data protection, under one fixed pair of tags.
  EXPECT_EQ(g_fakes.letter, 'Q');
  EXPECT_NE(g_fakes.tag1, g_fakes.tag2);
}

TEST_F(KxInstallIdTest, SameContextGivesSameTagAcrossRuns) {
  const Tag first = TagOf("alpha");
  EXPECT_EQ(TagOf("alpha"), first);
  EXPECT_NE(TagOf("beta"), first);
  NewRun();
  EXPECT_EQ(TagOf("alpha"), first);
  EXPECT_EQ(g_store.writes, 0) << "all shares were found";
  EXPECT_EQ(g_store.reads, 3);
}

TEST_F(KxInstallIdTest, LostSharesAreRepairedOrReplaced) {
  struct Case {
    std::array<bool, 3> lost;
    bool sameSecret;
  };
  const Case cases[] = {
      {{false, false, false}, true}, {{true, false, false}, true},  {{false, true, false}, true},
      {{false, false, true}, true},  {{true, true, false}, false},  {{false, true, true}, false},
      {{true, false, true}, false},  {{true, true, true}, false},
  };
  for (const Case& c : cases) {
    SetUp();
    const Tag before = TagOf("ctx");
    for (int k = 0; k < 3; ++k) {
      if (c.lost[k]) g_store.values[k].reset();
    }
    NewRun();
    const Tag after = TagOf("ctx");
    EXPECT_EQ(after == before, c.sameSecret) << c.lost[0] << c.lost[1] << c.lost[2];
    EXPECT_TRUE(AllStored()) << c.lost[0] << c.lost[1] << c.lost[2];
    NewRun();
    EXPECT_EQ(TagOf("ctx"), after);
  }
}

TEST_F(KxInstallIdTest, SharesThatDoNotJoinMakeANewSecret) {
  const Tag before = TagOf("ctx");
  (*g_store.values[0])[0] ^= 0x01;
  (*g_store.values[1])[0] ^= 0x01;
  NewRun();
  EXPECT_EQ(KxInstallIdStep(), 0);
  EXPECT_EQ(KxInstallIdStep(), 0);
  EXPECT_EQ(KxInstallIdStep(), 0);
  EXPECT_EQ(KxInstallIdStep(), kKxInstallBadShares);
  EXPECT_EQ(KxInstallIdStep(), kKxInstallAtRest);
  const Tag after = TagOf("ctx");
  EXPECT_NE(after, before);
  EXPECT_EQ(g_store.writes, 3);
}

TEST_F(KxInstallIdTest, StepsOfAFreshInstallation) {
  const WORD expected[] = {0, 0, 0, 0, kKxInstallAtRest, kKxInstallAtRest};
  for (WORD code : expected) EXPECT_EQ(KxInstallIdStep(), code);
  EXPECT_EQ(KxInstallStateForTest(), 4u);
  EXPECT_EQ(g_store.reads, 3);
}

TEST_F(KxInstallIdTest, FailedShareWriteFailsTheIdAndIsRetried) {
  g_store.writeFailure[1] = kKxInstallOther;
  EXPECT_EQ(TagOf("ctx", kKxInstallOther), kWiped);
  EXPECT_TRUE(g_store.values[0].has_value());
  EXPECT_FALSE(g_store.values[1].has_value());
  g_store.writeFailure[1] = 0;
  const Tag tag = TagOf("ctx");
  EXPECT_TRUE(AllStored());
  NewRun();
  EXPECT_EQ(TagOf("ctx"), tag);
}

TEST_F(KxInstallIdTest, ShareZeroNotFoundOnWriteIsTolerated) {
  g_store.writeFailure[0] = kKxInstallNotFound;
  TagOf("ctx");
  EXPECT_TRUE(g_store.values[1] && g_store.values[2]);
}

TEST_F(KxInstallIdTest, FailuresWipeTheResult) {
  struct Case {
    const char* context;
    WORD code;
  };
  for (const Case& c : {Case{"", kKxInstallBadParameter}, Case{nullptr, kKxInstallBadParameter}}) {
    Tag tag{};
    EXPECT_EQ(KxInstallTag(tag.data(), c.context), c.code);
    EXPECT_EQ(tag, kWiped);
  }
  EXPECT_EQ(KxInstallTag(nullptr, "ctx"), kKxInstallBadParameter);

  g_fakes.randomFails = true;
  EXPECT_EQ(TagOf("ctx", kKxInstallRandomFailed), kWiped);
  g_fakes.randomFails = false;
  KxInstallSetServices(nullptr);
  EXPECT_EQ(TagOf("ctx", kKxInstallRandomFailed), kWiped);
  EXPECT_FALSE(g_store.values[0].has_value());
}

TEST_F(KxInstallIdTest, SplitFailuresEndTheRequest) {
  g_fakes.splitTooLong = true;
  EXPECT_EQ(TagOf("ctx", kKxInstallShareTooLong), kWiped);
  g_fakes.splitTooLong = false;

  SetUp();
  TagOf("ctx");
  g_store.values[2].reset();
  NewRun();
  // The repair split fails: the request ends with its code instead of stepping forever.
  g_fakes.splitFails = 1000;
  EXPECT_EQ(TagOf("ctx", kKxInstallRandomFailed), kWiped);
}

// ---- the registry store ------------------------------------------------------------------

TEST(KxInstallStoreTest, WritesAndReadsEachShare) {
  for (DWORD index = 0; index < 3; ++index) {
    BYTE slot[600];
    EXPECT_EQ(KxInstallStore(slot, sizeof slot, index, 0), kKxInstallNotFound) << index;
    EXPECT_EQ(slot[0], 0);
    Bytes value(418);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<BYTE>(i + index);
    ASSERT_EQ(KxInstallStore(value.data(), 418, index, 1), 0) << index;
    std::memset(slot, 0xEE, sizeof slot);
    ASSERT_EQ(KxInstallStore(slot, sizeof slot, index, 0), 0) << index;
    EXPECT_TRUE(std::equal(value.begin(), value.end(), slot)) << index;
    EXPECT_EQ(slot[418], 0) << "room past the value reads as zeros";
    EXPECT_EQ(slot[599], 0);
  }
  EXPECT_EQ(KxInstallStore(nullptr, 4, 0, 0), kKxInstallBadParameter);
  BYTE slot[4];
  EXPECT_EQ(KxInstallStore(slot, 4, 3, 0), kKxInstallBadParameter);
}

TEST(KxInstallStoreTest, ShareZeroLivesBelowAKeyNameStartingWithNul) {
  Bytes value(40, 0x77);
  ASSERT_EQ(KxInstallStore(value.data(), 40, 0, 1), 0);
  HKEY key = nullptr;
  // The same path with the NUL left out is another key.
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\SOFTWARE\\Pelgar\\Pelgar Remote Desktop Guest",
                          0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\SOFTWARE", 0, KEY_READ, &software),
            ERROR_SUCCESS);
  const WCHAR name[] = {0, u'P', u'e', u'l', u'g', u'a', u'r', u'\\', u'P', u'e', u'l', u'g',
                        u'a', u'r', u' ', u'R', u'e', u'm', u'o', u't', u'e', u' ', u'D', u'e',
                        u's', u'k', u't', u'o', u'p', u' ', u'G', u'u', u'e', u's', u't'};
  UNICODE_STRING counted{static_cast<USHORT>(sizeof name), static_cast<USHORT>(sizeof name),
                         const_cast<WCHAR*>(name)};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, software, nullptr);
  HANDLE share = nullptr;
  ASSERT_EQ(NtOpenKey(&share, KEY_QUERY_VALUE, &attributes), STATUS_SUCCESS);
  BYTE data[64];
  DWORD size = sizeof data;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(share), u"CrmId", nullptr, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 40u);
  NtClose(share);
  RegCloseKey(software);
}

}  // namespace
