// AES modes and random streams: published known answers, the openssl command on random
// data, key set-up by mode, chaining across calls, and the streams' refill and re-key rules.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/qel/crypto/qel_cipher.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_test_support.h"
#include "support/test_env.h"

namespace {

using qel_test::AllZ;
using qel_test::Bytes;
using qel_test::FromHex;
using qel_test::Hex;
using qel_test::RandomBytes;

// A keyed cipher context that releases its OpenSSL contexts when the test ends.
struct Context {
  // Zeroed so that the first key set-up, or the destructor's wipe if no key was ever set, meets
  // defined bytes.
  explicit Context(const QelCipherAlg* a) : alg(a) { std::memset(bytes, 0, sizeof bytes); }
  ~Context() { QelCipherWipe(alg, bytes); }
  // Set-up gets a copy of the key, so the caller's bytes stay as they were and can key a second
  // context, as the encrypting and decrypting pairs below need.
  bool SetRawKey(const Bytes& key) {
    Bytes material(key);
    return QelCipherSetKey(alg, bytes, material.data(), kQelCipherKeyRaw);
  }
  // The chaining value is the first 16 bytes of the context. Writing it directly bypasses the
  // whitening of QelCipherSetIv, which lets the tests use published IVs as they stand. iv must
  // hold at least 16 bytes.
  void SetChaining(const Bytes& iv) { std::memcpy(bytes, iv.data(), 16); }
  std::string Chaining() const { return Hex(bytes, 16); }
  const QelCipherAlg* alg;
  alignas(16) BYTE bytes[kQelCipherContextBytes];
};

const std::string kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const std::string kIv = "000102030405060708090a0b0c0d0e0f";
const std::string kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// One table serves both modes, although an OFB descriptor yields only the key stream: the test
// XORs the plain text in before it compares with cipher.
struct ModeCase {
  const QelCipherAlg* alg;
  std::string key;
  std::string cipher;  // CBC: the cipher text; OFB: plain text XOR the key stream
};

const ModeCase kModeCases[] = {
    {&QelCipherAes128CbcEnc, kKey128,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {&QelCipherAes256CbcEnc, kKey256,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {&QelCipherAes128Ofb, kKey128,
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
    {&QelCipherAes256Ofb, kKey256,
     "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
};

// Recognises the mode by its crypt function. This works for AES-128 as well only as long as both
// OFB descriptors share that function; with separate ones the AES-128 cases would be checked as
// CBC.
bool IsOfb(const QelCipherAlg* alg) { return alg->crypt == QelCipherAes256Ofb.crypt; }

TEST(QelCipherKnownAnswer, ModesGiveThePublishedText) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.cipher.substr(0, 16));
    Context context(c.alg);
    ASSERT_TRUE(context.SetRawKey(FromHex(c.key)));
    context.SetChaining(FromHex(kIv));
    Bytes data = FromHex(kPlain);
    const Bytes plain = data;
    // The filler differs from the plain text, so a crypt function that XORed into the buffer
    // instead of overwriting it would give a wrong result here.
    if (IsOfb(c.alg)) std::memset(data.data(), 0xEE, data.size());  // overwritten with the stream
    // The count is in units of 32 bytes, two AES blocks each: the 64 bytes of kPlain are 2 units.
    QelCipherCrypt(c.alg, context.bytes, data.data(), 2);
    if (IsOfb(c.alg))
      for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= plain[i];
    EXPECT_EQ(Hex(data), c.cipher);
    // CBC chains on the last cipher block, OFB on the last key-stream block.
    const Bytes expected = FromHex(c.cipher);
    // For CBC these 16 bytes are the expected chaining value already. For OFB, cipher text XOR
    // plain text recovers the key-stream block.
    Bytes last(expected.end() - 16, expected.end());
    if (IsOfb(c.alg))
      for (int i = 0; i < 16; ++i) last[i] ^= plain[plain.size() - 16 + i];
    EXPECT_EQ(context.Chaining(), Hex(last));

    if (!IsOfb(c.alg)) {
      // The decrypting twin follows its encrypting descriptor.
      Context back(c.alg + 1);
      ASSERT_TRUE(back.SetRawKey(FromHex(c.key)));
      back.SetChaining(FromHex(kIv));
      Bytes text = FromHex(c.cipher);
      // Decrypting in place still has to leave the last cipher block as chaining value, although
      // the buffer then holds plain text. That is why both contexts end with the same value.
      QelCipherCrypt(back.alg, back.bytes, text.data(), 2);
      EXPECT_EQ(Hex(text), kPlain);
      EXPECT_EQ(back.Chaining(), context.Chaining());
    }
  }
}

// The chaining value is whitened with the IV key: one AES encryption of bytes 16..31 of the
// material (FIPS-197's example block).
TEST(QelCipherKnownAnswer, ChainingValueIsWhitenedMaterial) {
  struct Case {
    const QelCipherAlg* alg;
    std::string key;
    std::string whitened;
  };
  // Encrypting and decrypting descriptors are given the same expected value: whitening encrypts
  // with the forward cipher whatever the direction of the descriptor.
  const Case cases[] = {
      {&QelCipherAes128CbcEnc, "000102030405060708090a0b0c0d0e0f",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {&QelCipherAes128CbcDec, "000102030405060708090a0b0c0d0e0f",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {&QelCipherAes256Ofb, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
      {&QelCipherAes256CbcDec, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whitened);
    Context context(c.alg);
    ASSERT_TRUE(context.SetRawKey(FromHex(c.key)));
    // The first 16 bytes are random and the expected value is fixed, so the test fails if they
    // have any influence on the chaining value.
    Bytes material = RandomBytes(16, 1);
    const Bytes block = FromHex("00112233445566778899aabbccddeeff");
    material.insert(material.end(), block.begin(), block.end());
    ASSERT_TRUE(QelCipherSetIv(c.alg, context.bytes, material.data(), 32));
    EXPECT_EQ(context.Chaining(), c.whitened);
    // The 16 bytes behind the chaining value must come out as zeros, so nothing of the second half
    // of the material may remain there.
    EXPECT_EQ(Hex(context.bytes + 16, 16), std::string(32, '0'));
  }
}

TEST(QelCipherKeys, MaterialModes) {
  for (const QelCipherAlg* alg : {&QelCipherAes128CbcEnc, &QelCipherAes256CbcEnc}) {
    SCOPED_TRACE(alg->keyBytes);
    const Bytes material = RandomBytes(32, alg->keyBytes);
    const Bytes block = RandomBytes(32, 99);
    // Every context starts from a zero chaining value and encrypts the same 32-byte unit, so equal
    // results mean equal keys. This compares keys without looking into the key schedule.
    auto encrypt = [&](Context& context) {
      context.SetChaining(Bytes(16, 0));
      Bytes data = block;
      QelCipherCrypt(alg, context.bytes, data.data(), 1);
      return Hex(data);
    };
    // The reference: the raw key is the first keyBytes of the material's digest.
    BYTE digest[64];
    // The digest has to be at least as long as the key: SHA-1 gives 20 bytes for the 16 of
    // AES-128, SHA-256 gives exactly the 32 of AES-256. The buffer of 64 has room for either.
    QelHash(alg->hash, digest, material.data(), 32);
    Context reference(alg);
    ASSERT_TRUE(reference.SetRawKey(Bytes(digest, digest + alg->keyBytes)));
    const std::string expected = encrypt(reference);

    Context units(alg);
    Bytes copy = material;
    ASSERT_TRUE(QelCipherSetKey(alg, units.bytes, copy.data(), kQelCipherKeyUnits));
    EXPECT_EQ(encrypt(units), expected);
    EXPECT_EQ(copy, material) << "mode -1 hashes a copy";

    Context length(alg);
    Bytes room = material;
    // A positive mode is the length of the material, here 32. The buffer gets spare room behind
    // those bytes for the hash padding, which the mode tested above does not ask of its caller.
    room.resize(32 + kQelHashPadRoomMax);
    ASSERT_TRUE(QelCipherSetKey(alg, length.bytes, room.data(), 32));
    EXPECT_EQ(encrypt(length), expected);

    Context raw(alg);
    ASSERT_TRUE(raw.SetRawKey(material));
    EXPECT_NE(encrypt(raw), expected) << "raw bytes must not be hashed";
    // A fresh key leaves no chaining value or material behind.
    Context fresh(alg);
    // Both the current and the saved chaining value are looked at, since a value left in the saved
    // slot would come back with the next QelCipherRestoreIv.
    ASSERT_TRUE(fresh.SetRawKey(material));
    EXPECT_TRUE(AllZ(fresh.bytes, 64));
    EXPECT_TRUE(AllZ(fresh.bytes + kQelCipherSavedIvOffset, 64));
  }
}

TEST(QelCipherKeys, FailedSetUpLeavesOnlyZ) {
  Context context(&QelCipherAes128CbcEnc);
  Bytes material = RandomBytes(64, 2);
  // -3 is not a mode set-up accepts. The context must be filled with Z even though it never held a
  // key, so a caller that ignores the result does not go on with half-built state.
  EXPECT_FALSE(QelCipherSetKey(&QelCipherAes128CbcEnc, context.bytes, material.data(), -3));
  EXPECT_TRUE(AllZ(context.bytes, kQelCipherContextBytes));

  QelCipherAlg oddSize = QelCipherAes128CbcEnc;
  oddSize.keyBytes = 24;  // no schedule exists for it here
  // Keyed successfully first, so that the following failure has a live key to destroy; after the
  // failure above the context would be all Z anyway.
  ASSERT_TRUE(context.SetRawKey(Bytes(16, 1)));
  EXPECT_FALSE(QelCipherSetKey(&oddSize, context.bytes, material.data(), kQelCipherKeyRaw));
  EXPECT_TRUE(AllZ(context.bytes, kQelCipherContextBytes));
}

TEST(QelCipherContext, WipedOrCopiedContextNeverPassesPlainText) {
  Context context(&QelCipherAes256CbcEnc);
  ASSERT_TRUE(context.SetRawKey(RandomBytes(32, 3)));
  // A byte copy elsewhere is not a keyed context.
  alignas(16) BYTE copy[kQelCipherContextBytes];
  // The copy carries the same bytes at another address. Crypt must notice this and fill the data
  // with Z: leaving the buffer alone would pass plain text on as if it were encrypted.
  std::memcpy(copy, context.bytes, sizeof copy);
  Bytes data = RandomBytes(64, 4);
  QelCipherCrypt(&QelCipherAes256CbcEnc, copy, data.data(), 2);
  EXPECT_TRUE(AllZ(data.data(), data.size()));

  QelCipherWipe(&QelCipherAes256CbcEnc, context.bytes);
  EXPECT_TRUE(AllZ(context.bytes, kQelCipherContextBytes));
  // New random data is needed, because the buffer is all Z from the check above and would pass
  // even if crypt did nothing. The context's destructor wipes once more afterwards, so wiping
  // twice has to work.
  data = RandomBytes(64, 5);
  QelCipherCrypt(&QelCipherAes256CbcEnc, context.bytes, data.data(), 2);
  EXPECT_TRUE(AllZ(data.data(), data.size()));
}

TEST(QelCipherContext, ChainingCarriesAcrossCallsAndRewinds) {
  for (const QelCipherAlg* alg : {&QelCipherAes128CbcEnc, &QelCipherAes256CbcDec,
                                  &QelCipherAes128Ofb, &QelCipherAes256Ofb}) {
    SCOPED_TRACE(testing::Message() << alg->keyBytes << (IsOfb(alg) ? " ofb" : " cbc"));
    const Bytes key = RandomBytes(alg->keyBytes, 6);
    const Bytes iv = RandomBytes(16, 7);
    const Bytes data = RandomBytes(32 * 5, 8);
    Context whole(alg);
    ASSERT_TRUE(whole.SetRawKey(key));
    whole.SetChaining(iv);
    Bytes once = data;
    // The reference: 5 units, 160 bytes, in one call. The second context does the same work as 2 +
    // 3 units and must end with the same bytes and the same chaining value.
    QelCipherCrypt(alg, whole.bytes, once.data(), 5);

    Context parts(alg);
    ASSERT_TRUE(parts.SetRawKey(key));
    parts.SetChaining(iv);
    Bytes split = data;
    QelCipherCrypt(alg, parts.bytes, split.data(), 2);
    // Saved between the two parts, so the restore below returns to the state after 64 bytes and
    // not to the start.
    QelCipherSaveIv(alg, parts.bytes);
    // Taken before the second call, which overwrites these 96 bytes in place; the rewound run
    // needs the original input again.
    Bytes tail(split.begin() + 64, split.end());
    QelCipherCrypt(alg, parts.bytes, split.data() + 64, 3);
    EXPECT_EQ(Hex(split), Hex(once));
    EXPECT_EQ(parts.Chaining(), whole.Chaining());

    // After the rewind the same 3 units must give the same result, which shows that the save
    // survives a crypt call in between.
    QelCipherRestoreIv(alg, parts.bytes);
    QelCipherCrypt(alg, parts.bytes, tail.data(), 3);
    EXPECT_EQ(Hex(tail), Hex(once.data() + 64, 96));
  }
}

// Each run against EVP started afresh from the chaining value the context shows: whatever
// the caller does to the chaining value between runs (runs on, sets a new one, rewinds,
// sets the one it already has), the result must not depend on what OpenSSL's context
// still holds from the run before.
TEST(QelCipherContext, EveryRunStartsFromTheChainingValueTheContextShows) {
  struct Case {
    const QelCipherAlg* alg;
    const EVP_CIPHER* (*evp)();
    bool encrypt;
  };
  const Case cases[] = {{&QelCipherAes256CbcEnc, EVP_aes_256_cbc, true},
                        {&QelCipherAes256CbcDec, EVP_aes_256_cbc, false},
                        {&QelCipherAes128CbcEnc, EVP_aes_128_cbc, true},
                        {&QelCipherAes128CbcDec, EVP_aes_128_cbc, false},
                        {&QelCipherAes256Ofb, EVP_aes_256_ofb, true},
                        {&QelCipherAes128Ofb, EVP_aes_128_ofb, true}};
  // A fixed seed makes each failure repeatable: the standard defines the output of mt19937, so the
  // order of actions, sizes and data is the same in every execution.
  std::mt19937 engine(99);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.alg->keyBytes << (IsOfb(c.alg) ? " ofb" : " cbc")
                                    << (c.encrypt ? " enc" : " dec"));
    const Bytes key = RandomBytes(c.alg->keyBytes, engine());
    Context context(c.alg);
    ASSERT_TRUE(context.SetRawKey(key));
    context.SetChaining(RandomBytes(16, engine()));
    EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
    for (int run = 0; run < 80; ++run) {
      // The action comes before the reference is set up, so the reference starts from whatever
      // value the action left. Restoring before anything was saved is therefore a valid case too:
      // the context then shows the content of the saved slot, and both sides use it.
      switch (engine() % 5) {
        case 0: context.SetChaining(RandomBytes(16, engine())); break;
        case 1: QelCipherSaveIv(c.alg, context.bytes); break;
        case 2: QelCipherRestoreIv(c.alg, context.bytes); break;
        // Writes back the value that is already there. The bytes do not change, but the run must
        // still give the result of a fresh start from them.
        case 3: context.SetChaining(Bytes(context.bytes, context.bytes + 16)); break;
        default: break;  // runs on
      }
      // 1 to 9 units, that is 32 to 288 bytes, so short and longer runs follow each other on one
      // context.
      const DWORD units = 1 + engine() % 9;
      const Bytes data = RandomBytes(units * 32, engine());
      Bytes expected(data.size());
      int produced = 0;
      // Must come before QelCipherCrypt, which replaces the first 16 bytes of the context with the
      // next chaining value. Key and IV are passed each time, so the reference carries nothing
      // over from the run before.
      ASSERT_EQ(EVP_CipherInit_ex(evp, c.evp(), nullptr, key.data(), context.bytes, c.encrypt), 1);
      // With padding on, a decrypting update would hold back its last block. With it off, whole
      // blocks come out at once and no final call is needed.
      EVP_CIPHER_CTX_set_padding(evp, 0);
      // OFB here is the key stream alone: the mode run over zeros.
      const Bytes in = IsOfb(c.alg) ? Bytes(data.size(), 0) : data;
      ASSERT_EQ(EVP_CipherUpdate(evp, expected.data(), &produced, in.data(), int(in.size())), 1);
      Bytes ours = data;
      QelCipherCrypt(c.alg, context.bytes, ours.data(), units);
      ASSERT_EQ(Hex(ours), Hex(expected)) << "run " << run;
      // When encrypting, and for OFB, the chaining value is the last output block. When decrypting
      // it is the last input block, which is taken from data because ours has been overwritten.
      const Bytes& last = c.encrypt ? expected : data;
      EXPECT_EQ(context.Chaining(), Hex(last.data() + last.size() - 16, 16));
    }
    EVP_CIPHER_CTX_free(evp);
  }
}

TEST(QelCipherDescriptor, Constants) {
  // The table order is checked as well: the three AES-256 descriptors come first, hashed with
  // SHA-256, then the three AES-128 ones with SHA-1.
  for (int i = 0; i < 6; ++i) {
    const QelCipherAlg& alg = QelCipherAlgs[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(alg.keyBytes, i < 3 ? 32u : 16u);
    EXPECT_EQ(alg.hash, i < 3 ? &QelHashSha256 : &QelHashSha1);
    EXPECT_EQ(alg.keyUnits, 1u);
    EXPECT_EQ(alg.ivBytes, 16u);
    EXPECT_EQ(alg.separateIvKey, 0);
    EXPECT_EQ(alg.setKey, &QelCipherSetKey);
    EXPECT_EQ(alg.wipe, &QelCipherWipe);
  }
  // The known-answer test finds the decrypting twin by adding 1 to a descriptor's address, so
  // these neighbours must stay adjacent in the table.
  EXPECT_EQ(&QelCipherAes256CbcEnc + 1, &QelCipherAes256CbcDec);
  EXPECT_EQ(&QelCipherAes128CbcEnc + 1, &QelCipherAes128CbcDec);
}

// ---- The openssl command on random data ----------------------------------------------------

TEST(QelCipherOpenssl, ModesOfRandomData) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl missing";
  const std::string in = (pgr::test::TestHome() / "qel_cipher_in.bin").string();
  const std::string out = (pgr::test::TestHome() / "qel_cipher_out.bin").string();
  struct Case {
    const QelCipherAlg* alg;
    const char* name;
    const char* direction;
  };
  // OFB is listed with -e only, as encrypting and decrypting are the same XOR with the key stream.
  const Case cases[] = {
      {&QelCipherAes128CbcEnc, "aes-128-cbc", "-e"}, {&QelCipherAes128CbcDec, "aes-128-cbc", "-d"},
      {&QelCipherAes256CbcEnc, "aes-256-cbc", "-e"}, {&QelCipherAes256CbcDec, "aes-256-cbc", "-d"},
      {&QelCipherAes128Ofb, "aes-128-ofb", "-e"},    {&QelCipherAes256Ofb, "aes-256-ofb", "-e"},
  };
  int seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.direction);
    const Bytes key = RandomBytes(c.alg->keyBytes, ++seed);
    const Bytes iv = RandomBytes(16, ++seed);
    // 97 units are 3104 bytes or 194 AES blocks, a whole number as -nopad requires for CBC.
    const Bytes data = RandomBytes(32 * 97, ++seed);
    FILE* file = std::fopen(in.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
    // -K and -iv hand over the raw values in hex, so the command derives nothing from a password.
    // The quotes keep paths with spaces in one piece.
    const std::string command = std::string("openssl enc ") + c.direction + " -" + c.name +
                                " -nopad -K " + Hex(key) + " -iv " + Hex(iv) + " -in '" + in +
                                "' -out '" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Bytes expected(data.size());
    file = std::fopen(out.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(expected.data(), 1, expected.size(), file), expected.size());
    std::fclose(file);

    Context context(c.alg);
    ASSERT_TRUE(context.SetRawKey(key));
    context.SetChaining(iv);
    Bytes ours = data;
    QelCipherCrypt(c.alg, context.bytes, ours.data(), 97);
    // The command returns data XOR key stream, our OFB the bare key stream; XORing the input in
    // makes them comparable.
    if (IsOfb(c.alg))
      for (std::size_t i = 0; i < ours.size(); ++i) ours[i] ^= data[i];
    EXPECT_EQ(Hex(ours), Hex(expected));
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// ---- Random streams ----------------------------------------------------------------------

struct StreamKind {
  const char* name;
  const QelRandomStreamTable* table;
  const QelCipherAlg* alg;
  DWORD bufferBytes;
  // Both bounds are inclusive. The widest counts are 128 + 255 = 383 and 2048 + 16 * 255 = 6128;
  // the second kind moves in steps of 16, which the start test checks separately.
  DWORD minRefills, maxRefills;
  bool mixes;
};
const StreamKind kStreams[] = {
    {"aes256", &QelRandomStreamAes256, &QelCipherAes256Ofb, 960, 128, 383, true},
    {"aes128", &QelRandomStreamAes128, &QelCipherAes128Ofb, 992, 2048, 6128, false},
};

// Reads through memcpy, so offset needs no alignment; the counters are in the machine's byte
// order.
DWORD U32At(const BYTE* stream, DWORD offset) {
  DWORD v;
  std::memcpy(&v, stream + offset, sizeof v);
  return v;
}
void SetU32At(BYTE* stream, DWORD offset, DWORD v) { std::memcpy(stream + offset, &v, sizeof v); }

// OpenSSL's OFB key stream (the cipher over zeros) for the kind's key; empty if OpenSSL failed.
Bytes OfbKeyStream(const StreamKind& kind, const Bytes& key, const Bytes& iv, std::size_t length) {
  // The buffer of zeros is both input and output. Since 0 XOR k = k, the key stream itself is left
  // in it.
  Bytes out(length, 0);
  EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
  int produced = 0;
  const bool ok = EVP_EncryptInit_ex(evp, kind.mixes ? EVP_aes_256_ofb() : EVP_aes_128_ofb(),
                                     nullptr, key.data(), iv.data()) == 1 &&
                  EVP_EncryptUpdate(evp, out.data(), &produced, out.data(), int(out.size())) == 1;
  EVP_CIPHER_CTX_free(evp);
  if (!ok) out.clear();
  return out;
}

class QelCipherStream : public testing::Test {
 protected:
  // Starting a stream and re-keying it both draw from the process-wide generator, which refuses to
  // give bytes until it has been started.
  void SetUp() override { ASSERT_TRUE(PrngStartForTest()); }
};

struct Stream {
  explicit Stream(const StreamKind& k) : kind(k) { std::memset(bytes, 0, sizeof bytes); }
  ~Stream() { kind.table->wipe(bytes); }
  // The position follows directly behind the buffer and the refill count 4 bytes later: at 960 and
  // 964 for AES-256, at 992 and 996 for AES-128. In both kinds the cipher context starts at 1024.
  DWORD Position() const { return U32At(bytes, kind.bufferBytes); }
  DWORD Refills() const { return U32At(bytes, kind.bufferBytes + 4); }
  // A known state: keyed with `key` and `iv`, `mix` as the mixing words of a stream that
  // mixes, the buffer used up and `refills` refills left before the next re-key.
  bool Set(const Bytes& key, const Bytes& iv, const Bytes& mix, DWORD refills) {
    BYTE* context = bytes + 1024;
    Bytes material = key;
    // The key goes in before the chaining value, because a fresh key fills the chaining value with
    // Z and would destroy one set earlier.
    if (!QelCipherSetKey(kind.alg, context, material.data(), kQelCipherKeyRaw)) return false;
    std::memcpy(context, iv.data(), 16);
    if (kind.mixes) std::memcpy(bytes + 992, mix.data(), 32);
    // A position equal to the buffer size means that nothing is left, so the next request for at
    // least one byte starts with a refill.
    SetU32At(bytes, kind.bufferBytes, kind.bufferBytes);
    SetU32At(bytes, kind.bufferBytes + 4, refills);
    return true;
  }
  const StreamKind& kind;
  alignas(16) BYTE bytes[kQelRandomStreamBytes];
};

TEST_F(QelCipherStream, StartLeavesAnEmptyKeyedBuffer) {
  for (const StreamKind& kind : kStreams) {
    SCOPED_TRACE(kind.name);
    Stream stream(kind);
    ASSERT_TRUE(kind.table->start(stream.bytes));
    EXPECT_EQ(stream.Position(), kind.bufferBytes);
    EXPECT_GE(stream.Refills(), kind.minRefills);
    EXPECT_LE(stream.Refills(), kind.maxRefills);
    if (!kind.mixes) {
      EXPECT_EQ(stream.Refills() % 16, 0u);
    }
    EXPECT_TRUE(AllZ(stream.bytes, kind.bufferBytes)) << "PRNG bytes left in the buffer";

    // The buffer is empty at this point, so a request of length 0 that refilled anyway would
    // change the content, the count or the chaining value. Comparing the whole stream catches each
    // of these.
    const Bytes before(stream.bytes, stream.bytes + sizeof stream.bytes);
    BYTE none = 0;
    EXPECT_TRUE(kind.table->get(stream.bytes, &none, 0));
    EXPECT_TRUE(std::memcmp(before.data(), stream.bytes, before.size()) == 0);

    stream.kind.table->wipe(stream.bytes);
    EXPECT_TRUE(AllZ(stream.bytes, kQelRandomStreamBytes));
  }
}

// The bytes handed out are the OFB key stream of the stream's key and chaining value (mixed,
// for the AES-256 stream), refilled a whole buffer at a time and consumed bytes replaced by Z.
TEST_F(QelCipherStream, OutputFollowsTheKeyStreamModel) {
  for (const StreamKind& kind : kStreams) {
    SCOPED_TRACE(kind.name);
    const Bytes key = RandomBytes(kind.alg->keyBytes, 40);
    const Bytes iv = RandomBytes(16, 41);
    const Bytes mix = RandomBytes(32, 42);
    Stream stream(kind);
    ASSERT_TRUE(stream.Set(key, iv, mix, 100));

    // The model: OpenSSL's OFB over zeros, one buffer per refill.
    const DWORD total = 2000;
    // Rounded up: 2000 bytes take 3 refills for either buffer size, so the model is 2880 or 2976
    // bytes long. The count of 100 set above is far from used up, so no re-key disturbs the
    // comparison.
    const DWORD refills = (total + kind.bufferBytes - 1) / kind.bufferBytes;
    Bytes model = OfbKeyStream(kind, key, iv, refills * kind.bufferBytes);
    ASSERT_EQ(model.size(), refills * kind.bufferBytes);
    if (kind.mixes) {
      // Each 32-bit word is multiplied by 0x2001 and added to one of eight mixing words, modulo
      // 2^32. Counting i through the whole model is right because a buffer has 240 words, a
      // multiple of 8, so each refill starts at mixing word 0 again.
      for (std::size_t i = 0; i < model.size() / 4; ++i) {
        DWORD word, add;
        std::memcpy(&word, model.data() + 4 * i, 4);
        std::memcpy(&add, mix.data() + 4 * (i % 8), 4);
        word = word * 0x2001u + add;
        std::memcpy(model.data() + 4 * i, &word, 4);
      }
    }

    // Requests of odd sizes cross the refills.
    Bytes got(total);
    DWORD at = 0;
    // The pieces add up to 2000. The 950 runs from byte 509 to 1459 and the 541 from there to
    // 2000, so each crosses a refill for both buffer sizes; the 0 in between must change nothing.
    for (DWORD piece : {1u, 0u, 7u, 500u, 1u, 950u, 541u}) {
      ASSERT_TRUE(kind.table->get(stream.bytes, got.data() + at, piece));
      at += piece;
    }
    ASSERT_EQ(at, total);
    EXPECT_EQ(Hex(got), Hex(model.data(), total));
    EXPECT_EQ(stream.Refills(), 100 - refills);
    // Bytes used of the third buffer: 2000 - 2 * 960 = 80, or 2000 - 2 * 992 = 16.
    const DWORD position = total - (refills - 1) * kind.bufferBytes;
    EXPECT_EQ(stream.Position(), position);
    EXPECT_TRUE(AllZ(stream.bytes, position)) << "handed-out bytes stay in the buffer";
    // The bytes behind the position have not been handed out yet and must still be key stream, so
    // wiping the whole buffer would fail here.
    EXPECT_FALSE(AllZ(stream.bytes + position, kind.bufferBytes - position));
  }
}

TEST_F(QelCipherStream, FreshAes256StreamRefillsThreeTimesFor2000Bytes) {
  Stream stream(kStreams[0]);
  ASSERT_TRUE(QelRandomStreamAes256.start(stream.bytes));
  const DWORD refills = stream.Refills();
  Bytes out(2000);
  ASSERT_TRUE(QelRandomStreamAes256.get(stream.bytes, out.data(), 2000));
  // A new stream has at least 128 refills left, so three of them cannot reach the re-key that
  // would replace the count.
  EXPECT_EQ(stream.Refills(), refills - 3);
  EXPECT_EQ(stream.Position(), 80u);
}

// The refill that uses up the count re-keys from the PRNG and refills once more: the bytes
// made under the old key are never handed out.
TEST_F(QelCipherStream, LastRefillReKeysAndDiscardsItsBytes) {
  for (const StreamKind& kind : kStreams) {
    SCOPED_TRACE(kind.name);
    const Bytes key = RandomBytes(kind.alg->keyBytes, 50);
    const Bytes iv = RandomBytes(16, 51);
    Stream stream(kind);
    // With 1 refill left and the buffer used up, the first request brings the count to 0 and so
    // has to re-key before it may return bytes.
    ASSERT_TRUE(stream.Set(key, iv, Bytes(32, 0), 1));

    const Bytes oldKeyStream = OfbKeyStream(kind, key, iv, kind.bufferBytes);
    ASSERT_EQ(oldKeyStream.size(), kind.bufferBytes);

    Bytes got(64);
    ASSERT_TRUE(kind.table->get(stream.bytes, got.data(), 64));
    EXPECT_NE(Hex(got), Hex(oldKeyStream.data(), 64));
    // A new count from new PRNG bytes, less the refill made under the new key.
    EXPECT_GE(stream.Refills(), kind.minRefills - 1);
    EXPECT_LE(stream.Refills(), kind.maxRefills - 1);
    // Only the second refill counts for the position: the 64 bytes come from the start of the
    // buffer made under the new key.
    EXPECT_EQ(stream.Position(), 64u);
  }
}

TEST_F(QelCipherStream, StreamsDoNotRepeat) {
  for (const StreamKind& kind : kStreams) {
    SCOPED_TRACE(kind.name);
    Stream a(kind), b(kind);
    ASSERT_TRUE(kind.table->start(a.bytes));
    ASSERT_TRUE(kind.table->start(b.bytes));
    // 3000 bytes take four refills for either kind. A refill that started the same key stream over
    // would show the first block again at offset 960 or 992, both multiples of 16 and so among the
    // blocks compared below.
    Bytes x(3000), y(3000);
    ASSERT_TRUE(kind.table->get(a.bytes, x.data(), 3000));
    ASSERT_TRUE(kind.table->get(b.bytes, y.data(), 3000));
    EXPECT_NE(x, y);
    // Blocks of one stream do not repeat either (a stuck chaining value would).
    for (std::size_t i = 16; i + 16 <= x.size(); i += 16)
      ASSERT_NE(std::memcmp(x.data(), x.data() + i, 16), 0) << i;
  }
}

}  // namespace
