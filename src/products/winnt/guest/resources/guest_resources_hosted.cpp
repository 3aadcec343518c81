// The hosted service's texts: its log-on from the main window, the account and address
// tests, and the Hosts pane's domain entries, search and ID boxes and columns.

#include <iterator>

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResString;

constexpr ResString kEnglish[] = {
    {20199, u"Please enter the verification code shown by the Authenticator app for Nimbara:"},
    {20204, u"Quiven Connection ID"},
    {20322, u"Could not verify the Nimbara user account:"},
    {20323, u"Please enter a valid Nimbara service URL, in the form https://<service host>/cm."},
    {20324, u"Nimbara Communication Profile not found"},
    {20343, u"<Log off>"},
    {20344, u"<Logged off>"},
    {20345, u"<Log on>"},
    {20705, u"User Name"},
    {22603, u"The Nimbara service URL was successfully verified."},
    {22604, u"The Nimbara service URL %1 could not be verified (error %2). Check the "
            u"address in the Nimbara settings of the communication profile."},
    {22605, u"The Nimbara credentials was successfully verified."},
    {22606, u"The Nimbara credentials for %1 could not be verified (error %2)."},
    {22607, u"The connection server address %1 could not be verified (error %2)."},
    {22608, u"The connection server's pass phrase for %1 could not be verified (error %2)."},
    {23006, u"Please enter a valid Nimbara service URL, in the form https://<service host>."},
};

constexpr ResString kGerman[] = {
    {20199, u"Bitte geben Sie den Best\u00e4tigungscode ein, den die Authenticator-App f\u00fcr "
            u"Nimbara anzeigt:"},
    {20204, u"Quiven-Verbindungs-ID"},
    {20322, u"Das Nimbara-Benutzerkonto konnte nicht gepr\u00fcft werden:"},
    {20323, u"Bitte geben Sie eine g\u00fcltige Nimbara-Dienstadresse ein, in der Form "
            u"https://<Dienst-Host>/cm."},
    {20324, u"Nimbara-Kommunikationsprofil nicht gefunden"},
    {20343, u"<Abmelden>"},
    {20344, u"<Abgemeldet>"},
    {20345, u"<Anmelden>"},
    {20705, u"Benutzername"},
    {22603, u"Die Nimbara-Dienstadresse wurde erfolgreich gepr\u00fcft."},
    {22604, u"Die Nimbara-Dienstadresse %1 konnte nicht gepr\u00fcft werden (Fehler %2). "
            u"Pr\u00fcfen Sie die Adresse in den Nimbara-Einstellungen des Kommunikationsprofils."},
    {22605, u"Die Nimbara-Anmeldedaten wurden erfolgreich gepr\u00fcft."},
    {22606, u"Die Nimbara-Anmeldedaten f\u00fcr %1 konnten nicht gepr\u00fcft werden (Fehler %2)."},
    {22607, u"Die Adresse des Verbindungsservers %1 konnte nicht gepr\u00fcft werden (Fehler %2)."},
    {22608, u"Die Passphrase des Verbindungsservers f\u00fcr %1 konnte nicht gepr\u00fcft werden "
            u"(Fehler %2)."},
    {23006, u"Bitte geben Sie eine g\u00fcltige Nimbara-Dienstadresse ein, in der Form "
            u"https://<Dienst-Host>."},
};

constexpr GroupTables kGroups[] = {
    {1033, kEnglish, {}, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> HostedTables() { return kGroups; }

}  // namespace guest_res
