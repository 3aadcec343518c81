#pragma once
// A dialog holding the common controls as the program's dialogs hold them: a group box
// listed before the check box it frames, check boxes (one far wider than its text), two
// auto radio buttons, a push button, multi-line edits with and without a border, a
// drop-down list and a single-line edit. Its procedure records what it is told and colours
// statics and buttons with the face brush.

#include <gtest/gtest.h>

#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <iterator>
#include <string>

#include "dlg_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace pgr::ui::dlgtest::controls {

inline constexpr int kFrame = 200;
inline constexpr int kFramed = 201;   // a check box inside the group box listed before it
inline constexpr int kFirst = 202;
inline constexpr int kSecond = 203;
inline constexpr int kRadioA = 204;
inline constexpr int kRadioB = 205;
inline constexpr int kWide = 206;     // a check box far wider than its text
inline constexpr int kPush = 207;
inline constexpr int kPlain = 208;    // multi-line edit, no border
inline constexpr int kBordered = 209; // multi-line edit, WS_BORDER
inline constexpr int kFruit = 210;
inline constexpr int kTyped = 211;    // single-line edit

inline const ResDialogItem kItems[] = {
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
inline constexpr UINT kTemplateId = 4710;
inline const ResDialog kTemplate{kTemplateId, u"Layer", kShownPopup, 0,      u"MS Shell Dlg",  8, 0,
                                 0,           200,      178,         kItems, std::size(kItems)};

// The dialog's procedure colours its statics, buttons and group boxes with the face brush,
// as the program's dialogs do: a control that fills what it is given covers what lies
// beneath it.
inline INT_PTR FaceColouringProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN) {
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
  }
  return RecordingProc(dialog, message, wParam, lParam);
}

class ControlsDialog : public DialogFixture {
 protected:
  void SetUp() override { MakeDialog(kTemplate, &FaceColouringProc); }
  QWidget* Widget(int id) const { return WidgetOf(Item(id)); }
  LRESULT Check(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0); }
  // On the box of a check box or radio button (its left end), the middle of a push button.
  QPoint OnBox(int id) const {
    QWidget* w = Widget(id);
    return id == kPush ? w->rect().center() : QPoint(6, w->height() / 2);
  }
  void Click(int id, QPoint at) { QTest::mouseClick(Widget(id), Qt::LeftButton, {}, at); }
  void Click(int id) { Click(id, OnBox(id)); }
};

// A click given to the top-level window at a point of `widget`, which Qt hands to whatever
// widget takes mouse input there, as a user's click (and which Qt turns into a double
// click when it follows another one closely).
inline void ClickThroughWindow(QWidget* widget, QPoint at) {
  QWindow* window = widget->window()->windowHandle();
  ASSERT_NE(window, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {}, widget->mapTo(widget->window(), at));
}

}  // namespace pgr::ui::dlgtest::controls
