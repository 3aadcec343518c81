// The session driver's connection steps that are not the connection's open or loss: the
// line settings the engine learnt, taken into the properties in effect, and the start of
// a new connection's open, which closes the last connection's file manager window; and a
// gateway that found the Host, which the information window shows while it is up, and the
// window's return once a login answer went out after a login request took it away.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/message.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/ui_events.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/tests/container_site.h"

namespace {

using QRavix::X::Networker;

TEST(NetworkerLineSettings, TheEnginesLineSettingsBecomeThePropertiesInEffect) {
  struct Case {
    const char* name;
    Networker::LineSettings settings;
    LONG port, local;
    std::int16_t encapHttp, proxyHttp, encapTcp, proxyTcp;
    QRavix::OptString proxy;
    std::int16_t viaHttp;
  };
  Networker::LineSettings plain;
  plain.portNumber = 5405;
  plain.portLocal = 50123;
  Networker::LineSettings http;
  http.portNumber = 443;
  http.httpEncapHttp = 1;
  http.httpProxyHttp = 7;  // any non-zero byte is true
  http.httpProxyAddress = u"proxy.example:3128";
  http.hostedViaHttp = 1;
  Networker::LineSettings tcp;
  tcp.httpEncapTcp = 1;
  tcp.httpProxyTcp = 1;
  const std::vector<Case> cases = {
      {"plain TCP", plain, 5405, 50123, 0, 0, 0, 0, std::nullopt, 0},
      {"HTTP with a proxy", http, 443, -1, -1, -1, 0, 0, u"proxy.example:3128", 1},
      // No proxy now: the one before goes; ports of 0 read as unset.
      {"TCP encapsulated", tcp, -1, -1, 0, 0, -1, -1, std::nullopt, 0},
  };
  Networker driver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver.UpdateLineSettings(c.settings);
    const QRavix::ConnectionProperties& p = driver.m_Props;
    EXPECT_EQ(p.PortNumber, c.port);
    EXPECT_EQ(p.PortLocal, c.local);
    EXPECT_EQ(p.HttpEncapHttpFlag, c.encapHttp);
    EXPECT_EQ(p.HttpProxyHttpFlag, c.proxyHttp);
    EXPECT_EQ(p.HttpEncapTcpFlag, c.encapTcp);
    EXPECT_EQ(p.HttpProxyTcpFlag, c.proxyTcp);
    EXPECT_EQ(p.HttpProxyAddress, c.proxy);
    EXPECT_EQ(p.NimbaraViaHttp, c.viaHttp);
  }
  // The rest of the properties in effect stays as it was.
  driver.m_Props.HostAddress = u"host.example";
  driver.m_Props.CompressionLevel = 2;
  driver.UpdateLineSettings(plain);
  EXPECT_EQ(driver.m_Props.HostAddress, u"host.example");
  EXPECT_EQ(driver.m_Props.CompressionLevel, 2);
}

TEST(NetworkerLineSettings, ANewConnectionsOpenClosesTheLastFileManagerWindow) {
  EnsureGuiApplication();
  static bool closed = false;
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == WM_CLOSE) closed = true;
      return DefWindowProcW(h, m, w, l);
    };
    wc.lpszClassName = u"PgrNetworkerAttachedWindow";
    return RegisterClassW(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  HWND attached = CreateWindowExW(0, u"PgrNetworkerAttachedWindow", u"", WS_OVERLAPPEDWINDOW, 0, 0,
                                  100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(attached, nullptr);
  Networker driver;
  EXPECT_EQ(driver.OnConnectionOpenStart(), 0u) << "no window: nothing to close";
  driver.m_hAttachedWnd = attached;
  closed = false;
  EXPECT_EQ(driver.OnConnectionOpenStart(), 0u);
  pgr::ui::PumpMessages();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(IsWindow(attached)) << "the window's own close handling destroys it";
  driver.m_hAttachedWnd = nullptr;
  // A pending open of a connection that no gateway owns asks nothing of the application.
  EXPECT_EQ(driver.OnConnectionOpenPending(nullptr), 0u);
  const auto names = driver.CallNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "OnConnectionOpenStart"), 2);
}

// A control in place: the information window shows over the control's own window.
class InPlaceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    container_ = pgr::test::MakeTestContainer(10, 10, 400, 300, WS_OVERLAPPEDWINDOW);
    ASSERT_NO_FATAL_FAILURE(pgr::test::AttachFactoryControl(container_, &site_, &unknown_));
    ASSERT_EQ(site_->InPlaceActivate(RECT{10, 10, 330, 210}), S_OK);
    control_ = reinterpret_cast<CQRavixCtrl*>(GetWindowLongPtrW(site_->ControlWindow(), GWLP_USERDATA));
    ASSERT_NE(control_, nullptr);
  }
  void TearDown() override {
    if (unknown_ != nullptr) unknown_->Release();
    if (site_ != nullptr) {
      EXPECT_EQ(site_->Deactivate(), S_OK);
      site_->Close();
      site_->Release();
    }
    if (container_ != nullptr) DestroyWindow(container_);
    pgr::ui::PumpMessages();
  }

  HWND container_ = nullptr;
  pgr::ui::OleControlSite* site_ = nullptr;
  IUnknown* unknown_ = nullptr;
  CQRavixCtrl* control_ = nullptr;
};

// The information reasons the driver raised, once its tasks ran on the window's thread.
struct InfoReasons final : QRavix::UI::SubscriberBase {
  std::vector<LONG> seen;
  void OnInfoWindow(LONG reason, QRavix::UI::EventParamRecord*) override { seen.push_back(reason); }
};

class NetworkerInfoWindow : public InPlaceControl {};

TEST_F(NetworkerInfoWindow, AGatewayThatFoundTheHostIsShownWhileTheInformationWindowIsUp) {
  CQRavixCtrl* control = control_;
  Networker& driver = control->GetNetworker();
  // The connected information the driver raises, once its task ran on the window's thread.
  struct Connected final : QRavix::UI::SubscriberBase {
    int seen = 0;
    void OnInfoWindow(LONG reason, QRavix::UI::EventParamRecord*) override {
      seen += reason == QRavix::InfoWindowReason_Connected;
    }
  } connected;
  control->Chain().LateSet().Subscribe(&connected);
  auto connectedShown = [&] {
    pgr::ui::PumpMessages();
    return connected.seen;
  };
  QRavix::UI::EventParamRecord param;
  // Not up: nothing is posted.
  driver.GatewayOpened();
  EXPECT_EQ(connectedShown(), 0);
  EXPECT_EQ(driver.m_bKeepHandler, 1);
  // A connection's start no container handled brings the window up.
  control->Root().OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  ASSERT_TRUE(control->InfoWindowUp());
  driver.GatewayOpened();
  EXPECT_EQ(connectedShown(), 1);
  EXPECT_TRUE(control->InfoWindowUp()) << "the connected information shows in its place";
  // The session's start takes it down; a container that handles the next start keeps it
  // down, and nothing is posted.
  control->Root().OnSessionStarted(QRavix::SessionType_RemoteControl);
  EXPECT_FALSE(control->InfoWindowUp());
  QRavix::UI::EventParamRecord handled;
  handled.Handled = 1;
  control->Root().OnInfoWindow(QRavix::InfoWindowReason_Connecting, &handled);
  EXPECT_FALSE(control->InfoWindowUp());
  driver.GatewayOpened();
  EXPECT_EQ(connectedShown(), 1);
  // Up again, the return to idle takes it down.
  control->Root().OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  control->Root().OnSessionChanged(1, 0);
  EXPECT_FALSE(control->InfoWindowUp());

  control->Chain().LateSet().Unsubscribe(&connected);
}

// A login request takes the information window away; once the user's answer went to the
// Host, the window comes back while the connection is still being made - and only then.
TEST_F(NetworkerInfoWindow, ComesBackAfterTheLoginAnswerWhenALoginRequestTookItAway) {
  Networker& driver = control_->GetNetworker();
  InfoReasons reasons;
  control_->Chain().LateSet().Subscribe(&reasons);
  auto raised = [&] {
    pgr::ui::PumpMessages();
    return reasons.seen;
  };
  // No window was taken away: an answer raises nothing.
  driver.ReraiseInfoWindowAfterLogin();
  EXPECT_TRUE(raised().empty());

  QRavix::UI::EventParamRecord param;
  control_->Root().OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
  ASSERT_TRUE(control_->InfoWindowUp());
  QRavix::UI::EventParamRecord login;
  login.Handled = 1;  // the container answers the login itself
  QRavix::UI::LoginDataRecord data{};
  control_->Root().OnLoginPassword(0, &login, &data);
  ASSERT_FALSE(control_->InfoWindowUp()) << "the login request closes it";
  ASSERT_TRUE(control_->LoginInterrupted());
  reasons.seen.clear();

  driver.ReraiseInfoWindowAfterLogin();
  EXPECT_EQ(raised(), std::vector<LONG>{QRavix::InfoWindowReason_Connecting});
  EXPECT_TRUE(control_->InfoWindowUp());
  EXPECT_FALSE(control_->LoginInterrupted()) << "the information event clears it";
  // A second answer (asked again) finds nothing taken away.
  driver.ReraiseInfoWindowAfterLogin();
  EXPECT_EQ(raised().size(), 1u);
  control_->Chain().LateSet().Unsubscribe(&reasons);
}

}  // namespace
