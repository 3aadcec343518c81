#pragma once
// The engine's station in this process (own name STATION1, key exchange started, weakest
// choice allowed) with a TCP line called to the session peer program, which registers
// itself as STATION2: the common ground of the tests that talk to a session in another
// process. The fixtures built on it add their own session and close it before the line.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>

#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/session/connection_line.h"
#include "lib/session/station.h"
#include "peer_process.h"
#include "recording_handler.h"
#include "support/test_proxy.h"
#include "support/test_wait.h"
#include "test_app.h"
#include "support/test_env.h"

namespace pgr::session_test {

class PeerLineTest : public ::testing::Test {
 protected:
  // The peer program registers its station name blank-padded to the name's 32 bytes.
  inline static const std::string kPeerName = "STATION2" + std::string(24, ' ');

  // Starts the station, the peer program and the line, and waits for the line to come up;
  // with `browse`, the peer's station is looked up on it into found_. Call it under
  // ASSERT_NO_FATAL_FAILURE.
  void StartPeerLine(bool browse) {
    app_.StartLoop();
    ASSERT_EQ(qtl_.SetMyName("STATION1", 0, false), 0u);
    ASSERT_EQ(qtl_.Open(0, false, 0, 16, 32, 16, 8, 0), 0u);
    QelRegisterModules();
    const bool levels[8] = {true, true, true, true, true, true, true, true};
    ASSERT_TRUE(app_.InitCrypt(3, true, levels, 8));
    QelSetMinAlgChoice(kQelAlgNone);
    ASSERT_EQ(qtl_.OpenProtocols(0), 0u);
    app_.SetQtl(&qtl_);
    const WORD port = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
    ASSERT_NE(port, 0);
    std::string error;
    ASSERT_TRUE(peer_.Start(PGR_SESSION_PEER, -1,
                            {"--real", "tcp", "--own-port", std::to_string(port), "--min",
                             std::to_string(kQelAlgNone)},
                            &error))
        << error;
    line_ = new KxConnectionLineTcp(new RecordingConnectionHandler(log_));
    app_.AddConnection(line_);
    line_->SetRemotePort(port);
    ASSERT_EQ(line_->Open(u"127.0.0.1", false, 0, nullptr), 0u);
    ASSERT_TRUE(pgr::test::WaitUntil(
        [&] {
          for (const std::string& call : log_->Calls())
            if (call.rfind("OnOpenOk", 0) == 0) return true;
          return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(5)))
        << "the line did not come up";
    if (!browse) return;
    found_.reset(line_->Browse(0, kPeerName.c_str(), true, 3, 9, 8, 8));
    ASSERT_NE(found_, nullptr);
  }

  // Closes and removes every connection, the station and the peer program; any session
  // on the line is closed and deleted first by the fixture.
  void StopPeerLine() {
    for (KxConnection* connection : app_.GetConnections()) connection->Close(false);
    app_.StopLoop();
    for (KxConnection* connection : app_.GetConnections()) app_.RemoveConnection(connection, true);
    app_.SetQtl(nullptr);
    qtl_.Close();
    peer_.Finish();
  }

  TestApp app_;
  KxQtl qtl_;
  pgr_test_line::PeerProcess peer_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  KxConnectionLineTcp* line_ = nullptr;
  std::unique_ptr<KxStationList> found_;
};

}  // namespace pgr::session_test
