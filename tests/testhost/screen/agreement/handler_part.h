#pragma once
// The client handler's part in bitmap mode, around the Guest's screen reader: it resets the
// handler's work state on command 19, unpacks the palette on it, restarts the reader after
// a screen header or compress level, reads the shown block into the delta buffer before a
// code-100 difference to the screen (0x80), sets the packer up for JPEG blocks bottom-up
// and blue first, and keeps the screen as blocks. Shared by the agreement tests and the
// replay benchmark; it links the Guest's remote-control library.

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/remotecontrol/screen_reader.h"
#include "screen/bitmap_encoder.h"
#include "screen/session_recorder.h"

namespace pgr_testhost::screen {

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

  // Walks one Host record; false with `why` on a command the reader refuses or that gives
  // no block.
  bool Feed(const Bytes& record, std::string* why) { return Feed(record.data(), record.size(), why); }
  bool Feed(const std::uint8_t* data, std::size_t size, std::string* why) {
    std::size_t at = 0;
    while (at < size && data[at] != 0) {
      const std::uint8_t* p = data + at;
      const std::size_t n = size - at;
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
  // Spoils a shown block, as a damaged command would.
  void Spoil(std::size_t block) {
    for (std::uint8_t& b : screen_[block]) b ^= 0x5A;
  }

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

}  // namespace pgr_testhost::screen
