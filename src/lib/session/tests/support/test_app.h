#pragma once
// A test application object and recording helpers: every event the application handles is
// recorded (code and thread), and the test can make posts fail.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/session/app_object.h"
#include "lib/session/connection.h"
#include "lib/session/engine_events.h"
#include "lib/session/gateway.h"
#include "lib/session/handler_bases.h"
#include "lib/session/session.h"
#include "lib/session/webconnect.h"

namespace pgr::session_test {

class TestApp : public KxApp {
 public:
  // Ends the loop, and leaves the lists empty: the objects in them belong to the test, and
  // the base's destructor closes whatever is still listed.
  ~TestApp() override {
    StopLoop();
    ClearLists();
    for (KxWebconnect* webconnect : GetWebconnects()) RemoveWebconnect(webconnect, false);
  }

  DWORD Open() override {
    SetStatus(kx_app_status::kOpening);
    return 0;
  }

  bool ProcessEventI(KxEvent* event) override {
    {
      std::lock_guard<std::mutex> hold(recordLock_);
      events_.push_back(event->code);
      details_.push_back({event->code, event->param1, event->param4, event->object});
      if ((event->code == kx_event::kStatusReport || event->code == kx_event::kProgressReport) &&
          event->data != nullptr) {
        reports_.push_back({event->param1, event->param2,
                            std::u16string(static_cast<const char16_t*>(event->data))});
      }
    }
    return KxApp::ProcessEventI(event);
  }

  std::int32_t OnNameNotice(const WCHAR* name, const std::uint8_t* record,
                            std::uint32_t kind) override {
    std::lock_guard<std::mutex> hold(recordLock_);
    names_.push_back({name ? std::u16string(name) : u"(null)", record, kind});
    return 0;
  }

  // Shorter bounds for the close's waits, in rounds of 100 ms.
  void SetCloseWaits(DWORD sessionRounds, DWORD connectionRounds) {
    sessionWaitRounds_ = sessionRounds;
    connectionWaitRounds_ = connectionRounds;
  }

  struct Report {
    std::uint32_t kind;
    std::uint32_t number;
    std::u16string text;
  };
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> hold(recordLock_);
    return reports_;
  }
  struct Name {
    std::u16string name;
    const std::uint8_t* record;
    std::uint32_t kind;
  };
  std::vector<Name> Names() {
    std::lock_guard<std::mutex> hold(recordLock_);
    return names_;
  }
  // Runs an empty task synchronously: everything posted before has been delivered then.
  bool Drain() {
    struct Nothing : KxTask {
      void Run() override {}
      void Done() override {}
    } nothing;
    return RunTaskSync(&nothing) == 0;
  }

  DWORD PostEvent(KxEvent* event) override {
    if (refusePosts.load()) {
      delete event;
      return 1;
    }
    return KxApp::PostEvent(event);
  }

  // Opens and starts the loop on its own thread.
  void StartLoop() {
    Open();
    ExecThread();
  }
  // Ends a running loop (a close that needs no lists) and waits for it, bounded.
  void StopLoop() {
    if (!IsExecRunning()) return;
    refusePosts.store(false);
    if (GetStatus() < kx_app_status::kClosed) {
      KxApp::PostEvent(KxEvent::NewArgs(this, kx_event::kAppClosed));
    }
    WaitExecEnded(10000);
  }

  struct Detail {
    std::uint32_t code;
    std::uint32_t param1;
    std::uintptr_t param4;
    Kx* object;
  };
  std::vector<Detail> Details() {
    std::lock_guard<std::mutex> hold(recordLock_);
    return details_;
  }

  std::vector<std::uint32_t> Events() {
    std::lock_guard<std::mutex> hold(recordLock_);
    return events_;
  }

  std::atomic<bool> refusePosts{false};

 private:
  std::mutex recordLock_;
  std::vector<std::uint32_t> events_;
  std::vector<Detail> details_;
  std::vector<Report> reports_;
  std::vector<Name> names_;
};

// A log of calls, shared by the fakes below; any thread may write it.
class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  bool Has(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& c : calls_) {
      if (c == call) return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// A connection with a peer (or without), whose close is the base's unless told to hang.
class FakeConnection : public KxConnection {
 public:
  FakeConnection(KxHandlerConnection* handler, CallLog* log, std::atomic<int>* deaths = nullptr)
      : KxConnection(handler), log_(log), deaths_(deaths) {}
  ~FakeConnection() override {
    if (deaths_) ++*deaths_;
  }
  bool HasNoPeer() override { return noPeer; }
  bool HasPeer() override { return !noPeer; }
  DWORD Disconnect() override {
    log_->Add("Disconnect");
    return KxConnection::Disconnect();
  }
  DWORD Close(bool post) override {
    // The flag is read first: a test may end the object as soon as the call is logged.
    if (neverEnds) {  // a transport that never answers
      log_->Add(post ? "Close(post)" : "Close");
      return 0;
    }
    log_->Add(post ? "Close(post)" : "Close");
    return KxConnection::Close(post);
  }
  bool noPeer = false;
  bool neverEnds = false;

 private:
  CallLog* log_;
  std::atomic<int>* deaths_;
};

class FakeSession : public KxSession {
 public:
  FakeSession(KxHandlerSession* handler, KxConnection* connection, CallLog* log,
              std::atomic<int>* deaths = nullptr)
      : KxSession(handler, connection), log_(log), deaths_(deaths) {}
  ~FakeSession() override {
    if (deaths_) ++*deaths_;
  }
  DWORD Close(bool post) override {
    if (neverEnds) {
      log_->Add(post ? "Session.Close(post)" : "Session.Close");
      return 0;
    }
    log_->Add(post ? "Session.Close(post)" : "Session.Close");
    return KxSession::Close(post);
  }
  DWORD Receive(void* buffer, DWORD length) override {
    log_->Add(buffer == nullptr && length == 0 ? "Receive" : "Receive(buffer)");
    return 0;
  }
  void ResolveLineData() override { log_->Add("ResolveLineData"); }
  bool neverEnds = false;

 private:
  CallLog* log_;
  std::atomic<int>* deaths_;
};

// Handlers that count their deaths; the defaults do the rest.
class CountedHandlerConnection : public KxHandlerConnection {
 public:
  explicit CountedHandlerConnection(std::atomic<int>* deaths) : deaths_(deaths) {}
  ~CountedHandlerConnection() override { ++*deaths_; }

 private:
  std::atomic<int>* deaths_;
};

class CountedHandlerSession : public KxHandlerSession {
 public:
  explicit CountedHandlerSession(std::atomic<int>* deaths) : deaths_(deaths) {}
  ~CountedHandlerSession() override { ++*deaths_; }

 private:
  std::atomic<int>* deaths_;
};

class FakeGateway : public KxGateway {
 public:
  explicit FakeGateway(CallLog* log, std::atomic<int>* deaths = nullptr)
      : log_(log), deaths_(deaths) {}
  ~FakeGateway() override {
    if (deaths_) ++*deaths_;
  }
  DWORD Close() override {
    log_->Add("Gateway.Close");
    return 0;
  }
  Kx* GetSessionClient() override { return client; }
  KxSession* GetClientSession() override { return clientSession; }
  Kx* client = nullptr;
  KxSession* clientSession = nullptr;

 private:
  CallLog* log_;
  std::atomic<int>* deaths_;
};

class FakeWebconnect : public KxWebconnect {
 public:
  explicit FakeWebconnect(CallLog* log, std::atomic<int>* deaths = nullptr)
      : log_(log), deaths_(deaths) {}
  ~FakeWebconnect() override {
    if (deaths_) ++*deaths_;
  }
  DWORD Close() override {
    log_->Add("Webconnect.Close");
    return 0;
  }
  void OnNegotiationTimeout() override { log_->Add("Webconnect.Timeout"); }

 private:
  CallLog* log_;
  std::atomic<int>* deaths_;
};

// An engine object that counts its deaths.
class CountedKx : public Kx {
 public:
  explicit CountedKx(std::atomic<int>* deaths) : deaths_(deaths) {}
  ~CountedKx() override { ++*deaths_; }

 private:
  std::atomic<int>* deaths_;
};

// A task that runs a callable and counts how often Run and Done ran; Done does not delete
// it (tests keep it on their stack).
template <typename F>
class FnTask : public KxTask {
 public:
  explicit FnTask(F f) : f_(f) {}
  void Run() override {
    ++runs;
    f_();
  }
  void Done() override { ++dones; }
  std::atomic<int> runs{0};
  std::atomic<int> dones{0};

 private:
  F f_;
};
template <typename F>
FnTask<F> MakeTask(F f) {
  return FnTask<F>(f);
}

}  // namespace pgr::session_test
