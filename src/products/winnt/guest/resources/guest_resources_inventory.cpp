// The inventory panes' texts: the attribute labels their columns show (the others are
// made from the schema's names), the drive types, the vPro states and the messages.

#include <iterator>

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResString;

// Ascending ids (the module sorts anyway; kept sorted for the reader).
constexpr ResString kEnglish[] = {
    {11500, u"No inventory scans"},
    {11501, u"Operating systems"},
    {11502, u"Other"},
    {11503, u"Unknown "},
    {12001, u"Select a subcategory"},
    {12601, u"Date"},
    {12607, u"Computer Name"},
    {12608, u"OS Name"},
    {12610, u"OS Version"},
    {12612, u"OS Service Pack"},
    {12619, u"System Model"},
    {12637, u"Memory Physical Total"},
    {12638, u"Memory Physical Available"},
    {12673, u"Name"},
    {12674, u"Date"},
    {12675, u"Version"},
    {12676, u"Build"},
    {12677, u"Publisher"},
    {12678, u"Product ID"},
    {12679, u"Path"},
    {12680, u"Name"},
    {12681, u"Date"},
    {12682, u"Description"},
    {12683, u"Service Pack"},
    {12684, u"Name"},
    {12689, u"Label"},
    {12703, u"Size"},
    {12704, u"Available"},
    {12705, u"Available %"},
    {12726, u"Mode/Format"},
    {12739, u"Type Code"},
    {12743, u"Name"},
    {12746, u"Value"},
    {12797, u"Application Package"},
    {13402, u"Enabled"},
    {13403, u"Available but cannot detect whether it is enabled or not"},
    {13404, u"Not available"},
    {13405, u"Disabled or not available"},
    {13406, u"Detection failed"},
    {13419, u"CD-ROM/DVD"},
    {13420, u"Fixed"},
    {13421, u"Removable"},
    {13422, u"Remote"},
    {13423, u"RAM"},
    {13424, u"Unknown"},
    {13429, u"Process failed"},
    {20087, u"The inventory file could not be read."},
};

constexpr ResString kGerman[] = {
    {11500, u"Keine Inventarscans"},
    {11501, u"Betriebssysteme"},
    {11502, u"Andere"},
    {11503, u"Unbekannt "},
    {12001, u"W\u00e4hlen Sie eine Unterkategorie"},
    {12601, u"Datum"},
    {12607, u"Computername"},
    {12608, u"Betriebssystem"},
    {12610, u"Betriebssystemversion"},
    {12612, u"Service Pack"},
    {12619, u"Systemmodell"},
    {12637, u"Physischer Speicher gesamt"},
    {12638, u"Physischer Speicher verf\u00fcgbar"},
    {12673, u"Name"},
    {12674, u"Datum"},
    {12675, u"Version"},
    {12676, u"Build"},
    {12677, u"Herausgeber"},
    {12678, u"Produkt-ID"},
    {12679, u"Pfad"},
    {12680, u"Name"},
    {12681, u"Datum"},
    {12682, u"Beschreibung"},
    {12683, u"Service Pack"},
    {12684, u"Name"},
    {12689, u"Bezeichnung"},
    {12703, u"Gr\u00f6\u00dfe"},
    {12704, u"Verf\u00fcgbar"},
    {12705, u"Verf\u00fcgbar %"},
    {12726, u"Modus/Format"},
    {12739, u"Typcode"},
    {12743, u"Name"},
    {12746, u"Wert"},
    {12797, u"Anwendungspaket"},
    {13402, u"Aktiviert"},
    {13403, u"Verf\u00fcgbar, Aktivierung nicht feststellbar"},
    {13404, u"Nicht verf\u00fcgbar"},
    {13405, u"Deaktiviert oder nicht verf\u00fcgbar"},
    {13406, u"Erkennung fehlgeschlagen"},
    {13419, u"CD-ROM/DVD"},
    {13420, u"Fest"},
    {13421, u"Wechselmedium"},
    {13422, u"Netzwerk"},
    {13423, u"RAM"},
    {13424, u"Unbekannt"},
    {13429, u"Vorgang fehlgeschlagen"},
    {20087, u"Die Inventardatei konnte nicht gelesen werden."},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, {}, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> InventoryTables() { return kTables; }

}  // namespace guest_res
