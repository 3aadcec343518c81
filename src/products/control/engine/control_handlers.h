#pragma once
// The control's own connection and session handlers. Each keeps its engine base's
// behaviour and, before or after it, tells the control that owns the connection: a call on
// the control's session driver, made under the driver's call-back lock (the handlers run
// on transport and session threads while the control's thread uses the driver), or a UI
// task that raises one of the control's events on the control's thread.
//
// A handler learns its control once, on the first notice (Bind): from the phonebook entry
// of its connection or session, through the module's registry. A handler whose entry has
// no control behaves as its base.

#include <cstdint>
#include <mutex>

#include "lib/remotecontrol/rc_handler.h"
#include "lib/session/handler_bases.h"
#include "products/control/engine/app_ravix.h"
#include "platform/sys/types.h"

class CQRavixCtrl;
class KxConnection;
class KxSessionSingleClientRc;
class KxWebconnect;
namespace QRavix::X {
class Networker;
}

// Where the engine keeps the phonebook entry a connection or a gateway login session was
// made for. The session start sets these fields; until the engine objects carry them the
// application installs readers (null: no entry).
using KxOwnerEntryReader = void* (*)(Kx* object);
void KxSetConnectionEntryReader(KxOwnerEntryReader reader);
void KxSetGatewaySessionEntryReader(KxOwnerEntryReader reader);
void* KxConnectionOwnerEntry(KxConnection* connection);
// The entry the control's handler of the connection recorded when it was bound: a direct
// line hands its own entry on to the session it carries, yet still works for that entry's
// control (its lost line, its end). Null for a connection without a control's handler.
void* KxConnectionRecordedEntry(KxConnection* connection);
void* KxGatewaySessionOwnerEntry(Kx* session);

// The controls the handlers may still reach. A control is announced when it is made and
// withdrawn first thing when it goes; the withdrawal waits for a handler's call into it
// that is under way, and no handler reaches it afterwards (the engine's connections and
// sessions, and with them their handlers, may outlive the control they were made for).
void KxControlHandlersAnnounce(CQRavixCtrl* control);
void KxControlHandlersWithdraw(CQRavixCtrl* control);
// The number a live control was announced with, 0 for none: a control made later at the
// same address has another.
std::uint64_t KxControlHandlersSerial(const CQRavixCtrl* control);

// A handler's hold on its control for one call: the control while it lives, else null.
// The withdrawal of any control waits while a hold exists.
class KxControlReach {
 public:
  KxControlReach(CQRavixCtrl* control, std::uint64_t serial);
  ~KxControlReach();
  KxControlReach(const KxControlReach&) = delete;
  KxControlReach& operator=(const KxControlReach&) = delete;
  CQRavixCtrl* control() const { return control_; }

 private:
  CQRavixCtrl* control_ = nullptr;
};

// The three connection handlers share their binding and their four overrides.
template <class Base>
class KxControlConnectionHandler : public Base, public KxOwnerEntrySource {
 public:
  // The entry recorded when the handler was bound (the application's owner look-up).
  KxEnginePhonebookEntry* GetRecordedEntry() const override {
    return static_cast<KxEnginePhonebookEntry*>(ownerEntry_);
  }
  // Fills the owner entry, the control and the connection once: false for a null
  // connection or when all three are set already.
  bool Bind(KxConnection* connection);

  void OnOpenOk(KxConnection* connection) override;
  void OnOpenError(KxConnection* connection, std::uint32_t reason) override;
  std::int32_t OnClosed(KxConnection* connection) override;
  std::int32_t OnLost(KxConnection* connection) override;

  void* GetOwnerEntry() const { return ownerEntry_; }
  CQRavixCtrl* GetControl() const { return control_; }
  KxConnection* GetConnection() const { return connection_; }

 protected:
  virtual void* FindOwnerEntry(KxConnection* connection) = 0;
  // Runs `call` on the driver under its call-back lock when a control is known; the
  // connection becomes the driver's current one when this notice bound the handler.
  template <class Call>
  bool WithDriver(KxConnection* connection, Call call);

  void* ownerEntry_ = nullptr;
  CQRavixCtrl* control_ = nullptr;
  std::uint64_t controlSerial_ = 0;
  KxConnection* connection_ = nullptr;
};

class KxHandlerConnectionX : public KxControlConnectionHandler<KxHandlerConnection> {
 public:
  const char* GetClassName() const override { return "KxHandlerConnectionX"; }

 protected:
  void* FindOwnerEntry(KxConnection* connection) override;
};

class KxHandlerConnectionCsX : public KxControlConnectionHandler<KxHandlerConnectionCs> {
 public:
  // Records the web connect's entry at once.
  explicit KxHandlerConnectionCsX(KxWebconnect* webconnect);
  const char* GetClassName() const override { return "KxHandlerConnectionCsX"; }

 protected:
  void* FindOwnerEntry(KxConnection* connection) override;
};

class KxHandlerConnectionGatewayX
    : public KxControlConnectionHandler<KxHandlerConnectionGateway> {
 public:
  const char* GetClassName() const override { return "KxHandlerConnectionGatewayX"; }
  // Reports "Gateway not found" before the base.
  void OnOpenError(KxConnection* connection, std::uint32_t reason) override;

 protected:
  void* FindOwnerEntry(KxConnection* connection) override;
};

// The remote-control session's handler of a control.
class KxHandlerSessionClientRcX : public KxHandlerSessionClientRc, public KxOwnerEntrySource {
 public:
  // The session's entry.
  KxEnginePhonebookEntry* GetRecordedEntry() const override {
    return static_cast<KxEnginePhonebookEntry*>(GetOwnerEntry());
  }
  // The bits the control always sets in the session's second Guest flags word.
  static constexpr DWORD kGuestFlagsEx2Set = 0x6C100;

  explicit KxHandlerSessionClientRcX(KxSessionSingleClientRc* session);
  ~KxHandlerSessionClientRcX() override;

  const char* GetClassName() const override { return "KxHandlerSessionClientRcX"; }

  // Learns the control from the session's entry once; with a control, sets the session's
  // Guest flags the control asks for.
  bool Bind(KxSessionSingleClientRc* session);

  std::int32_t OnStatus(std::uint32_t kind, KxErrorStatus* status) override;
  bool ProcessEventI(KxEvent* event) override;
  std::int32_t OnOpenOk(KxSession* session) override;
  std::int32_t OnOpenError(KxSession* session, std::uint32_t code) override;
  std::int32_t OnHangupOk(KxSession* session) override;
  std::int32_t OnHangupError(KxSession* session, std::uint32_t code) override;
  DWORD OnNameSearch(KxSessionSingleClient* session, bool searching) override;
  DWORD OnClearedToGo(KxSessionSingleClient* session) override;
  DWORD OnRcNotice(DWORD first, DWORD second) override;
  // The Host's status: the base takes it first; then the driver hears of it.
  DWORD OnParseHostStatus(KxSessionSingleClient* session, const BYTE* record, DWORD left) override;
  // A smart-card packet from the Host goes to the driver with its length.
  void OnSmartCardPacket(KxSessionSingleClient* session, const BYTE* data, DWORD length) override;
  DWORD PostAppEvent(KxEvent* event) override;
  bool AllowsPointerShape() override;

  // Runs the base cleared-to-go step as if the session were of `kind`.
  DWORD RunClearedToGoAs(DWORD kind);
  // The Host's inventory arrived as the file `fileName`: the console hears of it through
  // the remote-management bridge (when it asked). Nothing without a bridge.
  void ReportInventoryFile(std::int32_t value, const WCHAR* fileName);
  // Sends `text` (with its terminator) to the Host's remote management as the console's
  // data, `value` going with it as the block's value A. 1 once the bridge has the block,
  // whatever it answers (the block comes back to the console with its result); 0 without
  // a bridge.
  DWORD SendRmMessage(DWORD value, const char* text);
  void* GetOwnerEntry() const;
  CQRavixCtrl* GetControl() const { return control_; }

 protected:
  // The phonebook entry the session was started from.
  virtual void* EntryOf(KxSessionSingleClientRc* session) const;

 private:
  template <class Call>
  bool WithDriver(KxSession* session, Call call);

  KxSessionSingleClientRc* rcSession_;
  void* ownerEntry_ = nullptr;
  CQRavixCtrl* control_ = nullptr;
  std::uint64_t controlSerial_ = 0;
  DWORD savedKind_;
  std::mutex handlerLock_;
};
