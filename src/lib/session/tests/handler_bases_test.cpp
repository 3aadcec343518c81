// The default connection and session handlers: what each notice posts and reports, and
// what it asks of the session.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "lib/session/handler_bases.h"
#include "lib/session/tests/support/test_app.h"
#include "support/test_wait.h"

namespace {

using pgr::session_test::CallLog;
using pgr::session_test::FakeConnection;
using pgr::session_test::FakeSession;
using pgr::session_test::FakeWebconnect;
using pgr::session_test::TestApp;

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.StartLoop(); }

  // What reached the application, without the task events the test's own drain made.
  std::vector<TestApp::Detail> Posted() {
    EXPECT_TRUE(app_.Drain());
    std::vector<TestApp::Detail> posted;
    for (const auto& d : app_.Details()) {
      if (d.code != kx_event::kRunTask) posted.push_back(d);
    }
    return posted;
  }
  std::vector<std::u16string> ReportTexts() {
    EXPECT_TRUE(app_.Drain());
    std::vector<std::u16string> texts;
    for (const auto& r : app_.Reports()) {
      EXPECT_EQ(r.kind, 1u);
      texts.push_back(r.text);
    }
    return texts;
  }

  TestApp app_;
  CallLog log_;
};

TEST_F(HandlerTest, OpenOkPostsTheOpeningAndReportsTheRightText) {
  struct Case {
    bool listening;
    bool noPeer;
    std::u16string text;
  } cases[] = {
      {false, false, u"Connection line connected to host:1970 ok"},
      {false, true, u"Connection line connected ok"},
      {true, false, u"Connection line: host:1970 now connected."},
      {true, true, u"Connection line connected ok"},
  };
  KxHandlerConnection handler;
  EXPECT_STREQ(handler.GetClassName(), "KxHandlerConnection");
  for (const auto& c : cases) {
    FakeConnection connection(&handler, &log_);
    connection.SetDisplayName("line");
    connection.SetName("host:1970");
    connection.SetListening(c.listening);
    connection.noPeer = c.noPeer;
    handler.OnOpenOk(&connection);
    const auto posted = Posted();
    ASSERT_GE(posted.size(), 2u);
    const auto& opened = posted[posted.size() - 2];  // then the report
    EXPECT_EQ(opened.code, kx_event::kConnectionOpened);
    EXPECT_EQ(opened.param4, KxEvent::Ref(&connection));
    EXPECT_EQ(posted.back().code, kx_event::kProgressReport);
    EXPECT_EQ(ReportTexts().back(), c.text);
  }
}

TEST_F(HandlerTest, OpenErrorClosesTheConnectionUnlessAGatewayOwnsIt) {
  KxHandlerConnection handler;
  FakeConnection connection(&handler, &log_);
  connection.SetDisplayName("line");
  connection.SetName("host");
  connection.neverEnds = true;
  handler.OnOpenError(&connection, 61);
  auto posted = Posted();
  ASSERT_EQ(posted.size(), 3u);  // 1016, 1015 and the report
  EXPECT_EQ(posted[0].code, kx_event::kConnectionOpenFailed);
  EXPECT_EQ(posted[0].param1, 61u);
  EXPECT_EQ(posted[0].param4, KxEvent::Ref(&connection));
  EXPECT_EQ(posted[1].code, kx_event::kConnectionClose);
  EXPECT_EQ(posted[1].param4, KxEvent::Ref(&connection));
  EXPECT_EQ(ReportTexts().back(), u"Connection line could not find host");
  // 1015 started the connection's close thread.
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return log_.Has("Close(post)"); }));

  // A gateway's line (any class name that starts "KxGateway"): reported, not closed.
  struct GatewayKind : KxGateway {
    const char* GetClassName() const override { return "KxGatewayX"; }
  } gateway;
  for (bool listening : {false, true}) {
    FakeConnection line(&handler, &log_);
    line.SetDisplayName("gw");
    line.SetName("far");
    line.SetOwner(&gateway);
    line.SetListening(listening);
    const auto before = Posted().size();
    handler.OnOpenError(&line, 3);
    posted = Posted();
    ASSERT_EQ(posted.size(), before + 1);
    EXPECT_EQ(posted.back().code, kx_event::kProgressReport);
    EXPECT_EQ(ReportTexts().back(),
              listening ? u"Connection gw failed" : u"Connection gw could not find far");
  }
  // Another owner does not stop the close.
  FakeWebconnect webconnect(&log_);
  FakeConnection webLine(&handler, &log_);
  webLine.SetOwner(&webconnect);
  webLine.noPeer = true;
  webLine.neverEnds = true;
  const auto before = Posted().size();
  handler.OnOpenError(&webLine, 4);
  EXPECT_EQ(Posted().size(), before + 3);
  EXPECT_EQ(ReportTexts().back().substr(0, 11), u"Connection ");
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    int closes = 0;
    for (const auto& call : log_.Calls()) closes += call == "Close(post)";
    return closes == 2;
  }));
}

TEST_F(HandlerTest, ClosedReportsAndLostIsQuiet) {
  KxHandlerConnection handler;
  FakeConnection connection(&handler, &log_);
  connection.SetDisplayName("line");
  EXPECT_EQ(handler.OnClosed(&connection), 0);
  EXPECT_EQ(handler.OnLost(&connection), 0);
  handler.OnProxyEvent(nullptr, &connection);
  const auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(ReportTexts(), (std::vector<std::u16string>{u"Connection line closed ok"}));
}

TEST_F(HandlerTest, ServerAndGatewayHandlersPostTheirEventFirst) {
  KxHandlerConnectionCs server;
  KxHandlerConnectionGateway gatewayHandler;
  EXPECT_STREQ(server.GetClassName(), "KxHandlerConnectionCs");
  EXPECT_STREQ(gatewayHandler.GetClassName(), "KxHandlerConnection");
  FakeWebconnect owner(&log_);
  struct Case {
    KxHandlerConnection* handler;
    int notice;  // 0 open ok, 1 open error, 2 closed, 3 lost
    std::uint32_t first;
    bool ownerInParam4;
    std::vector<std::uint32_t> then;
  } cases[] = {
      {&server, 0, kx_event::kCsOpened, true, {kx_event::kConnectionOpened, 4}},
      {&server, 1, kx_event::kCsOpenError, true,
       {kx_event::kConnectionOpenFailed, kx_event::kConnectionClose, 4}},
      {&server, 2, kx_event::kCsClosed, false, {4}},
      {&server, 3, kx_event::kCsLost, false, {}},
      {&gatewayHandler, 0, kx_event::kGatewayLineOpened, true, {kx_event::kConnectionOpened, 4}},
      {&gatewayHandler, 1, kx_event::kGatewayOpenError, false,
       {kx_event::kConnectionOpenFailed, kx_event::kConnectionClose, 4}},
      {&gatewayHandler, 2, kx_event::kGatewayClosed, false, {4}},
      {&gatewayHandler, 3, kx_event::kGatewayLost, false, {}},
  };
  for (const auto& c : cases) {
    CallLog caseLog;
    FakeConnection connection(c.handler, &caseLog);
    connection.SetOwner(&owner);
    connection.neverEnds = true;
    const std::size_t before = Posted().size();
    switch (c.notice) {
      case 0: c.handler->OnOpenOk(&connection); break;
      case 1: c.handler->OnOpenError(&connection, 9); break;
      case 2: EXPECT_EQ(c.handler->OnClosed(&connection), 0); break;
      default: EXPECT_EQ(c.handler->OnLost(&connection), 0); break;
    }
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), before + 1 + c.then.size()) << c.first;
    EXPECT_EQ(posted[before].code, c.first);
    EXPECT_EQ(posted[before].param4, c.ownerInParam4 ? KxEvent::Ref(&owner) : 0u) << c.first;
    EXPECT_EQ(posted[before].object, nullptr);
    for (std::size_t i = 0; i < c.then.size(); ++i) {
      EXPECT_EQ(posted[before + 1 + i].code, c.then[i]) << c.first;
    }
    // 1015 starts the close thread, which works on this connection: let it finish here.
    if (c.notice == 1) {
      ASSERT_TRUE(pgr::test::WaitUntil([&] { return caseLog.Has("Close(post)"); }));
    }
  }
}

TEST_F(HandlerTest, SessionHandlerDefaults) {
  KxHandlerSession handler;
  EXPECT_STREQ(handler.GetClassName(), "KxHandlerSession");
  // The exec thread writes to the debug trace too: keep only the handler's lines, and keep
  // the sink alive, since that thread may still be inside it when it is taken away.
  static struct Recorder : KxDebugSink {
    void Text(const char* text) override {
      std::lock_guard<std::mutex> hold(lock);
      if (std::string(text).find("KxHandlerSession") != std::string::npos) texts.emplace_back(text);
    }
    std::mutex lock;
    std::vector<std::string> texts;
  } debug;
  {
    std::lock_guard<std::mutex> hold(debug.lock);
    debug.texts.clear();
  }
  KxDebugSink* before = KxSetDebugSink(&debug);

  using Notice = std::int32_t (KxHandlerSession::*)(KxSession*, std::uint32_t);
  struct Case {
    Notice notice;
    std::uint32_t code;
    bool closes;
  } cases[] = {
      {&KxHandlerSession::OnOpenError, 10, false},   {&KxHandlerSession::OnOpenError, 11, true},
      {&KxHandlerSession::OnReceiveError, 10, false}, {&KxHandlerSession::OnReceiveError, 0, true},
      {&KxHandlerSession::OnStreamError, 10, false},  {&KxHandlerSession::OnStreamError, 5, true},
      {&KxHandlerSession::OnSendError, 5, false},     {&KxHandlerSession::OnHangupError, 5, false},
  };
  for (const auto& c : cases) {
    CallLog log;
    FakeSession session(&handler, nullptr, &log);
    session.neverEnds = true;
    EXPECT_EQ((handler.*c.notice)(&session, c.code), 0);
    EXPECT_EQ(log.Has("Session.Close(post)"), c.closes) << c.code;
  }

  CallLog log;
  FakeSession session(&handler, nullptr, &log);
  EXPECT_EQ(handler.OnOpenOk(&session), 0);
  EXPECT_EQ(handler.OnReceiveOk(&session), 0);
  EXPECT_EQ(handler.OnSendOk(&session), 0);
  EXPECT_EQ(handler.OnHangupOk(&session), 0);
  EXPECT_EQ(handler.OnStreamOk(&session), 0);
  EXPECT_EQ(log.Calls(), (std::vector<std::string>{"ResolveLineData", "Receive", "Receive"}));
  KxSetDebugSink(before);
  // The sessions trace their own life too; the handler writes its one line.
  std::lock_guard<std::mutex> hold(debug.lock);
  EXPECT_EQ(std::count(debug.texts.begin(), debug.texts.end(),
                       std::string("\r\nKxHandlerSession::OnReceiveOk()>Receive()...\n")),
            1);
}

}  // namespace
