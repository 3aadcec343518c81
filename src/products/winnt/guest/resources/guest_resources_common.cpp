// The run-program dialog, the multi-Host status window, the no-Host panel of the hosted-
// service list and the folder picker.
//
// In each template a frame comes after what it holds: the first control lies on top, and
// the frame's face would hide the rest.

#include <iterator>

#include "platform/ui/commctl_types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using pgr::ui::ResImage;
using pgr::ui::ResString;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kDropDown = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL;

// ---- 659: run a program ---------------------------------------------------------------------
// The radio buttons carry no text: the labels beside them name the fields. Browse stays
// hidden: the names are the Host's, and this computer's files are none of them.
constexpr ResDialogItem kRunProgramItems[] = {
    {6918, u"Button", u"", kChild | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, 14, 20, 10, 10},
    {6917, u"Button", u"", kChild | BS_AUTORADIOBUTTON, 0, 14, 39, 10, 10},
    {6105, u"Static", u"Local name:", kChild | SS_LEFT, 0, 26, 21, 104, 8},
    {6912, u"ComboBox", u"", kChild | WS_TABSTOP | WS_GROUP | kDropDown, 0, 134, 19, 152, 120},
    {6910, u"Button", u"Browse ...", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 236, 37, 50, 14},
    {6106, u"Static", u"Global name (Windows only):", kChild | SS_LEFT, 0, 26, 40, 104, 8},
    {6915, u"Edit", u"", kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 134, 38, 152, 14},
    {6104, u"Button", u"File name, app package name or command", kChild | BS_GROUPBOX, 0, 7, 4,
     286, 56},
    {6107, u"Static", u"Command line:", kChild | SS_LEFT, 0, 14, 80, 116, 8},
    {6911, u"ComboBox", u"", kChild | WS_TABSTOP | kDropDown, 0, 134, 78, 152, 120},
    {6109, u"Static", u"Show:", kChild | SS_LEFT, 0, 14, 99, 116, 8},
    {6914, u"ComboBox", u"", kChild | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 134, 97, 90,
     60},
    {6108, u"Button", u"Options", kChild | BS_GROUPBOX, 0, 7, 64, 286, 52},
    {6110, u"Static", u"", kChild | SS_LEFT, 0, 7, 122, 286, 18},
    {6916, u"Static", u"Knowledge base", kChild | WS_TABSTOP | SS_NOTIFY, 0, 7, 142, 120, 10},
    {IDOK, u"Button", u"OK", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 189, 158, 50, 14},
    {IDCANCEL, u"Button", u"Cancel", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 243, 158, 50, 14},
};

// ---- 622: the status of a command sent to several Hosts -------------------------------------
// OK is there for the records and Enter; "Close" is what the user sees.
constexpr ResDialogItem kStatusItems[] = {
    {4656, u"SysListView32", nullptr,
     kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 7, 7, 456, 150},
    {4657, u"Button", u"Close window on successful completion",
     kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 166, 240, 10},
    {IDOK, u"Button", u"OK", WS_CHILD | BS_PUSHBUTTON, 0, 359, 163, 50, 14},
    {4062, u"Button", u"Close", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 413, 163, 50, 14},
};

// ---- 746: the panel shown when no Host is online --------------------------------------------
// The panel lays its controls out on every size change; these places are where it starts.
constexpr ResDialogItem kNoHostsItems[] = {
    {6542, u"Static", nullptr, kChild, 0, 118, 12, 64, 48},
    {6540, u"Static", u"", kChild | SS_CENTER, 0, 7, 66, 286, 24},
    {6543, u"Static", u"Log in to Nimbara", kChild | WS_TABSTOP | SS_NOTIFY, 0, 110, 94, 80, 10},
    {6541, u"Button", u"", kChild | BS_GROUPBOX, 0, 0, 0, 300, 120},
};

constexpr ResDialog kDialogs[] = {
    {659, u"Run Program or App", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 300, 179,
     kRunProgramItems, std::size(kRunProgramItems)},
    {622, u"Command Status", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT,
     WS_EX_APPWINDOW, u"MS Shell Dlg", 8, 0, 0, 470, 184, kStatusItems, std::size(kStatusItems)},
    {746, nullptr, WS_CHILD | DS_CONTROL | DS_SETFONT, WS_EX_CONTROLPARENT, u"MS Shell Dlg", 8, 0,
     0, 300, 120, kNoHostsItems, std::size(kNoHostsItems)},
};

// 424: a monitor with the "offline" sign, 96 x 72, our own art.
constexpr unsigned char kNoHostsPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x48, 0x08, 0x06, 0x00, 0x00, 0x00, 0x09,
    0x67, 0xF0, 0x63, 0x00, 0x00, 0x01, 0x38, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0xED, 0xDC,
    0x51, 0x15, 0xC2, 0x30, 0x0C, 0x05, 0x50, 0x34, 0xF1, 0xCD, 0x37, 0x0A, 0xD0, 0x80, 0x06,
    0x04, 0x20, 0x01, 0x51, 0x28, 0x40, 0x01, 0x0A, 0x30, 0x30, 0x14, 0x00, 0x5B, 0xDB, 0x34,
    0xAC, 0xBB, 0xEF, 0x9C, 0x18, 0xC8, 0xED, 0xD6, 0x2D, 0x2B, 0xEC, 0x76, 0x22, 0x22, 0x22,
    0x1F, 0x72, 0x3C, 0x9D, 0x27, 0x55, 0x5E, 0x00, 0x00, 0x00, 0x00, 0x30, 0x12, 0xC0, 0xE3,
    0xF9, 0x52, 0x5F, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x26,
    0x00, 0xEE, 0x87, 0x3D, 0x80, 0x9E, 0xCD, 0x9E, 0x5B, 0x00, 0x92, 0x1A, 0x9F, 0x0D, 0x31,
    0x14, 0x40, 0x4D, 0xE3, 0xB3, 0x20, 0x86, 0x01, 0xA8, 0x69, 0x64, 0x26, 0xC2, 0x10, 0x00,
    0xAD, 0x9A, 0x97, 0x81, 0xB0, 0x7A, 0x80, 0x96, 0x4D, 0xCB, 0xB8, 0x12, 0x86, 0x03, 0x88,
    0xD8, 0x3F, 0x00, 0x24, 0x36, 0x3F, 0x1A, 0x61, 0x18, 0x80, 0x88, 0x5B, 0x18, 0x80, 0xE0,
    0xD5, 0xFF, 0x6B, 0xA5, 0xF7, 0xB8, 0x0A, 0x86, 0x00, 0x88, 0xDC, 0xBC, 0x01, 0x04, 0x00,
    0x2C, 0xB9, 0xC7, 0x03, 0x68, 0xDC, 0x98, 0xA5, 0x1B, 0x2C, 0x80, 0x86, 0x8D, 0x29, 0x79,
    0xBA, 0x01, 0xD0, 0x68, 0x03, 0x6E, 0x35, 0xA6, 0x00, 0x50, 0xB0, 0x32, 0x6B, 0x9E, 0xEB,
    0x5D, 0x01, 0x95, 0x8D, 0xA9, 0x7D, 0xA9, 0x02, 0x50, 0xD1, 0x98, 0x16, 0x6F, 0xB4, 0x00,
    0x0A, 0x1B, 0x13, 0x31, 0x21, 0x05, 0x30, 0x73, 0x73, 0x8C, 0x1A, 0x4F, 0x03, 0x98, 0xB1,
    0x3A, 0xA3, 0xC6, 0xD3, 0x66, 0x41, 0x9D, 0xA7, 0x98, 0xA6, 0xA1, 0x89, 0x73, 0x7C, 0xDF,
    0x03, 0x12, 0xBF, 0x62, 0xF9, 0x20, 0xE3, 0x9B, 0xB0, 0x53, 0x11, 0x4E, 0x45, 0x38, 0x17,
    0xE4, 0x64, 0x1C, 0x00, 0x67, 0x43, 0x9D, 0x8E, 0x06, 0xE0, 0xF7, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x80, 0xD5, 0x02, 0x28, 0xFF, 0x96, 0x02, 0x40, 0x01, 0xD8, 0x0E,
    0xC0, 0xBF, 0xE4, 0x72, 0xBD, 0x4D, 0x4B, 0xCA, 0xBF, 0xFD, 0x01, 0x00, 0x20, 0x00, 0x00,
    0x08, 0x00, 0x00, 0xD2, 0xA0, 0xA1, 0xD1, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0x44,
    0x44, 0xA4, 0x57, 0xDE, 0x22, 0x2A, 0x64, 0x16, 0xEA, 0xAE, 0x6E, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};

constexpr ResImage kBitmaps[] = {{424, kNoHostsPng, sizeof(kNoHostsPng)}};

// Ascending ids (the module sorts anyway; kept sorted for the reader). OK and Cancel
// (40001, 40002) are the common dialogs' texts.
constexpr ResString kEnglish[] = {
    {20346, u"Normal"},
    {20347, u"Maximized"},
    {20348, u"Minimized"},
    {20703, u"Communication profile"},
    {20709, u"Command"},
    {20710, u"Status"},
    {20728, u"Host Name"},
    {40622, u"Command Status"},
    {40659, u"Run Program or App"},
    {44062, u"Close"},
    {44657, u"Close window on successful completion"},
    {46104, u"File name, app package name or command"},
    {46105, u"Local name:"},
    {46106, u"Global name (Windows only):"},
    {46107, u"Command line:"},
    {46108, u"Options"},
    {46109, u"Show:"},
    {46110, u"How to give a file name, an app package name or a console command is explained "
            u"in the knowledge base."},
    {46540, u"No devices are currently online.\n\nInstall and start the Pelgar Host app on the "
            u"computers and devices you want to reach."},
    {46543, u"Log in to Nimbara"},
    {46910, u"Browse ..."},
    {46916, u"Knowledge base"},
};

constexpr ResString kGerman[] = {
    {20346, u"Normal"},
    {20347, u"Maximiert"},
    {20348, u"Minimiert"},
    {20703, u"Kommunikationsprofil"},
    {20709, u"Befehl"},
    {20710, u"Status"},
    {20728, u"Host-Name"},
    {40622, u"Befehlsstatus"},
    {40659, u"Programm oder App ausführen"},
    {44062, u"Schließen"},
    {44657, u"Fenster nach erfolgreichem Abschluss schließen"},
    {46104, u"Dateiname, App-Paketname oder Befehl"},
    {46105, u"Lokaler Name:"},
    {46106, u"Globaler Name (nur Windows):"},
    {46107, u"Befehlszeile:"},
    {46108, u"Optionen"},
    {46109, u"Anzeigen:"},
    {46110, u"Wie ein Dateiname, ein App-Paketname oder ein Konsolenbefehl angegeben wird, "
            u"erklärt die Wissensdatenbank."},
    {46540, u"Zurzeit sind keine Geräte online.\n\nInstallieren und starten Sie die Pelgar-Host-"
            u"App auf den Computern und Geräten, die Sie erreichen möchten."},
    {46543, u"Bei Nimbara anmelden"},
    {46910, u"Durchsuchen ..."},
    {46916, u"Wissensdatenbank"},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, kDialogs, kBitmaps},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> CommonTables() { return kTables; }

}  // namespace guest_res
