// The largest Host screen the Guest makes a surface for: its default, the setting that
// lowers it, and the window's screen bitmap held to it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/screen/tests/screen_cap_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"

namespace {

using screen_cap_test::ScreenCapTrace;

TEST(HostScreenCap, TheDefaultCoversTheLargestRealDesktopAndNoMore) {
  const KxWindow::HostScreenCap cap = KxWindow::GetHostScreenCap();
  EXPECT_EQ(cap.side, 16384);
  EXPECT_EQ(cap.pixels, std::int64_t{1} << 27);
  struct Case {
    const char* what;
    std::int64_t width, height;
    bool fits;
  } const cases[] = {
      {"at the cap in width (and in all)", 16384, 8192, true},
      {"at the cap in height (and in all)", 8192, 16384, true},
      {"a common desktop", 1920, 1080, true},
      {"one over in width", 16385, 1, false},
      {"one over in height", 1, 16385, false},
      {"over in all, under on each side", 11586, 11586, false},
      {"the widest header a Host can send", 65535, 65535, false},
      {"no width", 0, 768, false},
      {"no height", 1024, 0, false},
      {"negative width", -1, 768, false},
      {"negative height", 1024, -768, false},
  };
  for (const Case& c : cases) {
    ScreenCapTrace trace;
    EXPECT_EQ(KxWindow::HostScreenFits(c.width, c.height), c.fits) << c.what;
    const std::string line = "Host screen " + std::to_string(c.width) + " x " +
                             std::to_string(c.height) +
                             " refused: the cap is 16384 pixels either way, 134217728 in all";
    EXPECT_EQ(trace.Has(line), !c.fits) << c.what << ": " << trace.traced;
  }
}

TEST(HostScreenCap, TheSettingLowersTheCapAndZeroKeepsTheDefault) {
  {
    screen_cap_test::ScopedLowScreenCap low;
    const KxWindow::HostScreenCap cap = KxWindow::GetHostScreenCap();
    EXPECT_EQ(cap.side, screen_cap_test::kLowSide);
    EXPECT_EQ(cap.pixels, screen_cap_test::kLowPixels);
  }
  const std::string path = (pgr::test::TestHome() / "screen-cap-zero.ini").string();
  pgr::test::WriteFile(path, "[Guest]\r\nMaxScreenSide=0\r\nMaxScreenMegapixels=0\r\n");
  ASSERT_TRUE(OsIniSetPathA(path.c_str()));
  const KxWindow::HostScreenCap cap = KxWindow::GetHostScreenCap();
  OsIniSetPathA(nullptr);
  EXPECT_EQ(cap.side, 16384);
  EXPECT_EQ(cap.pixels, std::int64_t{1} << 27);
}

TEST(HostScreenCap, TheWindowMakesNoScreenBitmapBeyondTheCap) {
  screen_cap_test::ScopedLowScreenCap low;
  auto cases = screen_cap_test::LowCapScreenSizes();
  // The window's own size fields are signed.
  cases.push_back({"negative width", -2048, 512, false});
  cases.push_back({"negative height", 512, -2048, false});
  const int before = pgr::gdi::LiveObjectCount();
  for (const auto& c : cases) {
    KxWindow window;
    ScreenCapTrace trace;
    SetLastError(0);
    EXPECT_EQ(window.CreateBitmap(c.width, c.height, 24), c.fits) << c.what;
    if (c.fits) {
      EXPECT_NE(window.GetLargeBitmap(), nullptr) << c.what;
      EXPECT_EQ(window.GetWidth(), static_cast<std::uint32_t>(c.width)) << c.what;
      EXPECT_EQ(window.GetHeight(), static_cast<std::uint32_t>(c.height)) << c.what;
    } else {
      EXPECT_EQ(window.GetLargeBitmap(), nullptr) << c.what;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
      EXPECT_EQ(pgr::gdi::LiveObjectCount(), before) << c.what;
      EXPECT_TRUE(trace.Has(screen_cap_test::LowCapRefusal(c.width, c.height)))
          << c.what << ": " << trace.traced;
    }
  }
}

}  // namespace
