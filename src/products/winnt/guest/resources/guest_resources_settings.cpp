// The options pages of the Configuration tab and the configuration wizard, in the form the
// main window shows them until each page has its own controls: the two information pages
// with their localised texts, every other page a frame titled as its navigation entry,
// and a one-page wizard that can only be finished or cancelled.
//
// In each template a frame comes after what it holds: the first control lies on top, and
// the frame's face would hide the rest.

#include <iterator>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/sheet_types.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using pgr::ui::ResString;

constexpr DWORD kOptionsPageStyle = WS_CHILD | WS_VISIBLE | DS_CONTROL | DS_SETFONT;
constexpr DWORD kShown = WS_CHILD | WS_VISIBLE;
constexpr DWORD kFrame = kShown | BS_GROUPBOX;
// The frame of a page that has no controls yet; every such page uses the same id.
constexpr int kPageFrame = 6999;

// ---- 725 and 735: the information pages ----------------------------------------------------
// The pages' icon has no picture of ours yet; the text takes its place.
constexpr ResDialogItem kProgramInfoItems[] = {
    {6632, u"Static", u"Program options are divided into sub groups.", kShown | SS_LEFT, 0, 17, 22,
     266, 72},
    {6630, u"Button", u"Program Options", kFrame, 0, 7, 7, 286, 186},
};

constexpr ResDialogItem kSessionInfoItems[] = {
    {6632, u"Static", u"Session options are divided into sub groups.", kShown | SS_LEFT, 0, 17, 22,
     266, 72},
    {6630, u"Button", u"Session Options", kFrame, 0, 7, 7, 286, 186},
};

// ---- the pages without controls yet ----------------------------------------------------------
constexpr ResDialogItem kGeneralItems[] = {{kPageFrame, u"Button", u"User interface", kFrame, 0, 7, 7, 286, 186}};
constexpr ResDialogItem kFoldersItems[] = {{kPageFrame, u"Button", u"Folders", kFrame, 0, 7, 7, 286, 186}};
constexpr ResDialogItem kSessionItems[] = {{kPageFrame, u"Button", u"Start", kFrame, 0, 7, 7, 286, 186}};
constexpr ResDialogItem kDefaultPropertiesItems[] = {
    {kPageFrame, u"Button", u"Default Connection Properties", kFrame, 0, 7, 7, 286, 186}};
constexpr ResDialogItem kRemoteControlItems[] = {
    {kPageFrame, u"Button", u"Remote Desktop", kFrame, 0, 7, 7, 286, 186}};
constexpr ResDialogItem kSkinsItems[] = {{kPageFrame, u"Button", u"Skins", kFrame, 0, 7, 7, 286, 186}};
constexpr ResDialogItem kFmLayoutItems[] = {
    {kPageFrame, u"Button", u"File Transfer Layout", kFrame, 0, 7, 7, 286, 186}};
constexpr ResDialogItem kFmOptionsItems[] = {
    {kPageFrame, u"Button", u"File Transfer Options", kFrame, 0, 7, 7, 286, 186}};
constexpr ResDialogItem kProfilesItems[] = {
    {kPageFrame, u"Button", u"Communication Profiles", kFrame, 0, 7, 7, 286, 186}};

// The reader list is there already: the main frame adds the readers the control reports
// while the page is open.
constexpr ResDialogItem kLocalResourcesItems[] = {
    {6002, u"Static", u"Smart card reader to redirect:", kShown | SS_LEFT, 0, 17, 22, 150, 8},
    {6003, u"ComboBox", u"", kShown | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL, 0, 17,
     33, 150, 80},
    {kPageFrame, u"Button", u"Local Resources", kFrame, 0, 7, 7, 286, 186},
};

// ---- 904: the configuration wizard -----------------------------------------------------------
constexpr ResDialogItem kWizardItems[] = {
    {-1, u"Static", u"Click Finish to start with the current configuration.", kShown | SS_LEFT, 0,
     10, 10, 230, 40},
    {ID_WIZFINISH, u"Button", u"Finish", kShown | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 136, 66, 50,
     14},
    {IDCANCEL, u"Button", u"Cancel", kShown | WS_TABSTOP | BS_PUSHBUTTON, 0, 190, 66, 50, 14},
};

#define PGR_OPTIONS_PAGE(id, items)                                                         \
  {id, nullptr, kOptionsPageStyle, WS_EX_CONTROLPARENT, u"MS Shell Dlg", 8, 0, 0, 300, 200, \
   items, std::size(items)}

constexpr ResDialog kDialogs[] = {
    PGR_OPTIONS_PAGE(700, kGeneralItems),
    PGR_OPTIONS_PAGE(703, kSessionItems),
    PGR_OPTIONS_PAGE(725, kProgramInfoItems),
    PGR_OPTIONS_PAGE(733, kRemoteControlItems),
    PGR_OPTIONS_PAGE(735, kSessionInfoItems),
    PGR_OPTIONS_PAGE(736, kSkinsItems),
    PGR_OPTIONS_PAGE(738, kFmOptionsItems),
    PGR_OPTIONS_PAGE(739, kFmLayoutItems),
    PGR_OPTIONS_PAGE(740, kLocalResourcesItems),
    PGR_OPTIONS_PAGE(741, kFoldersItems),
    PGR_OPTIONS_PAGE(745, kDefaultPropertiesItems),
    PGR_OPTIONS_PAGE(940, kProfilesItems),
    {904, u"Configuration Wizard", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
     0, u"MS Shell Dlg", 8, 0, 0, 250, 87, kWizardItems, std::size(kWizardItems)},
};

#undef PGR_OPTIONS_PAGE

constexpr ResString kEnglish[] = {
    {46636, u"Program Options"},
    {46637, u"Program options are divided into sub groups. To configure program options click "
            u"on the applicable sub group in the Navigation pane to the left."},
    {46641, u"Session Options"},
    {46642, u"Session options are divided into sub groups. To configure session options click "
            u"on the applicable sub group in the Navigation pane to the left. \n\nSession "
            u"options covers program wide settings for the various sessions that can be "
            u"established to a Host. "},
};

constexpr ResString kGerman[] = {
    {46636, u"Programmoptionen"},
    {46637, u"Die Programmoptionen sind in Untergruppen aufgeteilt. Um Programmoptionen "
            u"einzustellen, klicken Sie links im Navigationsbereich auf die gewünschte "
            u"Untergruppe."},
    {46641, u"Sitzungsoptionen"},
    {46642, u"Die Sitzungsoptionen sind in Untergruppen aufgeteilt. Um Sitzungsoptionen "
            u"einzustellen, klicken Sie links im Navigationsbereich auf die gewünschte "
            u"Untergruppe. \n\nDie Sitzungsoptionen umfassen programmweite Einstellungen für "
            u"die verschiedenen Sitzungen, die zu einem Host aufgebaut werden können. "},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, kDialogs, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> SettingsTables() { return kTables; }

}  // namespace guest_res
