// The gateway connection: what Open makes, takes and wires together (and what it refuses
// before touching anything), and how Close and DeleteSessionClient end a session by its
// state: deleted at once when never opened or closed, closed on its own thread when live,
// left to a close already under way. No transport: a gateway address the line cannot
// make into a target fails the line's open at once, after everything was attached.

#include "lib/session/gateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/base/qtl_trace.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/handler_bases.h"
#include "session_trace.h"
#include "support/test_wait.h"
#include "test_app.h"

namespace pgr::session_test {
namespace {

using pgr::test::WaitUntil;

class TraceTap {
 public:
  TraceTap() {
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_trace.clear();
    previous_ = pgr::base::SetTraceSink(CollectTrace);
  }
  ~TraceTap() { pgr::base::SetTraceSink(previous_); }
  std::string Text() {
    std::lock_guard<std::mutex> hold(g_traceLock);
    return g_trace;
  }
  std::size_t Count(const std::string& what) {
    const std::string text = Text();
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  }

 private:
  pgr::base::TraceSink previous_ = nullptr;
};

// A client session whose status the test sets and whose close answers what the test says
// (the base's close when nothing is said), recording each close and its thread.
class ScriptedSession : public KxSessionSingleClient {
 public:
  ScriptedSession(CallLog* log, std::atomic<int>* deaths)
      : KxSessionSingleClient(nullptr, nullptr), log_(log), deaths_(deaths) {}
  ~ScriptedSession() override { ++*deaths_; }
  DWORD Close(bool post) override {
    // Kept outside: the session may be gone when the test looks.
    if (closeThread != nullptr) *closeThread = std::this_thread::get_id();
    log_->Add(post ? "Session.Close(post)" : "Session.Close");
    if (answer) return *answer;
    return KxSession::Close(post);
  }
  // From new to `status` (2 open, 1036 closed).
  void Become(std::int32_t status) { RaiseStatus(1, status); }
  // Lets a test delete the session without a close on its way out.
  void Finish() { RaiseStatus(kx_session_status::kClosed, kx_session_status::kClosed); }
  std::optional<DWORD> answer;
  std::thread::id* closeThread = nullptr;

 private:
  CallLog* log_;
  std::atomic<int>* deaths_;
};

class CountedClientHandler : public KxHandlerSessionClient {
 public:
  explicit CountedClientHandler(std::atomic<int>* deaths) : deaths_(deaths) {}
  ~CountedClientHandler() override { ++*deaths_; }

 private:
  std::atomic<int>* deaths_;
};

// A gateway whose factories count their calls and hand out what the test prepared (the
// base's objects when nothing was prepared).
class CountingGateway : public KxGateway {
 public:
  KxConnectionLineTcp* CreateLine() override {
    ++lines;
    return noLine ? nullptr : KxGateway::CreateLine();
  }
  KxHandlerConnection* CreateLineHandler() override {
    ++lineHandlers;
    return lineHandler != nullptr ? lineHandler : KxGateway::CreateLineHandler();
  }
  KxSessionSingleClient* CreateSession() override {
    ++sessions;
    return session;
  }
  KxHandlerSessionClient* CreateSessionHandler() override {
    ++sessionHandlers;
    return sessionHandler;
  }
  int Made() const { return lines + lineHandlers + sessions + sessionHandlers; }

  bool noLine = false;
  KxHandlerConnection* lineHandler = nullptr;
  KxSessionSingleClient* session = nullptr;
  KxHandlerSessionClient* sessionHandler = nullptr;
  int lines = 0;
  int lineHandlers = 0;
  int sessions = 0;
  int sessionHandlers = 0;
};

// A gateway address the line refuses before it opens anything.
constexpr const char* kNoTarget = "gateway.example:notaport";

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.SetMyName("GUEST-7"); }

  // Everything a test made that the gateway does not own goes at the end.
  void TearDown() override {
    if (line_ != nullptr) {
      KxHandlerConnection* handler = line_->GetHandler();
      delete line_;
      delete handler;
    }
  }

  TestApp app_;
  CallLog log_;
  std::atomic<int> sessionDeaths_{0};
  std::atomic<int> handlerDeaths_{0};
  KxConnectionLineTcp* line_ = nullptr;
};

TEST_F(GatewayTest, OpenWithoutAGatewayAddressMakesAndTouchesNothing) {
  for (const char* address : {static_cast<const char*>(nullptr), ""}) {
    for (bool lineGiven : {true, false}) {
      CountingGateway gateway;
      KxConnectionLineTcp line(nullptr);
      EXPECT_EQ(gateway.Open(lineGiven ? &line : nullptr, address, "host.example", nullptr,
                             nullptr, nullptr),
                1u);
      EXPECT_EQ(gateway.Made(), 0);
      EXPECT_EQ(gateway.GetLine(), nullptr);
      EXPECT_EQ(gateway.GetSession(), nullptr);
      EXPECT_EQ(line.GetOwner(), nullptr);
      EXPECT_TRUE(gateway.GetGatewayAddress().IsEmpty());
    }
  }
}

TEST_F(GatewayTest, OpenWithoutALineToBeHadAttachesNothing) {
  CountingGateway gateway;
  gateway.noLine = true;
  EXPECT_EQ(gateway.Open(nullptr, "gateway.example", nullptr, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(gateway.lines, 1);
  EXPECT_EQ(gateway.lineHandlers + gateway.sessions + gateway.sessionHandlers, 0);
  EXPECT_EQ(gateway.GetLine(), nullptr);
  EXPECT_TRUE(gateway.GetGatewayAddress().IsEmpty());
}

TEST_F(GatewayTest, OpenWithoutASessionToBeHadDoesNotOpenTheLine) {
  CountingGateway gateway;  // its session factory gives none
  KxConnectionLineTcp line(nullptr);
  EXPECT_EQ(gateway.Open(&line, "127.0.0.1:1", nullptr, nullptr, new KxHandlerConnection(),
                         nullptr),
            1u);
  EXPECT_EQ(gateway.sessions, 1);
  EXPECT_EQ(gateway.sessionHandlers, 0);
  EXPECT_EQ(line.GetStatus(), kx_connection_status::kIdle);
  EXPECT_EQ(gateway.GetLine(), &line);
  delete line.GetHandler();
}

TEST_F(GatewayTest, OpenMakesWhatItIsNotGivenAndWiresItTogether) {
  CountingGateway gateway;
  auto* session = new ScriptedSession(&log_, &sessionDeaths_);
  auto* handler = new CountedClientHandler(&handlerDeaths_);
  gateway.session = session;
  gateway.sessionHandler = handler;

  // The line's own open fails (its address is no target): the failure is the gateway's,
  // and everything stays attached for Close.
  EXPECT_EQ(gateway.Open(nullptr, kNoTarget, nullptr, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(gateway.lines, 1);
  EXPECT_EQ(gateway.lineHandlers, 1);
  EXPECT_EQ(gateway.sessions, 1);
  EXPECT_EQ(gateway.sessionHandlers, 1);

  line_ = gateway.GetLine();
  ASSERT_NE(line_, nullptr);
  EXPECT_EQ(line_->GetRemotePort(), KxGateway::kGatewayPort);
  EXPECT_EQ(line_->GetOwner(), &gateway);
  ASSERT_NE(line_->GetHandler(), nullptr);
  EXPECT_STREQ(line_->GetHandler()->GetClassName(), "KxHandlerConnection");
  EXPECT_EQ(gateway.GetSession(), session);
  EXPECT_EQ(session->GetOwnerObject(), &gateway);
  EXPECT_EQ(session->GetConnection(), line_);
  EXPECT_EQ(session->GetHandler(), handler);
  EXPECT_STREQ(session->GetMyName(), "GUEST-7");
  EXPECT_EQ(session->GetDispatchCode(), KxGateway::kGatewayTargetKind);
  // Without a Host address the gateway is the Host.
  EXPECT_STREQ(gateway.GetHostAddress().GetUtf8(), kNoTarget);
  EXPECT_STREQ(gateway.GetGatewayAddress().GetUtf8(), kNoTarget);
  // The session is what the application asks for when the gateway's line is lost.
  EXPECT_EQ(gateway.GetSessionClient(), session);
  EXPECT_EQ(gateway.GetClientSession(), session);

  // Never opened: Close deletes the session and its handler, and leaves the line (the
  // gateway does not own it).
  EXPECT_EQ(gateway.Close(), 0u);
  EXPECT_EQ(sessionDeaths_.load(), 1);
  EXPECT_EQ(handlerDeaths_.load(), 1);
  EXPECT_EQ(gateway.GetSession(), nullptr);
  EXPECT_EQ(gateway.GetLine(), line_);
}

TEST_F(GatewayTest, OpenUsesWhatItIsGivenAndMakesNothing) {
  CountingGateway gateway;
  line_ = new KxConnectionLineTcp(nullptr);
  line_->SetRemotePort(5400);
  auto* lineHandler = new KxHandlerConnection();
  auto* session = new ScriptedSession(&log_, &sessionDeaths_);
  auto* handler = new CountedClientHandler(&handlerDeaths_);
  EXPECT_EQ(gateway.Open(line_, kNoTarget, "host.example", handler, lineHandler, session), 2u);
  EXPECT_EQ(gateway.Made(), 0);
  EXPECT_EQ(line_->GetHandler(), lineHandler);
  EXPECT_EQ(line_->GetRemotePort(), 5400);  // a given line keeps its port
  EXPECT_EQ(session->GetHandler(), handler);
  EXPECT_STREQ(gateway.GetHostAddress().GetUtf8(), "host.example");
  // The destructor deletes the session client, never the line.
  {
    CountingGateway other;
    other.Open(line_, kNoTarget, nullptr, nullptr, nullptr,
               new ScriptedSession(&log_, &sessionDeaths_));
  }
  delete lineHandler;  // replaced by the one the second gateway made
  EXPECT_EQ(sessionDeaths_.load(), 1);
  EXPECT_EQ(line_->GetStatus(), kx_connection_status::kIdle);
}

TEST_F(GatewayTest, TheDefaultFactoriesMakeTheGatewayKinds) {
  KxGateway gateway;
  KxConnectionLineTcp* line = gateway.CreateLine();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->GetRemotePort(), 1970);
  EXPECT_EQ(line->GetHandler(), nullptr);
  EXPECT_EQ(line->GetOwner(), nullptr);
  delete line;
  KxHandlerConnection* lineHandler = gateway.CreateLineHandler();
  ASSERT_NE(lineHandler, nullptr);
  EXPECT_STREQ(lineHandler->GetClassName(), "KxHandlerConnection");
  delete lineHandler;
  KxHandlerSessionClient* handler = gateway.CreateSessionHandler();
  ASSERT_NE(handler, nullptr);
  delete handler;
}

TEST_F(GatewayTest, OpenWithNothingGivenMakesTheGatewayKinds) {
  KxGateway gateway;
  EXPECT_EQ(gateway.Open(nullptr, kNoTarget, "host.example", nullptr, nullptr, nullptr), 2u);
  line_ = gateway.GetLine();
  ASSERT_NE(line_, nullptr);
  EXPECT_EQ(line_->GetRemotePort(), 1970);
  ASSERT_NE(line_->GetHandler(), nullptr);
  EXPECT_STREQ(line_->GetHandler()->GetClassName(), "KxHandlerConnection");
  KxSessionSingleClient* session = gateway.GetSession();
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(session->GetClassName(), "KxSessionSingleClientGateway");
  EXPECT_NE(session->GetHandler(), nullptr);
  EXPECT_EQ(session->GetDispatchCode(), 2);  // target kind 2
  EXPECT_EQ(session->GetConnection(), line_);
  EXPECT_EQ(session->GetOwnerObject(), &gateway);
  EXPECT_STREQ(session->GetMyName(), "GUEST-7");
  EXPECT_EQ(gateway.Close(), 0u);  // never opened: deleted here with its handler
  EXPECT_EQ(gateway.GetSession(), nullptr);
}

// ---- closing a session by its state ----

struct CloseCase {
  const char* name;
  std::int32_t status;          // 0 new, 2 open, 1036 closed
  std::optional<DWORD> answer;  // what the session's close answers
  const char* expectedClose;    // the close the session sees
  bool onItsOwnThread;
  int sessionDeaths;
  int handlerDeaths;
};

TEST_F(GatewayTest, CloseEndsTheSessionByItsState) {
  const CloseCase cases[] = {
      {"never opened", 0, std::nullopt, "Session.Close", false, 1, 1},
      {"closed", kx_session_status::kClosed, std::nullopt, "Session.Close", false, 1, 1},
      // A close of its own is under way: the session is left to it, only the handler goes.
      {"closing already", 0, DWORD{2}, "Session.Close", false, 0, 1},
      // Live: asked to close on its own thread and to report its end; nothing is deleted.
      {"open", 2, DWORD{0}, "Session.Close(post)", true, 0, 0},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CallLog log;
    std::atomic<int> sessionDeaths{0};
    std::atomic<int> handlerDeaths{0};
    CountingGateway gateway;
    auto* session = new ScriptedSession(&log, &sessionDeaths);
    auto* handler = new CountedClientHandler(&handlerDeaths);
    session->answer = c.answer;
    std::thread::id closeThread;
    session->closeThread = &closeThread;
    KxConnectionLineTcp line(nullptr);
    gateway.Open(&line, kNoTarget, nullptr, handler, new KxHandlerConnection(), session);
    session->Become(c.status);

    TraceTap tap;
    EXPECT_EQ(gateway.Close(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return log.Has(c.expectedClose); }, std::chrono::seconds(10)));
    EXPECT_EQ(closeThread != std::this_thread::get_id(), c.onItsOwnThread);
    EXPECT_EQ(sessionDeaths.load(), c.sessionDeaths);
    EXPECT_EQ(handlerDeaths.load(), c.handlerDeaths);
    EXPECT_EQ(gateway.GetSession(), nullptr);
    if (c.sessionDeaths == 0 && c.handlerDeaths == 1) {
      EXPECT_EQ(session->GetHandler(), nullptr);  // the close under way cannot reach it
    }
    // A second close finds no session: it only writes its two traces.
    const std::size_t closes = log.Calls().size();
    EXPECT_EQ(gateway.Close(), 0u);
    EXPECT_EQ(log.Calls().size(), closes);
    EXPECT_EQ(tap.Count("KxGwCloseS 0x"), 2u);
    EXPECT_EQ(tap.Count("KxGwCloseE 0x"), 2u);

    if (c.sessionDeaths == 0) {
      session->answer = DWORD{0};
      session->Finish();
      delete session;
    }
    if (c.handlerDeaths == 0) delete handler;
    delete line.GetHandler();
  }
}

TEST_F(GatewayTest, CloseHandsTheLineBackOnlyWhenTheGatewayOwnsIt) {
  for (bool owns : {false, true}) {
    SCOPED_TRACE(owns ? "owned" : "not owned");
    CountingGateway gateway;
    KxConnectionLineTcp line(nullptr);
    line.SetKind(kx_connection_kind::kGatewayLine);  // one use: the gateway's
    gateway.Open(&line, kNoTarget, nullptr, new CountedClientHandler(&handlerDeaths_),
                 new KxHandlerConnection(), new ScriptedSession(&log_, &sessionDeaths_));
    gateway.SetOwnsLine(owns);
    gateway.Close();
    EXPECT_EQ(gateway.GetLine(), owns ? nullptr : &line);
    EXPECT_EQ(line.GetUseCount(), owns ? 0u : 1u);
    delete line.GetHandler();
  }
}

TEST_F(GatewayTest, DeleteSessionClientDeletesEvenALiveSessionAndThenNothing) {
  CountingGateway gateway;
  auto* session = new ScriptedSession(&log_, &sessionDeaths_);
  session->answer = DWORD{0};
  KxConnectionLineTcp line(nullptr);
  gateway.Open(&line, kNoTarget, nullptr, new CountedClientHandler(&handlerDeaths_),
               new KxHandlerConnection(), session);
  session->Become(2);
  TraceTap tap;
  EXPECT_EQ(gateway.DeleteSessionClient(), 0u);
  EXPECT_TRUE(log_.Has("Session.Close"));
  EXPECT_EQ(sessionDeaths_.load(), 1);
  EXPECT_EQ(handlerDeaths_.load(), 1);
  EXPECT_EQ(gateway.GetSession(), nullptr);
  EXPECT_EQ(gateway.GetLine(), &line);
  EXPECT_EQ(gateway.DeleteSessionClient(), 0u);
  EXPECT_EQ(tap.Count("KxGateway::DeleteSessionClient"), 1u);
  delete line.GetHandler();
}

TEST_F(GatewayTest, TheRequestFieldsAreKeptForTheApplication) {
  KxGateway gateway;
  int entry = 0;
  EXPECT_EQ(gateway.GetPhonebookEntry(), nullptr);
  gateway.SetPhonebookEntry(&entry);
  gateway.SetSessionType(-3);
  EXPECT_EQ(gateway.GetPhonebookEntry(), &entry);
  EXPECT_EQ(gateway.GetSessionType(), -3);
  EXPECT_STREQ(gateway.GetClassName(), "KxGateway");
}

}  // namespace
}  // namespace pgr::session_test
