#pragma once
// The Guest program's hold on an engine control: the window class that creates the control
// by class id and keeps its dual interface (CISabrel), the event sink the control calls
// (CISabrinSink), the interface the sink hands each event to (CISabrinSinkHelper, which
// CISabrel implements) and the owner interface CISabrel forwards the events the program
// cares about to (CISabrelHelper, which the main frame implements).
//
// Events arrive on the GUI thread, also from inside the owner's own calls on the control.
// A failed COM call inside an event raises KxComError; the sink catches whatever an event
// raises, traces it and fails that event towards the control with a message: nothing
// leaves the sink's Invoke. An owner that ends its connection inside one of the wrapper's
// events calls CISabrel::DestroyAndDelete: the wrapper then goes once the event returns.
//
// Besides: the result of the control's Open run on a thread of its own (SabrelOpenResult),
// which the start-up waits for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/q3hlp_thread.h"
#include "platform/com/com_types.h"
#include "platform/ui/afx_string.h"
#include "platform/ui/afx_wnd.h"

struct CCreateContext;
namespace pgr::ui {
class OleControlSite;
}
namespace QRavix {
class _ISabrel20;
}
using QRavix::_ISabrel20;

class CISabrel;

// A settings object a control's property hands out, asked for one of its interfaces and
// released with the holder; empty when the control has none. A failed question raises the
// control's COM error (SabrelCheck).
template <typename Interface>
class SabrelObject {
 public:
  SabrelObject() = default;
  SabrelObject(const SabrelObject&) = delete;
  SabrelObject& operator=(const SabrelObject&) = delete;
  ~SabrelObject() {
    if (face_ != nullptr) face_->Release();
  }
  // Takes the object a getter handed out (its reference is released here).
  bool Take(IDispatch* object, REFIID iid);
  Interface* operator->() const { return face_; }
  explicit operator bool() const { return face_ != nullptr; }

 private:
  Interface* face_ = nullptr;
};

// ---- the owner's interface -------------------------------------------------------------

// Every operation does nothing by default and answers false where it has a result. The
// first argument is the wrapper whose control sent the event.
class CISabrelHelper {
 public:
  virtual ~CISabrelHelper() = default;

  virtual void OnConnectPost(CISabrel* wrapper, BOOL ok);
  virtual void OnClosePost(CISabrel* wrapper, BOOL ok);
  virtual void OnBeginSessionPost(CISabrel* wrapper, LONG sessionType, BOOL ok);
  virtual bool OnEndSessionPost(CISabrel* wrapper, LONG sessionType);
  virtual void OnSessionStarted(CISabrel* wrapper, LONG sessionType);
  virtual void OnConnectionLost(CISabrel* wrapper);
  virtual void OnEndedByHost(CISabrel* wrapper);
  virtual bool OnCommunicationError(LONG messageNumber, CISabrel* wrapper, CString text);
  virtual bool OnEncryptionError(LONG messageNumber, CISabrel* wrapper, CString text);
  virtual bool OnLoginPassword(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength,
                               LONG messageId, CString message);
  // `encryptionContext` is valid for the call only.
  virtual bool OnLoginNimbaraAccessControl(CISabrel* wrapper, LONG reason, CString url,
                                           CString domain, CString hostName, LONGLONG hostId,
                                           const WCHAR* encryptionContext);
  virtual bool OnLoginPelgar(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength,
                             LONG messageId, CString message);
  virtual bool OnLoginWindows(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength,
                              LONG messageId, CString message);
  virtual bool OnLoginLdap(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength,
                           LONG messageId, CString message);
  virtual void OnLoginFailed(CISabrel* wrapper, LONG reason);
  virtual void OnCredentialsError(LONG messageNumber, CISabrel* wrapper, CString text);
  virtual void OnWaitForAccessConfirmation(CISabrel* wrapper);
  virtual void OnAccessConfirmed(CISabrel* wrapper, BOOL allowed);
  virtual void OnErrorMsg(CISabrel* wrapper, LONG messageNumber, CString text);
  virtual void OnInfoMsg(CISabrel* wrapper, LONG messageNumber, CString text);
  virtual void OnInfoWindow(CISabrel* wrapper, LONG reason);
  // Called by the remote-control frame, not by events.
  virtual void SetAllOptimizations(CISabrel* wrapper, BOOL all);
  virtual void SetScaleMode(CISabrel* wrapper, int scaleMode);
  virtual void OnHostScreenSizeInfo(CISabrel* wrapper, LONG width, LONG height);
  virtual void OnHostAndSkinSizeInfo(CISabrel* wrapper, LONG width, LONG height);
  virtual void OnHostMultiGuestInfo(CISabrel* wrapper, LONG eventCode, LONG numGuests);
  virtual void OnInventoryProgress(CISabrel* wrapper, LONG left, LONG total);
  virtual void OnInventoryFile(CISabrel* wrapper, LONG status, CString fileName);
  virtual void OnInventoryData(CISabrel* wrapper, LONG status, CString data);
  virtual void OnScriptOperationResult(CISabrel* wrapper, LONG status, LONG errInfo,
                                       LONG instance);
  virtual bool OnQfmUIStart(CISabrel* wrapper);
  virtual void OnQfmUIEnd(CISabrel* wrapper, CString pathLocal, CString pathRemote);
  virtual void OnSkinDownload(CISabrel* wrapper, LONG stage, LONG amount, LONG total);
  virtual void OnSkinSystemMenu(CISabrel* wrapper, LONG x, LONG y);
  virtual void OnHostClipboard(CISabrel* wrapper, LONG size);
  virtual void OnGuestClipboard(CISabrel* wrapper, LONG size);
  virtual void OnClipboardTransfer(CISabrel* wrapper, LONG direction, LONG transferred,
                                   LONG total);
  virtual void OnClipboardTransferBegin(CISabrel* wrapper);
  virtual void OnClipboardTransferEnd(CISabrel* wrapper, BOOL ok);
  virtual void OnClipboardTransferFailed(CISabrel* wrapper, LONG reason);
  virtual void OnAutoScrollXY(CISabrel* wrapper, LONG x, LONG y);
  virtual void OnFullScreenMode(CISabrel* wrapper);
  virtual bool OnBlankScreenResult(CISabrel* wrapper, LONG result);
  virtual bool OnInstallMonitorDriverResult(CISabrel* wrapper, LONG result);
  virtual bool OnSmartCardEnumerateReaders(CISabrel* wrapper, CString readerId, BOOL isLast);
  // The control's ISabrinFileBoxAction / ISabrinFileTransferStatus, valid for the call.
  virtual void OnFileBoxAction(CISabrel* wrapper, IDispatch* action);
  virtual void OnFileTransferStatus(CISabrel* wrapper, IDispatch* status);
  virtual void OnSessionRecordingState(CISabrel* wrapper, BOOL active, LONG error);
  virtual void OnHostUserStateChanged(CISabrel* wrapper, LONG state, CString loginName,
                                      CString loginDomain);
  virtual void OnHostUACStateChanged(CISabrel* wrapper, LONG state);
  virtual void OnConnectionNotice(CISabrel* wrapper, LONG value);
};

// ---- what the sink hands the events to --------------------------------------------------

// One operation per event, then five for groups of message numbers. Event parameter and
// data objects are the control's, valid for the call only.
class CISabrinSinkHelper {
 public:
  virtual ~CISabrinSinkHelper() = default;

  virtual void OnOpenPre() = 0;
  virtual void OnOpenPost(VARIANT_BOOL ok) = 0;
  virtual void OnClosePre() = 0;
  virtual void OnClosePost(VARIANT_BOOL ok) = 0;
  virtual void OnConnectPre() = 0;
  virtual void OnConnectPost(VARIANT_BOOL ok) = 0;
  virtual void OnDisconnectPre() = 0;
  virtual void OnDisconnectPost() = 0;
  virtual void OnBeginSessionPre(LONG type) = 0;
  virtual void OnBeginSessionPost(LONG type, VARIANT_BOOL ok) = 0;
  virtual void OnEndSessionPre(LONG type) = 0;
  virtual void OnEndSessionPost(LONG type, VARIANT_BOOL ok) = 0;
  virtual void OnSessionStarted(LONG type) = 0;
  virtual void OnEndedByHost() = 0;
  virtual void OnConnectionLost() = 0;
  virtual void OnLoginPassword(LONG reason, IDispatch* eventParam, IDispatch* data) = 0;
  virtual void OnLoginNimbaraAccessControl(LONG reason, IDispatch* eventParam,
                                           IDispatch* nacData) = 0;
  virtual void OnLoginPelgar(LONG reason, VARIANT_BOOL kss, IDispatch* eventParam,
                             IDispatch* data) = 0;
  virtual void OnLoginWindows(LONG reason, IDispatch* eventParam, IDispatch* data) = 0;
  virtual void OnLoginLdap(LONG reason, IDispatch* eventParam) = 0;
  virtual void OnLoginRsa(LONG reason, LONG shadow, IDispatch* eventParam) = 0;
  virtual void OnLoginFailed(LONG reason) = 0;
  virtual void OnEnterRsaPincode(LONG reason, LONG mode, CString suggestedPin, LONG minLen,
                                 LONG maxLen, VARIANT_BOOL allowNonNumeric,
                                 IDispatch* eventParam) = 0;
  virtual void OnHostScreenSizeInfo(LONG width, LONG height) = 0;
  virtual void OnHostMultiGuestInfo(LONG event, LONG numGuests, LONG error) = 0;
  virtual void OnEraseBackground(LONG hWnd, LONG hDC, IDispatch* eventParam) = 0;
  virtual void OnChatMessageIn(CString message, LONG chatSubCmd, IDispatch* font,
                               IDispatch* eventParam) = 0;
  virtual void OnChatMessageOut(CString message, LONG chatSubCmd, IDispatch* font,
                                IDispatch* eventParam) = 0;
  virtual void OnErrorMsg(LONG messageNumber, CString message, IDispatch* eventParam) = 0;
  virtual void OnInfoMsg(LONG messageNumber, CString message, IDispatch* eventParam) = 0;
  virtual void OnConnectWindow(IDispatch* eventParam) = 0;
  virtual void OnStatusWindow(IDispatch* eventParam) = 0;
  virtual void OnPropertyWindow(IDispatch* eventParam) = 0;
  virtual void OnChatUIStart(IDispatch* eventParam) = 0;
  virtual void OnChatUIEnd() = 0;
  virtual void OnInfoWindow(LONG reason, IDispatch* eventParam) = 0;
  virtual void OnHostAndSkinSizeInfo(LONG width, LONG height) = 0;
  virtual void OnSkinKeyDown(LONG wParam, LONG lParam, IDispatch* eventParam) = 0;
  virtual void OnSkinKeyUp(LONG wParam, LONG lParam, IDispatch* eventParam) = 0;
  virtual void OnSkinSystemMenu(LONG x, LONG y) = 0;
  virtual void OnRmOperationResult(LONG requestId, LONG status, CString value) = 0;
  virtual void OnRmHostInfo(CString info) = 0;
  virtual void OnInventoryProgress(LONG left, LONG total) = 0;
  virtual void OnInventoryFile(LONG status, CString fileName) = 0;
  virtual void OnInventoryData(LONG status, CString data) = 0;
  virtual void OnQfmUIStart(IDispatch* eventParam) = 0;
  virtual void OnQfmUIEnd(CString pathLocal, CString pathRemote) = 0;
  virtual void OnRmUIStart(IDispatch* eventParam) = 0;
  virtual void OnRmUIEnd() = 0;
  virtual void OnSkinDownload(LONG stage, LONG amount, LONG total) = 0;
  virtual void OnHostClipboard(LONG size) = 0;
  virtual void OnGuestClipboard(LONG size) = 0;
  virtual void OnClipboardTransfer(LONG direction, LONG transferred, LONG total) = 0;
  virtual void OnClipboardTransferBegin() = 0;
  virtual void OnClipboardTransferEnd(VARIANT_BOOL ok) = 0;
  virtual void OnClipboardTransferFailed(LONG reason) = 0;
  virtual void OnAutoScrollXY(LONG x, LONG y) = 0;
  virtual void OnFullScreenMode() = 0;
  virtual void OnBlankScreenResult(LONG result, IDispatch* eventParam) = 0;
  virtual void OnInstallMonitorDriverResult(LONG result, IDispatch* eventParam) = 0;
  virtual void OnScriptOperationResult(LONG status, LONG errInfo, LONG instance) = 0;
  virtual void OnSmartCardRedirectionStarted() = 0;
  virtual void OnSmartCardRedirectionStopped(LONG reason, CString errorInfo) = 0;
  virtual void OnSmartCardRedirectionProgress(LONG bytesIn, LONG bytesOut, LONG packetsIn,
                                              LONG packetsOut) = 0;
  virtual void OnSmartCardRedirectionPossible(IDispatch* eventParam) = 0;
  virtual void OnSmartCardRedirectionImpossible(LONG reason) = 0;
  virtual void OnSmartCardEnumerateReaders(CString readerId, VARIANT_BOOL isLast) = 0;
  virtual void OnFileBoxAction(IDispatch* data) = 0;
  virtual void OnFileTransferStatus(IDispatch* data) = 0;
  virtual void OnSessionRecordingState(VARIANT_BOOL active, LONG error) = 0;
  virtual void OnHostUserStateChanged(LONG state, CString loginName, CString loginDomain) = 0;
  virtual void OnHostUACBitsChanged(LONG state) = 0;
  virtual void OnHostUACPromptShown(LONG state) = 0;

  virtual void OnAccessAnswerMsg(VARIANT_BOOL allowed, IDispatch* eventParam) = 0;
  virtual void OnAccessWaitMsg(IDispatch* eventParam) = 0;
  virtual void OnCredentialsErrorMsg(LONG messageNumber, CString message,
                                     IDispatch* eventParam) = 0;
  virtual void OnCommunicationErrorMsg(LONG messageNumber, CString message,
                                       IDispatch* eventParam) = 0;
  virtual void OnEncryptionErrorMsg(LONG messageNumber, CString message,
                                    IDispatch* eventParam) = 0;

  // The sink's bracket around each event it receives, nested when an event arrives inside
  // another one's handling. Nothing by default.
  virtual void OnSinkEventBegin() {}
  virtual void OnSinkEventEnd() {}
};

// ---- the sink ---------------------------------------------------------------------------

// The automation object the control fires its events into: IDispatch, and the control's
// event interface. One per wrapper; its life is the wrapper's advise (the connection
// point's reference and a call in progress keep it until they let go).
class CISabrinSink final : public CCmdTarget, public IDispatch {
 public:
  explicit CISabrinSink(CISabrinSinkHelper* helper);
  CISabrinSink(const CISabrinSink&) = delete;
  CISabrinSink& operator=(const CISabrinSink&) = delete;

  // The wrapper lets go: no event reaches the helper from now on, and the object goes
  // once nobody holds it.
  void Detach();
  CISabrinSinkHelper* Helper() const { return helper_; }
  IDispatch* GetIDispatch() { return this; }

  // The events the sink knows, in the order of its dispatch map: DISPID, name, argument
  // types (VT_I4, VT_BOOL, VT_BSTR, VT_DISPATCH).
  struct EventEntry {
    DISPID id;
    const char16_t* name;
    BYTE argCount;
    VARTYPE args[7];
  };
  static const EventEntry* Events();
  static std::size_t EventCount();

  // ---- IUnknown ----
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // ---- IDispatch ----
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                        DISPID* ids) override;
  // Never raises: what an event raises is traced and answered as DISP_E_EXCEPTION (with
  // the message in the exception record) or, without a record, as the error's HRESULT.
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // The map's handler: one event's arguments to its helper operation.
  struct Route;

 private:
  ~CISabrinSink() override;

  CISabrinSinkHelper* helper_;
  ULONG refs_ = 1;  // the wrapper's
};

// ---- the wrapper ------------------------------------------------------------------------

class CISabrel : public CWnd, public CISabrinSinkHelper {
  DECLARE_DYNCREATE(CISabrel)

 public:
  CISabrel();
  explicit CISabrel(CISabrelHelper* owner);
  ~CISabrel() override;

  // Creates the control window by the control's class id with the window name, style,
  // rectangle (in the parent's client coordinates), parent and id; the class name and the
  // creation context are not used. Keeps the control's _ISabrel20 when it offers one
  // (releasing any held before), else leaves the interface as it was. The result is the
  // creation's: FALSE when the control cannot be created (not registered, no window).
  BOOL Create(const WCHAR* className, const WCHAR* windowName, DWORD style, const RECT& rect,
              CWnd* parent, UINT id, CCreateContext* context);
  BOOL Create(const WCHAR* className, const WCHAR* windowName, DWORD style, const RECT& rect,
              CWnd* parent, UINT id) override;

  // Connects a new sink to the control's event point; nothing when a sink exists. The
  // advise's result is not checked: after a failed one the sink stays, receiving nothing.
  void Advise();
  // Disconnects and lets go of the sink, when there is one.
  void Unadvise();
  // Unadvise, then the control and its window go.
  void Destroy();
  // Destroy, then deletes the wrapper: at once, or, inside one of its own events, when
  // the outermost of them has returned. Plain `delete` inside an event is not allowed.
  static void DestroyAndDelete(CISabrel* wrapper);

  // The control's dual interface (no reference added), null without one.
  _ISabrel20* Control() const { return control_; }
  CISabrinSink* Sink() const { return sink_; }
  DWORD Cookie() const { return cookie_; }
  CISabrelHelper* Owner() const { return owner_; }

  // ---- CISabrinSinkHelper ----
  void OnOpenPre() override {}
  void OnOpenPost(VARIANT_BOOL) override {}
  void OnClosePre() override {}
  void OnClosePost(VARIANT_BOOL ok) override;
  void OnConnectPre() override {}
  void OnConnectPost(VARIANT_BOOL ok) override;
  void OnDisconnectPre() override {}
  void OnDisconnectPost() override {}
  void OnBeginSessionPre(LONG) override {}
  void OnBeginSessionPost(LONG type, VARIANT_BOOL ok) override;
  void OnEndSessionPre(LONG) override {}
  void OnEndSessionPost(LONG type, VARIANT_BOOL ok) override;
  void OnSessionStarted(LONG type) override;
  void OnEndedByHost() override;
  void OnConnectionLost() override;
  void OnLoginPassword(LONG reason, IDispatch* eventParam, IDispatch* data) override;
  void OnLoginNimbaraAccessControl(LONG reason, IDispatch* eventParam,
                                   IDispatch* nacData) override;
  void OnLoginPelgar(LONG reason, VARIANT_BOOL kss, IDispatch* eventParam,
                     IDispatch* data) override;
  void OnLoginWindows(LONG reason, IDispatch* eventParam, IDispatch* data) override;
  void OnLoginLdap(LONG reason, IDispatch* eventParam) override;
  void OnLoginRsa(LONG, LONG, IDispatch*) override {}
  void OnLoginFailed(LONG reason) override;
  void OnEnterRsaPincode(LONG, LONG, CString, LONG, LONG, VARIANT_BOOL, IDispatch*) override {}
  void OnHostScreenSizeInfo(LONG width, LONG height) override;
  void OnHostMultiGuestInfo(LONG event, LONG numGuests, LONG error) override;
  void OnEraseBackground(LONG, LONG, IDispatch*) override {}
  void OnChatMessageIn(CString, LONG, IDispatch*, IDispatch*) override {}
  void OnChatMessageOut(CString, LONG, IDispatch*, IDispatch*) override {}
  void OnErrorMsg(LONG messageNumber, CString message, IDispatch* eventParam) override;
  void OnInfoMsg(LONG messageNumber, CString message, IDispatch* eventParam) override;
  void OnConnectWindow(IDispatch*) override {}
  void OnStatusWindow(IDispatch*) override {}
  void OnPropertyWindow(IDispatch*) override {}
  void OnChatUIStart(IDispatch* eventParam) override;
  void OnChatUIEnd() override;
  void OnInfoWindow(LONG reason, IDispatch* eventParam) override;
  void OnHostAndSkinSizeInfo(LONG width, LONG height) override;
  void OnSkinKeyDown(LONG, LONG, IDispatch*) override {}
  void OnSkinKeyUp(LONG, LONG, IDispatch*) override {}
  void OnSkinSystemMenu(LONG x, LONG y) override;
  void OnRmOperationResult(LONG, LONG, CString) override {}
  void OnRmHostInfo(CString) override {}
  void OnInventoryProgress(LONG left, LONG total) override;
  void OnInventoryFile(LONG status, CString fileName) override;
  void OnInventoryData(LONG status, CString data) override;
  void OnQfmUIStart(IDispatch* eventParam) override;
  void OnQfmUIEnd(CString pathLocal, CString pathRemote) override;
  void OnRmUIStart(IDispatch*) override {}
  void OnRmUIEnd() override {}
  void OnSkinDownload(LONG stage, LONG amount, LONG total) override;
  void OnHostClipboard(LONG size) override;
  void OnGuestClipboard(LONG size) override;
  void OnClipboardTransfer(LONG direction, LONG transferred, LONG total) override;
  void OnClipboardTransferBegin() override;
  void OnClipboardTransferEnd(VARIANT_BOOL ok) override;
  void OnClipboardTransferFailed(LONG reason) override;
  void OnAutoScrollXY(LONG x, LONG y) override;
  void OnFullScreenMode() override;
  void OnBlankScreenResult(LONG result, IDispatch* eventParam) override;
  void OnInstallMonitorDriverResult(LONG result, IDispatch* eventParam) override;
  void OnScriptOperationResult(LONG status, LONG errInfo, LONG instance) override;
  void OnSmartCardRedirectionStarted() override {}
  void OnSmartCardRedirectionStopped(LONG, CString) override {}
  void OnSmartCardRedirectionProgress(LONG, LONG, LONG, LONG) override {}
  void OnSmartCardRedirectionPossible(IDispatch*) override {}
  void OnSmartCardRedirectionImpossible(LONG) override {}
  void OnSmartCardEnumerateReaders(CString readerId, VARIANT_BOOL isLast) override;
  void OnFileBoxAction(IDispatch* data) override;
  void OnFileTransferStatus(IDispatch* data) override;
  void OnSessionRecordingState(VARIANT_BOOL active, LONG error) override;
  void OnHostUserStateChanged(LONG state, CString loginName, CString loginDomain) override;
  void OnHostUACBitsChanged(LONG state) override;
  void OnHostUACPromptShown(LONG state) override;
  void OnAccessAnswerMsg(VARIANT_BOOL allowed, IDispatch* eventParam) override;
  void OnAccessWaitMsg(IDispatch* eventParam) override;
  void OnCredentialsErrorMsg(LONG messageNumber, CString message,
                             IDispatch* eventParam) override;
  void OnCommunicationErrorMsg(LONG messageNumber, CString message,
                               IDispatch* eventParam) override;
  void OnEncryptionErrorMsg(LONG messageNumber, CString message,
                            IDispatch* eventParam) override;
  void OnSinkEventBegin() override;
  void OnSinkEventEnd() override;

 private:
  void ReleaseControl();
  void CloseSite();

  _ISabrel20* control_ = nullptr;
  CISabrinSink* sink_ = nullptr;
  DWORD cookie_ = 0;
  CISabrelHelper* owner_ = nullptr;
  pgr::ui::OleControlSite* site_ = nullptr;
  int eventDepth_ = 0;
  bool deletePending_ = false;
};

// ---- failed COM calls ------------------------------------------------------------------------

// The program's convention for a failed COM result: raises KxComError with it.
void SabrelCheck(HRESULT hr);

// What a guarded operation raised: its HRESULT (E_FAIL for an error that carries none,
// E_OUTOFMEMORY for an allocation) and a message for whoever reports the failure.
struct SabrelFailure {
  HRESULT hr = S_OK;
  std::u16string message;
  bool Failed() const { return FAILED(hr); }
};

// For use inside a catch block only: traces the error being handled as the failure of
// `operation` and describes it.
SabrelFailure SabrelCaught(std::string_view operation);

// Runs `body`; whatever it raises is caught, traced and described. A handler, command or
// event body in the program runs under it, so that no failed COM call leaves it.
template <typename Body>
SabrelFailure SabrelGuard(std::string_view operation, Body&& body) {
  try {
    body();
    return {};
  } catch (...) {
    return SabrelCaught(operation);
  }
}

// ---- helpers the wrapper's events use ----------------------------------------------------

// Sets the event parameter's Handled to true through ISabrinEventParam. Nothing for a null
// object or one without that interface; a failing property call raises KxComError.
void SabrelMarkHandled(IDispatch* eventParam);
// The Host id of the access-control login data: a decimal number (sign allowed, leading
// blanks skipped, reading stops at the first other character; out of range clamps); text
// that does not start with a number gives 0.
LONGLONG SabrelParseHostId(const WCHAR* text);

// Where the sink's traces go: the program's trace log unless a test put a recorder here.
using SabrelTraceHook = void (*)(const char* line);
void SetSabrelTraceHookForTesting(SabrelTraceHook hook);

// ---- the control's Open on a thread of its own --------------------------------------------

// The start-up polls the value without a lock: it must be one plain aligned store.
static_assert(std::atomic<LONG>::is_always_lock_free);

// The open result the start-up waits for: -1 (kPending) until the thread has run, then
// the control's Open result (0: opened). One aligned 32-bit value, written once by the
// thread and read by the GUI thread's polls. An Open that fails with a COM error or raises,
// and a thread that cannot start, store kOpenFailed, so the wait always ends.
class SabrelOpenResult {
 public:
  static constexpr LONG kPending = -1;
  static constexpr LONG kOpenFailed = 1;  // the control's general failure code

  using ThreadStart = std::intptr_t (*)(Q3HlpThreadRoutine routine, std::uint32_t stackSize,
                                        void* argument, std::uint32_t unused);
  static constexpr std::uint32_t kStackSize = 16256;

  SabrelOpenResult();

  // Starts a thread that calls the control's Open and stores its result; the thread holds
  // a reference to the control and to the result's state, so either side may go first.
  // False when the thread cannot start (the result is then kOpenFailed at once).
  bool Start(_ISabrel20* control, ThreadStart start = &Q3HlpBeginThread);
  LONG Value() const { return state_->load(std::memory_order_acquire); }
  bool Pending() const { return Value() < 0; }
  bool Opened() const { return Value() == 0; }
  // Back to kPending, for a new control.
  void Reset();

  // The thread's work, run on the calling thread: Open, and the result stored.
  static void RunOpen(_ISabrel20* control, std::atomic<LONG>* result);

 private:
  std::shared_ptr<std::atomic<LONG>> state_;
};

template <typename Interface>
bool SabrelObject<Interface>::Take(IDispatch* object, REFIID iid) {
  if (object == nullptr) return false;
  void* out = nullptr;
  const HRESULT hr = object->QueryInterface(iid, &out);
  object->Release();
  SabrelCheck(hr);
  face_ = static_cast<Interface*>(out);
  return face_ != nullptr;
}
