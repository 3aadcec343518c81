// The session recorder against the real libraries: what it writes is read back with
// ffprobe and ffmpeg (size, codec, duration, key frames, time stamps, pixels), on a clock
// the test moves, so that key-frame intervals and pauses need no waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/remotecontrol/recording/recording_session.h"
#include "lib/remotecontrol/recording/tests/recording_probe.h"
#include "platform/gdi/gdi.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace pgr::recording_test;

std::atomic<std::int64_t> g_now{1000000};

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    KxRecordingSetLibraryNamesForTest({});
    KxRecordingSetClockForTest([] { return g_now.load(); });
    KxSessionRecording probe;
    if (!probe.IsAvailable()) GTEST_SKIP() << "the recording libraries (FFmpeg 5.1, OpenH264) are not installed";
    if (!HaveFfmpegTools()) GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
    folder_ = pgr::test::TestHome() / "recording";
    fs::create_directories(folder_);
  }
  void TearDown() override { KxRecordingSetClockForTest(nullptr); }
  std::u16string Name(const std::string& file) {
    const std::string path = (folder_ / file).string();
    fs::remove(path);
    return std::u16string(path.begin(), path.end());
  }
  fs::path folder_;
};

// A source picture at a depth: the DIB bytes (rows bottom-up, 4-byte rows), the colours
// they stand for (top row first, RGB) and, for 8 bits, the palette.
struct Source {
  std::vector<std::uint8_t> dib;
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint32_t> palette;
};

// 5- and 6-bit channels widen as the colour conversion widens them: shifted up.
int Expand5(int v) { return v << 3; }

// A gradient with a bright square that moves with `frame`: smooth areas and hard edges.
Source MakeSource(int width, int height, int bits, int frame) {
  Source s;
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      const int r = i >> 5, g = (i >> 2) & 7, b = i & 3;
      s.palette.push_back(0xFF000000u | (r * 255 / 7) << 16 | (g * 255 / 7) << 8 | (b * 255 / 3));
    }
  }
  const int bytes = bits == 15 ? 2 : bits / 8;
  const int row = bits == 32 ? 4 * width : (bytes * width + 3) & ~3;
  s.dib.assign(static_cast<std::size_t>(row) * height, 0);
  s.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  const int sx = (frame * 24) % std::max(1, width - 64), sy = height / 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int r = x * 255 / std::max(1, width - 1), g = y * 255 / std::max(1, height - 1), b = 128;
      if (x >= sx && x < sx + 64 && y >= sy && y < sy + 64) r = 255, g = 240, b = 32;
      std::uint8_t* d = s.dib.data() + static_cast<std::size_t>(height - 1 - y) * row + x * bytes;
      switch (bits) {
        case 8: {
          const int i = (r * 7 / 255) << 5 | (g * 7 / 255) << 2 | (b * 3 / 255);
          d[0] = static_cast<std::uint8_t>(i);
          r = static_cast<int>(s.palette[i] >> 16 & 255), g = static_cast<int>(s.palette[i] >> 8 & 255),
          b = static_cast<int>(s.palette[i] & 255);
          break;
        }
        case 15: {
          const int v = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
          d[0] = static_cast<std::uint8_t>(v), d[1] = static_cast<std::uint8_t>(v >> 8);
          r = Expand5(r >> 3), g = Expand5(g >> 3), b = Expand5(b >> 3);
          break;
        }
        case 16: {
          const int v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
          d[0] = static_cast<std::uint8_t>(v), d[1] = static_cast<std::uint8_t>(v >> 8);
          r = Expand5(r >> 3), g = (g >> 2) << 2, b = Expand5(b >> 3);
          break;
        }
        default:
          d[0] = static_cast<std::uint8_t>(b), d[1] = static_cast<std::uint8_t>(g), d[2] = static_cast<std::uint8_t>(r);
      }
      std::uint8_t* p = s.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(g), p[2] = static_cast<std::uint8_t>(b);
    }
  }
  return s;
}

struct DepthCase {
  const char* name;
  int bits;
};
class RecordingDepths : public Recording, public ::testing::WithParamInterface<DepthCase> {};

// Frames every 250 ms over 11 s of video with a 2 s pause: the file has the picture's size
// and codec, the duration of the video's own time line (the pause cut out), a key frame at
// the start, after the resume and at least every 4 s, time stamps that always rise (two
// frames in the same millisecond included), and frames that look like their sources.
TEST_P(RecordingDepths, WritesAnMp4OfTheFramesOnTheirTimeLine) {
  const DepthCase& c = GetParam();
  constexpr int kWidth = 320, kHeight = 240;
  const std::u16string name = Name(std::string("depth-") + c.name + ".mp4");
  std::vector<std::vector<std::uint8_t>> expected;
  std::vector<std::int64_t> elapsed;  // of each encoded frame
  std::vector<std::int64_t> mustBeKey;
  {
    KxSessionRecording recording;
    ASSERT_EQ(recording.CheckAvailable(), kx_recording::kOk);
    ASSERT_EQ(recording.Initialize(name, u"title", u"author", u"comment", kWidth, kHeight, false, 20, 10000000), 0);
    ASSERT_EQ(recording.Start(kWidth, kHeight, c.bits, false), 0);
    std::int64_t start = -1, cut = 0;
    for (int i = 0; i < 45; ++i) {
      if (i == 20) {  // a 2 s pause
        recording.SetPaused(true);
        g_now += 2000;
        Source ignored = MakeSource(kWidth, kHeight, c.bits, 99);
        ASSERT_EQ(recording.EncodeFrame(ignored.dib.data(), ignored.dib.size(), nullptr, -1, -1,
                                        ignored.palette.empty() ? nullptr : ignored.palette.data()),
                  0);
        recording.SetPaused(false);
        cut += 2000;
        mustBeKey.push_back(g_now - start - cut);
      }
      Source s = MakeSource(kWidth, kHeight, c.bits, i);
      ASSERT_EQ(recording.EncodeFrame(s.dib.data(), s.dib.size(), nullptr, -1, -1,
                                      s.palette.empty() ? nullptr : s.palette.data()),
                0)
          << "frame " << i;
      if (start == -1) start = g_now, mustBeKey.push_back(0);
      elapsed.push_back(g_now - start - cut);
      expected.push_back(s.rgb);
      // Frame 31 and 32 are encoded within the same millisecond.
      if (i != 31) g_now += 250;
    }
    EXPECT_EQ(recording.Stop(), 0);
    EXPECT_EQ(recording.Uninitialize(), 0);
  }
  const std::string path(name.begin(), name.end());
  auto facts = ProbeStream(path);
  EXPECT_EQ(facts["codec_name"], "h264");
  EXPECT_EQ(facts["width"], std::to_string(kWidth));
  EXPECT_EQ(facts["height"], std::to_string(kHeight));
  EXPECT_NE(facts["format_name"].find("mp4"), std::string::npos);
  ASSERT_FALSE(facts["duration"].empty());
  EXPECT_NEAR(std::stod(facts["duration"]), elapsed.back() / 1000.0, 0.05);

  std::vector<Packet> packets = ProbePackets(path);
  ASSERT_EQ(packets.size(), elapsed.size());
  std::vector<double> keys;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (i > 0) { EXPECT_GT(packets[i].ticks, packets[i - 1].ticks) << "packet " << i; }
    if (i == 32) { EXPECT_EQ(packets[i].ticks, packets[i - 1].ticks + 1) << "the same millisecond"; }
    else { EXPECT_NEAR(packets[i].pts, elapsed[i] / 1000.0, 0.001) << "packet " << i; }
    if (packets[i].key) keys.push_back(packets[i].pts);
  }
  for (std::int64_t k : mustBeKey) {
    EXPECT_NE(std::find_if(keys.begin(), keys.end(), [&](double t) { return std::abs(t - k / 1000.0) < 0.001; }),
              keys.end())
        << "no key frame at " << k << " ms";
  }
  // The first frame 4 s or more after the last key frame is a key frame itself.
  double lastKey = 0;
  for (const Packet& p : packets) {
    if (!p.key) { EXPECT_LT(p.pts - lastKey, 4.0 - 1e-4) << "no key frame at " << p.pts; }
    if (p.key) lastKey = p.pts;
  }
  EXPECT_GE(keys.size(), 3u);

  std::vector<std::vector<std::uint8_t>> frames = DecodeFrames(path, kWidth, kHeight);
  ASSERT_EQ(frames.size(), expected.size());
  double least = 99;
  for (std::size_t i = 0; i < frames.size(); ++i) least = std::min(least, Psnr(expected[i], frames[i], kWidth));
  std::printf("least PSNR of a %d-bit recording's frames to their sources: %.2f dB\n", c.bits, least);
  EXPECT_GE(least, 35.0);
}

INSTANTIATE_TEST_SUITE_P(Depths, RecordingDepths,
                         ::testing::Values(DepthCase{"Palette8", 8}, DepthCase{"Rgb555", 15}, DepthCase{"Rgb565", 16},
                                           DepthCase{"Bgr24", 24}, DepthCase{"Bgr32", 32}),
                         [](const ::testing::TestParamInfo<DepthCase>& i) { return std::string(i.param.name); });

// The output size: rounded up to even, a square of the larger side in mobile mode with the
// source centred across and at the top; a source of another size is scaled to it.
TEST_F(Recording, OutputSizesAndWhereTheSourceSits) {
  struct Case {
    const char* name;
    int outW, outH;
    bool mobile;
    int srcW, srcH;
    int wantW, wantH;
    int whiteX, whiteY;  // a pixel of the picture
    int blackX, blackY;  // a pixel of the margin (-1: none)
  };
  const Case cases[] = {
      {"kept", 1366, 768, false, 1366, 768, 1366, 768, 683, 384, -1, -1},
      {"odd", 1365, 767, false, 1365, 767, 1366, 768, 1365, 767, -1, -1},
      {"mobilePortrait", 720, 1280, true, 720, 1280, 1280, 1280, 640, 640, 100, 640},
      {"mobileLandscape", 1280, 720, true, 1280, 720, 1280, 1280, 640, 100, 640, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string name = Name(std::string("size-") + c.name + ".mp4");
    {
      KxSessionRecording recording;
      ASSERT_EQ(recording.Initialize(name, u"", u"", u"", c.outW, c.outH, c.mobile, 20, 10000000), 0);
      ASSERT_EQ(recording.Start(c.srcW, c.srcH, 32, false), 0);
      std::vector<std::uint8_t> white(static_cast<std::size_t>(c.srcW) * c.srcH * 4, 0xFF);
      ASSERT_EQ(recording.EncodeFrame(white.data(), white.size(), nullptr, -1, -1, nullptr), 0);
    }
    const std::string path(name.begin(), name.end());
    auto facts = ProbeStream(path);
    EXPECT_EQ(facts["width"], std::to_string(c.wantW));
    EXPECT_EQ(facts["height"], std::to_string(c.wantH));
    auto frames = DecodeFrames(path, c.wantW, c.wantH);
    ASSERT_EQ(frames.size(), 1u);
    auto at = [&](int x, int y) { return frames[0][(static_cast<std::size_t>(y) * c.wantW + x) * 3 + 1]; };
    EXPECT_GT(at(c.whiteX, c.whiteY), 230);
    if (c.blackX >= 0) { EXPECT_LT(at(c.blackX, c.blackY), 25); }
  }
}

// Two sessions recording at once take turns per frame; the libraries stay loaded while
// either recorder lives, so the one made second may go first.
TEST_F(Recording, TwoRecordersAtOnceEachWriteTheirOwnFile) {
  constexpr int kFrames = 24;
  const std::u16string names[2] = {Name("both-a.mp4"), Name("both-b.mp4")};
  auto first = std::make_unique<KxSessionRecording>();
  auto second = std::make_unique<KxSessionRecording>();
  KxSessionRecording* recorders[2] = {first.get(), second.get()};
  int failures[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      KxSessionRecording& recording = *recorders[r];
      if (recording.Initialize(names[r], u"", u"", u"", 160, 120, false, 20, 10000000) != 0 ||
          recording.Start(160, 120, 24, false) != 0) {
        ++failures[r];
        return;
      }
      for (int i = 0; i < kFrames; ++i) {
        Source s = MakeSource(160, 120, 24, i + r * 7);
        failures[r] += recording.EncodeFrame(s.dib.data(), s.dib.size(), nullptr, -1, -1, nullptr) != 0;
        g_now += 10;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures[0] + failures[1], 0);
  second.reset();
  first.reset();
  for (const std::u16string& name : names) {
    const std::string path(name.begin(), name.end());
    EXPECT_EQ(ProbeStream(path)["codec_name"], "h264") << path;
    EXPECT_EQ(ProbePackets(path).size(), static_cast<std::size_t>(kFrames)) << path;
  }
}

// Each refusal names its cause, and what is left is cleaned up by the destructor.
TEST_F(Recording, RefusalsSayWhy) {
  std::vector<std::uint8_t> pixels(64 * 64 * 4, 0x40);
  struct Case {
    const char* name;
    std::string file;
    int width, bits;
    int initialize, start, encode;
    bool palette;
    std::size_t size;
  };
  const Case cases[] = {
      {"fourBitSource", "a.mp4", 64, 4, 0, kx_recording::kRefused, kx_recording::kWrongState, false, 0},
      {"paletteMissing", "b.mp4", 64, 8, 0, 0, kx_recording::kRefused, false, 64 * 64},
      {"frameTooLarge", "c.mp4", 64, 32, 0, 0, kx_recording::kNoMemory, false, 64 * 64 * 4 + 4 * 64 + 1},
      {"noSize", "d.mp4", 0, 32, kx_recording::kWrongState, kx_recording::kWrongState, kx_recording::kWrongState,
       false, 16},
      {"unknownContainer", "e.notacontainer", 64, 32, kx_recording::kNoContainer, kx_recording::kWrongState,
       kx_recording::kWrongState, false, 16},
      {"folderMissing", "missing/f.mp4", 64, 32, 0, kx_recording::kNoFile, kx_recording::kWrongState, false, 16},
  };
  pixels.resize(64 * 64 * 4 + 4 * 64 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KxSessionRecording recording;
    EXPECT_EQ(recording.Initialize(Name(c.file), u"", u"", u"", c.width, 64, false, 20, 10000000), c.initialize);
    EXPECT_EQ(recording.Start(c.width, 64, c.bits, false), c.start);
    EXPECT_EQ(recording.EncodeFrame(pixels.data(), c.size, nullptr, -1, -1, nullptr), c.encode);
  }
}

// Without the libraries the recorder says it is unavailable, refuses clearly and cleans
// up; with them back it works again.
TEST(RecordingWithoutLibraries, ReportsItselfUnavailable) {
  KxRecordingSetLibraryNamesForTest({"libopenh264.so.7", "libavformat-missing.so.59", "libavcodec.so.59",
                                     "libavutil.so.57", "libswscale.so.6"});
  {
    KxSessionRecording recording;
    EXPECT_FALSE(recording.IsAvailable());
    EXPECT_EQ(recording.CheckAvailable(), kx_recording::kLibrariesMissing);
    EXPECT_EQ(recording.Initialize(u"x.mp4", u"", u"", u"", 64, 64, false, 20, 10000000),
              kx_recording::kLibrariesMissing);
    EXPECT_NE(recording.Start(64, 64, 32, false), 0);
    std::vector<std::uint8_t> pixels(64 * 64 * 4);
    EXPECT_EQ(recording.EncodeFrame(pixels.data(), pixels.size(), nullptr, -1, -1, nullptr),
              kx_recording::kWrongState);
  }
  KxRecordingSetLibraryNamesForTest({});
  KxSessionRecording again;
  EXPECT_EQ(again.IsAvailable(), again.CheckAvailable() == kx_recording::kOk);
}

TEST(RecordingNames, FileNamesReplaceWhatAFileNameCannotHold) {
  KxSessionRecording recording;
  const std::u16string name = recording.BuildFileName(u"PC:1", u"host/a", true);
  const std::string narrow(name.begin(), name.end());
  EXPECT_TRUE(std::regex_match(narrow, std::regex(R"(PCx1_hostxa_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})"))) << narrow;
  const std::u16string all = recording.BuildFileName(u"a\\b?c*d\"e<f>g|h", u"i", false);
  EXPECT_EQ(std::string(all.begin(), all.begin() + 17), "axbxcxdxexfxgxh_i");
  // The moment is taken once: every later name carries the same.
  EXPECT_EQ(recording.BuildFileName(u"PC:1", u"host/a", true), name);
}

// The pointer drawn into a frame: all of it inside, only its left part at the right edge,
// nothing outside or without a position.
TEST_F(Recording, ThePointerIsDrawnWhereItIsVisible) {
  constexpr int kSize = 16, kFrame = 64;
  // A red square pointer with its hot spot at its top-left corner.
  std::vector<std::uint32_t> red(kSize * kSize, 0x00FF0000u);
  std::vector<std::uint8_t> maskBits(kSize * kSize / 8, 0);
  HBITMAP colour = CreateBitmap(kSize, kSize, 1, 32, red.data());
  HBITMAP mask = CreateBitmap(kSize, kSize, 1, 1, maskBits.data());
  ICONINFO info{FALSE, 0, 0, mask, colour};
  HCURSOR pointer = CreateIconIndirect(&info);
  ASSERT_NE(pointer, nullptr);
  struct Case {
    const char* name;
    int x, y;
    int redPixels;
  };
  const Case cases[] = {
      {"inside", 10, 10, kSize * kSize},
      {"rightEdge", kFrame - 4, 20, 4 * kSize},
      {"outside", kFrame + 40, 10, 0},
      {"noPosition", -1, -1, 0},
  };
  KxSessionRecording recording;
  ASSERT_EQ(recording.Initialize(Name("pointer.mp4"), u"", u"", u"", kFrame, kFrame, false, 20, 10000000), 0);
  ASSERT_EQ(recording.Start(kFrame, kFrame, 24, false), 0);
  const int row = (kFrame * 3 + 3) & ~3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(row) * kFrame, 0x20);
    recording.Impl()->DrawPointer(frame.data(), pointer, c.x, c.y, nullptr);
    int reds = 0;
    for (int y = 0; y < kFrame; ++y)
      for (int x = 0; x < kFrame; ++x) {
        const std::uint8_t* p = frame.data() + y * row + x * 3;
        if (p[2] > 200 && p[1] < 50 && p[0] < 50) {
          ++reds;
          EXPECT_TRUE(x >= c.x && y >= c.y) << x << "," << y;
        }
      }
    EXPECT_EQ(reds, c.redPixels);
  }
  DestroyIcon(pointer);
  DeleteObject(colour);
  DeleteObject(mask);
}

// The information page is the frame's size and depth, gray with white text, and an 8-bit
// page has its colours.
TEST_F(Recording, TheInformationPageIsGrayWithWhiteText) {
  for (int bits : {8, 24}) {
    SCOPED_TRACE(bits);
    KxSessionRecording recording;
    std::size_t size = 0;
    const auto* page = static_cast<const std::uint8_t*>(
        recording.RenderInfoPage(640, 480, bits, u"GUEST", u"Host", u"HOSTPC", u"user", u"domain", &size));
    ASSERT_NE(page, nullptr);
    const int bytes = bits / 8;
    const std::size_t row = static_cast<std::size_t>((640 * bytes + 3) & ~3);
    ASSERT_EQ(size, row * 480);
    std::uint32_t palette[256] = {};
    if (bits == 8) { ASSERT_TRUE(recording.GetInfoPagePalette(palette)); }
    auto rgb = [&](std::size_t x, std::size_t y) -> std::uint32_t {
      const std::uint8_t* p = page + y * row + x * bytes;
      return bits == 8 ? palette[p[0]] & 0xFFFFFF : std::uint32_t{p[2]} << 16 | p[1] << 8 | p[0];
    };
    // An 8-bit page shows the nearest colours its table has.
    auto near = [](std::uint32_t v, std::uint32_t want, int within) {
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>(v >> shift & 255) - static_cast<int>(want >> shift & 255)) > within) return false;
      }
      return true;
    };
    std::size_t gray = 0, white = 0;
    for (std::size_t y = 0; y < 480; ++y)
      for (std::size_t x = 0; x < 640; ++x) {
        const std::uint32_t v = rgb(x, y);
        gray += near(v, 0x777777, 0x20);
        white += near(v, 0xFFFFFF, 0x20);
      }
    EXPECT_GT(gray, 640u * 480 * 8 / 10);
    EXPECT_GT(white, 200u);
  }
}

}  // namespace
