// The session driver's connection steps that are not the connection's open or loss: the
// line settings the engine learnt, taken into the properties in effect, and the start of
// a new connection's open, which closes the last connection's file manager window; and a
// gateway that found the Host, which the information window shows while it is up.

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
#include "products/control/engine/tests/gui_application.h"
#include "products/control/networker.h"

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

TEST(NetworkerLineSettings, AGatewayThatFoundTheHostIsShownWhileTheInformationWindowIsUp) {
  EnsureGuiApplication();
  // The information window shows over the control's own window: a control in place.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"PgrLineSettingsContainer";
    return RegisterClassW(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  HWND container = CreateWindowExW(0, u"PgrLineSettingsContainer", u"Container", WS_OVERLAPPEDWINDOW, 10, 10,
                                   400, 300, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(container, nullptr);
  pgr::ui::OleControlSite* site = pgr::ui::OleControlSite::Create(container);
  ASSERT_NE(site, nullptr);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(CreateSabrelControl(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  ASSERT_EQ(site->Attach(unknown), S_OK);
  ASSERT_EQ(site->InPlaceActivate(RECT{10, 10, 330, 210}), S_OK);
  auto* control = reinterpret_cast<CQRavixCtrl*>(GetWindowLongPtrW(site->ControlWindow(), GWLP_USERDATA));
  ASSERT_NE(control, nullptr);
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
  unknown->Release();
  EXPECT_EQ(site->Deactivate(), S_OK);
  site->Close();
  site->Release();
  DestroyWindow(container);
  pgr::ui::PumpMessages();
}

}  // namespace
