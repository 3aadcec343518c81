// The sealed key store: three texts of which any two give the secret back.

#include "lib/qel/qel_keystore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/os_heap.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_test_support.h"
#include "platform/sys/dpapi.h"

namespace {

using qel_test::Bytes;
using qel_test::RandomBytes;

constexpr std::uint32_t kSeedA = 0x1234ABCDu;
constexpr std::uint32_t kSeedB = 0x0F1E2D3Cu;

// The three texts of one seal, copied out of the caller's buffer (which is freed).
struct Sealed {
  bool ok = false;
  std::u16string texts[3];
  // Letters from the start of one text to the start of the next in the seal's buffer, so the
  // terminating null is counted.
  DWORD spacing = 0;
};

Sealed Seal(const Bytes& data, DWORD capacity, char letter = 0, std::uint32_t a = kSeedA,
            std::uint32_t b = kSeedB) {
  Sealed out;
  // A bogus non-null start value lets the failure branch prove that a refused seal writes null
  // here instead of leaving the pointer alone.
  WCHAR* buffer = reinterpret_cast<WCHAR*>(1);
  // An empty vector may hand out a null data(), and a null input is refused even at length 0, so
  // an empty secret borrows this byte's address.
  static const BYTE kNothing = 0;
  out.ok = QelKeyStoreSeal(data.empty() ? &kNothing : data.data(), static_cast<DWORD>(data.size()), capacity, &buffer, a,
                           b, letter);
  if (!out.ok) {
    EXPECT_EQ(buffer, nullptr);
    return out;
  }
  // The three texts lie back to back in one buffer, each with its own null. Assigning to the
  // string stops at that null, and size() + 1 steps over it to the next text.
  const WCHAR* text = buffer;
  for (auto& copy : out.texts) {
    copy = text;
    text += copy.size() + 1;
  }
  out.spacing = static_cast<DWORD>(out.texts[0].size() + 1);
  OsHeapFree(buffer);
  return out;
}

struct OpenedTexts {
  bool ok = false;
  Bytes data;
};

// Opens two texts with the parameters that the seal used. A failure must set the length to 0,
// which the odd start value of 12345 makes visible.
OpenedTexts OpenTexts(const std::u16string& t1, const std::u16string& t2, DWORD capacity,
                      char letter = 0, std::uint32_t a = kSeedA, std::uint32_t b = kSeedB) {
  OpenedTexts out;
  // One byte more than the capacity keeps data() non-null when the capacity is 0.
  Bytes buffer(capacity + 1, 0xEE);
  DWORD length = 12345;
  out.ok = QelKeyStoreOpen(buffer.data(), &length, capacity, t1.c_str(), t2.c_str(), a, b,
                           letter);
  if (!out.ok) {
    EXPECT_EQ(length, 0u);
    return out;
  }
  EXPECT_LE(length, capacity);
  out.data.assign(buffer.begin(), buffer.begin() + length);
  return out;
}

class QelKeyStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(PrngStartForTest()); }
};

TEST_F(QelKeyStoreTest, InstallIdentitySizes) {
  QelKeyStore* store = QelKeyStoreAlloc(68, kQelKeyStoreSuite, 1, kSeedA, kSeedB);
  ASSERT_NE(store, nullptr);
  const QelKeyStoreSizes sizes = QelKeyStoreGetSizes(store);
  EXPECT_EQ(sizes.recordUnits, 3);
  EXPECT_EQ(sizes.plainUnits, 6);
  EXPECT_EQ(sizes.secretUnits, 6);
  EXPECT_EQ(sizes.shareRecordUnits, 13u);
  QelKeyStoreFree(store);

  const Sealed sealed = Seal(RandomBytes(68), 68);
  ASSERT_TRUE(sealed.ok);
  // These numbers fit five bits a letter: 13 units of 32 bytes are 3328 bits, which take 666
  // letters. The two suite letters make 668, and the null makes 669.
  EXPECT_EQ(QelKeyStoreTextChars(6), 669u);
  EXPECT_EQ(sealed.spacing, 669u);
  for (const auto& text : sealed.texts) {
    EXPECT_EQ(text.size(), 668u);
    // The suite number comes first, as two letters.
    EXPECT_EQ(text.substr(0, 2), u"60");
  }
}

TEST_F(QelKeyStoreTest, AnyTwoTextsInEitherOrderOpen) {
  const Bytes data = RandomBytes(68);
  const Sealed sealed = Seal(data, 68);
  ASSERT_TRUE(sealed.ok);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Runs all nine ordered pairs: the three that repeat a text must fail, and the other six
      // must give the data whichever text comes first.
      const OpenedTexts opened = OpenTexts(sealed.texts[i], sealed.texts[j], 68);
      if (i == j) {
        EXPECT_FALSE(opened.ok) << "one text given twice";
      } else {
        ASSERT_TRUE(opened.ok) << i << "," << j;
        EXPECT_EQ(opened.data, data) << i << "," << j;
      }
    }
  }
}

TEST_F(QelKeyStoreTest, RoundTripsOverLengthsAndCapacities) {
  struct Case {
    DWORD length;
    DWORD capacity;
  };
  // Covers empty secrets, lengths below and equal to the capacity, and 61440, the largest capacity
  // accepted here; 61441 is refused in the tests below. As whole vectors are compared, an open
  // that returned the capacity instead of the sealed length would fail.
  const Case cases[] = {{0, 68}, {0, 0}, {1, 1}, {3, 3}, {68, 100}, {200, 200},
                        {1000, 4000}, {61440, 61440}};
  for (const Case& c : cases) {
    const Bytes data = RandomBytes(c.length);
    const Sealed sealed = Seal(data, c.capacity);
    ASSERT_TRUE(sealed.ok) << c.length << "/" << c.capacity;
    const OpenedTexts opened = OpenTexts(sealed.texts[2], sealed.texts[0], c.capacity);
    ASSERT_TRUE(opened.ok) << c.length << "/" << c.capacity;
    EXPECT_EQ(opened.data, data) << c.length << "/" << c.capacity;
  }
}

TEST_F(QelKeyStoreTest, SealsAreFreshEachTime) {
  const Bytes data = RandomBytes(68);
  const Sealed first = Seal(data, 68);
  const Sealed second = Seal(data, 68);
  ASSERT_TRUE(first.ok && second.ok);
  // Data, capacity and seeds are the same for both seals, so the difference has to come from fresh
  // random input.
  for (int k = 0; k < 3; ++k) EXPECT_NE(first.texts[k], second.texts[k]);
  // Texts of two seals do not combine.
  EXPECT_FALSE(OpenTexts(first.texts[0], second.texts[1], 68).ok);
}

TEST_F(QelKeyStoreTest, SealRefusesBadArguments) {
  const Bytes data = RandomBytes(69);
  WCHAR* texts = reinterpret_cast<WCHAR*>(1);
  // 69 bytes against a capacity of 68 is one too many; the next call instead exceeds the capacity
  // limit by one.
  EXPECT_FALSE(QelKeyStoreSeal(data.data(), 69, 68, &texts, kSeedA, kSeedB, 0));
  EXPECT_EQ(texts, nullptr);
  // The refused call above has nulled the pointer, so it needs a new marker before the next check.
  texts = reinterpret_cast<WCHAR*>(1);
  EXPECT_FALSE(QelKeyStoreSeal(data.data(), 68, 61441, &texts, kSeedA, kSeedB, 0));
  EXPECT_EQ(texts, nullptr);
  EXPECT_FALSE(QelKeyStoreSeal(nullptr, 0, 68, &texts, kSeedA, kSeedB, 0));
  EXPECT_FALSE(QelKeyStoreSeal(data.data(), 1, 68, nullptr, kSeedA, kSeedB, 0));
}

TEST_F(QelKeyStoreTest, AllocRefusesSuitesWithoutShareProtection) {
  struct Case {
    DWORD capacity;
    BYTE suite;
    bool ok;
  };
  const Case cases[] = {{68, 6, true},  {68, 7, true},   {61441, 6, false}, {68, 16, false},
                        {68, 4, false}, {68, 0, false},  {68, 3, false}};
  for (const Case& c : cases) {
    QelKeyStore* store = QelKeyStoreAlloc(c.capacity, c.suite, 0, kSeedA, kSeedB);
    EXPECT_EQ(store != nullptr, c.ok) << "suite " << int(c.suite) << " capacity " << c.capacity;
    // Refused cases pass null here, so the free has to accept it.
    QelKeyStoreFree(store);
  }
}

TEST_F(QelKeyStoreTest, OpenFailsOnWrongParametersOrDamagedTexts) {
  const Bytes data = RandomBytes(68);
  const Sealed sealed = Seal(data, 68);
  ASSERT_TRUE(sealed.ok);
  const std::u16string& a = sealed.texts[0];
  const std::u16string& b = sealed.texts[1];
  // Shows that the untouched pair opens, so each failure below is due to its one changed input.
  ASSERT_TRUE(OpenTexts(a, b, 68).ok);

  EXPECT_FALSE(OpenTexts(a, b, 68, 0, kSeedA ^ 1, kSeedB).ok) << "seed A";
  EXPECT_FALSE(OpenTexts(a, b, 68, 0, kSeedA, kSeedB ^ 0x100).ok) << "seed B";
  EXPECT_FALSE(OpenTexts(a, b, 200).ok) << "capacity of more record units";
  EXPECT_FALSE(OpenTexts(a, b, 68, 'Q').ok) << "a letter the seal did not use";
  EXPECT_FALSE(OpenTexts(a.substr(0, 400), b, 68).ok) << "cut text";
  EXPECT_FALSE(OpenTexts(a, u"6", 68).ok) << "text of one letter";

  std::u16string changed = a;
  // Picks a letter that differs from the present one: A becomes B, and anything else becomes A.
  changed[300] = changed[300] == u'A' ? u'B' : u'A';
  EXPECT_FALSE(OpenTexts(changed, b, 68).ok) << "changed letter";

  // Another suite number in front of the same share record.
  std::u16string otherSuite = b;
  // Suite 7 is one that the alloc accepts, so the refusal is about the two texts disagreeing and
  // not about an unknown suite.
  otherSuite[0] = u'7';
  EXPECT_FALSE(OpenTexts(a, otherSuite, 68).ok) << "suites differ";

  Bytes buffer(68);
  EXPECT_FALSE(QelKeyStoreOpen(buffer.data(), nullptr, 68, a.c_str(), b.c_str(), kSeedA, kSeedB, 0));
  DWORD length = 7;
  EXPECT_FALSE(QelKeyStoreOpen(buffer.data(), &length, 61441, a.c_str(), b.c_str(), kSeedA,
                               kSeedB, 0));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(QelKeyStoreOpen(buffer.data(), &length, 68, a.c_str(), nullptr, kSeedA, kSeedB, 0));
}

TEST_F(QelKeyStoreTest, ShareRecordProtectionDependsOnBothSeeds) {
  QelKeyStore* store = QelKeyStoreAlloc(68, kQelKeyStoreSuite, 0, kSeedA, kSeedB);
  QelKeyStore* otherA = QelKeyStoreAlloc(68, kQelKeyStoreSuite, 0, kSeedA + 1, kSeedB);
  QelKeyStore* otherB = QelKeyStoreAlloc(68, kQelKeyStoreSuite, 0, kSeedA, kSeedB + 1);
  ASSERT_TRUE(store && otherA && otherB);
  const DWORD units = 4;
  const Bytes plain = RandomBytes(units * 32);
  Bytes record(plain);
  // The sealed record is one unit longer than its content, and the seal works in place: 4 units of
  // plain text need a buffer of 5, or 160 bytes.
  record.resize((units + 1) * 32);
  ASSERT_TRUE(QelShareRecordSeal(store, record.data(), units));
  EXPECT_NE(Bytes(record.begin(), record.begin() + units * 32), plain);

  for (QelKeyStore* wrong : {otherA, otherB}) {
    Bytes copy(record);
    // Opening with a wrong seed still returns true at this level; only the bytes show the
    // difference. Each try gets its own copy because the open overwrites the record.
    ASSERT_TRUE(QelShareRecordOpen(wrong, copy.data(), units));
    EXPECT_NE(Bytes(copy.begin(), copy.begin() + units * 32), plain);
  }
  ASSERT_TRUE(QelShareRecordOpen(store, record.data(), units));
  EXPECT_EQ(Bytes(record.begin(), record.begin() + units * 32), plain);
  QelKeyStoreFree(store);
  QelKeyStoreFree(otherA);
  QelKeyStoreFree(otherB);
}

TEST_F(QelKeyStoreTest, UserBoundTextsNeedTheUsersProtectionKey) {
  const Bytes data = RandomBytes(68);
  const Sealed plain = Seal(data, 68);
  const Sealed bound = Seal(data, 68, 'Q');
  ASSERT_TRUE(plain.ok && bound.ok);
  EXPECT_GT(bound.texts[0].size(), plain.texts[0].size());
  // The open sizes its store from the first text alone.
  for (int i = 0; i < 3; ++i) {
    // The pairs are (0,1), (1,2) and (2,0), so each text stands first once.
    const OpenedTexts opened = OpenTexts(bound.texts[i], bound.texts[(i + 1) % 3], 68, 'Q');
    ASSERT_TRUE(opened.ok) << i;
    EXPECT_EQ(opened.data, data);
  }
  EXPECT_FALSE(OpenTexts(bound.texts[0], bound.texts[1], 68, 0).ok);

  // Without the user's protection key (another user, or a copied registry) the texts
  // alone give nothing.
  const std::string keyPath = pgr::sys::DataProtectionKeyPath();
  ASSERT_FALSE(keyPath.empty());
  const std::string aside = keyPath + ".aside";
  ASSERT_EQ(std::rename(keyPath.c_str(), aside.c_str()), 0);
  // The result is kept and checked only after the key file is back, so that a failed expectation
  // can't leave the key moved aside.
  const bool openedWithoutKey = OpenTexts(bound.texts[0], bound.texts[1], 68, 'Q').ok;
  // Clears whatever the open may have left at the key's path, so that the rename below finds the
  // name free.
  std::remove(keyPath.c_str());
  ASSERT_EQ(std::rename(aside.c_str(), keyPath.c_str()), 0);
  EXPECT_FALSE(openedWithoutKey);
  // Opening once more shows that the key was restored and that the failed attempt did the texts no
  // harm.
  EXPECT_TRUE(OpenTexts(bound.texts[0], bound.texts[1], 68, 'Q').ok);
}

TEST_F(QelKeyStoreTest, UserBoundOpenRefusesTextLengthsOutOfRange) {
  const Bytes data = RandomBytes(8);
  const Sealed bound = Seal(data, 8, 'Q');
  ASSERT_TRUE(bound.ok);
  // Only the first text is altered, once cut to 462 letters and once grown by 198199; the second
  // stays intact, so the refusal comes from the first one's length.
  EXPECT_FALSE(OpenTexts(bound.texts[0].substr(0, 462), bound.texts[1], 8, 'Q').ok);
  EXPECT_FALSE(OpenTexts(bound.texts[0] + std::u16string(198199, u'0'), bound.texts[1], 8, 'Q').ok);
}

}  // namespace
