/*
 * Looks up strings, templates and pictures in resource tables that modules register in memory, and
 * turns stored PNG data into bitmap and icon handles. A look-up goes from the instance to its
 * module, then to a language table, then to an id by linear scan. The module map holds bare
 * pointers and its lock is released before the tables are read, so a module must outlive both its
 * registration and any look-up or result still in use. Templates, pictures and LoadStringW fall
 * back to kResourceFallbackLanguage, while LoadStringForLanguage and HasResource stay in the exact
 * language. LoadImageW builds on the picture loaders and keeps shared handles in a second table
 * with its own lock.
 */
#include "platform/ui/resource.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <QImage>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"
#include "platform/sys/module.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/window.h"

namespace {

// Registrations are rare (start-up, tests) and look-ups come from any thread that loads
// a text, so readers share the lock.
std::shared_mutex g_lock;
std::map<HINSTANCE, const pgr::ui::ResModule*> g_modules;

// A null instance stands for the program's own module. Null comes back when nothing is registered
// for the instance; setting an error is left to the callers.
const pgr::ui::ResModule* FindModule(HINSTANCE instance) {
  if (!instance) instance = GetModuleHandleW(nullptr);
  std::shared_lock<std::shared_mutex> hold(g_lock);
  const auto it = g_modules.find(instance);
  return it == g_modules.end() ? nullptr : it->second;
}

// Matches the whole LANGID, so another sublanguage of the same primary language is not accepted.
const pgr::ui::ResLanguage* FindLanguage(const pgr::ui::ResModule& module, LANGID language) {
  for (size_t i = 0; i < module.count; ++i) {
    if (module.languages[i].language == language) return &module.languages[i];
  }
  return nullptr;
}

const pgr::ui::ResString* FindString(const pgr::ui::ResLanguage& language, UINT id) {
  for (size_t i = 0; i < language.stringCount; ++i) {
    if (language.strings[i].id == id) return &language.strings[i];
  }
  return nullptr;
}

// String resources are grouped in blocks of 16 ids. Id 35 lies in block 2 (32 to 47), so the
// answer is true if any of those ids exists, even when 35 itself does not.
bool HasStringBlock(const pgr::ui::ResLanguage& language, UINT id) {
  const UINT block = id / 16;
  for (size_t i = 0; i < language.stringCount; ++i) {
    if (language.strings[i].id / 16 == block) return true;
  }
  return false;
}

// The string in exactly that language; a string in a block the language lacks is absent
// even if the table lists it elsewhere.
const pgr::ui::ResString* StringIn(const pgr::ui::ResModule& module, UINT id, LANGID language) {
  const pgr::ui::ResLanguage* table = FindLanguage(module, language);
  return table ? FindString(*table, id) : nullptr;
}

// Serves any table whose items have an id; of duplicates the first wins.
template <typename T>
const T* FindById(const T* items, size_t count, UINT id) {
  for (size_t i = 0; i < count; ++i) {
    if (items[i].id == id) return &items[i];
  }
  return nullptr;
}

const pgr::ui::ResImage* ImageIn(const pgr::ui::ResLanguage& language, UINT type, UINT id) {
  if (type == RT_BITMAP) return FindById(language.bitmaps, language.bitmapCount, id);
  if (type == RT_ICON) return FindById(language.icons, language.iconCount, id);
  return nullptr;
}

// Zero asks for the calling thread's UI language.
LANGID EffectiveLanguage(LANGID language) { return language ? language : GetThreadUILanguage(); }

}  // namespace

namespace pgr::ui {

HINSTANCE RegisterResourceModule(const ResModule& module, HINSTANCE instance) {
  if (!instance) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_lock<std::shared_mutex> hold(g_lock);
  // Stores the address, not a copy; registering the same instance again replaces its earlier
  // module.
  g_modules[instance] = &module;
  return instance;
}

void UnregisterResourceModule(HINSTANCE instance) {
  std::unique_lock<std::shared_mutex> hold(g_lock);
  // Erasing an unknown instance does nothing. Pointers already handed out still lead into the
  // module's tables.
  g_modules.erase(instance);
}

bool LoadStringForLanguage(HINSTANCE instance, UINT id, LANGID language, std::u16string* text) {
  const ResModule* module = FindModule(instance);
  if (!module) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  const ResString* found = StringIn(*module, id, language);
  if (!found) {
    // The language is looked up again only to tell a missing table from a missing id.
    SetLastError(FindLanguage(*module, language) ? ERROR_RESOURCE_NAME_NOT_FOUND
                                                 : ERROR_RESOURCE_LANG_NOT_FOUND);
    return false;
  }
  // A null text turns the call into a plain existence test.
  if (text) text->assign(found->text);
  return true;
}

bool HasResource(HINSTANCE instance, UINT type, UINT id, LANGID language) {
  const ResModule* module = FindModule(instance);
  if (!module) return false;
  const ResLanguage* table = FindLanguage(*module, language);
  if (!table) return false;
  switch (type) {
    case RT_STRING:
      // Answers for the block, so this can be true for an id that LoadStringForLanguage does not
      // find.
      return HasStringBlock(*table, id);
    case RT_DIALOG:
      return FindById(table->dialogs, table->dialogCount, id) != nullptr;
    case RT_MENU:
      return FindById(table->menus, table->menuCount, id) != nullptr;
    case RT_ACCELERATOR:
      return FindById(table->accelerators, table->acceleratorCount, id) != nullptr;
    case RT_TOOLBAR:
      return FindById(table->toolbars, table->toolbarCount, id) != nullptr;
    case RT_BITMAP:
    case RT_ICON:
      return ImageIn(*table, type, id) != nullptr;
    default:
      return false;
  }
}

namespace {

// A template of one kind in that language, else in 1033.
template <typename T>
const T* FindTemplate(HINSTANCE instance, UINT id, LANGID language, const T* ResLanguage::*list,
                      size_t ResLanguage::*count) {
  // The two member pointers must name a list and its own count, since the count bounds the scan.
  const ResModule* module = FindModule(instance);
  if (!module) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // A language whose table exists but lacks the id also moves on to the fallback. If both
  // candidates are the same language, the second pass merely repeats the first.
  for (LANGID candidate : {EffectiveLanguage(language), kResourceFallbackLanguage}) {
    if (const ResLanguage* table = FindLanguage(*module, candidate)) {
      if (const T* found = FindById(table->*list, table->*count, id)) return found;
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

}  // namespace

const ResDialog* FindDialogTemplate(HINSTANCE instance, UINT id, LANGID language) {
  return FindTemplate(instance, id, language, &ResLanguage::dialogs, &ResLanguage::dialogCount);
}

const ResMenu* FindMenuTemplate(HINSTANCE instance, UINT id, LANGID language) {
  return FindTemplate(instance, id, language, &ResLanguage::menus, &ResLanguage::menuCount);
}

const ResAccelerators* FindAcceleratorTemplate(HINSTANCE instance, UINT id, LANGID language) {
  return FindTemplate(instance, id, language, &ResLanguage::accelerators, &ResLanguage::acceleratorCount);
}

const ResToolbar* FindToolbarTemplate(HINSTANCE instance, UINT id, LANGID language) {
  return FindTemplate(instance, id, language, &ResLanguage::toolbars, &ResLanguage::toolbarCount);
}

const ResImage* FindImage(HINSTANCE instance, UINT type, UINT id, LANGID language) {
  const ResModule* module = FindModule(instance);
  if (!module) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  if (type != RT_BITMAP && type != RT_ICON) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  for (LANGID candidate : {EffectiveLanguage(language), kResourceFallbackLanguage}) {
    if (const ResLanguage* table = FindLanguage(*module, candidate)) {
      if (const ResImage* image = ImageIn(*table, type, id)) return image;
    }
  }
  // Last resort, which templates do not have: any language's picture, in table order. An icon
  // stored under a single language is thus found from every thread language.
  for (size_t i = 0; i < module->count; ++i) {
    if (const ResImage* image = ImageIn(module->languages[i], type, id)) return image;
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HBITMAP LoadBitmapResource(HINSTANCE instance, UINT id, LANGID language) {
  const ResImage* found = FindImage(instance, RT_BITMAP, id, language);
  if (!found) return nullptr;
  QImage image;
  // The handle is made from the decoded picture; data that does not decode as PNG gives
  // ERROR_INVALID_DATA.
  if (!image.loadFromData(found->png, static_cast<int>(found->size), "PNG")) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return pgr::gdi::BitmapFromImage(image);
}

HICON LoadIconResource(HINSTANCE instance, UINT id, int cx, int cy, LANGID language) {
  if (cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const ResImage* found = FindImage(instance, RT_ICON, id, language);
  if (!found) return nullptr;
  QImage image;
  if (!image.loadFromData(found->png, static_cast<int>(found->size), "PNG")) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // Premultiplied before scaling, so the colour hidden in transparent pixels does not bleed into
  // the smoothed edges.
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Zero keeps that axis at the picture's own size. A 32 by 32 icon asked for with cx 16 and cy 0
  // becomes 16 by 32, and its centre is passed on as 8, 16.
  const int width = cx ? cx : image.width();
  const int height = cy ? cy : image.height();
  if (width != image.width() || height != image.height()) {
    image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return pgr::gdi::CreateIconFromImage(image, true, width / 2, height / 2);
}

// In table order; empty for an unregistered module, without setting an error.
std::vector<LANGID> ResourceLanguages(HINSTANCE instance) {
  std::vector<LANGID> languages;
  if (const ResModule* module = FindModule(instance)) {
    for (size_t i = 0; i < module->count; ++i) languages.push_back(module->languages[i].language);
  }
  return languages;
}

}  // namespace pgr::ui

int LoadStringW(HINSTANCE instance, UINT id, WCHAR* buffer, int max) {
  if (!buffer || max < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const pgr::ui::ResModule* module = FindModule(instance);
  if (!module) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    // A failed load leaves an empty string whenever the buffer has room for the terminator.
    if (max > 0) buffer[0] = 0;
    return 0;
  }
  const pgr::ui::ResString* found = StringIn(*module, id, GetThreadUILanguage());
  if (!found) found = StringIn(*module, id, kResourceFallbackLanguage);
  if (!found) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (max > 0) buffer[0] = 0;
    return 0;
  }
  if (max == 0) {
    // The caller asked for the read-only text itself; Windows' texts are not terminated
    // there either, so the result is the only length to trust.
    const WCHAR* text = found->text.data();
    // With max 0, buffer is really the address of a pointer variable and must have room for one.
    // The pointer stored there leads into the module's table, so it is valid only as long as the
    // module.
    std::memcpy(buffer, &text, sizeof(text));
    return static_cast<int>(found->text.size());
  }
  // max is at least 1 here, so the subtraction cannot go negative. With max 5 an 8-character text
  // is cut to 4 characters plus the terminator, and 4 is returned.
  const size_t count = std::min(found->text.size(), static_cast<size_t>(max - 1));
  std::copy_n(found->text.data(), count, buffer);
  buffer[count] = 0;
  return static_cast<int>(count);
}

namespace {

// LR_SHARED images: one handle per (instance, type, id, size), made on first use. A caller
// that destroys a shared handle anyway only costs a reload: the handle is checked first.
struct SharedImageKey {
  // The defaulted comparison orders the map by all fields. Sizes are the requested ones, so 0 by 0
  // and 32 by 32 are separate entries even for a 32 by 32 picture.
  HINSTANCE instance;
  UINT type;
  UINT id;
  int cx;
  int cy;
  LANGID language;
  auto operator<=>(const SharedImageKey&) const = default;
};

std::mutex g_sharedLock;
// Never freed, so the table stays usable during static teardown.
std::map<SharedImageKey, HANDLE>& SharedImages() {
  static auto* images = new std::map<SharedImageKey, HANDLE>;
  return *images;
}

// Asks the drawing layer for the handle's picture; no picture means the handle can no longer be
// shared.
bool StillValid(UINT type, HANDLE handle) {
  if (type == IMAGE_ICON) return !pgr::gdi::IconImage(static_cast<HICON>(handle)).isNull();
  return pgr::gdi::ImageOf(static_cast<HBITMAP>(handle)) != nullptr;
}

HANDLE LoadOwnImage(HINSTANCE instance, UINT type, UINT id, int cx, int cy) {
  if (type == IMAGE_ICON) return pgr::ui::LoadIconResource(instance, id, cx, cy);
  HBITMAP bitmap = pgr::ui::LoadBitmapResource(instance, id);
  // A zero on both axes keeps the stored size; a zero on one keeps just that axis.
  if (!bitmap || (cx == 0 && cy == 0)) return bitmap;
  const QImage* picture = pgr::gdi::ImageOf(bitmap);
  if (!picture) return bitmap;
  const QImage scaled = picture->scaled(cx ? cx : picture->width(), cy ? cy : picture->height(),
                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // picture belongs to the bitmap, so the scaled copy has to be made before the bitmap is deleted.
  DeleteObject(bitmap);
  return pgr::gdi::BitmapFromImage(scaled);
}

}  // namespace

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if ((flags & LR_LOADFROMFILE) || !IS_INTRESOURCE(name) ||
      (type != IMAGE_ICON && type != IMAGE_BITMAP)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const UINT id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  // A system icon is returned without regard to cx, cy or the flags. If there is none, the search
  // goes on in the program's own module.
  if (type == IMAGE_ICON && !instance) {
    // The system's icons are shared pictures of one size already.
    if (HICON system = LoadIconW(nullptr, name)) return system;
  }
  // Filled in before the key is built, so a default-size request and one naming the same size
  // explicitly share a handle.
  if (type == IMAGE_ICON && (flags & LR_DEFAULTSIZE)) {
    if (cx == 0) cx = GetSystemMetrics(SM_CXICON);
    if (cy == 0) cy = GetSystemMetrics(SM_CYICON);
  }
  // Also done before the key, so null and the program's own instance lead to one entry.
  if (!instance) instance = GetModuleHandleW(nullptr);
  if (!(flags & LR_SHARED)) return LoadOwnImage(instance, type, id, cx, cy);

  // The thread's language is part of the key: a picture that differs by language is
  // another picture.
  const SharedImageKey key{instance, type, id, cx, cy, GetThreadUILanguage()};
  // Held through the load, so two threads asking for the same picture do not both create it. The
  // load takes g_lock inside this lock, so code holding g_lock must not come here.
  std::lock_guard hold(g_sharedLock);
  // A missing key gets a null slot. A slot whose handle has been destroyed is refilled in place.
  HANDLE& slot = SharedImages()[key];
  if (slot && StillValid(type, slot)) return slot;
  slot = LoadOwnImage(instance, type, id, cx, cy);
  if (!slot) {
    // Saved because the erase might change the last error. The erase also ends the slot reference,
    // so slot must not be read afterwards.
    const DWORD error = GetLastError();
    SharedImages().erase(key);
    SetLastError(error);
    return nullptr;
  }
  return slot;
}
