// The window layer as a user meets it in a dialog: quick clicks, clicks anywhere on a check
// box, a group box listed before the controls it frames, plain moves reaching every window,
// multi-line edits without a border, combo lookups by prefix, keys passing the running
// loop's pre-translation, and a message box shown before any window exists.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QStyleHints>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "dlg_test_support.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_dialog.h"
#include "platform/sys/error.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"

namespace pgr::ui {
namespace {

using testing::ModalAnswerer;

constexpr int kFrame = 200;
constexpr int kFramed = 201;   // a check box inside the group box listed before it
constexpr int kFirst = 202;
constexpr int kSecond = 203;
constexpr int kRadioA = 204;
constexpr int kRadioB = 205;
constexpr int kWide = 206;     // a check box far wider than its text
constexpr int kPush = 207;
constexpr int kPlain = 208;    // multi-line edit, no border
constexpr int kBordered = 209; // multi-line edit, WS_BORDER
constexpr int kFruit = 210;
constexpr int kTyped = 211;    // single-line edit

constexpr DWORD kStop = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | WS_VISIBLE;

const ResDialogItem kItems[] = {
    // First in the template: on top of what it frames, as on Windows.
    {kFrame, u"Button", u"Options", kChild | BS_GROUPBOX, 0, 5, 5, 140, 40},
    {kFramed, u"Button", u"Framed", kStop | BS_AUTOCHECKBOX, 0, 12, 18, 60, 10},
    {kFirst, u"Button", u"First", kStop | BS_AUTOCHECKBOX, 0, 12, 50, 50, 10},
    {kSecond, u"Button", u"Second", kStop | BS_AUTOCHECKBOX, 0, 70, 50, 50, 10},
    {kRadioA, u"Button", u"A", kStop | WS_GROUP | BS_AUTORADIOBUTTON, 0, 12, 64, 30, 10},
    {kRadioB, u"Button", u"B", kChild | BS_AUTORADIOBUTTON, 0, 50, 64, 30, 10},
    {kWide, u"Button", u"On", kStop | WS_GROUP | BS_AUTOCHECKBOX, 0, 12, 78, 180, 10},
    {kPush, u"Button", u"Push", kStop | BS_PUSHBUTTON, 0, 12, 92, 50, 14},
    {kPlain, u"Edit", u"MMMM", kStop | ES_MULTILINE, 0, 12, 110, 80, 24},
    {kBordered, u"Edit", u"MMMM", kStop | ES_MULTILINE | WS_BORDER, 0, 100, 110, 80, 24},
    {kFruit, u"ComboBox", nullptr, kStop | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 12, 140, 80, 60},
    {kTyped, u"Edit", u"", kStop | WS_BORDER | ES_AUTOHSCROLL, 0, 100, 140, 80, 12},
    {IDOK, u"Button", u"OK", kStop | BS_DEFPUSHBUTTON, 0, 90, 158, 50, 14},
    {IDCANCEL, u"Button", u"Cancel", kStop | BS_PUSHBUTTON, 0, 145, 158, 50, 14},
};
constexpr UINT kTemplateId = 4710;
const ResDialog kTemplate{kTemplateId, u"Layer", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 200, 178,
                          kItems, std::size(kItems)};

// The dialog's procedure colours its statics, buttons and group boxes with the face brush,
// as the program's dialogs do: a control that fills what it is given covers what lies
// beneath it.
INT_PTR FaceColouringProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN) {
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
  }
  return dlgtest::RecordingProc(dialog, message, wParam, lParam);
}

class UiLayerFixes : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_ = CreateDialogIndirectParamW(nullptr, &kTemplate, nullptr, &FaceColouringProc,
                                         reinterpret_cast<LPARAM>(&log_));
    ASSERT_NE(dialog_, nullptr);
    SetActiveWindow(dialog_);
    PumpMessages();
  }
  void TearDown() override {
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
    PumpMessages();
  }
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }
  QWidget* Widget(int id) const { return WidgetOf(Item(id)); }
  LRESULT Check(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0); }
  // On the box of a check box or radio button (its left end), the middle of a push button.
  QPoint OnBox(int id) const {
    QWidget* w = Widget(id);
    return id == kPush ? w->rect().center() : QPoint(6, w->height() / 2);
  }
  void Click(int id, QPoint at) { QTest::mouseClick(Widget(id), Qt::LeftButton, {}, at); }
  void Click(int id) { Click(id, OnBox(id)); }

  HWND dialog_ = nullptr;
  dlgtest::Log log_;
};

// A click given to the top-level window at a point of `widget`, which Qt hands to whatever
// widget takes mouse input there, as a user's click (and which Qt turns into a double
// click when it follows another one closely).
void ClickThroughWindow(QWidget* widget, QPoint at) {
  QWindow* window = widget->window()->windowHandle();
  ASSERT_NE(window, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {}, widget->mapTo(widget->window(), at));
}

// ---- clicks ----------------------------------------------------------------------------

TEST_F(UiLayerFixes, EveryQuickClickCounts) {
  Click(kFirst);
  Click(kFirst);
  EXPECT_EQ(Check(kFirst), BST_UNCHECKED) << "the second click unchecks again";
  Click(kFirst);
  Click(kSecond);
  EXPECT_EQ(Check(kFirst), BST_CHECKED);
  EXPECT_EQ(Check(kSecond), BST_CHECKED);
  Click(kRadioA);
  Click(kRadioB);
  EXPECT_EQ(Check(kRadioA), BST_UNCHECKED);
  EXPECT_EQ(Check(kRadioB), BST_CHECKED);
  Click(kPush);
  Click(kPush);
  Click(kPush);
  EXPECT_EQ(log_.commands, (std::vector<int>{kFirst, kFirst, kFirst, kSecond, kRadioA, kRadioB,
                                             kPush, kPush, kPush}));
}

TEST_F(UiLayerFixes, QuickClicksThroughTheWindowAllCount) {
  for (int id : {kFirst, kFirst, kSecond, kPush, kPush}) {
    ClickThroughWindow(Widget(id), OnBox(id));
  }
  EXPECT_EQ(Check(kFirst), BST_UNCHECKED);
  EXPECT_EQ(Check(kSecond), BST_CHECKED);
  EXPECT_EQ(log_.commands, (std::vector<int>{kFirst, kFirst, kSecond, kPush, kPush}));
}

// A real double click comes as press, release, double click, release; a button counts it
// as two clicks, as Windows' button turns WM_LBUTTONDBLCLK into a second press.
TEST_F(UiLayerFixes, ADoubleClickIsTwoClicks) {
  QWidget* box = Widget(kFirst);
  const QPoint at = OnBox(kFirst);
  QTest::mousePress(box, Qt::LeftButton, {}, at);
  QTest::mouseRelease(box, Qt::LeftButton, {}, at);
  QTest::mouseDClick(box, Qt::LeftButton, {}, at);
  QTest::mouseRelease(box, Qt::LeftButton, {}, at);
  EXPECT_EQ(Check(kFirst), BST_UNCHECKED);
  EXPECT_EQ(log_.commands, (std::vector<int>{kFirst, kFirst}));
}

// Qt 6 reports the second press of a double click as a press and then as a double click;
// a window whose class lacks CS_DBLCLKS gets one WM_LBUTTONDOWN for it, as on Windows.
TEST_F(UiLayerFixes, ASecondPressIsOneMessage) {
  dlgtest::RegisterProbeClass();  // no CS_DBLCLKS
  HWND plain = CreateWindowExW(0, dlgtest::kProbeClass, u"", WS_CHILD | WS_VISIBLE, 10, 200, 60, 20,
                               dialog_, nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  testing::MessageRecorder rc(plain, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK});
  QWidget* w = WidgetOf(plain);
  const QPoint at(5, 5);
  const QPointF global = w->mapToGlobal(QPointF(at));
  auto send = [&](QEvent::Type type, Qt::MouseButtons buttons, quint64 time) {
    QMouseEvent e(type, QPointF(at), global, Qt::LeftButton, buttons, Qt::NoModifier);
    e.setTimestamp(time);
    QApplication::sendEvent(w, &e);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton, 5000);
  send(QEvent::MouseButtonRelease, Qt::NoButton, 5050);
  send(QEvent::MouseButtonPress, Qt::LeftButton, 5100);
  send(QEvent::MouseButtonDblClick, Qt::LeftButton, 5100);
  send(QEvent::MouseButtonRelease, Qt::NoButton, 5150);
  EXPECT_EQ(rc.Sequence(),
            (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}));
  DestroyWindow(plain);
}

// For a class with CS_DBLCLKS the second press of a double click is WM_LBUTTONDBLCLK in
// place of the WM_LBUTTONDOWN, and a third press starts over; presses too far apart in time
// or place are two clicks.
LRESULT DoubleClickProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(UiLayerFixes, ASecondPressIsADoubleClickForAClassThatWantsThem) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &DoubleClickProc;
    wc.lpszClassName = u"UiLayerDoubleClicks";
    return RegisterClassExW(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  HWND target = CreateWindowExW(0, u"UiLayerDoubleClicks", u"", WS_CHILD | WS_VISIBLE, 10, 200,
                                60, 20, dialog_, nullptr, nullptr, nullptr);
  ASSERT_NE(target, nullptr);
  testing::MessageRecorder rc(target, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK});
  QWidget* w = WidgetOf(target);
  const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  auto send = [&](QEvent::Type type, Qt::MouseButtons buttons, quint64 time, QPoint at) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    e.setTimestamp(time);
    QApplication::sendEvent(w, &e);
  };
  auto click = [&](quint64 time, QPoint at, bool qtDouble) {
    send(QEvent::MouseButtonPress, Qt::LeftButton, time, at);
    if (qtDouble) send(QEvent::MouseButtonDblClick, Qt::LeftButton, time, at);
    send(QEvent::MouseButtonRelease, Qt::NoButton, time + 10, at);
  };
  const QPoint at(5, 5);
  click(10000, at, false);
  click(10100, at, true);   // the double click
  click(10200, at, false);  // a third press starts over
  const std::vector<UINT> doubleClick{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                                      WM_LBUTTONUP,   WM_LBUTTONDOWN, WM_LBUTTONUP};
  EXPECT_EQ(rc.Sequence(), doubleClick);

  testing::MessageRecorder apart(target, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK});
  click(20000, at, false);
  click(20000 + static_cast<quint64>(interval) + 50, at, false);  // too late
  click(30000, at, false);
  click(30050, at + QPoint(30, 0), false);  // too far
  EXPECT_EQ(apart.Sequence(), (std::vector<UINT>(4, WM_LBUTTONDOWN)));
  DestroyWindow(target);
}

TEST_F(UiLayerFixes, ACheckBoxTogglesOnAClickAnywhereInIt) {
  QWidget* wide = Widget(kWide);
  ASSERT_GT(wide->width(), 150);
  Click(kWide, QPoint(wide->width() - 3, wide->height() / 2));
  EXPECT_EQ(Check(kWide), BST_CHECKED);
  Click(kRadioB, QPoint(Widget(kRadioB)->width() - 2, 1));
  EXPECT_EQ(Check(kRadioB), BST_CHECKED);
  EXPECT_EQ(log_.commands, (std::vector<int>{kWide, kRadioB}));
}

// ---- a group box before its controls -----------------------------------------------------

TEST_F(UiLayerFixes, AGroupBoxListedFirstLeavesItsControlsVisibleAndClickable) {
  QWidget* framed = Widget(kFramed);
  const QPoint inDialog = framed->mapTo(WidgetOf(dialog_), QPoint(0, 0));
  // The user clicks where the check box shows: the group box lies over it.
  QWidget* under = WidgetOf(dialog_)->childAt(inDialog + QPoint(6, framed->height() / 2));
  EXPECT_EQ(under, framed) << "the group box takes no clicks";
  POINT screen{0, 0};
  ClientToScreen(Item(kFramed), &screen);
  EXPECT_EQ(WindowFromPoint(POINT{screen.x + 3, screen.y + 3}), Item(kFramed));

  ClickThroughWindow(WidgetOf(dialog_), inDialog + QPoint(6, framed->height() / 2));
  EXPECT_EQ(Check(kFramed), BST_CHECKED);

  // The box's frame (a 13-px square at the left) shows through the group box's face: its
  // border is darker than the dialog's face.
  SendMessageW(Item(kFramed), BM_SETCHECK, BST_UNCHECKED, 0);
  const QImage shot = WidgetOf(dialog_)->grab().toImage();
  pgr::test::SaveScreen(WidgetOf(dialog_), "ui_layer_group_box_first");
  const int boxTop = inDialog.y() + (framed->height() - 13) / 2;
  const QColor face = shot.pixelColor(inDialog.x() + framed->width() - 2, inDialog.y() - 2);
  const QColor border = shot.pixelColor(inDialog.x(), boxTop + 6);
  EXPECT_LT(border.lightness() + 40, face.lightness())
      << "box border " << border.name().toStdString() << " on face " << face.name().toStdString();
  const QColor inside = shot.pixelColor(inDialog.x() + 6, boxTop + 6);
  EXPECT_GT(inside.lightness(), 200) << "the box's white inside shows";
}

// ---- plain moves -------------------------------------------------------------------------

LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
WNDPROC g_staticProc = nullptr;
int g_moves = 0;

LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MOUSEMOVE && wParam == 0) ++g_moves;
  return CallWindowProcW(g_staticProc, hwnd, message, wParam, lParam);
}

void MoveOver(QWidget* widget, QPoint pos) {
  // Delivered as Qt delivers a move with no button: only to widgets that track the mouse.
  QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(widget->mapToGlobal(pos)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

TEST_F(UiLayerFixes, EveryWindowHearsOfPlainMovesOverIt) {
  HWND label = CreateWindowExW(0, u"Static", u"hover me", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 200,
                               100, 16, dialog_, nullptr, nullptr, nullptr);
  ASSERT_NE(label, nullptr);
  g_staticProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc)));
  g_moves = 0;
  MoveOver(WidgetOf(label), QPoint(5, 5));
  MoveOver(WidgetOf(label), QPoint(9, 6));
  EXPECT_EQ(g_moves, 2);
  DestroyWindow(label);
}

// ---- multi-line edits --------------------------------------------------------------------

// The first column holding a dark text pixel in the middle rows of the widget's picture.
int FirstInkColumn(const QImage& image) {
  for (int x = 0; x < image.width(); ++x) {
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
      if (image.pixelColor(x, y).lightness() < 128) return x;
    }
  }
  return -1;
}

TEST_F(UiLayerFixes, AMultiLineEditIsFramedOnlyWithABorderStyle) {
  SetFocus(Item(kTyped));  // no caret in the edits looked at
  const QImage plain = Widget(kPlain)->grab().toImage();
  const QImage bordered = Widget(kBordered)->grab().toImage();
  const int mid = plain.height() / 2;
  EXPECT_EQ(plain.pixelColor(0, mid), plain.pixelColor(plain.width() - 1, mid))
      << "no frame at the left edge";
  const int ink = FirstInkColumn(plain);
  EXPECT_GE(ink, 1);
  EXPECT_LE(ink, 3) << "the text starts a pixel or two from the edge";
  EXPECT_LT(bordered.pixelColor(0, mid).lightness(), 200) << "WS_BORDER draws a frame";
}

// ---- combo lookups -----------------------------------------------------------------------

TEST_F(UiLayerFixes, ComboFindsAndSelectsByPrefixFromTheItemAfterTheStart) {
  HWND combo = Item(kFruit);
  for (const WCHAR* s : {u"Apple", u"apricot", u"Banana", u"blueberry"}) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  struct Case {
    const char* name;
    WPARAM start;
    const WCHAR* text;
    LRESULT found;
  };
  const Case cases[] = {
      {"from the start", static_cast<WPARAM>(-1), u"ap", 0},
      {"after the first, any case", 0, u"AP", 1},
      {"wrapping", 1, u"ap", 0},
      {"a whole text", static_cast<WPARAM>(-1), u"banana", 2},
      {"after the last", 3, u"b", 2},
      {"no match", static_cast<WPARAM>(-1), u"cherry", CB_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendMessageW(combo, CB_SETCURSEL, 3, 0);
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRING, c.start, reinterpret_cast<LPARAM>(c.text)), c.found);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3) << "finding selects nothing";
    EXPECT_EQ(SendMessageW(combo, CB_SELECTSTRING, c.start, reinterpret_cast<LPARAM>(c.text)), c.found);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), c.found == CB_ERR ? 3 : c.found);
  }
  EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(u"APPLE")),
            0);
  EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(u"App")),
            CB_ERR);
}

// ---- keys through the running loop's pre-translation -------------------------------------

constexpr ResLanguage kLanguages[] = {{1033, nullptr, 0, &kTemplate, 1, nullptr, 0, nullptr, 0}};
constexpr ResModule kModule{"layer-fixes-test", kLanguages, std::size(kLanguages)};

HINSTANCE TestModule() {
  static const HINSTANCE instance = RegisterResourceModule(kModule, reinterpret_cast<HINSTANCE>(0x1A7F));
  return instance;
}

// An edit that keeps F2 and the letter q for itself through PreTranslateMessage, as a
// program's control keeps keys from the dialog around it; what its procedure sees of
// them is recorded.
class CKeyGrabber : public CEdit {
 public:
  int f2 = 0;
  int q = 0;
  int keysDownInProc = 0;  // WM_KEYDOWN F2 that reached the procedure anyway
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->hwnd != m_hWnd) return FALSE;
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F2) {
      ++f2;
      return TRUE;
    }
    if (msg->message == WM_CHAR && msg->wParam == u'q') {
      ++q;
      return TRUE;
    }
    return FALSE;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_KEYDOWN && wParam == VK_F2) ++keysDownInProc;
    return CEdit::WindowProc(message, wParam, lParam);
  }
};

class CGrabberDialog : public CDialog {
 public:
  CGrabberDialog() : CDialog(kTemplateId) {}
  CKeyGrabber grabber;
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    grabber.SubclassDlgItem(kTyped, this);
    return TRUE;
  }
};

std::u16string TextOf(HWND hwnd) {
  WCHAR buffer[64] = {};
  GetWindowTextW(hwnd, buffer, 64);
  return buffer;
}

TEST(UiLayerKeys, AModalDialogsControlsPreTranslateTypedKeys) {
  const HINSTANCE previous = AfxGetResourceHandle();
  AfxSetResourceHandle(TestModule());
  CGrabberDialog dialog;
  std::u16string typed;
  int cancels = 0;
  ModalAnswerer answer;
  answer.ExpectDialog(kTemplateId, [&](HWND window) {
    HWND edit = GetDlgItem(window, kTyped);
    SetFocus(edit);
    QWidget* w = WidgetOf(edit);
    QTest::keyClick(w, Qt::Key_F2);
    QTest::keyClicks(w, "pqr");
    typed = TextOf(edit);
    // Keys nobody pre-translates still reach the dialog manager: Escape cancels.
    QTest::keyClick(w, Qt::Key_Escape);
    cancels = ModalLoopDepth() == 1 ? 1 : 0;
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(dialog.grabber.f2, 1);
  EXPECT_EQ(dialog.grabber.keysDownInProc, 0) << "a consumed key never reaches the window";
  EXPECT_EQ(dialog.grabber.q, 1);
  EXPECT_EQ(typed, u"pr") << "nor its Qt control";
  EXPECT_EQ(cancels, 1);
  AfxSetResourceHandle(previous);
}

// The application's loop: every typed key, with Windows' virtual-key code, passes the
// application's PreTranslateMessage; what it leaves goes on to the window, and a plain
// modeless dialog's keys still reach its dialog manager.
class CKeyApp : public CWinApp {
 public:
  std::vector<std::pair<UINT, WPARAM>> seen;  // WM_KEYDOWN / WM_CHAR looked at
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) seen.emplace_back(msg->message, msg->wParam);
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F5) return TRUE;
    return CWinApp::PreTranslateMessage(msg);
  }
};

std::function<void()> g_insideLoop;
WNDPROC g_dialogProc = nullptr;
LRESULT RunInsideLoop(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP && g_insideLoop) {
    g_insideLoop();
    return 0;
  }
  return CallWindowProcW(g_dialogProc, hwnd, message, wParam, lParam);
}

TEST_F(UiLayerFixes, TheApplicationLoopPreTranslatesEveryTypedKey) {
  CKeyApp app;
  struct Case {
    Qt::Key key;
    UINT vk;
  };
  const Case cases[] = {
      {Qt::Key_F1, VK_F1},         {Qt::Key_F12, VK_F12},       {Qt::Key_Delete, VK_DELETE},
      {Qt::Key_Insert, VK_INSERT}, {Qt::Key_Home, VK_HOME},     {Qt::Key_End, VK_END},
      {Qt::Key_PageUp, VK_PRIOR},  {Qt::Key_PageDown, VK_NEXT}, {Qt::Key_F5, VK_F5},
  };
  HWND edit = Item(kTyped);
  testing::MessageRecorder reached(edit, {WM_KEYDOWN, WM_CHAR});
  g_dialogProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(dialog_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RunInsideLoop)));
  g_insideLoop = [&] {
    SetFocus(edit);
    for (const Case& c : cases) QTest::keyClick(WidgetOf(edit), c.key);
    QTest::keyClick(WidgetOf(edit), Qt::Key_X);
    QTest::keyClick(WidgetOf(edit), Qt::Key_Escape);
    PostQuitMessage(7);
  };
  ASSERT_TRUE(PostMessageW(dialog_, WM_APP, 0, 0));
  EXPECT_EQ(app.Run(), 7);
  g_insideLoop = nullptr;

  std::vector<std::pair<UINT, WPARAM>> expected;
  for (const Case& c : cases) expected.emplace_back(WM_KEYDOWN, c.vk);
  expected.emplace_back(WM_KEYDOWN, 'X');
  expected.emplace_back(WM_CHAR, u'x');
  expected.emplace_back(WM_KEYDOWN, VK_ESCAPE);
  // Escape's WM_CHAR never comes: the dialog manager used the key down.
  EXPECT_EQ(app.seen, expected);
  // The table's keys but F5, and X; not Escape, which the dialog manager used.
  EXPECT_EQ(reached.Count(WM_KEYDOWN), static_cast<int>(std::size(cases)))
      << "every key down but the consumed F5 reached the edit";
  for (const auto& m : reached.Messages()) EXPECT_NE(m.wParam, VK_F5);
  EXPECT_EQ(TextOf(edit), u"x");
  EXPECT_EQ(log_.commands, (std::vector<int>{IDCANCEL}));
}

// ---- a message box before any window -----------------------------------------------------

// Run in a fresh process of its own, where nothing has created a window yet.
TEST(UiLayerFixesDeathTest, AMessageBoxShownFirstThingRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (GuiThreadId() != 0) std::_Exit(3);  // not fresh: the check would prove nothing
        ModalAnswerer answer;
        answer.ExpectMessageBoxText(u"First thing", testing::ClickResult(IDOK));
        const int result = MessageBoxW(nullptr, u"First thing", u"Layer", MB_OKCANCEL);
        std::_Exit(result == IDOK ? 0 : 10 + static_cast<int>(GetLastError() % 100));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pgr::ui
