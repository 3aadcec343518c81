// The bitmap decoder as the remote-control client handler drives it: started with the
// Host's screen header and the session's settings, handed one screen-rectangle command at
// a time, reset on a new screen header or compress level.
//
// Every step on unpacker state B uses the handler's work state and packer context, the
// ones Host command 19 resets; the code-100 family and the re-packing of delta blocks keep
// the decoder's own state A.

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/remotecontrol/screen/kx_dib.h"

// What the handler passes at start.
struct KxScreenReaderStart {
  KxCompressState* unpackState = nullptr;  // the handler's; null: the decoder's own
  KxPackContext* packContext = nullptr;    // the handler's; null: the decoder's own
  std::uint8_t compressLevel = 1;
  std::uint8_t compressMode = 1;  // 31 for JPEG
  std::uint8_t jpegLevel = 0;
  std::uint8_t colourBits = 0;
  std::uint16_t screenWidth = 0;
  std::uint16_t screenHeight = 0;
  std::uint16_t blockWidth = 0;
  std::uint16_t blockHeight = 0;
  std::uint8_t cacheMode = 0;
  std::uint32_t cacheSize = 0;  // bytes
  KxDibFeatures features;
  std::uint8_t flags = 0;  // kKxScreenReaderCacheStrict
};

inline constexpr std::uint8_t kKxScreenReaderCacheStrict = 0x08;

class KxScreenReader : public KxDibSink {
 public:
  KxScreenReader() = default;
  ~KxScreenReader() override;

  using KxDibSink::Start;
  // Stops the decoder, takes the handler's state and context and the settings, and starts.
  // Returns the start result (kKxDibStarted or a failure code).
  std::uint8_t Start(const KxScreenReaderStart& start);
  // Stops the decoder; rectangle commands fail until the next start.
  void Reset() { Stop(); }

  // Decodes one rectangle command of at most `length` bytes. False when the decoder is not
  // started or the command is incomplete or no rectangle (then `used` is 0). True with the
  // bytes the command used otherwise; the block, when one was produced, in `pixels`,
  // `column` and `row` (block_bytes() bytes, valid until the next call), else all three 0.
  bool Decode(const std::uint8_t* command, std::size_t length, std::uint32_t* used,
              const std::uint8_t** pixels, std::uint16_t* column, std::uint16_t* row);

  // The last block output, with its size; pixels null when the last decode gave none.
  const KxDibBlock& block() const { return block_; }

  void ResetStates() override;
  bool PackB(std::uint32_t method, void* destination, std::uint16_t* resultLength,
             std::uint16_t capacity, const void* source, std::uint16_t sourceLength) override;
  bool UnpackB(std::uint32_t method, void* destination, std::uint16_t* resultLength,
               std::uint16_t capacity, const void* source, std::uint16_t sourceLength) override;
  void OutputBlock(const KxDibBlock& block) override;

 private:
  KxCompressState* handlerState_ = nullptr;
  KxPackContext* handlerContext_ = nullptr;
  KxDibBlock block_;
  bool ready_ = false;
};
