// The main frame's command texts: configuration files and the wizard, the inventory and
// phonebook trees' menus and questions, and the refusals of folder names and file moves.

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResString;

// Ascending ids (the module sorts anyway; kept sorted for the reader).
constexpr ResString kEnglish[] = {
    {20019, u"Are you sure you want to delete the inventory?"},
    {20020, u"Are you sure you want to delete older inventories for all Hosts - except the "
            u"newest for each host?"},
    {20021, u"Are you sure you want to delete older inventories for this Host - except the newest?"},
    {20022, u"Failed deleting inventory: %s"},
    {20044, u"Remember the configuration must be saved."},
    {20045, u"Error saving configuration file."},
    {20046, u"Could not apply new configuration."},
    {20047, u"Error loading configuration."},
    {20060, u"Could not create temporary configuration file."},
    {20076, u"Configuration Wizard - "},
    {20167, u"Are you sure you want to delete this folder and all it's subfolders?"},
    {20168, u"Failed to delete folder, subfolder or their content."},
    {20169, u"New folder"},
    {23100, u"Could not rename folder."},
    {23101, u"Could not create folder."},
    {23105, u"Could not copy file."},
    {23106, u"Could not move file."},
    {23130, u"\nA folder name must not be empty."},
    {23131, u"\nA folder name must not be \".\" or \"..\"."},
    {23132, u"\nA folder name must not contain \"/\", \"\\\" or control characters."},
    {30120, u"New folder"},
    {30121, u"Rename"},
    {30122, u"Delete"},
    {30123, u"Cut"},
    {30124, u"Copy"},
    {30125, u"Paste"},
    {32870, u"Delete"},
    {32871, u"Delete all historic inventories"},
    {32872, u"Delete historic inventories"},
    {32873, u"Refresh"},
    {32874, u"Update inventory"},
};

constexpr ResString kGerman[] = {
    {20019, u"Möchten Sie das Inventar wirklich löschen?"},
    {20020, u"Möchten Sie die älteren Inventare aller Hosts wirklich löschen - bis auf das "
            u"neueste jedes Hosts?"},
    {20021, u"Möchten Sie die älteren Inventare dieses Hosts wirklich löschen - bis auf das neueste?"},
    {20022, u"Inventar konnte nicht gelöscht werden: %s"},
    {20044, u"Denken Sie daran, die Konfiguration zu speichern."},
    {20045, u"Fehler beim Speichern der Konfigurationsdatei."},
    {20046, u"Die neue Konfiguration konnte nicht übernommen werden."},
    {20047, u"Fehler beim Laden der Konfiguration."},
    {20060, u"Temporäre Konfigurationsdatei konnte nicht erstellt werden."},
    {20076, u"Konfigurationsassistent - "},
    {20167, u"Möchten Sie diesen Ordner und alle Unterordner wirklich löschen?"},
    {20168, u"Ordner, Unterordner oder deren Inhalt konnten nicht gelöscht werden."},
    {20169, u"Neuer Ordner"},
    {23100, u"Ordner konnte nicht umbenannt werden."},
    {23101, u"Ordner konnte nicht erstellt werden."},
    {23105, u"Datei konnte nicht kopiert werden."},
    {23106, u"Datei konnte nicht verschoben werden."},
    {23130, u"\nEin Ordnername darf nicht leer sein."},
    {23131, u"\nEin Ordnername darf nicht \".\" oder \"..\" sein."},
    {23132, u"\nEin Ordnername darf weder \"/\", \"\\\" noch Steuerzeichen enthalten."},
    {30120, u"Neuer Ordner"},
    {30121, u"Umbenennen"},
    {30122, u"Löschen"},
    {30123, u"Ausschneiden"},
    {30124, u"Kopieren"},
    {30125, u"Einfügen"},
    {32870, u"Löschen"},
    {32871, u"Alle historischen Inventare löschen"},
    {32872, u"Historische Inventare löschen"},
    {32873, u"Aktualisieren"},
    {32874, u"Inventar aktualisieren"},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, {}, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> FrameTables() { return kTables; }

}  // namespace guest_res
