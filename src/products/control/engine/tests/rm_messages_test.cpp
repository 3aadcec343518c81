// The remote-control handler hands the Host's inventory and the control's messages to the
// console's remote-management bridge, or does nothing without one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "products/control/engine/tests/rm_glue_fixture.h"

namespace pgr::control_test {
namespace {

TEST(ControlRemoteManagement, WithoutABridgeInventoryAndMessagesGoNowhere) {
  TestRavix app;
  RcSession rc;
  ASSERT_TRUE(QRavixModule::Instance().RegisterRmConsole(false));
  RmConsoleTakeInventories();
  RmConsoleTakeReturns();
  const std::size_t held = RmConsoleBlocksHeld();
  EXPECT_EQ(rc.handler->SendRmMessage(1, "hello"), 0u);
  rc.handler->ReportInventoryFile(3, u"inventory.xml");
  EXPECT_TRUE(RmConsoleTakeInventories().empty());
  EXPECT_TRUE(RmConsoleTakeReturns().empty());
  EXPECT_EQ(RmConsoleBlocksHeld(), held);
  EXPECT_TRUE(Outgoing(*rc.handler).empty());
}

TEST(ControlRemoteManagement, AMessageGoesToTheHostAndComesBackToTheConsoleWithItsAnswer) {
  TestRavix app;
  RcSession rc;
  ASSERT_TRUE(QRavixModule::Instance().RegisterRmConsole(false));
  const std::size_t held = RmConsoleBlocksHeld();
  ASSERT_EQ(rc.handler->StartRemoteManagement(QRavix::X::Networker::kRmStartValue, nullptr), 0);
  RmConsoleTakeReturns();

  // Before the Host accepted the conversation the bridge refuses the block, which comes
  // straight back; the message call still answers 1.
  EXPECT_EQ(rc.handler->SendRmMessage(5, "too early"), 1u);
  auto returns = RmConsoleTakeReturns();
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns[0].command, rm_cmd::kData);
  EXPECT_EQ(returns[0].result, rm_result::kNotStarted);
  EXPECT_EQ(returns[0].valueA, 5u);
  EXPECT_EQ(RmConsoleBlocksHeld(), held) << "the refused block and its copy were freed";

  const std::vector<BYTE> start = Outgoing(*rc.handler);
  ASSERT_GE(start.size(), 13u);
  HostAnswers(rc.session, *rc.handler, KxLoadLe32(&start[5]), 0);
  RmConsoleTakeReturns();

  // A message that names its snap-in and operation: its route id goes with it.
  std::string text = "<SnapinID>15</SnapinID><Operation>5</Operation>";
  text.resize(160, '.');
  EXPECT_EQ(rc.handler->SendRmMessage(7, text.c_str()), 1u);
  EXPECT_TRUE(RmConsoleTakeReturns().empty()) << "the block waits for the Host's answer";
  const std::vector<BYTE> record = Outgoing(*rc.handler);
  ASSERT_GE(record.size(), 13u);
  EXPECT_EQ(record[0], rm_record::kTagConsole);
  EXPECT_EQ(record[1], rm_record::kDataLast);
  HostAnswers(rc.session, *rc.handler, KxLoadLe32(&record[5]), 0);
  returns = RmConsoleTakeReturns();
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns[0].result, rm_result::kDone);
  EXPECT_EQ(returns[0].valueA, 7u);
  EXPECT_EQ(returns[0].valueB, 15u * 10000u + 5u);
  EXPECT_EQ(returns[0].data, text + std::string(1, '\0')) << "the text with its terminator";
  EXPECT_EQ(RmConsoleBlocksHeld(), held);

  // The Host refuses the next one: it still comes back, with the Host's answer.
  EXPECT_EQ(rc.handler->SendRmMessage(8, "refused"), 1u);
  const std::vector<BYTE> second = Outgoing(*rc.handler);
  ASSERT_GE(second.size(), 13u);
  HostAnswers(rc.session, *rc.handler, KxLoadLe32(&second[5]), rm_result::kRefused);
  returns = RmConsoleTakeReturns();
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns[0].result, rm_result::kRefused);

  // A message left waiting when the conversation goes is handed back cancelled.
  EXPECT_EQ(rc.handler->SendRmMessage(9, "left"), 1u);
  rc.handler->CleanupRemoteManagent(true);
  returns = RmConsoleTakeReturns();
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns[0].result, rm_result::kCancelled);
  EXPECT_EQ(RmConsoleBlocksHeld(), held);
  EXPECT_EQ(rc.handler->SendRmMessage(10, "after"), 0u) << "no bridge any more";
}

TEST(ControlRemoteManagement, TheHostsInventoryReachesTheConsoleThatAskedForItOnce) {
  TestRavix app;
  RcSession rc;
  ASSERT_NO_FATAL_FAILURE(StartConversation(rc));
  RmConsoleTakeInventories();
  RmSession* conversation = rc.handler->GetRemoteManagementHandler()->GetRmSession();

  // Not asked for: the console hears nothing.
  rc.handler->ReportInventoryFile(2, u"unasked.xml");
  EXPECT_TRUE(RmConsoleTakeInventories().empty());

  ASSERT_EQ(RM_RequestInventory(conversation, 1), 0);
  rc.handler->ReportInventoryFile(3, u"Inventar-\u00c4rger.xml");
  auto inventories = RmConsoleTakeInventories();
  ASSERT_EQ(inventories.size(), 1u);
  EXPECT_EQ(inventories[0].session, conversation);
  EXPECT_EQ(inventories[0].value, 3);
  EXPECT_EQ(inventories[0].fileName, KxString(u"Inventar-\u00c4rger.xml").GetAnsi())
      << "the name in the system's 8-bit form";
  // The request is used up.
  rc.handler->ReportInventoryFile(4, u"again.xml");
  EXPECT_TRUE(RmConsoleTakeInventories().empty());
}

}  // namespace
}  // namespace pgr::control_test
