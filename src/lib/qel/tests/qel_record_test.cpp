// Record protection: record sizes, plain and keyed suites, and that a receiver refuses
// every damaged, cut, repeated or reordered record.

#include "lib/qel/qel_record.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using qel_test::Bytes;
using qel_test::FromHex;
using qel_test::Hex;
using qel_test::RandomBytes;

// A record buffer of `units` units plus the slack every record needs.
Bytes RecordBuffer(DWORD units) {
  return Bytes(units * kQelRecordUnitBytes + kQelRecordSlack, 0);
}

// A sender and a receiver keyed from the same material.
struct Link {
  // Both states live on the heap and are freed in the destructor, which also runs when the install
  // was refused. A caller therefore only has to check ok before using the link.
  std::unique_ptr<QelRecordKey> send = std::make_unique<QelRecordKey>();
  std::unique_ptr<QelRecordKey> receive = std::make_unique<QelRecordKey>();
  BYTE suite = 0;

  explicit Link(BYTE suiteNumber, WORD maxLength = kQelRecordStreamMaxLength,
                const Bytes& material = RandomBytes(128))
      : suite(suiteNumber) {
    // The installer wants one size given and the other zero. Clearing the state leaves recordUnits
    // at 0, so setting maxLength below makes recordUnits the derived one; leftover bytes there
    // would get the install refused with 613.
    std::memset(send.get(), 0, sizeof(QelRecordKey));
    std::memset(receive.get(), 0, sizeof(QelRecordKey));
    send->maxLength = maxLength;
    receive->maxLength = maxLength;
    // Each side gets a fresh copy, so the second install starts from the same 128 bytes even if
    // the first one changes its buffer.
    Bytes copy = material;
    ok = QelRecordKeyInstall(send.get(), copy.data(), suite);
    copy = material;
    ok = ok && QelRecordKeyInstallReceive(receive.get(), copy.data(), suite);
  }
  ~Link() {
    QelRecordKeyFree(send.get());
    QelRecordKeyFree(receive.get());
  }
  // A constructor cannot return a failure, so the outcome is kept here and the tests assert it
  // before sealing. It turns true only when both installs succeeded.
  bool ok = false;

  // Seals `payload` (or a control record) into a fresh buffer trimmed to its units.
  Bytes Seal(const Bytes& payload, bool control = false) {
    // A control record passes the marker 65535 as its length but carries 4 bytes, so the buffer
    // must be sized for 4. Asking QelRecordUnits for 65535 would give 2147483647 units.
    const DWORD length = control ? kQelRecordControl : static_cast<DWORD>(payload.size());
    Bytes record = RecordBuffer(QelRecordUnits(suite, control ? 4 : length));
    std::copy(payload.begin(), payload.end(), record.begin() + kQelRecordHeaderBytes);
    const DWORD units = QelRecordSeal(send.get(), record.data(), length);
    // ASSERT cannot be used in a function that returns a value. After a refusal units is 0, so the
    // caller gets an empty record along with the reported code.
    EXPECT_NE(units, 0u) << send->lastCode;
    record.resize(units * kQelRecordUnitBytes);
    return record;
  }
};

// A result of 0 or more is the payload length. Negative results cover both refusals and the
// control marker, so only the payload tells those apart: 4 bytes for a control record, nothing for
// a refusal.
struct Opened {
  DWORD units = 0;   // from the peek; 0 when refused there
  int result = kQelRecordOpenFailed;
  Bytes payload;
};

// What a receiving stream does with incoming bytes: peek the first unit, then open the
// record when all its units are there (missing ones read as zeros).
Opened Open(QelRecordKey* state, const Bytes& wire) {
  Opened out;
  Bytes buffer = wire;
  // The peek reads a whole unit, so shorter input is padded with zeros. This happens when the last
  // unit is cut from a one-unit record, such as 1 byte in suite 2, and the wire is then empty.
  buffer.resize(std::max<std::size_t>(buffer.size(), kQelRecordUnitBytes));
  // Peek and open work on the same buffer, because the peek may change the unit in place. The
  // caller's wire bytes stay untouched, so a test can offer them again.
  out.units = QelRecordPeek(state, buffer.data());
  if (out.units == 0) return out;
  // The unit count comes from the record's own length word, not from what arrived. A record that
  // was cut short therefore grows zeros here, and surplus bytes beyond the slack are dropped.
  buffer.resize(out.units * kQelRecordUnitBytes + kQelRecordSlack, 0);
  out.result = QelRecordOpen(state, buffer.data());
  if (out.result >= 0) {
    out.payload.assign(buffer.begin() + kQelRecordHeaderBytes,
                       buffer.begin() + kQelRecordHeaderBytes + out.result);
  } else if (out.result == kQelRecordOpenControl) {
    out.payload.assign(buffer.begin() + 8, buffer.begin() + 12);
  }
  return out;
}

class QelRecordTest : public ::testing::Test {
 protected:
  // The integrity-only suites pad with random bytes, so the generator has to run before a keyed
  // test seals anything. It is started once for the whole suite of tests.
  static void SetUpTestSuite() { ASSERT_TRUE(PrngStartForTest()); }
};

TEST(QelRecordUnits, SizesFollowTheHeaderPayloadAndCode) {
  struct Case {
    BYTE suite;
    DWORD length;
    DWORD units;
  };
  // Units are (length + 39 + code bytes) >> 5, where 39 is the 8-byte header plus 31 to round up.
  // Suite 6 has a 20-byte code: 36 gives 95 >> 5 = 2 and 37 gives 96 >> 5 = 3. Suites 0 and 1 add
  // no code, so 24 fits one unit and 25 needs two. Length 65535 is the control marker, and its
  // huge result can never pass for a real size.
  const Case cases[] = {
      {1, 24, 1}, {1, 25, 2},  {0, 4, 1},   {2, 4, 1},          {2, 5, 2},
      {7, 1, 2},  {7, 0, 2},   {6, 23, 2},  {6, 36, 2},         {6, 37, 3},
      {3, 32704, 1024},        {1, 65534, 2049}, {7, 65535, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QelRecordUnits(c.suite, c.length), c.units) << int(c.suite) << "/" << c.length;
  }
}

TEST(QelRecordPlain, InitDerivesTheMissingSize) {
  struct Case {
    DWORD units;
    DWORD maxLength;
    BYTE suite;
    bool ok;
    WORD maxExpected;
    DWORD unitsExpected;
  };
  // With units given, the maximum is units * 32 - 8, so 1023 gives 32728. With a maximum given,
  // the units are (maximum + 39) >> 5, so 32704 gives 1023. The smallest maximum accepted is 4,
  // which is what a control record carries, and 65535 is refused because as a length word it marks
  // a control record.
  const Case cases[] = {
      {1023, 0, 0, true, 32728, 1023},
      {0, 32704, 1, true, 32704, 1023},
      {0, 4, 0, true, 4, 1},
      {0, 65534, 1, true, 65534, 2049},
      {0, 0, 0, false, 0, 0},
      {1, 24, 0, false, 0, 0},   // both given
      {0, 3, 0, false, 0, 0},
      {0, 65535, 0, false, 0, 0},
      {0, 100, 2, false, 0, 0},  // keyed suites are installed, not initialised
      {0, 100, 4, false, 0, 0},
  };
  for (const Case& c : cases) {
    QelRecordKey state{};
    QelRecordKey* got = QelRecordKeyInit(&state, c.units, c.maxLength, c.suite);
    SCOPED_TRACE(testing::Message() << c.units << "/" << c.maxLength << "/" << int(c.suite));
    if (!c.ok) {
      EXPECT_EQ(got, nullptr);
      // The null return tells the caller of the refusal, while the reason is still left in the
      // caller's own state.
      EXPECT_EQ(state.lastCode, 613);
      continue;
    }
    ASSERT_EQ(got, &state);
    EXPECT_EQ(state.maxLength, c.maxExpected);
    EXPECT_EQ(state.recordUnits, c.unitsExpected);
    // Numbering starts at 1 on both sides; the integrity code of the keyed suites depends on that.
    EXPECT_EQ(state.nextSequence, 1u);
    EXPECT_TRUE(state.active && state.keyed);
  }
}

TEST(QelRecordPlain, ControlRecordCarriesTheFixedFiller) {
  QelRecordKey send{}, receive{};
  ASSERT_TRUE(QelRecordKeyInit(&send, 0, kQelRecordStreamMaxLength, 0));
  ASSERT_TRUE(QelRecordKeyInit(&receive, 0, kQelRecordStreamMaxLength, 0));
  Bytes record = RecordBuffer(1);
  const BYTE control[] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(record.data() + 8, control, 4);
  // The record fills exactly one unit: 8 header bytes, 4 control bytes and 20 bytes of filler.
  ASSERT_EQ(QelRecordSeal(&send, record.data(), kQelRecordControl), 1u);
  BYTE abc[20];
  unsigned int n = 0;
  // The filler is the SHA-1 digest of the text "abc", computed here rather than copied in as
  // bytes.
  EVP_Digest("abc", 3, abc, &n, EVP_sha1(), nullptr);
  // The length word sits in bytes 6 and 7, low byte first, and 0xFFFF there marks a control
  // record. The six bytes before it stay zero in a plain record.
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(record.begin() + 8, record.begin() + 12), Bytes(control, control + 4));
  EXPECT_EQ(Bytes(record.begin() + 12, record.begin() + 32), Bytes(abc, abc + 20));

  const Opened opened = Open(&receive, Bytes(record.begin(), record.begin() + 32));
  EXPECT_EQ(opened.result, kQelRecordOpenControl);
  EXPECT_EQ(opened.payload, Bytes(control, control + 4));
}

TEST(QelRecordPlain, DataRecordsNeedSuiteOne) {
  QelRecordKey send{}, receive0{}, receive1{};
  ASSERT_TRUE(QelRecordKeyInit(&send, 0, 1000, 0));
  Bytes record = RecordBuffer(2);
  // Suite 0 carries control records only. The sender refuses data with 612, and a suite 0 receiver
  // refuses a data record from elsewhere with 640, as checked below.
  EXPECT_EQ(QelRecordSeal(&send, record.data(), 10), 0u);
  EXPECT_EQ(send.lastCode, 612);
  EXPECT_TRUE(send.active);  // a refusal, not a stop

  // A plain state may be initialised again while active. A keyed one may not: QelRecordKeyInstall
  // refuses a second install with 614.
  ASSERT_TRUE(QelRecordKeyInit(&send, 0, 1000, 1));
  ASSERT_TRUE(QelRecordKeyInit(&receive0, 0, 1000, 0));
  ASSERT_TRUE(QelRecordKeyInit(&receive1, 0, 1000, 1));
  const Bytes payload = RandomBytes(25);
  std::copy(payload.begin(), payload.end(), record.begin() + 8);
  ASSERT_EQ(QelRecordSeal(&send, record.data(), 25), 2u);
  // Plain: the payload travels as it is, zero-padded.
  EXPECT_EQ(Bytes(record.begin() + 8, record.begin() + 33), payload);
  // The 25 payload bytes end at offset 33, and (25 + 39) >> 5 makes two units, so 31 bytes of
  // padding remain up to offset 64.
  EXPECT_EQ(Bytes(record.begin() + 33, record.begin() + 64), Bytes(31, 0));

  const Bytes wire(record.begin(), record.begin() + 64);
  const Opened refused = Open(&receive0, wire);
  EXPECT_EQ(refused.result, kQelRecordOpenFailed);
  EXPECT_EQ(receive0.lastCode, 640);
  const Opened opened = Open(&receive1, wire);
  EXPECT_EQ(opened.result, 25);
  EXPECT_EQ(opened.payload, payload);
}

TEST_F(QelRecordTest, EverySuiteCarriesAStreamOfRecords) {
  // The sizes include an empty payload, the stream maximum and both sides of a unit boundary: with
  // a 32-byte code, 24 bytes take 95 >> 5 = 2 units and 25 take 96 >> 5 = 3.
  const DWORD sizes[] = {0, 1, 11, 12, 24, 25, 100, 1000, 32704};
  for (BYTE suite : {BYTE{2}, BYTE{3}, BYTE{6}, BYTE{7}}) {
    SCOPED_TRACE(int(suite));
    Link link(suite);
    ASSERT_TRUE(link.ok);
    // The derived size depends on the code length: the 20-byte codes of suites 2 and 6 give 32763
    // >> 5 = 1023 units, the 32-byte codes of suites 3 and 7 give 32775 >> 5 = 1024.
    EXPECT_EQ(link.send->recordUnits, (32704u + 39 + QelSuite[suite].digestBytes) >> 5);
    // The second round makes small records follow the largest one and a control record, so state
    // carried over from either would show.
    for (int round = 0; round < 2; ++round) {
      for (DWORD size : sizes) {
        const Bytes payload = RandomBytes(size);
        const Bytes wire = link.Seal(payload);
        EXPECT_EQ(wire.size(), QelRecordUnits(suite, size) * kQelRecordUnitBytes) << size;
        const Opened opened = Open(link.receive.get(), wire);
        ASSERT_EQ(opened.result, static_cast<int>(size)) << link.receive->lastCode;
        EXPECT_EQ(opened.payload, payload);
        EXPECT_EQ(link.receive->lastLength, size);
      }
      const Bytes control = RandomBytes(4);
      const Bytes wire = link.Seal(control, true);
      EXPECT_EQ(wire.size(), QelRecordUnits(suite, 4) * kQelRecordUnitBytes);
      const Opened opened = Open(link.receive.get(), wire);
      EXPECT_EQ(opened.result, kQelRecordOpenControl);
      EXPECT_EQ(opened.payload, control);
    }
    // Control records use up sequence numbers too. If one side did not count them, the next
    // integrity code would fail.
    EXPECT_EQ(link.send->nextSequence, link.receive->nextSequence);
    EXPECT_EQ(link.receive->failureCount, 0);
  }
}

TEST_F(QelRecordTest, SealedRecordsHideTheirPayload) {
  for (BYTE suite : {BYTE{6}, BYTE{7}}) {
    Link link(suite);
    ASSERT_TRUE(link.ok);
    // A constant payload is the hardest case to hide: a run of 16 equal bytes would show up at
    // once if any stretch of it travelled in clear.
    const Bytes payload(200, 0x41);
    const Bytes first = link.Seal(payload);
    const Bytes second = link.Seal(payload);
    EXPECT_EQ(std::search(first.begin(), first.end(), payload.begin(), payload.begin() + 16),
              first.end());
    // The chaining value runs on: the same payload never seals alike.
    EXPECT_NE(first, second);
  }
  // The integrity-only suites leave the payload readable but pad with random bytes.
  Link integrity(3);
  ASSERT_TRUE(integrity.ok);
  const Bytes payload = RandomBytes(10);
  const Bytes wire = integrity.Seal(payload);
  EXPECT_EQ(Bytes(wire.begin() + 8, wire.begin() + 18), payload);
}

// The integrity code of an integrity-only suite, computed independently: the HMAC key is
// the digest of the first 32 bytes of key material, and the code field holds the sequence
// number while the HMAC runs.
TEST_F(QelRecordTest, IntegrityCodeIsTheHmacOverTheRecordWithTheSequenceNumber) {
  struct Case {
    BYTE suite;
    const EVP_MD* md;
  };
  for (const Case& c : {Case{2, EVP_sha1()}, Case{3, EVP_sha256()}}) {
    // The material is kept by the test so that it can derive the HMAC key itself instead of
    // reading it out of the sender's state.
    const Bytes material = RandomBytes(128);
    Link link(c.suite, kQelRecordStreamMaxLength, material);
    ASSERT_TRUE(link.ok);
    BYTE key[32];
    unsigned int keyLength = 0;
    EVP_Digest(material.data(), 32, key, &keyLength, c.md, nullptr);
    for (DWORD sequence = 1; sequence <= 3; ++sequence) {
      const Bytes wire = link.Seal(RandomBytes(50));
      const std::size_t d = QelSuite[c.suite].digestBytes;
      // The code takes the last d bytes of the record and covers everything before it, padding
      // included. For 50 bytes in suite 2 the record is 96 bytes: payload at 8 to 57, random
      // padding at 58 to 75, code at 76 to 95.
      Bytes check = wire;
      for (std::size_t i = 0; i < d; ++i) {
        // The number is written low byte first and repeated every 4 bytes to fill the field.
        // Record 2 in suite 2 gives 02 00 00 00 five times over.
        check[check.size() - d + i] = static_cast<BYTE>(sequence >> (8 * (i % 4)));
      }
      BYTE mac[32];
      unsigned int macLength = 0;
      HMAC(c.md, key, static_cast<int>(keyLength), check.data(), check.size(), mac, &macLength);
      EXPECT_EQ(Bytes(wire.end() - d, wire.end()), Bytes(mac, mac + d)) << sequence;
    }
  }
}

// ---- The wire form of the enciphering suites, read by an independent model -----------------

// A receiver built from OpenSSL alone and the record layout: keys from the key material
// slots (HMAC key = digest of slot 0; the main and header cipher keys = digest of slots 1
// and 2, cut to the key size), chaining values that start at the ECB encryption of the
// sequence number repeated (3 x the sequence for the header cipher) and run on from record
// to record, CBC over every unit and once more over the first, the unit mix, the first unit
// folded with the last, and the HMAC over the record while its code field holds the
// sequence number. Whatever our code does to be fast, a record must read the same here.
class WireModel {
 public:
  WireModel(BYTE suite, const Bytes& material) {
    const bool aes256 = suite == 7;
    // The digest must be chosen before the first call of Digest, which reads md_. It serves both
    // for deriving the keys and for the HMAC.
    md_ = aes256 ? EVP_sha256() : EVP_sha1();
    const EVP_CIPHER* cbc = aes256 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    const EVP_CIPHER* ecb = aes256 ? EVP_aes_256_ecb() : EVP_aes_128_ecb();
    digestBytes_ = static_cast<std::size_t>(EVP_MD_get_size(md_));
    hmacKey_ = Digest(material.data(), 32);
    const Bytes mainKey = Digest(material.data() + 32, 32);
    const Bytes headerKey = Digest(material.data() + 64, 32);
    // Both ciphers start from the number of the first record, 1, with the header cipher using
    // three times that. The different seeds and keys keep the two chains apart.
    main_ = Start(cbc, ecb, mainKey, 1);
    header_ = Start(cbc, ecb, headerKey, 3);
  }
  ~WireModel() {
    EVP_CIPHER_CTX_free(main_);
    EVP_CIPHER_CTX_free(header_);
  }

  // The next record off the wire: its payload (the 4 bytes of a control record), or an
  // explanation of what did not fit the layout.
  struct Read {
    // When ok is false, why names the first check that failed and the payload is empty; length may
    // already hold what the record claimed.
    bool ok = false;
    WORD length = 0;
    Bytes payload;
    std::string why;
  };
  Read Next(Bytes record) {
    Read out;
    const std::size_t total = record.size();
    // The comma expression sets the reason and then returns out. This is the only refusal that
    // leaves the model unchanged: after the decryption below the chaining values have moved on,
    // and the stream cannot be picked up again.
    if (total == 0 || total % 32 != 0) return out.why = "not whole units", out;
    int n = 0;
    // The context keeps the last ciphertext block as the next chaining value, so records must be
    // passed in the order they were sealed, and each one only once.
    EVP_DecryptUpdate(main_, record.data(), &n, record.data(), static_cast<int>(total));
    // The main cipher has to come off first. The header chain runs over the first unit as it
    // stands after that step, not over the bytes seen on the wire.
    EVP_DecryptUpdate(header_, record.data(), &n, record.data(), 32);
    // The length word is part of the second 32-bit word, which the mix combined with others, so it
    // cannot be read before this.
    Unmix(record.data());
    out.length = static_cast<WORD>(record[6] | record[7] << 8);
    const std::size_t payload = out.length == 65535 ? 4 : out.length;
    // The claimed length must account for the exact size received. Suite 7 with 17 bytes gives (32
    // + 39 + 17) >> 5 = 2 units, so only 64 bytes will do. This check also keeps the payload and
    // code offsets used below inside the record.
    if (((digestBytes_ + 39 + payload) >> 5) * 32 != total) return out.why = "length word does not fit", out;
    // In a one-unit record the first and last unit are the same, so it is neither unmixed twice
    // nor folded; folding it with itself would turn it to zeros.
    if (total >= 64) {
      BYTE* last = record.data() + total - 32;
      // The last unit must be unmixed before it is used, because the fold was made with its
      // unmixed form. Units in between are only deciphered.
      Unmix(last);
      for (int i = 0; i < 32; ++i) record[i] ^= last[i];
      // The length word is left out of the fold, which is what lets a receiver size a record from
      // its first unit alone. The loop above has just spoiled it, so it is put back.
      record[6] = static_cast<BYTE>(out.length);
      record[7] = static_cast<BYTE>(out.length >> 8);
    }
    // Counting starts from 0 and steps before use, so the first record is checked as number 1.
    ++sequence_;
    BYTE* code = record.data() + total - digestBytes_;
    // The received code is saved before the field is overwritten with the sequence number, which
    // is what the field held when the sender ran the HMAC.
    const Bytes received(code, code + digestBytes_);
    for (std::size_t i = 0; i < digestBytes_; ++i) code[i] = static_cast<BYTE>(sequence_ >> (8 * (i % 4)));
    BYTE mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(md_, hmacKey_.data(), static_cast<int>(hmacKey_.size()), record.data(), total, mac, &macLength);
    if (Bytes(mac, mac + digestBytes_) != received) return out.why = "integrity code differs", out;
    out.payload.assign(record.begin() + 8, record.begin() + 8 + static_cast<std::ptrdiff_t>(payload));
    out.ok = true;
    return out;
  }

 private:
  Bytes Digest(const BYTE* data, std::size_t length) {
    BYTE digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data, length, digest, &size, md_, nullptr);
    return Bytes(digest, digest + size);
  }
  static EVP_CIPHER_CTX* Start(const EVP_CIPHER* cbc, const EVP_CIPHER* ecb, const Bytes& digest,
                               DWORD seedFactor) {
    BYTE seed[16], iv[16];
    // The seed is the 32-bit value, low byte first, four times over: for 3 that is 03 00 00 00
    // repeated.
    for (int i = 0; i < 16; ++i) seed[i] = static_cast<BYTE>(seedFactor >> (8 * (i % 4)));
    EVP_CIPHER_CTX* whiten = EVP_CIPHER_CTX_new();
    int n = 0;
    // OpenSSL reads only as many key bytes as the cipher needs. AES-128 takes the first 16 of the
    // 20 bytes of a SHA-1 digest, and AES-256 takes the whole SHA-256 digest.
    EVP_EncryptInit_ex(whiten, ecb, nullptr, digest.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(whiten, 0);
    EVP_EncryptUpdate(whiten, iv, &n, seed, 16);
    EVP_CIPHER_CTX_free(whiten);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, cbc, nullptr, digest.data(), iv);
    // With padding on, OpenSSL would hold back the last block until a final call. Records are
    // whole units, so each update must return every byte it was given.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return ctx;
  }
  // The inverse of the sender's mix of the eight 32-bit words of a unit.
  static void Unmix(BYTE* unit) {
    std::uint32_t w[8];
    std::memcpy(w, unit, sizeof w);
    // The results go to a second array because each word depends on the old values of others. Even
    // and odd words never mix. The sender's step follows from these equations: for example, w[2]
    // is x[2] ^ x[4] ^ x[6].
    const std::uint32_t x[8] = {w[0] ^ w[4] ^ w[6], w[1] ^ w[5] ^ w[7], w[2] ^ w[4] ^ w[6],
                                w[3] ^ w[5] ^ w[7], w[4] ^ w[2],        w[5] ^ w[3],
                                w[6] ^ w[2],        w[7] ^ w[3]};
    std::memcpy(unit, x, sizeof x);
  }

  const EVP_MD* md_;
  std::size_t digestBytes_;
  Bytes hmacKey_;
  EVP_CIPHER_CTX* main_ = nullptr;
  EVP_CIPHER_CTX* header_ = nullptr;
  DWORD sequence_ = 0;
};

// Generated records of every size class, sealed one after another (so the chaining values
// run on), read back by the model.
TEST_F(QelRecordTest, EncipheredRecordsFollowTheWireLayout) {
  std::mt19937 engine(42);
  for (BYTE suite : {BYTE{6}, BYTE{7}}) {
    SCOPED_TRACE(int(suite));
    const Bytes material = RandomBytes(128, suite);
    Link link(suite, kQelRecordStreamMaxLength, material);
    ASSERT_TRUE(link.ok);
    WireModel model(suite, material);
    for (int round = 0; round < 60; ++round) {
      // Rounds 3, 10, 17 and so on are control records. Of the others, round 9 has the maximum
      // size, round 12 up to 8191 bytes and round 13 up to 199.
      const bool control = round % 7 == 3;
      const DWORD size = round % 10 == 9 ? kQelRecordStreamMaxLength
                                         : round % 3 == 0 ? engine() % 8192 : engine() % 200;
      const Bytes payload = RandomBytes(control ? 4 : size, engine());
      const Bytes wire = link.Seal(payload, control);
      const WireModel::Read read = model.Next(wire);
      // One misread record puts the chains out of step, so the test stops here rather than report
      // every later record as well.
      ASSERT_TRUE(read.ok) << read.why << " at record " << round << ", " << payload.size() << " bytes";
      EXPECT_EQ(read.length, control ? kQelRecordControl : size);
      EXPECT_EQ(read.payload, payload);
    }
  }
}

// Records sealed once and kept: the receiving side must open exactly these bytes, and the
// model must read them too (which pins the model to the same wire).
struct PinnedRecord {
  const char* wire;
  const char* payload;  // hex; a control record's 4 bytes
  bool control;
};
struct PinnedStream {
  BYTE suite;
  std::vector<PinnedRecord> records;
};

Bytes PinnedMaterial() {
  Bytes material(128);
  // The formula is part of the pinned data: byte 0 is 3, byte 1 is 10, and byte 37 is 262 cut to
  // 6. Changing it would make the kept records unreadable.
  for (std::size_t i = 0; i < material.size(); ++i) material[i] = static_cast<BYTE>(i * 7 + 3);
  return material;
}

// Order matters within a stream: the first entry is record 1 and each later one depends on the
// chains left by those before it. Both streams carry payloads of 17, 4 and 40 bytes. The control
// record takes two units in suite 7 but one in suite 6, whose code is 12 bytes shorter.
const PinnedStream kPinnedStreams[] = {
    {7,
     {
         {"c9afbf1aa97870f8e3dedb76abd9fe37778574dd2f1828b518623aa528e6b7d838279b7dfbcf9b6577b7f51282d9ea04"
          "1dc9ece9ecac7eb9379ea1dc247d9574",
          "70696e6e6564207265636f7264206f6e65", false},
         {"021760c72c47e8e38925fa92bc51ec4d4c68b4cfbea113c3ac906c543cecd1808b3f0c6f0a412a1d5e017f2a0d50bfdb"
          "78b88c330a82d07413638af0bea74cdd",
          "78563412", true},
         {"4c0cbc94ed3f4351cf5dd170f06ce8be968c0a2b718a79b65523371fce831f9695451599da533265192aa626a6c4c329"
          "d6666f91691e93c9f2e0aee65beab16e03438ec9a3c361375a2f49037fb90e4f3836279a65f6f04a602c2f84d2d0a9d4",
          "6a98f983b8c80015fd93ca6bf9a98a9577a6e094ac5da78ef81a51da964202bf3c81b35a45686e61", false},
    }},
    {6,
     {
         {"6f4dc72167d5f785d17ef0207fd568dafdd1188545890fefb7955428cd0b3aaea62e9fbc2a2a64623b48268bc263f398"
          "af4d0d12a696399731ddfd0b7e9c9545",
          "70696e6e6564207265636f7264206f6e65", false},
         {"c525cb1150dd8d9485ce1202c3d791b96847e189551ad5bd44e9e6050fa50a37",
          "78563412", true},
         {"00dbe88b225f5ed6f38e3f78cf3e82582e42b1700fb1bb5175132bad6a6728abf565c85c463596573f83c02d5284ab22"
          "5f71013124e226ceaac9329a62e03ae4bce16ba9055ab48376cbaebe32b1565e5a54eb0ab40e3bc003994f88d6fc473c",
          "6a98f983b8c80015fd93ca6bf9a98a9577a6e094ac5da78ef81a51da964202bf3c81b35a45686e61", false},
    }},
};

TEST_F(QelRecordTest, PinnedRecordsStillOpen) {
  for (const PinnedStream& stream : kPinnedStreams) {
    SCOPED_TRACE(int(stream.suite));
    ASSERT_FALSE(stream.records.empty());
    Link link(stream.suite, kQelRecordStreamMaxLength, PinnedMaterial());
    ASSERT_TRUE(link.ok);
    WireModel model(stream.suite, PinnedMaterial());
    for (const PinnedRecord& r : stream.records) {
      const Bytes wire = FromHex(r.wire);
      const Opened opened = Open(link.receive.get(), wire);
      EXPECT_EQ(opened.result, r.control ? kQelRecordOpenControl : int(FromHex(r.payload).size()))
          << link.receive->lastCode;
      EXPECT_EQ(Hex(opened.payload), r.payload);
      const WireModel::Read read = model.Next(wire);
      EXPECT_TRUE(read.ok) << read.why;
      EXPECT_EQ(Hex(read.payload), r.payload);
    }
  }
}

TEST_F(QelRecordTest, OtherKeysCannotOpen) {
  for (BYTE suite : {BYTE{2}, BYTE{3}, BYTE{6}, BYTE{7}}) {
    // The default argument is evaluated for each Link separately, so the two links draw their key
    // material independently.
    Link a(suite), b(suite);
    ASSERT_TRUE(a.ok && b.ok);
    const Opened opened = Open(b.receive.get(), a.Seal(RandomBytes(40)));
    EXPECT_LT(opened.result, 0) << int(suite);
    EXPECT_TRUE(opened.payload.empty());
  }
}

// Damage a record can meet on the way; none may be accepted.
enum class RecordDamage {
  FlipFirstByte,
  FlipLength,
  FlipMiddle,
  FlipCode,
  FlipLastByte,
  CutLastUnit,
  CutIntoNext,
  Replay,
  Reorder
};

const char* Name(RecordDamage d) {
  switch (d) {
    case RecordDamage::FlipFirstByte: return "flip first byte";
    case RecordDamage::FlipLength: return "flip length word";
    case RecordDamage::FlipMiddle: return "flip middle";
    case RecordDamage::FlipCode: return "flip integrity code";
    case RecordDamage::FlipLastByte: return "flip last byte";
    case RecordDamage::CutLastUnit: return "cut last unit";
    case RecordDamage::CutIntoNext: return "cut, next record follows";
    case RecordDamage::Replay: return "replay";
    case RecordDamage::Reorder: return "reorder";
  }
  return "?";
}

TEST_F(QelRecordTest, DamagedCutRepeatedOrReorderedRecordsAreRefused) {
  const RecordDamage damages[] = {
      RecordDamage::FlipFirstByte, RecordDamage::FlipLength,   RecordDamage::FlipMiddle,
      RecordDamage::FlipCode,      RecordDamage::FlipLastByte, RecordDamage::CutLastUnit,
      RecordDamage::CutIntoNext,   RecordDamage::Replay,       RecordDamage::Reorder};
  for (BYTE suite : {BYTE{2}, BYTE{3}, BYTE{6}, BYTE{7}}) {
    // One byte gives a single unit in suites 2 and 6 and two units in suites 3 and 7. The other
    // sizes give records of three units or more, where first, middle and last differ.
    for (DWORD size : {1u, 60u, 1000u}) {
      for (RecordDamage damage : damages) {
        SCOPED_TRACE(testing::Message() << "suite " << int(suite) << ", " << size << " bytes, "
                                        << Name(damage));
        // Each case needs a new link, since a refusal changes the receiver's failure count and may
        // move its chaining values.
        Link link(suite);
        ASSERT_TRUE(link.ok);
        const Bytes p1 = RandomBytes(size), p2 = RandomBytes(size);
        const Bytes r1 = link.Seal(p1);
        const Bytes r2 = link.Seal(p2);
        const std::size_t d = QelSuite[suite].digestBytes;
        Bytes wire = r1;
        switch (damage) {
          case RecordDamage::FlipFirstByte: wire[0] ^= 0x01; break;
          case RecordDamage::FlipLength: wire[6] ^= 0x01; break;
          // In a 1-byte record of suite 2 or 3 the middle falls inside the integrity code; the
          // longer sizes are the ones that damage the payload itself.
          case RecordDamage::FlipMiddle: wire[wire.size() / 2] ^= 0x20; break;
          case RecordDamage::FlipCode: wire[wire.size() - d] ^= 0x80; break;
          case RecordDamage::FlipLastByte: wire.back() ^= 0x01; break;
          case RecordDamage::CutLastUnit: wire.resize(wire.size() - kQelRecordUnitBytes); break;
          case RecordDamage::CutIntoNext:
            wire.resize(wire.size() - kQelRecordUnitBytes);
            // The next record's bytes slide into the place of the missing unit, so the receiver
            // finds enough data and must notice that it is the wrong data.
            wire.insert(wire.end(), r2.begin(), r2.end());
            break;
          case RecordDamage::Replay:
          case RecordDamage::Reorder: break;
        }
        if (damage == RecordDamage::Replay) {
          // The first delivery must succeed, or the refusal of the second would prove nothing
          // about repetition.
          ASSERT_EQ(Open(link.receive.get(), r1).result, static_cast<int>(size));
          wire = r1;
        } else if (damage == RecordDamage::Reorder) {
          wire = r2;
        }
        const Opened opened = Open(link.receive.get(), wire);
        EXPECT_LT(opened.result, 0);
        // A control record also has a negative result, so the check above would let one pass. The
        // empty payload shows that nothing was accepted.
        EXPECT_TRUE(opened.payload.empty());
        // In suites 2 and 3 only the sequence number inside the code exposes a repeat, so the code
        // is known. In suites 6 and 7 the chains have moved on as well, and a garbled length may
        // be refused before the integrity check.
        if (damage == RecordDamage::Replay && suite <= 3) {
          EXPECT_EQ(link.receive->lastCode, 662);
        }
      }
    }
  }
}

TEST_F(QelRecordTest, RepeatedIntegrityFailuresStopTheState) {
  // Suite 2 has no chaining value to disturb, so the same bad record can be offered many times and
  // the genuine one still opens afterwards. That also shows that a failure does not use up a
  // sequence number.
  Link link(2);
  ASSERT_TRUE(link.ok);
  const Bytes good = link.Seal(RandomBytes(30));
  Bytes bad = good;
  bad.back() ^= 1;
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Open(link.receive.get(), bad).result, -2);
  EXPECT_EQ(link.receive->failureCount, 50);
  EXPECT_EQ(link.receive->error, 662);
  // One success halves the count.
  ASSERT_EQ(Open(link.receive.get(), good).result, 30);
  EXPECT_EQ(link.receive->failureCount, 25);

  const Bytes next = link.Seal(RandomBytes(30));
  bad = next;
  bad.back() ^= 1;
  // The count resumes at 25, so these 75 failures bring it to exactly 100, which is still
  // tolerated. The next one stops the state with 680.
  for (int i = 25; i < 100; ++i) ASSERT_EQ(Open(link.receive.get(), bad).result, -2);
  EXPECT_TRUE(link.receive->active);
  EXPECT_EQ(Open(link.receive.get(), bad).result, -2);  // the 101st
  EXPECT_FALSE(link.receive->active);
  EXPECT_EQ(link.receive->lastCode, 680);
  // Stopped for good: even the genuine record is refused.
  EXPECT_EQ(Open(link.receive.get(), next).result, -2);
  EXPECT_EQ(link.receive->lastCode, 612);
}

TEST_F(QelRecordTest, LengthsAboveTheMaximumAreRefused) {
  Link link(7, 100);
  ASSERT_TRUE(link.ok);
  EXPECT_EQ(link.send->recordUnits, (100u + 39 + 32) >> 5);
  Bytes record = RecordBuffer(10);
  // The buffer has room for ten units, so the refusal comes from the agreed maximum of 100 and not
  // from lack of space.
  EXPECT_EQ(QelRecordSeal(link.send.get(), record.data(), 101), 0u);
  EXPECT_EQ(link.send->lastCode, 660);

  // A first unit that claims more than the maximum is refused at the peek.
  QelRecordKey plain{};
  ASSERT_TRUE(QelRecordKeyInit(&plain, 0, 100, 1));
  Bytes unit(32, 0);
  // Byte 6 is the low byte of the length word, so the unit claims 101 bytes, one more than
  // allowed.
  unit[6] = 101;
  EXPECT_EQ(QelRecordPeek(&plain, unit.data()), 0u);
  EXPECT_EQ(plain.lastCode, 660);
  EXPECT_EQ(plain.failureCount, 1);
  // A refused unit is overwritten with 0x5A, so the caller cannot go on using its contents by
  // mistake.
  EXPECT_EQ(unit, Bytes(32, 0x5A));
}

TEST_F(QelRecordTest, SequenceNumbersRunOut) {
  Link link(3);
  ASSERT_TRUE(link.ok);
  // Both sides are moved to the last usable number, since sealing that many records would take too
  // long. Exactly one more record can be sealed and opened.
  link.send->nextSequence = kQelRecordSequenceLimit - 1;
  link.receive->nextSequence = kQelRecordSequenceLimit - 1;
  const Bytes last = link.Seal(RandomBytes(5));
  Bytes record = RecordBuffer(2);
  EXPECT_EQ(QelRecordSeal(link.send.get(), record.data(), 5), 0u);
  EXPECT_EQ(link.send->lastCode, 661);
  EXPECT_EQ(Open(link.receive.get(), last).result, 5);
  EXPECT_EQ(Open(link.receive.get(), last).result, -2);
  // The same record again is refused with 661, not 662: the exhausted numbering is noticed before
  // the integrity code is compared.
  EXPECT_EQ(link.receive->lastCode, 661);
}

TEST_F(QelRecordTest, InstallRefusesBadSuitesSizesAndSecondInstalls) {
  const Bytes material = RandomBytes(128);
  struct Case {
    BYTE suite;
    DWORD units;
    WORD maxLength;
    WORD code;
  };
  // Suites 4, 8 and 16 cannot be installed. The rest fail on size: neither size given, both given,
  // a maximum below 4, and one unit in suite 7, where 32 - 32 - 8 leaves no room for a payload.
  const Case cases[] = {
      {4, 0, 100, 613},  {8, 0, 100, 613},  {16, 0, 100, 613}, {7, 0, 0, 613},
      {7, 10, 100, 613}, {7, 0, 3, 613},    {7, 1, 0, 613},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.suite) << "/" << c.units << "/" << c.maxLength);
    auto state = std::make_unique<QelRecordKey>();
    std::memset(state.get(), 0, sizeof(QelRecordKey));
    state->recordUnits = c.units;
    state->maxLength = c.maxLength;
    Bytes copy = material;
    EXPECT_FALSE(QelRecordKeyInstall(state.get(), copy.data(), c.suite));
    EXPECT_EQ(state->error, c.code);
    EXPECT_FALSE(state->active || state->keyed);
    QelRecordKeyFree(state.get());
  }

  // Sized by units: the maximum length follows.
  auto byUnits = std::make_unique<QelRecordKey>();
  std::memset(byUnits.get(), 0, sizeof(QelRecordKey));
  byUnits->recordUnits = 1024;
  Bytes copy = material;
  ASSERT_TRUE(QelRecordKeyInstall(byUnits.get(), copy.data(), 7));
  // The units must also hold the 32-byte code and the 8-byte header, which leaves 32728 bytes.
  EXPECT_EQ(byUnits->maxLength, 1024 * 32 - 32 - 8);
  copy = material;
  EXPECT_FALSE(QelRecordKeyInstall(byUnits.get(), copy.data(), 7));
  EXPECT_EQ(byUnits->lastCode, 614);
  EXPECT_TRUE(byUnits->active);  // the working keys stay
  QelRecordKeyFree(byUnits.get());
}

TEST_F(QelRecordTest, ClearWipesTheKeysAndAllowsANewInstall) {
  Link link(7);
  ASSERT_TRUE(link.ok);
  QelRecordKey* state = link.send.get();
  QelRecordKeyClear(state);
  EXPECT_FALSE(state->active || state->keyed);
  EXPECT_EQ(state->suite, 0);
  const BYTE* area = state->hmac;
  // The range depends on the order of the members: whatever lies from hmac up to headerFiller has
  // to be wiped, so a key field moved outside it would no longer be checked here.
  const std::size_t areaBytes = offsetof(QelRecordKey, headerFiller) - offsetof(QelRecordKey, hmac);
  EXPECT_EQ(Bytes(area, area + areaBytes), Bytes(areaBytes, 0x5A));
  Bytes record = RecordBuffer(2);
  EXPECT_EQ(QelRecordSeal(state, record.data(), 5), 0u);
  EXPECT_EQ(state->lastCode, 612);

  // Installed anew, the stream starts over at record 1 under the new keys.
  const Bytes material = RandomBytes(128);
  Bytes copy = material;
  // The first install derived recordUnits from maxLength, which is still set. With both sizes
  // given the new install would be refused, so the derived one is cleared.
  state->recordUnits = 0;
  ASSERT_TRUE(QelRecordKeyInstall(state, copy.data(), 7));
  auto receive = std::make_unique<QelRecordKey>();
  std::memset(receive.get(), 0, sizeof(QelRecordKey));
  receive->maxLength = kQelRecordStreamMaxLength;
  copy = material;
  ASSERT_TRUE(QelRecordKeyInstallReceive(receive.get(), copy.data(), 7));
  const Bytes payload = RandomBytes(77);
  // The link's own receiver still holds the old keys, so a separate one with the new material
  // reads what the reinstalled sender seals.
  const Opened opened = Open(receive.get(), link.Seal(payload));
  EXPECT_EQ(opened.payload, payload);
  QelRecordKeyFree(receive.get());
}

TEST(QelRecordSuites, StreamLevelsOfEachChoice) {
  struct Case {
    DWORD choice;
    BYTE level4, level8, level12;
  };
  // Choices outside 2 to 7 give suite 0 at each level, and suite 0 refuses data, so an unknown
  // choice cannot carry a payload. Choice 5 shows the levels at work: suite 2 at levels 4 and 8,
  // suite 7 at level 12.
  const Case cases[] = {
      {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 1, 1, 1}, {3, 2, 2, 3}, {4, 1, 1, 7},
      {5, 2, 2, 7}, {6, 6, 6, 7}, {7, 7, 7, 7}, {8, 0, 0, 0}, {31, 0, 0, 0}, {1000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QelSuiteForStream(c.choice, 4), c.level4) << c.choice;
    EXPECT_EQ(QelSuiteForStream(c.choice, 8), c.level8) << c.choice;
    EXPECT_EQ(QelSuiteForStream(c.choice, 12), c.level12) << c.choice;
    // A level other than the three in the table, here 5, gives suite 0 even for choice 7, which
    // gives suite 7 at the levels in the table.
    EXPECT_EQ(QelSuiteForStream(c.choice, 5), 0) << c.choice;
  }
}

}  // namespace
