/*
 * Keeps menus in a process-wide table behind number-like handles, and shows them as Qt menus when
 * they are tracked. The API functions take g_lock, turn the handle into a Menu through Find or
 * Get, and read or change its item list; submenus are held as handles, so each use looks them up
 * again. TrackPopupMenuEx builds a QMenu from copies of the items, runs a modal loop on a hidden
 * message window and reports the chosen command to the owner. The tracking state belongs to the
 * GUI thread and is not covered by the lock.
 */
#include "platform/ui/menu.h"

#include <QAction>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/module.h"
#include "platform/ui/menu_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"

namespace {

// An item is a separator, a submenu or a command. Only a command has a meaningful id, and only a
// submenu item has a submenu handle, which may go stale if that menu is destroyed separately.
struct Item {
  UINT flags = 0;  // MF_* state and kind, MF_DEFAULT for the default item
  UINT_PTR id = 0;
  std::u16string text;
  HMENU submenu = nullptr;
};

struct Menu {
  bool popup = false;
  // Stays 0 for menus made by hand; BuildFromResource gives the template's id to the menu and to
  // all its submenus.
  UINT resourceId = 0;
  std::vector<Item> items;
};

// The item flags a menu keeps: what says the item's kind and state.
constexpr UINT kKeptFlags = MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED |
                            MF_DEFAULT | MF_MENUBREAK | MF_MENUBARBREAK | MF_RIGHTJUSTIFY;

// A slot outlives its menu. It is empty while menu is null, and its generation stays behind so
// that the next menu stored there gets a different handle.
struct Slot {
  std::unique_ptr<Menu> menu;
  std::uint32_t generation = 1;
};

// Index + 1 in the low 20 bits, generation in the 11 above: never 0, fits 31 bits.
constexpr std::uint32_t kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
// The generation takes 11 bits, so the largest handle is 0x7FF << 20 | 0xFFFFF = 0x7FFFFFFF, the
// same limit Find checks.
constexpr std::uint32_t kGenerationMask = 0x7FF;

// Menus are built on the GUI thread, but IsMenu and friends may be asked from anywhere.
std::recursive_mutex g_lock;
// The table is never freed, so handles can still be looked up while static objects are being
// destroyed. Callers hold g_lock.
std::vector<Slot>& Slots() {
  static auto* table = new std::vector<Slot>;
  return *table;
}

// Turns a handle into its menu without touching the last error; null for a null, malformed or
// stale handle. The pointer stays good when the table grows, since each menu is allocated on its
// own, but only until that menu is destroyed, so use it under g_lock.
Menu* Find(HMENU handle) {
  const auto raw = reinterpret_cast<std::uintptr_t>(handle);
  const auto value = static_cast<std::uint32_t>(raw);
  const std::uint32_t index = value & kIndexMask;
  auto& table = Slots();
  if (raw == 0 || raw > 0x7FFFFFFFu || index == 0 || index > table.size()) return nullptr;
  Slot& slot = table[index - 1];
  // The generation tells a reused slot from the menu that had it before. After 0x200001 is
  // destroyed and its slot reused, the new handle is 0x300001 and the old one no longer matches.
  if (!slot.menu || slot.generation != (value >> kIndexBits)) return nullptr;
  return slot.menu.get();
}

// Find for API entry points: the same lookup, but a bad handle also sets the last error.
Menu* Get(HMENU handle) {
  Menu* m = Find(handle);
  if (!m) SetLastError(ERROR_INVALID_MENU_HANDLE);
  return m;
}

HMENU Store(std::unique_ptr<Menu> menu) {
  auto& table = Slots();
  // The lowest empty slot is reused before the table grows, which keeps indices small but makes
  // the generation check in Find necessary.
  std::size_t index = 0;
  while (index < table.size() && table[index].menu) ++index;
  if (index == table.size()) {
    // Index + 1 has to fit in 20 bits, so the table stops at 1048575 slots.
    if (table.size() >= kIndexMask) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    table.emplace_back();
  }
  Slot& slot = table[index];
  // Runs from 1 to 2047 and back to 1, never 0. A new slot starts at 1 and is raised to 2 here, so
  // the first menu of the program gets 1 | 2 << 20 = 0x200001.
  slot.generation = (slot.generation % kGenerationMask) + 1;
  slot.menu = std::move(menu);
  const std::uint32_t value = static_cast<std::uint32_t>(index + 1) | (slot.generation << kIndexBits);
  return reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(value));
}

// Destroys a menu and everything below it; a handle that is already dead is ignored. Callers hold
// g_lock.
void Destroy(HMENU handle) {
  Menu* m = Find(handle);
  if (!m) return;
  // The submenu handles are copied out first because m is gone once the slot is reset. Resetting
  // before going down also means that a menu reached a second time is no longer found, which ends
  // the recursion.
  std::vector<HMENU> subs;
  for (const Item& item : m->items) {
    if (item.submenu) subs.push_back(item.submenu);
  }
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  Slots()[(value & kIndexMask) - 1].menu.reset();
  for (HMENU sub : subs) Destroy(sub);
}

HMENU New(bool popup) {
  std::lock_guard hold(g_lock);
  auto menu = std::make_unique<Menu>();
  menu->popup = popup;
  return Store(std::move(menu));
}

struct Found {
  Menu* menu = nullptr;
  std::size_t index = 0;
};

// The item `position` names: by position in `m`, or by command in `m` and its submenus
// (depth first, as Windows looks).
Found Locate(Menu* m, UINT position, UINT flags) {
  // By position only the given menu is looked at, never its submenus.
  if (flags & MF_BYPOSITION) {
    if (position < m->items.size()) return Found{m, position};
    return {};
  }
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    const Item& item = m->items[i];
    // An item that opens a submenu is never itself a match by command; the search goes into its
    // submenu instead. A submenu that no longer exists is passed over.
    if (item.submenu) {
      if (Menu* sub = Find(item.submenu)) {
        if (Found f = Locate(sub, position, flags); f.menu) return f;
      }
    } else if (!(item.flags & MF_SEPARATOR) && item.id == position) {
      return Found{m, i};
    }
  }
  return {};
}

// Sets a different error for a bad handle than for a missing item. Callers need only test the menu
// pointer of the result.
Found LocateOrFail(HMENU handle, UINT position, UINT flags) {
  Menu* m = Get(handle);
  if (!m) return {};
  Found f = Locate(m, position, flags);
  if (!f.menu) SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
  return f;
}

// Null text gives an empty string.
std::u16string TextOf(LPCWSTR text) {
  if (!text) return {};
  std::u16string r;
  while (*text) r.push_back(*text++);
  return r;
}

// An item from AppendMenuW/InsertMenuW's arguments; false (error set) when unsupported.
bool MakeItem(UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text, Item* out) {
  if (flags & (MF_BITMAP | MF_OWNERDRAW)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  Item item;
  item.flags = flags & kKeptFlags;
  // A separator keeps nothing else: its text, id and state flags are dropped.
  if (flags & MF_SEPARATOR) {
    item.flags = MF_SEPARATOR;
  } else if (flags & MF_POPUP) {
    const auto sub = reinterpret_cast<HMENU>(idOrSubmenu);
    // The submenu must exist when the item is made. Only its handle is stored, so the same popup
    // could be named by more than one item.
    if (!Find(sub)) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return false;
    }
    item.submenu = sub;
    item.text = TextOf(text);
  } else {
    item.id = idOrSubmenu;
    item.text = TextOf(text);
  }
  *out = std::move(item);
  return true;
}

// One default item per menu: setting it clears the others.
void ClearDefault(Menu* m) {
  for (Item& item : m->items) item.flags &= ~MF_DEFAULT;
}

// Adds an item at an index, clamped to the end: index 10 in a menu of 3 items becomes 3, and -1
// cast to size_t is how callers append.
bool Insert(HMENU handle, std::size_t at, Item item) {
  Menu* m = Get(handle);
  if (!m) return false;
  if (item.flags & MF_DEFAULT) ClearDefault(m);
  at = std::min(at, m->items.size());
  m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return true;
}

// Builds a menu tree from a resource template, submenus first, each attached to its parent once
// complete. Returns null if any menu cannot be created.
HMENU BuildFromResource(const pgr::ui::ResMenuItem* items, std::size_t count, bool popup,
                        UINT resourceId) {
  const HMENU handle = popup ? CreatePopupMenu() : CreateMenu();
  if (!handle) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const pgr::ui::ResMenuItem& r = items[i];
    Item item;
    // A template entry without text counts as a separator even if it lacks the flag.
    if (!r.text || (r.flags & MF_SEPARATOR)) {
      item.flags = MF_SEPARATOR;
    } else if (r.flags & MF_POPUP) {
      item.flags = r.flags & kKeptFlags;
      item.text = r.text;
      item.submenu = BuildFromResource(r.items, r.itemCount, true, resourceId);
      if (!item.submenu) {
        // Destroying the parent also takes the submenus already attached to it, so a failed build
        // leaves no menus behind.
        DestroyMenu(handle);
        return nullptr;
      }
    } else {
      item.flags = r.flags & kKeptFlags;
      item.id = r.id;
      item.text = r.text;
    }
    std::lock_guard hold(g_lock);
    Insert(handle, static_cast<std::size_t>(-1), std::move(item));
  }
  std::lock_guard hold(g_lock);
  if (Menu* m = Find(handle)) m->resourceId = resourceId;
  return handle;
}

// ---- tracking -----------------------------------------------------------------------

constexpr UINT kCloseMenuLoop = WM_USER + 0x100;
const char* const kCommandProperty = "pgrMenuCommand";

// The state of one menu while it is shown. It lives on the stack of TrackPopupMenuEx, and the Qt
// connections hold a pointer to it, so the QMenu must be deleted before that function returns.
struct Tracking {
  HWND loopWindow = nullptr;
  HWND owner = nullptr;
  QMenu* menu = nullptr;
  // 0 means nothing was chosen; it is set when an action is triggered.
  UINT command = 0;
  bool notify = true;
};

// Non-null only while the modal loop runs, which is how EndMenu and PopupMenuWidget know that a
// menu is up.
Tracking* g_tracking = nullptr;  // GUI thread only

LRESULT LoopWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCloseMenuLoop) {
    pgr::ui::EndModalLoop(hwnd, 0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void OnWindowDestroyed(HWND hwnd) {
  // The menu goes with its owner, as on Windows.
  if (g_tracking && g_tracking->owner == hwnd) EndMenu();
}

bool RegisterLoopClass() {
  // The static initializer runs once, so the class and the destroy listener are registered a
  // single time and a failure is remembered for later calls.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &LoopWindowProc;
    wc.lpszClassName = kPopupMenuClassName;
    pgr::ui::detail::AddWindowDestroyListener(&OnWindowDestroyed);
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

void Fill(QMenu* qmenu, HMENU handle, Tracking* tracking);

// A submenu is filled as it opens, after its WM_INITMENUPOPUP, so the owner's changes there
// show, as on Windows.
void AddSubmenu(QMenu* qmenu, const Item& item, int position, Tracking* tracking) {
  QMenu* sub = qmenu->addMenu(ToQString(item.text));
  sub->menuAction()->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
  // Command 0 marks the entry as one that opens a submenu, so MenuActionCommand does not report an
  // id for it.
  sub->menuAction()->setProperty(kCommandProperty, 0u);
  const HMENU handle = item.submenu;
  QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, handle, position, tracking] {
    // Looked at each time the submenu opens, as the owner may have been destroyed since tracking
    // began.
    if (tracking->notify && IsWindow(tracking->owner)) {
      SendMessageW(tracking->owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(handle),
                   MAKELPARAM(static_cast<WORD>(position), FALSE));
    }
    // The same submenu can open several times while the menu is up; without clearing, its items
    // would be added again each time.
    sub->clear();
    Fill(sub, handle, tracking);
  });
}

// Adds a menu's items to a Qt menu, leaving nested submenus empty until they open. A handle that
// has died meanwhile adds nothing.
void Fill(QMenu* qmenu, HMENU handle, Tracking* tracking) {
  // Works on a copy, so the lock is not held while Qt objects are made and the items cannot change
  // under the loop.
  std::vector<Item> items;
  {
    std::lock_guard hold(g_lock);
    Menu* m = Find(handle);
    if (!m) return;
    items = m->items;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.flags & MF_SEPARATOR) {
      qmenu->addSeparator();
      continue;
    }
    if (item.submenu) {
      AddSubmenu(qmenu, item, static_cast<int>(i), tracking);
      continue;
    }
    QAction* action = qmenu->addAction(ToQString(item.text));
    action->setProperty(kCommandProperty, static_cast<uint>(item.id));
    action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
    if (item.flags & MF_CHECKED) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (item.flags & MF_DEFAULT) {
      qmenu->setDefaultAction(action);
      // The menu draws its default action bold but measures it in the plain font: a bold
      // font of the action's own makes the menu wide enough for it.
      QFont bold = qmenu->font();
      bold.setBold(true);
      action->setFont(bold);
    }
    const UINT command = static_cast<UINT>(item.id);
    // Only records the choice; the command is delivered by TrackPopupMenuEx after the loop has
    // ended.
    QObject::connect(action, &QAction::triggered, qmenu,
                     [tracking, command] { tracking->command = command; });
  }
}

// Writes items separated by bars, a separator as a dash and a submenu in brackets, for example
// "Open | - | Recent [A | B]". A submenu that no longer exists leaves empty brackets. Callers hold
// g_lock.
void DescribeInto(HMENU handle, std::string* out) {
  Menu* m = Find(handle);
  if (!m) return;
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    const Item& item = m->items[i];
    if (i) *out += " | ";
    if (item.flags & MF_SEPARATOR) {
      *out += "-";
      continue;
    }
    *out += ToQString(item.text).toStdString();
    if (item.submenu) {
      *out += " [";
      DescribeInto(item.submenu, out);
      *out += "]";
    }
  }
}

}  // namespace

HMENU CreateMenu() { return New(false); }
HMENU CreatePopupMenu() { return New(true); }

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard hold(g_lock);
  if (!Get(menu)) return FALSE;
  Destroy(menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard hold(g_lock);
  return Find(menu) ? TRUE : FALSE;
}

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  // Only integer resource names are supported; a string name fails here before any lookup.
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const UINT id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  const pgr::ui::ResMenu* found = pgr::ui::FindMenuTemplate(instance, id, 0);
  if (!found) return nullptr;
  // The top level is made as a menu bar; the submenus below it are made as popups.
  return BuildFromResource(found->items, found->itemCount, false, id);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR item) {
  std::lock_guard hold(g_lock);
  // Checked before the item is made, so a bad menu handle is reported ahead of a fault in the
  // item's arguments.
  if (!Get(menu)) return FALSE;
  Item made;
  if (!MakeItem(flags, idOrSubmenu, item, &made)) return FALSE;
  return Insert(menu, static_cast<std::size_t>(-1), std::move(made)) ? TRUE : FALSE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR item) {
  std::lock_guard hold(g_lock);
  Menu* m = Get(menu);
  if (!m) return FALSE;
  Item made;
  if (!MakeItem(flags & ~MF_BYPOSITION, idOrSubmenu, item, &made)) return FALSE;
  if (flags & MF_BYPOSITION) return Insert(menu, position, std::move(made)) ? TRUE : FALSE;
  // The command may be found in a submenu; the new item then goes into that submenu, just before
  // the match, and not into the menu that was passed.
  const Found f = Locate(m, position, MF_BYCOMMAND);
  if (!f.menu) {
    // Windows appends when the command is not there.
    return Insert(menu, static_cast<std::size_t>(-1), std::move(made)) ? TRUE : FALSE;
  }
  if (f.menu->items.size() > 0 && (made.flags & MF_DEFAULT)) ClearDefault(f.menu);
  f.menu->items.insert(f.menu->items.begin() + static_cast<std::ptrdiff_t>(f.index),
                       std::move(made));
  return TRUE;
}

namespace {
BOOL RemoveItem(HMENU menu, UINT position, UINT flags, bool destroySubmenu) {
  std::lock_guard hold(g_lock);
  const Found f = LocateOrFail(menu, position, flags);
  if (!f.menu) return FALSE;
  // Read before the erase, which destroys the item holding it.
  const HMENU sub = f.menu->items[f.index].submenu;
  f.menu->items.erase(f.menu->items.begin() + static_cast<std::ptrdiff_t>(f.index));
  if (destroySubmenu && sub) Destroy(sub);
  return TRUE;
}
}  // namespace

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR item) {
  std::lock_guard hold(g_lock);
  const Found f = LocateOrFail(menu, position, flags & MF_BYPOSITION);
  if (!f.menu) return FALSE;
  Item made;
  // The replacement is made before anything changes, so bad arguments leave the old item and the
  // current default as they were.
  if (!MakeItem(flags & ~MF_BYPOSITION, idOrSubmenu, item, &made)) return FALSE;
  if (made.flags & MF_DEFAULT) ClearDefault(f.menu);
  const HMENU old = f.menu->items[f.index].submenu;
  f.menu->items[f.index] = std::move(made);
  // The popup the item opened goes with it, as on Windows.
  if (old && old != f.menu->items[f.index].submenu) Destroy(old);
  return TRUE;
}

// Destroys the submenu the item opened, with everything below it.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  return RemoveItem(menu, position, flags, true);
}
// Leaves the item's submenu alive, so its handle can be attached elsewhere and must be destroyed
// by whoever holds it.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  return RemoveItem(menu, position, flags, false);
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard hold(g_lock);
  Menu* m = Get(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

// Gives -1 for a submenu or a position out of range, and 0 for a separator.
UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard hold(g_lock);
  Menu* m = Get(menu);
  if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) {
    return static_cast<UINT>(-1);
  }
  const Item& item = m->items[static_cast<std::size_t>(position)];
  if (item.submenu) return static_cast<UINT>(-1);
  if (item.flags & MF_SEPARATOR) return 0;
  return static_cast<UINT>(item.id);
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard hold(g_lock);
  Menu* m = Get(menu);
  if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) return nullptr;
  return m->items[static_cast<std::size_t>(position)].submenu;
}

int GetMenuStringW(HMENU menu, UINT item, WCHAR* buffer, int max, UINT flags) {
  std::lock_guard hold(g_lock);
  const Found f = LocateOrFail(menu, item, flags);
  if (!f.menu) {
    if (buffer && max > 0) buffer[0] = 0;
    return 0;
  }
  const std::u16string& text = f.menu->items[f.index].text;
  // Without a buffer the full length is returned, so a caller can size one and add room for the
  // terminator.
  if (!buffer || max <= 0) return static_cast<int>(text.size());
  // One place is kept for the terminating zero: "Copy" with max 3 is stored as "Co" and returns 2.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(max - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard hold(g_lock);
  const Found f = LocateOrFail(menu, item, flags);
  if (!f.menu) return static_cast<UINT>(-1);
  const Item& it = f.menu->items[f.index];
  UINT state = it.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP |
                           MF_DEFAULT | MF_MENUBREAK | MF_MENUBARBREAK);
  if (it.submenu) {
    if (Menu* sub = Find(it.submenu)) {
      // The submenu's item count goes into the second byte, capped at 255: 3 items add 0x300, and
      // 300 items add 0xFF00.
      state |= static_cast<UINT>(std::min<std::size_t>(sub->items.size(), 0xFF)) << 8;
    }
  }
  return state;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard hold(g_lock);
  // One argument carries both how the item is named and its new state, so only the MF_BYPOSITION
  // bit goes to the search.
  const Found f = LocateOrFail(menu, item, check & MF_BYPOSITION);
  if (!f.menu) return static_cast<DWORD>(-1);
  Item& it = f.menu->items[f.index];
  const DWORD previous = it.flags & MF_CHECKED;
  it.flags = (it.flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return previous;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard hold(g_lock);
  const Found f = LocateOrFail(menu, item, enable & MF_BYPOSITION);
  // -1 tells a missing item from one that was enabled before, which gives 0.
  if (!f.menu) return -1;
  Item& it = f.menu->items[f.index];
  const BOOL previous = static_cast<BOOL>(it.flags & (MF_GRAYED | MF_DISABLED));
  it.flags = (it.flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return previous;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
  std::lock_guard hold(g_lock);
  Menu* m = Get(menu);
  if (!m) return FALSE;
  if (item == static_cast<UINT>(-1)) {
    ClearDefault(m);
    return TRUE;
  }
  // Only this menu's own items, as on Windows: by command, submenus are not searched.
  std::size_t index = m->items.size();
  if (byPosition) {
    index = item;
  } else {
    for (std::size_t i = 0; i < m->items.size(); ++i) {
      const Item& it = m->items[i];
      if (!it.submenu && !(it.flags & MF_SEPARATOR) && it.id == item) {
        index = i;
        break;
      }
    }
  }
  if (index >= m->items.size() || (m->items[index].flags & MF_SEPARATOR)) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  // Cleared only once the new item is known to be valid, so a failed call keeps the old default.
  ClearDefault(m);
  m->items[index].flags |= MF_DEFAULT;
  return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags) {
  std::lock_guard hold(g_lock);
  Menu* m = Get(menu);
  if (!m) return static_cast<UINT>(-1);
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    const Item& it = m->items[i];
    if (!(it.flags & MF_DEFAULT)) continue;
    // A disabled default counts as none unless the caller asks for it: the loop ends and the call
    // fails with ERROR_NOT_FOUND.
    if ((it.flags & (MF_GRAYED | MF_DISABLED)) && !(flags & GMDI_USEDISABLED)) break;
    if ((flags & GMDI_GOINTOPOPUPS) && it.submenu) {
      // This call takes g_lock again on the same thread, which works because the mutex is
      // recursive.
      const UINT inner = GetMenuDefaultItem(it.submenu, byPosition, flags);
      if (inner != static_cast<UINT>(-1) && !byPosition) return inner;
    }
    if (byPosition) return static_cast<UINT>(i);
    return it.submenu ? static_cast<UINT>(-1) : static_cast<UINT>(it.id);
  }
  SetLastError(ERROR_NOT_FOUND);
  return static_cast<UINT>(-1);
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS*) {
  if (!pgr::ui::IsGuiThread()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return FALSE;
  }
  if (!IsMenu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (g_tracking) {
    SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
    return FALSE;
  }
  if (!RegisterLoopClass()) return FALSE;

  Tracking tracking;
  tracking.owner = owner;
  tracking.notify = !(flags & TPM_NONOTIFY);
  if (tracking.notify) {
    // Sent before the Qt menu is filled, so changes the owner makes to the menu in reply are
    // shown. Either message can run code that destroys the owner or the menu, hence the checks
    // after each.
    SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
    if (IsWindow(owner) && IsMenu(menu)) {
      SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, FALSE));
    }
  }
  if (!IsWindow(owner) || !IsMenu(menu)) {
    // The owner went, or destroyed the menu, while it was being told.
    SetLastError(!IsWindow(owner) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }

  // A message-only window that is never shown; the modal loop runs on it, and closing the menu is
  // reported by posting to it.
  tracking.loopWindow = CreateWindowExW(0, kPopupMenuClassName, u"", WS_POPUP, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!tracking.loopWindow) return FALSE;
  auto* qmenu = new QMenu;
  tracking.menu = qmenu;
  Fill(qmenu, menu, &tracking);
  const HWND loopWindow = tracking.loopWindow;
  // Qt hides the menu before it reports the chosen action; the posted close arrives after
  // both, so the loop sees the command.
  QObject::connect(qmenu, &QMenu::aboutToHide, qmenu,
                   [loopWindow] { PostMessageW(loopWindow, kCloseMenuLoop, 0, 0); });

  // The size is needed before showing, as the alignment flags shift the corner by it. For a menu
  // 120 wide at x = 500, right alignment gives 380 and centre alignment 440.
  const QSize size = qmenu->sizeHint();
  QPoint at(x, y);
  if (flags & TPM_RIGHTALIGN) {
    at.rx() -= size.width();
  } else if (flags & TPM_CENTERALIGN) {
    at.rx() -= size.width() / 2;
  }
  if (flags & TPM_BOTTOMALIGN) {
    at.ry() -= size.height();
  } else if (flags & TPM_VCENTERALIGN) {
    at.ry() -= size.height() / 2;
  }

  pgr::ui::ModalInfo info;
  info.kind = pgr::ui::ModalKind::kMenu;
  info.id = pgr::ui::MenuResourceId(menu);
  info.description = pgr::ui::DescribeMenu(menu);

  // Set before the menu pops up, so EndMenu, the destroy listener and PopupMenuWidget find it from
  // the first moment of the loop.
  g_tracking = &tracking;
  qmenu->popup(at);
  pgr::ui::RunModalLoop(tracking.loopWindow, nullptr, info);
  g_tracking = nullptr;

  // If the loop was ended by EndMenu the menu is still visible, and hiding it would post another
  // close to a loop window about to be destroyed. Disconnecting first prevents that.
  QObject::disconnect(qmenu, nullptr, nullptr, nullptr);
  qmenu->hide();
  delete qmenu;
  DestroyWindow(tracking.loopWindow);

  const UINT command = tracking.command;
  if (tracking.notify && IsWindow(owner)) SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
  if (flags & TPM_RETURNCMD) {
    // A result of 0 means nothing was chosen; clearing the error lets the caller tell that from a
    // failed call, which also returns 0.
    SetLastError(ERROR_SUCCESS);
    return static_cast<BOOL>(command);
  }
  if (command != 0 && IsWindow(owner)) {
    // Posted, not sent, so the owner handles the command after this call has returned and after
    // WM_EXITMENULOOP.
    PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), 0), 0);
  }
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

// Only ends the loop; TrackPopupMenuEx then hides and deletes the menu. FALSE when no menu is up
// or on a thread other than the GUI's.
BOOL EndMenu() {
  if (!pgr::ui::IsGuiThread() || !g_tracking) return FALSE;
  return pgr::ui::EndModalLoop(g_tracking->loopWindow, 0);
}

namespace pgr::ui {

// A submenu gives the id of the template it came from; a menu made by hand and a dead handle both
// give 0.
UINT MenuResourceId(HMENU menu) {
  std::lock_guard hold(g_lock);
  Menu* m = Find(menu);
  return m ? m->resourceId : 0;
}

std::string DescribeMenu(HMENU menu) {
  std::lock_guard hold(g_lock);
  std::string text;
  DescribeInto(menu, &text);
  return text;
}

// The loop window identifies the tracked menu, so asking with the window of some other modal loop
// gives null.
QMenu* PopupMenuWidget(HWND loopWindow) {
  if (!g_tracking || g_tracking->loopWindow != loopWindow) return nullptr;
  return g_tracking->menu;
}

// Reads the id that Fill stored on the action; 0 for a null action, a separator or an entry that
// opens a submenu.
UINT MenuActionCommand(const QAction* action) {
  if (!action) return 0;
  return action->property(kCommandProperty).toUInt();
}

}  // namespace pgr::ui
