#pragma once
// Sessions on a real line for the tests and the session peer program: a session that
// places its own call or listens, and a handler that records what reaches it and, when
// asked, writes everything it receives back (from a thread of its own: a handler must not
// wait for a send buffer on the transport's thread, which completes the sends).

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/InteropConstants.h"
#include "lib/base/os_lock.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/session/session_object.h"
#include "station.h"

namespace pgr::session_test {

inline std::string Hex(const std::vector<BYTE>& bytes) {
  std::string text;
  char two[3];
  for (BYTE b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    text += two;
  }
  return text;
}

// The record a Guest opens its conversation with: dispatch to the Host (1), the session
// type, no name.
inline std::vector<BYTE> DispatchRecord(WORD sessionType) {
  std::vector<BYTE> d(35, 0);
  d[0] = 1;
  d[1] = static_cast<BYTE>(sessionType);
  d[2] = static_cast<BYTE>(sessionType >> 8);
  return d;
}

// The record that binds a call to its key: the key handle after a fixed mark, then the
// start value, naming the key as its reader knows it.
inline std::vector<BYTE> HelloRecord(DWORD handle) {
  std::vector<BYTE> h(32, 0);
  h[6] = h[7] = 0xFF;
  for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<BYTE>(handle >> (8 * i));
  std::copy(std::begin(pgr::interop::kStartValue), std::end(pgr::interop::kStartValue), h.begin() + 12);
  return h;
}

inline std::vector<BYTE> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = static_cast<BYTE>(gen());
  return v;
}

class LineSession : public KxSession {
 public:
  using KxSession::KxSession;

  // Places the call from `own` to `peer` on net 1 (the call block is the first send
  // block: its buffer stays taken until the call completes).
  DWORD Call(const std::string& own, const std::string& peer) {
    SwapStatusInRange(kx_session_status::kCreated, kx_session_status::kCreated, kx_session_status::kOpening);
    if (!WaitFree(freeSend1_, 10000)) return 1;
    OsWaitTimeout(openDone_, 0);  // created signalled: armed for this attempt
    QtlDcb* b = dcbSend1_;
    std::memset(b->work, 0, sizeof b->work);
    b->command = kQtlCmdCall;
    const QtlName ownName = pgr_test_line::Station::Name(own);
    const QtlName peerName = pgr_test_line::Station::Name(peer);
    std::memcpy(b->name, ownName.b, sizeof b->name);
    std::memcpy(b->remoteName, peerName.b, sizeof b->remoteName);
    b->length = 1;
    b->postRoutine = KxSessionPostRoutine;
    SetCallPlaced(true);
    return IssueCommand(b, 0);
  }

  // Listens on the auxiliary block, which no send path uses.
  DWORD Listen() {
    SwapStatusInRange(kx_session_status::kCreated, kx_session_status::kCreated, kx_session_status::kOpening);
    OsWaitTimeout(openDone_, 0);
    QtlDcb* b = dcbAux_;
    std::memset(b->work, 0, sizeof b->work);
    b->command = kQtlCmdListen;
    b->postRoutine = KxSessionPostRoutine;
    return IssueCommand(b, 0);
  }

  using KxSession::WaitFree;
  // Plays the transport: a block it holds (255) or gave back with `code`.
  void SetBlockCode(int which, BYTE code) {
    QtlDcb* b = which == 1 ? dcbSend1_ : which == 2 ? dcbSend2_ : which == 3 ? dcbAux_ : dcbRecv_;
    b->retCode = code;
  }
};

class RecordingSessionHandler : public KxHandlerSession {
 public:
  ~RecordingSessionHandler() override { StopEcho(); }

  std::int32_t OnOpenOk(KxSession* session) override {
    Note("open");
    if (!receiving_) {
      session->ResolveLineData();
      return 0;
    }
    return KxHandlerSession::OnOpenOk(session);
  }
  std::int32_t OnOpenError(KxSession* session, std::uint32_t code) override {
    Note("open-error " + std::to_string(code));
    return KxHandlerSession::OnOpenError(session, code);
  }
  std::int32_t OnSendOk(KxSession*) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++sendsOk_;
    changed_.notify_all();
    return 0;
  }
  std::int32_t OnSendError(KxSession*, std::uint32_t code) override {
    Note("send-error " + std::to_string(code));
    return 0;
  }
  std::int32_t OnReceiveOk(KxSession* session) override {
    const BYTE* data = session->GetReceiveBuffer();
    const WORD length = session->GetReceivedLength();
    {
      std::lock_guard<std::mutex> hold(lock_);
      received_.insert(received_.end(), data, data + length);
      records_.emplace_back(data, data + length);
      if (echo_) echoQueue_.emplace_back(data, data + length);
      changed_.notify_all();
    }
    if (!receiving_) return 0;
    return KxHandlerSession::OnReceiveOk(session);
  }
  std::int32_t OnReceiveError(KxSession* session, std::uint32_t code) override {
    Note("receive-error " + std::to_string(code));
    return KxHandlerSession::OnReceiveError(session, code);
  }

  // Whether each completed receive issues the next one.
  void SetReceiving(bool on) { receiving_ = on; }

  // Writes back whatever arrives, in pieces of at most the session's packet.
  void StartEcho(KxSession* session) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      echo_ = true;
      stop_ = false;
    }
    echoThread_ = std::thread([this, session] {
      std::unique_lock<std::mutex> hold(lock_);
      for (;;) {
        changed_.wait(hold, [&] { return stop_ || !echoQueue_.empty(); });
        if (stop_) return;
        std::vector<BYTE> chunk = std::move(echoQueue_.front());
        echoQueue_.pop_front();
        hold.unlock();
        std::size_t at = 0;
        while (at < chunk.size()) {
          const WORD n = static_cast<WORD>(std::min<std::size_t>(chunk.size() - at, session->GetMaxPacket()));
          QtlDcb* block = nullptr;
          BYTE* buffer = session->GetBuffer(&block, n, 0);
          if (!buffer) break;
          std::memcpy(buffer, chunk.data() + at, n);
          if (session->Send(buffer, n, block, true, false) != 0) break;
          at += n;
        }
        hold.lock();
      }
    });
  }
  void StopEcho() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
      changed_.notify_all();
    }
    if (echoThread_.joinable()) echoThread_.join();
  }

  std::vector<BYTE> Received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }
  std::vector<std::vector<BYTE>> Records() {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
  }
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> hold(lock_);
    return notes_;
  }
  int SendsOk() {
    std::lock_guard<std::mutex> hold(lock_);
    return sendsOk_;
  }
  // Waits until at least `bytes` arrived; false after `ms`.
  bool WaitReceived(std::size_t bytes, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return received_.size() >= bytes; });
  }
  bool WaitRecords(std::size_t count, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return records_.size() >= count; });
  }
  bool WaitNote(const std::string& prefix, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      return std::any_of(notes_.begin(), notes_.end(),
                         [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
    });
  }
  void TakeRecords() {
    std::lock_guard<std::mutex> hold(lock_);
    records_.clear();
    received_.clear();
  }

 private:
  void Note(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    notes_.push_back(text);
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<BYTE> received_;
  std::vector<std::vector<BYTE>> records_;
  std::vector<std::string> notes_;
  std::deque<std::vector<BYTE>> echoQueue_;
  std::thread echoThread_;
  bool echo_ = false;
  bool stop_ = false;
  bool receiving_ = true;
  int sendsOk_ = 0;
};

}  // namespace pgr::session_test
