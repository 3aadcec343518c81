// The blank-screen exchange end to end: a container asks the control to blank the screen
// of a Windows 10 Host whose features lack the blank-result bit; the Host answers the
// monitor-driver check that the driver is needed, the user agrees to install it, the Host
// installs it, the blank request goes again (check, then the plain command) and the Host
// reports the screen blanked. The container hears each answer as its COM event and the
// user sees the question and the two information boxes, in that order.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "control_running_e2e.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/control_testing.h"
#include "products/control/driver/networker.h"

namespace pgr::e2e {
namespace {

class ControlBlankScreenE2e : public RunningControlE2e {
 protected:
  ControlBlankScreenE2e() : RunningControlE2e("control-blank-e2e") {}
};

TEST_F(ControlBlankScreenE2e, TheDriverIsInstalledOnRequestAndTheScreenBlanked) {
  ASSERT_TRUE(StartHost(
      "expect rcinput until=0x52\n"           // the monitor-driver check
      "send blankanswer command=83 value=1\n"  // the driver is needed
      "expect rcinput until=0x53\n"           // the installation the user agreed to
      "send blankanswer command=84 value=0\n"  // installed
      "expect rcinput until=0x52\n"           // the blank request again: the check first
      "send blankanswer command=83 value=0\n"  // the driver is there now
      "expect rcinput until=0x05\n"           // the plain blank command
      "send blankanswer command=85 value=0\n"));  // blanked
  ASSERT_NO_FATAL_FAILURE(Connect());
  AnswerBoxes(kIdYes);
  QRavix::ISabrinCore20* core = control_.Face().Core();
  LONG result = -1;
  ASSERT_EQ(core->SendBlankScreen(VARIANT_TRUE, &result), S_OK);
  EXPECT_EQ(result, 0) << "the check went";
  ASSERT_TRUE(Pump([&] { return Boxes().size() >= 3; })) << "boxes so far: " << Boxes().size();
  EXPECT_EQ(Boxes(), (std::vector<UINT>{2601, 2603, 2604}));
  EXPECT_EQ(EventValues("OnBlankScreenResult"), (std::vector<std::int64_t>{50, 0}));
  EXPECT_EQ(EventValues("OnInstallMonitorDriverResult"), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(control_.GetNetworker().m_BlankState, 0u) << "the exchange is over";

  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0);
}

TEST_F(ControlBlankScreenE2e, DecliningTheDriverEndsTheExchangeWithoutFurtherBoxes) {
  ASSERT_TRUE(StartHost(
      "expect rcinput until=0x52\n"
      "send blankanswer command=83 value=1\n"
      // Unblanking goes on a Host that answers with an error: the error box of unblanking.
      "expect rcinput until=0x52\n"
      "send blankanswer command=83 value=0\n"
      "expect rcinput until=0x05\n"
      "send blankanswer command=85 value=2\n"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  AnswerBoxes(kIdNo);
  QRavix::ISabrinCore20* core = control_.Face().Core();
  LONG result = -1;
  ASSERT_EQ(core->SendBlankScreen(VARIANT_TRUE, &result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(Pump([&] { return !Boxes().empty(); }));
  ASSERT_TRUE(Pump([&] { return control_.GetNetworker().m_BlankState == 0; }));
  EXPECT_EQ(Boxes(), std::vector<UINT>{2601}) << "No: no installation, no other box";

  ASSERT_EQ(core->SendBlankScreen(VARIANT_FALSE, &result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(Pump([&] { return Boxes().size() >= 2; }));
  EXPECT_EQ(Boxes(), (std::vector<UINT>{2601, 2607}));
  EXPECT_EQ(EventValues("OnBlankScreenResult"), (std::vector<std::int64_t>{50, 2}));
  EXPECT_TRUE(EventValues("OnInstallMonitorDriverResult").empty());

  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0);
}

}  // namespace
}  // namespace pgr::e2e
