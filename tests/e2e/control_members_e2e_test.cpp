// The control's session members against the test Host, as a container calls them through
// the control's face: BeginSession with the control's next-connection properties, the
// password login answered with SendLoginPassword, the state read-outs along the way, a
// second BeginSession refused while the first runs, and the end with Close.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "control_e2e_fixture.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace pgr::e2e {
namespace {

using namespace std::chrono_literals;

constexpr char kMembersPassword[] = "Members-0pen!";

class ControlMembersE2e : public SingleControlE2e {
 protected:
  ControlMembersE2e() : SingleControlE2e("control-members-e2e") {}
};

TEST_F(ControlMembersE2e, BeginLoginAndCloseThroughTheMembers) {
  ASSERT_TRUE(StartPasswordHost("TESTHOSTM", kMembersPassword,
                                "features=0x80004800 ex=0x80001000 ex2=0x80000000"));
  QRavix::ISabrinCore20* core = control_.Face().Core();
  LONG result = -1;
  ASSERT_EQ(control_.Open(&result), S_OK);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Status(), QRavix::SessionStatus_Idle);

  AimAtHost();
  ASSERT_EQ(core->BeginSession(QRavix::SessionType_RemoteControl, &result), S_OK);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(core->BeginSession(QRavix::SessionType_Chat, &result), S_OK);
  EXPECT_EQ(result, QRavix::QGA_ERR_INVALID_STATUS) << "one connection at a time";

  // The login event, answered as a container answers it: through the member.
  ASSERT_TRUE(Pump([&] { return Raised("OnLoginPassword"); }));
  VARIANT_BOOL connected = VARIANT_FALSE;
  EXPECT_EQ(core->get_IsConnected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);
  EXPECT_EQ(Status(), QRavix::SessionStatus_Authenticating);
  const std::string pw = kMembersPassword;
  BSTR password = SysAllocString(std::u16string(pw.begin(), pw.end()).c_str());
  EXPECT_EQ(core->SendLoginPassword(password, &result), S_OK);
  EXPECT_EQ(result, 0);
  SysFreeString(password);
  // The Host took the password and cleared the session; it then waits for the hang-up.
  ASSERT_TRUE(Pump([&] {
    const auto names = control_.GetNetworker().CallNames();
    return std::find(names.begin(), names.end(), "OnClientClearedToGoRcPost") != names.end();
  }));

  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(host_.Finish(20000), 0);
  EXPECT_EQ(Status(), QRavix::SessionStatus_Idle);
  EXPECT_EQ(core->BeginSession(QRavix::SessionType_RemoteControl, &result), S_OK);
  EXPECT_EQ(result, QRavix::QGA_ERR_NOT_OPENED);
}

}  // namespace
}  // namespace pgr::e2e
