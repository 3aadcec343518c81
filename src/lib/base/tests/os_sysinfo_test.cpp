#include "lib/base/os_sysinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/version.h"

namespace {

TEST(OsVersionInitTest, DetectsTheFixedNtWorkstationInItsSession) {
  const OsSysInfoRecord saved = OsSysInfo;
  OsSysInfo = OsSysInfoRecord{};
  OsVersionInit();
  const OsSysInfoRecord info = OsSysInfo;
  OsSysInfo = saved;

  EXPECT_EQ(info.version, (kFixedMajorVersion << 8) | kFixedMinorVersion);
  EXPECT_EQ(info.wideMode, 1);
  EXPECT_EQ(info.nineX, 0);
  EXPECT_EQ(info.build, kFixedBuildNumber);
  EXPECT_EQ(info.wow64, 0);
  EXPECT_EQ(info.multiSession, 1);
  EXPECT_EQ(info.sessionId, kFixedSessionId);
  EXPECT_NE(info.getVersionExW, nullptr);
  EXPECT_NE(info.processIdToSessionId, nullptr);
  EXPECT_NE(info.verSetConditionMask, nullptr);
  EXPECT_EQ(info.ntQuerySystemInformation, nullptr);
}

TEST(OsVersionInitTest, RunsOnlyOnce) {
  const OsSysInfoRecord saved = OsSysInfo;
  OsSysInfo = OsSysInfoRecord{};
  OsSysInfo.version = 0x0601;
  OsSysInfo.build = 7601;
  OsVersionInit();
  EXPECT_EQ(OsSysInfo.version, 0x0601);
  EXPECT_EQ(OsSysInfo.build, 7601u);
  EXPECT_EQ(OsSysInfo.wideMode, 0);
  OsSysInfo = saved;
}

struct ErrorCase {
  DWORD set;
  DWORD normalised;
};

// Facility-7 HRESULTs fold back to their Windows code; "no error" never survives, since
// callers that ask for the error after a failure must not report success.
const ErrorCase kErrorCases[] = {
    {0x80070005u, 5},
    {0, ERROR_UNIDENTIFIED_ERROR},
    {0x80070000u, ERROR_UNIDENTIFIED_ERROR},
    {0x8007FFFFu, 0xFFFFFFFFu},  // the low word is sign-extended
    {2, 2},
    {0x80004005u, 0x80004005u},  // other facilities stay as they are
    {70000, 70000},
};

TEST(OsLastErrorTest, NormalisesAndStoresTheThreadsError) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.set);
    SetLastError(c.set);
    EXPECT_EQ(OsLastError(), c.normalised);
    EXPECT_EQ(GetLastError(), c.normalised);
  }
}

TEST(OsLastErrorTest, SetFromHrNormalisesFirst) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.set);
    SetLastError(12345);
    EXPECT_EQ(OsSetLastErrorHr(c.set), c.normalised);
    EXPECT_EQ(GetLastError(), c.normalised);
  }
}

TEST(OsLastErrorTest, ConvertsToHresult) {
  const struct {
    DWORD error;
    DWORD hr;
  } cases[] = {
      {2, 0x80070002u},
      {0, 0x80070507u},  // 1287
      {32767, 0x80077FFFu},
      {32768, 0x80004005u},
      {70000, 0x80004005u},
      {0x8007FFFFu, 0x8007FFFFu},  // -1 after normalising
      {0xFFFF8000u, 0x80078000u},  // -32768 is still in range
      {0xFFFF0000u, 0xFFFF0000u},  // below -32768: as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SetLastError(c.error);
    EXPECT_EQ(static_cast<DWORD>(OsLastErrorToHr()), c.hr);
  }
}

std::string Md5Hex(const std::string& message) {
  std::vector<std::uint8_t> buffer(message.size() + 72, 0xEE);
  std::memcpy(buffer.data(), message.data(), message.size());
  const std::uint32_t padded =
      KxMd5BufPad(buffer.data() + message.size(), static_cast<std::uint32_t>(message.size()));
  std::uint32_t state[4];
  KxMd5BufInit(state);
  KxMd5BufBlocks(state, buffer.data(), padded);
  std::string hex;
  char digits[3];
  for (std::uint32_t word : state) {
    for (int i = 0; i < 4; ++i) {
      std::snprintf(digits, sizeof digits, "%02x", (word >> (8 * i)) & 0xFF);
      hex += digits;
    }
  }
  return hex;
}

TEST(KxMd5BufTest, MatchesTheRfc1321Suite) {
  const struct {
    const char* message;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : suite) {
    SCOPED_TRACE(v.message);
    EXPECT_EQ(Md5Hex(v.message), v.digest);
  }
}

TEST(KxMd5BufTest, LengthsAroundTheBlockBoundary) {
  // Checked with Python's hashlib over bytes (i * 7 + 3) & 255.
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"}, {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "a62f6d59e837867693f042f5b8f5a236"}, {64, "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "70bd662e7aefbda85a0f7244167b7897"}, {119, "e84905d4214f4d1ca56c2cdcc152b143"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
  };
  for (const auto& c : cases) {
    std::string message;
    for (std::size_t i = 0; i < c.length; ++i) message += static_cast<char>((i * 7 + 3) & 255);
    EXPECT_EQ(Md5Hex(message), c.digest) << c.length;
  }
}

TEST(KxMd5BufPadTest, WritesMarkerZerosAndBitCount) {
  std::uint8_t tail[80];  // 72 bytes of room and a guard behind them
  std::memset(tail, 0xEE, sizeof tail);
  EXPECT_EQ(KxMd5BufPad(tail, 3), 64u);
  EXPECT_EQ(tail[0], 0x80);
  for (int i = 1; i < 53; ++i) EXPECT_EQ(tail[i], 0) << i;
  // Bytes 56..63 of the block: the bit count 24, little-endian.
  const std::uint8_t count[8] = {24, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(tail + 53, count, 8), 0);
  EXPECT_EQ(tail[61], 0xEE);  // nothing written past the padded length

  const struct {
    std::uint32_t length;
    std::uint32_t padded;
  } lengths[] = {{0, 64}, {55, 64}, {56, 128}, {63, 128}, {64, 128}, {119, 128}, {120, 192}};
  for (const auto& c : lengths) {
    std::memset(tail, 0xEE, sizeof tail);
    EXPECT_EQ(KxMd5BufPad(tail, c.length), c.padded) << c.length;
    EXPECT_EQ(tail[c.padded - c.length], 0xEE) << c.length;
  }
}

}  // namespace
