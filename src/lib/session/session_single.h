#pragma once
// The session with exactly one peer: it places the transport call to a station that a
// name search found, from the own name of the application's station, and keeps the name
// of the peer it reached. The client session derives from it; every command sender ends
// with KxSS_AppendNullAndSend.

#include <mutex>
#include <string>

#include "lib/session/session_object.h"

class KxStation;

class KxSessionSingle : public KxSession {
 public:
  KxSessionSingle(KxConnection* connection, KxHandlerSession* handler);
  // Events still queued for the session are dropped before it goes.
  ~KxSessionSingle() override;

  const char* GetClassName() const override { return "KxSessionSingle"; }

  // Places the call to `station` on the line its address names: status 1 and the call
  // block submitted. The transport's immediate answer, 0 while the call is under way; its
  // outcome reaches the handler (OnOpenOk or OnOpenError). A session that is neither new
  // nor opening, that placed its call already, or a null station is refused with
  // kQtlRcBadCommand and nothing is submitted.
  DWORD Call(const KxStation* station);

  // The peer name becomes the text of the 32-byte transport name.
  void SetPeerName(const BYTE* name) override;
  std::string GetPeerName() const;

  // The single session's close: ignored (1) on a session never opened or already closing
  // (1033 and up, except a forced close at exactly 1033); otherwise status 1033 and the
  // base close.
  DWORD CloseI(bool postEvent, bool force) override;

  // Whether the session re-arms its receive itself, so that its handler does not.
  bool GetSelfRearmsReceive() const { return selfRearmsReceive_; }
  void SetSelfRearmsReceive(bool on) { selfRearmsReceive_ = on; }
  // A flag the client session and its handler share.
  bool GetSharedFlag() const { return sharedFlag_; }
  void SetSharedFlag(bool on) { sharedFlag_ = on; }

  bool IsDeleting() const { return singleDeleting_; }

 protected:
  // A call that came up names the station it reached.
  void OnCallDone(QtlDcb* block) override;

 private:
  mutable std::mutex peerLock_;
  std::string peerName_;
  bool singleDeleting_ = false;
  bool selfRearmsReceive_ = false;
  bool sharedFlag_ = false;
};

// The send step of every command sender: with a block, a zero byte is stored at
// buffer[length] and length + 1 bytes go out; without one nothing is sent (the buffer is
// given back). Always flushed. Send's result: 0 sent (or dropped on a closing session),
// 1 refused.
DWORD KxSS_AppendNullAndSend(KxSession* session, BYTE* buffer, WORD length, QtlDcb* block);
