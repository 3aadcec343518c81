#pragma once
// The remote-management bridge of a remote-control session: the console's handler, whose
// records travel in the session's command stream. The session's handler makes one when
// the Host offers remote management and holds it until the conversation stops, which
// deletes it (the session's handler then forgets it).

#include <atomic>
#include <cstdint>

#include "lib/session/rm_bridge.h"
#include "platform/sys/types.h"

class KxHandlerSessionClientRc;
class KxSessionSingleClientRc;

class RM_KxRemoteManagementHandlerClient : public RM_KxRemoteManagentHandler {
 public:
  // Registers itself as the session handler's bridge.
  RM_KxRemoteManagementHandlerClient(KxSessionSingleClientRc* owner,
                                     KxHandlerSessionClientRc* sessionHandler);
  // The session handler forgets it.
  ~RM_KxRemoteManagementHandlerClient() override;

  // Whether a console is registered for kind 0.
  bool IsConsoleAvailable() override;
  // True (no packing) when the session's streams already compress (send mode 1).
  void GetStartParameters(bool* flag) override;
  // The session sends what is pending at once, on the calling thread.
  bool SendNow() override;
  // The session keeps the request and asks the Host for its inventory.
  bool RequestInventory(bool flag) override;

  // Starts the console's conversation: the console's start status, or -1. Any status but
  // 0 deletes this handler.
  std::int32_t ConsoleStartSession(DWORD startValue, const BYTE* startParameters);
  // Stops it, telling the Host; deletes this handler unless nothing was running (1).
  DWORD ConsoleStopSession();

  KxSessionSingleClientRc* GetRcSession() const { return rcSession_; }
  // The session handler is going: this bridge no longer tells it anything.
  void DropSessionHandler() { sessionHandler_.store(nullptr); }

 private:
  KxSessionSingleClientRc* rcSession_;
  std::atomic<KxHandlerSessionClientRc*> sessionHandler_;
};
