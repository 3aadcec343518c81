// The templates of the login, change-password and change-PIN dialogs. Their texts are
// placeholders: each dialog applies its own from the UI text table.

#include <iterator>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/resource.h"
#include "products/control/ui/login_dialogs.h"
#include "products/control/ui/login_fields.h"
#include "products/control/ui/password_dialog.h"
#include "products/control/ui/pin_dialog.h"
#include "products/control/ui/window_template_styles.h"

namespace QRavix::UI {
namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;

using namespace template_styles;

constexpr DWORD kSecret = kField | ES_PASSWORD;
constexpr DWORD kButton = kStop | BS_PUSHBUTTON;
// The Host's message: read-only, centred, several lines, no border; never markup.
constexpr DWORD kMessage = kChild | ES_MULTILINE | ES_READONLY | ES_CENTER;
constexpr DWORD kCheck = kStop | BS_AUTOCHECKBOX;
// The banner across the top, 28 dialog units high.
constexpr DWORD kBanner = kChild | SS_LEFT | SS_NOPREFIX;

// Rows of label and edit inside the group box.
constexpr short kLabelX = 14, kLabelW = 70, kEditX = 86;
constexpr short EditWidth(short dialogWidth) { return static_cast<short>(dialogWidth - kEditX - 14); }

#define PGR_LOGIN_LABEL(id, y) {id, u"Static", nullptr, kLabel, 0, kLabelX, static_cast<short>((y) + 2), kLabelW, 8}
#define PGR_LOGIN_EDIT(id, style, y, w) {id, u"Edit", nullptr, style, 0, kEditX, y, EditWidth(w), 12}
#define PGR_LOGIN_BANNER(w) {-1, u"Static", nullptr, kBanner, 0, 0, 0, w, 28}
#define PGR_LOGIN_GROUP(w, bottom) {IDC_LOGIN_GROUP, u"Button", nullptr, kGroup, 0, 7, 32, static_cast<short>((w) - 14), static_cast<short>((bottom) - 32)}
#define PGR_LOGIN_MESSAGE(w) {IDC_LOGIN_MESSAGE, u"Edit", nullptr, kMessage, 0, 14, 44, static_cast<short>((w) - 28), 28}
#define PGR_LOGIN_BUTTONS(w, y)                                                                                     \
  {IDC_LOGIN_OK, u"Button", nullptr, kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, static_cast<short>((w) - 130), y, 58, 14}, \
  {IDC_LOGIN_CANCEL, u"Button", nullptr, kButton, 0, static_cast<short>((w) - 68), y, 58, 14}
#define PGR_LOGIN_CHANGE(y) {IDC_LOGIN_CHANGE_PASSWORD, u"Button", nullptr, kButton, 0, kEditX, y, 90, 14}
#define PGR_LOGIN_CHECK(w, y) {IDC_LOGIN_USE_CURRENT, u"Button", nullptr, kCheck, 0, kLabelX, y, static_cast<short>((w) - 28), 10}

const ResDialogItem kPassword[] = {
    PGR_LOGIN_BANNER(238), PGR_LOGIN_GROUP(238, 76),
    PGR_LOGIN_LABEL(IDC_LOGIN_PASSWORD_LABEL, 52), PGR_LOGIN_EDIT(IDC_LOGIN_PASSWORD, kSecret, 52, 238),
    PGR_LOGIN_BUTTONS(238, 83),
};
const ResDialogItem kPasswordCode[] = {
    PGR_LOGIN_BANNER(239), PGR_LOGIN_GROUP(239, 128),
    PGR_LOGIN_EDIT(IDC_LOGIN_PASSWORD, kSecret, 78, 239), PGR_LOGIN_EDIT(IDC_LOGIN_CODE, kField, 96, 239),
    PGR_LOGIN_LABEL(IDC_LOGIN_PASSWORD_LABEL, 78), PGR_LOGIN_LABEL(IDC_LOGIN_CODE_LABEL, 96),
    PGR_LOGIN_MESSAGE(239),
    PGR_LOGIN_BUTTONS(239, 134),
};
const ResDialogItem kGuestId[] = {
    PGR_LOGIN_BANNER(238), PGR_LOGIN_GROUP(238, 110),
    PGR_LOGIN_LABEL(IDC_LOGIN_GUEST_ID_LABEL, 48), PGR_LOGIN_EDIT(IDC_LOGIN_GUEST_ID, kField, 48, 238),
    PGR_LOGIN_LABEL(IDC_LOGIN_PASSWORD_LABEL, 66), PGR_LOGIN_EDIT(IDC_LOGIN_PASSWORD, kSecret, 66, 238),
    PGR_LOGIN_CHANGE(86),
    PGR_LOGIN_BUTTONS(238, 118),
};
const ResDialogItem kGuestIdCode[] = {
    PGR_LOGIN_BANNER(239), PGR_LOGIN_GROUP(239, 164),
    PGR_LOGIN_EDIT(IDC_LOGIN_GUEST_ID, kField, 78, 239), PGR_LOGIN_EDIT(IDC_LOGIN_PASSWORD, kSecret, 96, 239),
    PGR_LOGIN_CHANGE(112), PGR_LOGIN_EDIT(IDC_LOGIN_CODE, kField, 132, 239),
    PGR_LOGIN_LABEL(IDC_LOGIN_GUEST_ID_LABEL, 78), PGR_LOGIN_LABEL(IDC_LOGIN_PASSWORD_LABEL, 96),
    PGR_LOGIN_LABEL(IDC_LOGIN_CODE_LABEL, 132), PGR_LOGIN_MESSAGE(239),
    PGR_LOGIN_BUTTONS(239, 171),
};
const ResDialogItem kWindows[] = {
    PGR_LOGIN_BANNER(238), PGR_LOGIN_GROUP(238, 136),
    PGR_LOGIN_LABEL(IDC_LOGIN_USER_LABEL, 48), PGR_LOGIN_EDIT(IDC_LOGIN_USER, kField, 48, 238),
    PGR_LOGIN_LABEL(IDC_LOGIN_PASSWORD_LABEL, 66), PGR_LOGIN_EDIT(IDC_LOGIN_PASSWORD, kSecret, 66, 238),
    PGR_LOGIN_LABEL(IDC_LOGIN_DOMAIN_LABEL, 84), PGR_LOGIN_EDIT(IDC_LOGIN_DOMAIN, kField, 84, 238),
    PGR_LOGIN_CHECK(238, 104),
    PGR_LOGIN_BUTTONS(238, 143),
};
const ResDialogItem kWindowsCode[] = {
    PGR_LOGIN_BANNER(239), PGR_LOGIN_GROUP(239, 176),
    PGR_LOGIN_EDIT(IDC_LOGIN_USER, kField, 78, 239), PGR_LOGIN_EDIT(IDC_LOGIN_PASSWORD, kSecret, 96, 239),
    PGR_LOGIN_EDIT(IDC_LOGIN_DOMAIN, kField, 114, 239), PGR_LOGIN_CHECK(239, 130),
    PGR_LOGIN_EDIT(IDC_LOGIN_CODE, kField, 146, 239),
    PGR_LOGIN_LABEL(IDC_LOGIN_USER_LABEL, 78), PGR_LOGIN_LABEL(IDC_LOGIN_PASSWORD_LABEL, 96),
    PGR_LOGIN_LABEL(IDC_LOGIN_DOMAIN_LABEL, 114), PGR_LOGIN_LABEL(IDC_LOGIN_CODE_LABEL, 146),
    PGR_LOGIN_MESSAGE(239),
    PGR_LOGIN_BUTTONS(239, 182),
};
const ResDialogItem kDirectory[] = {
    PGR_LOGIN_BANNER(238), PGR_LOGIN_GROUP(238, 106),
    PGR_LOGIN_LABEL(IDC_LOGIN_USER_LABEL, 48), PGR_LOGIN_EDIT(IDC_LOGIN_USER, kField, 48, 238),
    PGR_LOGIN_LABEL(IDC_LOGIN_PASSWORD_LABEL, 66), PGR_LOGIN_EDIT(IDC_LOGIN_PASSWORD, kSecret, 66, 238),
    PGR_LOGIN_LABEL(IDC_LOGIN_SERVER_LABEL, 84), PGR_LOGIN_EDIT(IDC_LOGIN_SERVER, kField, 84, 238),
    PGR_LOGIN_BUTTONS(238, 123),
};
const ResDialogItem kSecurId[] = {
    PGR_LOGIN_BANNER(238), PGR_LOGIN_GROUP(238, 124),
    PGR_LOGIN_LABEL(IDC_LOGIN_USER_LABEL, 48), PGR_LOGIN_EDIT(IDC_LOGIN_USER, kField, 48, 238),
    PGR_LOGIN_LABEL(IDC_LOGIN_PASSWORD_LABEL, 66), PGR_LOGIN_EDIT(IDC_LOGIN_PASSWORD, kSecret, 66, 238),
    PGR_LOGIN_LABEL(IDC_LOGIN_PASSCODE_LABEL, 84), PGR_LOGIN_EDIT(IDC_LOGIN_PASSCODE, kSecret, 84, 238),
    PGR_LOGIN_CHANGE(102),
    PGR_LOGIN_BUTTONS(238, 142),
};
const ResDialogItem kAccess[] = {
    PGR_LOGIN_BANNER(239), PGR_LOGIN_GROUP(239, 106),
    PGR_LOGIN_LABEL(IDC_LOGIN_USER_LABEL, 48), PGR_LOGIN_EDIT(IDC_LOGIN_USER, kField, 48, 239),
    PGR_LOGIN_LABEL(IDC_LOGIN_PASSWORD_LABEL, 66), PGR_LOGIN_EDIT(IDC_LOGIN_PASSWORD, kSecret, 66, 239),
    PGR_LOGIN_LABEL(IDC_LOGIN_DOMAIN_LABEL, 84), PGR_LOGIN_EDIT(IDC_LOGIN_DOMAIN, kField | WS_DISABLED, 84, 239),
    PGR_LOGIN_BUTTONS(239, 126),
};
const ResDialogItem kAccessCode[] = {
    PGR_LOGIN_BANNER(239), PGR_LOGIN_GROUP(239, 160),
    PGR_LOGIN_EDIT(IDC_LOGIN_PASSWORD, kSecret, 96, 239), PGR_LOGIN_EDIT(IDC_LOGIN_CODE, kField, 114, 239),
    PGR_LOGIN_LABEL(IDC_LOGIN_PASSWORD_LABEL, 96), PGR_LOGIN_LABEL(IDC_LOGIN_CODE_LABEL, 114),
    PGR_LOGIN_MESSAGE(239),
    PGR_LOGIN_LABEL(IDC_LOGIN_USER_LABEL, 78), PGR_LOGIN_EDIT(IDC_LOGIN_USER, kField, 78, 239),
    PGR_LOGIN_LABEL(IDC_LOGIN_DOMAIN_LABEL, 132), PGR_LOGIN_EDIT(IDC_LOGIN_DOMAIN, kField | WS_DISABLED, 132, 239),
    PGR_LOGIN_BUTTONS(239, 168),
};

const ResDialogItem kChangePassword[] = {
    {IDC_PASSWORD_GROUP, u"Button", nullptr, kGroup, 0, 7, 7, 206, 52},
    {IDC_PASSWORD_NEW_LABEL, u"Static", nullptr, kLabel, 0, 14, 22, 84, 8},
    {IDC_PASSWORD_NEW, u"Edit", nullptr, kSecret | WS_GROUP, 0, 100, 20, 106, 12},
    {IDC_PASSWORD_CONFIRM_LABEL, u"Static", nullptr, kLabel, 0, 14, 40, 84, 8},
    {IDC_PASSWORD_CONFIRM, u"Edit", nullptr, kSecret, 0, 100, 38, 106, 12},
    {IDC_PASSWORD_OK, u"Button", nullptr, kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 79, 66, 70, 14},
    {IDC_PASSWORD_CANCEL, u"Button", nullptr, kButton, 0, 155, 66, 58, 14},
};

const ResDialogItem kChangePin[] = {
    {IDC_PIN_GROUP, u"Button", nullptr, kGroup, 0, 7, 7, 226, 94},
    {IDC_PIN_NEW_LABEL, u"Static", nullptr, kLabel, 0, 14, 22, 84, 8},
    {IDC_PIN_NEW, u"Edit", nullptr, kSecret | WS_GROUP, 0, 100, 20, 126, 12},
    {IDC_PIN_CONFIRM_LABEL, u"Static", nullptr, kLabel, 0, 14, 40, 84, 8},
    {IDC_PIN_CONFIRM, u"Edit", nullptr, kSecret, 0, 100, 38, 126, 12},
    {IDC_PIN_ICON, u"Static", nullptr, kChild | SS_ICON, 0, 14, 58, 21, 20},
    {IDC_PIN_RULE, u"Static", nullptr, kChild | SS_LEFT | SS_NOPREFIX, 0, 40, 58, 186, 38},
    {IDC_PIN_OK, u"Button", nullptr, kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 99, 108, 70, 14},
    {IDC_PIN_CANCEL, u"Button", nullptr, kButton, 0, 175, 108, 58, 14},
};

#define PGR_LOGIN_TEMPLATE(id, w, h, items) {id, u"", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, w, h, items, std::size(items)}
const ResDialog kTemplates[] = {
    PGR_LOGIN_TEMPLATE(225, 238, 103, kPassword),
    PGR_LOGIN_TEMPLATE(256, 239, 154, kPasswordCode),
    PGR_LOGIN_TEMPLATE(228, 238, 138, kGuestId),
    PGR_LOGIN_TEMPLATE(258, 239, 191, kGuestIdCode),
    PGR_LOGIN_TEMPLATE(231, 238, 163, kWindows),
    PGR_LOGIN_TEMPLATE(257, 239, 202, kWindowsCode),
    PGR_LOGIN_TEMPLATE(234, 238, 143, kDirectory),
    PGR_LOGIN_TEMPLATE(237, 238, 162, kSecurId),
    PGR_LOGIN_TEMPLATE(259, 239, 146, kAccess),
    PGR_LOGIN_TEMPLATE(260, 239, 188, kAccessCode),
    PGR_LOGIN_TEMPLATE(IDD_CHANGE_PASSWORD, 220, 87, kChangePassword),
    PGR_LOGIN_TEMPLATE(IDD_CHANGE_PIN, 240, 129, kChangePin),
};

}  // namespace

std::span<const pgr::ui::ResDialog> LoginWindowTemplates() { return kTemplates; }

}  // namespace QRavix::UI
