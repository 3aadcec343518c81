// Split buttons and owner-drawn buttons as a user meets them: a press on the arrow part
// opens the drop-down instead of clicking, the Down key does the same, the dialog's default
// moves keep a split button a split button; an owner-drawn button is drawn by its parent's
// WM_DRAWITEM with the state of the moment, and what the parent drew is what shows.

#include <optional>
#include <vector>

#include <QImage>
#include <QPushButton>
#include <QTest>

#include "ctl_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/commctl_types.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

// Exercises split and owner-drawn buttons with mouse and key events, window messages and grabbed
// pictures. The split tests count the click commands and drop-down notifications logged since the
// last ClearLog. The owner-drawn fixture answers WM_DRAWITEM itself, painting the button and
// keeping each record for the test to inspect. Log and records must be cleared just before the
// action that is counted, or earlier traffic is counted too.
class UiSplitButton : public CtlFixture {};

TEST_F(UiSplitButton, ArrowPartOpensTheDropDownAndTheRestClicks) {
  struct Case {
    const char* what;
    UINT splitStyle;  // BCM_SETSPLITINFO's style, ~0u: none given
    int splitWidth;   // 0: none given
    int pressX;
    int clicks;
    int dropDowns;
  };
  // The button is 160 wide.
  const Case cases[] = {
      {"label, default arrow width", ~0u, 0, 40, 1, 0},
      {"arrow, default width", ~0u, 0, 152, 0, 1},
      {"just left of the default arrow", ~0u, 0, 140, 1, 0},
      {"a wider arrow part", 0, 40, 130, 0, 1},
      {"arrow on the left", BCSS_ALIGNLEFT, 0, 6, 0, 1},
      {"label right of a left arrow", BCSS_ALIGNLEFT, 0, 152, 1, 0},
      {"no split: the whole button opens it", BCSS_NOSPLIT, 0, 40, 0, 1},
  };
  for (const Case& c : cases) {
    HWND h = Make(WC_BUTTONW, BS_SPLITBUTTON, u"Connection Properties", 6050);
    // Style 0 is a real value, used by the wider-arrow row, so "none given" has to be ~0u. With
    // neither value given no message is sent and the button's own defaults are tested.
    if (c.splitStyle != ~0u || c.splitWidth != 0) {
      BUTTON_SPLITINFO info{};
      // The mask names the fields that count. A left-arrow row sets only the style bit, so its
      // zero width is not taken as a width.
      info.mask = (c.splitStyle != ~0u ? BCSIF_STYLE : 0u) | (c.splitWidth != 0 ? BCSIF_SIZE : 0u);
      info.uSplitStyle = c.splitStyle == ~0u ? 0 : c.splitStyle;
      info.size.cx = c.splitWidth;
      ASSERT_TRUE(SendMessageW(h, BCM_SETSPLITINFO, 0, reinterpret_cast<LPARAM>(&info))) << c.what;
    }
    ClearLog();
    // With the default width of 16 a right-hand arrow starts near x = 144, so 152 opens and 140
    // clicks. A width of 40 moves the start to about 120, and 130 opens.
    QTest::mouseClick(WidgetOf(h), Qt::LeftButton, {}, QPoint(c.pressX, 12));
    // The click arrives as a WM_COMMAND code and the drop-down as a WM_NOTIFY, so they are counted
    // separately; each row also proves that the other one did not come.
    EXPECT_EQ(CountCode(h, BN_CLICKED), c.clicks) << c.what;
    EXPECT_EQ(CountNotify(h, BCN_DROPDOWN), c.dropDowns) << c.what;
    DestroyWindow(h);
  }
}

TEST_F(UiSplitButton, DownKeyOpensTheDropDownAndDefaultMovesKeepTheKind) {
  HWND h = Make(WC_BUTTONW, BS_SPLITBUTTON, u"Properties", 6050);
  // DLGC_WANTARROWS keeps a dialog from using the Down key to move the focus, so the button gets
  // it.
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_WANTARROWS | DLGC_UNDEFPUSHBUTTON);
  SetFocus(h);
  ClearLog();
  QTest::keyClick(WidgetOf(h), Qt::Key_Down);
  EXPECT_EQ(CountNotify(h, BCN_DROPDOWN), 1);
  QTest::keyClick(WidgetOf(h), Qt::Key_Space);
  // The log was not cleared after the Down key, so a count of 1 also shows that Down sent no
  // click.
  EXPECT_EQ(CountCode(h, BN_CLICKED), 1) << "Space still clicks";

  // A dialog moves its default with the plain push button styles. The split button must turn them
  // into its own pair, or it would lose its arrow part.
  SendMessageW(h, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG_PTR>(BS_DEFSPLITBUTTON));
  EXPECT_TRUE(As<QPushButton>(h)->isDefault());
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_WANTARROWS | DLGC_DEFPUSHBUTTON);
  SendMessageW(h, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG_PTR>(BS_SPLITBUTTON));
  EXPECT_FALSE(As<QPushButton>(h)->isDefault());

  BUTTON_SPLITINFO info{};
  // For a read the mask says which fields to fill. Nothing was set on this button, so the defaults
  // come back.
  info.mask = BCSIF_SIZE | BCSIF_STYLE;
  ASSERT_TRUE(SendMessageW(h, BCM_GETSPLITINFO, 0, reinterpret_cast<LPARAM>(&info)));
  EXPECT_EQ(info.size.cx, 16);
  EXPECT_EQ(info.uSplitStyle, 0u);
  EXPECT_TRUE(SendMessageW(h, BCM_SETDROPDOWNSTATE, TRUE, 0));

  HWND push = Make(WC_BUTTONW, BS_PUSHBUTTON, u"Plain", 7, 10, 50);
  // The record was just filled by a split button, so the refusal is due to the kind of button and
  // not to the data.
  EXPECT_FALSE(SendMessageW(push, BCM_SETSPLITINFO, 0, reinterpret_cast<LPARAM>(&info)));
  EXPECT_FALSE(SendMessageW(push, BCM_SETDROPDOWNSTATE, TRUE, 0));
}

TEST_F(UiSplitButton, Picture) {
  HWND h = Make(WC_BUTTONW, BS_SPLITBUTTON, u"  Connection &Properties", 6050, 10, 10, 190, 26);
  Make(WC_BUTTONW, BS_DEFSPLITBUTTON, u"Default split", 6051, 10, 46, 190, 26);
  HWND pushed = Make(WC_BUTTONW, BS_SPLITBUTTON, u"Drop-down open", 6052, 10, 82, 190, 26);
  // Shows the open look by message alone, with no mouse press or menu needed for the picture.
  SendMessageW(pushed, BCM_SETDROPDOWNSTATE, TRUE, 0);
  ASSERT_NE(h, nullptr);
  MoveWindow(Parent(), 40, 40, 220, 170, TRUE);
  pgr::test::SaveScreen(WidgetOf(Parent()), "split_buttons");
}

// ---- owner-drawn ----------------------------------------------------------------------------

class UiOwnerDrawnButton : public CtlFixture {
 protected:
  void SetUp() override {
    CtlFixture::SetUp();
    onMessage_ = [this](UINT message, LPARAM lParam) -> std::optional<LRESULT> {
      if (message != WM_DRAWITEM) return std::nullopt;
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // The record belongs to the sender and is copied for use after the message. The copy's hDC
      // must not be drawn on later; the tests read only the plain fields.
      draws_.push_back(*dis);
      // A frame and a fill whose colour says the state, as a framework button draws.
      const COLORREF colour = (dis->itemState & ODS_SELECTED) ? RGB(200, 40, 40) : RGB(40, 120, 200);
      HBRUSH brush = CreateSolidBrush(colour);
      RECT inner = dis->rcItem;
      // Leaves a 3-pixel edge unpainted. In a 60x28 button the fill spans x 3 to 56 and y 3 to 24,
      // so pixel (6, 6) shows the fill and (1, 1) what was there before the parent drew.
      InflateRect(&inner, -3, -3);
      FillRect(dis->hDC, &inner, brush);
      DeleteObject(brush);
      SetBkMode(dis->hDC, TRANSPARENT);
      SetTextColor(dis->hDC, RGB(255, 255, 255));
      RECT text = dis->rcItem;
      DrawTextW(dis->hDC, u"drawn", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      return TRUE;
    };
  }
  std::vector<DRAWITEMSTRUCT> draws_;
};

TEST_F(UiOwnerDrawnButton, TheParentDrawsWithTheStateOfTheMoment) {
  HWND h = Make(WC_BUTTONW, BS_OWNERDRAW, u"Go", 6201, 10, 10, 60, 28);
  QWidget* w = WidgetOf(h);
  struct Case {
    const char* what;
    bool pressed;
    bool disabled;
    UINT state;       // ODS_SELECTED / ODS_DISABLED expected
    COLORREF centre;  // what the handler's fill shows
  };
  const Case cases[] = {
      {"normal", false, false, 0, RGB(40, 120, 200)},
      {"pressed", true, false, ODS_SELECTED, RGB(200, 40, 40)},
      {"disabled", false, true, ODS_DISABLED, RGB(40, 120, 200)},
  };
  for (const Case& c : cases) {
    SendMessageW(h, BM_SETSTATE, c.pressed ? TRUE : FALSE, 0);
    EnableWindow(h, c.disabled ? FALSE : TRUE);
    // Cleared after the state changes, since those may repaint the button; only the draw made by
    // the grab is to count.
    draws_.clear();
    const QImage shown = w->grab().toImage();
    // Also guards the access to the first record below.
    ASSERT_EQ(draws_.size(), 1u) << c.what;
    const DRAWITEMSTRUCT& d = draws_[0];
    EXPECT_EQ(d.CtlType, ODT_BUTTON) << c.what;
    EXPECT_EQ(d.CtlID, 6201u) << c.what;
    EXPECT_EQ(d.hwndItem, h) << c.what;
    EXPECT_EQ(d.itemAction, ODA_DRAWENTIRE) << c.what;
    // Other state bits, such as focus, may be set as well and are masked out.
    EXPECT_EQ(d.itemState & (ODS_SELECTED | ODS_DISABLED), c.state) << c.what;
    EXPECT_EQ(d.rcItem.right - d.rcItem.left, 60) << c.what;
    EXPECT_EQ(d.rcItem.bottom - d.rcItem.top, 28) << c.what;
    EXPECT_EQ(gdi::ColorRefOf(shown.pixelColor(6, 6)), c.centre) << c.what;
    EXPECT_EQ(gdi::ColorRefOf(shown.pixelColor(1, 1)), GetSysColor(COLOR_BTNFACE))
        << c.what << ": the picture starts as the face colour";
  }
  SendMessageW(h, BM_SETSTATE, FALSE, 0);
  // The last case left the button disabled, and a disabled button would not give the click tested
  // below.
  EnableWindow(h, TRUE);
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_BUTTON) << "no part in default-button moves";

  ClearLog();
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(20, 14));
  EXPECT_EQ(CountCode(h, BN_CLICKED), 1) << "it still clicks";
}

TEST_F(UiOwnerDrawnButton, BecomingOwnerDrawnByStyleChangeHandsTheDrawingOver) {
  HWND h = Make(WC_BUTTONW, BS_PUSHBUTTON, u"Go", 6202, 10, 10, 60, 28);
  draws_.clear();
  WidgetOf(h)->grab();
  EXPECT_TRUE(draws_.empty());
  // A framework button class takes over a template's push button this way.
  SetWindowLongPtrW(h, GWL_STYLE, (GetWindowLongPtrW(h, GWL_STYLE) & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
  WidgetOf(h)->grab();
  EXPECT_EQ(draws_.size(), 1u);
  // Made after the count, because drawing this second button adds records of its own.
  Make(WC_BUTTONW, BS_OWNERDRAW, u"", 6203, 80, 10, 60, 28);
  pgr::test::SaveScreen(WidgetOf(Parent()), "owner_drawn_buttons");
}

}  // namespace
}  // namespace pgr::ui::test
