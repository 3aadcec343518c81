// The start-up configuration download's progress and error windows.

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

// ---- 652: the download runs -----------------------------------------------------------------
constexpr ResDialogItem kProgressItems[] = {
    {6101, u"Static", u"Please wait while Guest is downloading configuration from Nimbara...",
     kChild | SS_LEFT, 0, 7, 7, 224, 24},
    {IDCANCEL, u"Button", u"Cancel", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 235, 7, 50, 14},
};

// ---- 653: the download failed ---------------------------------------------------------------
constexpr ResDialogItem kErrorItems[] = {
    {6311, u"Edit", u"", kChild | WS_TABSTOP | ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0, 7, 7,
     200, 47},
    {6312, u"Button", u"Try again", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 212, 7, 50, 14},
    {6313, u"Button", u"Continue", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 212, 25, 50, 14},
};

constexpr ResDialog kDialogs[] = {
    {652, u"Remote Desktop Guest", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 292, 46,
     kProgressItems, std::size(kProgressItems)},
    {653, u"Remote Desktop Guest", kDialogStyle, 0, u"MS Shell Dlg", 8, 0, 0, 269, 61,
     kErrorItems, std::size(kErrorItems)},
};

constexpr ResString kEnglish[] = {
    {11302, u"HTTP error %d."},
    {11303, u"Failed to download configuration from Nimbara: %s Please make sure that you have "
            u"internet access. If this error persists, please contact Pelgar support."},
    {11304, u"Unknown error."},
    {11305, u"Failed to download Nimbara configuration: An error occurred while parsing the "
            u"configuration (error code %d). Please contact Pelgar support."},
    {11306, u"Failed to download Nimbara configuration: An error occurred while saving the "
            u"configuration (error code %d). Please contact Pelgar support."},
    {11307, u"Failed to download Nimbara configuration (error code %d). Please contact Pelgar "
            u"support."},
    {11308, u"Failed to download configuration from Nimbara: The deployment configuration has "
            u"been deleted or is no longer active."},
    {40652, u"Remote Desktop Guest"},
    {40653, u"Remote Desktop Guest"},
    {46101, u"Please wait while Guest is downloading configuration from Nimbara..."},
    {46312, u"Try again"},
    {46313, u"Continue"},
};

// The windows' own texts come from the control-text records (40000 + id); the templates
// stay the English ones. "Cancel" is the common dialogs' 40002.
constexpr ResString kGerman[] = {
    {11302, u"HTTP-Fehler %d."},
    {11303, u"Die Konfiguration konnte nicht von Nimbara heruntergeladen werden: %s Bitte "
            u"vergewissern Sie sich, dass Sie Zugang zum Internet haben. Wenn der Fehler "
            u"weiterhin auftritt, wenden Sie sich bitte an den Pelgar-Support."},
    {11304, u"Unbekannter Fehler."},
    {11305, u"Die Nimbara-Konfiguration konnte nicht heruntergeladen werden: Beim Auswerten der "
            u"Konfiguration ist ein Fehler aufgetreten (Fehlercode %d). Bitte wenden Sie sich an "
            u"den Pelgar-Support."},
    {11306, u"Die Nimbara-Konfiguration konnte nicht heruntergeladen werden: Beim Speichern der "
            u"Konfiguration ist ein Fehler aufgetreten (Fehlercode %d). Bitte wenden Sie sich an "
            u"den Pelgar-Support."},
    {11307, u"Die Nimbara-Konfiguration konnte nicht heruntergeladen werden (Fehlercode %d). "
            u"Bitte wenden Sie sich an den Pelgar-Support."},
    {11308, u"Die Konfiguration konnte nicht von Nimbara heruntergeladen werden: Die "
            u"Bereitstellungskonfiguration wurde gel\u00f6scht oder ist nicht mehr aktiv."},
    {40652, u"Remote Desktop Guest"},
    {40653, u"Remote Desktop Guest"},
    {46101, u"Bitte warten Sie, w\u00e4hrend Guest die Konfiguration von Nimbara herunterl\u00e4dt..."},
    {46312, u"Wiederholen"},
    {46313, u"Fortfahren"},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, kDialogs, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> ConfigTables() { return kTables; }

}  // namespace guest_res
