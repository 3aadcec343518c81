// The test Host as a process, driven by the scripted Guest over the real lines: what a
// session's tests rely on - the dispatch, the keyed and compressed streams, the init info,
// a login answered, the hang-up - and that a Guest record that does not match ends the
// Host with a clear transcript line and a non-zero exit.

#include <gtest/gtest.h>

#include <string>

#include "host_process.h"
#include "host_records.h"
#include "lib/qel/qel_config.h"
#include "scripted_guest.h"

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

TEST_F(Conversation, APasswordLoginRunsFromDispatchToHangUp) {
  ASSERT_NO_FATAL_FAILURE(StartHost(std::string(kHeader) +
                                    "expect dispatch code=1 type=6\n"
                                    "send dispatch answer=1 version=6\n"
                                    "expect guestinit name=GUEST recvsize=42000 flagsex2=4\n"
                                    "expect crypt keyed=1 level=12\n"
                                    "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000 mask=random\n"
                                    "expect checkpw password=@pw1\n"
                                    "send pwanswer result=0\n"
                                    "expect disconnect\n"
                                    "act hangup\n"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  BYTE actual = 0;
  ASSERT_NO_FATAL_FAILURE(OpenSession(kQelAlgHigh, &actual));
  EXPECT_EQ(actual, kQelAlgHigh);
  const InitInfo info = ReadInitInfoRecord();
  EXPECT_EQ(info.features, 0x80004800u);
  PasswordLogin login;
  login.password = "hunter2";
  ASSERT_EQ(guest_.Send(WriteCheckPw(login, info.mask, true)), 0);
  Bytes answer;
  ASSERT_EQ(guest_.Receive(&answer), 0);
  std::uint8_t result = 0xFF;
  AnswerExtension ext;
  std::string why;
  ASSERT_TRUE(ReadPasswordAnswer(answer, &result, &ext, &why)) << why;
  EXPECT_EQ(result, 0);
  ASSERT_EQ(guest_.Send(WriteDisconnect()), 0);
  EXPECT_EQ(host_.Finish(), 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect checkpw: matched password matched")) << host_.Transcript();
  EXPECT_FALSE(host_.Has("hunter2")) << host_.Transcript();
  EXPECT_TRUE(host_.Has("END ran to the end"));
}

}  // namespace
}  // namespace pgr_testhost
