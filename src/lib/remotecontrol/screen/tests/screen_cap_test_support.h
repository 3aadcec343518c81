#pragma once
// The Host screen cap as the screen tests meet it: a lowered cap in the INI file, so that a
// screen right at the cap stays a few megabytes; the sizes every screen path is checked
// at; the trace line a refusal writes; and a sink that keeps what is traced.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/session/engine_object.h"
#include "support/test_env.h"

namespace screen_cap_test {

// [Guest] "MaxScreenSide" 2048 and "MaxScreenMegapixels" 1 (2^20 pixels) while it lives.
inline constexpr int kLowSide = 2048;
inline constexpr long long kLowPixels = 1 << 20;

class ScopedLowScreenCap {
 public:
  ScopedLowScreenCap() {
    const std::string path = (pgr::test::TestHome() / "screen-cap.ini").string();
    pgr::test::WriteFile(path, "[Guest]\r\nMaxScreenSide=2048\r\nMaxScreenMegapixels=1\r\n");
    OsIniSetPathA(path.c_str());
  }
  ~ScopedLowScreenCap() { OsIniSetPathA(nullptr); }
  ScopedLowScreenCap(const ScopedLowScreenCap&) = delete;
  ScopedLowScreenCap& operator=(const ScopedLowScreenCap&) = delete;
};

struct ScreenSizeCase {
  const char* what;
  int width;
  int height;
  bool fits;
};

// Sizes around the lowered cap a Host can announce (its fields are unsigned).
inline std::vector<ScreenSizeCase> LowCapScreenSizes() {
  return {
      {"at the cap in width (and in all)", kLowSide, 512, true},
      {"at the cap in height (and in all)", 512, kLowSide, true},
      {"one over in width", kLowSide + 1, 100, false},
      {"one over in height", 100, kLowSide + 1, false},
      {"over in all, under on each side", 1025, 1024, false},
      {"no width", 0, 600, false},
      {"no height", 800, 0, false},
  };
}

// The line a refusal of width x height writes under the lowered cap.
inline std::string LowCapRefusal(long long width, long long height) {
  return "Host screen " + std::to_string(width) + " x " + std::to_string(height) +
         " refused: the cap is 2048 pixels either way, 1048576 in all";
}

// Keeps what KxDebugTrace writes while it lives.
class ScreenCapTrace : public KxDebugSink {
 public:
  ScreenCapTrace() : before_(KxSetDebugSink(this)) {}
  ~ScreenCapTrace() override { KxSetDebugSink(before_); }
  ScreenCapTrace(const ScreenCapTrace&) = delete;
  ScreenCapTrace& operator=(const ScreenCapTrace&) = delete;
  void Text(const char* text) override { traced += text; }
  bool Has(const std::string& text) const { return traced.find(text) != std::string::npos; }
  std::string traced;

 private:
  KxDebugSink* before_;
};

// The Host's screen header (command 21) of a width x height screen of 24 bits in 64 x 64
// blocks, and a rectangle command whose block lies beyond any such screen (its bytes count,
// nothing is drawn): together they make the bitmap-mode screen.
inline std::vector<std::uint8_t> CapScreenHeader(std::uint16_t width, std::uint16_t height) {
  const std::uint16_t blockBytes = 64 * 64 * 3;
  return {21,
          static_cast<std::uint8_t>(width),
          static_cast<std::uint8_t>(width >> 8),
          static_cast<std::uint8_t>(height),
          static_cast<std::uint8_t>(height >> 8),
          0,
          0,
          0,
          0,
          24,
          0,
          2,
          0,
          64,
          64,
          static_cast<std::uint8_t>(blockBytes),
          static_cast<std::uint8_t>(blockBytes >> 8),
          0,
          0};
}
inline std::vector<std::uint8_t> CapScreenRectangle() { return {23, 0xFF, 0xFF, 3, 0, 1, 2, 3}; }

}  // namespace screen_cap_test
