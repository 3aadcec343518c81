// Container-driven remote management through the real bridge against the test Host's token
// server: the Host-information request when the channel comes up, operations answered by
// OnRmOperationResult, and exactly one answer per request id when a request cannot be
// built, cannot be sent, fails on the Host or is cancelled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/qfm/ui/qfm_window.h"
#include "lib/rm/json/rm_json_values.h"
#include "lib/rm/json/rm_kept_values.h"
#include "support/rm_paging.h"
#include "testhost/rm/rm_management.h"
#include <json/reader.h>
#include "lib/session/rm_bridge.h"
#include "platform/com/com_types.h"
#include "platform/ui/message.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/tests/raised_lines.h"
#include "testhost/rm/rm_token_server.h"

namespace {

using QRavix::X::Networker;

// The Guest's end of the bridge, its sends pumped by the test.
class GuestHandler final : public RM_KxRemoteManagentHandler {
 public:
  GuestHandler() : RM_KxRemoteManagentHandler(nullptr, 0, false) {}
  void GetStartParameters(bool* flag) override { *flag = true; }  // plain records
  bool SendNow() override { return true; }
};

class RemoteManagement : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(control_.CreateTaskWindow());
    ASSERT_TRUE(Networker::RegisterContainerRmRoutes());
    savedLookup_ = Networker::RmDriverLookup();
    Networker::RmDriverLookup() = [this](RmSession*) { return &N(); };
    N().rmConversation = [this] { return handler_ != nullptr ? handler_->GetRmSession() : nullptr; };
    N().rmContainerDriven = [this] { return containerDrives_; };
    N().rmRights = [this] { return rights_; };
  }
  void TearDown() override {
    if (handler_ != nullptr) RMC_StopSession(handler_, 0, false);
    Networker::RmDriverLookup() = savedLookup_;
    control_.DestroyTaskWindow();
  }

  Networker& N() { return control_.GetNetworker(); }

  // Starts the conversation; with `answer` the Host takes the start.
  void Start(bool answer = true) {
    handler_ = new GuestHandler();
    BYTE parameters[RmSession::kStartParameterBytes] = {};
    ASSERT_EQ(RMC_StartSession(handler_, 0, Networker::kRmStartValue, parameters), 0);
    if (answer) Shuttle();
  }
  // Moves records both ways and runs the control's tasks until all is quiet.
  void Shuttle() {
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 3; ++i) pgr::ui::PumpMessages();
      if (handler_ == nullptr) return;
      std::vector<BYTE> sent;
      std::vector<BYTE> buffer(4096);
      for (DWORD n; (n = handler_->Send(buffer.data(), 4096)) != 0;)
        sent.insert(sent.end(), buffer.begin(), buffer.begin() + n);
      if (sent.empty()) return;
      const std::vector<BYTE> reply = server_.Feed(sent);
      for (std::size_t at = 0; at < reply.size();) {
        const DWORD taken =
            handler_->OnReceive(reply.data() + at, static_cast<DWORD>(reply.size() - at));
        ASSERT_GT(taken, 0u) << "the bridge refused a Host record";
        at += taken;
      }
    }
  }
  LONG Invoke(LONG snapin, LONG operation, const char16_t* parameters) {
    LONG id = -7;
    BSTR text = SysAllocString(parameters);
    EXPECT_EQ(control_.InvokeRmOperation__nocheck(snapin, operation, text, &id), S_OK);
    SysFreeString(text);
    return id;
  }
  std::vector<std::string> Results() {
    for (int i = 0; i < 3; ++i) pgr::ui::PumpMessages();
    std::vector<std::string> out = pgr::test::RmAnswers(control_);
    control_.ClearRaised();
    return out;
  }
  std::string Result(LONG id, int status, const std::string& value) {
    return "OnRmOperationResult " + std::to_string(id) + " " + std::to_string(status) + " " + value;
  }

  // The container's routes are this fixture's own, whatever an earlier test registered.
  RmBindingTableScope routes_;
  CQRavixCtrl control_;
  GuestHandler* handler_ = nullptr;
  testhost::RmTokenServer server_;
  bool containerDrives_ = true;
  RmRequestRights rights_;
  std::function<Networker*(RmSession*)> savedLookup_;
};

TEST_F(RemoteManagement, TheChannelComingUpAsksTheHostOnceForItsInformation) {
  N().m_bRmStarted = 1;
  Start();
  EXPECT_EQ(server_.starts, 1);
  ASSERT_EQ(server_.requests.size(), 1u);
  EXPECT_EQ(server_.requests[0].snapin, 15000);
  EXPECT_EQ(server_.requests[0].operation, 5);
  EXPECT_EQ(server_.requests[0].responseRequired, 1);
  // The Guest's version travels as the 16-bit field HostVer.
  EXPECT_NE(server_.requests[0].markup.find("<TokenBody><HostVer Type=\"2\" >4</HostVer></TokenBody>"),
            std::string::npos)
      << server_.requests[0].markup;
  // Its answer is the Host's information, not an operation's result.
  EXPECT_EQ(Results(), std::vector<std::string>{"OnRmHostInfo {\"HostVersion\":4}\n"});
  EXPECT_EQ(N().m_bRmStarted, 0);
  EXPECT_EQ(server_.answersFromGuest, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(server_.errors.empty()) << server_.errors.front();
}

TEST_F(RemoteManagement, EachRequestIdIsAnsweredOnce) {
  Start();
  const LONG first = Invoke(15003, 404, u"{\"Command\":\"a\"}");
  const LONG second = Invoke(15003, 406, u"{\"ProcessID\":7}");
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  Shuttle();
  ASSERT_EQ(server_.requests.size(), 2u);
  EXPECT_NE(server_.requests[1].markup.find("<ProcessID Type=\"1\" >7</ProcessID>"), std::string::npos);
  EXPECT_EQ(Results(), (std::vector<std::string>{Result(first, 0, "null\n"), Result(second, 0, "null\n")}));

  struct Case {
    const char* name;
    std::function<void(RemoteManagement&)> arrange;
    LONG snapin;
    LONG operation;
    const char16_t* parameters;
    int status;  // -1: no result at all
    std::string value;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"an operation the face lacks", nullptr, 15001, 5, u"{}", 1,
       "{\"Error\":{\"code\":0,\"message\":\"Invalid snapinId,opId\"}}\n", false},
      {"the handshake from a container", nullptr, 15000, 5, u"{\"GuestVersion\":4}", 1,
       "{\"Error\":{\"code\":0,\"message\":\"Invalid snapinId,opId\"}}\n", false},
      {"parameters it cannot read", nullptr, 15003, 402, u"{\"x\":1}", 1,
       "{\"Error\":{\"code\":0,\"message\":\"Missing StartAt\"}}\n", false},
      {"the built-in console drives", [](RemoteManagement& t) { t.containerDrives_ = false; },
       15003, 404, u"{\"Command\":\"a\"}", 2,
       "{\"Error\":{\"code\":4098,\"message\":\"Failed to send RM command\"}}\n", false},
      {"a Host failure", nullptr, 15007, 1001, u"{\"StartAt\":0}", 3,
       "{\"Error\":{\"code\":0,\"message\":\"\"}}\n", true},
      {"a Host error code in the header", [](RemoteManagement& t) {
         t.server_.failSnapin = 15003;
         t.server_.failOperation = 404;
         t.server_.failErrorCode = 1223;
       }, 15003, 404, u"{\"Command\":\"a\"}", 4, "<ErrorCode>1223</ErrorCode>", true},
      {"an echo of the request", [](RemoteManagement& t) { t.server_.echo = true; }, 15003, 404,
       u"{\"Command\":\"a\"}", -1, "", true},
      {"a password without encryption", [](RemoteManagement& t) {
         t.rights_.credentials = false;
       }, 15010, 1107, u"{\"Name\":\"u\",\"Password\":\"p\"}", 1,
       "{\"Error\":{\"code\":4098,\"message\":\"A password is not sent without encryption\"}}\n", false},
      {"a Guest file from a web page", [](RemoteManagement& t) { t.rights_.guestFiles = false; },
       15004, 508, u"{\"StartAt\":0,\"FileName\":\"/tmp/x\"}", 1,
       "{\"Error\":{\"code\":5,\"message\":\"Guest files are open to a desktop container only\"}}\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_ = testhost::RmTokenServer();
    containerDrives_ = true;
    rights_ = RmRequestRights{};
    if (c.arrange) c.arrange(*this);
    const LONG id = Invoke(c.snapin, c.operation, c.parameters);
    Shuttle();
    EXPECT_EQ(server_.requests.size(), c.sent ? 1u : 0u);
    const auto results = Results();
    if (c.status < 0) {
      EXPECT_TRUE(results.empty());
      continue;
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].rfind(Result(id, c.status, ""), 0), 0u) << results[0];
    EXPECT_NE(results[0].find(c.value), std::string::npos) << results[0];
  }
}

TEST_F(RemoteManagement, ARequestThatNeverReachesTheHostIsAnsweredAsNotSent) {
  const char16_t* start = u"{\"Command\":\"a\"}";
  // Without a conversation.
  LONG id = Invoke(15003, 404, start);
  EXPECT_EQ(Results(), std::vector<std::string>{Result(
                           id, 2, "{\"Error\":{\"code\":4101,\"message\":\"Failed to send RM command\"}}\n")});

  // Before the Host took the conversation's start: the bridge refuses the block at once.
  Start(false);
  id = Invoke(15003, 404, start);
  EXPECT_EQ(Results(), std::vector<std::string>{Result(
                           id, 2, "{\"Error\":{\"code\":4101,\"message\":\"Failed to send RM command\"}}\n")});

  // Sent, then the conversation stops before the Host answered: the block comes back
  // cancelled and is answered once.
  Shuttle();
  server_.silent = true;
  id = Invoke(15003, 404, start);
  RMC_StopSession(handler_, 0, false);
  handler_ = nullptr;
  EXPECT_EQ(Results(), std::vector<std::string>{Result(
                           id, 2, "{\"Error\":{\"code\":10,\"message\":\"Failed to send RM command\"}}\n")});
}

TEST_F(RemoteManagement, ANullResultPointerStillGetsItsAnswer) {
  Start();
  BSTR text = SysAllocString(u"{\"Command\":\"a\"}");
  EXPECT_EQ(control_.InvokeRmOperation__nocheck(15003, 404, text, nullptr), S_OK);
  SysFreeString(text);
  Shuttle();
  const auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find(" 0 null\n"), std::string::npos) << results[0];
}

TEST_F(RemoteManagement, ABackupToTheGuestFetchesItsPackagesAndDeletesTheHostsCopyUnreported) {
  char folder[] = "/tmp/rmnetXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string target = std::string(folder) + "/app";
  Start();
  server_.bodies[150020305] =
      "<RetValue Type=\"2\">1</RetValue><Retention Type=\"2\">1</Retention>"
      "<FileNameFrom Type=\"5\">QwA6AFwAeAA=</FileNameFrom>";  // C:\x
  server_.bodies[150020001] =
      "<RetValue Type=\"2\">1</RetValue><FilePackageStartAt Type=\"1\">0</FilePackageStartAt>"
      "<FilePackageUpTo Type=\"1\">3</FilePackageUpTo><FileSize Type=\"1\">3</FileSize>"
      "<FilePackage Type=\"5\">YWJj</FilePackage>";  // abc
  server_.bodies[150020002] = "<RetValue Type=\"2\">1</RetValue>";
  const std::u16string name = RmUtf8ToWide(target);
  const LONG backup = Invoke(15002, 305, (u"{\"EventType\":1,\"ToGuest\":1,\"FileNameTo\":\"" + name + u"\"}").c_str());
  Shuttle();
  EXPECT_EQ(Results(), std::vector<std::string>{Result(backup, 0, "{\"ToGuest\":1}\n")});
  const LONG package = Invoke(15002, 305, u"{\"ToGuest\":1,\"StartAt\":0}");
  Shuttle();
  // The package and, by itself, the delete of the Host's copy under an id of its own.
  ASSERT_EQ(server_.requests.size(), 3u);
  EXPECT_EQ(server_.requests[1].operation, 1);
  EXPECT_NE(server_.requests[1].markup.find("<FileNameFrom Type=\"5\" >QwA6AFwAeAA=</FileNameFrom>"),
            std::string::npos);
  EXPECT_EQ(server_.requests[2].operation, 2);
  EXPECT_NE(server_.requests[2].markup.find("<FileName Type=\"5\" >QwA6AFwAeAA=</FileName>"), std::string::npos);
  EXPECT_EQ(Results(), std::vector<std::string>{Result(
                           package, 0, "{\"FileNameTo\":\"" + target + ".evt\",\"StartAt\":0,\"Total\":3,\"UpTo\":3}\n")});
  std::ifstream written(target + ".evt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "abc");
  EXPECT_TRUE(N().m_RmOperations.empty());
  std::filesystem::remove_all(folder);
}

TEST_F(RemoteManagement, TheConsoleScreenIsReadByOneOpenRequestAtATime) {
  Start();
  server_.bodies[150080804] = "<RetValue Type=\"1\">0</RetValue><ScrWidth Type=\"1\">80</ScrWidth>";
  // Asked twice while the first is open: one request, one answer for both.
  const LONG first = Invoke(15008, 804, u"{}");
  EXPECT_EQ(Invoke(15008, 804, u"{}"), first);
  Shuttle();
  EXPECT_EQ(server_.requests.size(), 1u);
  const auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].rfind(Result(first, 0, ""), 0), 0u) << results[0];
  EXPECT_NE(results[0].find("\"Width\":80"), std::string::npos) << results[0];
  // Its reply frees the screen for the next request.
  EXPECT_GT(Invoke(15008, 804, u"{}"), first);
}

// A reply block as the bridge hands it on after a receive.
RmCommandBlock* ReplyBlock(std::uint32_t id, const std::string& token) {
  auto* block = new RmCommandBlock();
  block->command = rm_cmd::kReceive;
  block->result = rm_result::kDone;
  block->valueA = id;
  block->data = new BYTE[token.size()];
  std::memcpy(block->data, token.data(), token.size());
  block->length = static_cast<DWORD>(token.size());
  return block;
}

std::string ReplyToken(int snapin, int operation, const std::string& body) {
  return "<Token><TokenHeader><Operation>" + std::to_string(operation) + "</Operation><SnapinID>" +
         std::to_string(snapin) + "</SnapinID><Status>1</Status><ErrorCode>0</ErrorCode>"
         "<ResponseRequired>0</ResponseRequired></TokenHeader><TokenBody>" + body + "</TokenBody></Token>";
}

TEST_F(RemoteManagement, RepliesArePairedWithTheirOpenRequestsByIdAndKey) {
  const std::string reply = ReplyToken(15003, 404, "<RetValue Type=\"1\">0</RetValue>");
  // No open request under the id: dropped.
  Networker::OnRmResponse(nullptr, ReplyBlock(900001, reply));
  EXPECT_TRUE(Results().empty());
  // Another key than its request's: unreadable, and the request is answered.
  N().m_RmOperations[900002] = RmRequestRecord{150030402, std::nullopt};
  Networker::OnRmResponse(nullptr, ReplyBlock(900002, reply));
  auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].rfind(Result(900002, 4, "{\"Error\":{\"code\":-1,"), 0), 0u) << results[0];
  // Its own key: read, once; the same reply again finds nobody waiting.
  N().m_RmOperations[900003] = RmRequestRecord{150030404, std::nullopt};
  Networker::OnRmResponse(nullptr, ReplyBlock(900003, reply));
  Networker::OnRmResponse(nullptr, ReplyBlock(900003, reply));
  EXPECT_EQ(Results(), std::vector<std::string>{Result(900003, 0, "null\n")});
  // Read by its length: a reply without its NUL is read up to its end and no further.
  N().m_RmOperations[900004] = RmRequestRecord{150030404, std::nullopt};
  Networker::OnRmResponse(nullptr, ReplyBlock(900004, reply.substr(0, reply.size() - 5)));
  results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].rfind(Result(900004, 4, ""), 0), 0u) << results[0];
  EXPECT_TRUE(N().m_RmOperations.empty());
}

TEST_F(RemoteManagement, AnOperationIsKeptOnlyWhileItIsInFlight) {
  Start();
  const char16_t* start = u"{\"Command\":\"a\"}";
  // Answered: taken out when its reply is read.
  LONG id = Invoke(15003, 404, start);
  EXPECT_EQ(N().m_RmOperations.count(static_cast<std::uint32_t>(id)), 1u);
  EXPECT_EQ(N().m_RmOperations[static_cast<std::uint32_t>(id)].key, 150030404);
  Shuttle();
  EXPECT_EQ(Results().size(), 1u);
  EXPECT_EQ(N().m_RmOperations.count(static_cast<std::uint32_t>(id)), 0u);

  // Refused at the send.
  containerDrives_ = false;
  id = Invoke(15003, 404, start);
  EXPECT_EQ(Results().size(), 1u);
  EXPECT_EQ(N().m_RmOperations.count(static_cast<std::uint32_t>(id)), 0u);

  // Taken by the Host, which never answers before the conversation stops: no result, and
  // nothing waits for one.
  containerDrives_ = true;
  server_.silent = true;
  id = Invoke(15003, 404, start);
  Shuttle();
  // Sent, and cancelled with the conversation before the Host took it.
  const LONG cancelled = Invoke(15003, 404, start);
  RMC_StopSession(handler_, 0, false);
  handler_ = nullptr;
  const auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].rfind(Result(cancelled, 2, ""), 0), 0u) << results[0];
  EXPECT_TRUE(N().m_RmOperations.empty());
}

// ---- against the test Host's management role ----

class ManagedHost : public RemoteManagement {
 public:
  void SetUp() override {
    RemoteManagement::SetUp();
    server_.management = &host_;
    Start();
  }
  // Runs one operation to its answer and gives its status and parsed value.
  Json::Value Run(LONG snapin, LONG operation, const std::string& parameters, int* status = nullptr) {
    const LONG id = Invoke(snapin, operation, RmUtf8ToWide(parameters).c_str());
    Shuttle();
    for (int i = 0; i < 3; ++i) pgr::ui::PumpMessages();
    const std::vector<CQRavixCtrl::Raised> raised = control_.RaisedEvents();
    std::vector<const CQRavixCtrl::Raised*> answers;
    for (const auto& r : raised)
      if (r.name == "OnRmOperationResult") answers.push_back(&r);
    EXPECT_EQ(answers.size(), 1u) << snapin << "/" << operation << " " << parameters;
    if (answers.empty()) return {};
    EXPECT_EQ(answers[0]->values.at(0), id);
    if (status != nullptr) *status = static_cast<int>(answers[0]->values.at(1));
    const std::string text = RmWideToUtf8(answers[0]->texts.at(0));
    control_.ClearRaised();
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
  }
  testhost::RmManagementHost host_{7};
};

std::vector<std::string> NoRepeats(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

TEST_F(ManagedHost, EachListIsReadToItsEndByItsOwnPagingRule) {
  int pages = 0;
  for (const pgr::test::RmManagedList& c : pgr::test::RmManagedLists()) {
    SCOPED_TRACE(std::to_string(c.snapin) + "/" + std::to_string(c.operation));
    const std::vector<std::string> keys = pgr::test::RmReadWholeList(
        [&](const std::string& parameters) { return Run(c.snapin, c.operation, parameters); }, c.members, c.rule,
        c.array, c.key, &pages);
    // Two pages of entries at least (rule B ends with an empty page of its own).
    if (c.count > 10) {
      EXPECT_GE(pages, c.rule == 'B' ? 3 : 2) << "no page edge was crossed";
    }
    EXPECT_EQ(keys.size(), c.count);
    EXPECT_EQ(NoRepeats(keys).size(), c.count);
  }
  // The processes as the Host holds them, names included.
  const Json::Value first = Run(15003, 402, "{\"StartAt\":-1}");
  EXPECT_EQ(first["Processes"][1]["Name"].asString(), RmWideToUtf8(host_.processes[1].name));
  EXPECT_EQ(first["CPUUsage"].asDouble(), 37.5);
}

TEST_F(ManagedHost, RegistryImportsAndExportsTravelInPackages) {
  char folder[] = "/tmp/rmregXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string base = folder;
  // From a file of 10,000 bytes: three packages.
  std::vector<std::uint8_t> file(10000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
  std::ofstream(base + "/in.reg", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 10000);
  long long startAt = 0;
  int packages = 0;
  for (;; ++packages) {
    const Json::Value r = Run(15004, 508, "{\"StartAt\":" + std::to_string(startAt) + ",\"FileName\":\"" + base + "/in\"}");
    if (r["UpTo"].asInt64() >= r["Total"].asInt64()) break;
    startAt = r["UpTo"].asInt64();
  }
  EXPECT_EQ(packages, 2);
  EXPECT_EQ(host_.imported, file);
  // From 5,000 code units of text: FF FE and the text's UTF-16.
  host_.imported.clear();
  std::string text;
  for (int i = 0; i < 5000; ++i) text += i % 50 == 49 ? "\\n" : std::string(1, static_cast<char>('a' + i % 26));
  startAt = 0;
  for (;;) {
    const Json::Value r = Run(15004, 508, "{\"StartAt\":" + std::to_string(startAt) + ",\"Data\":\"" + text + "\"}");
    if (r["UpTo"].asInt64() >= r["Total"].asInt64()) break;
    startAt = r["UpTo"].asInt64();
  }
  std::u16string units = testhost::RmHostWideOf(host_.imported);
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units[0], 0xFEFF);
  EXPECT_EQ(units.size(), 5001u);
  // An export into a Guest file, over an older and longer one.
  std::ofstream(base + "/out.reg", std::ios::binary) << std::string(30000, 'x');
  startAt = 0;
  for (;;) {
    const Json::Value r = Run(15004, 509, "{\"StartAt\":" + std::to_string(startAt) +
                                              ",\"Key\":2147483650,\"Subkey\":\"SOFTWARE\\\\PgrTest\",\"FileName\":\"" + base + "/out\"}");
    EXPECT_EQ(r["FileName"].asString(), base + "/out.reg");
    if (r["UpTo"].asInt64() >= r["Total"].asInt64()) break;
    startAt = r["UpTo"].asInt64();
  }
  std::ifstream in(base + "/out.reg", std::ios::binary);
  const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(written, host_.exportBytes);
  std::filesystem::remove_all(folder);
}

TEST_F(ManagedHost, AnEventLogBackupReachesTheGuestFileEqualToTheHostsBytes) {
  char folder[] = "/tmp/rmevtXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string target = std::string(folder) + "/application";
  EXPECT_EQ(Run(15002, 305, "{\"EventType\":1,\"ToGuest\":1,\"FileNameTo\":\"" + target + "\"}")["ToGuest"].asInt(), 1);
  long long startAt = 0;
  int packages = 0;
  for (;; ++packages) {
    const Json::Value r = Run(15002, 305, "{\"ToGuest\":1,\"StartAt\":" + std::to_string(startAt) + "}");
    ASSERT_TRUE(r["UpTo"].isInt()) << r.toStyledString();
    if (r["UpTo"].asInt64() >= r["Total"].asInt64()) break;
    startAt = r["UpTo"].asInt64();
  }
  EXPECT_EQ(packages, 8);
  // The delete of the Host's copy ran by itself and was not reported.
  EXPECT_TRUE(host_.backupDeleted);
  EXPECT_TRUE(Results().empty());
  std::ifstream in(target + ".evt", std::ios::binary);
  const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(written, host_.backup);
  std::filesystem::remove_all(folder);
}

TEST_F(ManagedHost, KeyEventsReachTheCommandPromptAndItsScreenComesBack) {
  int status = -1;
  Run(15008, 801, R"({"Domain":"","Login":"","Password":"","UseHost":1,"LoadProfile":0})", &status);
  EXPECT_EQ(status, 0);
  std::string keys = "{\"KeyEvents\":[";
  for (char c : std::string("dir")) {
    keys += "{\"EventType\":1,\"KeyCode\":" + std::to_string(std::toupper(c)) + ",\"CharCode\":" + std::to_string(c) +
            ",\"SpecialKeys\":0},{\"EventType\":0,\"KeyCode\":" + std::to_string(std::toupper(c)) +
            ",\"CharCode\":" + std::to_string(c) + ",\"SpecialKeys\":0},";
  }
  keys += "{\"EventType\":1,\"KeyCode\":13,\"CharCode\":13,\"SpecialKeys\":0}]}";
  Run(15008, 803, keys, &status);
  EXPECT_EQ(status, 0);
  Json::Value screen = Run(15008, 804, "{}");
  EXPECT_EQ(screen["Screen"]["Width"].asInt(), 80);
  EXPECT_EQ(screen["Screen"]["Height"].asInt(), 25);
  ASSERT_EQ(screen["Screen"]["Buffer"].size(), 2000u);
  std::string row3;
  for (int x = 0; x < 7; ++x) row3 += screen["Screen"]["Buffer"][2 * 80 + x][0].asString();
  EXPECT_EQ(row3, "C:\\>dir");
  // 120x60 comes in three chunks of 20 rows.
  host_.consoleWidth = 120;
  host_.consoleHeight = 60;
  host_.consoleChunk = 0;
  for (int chunk = 0; chunk < 3; ++chunk) {
    screen = Run(15008, 804, "{}");
    EXPECT_EQ(screen["Screen"]["Buffer"].size(), 2400u);
    EXPECT_EQ(screen["Screen"]["Offset"].asInt(), chunk * 20 * 120);
  }
  Run(15008, 803, "{\"KeyEvents\":[" +
                      std::string("{\"EventType\":1,\"KeyCode\":69,\"CharCode\":101,\"SpecialKeys\":0},"
                                  "{\"EventType\":1,\"KeyCode\":88,\"CharCode\":120,\"SpecialKeys\":0},"
                                  "{\"EventType\":1,\"KeyCode\":73,\"CharCode\":105,\"SpecialKeys\":0},"
                                  "{\"EventType\":1,\"KeyCode\":84,\"CharCode\":116,\"SpecialKeys\":0},"
                                  "{\"EventType\":1,\"KeyCode\":32,\"CharCode\":32,\"SpecialKeys\":0},"
                                  "{\"EventType\":1,\"KeyCode\":55,\"CharCode\":55,\"SpecialKeys\":0},"
                                  "{\"EventType\":1,\"KeyCode\":13,\"CharCode\":13,\"SpecialKeys\":0}]}"));
  const Json::Value state = Run(15008, 805, "{}");
  EXPECT_EQ(state["IsRunning"].asInt(), 0);
  EXPECT_EQ(state["ExitCode"].asInt(), 7);
}

TEST_F(ManagedHost, EachFailureFormGivesStatusThreeWithItsCodeAndText) {
  struct Case {
    LONG snapin, operation;
    const char* parameters;
  };
  const Case cases[] = {
      {15001, 201, R"({"StartAt":-1})"},  {15002, 303, R"({"EventType":1,"FileName":""})"},
      {15009, 901, "{}"},                 {15005, 601, R"({"StartAt":-1})"},
      {15006, 701, R"({"StartAt":-1})"},  {15007, 1001, R"({"StartAt":0})"},
      {15003, 404, R"({"Command":"x"})"}, {15004, 502, R"({"Key":1,"Subkey":"","IsValue":0,"Name":"","NewName":""})"},
      {15008, 802, "{}"},                 {15010, 1103, R"({"Name":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.snapin) + "/" + std::to_string(c.operation));
    host_.failure = testhost::RmHostFailure{c.snapin, c.operation, 1326, u"Anmeldung fehlgeschlagen ä"};
    int status = -1;
    const Json::Value value = Run(c.snapin, c.operation, c.parameters, &status);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(value["Error"]["code"].asInt(), 1326);
    EXPECT_EQ(value["Error"]["message"].asString(), "Anmeldung fehlgeschlagen ä");
  }
  // 15001/202 carries its code alone.
  host_.failure = testhost::RmHostFailure{15001, 202, 21, u""};
  int status = -1;
  const Json::Value value = Run(15001, 202, R"({"DriveName":"A:"})", &status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(value["Error"]["code"].asInt(), 21);
}

TEST_F(ManagedHost, KnobsGiveStatusFourDropRepliesAndPairByRequestId) {
  int status = -1;
  // rm.page: a list field that is no markup, or a page without its attributes.
  host_.page.badMarkup = true;
  Run(15005, 601, R"({"StartAt":-1})", &status);
  EXPECT_EQ(status, 4);
  host_.page.badMarkup = false;
  host_.page.noAttributes = true;
  const Json::Value bare = Run(15003, 402, R"({"StartAt":-1})", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(bare["Total"].asInt(), 0);
  host_.page.noAttributes = false;
  // rm.errorcode: a header ErrorCode.
  server_.failSnapin = 15003;
  server_.failOperation = 404;
  server_.failErrorCode = 87;
  Run(15003, 404, R"({"Command":"x"})", &status);
  EXPECT_EQ(status, 4);
  server_.failSnapin = 0;
  // rm.page: a fixed count a page, an UpTo past Total, passed on as the Host sent them.
  host_.page.count = 3;
  host_.page.beyond = true;
  const Json::Value counted = Run(15003, 402, R"({"StartAt":-1})", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(counted["Processes"].size(), 3u);
  EXPECT_GT(counted["UpTo"].asInt(), counted["Total"].asInt());
  host_.page = testhost::RmPageKnobs{};
  // rm.timing twice: the second copy finds no open request and is dropped.
  server_.twice = true;
  Run(15003, 404, R"({"Command":"x"})", &status);
  EXPECT_EQ(status, 0);
  server_.twice = false;
  // rm.timing swap: the replies come in the other order and still reach their own ids.
  server_.swapped = true;
  const LONG a = Invoke(15009, 902, u"{}");
  const LONG b = Invoke(15006, 0, u"{}");
  Shuttle();
  server_.swapped = false;
  auto results = Results();
  ASSERT_EQ(results.size(), 2u);
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results[0], Result(a, 0, "{\"State\":1,\"User\":\"tester\"}\n"));
  EXPECT_EQ(results[1].rfind(Result(b, 0, "{\"IsUserLevel\":1,"), 0), 0u) << results[1];
  // rm.unpaired: an echo is dropped.
  server_.echo = true;
  Invoke(15003, 404, u"{\"Command\":\"x\"}");
  Shuttle();
  EXPECT_TRUE(Results().empty());
  server_.echo = false;
  // rm.timing never: no answer, and the request stays open. (Last: a waiting buffer takes
  // a later reply that finds none of its own key.)
  server_.silent = true;
  const LONG unanswered = Invoke(15009, 904, u"{}");
  Shuttle();
  EXPECT_TRUE(Results().empty());
  EXPECT_EQ(N().m_RmOperations.count(static_cast<std::uint32_t>(unanswered)), 1u);
  server_.silent = false;
}

// ---- the file manager window ----

TEST(FileManagerStart, TheStartRecordNamesBothEndsAndTheStartFolders) {
  CQRavixCtrl control;
  Networker& n = control.GetNetworker();
  n.m_Props.HostDisplayName = u"";
  n.m_Props.HostAddress = u"host.example";
  n.m_QfmStartPathLocal = u"/home/anna";
  n.m_QfmStartPathRemote.assign(300, u'r');
  QfmWindowStart start;
  std::memset(static_cast<void*>(&start), 0x5A, sizeof start);
  n.BuildQfmStart(&start);
  EXPECT_EQ(start.control, &control);
  EXPECT_STREQ(start.localAddress, "0qtl02000000000000");
  EXPECT_STREQ(start.hostAddress, "0qtl00000000000000");  // no session
  // An empty display name gives the Host address.
  EXPECT_STREQ(start.hostName, "host.example");
  EXPECT_EQ(std::u16string(start.hostNameWide), u"host.example");
  EXPECT_EQ(start.flags[0], 1);
  EXPECT_EQ(start.flags[1], 1);
  EXPECT_STREQ(start.localStartFolder, "/home/anna");
  EXPECT_EQ(std::string(start.remoteStartFolder), std::string(255, 'r'));
  EXPECT_EQ(start.reserved0, 0);
  EXPECT_EQ(start.reserved3, 0u);

  n.m_Props.HostDisplayName = u"Front desk";
  n.BuildQfmStart(&start);
  EXPECT_STREQ(start.hostName, "Front desk");
}

class BeginPosts final : public QRavix::UI::SubscriberBase {
 public:
  void OnBeginSessionPost(LONG type, VARIANT_BOOL ok) override {
    seen.push_back(std::to_string(type) + " " + std::to_string(ok));
  }
  std::vector<std::string> seen;
};

TEST(FileManagerStart, WithoutAWindowTheFileTransferEndsAndSaysSo) {
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  BeginPosts posts;
  control.Chain().LateSet().Subscribe(&posts);
  control.GetNetworker().StartQfmWindow(nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (posts.seen.empty() && std::chrono::steady_clock::now() < deadline) {
    pgr::ui::PumpMessages();
    std::this_thread::yield();
  }
  EXPECT_EQ(posts.seen, std::vector<std::string>{"2 0"});
  EXPECT_EQ(control.GetNetworker().m_hAttachedWnd, nullptr);
  EXPECT_EQ(control.GetNetworker().GetKindState(QRavix::X::kSlotQfm), 0);
  control.Chain().LateSet().Unsubscribe(&posts);
  control.DestroyTaskWindow();
}

}  // namespace
