// Session kinds added to a session that is already open: a container begins a void
// session, logs in, and then begins remote control in it; the same connection carries on
// (the Host sees the screen requests of the new remote control), and further kinds come
// and go beside remote control while the Host's refusals and the running kind's own
// repetition are answered without touching the connection.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "control_running_e2e.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/tests/control_event_log.h"

namespace pgr::e2e {
namespace {

namespace st = QRavix::X::kx_status;

// The begin and connect events as the control's chain hands them to a container.
class BeginEvents final : public QRavix::UI::EventLog {
 public:
  void OnBeginSessionPre(LONG type) override { Add("BeginSessionPre " + std::to_string(type)); }
  void OnBeginSessionPost(LONG type, VARIANT_BOOL ok) override {
    Add("BeginSessionPost " + std::to_string(type) + (ok ? " ok" : " failed"));
  }
  void OnConnectPre() override { Add("ConnectPre"); }
};

class ControlSessionKindsE2e : public RunningControlE2e {
 protected:
  ControlSessionKindsE2e() : RunningControlE2e("control-kinds-e2e") {}
  void TearDown() override {
    control_.Chain().LateSet().Unsubscribe(&events_);
    RunningControlE2e::TearDown();
  }
  BeginEvents events_;
};

TEST_F(ControlSessionKindsE2e, RemoteControlJoinsAnOpenVoidSessionOnTheSameConnection) {
  // The new remote control asks the Host for a whole screen.
  ASSERT_TRUE(StartHost("expect rccontrol refresh=1 skip\n"));
  QRavix::ISabrinCore20* core = control_.Face().Core();
  QRavix::X::Networker& driver = control_.GetNetworker();
  ASSERT_NO_FATAL_FAILURE(LogIn(QRavix::SessionType_Void));
  LONG result = -1;
  ASSERT_TRUE(Pump([&] {
    return driver.GetSessionStatus() == st::kRunningOther && driver.GetKindState(QRavix::X::kSlotVoid) == 2;
  }));
  const void* connection = driver.m_pConnection;
  const void* session = driver.m_pSession;
  ASSERT_NE(session, nullptr);
  // The line the engine opened is the one in effect.
  EXPECT_EQ(driver.m_Props.PortNumber, host_.port());

  control_.Chain().LateSet().Subscribe(&events_);
  ASSERT_EQ(core->BeginSession(QRavix::SessionType_RemoteControl, &result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(Pump([&] { return driver.GetSessionStatus() == st::kRcRunning; }));
  EXPECT_TRUE(host_.WaitFor("expect rccontrol: matched", 20000)) << host_.Transcript();
  EXPECT_EQ(driver.m_pSession, session) << "the open session carries the new kind";
  EXPECT_EQ(driver.m_pConnection, connection);
  // Begun in the open session: no new connection.
  EXPECT_TRUE(Pump([&] { return events_.Seen().size() >= 2; }));
  EXPECT_EQ(events_.Seen(), (std::vector<std::string>{"BeginSessionPre 1", "BeginSessionPost 1 ok"}));
  EXPECT_EQ(driver.GetKindState(QRavix::X::kSlotVoid), 2) << "the void kind goes on";

  // Beside remote control: remote control again is refused as running, chat as not offered
  // by this Host; the void kind ends and begins again without the connection.
  struct Ask {
    const char* what;
    bool begin;
    LONG type;
    LONG answer;
    int voidAfter;
  };
  const std::vector<Ask> asks = {
      {"remote control again", true, QRavix::SessionType_RemoteControl, 4098, 2},
      {"chat the Host does not offer", true, QRavix::SessionType_Chat, 4103, 2},
      {"the void kind ends", false, QRavix::SessionType_Void, 0, 0},
      {"the void kind begins again", true, QRavix::SessionType_Void, 0, 2},
  };
  for (const Ask& a : asks) {
    SCOPED_TRACE(a.what);
    result = -1;
    ASSERT_EQ(a.begin ? core->BeginSession(a.type, &result) : core->EndSession(a.type, &result), S_OK);
    EXPECT_EQ(result, a.answer);
    EXPECT_TRUE(Pump([&] { return driver.GetKindState(QRavix::X::kSlotVoid) == a.voidAfter; }));
    EXPECT_EQ(driver.GetSessionStatus(), st::kRcRunning);
    EXPECT_EQ(driver.m_pSession, session);
  }

  // The void kind's second begin told the container like any begin; the refusals told
  // nothing.
  EXPECT_TRUE(Pump([&] { return events_.Seen().size() >= 4; }));
  EXPECT_EQ(events_.Seen(), (std::vector<std::string>{"BeginSessionPre 1", "BeginSessionPost 1 ok",
                                                      "BeginSessionPre 5", "BeginSessionPost 5 ok"}));

  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0);
}

}  // namespace
}  // namespace pgr::e2e
