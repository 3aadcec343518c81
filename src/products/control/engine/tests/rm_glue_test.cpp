// The control's side of remote management: the remote-management kind of a control's
// session starts the console's conversation through the session's handler (the console
// registered once per process, the first container answer kept).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "products/control/engine/tests/rm_glue_fixture.h"

namespace pgr::control_test {
namespace {

TEST(ControlRemoteManagement, TheKindStartsTheConsolesConversationOnTheControlsSession) {
  TestRavix app;
  CQRavixCtrl control;
  RcSession rc;
  control.GetNetworker().SetSession(rc.entry);
  ASSERT_EQ(app.FindControl(rc.entry), &control);

  // The Guest application's hook, as the cleared remote-management kind calls it.
  static_cast<KxAppGuest&>(app).StartRm(&rc.session);
  EXPECT_EQ(control.GetNetworker().rmStartStatus.load(), 0);
  RM_KxRemoteManagementHandlerClient* bridge = rc.handler->GetRemoteManagementHandler();
  ASSERT_NE(bridge, nullptr);
  EXPECT_TRUE(RmConsoleHasSession(bridge->GetRmSession()));
  EXPECT_TRUE(QRavixModule::Instance().RmConsoleRegistered());
  // The start record waits for the session's send.
  const std::vector<BYTE> start = Outgoing(*rc.handler);
  ASSERT_GE(start.size(), 13u);
  EXPECT_EQ(start[0], rm_record::kTagConsole);
  EXPECT_EQ(start[1], rm_record::kStart);

  // The container was asked, on the control's thread, whether it drives remote management.
  EXPECT_TRUE(control.RaisedEvents().empty());
  control.RunUiTasks();
  EXPECT_EQ(control.RaisedNames(), (std::vector<std::string>{"OnRmUIStart"}));

  // A second start while the conversation runs starts nothing.
  static_cast<KxAppGuest&>(app).StartRm(&rc.session);
  EXPECT_EQ(control.GetNetworker().rmStartStatus.load(), -1);
  EXPECT_EQ(rc.handler->GetRemoteManagementHandler(), bridge);

  // A session of no control's starts nothing.
  RcSession stranger;
  control.GetNetworker().ClearCalls();
  static_cast<KxAppGuest&>(app).StartRm(&stranger.session);
  EXPECT_TRUE(control.GetNetworker().Calls().empty());
  EXPECT_EQ(stranger.handler->GetRemoteManagementHandler(), nullptr);
  control.GetNetworker().SetSession(nullptr);
  EXPECT_EQ(app.FindControl(rc.entry), nullptr);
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
