#pragma once
// The script event handler object: a page that cannot advise a connection-point sink stores
// a function object in the property of each event it wants to hear (control.Events.OnOpenPost
// = function (ok) {...}); after every advised sink, the firing calls that function with
// DISPID_VALUE and the event's arguments.
//
// One property per event the control raises, events 133 to 148 included, so a script can
// hear every event. The control makes one object, keeps one reference and hands it out
// through its Events property; a script that keeps the object after the control is gone
// can still set and read handlers, which nothing fires any more.

#include "platform/com/com_types.h"
#include "platform/com/dispatch_gen.h"

#include <cstddef>

// Every event, in the order of the control's source interface: E(M, DISPID, Name).
#define QRAVIX_SCRIPT_EVENT_LIST(E, M)                                                    \
  E(M, 1, OnOpenPre) E(M, 2, OnOpenPost) E(M, 3, OnClosePre) E(M, 4, OnClosePost)         \
  E(M, 5, OnConnectPre) E(M, 6, OnConnectPost) E(M, 7, OnDisconnectPre)                   \
  E(M, 8, OnDisconnectPost) E(M, 9, OnBeginSessionPre) E(M, 10, OnBeginSessionPost)       \
  E(M, 11, OnEndSessionPre) E(M, 12, OnEndSessionPost) E(M, 13, OnSessionStarted)         \
  E(M, 14, OnEndedByHost) E(M, 15, OnConnectionLost) E(M, 16, OnLoginPassword)            \
  E(M, 150, OnLoginNimbaraAccessControl) E(M, 17, OnLoginPelgar)                          \
  E(M, 18, OnLoginWindows) E(M, 19, OnLoginLdap) E(M, 20, OnLoginRsa)                     \
  E(M, 21, OnLoginFailed) E(M, 22, OnEnterRsaPincode) E(M, 23, OnHostScreenSizeInfo)      \
  E(M, 24, OnHostMultiGuestInfo) E(M, 25, OnEraseBackground) E(M, 26, OnChatMessageIn)    \
  E(M, 27, OnChatMessageOut) E(M, 28, OnErrorMsg) E(M, 29, OnInfoMsg)                     \
  E(M, 30, OnConnectWindow) E(M, 31, OnStatusWindow) E(M, 32, OnPropertyWindow)           \
  E(M, 33, OnChatUIStart) E(M, 34, OnChatUIEnd) E(M, 35, OnInfoWindow)                    \
  E(M, 100, OnHostAndSkinSizeInfo) E(M, 101, OnSkinKeyDown) E(M, 102, OnSkinKeyUp)        \
  E(M, 105, OnRmOperationResult) E(M, 106, OnRmHostInfo) E(M, 107, OnInventoryProgress)   \
  E(M, 108, OnInventoryFile) E(M, 109, OnInventoryData) E(M, 110, OnSkinSystemMenu)       \
  E(M, 120, OnQfmUIStart) E(M, 121, OnQfmUIEnd) E(M, 122, OnRmUIStart)                    \
  E(M, 123, OnRmUIEnd) E(M, 124, OnSkinDownload) E(M, 126, OnHostClipboard)               \
  E(M, 127, OnGuestClipboard) E(M, 128, OnClipboardTransfer)                              \
  E(M, 129, OnClipboardTransferBegin) E(M, 130, OnClipboardTransferEnd)                   \
  E(M, 131, OnAutoScrollXY) E(M, 132, OnFullScreenMode) E(M, 133, OnBlankScreenResult)    \
  E(M, 134, OnInstallMonitorDriverResult) E(M, 135, OnScriptOperationResult)              \
  E(M, 136, OnSmartCardRedirectionStarted) E(M, 137, OnSmartCardRedirectionStopped)       \
  E(M, 138, OnSmartCardRedirectionProgress) E(M, 139, OnSmartCardRedirectionPossible)     \
  E(M, 140, OnSmartCardRedirectionImpossible) E(M, 141, OnSmartCardEnumerateReaders)      \
  E(M, 142, OnFileBoxAction) E(M, 143, OnFileTransferStatus)                              \
  E(M, 144, OnSessionRecordingState) E(M, 145, OnHostUserStateChanged)                    \
  E(M, 146, OnHostUACBitsChanged) E(M, 147, OnHostUACPromptShown)                         \
  E(M, 148, OnClipboardTransferFailed)

// The interface's members: a VARIANT property get and put per event, in list order.
#define QRAVIX_SCRIPT_EVENT_PROPERTY_(X, id, Name) X(GET, id, 0, Name, VARIANT) X(PUT, id, 0, Name, VARIANT)
#define QRAVIX_SCRIPT_EVENT_MEMBERS(X) QRAVIX_SCRIPT_EVENT_LIST(QRAVIX_SCRIPT_EVENT_PROPERTY_, X)

// _ISabrinEvents: dual, hidden. get_<Event>(VARIANT*) gives the handler (VT_NULL when none,
// else VT_DISPATCH with a reference); put_<Event>(VARIANT) takes VT_DISPATCH (null empties
// the slot) or VT_NULL, and refuses anything else with E_INVALIDARG.
class _ISabrinEvents : public IDispatch {
 public:
  PGR_DISP_SLOTS(QRAVIX_SCRIPT_EVENT_MEMBERS)

 protected:
  ~_ISabrinEvents() = default;
};

namespace QRavix::UI {

PGR_DISP_TABLE(SabrinEventsTable, _ISabrinEvents, QRAVIX_SCRIPT_EVENT_MEMBERS)

class SabrinEvents final : public _ISabrinEvents {
 public:
  static constexpr std::size_t kSlotCount = 73;

  // A new object with count 0 (the creator takes the first reference) and no handlers;
  // null when memory runs out. `lockModule`/`unlockModule` (either may be null) keep the
  // module loaded while the object lives.
  static SabrinEvents* Create(void* control, void (*lockModule)() = nullptr,
                              void (*unlockModule)() = nullptr);

  // The interface id of _ISabrinEvents.
  static const IID& InterfaceId();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  PGR_DISP_IDISPATCH_MEMBERS(SabrinEventsTable)

#define QRAVIX_SCRIPT_EVENT_ACCESSORS_(M, id, Name) \
  HRESULT get_##Name(VARIANT* value) override;      \
  HRESULT put_##Name(VARIANT value) override;
  QRAVIX_SCRIPT_EVENT_LIST(QRAVIX_SCRIPT_EVENT_ACCESSORS_, _)
#undef QRAVIX_SCRIPT_EVENT_ACCESSORS_

  // The handler of an event (no added reference), null when none is set or the DISPID is
  // not an event's.
  IDispatch* Handler(DISPID id) const;
  // The slot of an event's DISPID in list order, or -1.
  static int SlotOf(DISPID id);

  // The control that made the object (not owned, not counted); the control clears it when
  // it goes.
  void* control() const { return control_; }
  void SetControl(void* control) { control_ = control; }

 private:
  SabrinEvents(void* control, void (*lockModule)(), void (*unlockModule)());
  ~SabrinEvents();
  HRESULT Get(int slot, VARIANT* value);
  HRESULT Put(int slot, const VARIANT& value);

  ULONG refs_ = 0;
  void* control_;
  void (*unlockModule_)();
  IDispatch* slots_[kSlotCount] = {};
};

}  // namespace QRavix::UI
