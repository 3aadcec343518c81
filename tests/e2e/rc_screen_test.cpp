// The Host's screen in bitmap mode, end to end: the test Host draws a scene, packs it in the
// chain, cache mode and depth a case asks for, and sends the opening screen, a run of
// changed frames and (for some cases) a refresh to a real Guest remote-control session. The
// session's screen bitmap must then equal, pixel for pixel, the screen the test Host's
// encoder says the Guest shows: the framebuffer for lossless chains, the test Host's own
// TurboJPEG decode for JPEG blocks. A mismatch saves expected, actual and difference
// pictures beside the test's home.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cctype>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "rc_screen_guest.h"
#include "screen_offers.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/phonebook_entry_engine.h"
#include "password_listener.h"
#include "platform/gdi/gdi.h"
#include "support/test_env.h"
#include "support/test_wait.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

namespace fs = std::filesystem;
using pgr::test::WaitUntil;
using namespace std::chrono_literals;

using screen::Picture;
using screen::ScreenGuest;

// Peak signal-to-noise ratio of `shown` against `truth` over every channel, in dB.
double Psnr(const Picture& truth, const Picture& shown) {
  if (truth.rgb.size() != shown.rgb.size() || truth.rgb.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < truth.rgb.size(); ++i) {
    const double d = static_cast<double>(truth.rgb[i]) - static_cast<double>(shown.rgb[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(truth.rgb.size()) / sum);
}

// The least PSNR to the framebuffer a JPEG screen must reach at a picture quality. The
// cases' scenes measure (deterministically) 50.1 dB at 90 (blink), 34.2 at 80 (desktop, its
// noise and checkerboards the hard part), 40.2 at 50 (photo) and 29.4 at 20 (window); the
// floors keep a few dB of room.
double PsnrFloor(int quality) {
  return quality >= 90 ? 45 : quality >= 80 ? 31 : quality >= 50 ? 36 : 26;
}

// What a case's chain must have sent (from the Host's last screen line), so that a drift
// in the settings cannot quietly turn a case into a plainer one.
enum Wants : unsigned {
  kNothingMore = 0,
  kReferences = 1,   // blocks sent as references to cached entries
  kDifferences = 2,  // code-100 differences to the screen or a cached entry
  kJpeg = 4,         // JPEG blocks
  kXor = 8,          // XOR against a ring entry
};

struct ScreenCase {
  const char* name;
  const char* scene;
  int width;
  int height;
  int bits;
  int compress;
  int jpeg;           // not 0: the Guest's picture quality, which asks for JPEG blocks
  std::uint32_t features;
  std::uint32_t ex;
  std::uint32_t ex2;
  int frames;         // changed frames after the opening screen
  bool refresh;       // every block again at the end
  const char* mode;   // what the Host's screen line must say of the chain
  unsigned wants;
  const char* extra = "";  // further fields of the screen step
  std::int32_t cacheSize = kx_pb::kCs20480;
  std::uint32_t ex3 = 0;
};

// The Host's last line about the screen, and the figure before `what` in its totals.
std::string LastScreenLine(const pgr_testhost::HostProcess& host) {
  std::string line;
  for (const std::string& l : host.lines())
    if (l.find("send screen") != std::string::npos) line = l;
  return line;
}
unsigned long Figure(const std::string& line, const std::string& what) {
  const std::size_t at = line.find(" " + what);
  if (at == std::string::npos) return 0;
  std::size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
  return start == at ? 0 : std::stoul(line.substr(start, at - start));
}

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

class RcScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(RcScreen, TheGuestsScreenIsTheHostsPixelForPixel) {
  const ScreenCase& c = GetParam();
  const fs::path folder = pgr::test::TestHome() / "rc-screen";
  fs::create_directories(folder);
  const fs::path expectedPath = folder / (std::string(c.name) + ".ppm");
  const fs::path truthPath = folder / (std::string(c.name) + "-framebuffer.ppm");
  fs::remove(expectedPath);
  const std::string saveLast = " save=" + expectedPath.string() + (c.jpeg ? " truth=" + truthPath.string() : "");
  const bool last = c.frames == 0 && !c.refresh;
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit name=GUEST type=6\nexpect crypt keyed=1\n"
         << "send initinfo features=" << (kFeatures | c.features) << " ex=" << (0x80001000u | c.ex)
         << " ex2=" << (0x80000000u | c.ex2) << " ex3=" << c.ex3 << "\n"
         << "expect rccontrol\n"
         << "send screen scene=" << c.scene << " width=" << c.width << " height=" << c.height << " bits=" << c.bits
         << " compress=" << c.compress << " " << c.extra
         << (last ? saveLast : "") << "\n";
  if (c.frames) script << "send screenframes frames=" << c.frames << (c.refresh ? "" : saveLast) << "\n";
  if (c.refresh) script << "send screenrefresh" << saveLast << "\n";
  script << "expect hangup\n";

  TraceCapture trace;
  pgr_testhost::HostProcess host;
  std::string first, error;
  ASSERT_TRUE(host.Start(script.str(), &first)) << first;
  ScreenGuest guest;
  guest.hostPort = host.port();
  guest.cacheSize = c.cacheSize;
  guest.pictureQuality = c.jpeg;
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(), 0u);

  // The expected screen is written once the Host has sent the last of it; the Guest draws
  // on its own thread, so its screen is read until it matches or time is up. An unoptimised
  // checked build takes up to a minute for a screen kept at 4 or 8 bits (each pixel drawn
  // is matched to the Host's palette); the limit stays below the Host's 60 s wait for the
  // hang-up, which would end the session under the reading.
  const bool sent = WaitUntil([&] { return fs::exists(expectedPath); }, 60s);
  Picture expected, actual;
  std::string differences = sent ? "the expected screen is unreadable" : "no screen sent";
  if (sent && screen::ReadPpm(expectedPath, &expected)) {
    screen::WaitForScreen(guest, expected, &actual, &differences, 50s);
  }
  // JPEG blocks: how near the framebuffer the Guest's screen is.
  double psnr = -1;
  Picture truth;
  if (c.jpeg && differences.empty() && screen::ReadPpm(truthPath, &truth)) psnr = Psnr(truth, actual);
  std::string saved;
  if (!differences.empty()) {
    saved = screen::SaveMismatch(c.name, expected, actual);
    std::ofstream(fs::path(saved) / (std::string(c.name) + "-guest-trace.txt")) << trace.Text();
  }
  guest.Shut();
  const int exitCode = host.Finish(30000);
  ASSERT_TRUE(sent) << "the Host did not send the screen\n" << host.Transcript();
  EXPECT_EQ(differences, "") << (saved.empty() ? "" : "pictures in " + saved + "\n") << host.Transcript();
  EXPECT_EQ(exitCode, 0) << host.Transcript();
  const std::string line = LastScreenLine(host);
  EXPECT_NE(line.find(c.mode), std::string::npos) << "the chain is not " << c.mode << ": " << line;
  if (c.wants & kReferences) { EXPECT_GT(Figure(line, "references"), 0u) << line; }
  if (c.wants & kDifferences) { EXPECT_GT(Figure(line, "differences"), 0u) << line; }
  if (c.wants & kJpeg) { EXPECT_GT(Figure(line, "JPEG)"), 0u) << line; }
  if (c.jpeg) {
    std::printf("PSNR of the JPEG screen to the framebuffer at quality %d: %.2f dB\n", c.jpeg, psnr);
    EXPECT_GE(psnr, PsnrFloor(c.jpeg)) << "at quality " << c.jpeg;
  }
  if (c.wants & kXor) { EXPECT_GT(Figure(line, "XOR"), 0u) << line; }
}

constexpr std::uint32_t kCache12 = kBandwidthOffer;

// Lossless chains: not enhanced (raw, packed, packed then the stateful pass) and enhanced
// (copy, row delta then 12, 13 or 30), each with and without the cache modes its references
// use; every depth with palettes at 8 bits and fewer; a 1000 x 700 screen for edge blocks.
const ScreenCase kScreenCases[] = {
    {"Plain24Raw", "desktop", 1024, 768, 24, 1, 0, 0, 0, 0, 0, false, "compress mode 1, cache mode 0", kNothingMore},
    {"Plain32Packed", "desktop", 1024, 768, 32, 2, 0, 0, 0, 0, 0, false, "compress mode 2, cache mode 0", kNothingMore},
    {"Plain16PackedStateful", "typing", 1024, 768, 16, 3, 0, 0, 0, 0, 12, false, "compress mode 3, cache mode 0",
     kNothingMore},
    {"PlainCache1", "blink", 1024, 768, 24, 3, 0, kCache12, 0, 0, 16, false, "compress mode 3, cache mode 1",
     kReferences},
    {"PlainCache2", "blink", 1024, 768, 24, 2, 0, kCache12, kExNewestFirst, 0, 16, false,
     "compress mode 2, cache mode 2", kReferences},
    {"Enhanced24Copy", "desktop", 1024, 768, 24, 1, 0, 0, 0, kEx2Enhanced, 0, false, "compress mode 1, enhanced, cache mode 0",
     kNothingMore},
    {"Enhanced32Rows12", "scrolling", 1024, 768, 32, 2, 0, 0, 0, kEx2Enhanced, 10, false,
     "compress mode 2, enhanced, cache mode 0", kNothingMore},
    {"Enhanced24Rows13", "window", 1024, 768, 24, 3, 0, 0, 0, kEx2Enhanced, 10, false,
     "compress mode 3, enhanced, cache mode 0", kNothingMore},
    {"Enhanced24Rows30", "typing", 1024, 768, 24, 8, 0, 0, 0, kEx2Enhanced, 12, false,
     "compress mode 8, enhanced, cache mode 0", kNothingMore},
    {"EnhancedCache1", "blink", 1024, 768, 24, 3, 0, kCache12, 0, kEx2Enhanced, 16, false,
     "compress mode 3, enhanced, cache mode 1", kReferences},
    {"EnhancedCache2Xor", "blink", 1024, 768, 32, 2, 0, kCache12, kExNewestFirst, kEx2Enhanced, 16, false,
     "compress mode 2, enhanced, cache mode 2", kXor},
    {"EnhancedCache3", "window", 1024, 768, 24, 8, 0, 0, 0, kEx2Enhanced | kEx2CacheOffer, 16, false,
     "compress mode 8, enhanced, cache mode 3", kReferences},
    {"EnhancedCache3Small", "window", 1024, 768, 24, 2, 0, 0, 0, kEx2Enhanced | kEx2CacheOffer, 24, false,
     "compress mode 2, enhanced, cache mode 3 (1048576 bytes", kReferences, "", kx_pb::kCs1024},
    {"Depth1Palette", "desktop", 1024, 768, 1, 2, 0, 0, 0, kEx2Enhanced, 0, false, "1 bits, compress mode 2",
     kNothingMore},
    {"Depth4Palette", "typing", 1024, 768, 4, 3, 0, 0, 0, kEx2Enhanced, 8, false, "4 bits, compress mode 3",
     kNothingMore},
    {"Depth8Palette", "blink", 1024, 768, 8, 8, 0, kCache12, 0, kEx2Enhanced, 10, false, "8 bits, compress mode 8",
     kReferences},
    {"Depth15", "desktop", 1024, 768, 15, 2, 0, 0, 0, kEx2Enhanced, 0, false, "15 bits, compress mode 2", kNothingMore},
    {"Depth16", "window", 1024, 768, 16, 3, 0, 0, 0, kEx2Enhanced, 8, false, "16 bits, compress mode 3", kNothingMore},
    {"Edges1000x700", "blink", 1000, 700, 24, 3, 0, kCache12, 0, kEx2Enhanced, 10, true,
     "1000x700 blink, 24 bits, compress mode 3, enhanced, cache mode 1", kReferences},
    {"Edges1000x700Plain8", "typing", 1000, 700, 8, 2, 0, 0, 0, 0, 8, false, "1000x700 typing, 8 bits", kNothingMore},
    {"Edges1000x700Depth4Cache3", "window", 1000, 700, 4, 8, 0, 0, 0, kEx2Enhanced | kEx2CacheOffer, 10, true,
     "4 bits, compress mode 8, enhanced, cache mode 3", kReferences},
    {"RefreshAfterFrames", "blink", 1024, 768, 32, 3, 0, kCache12, kExNewestFirst, kEx2Enhanced, 8, true,
     "compress mode 3, enhanced, cache mode 2", kXor},
    // Enhanced mode 2 (both sides' bits, the cache offer): code 100 with row deltas,
    // differences to the screen and to cached entries, references into cache mode 4.
    {"Enhanced2Blink", "blink", 1024, 768, 24, 3, 0, 0, kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer, 20, false,
     "compress mode 3, enhanced, enhanced mode 2, cache mode 4", kReferences, "", kx_pb::kCs20480, kEx3Enhanced2},
    {"Enhanced2Window24", "window", 1024, 768, 24, 8, 0, 0, kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer, 12,
     false, "compress mode 8, enhanced, enhanced mode 2, cache mode 4", kDifferences, "", kx_pb::kCs20480,
     kEx3Enhanced2},
    {"Enhanced2Edges16", "blink", 1000, 700, 16, 2, 0, 0, kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer, 12, true,
     "16 bits, compress mode 2, enhanced, enhanced mode 2, cache mode 4", kReferences, "", kx_pb::kCs20480,
     kEx3Enhanced2},
    {"Enhanced2NoDeltas", "window", 1024, 768, 24, 1, 0, 0, kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer, 8,
     false, "compress mode 1, enhanced, enhanced mode 2, cache mode 4", kNothingMore, "deltas=0", kx_pb::kCs20480,
     kEx3Enhanced2},
    {"Enhanced2Depth4", "blink", 1024, 768, 4, 3, 0, 0, kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer, 8, false,
     "4 bits, compress mode 3, enhanced, enhanced mode 2, cache mode 4", kReferences, "", kx_pb::kCs20480,
     kEx3Enhanced2},
    // Blocks sent at a fraction of their size, shown enlarged by repeating pixels.
    {"Enhanced2SubSampled2", "window", 1024, 768, 24, 3, 0, 0, kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer, 6,
     false, "enhanced mode 2, sub-sampled by 2, cache mode 4", kNothingMore, "subsample=1", kx_pb::kCs20480,
     kEx3Enhanced2},
    {"Enhanced2SubSampled4Edges16", "blink", 1000, 700, 16, 2, 0, 0, kExFourthEnhanced2,
     kEx2Enhanced | kEx2CacheOffer, 8, false, "enhanced mode 2, sub-sampled by 4, cache mode 4", kNothingMore,
     "subsample=3", kx_pb::kCs20480, kEx3Enhanced2},
    // JPEG blocks at the Guest's picture quality, against the test Host's own decode.
    {"Jpeg24", "desktop", 1024, 768, 24, 8, 80, 0, 0, kEx2Enhanced, 0, false, "compress mode 31, enhanced, cache mode 0",
     kJpeg},
    {"Jpeg32PhotoFrames", "photo", 1024, 768, 32, 8, 50, 0, 0, kEx2Enhanced, 6, false,
     "32 bits, compress mode 31, enhanced, cache mode 0", kJpeg},
    {"Jpeg24Edges", "window", 1000, 700, 24, 3, 20, 0, 0, kEx2Enhanced, 6, true, "compress mode 31, enhanced",
     kJpeg},
    {"Jpeg24Cache3", "blink", 1024, 768, 24, 8, 90, 0, 0, kEx2Enhanced | kEx2CacheOffer, 12, false,
     "compress mode 31, enhanced, cache mode 3", kJpeg | kReferences},
    // Under enhanced mode 2 the screen bitmap is made at the Host's colour bits: an indexed
    // one must take the Host's palette, and a 32-bit one must be made at all.
    {"Enhanced2Depth8", "blink", 1024, 768, 8, 3, 0, 0, kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer, 8, false,
     "8 bits, compress mode 3, enhanced, enhanced mode 2, cache mode 4", kReferences, "", kx_pb::kCs20480,
     kEx3Enhanced2},
    {"Enhanced2SubSampled4Edges8", "blink", 1000, 700, 8, 2, 0, 0, kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer,
     8, false, "enhanced mode 2, sub-sampled by 4, cache mode 4", kNothingMore, "subsample=3", kx_pb::kCs20480,
     kEx3Enhanced2},
    {"Enhanced2Window32", "window", 1024, 768, 32, 8, 0, 0, kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer, 12,
     false, "compress mode 8, enhanced, enhanced mode 2, cache mode 4", kDifferences, "", kx_pb::kCs20480,
     kEx3Enhanced2},
};

INSTANTIATE_TEST_SUITE_P(Chains, RcScreen, ::testing::ValuesIn(kScreenCases),
                         [](const ::testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.name); });

// The Host's pointer shape (command 24) becomes the pointer of the Guest's window: its
// size, hot spot and every pixel of the ring the test Host draws (opaque on the ring,
// transparent off it), in one bit (white ink) and in 32 bits (the Host's colour).
TEST(RcPointer, TheHostsPointerShapeBecomesTheWindowsPointer) {
  struct Case {
    const char* name;
    int bits;
    std::uint32_t rgb;
    std::uint32_t ink;  // what the window shows on the ring
  };
  const Case cases[] = {{"monochrome", 1, 0, 0xFFFFFFFFu}, {"colour", 32, 0x00C02040u, 0xFFC02040u}};
  constexpr int kSize = 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sentPath = pgr::test::TestHome() / "rc-pointer" / (std::string(c.name) + ".ppm");
    fs::create_directories(sentPath.parent_path());
    fs::remove(sentPath);
    std::ostringstream script;
    script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=60000\n"
              "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
              "expect guestinit name=GUEST type=6\nexpect crypt keyed=1\n"
           << "send initinfo features=" << kFeatures << " ex=" << 0x80001000u << " ex2=" << 0x80000000u
           << " ex3=0\nexpect rccontrol\n"
           << "send screen scene=desktop width=640 height=480 bits=24 compress=2\n"
           << "send pointershape size=" << kSize << " bits=" << c.bits << " rgb=" << c.rgb << "\n"
           << "send screenframes frames=0 save=" << sentPath.string() << "\nexpect hangup\n";
    TraceCapture trace;
    pgr_testhost::HostProcess host;
    std::string first, error;
    ASSERT_TRUE(host.Start(script.str(), &first)) << first;
    ScreenGuest guest;
    guest.hostPort = host.port();
    guest.mouseMode = kx_pb::kMoRemote;
    ASSERT_TRUE(guest.Start(&error)) << error;
    ASSERT_EQ(guest.Begin(), 0u);
    const bool sent = WaitUntil([&] { return fs::exists(sentPath); }, 60s);
    ScreenGuest::PointerPicture pointer;
    const bool shown = sent && WaitUntil([&] { return guest.ReadPointer(&pointer) && pointer.width == kSize; }, 10s);
    guest.Shut();
    const int exitCode = host.Finish(30000);
    ASSERT_TRUE(sent) << host.Transcript();
    ASSERT_TRUE(shown) << "the window shows no pointer of the shape's size (" << pointer.width << "x"
                       << pointer.height << ")\n" << trace.Text();
    EXPECT_EQ(pointer.height, kSize);
    EXPECT_EQ(pointer.hotX, kSize / 2);
    EXPECT_EQ(pointer.hotY, kSize / 2);
    int wrong = 0;
    std::string first_wrong;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const int dx = 2 * x - kSize, dy = 2 * y - kSize, r2 = dx * dx + dy * dy;
        const bool ring = r2 <= kSize * kSize && r2 >= (kSize - 6) * (kSize - 6);
        const std::uint32_t want = ring ? c.ink : 0, got = pointer.argb[static_cast<std::size_t>(y) * kSize + x];
        if (want != got && wrong++ == 0) {
          std::ostringstream text;
          text << "(" << x << "," << y << ") 0x" << std::hex << got << " for 0x" << want;
          first_wrong = text.str();
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels differ, first " << first_wrong;
    EXPECT_EQ(exitCode, 0) << host.Transcript();
  }
}

}  // namespace
}  // namespace pgr::e2e
