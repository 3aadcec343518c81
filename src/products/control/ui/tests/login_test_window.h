#pragma once
// What the login and PIN dialog tests share: the built-in interface over a fake control
// that has a window of its own, in English at the start and end of each test, and typing
// into a dialog's edit as a user does, and the names their tests use.

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <string>

#include "builtin_ui_fake.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/tests/control_test_helpers.h"
#include "products/control/ui/string_table.h"

namespace QRavix::UI::login_testing {

using pgr::control_test::Text;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ModalAnswerer;
using pgr::ui::testing::Times;
using QRavix::UI::fakes::FakeBuiltInControl;

// Types `text` into the edit, after emptying it when `replace`.
inline void TypeIntoLoginEdit(HWND dialog, int id, const std::string& text, bool replace) {
  if (replace) SetDlgItemTextW(dialog, id, u"");
  QTest::keyClicks(pgr::ui::WidgetOf(GetDlgItem(dialog, id)), QString::fromStdString(text));
}

class LoginWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    StringTable::Instance().NotifyLanguage(1033);
    control_.window = CreateWindowExW(0, u"Static", u"control", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 500, 400,
                                      nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(control_.window, nullptr);
    control_.Link(&ui_);
  }
  void TearDown() override {
    StringTable::Instance().NotifyLanguage(1033);
    if (IsWindow(control_.window)) DestroyWindow(control_.window);
    pgr::ui::PumpMessages();
  }
  fakes::FakeBuiltInControl control_;
  SubscriberU_Dlg ui_{&control_};
};

}  // namespace QRavix::UI::login_testing
