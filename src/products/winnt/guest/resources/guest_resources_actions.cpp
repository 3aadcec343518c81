// Further actions on Hosts: the status rows of a running action and the send-message
// editor's template and texts.

#include <iterator>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/richedit_types.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using pgr::ui::ResString;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// A sizeable window: the editor fills it.
constexpr DWORD kEditorStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX |
    DS_SETFONT;

// ---- 655: the send-message editor -----------------------------------------------------------
constexpr ResDialogItem kMessageItems[] = {
    {4081, MSFTEDIT_CLASS, u"",
     kChild | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
     0, 0, 0, 320, 180},
};

constexpr ResDialog kDialogs[] = {
    {655, u"Compose new message", kEditorStyle, 0, u"MS Shell Dlg", 8, 0, 0, 320, 180,
     kMessageItems, std::size(kMessageItems)},
};

// Ascending ids (the module sorts anyway; kept sorted for the reader).
constexpr ResString kEnglish[] = {
    {20078, u"Compose new message"},
    {20080, u"Sending..."},
    {20081, u"Retrieving..."},
    {20082, u"Run Program..."},
    {20083, u"Launching..."},
    {20084, u"Executing..."},
    {20085, u"Cancelled"},
    {20098, u"Unable to save message to temporary file."},
    {20099, u"Error saving message. Verify that the file name is valid and whether you have access "
            u"to write to the folder you chose."},
    {20384, u"Send message"},
    {20602, u"All files|*.*|Rich Text Format|*.rtf|Plain Text Files|*.txt|"},
};

constexpr ResString kGerman[] = {
    {20078, u"Neue Nachricht verfassen"},
    {20080, u"Wird gesendet..."},
    {20081, u"Wird abgerufen..."},
    {20082, u"Programm ausf\u00fchren..."},
    {20083, u"Wird gestartet..."},
    {20084, u"Wird ausgef\u00fchrt..."},
    {20085, u"Abgebrochen"},
    {20098, u"Die Nachricht konnte nicht in einer tempor\u00e4ren Datei gespeichert werden."},
    {20099, u"Fehler beim Speichern der Nachricht. Pr\u00fcfen Sie, ob der Dateiname g\u00fcltig ist "
            u"und ob Sie in den gew\u00e4hlten Ordner schreiben d\u00fcrfen."},
    {20384, u"Nachricht senden"},
    {20602, u"Alle Dateien|*.*|Rich Text Format|*.rtf|Textdateien|*.txt|"},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, kDialogs, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> ActionsTables() { return kTables; }

}  // namespace guest_res
