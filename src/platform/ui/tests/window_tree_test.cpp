// Window handles, classes, the window tree, creation and destruction.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sys/error.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

// Routes every message of a test window to the Handler whose address was passed as the creation
// parameter. An answer with a value ends the message there, and nullopt falls through to
// DefWindowProcW. The window stores just the address, so a Handler has to live at least as long as
// the windows made with it.
LRESULT TreeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The address is stored before the lookup below, so the handler already sees WM_NCCREATE itself.
  // A test that refuses creation or logs the first messages depends on this order.
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* handler = reinterpret_cast<Handler*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Both a null pointer and an empty std::function mean default handling. Calling an empty one
  // would throw std::bad_function_call.
  if (handler != nullptr && *handler) {
    // The call runs on a copy, so the running callable stays alive if the original is replaced or
    // destroyed meanwhile. Variables captured by reference are still the test's own.
    Handler copy = *handler;
    if (std::optional<LRESULT> r = copy(hwnd, message, wParam, lParam)) return *r;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The extra bytes give each window the DWLP_ slots that WindowDataAndDialogOffsets reads and
// writes. With no extra bytes those offsets would lie outside the window's data.
const WCHAR* TreeClass() {
  return pgr::ui::test::TestClass(u"UiWindowTreeTest", TreeProc,
                                  [](WNDCLASSEXW& wc) { wc.cbWndExtra = DLGWINDOWEXTRA; });
}

// The id travels in the menu argument, which for a WS_CHILD window is its control id. The
// top-level windows here leave it 0, because for them the argument would be a menu handle. A null
// handler leaves all messages to DefWindowProcW.
HWND MakeTreeWindow(DWORD style, HWND parent, int id = 0, Handler* handler = nullptr) {
  return CreateWindowExW(0, TreeClass(), u"w", style, 10, 10, 200, 100, parent,
                         reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, handler);
}

class UiWindowTree : public pgr::ui::test::NoWindowsTest {};

// The destroy listener is process-wide; it records only while a test points it somewhere.
std::vector<HWND>* g_destroyed = nullptr;
void OnDestroyed(HWND hwnd) {
  if (g_destroyed != nullptr) g_destroyed->push_back(hwnd);
}
// Directs destruction records into the given vector. Callers set g_destroyed back to null before
// that vector goes out of scope, or OnDestroyed would later append to a dead object.
void ListenForDestruction(std::vector<HWND>* into) {
  // The initializer of a function-local static runs once, so the listener is added on the first
  // call and later calls just switch the target.
  static const bool added = [] {
    pgr::ui::detail::AddWindowDestroyListener(OnDestroyed);
    return true;
  }();
  (void)added;
  g_destroyed = into;
}

TEST_F(UiWindowTree, StaleHandleFailsEveryCallWithInvalidWindowHandle) {
  const HWND hwnd = MakeTreeWindow(WS_OVERLAPPEDWINDOW, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));

  RECT r;
  POINT p{1, 1};
  PAINTSTRUCT ps;
  WCHAR text[8];
  // Each entry returns true when its call gave its own failure value, which may be FALSE, null or
  // 0. The lambdas capture the locals above by reference, so they must run within this test body.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"DestroyWindow", [&] { return !DestroyWindow(hwnd); }},
      {"GetWindowRect", [&] { return !GetWindowRect(hwnd, &r); }},
      {"GetClientRect", [&] { return !GetClientRect(hwnd, &r); }},
      {"SetWindowPos", [&] { return !SetWindowPos(hwnd, nullptr, 0, 0, 5, 5, SWP_NOZORDER); }},
      {"MoveWindow", [&] { return !MoveWindow(hwnd, 0, 0, 5, 5, TRUE); }},
      {"ShowWindow", [&] { return !ShowWindow(hwnd, SW_SHOW); }},
      {"EnableWindow", [&] { return !EnableWindow(hwnd, FALSE); }},
      {"SetWindowTextW", [&] { return !SetWindowTextW(hwnd, u"x"); }},
      {"GetWindowTextW", [&] { return GetWindowTextW(hwnd, text, 8) == 0; }},
      {"GetWindowLongPtrW", [&] { return GetWindowLongPtrW(hwnd, GWL_STYLE) == 0; }},
      {"SetWindowLongPtrW", [&] { return SetWindowLongPtrW(hwnd, GWLP_USERDATA, 1) == 0; }},
      {"GetClassNameW", [&] { return GetClassNameW(hwnd, text, 8) == 0; }},
      {"GetParent", [&] { return GetParent(hwnd) == nullptr; }},
      {"SetParent", [&] { return SetParent(hwnd, nullptr) == nullptr; }},
      {"GetWindow", [&] { return GetWindow(hwnd, GW_CHILD) == nullptr; }},
      {"GetAncestor", [&] { return GetAncestor(hwnd, GA_ROOT) == nullptr; }},
      {"GetDlgItem", [&] { return GetDlgItem(hwnd, 1) == nullptr; }},
      {"ScreenToClient", [&] { return !ScreenToClient(hwnd, &p); }},
      {"ClientToScreen", [&] { return !ClientToScreen(hwnd, &p); }},
      {"MapWindowPoints", [&] { return MapWindowPoints(hwnd, nullptr, &p, 1) == 0; }},
      {"SetFocus", [&] { return SetFocus(hwnd) == nullptr; }},
      {"SetActiveWindow", [&] { return SetActiveWindow(hwnd) == nullptr; }},
      {"SetCapture", [&] { return SetCapture(hwnd) == nullptr; }},
      {"InvalidateRect", [&] { return !InvalidateRect(hwnd, nullptr, TRUE); }},
      {"UpdateWindow", [&] { return !UpdateWindow(hwnd); }},
      {"BeginPaint", [&] { return BeginPaint(hwnd, &ps) == nullptr; }},
      {"GetDC", [&] { return GetDC(hwnd) == nullptr; }},
      {"DefWindowProcW", [&] { return DefWindowProcW(hwnd, WM_GETTEXTLENGTH, 0, 0) == 0; }},
      {"SendMessageW", [&] { return SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0) == 0; }},
      {"PostMessageW", [&] { return !PostMessageW(hwnd, WM_USER, 0, 0); }},
  };
  for (const auto& [name, failed] : calls) {
    // Cleared before each call, so the error left by the previous entry cannot satisfy this one's
    // check. Where 0 is also a legal result, as with GetWindowLongPtrW, the error is what proves
    // the failure.
    SetLastError(0);
    EXPECT_TRUE(failed()) << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << name;
  }
}

TEST_F(UiWindowTree, HandlesFitThirtyOneBitsAndAreNotReused) {
  const HWND first = MakeTreeWindow(WS_OVERLAPPEDWINDOW, nullptr);
  const auto value = reinterpret_cast<std::uintptr_t>(first);
  EXPECT_NE(value, 0u);
  // 0x7FFFFFFF is the largest positive 32-bit signed integer, so a handle survives a round trip
  // through one without loss or sign extension.
  EXPECT_LE(value, 0x7FFFFFFFu);
  DestroyWindow(first);
  // The slot comes back with another generation: the old value stays stale.
  const HWND second = MakeTreeWindow(WS_OVERLAPPEDWINDOW, nullptr);
  EXPECT_NE(second, first);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(second));
}

TEST_F(UiWindowTree, CreateFailsWhenWmCreateAnswersMinusOne) {
  std::vector<UINT> seen;
  Handler refuse = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Recording just these four lifecycle messages keeps the exact comparison below independent of
    // whatever else is sent during creation. WM_CREATE is logged before it is refused, so it still
    // appears in the list.
    if (m == WM_NCCREATE || m == WM_CREATE || m == WM_DESTROY || m == WM_NCDESTROY) seen.push_back(m);
    if (m == WM_CREATE) return -1;
    return std::nullopt;
  };
  std::vector<HWND> destroyed;
  // The failed creation returns null, so the test learns the dead window's handle from the destroy
  // listener.
  ListenForDestruction(&destroyed);
  EXPECT_EQ(MakeTreeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, &refuse), nullptr);
  g_destroyed = nullptr;
  EXPECT_EQ(seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_FALSE(IsWindow(destroyed[0]));
  // The window was requested with WS_VISIBLE, yet the refused creation must not leave it active.
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST_F(UiWindowTree, CreateOffTheGuiThreadIsRefused) {
  // Starts as a non-null value, so the null checked below can only come from the worker's call.
  HWND made = reinterpret_cast<HWND>(1);
  DWORD error = 0;
  std::thread worker([&] {
    made = MakeTreeWindow(WS_OVERLAPPEDWINDOW, nullptr);
    // On Windows the last error belongs to the calling thread, so it is read on the worker,
    // directly after the failure. The join then makes both results visible to the test thread.
    error = GetLastError();
  });
  worker.join();
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

// Builds p with children c1 and c2, g inside c1, and a popup owned by p. WM_DESTROY goes down the
// tree, parent before child, while WM_NCDESTROY comes back up, child before parent.
TEST_F(UiWindowTree, DestroyOrderOwnedFirstChildrenAliveDuringParentDestroyNcDestroyLast) {
  std::vector<std::pair<HWND, UINT>> log;
  bool childrenAliveInParentDestroy = false;
  // Declared before the handlers because parentHandler captures them by reference. It already runs
  // while p is being created and both are null, but it reads them only on WM_DESTROY.
  HWND c1 = nullptr;
  HWND g = nullptr;
  Handler logger = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_DESTROY || m == WM_NCDESTROY) log.emplace_back(h, m);
    return std::nullopt;
  };
  Handler parentHandler = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m == WM_DESTROY) childrenAliveInParentDestroy = IsWindow(c1) && IsWindow(g) && GetDlgItem(h, 1) == c1;
    return logger(h, m, w, l);
  };
  const HWND p = MakeTreeWindow(WS_OVERLAPPEDWINDOW, nullptr, 0, &parentHandler);
  c1 = MakeTreeWindow(WS_CHILD | WS_VISIBLE, p, 1, &logger);
  g = MakeTreeWindow(WS_CHILD | WS_VISIBLE, c1, 3, &logger);
  const HWND c2 = MakeTreeWindow(WS_CHILD | WS_VISIBLE, p, 2, &logger);
  // For a WS_POPUP window the parent argument names the owner. It is therefore not one of p's
  // children, and it is destroyed completely before p receives its own WM_DESTROY.
  const HWND owned = MakeTreeWindow(WS_POPUP, p, 0, &logger);
  ASSERT_TRUE(p && c1 && g && c2 && owned);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), p);

  std::vector<HWND> gone;
  ListenForDestruction(&gone);
  ASSERT_TRUE(DestroyWindow(p));
  g_destroyed = nullptr;

  const std::vector<std::pair<HWND, UINT>> expected = {
      {owned, WM_DESTROY}, {owned, WM_NCDESTROY},                   // owned windows first
      {p, WM_DESTROY},     {c1, WM_DESTROY},     {g, WM_DESTROY},   // parent, then children
      {c2, WM_DESTROY},    {g, WM_NCDESTROY},    {c1, WM_NCDESTROY},
      {c2, WM_NCDESTROY},  {p, WM_NCDESTROY}};                      // the window's own last
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(childrenAliveInParentDestroy);
  // One record per window, in the same order as the WM_NCDESTROY entries of the log: owned, g, c1,
  // c2, p.
  EXPECT_EQ(gone, (std::vector<HWND>{owned, g, c1, c2, p}));
  for (HWND h : {p, c1, g, c2, owned}) EXPECT_FALSE(IsWindow(h));
}

// The record of a window destroyed inside its own handler must outlive the handler and
// every delivery it is nested in (run under AddressSanitizer to see a use after free).
TEST_F(UiWindowTree, DestroyedInsideOwnHandlerIsFreedAfterTheDispatchUnwinds) {
  int observed = 0;
  bool staleInside = false;
  bool ncDestroyInside = false;
  // WM_USER sends WM_USER + 1 to the same window, and that inner message destroys it. WM_NCDESTROY
  // thus arrives two handler calls deep, and both outer calls still have to return through a
  // window that no longer exists.
  Handler handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER) {
      SendMessageW(h, WM_USER + 1, 0, 0);
      staleInside = !IsWindow(h);
      // Calls on the stale handle fail cleanly while the record is still held.
      SetLastError(0);
      EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 0);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
      // Must reach the outer SendMessageW unchanged, although the window died during the call.
      return 7;
    }
    if (m == WM_USER + 1) {
      DestroyWindow(h);
      return 0;
    }
    if (m == WM_NCDESTROY) ncDestroyInside = true;
    return std::nullopt;
  };
  const HWND hwnd = MakeTreeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, &handler);
  ASSERT_NE(hwnd, nullptr);
  // The observer is a plain callback without captures, so the counter reaches it through the
  // context pointer.
  pgr::ui::detail::AddMessageObserver(
      hwnd, [](void* c, HWND, UINT, WPARAM, LPARAM, LRESULT) { ++*static_cast<int*>(c); }, &observed);
  EXPECT_EQ(SendMessageW(hwnd, WM_USER, 0, 0), 7);
  EXPECT_TRUE(staleInside);
  EXPECT_TRUE(ncDestroyInside);
  EXPECT_FALSE(IsWindow(hwnd));
  // Observers go with the window: nothing after its destruction reached them.
  const int atEnd = observed;
  // Slots are reused, so this window may take the place of the destroyed one. An observer still
  // tied to that slot would raise the count when the message below is sent.
  const HWND other = MakeTreeWindow(WS_OVERLAPPEDWINDOW, nullptr);
  SendMessageW(other, WM_USER, 0, 0);
  EXPECT_EQ(observed, atEnd);
}

TEST_F(UiWindowTree, ClassesMatchWithoutCaseAndReportErrors) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.style = CS_HREDRAW | CS_DBLCLKS;
  wc.cbWndExtra = 16;
  wc.lpszClassName = u"UiCaseClass";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // The same name in another case counts as a duplicate registration.
  wc.lpszClassName = u"UICASECLASS";
  SetLastError(0);
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  const HWND hwnd = CreateWindowExW(0, u"uicaseclass", u"t", WS_POPUP, 0, 0, 10, 10, nullptr,
                                    nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  WCHAR name[32];
  // The result is the name as registered, 11 characters, and not the lower-case spelling used to
  // create the window.
  EXPECT_EQ(GetClassNameW(hwnd, name, 32), 11);
  EXPECT_EQ(std::u16string(name), u"UiCaseClass");
  WNDCLASSEXW info{};
  EXPECT_NE(GetClassInfoExW(nullptr, u"UICaseClass", &info), 0);
  EXPECT_EQ(info.style, CS_HREDRAW | CS_DBLCLKS);
  EXPECT_EQ(info.cbWndExtra, 16);

  SetLastError(0);
  // A class cannot be removed while one of its windows exists. Once the window is destroyed the
  // same request succeeds, again under a different spelling.
  EXPECT_FALSE(UnregisterClassW(u"UiCaseClass", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(hwnd);
  EXPECT_TRUE(UnregisterClassW(u"uiCASEclass", nullptr));
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassW(u"UiCaseClass", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, u"UiCaseClass", u"t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                            nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(UiWindowTree, WindowDataAndDialogOffsets) {
  const HWND hwnd = MakeTreeWindow(WS_OVERLAPPEDWINDOW, nullptr, 0);
  // WS_CAPTION combines two style bits, so the masked value is compared with the whole constant. A
  // non-zero test would pass with just one of them set.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & WS_CAPTION, WS_CAPTION);
  // All three slots are written with different values before any is read back, so overlapping
  // offsets would show up as a wrong value.
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 11);
  SetWindowLongPtrW(hwnd, DWLP_DLGPROC, 22);
  SetWindowLongPtrW(hwnd, DWLP_USER, 33);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, DWLP_MSGRESULT), 11);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, DWLP_DLGPROC), 22);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, DWLP_USER), 33);
  // The last whole value fits; one byte further does not.
  EXPECT_EQ(SetWindowLongPtrW(hwnd, DLGWINDOWEXTRA - 8, 44), 0);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, DLGWINDOWEXTRA - 8), 44);
  SetLastError(0);
  // Eight bytes from this offset would end one byte past the extra data. The 0 could also be a
  // stored value, so the error code confirms the rejection.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, DLGWINDOWEXTRA - 7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

  // Style changes take effect for WS_DISABLED and WS_VISIBLE.
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  SetWindowLongPtrW(hwnd, GWL_STYLE, style | WS_DISABLED | WS_VISIBLE);
  EXPECT_FALSE(IsWindowEnabled(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_FALSE(pgr::ui::WidgetOf(hwnd)->isEnabled());
  EXPECT_TRUE(pgr::ui::WidgetOf(hwnd)->isVisible());
  // The saved style has neither bit set, so writing it back enables and hides the window again,
  // and the Qt widget has to follow both changes.
  SetWindowLongPtrW(hwnd, GWL_STYLE, style);
  EXPECT_TRUE(pgr::ui::WidgetOf(hwnd)->isEnabled());
  EXPECT_FALSE(pgr::ui::WidgetOf(hwnd)->isVisible());

  SetWindowTextW(hwnd, u"Caption text");
  EXPECT_EQ(GetWindowTextLengthW(hwnd), 12);
  // Room for four characters and the terminator. The returned 4 leaves out the terminator, which
  // the u16string constructor below needs to find the end.
  WCHAR buffer[5];
  EXPECT_EQ(GetWindowTextW(hwnd, buffer, 5), 4);  // truncated, terminated
  EXPECT_EQ(std::u16string(buffer), u"Capt");
}

TEST_F(UiWindowTree, TreeQueriesFollowCreationOrderAndOwnership) {
  const HWND top = MakeTreeWindow(WS_OVERLAPPEDWINDOW, nullptr);
  const HWND a = MakeTreeWindow(WS_CHILD, top, 10);
  const HWND b = MakeTreeWindow(WS_CHILD, top, 11);
  const HWND c = MakeTreeWindow(WS_CHILD, top, 12);
  const HWND inner = MakeTreeWindow(WS_CHILD, b, 20);
  const HWND popup = MakeTreeWindow(WS_POPUP, a);  // owner is the root of what was passed
  const HWND overlapped = MakeTreeWindow(WS_OVERLAPPED, top);

  // New children join at the end of their siblings, so the list reads a, b, c from first to last.
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), c);
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetWindow(c, GW_HWNDPREV), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDFIRST), a);
  EXPECT_EQ(GetWindow(b, GW_HWNDLAST), c);
  EXPECT_EQ(GetDlgItem(top, 12), c);
  EXPECT_EQ(GetDlgCtrlID(inner), 20);
  SetLastError(0);
  EXPECT_EQ(GetDlgItem(top, 99), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
  // The lookup uses the current id: 99 found nothing above, and finds c once its id changes from
  // 12 to 99.
  SetWindowLongPtrW(c, GWLP_ID, 99);
  EXPECT_EQ(GetDlgItem(top, 99), c);

  EXPECT_EQ(GetParent(inner), b);
  EXPECT_EQ(GetParent(top), nullptr);
  EXPECT_EQ(GetParent(popup), top);        // a popup's owner
  EXPECT_EQ(GetParent(overlapped), nullptr);  // an overlapped window's owner is not its parent
  EXPECT_EQ(GetWindow(overlapped, GW_OWNER), top);
  EXPECT_EQ(GetAncestor(top, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetAncestor(inner, GA_ROOT), top);
  // GA_ROOT follows parent links only and stops at the popup itself, while GA_ROOTOWNER also
  // follows the owner link up to top.
  EXPECT_EQ(GetAncestor(popup, GA_ROOT), popup);
  EXPECT_EQ(GetAncestor(popup, GA_ROOTOWNER), top);
  EXPECT_TRUE(IsChild(top, inner));
  EXPECT_FALSE(IsChild(top, popup));
  EXPECT_FALSE(IsChild(a, inner));

  std::vector<HWND> all;
  // The callback has no captures, so the vector is passed through the LPARAM. Returning TRUE
  // continues the walk, which goes depth first: inner comes right after b. The owned popup and
  // overlapped windows are not listed.
  EnumChildWindows(top, [](HWND h, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&all));
  EXPECT_EQ(all, (std::vector<HWND>{a, b, inner, c}));

  // Moving a child to another parent puts it on top of the new parent's children.
  EXPECT_EQ(SetParent(inner, top), b);
  EXPECT_EQ(GetWindow(top, GW_CHILD), inner);
  EXPECT_EQ(GetWindow(b, GW_CHILD), nullptr);
  EXPECT_EQ(pgr::ui::WidgetOf(inner)->parentWidget(), pgr::ui::WidgetOf(top));
}

TEST_F(UiWindowTree, VisibleOnlyWhileEveryAncestorIs) {
  const HWND top = MakeTreeWindow(WS_OVERLAPPEDWINDOW, nullptr);
  const HWND child = MakeTreeWindow(WS_CHILD | WS_VISIBLE, top, 1);
  // The child's own WS_VISIBLE bit is set, but its hidden parent keeps it from counting as
  // visible.
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_TRUE(GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE);
  // ShowWindow reports whether the window was visible before the call, not whether the call
  // succeeded.
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));  // was hidden
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(pgr::ui::WidgetOf(child)->isVisible());
  EXPECT_TRUE(ShowWindow(top, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_FALSE(pgr::ui::WidgetOf(child)->isVisible());
}

TEST_F(UiWindowTree, MessageOnlyWindowsHaveNoWidgetAndAreNeverShown) {
  // An empty Handler gives TreeProc a non-null pointer with nothing to call, so DefWindowProcW
  // answers for this window.
  Handler none;
  const HWND hwnd = CreateWindowExW(0, TreeClass(), u"m", WS_VISIBLE, 0, 0, 10, 10, HWND_MESSAGE,
                                    nullptr, nullptr, &none);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(pgr::ui::WidgetOf(hwnd), nullptr);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_NE(GetAncestor(hwnd, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD) == hwnd, false);
  // The title "m" has length 1, so messages and window text work even without a widget.
  EXPECT_EQ(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0), 1);
  EXPECT_NE(GetActiveWindow(), hwnd);
  EXPECT_TRUE(DestroyWindow(hwnd));
}

}  // namespace
