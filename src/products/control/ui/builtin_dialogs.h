#pragma once
// The control's own modal dialogs: the prompt that lets the local user accept or refuse a
// connection a page asks for, and the two elevation prompts (accept a request for
// administrator rights, or give the account to log in with).
//
// Each runs modally over `owner` (the control's window; null when the control is
// windowless) on the GUI thread, from the control's own resource tables in the calling
// thread's UI language, and returns the button's result, or -1 when the dialog cannot be
// created. Their messages come from the control's string table, so a translated text
// shows.

#include <string>
#include <string_view>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

namespace QRavix::UI {

// Template and control ids (tests answer the dialogs by them).
inline constexpr UINT IDD_USER_CONFIRMATION = 255;
inline constexpr int IDC_CONFIRM_PAGE = 267;
inline constexpr int IDC_CONFIRM_HOST = 268;
inline constexpr int IDC_CONFIRM_PROFILE = 269;
inline constexpr int IDC_CONFIRM_ACCEPT = 445;
inline constexpr int IDC_CONFIRM_REFUSE = 446;

inline constexpr UINT IDD_ELEVATION_CONFIRMATION = 261;
inline constexpr int IDC_ELEVATION_TEXT = 467;

inline constexpr UINT IDD_ELEVATION_LOGIN = 262;
inline constexpr int IDC_ELEVATION_USER = 405;
inline constexpr int IDC_ELEVATION_PASSWORD = 346;
inline constexpr int IDC_ELEVATION_DOMAIN = 311;
inline constexpr int IDC_ELEVATION_HINT = 320;

// The results.
inline constexpr INT_PTR kDialogAccepted = 1;
inline constexpr INT_PTR kDialogRefused = 2;
inline constexpr INT_PTR kDialogNotCreated = -1;

// The instance the control's dialog templates are registered under (on first use).
HINSTANCE ControlResourceInstance();

// The user-confirmation prompt: three read-only boxes with the page address, the Host
// address and the connection's profile name ("TCP", "HTTP", "UDP", "Nimbara" or empty).
// 1 when the user accepts; 2 when the user refuses or closes the dialog. Refusing is the
// default button, so a stray Enter never lets a page connect.
INT_PTR ShowUserConfirmation(HWND owner, std::u16string_view pageAddress,
                             std::u16string_view hostAddress, std::u16string_view profile);

// The elevation confirmation, with message 1282 when the Host will ask its user
// (`hostWillPrompt`), else 1281. 1 (OK) when the user accepts, 2 (Cancel) otherwise.
INT_PTR ShowElevationConfirmation(HWND owner, bool hostWillPrompt);

// What the elevation login returns when the user accepts.
struct ElevationCredentials {
  std::u16string userId;
  std::u16string domain;
  std::u16string password;
  // Overwrites the password before it is released.
  void Clear();
  ~ElevationCredentials() { Clear(); }
};

// The elevation login, with the hint 1285 when the Host will ask its user, else 1286.
// 1 (Login) with `credentials` filled as entered; 2 (Cancel) with them emptied. Empty
// fields are returned as they are: the caller refuses them with its own answer.
INT_PTR ShowElevationLogin(HWND owner, bool hostWillPrompt, ElevationCredentials* credentials);

}  // namespace QRavix::UI
