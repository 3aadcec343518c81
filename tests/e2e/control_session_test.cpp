// The control end to end: the control's application object, made by the control's module
// for its first open control, runs real sessions to the test Host, each started by a
// control's session driver from a phonebook entry. What the engine tells a control reaches
// the recording control and its driver as the calls and raised events of the control's
// glue, with the control's message numbers and English texts: the line's open, the login
// event (answered on the control's thread), cleared to go, the status reports, and how the
// session ends (the Host's end, or a lost line, after which the driver connects again with
// a new entry and the registry follows it while a second control keeps its own session).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "control_e2e_fixture.h"
#include "host_process.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/rm/rm_console.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/station.h"
#include "platform/sys/tick.h"
#include "platform/ui/ui_types.h"
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/connect_face.h"
#include "products/control/driver/networker.h"
#include "shared_script.h"
#include "support/test_env.h"
#include "text16.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

using namespace std::chrono_literals;
using Call = QRavix::X::Networker::Call;

// The Guest init the control's session sends: the Guest application's session flags with
// the control's own (the handler's binding): bit 26 of the extended flags, and in the
// second extended flags 0x40000, 0x20000, 0x8000 and 0x100 set, 0x10000 clear, 0x8 set
// since the session asks for a screen cache (the entry's automatic size sets a bandwidth
// mode), and 0x4 as the control's one-time-password choice.
constexpr DWORD kAppSessionFlagsEx = 0xEA3D6A99;
constexpr DWORD kAppSessionFlagsEx2 = 0x00007080;
constexpr DWORD kControlFlagsEx = 0x04000000;
constexpr DWORD kControlFlagsEx2 = 0x00068108;

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

// `pattern` with '*' standing for one run of characters other than blanks.
bool Matches(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '*') {
      ++p;
      while (t < text.size() && text[t] != ' ') ++t;
      continue;
    }
    if (t >= text.size() || pattern[p] != text[t]) return false;
    ++p, ++t;
  }
  return t == text.size();
}

std::string Describe(CQRavixCtrl& control) {
  std::string out = "driver calls:\n";
  for (const Call& call : control.GetNetworker().Calls()) {
    out += "  " + call.name;
    for (const auto v : call.values) out += " " + std::to_string(v);
    if (!call.text.empty()) out += " \"" + Narrow(call.text) + "\"";
    out += call.lockHeld ? " (locked)\n" : "\n";
  }
  out += "raised:\n";
  for (const auto& raised : control.RaisedEvents()) {
    out += "  " + raised.name;
    for (const auto v : raised.values) out += " " + std::to_string(v);
    for (const auto& t : raised.texts) out += " \"" + Narrow(t) + "\"";
    out += "\n";
  }
  return out;
}

// A raised event as the test expects it: its name, its numbers and its one text (a
// pattern), if any.
struct Raised {
  std::string name;
  std::vector<std::int64_t> values;
  std::string text;
};

std::string Describe(const std::vector<Raised>& raised) {
  std::string out;
  for (const Raised& r : raised) {
    out += "  " + r.name;
    for (const auto v : r.values) out += " " + std::to_string(v);
    if (!r.text.empty()) out += " \"" + r.text + "\"";
    out += "\n";
  }
  return out;
}

// The connection's own reports (2001 to 2010) come from the line's threads, beside the
// session's: they are checked apart.
bool IsConnectionReport(const CQRavixCtrl::Raised& raised) {
  return raised.name == "OnInfoMsg" && !raised.values.empty() && raised.values[0] >= 2001 &&
         raised.values[0] <= 2010;
}

void ExpectSessionRaised(CQRavixCtrl& control, const std::vector<Raised>& expected) {
  std::vector<Raised> seen;
  for (const auto& r : control.RaisedEvents()) {
    if (IsConnectionReport(r)) continue;
    seen.push_back({r.name, r.values, r.texts.empty() ? "" : Narrow(r.texts[0])});
  }
  bool same = seen.size() == expected.size();
  for (std::size_t i = 0; same && i < seen.size(); ++i) {
    same = seen[i].name == expected[i].name && seen[i].values == expected[i].values &&
           Matches(expected[i].text, seen[i].text);
  }
  EXPECT_TRUE(same) << "expected:\n" << Describe(expected) << "seen:\n" << Describe(seen);
}

// The connection's reports with these numbers and texts, each once.
void ExpectConnectionReports(CQRavixCtrl& control, const std::vector<Raised>& expected) {
  for (const Raised& e : expected) {
    int found = 0;
    for (const auto& r : control.RaisedEvents()) {
      if (IsConnectionReport(r) && r.values == e.values && Matches(e.text, Narrow(r.texts[0]))) ++found;
    }
    EXPECT_EQ(found, 1) << e.values[0] << " \"" << e.text << "\"\n" << Describe(control);
  }
}

// The driver's calls with these names, in this order; `handlerCalls` were made by the
// engine's handlers under the driver's call-back lock, the others by the dispatcher on the
// exec thread without it.
void ExpectCalls(CQRavixCtrl& control, const std::vector<std::string>& order,
                 const std::vector<std::string>& handlerCalls) {
  std::vector<std::string> seen;
  const std::vector<Call> calls = control.GetNetworker().Calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (std::find(order.begin(), order.end(), call.name) != order.end()) seen.push_back(call.name);
    const bool byHandler =
        std::find(handlerCalls.begin(), handlerCalls.end(), call.name) != handlerCalls.end();
    if (call.name != "Connect") {
      EXPECT_EQ(call.lockHeld, byHandler) << call.name;
    }
  }
  EXPECT_EQ(seen, order) << Describe(control);
}

// The calls the engine's handlers make; the dispatcher makes the others.
const std::vector<std::string> kHandlerCalls{"OnConnectionOpenOk",  "OnConnectionOpenError", "OnConnectionClose",
                                             "OnConnectionLost",    "OnSessionOpenOk",       "OnSessionOpenError",
                                             "OnSessionCloseOk",    "OnSessionCloseError",   "SkinData",
                                             "OnTooManyCredentials"};

// A copy: the control's list of calls is taken afresh on every look-up.
std::optional<Call> FindCall(CQRavixCtrl& control, const std::string& name) {
  for (const Call& call : control.GetNetworker().Calls()) {
    if (call.name == name) return call;
  }
  return std::nullopt;
}

// Whether the control raised `name` (with `number` first, unless 0).
bool RaisedOne(CQRavixCtrl& control, const std::string& name, std::int64_t number = 0) {
  for (const auto& r : control.RaisedEvents()) {
    if (r.name == name && (number == 0 || (!r.values.empty() && r.values[0] == number))) return true;
  }
  return false;
}

bool Called(CQRavixCtrl& control, const std::string& name) {
  const auto names = control.GetNetworker().CallNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the driver's session was deleted and the final events brought it back to idle.
bool SessionEnded(CQRavixCtrl& control) {
  return Called(control, "OnSessionDeleted") && control.GetNetworker().GetSessionStatus() == 0;
}

// Each test Host listens on an address of its own and names its station after it: the
// station finds a Host by its address and calls it by the name it found, so two Hosts
// that share either would be one to it.
std::string HostHeaderAt(const std::string& address, const std::string& name) {
  return "role host\nlisten tcp " + address + ":0\nname 1 " + name + "\nsecret @pw " +
         std::string(kTestPassword) + "\n";
}

// The Host's side up to its init info, checking the control's flags in the Guest init.
std::string FlagsCheckedOpening(bool oneTimePassword, const std::string& initinfo) {
  return "expect dispatch code=1 type=6\n"
         "send dispatch answer=1 version=6\n"
         "expect guestinit type=6 flagsex=" +
         Hex(kAppSessionFlagsEx | kControlFlagsEx) +
         " flagsex2=" + Hex(kAppSessionFlagsEx2 | kControlFlagsEx2 | (oneTimePassword ? 4 : 0)) +
         "\n"
         "expect crypt keyed=1\n"
         "send initinfo " +
         initinfo + "\n";
}

class ControlSessionBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenControlStation(qtl_, qtlOpen_, "control-e2e"));
    ASSERT_EQ(QRavixModule::Instance().AddAppRef(), 0u);
    // The application named the station after the user and the computer.
    EXPECT_NE(std::string(qtl_.GetMyNameText()).find('@'), std::string::npos) << qtl_.GetMyNameText();
    QelSetMinAlgChoice(kQelAlgNone);
  }

  void TearDown() override {
    for (CQRavixCtrl* control : {&first_, &second_}) control->GetNetworker().SetSession(nullptr);
    // The application closes with the last control: its sessions hang up.
    EXPECT_EQ(QRavixModule::Instance().ReleaseApp(), 0u);
    QRavixModule::Instance().SetAppFactory(nullptr);
    if (qtlOpen_) qtl_.Close();
    for (pgr_testhost::HostProcess* host : {&host_, &other_, &again_}) host->Finish(HasFailure() ? 3000 : 20000);
    if (HasFailure()) {
      ADD_FAILURE() << "first control:\n"
                    << Describe(first_) << "second control:\n"
                    << Describe(second_) << "the test Hosts' transcripts:\n"
                    << host_.Transcript() << other_.Transcript() << again_.Transcript();
    }
  }

  KxAppRavix* App() { return QRavixModule::Instance().GetApp(); }

  void StartHost(pgr_testhost::HostProcess& host, const std::string& script) {
    std::string first;
    ASSERT_TRUE(host.Start(HostHeaderAt(AddressOf(host), &host == &host_ ? "TESTHOSTA" : &host == &other_ ? "TESTHOSTB" : "TESTHOSTC") + "set timeout ms=60000\n" + script, &first)) << first;
  }
  std::string AddressOf(const pgr_testhost::HostProcess& host) const {
    return &host == &host_ ? "127.0.0.1" : &host == &other_ ? "127.0.0.2" : "127.0.0.3";
  }

  // The controls' thread: runs their UI tasks, answering each password request as a
  // container does (and a second answer to it, which must send nothing), until `done`.
  bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (CQRavixCtrl* control : {&first_, &second_}) {
        control->RunUiTasks();
        const auto names = control->RaisedNames();
        const long asked = std::count(names.begin(), names.end(), "OnLoginPassword");
        long& answered = control == &first_ ? answeredFirst_ : answeredSecond_;
        if (asked > answered) {
          ++answered;
          const std::string pw = kTestPassword;
          const std::u16string wide(pw.begin(), pw.end());
          EXPECT_EQ(control->GetNetworker().SendLoginPassword(wide), 0u);
          EXPECT_EQ(control->GetNetworker().SendLoginPassword(wide), 1u) << "answered once";
        }
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  // The control's connection to the Host: the Host's port as the control's port property,
  // a new entry of the profile.
  void Connect(CQRavixCtrl& control, pgr_testhost::HostProcess& host, std::int32_t kind,
               const char* profile = "LAN (TCP)") {
    QRavix::X::ControlConnectProperties ports;
    ports.remotePort = host.port();
    QRavix::X::SetControlConnectProperties(control, ports);
    auto* entry = new KxEnginePhonebookEntry();
    entry->SetProfile(KxString(profile, true));
    entry->SetAddress(KxString(AddressOf(host).c_str(), true));
    entry->SetDescription(KxString("test Host", true));
    ASSERT_EQ(control.GetNetworker().Connect(entry, kind), 0u) << Describe(control);
    EXPECT_EQ(control.GetNetworker().GetSessionEntry(), entry);
    EXPECT_EQ(App()->FindControl(entry), &control);
  }

  KxQtl qtl_;
  bool qtlOpen_ = false;
  LoginAnsweringCtrl first_, second_;
  long answeredFirst_ = 0, answeredSecond_ = 0;
  pgr_testhost::HostProcess host_, other_, again_;
  TraceCapture trace_;
};

class ControlSession : public ControlSessionBase, public ::testing::WithParamInterface<const char*> {};

// The password login, cleared to go, and the Host's end record, over the TCP profile and
// the HTTP tunnel.
TEST_P(ControlSession, APasswordLoginClearedToGoThenTheHostEnds) {
  ASSERT_NO_FATAL_FAILURE(StartHost(host_, FlagsCheckedOpening(false, kPasswordHost) +
                                               "expect checkpw password=@pw\n"
                                               "send pwanswer result=0\n"
                                               "act wait ms=300\nsend end\nact wait ms=1000\n"));
  ASSERT_NO_FATAL_FAILURE(Connect(first_, host_, 53, GetParam()));
  // The reports come from the session's threads, the driver's end from the exec thread.
  ASSERT_TRUE(Pump([&] { return SessionEnded(first_) && RaisedOne(first_, "OnInfoMsg", 2029); }))
      << Describe(first_);
  EXPECT_EQ(host_.Finish(20000), 0);
  if (std::string(GetParam()) == "HTTP") {
    EXPECT_TRUE(trace_.Has("isHttp=1")) << "the line was not opened as an HTTP tunnel";
  }

  // The Host's end record is read before the line goes: the driver hears of the refusal
  // before the session's open error.
  ExpectCalls(first_,
              {"Connect", "OnConnectionOpenOk", "OnSessionOpenOk", "SkinData",
               "OnClientClearedToGoRcPre", "OnClientClearedToGoRcPost", "HandleConnectionRefused",
               "OnSessionOpenError", "OnSessionDeleted"},
              {"OnConnectionOpenOk", "OnSessionOpenOk", "SkinData", "OnSessionOpenError",
               "OnConnectionClose", "OnConnectionLost"});
  // Without the calls in order the look-ups below would find nothing.
  ASSERT_FALSE(HasFailure());
  const std::optional<Call> opened = FindCall(first_, "OnSessionOpenOk");
  ASSERT_TRUE(opened.has_value());
  const void* session = opened->object;
  EXPECT_EQ(FindCall(first_, "OnSessionOpenError")->values, (std::vector<std::int64_t>{10}))
      << "the Host's end";
  EXPECT_EQ(FindCall(first_, "OnSessionOpenError")->object, session);
  EXPECT_EQ(FindCall(first_, "OnSessionDeleted")->object, session);
  EXPECT_EQ(FindCall(first_, "SkinData")->values, (std::vector<std::int64_t>{0}));
  // The answer went out once (the Host checked it); Pump saw the second answer refused.
  EXPECT_EQ(answeredFirst_, 1);

  ExpectSessionRaised(first_, {{"OnInfoMsg", {2020}, "Opening 127.0.0.1..."},
                               {"OnInfoMsg", {2021}, "Opened 127.0.0.1 ok"},
                               {"OnLoginPassword", {0}, ""},
                               {"OnInfoMsg", {2023}, "Authenticating on 127.0.0.1..."},
                               {"OnInfoMsg", {2024}, "Authenticated on Pelgar Host ok"},
                               {"OnHostMultiGuestInfo", {2, 0, 0}, ""},
                               {"OnInfoMsg", {2046}, "Session ended by Host"},
                               {"OnInfoMsg", {2028}, "Closing 127.0.0.1 ..."},
                               {"OnInfoMsg", {2029}, "Closed 127.0.0.1 ok"}});
  ExpectConnectionReports(first_, {{"OnInfoMsg", {2002}, "Connection * is calling 127.0.0.1"},
                                   {"OnInfoMsg", {2006}, "Connection * connected to 127.0.0.1 ok"}});
  // The login event's record: no message from the Host yet, no two-factor code.
  for (const auto& raised : first_.RaisedEvents()) {
    if (raised.name != "OnLoginPassword") continue;
    EXPECT_EQ(raised.connection.flags, 0u);
    EXPECT_EQ(raised.connection.codeLength2fa, 0u);
  }
  // The engine's lines, and the driver's: its status moves and its login handler, which
  // ran for both answers.
  std::vector<std::string> engineLines, statusMoves;
  int loginHandlers = 0;
  std::vector<std::string> endings;
  for (const std::string& line : first_.Traces()) {
    if (line.find(":m_CloseReason=") != std::string::npos) {
      endings.push_back(line.substr(line.find(":m_CloseReason=") + 1));
    } else if (line.find("(sess:") != std::string::npos) {
      statusMoves.push_back(line.substr(line.find("(sess:") + 6, 1) + ">" +
                            line.substr(line.rfind("(sess:") + 6, 1));
    } else if (line.find("Networker::n_thread_SendLoginPassword}") != std::string::npos) {
      ++loginHandlers;
    } else if (line.find("Networker::") == std::string::npos && line.find("SmartCardSupport:") == std::string::npos) {
      // The driver's smart-card support traces every session's start and end too.
      engineLines.push_back(line);
    }
  }
  EXPECT_EQ(engineLines, (std::vector<std::string>{"KxEvent::ClientClearedToGoRc",
                                                   "KxAppRavix::OnStartGuiRc",
                                                   "KxAppRavix::OnEndGuiRc"}));
  // Cleared to go, the window ready; the Host's end marks the connection closing without
  // a traced move, and the final events take it back to idle (the kinds' reset moves
  // nothing).
  EXPECT_EQ(statusMoves,
            (std::vector<std::string>{"0>1", "1>2", "2>3", "3>4", "4>6", "8>0", "0>0"}));
  // The Host's end is seen once, first, and marks the connection closing. The engine may
  // then report the line's end as lost too, which changes nothing; whether that report
  // comes while the connection is still closing depends on the threads' timing.
  ASSERT_FALSE(endings.empty());
  EXPECT_EQ(endings.front(), "m_CloseReason=4, m_SessionStatus=8");
  const std::vector<std::string> calls = first_.GetNetworker().CallNames();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "HandleConnectionRefused"), 1);
  EXPECT_EQ(loginHandlers, 2);
  EXPECT_TRUE(second_.GetNetworker().Calls().empty());
  EXPECT_TRUE(second_.RaisedEvents().empty());
}

INSTANTIATE_TEST_SUITE_P(Profiles, ControlSession, ::testing::Values("LAN (TCP)", "HTTP"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param) == "HTTP"
                                      ? std::string("HttpTunnel")
                                      : std::string("Tcp");
                         });

class ControlSessions : public ControlSessionBase {};

// The first control's line is lost; its driver then connects again with a new entry, which
// the registry maps to it. A second control, registered for its own entry all along, hears
// nothing of either session. The application's close hangs the second session up.
TEST_F(ControlSessions, ALostLineThenANewEntryWhileASecondControlIsRegistered) {
  ASSERT_NO_FATAL_FAILURE(StartHost(host_, FlagsCheckedOpening(false, kNoLogin) + "act wait ms=300\nact drop\n"));
  ASSERT_NO_FATAL_FAILURE(StartHost(again_, FlagsCheckedOpening(false, kPasswordHost) +
                                                "expect checkpw password=@pw\nsend pwanswer result=0\n"
                                                "expect hangup\n"));
  KxEnginePhonebookEntry secondEntry;
  second_.GetNetworker().SetSession(&secondEntry);

  ASSERT_NO_FATAL_FAILURE(Connect(first_, host_, 53));
  ASSERT_TRUE(Pump([&] { return SessionEnded(first_); })) << Describe(first_);
  EXPECT_EQ(host_.Finish(20000), 0);
  // The transport ends a dropped line's call with the code of a Host's end. A lost line
  // reaches the control twice: through its line's handler (under the driver's lock) and
  // through the dispatcher's connection-lost handling.
  ExpectCalls(first_,
              {"Connect", "OnConnectionOpenOk", "OnSessionOpenOk", "SkinData", "OnClientClearedToGoRcPre",
               "OnClientClearedToGoRcPost", "OnSessionDeleted"},
              {"OnConnectionOpenOk", "OnSessionOpenOk", "SkinData", "OnSessionOpenError",
               "OnConnectionClose", "OnConnectionLost"});
  // The line itself ends lost, when the transport notices the drop before the session's
  // end closes the line; otherwise closed by that end.
  ASSERT_TRUE(Pump(
      [&] {
        return (Called(first_, "HandleConnectionLost") && Called(first_, "OnConnectionLost")) ||
               Called(first_, "OnConnectionDeleted");
      },
      20s))
      << Describe(first_);
  const void* firstConnection = FindCall(first_, "OnConnectionOpenOk")->object;
  if (Called(first_, "OnConnectionLost")) {
    RecordProperty("line_end", "lost");
    ExpectConnectionReports(first_, {{"OnInfoMsg", {2009}, "Connection * disconnected"}});
    EXPECT_EQ(FindCall(first_, "OnConnectionLost")->object, firstConnection);
  } else {
    RecordProperty("line_end", "closed");
    ExpectConnectionReports(first_, {{"OnInfoMsg", {2010}, "Connection * closed ok"}});
    EXPECT_EQ(FindCall(first_, "OnConnectionDeleted")->object, firstConnection);
  }

  // The driver connects again with a new entry: the same control follows the new session.
  bool firstDeleted = Called(first_, "OnConnectionDeleted");
  first_.GetNetworker().ClearCalls();
  first_.ClearRaised();
  ASSERT_NO_FATAL_FAILURE(Connect(first_, again_, 53));
  ASSERT_TRUE(Pump([&] {
    return Called(first_, "OnClientClearedToGoRcPost") && RaisedOne(first_, "OnHostMultiGuestInfo");
  })) << Describe(first_);
  ExpectCalls(first_,
              {"Connect", "OnConnectionOpenOk", "OnSessionOpenOk", "SkinData",
               "OnClientClearedToGoRcPre", "OnClientClearedToGoRcPost"},
              {"OnConnectionOpenOk", "OnSessionOpenOk", "SkinData"});
  // Once the first connection is deleted, the new one may be given its address: only a
  // connection still alive must differ by address (the fresh open above shows a new line).
  firstDeleted = firstDeleted || Called(first_, "OnConnectionDeleted");
  if (!firstDeleted) {
    EXPECT_NE(FindCall(first_, "OnConnectionOpenOk")->object, firstConnection) << "a new line";
  }
  ExpectSessionRaised(first_, {{"OnInfoMsg", {2020}, "Opening 127.0.0.3..."},
                               {"OnInfoMsg", {2021}, "Opened 127.0.0.3 ok"},
                               {"OnLoginPassword", {0}, ""},
                               {"OnInfoMsg", {2023}, "Authenticating on 127.0.0.3..."},
                               {"OnInfoMsg", {2024}, "Authenticated on Pelgar Host ok"},
                               {"OnHostMultiGuestInfo", {2, 0, 0}, ""}});
  EXPECT_EQ(App()->FindControl(&secondEntry), &second_);
  EXPECT_TRUE(second_.GetNetworker().Calls().empty()) << Describe(second_);
  EXPECT_TRUE(second_.RaisedEvents().empty()) << Describe(second_);

  // The last control closes: the application hangs the session up and goes.
  first_.GetNetworker().SetSession(nullptr);
  second_.GetNetworker().SetSession(nullptr);
  EXPECT_EQ(QRavixModule::Instance().ReleaseApp(), 0u);
  EXPECT_EQ(QRavixModule::Instance().GetApp(), nullptr);
  EXPECT_EQ(again_.Finish(20000), 0);
}

// The remote-management kind: once the Host clears it, the control's driver registers the
// console for the process and starts the console's conversation on the session, which ends
// with the session. The control asks for one-time passwords,
// which the Guest init tells the Host.
TEST_F(ControlSessions, TheRemoteManagementKindStartsTheConsolesConversation) {
  ASSERT_NO_FATAL_FAILURE(StartHost(host_, FlagsCheckedOpening(true, "features=0x80004000 ex=0x80001000 ex2=0x80800000") +
                                               "act wait ms=1500\nsend end\nact wait ms=500\n"));
  first_.useOneTimePassword = true;
  ASSERT_NO_FATAL_FAILURE(Connect(first_, host_, 52));
  ASSERT_TRUE(Pump([&] { return SessionEnded(first_); })) << Describe(first_);
  EXPECT_EQ(host_.Finish(20000), 0);
  ExpectCalls(first_,
              {"Connect", "OnConnectionOpenOk", "OnSessionOpenOk", "SkinData", "StartRm",
               "StartRemoteManagement", "OnSessionOpenError", "OnSessionDeleted"},
              {"OnConnectionOpenOk", "OnSessionOpenOk", "SkinData", "OnSessionOpenError",
               "OnConnectionClose", "OnConnectionLost"});
  EXPECT_EQ(FindCall(first_, "StartRemoteManagement")->values, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(FindCall(first_, "StartRm")->object, FindCall(first_, "OnSessionOpenOk")->object);
  EXPECT_TRUE(QRavixModule::Instance().RmConsoleRegistered());
  const auto names = first_.RaisedNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "OnRmUIStart"), 1);
  // The conversation ran on the console and ended with the session: its start block, never
  // answered by this Host, came back to the console cancelled.
  int starts = 0;
  for (const auto& r : RmConsoleTakeReturns()) {
    if (r.command != rm_cmd::kStart) continue;
    ++starts;
    EXPECT_EQ(r.result, rm_result::kCancelled);
  }
  EXPECT_EQ(starts, 1);
}

// How a session fails, and what the control is told: the Host refuses the dispatch (2091),
// the key exchange finds no level (2017), the Host refuses the password (24: 2043), the
// A connection the application refuses (an entry without an address): with one attempt
// allowed, BeginSession answers the application's code, the connect and begin events say
// it failed, and the driver is idle again with no entry registered.
// The driver's session events as the control's chain hands them to a container.
class SessionEvents final : public QRavix::UI::SubscriberBase {
 public:
  void OnBeginSessionPre(LONG type) override { Add("BeginSessionPre " + std::to_string(type)); }
  void OnBeginSessionPost(LONG type, VARIANT_BOOL ok) override {
    Add("BeginSessionPost " + std::to_string(type) + (ok ? " ok" : " failed"));
  }
  void OnConnectPre() override { Add("ConnectPre"); }
  void OnConnectPost(VARIANT_BOOL ok) override { Add(ok ? "ConnectPost ok" : "ConnectPost failed"); }
  void OnInfoWindow(LONG reason, QRavix::UI::EventParamRecord*) override {
    Add("InfoWindow " + std::to_string(reason));
  }
  void OnSessionChanged(LONG from, LONG to) override {
    Add("SessionChanged " + std::to_string(from) + ">" + std::to_string(to));
  }
  void OnInfoMsg(LONG number, const WCHAR* text, QRavix::UI::EventParamRecord*) override {
    if (number == 2086 || number == 2087) {
      attempts.push_back(std::to_string(number) + " " + Narrow(text != nullptr ? text : u""));
    }
  }
  std::vector<std::string> attempts;
  void Add(std::string line) { seen.push_back(std::move(line)); }
  std::vector<std::string> seen;
};

TEST_F(ControlSessions, ARefusedConnectionEndsTheBeginAtOnceWithOneAttempt) {
  QRavix::X::Networker& driver = first_.GetNetworker();
  SessionEvents events;
  first_.Chain().LateSet().Subscribe(&events);
  ASSERT_EQ(driver.m_ConnectAttempts, 1u);
  QRavix::ConnectionProperties props;
  props.ResetToControlDefaults();
  props.CommProfile = 0;
  const DWORD result = driver.BeginSession(QRavix::X::kx_target::kRemoteControl, props);
  EXPECT_EQ(result, 2u) << "the entry lacks the address its profile needs";
  EXPECT_EQ(driver.GetSessionStatus(), 0);
  EXPECT_EQ(driver.GetSessionEntry(), nullptr);
  EXPECT_EQ(driver.m_pRetryTimer, nullptr) << "no retry";
  EXPECT_EQ(driver.m_AttemptCount.load(), 0);
  std::vector<std::string> statusMoves;
  for (const std::string& line : first_.Traces()) {
    if (line.find("(sess:") != std::string::npos && line.find("->") != std::string::npos) {
      statusMoves.push_back(line.substr(line.find("(sess:") + 6, 1) + ">" +
                            line.substr(line.rfind("(sess:") + 6, 1));
    }
  }
  EXPECT_EQ(statusMoves, (std::vector<std::string>{"0>1", "1>0"}));
  first_.RunUiTasks();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"SessionChanged 0>1", "InfoWindow 1",
                                                   "BeginSessionPre 1", "ConnectPre",
                                                   "ConnectPost failed", "SessionChanged 1>0",
                                                   "BeginSessionPost 1 failed"}));
  // A second try is a new first attempt.
  events.seen.clear();
  EXPECT_EQ(driver.BeginSession(QRavix::X::kx_target::kRemoteControl, props), 2u);
  EXPECT_EQ(driver.GetSessionStatus(), 0);
  first_.RunUiTasks();
  EXPECT_EQ(std::count(events.seen.begin(), events.seen.end(), "BeginSessionPre 1"), 1);
  first_.Chain().LateSet().Unsubscribe(&events);
}

// With three attempts allowed, a refused connection is tried again twice, each attempt
// announced with its number and the total; the last failure ends the begin. The window's
// timer is stood in for by calling its procedure once the delay is up.
TEST_F(ControlSessions, ARefusedConnectionIsTriedAsOftenAsTheSettingSays) {
  QRavix::X::Networker& driver = first_.GetNetworker();
  driver.m_ConnectAttempts = 3;
  SessionEvents events;
  first_.Chain().LateSet().Subscribe(&events);
  QRavix::ConnectionProperties props;
  props.ResetToControlDefaults();
  props.CommProfile = 0;
  EXPECT_EQ(driver.BeginSession(QRavix::X::kx_target::kRemoteControl, props), 0u)
      << "a retry follows";
  for (int attempt = 2; attempt <= 3; ++attempt) {
    first_.RunUiTasks();  // the control's thread starts the timer (and announces it)
    ASSERT_NE(driver.m_pRetryTimer, nullptr) << attempt;
    EXPECT_EQ(driver.m_AttemptCount.load(), attempt - 1);
    QRavix::X::RetryTimerRecord* timer = driver.m_pRetryTimer;
    // Before its time the timer does nothing.
    timer->startTick = GetTickCount() + 60000;
    QRavix::X::Networker::RetryTimerProc(nullptr, WM_TIMER, reinterpret_cast<UINT_PTR>(timer), 0);
    EXPECT_EQ(timer->done, 0);
    timer->startTick = GetTickCount() - 1000;
    QRavix::X::Networker::RetryTimerProc(nullptr, WM_TIMER, reinterpret_cast<UINT_PTR>(timer), 0);
  }
  EXPECT_EQ(driver.m_pRetryTimer, nullptr) << "no attempt is left";
  EXPECT_EQ(driver.m_AttemptCount.load(), 0);
  EXPECT_EQ(driver.GetSessionStatus(), 0);
  first_.RunUiTasks();
  std::vector<std::string> begins;
  for (const std::string& line : events.seen) {
    if (line.rfind("BeginSession", 0) == 0) begins.push_back(line);
  }
  EXPECT_EQ(begins, (std::vector<std::string>{"BeginSessionPre 1", "BeginSessionPost 1 failed"}));
  EXPECT_EQ(std::count(events.seen.begin(), events.seen.end(), "ConnectPost failed"), 3);
  EXPECT_EQ(events.attempts, (std::vector<std::string>{"2086 Connection attempt 2 of 3",
                                                       "2086 Connection attempt 3 of 3"}));
  first_.Chain().LateSet().Unsubscribe(&events);
}

// The driver's own road: BeginSession through its request, run on the exec thread,
// builds the entry from the connection properties and asks the application for the
// session; a second BeginSession meanwhile is refused; the login goes through the login
// request; Close at the login closes the session and completes once the connection is
// gone. Every status move is traced.
TEST_F(ControlSessions, BeginSessionLoginAndCloseThroughTheDriversRequests) {
  // The entry comes from the control's connection properties, whose display choices set
  // the Guest init's flags: they are not this test's subject.
  ASSERT_NO_FATAL_FAILURE(StartHost(host_, "expect dispatch code=1 type=6\n"
                                           "send dispatch answer=1 version=6\n"
                                           "expect guestinit type=6\n"
                                           "expect crypt keyed=1\n"
                                           "send initinfo " + kPasswordHost + "\n"
                                           "expect checkpw password=@pw\n"
                                           "send pwanswer result=0\n"
                                           "expect hangup\n"));
  QRavix::X::Networker& driver = first_.GetNetworker();
  const QRavix::ConnectionProperties props = TcpToHost(host_.port());
  ASSERT_EQ(driver.BeginSession(QRavix::X::kx_target::kRemoteControl, props), 0u)
      << Describe(first_);
  KxEnginePhonebookEntry* entry = driver.GetSessionEntry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(App()->FindControl(entry), &first_);
  EXPECT_EQ(driver.BeginSession(QRavix::X::kx_target::kChat, props), 4098u)
      << "one connection at a time";
  EXPECT_EQ(driver.BeginSession(56, props), 4097u);

  // The login answer (Pump) clears the session; the Host then waits for the hang-up.
  ASSERT_TRUE(Pump([&] { return Called(first_, "OnClientClearedToGoRcPost"); }))
      << Describe(first_);
  EXPECT_EQ(answeredFirst_, 1);
  // Logged in: the session is open (3 until the cleared-to-go moves it on).
  EXPECT_GE(driver.GetSessionStatus(), 3);
  EXPECT_LE(driver.GetSessionStatus(), 7);
  first_.ClearRaised();
  driver.Close();
  ASSERT_TRUE(Pump([&] { return RaisedOne(first_, "OnClosed"); })) << Describe(first_);
  EXPECT_EQ(host_.Finish(20000), 0);
  EXPECT_EQ(driver.GetSessionStatus(), 0);
  EXPECT_EQ(driver.m_bCloseRequested.load(), 0);
  // The final events have run, which leaves the driver without a reason for an end.
  EXPECT_EQ(driver.m_CloseReason.load(), QRavix::X::kx_close_reason::kNone);

  std::vector<std::string> statusMoves;
  bool beganTraced = false, closeTraced = false;
  for (const std::string& line : first_.Traces()) {
    if (line.find("(sess:") != std::string::npos && line.find("->") != std::string::npos) {
      statusMoves.push_back(line.substr(line.find("(sess:") + 6, 1) + ">" +
                            line.substr(line.rfind("(sess:") + 6, 1));
    }
    beganTraced |= line.find("n_thread_BeginSession(session_type=53)") != std::string::npos;
    closeTraced |= line.find("Close: Post ClientCloseSession check") != std::string::npos;
  }
  ASSERT_GE(statusMoves.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(statusMoves.begin(), statusMoves.begin() + 3),
            (std::vector<std::string>{"0>1", "1>2", "2>3"}));
  EXPECT_EQ(statusMoves.back().back(), '0') << "idle at the end";
  EXPECT_TRUE(beganTraced);
  EXPECT_TRUE(closeTraced);
}

// Host offers no remote control (1225).
struct FailureCase {
  const char* name;
  std::string script;
  std::vector<std::string> calls;  // in order, among the driver's calls
  const char* event;               // raised on the control's thread, or null
  const char* messageCall;         // or the driver's message call
  std::int64_t number;
  const char* text;
};

// The test's name, for the test list (which must be the same at every listing).
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ControlFailures : public ControlSessionBase, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ControlFailures, TheControlIsToldWhyWithItsMessage) {
  const FailureCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartHost(host_, c.script));
  ASSERT_NO_FATAL_FAILURE(Connect(first_, host_, 53));
  const auto told = [&] {
    for (const Call& call : first_.GetNetworker().Calls()) {
      if (c.messageCall != nullptr && call.name == c.messageCall) return true;
    }
    return c.event != nullptr && RaisedOne(first_, c.event, c.number);
  };
  ASSERT_TRUE(Pump([&] { return SessionEnded(first_) && told(); })) << Describe(first_);
  EXPECT_EQ(host_.Finish(20000), 0);
  ExpectCalls(first_, c.calls, kHandlerCalls);
  EXPECT_FALSE(Called(first_, "OnClientClearedToGoRcPost"));
  int found = 0;
  if (c.event != nullptr) {
    for (const auto& r : first_.RaisedEvents()) {
      if (r.name != c.event) continue;
      ++found;
      EXPECT_EQ(r.values, (std::vector<std::int64_t>{c.number}));
      ASSERT_EQ(r.texts.size(), 1u);
      EXPECT_EQ(Narrow(r.texts[0]), c.text);
    }
  } else {
    for (const Call& call : first_.GetNetworker().Calls()) {
      if (call.name != c.messageCall) continue;
      ++found;
      EXPECT_EQ(call.values, (std::vector<std::int64_t>{c.number}));
      EXPECT_EQ(Narrow(call.text), c.text);
    }
  }
  EXPECT_EQ(found, 1) << Describe(first_);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ControlFailures,
    ::testing::Values(
        FailureCase{"DispatchRefused",
                    "expect dispatch code=1 type=6\nsend dispatch answer=0 version=6\nexpect hangup\n",
                    {"Connect", "OnConnectionOpenOk", "OnSessionOpenOk", "HandleConnectionRefused",
                     "OnSessionDeleted"},
                    "OnErrorMsg", nullptr, 2091,
                    "The Host is already connected and doesn't allow further connections"},
        FailureCase{"NoEncryptionAgreed",
                    "set kex off\nexpect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
                    "expect hangup\n",
                    {"Connect", "OnConnectionOpenOk", "OnSessionOpenOk", "OnEncryptionNoMatch",
                     "OnSessionDeleted"},
                    "OnErrorMsg", nullptr, 2017, "Host and Guest can't agree on encryption"},
        FailureCase{"TooManyCredentials",
                    FlagsCheckedOpening(false, kPasswordHost) +
                        "expect checkpw password=@pw\nsend pwanswer result=2\nexpect disconnect\nexpect hangup\n",
                    {"Connect", "OnConnectionOpenOk", "OnSessionOpenOk", "SkinData",
                     "OnTooManyCredentials", "MessageCall", "OnSessionDeleted"},
                    nullptr, "MessageCall", 2043, "Too many invalid credentials entered"},
        FailureCase{"NoRemoteControl",
                    FlagsCheckedOpening(false, "features=0x80000000 ex=0x80001000 ex2=0x80000000") + "expect hangup\n",
                    {"Connect", "OnConnectionOpenOk", "OnSessionOpenOk", "SkinData", "OnSessionOpenError",
                     "OnSessionDeleted"},
                    "OnErrorMsg", nullptr, 1225, "The Host does not allow Remote Desktop."}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace pgr::e2e
