#pragma once
// Starting the key exchange from the engine's owner: the owner's settings go into the
// configuration record, and storing it through the transport (CRYPT CONNECT, key-exchange
// kind) runs the key exchange's start-up.

#include "platform/sys/types.h"

inline constexpr WORD kQelInitConfigFailed = 613;  // the record could not be read or stored
inline constexpr WORD kQelInitFailed = 550;        // the start-up failed (or no transport)

// `answers` says whether this station answers other stations' key exchanges; a handle
// count and idle time of 0 keep what the record holds. 0 once the key exchange runs.
WORD QELConfigInit(bool answers, LONG handleCount, WORD idleSeconds);
