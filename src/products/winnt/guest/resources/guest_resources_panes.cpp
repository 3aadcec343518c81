// The action panes and inventory panes of the main window's navigation: child dialogs
// without caption, hosted in the frame's views.
//
// The panes' text tables replace the group boxes', labels' and buttons' texts at run time
// (string control id + 40000); a template text shows only when a string is missing in every
// language, and is kept as the panes were first drawn. The caption strings the tables name
// (template id + 40000) do not exist, so a pane never gets a caption.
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
using pgr::ui::ResString;

constexpr DWORD kPaneStyle = WS_CHILD | WS_VISIBLE | DS_CONTROL | DS_SETFONT;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kStop = kChild | WS_TABSTOP;
constexpr DWORD kGroup = kChild | BS_GROUPBOX;
constexpr DWORD kLabel = kChild | SS_LEFT;
constexpr DWORD kButton = kStop | BS_PUSHBUTTON;
constexpr DWORD kDefaultButton = kStop | BS_DEFPUSHBUTTON;
constexpr DWORD kEdit = kStop | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kDropList = kStop | CBS_DROPDOWNLIST | WS_VSCROLL;
constexpr DWORD kSortedDropList = kDropList | CBS_SORT;
// Icons lined up along the left edge (the list-view style the layer has no name for).
constexpr DWORD kListAlignLeft = 0x0800;
constexpr DWORD kList = kStop | WS_BORDER;
constexpr DWORD kHostIcons =
    kList | LVS_ICON | LVS_SHOWSELALWAYS | LVS_SORTASCENDING | LVS_AUTOARRANGE | WS_DISABLED;
constexpr DWORD kSortedReport =
    kList | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SORTASCENDING | LVS_AUTOARRANGE;

// ---- 600: the hosted-service Hosts pane --------------------------------------------------
// The small buttons carry pictures, not texts; the list stays disabled until a Host list
// arrives.
constexpr ResDialogItem kNimbaraItems[] = {
    {6205, u"SysListView32", nullptr, kHostIcons, 0, 17, 41, 351, 243},
    {6203, u"ComboBox", u"", kDropList, 0, 17, 21, 96, 30},
    {6201, u"Button", u"", kButton, 0, 117, 20, 18, 14},
    {6209, u"Button", u"", kDefaultButton, 0, 142, 20, 18, 14},
    {6208, u"Edit", u"", kEdit, 0, 163, 20, 64, 14},
    {6207, u"Button", u"", kDefaultButton, 0, 230, 20, 18, 14},
    {6206, u"Edit", u"", kEdit, 0, 251, 20, 96, 14},
    {6202, u"Button", u"", kButton, 0, 351, 20, 18, 14},
    {6204, u"Button", u"Nimbara Domain", kGroup, 0, 7, 8, 370, 284},
};

// ---- 601: the quick-connect pane -----------------------------------------------------------
// Browse is never offered; the split button takes the place of 6227 when the pane starts.
constexpr ResDialogItem kQuickConnectItems[] = {
    {6233, u"Static", u"Host name (Host ID, IP Address or computer name):", kLabel, 0, 17, 21,
     151, 8},
    {6228, u"ComboBox", u"", kStop | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, 0, 17, 31, 159,
     30},
    {6224, u"Static", u"Communication Profile:", kLabel, 0, 190, 21, 123, 8},
    {6231, u"ComboBox", u"", kSortedDropList, 0, 187, 31, 159, 30},
    {6226, u"Button", u"&Connect", kDefaultButton, 0, 17, 57, 70, 22},
    {6225, u"Button", u"&Browse", WS_CHILD | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, 0, 228, 57,
     70, 22},
    {6227, u"Button", u"Connection &Properties", kButton, 0, 98, 57, 124, 22},
    {6050, u"Button", u"  Connection &Properties", kStop | BS_SPLITBUTTON, 0, 98, 79, 124, 22},
    {6232, u"Button", u"Connect to", kGroup, 0, 7, 8, 349, 84},
    {6205, u"SysListView32", nullptr, kList | LVS_REPORT | kListAlignLeft, 0, 17, 113, 329, 169},
    {6237, u"Button", u"Current connections", kGroup, 0, 7, 98, 349, 194},
};

// ---- 603: the phonebook pane ---------------------------------------------------------------
constexpr ResDialogItem kPhoneBookItems[] = {
    {6205, u"SysListView32", nullptr, kSortedReport, 0, 17, 22, 329, 262},
    {6250, u"Button", u"Phonebook", kGroup, 0, 7, 8, 349, 284},
};

// ---- 608: the network pane -----------------------------------------------------------------
constexpr ResDialogItem kNetworkItems[] = {
    {6212, u"Static", u"Domain:", kLabel, 0, 24, 21, 116, 8},
    {6213, u"ComboBox", u"", kSortedDropList, 0, 24, 33, 116, 30},
    {6214, u"Static", u"Computer Groups:", kLabel, 0, 144, 21, 116, 8},
    {6215, u"ComboBox", u"", kSortedDropList, 0, 146, 33, 116, 30},
    {6218, u"Button", u"", kButton, 0, 266, 32, 18, 14},
    {6216, u"Static", u"Communication Profile:", kLabel, 0, 297, 21, 116, 8},
    {6217, u"ComboBox", u"", kSortedDropList, 0, 297, 33, 116, 30},
    {6219, u"Static", u"Search:", kLabel, 0, 491, 21, 96, 8},
    {6220, u"Edit", u"", kEdit, 0, 491, 32, 96, 14},
    {6221, u"Button", u"", kButton, 0, 592, 32, 18, 14},
    {6205, u"SysListView32", nullptr, kHostIcons, 0, 24, 54, 585, 214},
    {6222, u"Button", u"Check for Pelgar Host", kStop | BS_AUTOCHECKBOX, 0, 24, 275, 160, 10},
    {6210, u"Button", u"Netwok", kGroup, 0, 15, 8, 603, 284},
};

// ---- 604, 606, 607: the inventory panes ----------------------------------------------------
constexpr ResDialogItem kInventorySummaryItems[] = {
    {6517, u"SysListView32", nullptr, kSortedReport, 0, 17, 22, 329, 262},
    {6515, u"Button", u"All", kGroup, 0, 7, 8, 349, 284},
};

constexpr ResDialogItem kInventoryDetailsItems[] = {
    {6517, u"SysListView32", nullptr,
     kList | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_AUTOARRANGE, 0, 154, 22, 192, 262},
    {6518, u"SysTreeView32", nullptr, kStop | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, 0,
     19, 22, 131, 262},
    {6514, u"Button", u"Inventory", kGroup, 0, 7, 8, 349, 284},
};

// The chart windows are made by the pane; the frame stays hidden behind them.
constexpr ResDialogItem kInventoryChartItems[] = {
    {6516, u"Button", u"Inventory", WS_CHILD | BS_GROUPBOX, 0, 7, 8, 349, 284},
};

constexpr ResDialog kDialogs[] = {
    {600, nullptr, kPaneStyle, WS_EX_CONTROLPARENT, u"MS Shell Dlg", 8, 0, 0, 385, 302,
     kNimbaraItems, std::size(kNimbaraItems)},
    {601, nullptr, kPaneStyle, WS_EX_CONTROLPARENT, u"MS Shell Dlg", 8, 0, 0, 363, 302,
     kQuickConnectItems, std::size(kQuickConnectItems)},
    {603, nullptr, kPaneStyle, WS_EX_CONTROLPARENT, u"MS Shell Dlg", 8, 0, 0, 363, 302,
     kPhoneBookItems, std::size(kPhoneBookItems)},
    {604, nullptr, kPaneStyle, WS_EX_CONTROLPARENT, u"MS Shell Dlg", 8, 0, 0, 363, 302,
     kInventorySummaryItems, std::size(kInventorySummaryItems)},
    {606, nullptr, kPaneStyle, WS_EX_CONTROLPARENT, u"MS Shell Dlg", 8, 0, 0, 363, 302,
     kInventoryDetailsItems, std::size(kInventoryDetailsItems)},
    {607, nullptr, kPaneStyle, WS_EX_CONTROLPARENT, u"MS Shell Dlg", 8, 0, 0, 363, 302,
     kInventoryChartItems, std::size(kInventoryChartItems)},
    {608, nullptr, kPaneStyle, WS_EX_CONTROLPARENT, u"MS Shell Dlg", 8, 0, 0, 627, 302,
     kNetworkItems, std::size(kNetworkItems)},
};

// Ascending ids. The quick-connect split button 6050 shows 46227 too.
constexpr ResString kEnglish[] = {
    {46204, u"Nimbara Domain"},
    {46210, u"Active Directory"},
    {46212, u"Domains:"},
    {46214, u"Computer Groups:"},
    {46216, u"Communication profile:"},
    {46219, u"Search:"},
    {46222, u"Check for Pelgar Host"},
    {46224, u"Communication Profile:"},
    {46225, u"&Browse"},
    {46226, u"&Connect"},
    {46227, u"  Connection &Properties"},
    {46232, u"Connect to"},
    {46233, u"Host Name (Host ID, IP Address or computer name):"},
    {46237, u"Current connections"},
    {46250, u"Phonebook"},
    {46514, u"Inventory"},
    {46515, u"All"},
    {46516, u"Inventory"},
};

constexpr ResString kGerman[] = {
    {46204, u"Nimbara-Domäne"},
    {46210, u"Active Directory"},
    {46212, u"Domänen:"},
    {46214, u"Computergruppen:"},
    {46216, u"Kommunikationsprofil:"},
    {46219, u"Suchen:"},
    {46222, u"Auf Pelgar Host prüfen"},
    {46224, u"Kommunikationsprofil:"},
    {46225, u"&Durchsuchen"},
    {46226, u"&Verbinden"},
    {46227, u"  Verbindungs&eigenschaften"},
    {46232, u"Verbinden mit"},
    {46233, u"Host-Name (Host-ID, IP-Adresse oder Computername):"},
    {46237, u"Aktuelle Verbindungen"},
    {46250, u"Telefonbuch"},
    {46514, u"Inventar"},
    {46515, u"Alle"},
    {46516, u"Inventar"},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, kDialogs, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> PanesTables() { return kTables; }

}  // namespace guest_res
