// What the main window tells the operator about a connection's control: session ends and
// losses, encryption and credential failures, logon retries, the wait window's progress
// texts, skin downloads, the "Connection Failed" reports and the inventory rows of a
// multi-Host operation.

#include <iterator>

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResString;

// Ascending ids (the module sorts anyway; kept sorted for the reader).
constexpr ResString kEnglish[] = {
    {11053, u"Could not connect to: %s \nPlease make sure that the address or name is valid."},
    {11054, u"Could not connect to: %s \nInvalid parameters."},
    {11055, u"Could not connect to: %s \nHost has too many sessions."},
    {11056, u"No session is active for %s. It is required that there is at least one running "
            u"session."},
    {11058, u"%s doesn't allow or support the requested session."},
    {11059, u"%s is busy. Another request might be executing."},
    {11062, u"Could not connect to: %s \nConnection failed with error code 0x%lX."},
    {11064, u"Could not start Quiven connection. The Connection ID %s is invalid. Try to enter "
            u"it again."},
    {11065, u"Could not connect to: %s \nThe address could not be reached. A firewall may block "
            u"the connection to the Nimbara connection servers: the outbound ports 80 or 1970 "
            u"must be open."},
    {11066, u"Could not connect to: %s \nThe Host could not be reached through the Nimbara "
            u"connection servers. Verify that the Host is running and that its firewall lets it "
            u"reach the connection servers (ports 80, 443 and 1970). A Host with push "
            u"notifications may be tried again."},
    {20004, u"Session to %s lost."},
    {20005, u"Session to %s ended by Host."},
    {20006, u"Session to %s ended by Host.\r\nThe Host is already connected and doesn't allow "
            u"further connections."},
    {20007, u"Too many erroneous passwords have been entered for %s."},
    {20008, u"Invalid password has been entered. Connection to %s will be terminated."},
    {20009, u"Downloading skin ..."},
    {20010, u"Skin downloaded"},
    {20011, u"Failed to download skin."},
    {20012, u"Failed to read skin from disk. Verify the skin folder in Configuration > Skins."},
    {20023, u"Could not establish connection to %s.\r\nVerify the Host is running and doesn't "
            u"show error messages."},
    {20024, u"Could not connect to %s.\r\nThe Host doesn't allow Classic encryption. Select a "
            u"higher encryption level in Connection Properties."},
    {20027, u"Could not connect to %s.\r\nThe Guest and the Host could not agree on a common "
            u"encryption level. None of the encryption levels enabled on this Guest are enabled "
            u"on the Host."},
    {20065, u"The log on credentials were incorrect. Please try to log on again."},
    {20066, u"The log on credentials were incorrect. The session has been terminated."},
    {20067, u"The log on process return an error 0x%x. Please try to log on again."},
    {20070, u"The Nimbara configuration on the Host is incomplete."},
    {20071, u"The Host itself could not be authorized by Nimbara. Please verify Nimbara "
            u"credentials on Host."},
    {20072, u"The Host failed to connect to Nimbara for authentication."},
    {20073, u"The Host failed to establish a secured connection to Nimbara."},
    {20074, u"The Host is disabled in Nimbara. Contact your Nimbara domain administrator."},
    {20075, u"Failed to connect to Nimbara Device Access Control. If the problem persists "
            u"please contact Pelgar support."},
    {20086, u"Retrieving %ld:%ld"},
    {20180, u"%s"},
    {20301, u"Try again?"},
    {20321, u"Could not log on to Nimbara."},
    {20340, u"Access denied by user on %s."},
    {20374, u"Confirm Access"},
    {20380, u"Connection Failed"},
    {20401, u"Connecting\r\n\r\nPlease wait"},
    {20402, u"Connected"},
    {20403, u"Disconnecting\r\n\r\nPlease wait"},
    {20404, u"Closing\r\n\r\nPlease wait"},
    {20405, u"Authenticating connection on connection server\r\n\r\nPlease wait"},
    {23041, u"Could not connect to: %s \nThe Guest app you are using must be update. Please "
            u"update the Guest app from the source you originally got it from, e.g. the 'Manage "
            u"Devices > Deployment' page in Nimbara."},
    {23151, u"Failed."},
    {23165, u"Failed, could not retrieve inventory."},
    {23166, u"Failed, could not save inventory file on Guest: 0x%lX."},
};

constexpr ResString kGerman[] = {
    {11053, u"Verbindung zu %s nicht m\u00f6glich.\nBitte pr\u00fcfen Sie, ob die Adresse oder "
            u"der Name g\u00fcltig ist."},
    {11054, u"Verbindung zu %s nicht m\u00f6glich.\nUng\u00fcltige Parameter."},
    {11055, u"Verbindung zu %s nicht m\u00f6glich.\nDer Host hat zu viele Sitzungen."},
    {11056, u"F\u00fcr %s ist keine Sitzung aktiv. Es muss mindestens eine Sitzung laufen."},
    {11058, u"%s erlaubt oder unterst\u00fctzt die angeforderte Sitzung nicht."},
    {11059, u"%s ist besch\u00e4ftigt. M\u00f6glicherweise wird gerade eine andere Anfrage "
            u"ausgef\u00fchrt."},
    {11062, u"Verbindung zu %s nicht m\u00f6glich.\nDie Verbindung ist mit dem Fehlercode "
            u"0x%lX fehlgeschlagen."},
    {11064, u"Die Quiven-Verbindung konnte nicht gestartet werden. Die Verbindungs-ID %s ist "
            u"ung\u00fcltig. Bitte geben Sie sie erneut ein."},
    {11065, u"Verbindung zu %s nicht m\u00f6glich.\nDie Adresse ist nicht erreichbar. "
            u"M\u00f6glicherweise blockiert eine Firewall die Verbindung zu den "
            u"Nimbara-Verbindungsservern: Die ausgehenden Ports 80 oder 1970 m\u00fcssen offen "
            u"sein."},
    {11066, u"Verbindung zu %s nicht m\u00f6glich.\nDer Host ist \u00fcber die "
            u"Nimbara-Verbindungsserver nicht erreichbar. Pr\u00fcfen Sie, ob der Host l\u00e4uft "
            u"und seine Firewall die Verbindungsserver erreichen l\u00e4sst (Ports 80, 443 und "
            u"1970). Ein Host mit Push-Benachrichtigungen kann erneut versucht werden."},
    {20004, u"Die Sitzung zu %s wurde unterbrochen."},
    {20005, u"Die Sitzung zu %s wurde vom Host beendet."},
    {20006, u"Die Sitzung zu %s wurde vom Host beendet.\r\nDer Host ist bereits verbunden und "
            u"l\u00e4sst keine weiteren Verbindungen zu."},
    {20007, u"F\u00fcr %s wurden zu viele falsche Kennw\u00f6rter eingegeben."},
    {20008, u"Es wurde ein ung\u00fcltiges Kennwort eingegeben. Die Verbindung zu %s wird "
            u"beendet."},
    {20009, u"Skin wird heruntergeladen ..."},
    {20010, u"Skin heruntergeladen"},
    {20011, u"Der Skin konnte nicht heruntergeladen werden."},
    {20012, u"Der Skin konnte nicht vom Datentr\u00e4ger gelesen werden. Pr\u00fcfen Sie den "
            u"Skin-Ordner unter Konfiguration > Skins."},
    {20023, u"Die Verbindung zu %s konnte nicht hergestellt werden.\r\nPr\u00fcfen Sie, ob der "
            u"Host l\u00e4uft und keine Fehlermeldungen anzeigt."},
    {20024, u"Verbindung zu %s nicht m\u00f6glich.\r\nDer Host erlaubt keine klassische "
            u"Verschl\u00fcsselung. W\u00e4hlen Sie in den Verbindungseigenschaften eine "
            u"h\u00f6here Verschl\u00fcsselungsstufe."},
    {20027, u"Verbindung zu %s nicht m\u00f6glich.\r\nGuest und Host konnten sich auf keine "
            u"gemeinsame Verschl\u00fcsselungsstufe einigen. Keine der auf diesem Guest "
            u"aktivierten Verschl\u00fcsselungsstufen ist auf dem Host aktiviert."},
    {20065, u"Die Anmeldedaten waren falsch. Bitte melden Sie sich erneut an."},
    {20066, u"Die Anmeldedaten waren falsch. Die Sitzung wurde beendet."},
    {20067, u"Die Anmeldung hat den Fehler 0x%x gemeldet. Bitte melden Sie sich erneut an."},
    {20070, u"Die Nimbara-Konfiguration auf dem Host ist unvollst\u00e4ndig."},
    {20071, u"Der Host selbst konnte von Nimbara nicht autorisiert werden. Bitte pr\u00fcfen Sie "
            u"die Nimbara-Anmeldedaten auf dem Host."},
    {20072, u"Der Host konnte f\u00fcr die Authentifizierung keine Verbindung zu Nimbara "
            u"herstellen."},
    {20073, u"Der Host konnte keine gesicherte Verbindung zu Nimbara herstellen."},
    {20074, u"Der Host ist in Nimbara deaktiviert. Wenden Sie sich an Ihren "
            u"Nimbara-Domain-Administrator."},
    {20075, u"Die Verbindung zur Nimbara-Ger\u00e4tezugriffskontrolle ist fehlgeschlagen. Wenn "
            u"das Problem weiter besteht, wenden Sie sich bitte an den Pelgar-Support."},
    {20086, u"Abruf %ld:%ld"},
    {20180, u"%s"},
    {20301, u"Erneut versuchen?"},
    {20321, u"Anmeldung bei Nimbara nicht m\u00f6glich."},
    {20340, u"Der Zugriff wurde vom Benutzer auf %s abgelehnt."},
    {20374, u"Zugriff best\u00e4tigen"},
    {20380, u"Verbindung fehlgeschlagen"},
    {20401, u"Verbindung wird hergestellt\r\n\r\nBitte warten"},
    {20402, u"Verbunden"},
    {20403, u"Verbindung wird getrennt\r\n\r\nBitte warten"},
    {20404, u"Wird geschlossen\r\n\r\nBitte warten"},
    {20405, u"Verbindung wird am Verbindungsserver authentifiziert\r\n\r\nBitte warten"},
    {23041, u"Verbindung zu %s nicht m\u00f6glich.\nDie verwendete Guest-App muss aktualisiert "
            u"werden. Bitte aktualisieren Sie sie aus der Quelle, aus der Sie sie bezogen haben, "
            u"z. B. der Seite 'Ger\u00e4te verwalten > Bereitstellung' in Nimbara."},
    {23151, u"Fehlgeschlagen."},
    {23165, u"Fehlgeschlagen, das Inventar konnte nicht abgerufen werden."},
    {23166, u"Fehlgeschlagen, die Inventardatei konnte auf dem Guest nicht gespeichert werden: "
            u"0x%lX."},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, {}, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> EventsTables() { return kTables; }

}  // namespace guest_res
