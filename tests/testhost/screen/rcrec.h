#pragma once
// Recorded remote-control sessions (*.rcrec): the Host records of a session as the Guest's
// handler parses them, with frame ends that carry the expected screen's hash, for the
// replay benchmark and the parsers' fuzzing corpora. Files are made at build time by a
// deterministic generator and never committed.
//
// Layout, little-endian:
//   header   "RCREC" (5 bytes), format version (u16), generator version (u16), seed (u64),
//            width (u16), height (u16), mode (u8: 1 bitmap, 2 drawing commands),
//            colour bits (u8), block width (u8), block height (u8), compress level (u8),
//            JPEG level (u8), cache mode (u8), cache size (u32), cache strict (u8),
//            Host feature words (4 x u32), Guest feature words (3 x u32)      = 61 bytes
//   entries  kind (u8), flags (u8), reserved (u16, 0), time in microseconds (u32),
//            length (u32), payload
//              kind 1  a Host record
//              kind 2  a frame end: number (u32), changed blocks or opcodes (u32),
//                      SHA-256 of the expected screen (32 bytes: the screen as 0x00RRGGBB
//                      words, top row first); flags bit 0 says the hash is there (it is
//                      all zero otherwise)
//              kind 3  a scene name (UTF-8)
//   trailer  entry count (u32), bytes before the trailer (u64), CRC-32 of those bytes (u32)
//
// The reader refuses, with the reason in `why`, anything but exactly this: a wrong magic or
// version, an unknown kind, a length past the trailer, a frame end of the wrong size, a
// trailer that does not add up or a CRC that does not match.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pgr_testhost::screen {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kRcrecFormatVersion = 1;
inline constexpr std::size_t kRcrecHeaderBytes = 61;
inline constexpr std::size_t kRcrecTrailerBytes = 16;

struct RcrecHeader {
  std::uint16_t formatVersion = kRcrecFormatVersion;
  std::uint16_t generatorVersion = 0;
  std::uint64_t seed = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t mode = 1;
  std::uint8_t colourBits = 32;
  std::uint8_t blockWidth = 64;
  std::uint8_t blockHeight = 64;
  std::uint8_t compressLevel = 0;
  std::uint8_t jpegLevel = 0;
  std::uint8_t cacheMode = 0;
  std::uint32_t cacheSize = 0;
  std::uint8_t cacheStrict = 0;
  std::array<std::uint32_t, 4> hostFeatures{};
  std::array<std::uint32_t, 3> guestFeatures{};
  bool operator==(const RcrecHeader&) const = default;
};

enum class RcrecKind : std::uint8_t { kHostRecord = 1, kFrameEnd = 2, kSceneName = 3 };

struct RcrecFrameEnd {
  std::uint32_t number = 0;
  std::uint32_t changed = 0;
  bool hashed = false;
  std::array<std::uint8_t, 32> sha256{};
  bool operator==(const RcrecFrameEnd&) const = default;
};

struct RcrecEntry {
  RcrecKind kind = RcrecKind::kHostRecord;
  std::uint8_t flags = 0;
  std::uint32_t timeMicros = 0;
  Bytes payload;
  bool operator==(const RcrecEntry&) const = default;
};

struct Rcrec {
  RcrecHeader header;
  std::vector<RcrecEntry> entries;
  bool operator==(const Rcrec&) const = default;
};

Bytes WriteRcrec(const Rcrec& file);
bool ReadRcrec(const std::uint8_t* data, std::size_t size, Rcrec* file, std::string* why);
inline bool ReadRcrec(const Bytes& bytes, Rcrec* file, std::string* why) {
  return ReadRcrec(bytes.data(), bytes.size(), file, why);
}

// Frame-end payloads.
RcrecEntry FrameEndEntry(std::uint32_t timeMicros, const RcrecFrameEnd& frame);
bool ReadFrameEnd(const RcrecEntry& entry, RcrecFrameEnd* frame, std::string* why);

// SHA-256 of a byte string.
std::array<std::uint8_t, 32> Sha256(const Bytes& bytes);
// CRC-32 (the zip polynomial) of a byte range.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

}  // namespace pgr_testhost::screen
