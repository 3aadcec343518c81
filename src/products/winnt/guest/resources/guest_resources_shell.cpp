// The splash picture, the notification-area icon with its frames and its menu.

#include <iterator>

#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/resources/guest_resources_shell_art.h"

namespace guest_res {

namespace {

using pgr::ui::ResImage;

constexpr UINT kSplashBitmap = 556;
constexpr UINT kTrayIcon = 205;
constexpr UINT kTrayIconActive = 206;

// Pictures hold no text, so English carries them for every language.
constexpr ResImage kBitmaps[] = {
    {kSplashBitmap, shell_art::kSplashPng, sizeof shell_art::kSplashPng},
};
constexpr ResImage kIcons[] = {
    {kTrayIcon, shell_art::kTrayIconPng, sizeof shell_art::kTrayIconPng},
    {kTrayIconActive, shell_art::kTrayIconActivePng, sizeof shell_art::kTrayIconActivePng},
};

constexpr GroupTables kTables[] = {
    {1033, {}, {}, kBitmaps, kIcons},
};

}  // namespace

std::span<const GroupTables> ShellTables() { return kTables; }

}  // namespace guest_res
