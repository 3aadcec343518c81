// Connecting as the operator does: the main window is asked to connect to a phonebook entry
// (as a pane or the command line asks it), logs on with what the entry stores or what the
// operator types in the logon dialog, and shows the Host's screen in a remote-control window
// sized to it; keys typed there reach the Host, and closing the window ends the session.

#include "guest_connect_fixture.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <sstream>

#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/framework/dlg_wait.h"
#include "products/winnt/guest/shell/sabrel_helper.h"
#include "support/ui_screens.h"

namespace guest_connect {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr char kPassword[] = "Sesame-0pen!";

std::string PasswordHostScript(const fs::path& framebuffer) {
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTC\n"
         << "secret @pw " << kPassword << "\n"
         << "set timeout ms=60000\n"
            // The Host answers late, so that the operator sees the connection's wait window.
            "set delay step=8 ms=1500\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n"
            "expect checkpw password=@pw\nsend pwanswer result=0\n"
            "expect rccontrol skip\n"
         << "send screen scene=desktop bits=32 width=" << kWidth << " height=" << kHeight
         << " save=" << framebuffer.string() << "\n"
         << "expect rcinput ms=2500 keys=23A31797 held=0\n"
            "expect hangup\n";
  return script.str();
}

TEST_F(GuestConnectTest, AStoredPasswordOpensTheHostsScreenInAWindowSizedToIt) {
  const fs::path framebuffer = folder_ / "screen.ppm";
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(PasswordHostScript(framebuffer), &first)) << first;
  AddTcpProfile("E2E TCP", host.port());
  const std::string entry = WriteEntry("Office PC", "127.0.0.1", "E2E TCP", u"",
                                       std::u16string(kPassword, kPassword + sizeof kPassword - 1));

  pgr::ui::testing::ModalAnswerer answers;
  ASSERT_TRUE(frame_->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr,
                              Utf8Text(entry), nullptr, nullptr, false, nullptr));
  ASSERT_EQ(frame_->Connections().size(), 1u);
  // While the Host has not answered, the wait window tells the operator.
  ASSERT_TRUE(Pump([&] {
    TGuestConnectionListItem* record = frame_->Connections().empty() ? nullptr : frame_->Connections()[0].get();
    return record != nullptr && record->waitWindow != nullptr && record->waitWindow->IsWindowVisible();
  })) << "no wait window";
  pgr::test::SaveScreen(pgr::ui::WidgetOf(frame_->Connections()[0]->waitWindow->GetSafeHwnd()),
                        "guest_connect_wait");
  ASSERT_TRUE(Pump([&] { return RemoteFrameShown(); })) << DescribeWindow() << "\n" << host.Transcript();
  CFrmRemoteControl* window = RemoteFrame();
  CISabrel* control = window->GetControl();
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(Pump([&] { return host.WaitFor("send screen", 5); })) << host.Transcript();

  // The control's window covers the Host's screen exactly.
  ASSERT_TRUE(Pump([&] {
    CRect client;
    control->GetClientRect(&client);
    return client.Width() == kWidth && client.Height() == kHeight;
  })) << "the window was not sized to the Host";
  QWidget* widget = pgr::ui::WidgetOf(control->GetSafeHwnd());
  ASSERT_NE(widget, nullptr);
  QImage truth(QString::fromStdString(framebuffer.string()));
  ASSERT_FALSE(truth.isNull());
  ASSERT_TRUE(Pump([&] {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB888) ==
           truth.convertToFormat(QImage::Format_RGB888);
  })) << "the window does not show the Host's framebuffer";
  pgr::test::SaveScreen(window->GetSafeHwnd() != nullptr ? pgr::ui::WidgetOf(window->GetSafeHwnd())
                                                          : widget,
                        "guest_connect_password");
  // On a display, the screen as the operator sees it: the Host's picture where the
  // control's window is, nothing lying over it.
  pgr::test::SaveWholeScreen("guest_connect_password_screen");
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    const QPoint corner = widget->mapToGlobal(QPoint(0, 0));
    EXPECT_TRUE(Pump([&] {
      const QImage seen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, corner.x(), corner.y(), kWidth, kHeight)
                              .toImage()
                              .convertToFormat(QImage::Format_RGB888);
      return seen == truth.convertToFormat(QImage::Format_RGB888);
    }, 20s)) << "the screen does not show the Host's picture where the window is";
  }

  // Typing in the window reaches the Host's keyboard.
  ::SetFocus(control->GetSafeHwnd());
  QTest::keyClick(widget, Qt::Key_H, Qt::NoModifier);
  QTest::keyClick(widget, Qt::Key_I, Qt::NoModifier);
  EXPECT_TRUE(Pump([&] { return host.WaitFor("expect rcinput: matched", 5); }, 20s)) << host.Transcript();

  // Closing the window ends the session and, with it, the connection.
  window->PostMessage(WM_CLOSE);
  EXPECT_TRUE(Pump([&] { return frame_->Connections().empty(); })) << host.Transcript();
  EXPECT_EQ(host.Finish(20000), 0) << host.Transcript();

  // The session's events in their order, as the Host's side of the session checks them.
  const std::vector<std::string> expected = {"OnConnectPost 1", "OnBeginSessionPost 1 1",
                                             "OnSessionStarted 1", "OnEndSessionPost 1"};
  EXPECT_EQ(frame_->EventsAmong({"OnConnectPost", "OnBeginSessionPost", "OnSessionStarted",
                                 "OnEndSessionPost", "OnEndedByHost", "OnConnectionLost",
                                 "OnLoginFailed"}),
            expected);
}

}  // namespace
}  // namespace guest_connect
