// The support library's dialog templates of the script windows: the run window (10030),
// the confirmation of a file the job may not simply replace (10031) and the confirmation
// with the rules it may change for the rest of the job (10047). Their texts are English;
// the file manager's language tables come with its dialogs.

#include <iterator>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/resource.h"

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kStop = kChild | WS_TABSTOP;
constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

const ResDialogItem kRunItems[] = {
    {1000, u"ListBox", nullptr, kStop | WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0, 7, 7, 306, 130},
    {1001, u"Static", u"", kChild, 0, 7, 142, 306, 10},
};

const ResDialogItem kConfirmItems[] = {
    {1002, u"Static", u"", kChild, 0, 7, 7, 226, 30},
    {4400, u"Button", u"Skip", kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 7, 44, 70, 14},
    {4401, u"Button", u"Try again", kStop | BS_PUSHBUTTON, 0, 85, 44, 70, 14},
    {4402, u"Button", u"Always", kStop | BS_PUSHBUTTON, 0, 163, 44, 70, 14},
};

const ResDialogItem kRulesItems[] = {
    {1002, u"Static", u"", kChild, 0, 7, 7, 246, 20},
    {4500, u"Button", u"Skip existing files", kStop | WS_GROUP | BS_AUTOCHECKBOX, 0, 7, 32, 120, 10},
    {4501, u"Button", u"Skip read-only files", kStop | BS_AUTOCHECKBOX, 0, 7, 44, 120, 10},
    {4502, u"Button", u"Skip hidden files", kStop | BS_AUTOCHECKBOX, 0, 7, 56, 120, 10},
    {4503, u"Button", u"Skip system files", kStop | BS_AUTOCHECKBOX, 0, 7, 68, 120, 10},
    {4504, u"Button", u"Skip write errors", kStop | BS_AUTOCHECKBOX, 0, 7, 80, 120, 10},
    {4505, u"Button", u"Skip read errors", kStop | BS_AUTOCHECKBOX, 0, 7, 92, 120, 10},
    {4506, u"Button", u"Keep existing files", kStop | BS_AUTOCHECKBOX, 0, 133, 32, 120, 10},
    {4509, u"Button", u"Keep read-only files", kStop | BS_AUTOCHECKBOX, 0, 133, 44, 120, 10},
    {4510, u"Button", u"Keep hidden files", kStop | BS_AUTOCHECKBOX, 0, 133, 56, 120, 10},
    {4511, u"Button", u"Keep system files", kStop | BS_AUTOCHECKBOX, 0, 133, 68, 120, 10},
    {4300, u"Button", u"OK", kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 119, 110, 64, 14},
    {4301, u"Button", u"Cancel", kStop | BS_PUSHBUTTON, 0, 189, 110, 64, 14},
};

const ResDialog kDialogs[] = {
    {10030, u"File transfer script", kPopup | WS_MINIMIZEBOX, 0, u"MS Shell Dlg", 8, 0, 0, 320,
     158, kRunItems, std::size(kRunItems)},
    {10031, u"File transfer", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 240, 65, kConfirmItems,
     std::size(kConfirmItems)},
    {10047, u"File transfer", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 260, 131, kRulesItems,
     std::size(kRulesItems)},
};

const pgr::ui::ResLanguage kEnglish[] = {
    {1033, nullptr, 0, kDialogs, std::size(kDialogs), nullptr, 0, nullptr, 0},
};

const pgr::ui::ResModule kModule{"qfm-dsl", kEnglish, std::size(kEnglish)};

}  // namespace

const pgr::ui::ResModule& DslTemplates() { return kModule; }
