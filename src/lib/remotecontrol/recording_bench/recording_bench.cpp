// Recording a 1080p scene: frames per second of the session recorder (the frame copied and
// turned top-down, converted to YUV 4:2:0, encoded by OpenH264, written into an MP4 file)
// beside the bare encoder on the same frames already in YUV 4:2:0, in the same run. The
// ratio is recorder fps over bare fps: the share of the encoder's ceiling that the copy,
// the conversion and the container leave.
//
// The scene is a desktop of 1920 x 1080 at 24 bits: a gradient wallpaper, a text-like
// window dragged 8 pixels a frame and a blinking caret. Both paths see the same frames, a
// key frame every 80 (4 s at 20 frames a second), the same encoder parameters.
//
//   pgr_recording_bench [--seconds S] [--frames N]

#include <dlfcn.h>

#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/remotecontrol/recording/recording_session.h"
#include "support/bench_rounds.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kRow = (kWidth * 3 + 3) & ~3;
constexpr int kKeyEvery = 80;
constexpr std::int64_t kFrameMs = 50;

std::atomic<std::int64_t> g_now{0};

// One frame of the scene as a bottom-up 24-bit DIB.
std::vector<std::uint8_t> SceneFrame(int frame) {
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(kRow) * kHeight);
  const int wx = 200 + (frame * 8) % 1000, wy = 150 + (frame * 3) % 300;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = dib.data() + static_cast<std::size_t>(kHeight - 1 - y) * kRow;
    for (int x = 0; x < kWidth; ++x) {
      int r = 40 + x * 60 / kWidth, g = 80 + y * 100 / kHeight, b = 160;
      if (x >= wx && x < wx + 640 && y >= wy && y < wy + 480) {
        r = g = b = y < wy + 24 ? 90 : 236;
        // Lines of "text": a fixed pattern of ink in the window's body.
        if (y >= wy + 40 && (y - wy) % 18 < 11 && x > wx + 8 && x < wx + 620 &&
            ((x * 7 + (y - wy) / 18 * 13) % 11) < 4)
          r = g = b = 20;
      }
      if (x >= 60 && x < 62 && y >= 900 && y < 916 && frame % 3 != 2) r = g = b = 0;
      row[x * 3] = static_cast<std::uint8_t>(b);
      row[x * 3 + 1] = static_cast<std::uint8_t>(g);
      row[x * 3 + 2] = static_cast<std::uint8_t>(r);
    }
  }
  return dib;
}

// The same frame in YUV 4:2:0 (BT.601, limited range), for the bare encoder.
std::vector<std::uint8_t> ToI420(const std::vector<std::uint8_t>& dib) {
  std::vector<std::uint8_t> yuv(static_cast<std::size_t>(kWidth) * kHeight * 3 / 2);
  std::uint8_t* py = yuv.data();
  std::uint8_t* pu = py + kWidth * kHeight;
  std::uint8_t* pv = pu + kWidth * kHeight / 4;
  auto at = [&](int x, int y) { return dib.data() + static_cast<std::size_t>(kHeight - 1 - y) * kRow + x * 3; };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = at(x, y);
      py[y * kWidth + x] = static_cast<std::uint8_t>((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) / 256 + 16);
      if (x % 2 == 0 && y % 2 == 0) {
        pu[(y / 2) * (kWidth / 2) + x / 2] =
            static_cast<std::uint8_t>((-38 * p[2] - 74 * p[1] + 112 * p[0] + 128) / 256 + 128);
        pv[(y / 2) * (kWidth / 2) + x / 2] =
            static_cast<std::uint8_t>((112 * p[2] - 94 * p[1] - 18 * p[0] + 128) / 256 + 128);
      }
    }
  return yuv;
}

// The bare encoder: OpenH264 loaded as the recorder loads it, with the recorder's
// parameters.
struct Bare {
  void* library = nullptr;
  int (*create)(ISVCEncoder**) = nullptr;
  void (*destroy)(ISVCEncoder*) = nullptr;
  ISVCEncoder* encoder = nullptr;
  bool Open() {
    library = dlopen("libopenh264.so.7", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    create = reinterpret_cast<int (*)(ISVCEncoder**)>(dlsym(library, "WelsCreateSVCEncoder"));
    destroy = reinterpret_cast<void (*)(ISVCEncoder*)>(dlsym(library, "WelsDestroySVCEncoder"));
    if (create == nullptr || destroy == nullptr || create(&encoder) != 0 || encoder == nullptr) return false;
    SEncParamBase params{};
    params.iUsageType = SCREEN_CONTENT_REAL_TIME;
    params.iPicWidth = kWidth;
    params.iPicHeight = kHeight;
    params.iTargetBitrate = 10000000;
    params.iRCMode = RC_QUALITY_MODE;
    params.fMaxFrameRate = 20;
    if (encoder->Initialize(&params) != 0) return false;
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return true;
  }
  ~Bare() {
    if (encoder != nullptr) {
      encoder->Uninitialize();
      destroy(encoder);
    }
    if (library != nullptr) dlclose(library);
  }
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int frameCount = 24;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--frames") == 0) frameCount = std::max(2, std::atoi(argv[i + 1]));
  }
  KxRecordingSetClockForTest([] { return g_now.load(); });
  std::vector<std::vector<std::uint8_t>> frames, yuv;
  for (int i = 0; i < frameCount; ++i) {
    frames.push_back(SceneFrame(i));
    yuv.push_back(ToI420(frames.back()));
  }
  std::printf("recording a %dx%d 24-bit scene of %d frames beside the bare encoder, %.1f s a figure\n", kWidth,
              kHeight, frameCount, seconds);

  Bare bare;
  if (!bare.Open()) {
    std::printf("  OpenH264 (libopenh264.so.7) is not there: nothing to measure\n");
    return 0;
  }
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = kWidth;
  picture.iPicHeight = kHeight;
  picture.iStride[0] = kWidth;
  picture.iStride[1] = picture.iStride[2] = kWidth / 2;
  SFrameBSInfo info{};
  long bareFrame = 0;
  std::size_t bareBytes = 0;
  const double bareNs = pgr::bench::NanosecondsPerRound(
      seconds,
      [&] {
        std::uint8_t* y = yuv[static_cast<std::size_t>(bareFrame % frameCount)].data();
        picture.pData[0] = y;
        picture.pData[1] = y + kWidth * kHeight;
        picture.pData[2] = y + kWidth * kHeight * 5 / 4;
        picture.uiTimeStamp = bareFrame * kFrameMs;
        if (bareFrame % kKeyEvery == 0) bare.encoder->ForceIntraFrame(true);
        bare.encoder->EncodeFrame(&picture, &info);
        bareBytes += static_cast<std::size_t>(info.iFrameSizeInBytes);
        ++bareFrame;
      },
      1);

  const std::string file = (std::filesystem::temp_directory_path() / "pgr_recording_bench.mp4").string();
  long frame = 0;
  int failed = 0;
  double recorderNs = 0;
  {
    KxSessionRecording recording;
    const std::u16string name(file.begin(), file.end());
    if (!recording.IsAvailable() ||
        recording.Initialize(name, u"", u"", u"", kWidth, kHeight, false, 20, 10000000) != 0 ||
        recording.Start(kWidth, kHeight, 24, false) != 0) {
      std::printf("  the recorder did not start (FFmpeg 5.1 and OpenH264 are needed)\n");
      return 0;
    }
    recorderNs = pgr::bench::NanosecondsPerRound(
        seconds,
        [&] {
          const std::vector<std::uint8_t>& f = frames[static_cast<std::size_t>(frame % frameCount)];
          g_now += kFrameMs;
          if (recording.EncodeFrame(f.data(), f.size(), nullptr, -1, -1, nullptr) != 0) ++failed;
          ++frame;
        },
        1);
  }
  const double recorderFps = 1e9 / recorderNs, bareFps = 1e9 / bareNs;
  std::printf("  recorder     %7.1f frames/s (%ld frames%s, %.1f MB file)\n", recorderFps, frame,
              failed ? ", some failed" : "",
              static_cast<double>(std::filesystem::file_size(file)) / 1e6);
  std::printf("  bare encoder %7.1f frames/s (%ld frames, %.1f MB of H.264)\n", bareFps, bareFrame,
              static_cast<double>(bareBytes) / 1e6);
  std::printf("  ratio        %.3f\n", recorderFps / bareFps);
  std::filesystem::remove(file);
  return failed ? 1 : 0;
}
