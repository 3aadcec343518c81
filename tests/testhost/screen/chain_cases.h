/*
 * Builds one fixed list of named settings: each group starts from Base, changes the fields it is
 * about, and appends the result through a local step that adds depth and size to the name. Many
 * depths come from one rolling counter shared by the loops, so the order of the loops decides
 * which case gets which depth.
 */
#pragma once
// The encoder settings the screen tests run over: every chain, cache mode and colour depth
// on a small screen, sub-sampled blocks and the edge blocks of a 1000x700 screen. The
// encoder's own round trip and the agreement with the Guest's reader share them.

#include <string>
#include <vector>

#include "screen/bitmap_encoder.h"

namespace pgr_testhost::screen {

struct ChainCase {
  std::string name;
  EncoderSettings settings;
};

inline EncoderSettings Base(int w, int h, std::uint8_t bits) {
  EncoderSettings s;
  s.width = w;
  s.height = h;
  s.colourBits = bits;
  return s;
}

inline std::vector<ChainCase> ChainCases() {
  std::vector<ChainCase> cases;
  const std::uint8_t depths[] = {1, 4, 8, 15, 16, 24, 32};
  int turn = 0;
  // Successive calls walk the seven depths and wrap: the nine plain cases get 1, 4, 8, 15, 16, 24,
  // 32, 1, 4 and the enhanced group starts at 8. A case put in between shifts the depth, and so
  // the name, of later cases that call this.
  auto depth = [&] { return depths[turn++ % 7]; };
  auto add = [&](std::string name, EncoderSettings s) {
    name += "_" + std::to_string(s.colourBits) + "bit_" + std::to_string(s.width) + "x" +
            std::to_string(s.height);
    cases.push_back({name, s});
  };
  for (std::uint8_t level : {1, 2, 3}) {
    for (std::uint8_t cache : {0, 1, 2}) {
      EncoderSettings s = Base(200, 140, depth());
      s.enhanced = false;
      s.compressLevel = level;
      s.cacheMode = cache;
      s.cacheSize = 720000;  // several entries a block in ring caches of 12 blocks
      add("plain_c" + std::to_string(level) + "_m" + std::to_string(cache), s);
    }
  }
  for (std::uint8_t level : {1, 2, 3, 8}) {
    for (std::uint8_t cache : {0, 1, 2, 3}) {
      EncoderSettings s = Base(200, 140, depth());
      s.compressLevel = level;
      s.cacheMode = cache;
      s.cacheSize = cache == 3 ? (level == 8 ? 16u << 20 : 8u << 20) : 720000;
      add("enhanced_c" + std::to_string(level) + "_m" + std::to_string(cache), s);
    }
  }
  for (std::uint8_t cache : {0, 1, 2, 3}) {
    EncoderSettings s = Base(200, 140, cache % 2 ? 24 : 32);
    s.compressLevel = 8;
    s.jpegLevel = 75;
    s.cacheMode = cache;
    s.cacheSize = cache == 3 ? 8u << 20 : 720000;
    add("jpeg_m" + std::to_string(cache), s);
  }
  for (std::uint8_t level : {1, 2, 3, 8, 31}) {
    for (int variant = 0; variant < 3; ++variant) {
      // Level 31 is a marker and is not passed on: it becomes level 8 with JPEG level 60, at 32
      // bits for variant 0 and 24 for the others. The conditional skips depth() there, so the
      // counter stands still.
      EncoderSettings s = Base(200, 140, level == 31 ? (variant ? 24 : 32) : depth());
      s.compressLevel = level == 31 ? 8 : level;
      s.jpegLevel = level == 31 ? 60 : 0;
      s.enhanced2Agreed = true;
      s.cacheMode = variant == 2 ? 3 : 4;  // 3 runs as 4 under enhanced mode 2
      s.cacheSize = variant == 0 ? 64u << 10 : variant == 1 ? 16u << 20 : 8u << 20;
      s.preferCacheDeltas = variant == 1;
      add("enh2_c" + std::to_string(level) + "_v" + std::to_string(variant), s);
    }
  }
  for (std::uint8_t k : {1, 2, 3}) {
    EncoderSettings s = Base(200, 140, k == 2 ? 16 : 32);
    s.compressLevel = k == 3 ? 3 : 8;
    s.enhanced2Agreed = true;
    s.cacheMode = 4;
    s.cacheSize = 8u << 20;
    s.subSample = k;
    // The name carries k + 1, so subSample 1 is listed as sub2.
    add("enh2_sub" + std::to_string(k + 1), s);
  }
  // With 64-pixel blocks this size leaves a last column 40 pixels wide and a last row 60 high.
  EncoderSettings edge = Base(1000, 700, 32);
  edge.compressLevel = 8;
  edge.enhanced2Agreed = true;
  edge.cacheMode = 4;
  edge.cacheSize = 16u << 20;
  add("enh2_edges", edge);
  EncoderSettings edgePlain = Base(1000, 700, 8);
  edgePlain.enhanced = false;
  edgePlain.compressLevel = 3;
  edgePlain.cacheMode = 2;
  edgePlain.cacheSize = 4u << 20;
  add("plain_edges", edgePlain);
  return cases;
}

}  // namespace pgr_testhost::screen
