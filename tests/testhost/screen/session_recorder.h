#pragma once
// Records a scene as the Host's side of a bitmap-mode session: the opening commands and,
// frame by frame, the changed blocks in Host records of at most 42000 bytes, with a frame
// end after each frame. The last frame end carries the SHA-256 of the screen the Guest
// must show then.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/bitmap_encoder.h"
#include "screen/rcrec.h"

namespace pgr_testhost::screen {

inline constexpr std::uint16_t kGeneratorVersion = 1;

// The Host's four and the Guest's three feature words of the replay files: remote control,
// size field, keyboard lock, blanking and cache; enhanced and cache; enhanced mode 2 and
// JPEG; and on the Guest's side its ex word bit 30 and ex2 bit 12.
RcrecHeader HeaderFor(const EncoderSettings& settings, std::uint64_t seed);

struct ReplayChain {
  std::string name;
  EncoderSettings settings;
};
// The replay chains at a screen size: "c3" (compress 3, no cache), "c8m4" (compress 8,
// cache mode 4), "jpeg80m4" (JPEG level 80, cache mode 4); 32 colour bits.
std::vector<ReplayChain> ReplayChains(int width, int height);

struct RecordResult {
  Rcrec file;
  EncoderStats stats;
  std::uint32_t frames = 0;
  // The Guest's screen equals the framebuffer at the end (false is expected only for JPEG).
  bool exactAtEnd = false;
};
// `frames` 0 keeps the scene's own count.
RecordResult RecordScene(std::string_view scene, const EncoderSettings& settings,
                         std::uint64_t seed, int frames = 0);

}  // namespace pgr_testhost::screen
