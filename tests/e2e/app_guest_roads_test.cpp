// The Guest application's longer roads end to end: a phonebook entry handed to
// KxAppGuest::NewSession reaches the test Host through a gateway (the entry names a Host
// behind the gateway's address) and through the hosted service's web connect (the service
// names a connection server that puts the call through to the Host), each over plain TCP
// and over the HTTP tunnel through a proxy; the session logs in, is cleared to go and ends
// by the Host's end record. Then the connect that fails: the Host's station is not there
// (no station answers the session's search), the Guest application tries again as often
// as its settings allow, and either the Host comes up in time or the attempts run out.
//
// Every Host is a test Host process; the Guest application runs its own exec thread and
// event handling, as the control's module runs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "guest_on_test_station.h"
#include "host_process.h"
#include "lib/base/os_ini.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_handler.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/gateway.h"
#include "lib/session/guest_config_engine.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/station.h"
#include "lib/session/status_record.h"
#include "lib/session/webconnect.h"
#include "password_listener.h"
#include "platform/net/net_testing.h"
#include "platform/sys/folders.h"
#include "service_roads.h"
#include "shared_script.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"
#include "support/test_proxy.h"
#include "support/test_wait.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

namespace fs = std::filesystem;
using pgr::test::WaitUntil;
using namespace std::chrono_literals;

// The Host's station name as an entry names it: the test Host registers only its station
// name (kind 0, 32 bytes padded with blanks), which "h::" selects.
constexpr char kHostEntryName[] = "h::TESTHOST                        ";

// The Guest application with the test's settings, pointed at the test's Hosts: each new
// attempt (NewSession, a reconnect included) takes the next port the test queued, the last
// one staying. It records every event code, the status numbers reported, the sessions it
// made and how each ended.
class RoadGuest : public pgr::e2e::GuestOnTestStation {
 public:
  ~RoadGuest() override { Shut(); }


  void UseSettings(const std::string& name, std::int32_t policy, std::int32_t attempts) {
    GuestOnTestStation::UseSettings("guest-roads-" + name, policy, attempts);
  }

  void QueuePort(std::uint16_t port) {
    std::lock_guard<std::mutex> hold(lock_);
    ports_.push_back(port);
  }
  DWORD AdjustConnectSettings(KxEnginePhonebookEntry*, KxConnectSettings* settings) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ports_.empty()) {
      settings->remotePort = ports_.front();
      if (ports_.size() > 1) ports_.pop_front();
    }
    return 0;
  }
  DWORD OnConnectSettingsUsed(KxEnginePhonebookEntry*, KxConnectSettings* settings) override {
    usedHttp = settings->usedHttp;
    return 0;
  }

  // The web connect's texts as the control's driver fills them: the service's address,
  // and a ticket to collect (text 5), which selects the collect mode.
  void UseService(const std::string& url, const std::string& ticket) {
    serviceUrl_ = url;
    ticket_ = ticket;
  }
  DWORD GetWebconnectSettingsEx(KxEnginePhonebookEntry*, KxString* texts) override {
    if (serviceUrl_.empty()) return 1;
    texts[0].SetUtf8(serviceUrl_.c_str());
    texts[4].SetUtf8(ticket_.c_str());
    return 0;
  }

  KxGuiCallback* CreateLoginListener() override { return &desk; }

  bool ProcessEventI(KxEvent* event) override {
    if (event != nullptr) {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(event->code);
    }
    return KxAppGuest::ProcessEventI(event);
  }
  std::int32_t ReportStatus(Kx* source, std::uint32_t kind, KxErrorStatus* status) override {
    if (status != nullptr) {
      std::lock_guard<std::mutex> hold(lock_);
      reports_.push_back(status->code);
    }
    return KxAppGuest::ReportStatus(source, kind, status);
  }
  void OnSessionCreated(KxSessionSingleClientRc* session, std::int32_t type, const KxString* address,
                        const KxString* description) override {
    ++made;
    KxAppGuest::OnSessionCreated(session, type, address, description);
  }
  void OnSessionEnded(KxSession* session) override {
    if (KxIsClass(session, "KxSessionSingleClientRc")) {
      std::lock_guard<std::mutex> hold(lock_);
      endReasons_.push_back(static_cast<KxSessionSingleClientRc*>(session)->GetEndReason());
      counterAtEnd_.push_back(GetReconnectCounter());
    }
    KxAppGuest::OnSessionEnded(session);
  }
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc* session) override {
    if (const KxEnginePhonebookEntry* entry = session->GetOwnerEntry()) {
      std::lock_guard<std::mutex> hold(lock_);
      const KxString* address = entry->GetAddress();
      clearedAddress_ = address != nullptr && address->GetUtf8() != nullptr ? address->GetUtf8() : "";
    }
    ++cleared;
    return nullptr;
  }

  std::vector<std::uint32_t> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  bool Saw(std::uint32_t code) {
    const auto events = Events();
    return std::find(events.begin(), events.end(), code) != events.end();
  }
  std::vector<std::uint32_t> Reports() {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
  }
  std::size_t CountReports(std::uint32_t status) {
    const auto reports = Reports();
    return static_cast<std::size_t>(std::count(reports.begin(), reports.end(), status));
  }
  std::vector<DWORD> EndReasons() {
    std::lock_guard<std::mutex> hold(lock_);
    return endReasons_;
  }
  std::vector<std::int32_t> CountersAtEnd() {
    std::lock_guard<std::mutex> hold(lock_);
    return counterAtEnd_;
  }
  std::string ClearedAddress() {
    std::lock_guard<std::mutex> hold(lock_);
    return clearedAddress_;
  }

  bool Start(std::string* error) {
    return OpenOnTestStation(error);
  }

  // NewSession on the exec thread, as the control's driver calls it.
  DWORD Begin(const char* profile, const std::string& address, const char* name) {
    struct Begin : KxTask {
      RoadGuest* app;
      const char* profile;
      std::string address;
      const char* name;
      DWORD result = ~DWORD{0};
      void Run() override {
        auto* entry = new KxEnginePhonebookEntry();
        entry->SetProfile(KxString(profile, true));
        entry->SetAddress(KxString(address.c_str(), true));
        if (name != nullptr) entry->SetHostName(KxString(name, true));
        entry->SetDescription(KxString("test Host", true));
        result = app->NewSession(entry, kx_pb::kStypeRc);
      }
      void Done() override {}
    } task;
    task.app = this;
    task.profile = profile;
    task.address = address;
    task.name = name;
    if (RunTaskSync(&task) != 0) return ~DWORD{0};
    return task.result;
  }

  void Shut() {
    CloseOnTestStation();
    desk.Join();
  }

  pgr::e2e::PasswordListener desk{kTestPassword};
  std::atomic<int> made{0};
  std::atomic<int> cleared{0};
  std::atomic<bool> usedHttp{false};

 private:
  std::mutex lock_;
  std::deque<std::uint16_t> ports_;
  std::string serviceUrl_;
  std::string ticket_;
  std::vector<std::uint32_t> events_;
  std::vector<std::uint32_t> reports_;
  std::vector<DWORD> endReasons_;
  std::vector<std::int32_t> counterAtEnd_;
  std::string clearedAddress_;
};

// The environment names the proxy for the lines (as the system would); removed again by
// the destructor.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) : set_(!proxy.empty()) {
    if (!set_) return;
    setenv("http_proxy", ("http://" + proxy).c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
  }
  ~ProxyEnvironment() {
    if (set_) unsetenv("http_proxy");
  }

 private:
  bool set_;
};

// ---- the gateway road ----

class GatewayRoad : public ::testing::TestWithParam<Way> {
 protected:
  void TearDown() override {
    guest_.Shut();
    if (HasFailure()) {
      host_.Finish(5000);
      ADD_FAILURE() << "events " << Join(guest_.Events()) << "\nreports " << Join(guest_.Reports())
                    << "\nthe test Host's transcript:\n" << host_.Transcript();
    }
  }
  TraceCapture trace_;
  pgr_testhost::HostProcess host_;
  pgr::test::TinyProxy proxy_;
  RoadGuest guest_;
};

// The entry names the Host (TESTHOST) behind the gateway at its address: the gateway's own
// login, then the Host's session on the gateway's line, cleared after its password login;
// the Host's end record ends it.
TEST_P(GatewayRoad, TheEntrysHostIsReachedThroughTheGateway) {
  const bool http = GetParam().http;
  if (http && !pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "no tinyproxy here";
  std::string first, error;
  const std::string script = "role gateway\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nsecret @pw " +
                             std::string(kTestPassword) +
                             "\n"
                             "expect dispatch code=2\nsend dispatch answer=1 version=6\n"
                             "expect guestinit name=GUEST\n"
                             "send initinfo " + kPasswordHost + "\n"
                             "expect checkpw password=@pw\nsend pwanswer result=0\n"
                             "expect disconnect\nact hangup\n"
                             "call\n" + HostCallScript(kHostEnds, true);
  ASSERT_TRUE(host_.Start(script, &first)) << first;
  std::string proxy;
  if (http) {
    // A proxy that refuses CONNECT: the tunnel's requests pass through it.
    ASSERT_TRUE(proxy_.Start(false, pgr::test::TestHome().string(), &error)) << error;
    proxy = proxy_.Address();
  }
  guest_.UseSettings(std::string("gateway-") + GetParam().name, 12, 1);
  guest_.QueuePort(host_.port());
  ASSERT_TRUE(guest_.Start(&error)) << error;
  {
    ProxyEnvironment environment(proxy);
    ASSERT_EQ(guest_.Begin(http ? "HTTP" : "LAN (TCP)", "127.0.0.1", kHostEntryName), 0u);
  }
  ASSERT_TRUE(WaitUntil([&] { return guest_.cleared.load() >= 1; }, 40s)) << "not cleared";
  ASSERT_TRUE(WaitUntil([&] { return !guest_.EndReasons().empty(); }, 30s)) << "the session did not end";
  // Ended from the Host's side: its end record or its hang-up (4), or, when the line went
  // before the session saw either, the lost line (5).
  EXPECT_TRUE(guest_.EndReasons()[0] == 4u || guest_.EndReasons()[0] == 5u) << guest_.EndReasons()[0];
  for (std::uint32_t e : {kx_event::kGatewayLineOpened, kx_event::kGatewayStationFound,
                          kx_event::kGatewaySessionEndedAfter}) {
    EXPECT_TRUE(guest_.Saw(e)) << e;
  }
  EXPECT_EQ(guest_.made.load(), 1);
  EXPECT_EQ(guest_.usedHttp.load(), http);
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect dispatch: matched code=2"));
  EXPECT_TRUE(host_.Has("expect dispatch: matched code=1, type=6"));
  EXPECT_TRUE(host_.Has("expect checkpw: matched"));
  // The Host hung the gateway's line up: the line reported its end (1003), and the
  // application knew it and let it go.
  EXPECT_TRUE(WaitUntil([&] { return guest_.Saw(kx_event::kConnectionClosedDelete); }, 20s));
  EXPECT_TRUE(WaitUntil([&] { return guest_.GetConnections().empty(); }, 20s)) << "the gateway's line was left";
  EXPECT_FALSE(trace_.Has(" ICFD ")) << "a line the application did not list reported its end";
  guest_.Shut();
  // The gateway's login and the Host's: one password each.
  EXPECT_EQ(guest_.desk.Asked(), 2);
  if (http) {
    EXPECT_NE(proxy_.Log().find("/qtw/"), std::string::npos) << proxy_.Log();
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, GatewayRoad, ::testing::Values(Way{"Tcp", false}, Way{"HttpTunnel", true}),
                         WayName);

// ---- the hosted service's road ----

class WebconnectRoad : public ::testing::TestWithParam<Way> {
 protected:
  static void SetUpTestSuite() {
    service_ = new pgr::test::FakeHostedService(pgr::test::TestHome() / "e2e-roads-service");
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    if (!pgr::test::FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    if (GetParam().http && !pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "no tinyproxy here";
    // The service's own requests go straight to it; only the lines use the proxy.
    previousLookup_ = KxHttpSetProxyLookup(&NoProxy);
    KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
  }
  void TearDown() override {
    guest_.Shut();
    if (HasFailure()) {
      host_.Finish(5000);
      ADD_FAILURE() << "events " << Join(guest_.Events()) << "\nreports " << Join(guest_.Reports())
                    << "\nthe test Host's transcript:\n" << host_.Transcript();
    }
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetTimeoutsForTesting({});
    WinHttpSetTrustedCaFileForTesting("");
  }

  // The service hands out the ticket for the connection server at `port`.
  void Serve(std::uint16_t port) {
    pgr::test::FakeServiceFixture fixture = pgr::test::StandardServiceFixture(kServiceBase);
    pgr::test::FakePage ticket;
    ticket.path = kServiceBase + "s_Collect_Ticket.srf";
    ticket.body = std::string("errorcode,0;ticket_uuid,") + kWebconnectTicket + ";connection_ip,127.0.0.1;connection_port," +
                  std::to_string(port) + ";protocol," + (GetParam().http ? "HTTP" : "TCP") +
                  ";configuration_data,cfg1;wait,0";
    fixture.pages.insert(fixture.pages.begin(), ticket);
    ASSERT_TRUE(service_->Serve(fixture));
    WinHttpSetTrustedCaFileForTesting(service_->CaFile());
  }

  // The connection server's part on the first call: the ticket login, answered with
  // `result`; the Guest's disconnect ends that call.
  static std::string CsCall(int result) {
    return "expect dispatch code=6 type=6\nsend dispatch answer=1 version=6\n"
           "expect guestinit name=GUEST\n"
           "send initinfo " + kPasswordHost + "\nexpect ticket ticket=@t mode=1\nsend csanswer result=" +
           std::to_string(result) + "\nexpect disconnect\nact hangup\n";
  }
  static std::string Header() {
    return std::string("role csserver\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nsecret @pw ") + kTestPassword +
           "\nsecret @t " + kWebconnectTicket + "\n";
  }

  static pgr::test::FakeHostedService* service_;
  KxHttpProxyLookup previousLookup_ = nullptr;
  TraceCapture trace_;
  pgr_testhost::HostProcess host_;
  pgr::test::TinyProxy proxy_;
  RoadGuest guest_;
};

pgr::test::FakeHostedService* WebconnectRoad::service_ = nullptr;

// A "Nimbara" entry: the service's ticket names the connection server (the test Host as
// csserver), whose ticket login puts the call through; the Host's session follows on the
// same line, logs in, is cleared and ended by the Host.
TEST_P(WebconnectRoad, TheServicesConnectionServerPutsTheSessionThrough) {
  const bool http = GetParam().http;
  std::string first, error;
  ASSERT_TRUE(host_.Start(Header() + CsCall(0) + "call\n" + HostCallScript(kHostEnds, true), &first)) << first;
  ASSERT_NO_FATAL_FAILURE(Serve(host_.port()));
  std::string proxy;
  if (http) {
    ASSERT_TRUE(proxy_.Start(false, pgr::test::TestHome().string(), &error)) << error;
    proxy = proxy_.Address();
  }
  guest_.UseSettings(std::string("web-") + GetParam().name, 12, 1);
  guest_.UseService(service_->Url(kServiceBase), kWebconnectTicket);
  ASSERT_TRUE(guest_.Start(&error)) << error;
  {
    ProxyEnvironment environment(proxy);
    // The entry's address is the Host's name the session calls once the service put the
    // line through.
    ASSERT_EQ(guest_.Begin("Nimbara", kHostEntryName, nullptr), 0u) << "reports " << Join(guest_.Reports());
  }
  EXPECT_EQ(guest_.usedHttp.load(), http) << "the protocol of the ticket is reported back";
  ASSERT_TRUE(WaitUntil([&] { return guest_.cleared.load() >= 1; }, 40s)) << "not cleared";
  ASSERT_TRUE(WaitUntil([&] { return !guest_.EndReasons().empty(); }, 30s)) << "the session did not end";
  EXPECT_TRUE(guest_.EndReasons()[0] == 4u || guest_.EndReasons()[0] == 5u) << guest_.EndReasons()[0];
  for (std::uint32_t e : {kx_event::kCsOpened, kx_event::kWebStationFound, kx_event::kCsLoginEndedAfter}) {
    EXPECT_TRUE(guest_.Saw(e)) << e;
  }
  // The service named no Host of its own: the entry keeps the one it had.
  EXPECT_EQ(guest_.ClearedAddress(), kHostEntryName);
  EXPECT_EQ(guest_.made.load(), 1);
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect dispatch: matched code=6"));
  EXPECT_TRUE(host_.Has("expect ticket: matched"));
  EXPECT_TRUE(host_.Has("expect dispatch: matched code=1, type=6"));
  guest_.Shut();
  // The web connect's line ended (by the Host or by the application's close) and was
  // freed as the web connect's own.
  EXPECT_TRUE(guest_.Saw(kx_event::kConnectionClosedDelete));
  EXPECT_FALSE(trace_.Has(" ICFD ")) << "the line that ended was not freed";
  EXPECT_EQ(guest_.desk.Asked(), 1) << "the ticket login asks the user nothing";
  if (http) {
    EXPECT_NE(proxy_.Log().find("/qtw/"), std::string::npos) << proxy_.Log();
  }
}

// The connection server refuses the ticket: the web connect ends and goes, no Host session
// is made, and nothing is left listed.
TEST_P(WebconnectRoad, ARefusedTicketMakesNoSession) {
  std::string first, error;
  ASSERT_TRUE(host_.Start(Header() + "set timeout ms=4000\n" + CsCall(7) + "call\n", &first)) << first;
  ASSERT_NO_FATAL_FAILURE(Serve(host_.port()));
  std::string proxy;
  if (GetParam().http) {
    ASSERT_TRUE(proxy_.Start(false, pgr::test::TestHome().string(), &error)) << error;
    proxy = proxy_.Address();
  }
  guest_.UseSettings(std::string("web-refused-") + GetParam().name, 15, 1);
  guest_.UseService(service_->Url(kServiceBase), kWebconnectTicket);
  ASSERT_TRUE(guest_.Start(&error)) << error;
  {
    ProxyEnvironment environment(proxy);
    ASSERT_EQ(guest_.Begin("Nimbara", kHostEntryName, nullptr), 0u);
  }
  ASSERT_TRUE(WaitUntil([&] { return guest_.Saw(kx_event::kCsLoginEndedBefore); }, 40s));
  EXPECT_TRUE(WaitUntil([&] { return guest_.GetWebconnects().empty(); }, 10s));
  EXPECT_EQ(guest_.made.load(), 0);
  EXPECT_TRUE(WaitUntil([&] { return guest_.Saw(kx_event::kConnectionClosedDelete); }, 20s));
  EXPECT_FALSE(trace_.Has(" ICFD ")) << "the line that ended was not freed";
  // The connection server took the ticket; the Host's call it then waits for never comes,
  // and that wait is not sat out (the Host's end kills it).
  EXPECT_TRUE(host_.WaitFor("expect ticket: matched", 30000)) << host_.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Lines, WebconnectRoad, ::testing::Values(Way{"Tcp", false}, Way{"HttpTunnel", true}),
                         WayName);

// ---- the connect that fails ----

// The entry's Host behind the gateway: the session searches its station name there.
constexpr char kLateHostEntryName[] = "h::LATEHOST                        ";

// A gateway that lets the Guest in; behind it the station `hostName`, which answers the
// Host session's call when `answers` (else no call comes: the Host is not there). Every
// Host of a test is started at its beginning, so each waits long enough for a retry that
// comes after slow attempts before it.
std::string GatewayBefore(const char* hostName, bool answers) {
  return "role gateway\nlisten tcp 127.0.0.1:0\nname 1 " + std::string(hostName) + "\nsecret @pw " +
         std::string(kTestPassword) + "\nset timeout ms=" + (answers ? "20000" : "8000") +
         "\n"
         "expect dispatch code=2\nsend dispatch answer=1 version=6\n"
         "expect guestinit name=GUEST\n"
         "send initinfo " + kPasswordHost + "\n"
         "expect checkpw password=@pw\nsend pwanswer result=0\n"
         "expect disconnect\nact hangup\n"
         "call\n" + (answers ? HostCallScript(kHostEnds, true) : std::string());
}

// The name search's settings for the connects that fail: each try waits half a second
// ([TIMEOUT] ToTiFindHostName, in ticks of 1/18 s) for an answer, where the loopback gateway
// answers in milliseconds; the tries themselves stay as many as the application makes. The
// settings file as it was and the engine's INI path come back when this goes.
class ShortSearchIni {
 public:
  ShortSearchIni()
      : path_(pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI"),
        old_(OsIniPathA()),
        had_(fs::exists(path_)) {
    if (had_) {
      std::ifstream in(path_, std::ios::binary);
      before_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    pgr::test::WriteFile(path_, "[TIMEOUT]\nToTiFindHostName=9\n");
    OsIniSetPathA(nullptr);
  }
  ~ShortSearchIni() {
    std::error_code ignored;
    if (had_) {
      pgr::test::WriteFile(path_, before_);
    } else {
      fs::remove(path_, ignored);
    }
    OsIniSetPathA(old_.c_str());
  }

 private:
  fs::path path_;
  std::string old_;
  bool had_;
  std::string before_;
};

// The status the failed search reports: the Host could not be reached, with or without a
// network address of this computer.
std::uint32_t UnreachableStatus(KxApp& app) { return app.HasNetworkAddress() ? 27u : 28u; }

// The first attempt finds nobody of the entry's name behind the gateway; the retry goes
// through a gateway where the Host has come up, and is cleared. The reconnect policy
// ("never") plays no part: failed connects are retried by their count.
TEST(GuestConnectRetry, TheRetryReachesAHostThatCameUp) {
  ShortSearchIni search;
  pgr_testhost::HostProcess absent, present;
  std::string first, error;
  ASSERT_TRUE(absent.Start(GatewayBefore("TESTHOST", false), &first)) << first;
  ASSERT_TRUE(present.Start(GatewayBefore("LATEHOST", true), &first)) << first;
  RoadGuest guest;
  guest.UseSettings("retry-up", 12, 3);
  guest.QueuePort(absent.port());
  guest.QueuePort(present.port());
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin("LAN (TCP)", "127.0.0.1", kLateHostEntryName), 0u);
  EXPECT_TRUE(WaitUntil([&] { return guest.cleared.load() >= 1; }, 60s))
      << "the retry was not cleared; events " << Join(guest.Events()) << " reports " << Join(guest.Reports())
      << "\n" << present.Transcript();
  ASSERT_TRUE(WaitUntil([&] { return guest.EndReasons().size() >= 2; }, 30s));
  // The failed attempt ended without a reason of its own: the connect failed. The Host's
  // side ended the second.
  EXPECT_EQ(guest.EndReasons()[0], 0u);
  EXPECT_TRUE(guest.EndReasons()[1] == 4u || guest.EndReasons()[1] == 5u) << guest.EndReasons()[1];
  EXPECT_EQ(guest.made.load(), 2);
  EXPECT_EQ(guest.CountReports(UnreachableStatus(guest)), 1u) << Join(guest.Reports());
  // The failure and the new attempt were counted; the cleared session started a new run
  // of attempts.
  EXPECT_EQ(guest.CountersAtEnd()[0], 0);
  EXPECT_EQ(guest.CountersAtEnd()[1], 0);
  EXPECT_EQ(guest.GetReconnectCounter(), 0);
  guest.Shut();
  // Two gateway logins and the Host's.
  EXPECT_EQ(guest.desk.Asked(), 3);
  // The absent Host's gateway login ended as scripted; the call it then waits for never
  // comes, so it is not waited for to its time-out (its end kills it).
  EXPECT_TRUE(absent.WaitFor("expect disconnect: matched", 30000)) << absent.Transcript();
  EXPECT_EQ(present.Finish(30000), 0) << present.Transcript();
}

// Nobody comes up: the attempts the settings allow are made, then the retries end, each
// failed attempt having said why, and the counter starts afresh for the next connect.
struct LimitCase {
  std::int32_t attempts;
  int made;  // sessions the attempts make
};

class GuestConnectLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(GuestConnectLimit, TheLimitEndsTheRetries) {
  const LimitCase c = GetParam();
  ShortSearchIni search;
  std::vector<std::unique_ptr<pgr_testhost::HostProcess>> hosts;
  RoadGuest guest;
  guest.UseSettings("retry-limit-" + std::to_string(c.attempts), 15, c.attempts);
  std::string first, error;
  for (int i = 0; i < c.made; ++i) {
    hosts.push_back(std::make_unique<pgr_testhost::HostProcess>());
    ASSERT_TRUE(hosts.back()->Start(GatewayBefore("TESTHOST", false), &first)) << first;
    guest.QueuePort(hosts.back()->port());
  }
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin("LAN (TCP)", "127.0.0.1", kLateHostEntryName), 0u);
  ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(guest.EndReasons().size()) >= c.made; }, 60s))
      << "events " << Join(guest.Events()) << " reports " << Join(guest.Reports());
  // Nothing further is tried once the limit is reached.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(guest.made.load(), c.made);
  EXPECT_EQ(static_cast<int>(guest.EndReasons().size()), c.made);
  for (DWORD reason : guest.EndReasons()) EXPECT_EQ(reason, 0u);
  EXPECT_EQ(static_cast<int>(guest.CountReports(UnreachableStatus(guest))), c.made) << Join(guest.Reports());
  EXPECT_EQ(guest.cleared.load(), 0);
  EXPECT_EQ(guest.GetReconnectCounter(), 0) << "the limit resets the counter";
  guest.Shut();
  // Each gateway's login ended as scripted; nobody calls the Host behind it, whose wait
  // for that call is not sat out (the hosts' end kills them).
  for (auto& host : hosts)
    EXPECT_TRUE(host->WaitFor("expect disconnect: matched", 30000)) << host->Transcript();
}

// 1: the failure is the last attempt. 2 and 3: one retry (the counter counts the failure
// and the retry, and the second failure reaches the limit).
INSTANTIATE_TEST_SUITE_P(Attempts, GuestConnectLimit,
                         ::testing::Values(LimitCase{1, 1}, LimitCase{2, 2}, LimitCase{3, 2}),
                         [](const ::testing::TestParamInfo<LimitCase>& i) {
                           return "Of" + std::to_string(i.param.attempts);
                         });

}  // namespace
}  // namespace pgr::e2e
