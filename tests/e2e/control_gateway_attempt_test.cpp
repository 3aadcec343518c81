// A connection through a gateway station that turns out to be no gateway: the control's
// attempt ends with its failed connect and begin events and an idle driver, while
// the station is still there (its line is closed by the Guest, not by the station going).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "control_e2e_fixture.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/tests/control_event_log.h"

namespace pgr::e2e {
namespace {

class AttemptEvents final : public QRavix::UI::EventLog {
 public:
  void OnConnectPost(VARIANT_BOOL ok) override { Add(ok ? "ConnectPost ok" : "ConnectPost failed"); }
  void OnBeginSessionPost(LONG type, VARIANT_BOOL ok) override {
    Add("BeginSessionPost " + std::to_string(type) + (ok ? " ok" : " failed"));
  }
};

class ControlGatewayAttemptE2e : public SingleControlE2e {
 protected:
  ControlGatewayAttemptE2e() : SingleControlE2e("control-gateway-e2e") {}
  void TearDown() override {
    control_.Chain().LateSet().Unsubscribe(&events_);
    SingleControlE2e::TearDown();
  }
  AttemptEvents events_;
};

TEST_F(ControlGatewayAttemptE2e, AStationThatIsNoGatewayEndsTheAttemptWhileItIsStillUp) {
  // The station answers the name search as no gateway and then waits far longer than the
  // test does: the attempt must end while the station's line is still up.
  std::string first;
  ASSERT_TRUE(host_.Start("role gateway attribute=2\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\n"
                          "set timeout ms=60000\nexpect dispatch\ncall\n",
                          &first))
      << first;
  LONG result = -1;
  ASSERT_EQ(control_.Open(&result), S_OK);
  ASSERT_EQ(result, 0);
  QRavix::ConnectionProperties& next = control_.NextConnection();
  next.CommProfile = 0;
  next.GatewayAddress = u"127.0.0.1";
  next.HostAddress = u"HOSTBEHIND";
  next.PortNumber = host_.port();
  control_.Chain().LateSet().Subscribe(&events_);
  ASSERT_EQ(control_.Face().Core()->BeginSession(QRavix::SessionType_RemoteControl, &result), S_OK);
  ASSERT_EQ(result, 0);

  QRavix::X::Networker& driver = control_.GetNetworker();
  ASSERT_TRUE(Pump(
      [&] {
        const auto seen = events_.Seen();
        return !seen.empty() && seen.back() == "BeginSessionPost 1 failed" && driver.GetSessionStatus() == 0;
      },
      std::chrono::seconds(30)))
      << "status " << driver.GetSessionStatus();
  EXPECT_EQ(events_.Seen(), (std::vector<std::string>{"ConnectPost failed", "BeginSessionPost 1 failed"}));
  const auto names = driver.CallNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "OnConnectionOpenPending"), names.end());

  ASSERT_EQ(control_.Close(&result), S_OK);
  host_.Finish(3000);
}

}  // namespace
}  // namespace pgr::e2e
