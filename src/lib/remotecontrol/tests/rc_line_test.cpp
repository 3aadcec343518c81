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
#include "lib/session/connection_line.h"
#include "lib/session/station.h"
#include "lib/session/tests/peer_line.h"
#include "lib/session/tests/recording_handler.h"
#include "lib/session/tests/session_line.h"
#include "lib/session/tests/test_app.h"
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
  // The screen commands that are not made yet say so instead of claiming a send.
  EXPECT_EQ(session_->SendRefresh(), 1u);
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

}  // namespace
}  // namespace pgr::rc_test
