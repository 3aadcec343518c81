#pragma once
// The test line's harness alone: a SocketRelay with its line in each of two processes,
// joined by the same kind of socket the two-station runs use, with stand-ins for the
// transport that only produce and count bytes. What it moves is the most any engine can
// move through the harness, so a benchmark prints it beside the engine's figure.
//
// The sink counts what arrives and tells the source, every kRelayPumpAck bytes, how much
// it has; the source keeps at most kRelayPumpWindow bytes unconfirmed, as an engine's
// window would, so nothing piles up in the relays.

#include <cstdint>

#include "test_line_driver.h"

namespace pgr_test_line {

inline constexpr std::uint64_t kRelayPumpWindow = 8u << 20;
inline constexpr std::uint64_t kRelayPumpAck = 256u << 10;

// The sink's side (the peer program's --relay-sink): relays `fd`, answers "ready" on its
// standard output, counts `total` bytes and answers "done" (or "short" when the far end
// went away first). Returns the program's exit status.
int RunRelayPumpSink(TestLineForm form, int fd, WORD packet, std::uint64_t total);

// The source's side in this process: starts the sink in the peer program over a fresh pair
// of the form (the stream form on loopback TCP), sends `total` bytes in packets of
// `packet` bytes (datagrams) or as the relay pulls them (stream) and answers MB/s from the
// start until the sink has them all; 0 on failure.
double RelayPumpMegabytesPerSecond(TestLineForm form, WORD packet, std::uint64_t total);

}  // namespace pgr_test_line
