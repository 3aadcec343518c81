#pragma once
// A decoder of the test Host's own commands, written for the encoder's round-trip tests
// from the decoding rules alone: it walks Host records, keeps its own work states, its own
// cache (a second mirror fed only by what it decodes) and a screen of blocks, and unpacks
// JPEG blocks through the packer as a Guest does (bottom-up, blue first), where the encoder
// uses TurboJPEG directly. A disagreement with the encoder shows as different blocks.

#include <string>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "screen/bitmap_encoder.h"

namespace pgr_testhost::screen::testing {

class ReferenceDecoder {
 public:
  ReferenceDecoder(const EncoderSettings& settings);
  ~ReferenceDecoder();

  // Walks a record; false with `why` on a command it cannot take.
  bool Feed(const Bytes& record, std::string* why);

  const std::vector<Bytes>& screen() const { return screen_; }
  const Bytes& palette() const { return palette_; }
  int blocksDrawn() const { return drawn_; }

 private:
  std::size_t Command(const std::uint8_t* p, std::size_t n, std::string* why);
  void Restart();
  std::optional<Bytes> Unpack(std::uint32_t method, KxCompressState* state, const Bytes& in);
  std::optional<Bytes> BlockDecode(const Bytes& packed, std::uint8_t flags);
  void Output(int column, int row, Bytes block);

  EncoderSettings s_;
  EffectiveSettings e_;
  BlockGeometry g_;
  std::vector<std::uint64_t> contextBlock_;
  KxPackContext* context_ = nullptr;
  KxCompressState a_{};
  KxCompressState b_{};
  std::unique_ptr<BlockCacheMirror> cache_;
  std::vector<Bytes> screen_;
  Bytes palette_;
  std::uint16_t buffer_ = 0;
  int drawn_ = 0;
  bool headerSeen_ = false;
};

}  // namespace pgr_testhost::screen::testing
