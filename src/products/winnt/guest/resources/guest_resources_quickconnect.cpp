// The quick-connect pane's own texts and pictures: its messages, the list's sessions
// column, the buttons' tips (string id = control id), the properties button's menu and
// icon, and the row strips the pane lays over each other.

#include <iterator>

#include "platform/ui/menu.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/resources/guest_resources_quickconnect_art.h"

namespace guest_res {

namespace {

using pgr::ui::ResImage;
using pgr::ui::ResMenu;
using pgr::ui::ResMenuItem;
using pgr::ui::ResString;

constexpr UINT kResetMenu = 128;
constexpr UINT kResetCommand = 32857;
constexpr UINT kPropertiesIcon = 236;

constexpr ResString kEnglish[] = {
    {6226, u"Connect to the Host specified by Host ID on selected communication profile"},
    {6227, u"Modify common connection properties"},
    {20002, u"Are you sure you want to reset the Connection Properties?"},
    {20003, u"Could not reset Connection Properties"},
    {20089, u"Please enter Host ID."},
    {20090, u"Please select a communication profile."},
    {20700, u"Sessions"},
};

constexpr ResString kGerman[] = {
    {6226, u"Mit dem Host der angegebenen Host-ID über das gewählte Kommunikationsprofil verbinden"},
    {6227, u"Gemeinsame Verbindungseigenschaften ändern"},
    {20002, u"Möchten Sie die Verbindungseigenschaften wirklich zurücksetzen?"},
    {20003, u"Die Verbindungseigenschaften konnten nicht zurückgesetzt werden"},
    {20089, u"Bitte geben Sie die Host-ID ein."},
    {20090, u"Bitte wählen Sie ein Kommunikationsprofil aus."},
    {20700, u"Sitzungen"},
};

constexpr ResMenuItem kResetItemsEn[] = {{kResetCommand, u"&Reset connection properties"}};
constexpr ResMenuItem kResetBarEn[] = {
    {0, u"Properties", MF_POPUP, kResetItemsEn, std::size(kResetItemsEn)}};
constexpr ResMenu kMenusEn[] = {{kResetMenu, kResetBarEn, std::size(kResetBarEn)}};

constexpr ResMenuItem kResetItemsDe[] = {
    {kResetCommand, u"Verbindungseigenschaften &zurücksetzen"}};
constexpr ResMenuItem kResetBarDe[] = {
    {0, u"Eigenschaften", MF_POPUP, kResetItemsDe, std::size(kResetItemsDe)}};
constexpr ResMenu kMenusDe[] = {{kResetMenu, kResetBarDe, std::size(kResetBarDe)}};

namespace art = quickconnect_art;
constexpr ResImage kBitmaps[] = {
    {320, art::kNoticeStripPng, sizeof art::kNoticeStripPng},
    {321, art::kPcStripPng, sizeof art::kPcStripPng},
    {322, art::kServerStripPng, sizeof art::kServerStripPng},
    {323, art::kLaptopStripPng, sizeof art::kLaptopStripPng},
    {324, art::kPhoneStripPng, sizeof art::kPhoneStripPng},
    {325, art::kTabletStripPng, sizeof art::kTabletStripPng},
    {329, art::kRemoteDesktopStripPng, sizeof art::kRemoteDesktopStripPng},
    {330, art::kFileTransferStripPng, sizeof art::kFileTransferStripPng},
    {331, art::kChatStripPng, sizeof art::kChatStripPng},
    {332, art::kKindEightStripPng, sizeof art::kKindEightStripPng},
    {333, art::kRemoteManagementStripPng, sizeof art::kRemoteManagementStripPng},
    {334, art::kInputAssignedStripPng, sizeof art::kInputAssignedStripPng},
};

constexpr ResImage kIcons[] = {
    {kPropertiesIcon, art::kPropertiesIconPng, sizeof art::kPropertiesIconPng},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, {}, kBitmaps, kIcons, kMenusEn},
    {1031, kGerman, {}, {}, {}, kMenusDe},
};

}  // namespace

std::span<const GroupTables> QuickConnectTables() { return kTables; }

}  // namespace guest_res
