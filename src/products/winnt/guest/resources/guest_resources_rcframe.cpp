// The remote-control window's resources: the status bar's indicator texts and tips, the
// encryption levels, the recording and clipboard messages, the toolbar with its picture
// strip, and the indicator icons.

#include <iterator>

#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/resources/guest_resources_rcframe_art.h"

namespace guest_res {

namespace {

using pgr::ui::ResImage;
using pgr::ui::ResString;
using pgr::ui::ResToolbar;
using namespace rcframe_art;

constexpr ResString kEnglish[] = {
    {11020, u" Remote Keyboard"},
    {11021, u" Local Keyboard"},
    {11022, u" No Keyboard"},
    {11023, u" Remote Mouse"},
    {11024, u" Local Mouse"},
    {11025, u" No Mouse"},
    {11028, u"00:00:00"},
    {11029, u"        "},
    {11030, u"   "},
    {11031, u"   "},
    {11032, u"        "},
    {11033, u"Keyboard mode"},
    {11034, u"Mouse mode"},
    {11035, u"Clipboard available on Host. Use tool bar button to transfer the clipboard."},
    {11036, u"Clipboard available on Guest. Use tool bar button to transfer the clipboard."},
    {11037, u"Clipboard transfer progress."},
    {11038, u"Connection duration."},
    {11039, u"Encryption mode: "},
    {11042, u"    "},
    {11043, u"Recording session"},
    {11044, u"Session recording is not supported."},
    {11046, u"Session recording error: Could not write to session recording file."},
    {11047, u"Session recording error: Could not create session recording file. Please verify "
            u"write permissions to session recording folder."},
    {11048, u"Session recording error: The Host screen resolution is too high (Max: 4096 * 2304)"},
    {11049, u"Session recording error: %d."},
    {11050, u"Session recording error: Please make sure the Guest is installed correctly. Run the "
            u"installation MSI file in repair mode and make sure there's internet access."},
    {13631, u"Recording paused"},
    {20246, u"Clipboard transfer failed. The clipboard content may be too large."},
    {20800, u"Classic"},
    {20802, u"None"},
    {20803, u"Data integrity"},
    {20804, u"Keyboard"},
    {20805, u"Data integrity and Keyboard"},
    {20806, u"High"},
    {20807, u"Very High"},
    {20818, u"Unknown/changing"},
    {20819, u"Error detecting encryption"},
};

constexpr ResString kGerman[] = {
    {11020, u" Remote-Tastatur"},
    {11021, u" Lokale Tastatur"},
    {11022, u" Keine Tastatur"},
    {11023, u" Remote-Maus"},
    {11024, u" Lokale Maus"},
    {11025, u" Keine Maus"},
    {11028, u"00:00:00"},
    {11029, u"        "},
    {11030, u"   "},
    {11031, u"   "},
    {11032, u"        "},
    {11033, u"Tastaturmodus"},
    {11034, u"Mausmodus"},
    {11035, u"Zwischenablage auf dem Host verfügbar. Übertragen Sie sie mit der Schaltfläche der "
            u"Symbolleiste."},
    {11036, u"Zwischenablage auf dem Guest verfügbar. Übertragen Sie sie mit der Schaltfläche der "
            u"Symbolleiste."},
    {11037, u"Fortschritt der Übertragung der Zwischenablage."},
    {11038, u"Dauer der Verbindung."},
    {11039, u"Verschlüsselung: "},
    {11042, u"    "},
    {11043, u"Sitzung wird aufgezeichnet"},
    {11044, u"Die Sitzungsaufzeichnung wird nicht unterstützt."},
    {11046, u"Fehler bei der Sitzungsaufzeichnung: In die Aufzeichnungsdatei konnte nicht "
            u"geschrieben werden."},
    {11047, u"Fehler bei der Sitzungsaufzeichnung: Die Aufzeichnungsdatei konnte nicht erstellt "
            u"werden. Bitte prüfen Sie die Schreibrechte für den Aufzeichnungsordner."},
    {11048, u"Fehler bei der Sitzungsaufzeichnung: Die Bildschirmauflösung des Hosts ist zu hoch "
            u"(max.: 4096 * 2304)"},
    {11049, u"Fehler bei der Sitzungsaufzeichnung: %d."},
    {11050, u"Fehler bei der Sitzungsaufzeichnung: Bitte stellen Sie sicher, dass der Guest "
            u"richtig installiert ist. Führen Sie die MSI-Installationsdatei im Reparaturmodus aus "
            u"und sorgen Sie für einen Internetzugang."},
    {13631, u"Aufzeichnung angehalten"},
    {20246, u"Die Übertragung der Zwischenablage ist fehlgeschlagen. Der Inhalt der "
            u"Zwischenablage ist möglicherweise zu groß."},
    {20800, u"Klassisch"},
    {20802, u"Keine"},
    {20803, u"Datenintegrität"},
    {20804, u"Tastatur"},
    {20805, u"Datenintegrität und Tastatur"},
    {20806, u"Hoch"},
    {20807, u"Sehr hoch"},
    {20818, u"Unbekannt/wechselnd"},
    {20819, u"Fehler beim Erkennen der Verschlüsselung"},
};

// The toolbar's 35 places in order, 0 a separator; the strip holds a picture for each
// command and three more (device buttons, a spare, the elevated state) after them.
constexpr WORD kRemoteToolbarItems[] = {
    32850, 32851, 32852, 32853, 0,     30700, 0,     30704, 30731, 0,     30705, 30707,
    0,     30706, 30714, 30715, 30730, 0,     30708, 30709, 0,     30710, 30711, 30712,
    30703, 0,     30713, 0,     32880, 32881, 32882, 32883, 0,     32899, 30732,
};
constexpr ResToolbar kToolbars[] = {
    {110, 16, 16, kRemoteToolbarItems, std::size(kRemoteToolbarItems)},
};

constexpr ResImage kBitmaps[] = {{110, kToolbarStripPng, sizeof(kToolbarStripPng)}};

constexpr ResImage kIcons[] = {
    {221, kEncClassicPng, sizeof(kEncClassicPng)},
    {222, kEncNonePng, sizeof(kEncNonePng)},
    {223, kEncKeyboardPng, sizeof(kEncKeyboardPng)},
    {224, kEncIntegrityPng, sizeof(kEncIntegrityPng)},
    {225, kEncIntegrityKeyboardPng, sizeof(kEncIntegrityKeyboardPng)},
    {226, kEncHighPng, sizeof(kEncHighPng)},
    {227, kEncVeryHighPng, sizeof(kEncVeryHighPng)},
    {228, kHostClipboardPng, sizeof(kHostClipboardPng)},
    {229, kGuestClipboardPng, sizeof(kGuestClipboardPng)},
    {230, kWindowIconPng, sizeof(kWindowIconPng)},
    {231, kEncUnknownPng, sizeof(kEncUnknownPng)},
    {232, kEncErrorPng, sizeof(kEncErrorPng)},
    {234, kRecordingPng, sizeof(kRecordingPng)},
    {235, kRecordingErrorPng, sizeof(kRecordingErrorPng)},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, {}, kBitmaps, kIcons, {}, kToolbars},
    {1031, kGerman, {}, {}, {}, {}, {}},
};

}  // namespace

std::span<const GroupTables> RcFrameTables() { return kTables; }

}  // namespace guest_res
