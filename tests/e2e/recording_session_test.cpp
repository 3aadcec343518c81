// A remote-control session recorded end to end: the test Host sends an 8-bit screen with
// its palette, a pointer shape, a run of changing frames, then a screen of another size and
// more frames; the Guest records it all. The MP4 must be what ffprobe expects (size of the
// first screen, H.264, a duration of the session's time line with the information page's
// three seconds, key frames at most 4 s apart), and its frames must show each screen with a
// PSNR of at least 35 dB, the information page and the pointer left out.
//
// The recorder's clock runs ten times faster than real time, so the session's few real
// seconds make a video well over the key-frame interval without waiting for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/recording/recording_session.h"
#include "lib/remotecontrol/recording/tests/recording_probe.h"
#include "rc_screen_guest.h"
#include "support/test_env.h"
#include "products/control/engine/tests/gui_application.h"
#include "support/test_wait.h"
#include "trace_capture.h"

// After the engine's headers, whose names Qt's keywords would take.
#include <QGuiApplication>

namespace pgr::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pgr::test::WaitUntil;
using screen::Picture;
using screen::ScreenGuest;
namespace probe = pgr::recording_test;

constexpr int kScale = 10;
constexpr int kWidth = 640, kHeight = 480;       // the first screen: the video's size
constexpr int kWidth2 = 320, kHeight2 = 240;     // the second screen, scaled up by two
constexpr int kPointerX = 200, kPointerY = 150;  // where the Guest's mouse rests
constexpr int kPointerSize = 32;

std::int64_t ScaledNow() {
  static const auto base = std::chrono::steady_clock::now();
  return 1000000 + kScale * std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - base).count();
}


// The Guest records every remote-control session into the test's folder; its housekeeping
// hands the frames in, as the Guest program's does.
class RecordingScreenGuest : public ScreenGuest {
 public:
  explicit RecordingScreenGuest(const fs::path& into) {
    const std::string text = into.string();
    folder = std::u16string(text.begin(), text.end());
  }
  bool Start(std::string* error) { return ScreenGuest::Start(error) && StartHousekeeping() == 0; }
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc* session) override {
    KxWindow* window = ScreenGuest::OnStartGuiRc(session);
    session->SetRecordingFolder(folder);
    session->SetRecording(true);
    return window;
  }
  std::u16string folder;
};

// The pointer's square around the mouse (the shape's hot spot is its middle), with a
// margin for the encoder's blur. The mouse rests at the same Host pixel on both screens, so
// on the second, scaled up by two, the pointer shows at twice the place and size.
bool Off(int x, int y, int at, int aty, int half) {
  return x < at - half || x >= at + half || y < aty - half || y >= aty + half;
}
bool OffPointer(int x, int y) {
  return Off(x, y, kPointerX, kPointerY, kPointerSize / 2 + 8) &&
         Off(x, y, 2 * kPointerX, 2 * kPointerY, kPointerSize + 8);
}

// Picture b replicated to twice its size.
Picture Doubled(const Picture& p) {
  Picture out;
  out.width = p.width * 2;
  out.height = p.height * 2;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c)
        out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3 + c] =
            p.rgb[(static_cast<std::size_t>(y / 2) * p.width + x / 2) * 3 + c];
  return out;
}

TEST(RecordingSession, IsAnMp4OfTheHostsScreensAcrossAResolutionChange) {
  KxRecordingSetLibraryNamesForTest({});
  {
    KxSessionRecording probeRecorder;
    if (!probeRecorder.IsAvailable()) GTEST_SKIP() << "the recording libraries (FFmpeg 5.1, OpenH264) are missing";
  }
  if (!probe::HaveFfmpegTools()) GTEST_SKIP() << "ffprobe and ffmpeg are missing";
  // The information page's text needs the GUI's fonts, as in the Guest program.
  EnsureGuiApplication();
  KxRecordingSetClockForTest(&ScaledNow);
  const fs::path folder = pgr::test::TestHome() / "recording-session";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string first = (folder / "first.ppm").string(), second = (folder / "second.ppm").string();

  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit name=GUEST type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x84004000 ex=0x80001000 ex2=0x80000000 ex3=0 computer=RECORDEDPC\n"
            "expect rccontrol\n"
         << "send screen scene=blink width=" << kWidth << " height=" << kHeight << " bits=8 compress=2\n"
         << "send pointershape size=" << kPointerSize << " bits=32 rgb=0x00C02040\n"
         << "expect rcinput records=1\n";
  // Steady changes, paced so that the Guest's housekeeping records each.
  for (int i = 0; i < 6; ++i) script << "act wait ms=250\nsend screenframes frames=1\n";
  script << "send screenframes frames=1 save=" << first << "\nact wait ms=400\n"
         << "send screen scene=photo width=" << kWidth2 << " height=" << kHeight2 << " bits=24 compress=2\n";
  for (int i = 0; i < 3; ++i) script << "act wait ms=250\nsend screenframes frames=1\n";
  script << "send screenframes frames=1 save=" << second << "\nexpect hangup\n";

  TraceCapture trace;
  pgr_testhost::HostProcess host;
  std::string hostError, error;
  ASSERT_TRUE(host.Start(script.str(), &hostError)) << hostError;
  RecordingScreenGuest guest(folder);
  guest.hostPort = host.port();
  guest.mouseMode = kx_pb::kMoRemote;
  ASSERT_TRUE(guest.Start(&error)) << error;
  const std::int64_t began = ScaledNow();
  ASSERT_EQ(guest.Begin(), 0u);

  // Once the Host's first screen is there, the mouse rests on it: the pointer's place.
  std::string state;
  const bool shown = WaitUntil(
      [&] {
        bool up = false;
        guest.WithSession([&](KxSessionSingleClientRc* session) {
          up = session != nullptr && session->GetWindow() != nullptr && session->GetWindow()->GetWidth() == kWidth &&
               session->IsRecordingRunning();
          state = session == nullptr ? "no session"
                                     : "services " + std::to_string(session->GetStateBits()) + ", status " +
                                           std::to_string(session->GetStatus()) + ", recording wanted or running " +
                                           std::to_string(session->GetRecording()) + ", result " +
                                           std::to_string(session->GetRecordingResult());
        });
        return up;
      },
      30s);
  ASSERT_TRUE(shown) << "no recording of the first screen (" << state << ")\n" << host.Transcript() << trace.Text();
  DWORD moved = ~DWORD{0};
  guest.WithSession([&](KxSessionSingleClientRc* session) {
    if (session != nullptr) moved = session->SendMouseEvent(512, kPointerX, kPointerY, 0);
  });
  EXPECT_EQ(moved, 0u);

  // The last screen is drawn whole before the session ends, so its last frame is in.
  const bool sent = WaitUntil([&] { return fs::exists(second); }, 60s);
  Picture expected1, expected2, actual;
  std::string differences = "not sent";
  if (sent && screen::ReadPpm(first, &expected1) && screen::ReadPpm(second, &expected2)) {
    screen::WaitForScreen(guest, expected2, &actual, &differences, 20s);
  }
  bool running = false;
  guest.WithSession([&](KxSessionSingleClientRc* session) { running = session != nullptr && session->IsRecordingRunning(); });
  guest.Shut();
  const std::int64_t ended = ScaledNow();
  const int exitCode = host.Finish(30000);
  KxRecordingSetClockForTest(nullptr);
  ASSERT_TRUE(sent) << host.Transcript();
  EXPECT_EQ(differences, "") << host.Transcript();
  EXPECT_EQ(exitCode, 0) << host.Transcript();
  EXPECT_TRUE(running) << "the recording stopped early\n" << trace.Text();

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".mp4") files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u) << trace.Text();
  const std::string path = files[0].string();
  // Guest device, Host, the moment in UTC.
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex(R"(.+_127\.0\.0\.1_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.mp4)")))
      << path;

  auto facts = probe::ProbeStream(path);
  EXPECT_EQ(facts["codec_name"], "h264") << path;
  EXPECT_EQ(facts["width"], std::to_string(kWidth));
  EXPECT_EQ(facts["height"], std::to_string(kHeight));
  // The Host's computer name from its init info names the recording.
  EXPECT_EQ(facts["TAG:title"], "Host computer name: RECORDEDPC");
  EXPECT_EQ(facts["TAG:composer"], "Pelgar Remote Desktop recording");
  ASSERT_FALSE(facts["duration"].empty());
  const double duration = std::stod(facts["duration"]);
  // The information page's 3 s, then the session's time line, no longer than it lasted.
  EXPECT_GT(duration, 4.0 + 1.0);
  EXPECT_LE(duration, 3.0 + (ended - began) / 1000.0);

  std::vector<probe::Packet> packets = probe::ProbePackets(path);
  ASSERT_GE(packets.size(), 8u);
  EXPECT_NEAR(packets.back().pts, duration, 0.05);
  std::vector<double> keys;
  for (const probe::Packet& p : packets) {
    // The first frame 4 s or more after the last key frame is a key frame itself.
    if (!keys.empty() && !p.key) { EXPECT_LT(p.pts - keys.back(), 4.0 - 1e-4) << "no key frame at " << p.pts; }
    if (p.key) keys.push_back(p.pts);
  }
  ASSERT_GE(keys.size(), 2u) << "the video is " << duration << " s long";
  EXPECT_EQ(keys.front(), 0.0);

  // Each screen's final state is in one of the frames after the information page.
  std::vector<std::vector<std::uint8_t>> frames = probe::DecodeFrames(path, kWidth, kHeight);
  ASSERT_EQ(frames.size(), packets.size());
  const Picture doubled = Doubled(expected2);
  double best1 = 0, best2 = 0, last = 0;
  std::size_t firstBest = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (packets[i].pts < 3.0) continue;
    const double psnr1 = probe::Psnr(expected1.rgb, frames[i], kWidth, OffPointer);
    if (psnr1 > best1) best1 = psnr1, firstBest = i;
    best2 = std::max(best2, probe::Psnr(doubled.rgb, frames[i], kWidth, OffPointer));
  }
  last = probe::Psnr(doubled.rgb, frames.back(), kWidth, OffPointer);
  // The first three seconds are the information page: gray with white lines of text.
  std::size_t gray = 0;
  for (std::size_t p = 0; p * 3 < frames[0].size(); ++p) {
    const std::uint8_t* c = &frames[0][p * 3];
    gray += std::abs(c[0] - 0x77) < 12 && std::abs(c[1] - 0x77) < 12 && std::abs(c[2] - 0x77) < 12;
  }
  EXPECT_GT(gray, frames[0].size() / 3 * 7 / 10) << "the first frame is not the information page";
  std::printf("recording %s\n", files[0].filename().string().c_str());
  std::printf("PSNR of the recording to the Host's screens: %.2f dB (8-bit %dx%d), %.2f dB (24-bit %dx%d scaled), "
              "last frame %.2f dB; %zu frames, %zu key frames, %.2f s\n",
              best1, kWidth, kHeight, best2, kWidth2, kHeight2, last, frames.size(), keys.size(), duration);
  EXPECT_GE(best1, 35.0);
  EXPECT_GE(last, 35.0);

  // The pointer is in the frames of the first screen: the shape's ring colour at the mouse.
  int ringPixels = 0;
  const std::vector<std::uint8_t>& end = frames[firstBest];
  for (int y = kPointerY - kPointerSize / 2; y < kPointerY + kPointerSize / 2; ++y)
    for (int x = kPointerX - kPointerSize / 2; x < kPointerX + kPointerSize / 2; ++x) {
      const std::uint8_t* p = &end[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      ringPixels += p[0] > 0x90 && p[1] < 0x60 && p[2] < 0x80;
    }
  EXPECT_GT(ringPixels, 20) << "no pointer drawn at the mouse";
}

// Without the recording libraries (the loader pointed at a soname that is not there) the
// session records nothing, tells the application why (event 11117 with status 2), and
// goes on showing the Host's screen.
TEST(RecordingSession, WithoutTheLibrariesTheSessionGoesOnUnrecorded) {
  KxRecordingSetLibraryNamesForTest({"libopenh264.so.7", "libavformat.so.0-missing", "libavcodec.so.59",
                                     "libavutil.so.57", "libswscale.so.6"});
  EnsureGuiApplication();
  const fs::path folder = pgr::test::TestHome() / "recording-unavailable";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string saved = (folder / "screen.ppm").string();
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit name=GUEST type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x84004000 ex=0x80001000 ex2=0x80000000 ex3=0\nexpect rccontrol\n"
         << "send screen scene=window width=" << kWidth << " height=" << kHeight << " bits=24 compress=2\n"
         << "send screenframes frames=4 save=" << saved << "\nexpect hangup\n";
  pgr_testhost::HostProcess host;
  std::string hostError, error;
  ASSERT_TRUE(host.Start(script.str(), &hostError)) << hostError;
  RecordingScreenGuest guest(folder);
  guest.hostPort = host.port();
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(), 0u);
  const bool sent = WaitUntil([&] { return fs::exists(saved); }, 60s);
  Picture expected, actual;
  std::string differences = "not sent";
  if (sent && screen::ReadPpm(saved, &expected)) {
    screen::WaitForScreen(guest, expected, &actual, &differences, 20s);
  }
  const bool told = WaitUntil(
      [&] {
        bool missing = false;
        guest.WithSession([&](KxSessionSingleClientRc* session) {
          missing = session != nullptr && session->GetRecordingResult() == kx_recording::kLibrariesMissing;
        });
        return missing;
      },
      20s);
  bool running = false, wanted = false;
  guest.WithSession([&](KxSessionSingleClientRc* session) {
    running = session != nullptr && session->IsRecordingRunning();
    wanted = session != nullptr && session->GetRecording();
  });
  guest.Shut();
  const int exitCode = host.Finish(30000);
  KxRecordingSetLibraryNamesForTest({});
  EXPECT_TRUE(told) << "no result 2 (recording unavailable)";
  EXPECT_FALSE(running);
  EXPECT_FALSE(wanted) << "a start that cannot work is not tried again and again";
  EXPECT_EQ(differences, "") << "the session did not go on\n" << host.Transcript();
  EXPECT_EQ(exitCode, 0) << host.Transcript();
  for (const auto& entry : fs::directory_iterator(folder)) EXPECT_NE(entry.path().extension(), ".mp4");
}

}  // namespace
}  // namespace pgr::e2e
