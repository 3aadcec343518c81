// The connect road's texts: profile, phonebook and invitation failures, the connection
// window's title, wait and status texts, the support log's failure notice and the results
// of file transfers and script runs.

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResString;

// Ascending ids (the module sorts anyway; kept sorted for the reader).
constexpr ResString kEnglish[] = {
    {20013, u"Could not find communication profile: %s."},
    {20063, u"Invalid invitation link. Check whether the invitation has expired."},
    {20064, u"Invitation"},
    {20077, u" - Remote Desktop"},
    {20079, u"Initializing..."},
    {20166,
     u"Error reading Phonebook file: %s\r\n\r\nVerify that the file exists and check the "
     u"file permissions."},
    {20212, u"Scheduled ..."},
    {20300, u"Please wait ..."},
    {20400, u"Initializing\r\n\r\nPlease wait"},
    {20420, u"Could not start the remote-control component for %s."},
    {22905, u"Support log could not be saved to %1."},
    {23150, u"Success"},
    {23152, u"%s File transfer error: 0x%X"},
    {23153, u"Cancelled"},
    {23154, u"%s File access right error: 0x%X"},
    {23155, u"%s Timeout"},
    {23156, u"%s File exist error: 0x%X"},
    {23157, u"%s File operation error: 0x%X"},
    {23158, u"%s File skipped error: 0x%X"},
    {23159, u"%s Disk full"},
    {23160, u"%s File IO error: 0x%X, 0x%X"},
    {23161, u"%s Communication error: 0x%X, 0x%X"},
    {23162, u"%s File verification didn't match"},
    {23163, u"Operation pending"},
    {23164, u"%s Command not allowed or supported by Host"},
    {23167, u"Script file execution failed. See script log for further information."},
};

constexpr ResString kGerman[] = {
    {20013, u"Das Kommunikationsprofil wurde nicht gefunden: %s."},
    {20063, u"Ungültiger Einladungslink. Prüfen Sie, ob die Einladung abgelaufen ist."},
    {20064, u"Einladung"},
    {20077, u" - Fernsteuerung"},
    {20079, u"Initialisierung..."},
    {20166,
     u"Fehler beim Lesen der Telefonbuchdatei: %s\r\n\r\nPrüfen Sie, ob die Datei "
     u"existiert, und prüfen Sie die Dateiberechtigungen."},
    {20212, u"Geplant ..."},
    {20300, u"Bitte warten ..."},
    {20400, u"Initialisierung\r\n\r\nBitte warten"},
    {20420, u"Die Fernsteuerungskomponente für %s konnte nicht gestartet werden."},
    {22905, u"Das Support-Protokoll konnte nicht unter %1 gespeichert werden."},
    {23150, u"Erfolgreich"},
    {23152, u"%s Fehler bei der Dateiübertragung: 0x%X"},
    {23153, u"Abgebrochen"},
    {23154, u"%s Fehler bei den Dateizugriffsrechten: 0x%X"},
    {23155, u"%s Zeitüberschreitung"},
    {23156, u"%s Fehler, Datei existiert: 0x%X"},
    {23157, u"%s Fehler bei der Dateioperation: 0x%X"},
    {23158, u"%s Fehler, Datei übersprungen: 0x%X"},
    {23159, u"%s Datenträger voll"},
    {23160, u"%s Datei-E/A-Fehler: 0x%X, 0x%X"},
    {23161, u"%s Kommunikationsfehler: 0x%X, 0x%X"},
    {23162, u"%s Dateiprüfung stimmte nicht überein"},
    {23163, u"Vorgang läuft"},
    {23164, u"%s Befehl vom Host nicht erlaubt oder nicht unterstützt"},
    {23167,
     u"Ausführung der Skriptdatei fehlgeschlagen. Weitere Informationen im Skriptprotokoll."},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, {}, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> ConnectTables() { return kTables; }

}  // namespace guest_res
