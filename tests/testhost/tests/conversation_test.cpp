// The test Host as a process, driven by the scripted Guest over the real lines: what a
// session's tests rely on - the dispatch, the keyed and compressed streams, the init info,
// a login answered, the hang-up - and that a Guest record that does not match ends the
// Host with a clear transcript line and a non-zero exit.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host_process.h"
#include "host_records.h"
#include "lib/qel/qel_config.h"
#include "scripted_guest.h"
#include "support/test_env.h"
#include "support/test_proxy.h"

namespace pgr_testhost {
namespace {

constexpr char kHeader[] =
    "role host\n"
    "listen tcp 127.0.0.1:0\n"
    "name 1 TESTHOST\n"
    "secret @pw1 hunter2\n";

// The Guest's side of a login with a password, as far as `stop` says.
struct Walk {
  BYTE wanted = kQelAlgHigh;
  std::string password = "hunter2";
  bool disconnect = true;
};

class Conversation : public ::testing::Test {
 protected:
  void StartHost(const std::string& script) {
    std::string first;
    ASSERT_TRUE(host_.Start(script, &first)) << first;
  }

  void Connect(GuestLine line = {}) {
    line.port = host_.port();
    if (line.kind == pgr_test_line::RealLine::kTcp) line.hostAddress = host_.address();
    std::string error;
    ASSERT_TRUE(guest_.Connect(line, "TESTHOST", &error)) << error << "\n" << host_.Transcript();
  }

  // Dispatch, keys and streams; then the Guest init.
  void OpenSession(BYTE wanted, BYTE* actual) {
    ASSERT_EQ(guest_.SendDispatch(1, 6), 0);
    DispatchRecord answer;
    std::string why;
    ASSERT_EQ(guest_.ReceiveDispatchAnswer(&answer, &why), 0) << why;
    EXPECT_EQ(answer.code, 1);
    EXPECT_EQ(answer.word, 6);
    EXPECT_EQ(answer.name, DispatchName("TESTHOST"));
    BYTE streams = 0;
    ASSERT_EQ(guest_.KeyAndStack(1, 6, wanted, actual, &streams), 0);
    ASSERT_EQ(streams, 0);
    GuestInit init;
    init.recvSize = 42000;
    init.flags = 0x0080;
    init.sessionType = 6;
    init.name = "GUEST";
    init.flagsEx = 0x04000000;
    init.build = pgr::interop::kGuestBuildNumber;
    init.flagsEx2 = 4;
    ASSERT_EQ(guest_.Send(WriteGuestInit(init)), 0);
  }

  InitInfo ReadInitInfoRecord() {
    Bytes record;
    EXPECT_EQ(guest_.Receive(&record), 0);
    InitInfo info;
    std::string why;
    EXPECT_TRUE(ReadInitInfo(record, &info, &why)) << why;
    return info;
  }

  void PasswordLogin(const std::string& password, int* exitCode);

  void TearDown() override {
    guest_.Close();
    if (HasFailure()) {
      host_.Finish(10000);
      ADD_FAILURE() << "the test Host's transcript:\n" << host_.Transcript();
    }
  }

  HostProcess host_;
  ScriptedGuest guest_;
};

// The standard conversation with a password login; `listen` is the script's listen line.
std::string PasswordScript(const std::string& listen) {
  return "role host\n" + listen + "\nname 1 TESTHOST\nsecret @pw1 hunter2\n"
         "expect dispatch code=1 type=6\n"
         "send dispatch answer=1 version=6\n"
         "expect guestinit name=GUEST recvsize=42000 flagsex2=4\n"
         "expect crypt keyed=1 level=12\n"
         "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000 mask=random\n"
         "expect checkpw password=@pw1\n"
         "send pwanswer result=0\n"
         "expect disconnect\n"
         "act hangup\n";
}

// The Guest's side of PasswordScript; the Host's exit code.
void Conversation::PasswordLogin(const std::string& password, int* exitCode) {
  BYTE actual = 0;
  ASSERT_NO_FATAL_FAILURE(OpenSession(kQelAlgHigh, &actual));
  EXPECT_EQ(actual, kQelAlgHigh);
  const InitInfo info = ReadInitInfoRecord();
  EXPECT_EQ(info.features, 0x80004800u);
  pgr_testhost::PasswordLogin login;
  login.password = password;
  ASSERT_TRUE(guest_.SendLast(WriteCheckPw(login, info.mask, true)));
  Bytes answer;
  if (guest_.Receive(&answer) == 0) {
    std::uint8_t result = 0xFF;
    AnswerExtension ext;
    std::string why;
    ASSERT_TRUE(ReadPasswordAnswer(answer, &result, &ext, &why)) << why;
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(guest_.SendLast(WriteDisconnect()));
  }
  *exitCode = host_.Finish();
}

TEST_F(Conversation, APasswordLoginRunsFromDispatchToHangUpOverTcp) {
  ASSERT_NO_FATAL_FAILURE(StartHost(PasswordScript("listen tcp 127.0.0.1:0")));
  ASSERT_NO_FATAL_FAILURE(Connect());
  int exitCode = -1;
  ASSERT_NO_FATAL_FAILURE(PasswordLogin("hunter2", &exitCode));
  EXPECT_EQ(exitCode, 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect guestinit: matched name=GUEST, recvsize=42000, flagsex2=4")) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect checkpw: matched password matched, long form")) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect disconnect: matched 0C 00"));
  EXPECT_FALSE(host_.Has("hunter2")) << host_.Transcript();
  EXPECT_TRUE(host_.Has("END ran to the end"));
}

TEST_F(Conversation, APasswordLoginRunsOverUdp) {
  ASSERT_NO_FATAL_FAILURE(StartHost(PasswordScript("listen udp 127.0.0.2:0 peer=127.0.0.3")));
  GuestLine line;
  line.kind = pgr_test_line::RealLine::kUdp;
  line.hostAddress = "127.0.0.2";
  line.ownAddress = "127.0.0.3";
  ASSERT_NO_FATAL_FAILURE(Connect(line));
  int exitCode = -1;
  ASSERT_NO_FATAL_FAILURE(PasswordLogin("hunter2", &exitCode));
  EXPECT_EQ(exitCode, 0) << host_.Transcript();
}

// Through a proxy that refuses CONNECT, the tunnel carries the packets in HTTP requests.
TEST_F(Conversation, APasswordLoginRunsThroughTheHttpTunnel) {
  if (!pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "no tinyproxy here";
  pgr::test::TinyProxy proxy;
  std::string error;
  ASSERT_TRUE(proxy.Start(false, pgr::test::TestHome().string(), &error)) << error;
  ASSERT_NO_FATAL_FAILURE(StartHost(PasswordScript("listen tcp 127.0.0.1:0")));
  GuestLine line;
  line.proxy = proxy.Address();
  ASSERT_NO_FATAL_FAILURE(Connect(line));
  int exitCode = -1;
  ASSERT_NO_FATAL_FAILURE(PasswordLogin("hunter2", &exitCode));
  EXPECT_EQ(exitCode, 0) << host_.Transcript();
  EXPECT_NE(proxy.Log().find("/qtw/"), std::string::npos) << proxy.Log();
}

// A record that does not match ends the Host at once: a clear line, exit 1, and the
// secret - or what came in its place - never in the transcript.
TEST_F(Conversation, AWrongPasswordEndsTheHostWithAMismatch) {
  ASSERT_NO_FATAL_FAILURE(StartHost(PasswordScript("listen tcp 127.0.0.1:0")));
  ASSERT_NO_FATAL_FAILURE(Connect());
  int exitCode = -1;
  ASSERT_NO_FATAL_FAILURE(PasswordLogin("hunter3", &exitCode));
  EXPECT_EQ(exitCode, 1) << host_.Transcript();
  EXPECT_TRUE(host_.Has("STEP 10 expect checkpw: mismatched password mismatched, long form")) << host_.Transcript();
  EXPECT_TRUE(host_.Has("END mismatched at step 10"));
  EXPECT_FALSE(host_.Has("hunter")) << host_.Transcript();
}

// A Host that wants the short password form (second extended list bit 25) and a Guest ID
// login answered with its feature words.
TEST_F(Conversation, AGuestIdLoginIsReadUpperCasedInTheShortForm) {
  ASSERT_NO_FATAL_FAILURE(StartHost(std::string(kHeader) +
                                    "expect dispatch code=1 type=6\n"
                                    "send dispatch\n"
                                    "expect guestinit\n"
                                    "send initinfo features=0x80004801 ex2=0x82000000 mask=fixed\n"
                                    "expect login id=GUEST7 password=@pw1\n"
                                    "send loginanswer result=0 features=0x80004801 ex=0x1000 msg=7,Welcome_back\n"
                                    "expect disconnect\n"
                                    "act hangup\n"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  BYTE actual = 0;
  ASSERT_NO_FATAL_FAILURE(OpenSession(kQelAlgVeryHigh, &actual));
  const InitInfo info = ReadInitInfoRecord();
  IdLogin login;
  login.id = "guest7";
  login.password.password = "hunter2";
  ASSERT_EQ(guest_.Send(WriteIdLogin(login, info.mask, false)), 0);
  Bytes record;
  ASSERT_EQ(guest_.Receive(&record), 0);
  LoginAnswer answer;
  std::string why;
  ASSERT_TRUE(ReadLoginAnswer(record, &answer, &why)) << why;
  EXPECT_EQ(answer.features, 0x80004801u);
  ASSERT_TRUE(answer.ext.present);
  EXPECT_EQ(answer.ext.message.id, 7);
  EXPECT_EQ(answer.ext.message.texts, std::vector<std::string>{"Welcome back"});
  ASSERT_TRUE(guest_.SendLast(WriteDisconnect()));
  EXPECT_EQ(host_.Finish(), 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect login: matched id=GUEST7, password matched")) << host_.Transcript();
}

// Answered with version 5, the session stays on the packet layer: no keys, no streams, and
// each record is one plain transport record.
TEST_F(Conversation, VersionFiveKeepsThePacketLayer) {
  ASSERT_NO_FATAL_FAILURE(StartHost(std::string(kHeader) +
                                    "expect dispatch code=1 type=6\n"
                                    "send dispatch answer=1 version=5\n"
                                    "expect guestinit\n"
                                    "send initinfo\n"
                                    "expect disconnect\n"
                                    "act hangup\n"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(guest_.SendDispatch(1, 6), 0);
  DispatchRecord answer;
  std::string why;
  ASSERT_EQ(guest_.ReceiveDispatchAnswer(&answer, &why), 0) << why;
  EXPECT_EQ(answer.word, 5);
  GuestInit init;
  init.sessionType = 6;
  ASSERT_EQ(guest_.Send(WriteGuestInit(init)), 0);
  Bytes record;
  ASSERT_EQ(guest_.Receive(&record), 0);
  InitInfo info;
  EXPECT_TRUE(ReadInitInfo(record, &info, &why)) << why;
  ASSERT_TRUE(guest_.SendLast(WriteDisconnect()));
  EXPECT_EQ(host_.Finish(), 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("send dispatch: sent answer 1 version 5 mode 5")) << host_.Transcript();
}

// The Host's own endings: a frame longer than the Guest takes, its end record, and a
// hang-up in place of a step.
TEST_F(Conversation, TheHostEndsTheSessionItself) {
  ASSERT_NO_FATAL_FAILURE(StartHost(std::string(kHeader) +
                                    "set hangup step=13\n"
                                    "expect dispatch code=1 type=6\n"
                                    "send dispatch\n"
                                    "expect guestinit\n"
                                    "send initinfo\n"
                                    "send frame size=42001\n"
                                    "send end\n"
                                    "expect disconnect\n"
                                    "act wait ms=10000\n"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  BYTE actual = 0;
  ASSERT_NO_FATAL_FAILURE(OpenSession(kQelAlgHigh, &actual));
  ReadInitInfoRecord();
  Bytes record;
  EXPECT_EQ(guest_.path().Receive(&record, 20000, pgr::interop::kGuestReceiveBytes), kRcFrameTooLong);
  ASSERT_EQ(guest_.path().ReceiveRaw(42001, &record, 20000), 0);
  EXPECT_EQ(record, Bytes(42001, 0x55));
  ASSERT_EQ(guest_.Receive(&record), 0);
  EXPECT_EQ(record, (Bytes{0x10, 0x08, 0x00}));
  ASSERT_TRUE(guest_.SendLast(WriteDisconnect()));
  EXPECT_NE(guest_.Receive(&record), 0);  // the call ends instead of the wait
  EXPECT_EQ(host_.Finish(), 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("STEP 11 send end: sent 10 08")) << host_.Transcript();
  EXPECT_TRUE(host_.Has("STEP 13 knob hangup: hung up in its place")) << host_.Transcript();
  EXPECT_FALSE(host_.Has("act wait"));
}

// A Host whose key exchange takes no choice: the Guest's key request fails, and nothing is
// keyed; a Host that enables only choice 4 gets a Guest that wants 6 re-choosing 4.
TEST_F(Conversation, TheHostsKeyExchangeDecidesTheChoice) {
  struct Case {
    const char* knob;
    BYTE wanted;
    bool keyed;
    BYTE actual;
    const char* end;
  };
  for (const Case c : {Case{"set kex off", kQelAlgHigh, false, 0, "expect hangup"},
                       Case{"set kex choices=0x10", kQelAlgHigh, true, 4, "act wait ms=2000"}}) {
    SCOPED_TRACE(c.knob);
    HostProcess host;
    std::string first;
    ASSERT_TRUE(host.Start(std::string(kHeader) + c.knob + "\nexpect dispatch code=1 type=6\nsend dispatch\n" + c.end + "\n",
                           &first))
        << first;
    ScriptedGuest guest;
    GuestLine line;
    line.port = host.port();
    std::string error;
    ASSERT_TRUE(guest.Connect(line, "TESTHOST", &error)) << error;
    ASSERT_EQ(guest.SendDispatch(1, 6), 0);
    DispatchRecord answer;
    ASSERT_EQ(guest.ReceiveDispatchAnswer(&answer, &error), 0) << error;
    BYTE actual = 0, streams = 0;
    const WORD rc = guest.KeyAndStack(1, 6, c.wanted, &actual, &streams);
    if (c.keyed) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(actual, c.actual);
    } else {
      EXPECT_NE(rc, 0);
    }
    guest.Close();
    EXPECT_EQ(host.Finish(), 0) << host.Transcript();
  }
}

// The knobs that leave the Guest waiting: a delay before a step, a Host that lingers after
// the disconnect until the Guest hangs up, a Host that stops answering, and a line dropped
// without a hang-up. Each ends with the Guest's side seeing what a user's Guest would.
TEST_F(Conversation, KnobsThatLeaveTheGuestWaiting) {
  struct Case {
    const char* name;
    const char* knob;
    const char* tail;          // the script after the Guest init
    bool guestDisconnects;     // the Guest sends its disconnect after the init info
    bool guestHangsUp;         // then hangs up itself
    const char* transcript;    // a line the Host's transcript must hold
  };
  const Case cases[] = {
      {"delay", "set delay step=9 ms=1500\n", "send initinfo\nexpect disconnect\nact hangup\n", true, false,
       "STEP 9 delay: waited 1500 ms before it"},
      {"linger", "set linger\n", "send initinfo\nexpect disconnect\nact hangup\n", true, true,
       "act hangup: lingered until the Guest hung up"},
      {"stall", "set stall step=10\n", "send initinfo\nsend pwanswer\n", false, true,
       "STEP 10 stall: the Guest ended the call"},
      {"drop", "", "send initinfo\nexpect disconnect\nact drop\n", true, false,
       "STEP 10 drop: the line is dropped without a hang-up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostProcess host;
    std::string first;
    ASSERT_TRUE(host.Start(std::string(kHeader) + c.knob + "expect dispatch code=1 type=6\nsend dispatch\nexpect guestinit\n" + c.tail,
                           &first))
        << first;
    ScriptedGuest guest;
    GuestLine line;
    line.port = host.port();
    std::string error;
    ASSERT_TRUE(guest.Connect(line, "TESTHOST", &error)) << error;
    ASSERT_EQ(guest.SendDispatch(1, 6), 0);
    DispatchRecord answer;
    ASSERT_EQ(guest.ReceiveDispatchAnswer(&answer, &error), 0) << error;
    BYTE actual = 0, streams = 0;
    ASSERT_EQ(guest.KeyAndStack(1, 6, kQelAlgHigh, &actual, &streams), 0);
    GuestInit init;
    init.sessionType = 6;
    ASSERT_EQ(guest.Send(WriteGuestInit(init)), 0);
    Bytes record;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(guest.Receive(&record), 0);
    if (std::string(c.name) == "delay") {
      EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1400));
    }
    if (c.guestDisconnects) {
      EXPECT_TRUE(guest.SendLast(WriteDisconnect()));
    }
    if (std::string(c.name) == "drop") {
      // The Host is gone without a hang-up: the Guest learns it from the line.
      EXPECT_NE(guest.Receive(&record, 30000), 0);
    } else if (std::string(c.name) == "stall") {
      // Nothing more comes; the Guest gives up and hangs up.
      EXPECT_EQ(guest.Receive(&record, 1500), kQtlRcPending);
    }
    if (c.guestHangsUp) {
      const BYTE rc = guest.HangUp();
      EXPECT_TRUE(rc == 0 || rc == kQtlRcHungUp) << int{rc};
    }
    guest.Close();
    EXPECT_EQ(host.Finish(), 0) << host.Transcript();
    EXPECT_TRUE(host.Has(c.transcript)) << host.Transcript();
  }
}

// A login record where the script waits for something else is named by its code and length
// only: its later bytes are the masked password, and the transcript never shows a secret in
// any form.
TEST_F(Conversation, AnUnexpectedLoginRecordIsNamedByItsCodeOnly) {
  ASSERT_NO_FATAL_FAILURE(StartHost(std::string(kHeader) +
                                    "expect dispatch code=1 type=6\n"
                                    "send dispatch\n"
                                    "expect guestinit\n"
                                    "send initinfo mask=fixed\n"
                                    "expect disconnect\n"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  BYTE actual = 0;
  ASSERT_NO_FATAL_FAILURE(OpenSession(kQelAlgHigh, &actual));
  const InitInfo info = ReadInitInfoRecord();
  pgr_testhost::PasswordLogin login;
  login.password = "hunter2";
  const Bytes record = WriteCheckPw(login, info.mask, true);
  ASSERT_TRUE(guest_.SendLast(record));
  EXPECT_EQ(host_.Finish(), 1);
  EXPECT_TRUE(host_.Has("STEP 9 expect disconnect: mismatched not the disconnect 0C 00: a record 07 of 10 bytes"))
      << host_.Transcript();
  const std::string masked = Hex(Bytes(record.begin() + 1, record.begin() + 4));
  EXPECT_FALSE(host_.Has(masked)) << host_.Transcript();
}

// The dispatch answers a script can give: a refusal, and an answer cut to its first three
// bytes (all a Guest reads, but not what the call's binding needs).
TEST_F(Conversation, DispatchAnswersAsScripted) {
  struct Case {
    const char* send;
    std::size_t size;
    std::uint8_t code;
    std::uint16_t version;
  };
  for (const Case c : {Case{"send dispatch answer=0", 35, 0, 6}, Case{"send dispatch version=7 short", 3, 1, 7}}) {
    SCOPED_TRACE(c.send);
    HostProcess host;
    std::string first;
    ASSERT_TRUE(host.Start(std::string(kHeader) + "expect dispatch code=1 type=6\n" + c.send + "\nexpect hangup\n", &first))
        << first;
    ScriptedGuest guest;
    GuestLine line;
    line.port = host.port();
    std::string error;
    ASSERT_TRUE(guest.Connect(line, "TESTHOST", &error)) << error;
    ASSERT_EQ(guest.SendDispatch(1, 6), 0);
    Bytes record;
    ASSERT_EQ(ReceiveRecord(guest.call(), &record, 20000), 0);
    ASSERT_EQ(record.size(), c.size);
    EXPECT_EQ(record[0], c.code);
    EXPECT_EQ(record[1] | record[2] << 8, c.version);
    // The Host's send ends with the transport's acknowledgement, which may come after the
    // record itself: a hang-up before it would fail the send.
    ASSERT_TRUE(host.WaitFor("send dispatch:", 20000)) << host.Transcript();
    const BYTE rc = guest.HangUp();
    EXPECT_TRUE(rc == 0 || rc == kQtlRcHungUp) << int{rc};
    guest.Close();
    EXPECT_EQ(host.Finish(), 0) << host.Transcript();
    EXPECT_TRUE(host.Has("expect hangup: matched")) << host.Transcript();
  }
}

}  // namespace
}  // namespace pgr_testhost
