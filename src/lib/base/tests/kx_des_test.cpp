/*
 * Checks single-block DES against known answers. The path under test has two steps: DesKey turns
 * eight key bytes and a direction into a schedule, then DesBlock runs one block through that
 * schedule. Cipher wraps both steps for 64-bit numbers, so the tables can hold keys and blocks as
 * plain integers. The known-answer tests go through the tables in both directions; the others
 * check parity bits, a shared input and output buffer, and threads that work under different keys.
 */
#include "lib/base/kx_des.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

// Expected values come from NIST's known-answer tables (SP 800-17: variable plaintext and
// variable key) and from `openssl enc -des-ecb -nopad -provider legacy`.

namespace {

// Keys and blocks are numbers whose top byte is byte 0 of the array. The schedule lives on this
// call's stack, so concurrent calls share no state through this helper.
std::uint64_t Cipher(std::uint64_t key, std::uint64_t block, int direction) {
  std::uint8_t keyBytes[8];
  std::uint8_t in[8];
  std::uint8_t out[8];
  for (int i = 0; i < 8; ++i) {
    // The shift runs from 56 down to 0 and the cast keeps the low eight bits. For key
    // 0x0123456789ABCDEF and i = 1, the shift by 48 leaves 0x0123 and the cast 0x23.
    keyBytes[i] = static_cast<std::uint8_t>(key >> (56 - 8 * i));
    in[i] = static_cast<std::uint8_t>(block >> (56 - 8 * i));
  }
  KxDesSchedule schedule;
  // The direction is fixed here, as DesBlock takes none; a schedule has to be keyed before its
  // first block.
  DesKey(&schedule, keyBytes, direction);
  DesBlock(&schedule, in, out);
  std::uint64_t result = 0;
  // Undoes the split above: out[0] is shifted seven more times and ends in the top eight bits.
  for (int i = 0; i < 8; ++i) result = (result << 8) | out[i];
  return result;
}

// Ciphertexts of the plaintexts with one bit set, from the top bit down, under the key
// 0101010101010101.
const std::uint64_t kVariablePlaintext[64] = {
    0x95F8A5E5DD31D900ull, 0xDD7F121CA5015619ull, 0x2E8653104F3834EAull, 0x4BD388FF6CD81D4Full,
    0x20B9E767B2FB1456ull, 0x55579380D77138EFull, 0x6CC5DEFAAF04512Full, 0x0D9F279BA5D87260ull,
    0xD9031B0271BD5A0Aull, 0x424250B37C3DD951ull, 0xB8061B7ECD9A21E5ull, 0xF15D0F286B65BD28ull,
    0xADD0CC8D6E5DEBA1ull, 0xE6D5F82752AD63D1ull, 0xECBFE3BD3F591A5Eull, 0xF356834379D165CDull,
    0x2B9F982F20037FA9ull, 0x889DE068A16F0BE6ull, 0xE19E275D846A1298ull, 0x329A8ED523D71AECull,
    0xE7FCE22557D23C97ull, 0x12A9F5817FF2D65Dull, 0xA484C3AD38DC9C19ull, 0xFBE00A8A1EF8AD72ull,
    0x750D079407521363ull, 0x64FEED9C724C2FAFull, 0xF02B263B328E2B60ull, 0x9D64555A9A10B852ull,
    0xD106FF0BED5255D7ull, 0xE1652C6B138C64A5ull, 0xE428581186EC8F46ull, 0xAEB5F5EDE22D1A36ull,
    0xE943D7568AEC0C5Cull, 0xDF98C8276F54B04Bull, 0xB160E4680F6C696Full, 0xFA0752B07D9C4AB8ull,
    0xCA3A2B036DBC8502ull, 0x5E0905517BB59BCFull, 0x814EEB3B91D90726ull, 0x4D49DB1532919C9Full,
    0x25EB5FC3F8CF0621ull, 0xAB6A20C0620D1C6Full, 0x79E90DBC98F92CCAull, 0x866ECEDD8072BB0Eull,
    0x8B54536F2F3E64A8ull, 0xEA51D3975595B86Bull, 0xCAFFC6AC4542DE31ull, 0x8DD45A2DDF90796Cull,
    0x1029D55E880EC2D0ull, 0x5D86CB23639DBEA9ull, 0x1D1CA853AE7C0C5Full, 0xCE332329248F3228ull,
    0x8405D1ABE24FB942ull, 0xE643D78090CA4207ull, 0x48221B9937748A23ull, 0xDD7C0BBD61FAFD54ull,
    0x2FBC291A570DB5C4ull, 0xE07C30D7E4E26E12ull, 0x0953E2258E8E90A1ull, 0x5B711BC4CEEBF2EEull,
    0xCC083F1E6D9E85F6ull, 0xD2FD8867D50D2DFEull, 0x06E7EA22CE92708Full, 0x166B40B44ABA4BD6ull,
};

// The plaintext is zero throughout this table, so a row needs just the key and the ciphertext.
struct KeyCase {
  std::uint64_t key;
  std::uint64_t cipher;  // of the zero block
};

// One key bit set (parity bits adjusted to odd), the plaintext zero.
const KeyCase kVariableKey[] = {
    {0x8001010101010101ull, 0x95A8D72813DAA94Dull},
    {0x4001010101010101ull, 0x0EEC1487DD8C26D5ull},
    {0x2001010101010101ull, 0x7AD16FFB79C45926ull},
    {0x1001010101010101ull, 0xD3746294CA6A6CF3ull},
    {0x0801010101010101ull, 0x809F5F873C1FD761ull},
    {0x0401010101010101ull, 0xC02FAFFEC989D1FCull},
    {0x0201010101010101ull, 0x4615AA1D33E72F10ull},
    {0x0180010101010101ull, 0x2055123350C00858ull},
    {0x0140010101010101ull, 0xDF3B99D6577397C8ull},
    {0x0120010101010101ull, 0x31FE17369B5288C9ull},
    {0x0110010101010101ull, 0xDFDD3CC64DAE1642ull},
    {0x0108010101010101ull, 0x178C83CE2B399D94ull},
    {0x0104010101010101ull, 0x50F636324A9B7F80ull},
    {0x0102010101010101ull, 0xA8468EE3BC18F06Dull},
    {0x0101800101010101ull, 0xA2DC9E92FD3CDE92ull},
    {0x0101400101010101ull, 0xCAC09F797D031287ull},
    {0x0101200101010101ull, 0x90BA680B22AEB525ull},
    {0x0101100101010101ull, 0xCE7A24F350E280B6ull},
    {0x0101080101010101ull, 0x882BFF0AA01A0B87ull},
    {0x0101040101010101ull, 0x25610288924511C2ull},
    {0x0101020101010101ull, 0xC71516C29C75D170ull},
    {0x0101018001010101ull, 0x5199C29A52C9F059ull},
    {0x0101014001010101ull, 0xC22F0A294A71F29Full},
    {0x0101012001010101ull, 0xEE371483714C02EAull},
    {0x0101011001010101ull, 0xA81FBD448F9E522Full},
    {0x0101010801010101ull, 0x4F644C92E192DFEDull},
    {0x0101010401010101ull, 0x1AFA9A66A6DF92AEull},
    {0x0101010201010101ull, 0xB3C1CC715CB879D8ull},
    {0x0101010180010101ull, 0x19D032E64AB0BD8Bull},
    {0x0101010140010101ull, 0x3CFAA7A7DC8720DCull},
    {0x0101010120010101ull, 0xB7265F7F447AC6F3ull},
    {0x0101010110010101ull, 0x9DB73B3C0D163F54ull},
    {0x0101010108010101ull, 0x8181B65BABF4A975ull},
    {0x0101010104010101ull, 0x93C9B64042EAA240ull},
    {0x0101010102010101ull, 0x5570530829705592ull},
    {0x0101010101800101ull, 0x8638809E878787A0ull},
    {0x0101010101400101ull, 0x41B9A79AF79AC208ull},
    {0x0101010101200101ull, 0x7A9BE42F2009A892ull},
    {0x0101010101100101ull, 0x29038D56BA6D2745ull},
    {0x0101010101080101ull, 0x5495C6ABF1E5DF51ull},
    {0x0101010101040101ull, 0xAE13DBD561488933ull},
    {0x0101010101020101ull, 0x024D1FFA8904E389ull},
    {0x0101010101018001ull, 0xD1399712F99BF02Eull},
    {0x0101010101014001ull, 0x14C1D7C1CFFEC79Eull},
    {0x0101010101012001ull, 0x1DE5279DAE3BED6Full},
    {0x0101010101011001ull, 0xE941A33F85501303ull},
    {0x0101010101010801ull, 0xDA99DBBC9A03F379ull},
    {0x0101010101010401ull, 0xB7FC92F91D8E92E9ull},
    {0x0101010101010201ull, 0xAE8E5CAA3CA04E85ull},
    {0x0101010101010180ull, 0x9CC62DF43B6EED74ull},
    {0x0101010101010140ull, 0xD863DBB5C59A91A0ull},
    {0x0101010101010120ull, 0xA1AB2190545B91D7ull},
    {0x0101010101010110ull, 0x0875041E64C570F7ull},
    {0x0101010101010108ull, 0x5A594528BEBEF1CCull},
    {0x0101010101010104ull, 0xFCDB3291DE21F0C0ull},
    {0x0101010101010102ull, 0x869EFD7F9F265A09ull},
};

struct PairCase {
  std::uint64_t key;
  std::uint64_t plain;
  std::uint64_t cipher;
};

// The thread test picks rows by thread number modulo the table size. With eight rows and eight
// threads each thread has its own key; a shorter table would make some of them share one.
const PairCase kPairs[] = {
    {0x0123456789ABCDEFull, 0x4E6F772069732074ull, 0x3FA40E8A984D4815ull},
    {0x7CA110454A1A6E57ull, 0x01A1D6D039776742ull, 0x690F5B0D9A26939Bull},
    {0x133457799BBCDFF1ull, 0x0123456789ABCDEFull, 0x85E813540F0AB405ull},
    {0xF2A74DE452E6B438ull, 0x6513270E269E0D37ull, 0x391BBCCB4492FC51ull},
    {0x0C5C7FD0A6A3A450ull, 0xD23F0824128B2F33ull, 0x57A4490E488DD87Aull},
    {0x1818E811892F902Bull, 0x9531985D5D9DC9F8ull, 0x1C83B420F9B5AC73ull},
    {0xE8E25D940ED90475ull, 0x36F675CC81E74EF5ull, 0x39CEE5C11CDB1C39ull},
    {0x1600A35A099950D8ull, 0x6B0D549B6F03675Aull, 0x2850D47958DFD9ECull},
};

TEST(DesTest, VariablePlaintextKnownAnswers) {
  for (int bit = 0; bit < 64; ++bit) {
    // The table starts at the top bit, so index 0 is the plaintext 0x8000000000000000 and index 63
    // is 1.
    const std::uint64_t plain = std::uint64_t{1} << (63 - bit);
    EXPECT_EQ(Cipher(0x0101010101010101ull, plain, kKxDesEncrypt), kVariablePlaintext[bit]) << bit;
    // Decrypts the table's ciphertext, not the result of the line above, so a mistake that cancels
    // itself out in a round trip still fails.
    EXPECT_EQ(Cipher(0x0101010101010101ull, kVariablePlaintext[bit], kKxDesDecrypt), plain) << bit;
  }
}

TEST(DesTest, VariableKeyKnownAnswers) {
  // There are 56 rows, seven for each key byte, because the lowest bit of a byte is parity.
  // Setting a key bit clears that parity bit: 0x01 becomes 0x80, which again has an odd number of
  // ones.
  for (const KeyCase& c : kVariableKey) {
    EXPECT_EQ(Cipher(c.key, 0, kKxDesEncrypt), c.cipher) << std::hex << c.key;
    EXPECT_EQ(Cipher(c.key, c.cipher, kKxDesDecrypt), 0u) << std::hex << c.key;
  }
}

TEST(DesTest, KeyAndPlaintextPairs) {
  for (const PairCase& c : kPairs) {
    EXPECT_EQ(Cipher(c.key, c.plain, kKxDesEncrypt), c.cipher) << std::hex << c.key;
    EXPECT_EQ(Cipher(c.key, c.cipher, kKxDesDecrypt), c.plain) << std::hex << c.key;
  }
}

TEST(DesTest, ParityBitsOfTheKeyAreIgnored) {
  for (const PairCase& c : kPairs) {
    // The mask flips the lowest bit of each key byte, so 0x01 becomes 0x00 and 0x23 becomes 0x22,
    // while the 56 bits that DES uses stay as they were.
    EXPECT_EQ(Cipher(c.key ^ 0x0101010101010101ull, c.plain, kKxDesEncrypt), c.cipher);
  }
}

TEST(DesTest, InputAndOutputMayBeTheSameBytes) {
  const std::uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::uint8_t block[8] = {'N', 'o', 'w', ' ', 'i', 's', ' ', 't'};
  KxDesSchedule schedule;
  DesKey(&schedule, key, kKxDesEncrypt);
  // Input and output are the same array here. An implementation that wrote output bytes before it
  // had read the whole block would pass the tests that use Cipher, which has separate arrays, and
  // fail this one.
  DesBlock(&schedule, block, block);
  const std::uint8_t expected[8] = {0x3F, 0xA4, 0x0E, 0x8A, 0x98, 0x4D, 0x48, 0x15};
  EXPECT_EQ(std::memcmp(block, expected, 8), 0);
}

// Each thread keeps re-keying and enciphering under its own key; with one schedule for
// the whole process, another thread's key would show up in the results.
TEST(DesTest, ConcurrentCallersWithDifferentKeysKeepTheirOwnResults) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  // Holds the threads back until all eight have arrived, so that their rounds overlap. Without it,
  // early threads could finish before the last one starts.
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const PairCase& c = kPairs[t % std::size(kPairs)];
      // Odd threads decrypt, so schedules of both directions are in use at the same time.
      const int direction = t % 2 ? kKxDesDecrypt : kKxDesEncrypt;
      const std::uint64_t in = direction == kKxDesEncrypt ? c.plain : c.cipher;
      const std::uint64_t expected = direction == kKxDesEncrypt ? c.cipher : c.plain;
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        // Each round keys a new schedule, which gives another thread's keying many chances to
        // interfere. Mismatches are counted in an atomic and judged once after the threads have
        // ended.
        if (Cipher(c.key, in, direction) != expected) wrong.fetch_add(1);
      }
    });
  }
  // The threads hold references to start and wrong, so they must end before these locals go away
  // and before the count is read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
