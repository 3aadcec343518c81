#pragma once
// The Host's init info (code 0x0E), the first command a Host sends once a client session is
// dispatched: its versions, feature lists, screen and monitors, names, the login mask, a
// message for the user, the two-factor settings and the access-control data.
//
// The record has a fixed part of 82 bytes, an optional extended feature list and an
// optional variable part whose own length field bounds everything after it. Once that
// length is known and plausible, a field that is missing or short ends the parse with the
// whole record's length (V + 1), so that the caller skips the record, keeping what was read
// before it; only a record refused before that point gives 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/session/session_codec.h"

inline constexpr std::uint8_t kRetInitInfoCmdCode = 0x0E;
// What the handler checks before the reader: at least the fixed part.
inline constexpr std::uint16_t kRetInitInfoMinimum = 82;

// featureList: the extended list follows.
inline constexpr std::uint32_t FL_EXTENDED_FEATURE_LIST = 1u << 31;
// featureListEx: the variable part follows; the second extended list is valid.
inline constexpr std::uint32_t FLMX_VAR_INIT_INFO = 1u << 12;
inline constexpr std::uint32_t FLMX_EXT2_FEATURE_LIST = 1u << 31;

// The longest error text kept; the rest of a longer one is skipped.
inline constexpr std::size_t kHostErrorMessageMax = 1000;

struct HostInitInfo {
  std::uint16_t interfaceVersion = 5;
  std::uint8_t hostType = 0;
  std::uint8_t hostError = 0;
  // Major number in the high byte as two decimal digits (0x12 is 12), minor in the low one.
  std::uint16_t hostVersion = 0;
  std::uint16_t maxPacket = 0;
  std::uint32_t buildNumber = 0;
  std::uint32_t featureList = 0;
  std::uint32_t featureListEx = 0;
  std::uint32_t featureListEx2 = 0;
  std::uint32_t featureListEx3 = 0;
  std::uint32_t hostOsVersion = 0;
  std::uint32_t hostOsVersionMask = 0;
  std::uint16_t cacheBlocks = 0;
  std::uint16_t screenWidth = 0;
  std::uint16_t screenHeight = 0;
  std::uint16_t screenFlags = 0;
  std::uint16_t monitorCount = 0;
  std::uint16_t monitorPrimary = 0;
  std::string errorMessage;
  std::uint64_t hostTime = 0;
  MessageWithArgs message;
  std::uint16_t flags2fa = 0;
  std::uint16_t codeLength2fa = 0;
  std::uint64_t nacConnectionHostId = 0;
  std::array<std::uint8_t, 4> hostMark = {};
  std::array<std::uint8_t, 27> hostBlock = {};
  std::array<std::uint8_t, 34> loginMask = {};
  // Device model and group: two zero-terminated texts one after the other.
  std::array<std::uint8_t, 64> modelId = {};
  std::array<std::uint8_t, 34> computerName = {};
  // The Host's transport name record.
  std::array<std::uint8_t, 32> hostName = {};
  std::string nacDirectDomainName;
  std::string nacDirectDomainUrl;
  std::string nacDirectDomainHostName;

  bool operator==(const HostInitInfo&) const = default;
};

// The record from a reader over it that stands after the code byte (GenericUnwrap with
// kRetInitInfoCmdCode and kRetInitInfoMinimum); answers the record's length counted from
// the code byte, or 0 when it is refused. Refusals go to the reader's logger; a short
// fixed part and a misplaced end of it go to its error handler.
std::uint16_t RetInitInfoCmd(BinaryReader& reader, HostInitInfo* out);

// The same from the received bytes, with the unwrap check first.
std::uint16_t ReadRetInitInfoCmd(const std::uint8_t* data, std::size_t length, HostInitInfo* out,
                                 CodecLog* log = nullptr, CodecErrorHandler handler = {});
