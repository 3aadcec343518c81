// A session keyed through the key exchange with a listening session in another process,
// then compressed and encrypted streams on the call: bytes go out and come back whole,
// the line never shows them, the crypto status and the proof over it are there, and the
// close reports itself. A peer that does not start its stream encrypted once a protecting
// choice was agreed fails the session instead of going on in clear text.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/qel/qel_config.h"
#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_rpc.h"
#include "lib/qel/qel_testing.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/session/error_status.h"
#include "lib/session/session_object.h"
#include "peer_process.h"
#include "session_line.h"
#include "socket_relay.h"
#include "station.h"
#include "support/test_wait.h"
#include "test_app.h"

namespace pgr::session_test {
namespace {

using namespace kx_session_status;
using pgr::test::WaitUntil;

bool Shows(const std::vector<BYTE>& wire, const std::vector<BYTE>& data) {
  constexpr std::size_t kWindow = 48;
  for (std::size_t at = 0; at + kWindow <= data.size(); at += 997) {
    if (std::search(wire.begin(), wire.end(), data.begin() + at, data.begin() + at + kWindow) != wire.end())
      return true;
  }
  return false;
}

// Plays the peer of a downgrade: its send stream (or both) carries plain bytes where an
// encrypted stream would start, as anyone on the path who rewrote the first bytes makes
// the far end see it.
class PlainSession : public LineSession {
 public:
  PlainSession(KxHandlerSession* handler, bool plainReceive)
      : LineSession(nullptr, handler), plainReceive_(plainReceive) {}
  bool AllocStreamEncryptSend() override {
    if (sendMode_ != 1 || hEncryptSend_) return true;
    return AllocStream(kQtl3TypeBasic, kQtl3DirSend, "plain send", &hEncryptSend_, &hActiveSend_);
  }
  bool AllocStreamEncryptReceive() override {
    if (!plainReceive_) return LineSession::AllocStreamEncryptReceive();
    if (recvMode_ != 1 || hEncryptRecv_) return true;
    return AllocStream(kQtl3TypeBasic, kQtl3DirReceive, "plain receive", &hEncryptRecv_, &hActiveRecv_);
  }

 private:
  bool plainReceive_;
};

enum class Kind { kNormal, kPlainSend, kPlainBoth };

// What the listening end answers, once it has failed or not: "status <status> <bytes>
// <notes>".
std::string PeerStatus(pgr_test_line::PeerProcess& peer) { return peer.Command("status"); }

class StreamSession : public ::testing::Test {
 protected:
  void Start(BYTE peerWanted, Kind kind = Kind::kNormal,
             pgr_test_line::TestLineForm form = pgr_test_line::TestLineForm::kStream,
             const pgr_test_line::FaultPlan& plan = {}, bool peerKeyExchange = true) {
    int fds[2];
    ASSERT_TRUE(pgr_test_line::MakeLinePair(form, fds));
    std::string error;
    const bool datagram = form == pgr_test_line::TestLineForm::kDatagram;
    ASSERT_TRUE(peer_.Start(pgr_test_line::ExecutableDir() + "/session_peer", fds[1],
                            {"--min", std::to_string(kQelAlgNone), "--form", datagram ? "datagram" : "stream", "--kx",
                             peerKeyExchange ? "1" : "0"},
                            &error))
        << error;
    pgr_test_line::StationOptions options;
    options.form = form;
    options.plan = plan;
    options.fd = fds[0];
    options.id = 1;
    options.keyExchange = true;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    QelSetMinAlgChoice(kQelAlgNone);
    app_.StartLoop();
    handler_.SetReceiving(false);
    session_ = kind == Kind::kNormal ? new LineSession(nullptr, &handler_)
                                     : new PlainSession(&handler_, kind == Kind::kPlainBoth);
    ASSERT_EQ(session_->AllocSendBuffers(16000), 0u);
    ASSERT_EQ(session_->AllocReceiveBuffer(42000), 0u);
    session_->SetSessionType(6);
    session_->SetDispatchClass(1);
    ASSERT_TRUE(peer_.Command("listen " + std::to_string(peerWanted), 0).empty());
    ASSERT_EQ(session_->Call("STATION1", "STATION2"), 0u);
    ASSERT_EQ(peer_.ReadLine(30000), "session");
    ASSERT_TRUE(session_->WaitOpenDone(30000));
    ASSERT_EQ(session_->GetStatus(), kOpen);
  }

  void TearDown() override {
    handler_.StopEcho();
    delete session_;
    station_.Close();
    peer_.Finish();
    app_.StopLoop();
  }

  void ToPeer(const std::vector<BYTE>& record) {
    QtlDcb* block = nullptr;
    BYTE* buffer = session_->GetBuffer(&block, static_cast<WORD>(record.size()), 0);
    ASSERT_NE(buffer, nullptr);
    std::copy(record.begin(), record.end(), buffer);
    ASSERT_EQ(session_->Send(buffer, static_cast<WORD>(record.size()), block, true, false), 0u);
    EXPECT_EQ(peer_.Command("precv"), "precv " + Hex(record));
  }
  void FromPeer(const std::vector<BYTE>& record) {
    handler_.TakeRecords();
    ASSERT_EQ(session_->Receive(nullptr, 0), 0u);
    ASSERT_EQ(peer_.Command("psend " + Hex(record)), "psend 0");
    ASSERT_TRUE(handler_.WaitRecords(1, 10000));
    EXPECT_EQ(handler_.Records().front(), record);
  }

  // Keys the session, then binds the call to the key: dispatch records both ways, then
  // hello records naming the key as each side knows it.
  void KeyAndBind(BYTE wanted) {
    session_->SetWantedEncryption(wanted);
    ASSERT_EQ(session_->SetupStreamCrypt(nullptr), 0);
    const DWORD handle = session_->GetKeyHandle();
    ASSERT_GE(handle, 256u);
    ToPeer(DispatchRecord(6));
    FromPeer(DispatchRecord(6));
    const std::string answer = peer_.Command("khandle " + std::to_string(handle));
    const DWORD far = static_cast<DWORD>(std::strtoul(answer.c_str() + std::min<std::size_t>(answer.size(), 8), nullptr, 10));
    ASSERT_GE(far, 256u) << answer;
    ToPeer(HelloRecord(far));
    FromPeer(HelloRecord(handle));
  }

  // Stacks the streams on both ends and starts reading here.
  void Streams() {
    ASSERT_EQ(peer_.Command("streams"), "streams 0");
    session_->SetReceiveMode(1);
    session_->SetSendMode(1);
    session_->SetupStreams(false);
    ASSERT_EQ(session_->GetLastStreamError(), 0);
    ASSERT_NE(session_->GetActiveSend(), session_->GetCallHandle());
    ASSERT_NE(session_->GetActiveRecv(), session_->GetCallHandle());
    handler_.TakeRecords();
    handler_.SetReceiving(true);
    ASSERT_EQ(session_->Receive(nullptr, 0), 0u);
  }

  // Writes `data` in pieces of varying size; the last one flushes. A session that may be
  // refused while it writes (`refusable`) stops at the first piece it no longer takes.
  void Write(const std::vector<BYTE>& data, bool refusable = false) {
    std::size_t at = 0;
    std::size_t piece = 1;
    while (at < data.size()) {
      const WORD n = static_cast<WORD>(std::min<std::size_t>({data.size() - at, piece, session_->GetMaxPacket()}));
      QtlDcb* block = nullptr;
      BYTE* buffer = session_->GetBuffer(&block, n, 0);
      if (refusable && !buffer) return;
      ASSERT_NE(buffer, nullptr);
      std::copy(data.begin() + at, data.begin() + at + n, buffer);
      at += n;
      const DWORD sent = session_->Send(buffer, n, block, at == data.size(), false);
      if (refusable && sent != 0) return;
      ASSERT_EQ(sent, 0u);
      piece = piece * 3 + 7;
    }
  }

  TestApp app_;
  pgr_test_line::PeerProcess peer_;
  pgr_test_line::Station station_;
  RecordingSessionHandler handler_;
  LineSession* session_ = nullptr;
};

class KeyedStreams : public StreamSession, public ::testing::WithParamInterface<int> {};

TEST_P(KeyedStreams, CarryBytesBothWaysUnderTheAgreedChoice) {
  const BYTE wanted = static_cast<BYTE>(GetParam());
  ASSERT_NO_FATAL_FAILURE(Start(0));
  ASSERT_NO_FATAL_FAILURE(KeyAndBind(wanted));
  EXPECT_EQ(session_->GetAgreedEncryption(), wanted) << KxEncryptionTypeName(session_->GetAgreedEncryption());
  station_.relay()->SetCapture(true);
  ASSERT_NO_FATAL_FAILURE(Streams());
  const std::vector<BYTE> data = RandomBytes(120000, wanted);
  ASSERT_NO_FATAL_FAILURE(Write(data));
  ASSERT_TRUE(handler_.WaitReceived(data.size(), 30000))
      << handler_.Received().size() << " " << peer_.Command("status") << " sends ok " << handler_.SendsOk();
  EXPECT_TRUE(handler_.Received() == data);
  if (wanted >= kQelAlgHigh) {
    // Neither way shows the bytes on the line.
    EXPECT_FALSE(Shows(station_.relay()->CapturedOut(), data));
    EXPECT_FALSE(Shows(station_.relay()->CapturedIn(), data));
  }
  // The crypto status of the call, and a proof over it only for a 64-byte secret.
  EXPECT_TRUE(session_->CacheEncryptionContext());
  EXPECT_EQ(session_->GetEncryptionType(), wanted);
  BYTE secret[65] = {1, 2, 3};
  BYTE proof[64] = {};
  BYTE other[64] = {};
  EXPECT_TRUE(session_->ComputeSecretProof(secret, proof, 64));
  secret[0] = 9;
  EXPECT_TRUE(session_->ComputeSecretProof(secret, other, 64));
  EXPECT_NE(std::vector<BYTE>(proof, proof + 64), std::vector<BYTE>(other, other + 64));
  EXPECT_FALSE(session_->ComputeSecretProof(secret, proof, 63));
  EXPECT_FALSE(session_->ComputeSecretProof(secret, proof, 65));
  EXPECT_EQ(session_->Close(true), 0u);
  EXPECT_EQ(session_->GetStatus(), kClosed);
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = app_.Events();
    return std::find(events.begin(), events.end(), kx_event::kSessionClosed) != events.end();
  }));
}

INSTANTIATE_TEST_SUITE_P(Choices, KeyedStreams, ::testing::Range(2, 8));

// A station without the key exchange stays silent on an offer, so the client's every
// attempt runs out its whole retry interval. The silence is the same after a short
// interval: the attempts go out as the client asks, only closer together.
std::atomic<int> g_offersSent{0};
constexpr WORD kShortRetryTicks = 6;

WORD ShortRetrySender(const BYTE* address, BYTE opcode, void* context, const BYTE* units,
                      DWORD unitCount, WORD timeout, BYTE retries, QelRpcCompletion completion) {
  if (opcode == kQelOpOffer) g_offersSent.fetch_add(1);
  return QEL2CPk_SendRPCPacket(address, opcode, context, units, unitCount,
                               std::min(timeout, kShortRetryTicks), retries, completion);
}

struct ShortRetries {
  ShortRetries() {
    g_offersSent.store(0);
    QelClientSetRpcSenderForTest(ShortRetrySender);
  }
  ~ShortRetries() { QelClientSetRpcSenderForTest(nullptr); }
};

// A key exchange that fails leaves the session on the packet layer:
// no stream is built, and records still travel as before.
TEST_F(StreamSession, AFailedKeyExchangeBuildsNoStream) {
  const ShortRetries shortRetries;
  // The far station answers no key exchange.
  ASSERT_NO_FATAL_FAILURE(Start(0, Kind::kNormal, pgr_test_line::TestLineForm::kStream, {}, false));
  session_->SetWantedEncryption(kQelAlgHigh);
  session_->SetReceiveMode(1);
  session_->SetSendMode(1);
  const WORD rc = session_->SetupStreamCrypt(nullptr);
  // The offer went out and its answer never came.
  EXPECT_EQ(rc, kQelRpcErrIncomplete) << KxEncryptionTypeName(session_->GetAgreedEncryption());
  EXPECT_EQ(g_offersSent.load(), 1);
  EXPECT_EQ(session_->GetKeyHandle(), 0u);
  EXPECT_EQ(session_->GetSendMode(), 0u);
  EXPECT_EQ(session_->GetReceiveMode(), 0u);
  session_->SetupStreams(false);
  EXPECT_EQ(session_->GetActiveSend(), session_->GetCallHandle());
  EXPECT_EQ(session_->GetActiveRecv(), session_->GetCallHandle());
  ToPeer(DispatchRecord(6));
  FromPeer(DispatchRecord(6));
}

// A secondary session has no handle of its own to key with.
TEST_F(StreamSession, ASecondarySessionWithoutItsPrimarysKeyIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  session_->SetSecondary(true);
  session_->SetSendMode(1);
  const BYTE id[32] = {7, 7, 7};
  EXPECT_EQ(session_->SetupStreamCrypt(id), 613);
  EXPECT_EQ(session_->GetSendMode(), 0u);
  EXPECT_EQ(session_->GetCryptHandleForSecondary(), 1u);
}

// A line that drops, duplicates, reorders and corrupts: the key exchange, the binding and
// the keyed streams still carry every byte, in order.
TEST_F(StreamSession, KeyedStreamsSurviveAHostileLine) {
  pgr_test_line::FaultPlan plan;
  plan.seed = 21;
  plan.dropPerMille = 15;
  plan.duplicatePerMille = 20;
  plan.reorderPerMille = 20;
  plan.corruptPerMille = 5;
  ASSERT_NO_FATAL_FAILURE(Start(0, Kind::kNormal, pgr_test_line::TestLineForm::kDatagram, plan));
  ASSERT_NO_FATAL_FAILURE(KeyAndBind(kQelAlgHigh));
  ASSERT_NO_FATAL_FAILURE(Streams());
  // Kept small: a lost tail costs a whole send time-out.
  const std::vector<BYTE> data = RandomBytes(40000, 5);
  ASSERT_NO_FATAL_FAILURE(Write(data));
  ASSERT_TRUE(handler_.WaitReceived(data.size(), 60000)) << handler_.Received().size() << " " << PeerStatus(peer_);
  EXPECT_TRUE(handler_.Received() == data);
  const pgr_test_line::TestLineStats faults = station_.relay()->stats();
  EXPECT_GT(faults.dropped + faults.corrupted + faults.reordered, 0u) << "the line played no fault at all";
}

// In a class-1 session small stream writes travel together: a write is pushed when its
// caller asks, or when the first unpushed one is more than half a second old.
TEST_F(StreamSession, StreamWritesArePushedWhenAskedOrAfterHalfASecond) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  ASSERT_NO_FATAL_FAILURE(KeyAndBind(kQelAlgHigh));
  ASSERT_NO_FATAL_FAILURE(Streams());
  std::vector<BYTE> sent;
  auto send = [&](bool flush) -> BYTE {
    QtlDcb* block = nullptr;
    BYTE* buffer = session_->GetBuffer(&block, 8, 0);
    EXPECT_NE(buffer, nullptr);
    if (!buffer) return 0;
    for (int i = 0; i < 8; ++i) buffer[i] = static_cast<BYTE>(sent.size() + i);
    sent.insert(sent.end(), buffer, buffer + 8);
    EXPECT_EQ(session_->Send(buffer, 8, block, flush, false), 0u);
    return block->command;
  };
  EXPECT_EQ(send(false), kQtlCmdStreamSend);  // the half second starts
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(send(false), kQtlCmdStreamSend);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(send(false), kQtlCmdSend);        // older than half a second: pushed
  EXPECT_EQ(send(false), kQtlCmdStreamSend);  // a new half second
  EXPECT_EQ(send(true), kQtlCmdSend);         // asked for
  EXPECT_EQ(send(false), kQtlCmdStreamSend);
  // Another class never holds a write back on its own.
  session_->SetDispatchClass(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(send(false), kQtlCmdStreamSend);
  EXPECT_EQ(send(true), kQtlCmdSend);
  ASSERT_TRUE(handler_.WaitReceived(sent.size(), 20000)) << handler_.Received().size();
  EXPECT_TRUE(handler_.Received() == sent);
}

// With the length prefix every stream send carries its length (the appended zero counted)
// in the two bytes before the data, written there without moving the data.
TEST_F(StreamSession, LengthPrefixedSendsCarryTheirLength) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  ASSERT_NO_FATAL_FAILURE(KeyAndBind(kQelAlgHigh));
  ASSERT_NO_FATAL_FAILURE(Streams());
  session_->SetLengthPrefix(true);
  std::vector<BYTE> expected;
  for (const WORD n : {WORD{1}, WORD{300}, WORD{15998}}) {
    QtlDcb* block = nullptr;
    BYTE* buffer = session_->GetBuffer(&block, static_cast<WORD>(n + 1), 0);
    ASSERT_NE(buffer, nullptr);
    const std::vector<BYTE> data = RandomBytes(n, n);
    std::copy(data.begin(), data.end(), buffer);
    ASSERT_EQ(session_->Send(buffer, n, block, true, true), 0u);
    const WORD sent = static_cast<WORD>(n + 1);
    expected.push_back(static_cast<BYTE>(sent));
    expected.push_back(static_cast<BYTE>(sent >> 8));
    expected.insert(expected.end(), data.begin(), data.end());
    expected.push_back(0);
  }
  ASSERT_TRUE(handler_.WaitReceived(expected.size(), 30000)) << handler_.Received().size();
  EXPECT_TRUE(handler_.Received() == expected);
}


// The call was keyed for "High": a peer whose first stream bytes are no start record
// fails the session, and nothing travels in clear text either way.
TEST_F(StreamSession, AKeyedSessionRefusesAPeerThatDoesNotStartEncrypted) {
  ASSERT_NO_FATAL_FAILURE(Start(0, Kind::kPlainSend));
  ASSERT_NO_FATAL_FAILURE(KeyAndBind(kQelAlgHigh));
  station_.relay()->SetCapture(true);
  ASSERT_NO_FATAL_FAILURE(Streams());
  const std::vector<BYTE> data = RandomBytes(20000, 11);
  // The refusal may come back while the data is still being written.
  ASSERT_NO_FATAL_FAILURE(Write(data, /*refusable=*/true));
  std::string status;
  EXPECT_TRUE(WaitUntil([&] {
    status = PeerStatus(peer_);
    return status.rfind("status 1036 0 open,receive-error " + std::to_string(kx_session_rc::kPlainRefused), 0) == 0;
  }, std::chrono::seconds(20))) << status;
  // The session here learns that the far end went.
  EXPECT_TRUE(WaitUntil([&] { return session_->IsDisconnectReceived(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(handler_.Received().empty());
  EXPECT_FALSE(Shows(station_.relay()->CapturedIn(), data));
}

// Without a key exchange nothing changes: the listening end follows a peer that streams in
// clear text, both ways.
TEST_F(StreamSession, SessionsWithoutAKeyFollowAPlainPeer) {
  ASSERT_NO_FATAL_FAILURE(Start(0, Kind::kPlainBoth));
  ASSERT_NO_FATAL_FAILURE(Streams());
  const std::vector<BYTE> data = RandomBytes(30000, 12);
  ASSERT_NO_FATAL_FAILURE(Write(data));
  ASSERT_TRUE(handler_.WaitReceived(data.size(), 30000)) << PeerStatus(peer_);
  EXPECT_TRUE(handler_.Received() == data);
}

// A listening session that wants its streams protected refuses a plain peer even when no
// key was agreed on its call.
TEST_F(StreamSession, AListenerThatWantsEncryptionRefusesAPlainPeer) {
  ASSERT_NO_FATAL_FAILURE(Start(kQelAlgHigh, Kind::kPlainBoth));
  ASSERT_NO_FATAL_FAILURE(Streams());
  ASSERT_NO_FATAL_FAILURE(Write(RandomBytes(5000, 13)));
  std::string status;
  EXPECT_TRUE(WaitUntil([&] {
    status = PeerStatus(peer_);
    return status.rfind("status 1036 0 open,receive-error " + std::to_string(kx_session_rc::kPlainRefused), 0) == 0;
  }, std::chrono::seconds(20))) << status;
  EXPECT_TRUE(handler_.Received().empty());
}

}  // namespace
}  // namespace pgr::session_test
