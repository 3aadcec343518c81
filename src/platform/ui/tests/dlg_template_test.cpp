// Dialogs built from templates: placement by dialog units, items in template order, the
// DLGPROC contract (WM_INITDIALOG focus, DWLP_MSGRESULT) and the helpers by control id.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dlg_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/resource.h"
#include "support/ui_screens.h"

namespace pgr::ui {
namespace {

using dlgtest::kChild;
using dlgtest::kPopup;
using dlgtest::kProbeClass;
using dlgtest::Log;
using dlgtest::RecordingProc;

class UiDlgTemplate : public ::testing::Test {
 protected:
  void SetUp() override { dlgtest::RegisterProbeClass(); }
  void TearDown() override {
    for (HWND h : windows_) {
      if (IsWindow(h)) DestroyWindow(h);
    }
    PumpMessages();
  }
  HWND Create(const ResDialog& t, HWND parent = nullptr, LPARAM param = 0) {
    HWND h = CreateDialogIndirectParamW(nullptr, &t, parent, &RecordingProc,
                                        param ? param : reinterpret_cast<LPARAM>(&log_));
    if (h) windows_.push_back(h);
    return h;
  }
  RECT ChildRect(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  Log log_;
  std::vector<HWND> windows_;
};

// The base units of the pinned fonts, and the pixels each template rectangle must give,
// worked out by hand from them: x * unit / 4 and y * unit / 8, rounded half up, origin
// and size each on their own.
struct PlacementCase {
  const char16_t* face;
  WORD points;
  int baseX, baseY;  // expected base units
  short x, y, cx, cy;
  RECT pixels;  // left, top, right, bottom in the dialog's client area
};

class UiDlgTemplatePlacement : public UiDlgTemplate,
                               public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(UiDlgTemplatePlacement, ControlLandsOnTheComputedPixels) {
  const PlacementCase& c = GetParam();
  const ResDialogItem items[] = {
      {100, kProbeClass, u"probe", kChild, 0, c.x, c.y, c.cx, c.cy},
  };
  const ResDialog t{500, u"Placement", kPopup, 0, c.face, c.points, 0, 0, 200, 100, items, 1};
  HWND d = Create(t);
  ASSERT_NE(d, nullptr);
  const DialogBase base = DialogBaseUnits(d);
  std::printf("base units of \"%s\" %u: %d x %d\n",
              QString::fromUtf16(c.face).toStdString().c_str(), c.points, base.averageWidth,
              base.height);
  ASSERT_EQ(base.averageWidth, c.baseX);
  ASSERT_EQ(base.height, c.baseY);
  if (c.points == kDefaultDialogPointSize) {
    EXPECT_EQ(GetDialogBaseUnits(), static_cast<LONG>(MAKELONG(static_cast<WORD>(c.baseX),
                                                                 static_cast<WORD>(c.baseY))));
  }
  const RECT r = ChildRect(d, 100);
  EXPECT_EQ(r.left, c.pixels.left);
  EXPECT_EQ(r.top, c.pixels.top);
  EXPECT_EQ(r.right, c.pixels.right);
  EXPECT_EQ(r.bottom, c.pixels.bottom);

  RECT client{};
  GetClientRect(d, &client);
  EXPECT_EQ(client.right, MulDiv(200, c.baseX, 4));
  EXPECT_EQ(client.bottom, MulDiv(100, c.baseY, 8));

  RECT mapped{c.x, c.y, c.x + c.cx, c.y + c.cy};
  ASSERT_TRUE(MapDialogRect(d, &mapped));
  EXPECT_EQ(mapped.left, c.pixels.left);
  EXPECT_EQ(mapped.top, c.pixels.top);
}

// "MS Shell Dlg" 8 -> DejaVu Sans at 11 px: 7 x 13; "Arial" 10 -> DejaVu Sans at 13 px:
// 8 x 15. (7,7,50,14) at 7 x 13: left 12.25 -> 12, top 11.375 -> 11, width 87.5 -> 88,
// height 22.75 -> 23. (3,5,41,9) at 8 x 15: left 6, top 9.375 -> 9, width 82,
// height 16.875 -> 17.
INSTANTIATE_TEST_SUITE_P(
    Fonts, UiDlgTemplatePlacement,
    ::testing::Values(PlacementCase{u"MS Shell Dlg", 8, 7, 13, 7, 7, 50, 14, {12, 11, 100, 34}},
                      PlacementCase{u"Arial", 10, 8, 15, 3, 5, 41, 9, {6, 9, 88, 26}}));

TEST_F(UiDlgTemplate, ItemsAreMadeInTemplateOrderWithTheirClassTextIdAndStyles) {
  const ResDialogItem items[] = {
      {10, kProbeClass, u"first", kChild | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE, 5, 5, 40, 10},
      {11, kProbeClass, nullptr, kChild, 0, 5, 20, 40, 10, 0, 32516},
      {12, kProbeClass, u"third", kChild | WS_DISABLED, 0, 5, 35, 40, 10},
  };
  const ResDialog t{501, u"Order", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 120, 60, items, 3};
  HWND d = Create(t);
  ASSERT_NE(d, nullptr);
  WCHAR text[64];
  GetWindowTextW(d, text, 64);
  EXPECT_EQ(std::u16string(text), u"Order");
  EXPECT_EQ(DialogTemplateId(d), 501u);

  std::vector<int> ids;
  for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ids.push_back(GetDlgCtrlID(c));
  EXPECT_EQ(ids, (std::vector<int>{10, 11, 12}));

  HWND first = GetDlgItem(d, 10);
  WCHAR cls[32];
  GetClassNameW(first, cls, 32);
  EXPECT_EQ(std::u16string(cls), kProbeClass);
  EXPECT_EQ(GetWindowLongW(first, GWL_STYLE) & (WS_CHILD | WS_TABSTOP | WS_GROUP),
            static_cast<LONG>(WS_CHILD | WS_TABSTOP | WS_GROUP));
  EXPECT_TRUE(GetWindowLongW(first, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 12)));
  // The picture's id becomes the text an image control reads it from.
  GetDlgItemTextW(d, 11, text, 64);
  EXPECT_EQ(std::u16string(text), u"#32516");
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(d, WM_GETFONT, 0, 0)), DialogFont(d));
  EXPECT_NE(DialogFont(d), nullptr);
}

TEST_F(UiDlgTemplate, DialogPlacementFollowsOwnerOrCentre) {
  const ResDialog plain{502, u"At", kPopup, 0, u"MS Shell Dlg", 8, 10, 20, 100, 50, nullptr, 0};
  const ResDialog centred{503, u"Centred", kPopup | DS_CENTER, 0, u"MS Shell Dlg", 8, 10, 20, 100, 50,
                          nullptr, 0};
  HWND owner = CreateWindowExW(0, kProbeClass, u"owner", WS_OVERLAPPEDWINDOW, 300, 200, 600, 400,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  windows_.push_back(owner);
  POINT origin{0, 0};
  ClientToScreen(owner, &origin);

  HWND d = Create(plain, owner);
  ASSERT_NE(d, nullptr);
  RECT r{};
  GetWindowRect(d, &r);
  const DialogBase base = DialogBaseUnits(d);
  EXPECT_EQ(r.left, origin.x + MulDiv(10, base.averageWidth, 4));
  EXPECT_EQ(r.top, origin.y + MulDiv(20, base.height, 8));
  EXPECT_EQ(GetWindow(d, GW_OWNER), owner);

  HWND c = Create(centred, owner);
  ASSERT_NE(c, nullptr);
  GetWindowRect(c, &r);
  RECT o{};
  GetWindowRect(owner, &o);
  EXPECT_NEAR((r.left + r.right) / 2, (o.left + o.right) / 2, 1);
  EXPECT_NEAR((r.top + r.bottom) / 2, (o.top + o.bottom) / 2, 1);

  HWND unowned = Create(centred, GetDesktopWindow());
  ASSERT_NE(unowned, nullptr);
  EXPECT_EQ(GetWindow(unowned, GW_OWNER), nullptr);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(unowned, &r);
  EXPECT_NEAR((r.left + r.right) / 2, (work.left + work.right) / 2, 1);
  EXPECT_NEAR((r.top + r.bottom) / 2, (work.top + work.bottom) / 2, 1);
}

// WM_INITDIALOG gets the first tab stop and the init parameter; TRUE focuses that control,
// FALSE keeps the focus the handler set.
TEST_F(UiDlgTemplate, InitDialogFocusRule) {
  const ResDialogItem items[] = {
      {20, kProbeClass, u"label", kChild, 0, 5, 5, 40, 10},
      {21, kProbeClass, u"off", kChild | WS_TABSTOP | WS_DISABLED, 0, 5, 20, 40, 10},
      {22, kProbeClass, u"hidden", WS_CHILD | WS_TABSTOP, 0, 5, 35, 40, 10},
      {23, kProbeClass, u"first stop", kChild | WS_TABSTOP, 0, 5, 50, 40, 10},
      {24, kProbeClass, u"second stop", kChild | WS_TABSTOP, 0, 5, 65, 40, 10},
  };
  const ResDialog t{504, u"Init", kPopup | WS_VISIBLE, 0, u"MS Shell Dlg", 8, 0, 0, 100, 90, items, 5};
  for (BOOL answer : {TRUE, FALSE}) {
    SCOPED_TRACE(answer ? "TRUE" : "FALSE");
    Log log;
    log.initAnswer = answer;
    log.focusInInit = 24;
    HWND d = Create(t, nullptr, reinterpret_cast<LPARAM>(&log));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(log.initParam, reinterpret_cast<LPARAM>(&log));
    EXPECT_EQ(log.initFocusArgument, GetDlgItem(d, 23));
    EXPECT_EQ(dlgtest::FocusId(), answer ? 23 : 24);
    DestroyWindow(d);
  }
}

TEST_F(UiDlgTemplate, DlgProcAnswersThroughMsgResult) {
  const ResDialog t{505, u"Notify", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 60, 30, nullptr, 0};
  log_.notifyAnswer = 0x1234;
  HWND d = Create(t);
  ASSERT_NE(d, nullptr);
  NMHDR hdr{d, 7, 0xFFFFFFF0u};
  EXPECT_EQ(SendMessageW(d, WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&hdr)), 0x1234);
  // A message the DLGPROC leaves goes to the default handling, not to a stale answer.
  EXPECT_EQ(SendMessageW(d, WM_USER + 50, 0, 0), 0);
  EXPECT_EQ(GetWindowLongPtrW(d, DWLP_DLGPROC), reinterpret_cast<LONG_PTR>(&RecordingProc));
}

TEST_F(UiDlgTemplate, ControlOfUnknownClassFailsTheDialog) {
  const ResDialogItem items[] = {{30, u"NoSuchClass", u"x", kChild, 0, 0, 0, 10, 10}};
  const ResDialog t{506, u"Broken", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 60, 30, items, 1};
  EXPECT_EQ(Create(t), nullptr);
  EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCEW(9999), nullptr, &RecordingProc, 0), nullptr);
}

struct IntCase {
  const char16_t* text;
  BOOL isSigned;
  BOOL translated;
  UINT value;
};

TEST_F(UiDlgTemplate, GetDlgItemIntParsesAsWindows) {
  const ResDialogItem items[] = {{40, kProbeClass, u"", kChild, 0, 0, 0, 40, 10}};
  const ResDialog t{507, u"Ints", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 60, 30, items, 1};
  HWND d = Create(t);
  ASSERT_NE(d, nullptr);
  const IntCase cases[] = {
      {u"42", FALSE, TRUE, 42},
      {u"  17 ", FALSE, TRUE, 17},
      {u"-12", TRUE, TRUE, static_cast<UINT>(-12)},
      {u"-12", FALSE, FALSE, 0},
      {u"4294967295", FALSE, TRUE, 4294967295u},
      {u"4294967296", FALSE, FALSE, 0},
      {u"2147483648", TRUE, FALSE, 0},
      {u"-2147483648", TRUE, TRUE, 0x80000000u},
      {u"12a", FALSE, FALSE, 0},
      {u"", FALSE, FALSE, 0},
      {u"-", TRUE, FALSE, 0},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
    ASSERT_TRUE(SetDlgItemTextW(d, 40, c.text));
    BOOL translated = 2;
    EXPECT_EQ(GetDlgItemInt(d, 40, &translated, c.isSigned), c.value);
    EXPECT_EQ(translated, c.translated);
  }
  SetDlgItemInt(d, 40, static_cast<UINT>(-5), TRUE);
  WCHAR text[16];
  GetDlgItemTextW(d, 40, text, 16);
  EXPECT_EQ(std::u16string(text), u"-5");
  SetDlgItemInt(d, 40, static_cast<UINT>(-5), FALSE);
  GetDlgItemTextW(d, 40, text, 16);
  EXPECT_EQ(std::u16string(text), u"4294967291");
  EXPECT_EQ(GetDlgItemTextW(d, 99, text, 16), 0u);
  EXPECT_EQ(text[0], 0);
}

// The real controls check and report through the helpers.
TEST_F(UiDlgTemplate, ButtonHelpersDriveRealButtons) {
  const ResDialogItem items[] = {
      {50, WC_BUTTONW, u"&One", kChild | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, 5, 5, 60, 10},
      {51, WC_BUTTONW, u"&Two", kChild | BS_AUTORADIOBUTTON, 0, 5, 18, 60, 10},
      {52, WC_BUTTONW, u"T&hree", kChild | BS_AUTORADIOBUTTON, 0, 5, 31, 60, 10},
      {53, WC_BUTTONW, u"&Check", kChild | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 0, 5, 44, 60, 10},
  };
  const ResDialog t{508, u"Buttons", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 80, 60, items, 4};
  HWND d = Create(t);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(CheckRadioButton(d, 50, 52, 51));
  EXPECT_EQ(IsDlgButtonChecked(d, 50), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(d, 51), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(d, 52), BST_UNCHECKED);
  EXPECT_TRUE(CheckDlgButton(d, 53, BST_CHECKED));
  EXPECT_EQ(SendDlgItemMessageW(d, 53, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  // Every control got the template's font.
  for (int id = 50; id <= 53; ++id) {
    EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageW(d, id, WM_GETFONT, 0, 0)), DialogFont(d));
  }
}

// A picture of a dialog of real controls built from its template.
TEST_F(UiDlgTemplate, PictureOfTemplateDialog) {
  const ResDialogItem items[] = {
      {-1, WC_STATICW, u"&Name:", kChild, 0, 7, 9, 40, 8},
      {60, WC_EDITW, u"Remote desk", kChild | WS_TABSTOP | WS_BORDER, 0, 50, 7, 120, 14},
      {-1, WC_BUTTONW, u"Options", kChild | BS_GROUPBOX, 0, 7, 28, 163, 44},
      {61, WC_BUTTONW, u"&Full screen", kChild | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, 14, 40, 70, 10},
      {62, WC_BUTTONW, u"&Window", kChild | BS_AUTORADIOBUTTON, 0, 14, 54, 70, 10},
      {63, WC_BUTTONW, u"&Scale", kChild | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 0, 95, 40, 70, 10},
      {IDOK, WC_BUTTONW, u"OK", kChild | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0, 66, 80, 50, 14},
      {IDCANCEL, WC_BUTTONW, u"Cancel", kChild | WS_TABSTOP, 0, 120, 80, 50, 14},
  };
  const ResDialog t{509, u"Connection", kPopup | WS_VISIBLE, 0, u"MS Shell Dlg", 8, 0, 0, 177, 101,
                    items, 8};
  HWND d = Create(t);
  ASSERT_NE(d, nullptr);
  CheckRadioButton(d, 61, 62, 61);
  PumpMessages();
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(d), "UiDlgTemplate-connection").empty());
}

}  // namespace
}  // namespace pgr::ui
