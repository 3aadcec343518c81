// Where the engine reaches the session driver during a connection's open: the settings the
// line really used become the driver's properties in effect, and an attempt through a
// gateway or the hosted service that ended before the Host leaves its line's fate to the
// driver: the gateway's line is closed, a web connect with another way kept is taken over
// by the next attempt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/remotecontrol/app/app_guest.h"
#include "lib/session/connection.h"
#include "lib/session/engine_events.h"
#include "lib/session/gateway.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/webconnect.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/connect_face.h"

namespace {

class ListlessRavix : public KxAppRavix {
 public:
  ~ListlessRavix() override { ClearLists(); }
};

class OwnedLine : public KxConnection {
 public:
  OwnedLine() : KxConnection(nullptr) {}
  bool HasNoPeer() override { return false; }
  bool HasPeer() override { return true; }
};

// The events queued on the application, taken off it.
std::vector<KxEvent*> TakeQueued(ListlessRavix& app) {
  std::vector<KxEvent*> events;
  while (app.QueueX().GetCount() > 0) {
    if (KxEvent* event = app.QueueX().Get(0)) events.push_back(event);
  }
  return events;
}

TEST(NetworkerEngineCalls, TheSettingsALineUsedBecomeThePropertiesInEffect) {
  ListlessRavix app;
  KxEnginePhonebookEntry direct, hosted;
  direct.SetProfile(KxString("LAN (TCP)", true));
  hosted.SetProfile(KxString("Nimbara", true));
  CQRavixCtrl control;
  QRavix::X::Networker& driver = control.GetNetworker();
  app.RegisterControl(&direct, &control);

  struct Case {
    const char* name;
    KxEnginePhonebookEntry* entry;
    WORD remote, local;
    bool httpIsHttp, httpUseProxy, tcpIsHttp, tcpUseProxy, usedHttp;
    const char* proxy;
    // What the properties in effect then say.
    LONG port, portLocal;
    std::int16_t encapHttp, proxyHttp, encapTcp, proxyTcp, viaHttp;
    QRavix::OptString proxyAddress;
  };
  const std::vector<Case> cases = {
      {"a TCP line through a proxy", &direct, 5405, 0, true, true, false, false, true,
       "proxy.example:3128", 5405, -1, -1, -1, 0, 0, 0, u"proxy.example:3128"},
      // No proxy used this time: the one before goes; the hosted flag stays as it was.
      {"a plain TCP line", &direct, 1970, 40000, false, false, true, true, false, "", 1970,
       40000, 0, 0, -1, -1, 0, std::nullopt},
      {"the hosted service over HTTP", &hosted, 443, 0, true, false, true, false, true, "", 443,
       -1, -1, 0, -1, 0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.RegisterControl(c.entry, &control);
    KxConnectSettings settings;
    settings.remotePort = c.remote;
    settings.localPort = c.local;
    settings.httpIsHttp = c.httpIsHttp;
    settings.httpUseProxy = c.httpUseProxy;
    settings.tcpIsHttp = c.tcpIsHttp;
    settings.tcpUseProxy = c.tcpUseProxy;
    settings.usedHttp = c.usedHttp;
    settings.proxyAddress.SetUtf8(c.proxy);
    ASSERT_EQ(app.OnConnectSettingsUsed(c.entry, &settings), 0u);
    const QRavix::ConnectionProperties& p = driver.m_Props;
    EXPECT_EQ(p.PortNumber, c.port);
    EXPECT_EQ(p.PortLocal, c.portLocal);
    EXPECT_EQ(p.HttpEncapHttpFlag, c.encapHttp);
    EXPECT_EQ(p.HttpProxyHttpFlag, c.proxyHttp);
    EXPECT_EQ(p.HttpEncapTcpFlag, c.encapTcp);
    EXPECT_EQ(p.HttpProxyTcpFlag, c.proxyTcp);
    EXPECT_EQ(p.NimbaraViaHttp, c.viaHttp);
    EXPECT_EQ(p.HttpProxyAddress, c.proxyAddress);
    app.UnregisterControl(c.entry);
  }

  // An entry without a control changes nothing anywhere.
  const QRavix::ConnectionProperties before = driver.m_Props;
  KxConnectSettings other;
  other.remotePort = 80;
  EXPECT_EQ(app.OnConnectSettingsUsed(&direct, &other), 1u);
  EXPECT_EQ(driver.m_Props.PortNumber, before.PortNumber);
  QRavix::X::ForgetConnectFace(control);
}

TEST(NetworkerEngineCalls, AGatewaysLineIsHandedToTheApplicationToClose) {
  ListlessRavix app;
  CQRavixCtrl control;
  QRavix::X::Networker& driver = control.GetNetworker();
  KxGateway gateway;
  OwnedLine line, plain;
  line.SetOwner(&gateway);
  TakeQueued(app);
  EXPECT_EQ(driver.OnConnectionOpenPending(&line), 0u);
  EXPECT_EQ(driver.OnConnectionOpenPending(&plain), 0u) << "a line of nobody's is not touched";
  EXPECT_EQ(driver.OnConnectionOpenPending(nullptr), 0u);
  const std::vector<KxEvent*> events = TakeQueued(app);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->code, kx_event::kConnectionClose);
  EXPECT_EQ(events[0]->param4, KxEvent::Ref(&line));
  for (KxEvent* event : events) delete event;
  EXPECT_EQ(driver.m_pPendingRedirect, nullptr);
}

TEST(NetworkerEngineCalls, AWebConnectWithAnotherWayKeptIsTakenOverOnceByTheNextAttempt) {
  ListlessRavix app;
  KxEnginePhonebookEntry entry;
  CQRavixCtrl control;
  QRavix::X::Networker& driver = control.GetNetworker();
  app.RegisterControl(&entry, &control);
  struct Case {
    const char* name;
    bool listed, keepTcp, keepHttp;
    // After the step (the attempt went over TCP): the flags, and whether it is kept.
    bool tcpAfter, httpAfter, remembered;
  };
  const std::vector<Case> cases = {
      {"only the way just tried was kept", true, true, false, false, false, false},
      {"HTTP is still to try", true, true, true, false, true, true},
      {"HTTP alone was kept", true, false, true, false, true, true},
      {"nothing kept", true, false, false, false, false, false},
      {"one the application no longer lists", false, true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* web = new KxWebconnect;
    web->SetKeep(KxWebconnect::kTcp, c.keepTcp);
    web->SetKeep(KxWebconnect::kHttp, c.keepHttp);
    if (c.listed) app.AddWebconnect(web);
    OwnedLine line;
    line.SetOwner(web);
    EXPECT_EQ(driver.OnConnectionOpenPending(&line), 0u);
    EXPECT_EQ(web->GetKeep(KxWebconnect::kTcp), c.tcpAfter);
    EXPECT_EQ(web->GetKeep(KxWebconnect::kHttp), c.httpAfter);
    EXPECT_EQ(driver.m_pPendingRedirect, c.remembered ? web : nullptr);
    // The next attempt's session start asks for it: handed over once.
    EXPECT_EQ(app.GetOpenWebconnect(&entry), c.remembered ? web : nullptr);
    EXPECT_EQ(app.GetOpenWebconnect(&entry), nullptr);
    if (c.listed) {
      app.RemoveWebconnect(web, true);
    } else {
      delete web;
    }
  }

  // Remembered, but the application let it go before the next attempt: nothing is handed.
  auto* gone = new KxWebconnect;
  gone->SetKeep(KxWebconnect::kHttp, true);
  app.AddWebconnect(gone);
  OwnedLine line;
  line.SetOwner(gone);
  driver.OnConnectionOpenPending(&line);
  ASSERT_EQ(driver.m_pPendingRedirect, gone);
  app.RemoveWebconnect(gone, true);
  EXPECT_EQ(app.GetOpenWebconnect(&entry), nullptr);
  EXPECT_EQ(driver.m_pPendingRedirect, nullptr);
  QRavix::X::ForgetConnectFace(control);
}

}  // namespace
