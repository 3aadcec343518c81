// The window table, classes, creation and destruction, window data, tree queries,
// geometry and the default window procedure.

#include "platform/ui/window.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <QCoreApplication>
#include <QThread>

#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/monitor.h"
#include "platform/ui/paint.h"
#include "platform/ui/remote_window.h"
#include "platform/ui/ui_qt.h"

namespace pgr::ui::detail {
namespace {

// Handle values: slot index + 1 in the low 16 bits, a generation of 1..0x7FFF above, so
// a value fits 31 bits, is never 0 and never one of the small pseudo-handles.
constexpr std::uintptr_t kIndexBits = 16;
// With at most 0xFFFE slots the highest index is 0xFFFD, so index + 1 always fits the low 16 bits
// without carrying into the generation.
constexpr std::uintptr_t kMaxSlots = 0xFFFE;
// Fifteen bits, so a generation shifted above the index leaves bit 31 clear and the value passes
// the range check in DecodeHandle.
constexpr std::uintptr_t kGenerationMask = 0x7FFF;

// A place in the table that outlives the windows put in it. The generation stays when the record
// goes, which is how a handle to an earlier window in the same slot is told from the current one.
struct Slot {
  // Null while the slot is on the free list; Find treats that as no window.
  std::unique_ptr<WindowRecord> record;
  // Starts at 1 and skips 0 on wrap, so a small value such as 1, which decodes to index 0 and
  // generation 0, can match no slot.
  std::uintptr_t generation = 1;
};

// State shared by the whole module. The mutex covers the slots, so a lookup cannot race with a
// slot being added or released; the roots, classes, zombies and listeners are used without it.
struct Table {
  std::mutex mutex;  // guards entries and generations; records are the GUI thread's
  std::vector<Slot> entries;
  // Indexes of empty slots, reused last in, first out, before the table grows.
  std::vector<std::size_t> freeSlots;
  // Records destroyed while a delivery to them was in progress; freed when it unwinds.
  std::vector<std::unique_ptr<WindowRecord>> zombies;
  // The two roots are made on first use by Desktop and MessageRoot. Top-level windows have the
  // first as parent, message-only windows the second.
  WindowRecord* desktop = nullptr;
  WindowRecord* messageRoot = nullptr;
  // Keyed by the folded name, so lookup ignores ASCII case. Records are shared: a window keeps its
  // class record alive even after the class is replaced here.
  std::map<std::u16string, std::shared_ptr<ClassRecord>> classes;
  // Class atoms count up from 0xC000, the start of the range Windows uses for string atoms.
  ATOM nextAtom = 0xC000;
  std::vector<WindowDestroyListener> destroyListeners;
};

Table& T() {
  static Table* table = new Table;  // never destroyed: widgets may outlive static teardown
  return *table;
}

// Packs slot and generation into one value: index 4 with generation 3 gives 0x00030005.
// DecodeHandle is the inverse.
HWND MakeHandle(std::size_t index, std::uintptr_t generation) {
  return reinterpret_cast<HWND>((generation << kIndexBits) | (index + 1));
}

// Checks the form of a handle only; whether the slot exists and the generation is current is up to
// the caller. The outputs are written only on success.
bool DecodeHandle(HWND hwnd, std::size_t* index, std::uintptr_t* generation) {
  const auto v = reinterpret_cast<std::uintptr_t>(hwnd);
  // The upper bound turns away the negative pseudo-handles, such as HWND_MESSAGE, which become
  // huge when read as unsigned.
  if (v == 0 || v > 0x7FFFFFFFu) return false;
  const std::uintptr_t low = v & ((std::uintptr_t{1} << kIndexBits) - 1);
  if (low == 0) return false;
  *index = low - 1;
  *generation = v >> kIndexBits;
  return true;
}

// Gives a new record a slot and a handle, or returns null when the table is full. Growing the
// vector may move the slots, but each record is a separate heap object, so pointers to other
// records stay valid.
WindowRecord* AllocateRecord() {
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::size_t index;
  if (!t.freeSlots.empty()) {
    index = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    if (t.entries.size() >= kMaxSlots) return nullptr;
    index = t.entries.size();
    t.entries.emplace_back();
  }
  Slot& slot = t.entries[index];
  slot.record = std::make_unique<WindowRecord>();
  // The slot's generation was already advanced when its last record was released, so this handle
  // differs from the previous one for the same index.
  slot.record->handle = MakeHandle(index, slot.generation);
  return slot.record.get();
}

// Makes the handle stale at once; the record itself goes when no delivery holds it.
void ReleaseRecord(WindowRecord* w) {
  Table& t = T();
  // Declared outside the locked block so that a record nobody is delivering to is destroyed after
  // the mutex has been released, and so that w is still valid for the lines below the block.
  std::unique_ptr<WindowRecord> owned;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    std::size_t index;
    std::uintptr_t generation;
    if (!DecodeHandle(w->handle, &index, &generation) || index >= t.entries.size()) return;
    Slot& slot = t.entries[index];
    owned = std::move(slot.record);
    // From here on Find rejects the old handle. After 0x7FFF the masked sum is 0, which the next
    // line turns into 1.
    slot.generation = (slot.generation + 1) & kGenerationMask;
    if (slot.generation == 0) slot.generation = 1;
    t.freeSlots.push_back(index);
  }
  w->dead = true;
  // A depth above 0 means DeliverMessage calls further up the stack still hold this pointer. The
  // outermost of them calls FreeZombie; otherwise the record dies with owned on return.
  if (w->depth > 0) t.zombies.push_back(std::move(owned));
}

// Destroys the record itself by erasing its owner, so w must not be touched after this call.
void FreeZombie(WindowRecord* w) {
  auto& z = T().zombies;
  z.erase(std::remove_if(z.begin(), z.end(), [w](const auto& p) { return p.get() == w; }),
          z.end());
}

// Makes the lookup key of a class name. Only a to z change, so "Button" becomes "BUTTON" while
// accented letters, digits and punctuation stay as they are.
std::u16string Fold(const std::u16string& s) {
  std::u16string r = s;
  for (auto& c : r) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return r;
}

// Copies a zero-terminated string; null gives an empty one, so callers need no check of their own.
std::u16string FromWide(const WCHAR* s) {
  if (s == nullptr) return {};
  std::u16string r;
  while (*s) r.push_back(*s++);
  return r;
}

// Win32 passes small integers in place of string pointers: a value below 0x10000 is an atom or
// resource number and must not be dereferenced. Null also counts as one here.
bool IsAtomName(const WCHAR* name) {
  return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}

// Finds a class by name or by atom and returns null if there is none, leaving the last error to
// the caller. Atoms are searched one by one, since the map is ordered by name.
std::shared_ptr<ClassRecord> FindClass(const WCHAR* name) {
  Table& t = T();
  if (name == nullptr) return nullptr;
  if (IsAtomName(name)) {
    const auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
    for (auto& [key, cls] : t.classes) {
      if (cls->atom == atom) return cls;
    }
    return nullptr;
  }
  auto it = t.classes.find(Fold(FromWide(name)));
  return it == t.classes.end() ? nullptr : it->second;
}

// Builds one of the two tree roots. A root has no class, parent or procedure, and the root flag
// makes DeliverMessage, DestroyWindow and SetWindowPos refuse it.
WindowRecord* MakeRoot(bool desktop) {
  WindowRecord* w = AllocateRecord();
  w->root = true;
  w->messageOnly = !desktop;
  w->style = WS_VISIBLE | WS_CLIPCHILDREN;
  if (desktop) {
    w->rect = RECT{0, 0, 1920, 1080};
    w->text = u"";
  }
  return w;
}

WindowRecord* MessageRoot() {
  Table& t = T();
  if (t.messageRoot == nullptr) t.messageRoot = MakeRoot(false);
  return t.messageRoot;
}

// Takes w out of its parent's child list but leaves w->parent set. The caller must then clear or
// replace that pointer, as FreeTree and SetParent do.
void Unlink(WindowRecord* w) {
  if (w->parent != nullptr) {
    auto& c = w->parent->children;
    c.erase(std::remove(c.begin(), c.end(), w), c.end());
  }
}

LRESULT Deliver(WindowRecord* w, UINT message, WPARAM wParam, LPARAM lParam) {
  return DeliverMessage(w->handle, message, wParam, lParam);
}

// Sends WM_DESTROY from the top down: a window hears it before its children, while they still
// exist. FreeTree follows later and frees from the bottom up.
void SendDestroyTree(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  // Set on descendants too, so a DestroyWindow call for one of them from inside a handler returns
  // at once instead of starting a second teardown.
  w->destroying = true;
  Deliver(w, WM_DESTROY, 0, 0);
  // The handler may have run any code, so the pointer is looked up again by handle. The same
  // pattern follows message deliveries throughout.
  w = Find(hwnd);
  if (w == nullptr) return;
  // Handles are copied because a child's handler may change the child list during the walk; a
  // handle that has gone stale is simply skipped by Find.
  std::vector<HWND> kids;
  for (auto* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids) SendDestroyTree(k);
}

// Frees a subtree from the leaves up, so a parent gets WM_NCDESTROY after the children it had on
// entry are gone.
void FreeTree(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  std::vector<HWND> kids;
  for (auto* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids) FreeTree(k);
  w = Find(hwnd);
  if (w == nullptr) return;
  Deliver(w, WM_NCDESTROY, 0, 0);
  w = Find(hwnd);
  if (w == nullptr) return;
  // Children created during WM_DESTROY or WM_NCDESTROY go with it.
  while (!w->children.empty()) {
    HWND k = w->children.front()->handle;
    FreeTree(k);
    // If the child is still first in the list, the call above did not remove it. Unlinking it here
    // makes sure that each pass shortens the list and the loop ends.
    if (!w->children.empty() && w->children.front()->handle == k) Unlink(w->children.front());
  }
  // The other modules drop what they hold for the window while its handle and record are still
  // valid; ReleaseRecord must come after them.
  ForgetWindow(hwnd);
  ForgetPaint(hwnd);
  ReleaseWidget(w);
  Unlink(w);
  w->parent = nullptr;
  w->owner = nullptr;
  // If this runs inside a delivery to the same window, DeliverMessage finds the list empty and
  // calls no further observers for it. WM_NCDESTROY was delivered before this, so observers do see
  // that message.
  w->observers.clear();
  // Balances the increment in CreateWindowExW. UnregisterClassW refuses a class while this count
  // is above 0.
  if (w->cls) w->cls->windows--;
  ReleaseRecord(w);
  // Listeners get a handle that is already stale, so it serves as a key for their own data and not
  // for looking up the window. The loop runs over a copy, so a listener may register another one.
  for (auto listener : std::vector<WindowDestroyListener>(T().destroyListeners)) listener(hwnd);
}

// Computes how far the client area lies inside the window on each side. WS_CAPTION with
// WS_THICKFRAME gives left 4, top 4 + 23 = 27, right 4, bottom 4; adding WS_VSCROLL makes the
// right side 4 + 17 = 21. The thickest frame style wins, and the edge styles add to it.
RECT FrameInsets(DWORD style, DWORD exStyle, bool child) {
  int border = 0;
  if (style & WS_THICKFRAME) {
    border = GetSystemMetrics(SM_CXFRAME);
  } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
    border = GetSystemMetrics(SM_CXDLGFRAME);
  } else if (style & WS_BORDER) {
    border = GetSystemMetrics(SM_CXBORDER);
  }
  if (exStyle & WS_EX_CLIENTEDGE) border += GetSystemMetrics(SM_CXEDGE);
  if (exStyle & WS_EX_STATICEDGE) border += GetSystemMetrics(SM_CXBORDER);
  RECT r{border, border, border, border};
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be present. A plain
  // non-zero test would give a title bar to a window that has just a border.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    r.top += (exStyle & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION)
                                          : GetSystemMetrics(SM_CYCAPTION);
  }
  if (style & WS_VSCROLL) r.right += GetSystemMetrics(SM_CXVSCROLL);
  if (style & WS_HSCROLL) r.bottom += GetSystemMetrics(SM_CYHSCROLL);
  (void)child;
  return r;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Windows' undocumented "client unchanged" bits, which let DefWindowProcW's
// WM_WINDOWPOSCHANGED skip WM_MOVE and WM_SIZE when nothing moved.
constexpr UINT kNoClientSize = 0x0800;
constexpr UINT kNoClientMove = 0x1000;

// Changes the style bit and the widget together without sending any message; callers send
// WM_SHOWWINDOW or the position messages themselves.
void ShowImpl(WindowRecord* w, bool show) {
  if (show) {
    w->style |= WS_VISIBLE;
  } else {
    w->style &= ~WS_VISIBLE;
  }
  ApplyVisible(w);
}

}  // namespace

// Turns a handle into its record, or null for a malformed, stale or freed one, without setting an
// error. The lock covers the lookup and not the use of the result, so the pointer belongs to the
// GUI thread and should be fetched again after anything that can run a window procedure.
WindowRecord* Find(HWND hwnd) {
  Table& t = T();
  std::size_t index;
  std::uintptr_t generation;
  if (!DecodeHandle(hwnd, &index, &generation)) return nullptr;
  std::lock_guard<std::mutex> lock(t.mutex);
  if (index >= t.entries.size()) return nullptr;
  Slot& slot = t.entries[index];
  // Both tests matter: the generation catches a slot that has been released or reused, and the
  // record test catches one that is empty.
  if (slot.generation != generation || !slot.record) return nullptr;
  return slot.record.get();
}

// Find for the entry points whose callers expect the last error to be set on a bad handle.
WindowRecord* Get(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

WindowRecord* Desktop() {
  Table& t = T();
  if (t.desktop == nullptr) t.desktop = MakeRoot(true);
  return t.desktop;
}

// Also false before the application object exists, so no window can be created that early.
bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// True for any direct child of a root, message-only windows included. It is false for the roots
// themselves, which have no parent.
bool IsTopLevel(const WindowRecord* w) { return w->parent != nullptr && w->parent->root; }

// A window is visible if it and every ancestor below the root have WS_VISIBLE. A chain that ends
// without a root, or at the message-only root, counts as hidden.
bool IsVisibleChain(const WindowRecord* w) {
  for (; w != nullptr && !w->root; w = w->parent) {
    if (!(w->style & WS_VISIBLE)) return false;
  }
  return w != nullptr && !w->messageOnly;
}

// Climbs to the ancestor that sits directly under a root. For a root it returns that root, which
// is why CreateWindowExW tests the result before using it as an owner.
WindowRecord* RootOf(WindowRecord* w) {
  while (w != nullptr && w->parent != nullptr && !w->parent->root) w = w->parent;
  return w;
}

RECT Insets(const WindowRecord* w) {
  if (w->root) return RECT{0, 0, 0, 0};
  return FrameInsets(w->style, w->exStyle, !IsTopLevel(w));
}

// The client area in its own coordinates, so left and top are 0 and right and bottom are its size.
// A 640 by 480 window with insets 4, 27, 4, 4 gives 632 by 449. Insets larger than the window give
// 0, not a negative size.
RECT ClientRect(const WindowRecord* w) {
  const RECT in = Insets(w);
  const LONG width = std::max<LONG>(0, (w->rect.right - w->rect.left) - in.left - in.right);
  const LONG height = std::max<LONG>(0, (w->rect.bottom - w->rect.top) - in.top - in.bottom);
  return RECT{0, 0, width, height};
}

// Screen position of the client area's top left corner. A top-level rectangle is in screen
// coordinates and a child's is in its parent's client coordinates, so the offsets add up: a parent
// at 100,100 with insets 4 and 27 starts at 104,127, and a frameless child at 10,20 in it starts
// at 114,147.
POINT ClientOrigin(const WindowRecord* w) {
  if (w->root) return POINT{0, 0};
  const RECT in = Insets(w);
  POINT p{w->rect.left + in.left, w->rect.top + in.top};
  if (!IsTopLevel(w) && w->parent != nullptr) {
    const POINT o = ClientOrigin(w->parent);
    p.x += o.x;
    p.y += o.y;
  }
  return p;
}

// The single path by which this code calls a window procedure. It runs the procedure, or the
// default one if there is none, then shows the message and its result to the observers. An unknown
// handle or a root gives 0.
LRESULT DeliverMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr || w->root) return 0;
  WNDPROC proc = w->proc;
  // While the depth is above 0, ReleaseRecord parks the record in the zombie list instead of
  // freeing it, so w stays usable below even if the procedure destroys its window.
  w->depth++;
  LRESULT result = proc != nullptr ? proc(hwnd, message, wParam, lParam)
                                   : DefWindowProcW(hwnd, message, wParam, lParam);
  if (!w->observers.empty()) {
    // Observers may add or remove entries while they run, which would invalidate iteration over
    // the live list. One added during this round is first called for the next message.
    const std::vector<ObserverEntry> observers = w->observers;
    for (const auto& o : observers) {
      // An observer removed by an earlier one in this round is not called.
      const bool still = std::any_of(w->observers.begin(), w->observers.end(), [&](const auto& e) {
        return e.fn == o.fn && e.context == o.context;
      });
      if (still) o.fn(o.context, hwnd, message, wParam, lParam, result);
    }
  }
  w->depth--;
  // Nested deliveries to a destroyed window leave the record alone; the outermost one brings the
  // depth to 0 and frees it. Nothing may read w after this.
  if (w->dead && w->depth == 0) FreeZombie(w);
  return result;
}

// Listeners run in the order they were added, for every window that is freed, and stay registered.
void AddWindowDestroyListener(WindowDestroyListener listener) {
  T().destroyListeners.push_back(listener);
}

// The same pair added twice is called twice per message, and one RemoveMessageObserver call
// removes both.
void AddMessageObserver(HWND hwnd, MessageObserver observer, void* context) {
  if (WindowRecord* w = Get(hwnd)) w->observers.push_back({observer, context});
}

void RemoveMessageObserver(HWND hwnd, MessageObserver observer, void* context) {
  // Find, not Get: removing an observer from a window that is already gone is normal during
  // teardown and leaves the last error alone.
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return;
  auto& o = w->observers;
  o.erase(std::remove_if(o.begin(), o.end(),
                         [&](const auto& e) { return e.fn == observer && e.context == context; }),
          o.end());
}

// Finds the next window to paint, parents before children and the top of the z-order first. With
// top-level windows A (children A1, A2) and B the order is A, A1, A2, B. When it returns false,
// the output is left unchanged.
bool NextWindowNeedingPaint(HWND* out) {
  // Pushed in reverse so that the front of the list, the topmost window, is popped first.
  // Message-only windows hang from the other root and are not visited.
  std::vector<WindowRecord*> stack(Desktop()->children.rbegin(), Desktop()->children.rend());
  while (!stack.empty()) {
    WindowRecord* w = stack.back();
    stack.pop_back();
    // Skipping a hidden window also skips its whole subtree, since its children are not pushed.
    if (!(w->style & WS_VISIBLE)) continue;
    if (HasUpdateRegion(w->handle)) {
      *out = w->handle;
      return true;
    }
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) stack.push_back(*it);
  }
  return false;
}

// Registers or replaces a class from either description.
ATOM RegisterClassRecord(std::shared_ptr<ClassRecord> cls, bool replace) {
  Table& t = T();
  auto it = t.classes.find(cls->key);
  if (it != t.classes.end()) {
    if (!replace) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
    // A replacement keeps the old atom, so atoms already handed out go on finding the class. It
    // has to be read before the next line drops the map's reference to the old record.
    cls->atom = it->second->atom;
    it->second = cls;
    return cls->atom;
  }
  cls->atom = t.nextAtom++;
  t.classes.emplace(cls->key, cls);
  return cls->atom;
}

}  // namespace pgr::ui::detail

using namespace pgr::ui::detail;

namespace pgr::ui {

// Registers a built-in class. Replacing is allowed here, so registering the same name again
// succeeds, whereas RegisterClassExW fails on a duplicate.
void RegisterSystemClass(const SystemClass& sc) {
  auto cls = std::make_shared<ClassRecord>();
  cls->name = sc.name;
  cls->key = Fold(sc.name);
  cls->style = sc.style | CS_GLOBALCLASS;
  cls->proc = sc.procedure;
  cls->wndExtra = sc.cbWndExtra;
  cls->cursor = sc.cursor;
  cls->background = sc.background;
  // A class registered through RegisterClassExW has no factory set, which lets IsHitTransparent
  // tell the built-in button from an application class of the same name.
  cls->factory = sc.factory;
  RegisterClassRecord(std::move(cls), true);
}

}  // namespace pgr::ui

// ---- classes -------------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // The order of the tests matters: the name is dereferenced only once it is known to be neither
  // null nor an integer atom.
  if (wc == nullptr || wc->lpszClassName == nullptr || IsAtomName(wc->lpszClassName) ||
      wc->lpszClassName[0] == 0 || wc->cbWndExtra < 0 || wc->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto cls = std::make_shared<ClassRecord>();
  cls->name = FromWide(wc->lpszClassName);
  cls->key = Fold(cls->name);
  cls->style = wc->style;
  cls->proc = wc->lpfnWndProc;
  cls->clsExtra = wc->cbClsExtra;
  cls->wndExtra = wc->cbWndExtra;
  cls->instance = wc->hInstance;
  cls->icon = wc->hIcon;
  cls->iconSm = wc->hIconSm;
  cls->cursor = wc->hCursor;
  cls->background = wc->hbrBackground;
  // An integer resource number must not be read as a string pointer, so only a real string is
  // copied.
  if (wc->lpszMenuName != nullptr && !IsAtomName(wc->lpszMenuName)) {
    cls->menuName = FromWide(wc->lpszMenuName);
  }
  // The key is case-folded, so registering "MyClass" after "MYCLASS" fails with
  // ERROR_CLASS_ALREADY_EXISTS.
  return RegisterClassRecord(std::move(cls), false);
}

// Widens the older structure and hands it on, so both functions share one set of checks. The small
// icon has no counterpart and stays null.
ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (wc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW ex{};
  ex.cbSize = sizeof(ex);
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(const WCHAR* className, HINSTANCE) {
  auto cls = FindClass(className);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (cls->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // The local shared pointer keeps the record, and with it the key passed here, alive while the
  // map entry is erased.
  T().classes.erase(cls->key);
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, const WCHAR* className, WNDCLASSEXW* out) {
  auto cls = FindClass(className);
  if (!cls || out == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->cbSize = sizeof(WNDCLASSEXW);
  out->style = cls->style;
  out->lpfnWndProc = cls->proc;
  out->cbClsExtra = cls->clsExtra;
  out->cbWndExtra = cls->wndExtra;
  out->hInstance = cls->instance;
  out->hIcon = cls->icon;
  out->hCursor = cls->cursor;
  out->hbrBackground = cls->background;
  // The strings returned are pointers into the class record, not copies, so they are valid only as
  // long as that record exists.
  out->lpszMenuName = cls->menuName.empty() ? nullptr : cls->menuName.c_str();
  out->lpszClassName = cls->name.c_str();
  out->hIconSm = cls->iconSm;
  // Returns the atom, which is non-zero, in place of a plain TRUE, as Windows does.
  return static_cast<BOOL>(cls->atom);
}

int GetClassNameW(HWND hwnd, WCHAR* buffer, int bufferChars) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr || !w->cls || buffer == nullptr || bufferChars <= 0) {
    // For a bad handle Get has already set the more exact error, which must not be overwritten.
    if (w != nullptr) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // One place is kept for the terminator: a name of 6 characters in a buffer of 4 is cut to 3, and
  // 3 is returned.
  const int n = std::min<int>(bufferChars - 1, static_cast<int>(w->cls->name.size()));
  std::memcpy(buffer, w->cls->name.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return n;
}

// ---- creation and destruction ---------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style,
                     int x, int y, int width, int height, HWND hwndParent, HMENU hMenu,
                     HINSTANCE instance, void* param) {
  // Window records are used without a lock, so creation on any other thread is refused.
  if (!OnGuiThread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  pgr::ui::detail::PrepareGuiThread();
  auto cls = FindClass(className);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  WindowRecord* parent = nullptr;
  WindowRecord* owner = nullptr;
  bool messageOnly = false;
  // The parent argument is read in three ways: HWND_MESSAGE puts the window under the message
  // root, WS_CHILD makes the argument a real parent, and otherwise it names the owner of a
  // top-level window.
  if (hwndParent == HWND_MESSAGE) {
    parent = MessageRoot();
    messageOnly = true;
    // A message-only window sits directly under a root, so it is not treated as a child and the
    // menu argument is not taken as its id.
    style &= ~WS_CHILD;
  } else if (style & WS_CHILD) {
    if (hwndParent == nullptr) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    parent = Get(hwndParent);
    if (parent == nullptr) return nullptr;
    // Children of a message-only window are message-only too and so get no widget.
    messageOnly = parent->messageOnly;
  } else {
    parent = Desktop();
    if (hwndParent != nullptr) {
      WindowRecord* o = Get(hwndParent);
      if (o == nullptr) return nullptr;
      // A control may be passed as owner, but ownership is between top-level windows, so its
      // top-level ancestor is used. Passing the desktop results in no owner.
      owner = RootOf(o);
      if (owner->root) owner = nullptr;
    }
  }
  const bool topLevel = parent == Desktop();
  if (topLevel && !(style & WS_POPUP)) style |= WS_CLIPSIBLINGS | WS_CAPTION;  // overlapped
  // As on Windows, a default x makes y a default as well, and a default width does the same for
  // the height. Child windows have no default place or size and get 0.
  if (x == CW_USEDEFAULT) {
    x = topLevel ? 100 : 0;
    y = topLevel ? 100 : 0;
  }
  if (width == CW_USEDEFAULT) {
    width = topLevel ? 640 : 0;
    height = topLevel ? 480 : 0;
  }
  WindowRecord* w = AllocateRecord();
  if (w == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // From here on the handle is what identifies the window. Any message below may destroy it, so w
  // is looked up again before it is used.
  const HWND hwnd = w->handle;
  // WS_VISIBLE is held back until the end, so the window is created and sized hidden and shown
  // once. CREATESTRUCT still carries the style with the bit set.
  const bool showAtEnd = (style & WS_VISIBLE) != 0;
  w->cls = cls;
  cls->windows++;
  w->proc = cls->proc;
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  w->instance = instance;
  // Win32 overloads the menu argument: for a child window it is the control id that GetDlgItem
  // searches for.
  w->id = (style & WS_CHILD) ? static_cast<LONG_PTR>(reinterpret_cast<std::uintptr_t>(hMenu)) : 0;
  w->parent = parent;
  w->owner = owner;
  w->messageOnly = messageOnly;
  // Negative sizes are clamped to 0, so right and bottom are not less than left and top.
  w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
  // The extra bytes start at zero. Their number is fixed here, and ExtraFits checks offsets
  // against it.
  w->extra.assign(static_cast<std::size_t>(cls->wndExtra), 0);
  if (topLevel) {
    PlaceNewTopLevel(hwnd);
  } else {
    parent->children.push_back(w);  // bottom of the z-order: creation order is tab order
  }

  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = hMenu;
  // A top-level window is told its resolved owner, which may differ from the handle passed in; a
  // child sees the parent it was given.
  cs.hwndParent = topLevel ? (owner ? owner->handle : nullptr) : hwndParent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  if (!messageOnly) CreateWidget(w, cs);
  // The surface gets its size before the first message, so handlers that run during creation find
  // one that matches the client area.
  ResizeSurface(hwnd, ClientRect(w).right, ClientRect(w).bottom, true);

  // Zero from WM_NCCREATE or -1 from WM_CREATE cancels the creation. The handler may have
  // destroyed the window already, hence the IsWindow test, and the error is set last because
  // teardown messages can change it.
  if (DeliverMessage(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  if (DeliverMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  w = Find(hwnd);
  if (w == nullptr) return nullptr;
  const RECT client = ClientRect(w);
  // Creation does not go through SetWindowPos, so the first WM_SIZE and WM_MOVE are sent by hand.
  // They come after WM_CREATE, when the window has set up its own data.
  DeliverMessage(hwnd, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
  if ((w = Find(hwnd)) == nullptr) return nullptr;
  RECT in = Insets(w);
  // WM_MOVE reports the client area's corner, not the window's. A captioned window without a
  // sizing frame at 100,100 has insets 3 and 26 and reports 103,126.
  DeliverMessage(hwnd, WM_MOVE, 0,
                 MAKELPARAM(static_cast<WORD>(w->rect.left + in.left),
                            static_cast<WORD>(w->rect.top + in.top)));
  if (showAtEnd && IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// Tears a window down in a fixed order: owned windows, hiding, loss of input, WM_DESTROY for the
// tree from the top down, then WM_NCDESTROY and release from the bottom up.
BOOL DestroyWindow(HWND hwnd) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return FALSE;
  if (w->root || !OnGuiThread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A handler that calls DestroyWindow again during teardown gets success and nothing more;
  // without this the sequence would start anew.
  if (w->destroying) return TRUE;
  w->destroying = true;
  // Owned windows go first, as on Windows.
  if (IsTopLevel(w)) {
    // Gathered as handles first, because destroying an owned window changes the desktop's child
    // list. Each recursive call deals with that window's own owned windows.
    std::vector<HWND> owned;
    for (auto* o : Desktop()->children) {
      if (o->owner == w) owned.push_back(o->handle);
    }
    for (HWND o : owned) DestroyWindow(o);
    if ((w = Find(hwnd)) == nullptr) return TRUE;
  }
  if (w->style & WS_VISIBLE) {
    w->style &= ~WS_VISIBLE;
    ApplyVisible(w);
  }
  // Input is taken away while the window and its handle still exist, before WM_DESTROY goes out.
  WindowLosingInput(hwnd, true);
  SendDestroyTree(hwnd);
  FreeTree(hwnd);
  return TRUE;
}

// True for a live window other than the two roots. It does not set an error, so it serves as the
// usual check after a message.
BOOL IsWindow(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  return w != nullptr && !w->root ? TRUE : FALSE;
}

// ---- procedures and data ----------------------------------------------------------------------

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A window without a procedure reports 0 from GetWindowLongPtrW, so a subclass that passes this
  // value back still reaches the default handling.
  if (proc == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return proc(hwnd, message, wParam, lParam);
}

namespace {
// Defined with the geometry code below; WM_WINDOWPOSCHANGING needs them here.
MINMAXINFO QueryMinMaxInfo(HWND hwnd);
bool HasTrackLimits(const WindowRecord* w);
}  // namespace

// Default handling for messages a window procedure passes on. It is also where several messages
// give rise to others, such as WM_WINDOWPOSCHANGED to WM_MOVE and WM_SIZE, so a procedure that
// swallows the first does not get the rest.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return 0;
  NoteDefaultReached(hwnd, message);
  switch (message) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // The name can be an integer resource number, which is not a string and is left out. TRUE is
      // returned either way, as 0 would cancel the creation.
      if (cs != nullptr && cs->lpszName != nullptr && !IsAtomName(cs->lpszName)) {
        w->text = FromWide(cs->lpszName);
        ApplyTitle(w);
      }
      return TRUE;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls ? w->cls->background : nullptr;
      // Zero tells the sender that the background was not erased.
      if (brush == nullptr || wParam == 0) return 0;
      const RECT client = ClientRect(w);
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    case WM_SETTEXT:
      w->text = FromWide(reinterpret_cast<const WCHAR*>(lParam));
      ApplyTitle(w);
      return TRUE;
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<WCHAR*>(lParam);
      if (buffer == nullptr || wParam == 0) return 0;
      // wParam counts the terminator too, and the test above has ruled out 0, so the subtraction
      // cannot wrap. A text of 10 characters with wParam 5 copies 4 and returns 4.
      const std::size_t n = std::min<std::size_t>(wParam - 1, w->text.size());
      std::memcpy(buffer, w->text.data(), n * sizeof(WCHAR));
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_SETCURSOR: {
      // The parent decides first, so a dialog can set the cursor over its controls.
      if ((w->style & WS_CHILD) && w->parent != nullptr && !w->parent->root) {
        // The parent's own default handling asks its parent in turn, so the question climbs to the
        // top-level window; a non-zero answer on the way ends it.
        if (DeliverMessage(w->parent->handle, message, wParam, lParam) != 0) return TRUE;
        if ((w = Find(hwnd)) == nullptr) return 0;
      }
      // Without a class cursor the window sets its own, as on Windows.
      if (static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))) == HTCLIENT && w->cls &&
          w->cls->cursor != nullptr) {
        SetCursor(w->cls->cursor);
      }
      return FALSE;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Begin and end without drawing is the Win32 way to mark the window as painted; an update
      // region left in place would call for WM_PAINT again.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      if ((w = Find(hwnd)) != nullptr && !w->ownWidget) PaintQtDefault(w);
      return 0;
    }
    case WM_ACTIVATE:
      // The high word is non-zero for a minimised window, which should not take the focus.
      if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) SetFocus(hwnd);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (pos == nullptr) return 0;
      const RECT in = Insets(w);
      if (!(pos->flags & kNoClientMove)) {
        DeliverMessage(hwnd, WM_MOVE, 0,
                       MAKELPARAM(static_cast<WORD>(w->rect.left + in.left),
                                  static_cast<WORD>(w->rect.top + in.top)));
      }
      // The WM_MOVE handler may have destroyed the window, so it is looked up again before its
      // size is read.
      if (!(pos->flags & kNoClientSize) && (w = Find(hwnd)) != nullptr) {
        const RECT client = ClientRect(w);
        // Tested first because a window counts as minimised even if other state bits are present.
        const WPARAM kind = (w->style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                            : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                       : SIZE_RESTORED;
        DeliverMessage(hwnd, WM_SIZE, kind,
                       MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      // Unhandled wheel turns go up to the parent, as on Windows.
      if ((w->style & WS_CHILD) && w->parent != nullptr && !w->parent->root) {
        return DeliverMessage(w->parent->handle, message, wParam, lParam);
      }
      return 0;
    case WM_NCACTIVATE:
      return TRUE;  // let the activation change proceed
    case WM_GETDLGCODE:
      return 0;
    // Keeps a new size within the track limits. The change is written into the sender's WINDOWPOS,
    // which SetWindowPos then applies: a requested width of 50 becomes 112 under the default
    // minimum. Minimised and maximised windows are exempt, as their size does not come from the
    // user.
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      if (pos == nullptr || (pos->flags & SWP_NOSIZE) || !HasTrackLimits(w) ||
          (w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
        return 0;
      }
      const MINMAXINFO mmi = QueryMinMaxInfo(hwnd);
      // The window's WM_GETMINMAXINFO handler has just run and may have destroyed it.
      if ((w = Find(hwnd)) == nullptr) return 0;
      const SIZE minimum{mmi.ptMinTrackSize.x, mmi.ptMinTrackSize.y};
      // The handler may report a maximum below its minimum. Raising it keeps the bounds in order,
      // which std::clamp requires; the minimum wins.
      const SIZE maximum{std::max(mmi.ptMaxTrackSize.x, minimum.cx), std::max(mmi.ptMaxTrackSize.y, minimum.cy)};
      pos->cx = std::clamp(pos->cx, static_cast<int>(minimum.cx), static_cast<int>(maximum.cx));
      pos->cy = std::clamp(pos->cy, static_cast<int>(minimum.cy), static_cast<int>(maximum.cy));
      ApplyTrackLimits(w, minimum, maximum);
      return 0;
    }
    case WM_SYSCOMMAND:
      // The low four bits carry details such as the edge being dragged and must be masked off
      // before comparing.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          break;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_MAXIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          break;
        case SC_CLOSE:
          DeliverMessage(hwnd, WM_CLOSE, 0, 0);
          break;
        case SC_MOVE:
        case SC_SIZE:
          // UserSizeMoveStep looks at this flag after sending the command, so a procedure that
          // does not pass SC_MOVE or SC_SIZE on refuses the drag. The flag is set before
          // WM_ENTERSIZEMOVE, so the handler already sees the drag as running.
          if (!w->sizeMoving) {
            w->sizeMoving = true;
            DeliverMessage(hwnd, WM_ENTERSIZEMOVE, 0, 0);
          }
          break;
        default:
          break;
      }
      return 0;
    default:
      return 0;
  }
}

namespace {

// Extra bytes (the class's cbWndExtra) hold values at any byte offset; an offset whose value
// would not lie wholly inside them fails with ERROR_INVALID_INDEX.
template <class T>
bool ExtraFits(const WindowRecord* w, int index) {
  // The sign is tested before the cast, since a negative index would turn into a huge unsigned
  // one. With 8 extra bytes, a 4-byte value at offset 4 just fits (4 + 4 = 8), while an 8-byte one
  // does not (12 > 8).
  if (index >= 0 && static_cast<std::size_t>(index) + sizeof(T) <= w->extra.size()) return true;
  SetLastError(ERROR_INVALID_INDEX);
  return false;
}

// Returns zero if the offset does not fit. The copy goes through memcpy because an offset need not
// be aligned for T.
template <class T>
T ReadExtra(const WindowRecord* w, int index) {
  T value{};
  if (ExtraFits<T>(w, index)) std::memcpy(&value, w->extra.data() + index, sizeof(value));
  return value;
}

// Stores a value and hands back the one it replaces. If the offset does not fit, neither the bytes
// nor the old output change.
template <class T>
bool ExchangeExtra(WindowRecord* w, int index, T value, T* old) {
  if (!ExtraFits<T>(w, index)) return false;
  std::memcpy(old, w->extra.data() + index, sizeof(*old));
  std::memcpy(w->extra.data() + index, &value, sizeof(value));
  return true;
}

}  // namespace

// The named values have negative indexes and are handled by the switch; anything else is taken as
// a byte offset into the extra bytes, where an unknown negative index fails.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return 0;
  switch (index) {
    case GWL_STYLE:
      // Going through LONG extends the sign, so a style with the top bit set, such as WS_POPUP,
      // comes out negative, equal to what GetWindowLongW returns.
      return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_ID:
      return w->id;
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(IsTopLevel(w) ? (w->owner ? w->owner->handle : nullptr)
                                                      : w->parent->handle);
    default:
      break;
  }
  return ReadExtra<LONG_PTR>(w, index);
}

namespace {

// Changes a style word and carries the difference over to the widget. WM_STYLECHANGING comes first
// and may alter styleNew, so the value applied can differ from the one requested.
void SetStyle(WindowRecord* w, int index, DWORD value) {
  const HWND hwnd = w->handle;
  STYLESTRUCT ss{index == GWL_STYLE ? w->style : w->exStyle, value};
  DeliverMessage(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
  if ((w = Find(hwnd)) == nullptr) return;
  // Read again after the handler, which may itself have changed the style; the comparisons below
  // must start from what is really there.
  const DWORD old = index == GWL_STYLE ? w->style : w->exStyle;
  if (index == GWL_STYLE) {
    w->style = ss.styleNew;
    // The exclusive or leaves the bits that differ, so the widget is touched only for styles that
    // really changed.
    if ((old ^ w->style) & WS_VISIBLE) {
      if (!(w->style & WS_VISIBLE)) WindowLosingInput(hwnd, false);
      ApplyVisible(w);
    }
    if ((old ^ w->style) & WS_DISABLED) {
      if (w->style & WS_DISABLED) WindowLosingInput(hwnd, false);
      ApplyEnabled(w);
    }
    // A skin window drops its caption at run time: the window manager's frame goes too.
    if ((old ^ w->style) & WS_CAPTION) ApplyTopLevelFlags(w);
  } else {
    w->exStyle = ss.styleNew;
    if ((old ^ w->exStyle) & WS_EX_TOPMOST) {
      ApplyTopmost(w);
    } else if ((old ^ w->exStyle) & WS_EX_TOOLWINDOW) {
      ApplyTopLevelFlags(w);
    }
  }
  ss.styleOld = old;
  DeliverMessage(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
}

}  // namespace

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWL_STYLE:
    case GWL_EXSTYLE:
      // Taken before SetStyle runs, because its handlers can change the style or destroy the
      // window.
      old = static_cast<LONG>(index == GWL_STYLE ? w->style : w->exStyle);
      SetStyle(w, index, static_cast<DWORD>(value));
      return old;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      // For a top-level window this index sets the owner, not the parent. A handle that no longer
      // exists clears the owner, and a control is replaced by its top-level ancestor.
      if (IsTopLevel(w)) {
        old = reinterpret_cast<LONG_PTR>(w->owner ? w->owner->handle : nullptr);
        WindowRecord* o = value ? Find(reinterpret_cast<HWND>(value)) : nullptr;
        w->owner = o != nullptr ? RootOf(o) : nullptr;
        return old;
      }
      return reinterpret_cast<LONG_PTR>(SetParent(hwnd, reinterpret_cast<HWND>(value)));
    default:
      break;
  }
  if (!ExchangeExtra(w, index, value, &old)) return 0;
  SetLastError(ERROR_SUCCESS);  // so that a previous value of 0 can be told from a failure
  return old;
}

// Offsets into the extra bytes are read here as 4 bytes. Passing them on to the pointer-sized
// version would read the neighbouring value too, or fail near the end. Negative indexes share that
// version's switch.
LONG GetWindowLongW(HWND hwnd, int index) {
  if (index >= 0) {
    WindowRecord* w = Get(hwnd);
    if (w == nullptr) return 0;
    return ReadExtra<LONG>(w, index);
  }
  return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}

// Writes 4 bytes for an offset, so values stored side by side at 0 and 4 do not overwrite each
// other.
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  if (index >= 0) {
    WindowRecord* w = Get(hwnd);
    if (w == nullptr) return 0;
    LONG old = 0;
    return ExchangeExtra(w, index, value, &old) ? old : 0;
  }
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

// ---- text ---------------------------------------------------------------------------------------

BOOL SetWindowTextW(HWND hwnd, const WCHAR* text) {
  // The text travels as a message, so a procedure or subclass can keep its own copy or refuse it;
  // the default handling stores it in the record.
  if (Get(hwnd) == nullptr) return FALSE;
  return DeliverMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, WCHAR* buffer, int bufferChars) {
  // Emptied first, so the caller has a valid string even if the handle is bad or the procedure
  // writes nothing.
  if (buffer != nullptr && bufferChars > 0) buffer[0] = 0;
  if (Get(hwnd) == nullptr || buffer == nullptr || bufferChars <= 0) return 0;
  return static_cast<int>(DeliverMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(bufferChars),
                                         reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) {
  if (Get(hwnd) == nullptr) return 0;
  return static_cast<int>(DeliverMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// ---- tree ---------------------------------------------------------------------------------------

HWND GetDesktopWindow() { return Desktop()->handle; }

// A child gives its parent and an owned popup gives its owner. An owned window with neither
// WS_CHILD nor WS_POPUP gives null, so GetWindow with GW_OWNER is the sure way to ask for an
// owner.
HWND GetParent(HWND hwnd) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr || w->root) return nullptr;
  if (w->style & WS_CHILD) return w->parent->root ? nullptr : w->parent->handle;
  if ((w->style & WS_POPUP) && w->owner != nullptr) return w->owner->handle;
  return nullptr;
}

// Moves a window, with its subtree, under another parent and returns the former one. HWND_MESSAGE
// and null stand for the two roots. The style bits are not changed, so the caller sets or clears
// WS_CHILD.
HWND SetParent(HWND child, HWND newParent) {
  WindowRecord* w = Get(child);
  if (w == nullptr) return nullptr;
  if (w->root) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  WindowRecord* np;
  if (newParent == HWND_MESSAGE) {
    np = MessageRoot();
  } else if (newParent == nullptr) {
    np = Desktop();
  } else {
    np = Get(newParent);
    if (np == nullptr) return nullptr;
  }
  // Walks up from the new parent. Meeting w there means it would become its own ancestor, or its
  // own parent, and every walk towards the root would then loop without end.
  for (WindowRecord* p = np; p != nullptr; p = p->parent) {
    if (p == w) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  WindowRecord* old = w->parent;
  const HWND oldHandle = old->handle;
  if (old == np) return oldHandle;
  const bool wasActiveTree = IsTopLevel(w);
  if ((w->style & WS_VISIBLE) && !np->root) WindowLosingInput(child, false);
  // Unlink uses the current parent, so it must run before the next line replaces it.
  Unlink(w);
  w->parent = np;
  w->messageOnly = np->messageOnly;
  if (np->root) {
    w->owner = nullptr;
    if (np == Desktop()) {
      PlaceNewTopLevel(child);
    } else {
      np->children.insert(np->children.begin(), w);
    }
  } else {
    // A window that was top-level and becomes a child no longer belongs in what the focus code
    // keeps about such windows.
    if (wasActiveTree) ForgetWindow(child);
    np->children.insert(np->children.begin(), w);  // top of the new parent's z-order
  }
  // Called once parent, owner and child lists are final, so the widget can follow the finished
  // tree.
  ReparentWidget(w);
  return oldHandle;
}

HWND GetWindow(HWND hwnd, UINT command) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return nullptr;
  auto siblings = [&]() -> const std::vector<WindowRecord*>* {
    return w->parent != nullptr ? &w->parent->children : nullptr;
  };
  switch (command) {
    case GW_HWNDFIRST:
    case GW_HWNDLAST: {
      auto* s = siblings();
      if (s == nullptr || s->empty()) return nullptr;
      return command == GW_HWNDFIRST ? s->front()->handle : s->back()->handle;
    }
    // Child lists run from the top of the z-order to the bottom, so "next" is the window below and
    // "previous" the one above. Either end of the list gives null.
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      auto* s = siblings();
      if (s == nullptr) return nullptr;
      auto it = std::find(s->begin(), s->end(), w);
      if (it == s->end()) return nullptr;
      if (command == GW_HWNDNEXT) return (it + 1) == s->end() ? nullptr : (*(it + 1))->handle;
      return it == s->begin() ? nullptr : (*(it - 1))->handle;
    }
    case GW_OWNER:
      return w->owner != nullptr ? w->owner->handle : nullptr;
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front()->handle;
    // Picks the topmost window that is owned by this one and is both visible and enabled.
    case GW_ENABLEDPOPUP:
      for (auto* o : Desktop()->children) {
        if (o->owner == w && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) return o->handle;
      }
      return nullptr;
    default:
      SetLastError(ERROR_INVALID_GW_COMMAND);
      return nullptr;
  }
}

HWND GetTopWindow(HWND hwnd) {
  if (hwnd == nullptr) hwnd = GetDesktopWindow();
  return GetWindow(hwnd, GW_CHILD);
}

// Unlike GetParent, GA_PARENT returns the desktop for a top-level window. For a control in a
// dialog owned by a main window, GA_ROOT gives the dialog and GA_ROOTOWNER the main window.
HWND GetAncestor(HWND hwnd, UINT flags) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr || w->root) return nullptr;
  switch (flags) {
    case GA_PARENT:
      return w->parent->handle;
    case GA_ROOT:
      return RootOf(w)->handle;
    case GA_ROOTOWNER: {
      WindowRecord* r = RootOf(w);
      while (r->owner != nullptr) r = r->owner;
      return r->handle;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

// Follows parents for as long as the window it stands on has WS_CHILD, so the test does not cross
// from a popup to what lies above it. A window is not its own child.
BOOL IsChild(HWND parent, HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  WindowRecord* p = Find(parent);
  if (w == nullptr || p == nullptr) return FALSE;
  for (WindowRecord* c = w; c != nullptr && (c->style & WS_CHILD); c = c->parent) {
    if (c->parent == p) return TRUE;
  }
  return FALSE;
}

// Looks at direct children only. If several share an id, the one highest in the z-order is
// returned.
HWND GetDlgItem(HWND dialog, int id) {
  WindowRecord* w = Get(dialog);
  if (w == nullptr) return nullptr;
  for (auto* c : w->children) {
    if (static_cast<int>(c->id) == id) return c->handle;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return 0;
  return (w->style & WS_CHILD) ? static_cast<int>(w->id) : 0;
}

namespace {
// Visits a subtree, each window before its children. False means that the callback asked to stop,
// and it is passed up through every level so that the whole walk ends.
bool EnumTree(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
  WindowRecord* w = Find(parent);
  if (w == nullptr) return true;
  std::vector<HWND> kids;
  for (auto* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids) {
    // An earlier callback may have destroyed this window after the handles were copied.
    if (!IsWindow(k)) continue;
    if (!callback(k, lParam)) return false;
    if (!EnumTree(k, callback, lParam)) return false;
  }
  return true;
}
}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
  if (parent == nullptr) parent = GetDesktopWindow();
  if (Get(parent) == nullptr || callback == nullptr) return FALSE;
  // The result is dropped on purpose: a callback that stops early does not make the call fail.
  EnumTree(parent, callback, lParam);
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  if (callback == nullptr) return FALSE;
  std::vector<HWND> tops;
  for (auto* c : Desktop()->children) tops.push_back(c->handle);
  for (HWND h : tops) {
    if (IsWindow(h) && !callback(h, lParam)) break;
  }
  return TRUE;
}

HWND FindWindowW(const WCHAR* className, const WCHAR* windowName) {
  std::shared_ptr<ClassRecord> cls;
  if (className != nullptr) {
    cls = FindClass(className);
    // A class unknown here may still be registered by another running instance. That search goes
    // by class alone, so it is tried only when no title was asked for.
    if (!cls) return windowName == nullptr ? pgr::ui::detail::FindRemoteWindow(className) : nullptr;
  }
  for (auto* c : Desktop()->children) {
    if (cls && c->cls != cls) continue;
    // Compares the text stored in the record and sends no WM_GETTEXT, so no window procedure runs
    // during the search.
    if (windowName != nullptr && c->text != FromWide(windowName)) continue;
    return c->handle;
  }
  // Windows finds the windows of other processes too; here those that another instance
  // of the program shares by class.
  if (windowName == nullptr) return pgr::ui::detail::FindRemoteWindow(className);
  return nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  if (Get(hwnd) == nullptr) return 0;
  if (processId != nullptr) *processId = static_cast<DWORD>(QCoreApplication::applicationPid());
  // All windows belong to the GUI thread of this process, so the answer is the same for any valid
  // handle.
  return pgr::ui::GuiThreadId();
}

// ---- geometry ------------------------------------------------------------------------------------

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr || rect == nullptr) return FALSE;
  // These rectangles need no conversion; a child's is relative to its parent's client area and is
  // shifted by that area's screen origin below.
  if (w->root || IsTopLevel(w) || w->messageOnly) {
    *rect = w->rect;
    return TRUE;
  }
  const POINT o = ClientOrigin(w->parent);
  *rect = RECT{w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr || rect == nullptr) return FALSE;
  *rect = ClientRect(w);
  return TRUE;
}

namespace {

// Moves a window in its parent's z-order (children) per SetWindowPos's insert-after.
void ReorderChild(WindowRecord* w, HWND after) {
  auto& c = w->parent->children;
  // Removed before the target is looked up, so the position found is right for the shortened list.
  // In A, B, C, placing A after C first leaves B, C and then gives B, C, A.
  c.erase(std::remove(c.begin(), c.end(), w), c.end());
  if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    c.insert(c.begin(), w);
  } else if (after == HWND_BOTTOM) {
    c.push_back(w);
  } else {
    WindowRecord* a = Find(after);
    auto it = std::find(c.begin(), c.end(), a);
    // If the reference window is not among the siblings, w goes to the top.
    c.insert(it == c.end() ? c.begin() : it + 1, w);
  }
}

}  // namespace

// The central path for moving, sizing, stacking, showing and hiding. It offers the plan to the
// window in WM_WINDOWPOSCHANGING, applies what comes back to the record and the widget, activates
// if asked, and reports the outcome in WM_WINDOWPOSCHANGED.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return FALSE;
  if (w->root) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  WINDOWPOS pos{hwnd, insertAfter, x, y, std::max(0, cx), std::max(0, cy), flags};
  // Parts that stay put are filled in from the current rectangle, so handlers see real values and
  // the new rectangle can be built without looking at the flags again.
  if (flags & SWP_NOMOVE) {
    pos.x = w->rect.left;
    pos.y = w->rect.top;
  }
  if (flags & SWP_NOSIZE) {
    pos.cx = w->rect.right - w->rect.left;
    pos.cy = w->rect.bottom - w->rect.top;
  }
  if (!(flags & SWP_NOSENDCHANGING)) {
    DeliverMessage(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    if ((w = Find(hwnd)) == nullptr) return FALSE;
  }
  // Taken after the handler, which may itself have moved the window; the comparisons below need
  // the state just before this change.
  const RECT oldRect = w->rect;
  const RECT oldClient = ClientRect(w);
  const POINT oldOrigin = ClientOrigin(w);
  w->rect = RECT{pos.x, pos.y, pos.x + std::max(0, pos.cx), pos.y + std::max(0, pos.cy)};
  const RECT newClient = ClientRect(w);
  // A window coming back from minimised reports its size even when it kept its rectangle.
  const bool sized = !SameRect(oldClient, newClient) || w->reportSize;
  // Good for one report. ShowWindow sets it when a window leaves the minimised state.
  w->reportSize = false;
  // Compares client origins, not window corners: a window that loses its caption moves its client
  // area up by 23 although its rectangle stays the same.
  const POINT newOrigin = ClientOrigin(w);
  const bool moved = oldOrigin.x != newOrigin.x || oldOrigin.y != newOrigin.y;
  // SWP_FRAMECHANGED follows a style change: the client area may have moved in the window.
  if (!SameRect(oldRect, w->rect) || sized || (pos.flags & SWP_FRAMECHANGED)) {
    // A class with CS_HREDRAW or CS_VREDRAW wants a complete repaint when its client width or
    // height changes.
    const bool all = w->cls && (((w->cls->style & CS_HREDRAW) && oldClient.right != newClient.right) ||
                                ((w->cls->style & CS_VREDRAW) && oldClient.bottom != newClient.bottom));
    ResizeSurface(hwnd, newClient.right, newClient.bottom, all);
    ApplyGeometry(w);
  }
  if (!(pos.flags & SWP_NOZORDER)) {
    if (IsTopLevel(w)) {
      // Top-level order goes through its own function, while children are reordered in the
      // parent's list and their widgets then restacked to match.
      TopLevelZOrder(hwnd, pos.hwndInsertAfter);
    } else if (w->parent != nullptr) {
      ReorderChild(w, pos.hwndInsertAfter);
      RestackChildren(w->parent);
    }
  }
  if ((pos.flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
    ShowImpl(w, true);
    InvalidateRect(hwnd, nullptr, TRUE);
  } else if ((pos.flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
    ShowImpl(w, false);
    WindowLosingInput(hwnd, false);
  }
  // Showing, hiding and restacking can run handlers, so the record is fetched again before the
  // activation test.
  if ((w = Find(hwnd)) == nullptr) return TRUE;
  if (IsTopLevel(w) && !(pos.flags & (SWP_NOACTIVATE | SWP_HIDEWINDOW)) &&
      (w->style & WS_VISIBLE) && !(w->exStyle & WS_EX_NOACTIVATE)) {
    SetActiveWindow(hwnd);
    if ((w = Find(hwnd)) == nullptr) return TRUE;
  }
  // Reports where the window really is now, which may no longer be what was asked for if a handler
  // moved it meanwhile.
  WINDOWPOS changed = pos;
  // A move from 100 to 150 at the same size sets the "no client size" bit, so the default handling
  // sends WM_MOVE but no WM_SIZE.
  changed.flags = pos.flags | (sized ? 0 : kNoClientSize) | (moved ? 0 : kNoClientMove);
  changed.x = w->rect.left;
  changed.y = w->rect.top;
  changed.cx = w->rect.right - w->rect.left;
  changed.cy = w->rect.bottom - w->rect.top;
  DeliverMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&changed));
  return TRUE;
}

// MoveWindow changes neither stacking nor activation, whatever the window's state.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr || point == nullptr) return FALSE;
  const POINT o = ClientOrigin(w);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr || point == nullptr) return FALSE;
  const POINT o = ClientOrigin(w);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

// A null handle stands for the screen, whose origin is 0,0. From a client area at 104,127 to the
// screen, each point gains 104 and 127. The points may be null, in which case just the offset is
// returned.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  POINT a{0, 0};
  POINT b{0, 0};
  if (from != nullptr) {
    WindowRecord* w = Get(from);
    if (w == nullptr) return 0;
    a = ClientOrigin(w);
  }
  if (to != nullptr) {
    WindowRecord* w = Get(to);
    if (w == nullptr) return 0;
    b = ClientOrigin(w);
  }
  const int dx = a.x - b.x;
  const int dy = a.y - b.y;
  for (UINT i = 0; points != nullptr && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // An offset of 0,0 returns 0, the same as a failure; clearing the error lets the caller tell the
  // two apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

namespace {

// The work area of the monitor that holds most of the window (its restored rectangle).
RECT WorkAreaOf(HWND hwnd) {
  MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

// The defaults of a window's track and maximized sizes, then its WM_GETMINMAXINFO.
MINMAXINFO QueryMinMaxInfo(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  const RECT in = w != nullptr ? Insets(w) : RECT{};
  const RECT work = WorkAreaOf(hwnd);
  MINMAXINFO mmi{};
  // A maximised window is larger than the work area by its frame on every side, so the frame falls
  // outside it. With a frame of 4 and a work area of 1920 by 1040 this is 1928 by 1048, placed at
  // -4,-4.
  mmi.ptMaxSize = POINT{(work.right - work.left) + 2 * in.left, (work.bottom - work.top) + 2 * in.left};
  mmi.ptMaxPosition = POINT{-in.left, -in.left};
  mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mmi.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  // The handler edits the structure in place; fields it leaves alone keep the defaults set above.
  DeliverMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  return mmi;
}

// Track limits apply to windows the user can size: top-level ones with a sizing frame.
bool HasTrackLimits(const WindowRecord* w) {
  // Message-only windows also sit directly under a root, so IsTopLevel alone would let them
  // through.
  return IsTopLevel(w) && !w->root && !w->messageOnly && (w->style & WS_THICKFRAME) != 0;
}

// Shared by maximising and by restoring a window that was maximised before it was minimised. The
// caller must already have saved the normal rectangle, since the one in the record is replaced
// here.
BOOL MaximizeImpl(HWND hwnd, BOOL wasVisible) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr) return wasVisible;
  // Set before SetWindowPos so that the track limits are not applied to the maximised size and
  // WM_SIZE reports SIZE_MAXIMIZED.
  w->style |= WS_MAXIMIZE;
  w->restoreMaximized = false;
  const MINMAXINFO mmi = QueryMinMaxInfo(hwnd);
  const RECT work = WorkAreaOf(hwnd);
  if (!wasVisible) DeliverMessage(hwnd, WM_SHOWWINDOW, TRUE, 0);
  // The maximised position is relative to the work area, so its corner is added to get screen
  // coordinates.
  SetWindowPos(hwnd, nullptr, work.left + mmi.ptMaxPosition.x, work.top + mmi.ptMaxPosition.y,
               mmi.ptMaxSize.x, mmi.ptMaxSize.y, SWP_NOZORDER | SWP_SHOWWINDOW);
  return wasVisible;
}

}  // namespace

// Returns whether the window was visible before, not whether the call worked. Commands that change
// the minimised or maximised state are finished inside the switch; the rest fall through to the
// common show step at the end.
BOOL ShowWindow(HWND hwnd, int command) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return FALSE;
  const BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  switch (command) {
    case SW_HIDE:
      if (!wasVisible) return FALSE;
      DeliverMessage(hwnd, WM_SHOWWINDOW, FALSE, 0);
      SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags | SWP_NOACTIVATE | SWP_HIDEWINDOW);
      return wasVisible;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
      flags |= SWP_NOACTIVATE;
      break;
    case SW_SHOW:
    case SW_SHOWDEFAULT:
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      // A window minimised while maximised goes back to maximised, and restoreRect keeps the
      // normal rectangle for a later restore.
      if (command == SW_RESTORE && (w->style & WS_MINIMIZE) && w->restoreMaximized) {
        w->style &= ~WS_MINIMIZE;
        w->reportSize = true;
        return MaximizeImpl(hwnd, wasVisible);
      }
      if (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) {
        // The rectangle is kept while minimised, so SetWindowPos may see no difference; the flag
        // makes it report the size all the same.
        if (w->style & WS_MINIMIZE) w->reportSize = true;
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        w->restoreMaximized = false;
        // Copied first, because the handlers that run next may change or free the record.
        const RECT r = w->restoreRect;
        if (!wasVisible) DeliverMessage(hwnd, WM_SHOWWINDOW, TRUE, 0);
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_SHOWWINDOW);
        return wasVisible;
      }
      break;
    case SW_SHOWMAXIMIZED: {
      if (!(w->style & WS_MAXIMIZE)) {
        // The normal rectangle is saved only when coming from the normal state. A minimised window
        // already has it in restoreRect.
        if (!(w->style & WS_MINIMIZE)) {
          w->restoreRect = w->rect;
        } else {
          w->reportSize = true;
        }
        w->style &= ~WS_MINIMIZE;
        return MaximizeImpl(hwnd, wasVisible);
      }
      break;
    }
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE: {
      if (!(w->style & WS_MINIMIZE)) {
        // From the maximised state, restoreRect already holds the normal rectangle and must not be
        // overwritten with the maximised one. Maximise, minimise, restore, restore therefore ends
        // at the original place.
        if (!(w->style & WS_MAXIMIZE)) w->restoreRect = w->rect;
        w->restoreMaximized = (w->style & WS_MAXIMIZE) != 0;
        w->style = (w->style & ~WS_MAXIMIZE) | WS_MINIMIZE;
        if (!wasVisible) DeliverMessage(hwnd, WM_SHOWWINDOW, TRUE, 0);
        if ((w = Find(hwnd)) == nullptr) return wasVisible;
        ShowImpl(w, true);
        // A minimised window keeps its place but has no client area to show.
        const WINDOWPOS pos{hwnd, nullptr, w->rect.left, w->rect.top, 0, 0,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | kNoClientMove};
        ApplyVisible(w);
        WindowLosingInput(hwnd, false);
        // SetWindowPos is bypassed because the rectangle stays as it is. As the size bit is left
        // out of the flags, the default handling answers with WM_SIZE and SIZE_MINIMIZED.
        DeliverMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
      }
      return wasVisible;
    }
    default:
      SetLastError(ERROR_INVALID_SHOWWIN_COMMAND);
      return FALSE;
  }
  if (!wasVisible) {
    DeliverMessage(hwnd, WM_SHOWWINDOW, TRUE, 0);
    if (!IsWindow(hwnd)) return wasVisible;
    flags |= SWP_SHOWWINDOW;
  }
  // Showing a visible window without activating it needs nothing. With activation the call still
  // goes out, since SetWindowPos is what activates.
  if (!wasVisible || !(flags & SWP_NOACTIVATE)) SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags);
  return wasVisible;
}

namespace {

// Workspace coordinates of top-level windows: relative to the primary work area.
POINT WorkspaceOrigin(const WindowRecord* w) {
  // Tool windows use plain screen coordinates in their placement, as on Windows, so nothing is
  // subtracted for them.
  if (!IsTopLevel(w) || (w->exStyle & WS_EX_TOOLWINDOW)) return POINT{0, 0};
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return POINT{work.left, work.top};
}

RECT Offset(const RECT& r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

}  // namespace

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return FALSE;
  // The caller must fill in the length beforehand; it is how Win32 checks that both sides mean the
  // same structure.
  if (placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT) || w->root) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool minimized = (w->style & WS_MINIMIZE) != 0;
  const bool maximized = (w->style & WS_MAXIMIZE) != 0;
  placement->flags = minimized && w->restoreMaximized ? WPF_RESTORETOMAXIMIZED : 0;
  placement->showCmd = minimized ? SW_SHOWMINIMIZED : (maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  placement->ptMinPosition = POINT{-1, -1};
  placement->ptMaxPosition = POINT{-1, -1};
  const POINT origin = WorkspaceOrigin(w);
  // For a minimised or maximised window the normal position is the saved one, not where it is now.
  const RECT normal = (minimized || maximized) ? w->restoreRect : w->rect;
  // With a work area starting at x = 60, a window at screen x = 100 is reported at 40.
  // SetWindowPlacement adds the 60 back, so saving and loading returns the same place.
  placement->rcNormalPosition = Offset(normal, -origin.x, -origin.y);
  return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return FALSE;
  if (placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT) || w->root) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const POINT origin = WorkspaceOrigin(w);
  const RECT normal = Offset(placement->rcNormalPosition, origin.x, origin.y);
  // The new rectangle is only stored for a minimised or maximised window; it takes effect when
  // ShowWindow restores it. A window in the normal state is moved at once.
  if (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) {
    w->restoreRect = normal;
    if (w->style & WS_MINIMIZE) w->restoreMaximized = (placement->flags & WPF_RESTORETOMAXIMIZED) != 0;
  } else {
    const int command = static_cast<int>(placement->showCmd);
    const bool activate = command != SW_SHOWNOACTIVATE && command != SW_SHOWNA && command != SW_HIDE &&
                          command != SW_SHOWMINNOACTIVE;
    SetWindowPos(hwnd, nullptr, normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top,
                 SWP_NOZORDER | (activate ? 0 : SWP_NOACTIVATE));
    if ((w = Find(hwnd)) == nullptr) return TRUE;
  }
  ShowWindow(hwnd, static_cast<int>(placement->showCmd));
  // Set after ShowWindow, which on minimising overwrites restoreMaximized with the state the
  // window had just before.
  if ((w = Find(hwnd)) != nullptr && (w->style & WS_MINIMIZE) && (placement->flags & WPF_RESTORETOMAXIMIZED)) {
    w->restoreMaximized = true;
  }
  return TRUE;
}

namespace pgr::ui::detail {

// Handles one step of a drag by the user: rect is the proposed window rectangle and edge is 0 for
// a move. Returns the rectangle the window really got, which handlers and track limits may have
// changed.
RECT UserSizeMoveStep(HWND hwnd, UINT edge, const RECT& rect) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return rect;
  // The first step has to open the drag through WM_SYSCOMMAND, which lets the window refuse it;
  // later steps find the flag set and skip this.
  if (!w->sizeMoving) {
    // HTCAPTION (2) for a move; for a size, the edge as Windows numbers it.
    DeliverMessage(hwnd, WM_SYSCOMMAND, edge == 0 ? SC_MOVE | 2 : SC_SIZE | edge, 0);
    if ((w = Find(hwnd)) == nullptr) return rect;
    if (!w->sizeMoving) {
      // The window refused the drag: it stays where it was, and so does the Qt window.
      ApplyGeometry(w);
      return w->rect;
    }
  }
  // A copy, because the WM_SIZING or WM_MOVING handler may write a different rectangle into it.
  RECT r = rect;
  DeliverMessage(hwnd, edge != 0 ? WM_SIZING : WM_MOVING, edge, reinterpret_cast<LPARAM>(&r));
  if ((w = Find(hwnd)) == nullptr) return r;
  // During a move the size is held, so a handler that changes the rectangle's width or height in
  // WM_MOVING has no effect on it.
  SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE | (edge == 0 ? SWP_NOSIZE : 0));
  if ((w = Find(hwnd)) == nullptr) return r;
  // What the handlers and the track sizes left, also when it is where the model was.
  if (!SameRect(w->rect, rect)) ApplyGeometry(w);
  return w->rect;
}

// Closes a drag opened by UserSizeMoveStep. Without one open it does nothing, so WM_EXITSIZEMOVE
// goes out once per drag and not after a refused one.
void EndUserSizeMove(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr || !w->sizeMoving) return;
  w->sizeMoving = false;
  DeliverMessage(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

bool InUserSizeMove(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  return w != nullptr && w->sizeMoving;
}

}  // namespace pgr::ui::detail

BOOL IsWindowVisible(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  // Depends on all ancestors: a control with WS_VISIBLE in a hidden dialog is not visible. A
  // minimised window still counts as visible.
  return w != nullptr && !w->root && IsVisibleChain(w) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  return w != nullptr && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  return w != nullptr && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call, as on Windows, not whether the call
// succeeded.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  WindowRecord* w = Get(hwnd);
  if (w == nullptr) return FALSE;
  const BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  // True when the window is already in the requested state; then nothing changes and no WM_ENABLE
  // is sent.
  if ((enable != FALSE) == (wasDisabled == FALSE)) return wasDisabled;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
    // Input is moved away when disabling, which may run handlers, so the window is looked up again
    // before it is used.
    WindowLosingInput(hwnd, false);
    if ((w = Find(hwnd)) == nullptr) return wasDisabled;
  }
  ApplyEnabled(w);
  DeliverMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  WindowRecord* w = Find(hwnd);
  return w != nullptr && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

namespace {

// Right and bottom lie outside: a range of 0 to 10 holds 9 but not 10, so a point on the border
// between two touching windows belongs to one of them.
bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Returns the topmost direct child at a point given in the parent's client coordinates. Each flag
// makes one kind of window invisible to the search.
WindowRecord* ChildAt(WindowRecord* parent, POINT clientPoint, UINT flags) {
  for (auto* c : parent->children) {
    if ((flags & CWP_SKIPINVISIBLE) && !(c->style & WS_VISIBLE)) continue;
    if ((flags & CWP_SKIPDISABLED) && (c->style & WS_DISABLED)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (c->exStyle & WS_EX_TRANSPARENT)) continue;
    if (Contains(c->rect, clientPoint)) return c;
  }
  return nullptr;
}

// A group box answers WM_NCHITTEST with HTTRANSPARENT: the point belongs to what lies
// beneath it (the controls it frames, else its parent).
bool IsHitTransparent(const WindowRecord* w) {
  constexpr DWORD kTypeMask = 0x0F;
  constexpr DWORD kGroupBox = 0x07;
  // The button type is a number in the low four style bits, so it is masked and compared as a
  // whole; testing single bits would match other types. The factory test leaves out application
  // classes that merely share the name.
  return w->cls && w->cls->factory && w->cls->key == u"BUTTON" && (w->style & kTypeMask) == kGroupBox;
}

}  // namespace

HWND WindowFromPoint(POINT p) {
  for (auto* top : Desktop()->children) {
    // A minimised window keeps its old rectangle in the record, so it has to be left out here or
    // it would catch points where nothing is shown.
    if (!(top->style & WS_VISIBLE) || (top->style & WS_MINIMIZE) || !Contains(top->rect, p)) {
      continue;
    }
    WindowRecord* w = top;
    // Goes down one level per pass, converting the screen point into the current window's client
    // coordinates, and stops when no child is hit. The top-level window itself is then a possible
    // answer, for instance for a point on its caption.
    for (;;) {
      const POINT o = ClientOrigin(w);
      const POINT at{p.x - o.x, p.y - o.y};
      WindowRecord* hit = nullptr;
      for (auto* c : w->children) {
        if ((c->style & WS_VISIBLE) && Contains(c->rect, at) && !IsHitTransparent(c)) {
          hit = c;
          break;
        }
      }
      if (hit == nullptr) break;
      w = hit;
    }
    return w->handle;
  }
  return nullptr;
}

HWND ChildWindowFromPointEx(HWND parent, POINT clientPoint, UINT flags) {
  WindowRecord* w = Get(parent);
  if (w == nullptr) return nullptr;
  const RECT client = ClientRect(w);
  // Outside the client area there is no answer, while a point inside that hits no child gives the
  // parent itself. The roots are not limited to their stored rectangle.
  if (!w->root && !Contains(client, clientPoint)) return nullptr;
  WindowRecord* c = ChildAt(w, clientPoint, flags);
  return c != nullptr ? c->handle : parent;
}

HWND ChildWindowFromPoint(HWND parent, POINT clientPoint) {
  return ChildWindowFromPointEx(parent, clientPoint, CWP_ALL);
}

// The reverse of ClientRect: turns a wanted client rectangle into a window rectangle. For
// 0,0,300,200 with a caption and a sizing frame the result is -4,-27,304,204; a menu bar moves the
// top up by another 20.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (rect == nullptr) return FALSE;
  const RECT in = FrameInsets(style, exStyle, (style & WS_CHILD) != 0);
  rect->left -= in.left;
  rect->top -= in.top + (menu ? GetSystemMetrics(SM_CYMENU) : 0);
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

// ---- system metrics -----------------------------------------------------------------------------

namespace {

// One reading of the monitor layout, so that figures used together come from the same moment.
struct ScreenFacts {
  RECT primary;
  RECT primaryWork;
  RECT virtualScreen;
  int count;
};

// Starts from the first monitor, which therefore stands in if none is marked as primary. The
// layout must have at least one entry.
ScreenFacts ReadScreens() {
  const std::vector<pgr::ui::MonitorLayout> monitors = pgr::ui::GetMonitorLayout();
  ScreenFacts f{monitors.front().monitor, monitors.front().work, monitors.front().monitor,
                static_cast<int>(monitors.size())};
  for (const auto& m : monitors) {
    if (m.primary) {
      f.primary = m.monitor;
      f.primaryWork = m.work;
    }
    // Grows to the bounding box of all monitors. One spanning 0 to 1920 with another from -1280 to
    // 0 on its left gives -1280 to 1920, a width of 3200; the origin can be negative.
    f.virtualScreen = RECT{std::min(f.virtualScreen.left, m.monitor.left), std::min(f.virtualScreen.top, m.monitor.top),
                           std::max(f.virtualScreen.right, m.monitor.right),
                           std::max(f.virtualScreen.bottom, m.monitor.bottom)};
  }
  return f;
}

}  // namespace

// Screen-dependent figures are computed on every call, so they follow a change of monitors; the
// others are fixed numbers. FrameInsets builds on the fixed ones, so changing a frame or caption
// value shifts the client area of the windows that use it.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CYFULLSCREEN:
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CXMAXIMIZED:
    case SM_CYMAXIMIZED:
    case SM_CXMAXTRACK:
    case SM_CYMAXTRACK:
    case SM_CMONITORS: {
      const ScreenFacts f = ReadScreens();
      const RECT& v = f.virtualScreen;
      const RECT& work = f.primaryWork;
      // Calls this function again, but SM_CXFRAME is one of the fixed values below, so the
      // recursion ends there.
      const int frame = GetSystemMetrics(SM_CXFRAME);
      switch (index) {
        case SM_CXSCREEN: return f.primary.right - f.primary.left;
        case SM_CYSCREEN: return f.primary.bottom - f.primary.top;
        // The client area of a maximised window on the primary monitor.
        case SM_CXFULLSCREEN: return work.right - work.left;
        // The caption still takes room in a maximised window, so it is subtracted from the height,
        // while the frame lies outside the work area.
        case SM_CYFULLSCREEN: return work.bottom - work.top - GetSystemMetrics(SM_CYCAPTION);
        case SM_XVIRTUALSCREEN: return v.left;
        case SM_YVIRTUALSCREEN: return v.top;
        case SM_CXVIRTUALSCREEN: return v.right - v.left;
        case SM_CYVIRTUALSCREEN: return v.bottom - v.top;
        case SM_CXMAXIMIZED: return work.right - work.left + 2 * frame;
        case SM_CYMAXIMIZED: return work.bottom - work.top + 2 * frame;
        case SM_CXMAXTRACK: return v.right - v.left + 2 * frame + 4;
        case SM_CYMAXTRACK: return v.bottom - v.top + 2 * frame + 4;
        default: return f.count;
      }
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
      return 17;
    case SM_CYCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CYSMCAPTION:
      return 17;
    case SM_CYMENU:
      return 20;
    case SM_CXSIZE:
    case SM_CYSIZE:
      return 22;
    case SM_CXMIN:
    case SM_CXMINTRACK:
      return 112;
    case SM_CYMIN:
    case SM_CYMINTRACK:
      return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG:
      return 4;
    case SM_CXICONSPACING:
    case SM_CYICONSPACING:
      return 75;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
      return 13;
    case SM_MOUSEPRESENT:
      return 1;
    case SM_SWAPBUTTON:
      return 0;
    default:
      // An index not listed gives 0 without setting an error, so a caller cannot tell it from a
      // real value of 0.
      return 0;
  }
}

// The work area is the one setting answered here. Other actions, or a null buffer, fail with an
// error, so callers should start from a usable default, as WorkspaceOrigin does with its zeroed
// rectangle.
BOOL SystemParametersInfoW(UINT action, UINT, void* param, UINT) {
  if (action == SPI_GETWORKAREA && param != nullptr) {
    *static_cast<RECT*>(param) = ReadScreens().primaryWork;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
