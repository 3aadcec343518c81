#pragma once
// Menus: menu handles with items (command id, text with '&' mnemonic and "\t" key text,
// separator, popup, greyed, checked, default), built by hand or loaded from a module's
// menu resources, and popup menus tracked in a nested modal loop.
//
// A menu is a plain record behind a checked handle (index plus generation, as windows), so
// a stale or destroyed handle fails cleanly (ERROR_INVALID_MENU_HANDLE). The records belong
// to the GUI thread like windows do; only TrackPopupMenu shows anything.
//
// TrackPopupMenu shows the menu as a Qt popup menu and runs the layer's modal loop
// (modal.h) with ModalKind::kMenu until an item is chosen or the menu is dismissed; the
// owner stays enabled and active, as on Windows. The modal hook sees the loop with the
// menu's resource id (0 for menus built at run time), so tests answer a popup menu as
// they answer a dialog (testing/modal_answerer.h: ExpectMenu, ChooseMenuItem,
// DismissMenu). Unless TPM_NONOTIFY, the owner gets WM_ENTERMENULOOP (wParam TRUE),
// WM_INITMENUPOPUP for the menu before it shows (it may still change the items there)
// and for each submenu as it opens, and WM_EXITMENULOOP once the menu is gone.
// With TPM_RETURNCMD the chosen command is returned (0: dismissed) and nothing is sent;
// without it WM_COMMAND (low word the command, high word 0, lParam 0) is posted to the
// owner when an item was chosen, and the result is TRUE whether or not one was (FALSE
// only when the menu could not be shown).

#include <string>

#include "platform/ui/ui_types.h"

// Item flags (AppendMenuW, InsertMenuW, resource items). MF_STRING, MF_ENABLED,
// MF_UNCHECKED and MF_BYCOMMAND are 0.
inline constexpr UINT MF_INSERT = 0x00000000;
inline constexpr UINT MF_CHANGE = 0x00000080;
inline constexpr UINT MF_APPEND = 0x00000100;
inline constexpr UINT MF_DELETE = 0x00000200;
inline constexpr UINT MF_REMOVE = 0x00001000;
inline constexpr UINT MF_BYCOMMAND = 0x00000000;
inline constexpr UINT MF_BYPOSITION = 0x00000400;
inline constexpr UINT MF_SEPARATOR = 0x00000800;
inline constexpr UINT MF_ENABLED = 0x00000000;
inline constexpr UINT MF_GRAYED = 0x00000001;
inline constexpr UINT MF_DISABLED = 0x00000002;
inline constexpr UINT MF_UNCHECKED = 0x00000000;
inline constexpr UINT MF_CHECKED = 0x00000008;
inline constexpr UINT MF_USECHECKBITMAPS = 0x00000200;
inline constexpr UINT MF_STRING = 0x00000000;
inline constexpr UINT MF_BITMAP = 0x00000004;
inline constexpr UINT MF_OWNERDRAW = 0x00000100;
inline constexpr UINT MF_POPUP = 0x00000010;
inline constexpr UINT MF_MENUBARBREAK = 0x00000020;
inline constexpr UINT MF_MENUBREAK = 0x00000040;
inline constexpr UINT MF_UNHILITE = 0x00000000;
inline constexpr UINT MF_HILITE = 0x00000080;
inline constexpr UINT MF_DEFAULT = 0x00001000;
inline constexpr UINT MF_RIGHTJUSTIFY = 0x00004000;
inline constexpr UINT MFS_GRAYED = 0x00000003;
inline constexpr UINT MFS_DISABLED = MFS_GRAYED;
inline constexpr UINT MFS_CHECKED = MF_CHECKED;
inline constexpr UINT MFS_DEFAULT = MF_DEFAULT;

// GetMenuDefaultItem flags.
inline constexpr UINT GMDI_USEDISABLED = 0x0001;
inline constexpr UINT GMDI_GOINTOPOPUPS = 0x0002;

// TrackPopupMenu flags.
inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_HORIZONTAL = 0x0000;
inline constexpr UINT TPM_VERTICAL = 0x0040;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
inline constexpr UINT TPM_RECURSE = 0x0001;
inline constexpr UINT TPM_HORPOSANIMATION = 0x0400;
inline constexpr UINT TPM_HORNEGANIMATION = 0x0800;
inline constexpr UINT TPM_VERPOSANIMATION = 0x1000;
inline constexpr UINT TPM_VERNEGANIMATION = 0x2000;
inline constexpr UINT TPM_NOANIMATION = 0x4000;
inline constexpr UINT TPM_LAYOUTRTL = 0x8000;

struct TPMPARAMS {
  UINT cbSize;
  RECT rcExclude;
};

inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_UNINITMENUPOPUP = 0x0125;

inline constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND = 1456;
inline constexpr DWORD ERROR_POPUP_ALREADY_ACTIVE = 1446;

// The class of the window that runs a popup menu's modal loop (Windows' menu class).
inline constexpr const WCHAR* kPopupMenuClassName = u"#32768";

// ---- making and destroying ---------------------------------------------------------------
PGR_UI_API HMENU CreateMenu();
PGR_UI_API HMENU CreatePopupMenu();
// Destroys the menu and every submenu it holds.
PGR_UI_API BOOL DestroyMenu(HMENU menu);
PGR_UI_API BOOL IsMenu(HMENU menu);

// A menu resource of the module in the calling thread's UI language (else 1033): a menu
// (bar) whose popups are its submenus. `name` is MAKEINTRESOURCEW(id); a null instance
// names the program's own module. Null with ERROR_RESOURCE_NAME_NOT_FOUND when absent.
PGR_UI_API HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);

// ---- items ------------------------------------------------------------------------------
// `flags`: MF_STRING (text is `item`), MF_SEPARATOR, MF_POPUP (`idOrSubmenu` is the HMENU,
// which the menu then owns), with MF_GRAYED/MF_DISABLED, MF_CHECKED, MF_DEFAULT.
// MF_BITMAP and MF_OWNERDRAW items are not supported (ERROR_NOT_SUPPORTED).
PGR_UI_API BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR item);
// Inserts before the item `position` names (MF_BYCOMMAND or MF_BYPOSITION); a position
// past the end (-1) appends.
PGR_UI_API BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu,
                            LPCWSTR item);
// Replaces the item `position` names (MF_BYCOMMAND or MF_BYPOSITION) by the one `flags`
// describe, in its place; a popup the old item opened is destroyed. FALSE when absent.
PGR_UI_API BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu,
                            LPCWSTR item);
// Removes the item; DeleteMenu also destroys a popup's submenu, RemoveMenu leaves it.
PGR_UI_API BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
PGR_UI_API BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// -1 for a stale handle.
PGR_UI_API int GetMenuItemCount(HMENU menu);
// The command of the item at `position`: 0 for a separator, -1 (as UINT) for a popup or a
// position out of range.
PGR_UI_API UINT GetMenuItemID(HMENU menu, int position);
// The submenu of the popup item at `position`, or null.
PGR_UI_API HMENU GetSubMenu(HMENU menu, int position);
// The item's text (with '&' and "\t" key text) as GetWindowTextW copies; with a null
// buffer the text's length. 0 when the item is absent.
PGR_UI_API int GetMenuStringW(HMENU menu, UINT item, WCHAR* buffer, int max, UINT flags);
// The item's MF_* state (greyed, checked, separator, popup, default), or (UINT)-1 when
// absent. For a popup the item count is in the high byte, as on Windows.
PGR_UI_API UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// Sets MF_CHECKED or MF_UNCHECKED; returns the previous state (MF_CHECKED/MF_UNCHECKED),
// or (DWORD)-1 when the item is absent. By command the item is looked for in submenus too.
PGR_UI_API DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// Sets MF_ENABLED, MF_GRAYED or MF_DISABLED; returns the previous of those, or -1.
PGR_UI_API BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
// Makes the item the menu's one default item (drawn bold); item (UINT)-1 clears it.
PGR_UI_API BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
// The default item's command or position, or (UINT)-1 when there is none (or it is
// disabled and GMDI_USEDISABLED is not given).
PGR_UI_API UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);

// ---- popup menus ------------------------------------------------------------------------
// GUI thread only. x, y: screen coordinates; TPM_*ALIGN place the menu around that point.
// `owner` must be a window (ERROR_INVALID_WINDOW_HANDLE); one popup menu at a time
// (ERROR_POPUP_ALREADY_ACTIVE). See the top of this header for results and messages.
PGR_UI_API BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner,
                                 const TPMPARAMS* params);
PGR_UI_API BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                               const RECT* rect);
// Ends the running popup menu (as a dismissal); FALSE when none runs.
PGR_UI_API BOOL EndMenu();

namespace pgr::ui {

// The resource id a menu was loaded with (its submenus carry their root's), 0 for menus
// built at run time or a stale handle.
PGR_UI_API UINT MenuResourceId(HMENU menu);

// The items of a menu as one line ("&Show/Hide | - | E&xit"), for diagnostics.
PGR_UI_API std::string DescribeMenu(HMENU menu);

}  // namespace pgr::ui
