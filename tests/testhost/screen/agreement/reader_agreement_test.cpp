// The test Host's encoder against the Guest's screen reader: for every chain, cache mode,
// colour depth and edge-block geometry, the reader turns the encoder's commands into the
// screen the encoder says the Guest shows (the framebuffer itself for lossless chains,
// the test Host's own TurboJPEG decode for JPEG blocks). This harness plays the client
// handler's part: it resets the work state on command 19, restarts the reader after a
// header or compress level, reads the shown block into the delta buffer for 0x80, and
// sets the packer up for JPEG blocks bottom-up and blue first.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/remotecontrol/screen_reader.h"
#include "screen/bitmap_encoder.h"
#include "screen/scenes.h"
#include "screen/session_recorder.h"

namespace pgr_testhost::screen {
namespace {

class HandlerPart {
 public:
  explicit HandlerPart(const EncoderSettings& s)
      : s_(s), e_(Effective(s)),
        g_(BlockGeometry::Of(s.width, s.height, e_.bitsPerPixel, s.blockWidth, s.blockHeight)) {
    contextBlock_.assign(KxPackBufferSize(0xFFFF) / 8 + 1, 0);
    context_ = KxPackInit(contextBlock_.data(), 0xFFFF, nullptr, nullptr, nullptr);
    KxCompressInitState(&state_);
    // JPEG blocks come out as the decoder's other blocks lie: bottom row first, blue first.
    if (e_.compressMode == 31) {
      KxPackJpegSetup(context_, s.jpegLevel, g_.blockWidth, g_.blockHeight,
                      static_cast<std::uint32_t>(g_.rowBytes), e_.bitsPerPixel / 8u, true, true);
    }
    screen_.assign(static_cast<std::size_t>(g_.blocks()), Bytes(static_cast<std::size_t>(g_.blockBytes), 0));
  }
  ~HandlerPart() { KxPackClose(context_); }

  bool Feed(const Bytes& record, std::string* why) {
    std::size_t at = 0;
    while (at < record.size() && record[at] != 0) {
      const std::uint8_t* p = record.data() + at;
      const std::size_t n = record.size() - at;
      switch (p[0]) {
        case 19: KxCompressInitState(&state_); at += 1; continue;
        case 20: reader_.Reset(); started_ = false; at += 2; continue;
        case 25: at += 2; continue;
        case 21: reader_.Reset(); started_ = false; at += 19; continue;
        case 22: {
          // The palette unpacks on the handler's state, as the reader's blocks do.
          const std::uint16_t length = static_cast<std::uint16_t>(p[1] | p[2] << 8);
          Bytes out(2048);
          std::uint16_t got = 0;
          if (!KxUnpack(context_, &state_, s_.compressLevel, out.data(), &got, 2048, p + 3, length)) {
            *why = "palette";
            return false;
          }
          at += 3 + length;
          continue;
        }
        default: break;
      }
      if (!started_) {
        KxScreenReaderStart start;
        start.unpackState = &state_;
        start.packContext = context_;
        start.compressLevel = s_.compressLevel;
        start.compressMode = e_.compressMode;
        start.jpegLevel = s_.jpegLevel;
        start.colourBits = s_.colourBits;
        start.screenWidth = static_cast<std::uint16_t>(s_.width);
        start.screenHeight = static_cast<std::uint16_t>(s_.height);
        start.blockWidth = s_.blockWidth;
        start.blockHeight = s_.blockHeight;
        start.cacheMode = s_.cacheMode;
        start.cacheSize = s_.cacheSize;
        const RcrecHeader h = HeaderFor(s_, 0);
        start.features = {h.hostFeatures[0], h.hostFeatures[1], h.hostFeatures[2], h.hostFeatures[3],
                          h.guestFeatures[0], h.guestFeatures[1], h.guestFeatures[2]};
        start.flags = s_.cacheStrict ? kKxScreenReaderCacheStrict : 0;
        const std::uint8_t result = reader_.Start(start);
        if (result != 0) {
          *why = "reader start " + std::to_string(result);
          return false;
        }
        started_ = true;
      }
      if (p[0] == 100 && n >= 6 && (p[1] & 0x80)) {
        auto delta = reader_.DeltaBuffer();
        const Bytes& shown = screen_[static_cast<std::size_t>(p[5] * g_.columns + p[4])];
        if (delta.size() < shown.size()) {
          *why = "no delta buffer";
          return false;
        }
        std::memcpy(delta.data(), shown.data(), shown.size());
      }
      std::uint32_t used = 0;
      const std::uint8_t* pixels = nullptr;
      std::uint16_t column = 0;
      std::uint16_t row = 0;
      if (!reader_.Decode(p, n, &used, &pixels, &column, &row) || used == 0) {
        *why = "decode of command " + std::to_string(p[0]) + " at " + std::to_string(at);
        return false;
      }
      if (!pixels) {
        *why = "no block from command " + std::to_string(p[0]) + " at " + std::to_string(at);
        return false;
      }
      std::memcpy(screen_[static_cast<std::size_t>(row * g_.columns + column)].data(), pixels,
                  static_cast<std::size_t>(g_.blockBytes));
      at += used;
    }
    return true;
  }

  const std::vector<Bytes>& screen() const { return screen_; }

 private:
  EncoderSettings s_;
  EffectiveSettings e_;
  BlockGeometry g_;
  std::vector<std::uint64_t> contextBlock_;
  KxPackContext* context_ = nullptr;
  KxCompressState state_{};
  KxScreenReader reader_;
  bool started_ = false;
  std::vector<Bytes> screen_;
};

struct Case {
  std::string name;
  EncoderSettings settings;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const std::uint8_t depths[] = {1, 4, 8, 15, 16, 24, 32};
  int turn = 0;
  auto add = [&](std::string name, EncoderSettings s) {
    cases.push_back({name + "_" + std::to_string(s.colourBits) + "bit_" +
                         std::to_string(s.width) + "x" + std::to_string(s.height), s});
  };
  auto base = [&](int w, int h, std::uint8_t bits) {
    EncoderSettings s;
    s.width = w;
    s.height = h;
    s.colourBits = bits;
    return s;
  };
  for (std::uint8_t level : {1, 2, 3}) {
    for (std::uint8_t cache : {0, 1, 2}) {
      EncoderSettings s = base(200, 140, depths[turn++ % 7]);
      s.enhanced = false;
      s.compressLevel = level;
      s.cacheMode = cache;
      s.cacheSize = 1u << 20;
      add("plain_c" + std::to_string(level) + "_m" + std::to_string(cache), s);
    }
  }
  for (std::uint8_t level : {1, 2, 3, 8}) {
    for (std::uint8_t cache : {0, 1, 2, 3}) {
      EncoderSettings s = base(200, 140, depths[turn++ % 7]);
      s.compressLevel = level;
      s.cacheMode = cache;
      s.cacheSize = cache == 3 ? 8u << 20 : 1u << 20;
      add("enhanced_c" + std::to_string(level) + "_m" + std::to_string(cache), s);
    }
  }
  for (std::uint8_t cache : {0, 1, 2, 3}) {
    EncoderSettings s = base(200, 140, cache % 2 ? 24 : 32);
    s.compressLevel = 8;
    s.jpegLevel = 75;
    s.cacheMode = cache;
    s.cacheSize = cache == 3 ? 8u << 20 : 1u << 20;
    add("jpeg_m" + std::to_string(cache), s);
  }
  for (std::uint8_t level : {1, 2, 3, 8, 31}) {
    for (int variant = 0; variant < 3; ++variant) {
      EncoderSettings s = base(200, 140, level == 31 ? (variant ? 24 : 32) : depths[turn++ % 7]);
      s.compressLevel = level == 31 ? 8 : level;
      s.jpegLevel = level == 31 ? 60 : 0;
      s.enhanced2Agreed = true;
      s.cacheMode = variant == 2 ? 3 : 4;
      s.cacheSize = variant == 0 ? 64u << 10 : variant == 1 ? 16u << 20 : 8u << 20;
      s.preferCacheDeltas = variant == 1;
      add("enh2_c" + std::to_string(level) + "_v" + std::to_string(variant), s);
    }
  }
  EncoderSettings edge = base(1000, 700, 32);
  edge.compressLevel = 8;
  edge.enhanced2Agreed = true;
  edge.cacheMode = 4;
  edge.cacheSize = 16u << 20;
  add("enh2_edges", edge);
  EncoderSettings edgePlain = base(1000, 700, 8);
  edgePlain.enhanced = false;
  edgePlain.compressLevel = 3;
  edgePlain.cacheMode = 2;
  edgePlain.cacheSize = 4u << 20;
  add("plain_edges", edgePlain);
  return cases;
}

class ReaderAgreement : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderAgreement, ReaderShowsWhatTheEncoderPromises) {
  const EncoderSettings& s = GetParam().settings;
  Framebuffer fb(s.width, s.height, s.colourBits);
  BitmapEncoder encoder(s);
  HandlerPart handler(s);
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(GetParam().name)));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  MakeScene("desktop", 5)->Draw(fb, 0);
  std::vector<std::vector<std::uint32_t>> snapshots;
  for (int frame = 0; frame < 14; ++frame) {
    if (frame > 0) {
      switch (pick(4)) {
        case 0:
          FillRect(fb, {pick(s.width), pick(s.height), 1 + pick(90), 1 + pick(90)},
                   static_cast<std::uint32_t>(rng()) & 0xFFFFFF);
          break;
        case 1:
          NoiseRect(fb, {pick(s.width), pick(s.height), 1 + pick(40), 1 + pick(40)}, rng());
          break;
        default:
          fb.pixels() = snapshots[static_cast<std::size_t>(pick(static_cast<int>(snapshots.size())))];
          break;
      }
    }
    snapshots.push_back(fb.pixels());
    std::vector<Bytes> commands = frame == 0 ? encoder.Start(fb) : std::vector<Bytes>{};
    for (Bytes& c : encoder.EncodeChanges(fb)) commands.push_back(std::move(c));
    for (const Bytes& record : PackRecords(commands)) {
      std::string why;
      ASSERT_TRUE(handler.Feed(record, &why)) << "frame " << frame << ": " << why;
    }
    for (std::size_t b = 0; b < handler.screen().size(); ++b) {
      const Bytes& got = handler.screen()[b];
      const Bytes& want = encoder.guestBlocks()[b];
      if (got == want) continue;
      std::string where;
      for (std::size_t i = 0, shown = 0; i < got.size() && shown < 8; ++i) {
        if (got[i] == want[i]) continue;
        where += " byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " for " +
                 std::to_string(want[i]) + ";";
        ++shown;
      }
      FAIL() << "frame " << frame << " block " << b << ":" << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, ReaderAgreement, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pgr_testhost::screen
