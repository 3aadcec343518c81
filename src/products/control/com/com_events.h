#pragma once
// How the control's events reach its containers: every advised sink of the source
// dispinterface through IDispatch::Invoke with the event's DISPID, then the script handler
// the page stored for that event (SabrinEvents) with DISPID_VALUE, with the same arguments.
//
// SubscriberU_Com is the containers' link of the UI-event chain (ui_events.h): it traces,
// asks the site policy, applies the event-suppression flag, fills the event parameter and
// data objects, fires, and copies the container's Handled and Canceled answer back into the
// chain's record. It also offers, as plain members, the events only containers receive.
//
// Everything runs on the control's thread; nothing here takes a lock.

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "platform/com/com_types.h"
#include "platform/com/connection_point.h"
#include "products/control/com/script_events.h"
#include "products/control/com/ui_events.h"

namespace QRavix::UI {

// ---- the event table -------------------------------------------------------------------

// The DISPID of every event of the control's source interface.
namespace EventId {
inline constexpr DISPID OnOpenPre = 1;
inline constexpr DISPID OnOpenPost = 2;
inline constexpr DISPID OnClosePre = 3;
inline constexpr DISPID OnClosePost = 4;
inline constexpr DISPID OnConnectPre = 5;
inline constexpr DISPID OnConnectPost = 6;
inline constexpr DISPID OnDisconnectPre = 7;
inline constexpr DISPID OnDisconnectPost = 8;
inline constexpr DISPID OnBeginSessionPre = 9;
inline constexpr DISPID OnBeginSessionPost = 10;
inline constexpr DISPID OnEndSessionPre = 11;
inline constexpr DISPID OnEndSessionPost = 12;
inline constexpr DISPID OnSessionStarted = 13;
inline constexpr DISPID OnEndedByHost = 14;
inline constexpr DISPID OnConnectionLost = 15;
inline constexpr DISPID OnLoginPassword = 16;
inline constexpr DISPID OnLoginNimbaraAccessControl = 150;
inline constexpr DISPID OnLoginPelgar = 17;
inline constexpr DISPID OnLoginWindows = 18;
inline constexpr DISPID OnLoginLdap = 19;
inline constexpr DISPID OnLoginRsa = 20;
inline constexpr DISPID OnLoginFailed = 21;
inline constexpr DISPID OnEnterRsaPincode = 22;
inline constexpr DISPID OnHostScreenSizeInfo = 23;
inline constexpr DISPID OnHostMultiGuestInfo = 24;
inline constexpr DISPID OnEraseBackground = 25;
inline constexpr DISPID OnChatMessageIn = 26;
inline constexpr DISPID OnChatMessageOut = 27;
inline constexpr DISPID OnErrorMsg = 28;
inline constexpr DISPID OnInfoMsg = 29;
inline constexpr DISPID OnConnectWindow = 30;
inline constexpr DISPID OnStatusWindow = 31;
inline constexpr DISPID OnPropertyWindow = 32;
inline constexpr DISPID OnChatUIStart = 33;
inline constexpr DISPID OnChatUIEnd = 34;
inline constexpr DISPID OnInfoWindow = 35;
inline constexpr DISPID OnHostAndSkinSizeInfo = 100;
inline constexpr DISPID OnSkinKeyDown = 101;
inline constexpr DISPID OnSkinKeyUp = 102;
inline constexpr DISPID OnRmOperationResult = 105;
inline constexpr DISPID OnRmHostInfo = 106;
inline constexpr DISPID OnInventoryProgress = 107;
inline constexpr DISPID OnInventoryFile = 108;
inline constexpr DISPID OnInventoryData = 109;
inline constexpr DISPID OnSkinSystemMenu = 110;
inline constexpr DISPID OnQfmUIStart = 120;
inline constexpr DISPID OnQfmUIEnd = 121;
inline constexpr DISPID OnRmUIStart = 122;
inline constexpr DISPID OnRmUIEnd = 123;
inline constexpr DISPID OnSkinDownload = 124;
inline constexpr DISPID OnHostClipboard = 126;
inline constexpr DISPID OnGuestClipboard = 127;
inline constexpr DISPID OnClipboardTransfer = 128;
inline constexpr DISPID OnClipboardTransferBegin = 129;
inline constexpr DISPID OnClipboardTransferEnd = 130;
inline constexpr DISPID OnAutoScrollXY = 131;
inline constexpr DISPID OnFullScreenMode = 132;
inline constexpr DISPID OnBlankScreenResult = 133;
inline constexpr DISPID OnInstallMonitorDriverResult = 134;
inline constexpr DISPID OnScriptOperationResult = 135;
inline constexpr DISPID OnSmartCardRedirectionStarted = 136;
inline constexpr DISPID OnSmartCardRedirectionStopped = 137;
inline constexpr DISPID OnSmartCardRedirectionProgress = 138;
inline constexpr DISPID OnSmartCardRedirectionPossible = 139;
inline constexpr DISPID OnSmartCardRedirectionImpossible = 140;
inline constexpr DISPID OnSmartCardEnumerateReaders = 141;
inline constexpr DISPID OnFileBoxAction = 142;
inline constexpr DISPID OnFileTransferStatus = 143;
inline constexpr DISPID OnSessionRecordingState = 144;
inline constexpr DISPID OnHostUserStateChanged = 145;
inline constexpr DISPID OnHostUACBitsChanged = 146;
inline constexpr DISPID OnHostUACPromptShown = 147;
inline constexpr DISPID OnClipboardTransferFailed = 148;
}  // namespace EventId

// Chain: an operation of Subscriber that travels the whole chain. Face: only the COM face
// fires it.
enum class EventRoute : BYTE { Chain, Face };
// ActiveConnection: fired only when the site policy allows that level now.
enum class EventPolicy : BYTE { Always, ActiveConnection };
// What the event does with the event-suppression flag.
enum class EventSuppression : BYTE {
  Unchanged,
  ClearBefore,       // cleared before firing: it never outlives a started session or a login
  FireWhenClear,     // not fired while the flag is set
  FireWhenClearThenClear,  // not fired while set; the flag is cleared afterwards in any case
};

// One row of the event table. `args` names each argument's kind, in order:
//   l long (VT_I4)   b VARIANT_BOOL (VT_BOOL)   s text (VT_BSTR)
//   p event parameter object   d login data object   n access-control data object
//   f font object   o the caller's action object          (these five VT_DISPATCH)
struct EventInfo {
  DISPID id;
  const char* name;
  const char* args;
  EventRoute route;
  EventPolicy policy;
  EventSuppression suppression;
  bool traced;  // the face writes entry and exit lines for it
};

// Every event, in the order of the source interface (and of the script handler object):
// 1 to 16, 150, 17 to 35, 100 to 102, 105 to 110, 120 to 124, 126 to 148.
const EventInfo* EventTable();
std::size_t EventTableSize();
// The row of a DISPID, or null.
const EventInfo* FindEvent(DISPID id);

// ---- firing -------------------------------------------------------------------------------

// Raised when an event cannot be fired at all (its text cannot be copied, an object cannot
// be made): the firing is abandoned and the remaining targets are not called.
class EventFireError : public std::runtime_error {
 public:
  explicit EventFireError(HRESULT hr);
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// What one firing reaches: the control's connection point (null: no sinks), the script
// handler of this event (null: none) and the event's DISPID.
struct FireContext {
  pgr::com::ConnectionPoint* point = nullptr;
  IDispatch* scriptHandler = nullptr;
  DISPID dispid = 0;
};

// The walk over a firing's targets. Start with index 0; the first call sets count to the
// point's current number of slots. Yields each advised sink in slot order with the event's
// DISPID, then the script handler (when set) with DISPID_VALUE, then false. A slot emptied
// meanwhile is skipped; the yielded pointer carries no reference of its own.
bool EnumEventSinks(const FireContext& context, IDispatch** sink, DISPID* dispid, DWORD& index,
                    DWORD& count);

// One argument of an event, borrowed for the time of the firing.
struct EventArg {
  enum class Kind : BYTE { Long, Bool, Text, Object };
  Kind kind = Kind::Long;
  LONG value = 0;               // Long, Bool
  const WCHAR* text = nullptr;  // Text: up to its first zero; null stays a null BSTR
  IDispatch* object = nullptr;  // Object

  static EventArg Long(LONG v) { return {Kind::Long, v, nullptr, nullptr}; }
  static EventArg Bool(VARIANT_BOOL v) { return {Kind::Bool, v, nullptr, nullptr}; }
  static EventArg Text(const WCHAR* t) { return {Kind::Text, 0, t, nullptr}; }
  static EventArg Object(IDispatch* o) { return {Kind::Object, 0, nullptr, o}; }
};
inline constexpr std::size_t kMaxEventArgs = 8;

// Calls Invoke(DISPID, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD) on every target of
// the walk, arguments in the given order (passed reversed, as IDispatch wants them): longs
// as VT_I4, truth values as VT_BOOL unchanged, texts as a fresh BSTR per target, objects
// as VT_DISPATCH with a reference per target. A target's failure does not stop the firing.
// Returns the last Invoke's HRESULT, S_OK without targets. Throws EventFireError when a
// text cannot be copied, and std::invalid_argument for more than kMaxEventArgs arguments.
HRESULT FireEvent(const FireContext& context, std::initializer_list<EventArg> args);
HRESULT FireEvent(const FireContext& context, const EventArg* args, std::size_t count);

// ---- what the face needs of the control -------------------------------------------------

// One byte of the control: the session driver sets it when it begins the same session type
// again at once to redirect a web connection; while it is set the repeated connection
// events reach no container. It only affects the COM face.
class EventSuppressionFlag {
 public:
  void Set() { set_ = true; }
  void Clear() { set_ = false; }
  bool IsSet() const { return set_; }

 private:
  bool set_ = false;
};

class ComEventHost {
 public:
  virtual ~ComEventHost() = default;
  // The connection point of the control's source interface; null when it has none.
  virtual pgr::com::ConnectionPoint* EventPoint() = 0;
  // The script handler object; null when there is none.
  virtual SabrinEvents* ScriptEvents() = 0;
  virtual EventSuppressionFlag& EventSuppression() = 0;
  // Whether the control's window has the keyboard focus.
  virtual bool HasFocus() = 0;
  // The site policy's verdict for the ActiveConnection level now.
  virtual bool AllowActiveConnection() = 0;
  // One line for the control's trace.
  virtual void Trace(const char* line) = 0;
  // The address the trace lines name the control by.
  virtual const void* TraceAddress() = 0;
  // The session's Host type (HostType_t), -1 while there is none.
  virtual LONG SessionHostType() = 0;
  // Turns UnicodeKeyboardMode on through the control's own property member.
  virtual void SetUnicodeKeyboardMode() = 0;
};

// The auxiliary objects events carry. The control's real ones (ISabrinEventParam,
// ISabrinLoginData, ISabrinLoginNACData, ISabrinFont) come in through this; without one
// the face makes BasicEventObjects.
class EventObjectFactory {
 public:
  virtual ~EventObjectFactory() = default;
  // A new object with one reference for the caller; null when it cannot be made.
  virtual IDispatch* NewEventParam() = 0;
  virtual IDispatch* NewLoginData() = 0;
  virtual IDispatch* NewNacData() = 0;
  virtual IDispatch* NewFont() = 0;
  // Handled = VARIANT_TRUE when byte 0 is not 0, else VARIANT_FALSE; Canceled from byte 1.
  virtual void LoadEventParam(IDispatch* object, const EventParamRecord& record) = 0;
  // byte 0 = (Handled != 0), byte 1 = (Canceled != 0).
  virtual void StoreEventParam(IDispatch* object, EventParamRecord* record) = 0;
  virtual void FillLoginData(IDispatch* object, const LoginDataRecord& record) = 0;
  virtual void FillNacData(IDispatch* object, const NacDataRecord& record) = 0;
  virtual void FillFont(IDispatch* object, const ChatFontRecord& record) = 0;
};

// The event parameter object as a script sees it: Handled (DISPID 1) and Canceled
// (DISPID 2), VARIANT_BOOL, kept as given. Its data objects are empty: they answer
// IDispatch and have no members.
class BasicEventObjects final : public EventObjectFactory {
 public:
  IDispatch* NewEventParam() override;
  IDispatch* NewLoginData() override;
  IDispatch* NewNacData() override;
  IDispatch* NewFont() override;
  void LoadEventParam(IDispatch* object, const EventParamRecord& record) override;
  void StoreEventParam(IDispatch* object, EventParamRecord* record) override;
  void FillLoginData(IDispatch*, const LoginDataRecord&) override {}
  void FillNacData(IDispatch*, const NacDataRecord&) override {}
  void FillFont(IDispatch*, const ChatFontRecord&) override {}
};

// ---- the COM face -----------------------------------------------------------------------

class SubscriberU_Com final : public Subscriber {
 public:
  // `objects` null: BasicEventObjects. Neither is owned.
  explicit SubscriberU_Com(ComEventHost& host, EventObjectFactory* objects = nullptr);
  SubscriberU_Com(const SubscriberU_Com&) = delete;
  SubscriberU_Com& operator=(const SubscriberU_Com&) = delete;
  // Releases the idle auxiliary objects.
  ~SubscriberU_Com() override;

  QRAVIX_UI_SUBSCRIBER_OVERRIDES

  // ---- events only containers receive (no trace, no policy check) ----
  void OnRmOperationResult(LONG requestId, LONG status, const WCHAR* value);
  void OnRmHostInfo(const WCHAR* value);
  void OnInventoryProgress(LONG left, LONG total);
  void OnInventoryFile(LONG status, const WCHAR* fileName);
  void OnInventoryData(LONG status, const WCHAR* data);
  void OnQfmUIStart(EventParamRecord* param);
  void OnQfmUIEnd(const WCHAR* pathLocal, const WCHAR* pathRemote);
  // The first answer in the process selects how the remote-management console is set up.
  void OnRmUIStart(EventParamRecord* param);
  void OnRmUIEnd();
  void OnSkinDownload(LONG stage, LONG amount, LONG total);
  void OnHostClipboard(LONG size);
  void OnGuestClipboard(LONG size);
  void OnClipboardTransfer(LONG direction, LONG transferred, LONG total);
  void OnClipboardTransferBegin();
  void OnClipboardTransferEnd(VARIANT_BOOL ok);
  void OnAutoScrollXY(LONG x, LONG y);
  void OnFullScreenMode();
  void OnBlankScreenResult(LONG result, EventParamRecord* param);
  void OnInstallMonitorDriverResult(LONG result, EventParamRecord* param);
  void OnScriptOperationResult(LONG status, LONG errInfo, LONG instance);
  // `data`: the file-box helper's ISabrinFileBoxAction / ISabrinFileTransferStatus object.
  void OnFileBoxAction(IDispatch* data);
  void OnFileTransferStatus(IDispatch* data);
  void OnSessionRecordingState(VARIANT_BOOL active, LONG error);
  void OnHostUserStateChanged(LONG state, const WCHAR* loginName, const WCHAR* loginDomain);
  void OnHostUACBitsChanged(LONG state);
  void OnHostUACPromptShown(LONG state);
  // 1: the Host reported an error; 2: unpacking failed on the Guest.
  void OnClipboardTransferFailed(LONG failure);

  // A fire context for one event of this control (sinks and that event's script handler).
  FireContext Context(DISPID id);

  // Idle auxiliary objects kept for reuse, per kind (for tests of the reuse).
  std::size_t IdleEventParams() const { return idleParams_.size(); }

 private:
  class Call;
  friend class Call;

  ComEventHost& host_;
  EventObjectFactory* objects_;
  BasicEventObjects basicObjects_;
  // Taken from the head, put back at the tail; room stays reserved, so steady traffic
  // allocates nothing.
  std::vector<IDispatch*> idleFonts_;
  std::vector<IDispatch*> idleLoginData_;
  std::vector<IDispatch*> idleNacData_;
  std::vector<IDispatch*> idleParams_;
  std::size_t createdFonts_ = 0;
  std::size_t createdLoginData_ = 0;
  std::size_t createdNacData_ = 0;
  std::size_t createdParams_ = 0;
};

}  // namespace QRavix::UI
