// The application's own texts: the program's title and document strings, the start-up
// messages, the about box and the edit context menu.

#include <iterator>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using pgr::ui::ResMenu;
using pgr::ui::ResMenuItem;
using pgr::ui::ResString;

constexpr DWORD kAppChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kAboutStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

// ---- 650: the about box ------------------------------------------------------------------
// The program has no banner picture nor application icon of its own yet: the template
// leaves their places empty.
constexpr ResDialogItem kAboutItems[] = {
    {4001, u"Static", u"Pelgar Remote Desktop Guest", kAppChild | SS_LEFT, 0, 40, 50, 210, 10},
    {4005, u"Static", u"Guest Version: ", kAppChild | SS_LEFT, 0, 40, 64, 80, 8},
    {4004, u"Static", u"", kAppChild | SS_LEFT, 0, 122, 64, 128, 8},
    {4007, u"Static", u"Component Version: ", kAppChild | SS_LEFT, 0, 40, 76, 80, 8},
    {4006, u"Static", u"", kAppChild | SS_LEFT, 0, 122, 76, 128, 8},
    {4000, u"Static", u"", kAppChild | SS_LEFT, 0, 40, 90, 210, 16},
    {IDOK, u"Button", u"OK", kAppChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 200, 112, 50, 14},
};

constexpr ResDialog kAppDialogs[] = {
    {650, u"About Pelgar Remote Desktop Guest", kAboutStyle, 0, u"MS Shell Dlg", 8, 0, 0, 260,
     134, kAboutItems, std::size(kAboutItems)},
};

// ---- 121: the edit context menu ------------------------------------------------------------
constexpr ResMenuItem kEditItemsEn[] = {
    {57635, u"Cu&t"},
    {57634, u"&Copy"},
    {57637, u"&Paste"},
};
constexpr ResMenuItem kEditBarEn[] = {
    {0, u"Edit", MF_POPUP, kEditItemsEn, std::size(kEditItemsEn)},
};
constexpr ResMenuItem kEditItemsDe[] = {
    {57635, u"&Ausschneiden"},
    {57634, u"&Kopieren"},
    {57637, u"&Einf\u00fcgen"},
};
constexpr ResMenuItem kEditBarDe[] = {
    {0, u"Bearbeiten", MF_POPUP, kEditItemsDe, std::size(kEditItemsDe)},
};
constexpr ResMenu kAppMenusEn[] = {{121, kEditBarEn, std::size(kEditBarEn)}};
constexpr ResMenu kAppMenusDe[] = {{121, kEditBarDe, std::size(kEditBarDe)}};

constexpr ResString kAppEnglish[] = {
    {50, u"OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
    {100, u"Pelgar Remote Desktop Guest\nPgrGuest\nPgrGuest\nPgrGuest Files (*.rzp)\n.rzp\n"
          u"PgrGuest.Document\nPgrGuest.Document"},
    {20031, u"Closed"},
    {20042, u"Configuration not saved: %s\n\nDo you want to save the configuration?"},
    {20106, u"Copyright \u00a9 %u Pelgar. All rights reserved."},
    {20236, u"Starting application..."},
    {20237, u"Initializing components..."},
    {20238, u"Initializing Nimbara..."},
    {20371, u"Warning"},
    {20600, u"Configuration Files (*.xml)|*.xml|All Files (*.*)|*.*||"},
    {21043, u"Edit"},
    {40650, u"About Pelgar Remote Desktop Guest"},
    {44001, u"Pelgar Remote Desktop Guest"},
    {44005, u"Guest Version: "},
    {44007, u"Component Version: "},
    {57344, u"Pelgar Remote Desktop Guest"},
};

constexpr ResString kAppGerman[] = {
    {50, u"Die OLE-Initialisierung ist fehlgeschlagen. Stellen Sie sicher, dass die "
         u"OLE-Bibliotheken in der richtigen Version vorliegen."},
    {100, u"Pelgar Remote Desktop Guest\nPgrGuest\nPgrGuest\nPgrGuest-Dateien (*.rzp)\n.rzp\n"
          u"PgrGuest.Document\nPgrGuest.Document"},
    {20031, u"Geschlossen"},
    {20042, u"Konfiguration nicht gespeichert: %s\n\nM\u00f6chten Sie die Konfiguration "
            u"speichern?"},
    {20106, u"Copyright \u00a9 %u Pelgar. Alle Rechte vorbehalten."},
    {20236, u"Anwendung wird gestartet..."},
    {20237, u"Komponenten werden initialisiert..."},
    {20238, u"Nimbara wird initialisiert..."},
    {20371, u"Warnung"},
    {20600, u"Konfigurationsdateien (*.xml)|*.xml|Alle Dateien (*.*)|*.*||"},
    {21043, u"Bearbeiten"},
    {40650, u"Info \u00fcber Pelgar Remote Desktop Guest"},
    {44001, u"Pelgar Remote Desktop Guest"},
    {44005, u"Guest-Version: "},
    {44007, u"Komponentenversion: "},
    {57344, u"Pelgar Remote Desktop Guest"},
};

constexpr GroupTables kAppTables[] = {
    {1033, kAppEnglish, kAppDialogs, {}, {}, kAppMenusEn},
    {1031, kAppGerman, {}, {}, {}, kAppMenusDe},
};

}  // namespace

std::span<const GroupTables> AppTables() { return kAppTables; }

}  // namespace guest_res
