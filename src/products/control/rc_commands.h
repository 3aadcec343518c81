#pragma once
// What the session driver's remote-control requests ask of the remote-control session: its
// own status, its command senders and the Host facts they depend on. The driver reaches
// the real session through it; a test puts a fake in its place (control_testing.h).

#include <cstdint>
#include <string>

#include "platform/sys/types.h"

class KxRcCommands {
 public:
  virtual ~KxRcCommands() = default;
  // The session's own status (9: cleared to go by the Host).
  virtual std::int32_t Status() = 0;
  // Each sender's result: 0 sent, else refused (nothing sent).
  virtual DWORD SendKeys(const BYTE* bytes, DWORD count) = 0;
  virtual DWORD SendRefreshScreen() = 0;
  virtual DWORD SendTakeControl(bool take) = 0;
  virtual DWORD SendGoSolo() = 0;
  virtual DWORD SendGuardHost(bool on) = 0;
  virtual DWORD SendKeyboardLock(bool on) = 0;
  virtual DWORD SendMarkerMode(bool on) = 0;
  virtual DWORD SendScreenBlank(bool on) = 0;
  // The monitor-driver check.
  virtual DWORD SendCommandR() = 0;
  virtual DWORD SendInstallMonitorDriver() = 0;
  // The control command with the fields of `mask` (as they now stand in the entry).
  virtual DWORD SendControl(DWORD mask) = 0;
  // The Host's feature list and its fourth word (ex3).
  virtual DWORD HostFeatureList() = 0;
  virtual DWORD HostFeatureListEx3() = 0;
  // The Host's OS version number (0x600 and up: Vista and later) and platform flags (0x10:
  // the Windows NT family); 0 before the Host told them.
  virtual DWORD HostVersionNumber() = 0;
  virtual DWORD HostPlatformFlags() = 0;
  // The drawing surface's pending pointer becomes the arrow; false without a surface.
  virtual bool ResetCursor() = 0;
  // The session's recording flags.
  virtual bool Recording() = 0;
  virtual bool RecordingPaused() = 0;
  // Switches the session's recording on (into `folder`) or off, and pauses or resumes it;
  // false when that failed (a session without them answers false).
  virtual bool SetRecording(bool on, const std::u16string& folder) {
    (void)on, (void)folder;
    return false;
  }
  virtual bool SetRecordingPaused(bool paused) {
    (void)paused;
    return false;
  }
};
