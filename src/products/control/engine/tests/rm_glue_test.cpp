// The control's side of remote management: the remote-management kind of a control's
// session starts the console's conversation through the session's handler (the console
// registered once per process, the first container answer kept).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "products/control/engine/tests/rm_glue_fixture.h"

namespace pgr::control_test {
namespace {

// The control's driver on `rc`'s session; the test thread plays the exec thread, so the
// start StartRmUI hands over runs at once.
void SeatOnSession(CQRavixCtrl& control, RcSession& rc) {
  control.GetNetworker().SetSession(rc.entry);
  control.GetNetworker().currentSession = &rc.session;
  control.GetNetworker().rmExecPost = [](std::function<void()> start) { start(); };
}

TEST(ControlRemoteManagement, TheKindStartsTheConsolesConversationOnTheControlsSession) {
  TestRavix app;
  CQRavixCtrl control;
  RcSession rc;
  SeatOnSession(control, rc);
  ASSERT_EQ(app.FindControl(rc.entry), &control);

  // The Guest application's hook, as the cleared remote-management kind calls it: nothing
  // starts before the container was asked, on the control's thread.
  static_cast<KxAppGuest&>(app).StartRm(&rc.session);
  EXPECT_EQ(rc.handler->GetRemoteManagementHandler(), nullptr);
  EXPECT_TRUE(control.RaisedEvents().empty());
  control.RunUiTasks();
  EXPECT_EQ(control.RaisedNames(), (std::vector<std::string>{"OnRmUIStart"}));
  EXPECT_EQ(control.GetNetworker().rmStartStatus.load(), 0);
  RM_KxRemoteManagementHandlerClient* bridge = rc.handler->GetRemoteManagementHandler();
  ASSERT_NE(bridge, nullptr);
  EXPECT_TRUE(RmConsoleHasSession(bridge->GetRmSession()));
  EXPECT_TRUE(QRavixModule::Instance().RmConsoleRegistered());
  EXPECT_EQ(control.GetNetworker().m_pState->bRmRunning, 1);
  // The start record waits for the session's send.
  const std::vector<BYTE> start = Outgoing(*rc.handler);
  ASSERT_GE(start.size(), 13u);
  EXPECT_EQ(start[0], rm_record::kTagConsole);
  EXPECT_EQ(start[1], rm_record::kStart);

  // A second start while the conversation runs starts nothing.
  static_cast<KxAppGuest&>(app).StartRm(&rc.session);
  control.RunUiTasks();
  EXPECT_EQ(control.GetNetworker().rmStartStatus.load(), -1);
  EXPECT_EQ(rc.handler->GetRemoteManagementHandler(), bridge);

  // Ending the kind stops the running conversation (not only marks a stop for later).
  control.GetNetworker().StopRmPart();
  EXPECT_EQ(control.GetNetworker().m_pState->bRmRunning, 0);
  EXPECT_EQ(control.GetNetworker().m_pState->bRmStopPending, 0);
  EXPECT_EQ(rc.handler->GetRemoteManagementHandler(), nullptr);

  // A session of no control's starts nothing.
  RcSession stranger;
  control.GetNetworker().ClearCalls();
  static_cast<KxAppGuest&>(app).StartRm(&stranger.session);
  control.RunUiTasks();
  EXPECT_TRUE(control.GetNetworker().Calls().empty());
  EXPECT_EQ(stranger.handler->GetRemoteManagementHandler(), nullptr);
  control.GetNetworker().currentSession = nullptr;
  control.GetNetworker().SetSession(nullptr);
  EXPECT_EQ(app.FindControl(rc.entry), nullptr);
}

// What the container answers when OnRmUIStart fires decides how the bridge is set up, and
// the conversation starts only afterwards - unless a stop came first or the session is no
// longer the control's by then.
TEST(ControlRemoteManagement, TheContainersAnswerComesBeforeTheStart) {
  QRavixModule& module = QRavixModule::Instance();
  if (module.RmConsoleRegistered()) GTEST_SKIP() << "an earlier test in this process made the choice";
  struct Case {
    const char* name;
    std::function<void(CQRavixCtrl&)> beforeTheTask;  // between the kind's start and the UI task
    bool starts;
  };
  const Case cases[] = {
      {"the container handles the event", [](CQRavixCtrl& c) { c.rmUiHandled = true; }, true},
      {"a stop came first", [](CQRavixCtrl& c) { c.GetNetworker().StopRmPart(); }, false},
      {"the session went meanwhile",
       [](CQRavixCtrl& c) { c.GetNetworker().currentSession = nullptr; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRavix app;
    CQRavixCtrl control;
    RcSession rc;
    SeatOnSession(control, rc);
    static_cast<KxAppGuest&>(app).StartRm(&rc.session);
    c.beforeTheTask(control);
    EXPECT_EQ(rc.handler->GetRemoteManagementHandler(), nullptr);
    control.RunUiTasks();
    // The first answer in the process was given by the event: the container drives.
    EXPECT_TRUE(module.ContainerDrivesRm());
    EXPECT_EQ(control.GetNetworker().rmStartStatus.load(), c.starts ? 0 : -1);
    EXPECT_EQ(rc.handler->GetRemoteManagementHandler() != nullptr, c.starts);
    EXPECT_EQ(control.GetNetworker().m_pState->bRmRunning, c.starts ? 1 : 0);
    EXPECT_EQ(control.GetNetworker().m_bRmStarted, c.starts ? 1 : 0);
    control.GetNetworker().currentSession = nullptr;
    control.GetNetworker().SetSession(nullptr);
  }
}

TEST(ControlRemoteManagement, TheFirstContainerAnswerDecidesForTheProcess) {
  QRavixModule& module = QRavixModule::Instance();
  ASSERT_TRUE(module.RegisterRmConsole(false));
  const bool first = module.ContainerDrivesRm();
  EXPECT_TRUE(module.RegisterRmConsole(!first));
  EXPECT_EQ(module.ContainerDrivesRm(), first);
  EXPECT_TRUE(RM_IsConsoleRegistered(0));
}

}  // namespace
}  // namespace pgr::control_test
