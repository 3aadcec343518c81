// Hashes and HMAC: published digests, the openssl command on random data, and the
// agreement of the one-shot, padded and streamed forms.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/tests/qel_test_support.h"
#include "support/test_env.h"

namespace {

using qel_test::AllZ;
using qel_test::Bytes;
using qel_test::Hex;
using qel_test::RandomBytes;

// Takes the characters without a terminator, so "abc" becomes three bytes and "" an empty message.
Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every form of hashing one message: one-shot, padded in place, streamed in one piece and
// streamed in whole blocks plus a tail.
struct Digests {
  std::string oneShot, padded, streamed, pieces;
};

Digests HashAllWays(const QelHashAlg* alg, const Bytes& message) {
  Digests out;
  // 64 bytes hold the longest digest here, that of SHA-512; shorter ones fill only the first
  // digestBytes, which is all that is turned into hex.
  BYTE digest[64];
  const DWORD length = DWORD(message.size());
  alg->hash(alg, digest, message.data(), length);
  out.oneShot = Hex(digest, alg->pub.digestBytes);

  // The padded form writes its padding right behind the message, so it works on a copy with room
  // for that. The room is filled with a nonzero byte so that padding which relied on finding zeros
  // there would give a wrong digest.
  Bytes room(message);
  room.resize(message.size() + kQelHashPadRoomMax, 0xEE);
  alg->hashPadded(alg, digest, room.data(), length);
  out.padded = Hex(digest, alg->pub.digestBytes);

  // The context needs no clearing: the start flag sets up the state, and the finish flag leaves
  // the digest at the front of the context.
  BYTE context[kQelHashStreamBytes];
  alg->hashStream(alg, context, kQelHashStreamStart | kQelHashStreamFinish, message.data(),
                  length);
  out.streamed = Hex(context, alg->pub.digestBytes);

  const DWORD block = alg->pub.blockBytes;
  // Rounds down to half the whole blocks, because a piece that is not the last must be whole
  // blocks. With 300 bytes and 64-byte blocks, 300 / 64 / 2 * 64 gives a head of 128 and a tail of
  // 172. Below two blocks the head is 0 and the first call only starts the state.
  const DWORD head = length / block / 2 * block;
  // The context still holds the previous digest; starting again replaces it.
  alg->hashStream(alg, context, kQelHashStreamStart, message.data(), head);
  alg->hashStream(alg, context, kQelHashStreamFinish, message.data() + head, length - head);
  out.pieces = Hex(context, alg->pub.digestBytes);
  return out;
}

struct KnownDigest {
  const QelHashAlg* alg;
  std::string message;
  const char* digest;
};

// 56 bytes, the shortest message whose padding no longer fits into its own 64-byte block.
const std::string kAbc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, which does the same for the 128-byte blocks of SHA-512.
const std::string kAbc896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
    "nopqrsmnopqrstnopqrstu";
// Exactly 15625 blocks of 64 bytes, so the padding is a block of its own there; with 128-byte
// blocks a tail of 64 bytes remains.
const std::string kMillionA(1000000, 'a');

// The rows copy the strings above when the program starts. Objects in one source file are
// initialised in the order they are defined, so those strings must stay above this table.
const KnownDigest kKnownDigests[] = {
    {&QelHashSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {&QelHashSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {&QelHashSha1, kAbc448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {&QelHashSha1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {&QelHashSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {&QelHashSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {&QelHashSha256, kAbc448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {&QelHashSha256, kMillionA,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {&QelHashSha256Key64, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {&QelHashSha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d28"
     "77eec2f63b931bd47417a81a538327af927da3e"},
    {&QelHashSha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
     "3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {&QelHashSha512, kAbc896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec"
     "4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {&QelHashSha512, kMillionA,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce"
     "577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    // Tiger's published values, written as the digest's bytes in order.
    {&QelHashTiger, "", "3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3"},
    {&QelHashTiger, "abc", "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93"},
    {&QelHashTiger, "Tiger", "dd00230799f5009fec6debc838bb6a27df2b9d6f110c7937"},
    {&QelHashTiger, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-",
     "f71c8583902afb879edfe610f82c0d4786a3a534504486b5"},
    {&QelHashTiger, "ABCDEFGHIJKLMNOPQRSTUVWXYZ=abcdefghijklmnopqrstuvwxyz+0123456789",
     "48ceeb6308b87d46e95d656112cdf18d97915f9765658957"},
    {&QelHashTiger, "Tiger - A Fast New Hash Function, by Ross Anderson and Eli Biham",
     "8a866829040a410c729ad23f5ada711603b3cdd357e4c15e"},
};

TEST(QelHashKnownAnswer, EveryFormGivesThePublishedDigest) {
  for (const KnownDigest& c : kKnownDigests) {
    // Cut to 40 characters so that a failure does not print a million letters.
    SCOPED_TRACE(c.message.substr(0, 40) + " / digest " + c.digest);
    const Digests d = HashAllWays(c.alg, FromText(c.message));
    EXPECT_EQ(d.oneShot, c.digest);
    EXPECT_EQ(d.padded, c.digest);
    EXPECT_EQ(d.streamed, c.digest);
    EXPECT_EQ(d.pieces, c.digest);
  }
}

const QelHashAlg* const kAllAlgs[] = {&QelHashSha1, &QelHashSha256, &QelHashSha256Key64,
                                      &QelHashSha512, &QelHashTiger};

// The padding boundaries: the lengths where one more byte costs a whole padding block.
TEST(QelHashPadding, LengthsAroundTheBlockBoundary) {
  // `total` is the length of the whole message and `padLength` the number of bytes that pad() must
  // append to it.
  struct Case {
    const QelHashAlg* alg;
    DWORD total;
    DWORD padLength;
  };
  // Padding is a marker byte, zeros and a bit count of 8 bytes, or 16 for SHA-512, so it takes at
  // least 9 or 17 bytes. With 64-byte blocks 55 + 9 fills one block, while 56 leaves only 8 bytes
  // and needs 72 to reach 128. With 128-byte blocks 111 + 17 fits and 112 needs 144 to reach 256.
  const Case cases[] = {
      {&QelHashSha256, 0, 64},    {&QelHashSha256, 55, 9},    {&QelHashSha256, 56, 72},
      {&QelHashSha256, 63, 65},   {&QelHashSha256, 64, 64},   {&QelHashSha1, 55, 9},
      {&QelHashSha1, 56, 72},     {&QelHashTiger, 55, 9},     {&QelHashTiger, 56, 72},
      {&QelHashSha512, 0, 128},   {&QelHashSha512, 111, 17},  {&QelHashSha512, 112, 144},
      {&QelHashSha512, 127, 129}, {&QelHashSha512, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.alg->pub.blockBytes << " total " << c.total);
    // The longest case ends at byte 256, so the guard byte checked behind the padding is still
    // inside the buffer.
    BYTE buffer[300];
    std::memset(buffer, 0xEE, sizeof buffer);
    // pad() gets both numbers: the total goes into the bit count, the tail says where in the
    // buffer the padding begins. Only the last partial block has to be present, so a total of 128
    // starts at offset 0.
    const DWORD tail = c.total % c.alg->pub.blockBytes;
    const DWORD padLength = c.alg->pad(buffer, c.total, tail);
    EXPECT_EQ(padLength, c.padLength);
    EXPECT_EQ((tail + padLength) % c.alg->pub.blockBytes, 0u);
    EXPECT_EQ(buffer[tail + padLength], 0xEE) << "wrote past the padding";
    EXPECT_EQ(buffer[tail], c.alg == &QelHashTiger ? 0x01 : 0x80);
    // The bit count: big-endian at the end, except Tiger's little-endian one.
    const std::uint64_t bits = std::uint64_t(c.total) * 8;
    const BYTE* end = buffer + tail + padLength;
    // Goes from the lowest byte of the count upwards. For 55 bytes the count is 440, or 0x1B8:
    // Tiger has B8 at end[-8] and 01 at end[-7], the others B8 at end[-1] and 01 at end[-2].
    for (int i = 0; i < 8; ++i) {
      const BYTE expected = BYTE(bits >> (8 * i));
      if (c.alg == &QelHashTiger)
        EXPECT_EQ(end[-8 + i], expected);
      else
        EXPECT_EQ(end[-1 - i], expected);
    }
  }
}

TEST(QelHashPadding, MessagesAroundTheBoundaryAgreeAcrossForms) {
  for (const QelHashAlg* alg : kAllAlgs) {
    // The lengths lie on both sides of the padding limits (55/56 and 111/112) and of the block
    // ends (64 and 128). At length 0 the vector's data() may be null, so every form must accept a
    // null pointer with no bytes.
    for (DWORD length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 111u, 112u, 127u, 128u, 129u, 300u}) {
      SCOPED_TRACE(testing::Message() << "block " << alg->pub.blockBytes << " length " << length);
      const Digests d = HashAllWays(alg, RandomBytes(length, length));
      EXPECT_EQ(d.padded, d.oneShot);
      EXPECT_EQ(d.streamed, d.oneShot);
      EXPECT_EQ(d.pieces, d.oneShot);
    }
  }
}

TEST(QelHashStream, PiecesOfWholeBlocksEqualOneShot) {
  for (const QelHashAlg* alg : kAllAlgs) {
    const DWORD block = alg->pub.blockBytes;
    // Two whole blocks and a short tail give one call of each kind: starting, continuing with no
    // flags, and finishing.
    const Bytes message = RandomBytes(2 * block + 10, 7);
    BYTE context[kQelHashStreamBytes];
    alg->hashStream(alg, context, kQelHashStreamStart, message.data(), block);
    alg->hashStream(alg, context, 0, message.data() + block, block);
    // Copied out because the context is a plain byte array with no promise of alignment. The count
    // is in bytes, not blocks: 128 after two SHA-256 blocks, 256 after two of SHA-512.
    DWORD count;
    std::memcpy(&count, context + kQelHashStreamCountOffset, sizeof count);
    EXPECT_EQ(count, 2 * block);
    alg->hashStream(alg, context, kQelHashStreamFinish, message.data() + 2 * block, 10);

    BYTE digest[64];
    QelHash(alg, digest, message.data(), DWORD(message.size()));
    EXPECT_EQ(Hex(context, alg->pub.digestBytes), Hex(digest, alg->pub.digestBytes));
    // Nothing of the state stays behind the digest.
    EXPECT_TRUE(AllZ(context + alg->pub.digestBytes, kQelHashStreamBytes - alg->pub.digestBytes));
  }
}

TEST(QelHash, LeavesTheMessageAlone) {
  for (const QelHashAlg* alg : kAllAlgs) {
    // 150 bytes leave a tail of 22 with either block size, so padding is needed; the one-shot form
    // must build it outside the caller's buffer, unlike the padded form.
    const Bytes message = RandomBytes(150, 3);
    Bytes copy = message;
    BYTE digest[64];
    QelHash(alg, digest, copy.data(), DWORD(copy.size()));
    EXPECT_EQ(copy, message);
  }
}

TEST(QelHashDescriptor, SizesAndIdentifiers) {
  struct Case {
    const QelHashAlg* alg;
    DWORD digest, block;
    const char* oid;
  };
  const Case cases[] = {
      {&QelHashSha256, 32, 64, "0609608648016503040201"},
      {&QelHashSha256Key64, 32, 64, "0609608648016503040201"},
      {&QelHashSha512, 64, 128, "0609608648016503040203"},
      {&QelHashSha1, 20, 64, "06052b0e03021a"},
      {&QelHashTiger, 24, 64, "06092b06010401da470c02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    EXPECT_EQ(c.alg->pub.digestBytes, c.digest);
    EXPECT_EQ(c.alg->pub.blockBytes, c.block);
    // QelHmacSetKey refuses a descriptor that has 2 here.
    EXPECT_EQ(c.alg->pub.hmac2Eblocks1, 1u);
    EXPECT_EQ(c.alg->pub.reserved, 0u);
    EXPECT_EQ(c.alg->oid[0], 0x06);
    // The identifier is in DER form: tag 06, a length byte, then the content. Two more than the
    // length byte covers all of it: 11 bytes for the 0609 entries and 7 for SHA-1's 0605.
    EXPECT_EQ(Hex(c.alg->oid, 2 + c.alg->oid[1]), std::string(c.oid));
    // The shared routines are the same in every descriptor.
    EXPECT_EQ(c.alg->hash, &QelHash);
    EXPECT_EQ(c.alg->hashPadded, &QelHashPadded);
    EXPECT_EQ(c.alg->hashStream, &QelHashStream);
    EXPECT_EQ(c.alg->hmacFinal, &QelHmacFinal);
  }
  // Compares addresses, so each pair of names must stand for one object; an equal copy would fail.
  EXPECT_EQ(&KxSha256Algorithm, &QelHashSha256Key64);
  EXPECT_EQ(&QelSha256Alg, &QelHashSha256);
}

// ---- HMAC ---------------------------------------------------------------------------------

// HMAC over a key of exactly `keyBytes` at the start of a fresh context, as callers do it.
std::string Hmac(const QelHashAlg* alg, const Bytes& key, const Bytes& message) {
  BYTE context[kQelHmacContextBytes];
  std::memset(context, 0, sizeof context);
  std::memcpy(context, key.data(), key.size());
  // EXPECT rather than ASSERT, because a failed ASSERT returns without a value, which does not
  // compile in a function that returns a string.
  EXPECT_TRUE(QelHmacSetKey(alg, context));
  // The final call pads the message in place, so it gets a copy with room behind it. The result
  // replaces the start of the context, where the key was.
  Bytes data(message);
  data.resize(message.size() + kQelHashPadRoomMax);
  QelHmacFinal(alg, context, data.data(), DWORD(message.size()));
  return Hex(context, alg->pub.digestBytes);
}

DWORD HmacKeyBytes(const QelHashAlg* alg) {
  // The key length that a descriptor is given in these tests: 64 bytes for QelHashSha256Key64,
  // otherwise the digest size, so 32 for QelHashSha256. Both compute the same hash; the key length
  // is where they part.
  return alg == &QelHashSha256Key64 ? alg->pub.blockBytes : alg->pub.digestBytes;
}

// A published key shorter than ours is the same HMAC key zero-filled; one longer than a block
// is replaced by its digest (that is what HMAC does to it first).
Bytes FitKey(const QelHashAlg* alg, const Bytes& key) {
  Bytes fitted = key;
  // The 131-byte key becomes 32 bytes for SHA-256 and 64 for SHA-512, and the 80-byte one 20 bytes
  // for SHA-1.
  if (key.size() > alg->pub.blockBytes) {
    // Makes room for the longest digest first and trims it afterwards; the hash reads the caller's
    // key, not this copy.
    fitted.resize(64);
    QelHash(alg, fitted.data(), key.data(), DWORD(key.size()));
    fitted.resize(alg->pub.digestBytes);
  }
  // Zero-filling does not change the value, since HMAC itself fills a short key with zeros up to
  // the block: "Jefe" gives the same result at 32 and at 64 bytes. A key longer than HmacKeyBytes
  // but not longer than a block would be cut here, so it must not be put in the table: key4 with
  // its 25 bytes has no SHA-1 row.
  fitted.resize(HmacKeyBytes(alg), 0);
  return fitted;
}

TEST(QelHashHmac, PublishedValues) {
  // 131 bytes exceed both block sizes, so this key serves SHA-256 and SHA-512 alike; the 80 bytes
  // of the next one exceed only the 64-byte block.
  const Bytes longKey(131, 0xaa);
  const Bytes sha1LongKey(80, 0xaa);
  const Bytes key4 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                      21, 22, 23, 24, 25};
  const Bytes longData = FromText(
      "This is a test using a larger than block-size key and a larger than block-size data. The "
      "key needs to be hashed before being used by the HMAC algorithm.");
  struct Case {
    const QelHashAlg* alg;
    Bytes key;
    Bytes message;
    const char* hmac;
  };
  const Case cases[] = {
      {&QelHashSha256, Bytes(20, 0x0b), FromText("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {&QelHashSha256, FromText("Jefe"), FromText("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {&QelHashSha256, Bytes(20, 0xaa), Bytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {&QelHashSha256, key4, Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {&QelHashSha256, longKey, FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {&QelHashSha256, longKey, longData,
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {&QelHashSha256Key64, FromText("Jefe"), FromText("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {&QelHashSha256Key64, key4, Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {&QelHashSha512, Bytes(20, 0x0b), FromText("Hi There"),
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274ea"
       "ea3f4e4be9d914eeb61f1702e696c203a126854"},
      {&QelHashSha512, FromText("Jefe"), FromText("what do ya want for nothing?"),
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f"
       "8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {&QelHashSha512, longKey, longData,
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c"
       "3e4de15134676fb6de0446065c97440fa8c6a58"},
      {&QelHashSha1, Bytes(20, 0x0b), FromText("Hi There"),
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {&QelHashSha1, FromText("Jefe"), FromText("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {&QelHashSha1, Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {&QelHashSha1, sha1LongKey,
       FromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hmac);
    EXPECT_EQ(Hmac(c.alg, FitKey(c.alg, c.key), c.message), c.hmac);
  }
}

TEST(QelHashHmac, OneKeyServesManyMessagesAndWipesItsWork) {
  for (const QelHashAlg* alg : kAllAlgs) {
    SCOPED_TRACE(testing::Message() << "digest " << alg->pub.digestBytes);
    const Bytes key = RandomBytes(HmacKeyBytes(alg), 11);
    BYTE context[kQelHmacContextBytes];
    // The context is set up once and then used for every length below, whereas Hmac() builds a
    // fresh one for each value it is compared with. A final call that disturbed the prepared
    // states would show from the second message on.
    std::memset(context, 0, sizeof context);
    std::memcpy(context, key.data(), key.size());
    ASSERT_TRUE(QelHmacSetKey(alg, context));
    EXPECT_TRUE(AllZ(context, 64)) << "the key stays in the context";
    for (DWORD length : {0u, 1u, 55u, 56u, 64u, 200u}) {
      const Bytes message = RandomBytes(length, length + 100);
      Bytes data(message);
      // A new padded copy for every message, as the final call writes behind the data.
      data.resize(length + kQelHashPadRoomMax);
      QelHmacFinal(alg, context, data.data(), length);
      // The digest lies at the front of the context until the next final call overwrites it, so it
      // is read before the loop goes on.
      EXPECT_EQ(Hex(context, alg->pub.digestBytes), Hmac(alg, key, message)) << length;
      EXPECT_TRUE(AllZ(context + kQelHmacWorkOffset, 64)) << "work state left";
      EXPECT_TRUE(AllZ(context + kQelHmacLastBlockOffset, alg->pub.digestBytes))
          << "inner digest left";
    }
  }
}

TEST(QelHashHmac, InstallationNamesAreTheSameCalls) {
  const Bytes key = RandomBytes(64, 5);
  const Bytes message = RandomBytes(77, 6);
  BYTE context[kQelHmacContextBytes] = {};
  std::memcpy(context, key.data(), key.size());
  ASSERT_TRUE(HmacSetKey(&KxSha256Algorithm, context));
  Bytes data(message);
  // With 64-byte blocks the padding takes at most 72 bytes, so this room is enough.
  data.resize(message.size() + 160);
  HmacFinal(&KxSha256Algorithm, context, data.data(), DWORD(message.size()));
  EXPECT_EQ(Hex(context, 32), Hmac(&QelHashSha256Key64, key, message));
  // The 64-byte key counts in full: a change in its last byte changes the value.
  Bytes otherKey = key;
  // Flips one bit in the second half of the key, which would go unnoticed if only the first 32
  // bytes were used.
  otherKey[63] ^= 1;
  EXPECT_NE(Hex(context, 32), Hmac(&QelHashSha256Key64, otherKey, message));
}

TEST(QelHashHmac, DescriptorWithWrongBlockCountIsRefused) {
  for (const QelHashAlg* alg : kAllAlgs) {
    // A copy is altered, because the descriptors are shared by all the tests.
    QelHashAlg faulty = *alg;
    faulty.pub.hmac2Eblocks1 = 2;
    BYTE context[kQelHmacContextBytes];
    // Filled with a nonzero byte so that the zeros checked below can only come from the refusing
    // call.
    std::memset(context, 0x11, sizeof context);
    EXPECT_FALSE(QelHmacSetKey(&faulty, context));
    // Refused or not, the key does not survive.
    EXPECT_TRUE(AllZ(context, 64));
  }
}

// ---- OpenSSL's EVP digests as an independent check, in process -------------------------

struct EvpName {
  const QelHashAlg* alg;
  // A function, not a digest object: OpenSSL hands out its descriptors through calls such as
  // EVP_sha256().
  const EVP_MD* (*md)();
};
// Tiger has no row because OpenSSL offers no such digest; its published values and the agreement
// between the forms cover it.
const EvpName kEvpNames[] = {{&QelHashSha1, EVP_sha1},
                             {&QelHashSha256, EVP_sha256},
                             {&QelHashSha256Key64, EVP_sha256},
                             {&QelHashSha512, EVP_sha512}};

std::string EvpDigest(const EVP_MD* md, const BYTE* data, std::size_t length) {
  BYTE digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The text returned on failure can never equal a hex digest, so the caller's comparison fails
  // and prints the reason.
  if (EVP_Digest(data, length, digest, &size, md, nullptr) != 1) return "EVP_Digest failed";
  return Hex(digest, size);
}

// Generated messages of every length class cut at random block boundaries: each piece of
// the stream but the last is a random number of whole blocks (none included), and the
// state the descriptor keeps between pieces must carry the same hash as one EVP call.
TEST(QelHashEvp, RandomMessagesInRandomPiecesMatchOneShotDigest) {
  // A fixed seed makes every run generate the same messages and cuts, so a failure can be
  // repeated.
  std::mt19937 engine(20261216);
  for (const EvpName& n : kEvpNames) {
    const DWORD block = n.alg->pub.blockBytes;
    for (int round = 0; round < 200; ++round) {
      // Mostly short messages (where padding decides), now and then long ones.
      const DWORD length = round % 10 == 0 ? engine() % 70000 : engine() % (4 * block + 1);
      const Bytes message = RandomBytes(length, engine());
      const std::string expected = EvpDigest(n.md(), message.data(), message.size());
      SCOPED_TRACE(testing::Message() << "digest " << n.alg->pub.digestBytes << " length "
                                      << length);

      BYTE digest[64];
      QelHash(n.alg, digest, message.data(), length);
      ASSERT_EQ(Hex(digest, n.alg->pub.digestBytes), expected);

      Bytes room(message);
      room.resize(length + kQelHashPadRoomMax, 0xEE);
      QelHashPadded(n.alg, digest, room.data(), length);
      ASSERT_EQ(Hex(digest, n.alg->pub.digestBytes), expected);

      BYTE context[kQelHashStreamBytes];
      DWORD at = 0;
      DWORD flags = kQelHashStreamStart;
      // Collects the offsets of the cuts for the failure message only.
      std::string cuts;
      while (true) {
        // With 300 bytes and 64-byte blocks four blocks are left, so `take` is 0 to 4. Taking all
        // 4, or a one in four chance, ends the loop and leaves the rest to the finishing call. A
        // `take` of 0 may still go through as an empty piece, which must not change the state.
        const DWORD blocksLeft = (length - at) / block;
        const DWORD take = blocksLeft == 0 ? 0 : engine() % (blocksLeft + 1);
        if (take == blocksLeft || engine() % 4 == 0) break;
        n.alg->hashStream(n.alg, context, flags, message.data() + at, take * block);
        at += take * block;
        // Only the first piece may carry the start flag; sending it again would throw away the
        // state built so far.
        flags = 0;
        cuts += " " + std::to_string(at);
      }
      // If the loop ended on its first pass, `flags` still holds the start flag and this one call
      // does everything. The last piece may span many blocks and end in a partial one.
      n.alg->hashStream(n.alg, context, flags | kQelHashStreamFinish, message.data() + at,
                        length - at);
      ASSERT_EQ(Hex(context, n.alg->pub.digestBytes), expected) << "cut at" << cuts;
    }
  }
}

// The HMAC with prepared states against OpenSSL's HMAC on generated keys and messages.
TEST(QelHashEvp, RandomHmacsMatchOpenssl) {
  std::mt19937 engine(7);
  for (const EvpName& n : kEvpNames) {
    const DWORD keyBytes = HmacKeyBytes(n.alg);
    for (int round = 0; round < 100; ++round) {
      // Short messages mostly, with one round in ten of up to 39999 bytes.
      const DWORD length = round % 10 == 0 ? engine() % 40000 : engine() % 300;
      const Bytes key = RandomBytes(keyBytes, engine());
      const Bytes message = RandomBytes(length, engine());
      BYTE expected[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      // HMAC() returns null on failure, in which case `expected` and `size` could not be relied
      // on.
      ASSERT_NE(HMAC(n.md(), key.data(), int(key.size()), message.data(), message.size(),
                     expected, &size),
                nullptr);
      // The expected length is the one OpenSSL reports, so a wrong digestBytes in the descriptor
      // would fail here too.
      EXPECT_EQ(Hmac(n.alg, key, message), Hex(expected, size)) << "length " << length;
    }
  }
}

// ---- The openssl command as an independent check -------------------------------------------

class QelHashOpenssl : public testing::Test {
 protected:
  void SetUp() override {
    // Runs the command once to see whether it exists. A skip here keeps the test body from
    // running, but TearDown still runs, with `path_` empty, and so has nothing to remove.
    if (std::system("openssl version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "openssl command not installed";
    path_ = (pgr::test::TestHome() / "qel_hash_input.bin").string();
  }
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
  }

  // The hex digest the command prints for `data` (its first word).
  std::string Dgst(const std::string& arguments, const Bytes& data) {
    // Every failure returns a text that is no hex digest, so the comparison in the test fails
    // instead of passing unnoticed.
    FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) return "cannot write input";
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file);
    // Closing flushes the data to disk; the command started below would otherwise read an
    // incomplete file.
    std::fclose(file);
    // With -r the command prints the digest first, then a space and the file name, so cutting at
    // the first space leaves the digest alone.
    const std::string command = "openssl dgst " + arguments + " -r '" + path_ + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run";
    char line[512] = {};
    // With no output the line is made empty, and an empty result matches no digest.
    if (std::fgets(line, sizeof line, pipe) == nullptr) line[0] = 0;
    pclose(pipe);
    std::string text(line);
    return text.substr(0, text.find(' '));
  }

  std::string path_;
};

struct OpensslName {
  const QelHashAlg* alg;
  // The name as the command takes it, used as a switch with a dash in front.
  const char* name;
};
const OpensslName kOpensslNames[] = {{&QelHashSha1, "sha1"},
                                     {&QelHashSha256, "sha256"},
                                     {&QelHashSha256Key64, "sha256"},
                                     {&QelHashSha512, "sha512"}};

TEST_F(QelHashOpenssl, DigestsOfRandomData) {
  for (const OpensslName& n : kOpensslNames) {
    // 119 is 64 + 55, the longest message that still fits two 64-byte blocks with its padding;
    // 100003 is a long one that does not end on a block.
    for (DWORD length : {1u, 119u, 4096u, 100003u}) {
      SCOPED_TRACE(testing::Message() << n.name << " " << length);
      const Bytes data = RandomBytes(length, length * 3 + 1);
      BYTE digest[64];
      QelHash(n.alg, digest, data.data(), length);
      EXPECT_EQ(Hex(digest, n.alg->pub.digestBytes), Dgst(std::string("-") + n.name, data));
    }
  }
}

TEST_F(QelHashOpenssl, HmacOfRandomData) {
  for (const OpensslName& n : kOpensslNames) {
    // Length 0 makes Dgst write an empty file, so the HMAC of no data is checked as well.
    for (DWORD length : {0u, 64u, 1000u}) {
      SCOPED_TRACE(testing::Message() << n.name << " " << length);
      const Bytes key = RandomBytes(HmacKeyBytes(n.alg), length + 9);
      const Bytes data = RandomBytes(length, length + 10);
      // The key goes over in hex, since random bytes may include zeros and quotes that a command
      // line cannot carry.
      const std::string arguments =
          std::string("-") + n.name + " -mac HMAC -macopt hexkey:" + Hex(key.data(), key.size());
      EXPECT_EQ(Hmac(n.alg, key, data), Dgst(arguments, data));
    }
  }
}

}  // namespace
