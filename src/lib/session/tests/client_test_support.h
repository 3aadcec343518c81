#pragma once
// The client session's tests: a client session whose transport, name search and close
// sleeps are played by the test, a handler that records the login requests it gets, and a
// fixture that runs both against the test application, feeding the handler Host records on
// the exec thread as the transport would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_ini.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/station.h"
#include "lib/session/tests/support/codec_test_support.h"
#include "lib/session/tests/support/temp_ini.h"
#include "session_trace.h"
#include "support/test_wait.h"
#include "test_app.h"

namespace pgr::session_test {



using codec_test::Bytes;

class TestClientSession : public KxSessionSingleClient {
 public:
  using KxSessionSingleClient::KxSessionSingleClient;

  struct Search {
    DWORD kind;
    std::string name;
    bool exact;
    DWORD count, ticks, answers, names;
  };

  // ---- the transport's part ----
  DWORD ReceiveRaw(void* buffer, DWORD length) override {
    std::lock_guard<std::mutex> hold(lock_);
    receives.push_back({buffer, length});
    return receiveResult;
  }
  KxStationList* SearchHost(DWORD kind, const char* name, bool exact, DWORD count, DWORD ticks,
                            DWORD answers, DWORD names) override {
    // An address search names the address's four bytes.
    const std::string text = name == nullptr ? std::string()
                             : kind == 2 && exact ? std::string(name, 4)
                                                  : std::string(name);
    const Search search{kind, text, exact, count, ticks, answers, names};
    {
      std::lock_guard<std::mutex> hold(lock_);
      searches.push_back(search);
    }
    return answer ? answer(search) : nullptr;
  }
  DWORD PlaceCall(const KxStation* station) override {
    std::lock_guard<std::mutex> hold(lock_);
    calls.push_back(station->GetNameText());
    return 0;
  }
  void CloseSleep(DWORD milliseconds) override {
    std::lock_guard<std::mutex> hold(lock_);
    sleeps.push_back(milliseconds);
  }
  DWORD GuestInitFlagA() override { return flagA; }
  DWORD GuestInitFlagB() override { return flagB; }
  bool ProcessEventI(KxEvent* event) override {
    if (event != nullptr) {
      std::lock_guard<std::mutex> hold(lock_);
      events.push_back(event->code);
      if (event->code == kx_client_event::kSspiToken && event->data != nullptr) {
        const auto* bytes = static_cast<const BYTE*>(event->data);
        sspiTokens.emplace_back(bytes, bytes + event->param1);
      }
    }
    return KxSessionSingleClient::ProcessEventI(event);
  }

  // ---- what the test sets ----
  // The received data, as a receive completion leaves it.
  void Put(const Bytes& bytes) {
    ASSERT_LE(bytes.size(), recvSize_);
    std::copy(bytes.begin(), bytes.end(), recvBuffer_);
    receivedLength_ = static_cast<WORD>(bytes.size());
  }
  void PutFrameLength(WORD length) {
    frameLength_[0] = static_cast<BYTE>(length);
    frameLength_[1] = static_cast<BYTE>(length >> 8);
  }
  void SetReceiveModeRaw(DWORD mode) { recvMode_ = mode; }
  void SetDisconnectReceived(bool on) { disconnectReceived_.store(on); }
  using KxSessionSingleClient::frameLength_;

  std::vector<Search> Searches() {
    std::lock_guard<std::mutex> hold(lock_);
    return searches;
  }
  std::vector<DWORD> Sleeps() {
    std::lock_guard<std::mutex> hold(lock_);
    return sleeps;
  }
  std::vector<std::uint32_t> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events;
  }
  bool HasEvent(std::uint32_t code) {
    const auto all = Events();
    return std::find(all.begin(), all.end(), code) != all.end();
  }

  struct Rx {
    void* buffer;
    DWORD length;
  };
  std::mutex lock_;
  std::vector<Rx> receives;
  DWORD receiveResult = 0;
  std::vector<Search> searches;
  std::function<KxStationList*(const Search&)> answer;
  std::vector<std::string> calls;
  std::vector<DWORD> sleeps;
  std::vector<std::uint32_t> events;
  std::vector<Bytes> sspiTokens;
  DWORD flagA = 0;
  DWORD flagB = 0;
};

// Records every login request (kind and reason) and answers with `take`.
class TestClientHandler : public KxHandlerSessionClient {
 public:
  DWORD OnLoginPassword(KxSessionSingleClient*, DWORD reason) override { return Note("password", reason); }
  DWORD OnLoginNimbaraAccessControl(KxSessionSingleClient*, DWORD reason) override {
    return Note("nac", reason);
  }
  DWORD OnLoginPelgar(KxSessionSingleClient*, DWORD reason) override { return Note("guestid", reason); }
  DWORD OnLoginWindows(KxSessionSingleClient*, DWORD reason) override { return Note("windows", reason); }
  DWORD OnLoginLdap(KxSessionSingleClient*, DWORD reason) override { return Note("ldap", reason); }
  DWORD OnLoginRsa(KxSessionSingleClient*, DWORD reason, DWORD shadow) override {
    return Note("rsa", reason, " " + std::to_string(shadow));
  }
  DWORD OnEnterRsaPincode(KxSessionSingleClient*, DWORD reason, DWORD mode, const WCHAR* pin,
                          DWORD minLength, DWORD maxLength, bool nonNumeric) override {
    char text[64] = {};
    KxWideToText(pin, text, sizeof text);
    char tail[128];
    std::snprintf(tail, sizeof tail, " mode %u pin '%s' %u-%u %d", static_cast<unsigned>(mode), text,
                  static_cast<unsigned>(minLength), static_cast<unsigned>(maxLength), nonNumeric ? 1 : 0);
    return Note("pin", reason, tail);
  }
  DWORD OnNameSearch(KxSessionSingleClient*, bool searching) override {
    Note(searching ? "search>" : "search<", 0);
    return 0;
  }
  DWORD OnClearedToGo(KxSessionSingleClient* session) override {
    Note("cleared", 0);
    return KxHandlerSessionClient::OnClearedToGo(session);
  }

  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  std::string Last() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_.empty() ? std::string() : requests_.back();
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.clear();
  }
  void SetRsaNext() { rsaNext_ = true; }

  DWORD take = 0;

 private:
  DWORD Note(const char* kind, DWORD reason, const std::string& tail = {}) {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(std::string(kind) + " " + std::to_string(reason) + tail);
    return take;
  }
  std::mutex lock_;
  std::vector<std::string> requests_;
};

// A task that runs a function on the exec thread.
class FunctionTask : public KxTask {
 public:
  explicit FunctionTask(std::function<void()> function) : function_(std::move(function)) {}
  void Run() override { function_(); }
  void Done() override {}

 private:
  std::function<void()> function_;
};

// The login kinds a Host offers: bits of its feature list (guest id, confirm, password), of
// the extended list (Windows, directory) and of the third (access control).
inline constexpr std::uint32_t kGuestId = 1u << 0;
inline constexpr std::uint32_t kConfirm = 1u << 10;
inline constexpr std::uint32_t kPassword = 1u << 11;
inline constexpr std::uint32_t kWindows = 1u << 6;
inline constexpr std::uint32_t kDirectory = 1u << 20;
inline constexpr std::uint32_t kDirectory2 = 1u << 21;
inline constexpr std::uint32_t kAccessControl = 1u << 3;

// The Host's init info with the given lists; a fixed 34-byte mask of distinct bytes.
inline HostInitInfo InitInfoWith(std::uint32_t featureList, std::uint32_t featureListEx = 0,
                                 std::uint32_t featureListEx3 = 0) {
  HostInitInfo info;
  info.interfaceVersion = 6;
  info.hostVersion = 0x1200;
  info.buildNumber = 2026274;
  info.maxPacket = 4096;
  info.featureList = featureList | FL_EXTENDED_FEATURE_LIST;
  info.featureListEx = featureListEx | FLMX_VAR_INIT_INFO | FLMX_EXT2_FEATURE_LIST;
  info.featureListEx2 = 1u << 31;
  info.featureListEx3 = featureListEx3;
  for (std::size_t i = 0; i < info.loginMask.size(); ++i) {
    info.loginMask[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  const char computer[] = "HOSTPC";
  std::memcpy(info.computerName.data(), computer, sizeof computer);
  KxMakeTransportName(info.hostName.data(), "HOST7", 0);
  return info;
}

// The fixture: the test application's loop, a client session (status 5, login phase) and
// its recording handler. Records are fed on the exec thread, then the queue is settled.
class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_.Clear();
    app_ = std::make_unique<TestApp>();
    handler_ = new TestClientHandler;
    app_->StartLoop();
    before_ = KxSetDebugSink(&trace_);
    app_->GetTraceSink()->second.store(&trace_);
    session_ = new TestClientSession(nullptr, handler_);
    ASSERT_EQ(session_->AllocReceiveBuffer(KxSessionSingleClient::kReceiveBufferSize), 0u);
    session_->SetSelfRearmsReceive(true);
    session_->SetCloseDrainLimit(500);
    session_->SetDefaultDomain(u"");
    session_->SetStatusTo(kx_session_status::kDispatchAnswered);
  }

  void TearDown() override {
    Settle();
    // A close the test started ends first; what is left is closed here.
    if (session_->HasEvent(kx_client_event::kClose)) {
      // The close thread's last touch of the session is its closed event: once that has
      // been delivered, the session may go.
      session_->WaitClosed(10000);
      pgr::test::WaitUntil([&] { return session_->HasEvent(kx_client_event::kClosed); },
                           std::chrono::seconds(5), std::chrono::milliseconds(2));
    }
    Settle();
    app_->StopLoop();
    app_->GetTraceSink()->second.store(nullptr);
    KxSetDebugSink(before_);
    session_->SwapStatusInRange(-0x7fffffff, 0x7fffffff, kx_session_status::kClosed);
    delete session_;
    session_ = nullptr;
    delete handler_;
    handler_ = nullptr;
    app_.reset();
  }
  // A fresh application, handler and session (for one case of a table).
  void Reset() {
    TearDown();
    SetUp();
  }

  // Runs `function` on the exec thread and waits for it.
  void OnExec(std::function<void()> function) {
    FunctionTask task(std::move(function));
    ASSERT_EQ(app_->RunTaskSync(&task), 0u);
  }
  // Everything posted so far, and what it posted in turn, has been delivered.
  void Settle() {
    for (int i = 0; i < 6; ++i) app_->Drain();
  }
  // The bytes arrive as one receive: the handler reads them.
  void Feed(const Bytes& bytes) {
    OnExec([&] {
      session_->Put(bytes);
      handler_->OnReceiveOk(session_);
    });
    Settle();
  }
  void FeedInitInfo(const HostInitInfo& info) {
    Bytes record = codec_test::PeerInitInfo(info);
    record.push_back(0);
    Feed(record);
  }

  std::vector<TestApp::Report> ReportsOf(std::uint32_t number) {
    std::vector<TestApp::Report> found;
    for (const auto& report : app_->Reports()) {
      if (report.number == number) found.push_back(report);
    }
    return found;
  }
  bool Reported(std::uint32_t number, std::uint32_t kind) {
    for (const auto& report : ReportsOf(number)) {
      if (report.kind == kind) return true;
    }
    return false;
  }
  // The session was asked to close (event 11008) and its close ran.
  bool Closed() {
    return session_->HasEvent(kx_client_event::kClose) && session_->WaitClosed(10000);
  }
  std::size_t AppEventCount(std::uint32_t code) {
    const auto events = app_->Events();
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), code));
  }

  std::unique_ptr<TestApp> app_;
  DebugTrace trace_;
  KxDebugSink* before_ = nullptr;
  TestClientHandler* handler_ = nullptr;
  TestClientSession* session_ = nullptr;
};

}  // namespace pgr::session_test
