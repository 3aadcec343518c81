#pragma once
// The renderer's unpack methods and stream unpackers. Every method is bounded by its
// input and its output: a group whose header or run does not fit stops the method with
// nothing of it written; a group whose literals do not fit keeps its run and stops.

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/base/kx_codec.h"

// Bytes written. Group: u8 literal count L, u8 run count R, value V, then L literals;
// output R copies of V, then the literals.
std::size_t QddhUnpackBytes(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                            std::size_t capacity);   // V one byte
std::size_t QddhUnpack16(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                         std::size_t capacity);      // V and literals u16
std::size_t QddhUnpack24(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                         std::size_t capacity);      // V and literals 3 bytes
std::size_t QddhUnpack32(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                         std::size_t capacity);      // V and literals u32
// Index lists: u16 values written to `out` (capacity in values); each run step adds the
// group's delta to an accumulator, each literal adds itself, both AND mask. Returns the
// values written.
std::size_t QddhUnpackDelta(const std::uint8_t* in, std::size_t inLength, std::uint16_t* out,
                            std::size_t capacity, std::uint16_t mask);

using QddhUnpackFn = std::size_t (*)(const std::uint8_t* in, std::size_t inLength,
                                     std::uint8_t* out, std::size_t capacity);
// The method of pixel format 0 to 7 (bytes for 0 to 4, then 16, 24, 32 bits); null out of
// range.
QddhUnpackFn QddhFormatUnpacker(int format);

// Collects the fragments of one packed unit and unpacks it by its method:
// 0, 1 none; 2 16-bit runs; 3 the engine codec mode 7 then mode 1; 4 mode 7 then mode 2;
// 5 byte runs; 6 16-bit runs.
class QddhUnpacker {
 public:
  static constexpr std::size_t kBufferSize = 8080;

  enum class Status {
    kMore,       // fragment kept, more to come
    kUnit,       // the unit is complete: data/length hold it
    kDropped,    // the unit outgrew the buffer or could not be unpacked: it is dropped
  };
  struct Result {
    Status status = Status::kMore;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
  };

  QddhUnpacker() { Reset(1); }
  // Method m (7 and above mean 0), an empty input and a fresh codec state.
  void Reset(int method);
  int Method() const { return method_; }
  std::size_t Filled() const { return fill_; }
  // A fragment of `w & 0x7FFF` bytes (given as data, length); bit 15 of w clear ends the
  // unit. A unit whose fragments together exceed the buffer is dropped whole: the
  // fragments after the overflow up to the unit's end are dropped too.
  Result Feed(const std::uint8_t* data, std::uint16_t w);

 private:
  int method_ = 1;
  std::size_t fill_ = 0;
  bool overflowed_ = false;
  KxCompressState codec_{};
  std::array<std::uint8_t, kBufferSize> input_{};
  std::array<std::uint8_t, kBufferSize> output_{};
};
