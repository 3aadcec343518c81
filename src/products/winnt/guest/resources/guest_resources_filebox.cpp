// The file box of a remote-control window: its template, the rows' menu, the clipboard
// keys, its texts and pictures.

#include <iterator>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/menu.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/resources/guest_resources_filebox_art.h"

namespace guest_res {

namespace {

using pgr::ui::ResAccelerators;
using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using pgr::ui::ResImage;
using pgr::ui::ResMenu;
using pgr::ui::ResMenuItem;
using pgr::ui::ResString;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kBoxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | DS_SETFONT;
constexpr DWORD kListStyle = kChild | WS_TABSTOP | WS_VSCROLL | WS_BORDER | LBS_NOTIFY | LBS_MULTIPLESEL |
                             LBS_OWNERDRAWVARIABLE | LBS_NOINTEGRALHEIGHT;

constexpr ResDialogItem kItemsEn[] = {
    {4945, u"ListBox", nullptr, kListStyle, 0, 0, 0, 169, 123},
    {4946, u"Button", u"Drop files in the box", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 123, 169, 14},
};
constexpr ResDialogItem kItemsDe[] = {
    {4945, u"ListBox", nullptr, kListStyle, 0, 0, 0, 169, 123},
    {4946, u"Button", u"Dateien in die Box ziehen", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 123, 169, 14},
};
constexpr ResDialog kDialogsEn[] = {
    {955, u"File Box", kBoxStyle, WS_EX_TOOLWINDOW, u"MS Shell Dlg", 8, 0, 0, 169, 137, kItemsEn, std::size(kItemsEn)},
};
constexpr ResDialog kDialogsDe[] = {
    {955, u"Dateibox", kBoxStyle, WS_EX_TOOLWINDOW, u"MS Shell Dlg", 8, 0, 0, 169, 137, kItemsDe, std::size(kItemsDe)},
};

constexpr ResString kEnglish[] = {
    {20001, u"Delete failed with error %d:\r\n%s"},
    {20220, u" - File Box"},
    {20222, u"From: Host"},
    {20223, u"From: You"},
    {20224, u"Click to cancel"},
    {20225, u"Transfer cancelling ..."},
    {20226, u"Drop files in box"},
    {20227, u"The Host sent a file name that names no file in the box."},
    {20230, u"Are you sure you want to delete the file: %s ?"},
    {20604, u"All Files (*.*)|*.*||"},
    {20605, u"All Files (*.*)"},
};
constexpr ResString kGerman[] = {
    {20001, u"Löschen fehlgeschlagen mit Fehler %d:\r\n%s"},
    {20220, u" - Dateibox"},
    {20222, u"Von: Host"},
    {20223, u"Von: Ihnen"},
    {20224, u"Zum Abbrechen klicken"},
    {20225, u"Übertragung wird abgebrochen ..."},
    {20226, u"Dateien in die Box ziehen"},
    {20227, u"Der Host hat einen Dateinamen gesendet, der keine Datei in der Box bezeichnet."},
    {20230, u"Möchten Sie die Datei wirklich löschen: %s ?"},
    {20604, u"Alle Dateien (*.*)|*.*||"},
    {20605, u"Alle Dateien (*.*)"},
};

constexpr ResMenuItem kRowItemsEn[] = {
    {30112, u"&Download"},  {30113, u"Show in &Explorer"}, {30114, u"&Save as..."},
    {30115, u"&Open"},      {30116, u"C&lear"},            {30118, u"De&lete"},
    {0, nullptr},           {30117, u"&Clear all"},
};
constexpr ResMenuItem kRowBarEn[] = {{0, u"File", MF_POPUP, kRowItemsEn, std::size(kRowItemsEn)}};
constexpr ResMenuItem kRowItemsDe[] = {
    {30112, u"&Herunterladen"}, {30113, u"Im &Ordner zeigen"}, {30114, u"&Speichern unter..."},
    {30115, u"Ö&ffnen"},        {30116, u"&Entfernen"},        {30118, u"&Löschen"},
    {0, nullptr},               {30117, u"&Alle entfernen"},
};
constexpr ResMenuItem kRowBarDe[] = {{0, u"Datei", MF_POPUP, kRowItemsDe, std::size(kRowItemsDe)}};
constexpr ResMenu kMenusEn[] = {{170, kRowBarEn, std::size(kRowBarEn)}};
constexpr ResMenu kMenusDe[] = {{170, kRowBarDe, std::size(kRowBarDe)}};

// Ctrl+C or Ctrl+Insert copy, Ctrl+V or Shift+Insert paste.
constexpr ACCEL kClipboardKeys[] = {
    {FVIRTKEY | FCONTROL, 'C', 57634},
    {FVIRTKEY | FCONTROL, VK_INSERT, 57634},
    {FVIRTKEY | FCONTROL, 'V', 57637},
    {FVIRTKEY | FSHIFT, VK_INSERT, 57637},
};
constexpr ResAccelerators kAccelerators[] = {{171, kClipboardKeys, std::size(kClipboardKeys)}};

namespace art = filebox_art;
constexpr ResImage kIcons[] = {
    {180, art::kBoxIconPng, sizeof art::kBoxIconPng},
    {181, art::kFolderIconPng, sizeof art::kFolderIconPng},
    {182, art::kFileIconPng, sizeof art::kFileIconPng},
    {183, art::kErrorOverlayPng, sizeof art::kErrorOverlayPng},
};
constexpr ResImage kBitmaps[] = {{550, art::kMenuButtonPng, sizeof art::kMenuButtonPng}};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, kDialogsEn, kBitmaps, kIcons, kMenusEn, {}, kAccelerators},
    {1031, kGerman, kDialogsDe, {}, {}, kMenusDe},
};

}  // namespace

std::span<const GroupTables> FileBoxTables() { return kTables; }

}  // namespace guest_res
