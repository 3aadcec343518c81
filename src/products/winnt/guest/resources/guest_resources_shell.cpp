// The splash picture, the notification-area icon with its frames and its menu.

#include <iterator>

#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/resources/guest_resources_shell_art.h"

namespace guest_res {

namespace {

using pgr::ui::ResImage;
using pgr::ui::ResMenu;
using pgr::ui::ResMenuItem;

constexpr UINT kSplashBitmap = 556;
constexpr UINT kTrayIcon = 205;
constexpr UINT kTrayIconActive = 206;
constexpr UINT kTrayMenu = 106;
constexpr UINT kShowHide = 32811;
constexpr UINT kExit = 32812;

// Pictures hold no text, so English carries them for every language.
constexpr ResImage kBitmaps[] = {
    {kSplashBitmap, shell_art::kSplashPng, sizeof shell_art::kSplashPng},
};
constexpr ResImage kIcons[] = {
    {kTrayIcon, shell_art::kTrayIconPng, sizeof shell_art::kTrayIconPng},
    {kTrayIconActive, shell_art::kTrayIconActivePng, sizeof shell_art::kTrayIconActivePng},
};

// The notification icon's menu: the program shows its first popup; the default item
// (drawn bold, sent on a double click) is chosen by the icon, not here.
constexpr ResMenuItem kTrayItemsEn[] = {
    {kShowHide, u"&Show/Hide"},
    {0, nullptr, MF_SEPARATOR},
    {kExit, u"E&xit"},
};
constexpr ResMenuItem kTrayBarEn[] = {
    {0, u"Tray", MF_POPUP, kTrayItemsEn, std::size(kTrayItemsEn)},
};
constexpr ResMenu kMenusEn[] = {{kTrayMenu, kTrayBarEn, std::size(kTrayBarEn)}};

constexpr ResMenuItem kTrayItemsDe[] = {
    {kShowHide, u"&Anzeigen/Ausblenden"},
    {0, nullptr, MF_SEPARATOR},
    {kExit, u"&Beenden"},
};
constexpr ResMenuItem kTrayBarDe[] = {
    {0, u"Tray", MF_POPUP, kTrayItemsDe, std::size(kTrayItemsDe)},
};
constexpr ResMenu kMenusDe[] = {{kTrayMenu, kTrayBarDe, std::size(kTrayBarDe)}};

constexpr GroupTables kTables[] = {
    {1033, {}, {}, kBitmaps, kIcons, kMenusEn},
    {1031, {}, {}, {}, {}, kMenusDe},
};

}  // namespace

std::span<const GroupTables> ShellTables() { return kTables; }

}  // namespace guest_res
