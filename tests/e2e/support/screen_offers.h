#pragma once
// The bits of the Host's init info that offer the screen's encodings and caches, as the
// remote-control screen tests ask for them.

#include <cstdint>

namespace pgr::e2e {

inline constexpr std::uint32_t kFeatures = 0x84004000;      // remote control, the size field
inline constexpr std::uint32_t kBandwidthOffer = 1u << 18;  // feature list: cache modes 1 and 2
inline constexpr std::uint32_t kExNewestFirst = 1u << 13;   // ex: cache mode 2 in place of 1
inline constexpr std::uint32_t kEx2Enhanced = 1u << 13;
inline constexpr std::uint32_t kEx2CacheOffer = 1u << 26;     // cache mode 3
inline constexpr std::uint32_t kEx3Enhanced2 = 1u << 25;      // enhanced mode 2, with the next
inline constexpr std::uint32_t kExFourthEnhanced2 = 1u << 0;  // (the fourth word travels as ex)

}  // namespace pgr::e2e
