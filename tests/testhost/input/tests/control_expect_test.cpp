// The control records an entry's display settings call for: colour, compress, option and
// JPEG values for a table of settings, and every record worked out passing the checks a
// Guest's records get.

#include <gtest/gtest.h>

#include <random>

#include "control_expect.h"

namespace pgr_testhost::rc {
namespace {

// Works out control records with ExpectedRefresh and ExpectedEnableView and compares them with
// values written out by hand. The table goes from display settings and what is known of the Host
// to the codes of a refresh record; the tests after it take the area, graphics mode, mouse and
// guard fields and the record that turns the view on or off. The short format is also written to
// bytes and read back, since it carries fewer option bits. At the end random settings go through
// ControlFaults, which must find nothing. The tests share no state, so each builds its own
// settings.
TEST(ControlExpect, CodesFollowTheEntryTheHostAndTheLocalDisplay) {
  struct Case {
    const char* name;
    DisplaySettings s;
    HostDisplay h;
    // The six numbers that close a row, in the order colours, compress, valid, options, jpeg,
    // level. 4, 8, 1, 0, 1, 75 reads as colours 4, compress 8, valid options 1, no option bits,
    // JPEG asked for at level 75.
    std::uint8_t colours, compress, valid;
    std::uint32_t options;
    std::uint8_t jpeg, level;
  };
  // Starts from default settings and applies one change, so a row names only what differs from an
  // entry with nothing set.
  auto settings = [](auto change) {
    DisplaySettings s;
    change(s);
    return s;
  };
  const HostDisplay plain;
  HostDisplay jpegHost;
  jpegHost.jpeg = true;
  // Copied after jpeg was set, so this Host offers JPEG too and differs from jpegHost in its type
  // alone.
  HostDisplay jpegHost2 = jpegHost;
  jpegHost2.hostType = 2;
  HostDisplay palette16 = plain;
  palette16.localColours = 16;
  const Case cases[] = {
      {"no entry", settings([](DisplaySettings& s) { s.entry = false; }), plain, 255, 3, 1, 1, 0, 0},
      {"no entry, a 16-colour display", settings([](DisplaySettings& s) { s.entry = false; }), palette16, 2, 3, 1, 1, 0, 0},
      {"an entry with nothing set", {}, plain, 4, 3, 1, 0, 0, 0},
      {"256 colours, no compression", settings([](DisplaySettings& s) {
         s.bitmapColors = "bc_256";
         s.compression = "cp_none";
       }),
       plain, 3, 1, 1, 0, 0, 0},
      {"16 colours, low compression", settings([](DisplaySettings& s) {
         s.bitmapColors = "bc_16";
         s.compression = "cp_low";
       }),
       plain, 2, 2, 1, 0, 0, 0},
      {"2 colours on a 16-colour display", settings([](DisplaySettings& s) { s.bitmapColors = "bc_2"; }), palette16, 1, 3, 1, 0, 0, 0},
      {"automatic compression without JPEG", settings([](DisplaySettings& s) { s.compression = "cp_auto"; }), plain, 4, 3, 1, 0, 0, 0},
      {"quality 75 on a JPEG Host", settings([](DisplaySettings& s) {
         // The same cp_auto gave compress 3 in the row above; a JPEG Host together with a picture
         // quality turns it into 8.
         s.compression = "cp_auto";
         s.pictureQuality = 75;
       }),
       jpegHost, 4, 8, 1, 0, 1, 75},
      {"quality 10 asks for level 20", settings([](DisplaySettings& s) {
         s.compression = "cp_high";
         s.pictureQuality = 10;
       }),
       jpegHost, 4, 8, 1, 0, 1, 20},
      {"quality 95 is capped at 90", settings([](DisplaySettings& s) { s.pictureQuality = 95; }), jpegHost, 4, 3, 1, 0, 1, 90},
      {"quality 100 asks for level 0", settings([](DisplaySettings& s) { s.pictureQuality = 100; }), jpegHost, 4, 3, 1, 0, 1, 0},
      {"256 colours asked for, JPEG quality makes true colour",
       settings([](DisplaySettings& s) {
         // On its own bc_256 gives colour code 3. Quality 50 on a JPEG Host lifts it to 4, because
         // the checks refuse a JPEG level with fewer than true colours.
         s.bitmapColors = "bc_256";
         s.pictureQuality = 50;
       }),
       jpegHost, 4, 3, 1, 0, 1, 50},
      {"quality 100 on a Host of type 2 at 256 colours",
       settings([](DisplaySettings& s) {
         // Here the colours stay at 3: quality 100 asks for level 0, and a Host of type 2 then
         // keeps the 256 colours.
         s.bitmapColors = "bc_256";
         s.pictureQuality = 100;
       }),
       jpegHost2, 3, 3, 1, 0, 1, 0},
      {"never optimise", settings([](DisplaySettings& s) {
         // The wallpaper setting leaves no trace: never optimising yields valid 0 and options 1,
         // whatever else is switched off here.
         s.optimize = "gr_opt_never";
         s.disableWallpaper = true;
       }),
       plain, 4, 3, 0, 1, 0, 0},
      {"optimise only on high compression, code 3", settings([](DisplaySettings& s) {
         s.optimize = "gr_opt_onlyhigh";
         s.disableWallpaper = true;
       }),
       plain, 4, 3, 1, 0x2, 0, 0},
      {"optimise only on high compression, code 1", settings([](DisplaySettings& s) {
         // Compress code 1 turns "only on high" into the same valid 0 and options 1 as never
         // optimising; with code 3 in the row before, the wallpaper bit 0x2 went through.
         s.optimize = "gr_opt_onlyhigh";
         s.compression = "cp_none";
       }),
       plain, 4, 1, 0, 1, 0, 0},
      {"full optimisation", settings([](DisplaySettings& s) {
         // Options 1 again, but with valid 1: full optimisation replaces the animation bits that
         // disableAnimation would add.
         s.optimizeMode = "gr_opt_full";
         s.disableAnimation = true;
       }),
       plain, 4, 3, 1, 1, 0, 0},
      {"every option", settings([](DisplaySettings& s) {
         // No two of the expected option values share a bit, so the sum and the OR agree at
         // 0x1DFFFE, and a missing option shows up in the comparison.
         s.disableWallpaper = s.disableScreensaver = s.disableAnimation = s.disableFullWindowDrag = true;
         s.disableActiveDesktop = s.disableVistaAero = s.enableDpiOptimization = true;
       }),
       plain, 4, 3, 1, 0x2 | 0x4 | 0xD7DE8 | 0x10 | 0x200 | 0x8000 | 0x100000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ControlRecord r = ExpectedRefresh(c.s, c.h);
    EXPECT_EQ(r.colors, c.colours);
    EXPECT_EQ(r.compressLevel, c.compress);
    EXPECT_EQ(r.validOpt, c.valid);
    EXPECT_EQ(r.opt, c.options);
    EXPECT_EQ(r.jpegRequested, c.jpeg);
    EXPECT_EQ(r.jpegLevel, c.level);
  }
}

TEST(ControlExpect, AreaGraphicsModeMouseAndGuardFollowTheEntry) {
  DisplaySettings s;
  s.areaMethod = 1;
  s.areaLeft = 10, s.areaTop = 20, s.areaRight = 800, s.areaBottom = 600;
  s.graphicsMode = "gr_commands";
  s.displayHostMouse = true;
  s.disableAccBitmaps = true;
  s.suscon = true;
  ControlRecord r = ExpectedRefresh(s, {});
  EXPECT_EQ(r.areaKind, 1);
  EXPECT_EQ(r.area, (std::array<std::uint32_t, 4>{10, 20, 800, 600}));
  EXPECT_EQ(r.graphicsMode, 2);
  EXPECT_EQ(r.returnMouse, 2);
  EXPECT_EQ(r.dibChangeEx, 0);
  EXPECT_EQ(r.ext[2], 1);
  // The edges 10, 20, 800, 600 stay set in s on purpose. The monitor area has to drop them and
  // carry the monitor number alone, as the expected {3, 0, 0, 0} shows.
  s.areaMethod = 2;
  s.areaMonitor = 3;
  HostDisplay known;
  known.graphicsModeKnown = true;
  r = ExpectedRefresh(s, known);
  EXPECT_EQ(r.areaKind, 2);
  EXPECT_EQ(r.area, (std::array<std::uint32_t, 4>{3, 0, 0, 0}));
  EXPECT_EQ(r.graphicsMode, 0) << "the mode goes only while the Host has not told it";
  // A method outside the known ones falls back to area kind 3.
  s.areaMethod = 7;
  EXPECT_EQ(ExpectedRefresh(s, {}).areaKind, 3);
}

TEST(ControlExpect, EnableViewOnAndOff) {
  DisplaySettings s;
  s.disableWallpaper = true;
  ControlRecord on = ExpectedEnableView(s, {}, true, true);
  EXPECT_EQ(on.enableView, 1);
  EXPECT_EQ(on.refreshView, 1);
  EXPECT_EQ(on.resetView, 1);
  EXPECT_EQ(on.validOpt, 1);
  EXPECT_EQ(on.opt, 0x2u);
  // The wallpaper setting is still on, yet the record that turns the view off carries no options
  // and marks them with 0xFF instead of 1.
  ControlRecord off = ExpectedEnableView(s, {}, false, true);
  EXPECT_EQ(off.enableView, 0);
  EXPECT_EQ(off.refreshView, 0);
  EXPECT_EQ(off.validOpt, 0xFF);
  EXPECT_EQ(off.opt, 0u);
}

// The enable-view record is the short format, which has room for the options' low half
// only: what is expected is what the wire can carry, and it reads back the same.
TEST(ControlExpect, EnableViewExpectsOnlyTheOptionsTheShortRecordCarries) {
  DisplaySettings s;
  s.disableAnimation = s.disableVistaAero = s.enableDpiOptimization = true;
  const ControlRecord on = ExpectedEnableView(s, {}, true, false);
  // The two masks together are 0xDFDE8, of which the low 16 bits, 0xFDE8, remain. The bit of the
  // DPI setting, 0x100000, lies above them and is lost.
  EXPECT_EQ(on.opt, (0xD7DE8u | 0x8000u) & 0xFFFFu);
  const Bytes wire = WriteControl(on, 2);
  ControlRecord read;
  // Starts at a value that is no format, so the later comparison with 2 proves that ReadControl
  // set it.
  int format = -1;
  std::string why;
  ASSERT_TRUE(ReadControl(wire.data(), wire.size(), &read, &format, &why)) << why;
  EXPECT_EQ(format, 2);
  EXPECT_EQ(read.opt, on.opt);
  EXPECT_TRUE(ControlFaults(read, 2, true).empty());
}

// Whatever the settings, what they call for is a record the checks let through.
TEST(ControlExpect, EveryExpectedRecordPassesTheChecks) {
  // A fixed seed, so the generator yields the same numbers on each run and a failure can be
  // repeated.
  std::mt19937 rng(424242);
  const char* colours[] = {"", "bc_256", "bc_16", "bc_2", "bc_x"};
  const char* compress[] = {"", "cp_auto", "cp_high", "cp_none", "cp_low"};
  const char* optimize[] = {"", "gr_opt_never", "gr_opt_onlyhigh"};
  for (int i = 0; i < 2000; ++i) {
    DisplaySettings s;
    s.entry = rng() % 8 != 0;
    s.bitmapColors = colours[rng() % 5];
    s.compression = compress[rng() % 5];
    s.optimize = optimize[rng() % 3];
    s.optimizeMode = rng() % 3 == 0 ? "gr_opt_full" : "";
    // A quarter of the rounds force quality 0; the rest draw 0 to 129, so values above 100 are
    // tried as well.
    s.pictureQuality = rng() % 4 == 0 ? 0 : rng() % 130;
    s.disableWallpaper = rng() % 2, s.disableScreensaver = rng() % 2, s.disableAnimation = rng() % 2;
    s.disableFullWindowDrag = rng() % 2, s.disableActiveDesktop = rng() % 2, s.disableVistaAero = rng() % 2;
    s.enableDpiOptimization = rng() % 2;
    s.graphicsMode = rng() % 2 ? "gr_commands" : "";
    s.displayHostMouse = rng() % 2, s.disableAccBitmaps = rng() % 2, s.suscon = rng() % 2;
    s.areaMethod = static_cast<int>(rng() % 4);
    s.areaLeft = rng() % 1000, s.areaTop = rng() % 1000;
    // Right and bottom are the left and top plus an offset of 0 to 999. The edges are thus never
    // out of order, which the checks would refuse, but may be equal.
    s.areaRight = s.areaLeft + rng() % 1000, s.areaBottom = s.areaTop + rng() % 1000;
    s.areaMonitor = rng() % 4;
    HostDisplay h;
    h.jpeg = rng() % 2;
    h.hostType = rng() % 6;
    const std::uint64_t local[] = {2, 4, 16, 256, 65536, 1ull << 24, 1ull << 32};
    h.localColours = local[rng() % 7];
    h.graphicsModeKnown = rng() % 2;
    // Gives the first fault's text or an empty string, so a failed comparison prints what was
    // wrong and not just that something was.
    const auto none = [](const std::vector<std::string>& f) { return f.empty() ? std::string() : f.front(); };
    EXPECT_EQ(none(ControlFaults(ExpectedRefresh(s, h), 1, true)), "");
    EXPECT_EQ(none(ControlFaults(ExpectedEnableView(s, h, rng() % 2, rng() % 2), 2, true)), "");
  }
  // Format 3 must carry exactly one of take control and guard, so each is built and checked alone,
  // switched on and off.
  EXPECT_TRUE(ControlFaults(ExpectedTakeControl(true), 3, true).empty());
  EXPECT_TRUE(ControlFaults(ExpectedTakeControl(false), 3, true).empty());
  EXPECT_TRUE(ControlFaults(ExpectedGuard(true), 3, true).empty());
  EXPECT_TRUE(ControlFaults(ExpectedGuard(false), 3, true).empty());
}

}  // namespace
}  // namespace pgr_testhost::rc
