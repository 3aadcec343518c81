// What the line carries of a keyed session: the Guest's end of the transport's test line
// (the socket relay of the transport test machinery) keeps a copy of every byte both ways,
// and the init info's random 34-byte login mask - sent nowhere else - is the canary. With a
// choice that encrypts the streams it never shows on the line; with one that does not, it
// does, which shows the search would find it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host_process.h"
#include "host_records.h"
#include "lib/qel/qel_config.h"
#include "scripted_guest.h"
#include "socket_relay.h"

namespace pgr_testhost {
namespace {

bool Shows(const std::vector<BYTE>& wire, const Mask& mask) {
  return std::search(wire.begin(), wire.end(), mask.begin(), mask.end()) != wire.end();
}

struct CanaryCase {
  BYTE wanted;
  bool encrypts;  // the streams of this choice encrypt the Host's records
};

class RecordedLine : public ::testing::TestWithParam<CanaryCase> {
 protected:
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

TEST_P(RecordedLine, TheLoginMaskTravelsOnlyEncryptedWhenTheChoiceEncrypts) {
  const CanaryCase c = GetParam();
  int fds[2];
  ASSERT_TRUE(pgr_test_line::MakeLinePair(pgr_test_line::TestLineForm::kStream, fds));
  std::string first;
  // The Host's key-exchange server enables only the choice under test.
  ASSERT_TRUE(host_.Start("role host\nlisten socket 3\nname 1 TESTHOST\nset kex choices=" +
                              std::to_string(1u << c.wanted) + "\n"
                          "expect dispatch code=1 type=6\n"
                          "send dispatch answer=1 version=6\n"
                          "expect guestinit\n"
                          "send initinfo mask=random\n"
                          "expect disconnect\n"
                          "act hangup\n",
                          &first, fds[1]))
      << first;
  GuestLine line;
  line.fd = fds[0];
  std::string error;
  ASSERT_TRUE(guest_.Connect(line, "TESTHOST", &error)) << error;
  ASSERT_EQ(guest_.SendDispatch(1, 6), 0);
  DispatchRecord answer;
  ASSERT_EQ(guest_.ReceiveDispatchAnswer(&answer, &error), 0) << error;
  BYTE actual = 0, streams = 0;
  ASSERT_EQ(guest_.KeyAndStack(1, 6, c.wanted, &actual, &streams), 0);
  ASSERT_EQ(streams, 0);
  EXPECT_EQ(actual, c.wanted);
  GuestInit init;
  init.recvSize = 42000;
  init.sessionType = 6;
  init.name = "GUEST";
  ASSERT_EQ(guest_.Send(WriteGuestInit(init)), 0);
  Bytes record;
  ASSERT_EQ(guest_.Receive(&record), 0);
  InitInfo info;
  ASSERT_TRUE(ReadInitInfo(record, &info, &error)) << error;
  ASSERT_TRUE(guest_.SendLast(WriteDisconnect()));
  EXPECT_EQ(host_.Finish(), 0);
  const std::vector<BYTE> fromHost = guest_.station().relay()->CapturedIn();
  EXPECT_GT(fromHost.size(), record.size());
  EXPECT_EQ(Shows(fromHost, info.mask), !c.encrypts) << "choice " << int{c.wanted};
}

INSTANTIATE_TEST_SUITE_P(Choices, RecordedLine,
                         ::testing::Values(CanaryCase{kQelAlgNone, false}, CanaryCase{kQelAlgIntegrity, false},
                                           CanaryCase{kQelAlgKeyboardOnly, true},
                                           CanaryCase{kQelAlgIntegrityKbd, true}, CanaryCase{kQelAlgHigh, true},
                                           CanaryCase{kQelAlgVeryHigh, true}),
                         [](const ::testing::TestParamInfo<CanaryCase>& i) {
                           return "Choice" + std::to_string(i.param.wanted);
                         });

}  // namespace
}  // namespace pgr_testhost
