// The remote-control handler's remote-management bridge: made and started on request,
// forgotten as it goes, stopped with the handler, and the Host's records without a bridge.

#include "lib/remotecontrol/rm_handler_client.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/tests/support/rm_recording_console.h"
#include "rc_test_app.h"

namespace pgr::rc_test {
namespace {

std::vector<BYTE> HostRecord(BYTE type, DWORD sequence, std::vector<BYTE> data) {
  std::vector<BYTE> r(13 + data.size());
  r[0] = 'H';
  r[1] = type;
  r[3] = 1;
  KxStoreLe32(&r[5], sequence);
  KxStoreLe32(&r[9], static_cast<DWORD>(data.size()));
  std::copy(data.begin(), data.end(), r.begin() + 13);
  return r;
}

TEST(RmHandlerClient, TheHandlerStartsItsBridgeAndStopsItWhenItGoes) {
  RecordingApp app;
  RmRecordingConsole console;
  KxSessionSingleClientRc session;
  auto* handler = new KxHandlerSessionClientRc(&session);
  session.SetHandler(handler);

  // The console refuses: no bridge is left behind.
  console.startStatus = 4;
  EXPECT_EQ(handler->StartRemoteManagement(1, nullptr), 4);
  EXPECT_EQ(handler->GetRemoteManagementHandler(), nullptr);

  console.startStatus = 0;
  ASSERT_EQ(handler->StartRemoteManagement(1, nullptr), 0);
  RM_KxRemoteManagementHandlerClient* bridge = handler->GetRemoteManagementHandler();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(handler->StartRemoteManagement(1, nullptr), -1);  // one at a time
  EXPECT_TRUE(bridge->IsConsoleAvailable());
  bool noPacking = true;
  bridge->GetStartParameters(&noPacking);
  EXPECT_FALSE(noPacking);  // packet mode: the bridge packs
  // The start record waits; the session was asked to send it.
  EXPECT_TRUE(handler->HasRemoteManagementRecords());
  bool asked = false;
  for (const auto& posted : app.Take()) {
    asked = asked || (posted.code == kx_rc_event::kRmSend && posted.target == &session);
  }
  EXPECT_TRUE(asked);
  // The console's stop request goes to the session as event 18001 with the session.
  EXPECT_EQ(console.Command(bridge->GetRmSession(), console.NewBlock(rm_cmd::kStop)), 0u);
  const auto posted = app.Take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, kx_rc_event::kRmStop);
  EXPECT_EQ(posted[0].data, &session);

  // The handler goes with the conversation running: the console is stopped, the bridge
  // deleted, and the session no longer finds a handler to fill its sends.
  delete handler;
  session.SetHandler(nullptr);
  EXPECT_EQ(console.Stops().size(), 1u);
  BYTE buffer[4096];
  EXPECT_EQ(session.FillRemoteManagementData(buffer, sizeof buffer), 0u);
}

TEST(RmHandlerClient, HostRecordsWithoutABridgeAreSkippedWholeOrRefusedWhenCut) {
  KxSessionSingleClientRc session;
  KxHandlerSessionClientRc handler(&session);
  session.SetHandler(&handler);
  const std::vector<BYTE> record = HostRecord(rm_record::kStart, 5, {1, 2, 3});
  EXPECT_EQ(handler.OnParseCommandFromServer(&session, record.data(),
                                             static_cast<DWORD>(record.size())),
            16u);
  for (DWORD cut = 1; cut < record.size(); ++cut) {
    EXPECT_EQ(handler.OnParseCommandFromServer(&session, record.data(), cut), 0u) << cut;
  }
  session.SetHandler(nullptr);
}

}  // namespace
}  // namespace pgr::rc_test
