// Parameter families: groups derived from seeds (checked here and independently by
// Python and OpenSSL's prime test), the search, key pairs and the agreement.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_family.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_test_support.h"
#include "support/test_env.h"

namespace {

using qel_test::Bytes;

// This owns the numbers of one derived group and clears them on every way out of a test, including
// a failed ASSERT. The state starts zeroed, so clearing also works if the derivation stopped
// early. It must not be copied, since both copies would clear the same numbers.
struct Group {
  QelParamState state{};
  ~Group() { QelParamStateClear(&state); }
};

std::string HexOf(const BIGNUM* n) {
  // BN_bn2hex allocates its text, which has to go back through OPENSSL_free once it has been
  // copied.
  char* text = BN_bn2hex(n);
  std::string s = text;
  OPENSSL_free(text);
  return s;
}

// The week sits in bytes 20 to 23, least significant first, between the 20-byte prefix and the
// counters. 739978 is 0xB4A8A and is stored as 8A 4A 0B 00.
void SetWeek(BYTE* seed, DWORD week) {
  for (int i = 0; i < 4; ++i) seed[20 + i] = BYTE(week >> (8 * i));
}

// A seed of the weekly table: the fixed prefix, the week, counters from the table.
Bytes WeeklySeed(const QelPkDescriptor& d, DWORD week) {
  Bytes seed(32, 0);
  std::memcpy(seed.data(), kQelFixedPrefix, 20);
  SetWeek(seed.data(), week);
  // With 0 as the last argument the lookup completes the seed with the counters it finds; 1 as the
  // result means the week is in the table.
  EXPECT_EQ(QelWeeklyLookup(d.weeklyTable, seed.data(), 0), 1);
  return seed;
}

constexpr DWORD kFirstWeek = 739978;  // Sunday 2025-12-28
// Weeks are counted in days, so entries lie 7 apart and the last is 739978 + 1848 = 741826.
constexpr DWORD kLastWeek = kFirstWeek + 7 * 264;

struct SeedCase {
  const char* name;
  const QelPkDescriptor* d;
  DWORD week;  // 0: the built-in seed
};

// Either way the result is a complete seed of 32 bytes, counters included, as QelDeriveGroup
// needs.
Bytes SeedOf(const SeedCase& c) {
  if (!c.week) return Bytes(c.d->builtinSeed, c.d->builtinSeed + 32);
  return WeeklySeed(*c.d, c.week);
}

// Both ends of each weekly table are covered, besides the built-in seeds. The names also serve as
// test names and file names, so they must be unique and made of letters and digits.
const SeedCase kSeeds[] = {
    {"builtin1024", &QelPk1024Client, 0},    {"builtin2048", &QelPk2048Client, 0},
    {"first1024", &QelPk1024Client, kFirstWeek}, {"last1024", &QelPk1024Client, kLastWeek},
    {"first2048", &QelPk2048Client, kFirstWeek}, {"last2048", &QelPk2048Client, kLastWeek},
};

class QelFamilyGroups : public ::testing::TestWithParam<SeedCase> {
 protected:
  // The generator is started once for the whole suite, before the first group is derived.
  static void SetUpTestSuite() { ASSERT_TRUE(PrngStartForTest()); }
};

TEST_P(QelFamilyGroups, DerivationIsDeterministicAndWellFormed) {
  const SeedCase& c = GetParam();
  const QelFamilyConstants* f = c.d->family;
  // Two separate states get the same seed, so equal numbers show that the derivation depends on
  // the seed alone.
  Group a, b;
  const Bytes seed = SeedOf(c);
  std::memcpy(a.state.seed, seed.data(), 32);
  std::memcpy(b.state.seed, seed.data(), 32);
  ASSERT_EQ(QelDeriveGroup(f, &a.state), 0);
  ASSERT_EQ(QelDeriveGroup(f, &b.state), 0);
  EXPECT_EQ(BN_cmp(a.state.p, b.state.p), 0);
  EXPECT_EQ(BN_cmp(a.state.q, b.state.q), 0);
  EXPECT_EQ(BN_cmp(a.state.g, b.state.g), 0);
  EXPECT_EQ(BN_num_bits(a.state.p), int(f->pBits));
  EXPECT_EQ(BN_num_bits(a.state.q), int(f->qBits));
  // p - 1 = e q with e even.
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* t = BN_new();
  ASSERT_TRUE(BN_mul(t, a.state.e, a.state.q, ctx));
  ASSERT_TRUE(BN_add_word(t, 1));
  EXPECT_EQ(BN_cmp(t, a.state.p), 0);
  EXPECT_FALSE(BN_is_odd(a.state.e));
  BN_free(t);
  BN_CTX_free(ctx);
  EXPECT_EQ(QelConfirmGroup(&a.state, nullptr), 0);
}

// The group checked with tools that share no code with ours.
TEST_P(QelFamilyGroups, GroupPassesIndependentChecks) {
  const SeedCase& c = GetParam();
  Group g;
  const Bytes seed = SeedOf(c);
  std::memcpy(g.state.seed, seed.data(), 32);
  ASSERT_EQ(QelDeriveGroup(c.d->family, &g.state), 0);
  const std::string p = HexOf(g.state.p), q = HexOf(g.state.q), gen = HexOf(g.state.g);
  const auto dir = pgr::test::TestHome() / "groups";
  std::filesystem::create_directories(dir);
  const auto file = dir / (std::string(c.name) + ".txt");
  {
    std::ofstream out(file);
    out << p << "\n" << q << "\n" << gen << "\n";
  }
  // GTEST_SKIP leaves the test, so without python3 the openssl check further down is not made
  // either.
  if (std::system("python3 -c 'pass' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  // The script shows that q divides p - 1 and that g, which is not 1, gives 1 when raised to q.
  // Once q is known to be prime, g must have order exactly q.
  const std::string script =
      "import sys\n"
      "p,q,g=[int(l,16) for l in open(sys.argv[1]).read().split()]\n"
      "ok = p.bit_length()==" + std::to_string(c.d->family->pBits) +
      " and q.bit_length()==" + std::to_string(c.d->family->qBits) +
      " and (p-1)%q==0 and 1<g<p and pow(g,q,p)==1\n"
      "sys.exit(0 if ok else 1)\n";
  const auto scriptFile = dir / (std::string(c.name) + ".py");
  {
    std::ofstream out(scriptFile);
    out << script;
  }
  EXPECT_EQ(std::system(("python3 '" + scriptFile.string() + "' '" + file.string() + "'").c_str()), 0);
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  for (const std::string& n : {p, q}) {
    const auto out = dir / (std::string(c.name) + ".prime");
    // The verdict is read from the text and not from the exit status. "is not prime" does not
    // contain "is prime", so a composite number fails the search.
    std::system(("openssl prime -hex " + n + " > '" + out.string() + "' 2>&1").c_str());
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("is prime"), std::string::npos) << text;
  }
}

// A seed the search finds derives the same group through the check: the fixed data is
// exactly what the search gives for its prefixes.
TEST_P(QelFamilyGroups, SearchFindsTheFixedSeed) {
  const SeedCase& c = GetParam();
  if (c.d->family->pBits == 2048 && c.week) GTEST_SKIP() << "2048-bit weekly entries: derivation only";
  const Bytes seed = SeedOf(c);
  Group s;
  // Only the prefix and the week are copied. The counters stay zero, so the search begins at its
  // first candidate and has to find the rest of the seed itself.
  std::memcpy(s.state.seed, seed.data(), 24);
  DWORD r = 2;
  WORD error = 0;
  // A result of 2 asks for another call and 3 means found. If the limit of 200000 calls is
  // reached, r is still 2 and the assertion below fails instead of the test running on.
  for (int i = 0; i < 200000 && r == 2; ++i) r = QelSearchCandidate(c.d->family, &s.state, nullptr, &error);
  ASSERT_EQ(r, 3u) << error;
  EXPECT_EQ(qel_test::Hex(s.state.seed, 32), qel_test::Hex(seed));
  Group d;
  std::memcpy(d.state.seed, s.state.seed, 32);
  ASSERT_EQ(QelDeriveGroup(c.d->family, &d.state), 0);
  EXPECT_EQ(BN_cmp(d.state.p, s.state.p), 0);
  EXPECT_EQ(BN_cmp(d.state.g, s.state.g), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, QelFamilyGroups, ::testing::ValuesIn(kSeeds),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Seeds that must be refused ---------------------------------------------------------

TEST(QelFamilySeeds, CountersBeyondTheirLimitsFail) {
  // 4096 and 8192 are four times the bits of p and must already be refused; 65535 is the largest
  // value a WORD counter can hold.
  struct Case {
    const QelPkDescriptor* d;
    WORD pCounter;
    WORD expected;
  } cases[] = {{&QelPk1024Client, 4096, kQelPkBadSeed},
               {&QelPk1024Client, 65535, kQelPkBadSeed},
               {&QelPk2048Client, 8192, kQelPkBadSeed}};
  for (const Case& c : cases) {
    Group g;
    std::memcpy(g.state.seed, c.d->builtinSeed, 32);
    // Only the p counter is replaced. The rest of the built-in seed stays valid, so the refusal
    // can come from nothing else.
    QelSeedCounters k = QelSeedGetCounters(g.state.seed);
    k.pCounter = c.pCounter;
    QelSeedSetCounters(g.state.seed, k);
    EXPECT_EQ(QelDeriveGroup(c.d->family, &g.state), c.expected) << c.pCounter;
  }
}

// In the second case the p counter is at 4096 and the first counter at its largest value, so there
// is no next attempt to move on to without wrapping round to 0.
TEST(QelFamilySeeds, SearchRefusesBrokenOrExhaustedCounters) {
  struct Case {
    QelSeedCounters counters;
    WORD expected;
  } cases[] = {
      {{7, kQelSearchInProgress, 0}, kQelPkBrokenSearch},  // an earlier call broke off
      {{0xFFFFFFFFu, 4096, 0}, kQelPkAttemptsExhausted},
  };
  for (const Case& c : cases) {
    Group g;
    std::memcpy(g.state.seed, QelPk1024Client.builtinSeed, 24);
    QelSeedSetCounters(g.state.seed, c.counters);
    WORD error = 0;
    // A result of 1 ends the search, with the reason in error, where 2 would have asked for
    // another call.
    EXPECT_EQ(QelSearchCandidate(&kQelFamily1024, &g.state, nullptr, &error), 1u);
    EXPECT_EQ(error, c.expected);
  }
}

TEST(QelFamilySeeds, WeeklyLookup) {
  const BYTE* table = QelPk1024Client.weeklyTable;
  Bytes known = WeeklySeed(QelPk1024Client, kFirstWeek + 70);
  ASSERT_TRUE(QelSeedComplete(known.data()));
  // With 1 as the last argument the seed's own counters are compared with the table: 1 means they
  // match, and 2 means the week is known but the counters differ.
  EXPECT_EQ(QelWeeklyLookup(table, known.data(), 1), 1);
  Bytes other = known;
  other[31] ^= 1;
  EXPECT_EQ(QelWeeklyLookup(table, other.data(), 1), 2);
  // These are the week before the table, a day three days into a known week, and the week after
  // the last. There is no rounding to the nearest entry, and the seed stays incomplete.
  for (DWORD week : {kFirstWeek - 7, kFirstWeek + 3, kLastWeek + 7}) {
    Bytes seed(32, 0);
    std::memcpy(seed.data(), kQelFixedPrefix, 20);
    SetWeek(seed.data(), week);
    EXPECT_EQ(QelWeeklyLookup(table, seed.data(), 0), 0) << week;
    EXPECT_FALSE(QelSeedComplete(seed.data()));
  }
  Bytes foreign = known;
  // The week is still a known one here, so the 0 comes from the changed prefix.
  foreign[0] ^= 0x80;
  EXPECT_EQ(QelWeeklyLookup(table, foreign.data(), 0), 0);
}

// ---- Key pairs and agreement -----------------------------------------------------------

class QelFamilyAgreement : public ::testing::TestWithParam<const QelPkDescriptor*> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(PrngStartForTest()); }
  void SetUp() override {
    f = GetParam()->family;
    std::memcpy(group.state.seed, GetParam()->builtinSeed, 32);
    ASSERT_EQ(QelDeriveGroup(f, &group.state), 0);
  }
  // The own block of one side: seed then y, least significant byte first.
  Bytes MakeSide(QelKeyNumbers* k) {
    EXPECT_EQ(QelMakeKeyPair(f, &group.state, k), 0);
    // The seed takes the first 32 bytes and y the remaining valueBytes.
    Bytes block(32 + f->valueBytes);
    EXPECT_EQ(QelWriteOwnBlock(f, &group.state, k, block.data()), 0);
    // Writing the block uses up y, while x stays in k for QelAgreePeer.
    EXPECT_EQ(k->y, nullptr);
    return block;
  }
  const QelFamilyConstants* f = nullptr;
  Group group;
};

TEST_P(QelFamilyAgreement, BothSidesGetOneSecret) {
  QelKeyNumbers a{}, b{};
  Bytes blockA = MakeSide(&a), blockB = MakeSide(&b);
  EXPECT_EQ(Bytes(blockA.begin(), blockA.begin() + 32), Bytes(group.state.seed, group.state.seed + 32));
  // x within 2 .. q - 3.
  BIGNUM* top = BN_dup(group.state.q);
  // The bound is q - 3, taken on a copy so that the group itself is not changed.
  BN_sub_word(top, 3);
  for (BIGNUM* x : {a.x, b.x}) {
    EXPECT_GE(BN_cmp(x, BN_value_one()), 1);
    EXPECT_FALSE(BN_is_word(x, 1));
    EXPECT_LE(BN_cmp(x, top), 0);
  }
  BN_free(top);
  // Each side starts with the other's public value in the buffer, and QelAgreePeer replaces it
  // there with the secret.
  Bytes secretA(blockB.begin() + 32, blockB.end());
  Bytes secretB(blockA.begin() + 32, blockA.end());
  ASSERT_EQ(QelAgreePeer(f, &group.state, &a, secretA.data()), 0);
  ASSERT_EQ(QelAgreePeer(f, &group.state, &b, secretB.data()), 0);
  // The private x is gone after the agreement, so a key pair serves for one agreement only.
  EXPECT_EQ(a.x, nullptr);
  EXPECT_EQ(secretA, secretB);
  EXPECT_NE(secretA, Bytes(blockB.begin() + 32, blockB.end()));
  // This check is given no peer value; it works on what QelAgreePeer left in the key numbers and
  // so has to follow it. Afterwards y is null again.
  EXPECT_EQ(QelCheckSubgroup(f, &group.state, &a), 0);
  EXPECT_EQ(QelCheckSubgroup(f, &group.state, &b), 0);
  EXPECT_EQ(a.y, nullptr);
}

TEST_P(QelFamilyAgreement, PeerValuesOutsideTheSubgroupAreRefused) {
  BN_CTX* ctx = BN_CTX_new();
  // p - 1 squares to 1, so its powers are only 1 and p - 1 and a secret made from it could take
  // just two values.
  BIGNUM* pm1 = BN_dup(group.state.p);
  BN_sub_word(pm1, 1);
  BIGNUM* two = BN_new();
  BN_set_word(two, 2);
  // 2 generates far more than the subgroup of order q.
  struct Case {
    // Refusal comes in two stages. The first four values fail in QelAgreePeer by their size alone,
    // and their subgroup column is not used. 2 lies in the allowed range, so the agreement accepts
    // it and QelCheckSubgroup has to catch it.
    const char* name;
    const BIGNUM* value;
    WORD agree;
    WORD subgroup;
  } cases[] = {{"zero", nullptr, kQelPkBadPeerValue, 0},
               {"one", BN_value_one(), kQelPkBadPeerValue, 0},
               {"p-1", pm1, kQelPkBadPeerValue, 0},
               {"p", group.state.p, kQelPkBadPeerValue, 0},
               {"two", two, 0, kQelPkBadPeerValue}};
  for (const Case& c : cases) {
    // Every value gets a new key pair, because an agreement that succeeds uses up x.
    QelKeyNumbers k{};
    ASSERT_EQ(QelMakeKeyPair(f, &group.state, &k), 0);
    // The buffer starts at zero, which already is the peer value for the case whose pointer is
    // null.
    Bytes value(f->valueBytes, 0);
    if (c.value) {
      ASSERT_EQ(QelBnToBytesLE(c.value, value.data(), int(f->valueBytes)), int(f->valueBytes));
    }
    EXPECT_EQ(QelAgreePeer(f, &group.state, &k, value.data()), c.agree) << c.name;
    if (c.agree == 0) {
      EXPECT_EQ(QelCheckSubgroup(f, &group.state, &k), c.subgroup) << c.name;
    }
    // A refused agreement skips the subgroup check, so what is left in the key numbers is released
    // here.
    QelKeyNumbersClear(&k);
  }
  BN_free(two);
  BN_free(pm1);
  BN_CTX_free(ctx);
}

INSTANTIATE_TEST_SUITE_P(Families, QelFamilyAgreement,
                         ::testing::Values(&QelPk1024Client, &QelPk2048Client),
                         [](const auto& param_info) {
                           return std::to_string(param_info.param->family->pBits);
                         });

TEST(QelFamilyDescriptors, ChoicesAndSidesShareTheirFamily) {
  EXPECT_EQ(QelPkDescriptorForChoice(2, true), &QelPkNoneClient);
  // Choices 3 to 6 share one family, choice 2 has a descriptor of its own, and a number past 7
  // gives null, which callers must expect.
  for (DWORD c = 3; c <= 6; ++c) EXPECT_EQ(QelPkDescriptorForChoice(c, false), &QelPk1024Server);
  EXPECT_EQ(QelPkDescriptorForChoice(7, true), &QelPk2048Client);
  EXPECT_EQ(QelPkDescriptorForChoice(8, true), nullptr);
  EXPECT_EQ(QelPkClientOf(&QelPk2048Server), &QelPk2048Client);
  // The own block and the peer value lie where the descriptors say.
  for (const QelPkDescriptor* d : {&QelPk1024Client, &QelPk2048Client}) {
    // One unit holds the seed and the rest the value. With 128 value bytes that is 1 + 4 = 5
    // units, so the own block fills units 5 to 9 and the peer value starts at 5 + 5 + 1 = 11, with
    // one unit left between them.
    const DWORD ownUnits = 1 + d->family->valueBytes / 32;
    EXPECT_EQ(d->areas[1].place, 5u);
    EXPECT_EQ(d->areas[1].size, ownUnits);
    EXPECT_EQ(d->areas[0].place, 5 + ownUnits + 1);
    EXPECT_EQ(d->areas[0].size * 32, d->family->valueBytes);
  }
}

}  // namespace
