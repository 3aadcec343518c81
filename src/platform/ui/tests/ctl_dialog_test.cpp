// The basic controls inside a dialog built from a template, driven by the user's keys: a
// multi-line edit leaves Tab and Escape to the dialog (and Enter, without ES_WANTRETURN), a
// drop-down combo covers only its field so the controls below it stay visible, and a check
// box fitted to its text shows the whole text.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <QImage>
#include <QWidget>

#include "dlg_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/paint.h"
#include "platform/ui/resource.h"
#include "support/ui_screens.h"

namespace pgr::ui {
namespace {

using dlgtest::FocusId;
using dlgtest::kChild;
using dlgtest::Key;
using dlgtest::kShownPopup;
using dlgtest::kStop;

constexpr int kHost = 100;
constexpr int kRemember = 101;
constexpr int kQuality = 102;
constexpr int kHistory = 103;
constexpr int kFast = 104;
constexpr int kExact = 105;
constexpr int kNotes = 110;    // multi-line, Enter is the dialog's
constexpr int kMessage = 111;  // multi-line, ES_WANTRETURN

constexpr DWORD kMulti = ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER;

const ResDialogItem kDialogItems[] = {
    {-1, u"Static", u"Host name:", kChild, 0, 7, 7, 50, 8},
    {kHost, u"Edit", u"", kStop | WS_BORDER | ES_AUTOHSCROLL, 0, 60, 5, 130, 12},
    {kRemember, u"Button", u"Remember password", kStop | BS_AUTOCHECKBOX, 0, 7, 22, 80, 10},
    {-1, u"Static", u"Quality:", kChild, 0, 7, 40, 40, 8},
    {kQuality, u"ComboBox", nullptr, kStop | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 50, 38, 70, 80},
    {kHistory, u"ComboBox", nullptr, kStop | CBS_DROPDOWN | WS_VSCROLL, 0, 125, 38, 65, 60},
    {kFast, u"Button", u"Fast", kStop | WS_GROUP | BS_AUTORADIOBUTTON, 0, 7, 56, 40, 10},
    {kExact, u"Button", u"Exact", kChild | BS_AUTORADIOBUTTON, 0, 50, 56, 40, 10},
    {kNotes, u"Edit", u"", kStop | WS_GROUP | kMulti, 0, 7, 72, 110, 28},
    {kMessage, u"Edit", u"", kStop | kMulti | ES_WANTRETURN, 0, 122, 72, 68, 28},
    {IDOK, u"Button", u"OK", kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 85, 106, 50, 14},
    {IDCANCEL, u"Button", u"Cancel", kStop | BS_PUSHBUTTON, 0, 140, 106, 50, 14},
};

class UiCtlDialog : public dlgtest::DialogFixture {
 protected:
  void SetUp() override {
    const ResDialog t{
        700,          u"Connection",          kShownPopup, 0, u"MS Shell Dlg", 8, 0, 0, 197, 127,
        kDialogItems, std::size(kDialogItems)};
    MakeDialog(t);
  }
  void FocusOn(int id) {
    SetFocus(Item(id));
    ASSERT_EQ(FocusId(), id);
  }
  std::u16string Text(int id) const {
    WCHAR buffer[256] = {};
    GetWindowTextW(Item(id), buffer, 256);
    return buffer;
  }
  // A control's rectangle in the dialog's client coordinates.
  RECT Placed(int id) const {
    RECT r{};
    GetWindowRect(Item(id), &r);
    MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  RECT Mapped(int x, int y, int cx, int cy) const {
    RECT r{x, y, x + cx, y + cy};
    MapDialogRect(dialog_, &r);
    return r;
  }
};

TEST_F(UiCtlDialog, MultiLineEditsLeaveTabAndEscapeToTheDialog) {
  for (int id : {kNotes, kMessage}) {
    SCOPED_TRACE(id);
    FocusOn(id);
    Key(Qt::Key_Tab);
    EXPECT_NE(FocusId(), id) << "Tab leaves the edit";
    EXPECT_EQ(Text(id), u"") << "and types no tab";
    log_.commands.clear();
    FocusOn(id);
    Key(Qt::Key_Escape);
    EXPECT_EQ(log_.commands, (std::vector<int>{IDCANCEL}));
  }
  FocusOn(kNotes);
  Key(Qt::Key_Tab);
  EXPECT_EQ(FocusId(), kMessage);
  Key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(FocusId(), kNotes);
}

TEST_F(UiCtlDialog, EnterBreaksTheLineOnlyWithWantReturn) {
  FocusOn(kMessage);
  Key(Qt::Key_A);
  Key(Qt::Key_Return);
  Key(Qt::Key_B);
  EXPECT_EQ(Text(kMessage), u"a\r\nb");
  EXPECT_TRUE(log_.commands.empty());

  FocusOn(kNotes);
  Key(Qt::Key_A);
  Key(Qt::Key_Return);
  EXPECT_EQ(Text(kNotes), u"a");
  EXPECT_EQ(log_.commands, (std::vector<int>{IDOK})) << "the default button is pressed";
}

TEST_F(UiCtlDialog, CombosCoverOnlyTheirFieldAndKeepTheTemplateHeightAsTheList) {
  // "MS Shell Dlg" 8 (DejaVu Sans 11 px) fields are 21 px high: 13 + 2 + 6.
  for (const auto& [id, x, cx, cy] : {std::tuple{kQuality, 50, 70, 80}, std::tuple{kHistory, 125, 65, 60}}) {
    SCOPED_TRACE(id);
    // The dialog maps a control's origin and its size each on their own.
    const RECT origin = Mapped(x, 38, 0, 0);
    const RECT size = Mapped(0, 0, cx, cy);
    const RECT got = Placed(id);
    EXPECT_EQ(got.left, origin.left);
    EXPECT_EQ(got.top, origin.top);
    EXPECT_EQ(got.right - got.left, size.right);
    EXPECT_EQ(got.bottom - got.top, 21);
    EXPECT_EQ(WidgetOf(Item(id))->geometry().height(), 21);
    RECT dropped{};
    SendMessageW(Item(id), CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    EXPECT_EQ(dropped.bottom - dropped.top, size.bottom);
    EXPECT_LE(got.bottom, Placed(kFast).top) << "the radio buttons below stay uncovered";
  }
}

// The box is 13 px at the left edge and the text starts at 15, so a check box or radio
// button as wide as its text + 16 shows all of it: the first columns of a wide copy match.
TEST_F(UiCtlDialog, ButtonsFittedToTheirTextShowTheWholeText) {
  FocusOn(kHost);  // no focus frame on the buttons measured
  for (int id : {kRemember, kFast}) {
    SCOPED_TRACE(id);
    HWND h = Item(id);
    const std::u16string text = Text(id);
    HDC dc = GetDC(h);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(h, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    ASSERT_GT(size.cx, 0);
    const RECT at = Placed(id);
    const int height = at.bottom - at.top;

    MoveWindow(h, at.left, at.top, size.cx + 60, height, TRUE);
    const QImage wide = WidgetOf(h)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int fitted = size.cx + 16;
    MoveWindow(h, at.left, at.top, fitted, height, TRUE);
    const QImage narrow = WidgetOf(h)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(narrow.width(), fitted);

    const QRgb background = wide.pixel(wide.width() - 1, 0);
    auto inkInColumn = [&](const QImage& image, int x) {
      for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) != background) return true;
      }
      return false;
    };
    int firstText = -1;
    int lastInk = -1;
    for (int x = 13; x < wide.width(); ++x) {
      if (!inkInColumn(wide, x)) continue;
      if (firstText < 0) firstText = x;
      lastInk = x;
    }
    EXPECT_FALSE(inkInColumn(wide, 13)) << "one blank column after the 13-px box";
    EXPECT_GE(firstText, 14);
    EXPECT_LE(firstText, 18);
    EXPECT_LT(lastInk, fitted) << "the text ends inside the fitted width";
    EXPECT_EQ(narrow, wide.copy(0, 0, fitted, wide.height())) << "nothing of the text is cut";
    MoveWindow(h, at.left, at.top, at.right - at.left, height, TRUE);
  }
}

TEST_F(UiCtlDialog, PictureOfTheLaidOutControls) {
  for (const WCHAR* s : {u"Very high", u"High", u"Normal"}) {
    SendDlgItemMessageW(dialog_, kQuality, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  SendDlgItemMessageW(dialog_, kQuality, CB_SETCURSEL, 0, 0);
  SetDlgItemTextW(dialog_, kHistory, u"host.example");
  SetDlgItemTextW(dialog_, kHost, u"server01");
  CheckDlgButton(dialog_, kRemember, BST_CHECKED);
  CheckDlgButton(dialog_, kFast, BST_CHECKED);
  SetDlgItemTextW(dialog_, kNotes, u"First line\r\nSecond line");
  PumpMessages();
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(dialog_), "UiCtlDialog-combos-and-checks").empty());
}

}  // namespace
}  // namespace pgr::ui
