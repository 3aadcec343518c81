// Remote-management operations through a real remote-control session of the remote-
// management kind: the control's container drives remote management, the test Host process
// plays the Host's half of the bridge records and answers request tokens. The driver's own
// Host-information request comes back as OnRmHostInfo; the container's operations come back
// as OnRmOperationResult, one per request id, whether the Host answered, failed it, or the
// operation could not be built here. Ending the kind ends the conversation on the Host.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_e2e_fixture.h"
#include "platform/com/com_types.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/tests/raised_lines.h"

namespace pgr::e2e {
namespace {

class RmOperationsE2e : public SingleControlE2e {
 protected:
  RmOperationsE2e() : SingleControlE2e("rm-operations-e2e") {}

  LONG Invoke(LONG snapin, LONG operation, const char16_t* parameters) {
    LONG id = -7;
    BSTR text = SysAllocString(parameters);
    EXPECT_EQ(control_.Face().Core()->InvokeRmOperation(snapin, operation, text, &id), S_OK);
    SysFreeString(text);
    return id;
  }
  // The remote-management answers raised so far, as "name id status value".
  std::vector<std::string> Answers() {
    return pgr::test::RmAnswers(control_);
  }
  bool AnswersAre(std::size_t count) { return Answers().size() >= count; }
};

TEST_F(RmOperationsE2e, OperationsTravelThroughTheSessionAndEachIdIsAnsweredOnce) {
  std::string first;
  ASSERT_TRUE(host_.Start(
      "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTR\n"
      "set timeout ms=60000\n"
      "expect dispatch code=1 type=6\n"
      "send dispatch answer=1 version=6\n"
      "expect guestinit type=6\n"
      "expect crypt keyed=1\n"
      // No login; remote management offered (second extended list bit 23).
      "send initinfo features=0x80004000 ex=0x80001000 ex2=0x80800000\n"
      // The driver's own Host-information request, once the channel is up.
      "expect rm requests=1 ops=15000/5\n"
      // The container's two requests, the second failed by the Host.
      "expect rm requests=1 ops=15003/404\n"
      "expect rm requests=1 ops=15003/404 fail=15003/404/1223\n"
      // Ending the only kind ends the call; the conversation's stop reaches the Host first.
      "expect rm hangup=1 stops=1\n",
      &first))
      << first;
  // The container drives remote management: it handles OnRmUIStart.
  control_.rmUiHandled = true;
  LONG result = -1;
  ASSERT_EQ(control_.Open(&result), S_OK);
  ASSERT_EQ(result, 0);
  AimAtHost();
  ASSERT_EQ(control_.Face().Core()->BeginSession(QRavix::SessionType_Rm, &result), S_OK);
  ASSERT_EQ(result, 0);

  ASSERT_TRUE(Pump([&] { return AnswersAre(1); })) << "no Host information";
  EXPECT_EQ(Answers(), std::vector<std::string>{"OnRmHostInfo {\"HostVersion\":4}\n"});
  EXPECT_TRUE(QRavixModule::Instance().ContainerDrivesRm());
  EXPECT_TRUE(Raised("OnRmUIStart"));
  control_.ClearRaised();

  // Answered by the Host.
  const LONG answered = Invoke(15003, 404, u"{\"Command\":\"notepad\"}");
  ASSERT_TRUE(Pump([&] { return AnswersAre(1); }));
  // Never sent: the operation cannot be built here.
  const LONG unbuilt = Invoke(15001, 201, u"{}");
  ASSERT_TRUE(Pump([&] { return AnswersAre(2); }));
  // Failed by the Host: its header's error code makes the reply unreadable.
  const LONG failed = Invoke(15003, 404, u"{\"Command\":\"notepad\"}");
  ASSERT_TRUE(Pump([&] { return AnswersAre(3); }));
  EXPECT_GT(answered, 0);
  EXPECT_EQ(unbuilt, answered + 1);
  EXPECT_EQ(failed, unbuilt + 1);
  const auto answers = Answers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], "OnRmOperationResult " + std::to_string(answered) + " 0 null\n");
  EXPECT_EQ(answers[1].rfind("OnRmOperationResult " + std::to_string(unbuilt) + " 1 ", 0), 0u) << answers[1];
  EXPECT_EQ(answers[2].rfind("OnRmOperationResult " + std::to_string(failed) + " 4 ", 0), 0u) << answers[2];
  EXPECT_NE(answers[2].find("1223"), std::string::npos) << answers[2];

  ASSERT_EQ(control_.Face().Core()->EndSession(QRavix::SessionType_Rm, &result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(Pump([&] { return Status() == 0; }));
  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0);
}

}  // namespace
}  // namespace pgr::e2e
