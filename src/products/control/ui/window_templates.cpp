// The control's window templates. Their texts are placeholders: every window applies its
// own texts from the UI text table when it opens and on every language change.

#include <iterator>
#include <vector>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/resource.h"
#include "products/control/ui/builtin_dialogs.h"
#include "products/control/ui/chat_window.h"
#include "products/control/ui/connect_dialog.h"
#include "products/control/ui/connecting_window.h"
#include "products/control/ui/language_window.h"
#include "products/control/ui/login_dialogs.h"
#include "products/control/ui/property_pages.h"
#include "products/control/ui/status_window.h"
#include "products/control/ui/window_template_styles.h"

namespace QRavix::UI {
namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;

using namespace template_styles;

constexpr DWORD kReadOnly = kField | ES_READONLY;
constexpr DWORD kPlain = kChild | SS_LEFT | SS_NOPREFIX;
constexpr DWORD kLine = kChild | SS_CENTER | SS_NOPREFIX;

const ResDialogItem kInfoItems[] = {
    {IDC_INFO_STATUS, u"Static", nullptr, kLine, 0, 7, 10, 166, 10},
    {IDC_INFO_WAIT, u"Static", nullptr, kLine, 0, 7, 26, 166, 10},
};

const ResDialogItem kConfirmationItems[] = {
    {IDC_CONFIRM_GROUP, u"Button", nullptr, kGroup, 0, 7, 4, 224, 162},
    {IDC_CONFIRM_ICON, u"Static", nullptr, kChild | SS_ICON, 0, 14, 14, 21, 20},
    {IDC_CONFIRM_QUESTION, u"Static", nullptr, kPlain, 0, 42, 14, 182, 56},
    {IDC_CONFIRM_PAGE_LABEL, u"Static", nullptr, kLabel, 0, 14, 76, 60, 8},
    {IDC_CONFIRM_PAGE, u"Edit", nullptr, kReadOnly, 0, 76, 74, 148, 12},
    {IDC_CONFIRM_HOST_LABEL, u"Static", nullptr, kLabel, 0, 14, 92, 60, 8},
    {IDC_CONFIRM_HOST, u"Edit", nullptr, kReadOnly, 0, 76, 90, 148, 12},
    {IDC_CONFIRM_PROFILE_LABEL, u"Static", nullptr, kLabel, 0, 14, 108, 60, 8},
    {IDC_CONFIRM_PROFILE, u"Edit", nullptr, kReadOnly, 0, 76, 106, 148, 12},
    {IDC_CONFIRM_ADVICE, u"Static", nullptr, kPlain, 0, 14, 124, 210, 36},
    {IDC_CONFIRM_ACCEPT, u"Button", nullptr, kStop | WS_GROUP | BS_PUSHBUTTON, 0, 111, 172, 58, 14},
    {IDC_CONFIRM_REFUSE, u"Button", nullptr, kStop | BS_DEFPUSHBUTTON, 0, 173, 172, 58, 14},
};

const ResDialogItem kElevationConfirmationItems[] = {
    {IDC_ELEVATION_TEXT, u"Static", nullptr, kPlain, 0, 7, 7, 225, 38},
    {IDOK, u"Button", nullptr, kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 113, 56, 58, 14},
    {IDCANCEL, u"Button", nullptr, kStop | BS_PUSHBUTTON, 0, 175, 56, 58, 14},
};

const ResDialogItem kElevationLoginItems[] = {
    {IDC_ELEVATION_GROUP, u"Button", nullptr, kGroup, 0, 7, 4, 225, 80},
    {IDC_ELEVATION_USER_LABEL, u"Static", nullptr, kLabel, 0, 14, 20, 60, 8},
    {IDC_ELEVATION_USER, u"Edit", nullptr, kField | WS_GROUP, 0, 76, 18, 148, 12},
    {IDC_ELEVATION_PASSWORD_LABEL, u"Static", nullptr, kLabel, 0, 14, 40, 60, 8},
    {IDC_ELEVATION_PASSWORD, u"Edit", nullptr, kField | ES_PASSWORD, 0, 76, 38, 148, 12},
    {IDC_ELEVATION_DOMAIN_LABEL, u"Static", nullptr, kLabel, 0, 14, 60, 60, 8},
    {IDC_ELEVATION_DOMAIN, u"Edit", nullptr, kField, 0, 76, 58, 148, 12},
    {IDC_ELEVATION_HINT, u"Static", nullptr, kPlain, 0, 7, 92, 225, 26},
    {IDOK, u"Button", nullptr, kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 113, 124, 58, 14},
    {IDCANCEL, u"Button", nullptr, kStop | BS_PUSHBUTTON, 0, 175, 124, 58, 14},
};

const ResDialog kDialogs[] = {
    // No close box, and Escape does nothing: the user cannot close it; it goes when the
    // connection tells.
    {IDD_INFO_WINDOW, u"", WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 0, u"MS Shell Dlg", 8, 0, 0,
     180, 44, kInfoItems, std::size(kInfoItems)},
    {IDD_USER_CONFIRMATION, u"", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 238, 192, kConfirmationItems,
     std::size(kConfirmationItems)},
    {IDD_ELEVATION_CONFIRMATION, u"", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 239, 77,
     kElevationConfirmationItems, std::size(kElevationConfirmationItems)},
    {IDD_ELEVATION_LOGIN, u"", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 239, 145, kElevationLoginItems,
     std::size(kElevationLoginItems)},
};

// This file's templates and the login windows' in one list.
const std::vector<ResDialog>& AllDialogs() {
  static const std::vector<ResDialog> all = [] {
    std::vector<ResDialog> list(std::begin(kDialogs), std::end(kDialogs));
    const auto login = LoginWindowTemplates();
    list.insert(list.end(), login.begin(), login.end());
    list.push_back(ChatWindowTemplate());
    list.push_back(ConnectDialogTemplate());
    list.push_back(StatusWindowTemplate());
    list.push_back(StatusGeneralTemplate());
    list.push_back(StatusGuestsTemplate());
    const auto sheet = PropertySheetTemplates();
    list.insert(list.end(), sheet.begin(), sheet.end());
    return list;
  }();
  return all;
}

// The instance handle is the address of this object: distinct from every module's own.
const char kInstanceTag = 0;

}  // namespace

HINSTANCE ControlWindowInstance() {
  static const pgr::ui::ResLanguage languages[] = {
      {1033, nullptr, 0, AllDialogs().data(), AllDialogs().size(), nullptr, 0, nullptr, 0},
  };
  static const pgr::ui::ResModule module{"control-windows", languages, 1};
  static const HINSTANCE instance = pgr::ui::RegisterResourceModule(
      module, reinterpret_cast<HINSTANCE>(const_cast<char*>(&kInstanceTag)));
  return instance;
}

}  // namespace QRavix::UI
