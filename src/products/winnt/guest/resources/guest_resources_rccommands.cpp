// The remote-control window's menus (device buttons, execute command, recording, monitors,
// the device context menus) and the texts of its commands and Host-state messages.

#include <iterator>

#include "platform/ui/menu.h"
#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResMenu;
using pgr::ui::ResMenuItem;
using pgr::ui::ResString;

constexpr ResMenuItem kRcCmdSeparator{0, nullptr, MF_SEPARATOR};

// A menu bar holding one popup: the form every menu of the window has.
#define RCCMD_POPUP(items) \
  { 0, u"", MF_POPUP, items, std::size(items) }

// ---- English ----

constexpr ResMenuItem kRcCmdAndroidButtonsEn[] = {
    {30716, u"Home"},   {30717, u"Return"}, {30718, u"Menu"},      {30719, u"Tasks"},
    {30720, u"Search"}, {30729, u"Power"},  {30727, u"Volume up"}, {30728, u"Volume down"},
};
constexpr ResMenuItem kRcCmdWinCeButtonsEn[] = {
    {30721, u"Left menu"}, {30722, u"Right menu"}, {30723, u"Windows"},   {30724, u"Ok"},
    {30725, u"Call"},      {30726, u"Hang up"},    {30727, u"Volume up"}, {30728, u"Volume down"},
};
constexpr ResMenuItem kRcCmdOtherButtonsEn[] = {
    {30716, u"Home"},
    {30727, u"Volume up"},
    {30728, u"Volume down"},
};
constexpr ResMenuItem kRcCmdExecuteEn[] = {
    {32887, u"Lock"},
    {32885, u"Log off"},
    {32886, u"Restart"},
    {32884, u"Shut down"},
};
constexpr ResMenuItem kRcCmdRecordingEn[] = {
    {30733, u"Start recording"},
    {30734, u"Pause recording"},
    {30735, u"Stop recording"},
};
constexpr ResMenuItem kRcCmdMonitorsEn[] = {{32890, u"All monitors"}, kRcCmdSeparator};
constexpr ResMenuItem kRcCmdClipboardEn[] = {{30708, u"Send"}, {30709, u"Retrieve"}};

#define RCCMD_DEVICE_MENU_HEAD(buttons, clipboard, remote, transfer, chat, management, inventory, \
                               message, program, disconnect, buttonsText, clipboardText)          \
  {32850, remote}, {32851, transfer}, {32852, chat}, {32853, management}, kRcCmdSeparator,        \
      {32880, inventory}, {32881, message}, {32882, program}, kRcCmdSeparator,                    \
      {30700, disconnect}, kRcCmdSeparator,                                                       \
      {0, buttonsText, MF_POPUP, buttons, std::size(buttons)}, kRcCmdSeparator,                   \
      {0, clipboardText, MF_POPUP, clipboard, std::size(clipboard)}, kRcCmdSeparator

#define RCCMD_DEVICE_MENU_EN(buttons)                                                              \
  RCCMD_DEVICE_MENU_HEAD(buttons, kRcCmdClipboardEn, u"Remote Desktop", u"File Transfer", u"Chat", \
                         u"Remote Management", u"Collect Inventory", u"Send Message",              \
                         u"Run Program", u"Disconnect", u"Device buttons", u"Clipboard")

constexpr ResMenuItem kRcCmdAndroidMenuEn[] = {
    RCCMD_DEVICE_MENU_EN(kRcCmdAndroidButtonsEn),
    {32886, u"Restart"},
    kRcCmdSeparator,
    {30712, u"Suspend further connections"},
    {30703, u"Disconnect other Guests"},
};
constexpr ResMenuItem kRcCmdWinCeMenuEn[] = {
    RCCMD_DEVICE_MENU_EN(kRcCmdWinCeButtonsEn),
    {32886, u"Restart"},
    kRcCmdSeparator,
    {30712, u"Suspend further connections"},
    {30703, u"Disconnect other Guests"},
};
constexpr ResMenuItem kRcCmdOtherMenuEn[] = {
    RCCMD_DEVICE_MENU_EN(kRcCmdOtherButtonsEn),
    {30712, u"Suspend further connections"},
    {30703, u"Disconnect other Guests"},
};

constexpr ResMenuItem kRcCmdBar112En[] = {RCCMD_POPUP(kRcCmdAndroidButtonsEn)};
constexpr ResMenuItem kRcCmdBar113En[] = {RCCMD_POPUP(kRcCmdWinCeButtonsEn)};
constexpr ResMenuItem kRcCmdBar114En[] = {RCCMD_POPUP(kRcCmdOtherButtonsEn)};
constexpr ResMenuItem kRcCmdBar115En[] = {RCCMD_POPUP(kRcCmdExecuteEn)};
constexpr ResMenuItem kRcCmdBar116En[] = {RCCMD_POPUP(kRcCmdRecordingEn)};
constexpr ResMenuItem kRcCmdBar117En[] = {RCCMD_POPUP(kRcCmdMonitorsEn)};
constexpr ResMenuItem kRcCmdBar123En[] = {RCCMD_POPUP(kRcCmdAndroidMenuEn)};
constexpr ResMenuItem kRcCmdBar124En[] = {RCCMD_POPUP(kRcCmdWinCeMenuEn)};
constexpr ResMenuItem kRcCmdBar125En[] = {RCCMD_POPUP(kRcCmdOtherMenuEn)};

constexpr ResMenu kRcCmdMenusEn[] = {
    {112, kRcCmdBar112En, std::size(kRcCmdBar112En)},
    {113, kRcCmdBar113En, std::size(kRcCmdBar113En)},
    {114, kRcCmdBar114En, std::size(kRcCmdBar114En)},
    {115, kRcCmdBar115En, std::size(kRcCmdBar115En)},
    {116, kRcCmdBar116En, std::size(kRcCmdBar116En)},
    {117, kRcCmdBar117En, std::size(kRcCmdBar117En)},
    {123, kRcCmdBar123En, std::size(kRcCmdBar123En)},
    {124, kRcCmdBar124En, std::size(kRcCmdBar124En)},
    {125, kRcCmdBar125En, std::size(kRcCmdBar125En)},
};

constexpr ResString kRcCmdStringsEn[] = {
    {11080,
     u"In order to use the blank screen feature a Pelgar monitor driver needs to be installed on "
     u"the Host machine. Are you sure you want to install it? The installation will take a few "
     u"moments to complete."},
    {11082, u"Failed blanking screen."},
    {11083, u"WARNING: The Host screen is no longer blanked."},
    {11085, u"Failed unblanking screen."},
    {11087, u"Successfully installed blanking support driver on Host."},
    {11088, u"Failed installing screen blanking support driver on Host."},
    {13622, u"Elevation failed"},
    {13623, u"Could not elevate Host"},
    {13624, u"Could not elevate Host: The specified user account is not an administrator."},
    {13625, u"Could not elevate Host: Admin username or password wrong."},
    {13630, u"Resume recording"},
    {13632, u"Could not change the session recording state."},
    {20183, u"Monitor %d"},
    {20184, u"Primary"},
    {20245, u"Failed to start clipboard transfer. The clipboard content may be too large."},
    {20379, u"Confirm"},
};

// ---- German ----

constexpr ResMenuItem kRcCmdAndroidButtonsDe[] = {
    {30716, u"Startseite"}, {30717, u"Zur\u00fcck"}, {30718, u"Men\u00fc"}, {30719, u"Aufgaben"},
    {30720, u"Suchen"},     {30729, u"Ein/Aus"},     {30727, u"Lauter"},    {30728, u"Leiser"},
};
constexpr ResMenuItem kRcCmdWinCeButtonsDe[] = {
    {30721, u"Linkes Men\u00fc"}, {30722, u"Rechtes Men\u00fc"},
    {30723, u"Windows"},          {30724, u"OK"},
    {30725, u"Anrufen"},          {30726, u"Auflegen"},
    {30727, u"Lauter"},           {30728, u"Leiser"},
};
constexpr ResMenuItem kRcCmdOtherButtonsDe[] = {
    {30716, u"Startseite"},
    {30727, u"Lauter"},
    {30728, u"Leiser"},
};
constexpr ResMenuItem kRcCmdExecuteDe[] = {
    {32887, u"Sperren"},
    {32885, u"Abmelden"},
    {32886, u"Neu starten"},
    {32884, u"Herunterfahren"},
};
constexpr ResMenuItem kRcCmdRecordingDe[] = {
    {30733, u"Aufzeichnung starten"},
    {30734, u"Aufzeichnung anhalten"},
    {30735, u"Aufzeichnung beenden"},
};
constexpr ResMenuItem kRcCmdMonitorsDe[] = {{32890, u"Alle Monitore"}, kRcCmdSeparator};
constexpr ResMenuItem kRcCmdClipboardDe[] = {{30708, u"Senden"}, {30709, u"Abrufen"}};

#define RCCMD_DEVICE_MENU_DE(buttons)                                                             \
  RCCMD_DEVICE_MENU_HEAD(buttons, kRcCmdClipboardDe, u"Remote-Desktop", u"Datei\u00fcbertragung", \
                         u"Chat", u"Fernverwaltung", u"Inventar erfassen", u"Nachricht senden",   \
                         u"Programm ausf\u00fchren", u"Trennen", u"Ger\u00e4tetasten",            \
                         u"Zwischenablage")

constexpr ResMenuItem kRcCmdAndroidMenuDe[] = {
    RCCMD_DEVICE_MENU_DE(kRcCmdAndroidButtonsDe),
    {32886, u"Neu starten"},
    kRcCmdSeparator,
    {30712, u"Weitere Verbindungen unterbinden"},
    {30703, u"Andere Guests trennen"},
};
constexpr ResMenuItem kRcCmdWinCeMenuDe[] = {
    RCCMD_DEVICE_MENU_DE(kRcCmdWinCeButtonsDe),
    {32886, u"Neu starten"},
    kRcCmdSeparator,
    {30712, u"Weitere Verbindungen unterbinden"},
    {30703, u"Andere Guests trennen"},
};
constexpr ResMenuItem kRcCmdOtherMenuDe[] = {
    RCCMD_DEVICE_MENU_DE(kRcCmdOtherButtonsDe),
    {30712, u"Weitere Verbindungen unterbinden"},
    {30703, u"Andere Guests trennen"},
};

constexpr ResMenuItem kRcCmdBar112De[] = {RCCMD_POPUP(kRcCmdAndroidButtonsDe)};
constexpr ResMenuItem kRcCmdBar113De[] = {RCCMD_POPUP(kRcCmdWinCeButtonsDe)};
constexpr ResMenuItem kRcCmdBar114De[] = {RCCMD_POPUP(kRcCmdOtherButtonsDe)};
constexpr ResMenuItem kRcCmdBar115De[] = {RCCMD_POPUP(kRcCmdExecuteDe)};
constexpr ResMenuItem kRcCmdBar116De[] = {RCCMD_POPUP(kRcCmdRecordingDe)};
constexpr ResMenuItem kRcCmdBar117De[] = {RCCMD_POPUP(kRcCmdMonitorsDe)};
constexpr ResMenuItem kRcCmdBar123De[] = {RCCMD_POPUP(kRcCmdAndroidMenuDe)};
constexpr ResMenuItem kRcCmdBar124De[] = {RCCMD_POPUP(kRcCmdWinCeMenuDe)};
constexpr ResMenuItem kRcCmdBar125De[] = {RCCMD_POPUP(kRcCmdOtherMenuDe)};

constexpr ResMenu kRcCmdMenusDe[] = {
    {112, kRcCmdBar112De, std::size(kRcCmdBar112De)},
    {113, kRcCmdBar113De, std::size(kRcCmdBar113De)},
    {114, kRcCmdBar114De, std::size(kRcCmdBar114De)},
    {115, kRcCmdBar115De, std::size(kRcCmdBar115De)},
    {116, kRcCmdBar116De, std::size(kRcCmdBar116De)},
    {117, kRcCmdBar117De, std::size(kRcCmdBar117De)},
    {123, kRcCmdBar123De, std::size(kRcCmdBar123De)},
    {124, kRcCmdBar124De, std::size(kRcCmdBar124De)},
    {125, kRcCmdBar125De, std::size(kRcCmdBar125De)},
};

constexpr ResString kRcCmdStringsDe[] = {
    {11080,
     u"F\u00fcr das Abdunkeln des Bildschirms muss ein Pelgar-Monitortreiber auf dem Host-Rechner "
     u"installiert werden. M\u00f6chten Sie ihn wirklich installieren? Die Installation dauert "
     u"einige Augenblicke."},
    {11082, u"Der Bildschirm konnte nicht abgedunkelt werden."},
    {11083, u"WARNUNG: Der Host-Bildschirm ist nicht mehr abgedunkelt."},
    {11085, u"Die Abdunkelung des Bildschirms konnte nicht aufgehoben werden."},
    {11087, u"Der Treiber zum Abdunkeln des Bildschirms wurde auf dem Host installiert."},
    {11088,
     u"Der Treiber zum Abdunkeln des Bildschirms konnte auf dem Host nicht installiert werden."},
    {13622, u"Rechteerh\u00f6hung fehlgeschlagen"},
    {13623, u"Die Rechte auf dem Host konnten nicht erh\u00f6ht werden"},
    {13624,
     u"Die Rechte auf dem Host konnten nicht erh\u00f6ht werden: Das angegebene Benutzerkonto ist "
     u"kein Administrator."},
    {13625,
     u"Die Rechte auf dem Host konnten nicht erh\u00f6ht werden: Administrator-Benutzername oder "
     u"Kennwort falsch."},
    {13630, u"Aufzeichnung fortsetzen"},
    {13632, u"Der Aufzeichnungsstatus der Sitzung konnte nicht ge\u00e4ndert werden."},
    {20183, u"Monitor %d"},
    {20184, u"Hauptmonitor"},
    {20245,
     u"Die \u00dcbertragung der Zwischenablage konnte nicht gestartet werden. Der Inhalt der "
     u"Zwischenablage ist m\u00f6glicherweise zu gro\u00df."},
    {20379, u"Best\u00e4tigen"},
};

#undef RCCMD_DEVICE_MENU_DE
#undef RCCMD_DEVICE_MENU_EN
#undef RCCMD_DEVICE_MENU_HEAD
#undef RCCMD_POPUP

constexpr GroupTables kRcCmdTables[] = {
    {1033, kRcCmdStringsEn, {}, {}, {}, kRcCmdMenusEn},
    {1031, kRcCmdStringsDe, {}, {}, {}, kRcCmdMenusDe},
};

}  // namespace

std::span<const GroupTables> RcCommandsTables() { return kRcCmdTables; }

}  // namespace guest_res
