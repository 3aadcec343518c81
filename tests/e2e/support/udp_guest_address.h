#pragma once
// The Guest's own loopback address for the UDP tests: its line is bound there, beside the
// Host's (or a relay's), and not on the machine's real network.

#include <arpa/inet.h>

#include "platform/sys/types.h"

namespace pgr::e2e {

inline constexpr char kGuestAddress[] = "127.0.0.3";

// The machine's addresses as the UDP line finds them: the Guest's loopback address only.
inline int GuestAddresses(DWORD* out, int maximum) {
  if (maximum < 1) return 0;
  out[0] = inet_addr(kGuestAddress);
  return 1;
}

}  // namespace pgr::e2e
