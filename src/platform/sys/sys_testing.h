#pragma once
// Test seams of the system library. Only tests and the definitions include this header.

#include <string>

#include "platform/sys/single_instance.h"
#include "platform/sys/types.h"

namespace pgr::sys {
// Tick: freezes the tick at `value`; it then moves only through AdvanceTickForTest.
PGR_SYS_API void SetTickForTest(DWORD value);
PGR_SYS_API void AdvanceTickForTest(DWORD milliseconds);
// Returns the tick to the monotonic clock.
PGR_SYS_API void ReleaseTickForTest();

// Events: while set, CreateEventW fails with ERROR_NO_SYSTEM_RESOURCES, so code that
// must survive a failed event creation can be exercised.
PGR_SYS_API void FailEventCreationForTest(bool fail);

// Processes: replaces the document opener (null puts xdg-open back) and returns the one
// before. The replacement receives the target as OpenWithDesktop passes it on.
using DocumentOpener = HANDLE (*)(const std::u16string& target);
PGR_SYS_API DocumentOpener SetDocumentOpenerForTest(DocumentOpener opener);

// Languages: points the system's locale file elsewhere (a missing file is allowed: the
// process's LANG then gives the system's language); Release restores the real one.
PGR_SYS_API void SetSystemLocaleFileForTest(const char* path);
PGR_SYS_API void ReleaseSystemLocaleFileForTest();

// Instances: serves one request arriving on a connected socket as a listener serves what
// a later instance sends (the sender's user is checked, the reply written to the socket),
// on the calling thread.
PGR_SYS_API void ServeInstanceConnectionForTest(int fd, const InstanceReceiver& receiver);
}  // namespace pgr::sys
