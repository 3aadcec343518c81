// The phonebook's CSV export and import dialogs, their result list and the connection-
// properties sheet they open.
//
// Every text comes from the records (control id + 40000, caption template id + 40000), so
// the templates' own texts are only what shows before localisation. The source label of
// the export and the result text are set by the dialogs from their own strings.

#include <iterator>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using pgr::ui::ResString;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kPageStyle = WS_CHILD | WS_CAPTION | DS_SETFONT;
constexpr DWORD kPathEdit = kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kCheck = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;

// ---- 749: export ----------------------------------------------------------------------------
constexpr ResDialogItem kExportItems[] = {
    {7161, u"Static", u"Exporting folder:", kChild | SS_LEFT | SS_NOPREFIX, 0, 7, 7, 286, 16},
    {7162, u"Static", u"CSV file:", kChild | SS_LEFT, 0, 7, 27, 200, 8},
    {7163, u"Edit", u"", kPathEdit, 0, 7, 38, 230, 14},
    {7164, u"Button", u"Select ...", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 241, 38, 52, 14},
    {7166, u"Button", u"Include subfolders", kCheck, 0, 7, 60, 200, 10},
    {7167, u"Button", u"Export passwords", kCheck, 0, 7, 74, 200, 10},
    {7170, u"Button", u"Export", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 179, 94, 56, 14},
    {IDCANCEL, u"Button", u"Cancel", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 239, 94, 54, 14},
};

// ---- 747: import ----------------------------------------------------------------------------
constexpr ResDialogItem kImportItems[] = {
    {7126, u"Static", u"CSV file to import:", kChild | SS_LEFT, 0, 7, 7, 230, 8},
    {7127, u"Edit", u"", kPathEdit, 0, 7, 18, 230, 14},
    {7128, u"Button", u"Browse ...", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 241, 18, 52, 14},
    {7129, u"Static", u"Connection properties:", kChild | SS_LEFT, 0, 7, 40, 286, 16},
    {7130, u"Button", u"Connection Properties ...", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 7,
     58, 120, 14},
    {7135, u"Button", u"Import", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 179, 82, 56, 14},
    {IDCANCEL, u"Button", u"Cancel", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 239, 82, 54, 14},
};

// ---- 748 and 750: the result list ---------------------------------------------------------
constexpr ResDialogItem kResultItems[] = {
    {7137, u"Static", u"Result:", kChild | SS_LEFT | SS_NOPREFIX, 0, 7, 7, 286, 34},
    {7150, u"ListBox", nullptr,
     kChild | WS_TABSTOP | WS_BORDER | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT, 0, 7, 44,
     286, 90},
    {IDOK, u"Button", u"OK", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 243, 140, 50, 14},
};

// ---- 742: the connection properties' Actions page -----------------------------------------
// The frames come after what they hold: the first control of a template lies on top.
constexpr ResDialogItem kActionsItems[] = {
    {6461, u"Button", u"Record Remote desktop session", kCheck, 0, 14, 20, 220, 10},
    {6512, u"Button", u"Open Folder", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 14, 34, 80, 14},
    {6511, u"Static", u"OpenH264 Video Codec provided by Cisco Systems, Inc.", kChild | SS_LEFT,
     0, 14, 52, 220, 8},
    {6460, u"Button", u"Session Recording", kChild | BS_GROUPBOX, 0, 7, 7, 236, 60},
    {6368, u"Button", u"Lock Host keyboard and mouse", kCheck, 0, 14, 84, 220, 10},
    {6367, u"Button", u"Blank Host display", kCheck, 0, 14, 98, 220, 10},
    {6369, u"Button", u"Suspend other Guests from Connecting", kCheck, 0, 14, 112, 220, 10},
    {6381, u"Button", u"Actions on Host at connection", kChild | BS_GROUPBOX, 0, 7, 71, 236, 56},
};

constexpr ResDialog kDialogs[] = {
    {742, u"Actions", kPageStyle, 0, u"MS Shell Dlg", 8, 0, 0, 250, 134, kActionsItems,
     std::size(kActionsItems)},
    {747, u"Import Phonebook Records", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 300, 103,
     kImportItems, std::size(kImportItems)},
    {748, u"Phonebook Import Result", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 300, 161,
     kResultItems, std::size(kResultItems)},
    {749, u"Export Phonebook Records", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 300, 115,
     kExportItems, std::size(kExportItems)},
    {750, u"Phonebook Export Result", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 300, 161,
     kResultItems, std::size(kResultItems)},
};

// Ascending ids (the module sorts anyway; kept sorted for the reader).
constexpr ResString kEnglish[] = {
    {20057, u"Connection properties not found."},
    {20058, u"Could not load Connection properties."},
    {20059, u"Could not save Connection properties"},
    {20370, u"Error"},
    {20376, u"Connection properties"},
    {20377, u"Phonebook"},
    {40742, u"Actions"},
    {40747, u"Import Phonebook Records"},
    {40748, u"Phonebook Import Result"},
    {40749, u"Export Phonebook Records"},
    {40750, u"Phonebook Export Result"},
    {46367, u"Blank Host display"},
    {46368, u"Lock Host keyboard and mouse"},
    {46369, u"Suspend other Guests from Connecting"},
    {46381, u"Actions on Host at connection"},
    {46460, u"Session Recording"},
    {46461, u"Record Remote desktop session"},
    {46512, u"Open Folder"},
    {47126, u"CSV file to import:"},
    {47128, u"Browse ..."},
    {47129, u"Fields the CSV file leaves out are taken from these connection properties:"},
    {47130, u"Connection Properties ..."},
    {47135, u"Import"},
    {47137, u"Result:\n   Records imported: %d\n   Records failed: %d"},
    {47138, u"Result:\n   Records exported: %d\n   Records failed: %d"},
    {47160, u"Exporting folder:"},
    {47162, u"Export to CSV file:"},
    {47164, u"Select ..."},
    {47165, u"Exporting file:"},
    {47166, u"Include subfolders"},
    {47167, u"Export passwords"},
    {47170, u"Export"},
};

constexpr ResString kGerman[] = {
    {20057, u"Verbindungseigenschaften nicht gefunden."},
    {20058, u"Verbindungseigenschaften konnten nicht geladen werden."},
    {20059, u"Verbindungseigenschaften konnten nicht gespeichert werden"},
    {20370, u"Fehler"},
    {20376, u"Verbindungseigenschaften"},
    {20377, u"Telefonbuch"},
    {40742, u"Aktionen"},
    {40747, u"Telefonbucheinträge importieren"},
    {40748, u"Ergebnis des Telefonbuch-Imports"},
    {40749, u"Telefonbucheinträge exportieren"},
    {40750, u"Ergebnis des Telefonbuch-Exports"},
    {46367, u"Bildschirm des Hosts abdunkeln"},
    {46368, u"Tastatur und Maus des Hosts sperren"},
    {46369, u"Andere Guests an der Verbindung hindern"},
    {46381, u"Aktionen auf dem Host beim Verbinden"},
    {46460, u"Sitzungsaufzeichnung"},
    {46461, u"Remotedesktop-Sitzung aufzeichnen"},
    {46512, u"Ordner öffnen"},
    {47126, u"Zu importierende CSV-Datei:"},
    {47128, u"Durchsuchen ..."},
    {47129, u"Felder, die die CSV-Datei auslässt, kommen aus diesen Verbindungseigenschaften:"},
    {47130, u"Verbindungseigenschaften ..."},
    {47135, u"Importieren"},
    {47137, u"Ergebnis:\n   Importierte Einträge: %d\n   Fehlgeschlagene Einträge: %d"},
    {47138, u"Ergebnis:\n   Exportierte Einträge: %d\n   Fehlgeschlagene Einträge: %d"},
    {47160, u"Exportiere Ordner:"},
    {47162, u"In CSV-Datei exportieren:"},
    {47164, u"Auswählen ..."},
    {47165, u"Exportiere Datei:"},
    {47166, u"Unterordner einschließen"},
    {47167, u"Kennwörter exportieren"},
    {47170, u"Exportieren"},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, kDialogs, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> PhonebookTables() { return kTables; }

}  // namespace guest_res
