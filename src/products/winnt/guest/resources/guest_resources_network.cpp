// The network pane's own texts: the "all computers" group, the search cue and the
// operating-system column, and the buttons' tips (string id = control id).

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResString;

constexpr ResString kEnglish[] = {
    {6218, u"Refresh domain, group and computer lists"},
    {6221, u"Toggle list view between large icons, small icons and detail view"},
    {20178, u"Search"},
    {20241, u"<All>"},
    {20706, u"Operating system"},
};

constexpr ResString kGerman[] = {
    {6218, u"Domänen-, Gruppen- und Computerlisten aktualisieren"},
    {6221, u"Listenansicht zwischen großen Symbolen, kleinen Symbolen und Details umschalten"},
    {20178, u"Suchen"},
    {20241, u"<Alle>"},
    {20706, u"Betriebssystem"},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, {}, {}, {}, {}},
    {1031, kGerman, {}, {}, {}, {}},
};

}  // namespace

std::span<const GroupTables> NetworkTables() { return kTables; }

}  // namespace guest_res
