#pragma once
// The connect dialog: the control's own window in which the operator names the Host to
// connect to (address, communication profile, gateway, HTTP proxy, port, or the hosted
// service's account) when a container asks for a connection without one. It reads its
// values from the control's connection properties, writes them back on Connect and ends
// with 1; Cancel, Escape, the close box and a session that leaves idle end it with 2. A
// hint names the key combination that opens the Connection Status window in the session.
//
// The hosted-service password, code and ticket it copies are overwritten before they go.
//
// GUI thread only (the control's window thread).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sys/types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/ui_types.h"
#include "products/control/ui/language_window.h"
#include "products/control/ui/shortcut_table.h"

namespace pgr::ui {
struct ResDialog;
}

namespace QRavix::UI {

class BuiltInUiControl;

inline constexpr UINT IDD_CONNECT = 9;
inline constexpr int IDC_CONNECT_CONNECT = 208;
inline constexpr int IDC_CONNECT_CANCEL = 210;
inline constexpr int IDC_CONNECT_PROPERTIES = 212;
inline constexpr int IDC_CONNECT_USE_GATEWAY = 238;
inline constexpr int IDC_CONNECT_USE_TICKET = 239;
inline constexpr int IDC_CONNECT_USE_PROXY = 241;
inline constexpr int IDC_CONNECT_USE_PORT = 244;
inline constexpr int IDC_CONNECT_HOST = 267;
inline constexpr int IDC_CONNECT_GATEWAY = 268;
inline constexpr int IDC_CONNECT_PORT = 269;
inline constexpr int IDC_CONNECT_PROXY = 270;
inline constexpr int IDC_CONNECT_HOST_LABEL = 271;
inline constexpr int IDC_CONNECT_GROUP = 272;
inline constexpr int IDC_CONNECT_PROFILE_LABEL = 273;
inline constexpr int IDC_CONNECT_HINT = 275;
inline constexpr int IDC_CONNECT_HINT_ICON = 298;
inline constexpr int IDC_CONNECT_PASSWORD_LABEL = 302;
inline constexpr int IDC_CONNECT_CODE_LABEL = 309;
inline constexpr int IDC_CONNECT_CODE = 311;
inline constexpr int IDC_CONNECT_TICKET = 312;
inline constexpr int IDC_CONNECT_QUALIFIER_LABEL = 313;
inline constexpr int IDC_CONNECT_QUALIFIER = 314;
inline constexpr int IDC_CONNECT_PASSWORD = 346;
inline constexpr int IDC_CONNECT_PROFILE = 347;
inline constexpr int IDC_CONNECT_SEPARATOR = 423;
inline constexpr int IDC_CONNECT_SERVICE = 424;
inline constexpr int IDC_CONNECT_SERVICE_LABEL = 425;
inline constexpr int IDC_CONNECT_ACCOUNT = 426;
inline constexpr int IDC_CONNECT_ACCOUNT_LABEL = 428;

// The dialog's template (its texts are placeholders).
const pgr::ui::ResDialog& ConnectDialogTemplate();

// A port edit's text as a number: decimal digits only, blanks around them allowed, no
// larger than 4294967295 (a longer number is no number, never cut into range).
bool ParseUnsignedText(std::u16string_view text, std::uint32_t* value);
// Whether an HTTP proxy given as host or host:port may be used: a port from 1 to 65535,
// a host of letters, digits and "-@_." in labels of 1 to 63 characters.
bool IsProxyText(std::u16string_view text);

class ConnectDialog final : public LanguageWindowBase {
 public:
  // Hears the control's events in `relaySet` while open.
  ConnectDialog(BuiltInUiControl* control, SubscriberSet* relaySet);
  ~ConnectDialog() override;

  // The key names again, the hint, and the texts.
  void OnLanguageChanged(StringTable& table) override;
  void OnSessionChanged(LONG oldState, LONG newState) override;

  // The hint line under the fields: the status shortcut's keys, or a warning when it is
  // disabled; `repaint` repaints the whole window.
  void UpdateHint(bool repaint);

  BEGIN_MSG_MAP(ConnectDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_HANDLER(IDC_CONNECT_PROFILE, CBN_SELENDOK, OnProfile)
    COMMAND_ID_HANDLER(IDC_CONNECT_USE_GATEWAY, OnUseGateway)
    COMMAND_ID_HANDLER(IDC_CONNECT_USE_PROXY, OnUseProxy)
    COMMAND_ID_HANDLER(IDC_CONNECT_USE_PORT, OnUsePort)
    COMMAND_ID_HANDLER(IDC_CONNECT_USE_TICKET, OnUseTicket)
    COMMAND_ID_HANDLER(IDC_CONNECT_PROPERTIES, OnProperties)
    COMMAND_ID_HANDLER(IDC_CONNECT_CONNECT, OnConnect)
    COMMAND_ID_HANDLER(IDC_CONNECT_CANCEL, OnCancel)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnProfile(WORD, WORD, HWND, BOOL&);
  LRESULT OnUseGateway(WORD, WORD, HWND, BOOL&);
  LRESULT OnUseProxy(WORD, WORD, HWND, BOOL&);
  LRESULT OnUsePort(WORD, WORD, HWND, BOOL&);
  LRESULT OnUseTicket(WORD, WORD, HWND, BOOL&);
  LRESULT OnProperties(WORD, WORD, HWND, BOOL&);
  LRESULT OnConnect(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  void BuildLayout();
  void CutAndMoveGroups();
  void ReadProperties();
  void FillFields();
  void ShowGroups();
  void EnableForTicket();
  // The fields from the window and their checks, stopping at the first that fails (its
  // control and message become the pending error).
  bool ExchangeData();
  void WriteProperties();
  void SetPending(int control, UINT text) {
    pendingControl_ = control;
    pendingText_ = text;
  }
  // The secrets out of the fields and the password and code boxes.
  void WipeSecrets();
  bool Checked(int id) const;
  void Enable(int id, bool enable) const;
  bool ShowDefaultPort();

  BuiltInUiControl* control_;
  KeyNameMap keyNames_;
  std::u16string host_, proxy_, gateway_, service_, account_, password_, code_, ticket_, qualifier_;
  std::uint32_t port_ = 0;
  std::uint32_t rememberedPort_ = 0;
  LONG profile_ = 0;
  bool useProxy_ = false, useGateway_ = false, usePort_ = false, useTicket_ = false;
  int pendingControl_ = 0;
  UINT pendingText_ = 0;
};

// Runs the connect dialog modal over `parent` (null: none): 1 after Connect, 2 otherwise,
// -1 when it cannot be made.
INT_PTR RunConnectDialog(SubscriberU_Dlg& ui, BuiltInUiControl& control, HWND parent);

}  // namespace QRavix::UI
