// The information window as the user sees it: what it says for each reason, the engine's
// information texts in its first line, which events close it (a login request before any
// container could answer it), and that the control shows it only over a window of its own.

#include "products/control/ui/connecting_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/tests/container_site.h"
#include "products/control/tests/control_test_helpers.h"
#include "products/control/ui/string_table.h"
#include "builtin_ui_fake.h"
// Last: Qt's keyword macros must not reach the platform's headers.
#include "products/control/engine/tests/gui_application.h"
#include "platform/ui/ui_qt.h"
#include "support/ui_screens.h"

#include <QImage>
#include <QLabel>
#include <QWidget>

namespace {

using pgr::control_test::Text;

using namespace QRavix::UI;

std::u16string Message(std::uint32_t number) {
  std::u16string text;
  StringTable::Instance().Load(number, &text);
  return text;
}

// The built-in user interface over a control with a window of its own and the chain's two
// relay sets around a container that handles nothing.
class InfoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    StringTable::Instance().NotifyLanguage(1033);
    parent_ = CreateWindowExW(0, u"Static", u"control", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 480, 320,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    control_.window = parent_;
    control_.Link(&ui_);
  }
  void TearDown() override {
    ui_.CloseInfoWindow();
    StringTable::Instance().NotifyLanguage(1033);
    if (IsWindow(parent_)) DestroyWindow(parent_);
    pgr::ui::PumpMessages();
  }
  HWND Shown() const { return ui_.InfoWindowHandle(); }

  HWND parent_ = nullptr;
  QRavix::UI::fakes::FakeBuiltInControl control_;
  SubscriberU_Dlg ui_{&control_};
  Subscriber& root_ = control_.Root();
};

TEST_F(InfoWindowTest, SaysWhatTheConnectionDoesForEachReason) {
  const struct {
    LONG reason;
    const char16_t* first;
    const char* picture;
  } cases[] = {
      {QRavix::InfoWindowReason_Connecting, u"Connecting", "control_info_window_connecting"},
      {QRavix::InfoWindowReason_Connected, u"Connected", "control_info_window_connected"},
      {QRavix::InfoWindowReason_CancelLogin, u"Canceling", "control_info_window_canceling"},
      {QRavix::InfoWindowReason_Disconnecting, u"Disconnecting", "control_info_window_disconnecting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    EventParamRecord param;
    root_.OnInfoWindow(c.reason, &param);
    const HWND window = Shown();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(ui_.InfoWindowUp());
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(Text(window, IDC_INFO_STATUS), c.first);
    EXPECT_EQ(Text(window, IDC_INFO_WAIT), u"Please wait\u2026");
    WCHAR caption[64] = {};
    GetWindowTextW(window, caption, 64);
    EXPECT_EQ(std::u16string(caption), u"Sabrel");
    // The picture: the two lines drawn, dark on the window's face, in its upper part.
    QWidget* widget = pgr::ui::WidgetOf(window);
    ASSERT_NE(widget, nullptr);
    const QImage picture = widget->grab().toImage();
    pgr::test::SaveScreen(widget, c.picture);
    int dark = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) dark += qGray(picture.pixel(x, y)) < 96;
    EXPECT_GT(dark, 20) << "no text drawn";
  }
  // Each reason took the place of the one before: one window, the last.
  EXPECT_EQ(Text(Shown(), IDC_INFO_STATUS), u"Disconnecting");
}

TEST_F(InfoWindowTest, NoWindowForTheClosingReasonAHandledEventOrAControlThatCannotShowIt) {
  EventParamRecord handled;
  handled.Handled = 1;
  root_.OnInfoWindow(QRavix::InfoWindowReason_Connecting, &handled);
  EXPECT_EQ(Shown(), nullptr);
  EventParamRecord param;
  root_.OnInfoWindow(QRavix::InfoWindowReason_Closing, &param);
  EXPECT_EQ(Shown(), nullptr);
  EXPECT_FALSE(ui_.InfoWindowUp());
  // The closing reason shows nothing but still clears what a login request left.
  root_.OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  root_.OnLoginLdap(0, &handled);
  ASSERT_TRUE(ui_.LoginInterrupted());
  root_.OnInfoWindow(QRavix::InfoWindowReason_Closing, &param);
  EXPECT_FALSE(ui_.LoginInterrupted());
  EXPECT_EQ(Shown(), nullptr);

  // The control itself: without a window of its own it shows nothing, so the engine's
  // connected information is not asked for either.
  CQRavixCtrl windowless;
  windowless.Root().OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  EXPECT_FALSE(windowless.InfoWindowUp());
  ASSERT_TRUE(windowless.CreateTaskWindow());
  windowless.Root().OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  EXPECT_FALSE(windowless.InfoWindowUp()) << "a message window shows nothing";
  windowless.DestroyTaskWindow();
}

TEST_F(InfoWindowTest, TheControlShowsItOverItsWindowInAContainer) {
  HWND container = pgr::test::MakeTestContainer(10, 10, 400, 300, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  pgr::ui::OleControlSite* site = nullptr;
  IUnknown* unknown = nullptr;
  ASSERT_NO_FATAL_FAILURE(pgr::test::AttachFactoryControl(container, &site, &unknown));
  ASSERT_EQ(site->InPlaceActivate(RECT{10, 10, 330, 210}), S_OK);
  auto* control = reinterpret_cast<CQRavixCtrl*>(GetWindowLongPtrW(site->ControlWindow(), GWLP_USERDATA));
  ASSERT_NE(control, nullptr);
  EventParamRecord param;
  control->Root().OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  EXPECT_TRUE(control->InfoWindowUp());
  control->Root().OnSessionStarted(QRavix::SessionType_RemoteControl);
  EXPECT_FALSE(control->InfoWindowUp());
  // Up again when the control goes: the window goes with it.
  control->Root().OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  EXPECT_TRUE(control->InfoWindowUp());
  unknown->Release();
  EXPECT_EQ(site->Deactivate(), S_OK);
  site->Close();
  site->Release();
  DestroyWindow(container);
  pgr::ui::PumpMessages();
}

TEST_F(InfoWindowTest, ClosesWhenTheConnectionNeedsTheUserOrEndsTheWait) {
  struct Case {
    const char* event;
    std::function<void(Subscriber&)> fire;
    bool closes;
    bool byLogin;
  };
  EventParamRecord param;
  // Login requests the container answers itself: no built-in login dialog opens.
  EventParamRecord answered;
  answered.Handled = 1;
  // The error no container handled ends in the built-in box: clicked away.
  pgr::ui::testing::ModalAnswerer answerer;
  answerer.ExpectMessageBox(0, pgr::ui::testing::ModalAnswerer::EndWith(IDOK), pgr::ui::testing::Times::kAnyNumber);
  const Case cases[] = {
      {"password request", [&](Subscriber& s) { s.OnLoginPassword(0, &answered, nullptr); }, true, true},
      {"access-control request", [&](Subscriber& s) { s.OnLoginNimbaraAccessControl(0, &param, nullptr); }, true,
       true},
      {"directory request", [&](Subscriber& s) { s.OnLoginLdap(0, &answered); }, true, true},
      {"RSA request", [&](Subscriber& s) { s.OnLoginRsa(0, 0, &answered); }, true, true},
      {"session started", [](Subscriber& s) { s.OnSessionStarted(1); }, true, false},
      {"login failed", [](Subscriber& s) { s.OnLoginFailed(24); }, true, false},
      {"connection lost", [](Subscriber& s) { s.OnConnectionLost(); }, true, false},
      {"error message", [&](Subscriber& s) { s.OnErrorMsg(2017, u"no encryption", &param); }, true, false},
      {"a failed connect", [](Subscriber& s) { s.OnConnectPost(0); }, true, false},
      {"a failed begin", [](Subscriber& s) { s.OnBeginSessionPost(1, 0); }, true, false},
      {"a good connect", [](Subscriber& s) { s.OnConnectPost(-1); }, false, false},
      {"a good begin", [](Subscriber& s) { s.OnBeginSessionPost(1, -1); }, false, false},
      {"a start of the connection", [](Subscriber& s) { s.OnConnectPre(); }, false, false},
      {"the Host's screen size", [](Subscriber& s) { s.OnHostScreenSizeInfo(800, 600); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    root_.OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
    const HWND window = Shown();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(ui_.LoginInterrupted()) << "cleared by the information event";
    c.fire(root_);
    EXPECT_EQ(!IsWindow(window), c.closes);
    EXPECT_EQ(!ui_.InfoWindowUp(), c.closes);
    EXPECT_EQ(ui_.LoginInterrupted(), c.byLogin);
  }
}

TEST_F(InfoWindowTest, TheUserCannotCloseIt) {
  EventParamRecord param;
  root_.OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  const HWND window = Shown();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_SYSMENU, 0) << "no close box";
  SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  PostMessageW(window, WM_CLOSE, 0, 0);
  pgr::ui::PumpMessages();
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(ui_.InfoWindowUp());
  EXPECT_FALSE(ui_.LoginInterrupted());
  // The connection's events still end it.
  root_.OnSessionStarted(QRavix::SessionType_RemoteControl);
  EXPECT_FALSE(ui_.InfoWindowUp());
}

TEST_F(InfoWindowTest, ShowsTheInformationTextsNoContainerHandled) {
  EventParamRecord param;
  root_.OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  const HWND window = Shown();
  ASSERT_NE(window, nullptr);
  root_.OnInfoMsg(2020, u"Opening TCP...", &param);
  EXPECT_EQ(Text(window, IDC_INFO_STATUS), u"Opening TCP...");
  EventParamRecord handled;
  handled.Handled = 1;
  root_.OnInfoMsg(2021, u"Opened TCP OK", &handled);
  EXPECT_EQ(Text(window, IDC_INFO_STATUS), u"Opening TCP...") << "a container showed it";
  root_.OnInfoMsg(2021, nullptr, &param);
  EXPECT_EQ(Text(window, IDC_INFO_STATUS), u"");
  pgr::test::SaveScreen(pgr::ui::WidgetOf(window), "control_info_window_message");
  EXPECT_EQ(Message(msg::kInfoWindowClosing), u"Closing\u2026");
}

TEST_F(InfoWindowTest, FollowsALanguageChangeWhileUpUntilAnInformationTextTookTheFirstLine) {
  EventParamRecord param;
  root_.OnInfoWindow(QRavix::InfoWindowReason_Disconnecting, &param);
  const HWND window = Shown();
  ASSERT_NE(window, nullptr);
  StringTable::Instance().NotifyLanguage(1031);
  EXPECT_EQ(Text(window, IDC_INFO_STATUS), Message(msg::kInfoWindowDisconnecting));
  EXPECT_NE(Text(window, IDC_INFO_STATUS), u"Disconnecting");
  EXPECT_EQ(Text(window, IDC_INFO_WAIT), Message(msg::kInfoWindowPleaseWait));
  // A text of the engine stays through the next change.
  root_.OnInfoMsg(2020, u"Opening TCP...", &param);
  StringTable::Instance().NotifyLanguage(1033);
  EXPECT_EQ(Text(window, IDC_INFO_STATUS), u"Opening TCP...");
  EXPECT_EQ(Text(window, IDC_INFO_WAIT), u"Please wait\u2026");
}

TEST_F(InfoWindowTest, ShowsTheEnginesTextsAsPlainText) {
  EventParamRecord param;
  root_.OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  const HWND window = Shown();
  ASSERT_NE(window, nullptr);
  root_.OnInfoMsg(2020, u"<b>Host</b> &amp; <i>x</i>", &param);
  auto* label = dynamic_cast<QLabel*>(pgr::ui::WidgetOf(GetDlgItem(window, IDC_INFO_STATUS)));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), QStringLiteral("<b>Host</b> &amp; <i>x</i>"));
}

}  // namespace
