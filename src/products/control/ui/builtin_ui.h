#pragma once
// The built-in user interface: the last link of the control's UI-event chain. For every
// event no container handled it shows the control's own windows (the information window,
// error boxes, and the connect, login, PIN, status, properties and chat windows as they
// come), and it keeps the little connection state those windows show: the Host's screen
// size, the session's start, the Guests on the Host, the last login fields the user typed.
// It never sets an event's Canceled byte: a login the user cancels goes to the control's
// CancelLogin, and its errors are raised as OnErrorMsg on the whole chain, so a container
// sees them before the built-in box.
//
// Everything runs on the control's window thread; modal windows run inside the handler
// and their loops keep delivering the UI tasks posted meanwhile. Nothing here takes a lock;
// the two flags the session driver reads are atomic.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"
#include "products/control/com/ui_events.h"

namespace QRavix {
class ISabrinCore20;
class SabrelImpl;
class SabrinFont;
}

namespace QRavix::UI {

class ChatWindow;
class ConnectingWindow;
class ShortcutTable;
class StatusWindow;

// What the built-in user interface asks of its control. The control implements it; tests
// give their own.
class BuiltInUiControl {
 public:
  virtual ~BuiltInUiControl() = default;

  // The control's own window (parent and message-box owner); null while it has none or
  // runs windowless or with its message window only.
  virtual HWND ControlWindow() = 0;
  // The head of the UI-event chain and the two relay sets.
  virtual Subscriber* EventRoot() = 0;
  virtual SubscriberSet* FirstRelaySet() = 0;
  virtual SubscriberSet* SecondRelaySet() = 0;

  virtual bool IsOpen() = 0;
  virtual LONG Open() = 0;
  // Through the scripting-safety check (4102 when refused).
  virtual LONG BeginSession(LONG sessionType) = 0;
  // Through the COM member; its result is not used.
  virtual void CancelLogin() = 0;
  virtual LONG ProvideNacTicketAndSendLogin() = 0;
  // The login methods a login dialog calls, through the control's own implementations
  // (without the scripting-safety check). `texts` are the call's COM strings in argument
  // order (null: no string); S_OK with the method's result in `result`, or a failing COM
  // result.
  enum class LoginCall {
    Password, Password2FA, Pelgar, Pelgar2FA, Windows, Windows2FA, CurrentUserWindows,
    CurrentUserWindows2FA, Ldap, Rsa, RsaPin,
  };
  virtual HRESULT SendLogin(LoginCall call, WCHAR* const* texts, std::size_t count, LONG* result) = 0;
  // The display name of the current connection's Host; empty when the control is not open.
  virtual std::u16string HostDisplayName() = 0;

  // The hosted-service settings for the next connection.
  enum class NimbaraText { Address, Domain, Account, Password, TwoFactor, SessionId };
  virtual std::u16string GetNimbaraText(NimbaraText which) = 0;
  virtual void PutNimbaraText(NimbaraText which, std::u16string_view value) = 0;
  // The hosted service's address the control is built with.
  virtual std::u16string DefaultNimbaraAddress() = 0;
  // The engine's session-status report of a login reason (raises OnErrorMsg with its text).
  virtual void ReportLoginReason(LONG reason) = 0;

  // -1 when no colour is set.
  virtual LONG BackgroundColor() = 0;
  virtual bool IsClosing() = 0;
  virtual void FireOnFullScreenMode() = 0;

  // The chat window's calls: SendChatMessage (0 on success), EndSession of the chat, the
  // control's chat font object (null while it has none; not a new reference) and a counted
  // reference on the control while the window holds it.
  virtual LONG SendChatMessage(std::u16string_view text, LONG subCommand) = 0;
  virtual void EndChatSession() = 0;
  virtual ::QRavix::SabrinFont* ChatFont() = 0;
  virtual void AddRefControl() = 0;
  virtual void ReleaseControl() = 0;

  // The control's members for its own windows' settings pages: their implementations
  // (no face's checks), the checked face, and the keyboard-shortcut table. Null where the
  // control has none; the pages then read and write nothing there.
  virtual ::QRavix::SabrelImpl* Members() { return nullptr; }
  virtual ::QRavix::ISabrinCore20* CheckedMembers() { return nullptr; }
  virtual ShortcutTable* Shortcuts() { return nullptr; }

  // The next connection's properties the connect dialog edits (beside the hosted-service
  // texts above). Every text handed over is wiped after use: the ticket is a secret.
  enum class ConnectionText { HostAddress, HttpProxyAddress, GatewayAddress, ProvidedTicket, NameQualifier };
  virtual std::u16string GetConnectionText(ConnectionText which) = 0;
  virtual void PutConnectionText(ConnectionText which, std::u16string_view value) = 0;
  enum class ConnectionNumber { PortNumber, CommProfile };
  virtual LONG GetConnectionNumber(ConnectionNumber which) = 0;
  virtual void PutConnectionNumber(ConnectionNumber which, LONG value) = 0;
  // What the Connection Status window asks of the control: each member's ErrorCode_t
  // result (0 success).
  enum class StatusCall { Close, EndChat, GoSolo, SuspendGuests, ResumeGuests, RequestInput };
  virtual LONG CallStatusMember(StatusCall call) = 0;
  virtual bool IsMultiguestAdminOnHost() = 0;
};

// The login fields each login dialog holds, filled from and stored back to what the
// built-in interface remembers.
struct LoginInfo {
  std::u16string userName;
  std::u16string guestId;
  std::u16string domain;
  std::u16string directoryServer;
  bool useCurrentCredentials = false;
  std::u16string message;  // the Host's login message
  bool codeDigitsOnly = false;
  LONG codeLength = 16;
};

// Whether a hosted-service address the Host names may stand for the one configured (or
// the built-in default): the same without "http://" or "https://" and without regard to
// ASCII letter case. A configured "https://" address never admits an "http://" one, so a
// Host cannot move the account's credentials to plain HTTP.
bool NimbaraAddressMatches(std::u16string_view hostNamed, std::u16string_view configured);

class SubscriberU_Dlg : public SubscriberBase {
 public:
  // `control` may be null (the interface then only keeps its state) and is not owned.
  explicit SubscriberU_Dlg(BuiltInUiControl* control = nullptr);
  ~SubscriberU_Dlg() override;
  SubscriberU_Dlg(const SubscriberU_Dlg&) = delete;
  SubscriberU_Dlg& operator=(const SubscriberU_Dlg&) = delete;

  void SetControl(BuiltInUiControl* control) { control_ = control; }
  BuiltInUiControl* Control() const { return control_; }

  // ---- the events ----
  void OnLoginPassword(LONG reason, EventParamRecord* param, const LoginDataRecord* data) override;
  void OnLoginNimbaraAccessControl(LONG reason, EventParamRecord* param, const NacDataRecord* data) override;
  void OnLoginPelgar(LONG reason, VARIANT_BOOL securityServer, EventParamRecord* param,
                     const LoginDataRecord* data) override;
  void OnLoginWindows(LONG reason, EventParamRecord* param, const LoginDataRecord* data) override;
  void OnLoginLdap(LONG reason, EventParamRecord* param) override;
  void OnLoginRsa(LONG reason, LONG shadow, EventParamRecord* param) override;
  void OnHostScreenSizeInfo(LONG width, LONG height) override;
  void OnSessionStarted(LONG type) override;
  void OnEnterRsaPincode(LONG reason, LONG mode, const WCHAR* suggestedPin, LONG minLength, LONG maxLength,
                         VARIANT_BOOL allowNonNumeric, EventParamRecord* param) override;
  void OnSessionChanged(LONG oldState, LONG newState) override;
  void OnChatChanged(LONG oldState, LONG newState) override;
  void OnErrorMsg(LONG number, const WCHAR* text, EventParamRecord* param) override;
  void OnConnectWindow(EventParamRecord* param) override;
  void OnStatusWindow(EventParamRecord* param) override;
  void OnPropertyWindow(EventParamRecord* param) override;
  void OnHostMultiGuestInfo(LONG event, LONG guests, LONG error) override;
  void OnHostKeyboardFlags(LONG flags) override;
  void OnEraseBackground(HWND window, HDC dc, EventParamRecord* param) override;
  void OnChatUIStart(EventParamRecord* param) override;
  void OnInfoWindow(LONG reason, EventParamRecord* param) override;

  // ---- services for the built-in windows ----
  // A message box: caption UI text 2000, the given text or else UI text `textId`, over
  // `owner` (else the control's window); the error icon with OK, or when `ask` the warning
  // icon with OK and Cancel. The button pressed.
  int ShowMessage(UINT textId, HWND owner, const WCHAR* text, bool ask);
  // UI text `id` ("Unknown error <id>" when the table has none), raised as OnErrorMsg on
  // the control's whole chain.
  void ReportError(UINT id);
  // The same with `argument` put into the text.
  void ReportErrorText(UINT id, std::u16string_view argument);
  // The same with `arguments` for %1, %2, ...
  void ReportErrorText(UINT id, const std::vector<std::u16string>& arguments);
  // The same with a system error: %1 its number, %2 the system's text for it ("Unknown
  // error" when there is none).
  void ReportSystemError(UINT id, DWORD error);
  // The remembered fields into `info`; the message, digits-only flag and code length from
  // `data` when given (a code length of 0 is 16).
  void FillLoginInfo(LoginInfo* info, const LoginDataRecord* data) const;
  void StoreLoginInfo(const LoginInfo& info);

  // ---- state ----
  const std::u16string& UserName() const { return userName_; }
  const std::u16string& GuestId() const { return guestId_; }
  const std::u16string& Domain() const { return domain_; }
  const std::u16string& DirectoryServer() const { return directoryServer_; }
  bool UseCurrentCredentials() const { return useCurrentCredentials_; }
  LONG SessionState() const { return sessionState_; }
  LONG ChatState() const { return chatState_; }
  // The milliseconds since the session last opened (state 2), on the monotonic tick, so
  // that a clock set back or forward meanwhile changes nothing; false before a session.
  bool SessionElapsed(DWORD* milliseconds) const;
  LONG HostScreenWidth() const { return hostWidth_; }
  LONG HostScreenHeight() const { return hostHeight_; }
  // The Host desktop size last recorded (-1 x -1 while unknown).
  void GetHostDesktopSize(LONG* width, LONG* height) const {
    if (width != nullptr) *width = hostWidth_;
    if (height != nullptr) *height = hostHeight_;
  }
  bool MultiSessionsSuspended() const { return multiSessionsSuspended_; }
  bool InputAssigned() const { return inputAssigned_; }
  LONG NumberOfGuests() const { return numberOfGuests_; }
  // Set and cleared by the Connection Status window; while set, OnStatusWindow opens none.
  bool StatusWindowOpen() const { return statusWindowOpen_; }
  void SetStatusWindowOpen(bool open) { statusWindowOpen_ = open; }
  // The open Connection Status window (tests), else null.
  StatusWindow* OpenStatusWindow() const { return statusWindow_; }
  void StatusWindowGone(StatusWindow* window) {
    if (statusWindow_ == window) statusWindow_ = nullptr;
  }

  // ---- keyboard ----
  // TO BE FILLED here if the keyboard moves into this object: the lock-state agreement
  // (KeyboardLockSync) and the shortcut dispatch are the control's keyboard handling
  // (control_keyboard), which hears the session changes and the Host's lock flags in the
  // late set and takes the window's keys and focus changes itself.

  // ---- the information window ----
  // Whether it is up (any thread); the session driver posts the connected information only
  // while it is. It goes when it closes itself, at the session's start and at the return
  // to idle.
  bool InfoWindowUp() const { return infoWindowUp_.load(); }
  // The window's report that it closed itself; `byLogin`: a login request took it away.
  void InfoWindowClosed(bool byLogin) {
    infoWindowUp_ = false;
    if (byLogin) loginInterrupted_ = true;
  }
  // A login request closed the information window since the last information event.
  bool LoginInterrupted() const { return loginInterrupted_.load(); }
  // The window while it is up (tests), else null.
  HWND InfoWindowHandle() const;
  // Destroys it (the control goes).
  void CloseInfoWindow();

  // ---- the chat windows ----
  // Each open chat window is known here, so that none outlives the control: the control
  // closes those still open before its event chain goes (and the interface's destructor
  // any left), without their touching the control again.
  void CloseChatWindows();
  void ChatWindowOpened(ChatWindow* window);
  void ChatWindowGone(ChatWindow* window);
  std::size_t OpenChatWindows() const { return chatWindows_.size(); }

 private:
  // The hosted-service access-control loop after the address checks.
  void RunNacLogin();
  HWND MessageOwner(HWND owner) const;
  // Raises `text` (or, when not `found`, "Unknown error <id>") as OnErrorMsg on the chain.
  void RaiseError(UINT id, bool found, std::u16string text);

  BuiltInUiControl* control_;
  std::u16string userName_, guestId_, domain_, directoryServer_;
  bool useCurrentCredentials_ = false;
  std::atomic<bool> loginInterrupted_{false};
  bool statusWindowOpen_ = false;
  LONG sessionState_ = 0;
  LONG chatState_ = 0;
  bool sessionStarted_ = false;
  DWORD sessionStartTick_ = 0;
  LONG hostWidth_ = -1;
  LONG hostHeight_ = -1;
  bool multiSessionsSuspended_ = false;
  bool inputAssigned_ = false;
  LONG numberOfGuests_ = 0;

  std::atomic<bool> infoWindowUp_{false};
  std::unique_ptr<ConnectingWindow> infoWindow_;
  std::vector<ChatWindow*> chatWindows_;
  StatusWindow* statusWindow_ = nullptr;
};

}  // namespace QRavix::UI
