#pragma once
// A client session on a real TCP line to the session peer program, for the tests of what
// the client session sends: the peer's listening session reads each record off the packet
// layer and prints it, so a test sees the bytes exactly as they went out. The handler is
// the client handler with the Host data a test sets directly (mask, feature lists, packed
// flags), and opening the session sends nothing of its own.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/station.h"
#include "peer_line.h"
#include "peer_process.h"
#include "recording_handler.h"
#include "session_line.h"
#include "support/test_proxy.h"
#include "support/test_wait.h"
#include "test_app.h"

namespace pgr::session_test {

using Bytes = std::vector<BYTE>;

class LineClientHandler : public KxHandlerSessionClient {
 public:
  std::int32_t OnOpenOk(KxSession* session) override {
    session->ResolveLineData();
    return 0;
  }
  // What arrives is kept; while re-arming, the next plain receive is issued (the client
  // session's own framed receive is not what these tests read with).
  std::int32_t OnReceiveOk(KxSession* session) override {
    {
      std::lock_guard<std::mutex> hold(receiveLock_);
      const BYTE* data = session->GetReceiveBuffer();
      received_.insert(received_.end(), data, data + session->GetReceivedLength());
      arrived_.notify_all();
    }
    if (rearm.load()) session->KxSession::Receive(nullptr, 0);
    return 0;
  }
  Bytes Received() {
    std::lock_guard<std::mutex> hold(receiveLock_);
    return received_;
  }
  void ClearReceived() {
    std::lock_guard<std::mutex> hold(receiveLock_);
    received_.clear();
  }
  bool WaitReceived(std::size_t bytes, int ms) {
    std::unique_lock<std::mutex> hold(receiveLock_);
    return arrived_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return received_.size() >= bytes; });
  }
  std::atomic<bool> rearm{false};

  void SetMask(const Bytes& mask) { std::copy(mask.begin(), mask.end(), loginMask_.begin()); }
  void SetFeatures(DWORD listEx, DWORD listEx2) {
    featureListEx_ = listEx;
    featureListEx2_ = listEx2;
  }
  void SetPacked(bool guestId, bool directory) {
    packedGuestIdLogin_ = guestId;
    packedDirectoryLogin_ = directory;
  }
  void SetNacDirectDomain(const WCHAR* name) { nacDirectDomainName_.SetWide(name); }
  void SetNacConnectionHostId(std::uint64_t id) { nacConnectionHostId_ = id; }

 private:
  std::mutex receiveLock_;
  std::condition_variable arrived_;
  Bytes received_;
};

// Events that reach the session are noted before the session handles them; the close's
// sleeps are skipped.
template <typename Base>
class NotingSession : public Base {
 public:
  using Base::Base;
  bool ProcessEventI(KxEvent* event) override {
    if (event) Note(event->code);
    if (event && holdClose.load() && event->code == kx_client_event::kClose) {
      delete event;
      return true;
    }
    return Base::ProcessEventI(event);
  }
  std::vector<std::uint32_t> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  // While set, a posted close is noted and dropped: the test goes on on the same session.
  std::atomic<bool> holdClose{false};
  // Access for the tests to the secret the access-control login proves.
  void SetNacSecret(const Bytes& secret, const std::string& ticket) {
    this->SetNacCredentials(ticket, secret);
  }

 protected:
  void CloseSleep(DWORD) override {}

 private:
  void Note(std::uint32_t code) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(code);
  }
  std::mutex lock_;
  std::vector<std::uint32_t> events_;
};

class DebugText : public KxDebugSink {
 public:
  void Text(const char* text) override {
    std::lock_guard<std::mutex> hold(lock_);
    all_ += text;
  }
  std::string Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::string all;
    all.swap(all_);
    return all;
  }

 private:
  std::mutex lock_;
  std::string all_;
};

inline Bytes HexBytes(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

// A client session on the line to the peer program; Open places its call to the peer.
template <typename Session>
class ClientLine : public PeerLineTest {
 protected:
  void SetUp() override {
    app_.GetTraceSink()->second.store(&trace_);
    ASSERT_NO_FATAL_FAILURE(StartPeerLine(/*browse=*/true));
  }

  void TearDown() override {
    app_.GetTraceSink()->second.store(nullptr);
    if (session_) session_->Close(false);
    delete session_;
    session_ = nullptr;
    StopPeerLine();
  }

  // The session calls the peer; `wanted` is its wanted encryption.
  void Open(DWORD wanted) {
    session_ = new Session(line_, &handler_);
    session_->SetWantedEncryption(wanted);
    ASSERT_EQ(session_->AllocSendBuffers(KxSessionSingleClient::kSendBufferSize), 0u);
    ASSERT_EQ(session_->AllocReceiveBuffer(KxSessionSingleClient::kReceiveBufferSize), 0u);
    ASSERT_TRUE(peer_.Command("listen 0", 0).empty());
    ASSERT_EQ(session_->Call(found_->Get(0)), 0u);
    ASSERT_EQ(peer_.ReadLine(30000), "session");
    ASSERT_TRUE(session_->WaitOpenDone(30000));
    ASSERT_EQ(session_->GetStatus(), kx_session_status::kOpen);
  }

  // One record on the packet layer each way, as the binding of the call's key needs them.
  void PacketToPeer(const Bytes& record) {
    const Bytes got = Sent([&] {
      QtlDcb* block = nullptr;
      BYTE* buffer = session_->GetBuffer(&block, static_cast<WORD>(record.size()), 0);
      if (!buffer) return DWORD{1};
      std::copy(record.begin(), record.end(), buffer);
      return session_->Send(buffer, static_cast<WORD>(record.size()), block, true, false);
    });
    EXPECT_EQ(got, record);
  }
  void PacketFromPeer(const Bytes& record) {
    handler_.ClearReceived();
    ASSERT_EQ(session_->KxSession::Receive(nullptr, 0), 0u);
    ASSERT_EQ(peer_.Command("psend " + Hex(record)), "psend 0");
    ASSERT_TRUE(handler_.WaitReceived(record.size(), 10000));
    EXPECT_EQ(handler_.Received(), record);
  }

  // Keys the session with the peer (the wanted encryption set at Open) and stacks the
  // streams on both ends; the peer then writes back whatever reaches it.
  void Key() {
    session_->SetDispatchClass(1);
    ASSERT_EQ(session_->SetupStreamCrypt(nullptr), 0);
    const DWORD handle = session_->GetKeyHandle();
    ASSERT_GE(handle, 256u);
    Bytes dispatch(35, 0);
    dispatch[0] = 1;
    dispatch[1] = 6;
    ASSERT_NO_FATAL_FAILURE(PacketToPeer(dispatch));
    ASSERT_NO_FATAL_FAILURE(PacketFromPeer(dispatch));
    const std::string answer = peer_.Command("khandle " + std::to_string(handle));
    ASSERT_EQ(answer.rfind("khandle ", 0), 0u) << answer;
    const DWORD far = static_cast<DWORD>(std::strtoul(answer.c_str() + 8, nullptr, 10));
    ASSERT_GE(far, 256u) << answer;
    ASSERT_NO_FATAL_FAILURE(PacketToPeer(HelloRecord(far)));
    ASSERT_NO_FATAL_FAILURE(PacketFromPeer(HelloRecord(handle)));
    ASSERT_EQ(peer_.Command("streams"), "streams 0");
    session_->SetReceiveMode(1);
    session_->SetSendMode(1);
    session_->SetupStreams(false);
    ASSERT_EQ(session_->GetLastStreamError(), 0);
    ASSERT_NE(session_->GetActiveSend(), session_->GetCallHandle());
    handler_.ClearReceived();
    handler_.rearm.store(true);
    ASSERT_EQ(session_->KxSession::Receive(nullptr, 0), 0u);
  }

  // What one sender call put on the line (the appended zero included); `rc` gets its
  // result. Only for calls that send: the peer waits 10 s for a record that never comes.
  Bytes Sent(const std::function<DWORD()>& send, DWORD* rc = nullptr) {
    EXPECT_TRUE(peer_.Command("precv", 0).empty());
    const DWORD result = send();
    if (rc) *rc = result;
    const std::string line = peer_.ReadLine(15000);
    EXPECT_EQ(line.rfind("precv ", 0), 0u) << line;
    if (line.rfind("precv ", 0) != 0) return {};
    return HexBytes(line.substr(6));
  }

  // Nothing went out since the last record read: a marker sent now is the next record.
  void ExpectNothingSent() {
    const Bytes marker = Sent([&] {
      QtlDcb* block = nullptr;
      WORD usable = 0;
      BYTE* buffer = session_->GetCommandBuffer(&block, &usable);
      if (!buffer) return DWORD{1};
      buffer[0] = 0x7E;
      return KxSS_AppendNullAndSend(session_, buffer, 1, block);
    });
    EXPECT_EQ(marker, (Bytes{0x7E, 0x00})) << "a refused login sent something before the marker";
  }

  LineClientHandler handler_;
  Session* session_ = nullptr;
  DebugText trace_;
};

}  // namespace pgr::session_test
