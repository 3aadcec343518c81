#pragma once
// Base64 in two shapes: a bounded codec for texts that fit one buffer (with the URL-safe
// alphabet and padding variants that web peers and file names need), and a streaming
// codec that carries partial groups across calls for data of any length.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

// Flags of the bounded codec.
inline constexpr std::uint32_t kKxBase64UrlSafe = 1;    // '-' and '_' in place of '+' and '/'
inline constexpr std::uint32_t kKxBase64DotPad = 2;     // pad with '.' in place of '='
inline constexpr std::uint32_t kKxBase64NoPad = 4;      // encoder: write no padding
inline constexpr std::uint32_t kKxBase64Strict = 8;     // decoder: reject foreign characters

// Encodes [data, data + length) into [begin, end) and terminates it; returns the position
// of the terminator, or null when it does not fit whole (the buffer then holds an empty
// text). Every 48 bytes make a line of 64 characters; a non-empty separator is written
// between lines, never after the last one.
char* Base64EncodeBounded(char* begin, char* end, const void* data, std::size_t length,
                          const char* separator, std::uint32_t flags);
char* Base64Encode(char* begin, char* end, const void* data, std::size_t length,
                   const char* separator);

// Decodes [text, textEnd) (or up to its terminator or first pad character) into
// [begin, end); returns the end of the bytes written (no terminator), or null on invalid
// ranges or, with kKxBase64Strict, on a character that belongs to no alphabet. Characters
// outside the flag's alphabet are skipped otherwise. A full destination stops the decoding
// quietly: as many bytes as fit are written.
std::uint8_t* Base64DecodeBounded(std::uint8_t* begin, std::uint8_t* end, const char* text,
                                  const char* textEnd, std::uint32_t flags);
std::uint8_t* Base64Decode(std::uint8_t* begin, std::uint8_t* end, const char* text,
                           const char* textEnd);

// Streaming codec (standard alphabet only).
struct KxB64EncodeState {
  std::uint8_t step = 0;     // bytes of the current 3-byte group seen: 0, 1 or 2
  std::uint8_t partial = 0;  // the sextet bits carried to the next byte
  std::uint32_t groups = 0;  // 4-character groups written
};

struct KxB64DecodeState {
  std::uint8_t step = 0;     // characters of the current 4-character group seen: 0 to 3
  std::uint8_t partial = 0;  // the byte bits carried to the next character
};

// The character of a sextet; values above 63 give '='.
char KxB64EncodeChar(std::uint8_t value);

void KxB64EncoderReset(KxB64EncodeState* state);
// Needs room for 4 characters per 3 bytes, rounded up; returns the number of characters
// written. Writes no line breaks and no terminator.
std::size_t KxB64EncodeBlock(const void* data, std::size_t length, char* output,
                             KxB64EncodeState* state);
// Writes the pending characters with their padding and always a line feed (at most 4
// characters); returns their number. The state is left as it was: reset it to reuse it.
std::size_t KxB64EncodeEnd(char* output, KxB64EncodeState* state);

void KxB64DecoderReset(KxB64DecodeState* state);
// Takes the characters of the standard alphabet in order and skips every other one;
// never fails. Returns the number of bytes written (at most 3 per 4 characters, rounded
// up).
std::size_t KxB64DecodeBlock(const char* text, std::size_t length, std::uint8_t* output,
                             KxB64DecodeState* state);

// Streams the wrappers read from and write to. Read returns the number of units read;
// a source that is no longer readable, or a read that brings nothing, ends the input.
class KxByteSource {
 public:
  virtual ~KxByteSource() = default;
  virtual bool Readable() = 0;
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;
};

class KxByteSink {
 public:
  virtual ~KxByteSink() = default;
  virtual bool Write(const std::uint8_t* data, std::size_t count) = 0;
};

class KxWideSource {
 public:
  virtual ~KxWideSource() = default;
  virtual bool Readable() = 0;
  virtual std::size_t Read(WCHAR* buffer, std::size_t count) = 0;
};

class KxWideSink {
 public:
  virtual ~KxWideSink() = default;
  virtual bool Write(const WCHAR* data, std::size_t count) = 0;
};

// A codec over whole streams, N units a block. Each call returns false when its buffers
// cannot be had or a write fails (the output then holds what was written before).
class KxB64Streamer {
 public:
  static constexpr std::size_t kDefaultBlock = 4096;

  explicit KxB64Streamer(std::size_t blockSize = kDefaultBlock);

  // Encodes the bytes of the input, ending with the padding and a line feed.
  bool EncodeStream(KxByteSource& input, KxByteSink& output);
  // Encodes the UTF-16LE bytes of the input's characters.
  bool EncodeStreamW(KxWideSource& input, KxByteSink& output);
  // Decodes the input's text into bytes.
  bool DecodeStream(KxByteSource& input, KxByteSink& output);
  // Decodes the input's text into UTF-16LE characters; an odd last byte is dropped.
  bool DecodeStreamW(KxByteSource& input, KxWideSink& output);

 private:
  std::size_t blockSize_;
  KxB64EncodeState encoder_;
  KxB64DecodeState decoder_;
};
