#include "products/winnt/guest/framework/own_masked_edit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "guest_test_fixture.h"

namespace {

class GuestOwnMaskedEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = CreateWindowExW(0, guest_test::PlainParentClass(u"GuestOwnMaskedParent"), u"masked", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                              100, 100, 300, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    ASSERT_TRUE(edit_.Create(WS_VISIBLE | WS_BORDER | WS_TABSTOP, CRect(10, 10, 200, 34),
                             CWnd::FromHandle(parent_), 4920));
    pgr::ui::ClearBeepLog();
  }
  void TearDown() override {
    DestroyWindow(parent_);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  HWND parent_ = nullptr;
  CEditMasked edit_;
};

TEST_F(GuestOwnMaskedEdit, CodeMaskTakesDigitsAndReadsWithoutLiterals) {
  EXPECT_TRUE(edit_.IsKindOf(RUNTIME_CLASS(CMFCMaskedEdit)));
  edit_.EnableMask(u"DDD DDD", u"___-___", u'_', u"0123456789");
  EXPECT_EQ(edit_.GetShownText(), u"___-___");
  edit_.SetFocus();
  edit_.SetSel(0, 0);
  QTest::keyClicks(pgr::ui::WidgetOf(edit_.m_hWnd), "12x3456");
  EXPECT_EQ(edit_.GetShownText(), u"123-456");
  EXPECT_EQ(pgr::ui::BeepLog().size(), 1u);  // the letter
  CString value;
  edit_.GetWindowText(value);
  EXPECT_EQ(value, CString(u"123456"));

  // Setting text checks the whole text, literals included, by default.
  edit_.SetWindowText(u"987-654");
  EXPECT_EQ(edit_.GetShownText(), u"987-654");
  edit_.SetWindowText(u"987654");
  EXPECT_EQ(edit_.GetShownText(), u"987-654");
}

}  // namespace
