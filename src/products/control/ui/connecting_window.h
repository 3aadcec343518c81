#pragma once
// The information window: a small window over the control's window that says what the
// connection is doing ("Connecting", "Disconnecting", ...) above "Please wait...", shows the
// engine's information texts in its first line while it is up, and closes itself as soon
// as an event needs the user or ends the wait. It follows a language change while it is up.
//
// It sees every UI event before the containers (it joins the control's first relay set),
// so a login request closes it even when a container answers the request itself; its
// information-text listener joins the second set, after the containers, so a text a
// container handled is not shown. The window is modeless: the event that opened it
// returns at once, and the window goes by itself (its object stays until replaced).

#include <string>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"
#include "products/control/com/ui_events.h"
#include "products/control/ui/language_window.h"

namespace QRavix::UI {

// Template and control ids.
inline constexpr UINT IDD_INFO_WINDOW = 251;
inline constexpr int IDC_INFO_STATUS = 398;  // first line: the status, or the last information text
inline constexpr int IDC_INFO_WAIT = 399;    // second line: "Please wait..."

// The UI text of the first line for an information reason: 2303 connected, 2305 cancel
// login, 2304 disconnecting, 2306 closing, 2302 connecting and any other.
std::uint32_t InfoWindowStatusText(LONG reason);

class ConnectingWindow final : public LanguageWindowBase {
 public:
  // `first` and `second`: the control's relay sets; `owner`: the built-in user interface,
  // told when the window closes itself.
  ConnectingWindow(SubscriberSet* first, SubscriberSet* second, SubscriberU_Dlg* owner, LONG reason);
  ~ConnectingWindow() override;

  // GUI thread: makes the window over `parent` and joins the sets; false when it cannot be
  // made (nothing is shown then).
  bool Open(HWND parent);
  // The window while it is up, else null.
  HWND Handle() const { return m_hWnd; }

  // The status line follows the language until an information text replaced it.
  void OnLanguageChanged(StringTable& table) override;

  void OnLoginPassword(LONG, EventParamRecord*, const LoginDataRecord*) override { Close(true); }
  void OnLoginNimbaraAccessControl(LONG, EventParamRecord*, const NacDataRecord*) override { Close(true); }
  void OnLoginPelgar(LONG, VARIANT_BOOL, EventParamRecord*, const LoginDataRecord*) override { Close(true); }
  void OnLoginWindows(LONG, EventParamRecord*, const LoginDataRecord*) override { Close(true); }
  void OnLoginLdap(LONG, EventParamRecord*) override { Close(true); }
  void OnLoginRsa(LONG, LONG, EventParamRecord*) override { Close(true); }
  void OnConnectPost(VARIANT_BOOL ok) override {
    if (!ok) Close(false);
  }
  void OnBeginSessionPost(LONG, VARIANT_BOOL ok) override {
    if (!ok) Close(false);
  }
  void OnLoginFailed(LONG) override { Close(false); }
  void OnClosePost(VARIANT_BOOL) override { Close(false); }
  void OnSessionStarted(LONG) override { Close(false); }
  void OnEndSessionPost(LONG, VARIANT_BOOL) override { Close(false); }
  void OnEndedByHost() override { Close(false); }
  void OnDisconnectPost() override { Close(false); }
  void OnEnterRsaPincode(LONG, LONG, const WCHAR*, LONG, LONG, VARIANT_BOOL, EventParamRecord*) override {
    Close(false);
  }
  void OnErrorMsg(LONG, const WCHAR*, EventParamRecord*) override { Close(false); }
  void OnConnectWindow(EventParamRecord*) override { Close(false); }
  void OnStatusWindow(EventParamRecord*) override { Close(false); }
  void OnPropertyWindow(EventParamRecord*) override { Close(false); }
  void OnConnectionLost() override { Close(false); }
  void OnChatMessageOut(const WCHAR*, LONG, const ChatFontRecord*, EventParamRecord*) override { Close(false); }
  void OnChatMessageIn(const WCHAR*, LONG, const ChatFontRecord*, EventParamRecord*) override { Close(false); }
  void OnChatUIEnd() override { Close(false); }
  void OnChatUIStart(EventParamRecord*) override { Close(false); }
  void OnClosed() override { Close(false); }

  BEGIN_MSG_MAP(ConnectingWindow)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  // The information texts, after the containers: a text none of them handled replaces the
  // first line.
  class TextListener final : public SubscriberBase {
   public:
    explicit TextListener(ConnectingWindow& window) : window_(window) {}
    void OnInfoMsg(LONG number, const WCHAR* text, EventParamRecord* param) override;

   private:
    ConnectingWindow& window_;
  };

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  // The user cannot close the window (it has no close box, and Alt+F4 or the window
  // manager's close do nothing): only the connection's events end the wait.
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  // Destroys the window and leaves both sets; tells the owner, with whether a login
  // request took it away. Nothing when it is not up.
  void Close(bool byLogin);
  void LeaveSecond();

  SubscriberSet* second_;
  LONG reason_;
  bool listenerJoined_ = false;
  bool statusReplaced_ = false;
  TextListener listener_{*this};
};

}  // namespace QRavix::UI
