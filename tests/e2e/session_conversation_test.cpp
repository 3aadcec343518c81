// The Guest's session engine in a conversation with the test Host program over the real
// lines: a session places the call, sends the dispatch record, keys its streams through the
// key exchange, stacks encrypting and compressing streams, and exchanges the Guest init,
// the init info, a password login and its answer, then the disconnect; the Host's
// transcript and what the Guest recorded (its handler's records, the application's events,
// the session's status) tell the same story. The lines: the transport test station's TCP,
// UDP and HTTP tunnel, its recorded test line (also with faults), and the engine's own
// station with its TCP connection. The recorded line shows that the login mask and the
// password never travel in clear text when the agreed choice encrypts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "host_process.h"
#include "lib/base/InteropConstants.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/qel/qel_config.h"
#include "lib/session/error_status.h"
#include "lib/qel/qel_modules.h"
#include "lib/session/connection_line.h"
#include "lib/session/host_init_info.h"
#include "lib/session/login_commands.h"
#include "lib/session/session_object.h"
#include "lib/session/session_single.h"
#include "lib/session/station.h"
#include "session_line.h"
#include "shared_script.h"
#include "socket_relay.h"
#include "station.h"
#include "support/test_env.h"
#include "support/test_proxy.h"
#include "support/test_wait.h"
#include "test_app.h"

namespace pgr::session_test {
namespace {

namespace ix = pgr::interop;
using namespace kx_session_status;
using pgr::test::WaitUntil;
using Bytes = std::vector<BYTE>;

using pgr::e2e::kTestPassword;

// The line the session's call goes over: the transport test station's TCP, UDP, HTTP tunnel
// or recorded test line, or the engine's own station with its TCP connection.
enum class Line { kTcp, kUdp, kTunnel, kRecorded, kEngineTcp };

// The Guest init as the client session writes it: its receive size, session type and name,
// the one-time-password flag in the second extended flags.
Bytes GuestInitRecord() {
  Bytes r(ix::kGuestInitBytes, 0);
  r[0] = 2;
  r[1] = 2;
  const WORD recvSize = 42000;
  r[2] = static_cast<BYTE>(recvSize);
  r[3] = static_cast<BYTE>(recvSize >> 8);
  r[4] = 0x80;
  r[6] = 6;
  std::memcpy(&r[8], "GUEST", 5);
  r[35 + 3] = 0x04;  // guestFlagsEx bit 26
  for (int i = 0; i < 4; ++i) r[69 + i] = static_cast<BYTE>(ix::kGuestBuildNumber >> (8 * i));
  r[74] = ix::kGuestInitLengthByte;
  r[193] = 4;  // guestFlagsEx2: one-time passwords
  return r;
}

std::string Script(const std::string& listen, int choice) {
  return "role host\n" + listen +
         "\nname 1 TESTHOST\n"
         "secret @pw1 " + std::string(kTestPassword) + "\n"
         "set kex choices=" + std::to_string(1u << choice) + "\n"
         "expect dispatch code=1 type=6\n"
         "send dispatch answer=1 version=6\n"
         "expect guestinit name=GUEST recvsize=42000 flagsex2=4\n"
         "expect crypt keyed=1\n"
         "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000 mask=random\n"
         "expect checkpw password=@pw1\n"
         "send pwanswer result=0\n"
         "expect disconnect\n"
         "act hangup\n";
}

bool Shows(const Bytes& wire, const BYTE* needle, std::size_t length) {
  return std::search(wire.begin(), wire.end(), needle, needle + length) != wire.end();
}

class EngineConversationBase : public ::testing::Test {
 protected:
  void TearDown() override {
    handler_.StopEcho();
    if (session_) {
      session_->Close(false);
      delete session_;
    }
    // The process's record (trace log, slots) outlives the transport and the loop, as the
    // application's trace keeps it: taken down by the last line's hold while the loop
    // traces, its slots would strand that thread.
    Q3HlpGlobalsOpen();
    station_.Close();
    // The transport goes at once, also while a connection whose line the Host's end
    // dropped still closes on a thread of its own: it ends the lines left to it and
    // refuses the late hang-up.
    qtl_.Close();
    // The application's own close: it closes whatever is listed and ends once it has
    // deleted it.
    if (app_.IsExecRunning()) {
      EXPECT_EQ(app_.Close(true), 0u);
      EXPECT_TRUE(app_.GetConnections().empty()) << "a connection did not finish its close";
    }
    app_.StopLoop();
    for (KxConnection* connection : app_.GetConnections()) app_.RemoveConnection(connection, true);
    app_.SetQtl(nullptr);
    Q3HlpGlobalsClose();
    if (HasFailure()) {
      host_.Finish(10000);
      ADD_FAILURE() << "the test Host's transcript:\n" << host_.Transcript();
    }
  }

  // `form` and `plan` shape the recorded test line: stream or datagram, and the faults its
  // relay plays.
  void Open(Line line, int choice,
            pgr_test_line::TestLineForm form = pgr_test_line::TestLineForm::kStream,
            const pgr_test_line::FaultPlan& plan = {}) {
    std::string first;
    pgr_test_line::StationOptions options;
    options.id = 2;
    options.name = "GUEST";
    if (line == Line::kRecorded) {
      int fds[2];
      ASSERT_TRUE(pgr_test_line::MakeLinePair(form, fds));
      const bool datagram = form == pgr_test_line::TestLineForm::kDatagram;
      ASSERT_TRUE(host_.Start(Script(datagram ? "listen socket 3 datagram" : "listen socket 3", choice), &first,
                              fds[1]))
          << first;
      options.real = pgr_test_line::RealLine::kNone;
      options.form = form;
      options.plan = plan;
      options.fd = fds[0];
      options.keyExchange = true;
    } else if (line == Line::kEngineTcp) {
      ASSERT_TRUE(host_.Start(Script("listen tcp 127.0.0.1:0", choice), &first)) << first;
    } else if (line == Line::kUdp) {
      ASSERT_TRUE(host_.Start(Script("listen udp 127.0.0.2:0 peer=127.0.0.3", choice), &first)) << first;
      options.real = pgr_test_line::RealLine::kUdp;
      options.ownAddress = "127.0.0.3";
      options.peerAddress = "127.0.0.2";
      options.ownPort = host_.port();
    } else {
      if (line == Line::kTunnel) {
        if (!pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "no tinyproxy here";
        std::string error;
        // A proxy that refuses CONNECT: the tunnel carries the packets in HTTP requests.
        ASSERT_TRUE(proxy_.Start(false, pgr::test::TestHome().string(), &error)) << error;
        options.proxy = proxy_.Address();
      }
      ASSERT_TRUE(host_.Start(Script("listen tcp 127.0.0.1:0", choice), &first)) << first;
      options.real = pgr_test_line::RealLine::kTcp;
      options.callLine = true;
      options.peerAddress = host_.address();
      options.peerPort = host_.port();
    }
    app_.StartLoop();
    if (line == Line::kEngineTcp) {
      ASSERT_NO_FATAL_FAILURE(OpenEngineLine());
    } else {
      std::string error;
      ASSERT_TRUE(station_.Open(options, &error)) << error;
      if (line == Line::kRecorded) station_.relay()->SetCapture(true);
    }
    QelSetMinAlgChoice(kQelAlgNone);
    handler_.SetReceiving(false);
    LineSession* lineSession = nullptr;
    KxSessionSingle* single = nullptr;
    if (engineLine_) {
      session_ = single = new KxSessionSingle(engineLine_, &handler_);
    } else {
      session_ = lineSession = new LineSession(nullptr, &handler_);
    }
    ASSERT_EQ(session_->AllocSendBuffers(16000), 0u);
    ASSERT_EQ(session_->AllocReceiveBuffer(42000), 0u);
    session_->SetSessionType(6);
    session_->SetDispatchClass(ix::kDispatchHost);
    if (single) {
      ASSERT_EQ(single->Call(found_->Get(0)), 0u);
    } else {
      ASSERT_EQ(lineSession->Call("GUEST", "TESTHOST"), 0u);
    }
    ASSERT_TRUE(session_->WaitOpenDone(30000));
    ASSERT_EQ(session_->GetStatus(), kOpen) << ::testing::PrintToString(handler_.Notes());
  }

  // The engine's station, its key exchange as the application starts it, and a TCP
  // connection to the Host listed with the application, which deletes it at its end.
  void OpenEngineLine() {
    ASSERT_EQ(qtl_.SetMyName("GUEST", 0, false), 0u);
    ASSERT_EQ(qtl_.Open(0, false, 0, 16, 32, 16, 8, 0), 0u);
    QelRegisterModules();
    const bool levels[8] = {true, true, true, true, true, true, true, true};
    ASSERT_TRUE(app_.InitCrypt(3, true, levels, 8));
    ASSERT_EQ(qtl_.OpenProtocols(0), 0u);
    auto* connection = new KxConnectionLineTcp(new CountedHandlerConnection(&connectionHandlersGone_));
    app_.AddConnection(connection);
    connection->SetRemotePort(host_.port());
    ASSERT_EQ(connection->Open(u"127.0.0.1", false, 0, nullptr), 0u);
    ASSERT_TRUE(WaitUntil([&] { return connection->GetStatus() == kx_connection_status::kConnected; },
                          std::chrono::seconds(30)))
        << "the connection did not come up: status " << connection->GetStatus();
    app_.SetQtl(&qtl_);
    // The Host's station is found by its name over the line, as a client session finds it.
    const std::string name = "TESTHOST" + std::string(24, ' ');
    found_.reset(connection->Browse(0, name.c_str(), true, 3, 9, 8, 8));
    ASSERT_NE(found_, nullptr);
    ASSERT_GT(found_->GetCount(), 0u);
    engineLine_ = connection;
  }

  // One record through the session; `addZero` appends the zero the Guest's commands end
  // with (and, with the length prefix, counts it).
  void Send(const Bytes& record, bool addZero) {
    QtlDcb* block = nullptr;
    BYTE* buffer = session_->GetBuffer(&block, static_cast<WORD>(record.size() + 1), 0);
    ASSERT_NE(buffer, nullptr);
    std::copy(record.begin(), record.end(), buffer);
    ASSERT_EQ(session_->Send(buffer, static_cast<WORD>(record.size()), block, true, addZero), 0u);
  }

  // The dispatch record and its answer travel as plain records on the call.
  void Dispatch() {
    Bytes dispatch(ix::kDispatchRecordBytes, 0);
    dispatch[0] = ix::kDispatchHost;
    dispatch[1] = 6;
    ASSERT_NO_FATAL_FAILURE(Send(dispatch, false));
    ASSERT_EQ(session_->Receive(nullptr, 0), 0u);
    ASSERT_TRUE(handler_.WaitRecords(1, 20000)) << "no dispatch answer";
    const Bytes answer = handler_.Records().front();
    ASSERT_EQ(answer.size(), ix::kDispatchRecordBytes);
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[1] | answer[2] << 8, 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&answer[3])), "TESTHOST");
  }

  void KeyAndStack(int choice) {
    session_->SetWantedEncryption(static_cast<DWORD>(choice));
    ASSERT_EQ(session_->SetupStreamCrypt(nullptr), 0);
    EXPECT_EQ(session_->GetAgreedEncryption(), choice);
    session_->SetReceiveMode(1);
    session_->SetSendMode(1);
    session_->SetupStreams(false);
    ASSERT_EQ(session_->GetLastStreamError(), 0);
    ASSERT_NE(session_->GetActiveSend(), session_->GetCallHandle());
    ASSERT_NE(session_->GetActiveRecv(), session_->GetCallHandle());
    session_->SetLengthPrefix(true);
    handler_.TakeRecords();
    handler_.SetReceiving(true);
    ASSERT_EQ(session_->Receive(nullptr, 0), 0u);
  }

  // The next frame from the Host: a 16-bit length, then the record with its zero.
  Bytes NextFrame() {
    Bytes frame;
    const bool whole = WaitUntil(
        [&] {
          const Bytes in = handler_.Received();
          if (in.size() < taken_ + 2) return false;
          const std::size_t length = in[taken_] | in[taken_ + 1] << 8;
          if (in.size() < taken_ + 2 + length) return false;
          frame.assign(in.begin() + static_cast<long>(taken_ + 2), in.begin() + static_cast<long>(taken_ + 2 + length));
          taken_ += 2 + length;
          return true;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(whole) << "no whole frame after " << taken_ << " bytes";
    return frame;
  }

  // The whole conversation; the init info the Host sent.
  void Converse(int choice, HostInitInfo* info) {
    ASSERT_NO_FATAL_FAILURE(Dispatch());
    ASSERT_NO_FATAL_FAILURE(KeyAndStack(choice));
    ASSERT_NO_FATAL_FAILURE(Send(GuestInitRecord(), true));

    const Bytes infoFrame = NextFrame();
    ASSERT_FALSE(infoFrame.empty());
    EXPECT_EQ(infoFrame.back(), 0);
    ASSERT_EQ(ReadRetInitInfoCmd(infoFrame.data(), infoFrame.size(), info), infoFrame.size() - 1);
    infoBytes_ = infoFrame.size();
    EXPECT_EQ(info->featureList, 0x80004800u);
    EXPECT_EQ(info->featureListEx, 0x80001000u);
    EXPECT_EQ(info->featureListEx2, 0x80000000u);
    EXPECT_EQ(info->interfaceVersion, ix::kHostInterfaceVersion);
    EXPECT_EQ(info->buildNumber, ix::kHostBuildNumber);

    CheckPwCmd cmd;
    cmd.SetPassword(kTestPassword);
    BYTE login[200];
    const CmdWriteResult written =
        WriteCheckPwCmd(login, sizeof login, cmd, info->loginMask.data(), info->loginMask.size(), true);
    ASSERT_GT(written.length, 0);
    ASSERT_NO_FATAL_FAILURE(Send(Bytes(login, login + written.length), true));

    const Bytes answerFrame = NextFrame();
    PasswordAnswerCmd answer;
    ASSERT_GT(ReadPasswordAnswerCmd(answerFrame.data(), answerFrame.size(), &answer), 0);
    EXPECT_EQ(answer.result, 0);

    ASSERT_NO_FATAL_FAILURE(Send(Bytes{0x0C}, true));
    // The Host hangs up after the disconnect: the session learns of it, then closes.
    EXPECT_TRUE(WaitUntil([&] { return session_->IsDisconnectReceived(); }, std::chrono::seconds(20)));
    EXPECT_EQ(host_.Finish(), 0);
    EXPECT_EQ(session_->Close(true), 0u);
    EXPECT_EQ(session_->GetStatus(), kClosed);
    EXPECT_TRUE(WaitUntil([&] {
      const auto events = app_.Events();
      return std::find(events.begin(), events.end(), kx_event::kSessionClosed) != events.end();
    }));
  }

  void ExpectTranscript() {
    EXPECT_TRUE(host_.Has("expect dispatch: matched")) << host_.Transcript();
    EXPECT_TRUE(host_.Has("expect guestinit: matched name=GUEST, recvsize=42000, flagsex2=4"));
    EXPECT_TRUE(host_.Has("expect crypt: matched keyed=1"));
    // The init info the Guest read is the record the Host says it sent, to the byte.
    EXPECT_TRUE(host_.Has("send initinfo: sent " + std::to_string(infoBytes_) + " bytes")) << infoBytes_;
    EXPECT_TRUE(host_.Has("expect checkpw: matched password matched, long form"));
    EXPECT_TRUE(host_.Has("expect disconnect: matched 0C 00"));
    EXPECT_TRUE(host_.Has("END ran to the end"));
    EXPECT_FALSE(host_.Has(kTestPassword));
  }

  pgr::test::TinyProxy proxy_;
  pgr_testhost::HostProcess host_;
  pgr_test_line::Station station_;
  TestApp app_;
  KxQtl qtl_;
  KxConnectionLineTcp* engineLine_ = nullptr;
  std::unique_ptr<KxStationList> found_;
  std::atomic<int> connectionHandlersGone_{0};
  RecordingSessionHandler handler_;
  KxSession* session_ = nullptr;
  std::size_t taken_ = 0;
  std::size_t infoBytes_ = 0;
};

class EngineConversation : public EngineConversationBase,
                           public ::testing::WithParamInterface<std::tuple<Line, int>> {};

TEST_P(EngineConversation, OpensKeysExchangesRecordsAndCloses) {
  const auto [line, choice] = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(line, choice));
  HostInitInfo info;
  ASSERT_NO_FATAL_FAILURE(Converse(choice, &info));
  ExpectTranscript();
  // The Guest's side of the same story: the call opened, and the only failure its handler
  // heard of is the receive that the Host's hang-up ended.
  EXPECT_EQ(handler_.Notes(), (std::vector<std::string>{"open", "receive-error " + std::to_string(kQtlRcHungUp)}));
  if (line == Line::kTunnel) {
    EXPECT_NE(proxy_.Log().find("/qtw/"), std::string::npos) << proxy_.Log();
  }

  if (line == Line::kRecorded && choice >= 4) {
    // Neither the mask - sent nowhere else - nor the password shows on the line, either way.
    const Bytes in = station_.relay()->CapturedIn();
    const Bytes out = station_.relay()->CapturedOut();
    ASSERT_FALSE(in.empty());
    ASSERT_FALSE(out.empty());
    for (const Bytes* wire : {&in, &out}) {
      EXPECT_FALSE(Shows(*wire, info.loginMask.data(), info.loginMask.size()));
      EXPECT_FALSE(Shows(*wire, reinterpret_cast<const BYTE*>(kTestPassword), std::strlen(kTestPassword)));
      BYTE masked[sizeof kTestPassword - 1];
      for (std::size_t i = 0; i < sizeof masked; ++i) masked[i] = kTestPassword[i] ^ info.loginMask[i];
      EXPECT_FALSE(Shows(*wire, masked, sizeof masked));
    }
  }
}

std::string LineName(const ::testing::TestParamInfo<std::tuple<Line, int>>& info) {
  static const char* const names[] = {"Tcp", "Udp", "HttpTunnel", "RecordedLine", "EngineTcp"};
  return std::string(names[static_cast<int>(std::get<0>(info.param))]) + "Choice" +
         std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Lines, EngineConversation,
                         ::testing::Combine(::testing::Values(Line::kTcp, Line::kUdp, Line::kTunnel,
                                                              Line::kRecorded, Line::kEngineTcp),
                                            ::testing::Range(2, 8)),
                         LineName);

// The recorded line does find what travels in clear text: under choice 2, which protects
// nothing, the mask shows, so the search above would see a leak.
class RecordedLine : public EngineConversationBase {};

TEST_F(RecordedLine, ShowsTheMaskUnderAChoiceThatDoesNotEncrypt) {
  ASSERT_NO_FATAL_FAILURE(Open(Line::kRecorded, 2));
  HostInitInfo info;
  ASSERT_NO_FATAL_FAILURE(Converse(2, &info));
  EXPECT_TRUE(Shows(station_.relay()->CapturedIn(), info.loginMask.data(), info.loginMask.size()));
}

// The whole conversation on a line that splits, damages, drops, duplicates and reorders
// what it carries: every record arrives whole and in order, or the test fails in its time;
// it never hangs.
class HostileLine : public EngineConversationBase,
                    public ::testing::WithParamInterface<pgr_test_line::TestLineForm> {};

TEST_P(HostileLine, TheEngineSessionConversesWhole) {
  const pgr_test_line::TestLineForm form = GetParam();
  // A byte stream cut into 509-byte pieces with a bit flipped now and then (the frame check
  // refuses those packets); datagrams dropped, duplicated and reordered.
  const pgr_test_line::FaultPlan plan = form == pgr_test_line::TestLineForm::kStream
                                            ? pgr_test_line::FaultPlan{7, 0, 0, 0, 10, 0, 0, 509}
                                            : pgr_test_line::FaultPlan{11, 20, 20, 20, 0, 0, 0, 0};
  ASSERT_NO_FATAL_FAILURE(Open(Line::kRecorded, kQelAlgHigh, form, plan));
  HostInitInfo info;
  ASSERT_NO_FATAL_FAILURE(Converse(kQelAlgHigh, &info));
  ExpectTranscript();
  const pgr_test_line::TestLineStats faults = station_.relay()->stats();
  EXPECT_GT(faults.dropped + faults.corrupted + faults.duplicated + faults.reordered, 0u)
      << "the line played no fault at all";
}

INSTANTIATE_TEST_SUITE_P(Forms, HostileLine,
                         ::testing::Values(pgr_test_line::TestLineForm::kStream,
                                           pgr_test_line::TestLineForm::kDatagram),
                         [](const ::testing::TestParamInfo<pgr_test_line::TestLineForm>& i) {
                           return i.param == pgr_test_line::TestLineForm::kStream ? std::string("Stream")
                                                                                  : std::string("Datagram");
                         });

}  // namespace
}  // namespace pgr::session_test
