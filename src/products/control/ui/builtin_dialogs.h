#pragma once
// The control's own modal prompts, which the control object shows itself (outside the UI
// events): the user confirmation that lets the local user accept or refuse a connection a
// page asks for, and the two elevation prompts (accept a request for administrator rights
// on the Host, or give the account the Host is to use for it).
//
// Each is a window of the control (language_window.h): its texts come from the UI text
// table and follow a language change while it is open. The two elevation prompts hear the
// control's UI events while open and close as cancelled when the session leaves its
// running state. Each runs modal over the control's window (none when the control is
// windowless) and returns its button's result, -1 when it cannot be made.

#include <string>
#include <string_view>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"
#include "products/control/ui/language_window.h"

namespace QRavix::UI {

// Template and control ids (tests answer the dialogs by them).
inline constexpr UINT IDD_USER_CONFIRMATION = 255;
inline constexpr int IDC_CONFIRM_PAGE = 267;
inline constexpr int IDC_CONFIRM_HOST = 268;
inline constexpr int IDC_CONFIRM_PROFILE = 269;
inline constexpr int IDC_CONFIRM_ADVICE = 303;
inline constexpr int IDC_CONFIRM_ACCEPT = 445;
inline constexpr int IDC_CONFIRM_REFUSE = 446;
inline constexpr int IDC_CONFIRM_GROUP = 447;
inline constexpr int IDC_CONFIRM_PAGE_LABEL = 448;
inline constexpr int IDC_CONFIRM_ICON = 449;
inline constexpr int IDC_CONFIRM_QUESTION = 450;
inline constexpr int IDC_CONFIRM_HOST_LABEL = 452;
inline constexpr int IDC_CONFIRM_PROFILE_LABEL = 454;

inline constexpr UINT IDD_ELEVATION_CONFIRMATION = 261;
inline constexpr int IDC_ELEVATION_TEXT = 467;

inline constexpr UINT IDD_ELEVATION_LOGIN = 262;
inline constexpr int IDC_ELEVATION_PASSWORD_LABEL = 302;
inline constexpr int IDC_ELEVATION_DOMAIN_LABEL = 309;
inline constexpr int IDC_ELEVATION_DOMAIN = 311;
inline constexpr int IDC_ELEVATION_USER_LABEL = 318;
inline constexpr int IDC_ELEVATION_GROUP = 319;
inline constexpr int IDC_ELEVATION_HINT = 320;
inline constexpr int IDC_ELEVATION_PASSWORD = 346;
inline constexpr int IDC_ELEVATION_USER = 405;

// The results.
inline constexpr INT_PTR kDialogAccepted = 1;
inline constexpr INT_PTR kDialogRefused = 2;
inline constexpr INT_PTR kDialogNotCreated = -1;

// The session state in which the elevation prompts stay open.
inline constexpr LONG kSessionStateRemoteControl = 6;

// What the boxes take from a page or a Host is bounded; the boxes scroll.
inline constexpr std::size_t kPromptFieldMax = 255;

// Whether a web page may open a connection: the page, the remote host and the protocol
// ("TCP", "HTTP", "UDP" or "Nimbara") in read-only boxes. Accept gives 1; Refuse, Escape and
// the close box 2. The focus starts on Refuse, so Enter refuses.
class UserConfirmationDialog final : public LanguageWindowBase {
 public:
  UserConfirmationDialog(std::u16string_view site, std::u16string_view remoteHost,
                         std::u16string_view protocol);

  BEGIN_MSG_MAP(UserConfirmationDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDC_CONFIRM_ACCEPT, OnCommand)
    COMMAND_ID_HANDLER(IDC_CONFIRM_REFUSE, OnCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCommand)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(WORD, WORD id, HWND, BOOL&);

  std::u16string site_, remoteHost_, protocol_;
};

// Whether to ask the Host for administrator rights. The caller chooses the message (UI
// text 1281 or 1282) before it runs; a language change while open shows that message in
// the new language. OK gives 1; Cancel, Escape, the close box or a session change 2.
class ElevationConfirmDialog final : public LanguageWindowBase {
 public:
  explicit ElevationConfirmDialog(SubscriberSet* relaySet);
  void SetMessage(UINT textId) { messageId_ = textId; }

  void OnSessionChanged(LONG oldState, LONG newState) override;

  BEGIN_MSG_MAP(ElevationConfirmDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCommand)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(WORD, WORD id, HWND, BOOL&);

  UINT messageId_;
};

// The account the Host is to use for the elevation, under "Log on to <Host>". The caller
// chooses the hint (UI text 1285 or 1286), which follows the language like the other
// texts. Log on gives 1 with the three texts read back;
// Cancel, Escape, the close box or a session change 2. The password is overwritten when
// the dialog goes and never kept in the window after it closed.
class ElevationLoginDialog final : public LanguageWindowBase {
 public:
  ElevationLoginDialog(SubscriberSet* relaySet, std::u16string hostName);
  ~ElevationLoginDialog() override;

  void SetHint(UINT textId) { hintId_ = textId; }
  // What the fields start with.
  void SetCredentials(std::u16string_view user, std::u16string_view password, std::u16string_view domain);

  const std::u16string& UserName() const { return user_; }
  const std::u16string& Password() const { return password_; }
  const std::u16string& Domain() const { return domain_; }
  void ClearCredentials();

  void OnSessionChanged(LONG oldState, LONG newState) override;

  BEGIN_MSG_MAP(ElevationLoginDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  // Empties the password box before the window goes.
  void ClearPasswordBox();

  std::u16string hostName_;
  UINT hintId_;
  std::u16string user_, password_, domain_;
};

// The prompts as the control runs them.
INT_PTR ShowUserConfirmation(HWND owner, std::u16string_view pageAddress,
                             std::u16string_view hostAddress, std::u16string_view profile);
// With message 1282 when the Host will ask its user (`hostWillPrompt`), else 1281.
INT_PTR ShowElevationConfirmation(HWND owner, SubscriberSet* relaySet, bool hostWillPrompt);

// What the elevation login returns when the user accepts.
struct ElevationCredentials {
  std::u16string userId;
  std::u16string domain;
  std::u16string password;
  // Overwrites the password before it is released.
  void Clear();
  ~ElevationCredentials() { Clear(); }
};

// With the hint 1285 when the Host will ask its user, else 1286. 1 with `credentials`
// filled as entered; otherwise they are emptied. Empty fields are returned as they are: the
// caller refuses them with its own answer.
INT_PTR ShowElevationLogin(HWND owner, SubscriberSet* relaySet, std::u16string_view hostName,
                           bool hostWillPrompt, ElevationCredentials* credentials);

}  // namespace QRavix::UI
