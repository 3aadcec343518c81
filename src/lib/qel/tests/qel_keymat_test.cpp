// Key-material utilities: base-32 text, big numbers, prime tests, sharing, stretching and
// folding, unit mixing and the protection of key buffers.

#include "lib/qel/qel_keymat.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/os_heap.h"
#include "lib/base/qel_jobs.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_test_support.h"
#include "support/test_env.h"

namespace {

using qel_test::Bytes;
using qel_test::OpenSslDigest;
using qel_test::RandomBytes;
using qel_test::StartTraceCapture;
using qel_test::Trace;

// Tests the key-material helpers mostly against results worked out a second way: by hand, by a
// plain loop, or by OpenSSL's digests, HMAC and big numbers. Encode, EncodeW and Decode wrap the
// base-32 routines and watch the end of their buffers. Many routines work in place and leave 0x5A
// in areas they have finished with, so the tests check those areas as well as the results. Tests
// that split secrets or try primes start the random generator first. The protection tests also use
// child processes, to see who can read a buffer back.
std::string Encode(const Bytes& b) {
  std::string text(KxBase32TextLength(static_cast<DWORD>(b.size())) + 1, '?');
  KxBase32Encode(text.data(), b.data(), static_cast<DWORD>(b.size()));
  EXPECT_EQ(text.back(), '\0');
  text.pop_back();
  return text;
}

// Room for the terminator is added to the computed length and filled with '?', so the check on the
// last character proves both the terminator and the length formula.
std::u16string EncodeW(const Bytes& b) {
  std::u16string text(KxBase32TextLength(static_cast<DWORD>(b.size())) + 1, u'?');
  KxBase32EncodeW(text.data(), b.data(), static_cast<DWORD>(b.size()));
  EXPECT_EQ(text.back(), u'\0');
  text.pop_back();
  return text;
}

// The extra byte past the capacity is a guard that must still hold 0xEE afterwards. The result is
// cut to the number of bytes the decoder reports.
Bytes Decode(const std::string& text, DWORD capacity = 64) {
  Bytes out(capacity + 1, 0xEE);
  const DWORD n = KxBase32Decode(out.data(), capacity, text.c_str());
  EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity";
  out.resize(n);
  return out;
}

// ---- base-32 ------------------------------------------------------------------------

TEST(QelKeyMatBase32, EncodesLowestBitsFirst) {
  struct Case {
    Bytes in;
    const char* text;
  };
  // Digits take five bits from the low end: 0xFF gives 31, written Z, and then its remaining three
  // bits, 7. For 01 02 the first digit is 1 and the next five bits make 16, written G.
  const Case cases[] = {
      {{}, ""},
      {{0x01, 0x00, 0x00, 0x00, 0x00}, "10000000"},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, "1G0602N0"},
      {{0xFF}, "Z7"},
      {{0xDE, 0xAD, 0xBE, 0xEF}, "YEBXVR3"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "0804G1G05G1E0441"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.in), c.text);
    const std::u16string wide = EncodeW(c.in);
    EXPECT_EQ(std::string(wide.begin(), wide.end()), c.text);
  }
  // 32 bytes are 256 bits, and 51 digits hold only 255 of them.
  EXPECT_EQ(Encode(Bytes(32, 0x77)).size(), 52u);
}

TEST(QelKeyMatBase32, DecodingIsLenient) {
  struct Case {
    const char* text;
    Bytes expected;
  };
  const Case cases[] = {
      // A lone byte comes back followed by the two bits left over.
      {"Z7", {0xFF, 0x00}},
      {"z7", {0xFF, 0x00}},
      {"10000000", {0x01, 0, 0, 0, 0}},
      // Look-alike letters: I, J, L read as 1, O as 0, in either case.
      {"I0000000", {0x01, 0, 0, 0, 0}},
      {"j0000000", {0x01, 0, 0, 0, 0}},
      {"LOoOoOoO", {0x01, 0, 0, 0, 0}},
      // Separators and characters from 128 up are skipped.
      {"10-00 00\n00", {0x01, 0, 0, 0, 0}},
      {"1\xC3\xA9" "0000000", {0x01, 0, 0, 0, 0}},
      {"", {}},
      {"-- --", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.text), c.expected) << c.text;
  EXPECT_EQ(Decode("O0"), Decode("oo"));

  // Seven zeros follow the skipped letter, so eight digits count, which is 40 bits or five bytes.
  const char16_t wide[] = u"1\u00e90000000";
  BYTE out[8] = {};
  EXPECT_EQ(KxBase32DecodeW(out, sizeof out, wide), 5u);
  EXPECT_EQ(out[0], 0x01);
}

TEST(QelKeyMatBase32, DecodeStopsAtCapacityAndRefusesNothingToDo) {
  // The text holds five bytes. Decoding stops after three, and the guard byte in Decode shows that
  // the rest was not written.
  EXPECT_EQ(Decode("1G0602N0", 3), (Bytes{1, 2, 3}));
  // Capacity reached exactly: no extra byte from left-over bits.
  EXPECT_EQ(Decode("Z7", 1), (Bytes{0xFF}));
  BYTE out[4];
  EXPECT_EQ(KxBase32Decode(out, 0, "10"), 0u);
  EXPECT_EQ(KxBase32Decode(out, 4, nullptr), 0u);
  EXPECT_EQ(KxBase32DecodeW(out, 4, nullptr), 0u);
  EXPECT_EQ(KxBase32DecodeW(out, 4, u""), 0u);
}

TEST(QelKeyMatBase32, RoundTripsEveryLength) {
  // Lengths up to 41 take in each remainder of 5 several times, which is what decides whether bits
  // are left over.
  for (std::size_t n = 0; n <= 41; ++n) {
    const Bytes in = RandomBytes(n);
    const std::string text = Encode(in);
    // This is 8n / 5 rounded up: one byte gives 12 / 5 = 2 digits.
    ASSERT_EQ(text.size(), (8 * n + 4) / 5);
    const std::u16string wide = EncodeW(in);
    ASSERT_EQ(std::string(wide.begin(), wide.end()), text);

    // Two bytes more than the input, so the extra byte from left-over bits has room and can be
    // seen.
    Bytes out(n + 2, 0xEE);
    const DWORD got = KxBase32DecodeW(out.data(), static_cast<DWORD>(out.size()), wide.c_str());
    // Left-over bits (when 8n is not a multiple of 5) make one more, zero, byte.
    const std::size_t extra = (8 * n) % 5 != 0 ? 1 : 0;
    ASSERT_EQ(got, n + extra) << n;
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << n;
    if (extra) {
      EXPECT_EQ(out[n], 0) << n;
    }

    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A capacity of exactly n cuts off the extra byte, so here the result equals the input.
    EXPECT_EQ(Decode(lower, static_cast<DWORD>(n)), in);
  }
}

// ---- big numbers --------------------------------------------------------------------

struct BnDeleter {
  // BN_free accepts null, so an empty pointer needs no special case.
  void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// BN_hex2bn allocates the number because it is handed a null pointer. Ownership goes to the
// returned pointer.
Bn BnFromHex(const char* hex) {
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, hex);
  return Bn(n);
}

TEST(QelKeyMatBigNumber, ToBytesPadsOrRefuses) {
  Bn one = BnFromHex("1");
  BYTE out[4] = {9, 9, 9, 9};
  // The return value is the full width, not the number of significant bytes. Padding goes in front
  // here and at the end in the little-endian form.
  EXPECT_EQ(QelBnToBytes(one.get(), out, 4), 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(QelBnToBytesLE(one.get(), out, 4), 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 0, 0, 0}));

  Bytes wide(33, 0xAB);
  Bn big(QelBnFromBytes(wide.data(), 33, nullptr));
  ASSERT_TRUE(big);
  Bytes room(32);
  // A value that needs 33 bytes is refused with -1 and not cut to 32. The same value fits a width
  // of 33 exactly.
  EXPECT_EQ(QelBnToBytes(big.get(), room.data(), 32), -1);
  EXPECT_EQ(QelBnToBytesLE(big.get(), room.data(), 32), -1);
  Bytes exact(33);
  EXPECT_EQ(QelBnToBytes(big.get(), exact.data(), 33), 33);
  EXPECT_EQ(exact, wide);
}

TEST(QelKeyMatBigNumber, LittleEndianIsTheReverseOfBigEndian) {
  for (int n : {1, 2, 31, 64, 129}) {
    Bytes in = RandomBytes(n);
    in[0] |= 1;  // keep the width when read little-endian
    in[n - 1] |= 1;
    // The same bytes are read little-endian directly and big-endian after reversal; both must give
    // one number.
    Bn le(QelBnFromBytesLE(in.data(), n, nullptr));
    Bytes reversed = in;
    QelReverseBytes(reversed.data(), reversed.size());
    EXPECT_EQ(Bytes(in.rbegin(), in.rend()), reversed);
    Bn be(QelBnFromBytes(reversed.data(), n, nullptr));
    ASSERT_TRUE(le && be);
    // New numbers may hold secrets.
    EXPECT_TRUE(BN_get_flags(le.get(), BN_FLG_SECURE) && BN_get_flags(be.get(), BN_FLG_SECURE));
    EXPECT_TRUE(BN_get_flags(le.get(), BN_FLG_CONSTTIME));
    EXPECT_EQ(BN_cmp(le.get(), be.get()), 0) << n;
    Bytes back(n);
    EXPECT_EQ(QelBnToBytesLE(le.get(), back.data(), n), n);
    EXPECT_EQ(back, in);
  }
  // Into an existing number, which is returned.
  Bn target(BN_new());
  const BYTE two[] = {2, 0};
  // The existing number is filled and the same pointer comes back, so target stays its only owner.
  // Read big-endian, these bytes would be 512.
  EXPECT_EQ(QelBnFromBytesLE(two, 2, target.get()), target.get());
  EXPECT_TRUE(BN_is_word(target.get(), 2));
}

TEST(QelKeyMatBigNumber, UseStaticKeepsFittingValuesAndEmptiesWiderOnes) {
  // Declared before the numbers, so the storage outlives a number that has been made to use it.
  std::uint32_t words[2] = {};
  EXPECT_FALSE(QelBnUseStatic(nullptr, words, 2));

  Bn n = BnFromHex("123456789ABCDEF0");
  EXPECT_FALSE(QelBnUseStatic(n.get(), nullptr, 2));
  EXPECT_TRUE(BN_get_flags(n.get(), BN_FLG_CONSTTIME));  // marked even when refused
  EXPECT_FALSE(QelBnUseStatic(n.get(), words, 0));

  // 64 bits fill the two 32-bit words exactly, and the value must survive the move.
  EXPECT_TRUE(QelBnUseStatic(n.get(), words, 2));
  Bn expected = BnFromHex("123456789ABCDEF0");
  EXPECT_EQ(BN_cmp(n.get(), expected.get()), 0);

  Bn wide = BnFromHex("1123456789ABCDEF0");
  // One hex digit more needs 65 bits. Unlike the refusals for missing storage, this one also sets
  // the number to zero.
  EXPECT_FALSE(QelBnUseStatic(wide.get(), words, 2));
  EXPECT_TRUE(BN_is_zero(wide.get()));
}

TEST(QelKeyMatBigNumber, PrimeTestsSeparatePrimesFromComposites) {
  // The random bases of the tests are drawn from this generator.
  ASSERT_TRUE(PrngStartForTest());
  struct Case {
    const char* hex;
    bool prime;
  };
  const Case cases[] = {
      {"2", true},
      {"3", true},
      {"7FF", false},                      // 2047 = 23 * 89, passes base 2
      {"231", false},                      // 561, a Carmichael number
      {"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", true},  // 2^127 - 1
      {"1FFFFFFFFFFFFFFF", true},          // 2^61 - 1
      {"0", false},
      {"1", false},
      {"10", false},
  };
  for (const Case& c : cases) {
    Bn n = BnFromHex(c.hex);
    // A null job means there is nothing that could cancel the test.
    EXPECT_EQ(QelPrimeTest5(nullptr, n.get()), c.prime) << c.hex;
    EXPECT_EQ(QelPrimeTest10(nullptr, n.get()), c.prime) << c.hex;
  }
  // A product of two large primes has no small factor: only the random-base rounds can
  // reject it.
  Bn a = BnFromHex("1FFFFFFFFFFFFFFF");
  Bn b = BnFromHex("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  Bn product(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  BN_mul(product.get(), a.get(), b.get(), ctx);
  BN_CTX_free(ctx);
  EXPECT_FALSE(QelPrimeTest5(nullptr, product.get()));

  // Called with null, the function allocates the prime, and the wrapper frees it.
  Bn group(BN_get_rfc3526_prime_2048(nullptr));
  EXPECT_TRUE(QelPrimeTest10(nullptr, group.get()));
}

TEST(QelKeyMatBigNumber, CancelledJobStopsThePrimeTest) {
  ASSERT_TRUE(PrngStartForTest());
  Bn prime(BN_get_rfc3526_prime_2048(nullptr));
  QelJob job;
  job.state = kQelJobRunning;
  // The control run: the same number passes while the job is running. A false result after
  // cancelling therefore says nothing about whether the number is prime.
  EXPECT_TRUE(QelPrimeTest5(&job, prime.get()));
  job.state = kQelJobCancelledRunning;
  EXPECT_FALSE(QelPrimeTest5(&job, prime.get()));
  EXPECT_FALSE(QelPrimeTest10(&job, prime.get()));
}

TEST(QelKeyMatBigNumber, LogHexWritesLinesOf32Bytes) {
  Bytes bytes(40);
  // The products pass 255 from index 37 on, where 259 becomes 3 in the cast.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
  const pgr::base::TraceSink previous = StartTraceCapture();
  QelLogHex(bytes.data(), bytes.size());
  // The earlier sink is restored before the checks, so that output from a failure does not go into
  // the capture.
  pgr::base::SetTraceSink(previous);
  std::string expected;
  char hex[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    expected += hex;
    // Index 31 is the 32nd byte, so the first line holds 32 bytes and the second the remaining 8.
    if (i == 31) expected += "\n";
  }
  EXPECT_NE(Trace().find(expected), std::string::npos) << Trace();
}

// ---- sharing ------------------------------------------------------------------------

TEST(QelKeyMatShare, SplitGivesThreeDifferentSharesThatCombineToTheSecret) {
  ASSERT_TRUE(PrngStartForTest());
  for (DWORD n : {1u, 2u, 6u}) {
    const std::size_t third = n * kQelUnitBytes;
    const Bytes secret = RandomBytes(third);
    Bytes area(3 * third, 0);
    // The secret goes into the first third of the area. The split works in place and leaves one
    // share in each third, so the secret itself is overwritten.
    std::copy(secret.begin(), secret.end(), area.begin());
    ASSERT_TRUE(QelShareSplit(area.data(), n));
    const Bytes a(area.begin(), area.begin() + third);
    const Bytes b(area.begin() + third, area.begin() + 2 * third);
    const Bytes c(area.begin() + 2 * third, area.end());
    EXPECT_NE(a, secret);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);

    // Any arrangement of the three shares combines to the secret.
    const Bytes* orders[][3] = {{&a, &b, &c}, {&b, &c, &a}, {&c, &a, &b}, {&c, &b, &a}};
    for (const auto& order : orders) {
      Bytes work;
      for (const Bytes* share : order) work.insert(work.end(), share->begin(), share->end());
      // Combining is also done in place and puts the secret in the first third, so each order
      // works on a fresh copy of the shares.
      QelShareCombine(work.data(), n);
      EXPECT_EQ(Bytes(work.begin(), work.begin() + third), secret);
    }
  }
}

TEST(QelKeyMatShare, SplitOfNothingFails) {
  BYTE area[96] = {};
  // Neither a count of zero units nor a missing area counts as a successful split.
  EXPECT_FALSE(QelShareSplit(area, 0));
  EXPECT_FALSE(QelShareSplit(nullptr, 1));
}

// ---- key material -------------------------------------------------------------------

TEST(QelKeyMatKeyMaterial, FitExtendsWithDigestsOfTheZeroExtendedMaterial) {
  // The buffer needs slack beyond the wanted length, because the routine wipes that area too. The
  // 0x11 filling shows which bytes were changed.
  Bytes buffer(32 + kQelKeySlack, 0x11);
  const Bytes original = RandomBytes(20);
  std::copy(original.begin(), original.end(), buffer.begin());
  QelFitKeyMaterial(&QelHashSha1, buffer.data(), 20, 32);

  Bytes extended = original;
  // The digest covers the full 32 bytes with zeros after the original 20, not the 0x11 that stood
  // there. Of its 20 bytes only the 12 still needed are used.
  extended.resize(32, 0);
  const Bytes digest = OpenSslDigest(EVP_sha1(), extended.data(), extended.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), original);
  EXPECT_EQ(Bytes(buffer.begin() + 20, buffer.begin() + 32),
            Bytes(digest.begin(), digest.begin() + 12));
  EXPECT_EQ(Bytes(buffer.begin() + 32, buffer.end()), Bytes(kQelKeySlack, 0x5A));

  // Several digests when one is not enough: the second hashes the material with the first.
  Bytes big(64 + kQelKeySlack, 0);
  std::copy(original.begin(), original.end(), big.begin());
  // Going from 20 to 64 bytes takes 44 more: two whole SHA-1 digests and 4 bytes of a third. Each
  // is taken over the full 64 bytes as they stand at that point.
  QelFitKeyMaterial(&QelHashSha1, big.data(), 20, 64);
  Bytes first(64, 0);
  std::copy(original.begin(), original.end(), first.begin());
  const Bytes d1 = OpenSslDigest(EVP_sha1(), first.data(), 64);
  std::copy(d1.begin(), d1.end(), first.begin() + 20);
  const Bytes d2 = OpenSslDigest(EVP_sha1(), first.data(), 64);
  std::copy(d2.begin(), d2.end(), first.begin() + 40);
  const Bytes d3 = OpenSslDigest(EVP_sha1(), first.data(), 64);
  std::copy(d3.begin(), d3.begin() + 4, first.begin() + 60);
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 64), first);

  // Without a hash the material is only zero-extended.
  Bytes plain(32 + kQelKeySlack, 0x33);
  QelFitKeyMaterial(nullptr, plain.data(), 4, 32);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 4), Bytes(4, 0x33));
  EXPECT_EQ(Bytes(plain.begin() + 4, plain.begin() + 32), Bytes(28, 0));
}

TEST(QelKeyMatKeyMaterial, FitFoldsTheSurplusPastByteZero) {
  // The lengths are 40, 68 and 400. At 68 the 36 surplus bytes make one full round of 31 positions
  // and then start again with 5 more.
  for (DWORD have : {40u, 32u + 31u + 5u, 400u}) {
    const DWORD need = 32;
    // Eight bytes are added past the area the routine may touch, to show where its wiping stops.
    Bytes buffer = RandomBytes(std::max<std::size_t>(have, need + kQelKeySlack) + 8);
    const Bytes before = buffer;
    QelFitKeyMaterial(&QelHashSha1, buffer.data(), have, need);
    Bytes expected(before.begin(), before.begin() + need);
    DWORD j = 1;
    for (DWORD i = need; i < have; ++i) {
      // Byte 0 takes no surplus: the position runs from 1 to 31 and then returns to 1.
      expected[j] ^= before[i];
      if (++j == need) j = 1;
    }
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + need), expected) << have;
    // The wipe reaches the end of the surplus or the end of the slack, whichever is further.
    const std::size_t wipedEnd = std::max<std::size_t>(have, need + kQelKeySlack);
    EXPECT_EQ(Bytes(buffer.begin() + need, buffer.begin() + wipedEnd),
              Bytes(wipedEnd - need, 0x5A))
        << have;
    EXPECT_EQ(Bytes(buffer.begin() + wipedEnd, buffer.end()),
              Bytes(before.begin() + wipedEnd, before.end()));
  }
}

// The strands of the input, gathered as the routine does: bytes j, j + s, ... zero-filled
// (or cut) to m bytes.
Bytes Strand(const Bytes& in, std::size_t j, std::size_t s, std::size_t m) {
  // With s = 2, five bytes split into 0, 2, 4 and 1, 3. Bringing both to the common length m cuts
  // the longer or pads the shorter with zeros.
  Bytes strand;
  for (std::size_t k = j; k < in.size(); k += s) strand.push_back(in[k]);
  strand.resize(m, 0);
  return strand;
}

TEST(QelKeyMatKeyMaterial, StrandHashSpreadsTheInputOverDigests) {
  struct Case {
    const QelHashAlg* alg;
    const EVP_MD* md;
    DWORD outLength;
    DWORD inLength;
    DWORD flags;
  };
  const Case cases[] = {
      {&QelHashSha256, EVP_sha256(), 32, 100, 0},
      {&QelHashSha1, EVP_sha1(), 40, 101, 0},
      {&QelHashSha1, EVP_sha1(), 40, 101, kQelStrandSequential},
      {&QelHashSha1, EVP_sha1(), 60, 77, kQelStrandRoundUp},
      {&QelHashSha256, EVP_sha256(), 96, 200, kQelStrandRoundUp | kQelStrandSequential},
  };
  for (const Case& c : cases) {
    const std::size_t d = c.alg->pub.digestBytes;
    // One strand for each digest needed to fill the output: 40 bytes of SHA-1 output take two
    // strands, 60 bytes take three.
    const std::size_t s = (c.outLength + d - 1) / d;
    std::size_t m = c.inLength / s;
    // Without the flag the length is rounded down: 101 bytes over two strands give 50 each, and
    // the last byte is left out. With it, 77 over three gives 26, rounded up to a block multiple
    // of 64.
    if (c.flags & kQelStrandRoundUp) m = ((c.inLength + s - 1) / s + 63) / 64 * 64;
    const Bytes in = RandomBytes(c.inLength);
    // The caller supplies the work area, and its size depends on the same flags that are passed to
    // the hash.
    Bytes work(QelStrandWorkBytes(c.alg, c.outLength, c.inLength, c.flags));
    Bytes out(s * d);
    QelStrandHash(c.alg, nullptr, work.data(), out.data(), c.outLength, in.data(), c.inLength,
                  c.flags);
    Bytes expected(s * d);
    for (std::size_t j = 0; j < s; ++j) {
      const Bytes strand = Strand(in, j, s, m);
      const Bytes digest = OpenSslDigest(c.md, strand.data(), strand.size());
      for (std::size_t i = 0; i < d; ++i) {
        // Sequential output puts the digests one after another. Otherwise they are interleaved, so
        // byte i of digest j lands at j + i * s.
        expected[(c.flags & kQelStrandSequential) ? j * d + i : j + i * s] = digest[i];
      }
    }
    EXPECT_EQ(out, expected) << c.outLength << "/" << c.inLength << "/" << c.flags;
    // The gathered strands are input material, so the work area must be wiped by the time the call
    // returns.
    EXPECT_EQ(work, Bytes(work.size(), 0x5A));
  }
}

TEST(QelKeyMatKeyMaterial, StrandHashWithAnHmacContextAndWithoutAHash) {
  const Bytes key = RandomBytes(32);
  BYTE context[kQelHmacContextBytes] = {};
  // The context first holds the raw key in its leading bytes. QelHmacSetKey then turns it into a
  // keyed context in place.
  std::copy(key.begin(), key.end(), context);
  ASSERT_TRUE(QelHmacSetKey(&QelHashSha256, context));
  const Bytes in = RandomBytes(90);
  Bytes work(QelStrandWorkBytes(&QelHashSha256, 64, 90, 0));
  Bytes out(64);
  QelStrandHash(&QelHashSha256, context, work.data(), out.data(), 64, in.data(), 90,
                kQelStrandSequential);
  for (std::size_t j = 0; j < 2; ++j) {
    // 64 bytes of output take two SHA-256 digests, so the 90 input bytes split evenly into strands
    // of 45.
    const Bytes strand = Strand(in, j, 2, 45);
    BYTE mac[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), 32, strand.data(), strand.size(), mac, &n);
    EXPECT_EQ(Bytes(out.begin() + j * 32, out.begin() + j * 32 + 32), Bytes(mac, mac + 32));
  }

  Bytes zeroed(24, 0xEE);
  // With no hash the output is still written, as zeros, so a caller does not go on with stale
  // bytes.
  QelStrandHash(nullptr, nullptr, work.data(), zeroed.data(), 24, in.data(), 90, 0);
  EXPECT_EQ(zeroed, Bytes(24, 0));
}

TEST(QelKeyMatKeyMaterial, Fill32WritesWholeLittleEndianWords) {
  // Eleven bytes hold two whole words. The last three are not filled.
  Bytes buffer(11, 0xEE);
  QelFill32(buffer.data(), 0x04030201, buffer.size());
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 1, 2, 3, 4, 0xEE, 0xEE, 0xEE}));
}

TEST(QelKeyMatKeyMaterial, UnitMixAndUnmixUndoEachOther) {
  for (int i = 0; i < 50; ++i) {
    const Bytes unit = RandomBytes(32);
    Bytes mixed = unit;
    QelUnitMix(mixed.data());
    EXPECT_NE(mixed, unit);
    QelUnitUnmix(mixed.data());
    EXPECT_EQ(mixed, unit);
    // The order is tried the other way round too, so each routine is shown to undo the other.
    Bytes unmixed = unit;
    QelUnitUnmix(unmixed.data());
    QelUnitMix(unmixed.data());
    EXPECT_EQ(unmixed, unit);
  }
  // The mix spreads the upper half over the lower one: a change of word 4 alone reaches
  // words 0, 2 and 6.
  std::uint32_t w[8] = {};
  w[4] = 1;
  // The round trips would also pass for a different pair of inverse routines. These exact words
  // fix which mix it is.
  QelUnitMix(w);
  EXPECT_EQ(w[0], 1u);
  EXPECT_EQ(w[2], 1u);
  EXPECT_EQ(w[6], 1u);
  EXPECT_EQ(w[4], 0u);
}

// ---- protection ---------------------------------------------------------------------

struct Protected {
  // Owns a block returned by QelProtectMemory. It starts as null, so a call that fails leaves
  // nothing to free.
  BYTE* data = nullptr;
  DWORD length = 0;
  ~Protected() {
    if (data) OsHeapFree(data);
  }
};

// The letters Q and S are outside this set. They give a longer block with a length word and bring
// back the exact length, where these modes only round up to 32 bytes.
bool IsMemoryMode(char letter) {
  return std::strchr("ACIKL", letter) != nullptr;
}

TEST(QelKeyMatProtect, EveryModeRoundTrips) {
  for (char letter : {'A', 'C', 'I', 'K', 'L', 'Q', 'S'}) {
    // The lengths lie on both sides of the 32-byte block: 31 and 32 fill one block, 33 needs two.
    for (DWORD length : {1u, 16u, 31u, 32u, 33u, 1000u}) {
      SCOPED_TRACE(testing::Message() << letter << " " << length);
      const Bytes plain = RandomBytes(length);
      Protected p;
      ASSERT_EQ(QelProtectMemory(letter, plain.data(), length, &p.data, &p.length), 0);
      ASSERT_NE(p.data, nullptr);
      if (IsMemoryMode(letter)) {
        EXPECT_EQ(p.length, (length + 31) / 32 * 32);
      } else {
        // More than the data and its four-byte length word, as the user modes add protection data
        // of their own.
        EXPECT_GT(p.length, length + 4);
      }
      if (length >= 16) {  // a short run may turn up by chance
        // std::search returns the end when nothing is found, so equality means that the plain
        // bytes do not appear in the block.
        EXPECT_EQ(std::search(p.data, p.data + p.length, plain.begin(), plain.end()),
                  p.data + p.length);
      }

      DWORD result = 12345;
      // The bytes are restored in place, at the start of the same buffer.
      ASSERT_EQ(QelUnprotectMemory(letter, p.data, p.length, &result), 0);
      if (IsMemoryMode(letter)) {
        // The rounding comes back as zeros, as the block was zero-filled.
        ASSERT_EQ(result, p.length);
        EXPECT_EQ(Bytes(p.data + length, p.data + result), Bytes(result - length, 0));
      } else {
        ASSERT_EQ(result, length);
        // What lay behind the recovered data is wiped up to the end of the block.
        EXPECT_EQ(Bytes(p.data + length, p.data + p.length), Bytes(p.length - length, 0x5A));
      }
      EXPECT_EQ(Bytes(p.data, p.data + length), plain);
    }
  }
}

TEST(QelKeyMatProtect, UnsupportedLettersAndMissingArguments) {
  const Bytes plain = RandomBytes(40);
  struct Case {
    char letter;
    const void* data;
    DWORD length;
    bool withData;
    bool withLength;
    WORD expected;
  };
  // The two sizes that answer 660 are far larger than the 40 bytes behind them, so they have to be
  // refused before the data is read. 0x7FFFFFE1 rounded up to a multiple of 32 is 0x80000000.
  const Case cases[] = {
      {'B', plain.data(), 40, true, true, 618},
      {'a', plain.data(), 40, true, true, 618},
      {'T', plain.data(), 40, true, true, 618},  // data of the whole machine is not offered
      {'A', nullptr, 40, true, true, 613},
      {'A', plain.data(), 0, true, true, 613},
      {'Q', plain.data(), 40, false, true, 613},
      {'Q', plain.data(), 40, true, false, 613},
      {'A', plain.data(), 0x7FFFFFE1, true, true, 660},
      {'S', plain.data(), 0x80000000, true, true, 660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letter << " " << c.length);
    // Deliberately not null, so the check below proves that a refused call clears the pointer. It
    // must not be dereferenced.
    BYTE* out = reinterpret_cast<BYTE*>(1);
    DWORD outLength = 7;
    const Bytes before = plain;
    EXPECT_EQ(QelProtectMemory(c.letter, c.data, c.length, c.withData ? &out : nullptr,
                               c.withLength ? &outLength : nullptr),
              c.expected);
    if (c.withData) {
      EXPECT_EQ(out, nullptr);
    }
    if (c.withLength) {
      EXPECT_EQ(outLength, 0u);
    }
    EXPECT_EQ(plain, before);
  }
}

TEST(QelKeyMatProtect, UnprotectFailuresWipeTheBuffer) {
  Protected user;
  const Bytes plain = RandomBytes(48);
  ASSERT_EQ(QelProtectMemory('Q', plain.data(), 48, &user.data, &user.length), 0);
  const Bytes blob(user.data, user.data + user.length);

  struct Case {
    const char* name;
    char letter;
    Bytes buffer;
    DWORD length;  // 0: the buffer's size
    WORD expected;
  };
  Bytes tooLongWord = blob;
  // The length word now names one byte more than follows it. The cut blob below reaches the same
  // mismatch from the other side, by losing its last byte.
  tooLongWord[0] = static_cast<BYTE>(tooLongWord[0] + 1);
  Bytes changed = blob;
  // The size still agrees with the length word, so the change is found only when the data is
  // opened, which gives 611 and not 644.
  changed[blob.size() / 2] ^= 0x01;
  Bytes cut(blob.begin(), blob.end() - 1);
  const Case cases[] = {
      {"unknown letter", 'B', blob, 0, 618},
      {"too short for a length word", 'Q', Bytes{1, 0, 0, 0}, 0, 613},
      {"length word beyond the buffer", 'Q', tooLongWord, 0, 644},
      {"cut blob", 'Q', cut, 0, 644},
      {"changed blob", 'S', changed, 0, 611},
      {"memory mode below one block", 'A', Bytes(15, 1), 0, 611},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = c.buffer;
    DWORD result = 99;
    EXPECT_EQ(QelUnprotectMemory(c.letter, buffer.data(), static_cast<DWORD>(buffer.size()),
                                 &result),
              c.expected);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0x5A));
  }
  Bytes buffer = blob;
  // The buffer is wiped even when the call is refused for want of a place to put the length. A
  // caller that may want to try again must keep a copy.
  EXPECT_EQ(QelUnprotectMemory('Q', buffer.data(), static_cast<DWORD>(buffer.size()), nullptr),
            613);
  EXPECT_EQ(buffer, Bytes(buffer.size(), 0x5A));
}

TEST(QelKeyMatProtect, LogonAndSharedModesReachTheUsersOtherProcesses) {
  const Bytes plain = RandomBytes(64);
  for (char letter : {'I', 'L'}) {
    SCOPED_TRACE(letter);
    Protected p;
    ASSERT_EQ(QelProtectMemory(letter, plain.data(), 64, &p.data, &p.length), 0);
    const Bytes blob(p.data, p.data + p.length);

    // A process of the same user that holds no key yet fetches the shared one.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The forked child inherits the keys its parent holds. Dropping them makes it fetch the
      // shared key as a separate process would.
      QelProtectForgetKeysForTest();
      Bytes buffer = blob;
      DWORD result = 0;
      const bool ok = QelUnprotectMemory(letter, buffer.data(), 64, &result) == 0 &&
                      result == 64 && Bytes(buffer.begin(), buffer.end()) == plain;
      // _exit skips the test framework's exit work in the child, and the status carries the result
      // to the parent.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Another user does not get the plain bytes back.
    const int other = pgr::test::RunAsUnprivileged([&] {
      QelProtectForgetKeysForTest();
      Bytes buffer = blob;
      DWORD result = 0;
      const WORD code = QelUnprotectMemory(letter, buffer.data(), 64, &result);
      // A code of 0 does not prove that the right key was used, so the bytes are compared as well.
      // The value 1 means the other user did read them.
      return code == 0 && buffer == plain ? 1 : 0;
    });
    EXPECT_EQ(other, 0);
  }
}

TEST(QelKeyMatProtect, ProcessModeDoesNotOutliveItsKey) {
  const Bytes plain = RandomBytes(32);
  Protected p;
  ASSERT_EQ(QelProtectMemory('A', plain.data(), 32, &p.data, &p.length), 0);
  QelProtectForgetKeysForTest();
  DWORD result = 0;
  // Opening with a new key still answers 0. Only the bytes differ, so callers of this mode cannot
  // tell a wrong key from the code.
  ASSERT_EQ(QelUnprotectMemory('A', p.data, p.length, &result), 0);
  EXPECT_NE(Bytes(p.data, p.data + 32), plain);
}

TEST(QelKeyMatProtect, UserDataIsRefusedToAnotherUser) {
  const Bytes plain = RandomBytes(20);
  Protected p;
  ASSERT_EQ(QelProtectMemory('S', plain.data(), 20, &p.data, &p.length), 0);
  const Bytes blob(p.data, p.data + p.length);
  const int other = pgr::test::RunAsUnprivileged([&] {
    Bytes buffer = blob;
    DWORD result = 0;
    const WORD code =
        QelUnprotectMemory('S', buffer.data(), static_cast<DWORD>(buffer.size()), &result);
    // Here 0 stands for the expected refusal: the user modes notice the wrong user, answer 611 and
    // report a length of 0.
    return code == 611 && result == 0 ? 0 : 1;
  });
  EXPECT_EQ(other, 0);
}

}  // namespace
