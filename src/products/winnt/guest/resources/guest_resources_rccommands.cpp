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

constexpr ResMenuItem kRcSeparator{0, nullptr, MF_SEPARATOR};

// A menu bar holding one popup: the form every menu of the window has.
#define RC_POPUP(items) {0, u"", MF_POPUP, items, std::size(items)}

// ---- English ----

constexpr ResMenuItem kRcAndroidButtonsEn[] = {
    {30716, u"Home"},  {30717, u"Return"},    {30718, u"Menu"},        {30719, u"Tasks"},
    {30720, u"Search"}, {30729, u"Power"},    {30727, u"Volume up"},   {30728, u"Volume down"},
};
constexpr ResMenuItem kRcWinCeButtonsEn[] = {
    {30721, u"Left menu"}, {30722, u"Right menu"}, {30723, u"Windows"},   {30724, u"Ok"},
    {30725, u"Call"},      {30726, u"Hang up"},    {30727, u"Volume up"}, {30728, u"Volume down"},
};
constexpr ResMenuItem kRcOtherButtonsEn[] = {
    {30716, u"Home"}, {30727, u"Volume up"}, {30728, u"Volume down"},
};
constexpr ResMenuItem kRcExecuteEn[] = {
    {32887, u"Lock"}, {32885, u"Log off"}, {32886, u"Restart"}, {32884, u"Shut down"},
};
constexpr ResMenuItem kRcRecordingEn[] = {
    {30733, u"Start recording"}, {30734, u"Pause recording"}, {30735, u"Stop recording"},
};
constexpr ResMenuItem kRcMonitorsEn[] = {{32890, u"All monitors"}, kRcSeparator};
constexpr ResMenuItem kRcClipboardEn[] = {{30708, u"Send"}, {30709, u"Retrieve"}};

#define RC_DEVICE_MENU_HEAD(buttons, clipboard, remote, transfer, chat, management, inventory, \
                            message, program, disconnect, buttonsText, clipboardText)          \
  {32850, remote}, {32851, transfer}, {32852, chat}, {32853, management}, kRcSeparator,          \
      {32880, inventory}, {32881, message}, {32882, program}, kRcSeparator,                     \
      {30700, disconnect}, kRcSeparator,                                        \
      {0, buttonsText, MF_POPUP, buttons, std::size(buttons)}, kRcSeparator,                    \
      {0, clipboardText, MF_POPUP, clipboard, std::size(clipboard)}, kRcSeparator

#define RC_DEVICE_MENU_EN(buttons)                                                              \
  RC_DEVICE_MENU_HEAD(buttons, kRcClipboardEn, u"Remote Desktop", u"File Transfer", u"Chat",     \
                      u"Remote Management", u"Collect Inventory", u"Send Message",              \
                      u"Run Program", u"Disconnect", u"Device buttons", u"Clipboard")

constexpr ResMenuItem kRcAndroidMenuEn[] = {
    RC_DEVICE_MENU_EN(kRcAndroidButtonsEn), {32886, u"Restart"}, kRcSeparator,
    {30712, u"Suspend further connections"}, {30703, u"Disconnect other Guests"},
};
constexpr ResMenuItem kRcWinCeMenuEn[] = {
    RC_DEVICE_MENU_EN(kRcWinCeButtonsEn), {32886, u"Restart"}, kRcSeparator,
    {30712, u"Suspend further connections"}, {30703, u"Disconnect other Guests"},
};
constexpr ResMenuItem kRcOtherMenuEn[] = {
    RC_DEVICE_MENU_EN(kRcOtherButtonsEn),
    {30712, u"Suspend further connections"}, {30703, u"Disconnect other Guests"},
};

constexpr ResMenuItem kRcBar112En[] = {RC_POPUP(kRcAndroidButtonsEn)};
constexpr ResMenuItem kRcBar113En[] = {RC_POPUP(kRcWinCeButtonsEn)};
constexpr ResMenuItem kRcBar114En[] = {RC_POPUP(kRcOtherButtonsEn)};
constexpr ResMenuItem kRcBar115En[] = {RC_POPUP(kRcExecuteEn)};
constexpr ResMenuItem kRcBar116En[] = {RC_POPUP(kRcRecordingEn)};
constexpr ResMenuItem kRcBar117En[] = {RC_POPUP(kRcMonitorsEn)};
constexpr ResMenuItem kRcBar123En[] = {RC_POPUP(kRcAndroidMenuEn)};
constexpr ResMenuItem kRcBar124En[] = {RC_POPUP(kRcWinCeMenuEn)};
constexpr ResMenuItem kRcBar125En[] = {RC_POPUP(kRcOtherMenuEn)};

constexpr ResMenu kRcMenusEn[] = {
    {112, kRcBar112En, std::size(kRcBar112En)}, {113, kRcBar113En, std::size(kRcBar113En)},
    {114, kRcBar114En, std::size(kRcBar114En)}, {115, kRcBar115En, std::size(kRcBar115En)},
    {116, kRcBar116En, std::size(kRcBar116En)}, {117, kRcBar117En, std::size(kRcBar117En)},
    {123, kRcBar123En, std::size(kRcBar123En)}, {124, kRcBar124En, std::size(kRcBar124En)},
    {125, kRcBar125En, std::size(kRcBar125En)},
};

constexpr ResString kRcStringsEn[] = {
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

constexpr ResMenuItem kRcAndroidButtonsDe[] = {
    {30716, u"Startseite"}, {30717, u"Zur\u00fcck"}, {30718, u"Men\u00fc"},  {30719, u"Aufgaben"},
    {30720, u"Suchen"},     {30729, u"Ein/Aus"},     {30727, u"Lauter"},     {30728, u"Leiser"},
};
constexpr ResMenuItem kRcWinCeButtonsDe[] = {
    {30721, u"Linkes Men\u00fc"}, {30722, u"Rechtes Men\u00fc"}, {30723, u"Windows"},
    {30724, u"OK"},               {30725, u"Anrufen"},           {30726, u"Auflegen"},
    {30727, u"Lauter"},           {30728, u"Leiser"},
};
constexpr ResMenuItem kRcOtherButtonsDe[] = {
    {30716, u"Startseite"}, {30727, u"Lauter"}, {30728, u"Leiser"},
};
constexpr ResMenuItem kRcExecuteDe[] = {
    {32887, u"Sperren"}, {32885, u"Abmelden"}, {32886, u"Neu starten"}, {32884, u"Herunterfahren"},
};
constexpr ResMenuItem kRcRecordingDe[] = {
    {30733, u"Aufzeichnung starten"},
    {30734, u"Aufzeichnung anhalten"},
    {30735, u"Aufzeichnung beenden"},
};
constexpr ResMenuItem kRcMonitorsDe[] = {{32890, u"Alle Monitore"}, kRcSeparator};
constexpr ResMenuItem kRcClipboardDe[] = {{30708, u"Senden"}, {30709, u"Abrufen"}};

#define RC_DEVICE_MENU_DE(buttons)                                                              \
  RC_DEVICE_MENU_HEAD(buttons, kRcClipboardDe, u"Remote-Desktop", u"Datei\u00fcbertragung",      \
                      u"Chat", u"Fernverwaltung", u"Inventar erfassen", u"Nachricht senden",    \
                      u"Programm ausf\u00fchren", u"Trennen", u"Ger\u00e4tetasten",             \
                      u"Zwischenablage")

constexpr ResMenuItem kRcAndroidMenuDe[] = {
    RC_DEVICE_MENU_DE(kRcAndroidButtonsDe), {32886, u"Neu starten"}, kRcSeparator,
    {30712, u"Weitere Verbindungen unterbinden"}, {30703, u"Andere Guests trennen"},
};
constexpr ResMenuItem kRcWinCeMenuDe[] = {
    RC_DEVICE_MENU_DE(kRcWinCeButtonsDe), {32886, u"Neu starten"}, kRcSeparator,
    {30712, u"Weitere Verbindungen unterbinden"}, {30703, u"Andere Guests trennen"},
};
constexpr ResMenuItem kRcOtherMenuDe[] = {
    RC_DEVICE_MENU_DE(kRcOtherButtonsDe),
    {30712, u"Weitere Verbindungen unterbinden"}, {30703, u"Andere Guests trennen"},
};

constexpr ResMenuItem kRcBar112De[] = {RC_POPUP(kRcAndroidButtonsDe)};
constexpr ResMenuItem kRcBar113De[] = {RC_POPUP(kRcWinCeButtonsDe)};
constexpr ResMenuItem kRcBar114De[] = {RC_POPUP(kRcOtherButtonsDe)};
constexpr ResMenuItem kRcBar115De[] = {RC_POPUP(kRcExecuteDe)};
constexpr ResMenuItem kRcBar116De[] = {RC_POPUP(kRcRecordingDe)};
constexpr ResMenuItem kRcBar117De[] = {RC_POPUP(kRcMonitorsDe)};
constexpr ResMenuItem kRcBar123De[] = {RC_POPUP(kRcAndroidMenuDe)};
constexpr ResMenuItem kRcBar124De[] = {RC_POPUP(kRcWinCeMenuDe)};
constexpr ResMenuItem kRcBar125De[] = {RC_POPUP(kRcOtherMenuDe)};

constexpr ResMenu kRcMenusDe[] = {
    {112, kRcBar112De, std::size(kRcBar112De)}, {113, kRcBar113De, std::size(kRcBar113De)},
    {114, kRcBar114De, std::size(kRcBar114De)}, {115, kRcBar115De, std::size(kRcBar115De)},
    {116, kRcBar116De, std::size(kRcBar116De)}, {117, kRcBar117De, std::size(kRcBar117De)},
    {123, kRcBar123De, std::size(kRcBar123De)}, {124, kRcBar124De, std::size(kRcBar124De)},
    {125, kRcBar125De, std::size(kRcBar125De)},
};

constexpr ResString kRcStringsDe[] = {
    {11080,
     u"F\u00fcr das Abdunkeln des Bildschirms muss ein Pelgar-Monitortreiber auf dem Host-Rechner "
     u"installiert werden. M\u00f6chten Sie ihn wirklich installieren? Die Installation dauert "
     u"einige Augenblicke."},
    {11082, u"Der Bildschirm konnte nicht abgedunkelt werden."},
    {11083, u"WARNUNG: Der Host-Bildschirm ist nicht mehr abgedunkelt."},
    {11085, u"Die Abdunkelung des Bildschirms konnte nicht aufgehoben werden."},
    {11087, u"Der Treiber zum Abdunkeln des Bildschirms wurde auf dem Host installiert."},
    {11088, u"Der Treiber zum Abdunkeln des Bildschirms konnte auf dem Host nicht installiert werden."},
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

#undef RC_DEVICE_MENU_DE
#undef RC_DEVICE_MENU_EN
#undef RC_DEVICE_MENU_HEAD
#undef RC_POPUP

constexpr GroupTables kRcTables[] = {
    {1033, kRcStringsEn, {}, {}, {}, kRcMenusEn},
    {1031, kRcStringsDe, {}, {}, {}, kRcMenusDe},
};

}  // namespace

std::span<const GroupTables> RcCommandsTables() { return kRcTables; }

}  // namespace guest_res
