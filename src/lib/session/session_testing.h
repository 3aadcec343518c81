#pragma once
// Test seams of the session engine. Only tests and the seams' own definitions include this
// header.

#include <cstdint>

#include "platform/sys/types.h"

// Where the local user's identity comes from: the account as "domain\user", the plain
// user name, the computer name and the display name. Each fills the buffer (*size wide
// characters) and answers whether it did. Null puts the system's sources back.
struct KxIdentitySources {
  bool (*accountName)(WCHAR* buffer, DWORD* size);
  bool (*userName)(WCHAR* buffer, DWORD* size);
  bool (*computerName)(WCHAR* buffer, DWORD* size);
  bool (*displayName)(WCHAR* buffer, DWORD* size);
};
void KxSetIdentitySourcesForTest(const KxIdentitySources* sources);

// The next `count` array allocations of any event queue fail (0 ends it).
void KxEventQueueFailAllocationsForTest(int count);
