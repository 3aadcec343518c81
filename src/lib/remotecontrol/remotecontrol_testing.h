#pragma once
// Test seams of the remote-control library; only tests and the seams' own definitions
// include this.

#include <cstddef>

// The clipboard stores alive in the process (received ones still on their way included).
std::size_t KxClipboardStoresLiveForTest();
