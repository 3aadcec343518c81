// The Guest application's web connects: the request factory their service requests go
// through, and what happens to a web connect and its line when the line ends - the line
// goes with its handler, and the web connect goes too unless it is kept for another
// attempt.
//
// The application runs no exec loop here: the test hands each event over on its own
// thread, as the exec thread would, and every event the application posts is dropped.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/lines/hosted_client.h"
#include "lib/lines/http_request.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/app/tests/counted_objects.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/handler_bases.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/webconnect.h"

namespace {

using namespace counted;

class RoadsApp : public KxAppGuest {
 public:
  ~RoadsApp() override {
    ClearLists();
    for (KxWebconnect* webconnect : GetWebconnects()) RemoveWebconnect(webconnect, false);
  }
  DWORD Open() override { return 0; }
  DWORD PostEvent(KxEvent* event) override {
    delete event;
    return event == nullptr ? 1 : 0;
  }
  void Hand(KxEvent* event) {
    ASSERT_NE(event, nullptr);
    if (!ProcessEvent(event)) delete event;
  }
};

// An application that keeps a connection-server web session, as the control's does.
class SessionApp : public RoadsApp {
 public:
  IKXHttpRequestFactory* GetCsWebSession() override { return &factory; }
  KxHttpRequestFactoryWin factory;
};

TEST(KxAppGuestRoads, WebConnectsSendTheirRequestsThroughTheApplicationsWebSession) {
  KxEnginePhonebookEntry entry;
  {
    RoadsApp app;
    std::unique_ptr<KxWebconnect> webconnect(app.CreateWebconnect(&entry));
    ASSERT_NE(webconnect, nullptr);
    EXPECT_EQ(webconnect->GetServiceClient().requestFactory, nullptr) << "no web session: requests stand alone";
  }
  SessionApp app;
  std::unique_ptr<KxWebconnect> webconnect(app.CreateWebconnect(&entry));
  ASSERT_NE(webconnect, nullptr);
  EXPECT_EQ(webconnect->GetServiceClient().requestFactory, &app.factory);
}

// A web connect's line is the web connect's, not in the application's list: its end (1003)
// must still free it, and the web connect goes with it unless either keep flag holds it.
TEST(KxAppGuestRoads, AWebConnectsLineThatEndedGoesAndTakesTheWebConnectUnlessKept) {
  struct Case {
    const char* name;
    int keep;  // -1 none, else the keep flag set
    bool listed;
    std::vector<std::string> expected;
  };
  // The line goes before its handler (it may still report to it).
  const std::vector<std::string> gone = {"line deleted", "handler deleted", "webconnect closed",
                                         "webconnect deleted"};
  const std::vector<std::string> lineOnly = {"line deleted", "handler deleted"};
  for (const Case& c : {Case{"not kept", -1, true, gone}, Case{"first keep flag", 0, true, lineOnly},
                        Case{"second keep flag", 1, true, lineOnly},
                        Case{"web connect no longer listed", -1, false, lineOnly}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    RoadsApp app;
    auto* webconnect = new CountedWebconnect(&log);
    if (c.keep >= 0) webconnect->SetKeep(c.keep, true);
    if (c.listed) app.AddWebconnect(webconnect);
    auto* line = new CountedLine(new CountedHandler(&log), &log);
    line->SetOwner(webconnect);
    line->SetKind(kx_connection_kind::kWebconnectLine);
    app.Hand(KxEvent::NewArgs(&app, kx_event::kConnectionClosedDelete, 0, 0, 0, KxEvent::Ref(line)));
    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(app.GetWebconnects().empty(), !(c.listed && c.keep >= 0));
    // A kept web connect stays listed for another attempt; the test is its last owner.
    if (!c.listed) delete webconnect;
    else if (c.keep >= 0) app.RemoveWebconnect(webconnect, true);
  }
}

// A direct line the application lists goes through the list; a line of another kind that
// nobody lists is left alone (it is not the application's to free).
TEST(KxAppGuestRoads, OnlyTheApplicationsOwnAndWebConnectLinesAreFreedOnTheirEnd) {
  std::vector<std::string> log;
  RoadsApp app;
  auto* listed = new CountedLine(new CountedHandler(&log), &log);
  listed->SetKind(kx_connection_kind::kTcpLine);
  app.AddConnection(listed);
  app.Hand(KxEvent::NewArgs(&app, kx_event::kConnectionClosedDelete, 0, 0, 0, KxEvent::Ref(listed)));
  EXPECT_EQ(log.size(), 2u);
  EXPECT_TRUE(app.GetConnections().empty());

  log.clear();
  CountedLine stranger(nullptr, &log);
  stranger.SetKind(kx_connection_kind::kGatewayLine);
  app.Hand(KxEvent::NewArgs(&app, kx_event::kConnectionClosedDelete, 0, 0, 0, KxEvent::Ref(&stranger)));
  EXPECT_TRUE(log.empty());
}

TEST(KxWebconnectOfferedHosts, ANegativeCountIsNone) {
  KxWebconnect webconnect;
  EXPECT_EQ(webconnect.GetOfferedHosts(), 0);
  for (const auto& [given, kept] : {std::pair{3, 3}, std::pair{-1, 0}, std::pair{0, 0}, std::pair{1, 1}}) {
    webconnect.SetOfferedHosts(given);
    EXPECT_EQ(webconnect.GetOfferedHosts(), kept) << given;
  }
  EXPECT_FALSE(webconnect.IsKept());
  webconnect.SetKeep(1, true);
  EXPECT_TRUE(webconnect.IsKept());
  EXPECT_FALSE(webconnect.GetKeep(0));
}

}  // namespace
