// Buttons as a user and a program use them: kinds by style number, Windows' toggling rules
// (only auto kinds toggle, 3-state order, WS_GROUP radio groups), disabled buttons, and the
// default-button switch; in a dialog, quick and double clicks, clicks anywhere on a check
// box, and a group box listed before the controls it frames.

#include <QImage>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "ctl_test_fixture.h"
#include "dlg_controls_fixture.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

class UiCtlButton : public CtlFixture {};

TEST_F(UiCtlButton, ClassNamesAreFoundWithoutCaseAndReportedAsWindowsDoes) {
  struct Case {
    const WCHAR* asked;
    const WCHAR* reported;
  };
  const Case cases[] = {{u"button", u"Button"},   {u"STATIC", u"Static"},
                        {u"edit", u"Edit"},       {u"combobox", u"ComboBox"},
                        {u"LISTBOX", u"ListBox"}, {u"MSCTLS_PROGRESS32", u"msctls_progress32"},
                        {u"syslink", u"SysLink"}};
  for (const Case& c : cases) {
    HWND h = Make(c.asked, 0, u"", 5);
    ASSERT_NE(h, nullptr);
    WCHAR name[64];
    const int n = GetClassNameW(h, name, 64);
    EXPECT_EQ(std::u16string(name, static_cast<std::size_t>(n)), std::u16string(c.reported));
    EXPECT_NE(WidgetOf(h), nullptr);
    DestroyWindow(h);
  }
}

TEST_F(UiCtlButton, OnlyAutoKindsToggleOnAClickAndEveryClickIsReported) {
  struct Case {
    DWORD kind;
    std::vector<LRESULT> statesAfterClicks;  // BM_GETCHECK after each of three clicks
  };
  const Case cases[] = {
      {BS_CHECKBOX, {BST_UNCHECKED, BST_UNCHECKED, BST_UNCHECKED}},
      {BS_AUTOCHECKBOX, {BST_CHECKED, BST_UNCHECKED, BST_CHECKED}},
      {BS_3STATE, {BST_UNCHECKED, BST_UNCHECKED, BST_UNCHECKED}},
      {BS_AUTO3STATE, {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}},
      {BS_RADIOBUTTON, {BST_UNCHECKED, BST_UNCHECKED, BST_UNCHECKED}},
      {BS_AUTORADIOBUTTON, {BST_CHECKED, BST_CHECKED, BST_CHECKED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    HWND h = Make(WC_BUTTONW, c.kind, u"Option", 11);
    ClearLog();
    for (LRESULT expected : c.statesAfterClicks) {
      QTest::mouseClick(WidgetOf(h), Qt::LeftButton, {}, QPoint(6, 12));
      EXPECT_EQ(SendMessageW(h, BM_GETCHECK, 0, 0), expected);
    }
    EXPECT_EQ(Codes(h), (std::vector<WORD>{BN_CLICKED, BN_CLICKED, BN_CLICKED}));
    // A non-auto button changes only when its parent says so.
    SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageW(h, BM_GETCHECK, 0, 0), BST_CHECKED);
    DestroyWindow(h);
  }
}

TEST_F(UiCtlButton, AutoRadioButtonsFormGroupsByWsGroupAmongTheParentsChildren) {
  HWND a = Make(WC_BUTTONW, BS_AUTORADIOBUTTON | WS_GROUP, u"A", 1, 10, 10);
  HWND b = Make(WC_BUTTONW, BS_AUTORADIOBUTTON, u"B", 2, 10, 40);
  HWND c = Make(WC_BUTTONW, BS_AUTORADIOBUTTON, u"C", 3, 10, 70);
  HWND d = Make(WC_BUTTONW, BS_AUTORADIOBUTTON | WS_GROUP, u"D", 4, 10, 100);
  SendMessageW(a, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(d, BM_SETCHECK, BST_CHECKED, 0);
  QTest::mouseClick(WidgetOf(c), Qt::LeftButton, {}, QPoint(6, 12));
  EXPECT_EQ(SendMessageW(a, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(d, BM_GETCHECK, 0, 0), BST_CHECKED) << "another group";
  // Checking by code leaves the rest of the group alone, as on Windows.
  SendMessageW(b, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(Codes(c), std::vector<WORD>{BN_CLICKED});
}

TEST_F(UiCtlButton, ADisabledButtonGetsNoClickFromTheUserOrBmClick) {
  HWND h = Make(WC_BUTTONW, BS_PUSHBUTTON, u"OK", 1);
  EnableWindow(h, FALSE);
  EXPECT_FALSE(WidgetOf(h)->isEnabled());
  QTest::mouseClick(WidgetOf(h), Qt::LeftButton);
  SendMessageW(h, BM_CLICK, 0, 0);
  EXPECT_TRUE(Codes(h).empty());
  EnableWindow(h, TRUE);
  SendMessageW(h, BM_CLICK, 0, 0);
  EXPECT_EQ(Codes(h), std::vector<WORD>{BN_CLICKED});
}

TEST_F(UiCtlButton, BmSetStyleSwitchesTheDefaultButtonAndBmSetStateShowsItPushed) {
  HWND h = Make(WC_BUTTONW, BS_PUSHBUTTON, u"Go", 1);
  auto* p = As<QPushButton>(h);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->isDefault());
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
  SendMessageW(h, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  EXPECT_TRUE(p->isDefault());
  EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG_PTR>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
  SendMessageW(h, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  EXPECT_FALSE(p->isDefault());
  SendMessageW(h, BM_SETSTATE, TRUE, 0);
  EXPECT_TRUE(SendMessageW(h, BM_GETSTATE, 0, 0) & BST_PUSHED);
  SendMessageW(h, BM_SETSTATE, FALSE, 0);
  EXPECT_FALSE(SendMessageW(h, BM_GETSTATE, 0, 0) & BST_PUSHED);
  EXPECT_TRUE(Codes(h).empty());
}

TEST_F(UiCtlButton, AThreeStateBoxSetByCodeToIndeterminateContinuesFromThereOnAClick) {
  HWND three = Make(WC_BUTTONW, BS_AUTO3STATE, u"Three", 1, 10, 10);
  SendMessageW(three, BM_SETCHECK, BST_INDETERMINATE, 0);
  EXPECT_EQ(SendMessageW(three, BM_GETCHECK, 0, 0), BST_INDETERMINATE);
  EXPECT_TRUE(Codes(three).empty());
  QTest::mouseClick(WidgetOf(three), Qt::LeftButton, {}, QPoint(6, 12));
  EXPECT_EQ(SendMessageW(three, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

// ---- buttons in a dialog, clicked as a user clicks them ---------------------------------

using namespace dlgtest::controls;

class UiCtlButtonInDialog : public ControlsDialog {};

TEST_F(UiCtlButtonInDialog, EveryQuickClickCounts) {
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

TEST_F(UiCtlButtonInDialog, QuickClicksThroughTheWindowAllCount) {
  for (int id : {kFirst, kFirst, kSecond, kPush, kPush}) {
    ClickThroughWindow(Widget(id), OnBox(id));
  }
  EXPECT_EQ(Check(kFirst), BST_UNCHECKED);
  EXPECT_EQ(Check(kSecond), BST_CHECKED);
  EXPECT_EQ(log_.commands, (std::vector<int>{kFirst, kFirst, kSecond, kPush, kPush}));
}

// A real double click comes as press, release, double click, release; a button counts it
// as two clicks, as Windows' button turns WM_LBUTTONDBLCLK into a second press.
TEST_F(UiCtlButtonInDialog, ADoubleClickIsTwoClicks) {
  QWidget* box = Widget(kFirst);
  const QPoint at = OnBox(kFirst);
  QTest::mousePress(box, Qt::LeftButton, {}, at);
  QTest::mouseRelease(box, Qt::LeftButton, {}, at);
  QTest::mouseDClick(box, Qt::LeftButton, {}, at);
  QTest::mouseRelease(box, Qt::LeftButton, {}, at);
  EXPECT_EQ(Check(kFirst), BST_UNCHECKED);
  EXPECT_EQ(log_.commands, (std::vector<int>{kFirst, kFirst}));
}

TEST_F(UiCtlButtonInDialog, ACheckBoxTogglesOnAClickAnywhereInIt) {
  QWidget* wide = Widget(kWide);
  ASSERT_GT(wide->width(), 150);
  Click(kWide, QPoint(wide->width() - 3, wide->height() / 2));
  EXPECT_EQ(Check(kWide), BST_CHECKED);
  Click(kRadioB, QPoint(Widget(kRadioB)->width() - 2, 1));
  EXPECT_EQ(Check(kRadioB), BST_CHECKED);
  EXPECT_EQ(log_.commands, (std::vector<int>{kWide, kRadioB}));
}

// A group box listed before the controls it frames lies over them, as on Windows.
TEST_F(UiCtlButtonInDialog, AGroupBoxListedFirstLeavesItsControlsVisibleAndClickable) {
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
  pgr::test::SaveScreen(WidgetOf(dialog_), "ui_ctl_button_group_box_first");
  const int boxTop = inDialog.y() + (framed->height() - 13) / 2;
  const QColor face = shot.pixelColor(inDialog.x() + framed->width() - 2, inDialog.y() - 2);
  const QColor border = shot.pixelColor(inDialog.x(), boxTop + 6);
  EXPECT_LT(border.lightness() + 40, face.lightness())
      << "box border " << border.name().toStdString() << " on face " << face.name().toStdString();
  const QColor inside = shot.pixelColor(inDialog.x() + 6, boxTop + 6);
  EXPECT_GT(inside.lightness(), 200) << "the box's white inside shows";
}

}  // namespace
}  // namespace pgr::ui::test
