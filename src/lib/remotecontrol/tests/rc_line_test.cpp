// The remote-control session's commands on a real TCP line to a listening session in
// another process (the session engine's peer program): the far end receives exactly the
// bytes a command writes, and a session that may not send yet sends nothing at all.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/rm_handler_client.h"
#include "lib/session/tests/support/rm_recording_console.h"
#include "lib/session/connection_line.h"
#include "lib/session/station.h"
#include "lib/session/tests/support/peer_line.h"
#include "lib/session/tests/support/recording_handler.h"
#include "lib/session/tests/support/session_line.h"
#include "lib/session/tests/support/test_app.h"
#include "peer_process.h"
#include "support/test_proxy.h"
#include "support/test_wait.h"

namespace pgr::rc_test {
namespace {

using namespace std::chrono_literals;
using namespace pgr::session_test;
using pgr::test::WaitUntil;

// A remote-control handler that only keeps the line open: no dispatch request goes out
// when the call comes up, so the far end sees nothing but the commands under test.
class QuietHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  std::int32_t OnOpenOk(KxSession* session) override {
    session->ResolveLineData();
    return 0;
  }
  std::int32_t OnReceiveOk(KxSession*) override { return 0; }
};

// The close's pauses are not what these tests are about.
class QuickSession : public KxSessionSingleClientRc {
 public:
  using KxSessionSingleClientRc::KxSessionSingleClientRc;

 protected:
  void CloseSleep(DWORD) override {}
};

class RcSessionOnTcp : public PeerLineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartPeerLine(/*browse=*/true));

    session_ = new QuickSession(line_, nullptr);
    handler_ = new QuietHandler(session_);
    session_->SetHandler(handler_);
    ASSERT_EQ(session_->AllocSendBuffers(16000), 0u);
    ASSERT_EQ(session_->AllocReceiveBuffer(42000), 0u);
    ASSERT_TRUE(peer_.Command("listen 0", 0).empty());
    ASSERT_EQ(session_->Call(found_->Get(0)), 0u);
    ASSERT_EQ(peer_.ReadLine(30000), "session");
    ASSERT_TRUE(session_->WaitOpenDone(30000));
    ASSERT_EQ(session_->GetStatus(), kx_session_status::kOpen);
  }

  void TearDown() override {
    if (session_ != nullptr) session_->Close(false);
    delete session_;
    delete handler_;
    StopPeerLine();
  }

  // The next record the far end receives.
  std::string NextAtPeer() {
    EXPECT_TRUE(peer_.Command("precv", 0).empty());
    return peer_.ReadLine(15000);
  }

  QuickSession* session_ = nullptr;
  QuietHandler* handler_ = nullptr;
};

TEST_F(RcSessionOnTcp, TheSessionFlagTravelsAsItsThreeBytesAndTheZeroOnlyOnceTheHostClearedIt) {
  // Open but not cleared to go: refused, and nothing reaches the far end.
  EXPECT_EQ(session_->SendSessionFlag(2), 1u);
  ASSERT_EQ(session_->RaiseStatus(kx_session_status::kClearedToGo, kx_session_status::kClearedToGo),
            kx_session_status::kOpen);
  for (const BYTE flag : {BYTE{2}, BYTE{0}, BYTE{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(flag));
    ASSERT_EQ(session_->SendSessionFlag(flag), 0u);
    // The first record the far end sees is this one: the refused send left nothing.
    EXPECT_EQ(NextAtPeer(), "precv " + Hex({14, 1, flag, 0}));
  }
  // The full refresh to a Host that offers nothing: the short control record with every
  // field it can carry (no entry: colour code 255 on a true-colour display, compress 3,
  // bitmap screen, the whole screen), and its zero.
  ASSERT_EQ(session_->SendRefresh(), 0u);
  EXPECT_EQ(NextAtPeer(), "precv " + Hex({8, 255, 1, 3, 1, 1, 1, 1, 1, 1, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF,
                                          0, 0, 0, 0, 0}));
  // The screen scale is not a command of this session.
  EXPECT_EQ(session_->SendScreenScale(1, 0), 1u);
  // From the Host's end on, nothing more goes out.
  session_->SwapStatusInRange(kx_session_status::kClearedToGo, kx_session_status::kClearedToGo,
                              kx_session_status::kBroken);
  EXPECT_EQ(session_->SendSessionFlag(2), 1u);
  EXPECT_EQ(session_->SendRemoteManagementData(), 1u);
  // Back in the cleared state, the next record at the far end is the next flag: nothing
  // went out in between.
  session_->SwapStatusInRange(kx_session_status::kBroken, kx_session_status::kBroken,
                              kx_session_status::kClearedToGo);
  ASSERT_EQ(session_->SendSessionFlag(7), 0u);
  EXPECT_EQ(NextAtPeer(), "precv " + Hex({14, 1, 7, 0}));
}

TEST_F(RcSessionOnTcp, InputReachesTheFarEndPackedAsOneRecordPerFlush) {
  ASSERT_EQ(session_->RaiseStatus(kx_session_status::kClearedToGo, kx_session_status::kClearedToGo),
            kx_session_status::kOpen);
  // No init info came, so the Host's mask is all zeros and the key bytes read plain.
  const BYTE keys[] = {0x1E, 0x9E};
  ASSERT_EQ(session_->SendKeys(keys, 2), 0u);
  EXPECT_EQ(NextAtPeer(), "precv " + Hex({'?', 2, 0x1E, 0x9E, 0}));
  ASSERT_EQ(session_->SendMouseEvent(kx_rc_mouse::kLeftDown, 0x123, 0x45, 0), 0u);
  EXPECT_EQ(NextAtPeer(), "precv " + Hex({0x0D, 0x23, 0x01, 0x45, 0x00, 1, 0, '?', 1, 0xF1, 0}));
  ASSERT_EQ(session_->SendUnicode(0x20AC, 0, 0), 0u);
  EXPECT_EQ(NextAtPeer(), "precv " + Hex({'F', 0, 0xAC, 0x20, 0, 0, 0, 0, 0, 0, 0}));
}

// The bridge of this session without packing, as when the session's streams compress.
class PlainBridge : public RM_KxRemoteManagementHandlerClient {
 public:
  using RM_KxRemoteManagementHandlerClient::RM_KxRemoteManagementHandlerClient;
  void GetStartParameters(bool* flag) override { *flag = true; }
};

std::vector<BYTE> FromHex(const std::string& hex) {
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A record the Host sends, as the session's handler reads it from the command stream.
DWORD FromHost(QuietHandler* handler, KxSessionSingleClientRc* session, BYTE type,
               DWORD sequence, std::vector<BYTE> data) {
  std::vector<BYTE> r(13 + data.size());
  r[0] = 'H';
  r[1] = type;
  r[3] = 1;
  r[5] = static_cast<BYTE>(sequence);
  r[6] = static_cast<BYTE>(sequence >> 8);
  r[9] = static_cast<BYTE>(data.size());
  r[10] = static_cast<BYTE>(data.size() >> 8);
  std::copy(data.begin(), data.end(), r.begin() + 13);
  return handler->OnParseCommandFromServer(session, r.data(), static_cast<DWORD>(r.size()));
}

TEST_F(RcSessionOnTcp, RemoteManagementRecordsTravelInTheSessionsPackets) {
  RmRecordingConsole console;
  ASSERT_EQ(session_->RaiseStatus(kx_session_status::kClearedToGo, kx_session_status::kClearedToGo),
            kx_session_status::kOpen);
  auto* bridge = new PlainBridge(session_, handler_);
  EXPECT_EQ(handler_->GetRemoteManagementHandler(), bridge);
  EXPECT_TRUE(bridge->IsConsoleAvailable());
  ASSERT_EQ(bridge->ConsoleStartSession(0, nullptr), 0);
  RmSession* rm = bridge->GetRmSession();
  // Every queued block asks the session to send (event 18000); the application's exec
  // thread sends.
  // The start: the tag, type 0, no data, and the zero every command ends with.
  std::vector<BYTE> start = FromHex(NextAtPeer().substr(6));
  ASSERT_EQ(start.size(), 14u);
  EXPECT_EQ(start[0], 'I');
  EXPECT_EQ(start[1], rm_record::kStart);
  EXPECT_EQ(start[13], 0);
  EXPECT_EQ(FromHost(handler_, session_, rm_record::kAnswer, start[5] | (start[6] << 8), {0}), 14u);
  ASSERT_TRUE(RmSessionStarted(rm));

  // 30,000 bytes leave as 4,083-byte parts, one record to each 4,096-byte packet.
  std::vector<BYTE> payload(30000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 7 + 3);
  RmCommandBlock* block = console.NewData(payload);
  ASSERT_EQ(console.Command(rm, block), 0u);
  std::vector<BYTE> joined;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const std::vector<BYTE> packet = FromHex(NextAtPeer().substr(6));
    const bool last = i == 7;
    const std::size_t part = last ? 30000 - 7 * 4083 : 4083;
    ASSERT_EQ(packet.size(), 13 + part + 1);
    EXPECT_EQ(packet[1], last ? rm_record::kDataLast : rm_record::kDataMore);
    EXPECT_EQ(packet[3], rm_record::kEncodingPlain);
    joined.insert(joined.end(), packet.begin() + 13, packet.end() - 1);
  }
  EXPECT_EQ(joined, payload);
  EXPECT_EQ(FromHost(handler_, session_, rm_record::kAnswer, block->sequence, {0}), 14u);
  EXPECT_EQ(block->result, rm_result::kDone);

  // The Host asking the Guest to run a management server is answered 9.
  EXPECT_EQ(FromHost(handler_, session_, rm_record::kStart, 0x321, {}), 13u);
  const std::vector<BYTE> refusal = FromHex(NextAtPeer().substr(6));
  ASSERT_EQ(refusal.size(), 15u);
  EXPECT_EQ(refusal[1], rm_record::kAnswer);
  EXPECT_EQ(refusal[5] | (refusal[6] << 8), 0x321);
  EXPECT_EQ(refusal[13], rm_result::kDataLost);

  // The console's stop tells the Host and the bridge goes.
  handler_->StopRemoteManagement();
  EXPECT_EQ(handler_->GetRemoteManagementHandler(), nullptr);
  const std::vector<BYTE> stop = FromHex(NextAtPeer().substr(6));
  ASSERT_EQ(stop.size(), 14u);
  EXPECT_EQ(stop[1], rm_record::kStop);
  EXPECT_EQ(console.Stops().size(), 1u);
}

}  // namespace
}  // namespace pgr::rc_test
