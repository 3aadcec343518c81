#include "products/winnt/guest/framework/own_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <iterator>
#include <string>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/testing/shell_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"

namespace {

using guest_test::DestroyAllTopLevel;
using guest_test::Rgb;
using pgr::ui::WidgetOf;
using pgr::ui::testing::MessageRecorder;

const WCHAR* ControlsParentClass() {
  return guest_test::PlainParentClass(
      u"GuestOwnControlsParent", reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_3DFACE + 1)));
}

class GuestOwnControls : public ::testing::Test {
 protected:
  void SetUp() override {
    DestroyAllTopLevel();
    parent_ =
        CreateWindowExW(0, ControlsParentClass(), u"own controls", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        100, 100, 320, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override { DestroyAllTopLevel(); }

  CWnd* Parent() const { return CWnd::FromHandle(parent_); }

  HWND parent_ = nullptr;
};

QImage GrabRgb32(HWND hwnd) {
  pgr::ui::PumpMessages();
  return WidgetOf(hwnd)->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A move over the widget delivered directly: QTest::mouseMove moves Qt's global cursor,
// which sends nothing when the cursor already stands there.
void MoveMouse(QWidget* widget, QPoint pos) {
  QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(widget->mapToGlobal(pos)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

int CountColor(const QImage& image, QRgb color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += (image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
  }
  return count;
}

// ---- CStaticPng -------------------------------------------------------------------------------

constexpr UINT kPictureWide = 801;
constexpr UINT kPictureTall = 802;
constexpr QRgb kLeftColor = qRgb(0, 0, 255);
constexpr QRgb kRightColor = qRgb(0, 200, 0);

// A picture whose left half is blue and right half green, as PNG bytes.
QByteArray TwoColourPng(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 2, height, QColor(kLeftColor));
  painter.fillRect(width / 2, 0, width - width / 2, height, QColor(kRightColor));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The picture module: the resource layer keeps pointers to these tables, so they live for
// the process.
HINSTANCE PictureModule() {
  static const QByteArray wide = TwoColourPng(200, 60);
  static const QByteArray tall = TwoColourPng(60, 120);
  static const pgr::ui::ResImage images[] = {
      {kPictureWide, reinterpret_cast<const unsigned char*>(wide.constData()),
       static_cast<size_t>(wide.size())},
      {kPictureTall, reinterpret_cast<const unsigned char*>(tall.constData()),
       static_cast<size_t>(tall.size())},
  };
  static const pgr::ui::ResLanguage languages[] = {
      {1033, nullptr, 0, nullptr, 0, images, std::size(images), nullptr, 0}};
  static const pgr::ui::ResModule module{"own-controls-test", languages, std::size(languages)};
  static const HINSTANCE instance =
      pgr::ui::RegisterResourceModule(module, reinterpret_cast<HINSTANCE>(0x0C70));
  return instance;
}

class GuestOwnStaticPng : public GuestOwnControls {
 protected:
  void SetUp() override {
    GuestOwnControls::SetUp();
    previous_ = AfxGetResourceHandle();
    AfxSetResourceHandle(PictureModule());
  }
  void TearDown() override {
    AfxSetResourceHandle(previous_);
    GuestOwnControls::TearDown();
  }
  HINSTANCE previous_ = nullptr;
};

struct PictureCase {
  const char* name;
  UINT id;
  QRect drawn;  // where the picture lands in a 100 x 60 control
};

TEST_F(GuestOwnStaticPng, PictureIsScaledByTheSmallerRatioAndCentred) {
  const PictureCase cases[] = {
      // 200 x 60: half size, 100 x 30, vertically centred.
      {"twice as wide", kPictureWide, QRect(0, 15, 100, 30)},
      // 60 x 120: half size, 30 x 60, horizontally centred.
      {"twice as high", kPictureTall, QRect(35, 0, 30, 60)},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    CStaticPng picture;
    ASSERT_TRUE(picture.Create(u"", WS_VISIBLE, CRect(10, 10, 110, 70), Parent(), 1001));
    ASSERT_TRUE(picture.LoadPng(c.id));
    const QImage image = GrabRgb32(picture.m_hWnd);
    ASSERT_EQ(image.size(), QSize(100, 60));
    const QRect& d = c.drawn;
    const int midY = d.top() + d.height() / 2;
    // Inside, a little away from the edges and the colour seam that smoothing blends.
    EXPECT_EQ(image.pixel(d.left() + 3, midY), kLeftColor);
    EXPECT_EQ(image.pixel(d.right() - 3, midY), kRightColor);
    EXPECT_EQ(image.pixel(d.left() + 3, d.top() + 2), kLeftColor);
    EXPECT_EQ(image.pixel(d.right() - 3, d.bottom() - 2), kRightColor);
    // Outside the drawn rectangle the picture never shows.
    const QPoint outside[] = {{d.left() - 2, midY}, {d.right() + 2, midY},
                              {d.left() + 3, d.top() - 2}, {d.right() - 3, d.bottom() + 2}};
    for (QPoint p : outside) {
      if (!image.rect().contains(p)) continue;
      EXPECT_NE(image.pixel(p), kLeftColor) << p.x() << "," << p.y();
      EXPECT_NE(image.pixel(p), kRightColor) << p.x() << "," << p.y();
    }
    if (c.id == kPictureWide) pgr::test::SaveScreen(WidgetOf(parent_), "own_static_png");
  }
}

TEST_F(GuestOwnStaticPng, MissingResourceDropsTheHeldPicture) {
  CStaticPng picture;
  ASSERT_TRUE(picture.Create(u"", WS_VISIBLE, CRect(10, 10, 110, 70), Parent(), 1001));
  ASSERT_TRUE(picture.LoadPng(kPictureWide));
  EXPECT_EQ(picture.GetPictureSize(), CSize(200, 60));
  EXPECT_FALSE(picture.LoadPng(999));
  EXPECT_FALSE(picture.HasPicture());
  const QImage image = GrabRgb32(picture.m_hWnd);
  EXPECT_EQ(CountColor(image, kLeftColor), 0);
  EXPECT_EQ(CountColor(image, kRightColor), 0);
}

// ---- CStaticHyperlink -------------------------------------------------------------------------

constexpr int kLinkId = 1201;

class GuestOwnHyperlink : public GuestOwnControls {
 protected:
  void SetUp() override {
    GuestOwnControls::SetUp();
    ASSERT_TRUE(link_.Create(u"Visit the site", WS_VISIBLE | WS_TABSTOP | SS_NOTIFY,
                             CRect(20, 20, 220, 50), Parent(), kLinkId));
  }
  QWidget* LinkWidget() const { return WidgetOf(link_.m_hWnd); }
  void Hover() { MoveMouse(LinkWidget(), QPoint(10, 10)); }
  void Leave() {
    MoveMouse(WidgetOf(parent_), QPoint(300, 150));
    MoveMouse(WidgetOf(parent_), QPoint(301, 150));
    pgr::ui::PumpMessages();
  }
  // Which of the three link colours the painted text shows (the underline is drawn in the
  // exact colour; the letters are smoothed).
  COLORREF PaintedColor() {
    const QImage image = GrabRgb32(link_.m_hWnd);
    COLORREF found = CLR_INVALID;
    for (COLORREF c : {CStaticHyperlink::kNormalColor, CStaticHyperlink::kHoverColor,
                       CStaticHyperlink::kVisitedColor}) {
      if (CountColor(image, Rgb(c)) > 0) {
        EXPECT_EQ(found, CLR_INVALID) << "two link colours painted at once";
        found = c;
      }
    }
    return found;
  }

  CStaticHyperlink link_;
};

TEST_F(GuestOwnHyperlink, HoverPaintsTheHoverColourUntilThePointerLeaves) {
  EXPECT_EQ(PaintedColor(), CStaticHyperlink::kNormalColor);
  pgr::test::SaveScreen(WidgetOf(parent_), "own_hyperlink_normal");
  Hover();
  EXPECT_TRUE(link_.IsHover());
  EXPECT_EQ(PaintedColor(), CStaticHyperlink::kHoverColor);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  pgr::test::SaveScreen(WidgetOf(parent_), "own_hyperlink_hover");
  Leave();
  EXPECT_FALSE(link_.IsHover());
  EXPECT_EQ(PaintedColor(), CStaticHyperlink::kNormalColor);
}

TEST_F(GuestOwnHyperlink, ClickWithoutTargetTellsTheParentAsAButtonWould) {
  pgr::ui::testing::ScopedShellRecorder shell;
  MessageRecorder commands(parent_, {WM_COMMAND});
  Hover();
  QTest::mouseClick(LinkWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  ASSERT_EQ(commands.Count(WM_COMMAND), 1);
  const auto* command = commands.Find(WM_COMMAND);
  EXPECT_EQ(LOWORD(command->wParam), kLinkId);
  EXPECT_EQ(HIWORD(command->wParam), BN_CLICKED);
  EXPECT_EQ(command->lParam, reinterpret_cast<LPARAM>(link_.m_hWnd));
  EXPECT_EQ(shell.Count(), 0u);
  EXPECT_TRUE(link_.IsVisited());
}

TEST_F(GuestOwnHyperlink, ClickWithTargetOpensItThroughTheShell) {
  pgr::ui::testing::ScopedShellRecorder shell;
  MessageRecorder commands(parent_, {WM_COMMAND});
  link_.SetTarget(u"https://www.example.com/help");
  QTest::mouseClick(LinkWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  const auto requests = shell.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].verb, u"open");
  EXPECT_EQ(requests[0].file, u"https://www.example.com/help");
  EXPECT_EQ(requests[0].show, SW_SHOWNORMAL);
  EXPECT_EQ(commands.Count(WM_COMMAND), 0);
}

TEST_F(GuestOwnHyperlink, VisitedColourStaysUntilHoveredAgain) {
  pgr::ui::testing::ScopedShellRecorder shell;
  link_.SetTarget(u"https://www.example.com/");
  Hover();
  QTest::mouseClick(LinkWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  Leave();
  EXPECT_EQ(PaintedColor(), CStaticHyperlink::kVisitedColor);
  pgr::test::SaveScreen(WidgetOf(parent_), "own_hyperlink_visited");
  Hover();
  EXPECT_EQ(PaintedColor(), CStaticHyperlink::kHoverColor);
  Leave();
  EXPECT_EQ(PaintedColor(), CStaticHyperlink::kVisitedColor);
}

TEST_F(GuestOwnHyperlink, ReleaseOutsideTheControlDoesNotFollowTheLink) {
  MessageRecorder commands(parent_, {WM_COMMAND});
  // A press inside, dragged out and released there: the release arrives at the link.
  QTest::mousePress(LinkWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseRelease(LinkWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 80));
  EXPECT_EQ(commands.Count(WM_COMMAND), 0);
  EXPECT_FALSE(link_.IsVisited());
}

TEST_F(GuestOwnHyperlink, EnterAndSpaceFollowTheLinkFromTheKeyboard) {
  EXPECT_EQ(link_.SendMessage(WM_GETDLGCODE), 0x80);
  MessageRecorder commands(parent_, {WM_COMMAND});
  link_.SetFocus();
  QTest::keyClick(LinkWidget(), Qt::Key_Space);
  EXPECT_EQ(commands.Count(WM_COMMAND), 1);
  QTest::keyClick(LinkWidget(), Qt::Key_Return);
  EXPECT_EQ(commands.Count(WM_COMMAND), 2);
  QTest::keyClick(LinkWidget(), Qt::Key_A);
  EXPECT_EQ(commands.Count(WM_COMMAND), 2);
}

// The bounding box of the pixels where two pictures differ (empty when equal).
QRect DifferingBox(const QImage& a, const QImage& b) {
  QRect box;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

TEST_F(GuestOwnHyperlink, FocusDrawsARectangleAroundTheText) {
  ::SetFocus(parent_);
  const QImage unfocused = GrabRgb32(link_.m_hWnd);
  // The text: every pixel that is not the 3D-face fill.
  const QRgb face = Rgb(GetSysColor(COLOR_3DFACE));
  QRect text;
  for (int y = 0; y < unfocused.height(); ++y) {
    for (int x = 0; x < unfocused.width(); ++x) {
      if (unfocused.pixel(x, y) != face) text |= QRect(x, y, 1, 1);
    }
  }
  ASSERT_FALSE(text.isEmpty());
  link_.SetFocus();
  const QImage focused = GrabRgb32(link_.m_hWnd);
  const QRect frame = DifferingBox(unfocused, focused);
  ASSERT_FALSE(frame.isEmpty());
  // Around the text, two pixels out from its measured box (which may be a little larger
  // than the inked pixels).
  // The text starts at the client's left edge: the frame's left side falls outside.
  EXPECT_EQ(frame.left(), 0);
  EXPECT_LT(frame.top(), text.top());
  EXPECT_GT(frame.right(), text.right());
  EXPECT_GT(frame.bottom(), text.bottom());
  EXPECT_LE(text.top() - frame.top(), 6);
  EXPECT_LE(frame.bottom() - text.bottom(), 6);
  ::SetFocus(parent_);
  EXPECT_TRUE(DifferingBox(unfocused, GrabRgb32(link_.m_hWnd)).isEmpty());
}

// ---- bold copies ------------------------------------------------------------------------------

template <class Control>
void ExpectMakeBold(CWnd* parent, Control& control, const WCHAR* className) {
  ASSERT_TRUE(control.CreateEx(0, className, u"Bold text", WS_CHILD | WS_VISIBLE,
                               CRect(10, 10, 150, 30), parent, 1300));
  // Without a font nothing happens.
  control.MakeBold();
  EXPECT_EQ(control.SendMessage(WM_GETFONT), 0);

  LOGFONTW plain{};
  plain.lfHeight = -13;
  plain.lfWeight = FW_NORMAL;
  std::u16string(u"Tahoma").copy(plain.lfFaceName, 31);
  CFont font;
  ASSERT_TRUE(font.CreateFontIndirect(&plain));
  control.SetFont(&font);
  control.MakeBold();
  const auto bold = reinterpret_cast<HFONT>(control.SendMessage(WM_GETFONT));
  ASSERT_NE(bold, nullptr);
  EXPECT_NE(bold, static_cast<HFONT>(font.GetSafeHandle()));
  LOGFONTW read{};
  ASSERT_NE(GetObjectW(bold, sizeof read, &read), 0);
  EXPECT_EQ(read.lfWeight, FW_BOLD);
  EXPECT_EQ(read.lfHeight, -13);
  EXPECT_EQ(std::u16string(read.lfFaceName), u"Tahoma");
}

TEST_F(GuestOwnControls, BoldStaticAndButtonTakeABoldCopyOfTheirFont) {
  {
    SCOPED_TRACE("static");
    CStaticBold label;
    ExpectMakeBold(Parent(), label, u"Static");
  }
  {
    SCOPED_TRACE("button");
    CButtonBold button;
    ExpectMakeBold(Parent(), button, u"Button");
  }
}

}  // namespace
