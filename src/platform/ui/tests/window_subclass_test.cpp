// Qt-backed controls whose window procedure a program replaced: their painting and the
// input of their inner widgets pass the replacement, which can take them over.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "ctl_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

struct Hook {
  WNDPROC old;
  Handler handler;
};
std::map<HWND, Hook>& Hooks() {
  static std::map<HWND, Hook> hooks;
  return hooks;
}

LRESULT HookProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto it = Hooks().find(hwnd);
  if (it == Hooks().end()) return DefWindowProcW(hwnd, message, wParam, lParam);
  const Hook hook = it->second;  // a copy: the handler may unhook
  if (std::optional<LRESULT> r = hook.handler(hwnd, message, wParam, lParam)) return *r;
  return CallWindowProcW(hook.old, hwnd, message, wParam, lParam);
}

// Replaces the window's procedure; what the handler leaves (nullopt) goes to the old one.
void Subclass(HWND hwnd, Handler handler) {
  Hooks()[hwnd] = Hook{reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)), std::move(handler)};
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HookProc));
}

WNDPROC OldProc(HWND hwnd) { return Hooks().at(hwnd).old; }

HICON Asterisk() { return LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_ASTERISK_ID)); }

bool Uniform(const QImage& image, const QRect& area) {
  const QRgb first = image.pixel(area.topLeft());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixel(x, y) != first) return false;
    }
  }
  return true;
}

class UiWindowSubclass : public CtlFixture {
 public:
  void TearDown() override {
    CtlFixture::TearDown();
    Hooks().clear();
  }

  static QImage Grab(HWND hwnd) { return WidgetOf(hwnd)->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  HWND MakeStatic(int y) {
    return Make(u"Static", 0, u"Static text long enough to pass the icon", 100, 10, y, 260, 40);
  }
};

// The icon control's way: every message answered, WM_PAINT by drawing an icon at (0,0).
TEST_F(UiWindowSubclass, HandlerThatNeverCallsTheOldProcedureReplacesQtsPainting) {
  const HWND plain = MakeStatic(10);
  const HWND icon = MakeStatic(60);
  Subclass(icon, [](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_PAINT) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      DrawIcon(dc, 0, 0, Asterisk());
      EndPaint(hwnd, &ps);
    }
    return 0;
  });
  QCoreApplication::processEvents();

  const QImage shown = Grab(icon);
  const QImage* surface = SurfaceOf(icon);
  ASSERT_NE(surface, nullptr);
  EXPECT_FALSE(Uniform(shown, QRect(0, 0, 32, 32))) << "no icon shown";
  EXPECT_EQ(shown.copy(0, 0, 32, 32), surface->copy(0, 0, 32, 32).convertToFormat(QImage::Format_RGB32))
      << "what the user sees is not what the handler drew";
  // Qt's text would run on past the icon: the twin that is not subclassed shows it.
  const QRect pastIcon(40, 0, 200, 40);
  EXPECT_FALSE(Uniform(Grab(plain), pastIcon));
  EXPECT_TRUE(Uniform(shown, pastIcon)) << "Qt painted the static's text under the handler";

  pgr::test::SaveScreen(WidgetOf(Parent()), "window_subclass_static_icon");
}

// A handler that passes WM_PAINT on and also draws: what is drawn after the old procedure
// ran is on top of Qt's painting, what is drawn before it is covered.
TEST_F(UiWindowSubclass, OldProcedureAndHandlerPaintInTheOrderCalled) {
  struct Case {
    const char* name;
    bool drawAfter;
  };
  for (const Case c : {Case{"drawn after the old procedure", true}, Case{"drawn before it", false}}) {
    SCOPED_TRACE(c.name);
    const HWND hwnd = MakeStatic(10);
    Subclass(hwnd, [c](HWND h, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
      if (message != WM_PAINT) return std::nullopt;
      HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
      const RECT mark{0, 0, 12, 12};
      if (!c.drawAfter) {
        HDC dc = GetDC(h);
        FillRect(dc, &mark, red);
        ReleaseDC(h, dc);
      }
      const LRESULT r = CallWindowProcW(OldProc(h), h, message, wParam, lParam);
      if (c.drawAfter) {
        HDC dc = GetDC(h);
        FillRect(dc, &mark, red);
        ReleaseDC(h, dc);
      }
      DeleteObject(red);
      return r;
    });
    const QImage shown = Grab(hwnd);
    EXPECT_EQ(shown.pixelColor(5, 5) == QColor(255, 0, 0), c.drawAfter);
    EXPECT_FALSE(Uniform(shown, QRect(20, 0, 200, 40))) << "Qt's text is missing";
    DestroyWindow(hwnd);
  }
}

// Plain controls pay no WM_PAINT round trip, even watched; a subclass that passes
// everything on shows exactly what Qt paints.
TEST_F(UiWindowSubclass, PaintMessagesOnlyForSubclassedControls) {
  const HWND plain = MakeStatic(10);
  const HWND passing = MakeStatic(60);
  Subclass(passing, [](HWND, UINT, WPARAM, LPARAM) { return std::optional<LRESULT>{}; });
  testing::MessageRecorder plainLog(plain, {WM_PAINT});
  testing::MessageRecorder passingLog(passing, {WM_PAINT});

  const QImage plainShown = Grab(plain);
  const QImage passingShown = Grab(passing);
  EXPECT_EQ(plainLog.Count(WM_PAINT), 0);
  EXPECT_GE(passingLog.Count(WM_PAINT), 1);
  EXPECT_EQ(plainShown, passingShown);
}

// Drawing outside a paint event on a subclassed control is shown, after an invalidation
// too: the window's surface is what its client area shows.
TEST_F(UiWindowSubclass, InvalidationRepaintsThroughTheHandler) {
  const HWND hwnd = MakeStatic(10);
  COLORREF color = RGB(0, 0, 255);
  Subclass(hwnd, [&color](HWND h, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_PAINT) return std::nullopt;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &ps.rcPaint, brush);
    DeleteObject(brush);
    EndPaint(h, &ps);
    return 0;
  });
  EXPECT_EQ(Grab(hwnd).pixelColor(100, 20), QColor(0, 0, 255));
  color = RGB(0, 255, 0);
  InvalidateRect(hwnd, nullptr, TRUE);
  EXPECT_EQ(Grab(hwnd).pixelColor(100, 20), QColor(0, 255, 0));
}

// A list box takes clicks on its viewport; the subclass sees them in client coordinates
// and what it swallows never reaches Qt.
TEST_F(UiWindowSubclass, ListBoxClicksOnTheViewportPassTheChain) {
  for (const bool swallow : {true, false}) {
    SCOPED_TRACE(swallow ? "swallowed" : "passed on");
    const HWND list = Make(u"ListBox", WS_BORDER | WS_VSCROLL | LBS_NOTIFY, nullptr, 200, 10, 10, 160, 120);
    for (const char16_t* item : {u"one", u"two", u"three"}) {
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    }
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    std::optional<POINT> seen;
    Subclass(list, [&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
      if (message != WM_LBUTTONDOWN) return std::nullopt;
      seen = POINT{static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam))),
                   static_cast<SHORT>(HIWORD(static_cast<DWORD>(lParam)))};
      return swallow ? std::optional<LRESULT>{0} : std::nullopt;
    });
    auto* view = As<QListWidget>(list);
    ASSERT_NE(view, nullptr);
    QWidget* viewport = view->viewport();
    const QPoint at = view->visualItemRect(view->item(2)).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);

    POINT expected{0, 0};
    ClientToScreen(list, &expected);
    RECT window;
    GetWindowRect(list, &window);
    const QPoint inControl = viewport->mapTo(view, at);
    ASSERT_TRUE(seen.has_value()) << "the click did not reach the window procedure";
    EXPECT_EQ(seen->x, inControl.x() - (expected.x - window.left));
    EXPECT_EQ(seen->y, inControl.y() - (expected.y - window.top));
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), swallow ? 0 : 2);
    DestroyWindow(list);
  }
}

// An editable combo types into its inner line edit: keys pass the combo's chain, and a
// click into the edit focuses the combo window.
TEST_F(UiWindowSubclass, EditableComboKeysAndFocusPassTheChain) {
  const HWND other = Make(u"Edit", WS_TABSTOP, u"", 300, 10, 10, 160, 24);
  const HWND combo = Make(u"ComboBox", CBS_DROPDOWN | WS_TABSTOP, u"", 301, 10, 50, 160, 120);
  Subclass(combo, [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_CHAR && wParam == 'x') return 0;
    return std::nullopt;
  });
  SetFocus(other);
  testing::MessageRecorder comboLog(combo, {WM_SETFOCUS, WM_KILLFOCUS, WM_CHAR});
  testing::MessageRecorder otherLog(other, {WM_KILLFOCUS});

  auto* box = As<QComboBox>(combo);
  ASSERT_NE(box, nullptr);
  QLineEdit* edit = box->lineEdit();
  ASSERT_NE(edit, nullptr);
  QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
  EXPECT_EQ(GetFocus(), combo);
  EXPECT_EQ(comboLog.Count(WM_SETFOCUS), 1);
  EXPECT_EQ(otherLog.Count(WM_KILLFOCUS), 1);

  QTest::keyClicks(edit, "axb");
  EXPECT_EQ(comboLog.Count(WM_CHAR), 3) << "each key passes the chain once";
  EXPECT_EQ(Text(combo), u"ab");

  // A key the edit leaves goes on to the combo's own Qt handling, still passing the chain
  // once.
  for (const char16_t* item : {u"first", u"second"}) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  testing::MessageRecorder keyLog(combo, {WM_KEYDOWN});
  QTest::keyClick(edit, Qt::Key_Down);
  EXPECT_EQ(keyLog.Count(WM_KEYDOWN), 1);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);

  SetFocus(other);
  EXPECT_EQ(comboLog.Count(WM_KILLFOCUS), 1);
}

}  // namespace
}  // namespace pgr::ui::test
