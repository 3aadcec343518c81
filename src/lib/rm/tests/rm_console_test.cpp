// The console's entry points behind the remote-management bridge: a conversation starts
// and stops through them, the console's blocks come back to it and are freed, and what a
// Host sends finds no receive buffer, so it is never answered as delivered.

#include "lib/rm/rm_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"

namespace {

class QuietHandler : public RM_KxRemoteManagentHandler {
 public:
  QuietHandler() : RM_KxRemoteManagentHandler(nullptr, 0, false) {}
  void GetStartParameters(bool* flag) override { *flag = true; }
};

std::vector<BYTE> Answer(DWORD sequence, BYTE value) {
  std::vector<BYTE> r(14);
  r[0] = 'H';
  r[1] = rm_record::kAnswer;
  r[3] = 1;
  KxStoreLe32(&r[5], sequence);
  KxStoreLe32(&r[9], 1);
  r[13] = value;
  return r;
}

TEST(RmConsoleTest, AConversationStartsAndStopsThroughTheEntryPoints) {
  ASSERT_TRUE(RmConsoleRegister());
  EXPECT_TRUE(RmConsoleRegister());  // once per process; a second call changes nothing
  auto* handler = new QuietHandler;
  ASSERT_EQ(RMC_StartSession(handler, 0, 0, nullptr), 0);
  RmSession* session = handler->GetRmSession();
  EXPECT_TRUE(RmConsoleHasSession(session));
  std::vector<BYTE> buffer(4096);
  ASSERT_EQ(handler->Send(buffer.data(), 4096), 13u);
  const std::vector<BYTE> answer = Answer(KxLoadLe32(&buffer[5]), 0);
  ASSERT_EQ(handler->OnReceive(answer.data(), 14), 14u);
  ASSERT_TRUE(RmSessionStarted(session));

  // A Host's message: the console keeps no receive buffer waiting, so it is dropped and
  // answered 9.
  std::vector<BYTE> data(13 + 20, 'x');
  data[0] = 'H';
  data[1] = rm_record::kDataLast;
  data[3] = 1;
  KxStoreLe32(&data[5], 44);
  KxStoreLe32(&data[9], 20);
  ASSERT_EQ(handler->OnReceive(data.data(), static_cast<DWORD>(data.size())), data.size());
  ASSERT_EQ(handler->Send(buffer.data(), 4096), 14u);
  EXPECT_EQ(KxLoadLe32(&buffer[5]), 44u);
  EXPECT_EQ(buffer[13], rm_result::kDataLost);

  // The console's receive blocks have its room, and come back to it to be freed.
  RmCommandBlock* receive = RmConsoleNewReceiveBlock();
  ASSERT_NE(receive, nullptr);
  EXPECT_EQ(receive->length, kRmConsoleReceiveBytes);
  EXPECT_EQ(RM_SessionCommand(session, receive), 0u);
  RMC_StopSession(handler, 0, false);  // cancels the receive block: it comes back, freed
  EXPECT_FALSE(RmConsoleHasSession(session));
  EXPECT_FALSE(RmConsoleFreeBlock(receive));  // already freed by the console
  RmCommandBlock other;
  EXPECT_FALSE(RmConsoleFreeBlock(&other));
}

TEST(RmConsoleTest, ADataBlockCarriesItsOwnCopyAndComesBackWithItsAnswer) {
  ASSERT_TRUE(RmConsoleRegister());
  auto* handler = new QuietHandler;
  ASSERT_EQ(RMC_StartSession(handler, 0, 0, nullptr), 0);
  RmSession* session = handler->GetRmSession();
  std::vector<BYTE> buffer(4096);
  ASSERT_EQ(handler->Send(buffer.data(), 4096), 13u);
  const std::vector<BYTE> started = Answer(KxLoadLe32(&buffer[5]), 0);
  ASSERT_EQ(handler->OnReceive(started.data(), 14), 14u);
  RmConsoleTakeReturns();
  const std::size_t held = RmConsoleBlocksHeld();

  std::string text = "status?";
  RmCommandBlock* block = RmConsoleNewDataBlock(text.c_str(), 8, 77);
  ASSERT_NE(block, nullptr);
  text[0] = 'X';  // the block keeps its own copy
  EXPECT_EQ(RmConsoleBlocksHeld(), held + 1);
  EXPECT_EQ(RM_SessionCommand(session, block), 0u);
  // Plain records (the handler asked for no packing): the copy goes out as it was made.
  const DWORD sent = handler->Send(buffer.data(), 4096);
  ASSERT_EQ(sent, 13u + 8u);
  EXPECT_EQ(buffer[1], rm_record::kDataLast);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer[13]), 8), std::string("status?\0", 8));
  const std::vector<BYTE> answer = Answer(KxLoadLe32(&buffer[5]), 0);
  ASSERT_EQ(handler->OnReceive(answer.data(), 14), 14u);
  const auto returns = RmConsoleTakeReturns();
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns[0].command, rm_cmd::kData);
  EXPECT_EQ(returns[0].result, rm_result::kDone);
  EXPECT_EQ(returns[0].valueA, 77u);
  EXPECT_EQ(returns[0].data, std::string("status?\0", 8));
  EXPECT_EQ(RmConsoleBlocksHeld(), held) << "freed with its copy when it came back";
  EXPECT_EQ(RmConsoleNewDataBlock(nullptr, 4, 0), nullptr);
  RMC_StopSession(handler, 0, false);
}

}  // namespace
