// Container-driven remote management through the real bridge against the test Host's token
// server: the Host-information request when the channel comes up, operations answered by
// OnRmOperationResult, and exactly one answer per request id when a request cannot be
// built, cannot be sent, fails on the Host or is cancelled.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/qfm/ui/qfm_window.h"
#include "lib/session/rm_bridge.h"
#include "platform/com/com_types.h"
#include "platform/ui/message.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/rm_token_text.h"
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
  EXPECT_NE(server_.requests[0].markup.find("<GuestVersion Type=\"1\">4</GuestVersion>"),
            std::string::npos);
  // Its answer is the Host's information, not an operation's result.
  EXPECT_EQ(Results(), std::vector<std::string>{"OnRmHostInfo {\"HostVer\":4}"});
  EXPECT_EQ(N().m_bRmStarted, 0);
  EXPECT_EQ(server_.answersFromGuest, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(server_.errors.empty()) << server_.errors.front();
}

TEST_F(RemoteManagement, EachRequestIdIsAnsweredOnce) {
  Start();
  const LONG first = Invoke(15000, 5, u"{\"GuestVersion\":4}");
  const LONG second = Invoke(15000, 5, u"{\"GuestVersion\":3}");
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  Shuttle();
  ASSERT_EQ(server_.requests.size(), 2u);
  EXPECT_NE(server_.requests[1].markup.find(">3</GuestVersion>"), std::string::npos);
  EXPECT_EQ(Results(), (std::vector<std::string>{Result(first, 0, "{\"HostVer\":4}"),
                                                 Result(second, 0, "{\"HostVer\":4}")}));

  struct Case {
    const char* name;
    std::function<void(RemoteManagement&)> arrange;
    LONG snapin;
    const char16_t* parameters;
    int status;          // -1: no result at all
    const char* inValue;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"an operation the builder lacks", nullptr, 15001, u"{}", 1, "\"code\":1", false},
      {"parameters it cannot read", nullptr, 15000, u"{\"x\":1}", 1, "\"code\":2", false},
      {"the built-in console drives", [](RemoteManagement& t) { t.containerDrives_ = false; },
       15000, u"{\"GuestVersion\":4}", 2, "Failed to send RM command", false},
      {"a Host error", [](RemoteManagement& t) {
         t.server_.failSnapin = 15000;
         t.server_.failOperation = 5;
         t.server_.failErrorCode = 1223;
       }, 15000, u"{\"GuestVersion\":4}", 3, "\"code\":1223", true},
      {"an echo of the request", [](RemoteManagement& t) { t.server_.echo = true; }, 15000,
       u"{\"GuestVersion\":4}", -1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_ = testhost::RmTokenServer();
    containerDrives_ = true;
    if (c.arrange) c.arrange(*this);
    const LONG id = Invoke(c.snapin, 5, c.parameters);
    Shuttle();
    EXPECT_EQ(server_.requests.size(), c.sent ? 1u : 0u);
    const auto results = Results();
    if (c.status < 0) {
      EXPECT_TRUE(results.empty());
      continue;
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].rfind(Result(id, c.status, ""), 0), 0u) << results[0];
    EXPECT_NE(results[0].find(c.inValue), std::string::npos) << results[0];
  }
}

TEST_F(RemoteManagement, ARequestThatNeverReachesTheHostIsAnsweredAsNotSent) {
  // Without a conversation.
  LONG id = Invoke(15000, 5, u"{\"GuestVersion\":4}");
  EXPECT_EQ(Results(), std::vector<std::string>{Result(id, 2, "{\"code\":4101,\"text\":\"Failed to send RM command\"}")});

  // Before the Host took the conversation's start: the bridge refuses the block at once.
  Start(false);
  id = Invoke(15000, 5, u"{\"GuestVersion\":4}");
  EXPECT_EQ(Results(), std::vector<std::string>{Result(id, 2, "{\"code\":4101,\"text\":\"Failed to send RM command\"}")});

  // Sent, then the conversation stops before the Host answered: the block comes back
  // cancelled and is answered once.
  Shuttle();
  server_.silent = true;
  id = Invoke(15000, 5, u"{\"GuestVersion\":4}");
  RMC_StopSession(handler_, 0, false);
  handler_ = nullptr;
  EXPECT_EQ(Results(), std::vector<std::string>{Result(id, 2, "{\"code\":10,\"text\":\"Failed to send RM command\"}")});
}

TEST_F(RemoteManagement, ANullResultPointerStillGetsItsAnswer) {
  Start();
  BSTR text = SysAllocString(u"{\"GuestVersion\":4}");
  EXPECT_EQ(control_.InvokeRmOperation__nocheck(15000, 5, text, nullptr), S_OK);
  SysFreeString(text);
  Shuttle();
  const auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find(" 0 {\"HostVer\":4}"), std::string::npos) << results[0];
}

TEST_F(RemoteManagement, AReplysFollowUpsRunInTheirOrderAsRequestsOfTheirOwn) {
  Start();
  const LONG id = Invoke(15000, 5, u"{\"GuestVersion\":4}");
  std::string bodySeen;
  N().m_RmOperations[static_cast<std::uint32_t>(id)].readReply =
      [&bodySeen](const std::string& body, QRavix::X::RmReply* reply) {
        bodySeen = body;
        reply->followUps.push_back({15000, 5, "{\"GuestVersion\":3}"});
        reply->followUps.push_back({15000, 5, "{\"GuestVersion\":2}"});
      };
  Shuttle();
  EXPECT_EQ(bodySeen, "<HostVer Type=\"2\">4</HostVer>");
  // Sent in the order given, each under the next id, after the request that asked for them.
  ASSERT_EQ(server_.requests.size(), 3u);
  EXPECT_NE(server_.requests[0].markup.find(">4</GuestVersion>"), std::string::npos);
  EXPECT_NE(server_.requests[1].markup.find(">3</GuestVersion>"), std::string::npos);
  EXPECT_NE(server_.requests[2].markup.find(">2</GuestVersion>"), std::string::npos);
  EXPECT_EQ(server_.requests[1].snapin, 15000);
  EXPECT_EQ(server_.requests[1].operation, 5);
  auto results = Results();
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{Result(id, 0, "{\"HostVer\":4}"),
                                               Result(id + 1, 0, "{\"HostVer\":4}"),
                                               Result(id + 2, 0, "{\"HostVer\":4}")}));
  EXPECT_TRUE(N().m_RmOperations.empty());

  // A follow-up that cannot be a request: its requester hears so, and nothing more is sent.
  server_ = testhost::RmTokenServer();
  const LONG refused = Invoke(15000, 5, u"{\"GuestVersion\":4}");
  N().m_RmOperations[static_cast<std::uint32_t>(refused)].readReply =
      [](const std::string&, QRavix::X::RmReply* reply) {
        reply->followUps.push_back({15000, 5, "{\"GuestVersion\":3}"});
        reply->followUps.push_back({15000, 10000, "{}"});
      };
  Shuttle();
  EXPECT_EQ(server_.requests.size(), 1u);
  EXPECT_EQ(Results(), std::vector<std::string>{Result(
                           refused, 4, "{\"code\":4,\"text\":\"Malformed follow-up operation\"}")});
}

TEST_F(RemoteManagement, AnOperationIsKeptOnlyWhileItIsInFlight) {
  Start();
  // Answered: taken out when its reply is read.
  LONG id = Invoke(15000, 5, u"{\"GuestVersion\":4}");
  N().m_RmOperations[static_cast<std::uint32_t>(id)];
  Shuttle();
  EXPECT_EQ(Results().size(), 1u);
  EXPECT_EQ(N().m_RmOperations.count(static_cast<std::uint32_t>(id)), 0u);

  // Refused at the send: ids are handed out one after another, so the next is known.
  containerDrives_ = false;
  N().m_RmOperations[static_cast<std::uint32_t>(id + 1)];
  EXPECT_EQ(Invoke(15000, 5, u"{\"GuestVersion\":4}"), id + 1);
  EXPECT_EQ(Results().size(), 1u);
  EXPECT_EQ(N().m_RmOperations.count(static_cast<std::uint32_t>(id + 1)), 0u);

  // Taken by the Host, which never answers before the conversation stops: no result, and
  // nothing waits for one.
  containerDrives_ = true;
  server_.silent = true;
  id = Invoke(15000, 5, u"{\"GuestVersion\":4}");
  N().m_RmOperations[static_cast<std::uint32_t>(id)];
  Shuttle();
  // Sent, and cancelled with the conversation before the Host took it.
  const LONG cancelled = Invoke(15000, 5, u"{\"GuestVersion\":4}");
  N().m_RmOperations[static_cast<std::uint32_t>(cancelled)];
  RMC_StopSession(handler_, 0, false);
  handler_ = nullptr;
  const auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].rfind(Result(cancelled, 2, ""), 0), 0u) << results[0];
  EXPECT_TRUE(N().m_RmOperations.empty());
}

TEST(RmTokenText, ReplyFieldsCannotWriteIntoTheJson) {
  struct Case {
    const char* body;
    const char* value;
  };
  const Case cases[] = {
      {"<HostVer Type=\"2\">4</HostVer>", "{\"HostVer\":4}"},
      {"<A Type=\"4\">-1.500000</A><B Type=\"5\">x</B>", "{\"A\":-1.500000,\"B\":\"x\"}"},
      // A number field that is not a number stays a string.
      {"<A Type=\"1\">1,\"evil\":2</A>", "{\"A\":\"1,\\\"evil\\\":2\"}"},
      {"<A Type=\"1\"></A>", "{\"A\":\"\"}"},
      {"<A Type=\"5\">&lt;&amp;&quot;\\</A>", "{\"A\":\"<&\\\"\\\\\"}"},
      {"<A Type=\"5\">line\r\n</A>", "{\"A\":\"line\\u000d\\u000a\"}"},
      {"<Empty/>", "{\"Empty\":\"\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string token = std::string("<Token><TokenHeader><Operation>5</Operation>") +
                              "<ErrorCode>0</ErrorCode><ResponseRequired>0</ResponseRequired>" +
                              "</TokenHeader><TokenBody>" + c.body + "</TokenBody></Token>";
    const auto reply = QRavix::X::ParseRmResponse(
        reinterpret_cast<const std::uint8_t*>(token.c_str()), token.size() + 1);
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.report);
    EXPECT_EQ(reply.value, c.value);
  }
  const std::string bad = "no token here";
  EXPECT_EQ(QRavix::X::ParseRmResponse(reinterpret_cast<const std::uint8_t*>(bad.data()),
                                       bad.size()).status, 4);
}

// Reply tokens written as the Host writes them (the five markup entities, "%ld" numbers)
// read back into the same fields.
TEST(RmTokenText, GeneratedReplyFieldsReadBackUnchanged) {
  std::mt19937 random(20261217);
  const std::string alphabet = "abcXYZ09 &<>\"'\\/;:=";
  auto markup = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
      }
    }
    return out;
  };
  auto json = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  for (int round = 0; round < 300; ++round) {
    std::string body, expected = "{";
    const int fields = static_cast<int>(random() % 6);
    for (int f = 0; f < fields; ++f) {
      const std::string name = "F" + std::to_string(f);
      const int type = 1 + static_cast<int>(random() % 5);
      std::string text, value;
      if (type == 5) {
        for (int i = static_cast<int>(random() % 12); i > 0; --i) text += alphabet[random() % alphabet.size()];
        value = json(text);
      } else {
        text = std::to_string(static_cast<long>(static_cast<std::int32_t>(random())));
        value = text;
      }
      body += "<" + name + " Type=\"" + std::to_string(type) + "\">" + markup(text) + "</" + name + ">";
      expected += (f > 0 ? "," : "") + json(name) + ":" + value;
    }
    expected += "}";
    const std::string token =
        "<Token><TokenHeader><Operation>1</Operation><SnapinID>15001</SnapinID><Status>1</Status>"
        "<ErrorCode>0</ErrorCode><TimeStampHi>0</TimeStampHi><TimeStampLo>0</TimeStampLo>"
        "<ResponseRequired>0</ResponseRequired></TokenHeader><TokenBody>" + body +
        "</TokenBody></Token>";
    const auto reply = QRavix::X::ParseRmResponse(
        reinterpret_cast<const std::uint8_t*>(token.c_str()), token.size() + 1);
    ASSERT_EQ(reply.status, 0) << token;
    ASSERT_EQ(reply.value, expected) << token;
  }
}

// The reply tokens of the follow-up tests: the body the Host answered with, the header's
// error code and whether it asks for a reply (the echo of a request).
std::string FollowUpReplyToken(const std::string& body, long errorCode = 0,
                               long responseRequired = 0) {
  const std::string header = "<Operation>305</Operation><SnapinID>15002</SnapinID><ErrorCode>" +
                             std::to_string(errorCode) + "</ErrorCode><ResponseRequired>" +
                             std::to_string(responseRequired) + "</ResponseRequired>";
  return "<Token><TokenHeader>" + header + "</TokenHeader><TokenBody>" + body +
         "</TokenBody></Token>";
}

QRavix::X::RmReply ParseFollowUpReply(const std::string& token,
                                      const QRavix::X::RmOperation* operation) {
  return QRavix::X::ParseRmResponse(reinterpret_cast<const std::uint8_t*>(token.c_str()),
                                    token.size() + 1, operation);
}

TEST(RmTokenText, FollowUpsComeOnlyFromTheReaderOfAnAnswerInTheirOrder) {
  QRavix::X::RmOperation operation;
  std::string bodySeen;
  operation.readReply = [&bodySeen](const std::string& body, QRavix::X::RmReply* reply) {
    bodySeen = body;
    reply->followUps.push_back({15002, 2, "{}"});
    reply->followUps.push_back({15010, 9999, " {\"StartAt\":7}\r\n"});
    reply->followUps.push_back({15000, 0, "{}"});
  };
  const std::string body = "<UpTo Type=\"1\">9</UpTo>";
  const auto reply = ParseFollowUpReply(FollowUpReplyToken(body), &operation);
  EXPECT_EQ(bodySeen, body);
  EXPECT_EQ(reply.status, 0);
  EXPECT_TRUE(reply.report);
  EXPECT_EQ(reply.value, "{\"UpTo\":9}");
  ASSERT_EQ(reply.followUps.size(), 3u);
  EXPECT_EQ(reply.followUps[0].snapin, 15002);
  EXPECT_EQ(reply.followUps[0].operation, 2);
  EXPECT_EQ(reply.followUps[0].parameters, "{}");
  EXPECT_EQ(reply.followUps[1].snapin, 15010);
  EXPECT_EQ(reply.followUps[1].operation, 9999);
  EXPECT_EQ(reply.followUps[1].parameters, " {\"StartAt\":7}\r\n");
  EXPECT_EQ(reply.followUps[2].snapin, 15000);
  EXPECT_EQ(reply.followUps[2].operation, 0);

  // A reader may keep its own reply from the container and still ask for more.
  operation.readReply = [](const std::string&, QRavix::X::RmReply* kept) {
    kept->report = false;
    kept->followUps.push_back({15002, 2, "{}"});
  };
  const auto quiet = ParseFollowUpReply(FollowUpReplyToken(body), &operation);
  EXPECT_FALSE(quiet.report);
  EXPECT_EQ(quiet.followUps.size(), 1u);

  // None without a reader, and none where there is no answer to read.
  bool read = false;
  QRavix::X::RmOperation asking;
  asking.readReply = [&read](const std::string&, QRavix::X::RmReply* kept) {
    read = true;
    kept->followUps.push_back({15002, 2, "{}"});
  };
  const QRavix::X::RmOperation standIn;
  struct Case {
    const char* name;
    std::string token;
    const QRavix::X::RmOperation* operation;
    long status;
    bool report;
  };
  const Case cases[] = {
      {"no operation kept", FollowUpReplyToken("<A Type=\"1\">1</A>"), nullptr, 0, true},
      {"the stand-in reader", FollowUpReplyToken("<A Type=\"1\">1</A>"), &standIn, 0, true},
      {"a Host error", FollowUpReplyToken("", 1223), &asking, 3, true},
      {"the echo of the request", FollowUpReplyToken("", 0, 1), &asking, 0, false},
      {"no token", "no token here", &asking, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto none = ParseFollowUpReply(c.token, c.operation);
    EXPECT_EQ(none.status, c.status);
    EXPECT_EQ(none.report, c.report);
    EXPECT_TRUE(none.followUps.empty());
  }
  // An answer that is no answer is never read as one.
  EXPECT_FALSE(read);
}

TEST(RmTokenText, AFollowUpThatCannotBeARequestRefusesTheReply) {
  struct Case {
    const char* name;
    QRavix::X::RmFollowUp followUp;
  };
  const Case cases[] = {
      {"snap-in below the range", {14999, 2, "{}"}},
      {"snap-in above the range", {15011, 2, "{}"}},
      {"negative operation", {15002, -1, "{}"}},
      {"operation above the range", {15002, 10000, "{}"}},
      {"no parameters", {15002, 2, ""}},
      {"blank parameters", {15002, 2, " \r\n"}},
      {"an array", {15002, 2, "[1]"}},
      {"an opening brace alone", {15002, 2, "{"}},
      {"a closing brace alone", {15002, 2, "}"}},
      {"no object", {15002, 2, "StartAt=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool reported : {true, false}) {
      QRavix::X::RmOperation operation;
      operation.readReply = [&c, reported](const std::string&, QRavix::X::RmReply* reply) {
        reply->report = reported;
        reply->followUps.push_back({15002, 2, "{}"});
        reply->followUps.push_back(c.followUp);
      };
      const auto reply = ParseFollowUpReply(FollowUpReplyToken("<A Type=\"1\">1</A>"), &operation);
      EXPECT_EQ(reply.status, 4);
      EXPECT_EQ(reply.value, "{\"code\":4,\"text\":\"Malformed follow-up operation\"}");
      // Its requester is told even where the reader had kept the reply back.
      EXPECT_TRUE(reply.report);
      EXPECT_TRUE(reply.followUps.empty());
    }
  }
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
