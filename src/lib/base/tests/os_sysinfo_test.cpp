#include "lib/base/os_sysinfo.h"

#include <gtest/gtest.h>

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

}  // namespace
