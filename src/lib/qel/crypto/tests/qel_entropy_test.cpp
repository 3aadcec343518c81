/*
 * Tests the sources that seed the generator by calling them directly: the system readings, the
 * software source and the processor's own generator. PrngCspLoad looks for the last two, so a test
 * that depends on which of them exist releases or hides them first, then loads, then checks the
 * source calls and the captured trace.
 */
#include "lib/qel/crypto/qel_entropy.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using qel_test::StartTraceCapture;
using qel_test::Trace;

// The sources are process-wide and a running generator reseeds from them, so every test
// leaves them found again.
class PrngEntropyTest : public ::testing::Test {
 protected:
  void SetUp() override { previousSink_ = StartTraceCapture(); }
  void TearDown() override {
    pgr::base::SetTraceSink(previousSink_);
    // Unhiding comes before the load, since a load made while the hardware is hidden finds the
    // software source alone.
    PrngHideHardwareForTest(false);
    PrngCspLoad();
  }
  pgr::base::TraceSink previousSink_ = nullptr;
};

std::uint32_t WordAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

TEST_F(PrngEntropyTest, SystemReadingsTakeOneRoundPer180Bytes) {
  struct Case {
    DWORD length;
    DWORD rounds;
  };
  // The rounds are the length divided by 180, rounded up: 1024 is five full pieces and 124 bytes
  // more, so 6.
  for (const Case c : {Case{1, 1}, Case{180, 1}, Case{181, 2}, Case{360, 2}, Case{1024, 6}}) {
    SCOPED_TRACE(c.length);
    std::vector<unsigned char> buffer(c.length + 8, 0xEE);
    ASSERT_TRUE(PrngSourceSystem(buffer.data(), c.length));
    EXPECT_EQ(PrngSourceSystemRoundsForTest(), c.rounds);
    // Nothing past the request is written.
    for (std::size_t i = c.length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
  }
}

TEST_F(PrngEntropyTest, SystemReadingsAccumulateOverRounds) {
  std::vector<unsigned char> bytes(360);
  ASSERT_TRUE(PrngSourceSystem(bytes.data(), 360));
  const auto pid = static_cast<std::uint32_t>(getpid());
  const auto tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
  // The first piece carries one reading of each, the second the sum of two.
  EXPECT_EQ(WordAt(bytes, 11 * 4), pid);
  EXPECT_EQ(WordAt(bytes, 12 * 4), tid);
  // Doubling in unsigned 32-bit arithmetic wraps just as the summed word does, so a large id still
  // compares equal.
  EXPECT_EQ(WordAt(bytes, 180 + 11 * 4), 2 * pid);
  EXPECT_EQ(WordAt(bytes, 180 + 12 * 4), 2 * tid);
  EXPECT_EQ(WordAt(bytes, 20 * 4), 0u);  // word 20 is never read
  // Word 0: one per call plus the calendar seconds each round.
  const std::uint32_t first = WordAt(bytes, 0);
  const std::uint32_t second = WordAt(bytes, 180);
  // The difference is what the second round added. A first word of 31 accepts 29 to 31, which
  // leaves room for the clock to move between rounds.
  EXPECT_GE(second - first, first - 2);
  EXPECT_LE(second - first, first);
}

TEST_F(PrngEntropyTest, SoftwareSourceDrawsFreshBytesOnceFound) {
  PrngCspRelease();
  std::vector<unsigned char> a(1024, 0x5A), b(1024, 0x5A);
  EXPECT_FALSE(PrngSourceCsp(a.data(), 1024));
  EXPECT_FALSE(PrngSourceHardware(a.data(), 1024));

  ASSERT_TRUE(PrngCspLoad());
  ASSERT_TRUE(PrngHasSoftwareSource());
  ASSERT_TRUE(PrngSourceCsp(a.data(), 1024));
  ASSERT_TRUE(PrngSourceCsp(b.data(), 1024));
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<unsigned char>(1024, 0x5A));
  // The buffer holds only 1024 bytes, so this length has to be refused before anything is written.
  EXPECT_FALSE(PrngSourceCsp(a.data(), 0x80000000u));
  EXPECT_FALSE(PrngSourceHardware(a.data(), 0x80000000u));
}

TEST_F(PrngEntropyTest, HardwareSourceWorksWhereTheProcessorHasOne) {
  ASSERT_TRUE(PrngCspLoad());
  if (!PrngHasHardwareSource()) GTEST_SKIP() << "no processor random generator";
  EXPECT_NE(Trace().find("\nPRNG seed 0 is CSP '"), std::string::npos) << Trace();
  std::vector<unsigned char> a(1024, 0x5A), b(1024, 0x5A);
  // 1021 is 255 words of four bytes and one byte over, so the last word is used in part; byte 1021
  // is the first that must stay untouched.
  ASSERT_TRUE(PrngSourceHardware(a.data(), 1021));  // not a whole number of words
  ASSERT_TRUE(PrngSourceHardware(b.data(), 1021));
  EXPECT_NE(a, b);
  EXPECT_EQ(a[1021], 0x5A);
}

TEST_F(PrngEntropyTest, WithoutHardwareOnlyTheSoftwareSourceIsFoundAndLogged) {
  PrngHideHardwareForTest(true);
  ASSERT_TRUE(PrngCspLoad());
  EXPECT_FALSE(PrngHasHardwareSource());
  unsigned char buffer[32];
  EXPECT_FALSE(PrngSourceHardware(buffer, sizeof buffer));
  const std::string trace = Trace();
  EXPECT_EQ(trace.find("PRNG seed 0 "), std::string::npos) << trace;
  // The newlines at both ends pin the whole trace line, not just a part of it.
  EXPECT_NE(trace.find("\nPRNG seed 1 is CSP 'getrandom' Type 001 (found pass 0)\n"),
            std::string::npos)
      << trace;
}

}  // namespace
