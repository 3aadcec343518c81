// Live settings end to end: while remote control runs, a container changes the running
// connection's compression through the control's face, and the test Host receives each
// change as a control record; a value the connection cannot take sends nothing.

#include <gtest/gtest.h>

#include "control_running_e2e.h"
#include "products/control/com/sabrel_face.h"

namespace pgr::e2e {
namespace {

class ControlLiveSettingsE2e : public RunningControlE2e {
 protected:
  ControlLiveSettingsE2e() : RunningControlE2e("control-live-e2e") {}
};

TEST_F(ControlLiveSettingsE2e, CompressionChangesReachTheRunningConnection) {
  ASSERT_TRUE(StartHost("expect rccontrol format=1 compress=3 skip\n"
                        "expect rccontrol format=1 compress=1 skip\n"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  QRavix::ISabrinCore20* core = control_.Face().Core();
  ASSERT_EQ(core->put_CurrentCompressionLevel(3), S_OK);
  // Out of range: the driver's writer skips it and nothing goes to the Host.
  ASSERT_EQ(core->put_CurrentCompressionLevel(9), S_OK);
  ASSERT_EQ(core->put_CurrentCompressionLevel(1), S_OK);
  // Steps 13 and 14 of the script are the two control records.
  EXPECT_TRUE(host_.WaitFor("STEP 14 expect rccontrol: matched", 20000));
  LONG current = -1;
  ASSERT_EQ(core->get_CurrentCompressionLevel(&current), S_OK);
  EXPECT_EQ(current, 1) << "the properties in effect follow the change";
  LONG next = -1;
  ASSERT_EQ(core->get_CompressionLevel(&next), S_OK);
  EXPECT_EQ(next, 0) << "the next connection's record is not the running one's";

  LONG result = -1;
  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0);
}

}  // namespace
}  // namespace pgr::e2e
