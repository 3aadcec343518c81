// The connection properties' Connection page: the Host, its communication profile, and
// the entry's description and comment.
//
// Every text comes from the records (control id + 40000, caption template id + 40000), so
// the template's own texts are only what shows before localisation.

#include <iterator>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using pgr::ui::ResString;

constexpr DWORD kConPageChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kConPageStyle = WS_CHILD | WS_CAPTION | DS_SETFONT;
constexpr DWORD kConPageEdit = kConPageChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kConPageLabel = kConPageChild | SS_LEFT | SS_NOPREFIX;

// ---- 737 -----------------------------------------------------------------------------------
// The frames come after what they hold: the first control of a template lies on top.
constexpr ResDialogItem kConnectionItems[] = {
    {6433, u"Static", u"Host name (Host ID, IP Address or computer name):", kConPageLabel, 0, 14,
     19, 222, 8},
    {6376, u"Edit", u"", kConPageEdit, 0, 14, 29, 222, 14},
    {6429, u"Static", u"Communication profile:", kConPageLabel, 0, 14, 48, 222, 8},
    {6359, u"ComboBox", nullptr,
     kConPageChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_SORT, 0, 14, 58, 222, 80},
    {6352, u"Button", u"Connection settings", kConPageChild | BS_GROUPBOX, 0, 7, 7, 236, 72},
    {6443, u"Static", u"Description:", kConPageLabel, 0, 14, 97, 222, 8},
    {6373, u"Edit", u"", kConPageEdit, 0, 14, 107, 222, 14},
    {6444, u"Static", u"Comment:", kConPageLabel, 0, 14, 126, 222, 8},
    {6372, u"Edit", u"",
     kConPageChild | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
         ES_WANTRETURN,
     0, 14, 136, 222, 36},
    {6392, u"Button", u"Information", kConPageChild | BS_GROUPBOX, 0, 7, 85, 236, 94},
};

constexpr ResDialog kConPageDialogs[] = {
    {737, u"Connection", kConPageStyle, 0, u"MS Shell Dlg", 8, 0, 0, 250, 186, kConnectionItems,
     std::size(kConnectionItems)},
};

constexpr ResString kConPageEnglish[] = {
    {20018,
     u"Unknown communication profile specified for Host in the phonebook: %s. Default "
     u"communication profile will be selected."},
    {40737, u"Connection"},
    {46352, u"Connection settings"},
    {46392, u"Information"},
    {46429, u"Communication profile:"},
    {46433, u"Host Name (Host ID, IP Address or computer name):"},
    {46443, u"Description:"},
    {46444, u"Comment:"},
};

constexpr ResString kConPageGerman[] = {
    {20018,
     u"Unbekanntes Kommunikationsprofil für den Host im Telefonbuch angegeben: %s. Das "
     u"Standard-Kommunikationsprofil wird ausgewählt."},
    {40737, u"Verbindung"},
    {46352, u"Verbindungseinstellungen"},
    {46392, u"Informationen"},
    {46429, u"Kommunikationsprofil:"},
    {46433, u"Hostname (Host-ID, IP-Adresse oder Computername):"},
    {46443, u"Beschreibung:"},
    {46444, u"Kommentar:"},
};

constexpr GroupTables kConPageTables[] = {
    {1033, kConPageEnglish, kConPageDialogs, {}},
    {1031, kConPageGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> ConPageTables() { return kConPageTables; }

}  // namespace guest_res
