// The layer-3 services: which requests get an empty answer, which go to the session and
// network manager, and the layout of the power-on request.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_services.h"
#include "scripted_peer.h"

namespace {

using pgr_test_peer::ScriptedPeer;

std::vector<QtlDcb> g_replyBlocks;
std::vector<BYTE> g_call;
std::vector<BYTE*> g_toManager;

struct Fixture {
  ScriptedPeer peer;
  QtlCommandHandler oldReply = QtlSetCommandHandler(kQtlCmdReplyProc, [](QtlDcb* b) {
    g_replyBlocks.push_back(*b);
    QtlPostDcb(b, kQtlRcOk);
  });
  QtlCommandHandler oldCall = QtlSetCommandHandler(kQtlCmdCallRemoteProc, [](QtlDcb* b) {
    g_call.assign(static_cast<BYTE*>(b->data), static_cast<BYTE*>(b->data) + kQtlPowerOnBufferSize);
    QtlPostDcb(b, kQtlRcOk);
  });
  QtlSnmServiceHooks saved = *QtlSnmServices();
  Fixture() {
    g_replyBlocks.clear();
    g_call.clear();
    g_toManager.clear();
    QtlSnmServices()->rpcRequest = [](BYTE* request) { g_toManager.push_back(request); };
  }
  ~Fixture() {
    QtlSetCommandHandler(kQtlCmdReplyProc, oldReply);
    QtlSetCommandHandler(kQtlCmdCallRemoteProc, oldCall);
    *QtlSnmServices() = saved;
  }
};

void Serve(BYTE subId, BYTE* request) {
  std::memset(request, 0, 64);
  request[3] = 30;  // a payload the empty answer must clear
  request[26] = kQtlServiceClass3;
  request[27] = subId;
  QtlDcb server{};
  server.data = request;
  server.length = 64;
  Q3ServicesPost(&server);
}

TEST(Qtl2ServicesTest, UnknownAndPlainRequestsGetAnEmptyAnswer) {
  Fixture f;
  for (BYTE subId : {BYTE{1}, BYTE{7}, BYTE{13}}) {
    BYTE request[64];
    g_replyBlocks.clear();
    Serve(subId, request);
    ASSERT_EQ(g_replyBlocks.size(), 1u) << "sub-id " << int{subId};
    EXPECT_EQ(g_replyBlocks[0].data, request);
    EXPECT_EQ(request[3] | request[4] << 8, 0);
  }
  EXPECT_STREQ(Q3ServiceName(7), " Not Found");
  EXPECT_TRUE(g_toManager.empty());
}

TEST(Qtl2ServicesTest, ManagerRequestsAreLeftToTheManager) {
  Fixture f;
  for (BYTE subId : {BYTE{4}, BYTE{10}, BYTE{11}}) {
    BYTE request[64];
    Serve(subId, request);
  }
  EXPECT_TRUE(g_replyBlocks.empty());
  EXPECT_EQ(g_toManager.size(), 3u);
}

TEST(Qtl2ServicesTest, PowerOnCarriesTheMagicPacket) {
  Fixture f;
  const BYTE node[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(Q3PowerOnRequest(node), kQtlRcOk);
  ASSERT_EQ(g_call.size(), kQtlPowerOnBufferSize);
  EXPECT_EQ(g_call[3] | g_call[4] << 8, kQtlPowerOnPayload);
  EXPECT_EQ(g_call[26], kQtlServiceClass3);
  EXPECT_EQ(g_call[27], kQ3ServicePowerOnSubId);
  for (int i = 31; i < 37; ++i) EXPECT_EQ(g_call[i], 0xFF);
  for (int copy = 0; copy < 16; ++copy)
    EXPECT_EQ(std::memcmp(&g_call[37 + 6 * copy], node, 6), 0) << "copy " << copy;
  EXPECT_EQ(g_call[133], 0);
  for (int i = 5; i < 26; ++i) EXPECT_EQ(g_call[i], 0) << "byte " << i;  // addresses all zero
}

}  // namespace
