#pragma once
// How the peer program qtl_peer ends, for the tests that drive it.

namespace pgr_test_line {

// The run went through, but the peer freed a semaphore slot that was not handed out (its
// trace says "Trying to free non allocated sem"): a fault the test that drove it must show.
inline constexpr int kPeerExitBadSemFrees = 3;

}  // namespace pgr_test_line
