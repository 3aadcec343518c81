// Connections: the pieces that need no transport (address normalising, the UDP address
// texts and packet limit, use counts), then connections opened for real over a TCP line and
// a UDP net on loopback against a second station in the transport's peer program: the
// handler calls and application events each report turns into, the name search on the
// connection's net, losing the far station, and a close that ends within its bound even
// when the transport never reports the line closed.

#include "lib/session/connection_line.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/lines/proxy_discovery.h"
#include "lib/qel/qel_modules.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/session/connection_testing.h"
#include "lib/session/station.h"
#include "peer_process.h"
#include "recording_handler.h"
#include "session_test_util.h"
#include "support/test_env.h"
#include "support/test_proxy.h"
#include "support/test_wait.h"
#include "test_app.h"

#if defined(__SANITIZE_ADDRESS__)
#define PGR_CONNECTION_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PGR_CONNECTION_TEST_LSAN 1
#endif
#endif
#ifdef PGR_CONNECTION_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace pgr::session_test {
namespace {

using namespace std::chrono_literals;
using pgr::test::WaitUntil;
using pgr_test_line::PeerProcess;

// The peer program registers its station name blank-padded to the name's 32 bytes; the
// whole name is searched for.
const std::string kPeerName = "STATION2" + std::string(24, ' ');

// ---- without a transport ----

struct CleanCase {
  const char* text;
  WORD defaultPort;
  WORD omittedPort;
  DWORD rc;
  const char* result;
};

TEST(KxConnectionLineTcpNameClean, NormalisesHostAndPortAndRefusesWhatIsNoAddress) {
  const CleanCase cases[] = {
      // A bare host called on the default port: the call address keeps the bare host, the
      // target then names 1970 and leaves only port 80 out.
      {"host.example", 1970, 1970, 0, "host.example"},
      {"host.example:1970", 1970, 80, 0, "host.example:1970"},
      {"host.example:80", 1970, 80, 0, "host.example"},
      {"host.example:5400", 1970, 1970, 0, "host.example:5400"},
      {"10.0.0.7", 0, 0, 0, "10.0.0.7"},
      {"[2001:db8::1]", 443, 443, 0, "[2001:db8::1]"},
      {"[2001:db8::1]:443", 443, 80, 0, "[2001:db8::1]:443"},
      {"[2001:db8::1]:80", 443, 80, 0, "[2001:db8::1]"},
      {"", 1970, 1970, 1, nullptr},
      {":80", 1970, 1970, 1, nullptr},
      {"host:notaport", 1970, 1970, 2, nullptr},
      {"[2001:db8::1", 1970, 1970, 2, nullptr},
      {"host:70000", 1970, 1970, 2, nullptr},
  };
  for (const CleanCase& c : cases) {
    std::string result = "untouched";
    EXPECT_EQ(KxConnectionLineTcp::NameClean(c.text, &result, c.defaultPort, c.omittedPort), c.rc)
        << c.text;
    if (c.result != nullptr) EXPECT_EQ(result, c.result) << c.text;
    else EXPECT_EQ(result, "untouched") << c.text;
  }
  EXPECT_EQ(KxConnectionLineTcp::NameClean(nullptr, nullptr, 1970, 1970), 1u);
}

TEST(KxConnectionLineTcpOpen, AnAddressThatIsNoAddressFailsBeforeAnythingOpens) {
  auto log = std::make_shared<CallLog>();
  RecordingConnectionHandler handler(log);
  KxConnectionLineTcp line(&handler);
  EXPECT_EQ(line.Open(u"host:notaport", false, 0, nullptr), 2u);
  EXPECT_EQ(line.Open(u"[2001:db8::1", false, 0, nullptr), 2u);
  EXPECT_EQ(line.GetStatus(), kx_connection_status::kIdle);
  EXPECT_EQ(line.GetLine(), nullptr);
  EXPECT_TRUE(log->Calls().empty());
}

// The status reports name a connection by its display name: one without is named by the
// address it calls, and only one with neither by the object itself.
TEST(KxConnectionDisplayName, FallsBackToTheCalledAddressThenToTheObject) {
  struct Case {
    const char* displayName;  // null: none set
    const char* name;         // null: none set
    std::string want;         // empty: "Connection0x..."
  };
  const Case cases[] = {
      {"Office PC", "127.0.0.1:28205", "Office PC"},
      {nullptr, "127.0.0.1:28205", "127.0.0.1:28205"},
      {nullptr, "", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    KxHandlerConnection handler;
    KxConnectionLineTcp line(&handler);
    if (c.displayName != nullptr) line.SetDisplayName(c.displayName);
    if (c.name != nullptr) line.SetName(c.name);
    const std::string shown = line.GetDisplayName();
    if (c.want.empty()) {
      EXPECT_EQ(shown.rfind("Connection0x", 0), 0u) << shown;
    } else {
      EXPECT_EQ(shown, c.want);
    }
  }
  // The address named is the one called now, not the first.
  KxHandlerConnection handler;
  KxConnectionLineTcp line(&handler);
  line.SetName("TCP/IP");
  line.SetName("10.1.2.3");
  EXPECT_STREQ(line.GetDisplayName(), "10.1.2.3");
}

TEST(KxConnectionLineTcp, TemplateLineGivesItsSettingsAndUrl) {
  KxHandlerConnection handler;
  KxConnectionLineTcp original(&handler);
  original.SetRemotePort(5400);
  original.SetLocalPort(5401);
  original.SetUrlHttp("tunnel.example:8080");
  KxConnectionLineTcp copy(&handler, &original);
  EXPECT_EQ(copy.GetRemotePort(), 5400);
  EXPECT_EQ(copy.GetLocalPort(), 5401);
  ASSERT_NE(copy.GetUrlHttp(), nullptr);
  EXPECT_STREQ(copy.GetUrlHttp(), "tunnel.example:8080");
  EXPECT_NE(copy.GetUrlHttp(), original.GetUrlHttp());
  original.SetUrlHttp("");
  EXPECT_EQ(original.GetUrlHttp(), nullptr);
  EXPECT_EQ(copy.GetKind(), kx_connection_kind::kTcpLine);
  EXPECT_STREQ(copy.GetClassName(), "KxConnectionLineTcp");
  EXPECT_TRUE(copy.HasPeer());
}

TEST(KxAddressText, TakesAtMost256CharactersAndLeavesALongerTextEmpty) {
  KxAddressText text;
  EXPECT_TRUE(text.SetText(std::string(256, 'a').c_str()));
  EXPECT_EQ(std::string(text.GetText()), std::string(256, 'a'));
  EXPECT_FALSE(text.SetText(std::string(257, 'b').c_str()));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_TRUE(text.SetText("10.0.0.7"));
  EXPECT_FALSE(text.SetText(nullptr));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_TRUE(text.SetWideText(u"h\u00f6st"));
  EXPECT_STREQ(text.GetText(), "h\xc3\xb6st");
  EXPECT_FALSE(text.SetWideText(std::u16string(257, u'w').c_str()));
  EXPECT_TRUE(text.IsEmpty());
  // 256 wide characters that need three bytes each do not fit the 260-byte text: refused,
  // never cut.
  EXPECT_FALSE(text.SetWideText(std::u16string(256, u'\u20ac').c_str()));
  EXPECT_TRUE(text.IsEmpty());

  KxAddressTextList list;
  KxAddressText fallback;
  fallback.SetText("default");
  list.SetDefault(fallback);
  KxAddressText one;
  one.SetText("one");
  list.Add(one);
  EXPECT_STREQ(list.GetCopy(0).GetText(), "one");
  EXPECT_STREQ(list.GetCopy(1).GetText(), "default");
}

TEST(KxConnectionNetUdp, PacketLimitOutsideItsRangeBecomes5200) {
  KxHandlerConnection handler;
  KxConnectionNetUdp net(&handler);
  EXPECT_EQ(net.GetPacketLimit(), 5200);
  for (auto [given, kept] : {std::pair{1400, 1400}, {-1, 5200}, {5201, 5200}, {0, 0}, {5200, 5200}}) {
    net.SetPacketLimit(given);
    EXPECT_EQ(net.GetPacketLimit(), kept) << given;
  }
  EXPECT_TRUE(net.HasNoPeer());
  EXPECT_EQ(net.GetKind(), kx_connection_kind::kUdpNet);
  EXPECT_STREQ(net.GetClassName(), "KxConnectionNetUdp");
}

TEST(KxConnectionRelease, AGatewaysLineSurvivesItsFirstReleaseAndClosesAtTheSecond) {
  TestApp app;
  app.StartLoop();
  KxHandlerConnection handler;
  KxConnectionLineTcp line(&handler);
  line.SetKind(kx_connection_kind::kGatewayLine);
  EXPECT_EQ(line.GetUseCount(), 1u);
  EXPECT_EQ(line.Release(), 0u);
  EXPECT_EQ(line.GetStatus(), kx_connection_status::kIdle);
  EXPECT_EQ(line.Release(), 0u);
  EXPECT_EQ(line.GetStatus(), kx_connection_status::kClosed);
  // A second close is refused.
  EXPECT_EQ(line.Close(true), 1u);
  ASSERT_TRUE(app.Drain());
  EXPECT_TRUE(Contains(app.Events(), kx_event::kConnectionClosedDelete));
}

// ---- over real lines ----

// The engine's station in this process, with its key exchange started (the incoming
// server's hang-ups run on its scheduler), against the peer program's station.
class ConnectionStations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process's record (trace log, slots) outlives the transport, as the application's
    // trace keeps it. Taken down by the last line's hold while other threads trace, its
    // slots strand or crash those threads: a fault of the record of its own, which these
    // tests of the transport closing under its lines would otherwise meet by chance.
    Q3HlpGlobalsOpen();
    app_.StartLoop();
    ASSERT_EQ(qtl_.SetMyName("STATION1", 0, false), 0u);
    ASSERT_EQ(qtl_.Open(0, false, 0, 16, 32, 16, 8, 0), 0u);
    ASSERT_TRUE(StartKeyExchange());
    ASSERT_EQ(qtl_.OpenProtocols(0), 0u);
  }

  void TearDown() override {
    hold_.Release();
    KxConnectionDropClosedReportsForTest(false);
    KxConnectionDelayClosedReportsForTest(0);
    // Whatever the test left listed closes before the transport goes.
    for (KxConnection* connection : app_.GetConnections()) connection->Close(false);
    app_.StopLoop();
    for (KxConnection* connection : app_.GetConnections())
      app_.RemoveConnection(connection, true);
    qtl_.Close();
    peer_.Finish();
    Q3HlpGlobalsClose();
  }

  // As the application starts it, answering other stations' key exchanges.
  bool StartKeyExchange() {
    QelRegisterModules();
    const bool levels[8] = {true, true, true, true, true, true, true, true};
    return app_.InitCrypt(3, true, levels, 8);
  }

  void StartPeer(const std::vector<std::string>& args) {
    std::string error;
    ASSERT_TRUE(peer_.Start(PGR_QTL_PEER, -1, args, &error)) << error;
  }

  // A TCP line made and listed as the Guest application does; the application deletes it
  // (and its handler) when it reports its end.
  KxConnectionLineTcp* NewTcpLine() {
    auto* line = new KxConnectionLineTcp(new RecordingConnectionHandler(log_));
    app_.AddConnection(line);
    return line;
  }

  bool HandlerSaw(const std::string& prefix, std::chrono::milliseconds limit = 30s) {
    return WaitUntil(
        [&] {
          for (const std::string& call : log_->Calls())
            if (call.rfind(prefix, 0) == 0) return true;
          return false;
        },
        limit, 5ms);
  }

  bool AppSaw(std::uint32_t code, std::chrono::milliseconds limit = 30s) {
    return WaitUntil([&] { return Contains(app_.Events(), code); }, limit, 5ms);
  }

  bool Listed(const KxConnection* connection) {
    for (KxConnection* c : app_.GetConnections())
      if (c == connection) return true;
    return false;
  }

  std::vector<std::u16string> ReportTexts() {
    std::vector<std::u16string> texts;
    for (const TestApp::Report& r : app_.Reports()) texts.push_back(r.text);
    return texts;
  }

  // Keeps the exec thread busy until released, so that the events behind it wait.
  struct ExecHold : KxTask {
    std::atomic<bool> released{false};
    std::atomic<bool> running{false};
    void Run() override {
      running.store(true);
      while (!released.load()) std::this_thread::sleep_for(5ms);
    }
    void Done() override {}
    void Release() { released.store(true); }
  };
  bool HoldExecThread() {
    return app_.RunTask(&hold_) == 0 && WaitUntil([&] { return hold_.running.load(); }, 10s);
  }

  // A TCP call to the peer program's station, connected.
  KxConnectionLineTcp* ConnectedCall() {
    const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
    if (port == 0) return nullptr;
    std::string error;
    if (!peer_.Start(PGR_QTL_PEER, -1,
                     {"--real", "tcp", "--own-port", std::to_string(port), "--id", "2"}, &error)) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    KxConnectionLineTcp* line = NewTcpLine();
    line->SetRemotePort(port);
    if (line->Open(u"127.0.0.1", false, 0, nullptr) != 0 || !HandlerSaw("OnOpenOk")) return nullptr;
    return line;
  }

  ExecHold hold_;
  TestApp app_;
  KxQtl qtl_;
  PeerProcess peer_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
};

TEST_F(ConnectionStations, TcpCallConnectsSearchesNamesAndClosesWithItsReports) {
  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port, 0);
  StartPeer({"--real", "tcp", "--own-port", std::to_string(port), "--id", "2"});
  KxConnectionLineTcp* line = NewTcpLine();
  line->SetRemotePort(port);
  line->SetDisplayName("L1");
  ASSERT_EQ(line->Open(u"127.0.0.1", false, 0, nullptr), 0u);
  EXPECT_EQ(line->GetTarget(), "127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(line->GetUsedProxy().empty());
  EXPECT_STREQ(line->GetName(), "127.0.0.1");

  ASSERT_TRUE(HandlerSaw("OnOpenOk")) << "the call did not come up";
  EXPECT_EQ(log_->Calls().front(), "OnOpenOk 3");
  EXPECT_EQ(line->GetStatus(), kx_connection_status::kConnected);
  EXPECT_TRUE(line->IsActive());
  ASSERT_TRUE(AppSaw(kx_event::kConnectionOpened));
  // An open connection refuses a second open and keeps its target.
  EXPECT_EQ(line->Open(u"10.0.0.7", false, 0, nullptr), 1u);
  EXPECT_EQ(line->GetTarget(), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(line->OpenI(false, 0), 1u);

  // The far station is found by its name over this line; a name nobody has is missed,
  // quickly and cleanly.
  std::unique_ptr<KxStationList> found(line->Browse(0, kPeerName.c_str(), true, 3, 9, 8, 8));
  ASSERT_NE(found, nullptr);
  ASSERT_GE(found->GetCount(), 1u);
  EXPECT_EQ(found->Get(0)->GetNameText(), kPeerName);
  EXPECT_NE(found->Get(0)->GetAddress0() | found->Get(0)->GetAddress1(), 0u);
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<KxStationList> missed(line->Browse(0, "NOSUCHSTATION", true, 2, 9, 8, 8));
  EXPECT_EQ(missed, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A search needs a name and a type below 32.
  EXPECT_EQ(line->Browse(0, nullptr, true, 1, 9, 8, 8), nullptr);
  EXPECT_EQ(line->Browse(32, kPeerName.c_str(), true, 1, 9, 8, 8), nullptr);

  const auto closeStart = std::chrono::steady_clock::now();
  ASSERT_EQ(line->CloseThread(), 0u);
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete));
  ASSERT_TRUE(WaitUntil([&] { return !Listed(line); }, 10s)) << "the application kept it";
  EXPECT_LT(std::chrono::steady_clock::now() - closeStart,
            std::chrono::milliseconds(KxConnectionSubnet::kDefaultCloseWaitMs));
  EXPECT_TRUE(log_->Has("OnClosed"));
  ASSERT_TRUE(app_.Drain());
  const std::vector<std::u16string> texts = ReportTexts();
  for (const char16_t* want : {u"Connection L1 is calling 127.0.0.1",
                               u"Connection L1 connected to 127.0.0.1 ok",
                               u"Connection L1 closed ok"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end())
        << "missing report " << std::string(want, want + std::char_traits<char16_t>::length(want));
  }
}

// The desktop's proxy settings name tinyproxy for the address: the line calls through it,
// and says which proxy it used.
// Two Hosts on one machine, each on a TCP line of its own: every TCP line is on the same
// net, so a search must stay on its own line. Over each line only the station at its far
// end is found; the other line's station is not, though it answers searches on its own.
TEST_F(ConnectionStations, TwoTcpLinesEachFindOnlyTheStationAtTheirOwnFarEnd) {
  const WORD port2 = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port2, 0);
  StartPeer({"--real", "tcp", "--own-port", std::to_string(port2), "--id", "2"});
  PeerProcess other;
  const WORD port3 = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port3, 0);
  std::string error;
  ASSERT_TRUE(other.Start(PGR_QTL_PEER, -1, {"--real", "tcp", "--own-port", std::to_string(port3), "--id", "3"},
                          &error))
      << error;
  const std::string otherName = "STATION3" + std::string(24, ' ');
  KxConnectionLineTcp* first = NewTcpLine();
  first->SetRemotePort(port2);
  ASSERT_EQ(first->Open(u"127.0.0.1", false, 0, nullptr), 0u);
  ASSERT_TRUE(WaitUntil([&] { return first->GetStatus() == kx_connection_status::kConnected; }, 30s, 5ms));
  KxConnectionLineTcp* second = NewTcpLine();
  second->SetRemotePort(port3);
  ASSERT_EQ(second->Open(u"127.0.0.1", false, 0, nullptr), 0u);
  ASSERT_TRUE(WaitUntil([&] { return second->GetStatus() == kx_connection_status::kConnected; }, 30s, 5ms));

  struct Search {
    KxConnectionLineTcp* line;
    const std::string& name;
    bool found;
  };
  for (const Search& search : {Search{first, kPeerName, true}, Search{second, otherName, true},
                               Search{first, otherName, false}, Search{second, kPeerName, false}}) {
    std::unique_ptr<KxStationList> list(search.line->Browse(0, search.name.c_str(), true, 2, 9, 8, 8));
    const bool found = list != nullptr && list->GetCount() > 0 && list->Get(0)->GetNameText() == search.name;
    EXPECT_EQ(found, search.found) << search.name << " over the line to " << search.line->GetTarget();
  }
  ASSERT_EQ(first->CloseThread(), 0u);
  ASSERT_EQ(second->CloseThread(), 0u);
  other.Finish();
}

TEST_F(ConnectionStations, TcpCallThroughTheProxyTheSettingsNameSaysWhichItUsed) {
  if (!pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
  pgr::test::TinyProxy proxy;
  std::string error;
  ASSERT_TRUE(proxy.Start(true, ::testing::TempDir(), &error)) << error;
  static std::string proxyUrl;
  proxyUrl = "http://" + proxy.Address();
  struct Source {
    ProxySystemSource before = ProxySetSystemSource(
        [](const char*, std::vector<std::string>* proxies) {
          proxies->push_back(proxyUrl);
          return true;
        });
    ~Source() { ProxySetSystemSource(before); }
  } source;
  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port, 0);
  StartPeer({"--real", "tcp", "--own-port", std::to_string(port), "--id", "2"});
  KxConnectionLineTcp* line = NewTcpLine();
  line->SetRemotePort(port);
  line->SetUseProxy(true);
  ASSERT_EQ(line->Open(u"127.0.0.1", false, 0, nullptr), 0u);
  EXPECT_EQ(line->GetUsedProxy(), proxy.Address());
  EXPECT_EQ(line->GetTarget(), "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(HandlerSaw("OnOpenOk")) << "the call through the proxy did not come up";
  EXPECT_NE(proxy.Log().find(std::to_string(port)), std::string::npos) << proxy.Log();
  ASSERT_EQ(line->CloseThread(), 0u);
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete));
}

TEST_F(ConnectionStations, OwnNameIsRegisteredAtOpenAndReplacedWhileOpen) {
  const auto exists = [](const char* text) {
    QtlName name;
    QtlTextToName(&name, text);
    return QtlNameExists(name);
  };
  EXPECT_TRUE(exists("STATION1"));
  EXPECT_EQ(qtl_.SetMyName("STATION3", 0, false), 0u);
  EXPECT_TRUE(exists("STATION3"));
  EXPECT_FALSE(exists("STATION1"));
  EXPECT_EQ(qtl_.SetMyName("", 0, false), 0u);
  EXPECT_FALSE(exists("STATION3"));
}

// The name-server clients search on every net: the far station is found, but it is no
// name server; a name nobody has is not found. Both say so to the application.
TEST_F(ConnectionStations, NameServerClientsTellAPlainStationAndAMissingName) {
  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port, 0);
  StartPeer({"--real", "tcp", "--own-port", std::to_string(port), "--id", "2"});
  KxConnectionLineTcp* line = NewTcpLine();
  line->SetRemotePort(port);
  ASSERT_EQ(line->Open(u"127.0.0.1", false, 0, nullptr), 0u);
  ASSERT_TRUE(HandlerSaw("OnOpenOk"));

  KxQnsClient plain;
  KxQnsClient missing;
  ASSERT_TRUE(plain.SetServerName(std::u16string(kPeerName.begin(), kPeerName.end()).c_str()));
  ASSERT_TRUE(missing.SetServerName(u"NOSUCHSERVER"));
  // Each attempt waits one tick: twenty give a loaded machine time to answer.
  ASSERT_TRUE(plain.Start(20));
  EXPECT_FALSE(plain.Start(20));  // refused while running
  ASSERT_TRUE(missing.Start(2));
  ASSERT_TRUE(plain.WaitDone(20000));
  ASSERT_TRUE(missing.WaitDone(20000));
  EXPECT_EQ(plain.GetState(), KxQnsClient::kFoundOther);
  EXPECT_EQ(missing.GetState(), KxQnsClient::kNotFound);
  ASSERT_TRUE(app_.Drain());
  const std::vector<std::uint32_t> events = app_.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), kx_event::kNameServerNotFound), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), kx_event::kNameServerFound), 0);
  // Neither found a name server: nothing is set, and the answer says a client found
  // something else.
  EXPECT_FALSE(qtl_.ApplyNameServers(u"group", &plain, &missing, 0));
  EXPECT_FALSE(qtl_.NameServersSet());
}

TEST_F(ConnectionStations, TcpCallThatNobodyAnswersReportsTheErrorAndEndsDeleted) {
  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port, 0);
  KxConnectionLineTcp* line = NewTcpLine();
  line->SetRemotePort(port);
  const DWORD rc = line->Open(u"127.0.0.1", false, 0, nullptr);
  if (rc == 0) {
    ASSERT_TRUE(HandlerSaw("OnOpenError")) << "a refused call never failed";
    ASSERT_TRUE(AppSaw(kx_event::kConnectionOpenFailed));
    ASSERT_TRUE(AppSaw(kx_event::kConnectionClose));
  }
  // Either way the close runs and the application deletes the connection.
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete));
  EXPECT_TRUE(WaitUntil([&] { return !Listed(line); }, 10s));
  EXPECT_FALSE(log_->Has("OnOpenOk 3"));
}

// A kept connection whose open failed at once opens again, and hears about its new line.
TEST_F(ConnectionStations, AKeptConnectionOpensAgainAfterAFailedOpen) {
  RecordingConnectionHandler handler(log_);
  KxConnectionLineTcp line(&handler);
  line.SetKeep(true);
  // A call with nothing to call fails before any line opens; its close thread ends it.
  EXPECT_EQ(line.Open(nullptr, false, 0, nullptr), 1u);
  EXPECT_NE(line.GetErrorCode(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return line.GetStatus() == kx_connection_status::kClosed; }, 10s));
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedKeep));
  EXPECT_EQ(line.GetLine(), nullptr);

  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port, 0);
  line.SetLocalPort(port);
  ASSERT_EQ(line.Open(nullptr, true, 0, nullptr), 0u);
  EXPECT_EQ(line.GetStatus(), kx_connection_status::kListening);
  StartPeer({"--real", "tcp", "--call-line", "--peer-addr", "127.0.0.1", "--peer-port",
             std::to_string(port), "--id", "2"});
  ASSERT_TRUE(HandlerSaw("OnOpenOk")) << "the reopened line's caller was not reported";
  EXPECT_EQ(line.Close(false), 0u);
  EXPECT_EQ(line.GetStatus(), kx_connection_status::kClosed);
}

// A connection whose open failed at once closes on a thread of its own; deleting it right
// away (its owner gave up on it) waits for that thread instead of leaving it on freed
// memory. The closed event the thread queued must then not reach the application: it would
// name freed memory, or a newer line at the same address. A line still alive gets its own.
TEST_F(ConnectionStations, DeletingALineWhoseCloseThreadRunsWaitsForTheThreadAndDropsItsEvent) {
  // The exec thread holds still until the lines are gone, so that every closed event is
  // still queued when its line goes.
  struct HoldExec : KxTask {
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    void Run() override { released.wait(); }
    void Done() override {}
  } hold;
  ASSERT_EQ(app_.RunTask(&hold), 0u);
  constexpr int kLines = 40;
  for (int i = 0; i < kLines; ++i) {
    RecordingConnectionHandler handler(log_);
    auto line = std::make_unique<KxConnectionLineTcp>(&handler);
    ASSERT_EQ(line->Open(nullptr, false, 0, nullptr), 1u);
    line.reset();
  }
  RecordingConnectionHandler keptHandler(log_);
  auto kept = std::make_unique<KxConnectionLineTcp>(&keptHandler);
  ASSERT_EQ(kept->Open(nullptr, false, 0, nullptr), 1u);
  kept->WaitCloseThreads();
  hold.go.set_value();
  ASSERT_TRUE(app_.Drain());
  std::vector<std::uintptr_t> closed;
  for (const auto& d : app_.Details()) {
    if (d.code == kx_event::kConnectionClosedKeep || d.code == kx_event::kConnectionClosedDelete) closed.push_back(d.param4);
  }
  EXPECT_EQ(closed, std::vector<std::uintptr_t>{KxEvent::Ref(kept.get())});
}

TEST_F(ConnectionStations, TcpListenReportsTheCallerAsConnected) {
  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port, 0);
  KxConnectionLineTcp* line = NewTcpLine();
  line->SetLocalPort(port);
  line->SetDisplayName("LSN");
  ASSERT_EQ(line->Open(nullptr, true, 0, nullptr), 0u);
  EXPECT_EQ(line->GetStatus(), kx_connection_status::kListening);
  EXPECT_TRUE(line->IsListening());
  EXPECT_TRUE(line->HasNoPeer());

  StartPeer({"--real", "tcp", "--call-line", "--peer-addr", "127.0.0.1", "--peer-port",
             std::to_string(port), "--id", "2"});
  ASSERT_TRUE(HandlerSaw("OnOpenOk")) << "the caller's session was not reported";
  EXPECT_EQ(line->GetStatus(), kx_connection_status::kConnected);
  ASSERT_TRUE(app_.Drain());
  const std::vector<std::u16string> texts = ReportTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Connection LSN is listening"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Connection LSN connected ok"), texts.end());

  ASSERT_EQ(line->CloseThread(), 0u);
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete));
  EXPECT_TRUE(WaitUntil([&] { return !Listed(line); }, 10s));
  EXPECT_TRUE(log_->Has("OnClosed"));
}

// The station called goes away: the loss reaches the handler and the application, which
// closes and deletes a connection that carries no session.
TEST_F(ConnectionStations, TcpCallLosingItsStationIsReportedAndClosedByTheApplication) {
  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port, 0);
  StartPeer({"--real", "tcp", "--own-port", std::to_string(port), "--id", "2"});
  KxConnectionLineTcp* line = NewTcpLine();
  line->SetRemotePort(port);
  ASSERT_EQ(line->Open(u"127.0.0.1", false, 0, nullptr), 0u);
  ASSERT_TRUE(HandlerSaw("OnOpenOk"));
  peer_.Finish();
  ASSERT_TRUE(HandlerSaw("OnLost", 45s)) << "the loss was not reported";
  ASSERT_TRUE(AppSaw(kx_event::kConnectionLost));
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete));
  EXPECT_TRUE(WaitUntil([&] { return !Listed(line); }, 10s));
}

// ---- the transport closing under its lines ----

// The far station drops the line while this process closes its transport: the loss and
// the close run at once. Whichever comes first, the process lives, and the application's
// own close ends with the connection deleted.
TEST_F(ConnectionStations, LineDroppedWhileTheTransportClosesEndsDeleted) {
  KxConnectionLineTcp* line = ConnectedCall();
  ASSERT_NE(line, nullptr);
  ASSERT_GT(peer_.Pid(), 0);
  ASSERT_EQ(kill(peer_.Pid(), SIGKILL), 0);
  qtl_.Close();
  EXPECT_EQ(app_.Close(true), 0u);
  EXPECT_TRUE(app_.GetConnections().empty()) << "the connection did not finish its close";
}

// The loss was reported and its event waits in the queue while the transport closes: the
// application's close of the lost line comes after the transport went, is refused by it,
// and still ends with the connection deleted.
TEST_F(ConnectionStations, LineLostBeforeTheTransportClosesIsClosedAfterIt) {
  KxConnectionLineTcp* line = ConnectedCall();
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(HoldExecThread());
  ASSERT_GT(peer_.Pid(), 0);
  ASSERT_EQ(kill(peer_.Pid(), SIGKILL), 0);
  ASSERT_TRUE(HandlerSaw("OnLost", 45s)) << "the loss was not reported";
  qtl_.Close();
  hold_.Release();
  ASSERT_TRUE(AppSaw(kx_event::kConnectionLost));
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete, 10s));
  EXPECT_TRUE(WaitUntil([&] { return !Listed(line); }, 10s));
}

// The transport closes under a line nobody closed: it ends the line and says so to the
// connection, and the far station going away afterwards reaches nothing. The connection's
// own close then has nothing left to hang up.
TEST_F(ConnectionStations, TransportCloseEndsALineItsOwnerLeftUp) {
  KxConnectionLineTcp* line = ConnectedCall();
  ASSERT_NE(line, nullptr);
  const auto start = std::chrono::steady_clock::now();
  qtl_.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_TRUE(log_->Has("OnClosed")) << "the line's end was not reported";
  EXPECT_EQ(line->GetStatus(), kx_connection_status::kSubnetClosed);
  ASSERT_GT(peer_.Pid(), 0);
  ASSERT_EQ(kill(peer_.Pid(), SIGKILL), 0);
  peer_.Finish();
  EXPECT_FALSE(log_->Has("OnLost"));
  ASSERT_EQ(line->CloseThread(), 0u);
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete, 10s));
  EXPECT_TRUE(WaitUntil([&] { return !Listed(line); }, 10s));
}

// A connection's close thread hangs its line up while the transport closes: the close
// either waits for that hang-up or refuses it after ending the line itself. Either way the
// connection ends deleted, well within the connection's own close bound.
TEST_F(ConnectionStations, TransportClosingBesideAConnectionCloseEndsBoth) {
  KxConnectionLineTcp* line = ConnectedCall();
  ASSERT_NE(line, nullptr);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(line->CloseThread(), 0u);
  qtl_.Close();
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete, 30s));
  EXPECT_TRUE(WaitUntil([&] { return !Listed(line); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(KxConnectionSubnet::kDefaultCloseWaitMs));
}

// The transport's close is ending the line (its closed report still on the way) when the
// connection's own close runs: the line stays the transport's until that report comes, and
// the report then frees it, rather than the connection freeing a block still in use.
TEST_F(ConnectionStations, ALineTheTransportIsEndingStaysItsOwnUntilItsClosedReport) {
  const std::size_t before = KxConnectionLinesForTest();
  KxConnectionLineTcp* line = ConnectedCall();
  ASSERT_NE(line, nullptr);
  const Q0Cb* cb = line->GetLine();
  ASSERT_NE(cb, nullptr);
  line->SetCloseWaitMs(100);
  KxConnectionDelayClosedReportsForTest(3000);
  std::thread closer([&] { qtl_.Close(); });
  const bool ending = WaitUntil([&] {
    const BYTE state = std::atomic_ref<const BYTE>(cb->state).load();
    return state == kQ0CbStatHangingUp || state == kQ0CbStatHungUp || state == kQ0CbStatClosed;
  }, 10s);
  if (ending) {
    EXPECT_EQ(line->CloseThread(), 0u);
    EXPECT_TRUE(AppSaw(kx_event::kConnectionClosedDelete, 10s));
    EXPECT_EQ(KxConnectionLinesForTest(), before + 1) << "the line was freed under the transport";
  }
  closer.join();
  ASSERT_TRUE(ending);
  EXPECT_TRUE(WaitUntil([&] { return KxConnectionLinesForTest() == before; }, 10s));
}

// A connection opened once the transport is closed fails cleanly with the transport's
// answer, and its close thread ends it.
TEST_F(ConnectionStations, OpenAfterTheTransportClosedFailsCleanly) {
  qtl_.Close();
  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port, 0);
  KxConnectionLineTcp* line = NewTcpLine();
  line->SetRemotePort(port);
  EXPECT_EQ(line->Open(u"127.0.0.1", false, 0, nullptr), 1u);
  EXPECT_EQ(line->GetErrorCode(), kQ0ErrTransportClosed);
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete, 10s));
  EXPECT_TRUE(WaitUntil([&] { return !Listed(line); }, 10s));
}

TEST_F(ConnectionStations, UdpNetOpensOnItsAddressListFindsTheFarStationAndCloses) {
  const WORD port = pgr::test::FreePort("127.0.0.2", SOCK_DGRAM);
  ASSERT_NE(port, 0);
  StartPeer({"--real", "udp", "--own-addr", "127.0.0.3", "--peer-addr", "127.0.0.2",
             "--own-port", std::to_string(port), "--id", "2"});
  auto* net = new KxConnectionNetUdp(new RecordingConnectionHandler(log_));
  app_.AddConnection(net);
  net->SetPorts(port, port);
  net->SetBroadcast(false);
  net->SetDisplayName("U1");
  KxAddressTextList addresses;
  KxAddressText far;
  far.SetText("127.0.0.3");
  addresses.Add(far);
  ASSERT_EQ(net->OpenNet(true, 1, &addresses, "127.0.0.2"), 0u);
  ASSERT_TRUE(HandlerSaw("OnOpenOk"));
  EXPECT_EQ(net->GetStatus(), kx_connection_status::kConnected);
  ASSERT_TRUE(app_.Drain());
  const std::vector<std::u16string> texts = ReportTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Connection U1 is listening"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Connection U1 connected ok"), texts.end());

  std::unique_ptr<KxStationList> found(net->Browse(0, kPeerName.c_str(), true, 3, 9, 8, 8));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Get(0)->GetNameText(), kPeerName);
  EXPECT_EQ(net->Browse(0, "NOSUCHSTATION", true, 2, 9, 8, 8), nullptr);

  ASSERT_EQ(net->CloseThread(), 0u);
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete));
  EXPECT_TRUE(WaitUntil([&] { return !Listed(net); }, 10s));
  EXPECT_TRUE(log_->Has("OnClosed"));
}

TEST_F(ConnectionStations, CloseEndsWithinItsBoundWhenTheTransportNeverReportsTheLineClosed) {
  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port, 0);
  KxConnectionLineTcp* line = NewTcpLine();
  line->SetLocalPort(port);
  line->SetCloseWaitMs(300);
  {
    // This line's closed report is never sent, so its close leaves the line (its control
    // block and send queue) to the transport for good: what the open allocates is left out
    // of the leak check at exit.
#ifdef PGR_CONNECTION_TEST_LSAN
    __lsan_disable();
#endif
    const DWORD opened = line->Open(nullptr, true, 0, nullptr);
#ifdef PGR_CONNECTION_TEST_LSAN
    __lsan_enable();
#endif
    ASSERT_EQ(opened, 0u);
  }
  KxConnectionDropClosedReportsForTest(true);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(line->CloseThread(), 0u);
  // A second close while the first waits is refused.
  ASSERT_TRUE(WaitUntil([&] { return line->GetStatus() == kx_connection_status::kClosing; }));
  EXPECT_EQ(line->CloseThread(), 1u);
  EXPECT_EQ(line->Close(true), 1u);
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(WaitUntil([&] { return !Listed(line); }, 10s));
  EXPECT_FALSE(log_->Has("OnClosed"));
}

// A close that gave up waiting leaves the line to the transport; the closed report that
// comes after frees it, with what the connection had set up for it (the net's record for
// a UDP net, which the transport reads until then). Nothing is left over for the leak check.
TEST_F(ConnectionStations, ALineLeftToTheTransportIsFreedWhenItsLateClosedReportComes) {
  const std::size_t before = KxConnectionLinesForTest();
  const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(port, 0);
  KxConnectionLineTcp* line = NewTcpLine();
  line->SetLocalPort(port);
  line->SetCloseWaitMs(100);
  ASSERT_EQ(line->Open(nullptr, true, 0, nullptr), 0u);
  EXPECT_EQ(KxConnectionLinesForTest(), before + 1);
  KxConnectionDelayClosedReportsForTest(1500);
  ASSERT_EQ(line->CloseThread(), 0u);
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete, 10s));
  EXPECT_TRUE(WaitUntil([&] { return !Listed(line); }, 10s));
  // The close ended before the report: the line was left, not freed.
  EXPECT_EQ(KxConnectionLinesForTest(), before + 1);
  EXPECT_TRUE(WaitUntil([&] { return KxConnectionLinesForTest() == before; }, 10s));
  KxConnectionDelayClosedReportsForTest(0);
  EXPECT_FALSE(log_->Has("OnClosed"));
}

TEST_F(ConnectionStations, AUdpNetLeftToTheTransportKeepsItsRecordUntilItsLateClosedReport) {
  const std::size_t before = KxConnectionLinesForTest();
  const WORD port = pgr::test::FreePort("127.0.0.2", SOCK_DGRAM);
  ASSERT_NE(port, 0);
  auto* net = new KxConnectionNetUdp(new RecordingConnectionHandler(log_));
  app_.AddConnection(net);
  net->SetPorts(port, port);
  net->SetBroadcast(false);
  net->SetCloseWaitMs(100);
  KxAddressTextList addresses;
  KxAddressText far;
  far.SetText("127.0.0.3");
  addresses.Add(far);
  ASSERT_EQ(net->OpenNet(true, 1, &addresses, "127.0.0.2"), 0u);
  ASSERT_TRUE(HandlerSaw("OnOpenOk"));
  KxConnectionDelayClosedReportsForTest(1500);
  ASSERT_EQ(net->CloseThread(), 0u);
  ASSERT_TRUE(AppSaw(kx_event::kConnectionClosedDelete, 10s));
  // The net object goes while the transport still ends its line.
  EXPECT_TRUE(WaitUntil([&] { return !Listed(net); }, 10s));
  EXPECT_EQ(KxConnectionLinesForTest(), before + 1);
  EXPECT_TRUE(WaitUntil([&] { return KxConnectionLinesForTest() == before; }, 10s));
  KxConnectionDelayClosedReportsForTest(0);
}

}  // namespace
}  // namespace pgr::session_test
