#pragma once
// Stand-in for the session handler base until the handler bases land: the notices a session
// gives its handler, with the defaults' behaviour. Replaced by the real base, whose slots
// and defaults are the same.

#include <cstdint>

#include "lib/session/engine_object.h"
#include "platform/sys/types.h"

class KxSession;

class KxHandlerSession : public Kx {
 public:
  const char* GetClassName() const override { return "KxHandlerSession"; }
  // Resolves the line data and asks the session to receive.
  virtual DWORD OnOpenOk(KxSession* session);
  // Closes the session unless the code is 10.
  virtual DWORD OnOpenError(KxSession* session, DWORD code);
  virtual DWORD OnSendOk(KxSession*) { return 0; }
  virtual DWORD OnSendError(KxSession*, DWORD) { return 0; }
  // Asks the session to receive again.
  virtual DWORD OnReceiveOk(KxSession* session);
  virtual DWORD OnReceiveError(KxSession* session, DWORD code);
  virtual DWORD OnHangupOk(KxSession*) { return 0; }
  virtual DWORD OnHangupError(KxSession*, DWORD) { return 0; }
  virtual DWORD OnStreamOk(KxSession*) { return 0; }
  virtual DWORD OnStreamError(KxSession* session, DWORD code);
};
