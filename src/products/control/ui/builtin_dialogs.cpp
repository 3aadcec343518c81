#include "products/control/ui/builtin_dialogs.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"
#include "products/control/ui/string_table.h"

namespace QRavix::UI {
namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kStop = kChild | WS_TABSTOP;
constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
constexpr DWORD kField = kStop | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kReadOnly = kField | ES_READONLY;

// What a page may pass into the boxes and what the user may type is bounded; the boxes
// scroll.
constexpr int kMaxField = 255;

const ResDialogItem kConfirmationItems[] = {
    {-1, u"Static",
     u"A web page asks this control to connect to a remote computer. Connect only if you "
     u"trust the page.",
     kChild | SS_LEFT, 0, 7, 7, 236, 18},
    {-1, u"Static", u"Page:", kChild | SS_LEFT, 0, 7, 32, 50, 8},
    {IDC_CONFIRM_PAGE, u"Edit", nullptr, kReadOnly, 0, 60, 30, 183, 12},
    {-1, u"Static", u"Host:", kChild | SS_LEFT, 0, 7, 48, 50, 8},
    {IDC_CONFIRM_HOST, u"Edit", nullptr, kReadOnly, 0, 60, 46, 183, 12},
    {-1, u"Static", u"Connection:", kChild | SS_LEFT, 0, 7, 64, 50, 8},
    {IDC_CONFIRM_PROFILE, u"Edit", nullptr, kReadOnly, 0, 60, 62, 183, 12},
    {IDC_CONFIRM_ACCEPT, u"Button", u"&Connect", kStop | WS_GROUP | BS_PUSHBUTTON, 0, 111, 82, 60, 14},
    {IDC_CONFIRM_REFUSE, u"Button", u"&Do not connect", kStop | BS_DEFPUSHBUTTON, 0, 176, 82, 67, 14},
};

const ResDialogItem kElevationConfirmationItems[] = {
    {IDC_ELEVATION_TEXT, u"Static", nullptr, kChild | SS_LEFT | SS_NOPREFIX, 0, 7, 7, 206, 26},
    {IDOK, u"Button", u"OK", kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 98, 40, 55, 14},
    {IDCANCEL, u"Button", u"Cancel", kStop | BS_PUSHBUTTON, 0, 158, 40, 55, 14},
};

const ResDialogItem kElevationLoginItems[] = {
    {-1, u"Static", u"&User name:", kChild | SS_LEFT, 0, 7, 9, 50, 8},
    {IDC_ELEVATION_USER, u"Edit", nullptr, kField | WS_GROUP, 0, 60, 7, 153, 12},
    {-1, u"Static", u"&Password:", kChild | SS_LEFT, 0, 7, 25, 50, 8},
    {IDC_ELEVATION_PASSWORD, u"Edit", nullptr, kField | ES_PASSWORD, 0, 60, 23, 153, 12},
    {-1, u"Static", u"&Domain:", kChild | SS_LEFT, 0, 7, 41, 50, 8},
    {IDC_ELEVATION_DOMAIN, u"Edit", nullptr, kField, 0, 60, 39, 153, 12},
    {IDC_ELEVATION_HINT, u"Static", nullptr, kChild | SS_LEFT | SS_NOPREFIX, 0, 7, 57, 206, 18},
    {IDOK, u"Button", u"&Login", kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 98, 80, 55, 14},
    {IDCANCEL, u"Button", u"Cancel", kStop | BS_PUSHBUTTON, 0, 158, 80, 55, 14},
};

const ResDialog kDialogs[] = {
    {IDD_USER_CONFIRMATION, u"Confirm connection", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 250, 103,
     kConfirmationItems, std::size(kConfirmationItems)},
    {IDD_ELEVATION_CONFIRMATION, u"Administrator rights", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 220,
     61, kElevationConfirmationItems, std::size(kElevationConfirmationItems)},
    {IDD_ELEVATION_LOGIN, u"Administrator login", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 220, 101,
     kElevationLoginItems, std::size(kElevationLoginItems)},
};

const pgr::ui::ResLanguage kLanguages[] = {
    {1033, nullptr, 0, kDialogs, std::size(kDialogs), nullptr, 0, nullptr, 0},
};
const pgr::ui::ResModule kModule{"control", kLanguages, 1};

// The instance handle is the address of this object: distinct from every module's own.
const char kInstanceTag = 0;

std::u16string Message(std::uint32_t number) {
  std::u16string text;
  StringTable::Instance().Load(number, &text);
  return text;
}

std::u16string Bounded(std::u16string_view text) {
  return std::u16string(text.substr(0, kMaxField));
}

void Wipe(std::u16string* text) {
  volatile char16_t* p = text->data();
  for (std::size_t i = 0; i < text->size(); ++i) p[i] = 0;
  text->clear();
}

std::u16string ItemText(HWND dialog, int id) {
  const HWND item = GetDlgItem(dialog, id);
  const int length = item != nullptr ? GetWindowTextLengthW(item) : 0;
  if (length <= 0) return {};
  std::vector<WCHAR> buffer(static_cast<std::size_t>(length) + 1);
  const UINT got = GetDlgItemTextW(dialog, id, buffer.data(), static_cast<int>(buffer.size()));
  std::u16string text(buffer.data(), std::min<std::size_t>(got, buffer.size() - 1));
  volatile WCHAR* p = buffer.data();
  for (std::size_t i = 0; i < buffer.size(); ++i) p[i] = 0;
  return text;
}

// ---- user confirmation ----

struct ConfirmationState {
  std::u16string page, host, profile;
};

INT_PTR ConfirmationProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* state = reinterpret_cast<const ConfirmationState*>(lParam);
      SetDlgItemTextW(dialog, IDC_CONFIRM_PAGE, state->page.c_str());
      SetDlgItemTextW(dialog, IDC_CONFIRM_HOST, state->host.c_str());
      SetDlgItemTextW(dialog, IDC_CONFIRM_PROFILE, state->profile.c_str());
      SetFocus(GetDlgItem(dialog, IDC_CONFIRM_REFUSE));
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_CONFIRM_ACCEPT:
          EndDialog(dialog, kDialogAccepted);
          return TRUE;
        case IDC_CONFIRM_REFUSE:
        case IDCANCEL:
          EndDialog(dialog, kDialogRefused);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// ---- elevation ----

INT_PTR ElevationConfirmationProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, IDC_ELEVATION_TEXT, reinterpret_cast<const WCHAR*>(lParam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

struct LoginState {
  std::u16string hint;
  ElevationCredentials* out;
};

INT_PTR ElevationLoginProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      const auto* state = reinterpret_cast<const LoginState*>(lParam);
      SetDlgItemTextW(dialog, IDC_ELEVATION_HINT, state->hint.c_str());
      for (const int id : {IDC_ELEVATION_USER, IDC_ELEVATION_PASSWORD, IDC_ELEVATION_DOMAIN}) {
        SendDlgItemMessageW(dialog, id, EM_LIMITTEXT, kMaxField, 0);
      }
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id != IDOK && id != IDCANCEL) return FALSE;
      auto* state = reinterpret_cast<LoginState*>(GetWindowLongPtrW(dialog, DWLP_USER));
      if (id == IDOK && state != nullptr && state->out != nullptr) {
        state->out->userId = ItemText(dialog, IDC_ELEVATION_USER);
        state->out->password = ItemText(dialog, IDC_ELEVATION_PASSWORD);
        state->out->domain = ItemText(dialog, IDC_ELEVATION_DOMAIN);
      }
      // The password leaves the window before it goes.
      SetDlgItemTextW(dialog, IDC_ELEVATION_PASSWORD, u"");
      EndDialog(dialog, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

HINSTANCE ControlResourceInstance() {
  static const HINSTANCE instance = pgr::ui::RegisterResourceModule(
      kModule, reinterpret_cast<HINSTANCE>(const_cast<char*>(&kInstanceTag)));
  return instance;
}

INT_PTR ShowUserConfirmation(HWND owner, std::u16string_view pageAddress,
                             std::u16string_view hostAddress, std::u16string_view profile) {
  ConfirmationState state{Bounded(pageAddress), Bounded(hostAddress), Bounded(profile)};
  const INT_PTR result =
      DialogBoxParamW(ControlResourceInstance(), MAKEINTRESOURCEW(IDD_USER_CONFIRMATION), owner,
                      &ConfirmationProc, reinterpret_cast<LPARAM>(&state));
  // Anything but the accept button (an end by other code included) is a refusal.
  if (result == kDialogNotCreated) return result;
  return result == kDialogAccepted ? kDialogAccepted : kDialogRefused;
}

INT_PTR ShowElevationConfirmation(HWND owner, bool hostWillPrompt) {
  const std::u16string text = Message(hostWillPrompt ? msg::kElevationHostWillPrompt
                                                     : msg::kElevationAdministratorRights);
  const INT_PTR result = DialogBoxParamW(
      ControlResourceInstance(), MAKEINTRESOURCEW(IDD_ELEVATION_CONFIRMATION), owner,
      &ElevationConfirmationProc, reinterpret_cast<LPARAM>(text.c_str()));
  if (result == kDialogNotCreated) return result;
  return result == IDOK ? kDialogAccepted : kDialogRefused;
}

void ElevationCredentials::Clear() {
  Wipe(&password);
  userId.clear();
  domain.clear();
}

INT_PTR ShowElevationLogin(HWND owner, bool hostWillPrompt, ElevationCredentials* credentials) {
  ElevationCredentials entered;
  LoginState state{Message(hostWillPrompt ? msg::kElevationLoginHostWillPrompt
                                          : msg::kElevationLoginUsesAccount),
                   &entered};
  const INT_PTR result =
      DialogBoxParamW(ControlResourceInstance(), MAKEINTRESOURCEW(IDD_ELEVATION_LOGIN), owner,
                      &ElevationLoginProc, reinterpret_cast<LPARAM>(&state));
  if (credentials != nullptr) {
    credentials->Clear();
    if (result == IDOK) {
      // Copied, so that `entered` wipes its own buffer when it goes.
      credentials->userId = entered.userId;
      credentials->domain = entered.domain;
      credentials->password = entered.password;
    }
  }
  if (result == kDialogNotCreated) return result;
  return result == IDOK ? kDialogAccepted : kDialogRefused;
}

}  // namespace QRavix::UI
