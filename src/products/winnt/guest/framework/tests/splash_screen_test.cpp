// The splash window over the program's own picture, driven on the layer's frozen tick: its
// place, what it paints and at which size, its time-out and its close.

#include "products/winnt/guest/framework/splash_screen.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/codepage.h"
#include "platform/sys/sys_testing.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"

namespace {

using guest_test::Pump;
using pgr::ui::testing::MessageRecorder;

constexpr int kPictureWidth = 400;
constexpr int kPictureHeight = 240;

// Tells the test when the object is gone.
class ProbeSplash : public CWndSplashScreen {
 public:
  explicit ProbeSplash(bool* deleted) : deleted_(deleted) {}
  ~ProbeSplash() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

QImage GrabPicture(HWND window) { return pgr::ui::WidgetOf(window)->grab().toImage(); }

// Pixels of the text colour (dark grey, softened at the glyphs' edges) in a rectangle of
// the picture, whose background there is a light paper colour.
struct InkSpan {
  int count = 0;
  int left = 1 << 30;
  int right = -1;
};
InkSpan Ink(const QImage& image, const CRect& r) {
  InkSpan span;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() < 150 && c.green() < 150 && c.blue() < 150) {
        ++span.count;
        span.left = std::min(span.left, x);
        span.right = std::max(span.right, x);
      }
    }
  }
  return span;
}

// The bounding box of the text-coloured pixels in the picture's lower band; empty without
// any.
CRect SplashInkBox(const QImage& image) {
  CRect box(1 << 30, 1 << 30, -1, -1);
  for (int y = 172; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() < 150 && c.green() < 150 && c.blue() < 150) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1);
        box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
    }
  }
  return box.right < 0 ? CRect() : box;
}

// The width of the text at that size, as the window measures it.
int TextWidth(const std::u16string& text, int points) {
  HDC dc = GetDC(nullptr);
  CFont font;
  font.CreatePointFont(points * 10, u"Arial");
  const HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size.cx;
}

class GuestSplash : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    pgr::sys::SetTickForTest(100000);
    ASSERT_TRUE(main_.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 200, 100, 1000, 700,
                               nullptr, nullptr));
  }
  void TearDown() override {
    main_.DestroyWindow();
    guest_test::DestroyAllTopLevel();
    Pump();
    pgr::sys::ReleaseTickForTest();
    GuestResourcesTest::TearDown();
  }

  CWnd main_;
};

TEST_F(GuestSplash, SitsCentredOverItsParentAndAboveEverythingWithoutOne) {
  bool deleted = false;
  auto* owned = new ProbeSplash(&deleted);
  ASSERT_TRUE(owned->Show(&main_, u"", u"1.0", 0));
  CRect r;
  GetWindowRect(owned->m_hWnd, &r);
  // The picture's size, centred over the parent's rectangle (200..1200, 100..800).
  EXPECT_EQ(r, CRect(500, 330, 900, 570));
  EXPECT_EQ(GetParent(owned->m_hWnd), main_.m_hWnd);
  EXPECT_FALSE(GetWindowLongW(owned->m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(GetWindowLongW(owned->m_hWnd, GWL_STYLE) & (WS_POPUP | WS_CAPTION), WS_POPUP);
  EXPECT_TRUE(IsWindowVisible(owned->m_hWnd));

  bool aloneDeleted = false;
  auto* alone = new ProbeSplash(&aloneDeleted);
  ASSERT_TRUE(alone->Show(nullptr, u"", u"1.0", 0));
  GetWindowRect(alone->m_hWnd, &r);
  EXPECT_EQ(r.Size(), CSize(kPictureWidth, kPictureHeight));
  EXPECT_EQ(GetParent(alone->m_hWnd), nullptr);
  EXPECT_TRUE(GetWindowLongW(alone->m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  alone->Close();
  EXPECT_TRUE(aloneDeleted);

  // The owned popup goes with its owner, and its object with it.
  main_.DestroyWindow();
  EXPECT_TRUE(deleted);
}

// What the user sees: the picture, the status text centred in its area and the version text
// at the right of its own; empty texts draw nothing.
TEST_F(GuestSplash, PaintsThePictureAndBothTextsInTheirAreas) {
  bool deleted = false;
  auto* splash = new ProbeSplash(&deleted);
  ASSERT_TRUE(splash->Show(&main_, u"", u"", 0));
  const CRect status = CWndSplashScreen::AreaRect(splash->StatusArea(), kPictureWidth,
                                                  kPictureHeight);
  const CRect version = CWndSplashScreen::AreaRect(splash->VersionArea(), kPictureWidth,
                                                   kPictureHeight);
  EXPECT_EQ(status, CRect(10, 200, 390, 230));
  EXPECT_EQ(version, CRect(10, 221, 390, 235));

  QImage image = GrabPicture(splash->m_hWnd);
  EXPECT_EQ(image.size(), QSize(kPictureWidth, kPictureHeight));
  EXPECT_EQ(image.pixelColor(5, 5), QColor(31, 78, 140));  // the picture's top band
  EXPECT_EQ(Ink(image, CRect(0, 172, kPictureWidth, kPictureHeight)).count, 0);
  EXPECT_EQ(splash->StatusArea().pointSize, 0) << "no size is chosen for an empty text";

  splash->Show(&main_, u"Ready", u"15.2", 0);
  image = GrabPicture(splash->m_hWnd);
  // The status, centred: ink on both sides of the middle, none near the area's ends.
  const InkSpan statusInk = Ink(image, CRect(status.left, status.top, status.right, 219));
  EXPECT_GT(statusInk.count, 20);
  EXPECT_LT(statusInk.left, 200);
  EXPECT_GT(statusInk.right, 200);
  EXPECT_NEAR((statusInk.left + statusInk.right) / 2, 200, 3);
  // The version, right-aligned against the right margin.
  const InkSpan versionInk = Ink(image, CRect(300, 221, 400, 235));
  EXPECT_GT(versionInk.count, 0);
  EXPECT_GE(versionInk.right, 385);
  EXPECT_LT(versionInk.right, 390);
  EXPECT_EQ(image.pixelColor(10, 10), QColor(31, 78, 140));
  splash->Close();
}

// The automatic size: the largest of 8, 10, 12... at which the lines fit, else 6.
TEST_F(GuestSplash, ChoosesTheLargestSizeThatFitsAndSixWhenEightDoesNot) {
  HDC dc = GetDC(nullptr);
  const std::u16string wide(70, u'W');
  struct Case {
    const char* name;
    std::u16string text;
    int width, height;
  } cases[] = {
      {"short text, status area", u"Ready", 380, 30},
      {"version area", u"Version 15.2.1", 380, 14},
      {"two lines share the height", u"Ready\nSet", 380, 30},
      {"too wide at 8 points", wide, 380, 30},
      {"too low at 8 points", u"Ready", 380, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lineHeight = 0;
    const int points = ChooseSplashPointSize(dc, u"Arial", c.text, c.width, c.height,
                                             &lineHeight);
    const int lines = c.text.find(u'\n') == std::u16string::npos ? 1 : 2;
    auto fits = [&](int p) {
      HDC screen = GetDC(nullptr);
      CFont font;
      font.CreatePointFont(p * 10, u"Arial");
      const HGDIOBJ old = SelectObject(screen, font);
      TEXTMETRICW tm{};
      GetTextMetricsW(screen, &tm);
      SelectObject(screen, old);
      ReleaseDC(nullptr, screen);
      int widest = 0;
      size_t start = 0;
      while (start <= c.text.size()) {
        const size_t end = c.text.find(u'\n', start);
        const std::u16string line = c.text.substr(start, end == std::u16string::npos ? end : end - start);
        widest = std::max(widest, TextWidth(line, p));
        if (end == std::u16string::npos) break;
        start = end + 1;
      }
      return widest <= c.width && tm.tmHeight <= c.height / lines;
    };
    if (!fits(8)) {
      EXPECT_EQ(points, 6);
    } else {
      EXPECT_GE(points, 8);
      EXPECT_EQ(points % 2, 0);
      EXPECT_TRUE(fits(points));
      EXPECT_FALSE(fits(points + 2));
      EXPECT_LE(lineHeight, c.height / lines);
    }
  }
  // The cases do reach both branches and more than the first size.
  EXPECT_EQ(ChooseSplashPointSize(dc, u"Arial", wide, 380, 30), 6);
  EXPECT_GT(ChooseSplashPointSize(dc, u"Arial", u"Ready", 380, 30), 8);
  ReleaseDC(nullptr, dc);
}

TEST_F(GuestSplash, AStatusTooWideAtEightPointsIsDrawnAtSix) {
  const std::u16string status =
      u"Loading the phonebook entries, the connection profiles and all of the options ...";
  ASSERT_GT(TextWidth(status, 8), 380) << "the text must not fit at 8 points";
  ASSERT_LE(TextWidth(status, 6), 380);
  bool deleted = false;
  auto* splash = new ProbeSplash(&deleted);
  ASSERT_TRUE(splash->Show(&main_, status.c_str(), u"", 0));
  EXPECT_EQ(splash->StatusArea().pointSize, 6);
  // The ink spans the width of the text at 6 points, centred.
  const InkSpan ink = Ink(GrabPicture(splash->m_hWnd), CRect(10, 200, 390, 230));
  const int expected = TextWidth(status, 6);
  EXPECT_NEAR(ink.right - ink.left + 1, expected, 4);
  EXPECT_NEAR((ink.left + ink.right) / 2, 200, 3);
  splash->Close();
}

// The size is chosen with the first text and kept, so the status does not jump in size
// from one step of the start to the next.
TEST_F(GuestSplash, KeepsTheSizeChosenForTheFirstStatus) {
  bool deleted = false;
  auto* splash = new ProbeSplash(&deleted);
  ASSERT_TRUE(splash->Show(&main_, u"Ready", u"", 0));
  const int first = splash->StatusArea().pointSize;
  EXPECT_GT(first, 8);
  splash->SetText(u"Loading the phonebook entries, the connection profiles and the options");
  EXPECT_EQ(splash->StatusArea().pointSize, first);
  splash->Close();
}

// The program starts without running its loop for a while: the new status must be on the
// window when SetText returns, not when the queue is next served.
TEST_F(GuestSplash, ShowAndSetTextPaintAtOnce) {
  bool deleted = false;
  auto* splash = new ProbeSplash(&deleted);
  ASSERT_TRUE(splash->Show(&main_, u"", u"15.2", 0));
  CRect pending;
  EXPECT_FALSE(GetUpdateRect(splash->m_hWnd, &pending, FALSE));
  MessageRecorder paints(splash->m_hWnd, {WM_PAINT});
  splash->SetText(u"Starting");
  EXPECT_EQ(paints.Count(WM_PAINT), 1);
  EXPECT_FALSE(GetUpdateRect(splash->m_hWnd, &pending, FALSE));
  EXPECT_EQ(splash->StatusText(), u"Starting");
  EXPECT_GT(Ink(GrabPicture(splash->m_hWnd), CRect(10, 200, 390, 219)).count, 20);
  splash->Close();
}

TEST_F(GuestSplash, HidesWhenTheTimeOutHasRunAndStaysWithoutOne) {
  bool deleted = false;
  auto* timed = new ProbeSplash(&deleted);
  ASSERT_TRUE(timed->Show(nullptr, u"", u"15.2", 10000));
  bool untimedDeleted = false;
  auto* untimed = new ProbeSplash(&untimedDeleted);
  ASSERT_TRUE(untimed->Show(&main_, u"", u"15.2", 0));

  pgr::sys::AdvanceTickForTest(9999);
  Pump();
  EXPECT_TRUE(IsWindowVisible(timed->m_hWnd));
  pgr::sys::AdvanceTickForTest(1);
  Pump();
  EXPECT_FALSE(IsWindowVisible(timed->m_hWnd));
  EXPECT_TRUE(IsWindow(timed->m_hWnd)) << "hidden, not closed";
  EXPECT_FALSE(deleted);

  pgr::sys::AdvanceTickForTest(600000);
  Pump();
  EXPECT_TRUE(IsWindowVisible(untimed->m_hWnd));
  untimed->Hide();
  EXPECT_FALSE(IsWindowVisible(untimed->m_hWnd));
  // Shown again it stays: the hide timer ran once.
  timed->Show(nullptr, u"", u"15.2", 0);
  pgr::sys::AdvanceTickForTest(20000);
  Pump();
  EXPECT_TRUE(IsWindowVisible(timed->m_hWnd));
  timed->Close();
  untimed->Close();
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(untimedDeleted);
}

// Close destroys the window and the object, then brings the visible main window forward
// and repaints it at once; a hidden main window is left alone.
TEST_F(GuestSplash, CloseRepaintsTheVisibleMainWindowAndBringsItForward) {
  CWinApp app(u"Guest");
  app.m_pMainWnd = &main_;
  for (const bool mainVisible : {true, false}) {
    SCOPED_TRACE(mainVisible ? "main window visible" : "main window hidden");
    main_.ShowWindow(mainVisible ? SW_SHOWNA : SW_HIDE);
    bool deleted = false;
    auto* splash = new ProbeSplash(&deleted);
    ASSERT_TRUE(splash->Show(nullptr, u"", u"15.2", 0));
    const HWND window = splash->m_hWnd;
    SetActiveWindow(window);
    MessageRecorder paints(main_.m_hWnd, {WM_PAINT});
    splash->Close();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(paints.Count(WM_PAINT), mainVisible ? 1 : 0);
    if (mainVisible) {
      EXPECT_EQ(GetForegroundWindow(), main_.m_hWnd);
    } else {
      EXPECT_NE(GetForegroundWindow(), main_.m_hWnd);
    }
  }
  app.m_pMainWnd = nullptr;

  // An object whose window never came goes as well.
  bool deleted = false;
  auto* never = new ProbeSplash(&deleted);
  never->Close();
  EXPECT_TRUE(deleted);
}

// The two texts share the picture's lower edge: the status, at whatever size it gets,
// must stay clear of the version line, or the version is unreadable over it. Each text is
// drawn alone in its own window, so the ink of one cannot be taken for the other.
TEST_F(GuestSplash, TheStatusTextStaysClearOfTheVersionLine) {
  const char16_t* version = u"Version 15.2.1 (Build 2718)";
  for (const char16_t* status : {u"Loading the phonebook ...", u"Telefonbuch wird geladen ..."}) {
    SCOPED_TRACE(pgr::sys::Utf16ToUtf8String(status));
    CRect boxes[2];
    for (int which = 0; which < 2; ++which) {
      bool deleted = false;
      auto* splash = new ProbeSplash(&deleted);
      ASSERT_TRUE(splash->Show(nullptr, which == 0 ? status : u"", which == 1 ? version : u"", 0));
      boxes[which] = SplashInkBox(GrabPicture(splash->m_hWnd));
      splash->Close();
    }
    ASSERT_FALSE(boxes[0].IsRectEmpty());
    ASSERT_FALSE(boxes[1].IsRectEmpty());
    CRect overlap;
    EXPECT_FALSE(overlap.IntersectRect(&boxes[0], &boxes[1]))
        << "status ink " << boxes[0].left << "," << boxes[0].top << "-" << boxes[0].right << ","
        << boxes[0].bottom << " meets version ink " << boxes[1].left << "," << boxes[1].top << "-"
        << boxes[1].right << "," << boxes[1].bottom;
  }
}

TEST_F(GuestSplash, PicturesInEnglishAndGerman) {
  struct Picture {
    const char* name;
    const char16_t* status;
    const char16_t* version;
  } pictures[] = {
      {"guest_splash_556_en", u"Loading the phonebook ...", u"Version 15.2.1 (Build 2718)"},
      {"guest_splash_556_de", u"Telefonbuch wird geladen ...", u"Version 15.2.1 (Build 2718)"},
  };
  for (const Picture& p : pictures) {
    bool deleted = false;
    auto* splash = new ProbeSplash(&deleted);
    ASSERT_TRUE(splash->Show(nullptr, p.status, p.version, 0));
    EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(splash->m_hWnd), p.name).empty());
    splash->Close();
  }
}

}  // namespace
