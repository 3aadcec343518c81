#pragma once
// What the ten login dialogs share about their fields: the control ids of their templates,
// which dialog kind carries which fields, with which edit limits and first focus, and the
// checks Log on makes before anything is sent (the Windows user name's refused characters,
// the directory server's host-name rule).

#include <string>
#include <string_view>

#include "platform/sys/types.h"

namespace QRavix::UI {

// Control ids of the login templates (tests answer the dialogs by them).
inline constexpr int IDC_LOGIN_PASSWORD_LABEL = 302;
inline constexpr int IDC_LOGIN_CODE_LABEL = 303;
inline constexpr int IDC_LOGIN_DOMAIN_LABEL = 309;
inline constexpr int IDC_LOGIN_GUEST_ID_LABEL = 310;
inline constexpr int IDC_LOGIN_DOMAIN = 311;
inline constexpr int IDC_LOGIN_USER_LABEL = 318;
inline constexpr int IDC_LOGIN_GROUP = 319;
inline constexpr int IDC_LOGIN_SERVER_LABEL = 321;
inline constexpr int IDC_LOGIN_OK = 323;
inline constexpr int IDC_LOGIN_PASSCODE_LABEL = 328;
inline constexpr int IDC_LOGIN_CHANGE_PASSWORD = 336;
inline constexpr int IDC_LOGIN_CANCEL = 338;
inline constexpr int IDC_LOGIN_PASSWORD = 346;
inline constexpr int IDC_LOGIN_CODE = 347;
inline constexpr int IDC_LOGIN_MESSAGE = 348;
inline constexpr int IDC_LOGIN_BANNER = 217;
inline constexpr int IDC_LOGIN_USER = 405;
inline constexpr int IDC_LOGIN_SERVER = 406;
inline constexpr int IDC_LOGIN_GUEST_ID = 407;
inline constexpr int IDC_LOGIN_PASSCODE = 408;
inline constexpr int IDC_LOGIN_USE_CURRENT = 453;

enum class LoginKind {
  Password,           // 225
  PasswordCode,       // 256
  GuestId,            // 228
  GuestIdCode,        // 258
  Windows,            // 231
  WindowsCode,        // 257
  Directory,          // 234
  SecurId,            // 237
  AccessControl,      // 259
  AccessControlCode,  // 260
};

// One field edit of a kind, with its limit in characters (0: none).
struct LoginEdit {
  int id;
  int limit;
};

struct LoginKindInfo {
  LoginKind kind;
  UINT templateId;
  UINT titleText;
  // The edits in the order they are filled (the code edit's limit is the login's code
  // length, written here as -1).
  const LoginEdit* edits;
  std::size_t editCount;
  bool hasCode;
  bool windows;        // the "Use current logon credentials" box and its rules
  bool changePassword; // button 336
  bool accessControl;  // the service's domain shown read-only
  int focus;           // 0: the user name when empty, else the password
};

const LoginKindInfo& LoginKindOf(LoginKind kind);
bool LoginKindHas(const LoginKindInfo& info, int editId);

// What Log on checks.
struct LoginInput {
  std::u16string_view userName;
  std::u16string_view guestId;
  std::u16string_view directoryServer;
  bool useCurrentCredentials = false;
};

// The first failing check: the UI text to show and the edit to focus; text 0 when every
// check passes. Passwords, passcodes and codes are never checked.
struct LoginRefusal {
  UINT text = 0;
  int focus = 0;
};
LoginRefusal CheckLoginInput(LoginKind kind, const LoginInput& input);

// Letters and digits among the first 256 codes.
bool IsLetterOrDigitCharacter(char16_t c);
// The fourteen characters a Windows user name may not hold.
bool IsRefusedUserNameCharacter(char16_t c);
// A host name without a port: trimmed, not empty, letters, digits, "-", "@", "_" and "."
// (codes up to 255), dot-separated labels neither empty nor longer than 63 characters.
bool IsValidDirectoryServer(std::u16string_view server);

}  // namespace QRavix::UI
