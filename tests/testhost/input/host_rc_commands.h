#pragma once
// The Host commands of a remote-control session that the input tests send: lock flags (3),
// session flags (16), pointer position (29), pointer shape (24) and Host status (74). Each
// writer has a reader, so that a test can check what it sends and the round trip is tested.
// Commands are written without a record's closing zero; several go in one record
// (`HostRecord`), never one split across records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_records.h"
#include "lib/base/kx_codec.h"

namespace pgr_testhost::rc {

inline constexpr std::uint8_t kHostLockFlags = 3;
inline constexpr std::uint8_t kHostSessionFlags = 16;
inline constexpr std::uint8_t kHostPointerShape = 24;
inline constexpr std::uint8_t kHostPointerPosition = 29;
inline constexpr std::uint8_t kHostStatus = 74;

// Lock flags of command 3, in the keyboard status byte's layout.
inline constexpr std::uint8_t kLockScroll = 0x10;
inline constexpr std::uint8_t kLockNum = 0x20;
inline constexpr std::uint8_t kLockCaps = 0x40;
inline constexpr std::uint8_t kLockAll = kLockScroll | kLockNum | kLockCaps;

// Session flags of command 16.
inline constexpr std::uint8_t kSessionControlRequest = 1;
inline constexpr std::uint8_t kSessionChatStart = 2;
inline constexpr std::uint8_t kSessionChatEnd = 4;
inline constexpr std::uint8_t kSessionEnded = 8;

// Commands one after the other, then the zero the Guest's walk stops at.
Bytes HostRecord(const std::vector<Bytes>& commands);

Bytes WriteLockFlags(std::uint8_t flags);
bool ReadLockFlags(const Bytes& bytes, std::uint8_t* flags, std::string* why);

Bytes WriteSessionFlags(std::uint8_t flags);
bool ReadSessionFlags(const Bytes& bytes, std::uint8_t* flags, std::string* why);

// 29, x, y (16 bits each).
Bytes WritePointerPosition(std::uint16_t x, std::uint16_t y);
bool ReadPointerPosition(const Bytes& bytes, std::uint16_t* x, std::uint16_t* y, std::string* why);

// 24, four header bytes, L (16 bits), L packed bytes: the shape as the block packer packs it
// with the method of the compress level, on the codec state the Guest's handler unpacks
// palettes and pointer shapes with.
struct PointerShape {
  std::array<std::uint8_t, 4> header{};
  Bytes packed;
  bool operator==(const PointerShape&) const = default;
};
Bytes WritePointerShape(const PointerShape& shape);
bool ReadPointerShape(const Bytes& bytes, PointerShape* shape, std::string* why);
// Packs `shape` (at most 65535 bytes) with packer mode `method`; empty on failure. `state`
// may be null for methods that keep none.
Bytes PackPointerShape(const Bytes& shape, std::uint32_t method, KxCompressState* state);

// 74: the Host status. The fixed part is 27 bytes; the optional parts follow in the order
// of their flags (0x800 monitors, 0x1000 Host record, 0x2000 elevation), each present when
// its flag is set.
inline constexpr std::uint32_t kStatusFeatures = 0x103;
inline constexpr std::uint32_t kStatusHostValue = 0x8;
inline constexpr std::uint32_t kStatusControlOn = 0x1, kStatusControlOff = 0x2, kStatusControlOther = 0x4;
inline constexpr std::uint32_t kStatusClipboard = 0x80;
inline constexpr std::uint32_t kStatusMonitors = 0x800;
inline constexpr std::uint32_t kStatusHostRecord = 0x1000;
inline constexpr std::uint32_t kStatusElevation = 0x2000;
inline constexpr std::size_t kStatusFixedBytes = 27;
inline constexpr std::size_t kStatusEntryBytes = 40;
inline constexpr std::size_t kStatusTextBytes = 128;

struct Monitor {
  std::array<std::uint32_t, 5> values{};  // [4] the monitor id
  bool operator==(const Monitor&) const = default;
};
struct HostStatus {
  std::uint32_t flags = 0;
  std::uint32_t a = 0, b = 0;
  std::uint16_t hostValue = 0;
  std::uint16_t requestValue = 0;
  std::vector<std::array<std::uint8_t, kStatusEntryBytes>> entries;
  // flag 0x800
  std::uint32_t currentMonitorId = 0;
  std::vector<Monitor> monitors;
  // flag 0x1000
  std::uint32_t recordValue = 0;
  std::string recordText1, recordText2;  // at most 127 bytes each
  // flag 0x2000
  std::uint32_t elevationState = 0;
  std::optional<std::uint32_t> elevationError;
  bool operator==(const HostStatus&) const = default;
};
Bytes WriteHostStatus(const HostStatus& status);
bool ReadHostStatus(const Bytes& bytes, HostStatus* status, std::string* why);

}  // namespace pgr_testhost::rc
