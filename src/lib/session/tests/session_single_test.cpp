// The single session: its close by status (what it ignores and what it runs), then a
// session that calls a station found by name over a real TCP line to a listening session
// in another process, carries records sent through the send step both ways, and closes
// with the single session's statuses; on keyed streams the send step pushes what waits.

#include "lib/session/session_single.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/session/connection_line.h"
#include "lib/session/station.h"
#include "lib/session/windows_logon.h"
#include "peer_line.h"
#include "peer_process.h"
#include "recording_handler.h"
#include "session_line.h"
#include "session_trace.h"
#include "support/test_proxy.h"
#include "support/test_wait.h"
#include "test_app.h"

namespace pgr::session_test {
namespace {

using namespace kx_session_status;
using namespace std::chrono_literals;
using pgr::test::WaitUntil;

// ---- without a line ----

TEST(KxSessionSingleClose, RunsOnlyOnALiveSessionOrAForcedOneAtItsOwnStage) {
  TestApp app;
  app.StartLoop();
  struct Case {
    std::int32_t from;
    bool force;
    DWORD result;
    std::int32_t after;
  };
  const Case cases[] = {
      {kCreated, false, 1, kCreated},                    // never opened
      {kCreated, true, 1, kCreated},
      {kOpening, false, 0, kClosed},                     // a call under way
      {kOpen, false, 0, kClosed},
      {kBroken, false, 0, kClosed},
      {kCloseRequested, false, 0, kClosed},              // the way Close comes in
      {kClientClosing, true, 0, kClosed},                // the client session's close
      {kSingleClosing, false, 1, kSingleClosing},        // closing already
      {kSingleClosing, true, 0, kClosed},                // forced at exactly its own stage
      {kClosing, true, 1, kClosing},                     // forced, but past its stage
      {kClosed, false, 1, kClosed},
      {kClosed, true, 1, kClosed},
  };
  DebugTrace sink;
  KxDebugSink* before = KxSetDebugSink(&sink);
  for (const Case& c : cases) {
    RecordingSessionHandler handler;
    KxSessionSingle session(nullptr, &handler);
    session.SetCloseDrainLimit(500);
    session.SwapStatusInRange(-0x7fffffff, 0x7fffffff, c.from);
    sink.Take();
    EXPECT_EQ(session.CloseI(false, c.force), c.result) << c.from << " force " << c.force;
    EXPECT_EQ(session.GetStatus(), c.after) << c.from << " force " << c.force;
    const std::string trace = sink.Take();
    char head[64];
    std::snprintf(head, sizeof head, "KxSSCloseI_s status = 0x%x ", static_cast<unsigned>(c.from));
    EXPECT_NE(trace.find(head), std::string::npos) << trace;
    std::snprintf(head, sizeof head, " SS-IGNCLS 0x%x ", static_cast<unsigned>(c.from));
    EXPECT_EQ(trace.find(head) != std::string::npos, c.result == 1) << trace;
    session.SwapStatusInRange(-0x7fffffff, 0x7fffffff, kClosed);  // nothing left for the destructor
  }
  KxSetDebugSink(before);
}

TEST(KxSessionSingleBasics, StartsEmptyAndKeepsItsFlagsAndThePeersName) {
  RecordingSessionHandler handler;
  KxSessionSingle session(nullptr, &handler);
  EXPECT_STREQ(session.GetClassName(), "KxSessionSingle");
  EXPECT_TRUE(session.GetPeerName().empty());
  EXPECT_FALSE(session.GetSelfRearmsReceive());
  EXPECT_FALSE(session.GetSharedFlag());
  session.SetSelfRearmsReceive(true);
  session.SetSharedFlag(true);
  EXPECT_TRUE(session.GetSelfRearmsReceive());
  EXPECT_TRUE(session.GetSharedFlag());
  BYTE name[32];
  ASSERT_NE(KxMakeTransportName(name, "HOST7", 0), 0);
  session.SetPeerName(name);
  std::string text;
  KxTransportNameText(&text, name);
  EXPECT_EQ(session.GetPeerName(), text);
  EXPECT_EQ(text.rfind("HOST7", 0), 0u) << text;
  // A null station is no call, and nothing changes.
  EXPECT_EQ(session.Call(nullptr), kQtlRcBadCommand);
  EXPECT_EQ(session.GetStatus(), kCreated);
  // The Windows logon client is an engine object without a name of its own.
  std::unique_ptr<Kx> logon(new KxWindowsLogon());
  EXPECT_STREQ(logon->GetClassName(), "Kx");
}

// ---- over a real TCP line ----

// The line to the session peer program, whose listening session answers calls.
class SingleSessionOnTcp : public PeerLineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartPeerLine(/*browse=*/true));
    ASSERT_EQ(found_->Get(0)->GetNameText(), kPeerName);
  }

  void TearDown() override {
    handler_.StopEcho();
    delete session_;
    StopPeerLine();
  }

  // The session calls the station found; the peer's listening session answers.
  void Open() {
    session_ = new KxSessionSingle(line_, &handler_);
    ASSERT_EQ(session_->AllocSendBuffers(16000), 0u);
    ASSERT_EQ(session_->AllocReceiveBuffer(42000), 0u);
    session_->SetSessionType(6);
    handler_.SetReceiving(false);
    ASSERT_TRUE(peer_.Command("listen 0", 0).empty());
    ASSERT_EQ(session_->Call(found_->Get(0)), 0u);
    ASSERT_EQ(peer_.ReadLine(30000), "session");
    ASSERT_TRUE(session_->WaitOpenDone(30000));
    ASSERT_EQ(session_->GetStatus(), kOpen);
  }

  // One record through the send step: it arrives with the zero behind it.
  void SendStep(const std::vector<BYTE>& record) {
    QtlDcb* block = nullptr;
    WORD usable = 0;
    BYTE* buffer = session_->GetCommandBuffer(&block, &usable);
    ASSERT_NE(buffer, nullptr);
    ASSERT_LE(record.size(), usable);
    std::copy(record.begin(), record.end(), buffer);
    // The far end waits for it first: a long record finds its receive ready.
    ASSERT_TRUE(peer_.Command("precv", 0).empty());
    ASSERT_EQ(KxSS_AppendNullAndSend(session_, buffer, static_cast<WORD>(record.size()), block), 0u);
    std::vector<BYTE> expected = record;
    expected.push_back(0);
    EXPECT_EQ(peer_.ReadLine(15000), "precv " + Hex(expected));
  }
  void PlainToPeer(const std::vector<BYTE>& record) {
    QtlDcb* block = nullptr;
    BYTE* buffer = session_->GetBuffer(&block, static_cast<WORD>(record.size()), 0);
    ASSERT_NE(buffer, nullptr);
    std::copy(record.begin(), record.end(), buffer);
    ASSERT_TRUE(peer_.Command("precv", 0).empty());
    ASSERT_EQ(session_->Send(buffer, static_cast<WORD>(record.size()), block, true, false), 0u);
    EXPECT_EQ(peer_.ReadLine(15000), "precv " + Hex(record));
  }
  void FromPeer(const std::vector<BYTE>& record) {
    handler_.TakeRecords();
    ASSERT_EQ(session_->Receive(nullptr, 0), 0u);
    ASSERT_EQ(peer_.Command("psend " + Hex(record)), "psend 0");
    ASSERT_TRUE(handler_.WaitRecords(1, 10000));
    EXPECT_EQ(handler_.Records().front(), record);
  }

  RecordingSessionHandler handler_;
  KxSessionSingle* session_ = nullptr;
};

TEST_F(SingleSessionOnTcp, CallsTheStationFoundByNameAndClosesWithItsStatuses) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const KxStation* station = found_->Get(0);
  EXPECT_EQ(session_->GetLineId(), static_cast<std::int32_t>(station->GetAddress0() & 0xFF));
  EXPECT_EQ(session_->GetPeerName(), kPeerName);
  EXPECT_EQ(session_->GetConnection(), line_);
  // The peer the call reached is the station that was found.
  const QtlAddr address = station->GetAddress();
  EXPECT_TRUE(std::equal(address.node, address.node + 6, session_->GetPeerAddress()));
  // A second call on the open session is refused.
  EXPECT_EQ(session_->Call(station), kQtlRcBadCommand);
  EXPECT_EQ(session_->GetStatus(), kOpen);

  for (const std::size_t n : {std::size_t{1}, std::size_t{35}, std::size_t{1400}, std::size_t{15998}}) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(SendStep(RandomBytes(n, static_cast<unsigned>(n))));
    ASSERT_NO_FATAL_FAILURE(FromPeer(RandomBytes(n, static_cast<unsigned>(n + 1))));
  }
  // Without a block nothing is sent and no zero is written; the session goes on.
  {
    QtlDcb* block = nullptr;
    BYTE* buffer = session_->GetBuffer(&block, 8, 0);
    ASSERT_NE(buffer, nullptr);
    buffer[5] = 0x77;
    EXPECT_EQ(KxSS_AppendNullAndSend(session_, buffer, 5, nullptr), 1u);
    EXPECT_EQ(buffer[5], 0x77);
  }
  ASSERT_NO_FATAL_FAILURE(SendStep({0x21, 0x22}));

  DebugTrace sink;
  KxDebugSink* before = KxSetDebugSink(&sink);
  EXPECT_EQ(session_->Close(true), 0u);
  EXPECT_EQ(session_->GetStatus(), kClosed);
  // A second close is ignored by the single session itself.
  EXPECT_EQ(session_->CloseI(true, false), 1u);
  EXPECT_EQ(session_->CloseI(true, true), 1u);
  EXPECT_EQ(session_->Close(true), 0u);
  KxSetDebugSink(before);
  const std::string trace = sink.Take();
  EXPECT_NE(trace.find("KxSSCloseI_s status = 0x403 "), std::string::npos) << trace;  // from Close
  EXPECT_NE(trace.find(" SS-IGNCLS 0x40c "), std::string::npos) << trace;
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = app_.Events();
    return std::count(events.begin(), events.end(), kx_event::kSessionClosed) == 1;
  }));
  QtlDcb* block = nullptr;
  EXPECT_EQ(session_->GetBuffer(&block, 10, 0), nullptr);
}

// Without the application's station there is no own name to call from: the transport
// refuses the call and the handler hears of it.
TEST_F(SingleSessionOnTcp, ACallWithoutTheApplicationsStationFailsToTheHandler) {
  app_.SetQtl(nullptr);
  session_ = new KxSessionSingle(line_, &handler_);
  ASSERT_EQ(session_->AllocSendBuffers(4096), 0u);
  ASSERT_EQ(session_->AllocReceiveBuffer(4096), 0u);
  const DWORD rc = session_->Call(found_->Get(0));
  EXPECT_TRUE(rc == 0 || rc == kQtlRcNameNotFound) << rc;
  EXPECT_TRUE(handler_.WaitNote("open-error " + std::to_string(kQtlRcNameNotFound), 10000));
  // The handler's default closes the session that could not open, through the single
  // session's close.
  EXPECT_TRUE(WaitUntil([&] { return session_->GetStatus() == kClosed; }, 10s)) << session_->GetStatus();
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = app_.Events();
    return std::find(events.begin(), events.end(), kx_event::kSessionClosed) != events.end();
  }));
  EXPECT_EQ(session_->Close(false), 0u);
}

// On keyed streams of a class-1 session a plain write waits to be pushed; the send step
// flushes, taking the waiting write along, and the zero travels behind its record.
TEST_F(SingleSessionOnTcp, TheSendStepPushesKeyedStreams) {
  ASSERT_NO_FATAL_FAILURE(Open());
  session_->SetDispatchClass(1);
  session_->SetWantedEncryption(kQelAlgHigh);
  ASSERT_EQ(session_->SetupStreamCrypt(nullptr), 0);
  const DWORD handle = session_->GetKeyHandle();
  ASSERT_GE(handle, 256u);
  // Dispatch records, then binding records naming the key as each side knows it.
  std::vector<BYTE> dispatch(35, 0);
  dispatch[0] = 1;
  dispatch[1] = 6;
  ASSERT_NO_FATAL_FAILURE(PlainToPeer(dispatch));
  ASSERT_NO_FATAL_FAILURE(FromPeer(dispatch));
  const std::string answer = peer_.Command("khandle " + std::to_string(handle));
  ASSERT_EQ(answer.rfind("khandle ", 0), 0u) << answer;
  const DWORD far = static_cast<DWORD>(std::strtoul(answer.c_str() + 8, nullptr, 10));
  ASSERT_GE(far, 256u) << answer;
  ASSERT_NO_FATAL_FAILURE(PlainToPeer(HelloRecord(far)));
  ASSERT_NO_FATAL_FAILURE(FromPeer(HelloRecord(handle)));
  ASSERT_EQ(peer_.Command("streams"), "streams 0");
  session_->SetReceiveMode(1);
  session_->SetSendMode(1);
  session_->SetupStreams(false);
  ASSERT_EQ(session_->GetLastStreamError(), 0);
  ASSERT_NE(session_->GetActiveSend(), session_->GetCallHandle());
  handler_.TakeRecords();
  handler_.SetReceiving(true);
  ASSERT_EQ(session_->Receive(nullptr, 0), 0u);

  const std::vector<BYTE> held = RandomBytes(300, 3);
  const std::vector<BYTE> record = RandomBytes(500, 4);
  QtlDcb* block = nullptr;
  BYTE* buffer = session_->GetBuffer(&block, static_cast<WORD>(held.size()), 0);
  ASSERT_NE(buffer, nullptr);
  std::copy(held.begin(), held.end(), buffer);
  ASSERT_EQ(session_->Send(buffer, static_cast<WORD>(held.size()), block, false, false), 0u);
  EXPECT_EQ(block->command, kQtlCmdStreamSend);
  buffer = session_->GetBuffer(&block, static_cast<WORD>(record.size() + 1), 0);
  ASSERT_NE(buffer, nullptr);
  std::copy(record.begin(), record.end(), buffer);
  ASSERT_EQ(KxSS_AppendNullAndSend(session_, buffer, static_cast<WORD>(record.size()), block), 0u);
  EXPECT_EQ(block->command, kQtlCmdSend);
  std::vector<BYTE> expected = held;
  expected.insert(expected.end(), record.begin(), record.end());
  expected.push_back(0);
  ASSERT_TRUE(handler_.WaitReceived(expected.size(), 20000)) << handler_.Received().size();
  EXPECT_TRUE(handler_.Received() == expected);
}

}  // namespace
}  // namespace pgr::session_test
