// Key wrapping: both directions keyed from one material give the units back for every
// choice; the digest keystream matches an independent computation with OpenSSL; seeds and
// keys change every unit; unavailable choices are refused.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_wrap.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using qel_test::Bytes;

// A wrap context pair keyed from one material, released at the end.
struct Contexts {
  explicit Contexts(DWORD c) : choice(c), send(kQelWrapContextBytes), receive(kQelWrapContextBytes) {}
  ~Contexts() {
    QelWrapRelease(send.data(), choice, false);
    QelWrapRelease(receive.data(), choice, true);
  }
  bool Key(Bytes material) {
    material.resize(64 + kQelHashPadRoomMax);
    Bytes copy = material;
    return QelWrapSetKey(send.data(), material.data(), choice) &&
           QelUnwrapSetKey(receive.data(), copy.data(), choice);
  }
  DWORD choice;
  Bytes send;
  Bytes receive;
};

constexpr DWORD kChoices[] = {2, 3, 4, 5, 6, 7};

TEST(QelWrapTest, EveryChoiceUnwrapsWhatTheOtherSideWrapped) {
  for (DWORD choice : kChoices) {
    SCOPED_TRACE(choice);
    Contexts ends(choice);
    ASSERT_TRUE(ends.Key(qel_test::RandomBytes(64, choice)));
    const Bytes plain = qel_test::RandomBytes(4 * kQelUnitBytes, 100 + choice);
    Bytes units = plain;
    ASSERT_TRUE(QelWrapUnits(ends.send.data(), units.data(), 4, 0x12345678, choice));
    for (DWORD u = 0; u < 4; ++u)
      EXPECT_NE(0, std::memcmp(units.data() + 32 * u, plain.data() + 32 * u, 32)) << u;
    ASSERT_TRUE(QelUnwrapUnits(ends.receive.data(), units.data(), 4, 0x12345678, choice));
    EXPECT_EQ(plain, units);
    // Both contexts are usable again: the scratch areas were spent and wiped.
    if (choice <= 3) {
      EXPECT_TRUE(qel_test::AllZ(ends.send.data() + kQelWrapDigestOffset, kQelWrapDigestBytes));
      EXPECT_TRUE(qel_test::AllZ(ends.send.data() + kQelWrapInputOffset, kQelWrapInputBytes));
    }
  }
}

TEST(QelWrapTest, WrongSeedOrKeyGivesOtherUnits) {
  for (DWORD choice : kChoices) {
    SCOPED_TRACE(choice);
    Contexts ends(choice);
    Contexts other(choice);
    const Bytes material = qel_test::RandomBytes(64, 7);
    ASSERT_TRUE(ends.Key(material));
    Bytes otherMaterial = material;
    otherMaterial[0] ^= 1;
    ASSERT_TRUE(other.Key(otherMaterial));
    const Bytes plain = qel_test::RandomBytes(2 * kQelUnitBytes, 8);

    Bytes a = plain;
    Bytes b = plain;
    ASSERT_TRUE(QelWrapUnits(ends.send.data(), a.data(), 2, 1000, choice));
    ASSERT_TRUE(QelWrapUnits(ends.send.data(), b.data(), 2, 1001, choice));
    if (QelAlgChoiceOf(choice).wrapCipher) {
      for (DWORD u = 0; u < 2; ++u)
        EXPECT_NE(0, std::memcmp(a.data() + 32 * u, b.data() + 32 * u, 32)) << u;
    } else {
      // The keystream differs from its first word on.
      EXPECT_NE(0, std::memcmp(a.data(), b.data(), 4));
    }
    Bytes c = a;
    ASSERT_TRUE(QelUnwrapUnits(ends.receive.data(), c.data(), 2, 1001, choice));
    EXPECT_NE(plain, c);
    c = a;
    ASSERT_TRUE(QelUnwrapUnits(other.receive.data(), c.data(), 2, 1000, choice));
    EXPECT_NE(plain, c);
  }
}

TEST(QelWrapTest, NoUnitsChangeNothing) {
  for (DWORD choice : kChoices) {
    Contexts ends(choice);
    ASSERT_TRUE(ends.Key(qel_test::RandomBytes(64, 3)));
    Bytes units(32, 0xC3);
    EXPECT_TRUE(QelWrapUnits(ends.send.data(), units.data(), 0, 5, choice)) << choice;
    EXPECT_TRUE(QelUnwrapUnits(ends.receive.data(), units.data(), 0, 5, choice)) << choice;
    EXPECT_EQ(Bytes(32, 0xC3), units) << choice;
  }
}

TEST(QelWrapTest, UnavailableChoicesAreRefused) {
  Bytes context(kQelWrapContextBytes);
  Bytes material(64 + kQelHashPadRoomMax, 1);
  Bytes units(32, 2);
  for (DWORD choice : {0u, 1u, 8u, 21u, 31u}) {
    EXPECT_FALSE(QelWrapSetKey(context.data(), material.data(), choice)) << choice;
    EXPECT_FALSE(QelUnwrapSetKey(context.data(), material.data(), choice)) << choice;
    EXPECT_FALSE(QelWrapUnits(context.data(), units.data(), 1, 0, choice)) << choice;
    EXPECT_FALSE(QelUnwrapUnits(context.data(), units.data(), 1, 0, choice)) << choice;
  }
  EXPECT_EQ(Bytes(32, 2), units);
}

// The digest keystream computed from its description with OpenSSL's digests.
TEST(QelWrapTest, DigestKeystreamMatchesOpenSsl) {
  struct Case {
    DWORD choice;
    const EVP_MD* md;
  } cases[] = {{2, EVP_sha1()}, {3, EVP_sha256()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const Bytes material = qel_test::RandomBytes(64, 11);
    Contexts ends(c.choice);
    ASSERT_TRUE(ends.Key(material));
    const DWORD seed = 0xA1B2C3D4;
    const Bytes plain = qel_test::RandomBytes(2 * kQelUnitBytes, 12);

    // K from the first ceil(D / 32) units, R from K and the seed (least significant first).
    const Bytes key = qel_test::OpenSslDigest(c.md, Bytes(material.begin(), material.begin() + 32));
    Bytes input = key;
    for (int i = 0; i < 4; ++i) input.push_back(BYTE(seed >> (8 * i)));
    Bytes r = qel_test::OpenSslDigest(c.md, input);
    Bytes expected = plain;
    for (DWORD u = 0; u < 2; ++u) QelUnitMix(expected.data() + 32 * u);
    for (std::size_t word = 0; word < expected.size() / 4; ++word) {
      for (int round = 0; round < 3; ++round) r = qel_test::OpenSslDigest(c.md, r);
      for (int i = 0; i < 4; ++i) expected[4 * word + i] ^= r[i];
    }

    Bytes units = plain;
    ASSERT_TRUE(QelWrapUnits(ends.send.data(), units.data(), 2, seed, c.choice));
    EXPECT_EQ(qel_test::Hex(expected), qel_test::Hex(units));
  }
}

}  // namespace
