/*
 * Drives the base class's bitmap decoder and catches what it outputs. Start fills settings_ and
 * must come before Decode, which passes a command to Dispatch and reads back what OutputBlock left
 * in block_ and ready_. The packing overrides choose between the handler's compressor state and
 * the decoder's own.
 */
#include "lib/remotecontrol/screen/screen_reader.h"

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/base/qtl_trace.h"

KxScreenReader::~KxScreenReader() = default;

std::uint8_t KxScreenReader::Start(const KxScreenReaderStart& start) {
  Stop();
  // Both pointers are borrowed: nothing here frees them and Reset leaves them set, so they must
  // stay valid until another Start replaces them.
  handlerState_ = start.unpackState;
  handlerContext_ = start.packContext;
  Settings& s = settings_;
  s.compressLevel = start.compressLevel;
  s.compressMode = start.compressMode;
  s.jpegLevel = start.jpegLevel;
  s.colourBits = start.colourBits;
  s.bitsPerPixel = BitsPerPixelOf(start.colourBits);
  QtlLogPrintf("\nSetBitsPerPixel to %u-%u ", unsigned{start.colourBits}, unsigned{s.bitsPerPixel});
  s.screenWidth = start.screenWidth;
  s.screenHeight = start.screenHeight;
  s.blockWidth = start.blockWidth;
  s.blockHeight = start.blockHeight;
  s.enhanced = (start.features.hostEx2 & kKxDibHostEx2Enhanced) != 0;
  s.cacheMode = start.cacheMode;
  s.cacheSize = start.cacheSize;
  s.cacheStrict = (start.flags & kKxScreenReaderCacheStrict) != 0;
  s.features = start.features;
  s.flags = start.flags;
  geometryChanged_ = true;
  // The base class's Start takes no arguments, so everything it needs must be in the members by
  // now.
  return Start();
}

bool KxScreenReader::Decode(const std::uint8_t* command, std::size_t length, std::uint32_t* used,
                            const std::uint8_t** pixels, std::uint16_t* column,
                            std::uint16_t* row) {
  // Cleared first, or a command that outputs nothing would hand out the previous block.
  ready_ = false;
  block_ = KxDibBlock{};
  const std::uint32_t n = Dispatch(command, length);
  if (used) *used = n;
  // With n = 12 and no block output, the result is true but `pixels` is null. Column 0, row 0 is
  // also a real position, so callers must test `pixels`.
  const bool produced = n != 0 && ready_;
  if (pixels) *pixels = produced ? block_.pixels : nullptr;
  if (column) *column = produced ? block_.column : 0;
  if (row) *row = produced ? block_.row : 0;
  return n != 0;
}

void KxScreenReader::ResetStates() {
  if (handlerState_) KxCompressInitState(handlerState_);
  else KxDibSink::ResetStates();
}

bool KxScreenReader::PackB(std::uint32_t method, void* destination, std::uint16_t* resultLength,
                           std::uint16_t capacity, const void* source,
                           std::uint16_t sourceLength) {
  // One null pointer is enough to fall back to the base class.
  if (!handlerState_ || !handlerContext_)
    return KxDibSink::PackB(method, destination, resultLength, capacity, source, sourceLength);
  return KxPack(handlerContext_, handlerState_, method, destination, resultLength, capacity, source,
                sourceLength);
}

bool KxScreenReader::UnpackB(std::uint32_t method, void* destination, std::uint16_t* resultLength,
                             std::uint16_t capacity, const void* source,
                             std::uint16_t sourceLength) {
  if (!handlerState_ || !handlerContext_)
    return KxDibSink::UnpackB(method, destination, resultLength, capacity, source, sourceLength);
  return KxUnpack(handlerContext_, handlerState_, method, destination, resultLength, capacity,
                  source, sourceLength);
}

void KxScreenReader::OutputBlock(const KxDibBlock& block) {
  // If one command outputs several blocks, the last one wins.
  block_ = block;
  ready_ = true;
}
