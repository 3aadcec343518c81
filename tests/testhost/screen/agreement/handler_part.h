#pragma once
// The client handler's part in bitmap mode, around the Guest's screen reader: it resets the
// handler's work state on command 19, unpacks the palette on it, restarts the reader after
// a screen header or compress level, reads the shown block into the delta buffer before a
// code-100 difference to the screen (0x80), sets the packer up for JPEG blocks bottom-up
// and blue first, and keeps the screen as blocks. Shared by the agreement tests and the
// replay benchmark; it links the Guest's remote-control library.
//
// The replay benchmark times the reader through this class, and copying every block into
// the screen would count this class's own work against it: it can trace where the blocks
// land and which ones a difference reads, and then keep only the blocks something reads.

#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/remotecontrol/screen/screen_reader.h"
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
        const std::size_t block = static_cast<std::size_t>(p[5] * g_.columns + p[4]);
        if (block >= screen_.size()) {
          *why = "difference outside the screen";
          return false;
        }
        if (trace_) trace_->push_back({static_cast<std::uint32_t>(block), true});
        const Bytes& shown = screen_[block];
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
      const std::size_t block = static_cast<std::size_t>(row * g_.columns + column);
      if (trace_) trace_->push_back({static_cast<std::uint32_t>(block), false});
      if (keep_.empty() || (produced_ < keep_.size() && keep_[produced_]))
        std::memcpy(screen_[block].data(), pixels, static_cast<std::size_t>(g_.blockBytes));
      ++produced_;
      at += used;
    }
    return true;
  }

  const std::vector<Bytes>& screen() const { return screen_; }

  // A block given by the reader (its screen block number), or one a screen difference reads.
  struct Event {
    std::uint32_t block;
    bool read;
  };
  // Where every produced block lands and which blocks differences read, in order.
  void Trace(std::vector<Event>* events) { trace_ = events; }
  // The blocks the screen keeps, by their order since the last Rewind(); the others are
  // dropped. Empty keeps all.
  void KeepOnly(std::vector<bool> keep) { keep_ = std::move(keep); }
  void Rewind() { produced_ = 0; }
  // Which produced blocks something reads: a later difference at their place, or the screen
  // at the end when no later block replaces them.
  static std::vector<bool> ReadBlocks(const std::vector<Event>& events, std::size_t blocks) {
    std::size_t produced = 0;
    for (const Event& e : events) produced += e.read ? 0 : 1;
    std::vector<bool> keep(produced);
    std::vector<bool> readLater(blocks, true);
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
      if (e->block >= blocks) {
        if (!e->read) keep[--produced] = false;
      } else if (e->read) {
        readLater[e->block] = true;
      } else {
        keep[--produced] = readLater[e->block];
        readLater[e->block] = false;
      }
    }
    return keep;
  }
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
  std::vector<Event>* trace_ = nullptr;
  std::vector<bool> keep_;
  std::size_t produced_ = 0;
};

}  // namespace pgr_testhost::screen
