// The action panes' own texts, context menus and row pictures: the notice and question
// texts of the pane base and the phonebook, the phonebook's column titles, the context
// menus 119 (the panes' common menu) and 122 (the phonebook's), and one picture per key
// bit and size from which the panes compose a row's picture.
//
// In both menus the entry at position 8 is the place of the "Run Script" submenu, which
// the panes fill with the script folder's files when they show the menu.

#include <array>
#include <cstddef>
#include <iterator>

#include "platform/ui/menu.h"
#include "products/winnt/guest/panes/pane_pictures.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/resources/guest_resources_actionpanes_art.h"

namespace guest_res {

namespace {

using pgr::ui::ResImage;
using pgr::ui::ResMenu;
using pgr::ui::ResMenuItem;
using pgr::ui::ResString;
namespace art = actionpanes_art;

#define PANE_PICTURE(id, name) {id, art::name, sizeof art::name}
// Pictures hold no text, so English carries them for every language.
constexpr ResImage kBitmaps[] = {
    PANE_PICTURE(pane_pictures::kPcSmall, kPcSmallPng),
    PANE_PICTURE(pane_pictures::kPcSmall + 1, kPcLargePng),
    PANE_PICTURE(pane_pictures::kPcSmall + 2, kPcExtraLargePng),
    PANE_PICTURE(pane_pictures::kDesktopSmall, kDesktopSmallPng),
    PANE_PICTURE(pane_pictures::kDesktopSmall + 1, kDesktopLargePng),
    PANE_PICTURE(pane_pictures::kDesktopSmall + 2, kDesktopExtraLargePng),
    PANE_PICTURE(pane_pictures::kTransferSmall, kTransferSmallPng),
    PANE_PICTURE(pane_pictures::kTransferSmall + 1, kTransferLargePng),
    PANE_PICTURE(pane_pictures::kTransferSmall + 2, kTransferExtraLargePng),
    PANE_PICTURE(pane_pictures::kChatSmall, kChatSmallPng),
    PANE_PICTURE(pane_pictures::kChatSmall + 1, kChatLargePng),
    PANE_PICTURE(pane_pictures::kChatSmall + 2, kChatExtraLargePng),
    PANE_PICTURE(pane_pictures::kFrameSmall, kFrameSmallPng),
    PANE_PICTURE(pane_pictures::kFrameSmall + 1, kFrameLargePng),
    PANE_PICTURE(pane_pictures::kFrameSmall + 2, kFrameExtraLargePng),
    PANE_PICTURE(pane_pictures::kManagementSmall, kManagementSmallPng),
    PANE_PICTURE(pane_pictures::kManagementSmall + 1, kManagementLargePng),
    PANE_PICTURE(pane_pictures::kManagementSmall + 2, kManagementExtraLargePng),
    PANE_PICTURE(pane_pictures::kInputSmall, kInputSmallPng),
    PANE_PICTURE(pane_pictures::kInputSmall + 1, kInputLargePng),
    PANE_PICTURE(pane_pictures::kInputSmall + 2, kInputExtraLargePng),
    PANE_PICTURE(pane_pictures::kNoticeSmall, kNoticeSmallPng),
    PANE_PICTURE(pane_pictures::kNoticeSmall + 1, kNoticeLargePng),
    PANE_PICTURE(pane_pictures::kNoticeSmall + 2, kNoticeExtraLargePng),
};
#undef PANE_PICTURE

constexpr ResString kStringsEn[] = {
    {20016, u"Are you sure you want to delete the Host entry?"},
    {20017, u"Could not delete Host entry.\nError = %d."},
    {20165, u"<Logged off>"},
    {20170, u"Please select the Hosts that you want to disconnect. Alternatively, chose 'Disconnect all' "
            u"from the 'Disconnect' submenu in the tool bar."},
    {20171, u"None of the selected Hosts have a connection."},
    {20213, u"Run Script"},
    {20214, u"<No scripts found>"},
    {20707, u"Description"},
    {20708, u"Comment"},
};

constexpr ResString kStringsDe[] = {
    {20016, u"Möchten Sie den Host-Eintrag wirklich löschen?"},
    {20017, u"Der Host-Eintrag konnte nicht gelöscht werden.\nFehler = %d."},
    {20165, u"<Abgemeldet>"},
    {20170, u"Bitte wählen Sie die Hosts aus, deren Verbindung Sie trennen möchten. Sie können auch "
            u"'Alle trennen' im Untermenü 'Trennen' der Symbolleiste wählen."},
    {20171, u"Keiner der ausgewählten Hosts hat eine Verbindung."},
    {20213, u"Skript ausführen"},
    {20214, u"<Keine Skripte gefunden>"},
    {20707, u"Beschreibung"},
    {20708, u"Kommentar"},
};

// ---- the menus ---------------------------------------------------------------------------------

constexpr ResMenuItem kExecuteEn[] = {
    {32887, u"Lock"}, {32885, u"Log off"}, {32886, u"Restart"}, {32884, u"Shut down"},
};
constexpr ResMenuItem kExecuteDe[] = {
    {32887, u"Sperren"}, {32885, u"Abmelden"}, {32886, u"Neu starten"}, {32884, u"Herunterfahren"},
};

// The Host commands both menus begin with; position 8 is the "Run Script" place.
constexpr std::array<ResMenuItem, 12> kHostItemsEn = {{
    {32850, u"Remote Desktop"},
    {32851, u"File Transfer"},
    {32852, u"Chat"},
    {32853, u"Remote Management"},
    {0, nullptr, MF_SEPARATOR},
    {32880, u"Collect Inventory"},
    {32881, u"Send Message"},
    {32882, u"Run Program"},
    {32889, u"Run Script"},
    {0, u"Execute Command", MF_POPUP, kExecuteEn, std::size(kExecuteEn)},
    {0, nullptr, MF_SEPARATOR},
    {30700, u"Disconnect"},
}};
constexpr std::array<ResMenuItem, 12> kHostItemsDe = {{
    {32850, u"Remote Desktop"},
    {32851, u"Dateiübertragung"},
    {32852, u"Chat"},
    {32853, u"Fernverwaltung"},
    {0, nullptr, MF_SEPARATOR},
    {32880, u"Inventar erfassen"},
    {32881, u"Nachricht senden"},
    {32882, u"Programm ausführen"},
    {32889, u"Skript ausführen"},
    {0, u"Befehl ausführen", MF_POPUP, kExecuteDe, std::size(kExecuteDe)},
    {0, nullptr, MF_SEPARATOR},
    {30700, u"Trennen"},
}};

template <std::size_t N, std::size_t M>
constexpr std::array<ResMenuItem, N + M> Join(const std::array<ResMenuItem, N>& head,
                                              const std::array<ResMenuItem, M>& tail) {
  std::array<ResMenuItem, N + M> items{};
  for (std::size_t i = 0; i < N; ++i) items[i] = head[i];
  for (std::size_t i = 0; i < M; ++i) items[N + i] = tail[i];
  return items;
}

constexpr auto kPaneItemsEn = Join(kHostItemsEn, std::array<ResMenuItem, 3>{{
    {0, nullptr, MF_SEPARATOR},
    {32856, u"Connection Properties"},
    {32857, u"Reset Connection Properties"},
}});
constexpr auto kPaneItemsDe = Join(kHostItemsDe, std::array<ResMenuItem, 3>{{
    {0, nullptr, MF_SEPARATOR},
    {32856, u"Verbindungseigenschaften"},
    {32857, u"Verbindungseigenschaften zurücksetzen"},
}});
// The phonebook keeps "Execute Command" beside the script submenu.
constexpr auto kPhoneBookItemsEn = Join(kHostItemsEn, std::array<ResMenuItem, 6>{{
    {0, nullptr, MF_SEPARATOR},
    {32856, u"Edit Host entry"},
    {0, nullptr, MF_SEPARATOR},
    {32860, u"Add Host entry"},
    {32861, u"Delete Host entry"},
    {32862, u"Create folder"},
}});
constexpr auto kPhoneBookItemsDe = Join(kHostItemsDe, std::array<ResMenuItem, 6>{{
    {0, nullptr, MF_SEPARATOR},
    {32856, u"Host-Eintrag bearbeiten"},
    {0, nullptr, MF_SEPARATOR},
    {32860, u"Host-Eintrag hinzufügen"},
    {32861, u"Host-Eintrag löschen"},
    {32862, u"Ordner erstellen"},
}});

constexpr ResMenuItem kPaneBarEn[] = {{0, u"Pane", MF_POPUP, kPaneItemsEn.data(), kPaneItemsEn.size()}};
constexpr ResMenuItem kPaneBarDe[] = {{0, u"Pane", MF_POPUP, kPaneItemsDe.data(), kPaneItemsDe.size()}};
constexpr ResMenuItem kPhoneBookBarEn[] = {
    {0, u"Phonebook", MF_POPUP, kPhoneBookItemsEn.data(), kPhoneBookItemsEn.size()}};
constexpr ResMenuItem kPhoneBookBarDe[] = {
    {0, u"Phonebook", MF_POPUP, kPhoneBookItemsDe.data(), kPhoneBookItemsDe.size()}};

constexpr ResMenu kMenusEn[] = {
    {119, kPaneBarEn, std::size(kPaneBarEn)},
    {122, kPhoneBookBarEn, std::size(kPhoneBookBarEn)},
};
constexpr ResMenu kMenusDe[] = {
    {119, kPaneBarDe, std::size(kPaneBarDe)},
    {122, kPhoneBookBarDe, std::size(kPhoneBookBarDe)},
};

constexpr GroupTables kTables[] = {
    {1033, kStringsEn, {}, kBitmaps, {}, kMenusEn},
    {1031, kStringsDe, {}, {}, {}, kMenusDe},
};

}  // namespace

std::span<const GroupTables> ActionPanesTables() { return kTables; }

}  // namespace guest_res
