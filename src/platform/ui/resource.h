#pragma once
// Resources: each module's strings, dialog templates and images, per language, as C++
// tables that the module registers at start under its instance handle.
//
// The tables are plain data so that a module's resources are constexpr arrays with no
// start-up cost; the layer keeps only pointers to them, so they must live as long as the
// registration (static storage in practice). Each instance has its own id spaces: string
// 710 of the Guest program and string 710 of another module never meet.
//
// Languages: a look-up in one language falls back to English (United States), 1033, as
// the programs expect every text to exist there. Strings are grouped in blocks of 16
// (block id / 16 + 1, as Windows stores them), which is what "the string block exists in
// a language" means for HasResource and LoadStringForLanguage.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi_types.h"
#include "platform/sys/error.h"
#include "platform/sys/types.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/menu.h"

#ifndef PGR_UI_API
#define PGR_UI_API __attribute__((visibility("default")))
#endif

// Resource types, by Windows' numbers (RT_*), for HasResource.
inline constexpr UINT RT_BITMAP = 2;
inline constexpr UINT RT_ICON = 3;
inline constexpr UINT RT_MENU = 4;
inline constexpr UINT RT_DIALOG = 5;
inline constexpr UINT RT_STRING = 6;
inline constexpr UINT RT_ACCELERATOR = 9;
inline constexpr UINT RT_TOOLBAR = 241;


// English (United States): the language every look-up falls back to.
inline constexpr LANGID kResourceFallbackLanguage = 1033;

namespace pgr::ui {

// One string. The text is counted: it may hold any UTF-16 code unit (u"a\0b"sv).
struct ResString {
  UINT id;
  std::u16string_view text;
};

// One control of a dialog template, in tab order. Rectangles are in dialog units.
struct ResDialogItem {
  int id;                       // control id (-1 for labels nobody addresses)
  const char16_t* className;    // u"Button", u"Edit", u"Static", u"ComboBox", u"ListBox", ...
  const char16_t* text;         // initial text; null for none
  DWORD style;                  // WS_* | class styles, as the template gives them
  DWORD exStyle;
  short x, y, cx, cy;
  DWORD helpId = 0;
  UINT imageId = 0;             // bitmap or icon id for image statics and buttons; 0: none
};

struct ResDialog {
  UINT id;
  const char16_t* caption;
  DWORD style;
  DWORD exStyle;
  const char16_t* fontFace;     // Windows face name; the gdi layer substitutes it
  WORD pointSize;
  short x, y, cx, cy;           // dialog units
  const ResDialogItem* items;
  size_t itemCount;
  WORD fontWeight = 0;          // 0: normal (FW_DONTCARE)
  BYTE fontItalic = 0;
};

// One item of a menu resource: a command, a separator (text null or MF_SEPARATOR) or a
// popup (MF_POPUP: `items` are the submenu's). The text takes '&' before the mnemonic
// and "\t" before the key text ("&Open\tCtrl+O"). Flags are menu.h's MF_*: MF_GRAYED,
// MF_CHECKED and MF_DEFAULT (the menu's one default item, drawn bold).
struct ResMenuItem {
  UINT id;                             // command id; 0 for separators and popups
  const char16_t* text;                // null: a separator
  UINT flags = 0;
  const ResMenuItem* items = nullptr;  // MF_POPUP: the submenu's items
  size_t itemCount = 0;
};

// A menu resource: the items of its bar, usually popups (LoadMenuW, then GetSubMenu).
struct ResMenu {
  UINT id;
  const ResMenuItem* items;
  size_t itemCount;
};

// A bitmap or icon as PNG bytes (our own art; alpha where the picture needs it).
struct ResImage {
  UINT id;
  const unsigned char* png;
  size_t size;
};

// An accelerator table resource (LoadAcceleratorsW): its entries in order.
struct ResAccelerators {
  UINT id;
  const ACCEL* entries;
  size_t count;
};

// A toolbar resource: the size of one button picture (the bitmap of the same id is the
// strip of pictures, one per command, in order) and the buttons, 0 standing for a
// separator, which takes no picture.
struct ResToolbar {
  UINT id;
  WORD width;
  WORD height;
  const WORD* items;
  size_t count;
};

// Everything a module has in one language. Any list may be empty (null, 0).
struct ResLanguage {
  LANGID language;
  const ResString* strings;
  size_t stringCount;
  const ResDialog* dialogs;
  size_t dialogCount;
  const ResImage* bitmaps;
  size_t bitmapCount;
  const ResImage* icons;
  size_t iconCount;
  const ResMenu* menus = nullptr;
  size_t menuCount = 0;
  const ResAccelerators* accelerators = nullptr;
  size_t acceleratorCount = 0;
  const ResToolbar* toolbars = nullptr;
  size_t toolbarCount = 0;
};

struct ResModule {
  const char* name;             // for diagnostics
  const ResLanguage* languages;
  size_t count;
};

// Ties the module's tables to an instance handle and returns the handle. A program's own
// module uses GetModuleHandleW(nullptr); tests may use any distinct non-null value.
// Registering an instance again replaces its tables.
PGR_UI_API HINSTANCE RegisterResourceModule(const ResModule& module, HINSTANCE instance);
PGR_UI_API void UnregisterResourceModule(HINSTANCE instance);

// The string in exactly that language: false when the string's block (id / 16 + 1) or the
// string itself is absent there, or the instance has no resources. `text` may be null.
PGR_UI_API bool LoadStringForLanguage(HINSTANCE instance, UINT id, LANGID language,
                                      std::u16string* text);

// Whether the instance has the resource in exactly that language. For RT_STRING, `id` is
// a string id and the test is for its block; for the other types (RT_DIALOG, RT_MENU,
// RT_BITMAP, RT_ICON) it is the resource id.
PGR_UI_API bool HasResource(HINSTANCE instance, UINT type, UINT id, LANGID language);

// The template in that language, else in 1033; null (ERROR_RESOURCE_NAME_NOT_FOUND) when
// neither has it. Language 0: the calling thread's UI language.
PGR_UI_API const ResDialog* FindDialogTemplate(HINSTANCE instance, UINT id, LANGID language);

// The menu in that language, else in 1033; null (ERROR_RESOURCE_NAME_NOT_FOUND) when
// neither has it. Language 0: the calling thread's UI language.
PGR_UI_API const ResMenu* FindMenuTemplate(HINSTANCE instance, UINT id, LANGID language);

// The accelerator table / toolbar in that language, else in 1033; null
// (ERROR_RESOURCE_NAME_NOT_FOUND) when neither has it. Language 0: the calling thread's UI
// language.
PGR_UI_API const ResAccelerators* FindAcceleratorTemplate(HINSTANCE instance, UINT id, LANGID language);
PGR_UI_API const ResToolbar* FindToolbarTemplate(HINSTANCE instance, UINT id, LANGID language);

// The number of pictures a toolbar's bitmap holds: its buttons less its separators.
inline size_t ToolbarImageCount(const ResToolbar& toolbar) {
  size_t n = 0;
  for (size_t i = 0; i < toolbar.count; ++i) n += toolbar.items[i] != 0 ? 1 : 0;
  return n;
}

// A bitmap (RT_BITMAP) or icon (RT_ICON) in that language, else in 1033, else in any
// language the module has (pictures rarely differ by language). Language 0: the calling
// thread's UI language. Null when absent.
PGR_UI_API const ResImage* FindImage(HINSTANCE instance, UINT type, UINT id, LANGID language);

// A new 32-bit bitmap holding the bitmap resource's picture (FindImage's rules), which the
// caller deletes; null when the resource is absent or its data is no picture.
PGR_UI_API HBITMAP LoadBitmapResource(HINSTANCE instance, UINT id, LANGID language = 0);

// A new icon of cx x cy pixels from the icon resource (FindImage's rules), which the caller
// destroys with DestroyIcon. 0 for a size takes the picture's own. Null when the resource
// is absent or its data is no picture.
PGR_UI_API HICON LoadIconResource(HINSTANCE instance, UINT id, int cx = 0, int cy = 0,
                                  LANGID language = 0);

// The languages the instance has, in table order (empty when it is not registered).
PGR_UI_API std::vector<LANGID> ResourceLanguages(HINSTANCE instance);

}  // namespace pgr::ui

// The string in the calling thread's UI language (GetThreadUILanguage), each string
// falling back to 1033. Copies at most max - 1 code units and a terminating zero and
// returns the number copied. With max 0, `buffer` receives a pointer to the read-only
// text (it is a `const WCHAR**` then) and the result is the text's full length. 0 when
// the string is absent (ERROR_RESOURCE_NAME_NOT_FOUND) or empty. A null instance names
// the program's own module.
PGR_UI_API int LoadStringW(HINSTANCE instance, UINT id, WCHAR* buffer, int max);

// LoadImageW flags.
inline constexpr UINT LR_DEFAULTCOLOR = 0x00000000;
inline constexpr UINT LR_MONOCHROME = 0x00000001;
inline constexpr UINT LR_LOADFROMFILE = 0x00000010;
inline constexpr UINT LR_LOADTRANSPARENT = 0x00000020;
inline constexpr UINT LR_DEFAULTSIZE = 0x00000040;
inline constexpr UINT LR_VGACOLOR = 0x00000080;
inline constexpr UINT LR_CREATEDIBSECTION = 0x00002000;
inline constexpr UINT LR_SHARED = 0x00008000;

// A module's bitmap (IMAGE_BITMAP) or icon (IMAGE_ICON) resource; `name` is
// MAKEINTRESOURCEW(id) and a null instance names the program's own module, except that
// IMAGE_ICON with a null instance and a system icon id (IDI_*) gives that system icon.
// Sizes: cx, cy 0 take the picture's own size, or with LR_DEFAULTSIZE the system's icon
// size (SM_CXICON); other sizes scale the picture. LR_SHARED gives the same handle for the
// same (instance, id, size) each time; the caller must not destroy it. Without LR_SHARED
// the caller destroys the result (DestroyIcon, DeleteObject). LR_LOADFROMFILE, cursors and
// named (non-integer) resources are not supported (ERROR_NOT_SUPPORTED); LR_MONOCHROME and
// the other colour flags are ignored (pictures are always 32-bit). Null with
// ERROR_RESOURCE_NAME_NOT_FOUND when absent.
PGR_UI_API HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy,
                             UINT flags);
