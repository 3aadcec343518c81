// The Guest application object against the test Host: a phonebook entry handed to
// NewSession reaches the Host over its communication profile, with the application's own
// key exchange and settings, and asks for the session kind its encryption choice gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "host_process.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_handler.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/phonebook_entry_engine.h"
#include "password_listener.h"
#include "shared_script.h"
#include "support/test_env.h"
#include "support/test_proxy.h"
#include "trace_capture.h"
#include "support/test_wait.h"

namespace pgr::e2e {
namespace {

using pgr::test::WaitUntil;

// The Guest application with its settings in a folder of the test's own. Until the event
// handling of the application is in place, the test plays its part for a line that opened
// (the session on it) and a session that ended (its removal).
class ProfileGuest : public KxAppGuest {
 public:
  explicit ProfileGuest(std::string folder) : folder_(std::move(folder)) {}
  ~ProfileGuest() override { ClearLists(); }

  bool GetDataFolder(KxString* folder) override {
    folder->SetUtf8(folder_.c_str());
    return true;
  }
  KxGuiCallback* CreateLoginListener() override { return &listener_; }
  void OnSessionCreated(KxSessionSingleClientRc* session, std::int32_t, const KxString*,
                        const KxString*) override {
    created_.store(session);
  }

  bool ProcessEventI(KxEvent* event) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(event->code);
      if (event->code == kx_event::kStatusReport || event->code == kx_event::kProgressReport) {
        reports_.push_back(event->param2);
      }
    }
    Kx* object = event->Param4Object();
    switch (event->code) {
      case kx_event::kConnectionOpened:
        if (auto* line = dynamic_cast<KxConnectionLineTcp*>(object);
            line && line->GetKind() == 2 && line->GetOwnerEntry() != nullptr) {
          auto* entry = static_cast<KxEnginePhonebookEntry*>(line->GetOwnerEntry());
          line->SetOwnerEntry(nullptr);
          NewSessionOnConnection(entry, static_cast<std::int32_t>(line->GetSessionType()), line, 1);
        }
        delete event;
        return true;
      case kx_event::kSessionEnded:
        if (auto* session = dynamic_cast<KxSession*>(object)) {
          ended_.store(true);
          RemoveSession(session, true);
        }
        delete event;
        return true;
      default:
        return KxAppGuest::ProcessEventI(event);
    }
  }

  std::vector<std::uint32_t> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  std::vector<std::uint32_t> Reports() {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
  }
  bool Reported(std::uint32_t number) {
    const auto reports = Reports();
    return std::find(reports.begin(), reports.end(), number) != reports.end();
  }
  pgr::e2e::PasswordListener& listener() { return listener_; }
  std::atomic<KxSessionSingleClientRc*> created_{nullptr};
  std::atomic<bool> ended_{false};

 private:
  std::string folder_;
  pgr::e2e::PasswordListener listener_{kTestPassword};
  std::mutex lock_;
  std::vector<std::uint32_t> events_;
  std::vector<std::uint32_t> reports_;
};

std::string SettingsFolder(const char* name) {
  const auto folder = pgr::test::TestHome() / (std::string("guest-app-") + name);
  std::filesystem::create_directories(folder);
  KxXmlConfigKovraGuest document;
  EXPECT_EQ(document.CreateDefault(), 0u);
  EXPECT_EQ(document.WriteFile((folder / "guest.xml").string().c_str(), 0), 0u);
  return folder.string();
}

KxEnginePhonebookEntry* Entry(const char* profile, const std::string& address,
                              std::int32_t encryption = kx_pb::kEnCompatible) {
  auto* entry = new KxEnginePhonebookEntry();
  entry->SetProfile(KxString(profile, true));
  entry->SetAddress(KxString(address.c_str(), true));
  entry->SetPreferredEncryption(encryption);
  return entry;
}

class GuestAppProfiles : public ::testing::Test {
 protected:
  void SetUp() override { QelRegisterModules(); }
  void TearDown() override {
    if (app_) {
      app_->Close(true);
      app_->WaitExecEnded(20000);
      if (HasFailure()) {
        // The transcript read so far: a test may have finished the Host already.
        ADD_FAILURE() << "transcript:\n" << host_.Transcript() << "events " << Join(app_->Events())
                      << "\ntrace:\n" << trace_.Text();
      }
      app_.reset();
    }
  }

  void StartGuest(const char* name) {
    app_ = std::make_unique<ProfileGuest>(SettingsFolder(name));
    app_->SetMyName("GUEST");
    // The station as the other end-to-end tests open it, before the application's open
    // (which then keeps it).
    {
      ASSERT_EQ(qtl_.SetMyName("GUEST", 0, false), 0u);
      ASSERT_EQ(qtl_.Open(0, false, 0, 16, 32, 16, 8, 0), 0u);
      app_->SetQtl(&qtl_);
      ASSERT_EQ(qtl_.OpenProtocols(0), 0u);
    }
    ASSERT_EQ(app_->Open(), 0u);
    QelSetMinAlgChoice(kQelAlgNone);
    ASSERT_EQ(app_->ExecThread(), 0u);
  }

  static std::string Header() {
    return "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nsecret @pw " + std::string(kTestPassword) + "\n";
  }

  TraceCapture trace_;
  KxQtl qtl_;
  pgr_testhost::HostProcess host_;
  std::unique_ptr<ProfileGuest> app_;
};

// A TCP profile: the line to the entry's address, the session on it once the line is up,
// and the dispatch of a session type 6 (the compatible level asks for encryption).
TEST_F(GuestAppProfiles, TcpProfileReachesTheHost) {
  std::string first;
  ASSERT_TRUE(host_.Start(Header() + "expect dispatch code=1 type=6\nact hangup\n", &first)) << first;
  ASSERT_NO_FATAL_FAILURE(StartGuest("tcp"));
  const std::string address = "127.0.0.1:" + std::to_string(host_.port());
  EXPECT_EQ(app_->NewSession(Entry("LAN (TCP)", address), kx_pb::kStypeRc), 0u);
  ASSERT_TRUE(WaitUntil([&] { return app_->created_.load() != nullptr; }, std::chrono::seconds(20)))
      << "no session on the line; events " << Join(app_->Events());
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect dispatch: matched code=1, type=6")) << host_.Transcript();
  EXPECT_TRUE(WaitUntil([&] { return app_->ended_.load(); }, std::chrono::seconds(20)));
}

// The HTTP profile: the line runs as an HTTP tunnel straight to the Host.
TEST_F(GuestAppProfiles, HttpProfileReachesTheHost) {
  std::string first;
  ASSERT_TRUE(host_.Start(Header() + "expect dispatch code=1 type=6\nact hangup\n", &first)) << first;
  ASSERT_NO_FATAL_FAILURE(StartGuest("http"));
  unsetenv("http_proxy");
  const std::string address = "127.0.0.1:" + std::to_string(host_.port());
  EXPECT_EQ(app_->NewSession(Entry("HTTP", address), kx_pb::kStypeRc), 0u);
  EXPECT_TRUE(trace_.Has("isHttp=1 useProxy=1")) << "the line was not opened as an HTTP tunnel";
  ASSERT_TRUE(WaitUntil([&] { return app_->created_.load() != nullptr; }, std::chrono::seconds(20)))
      << "no session on the line; events " << Join(app_->Events());
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect dispatch: matched code=1, type=6")) << host_.Transcript();
}

// The HTTP profile through a proxy that refuses CONNECT: the tunnel's requests pass
// through the proxy to the Host.
TEST_F(GuestAppProfiles, HttpProfileReachesTheHostThroughAProxy) {
  if (!pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "no tinyproxy here";
  std::string first, error;
  ASSERT_TRUE(host_.Start(Header() + "expect dispatch code=1 type=6\nact hangup\n", &first)) << first;
  pgr::test::TinyProxy proxy;
  ASSERT_TRUE(proxy.Start(false, pgr::test::TestHome().string(), &error)) << error;
  // The line finds its proxy as the system names it: the environment.
  setenv("http_proxy", ("http://" + proxy.Address()).c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  ASSERT_NO_FATAL_FAILURE(StartGuest("proxy"));
  const std::string address = "127.0.0.1:" + std::to_string(host_.port());
  EXPECT_EQ(app_->NewSession(Entry("HTTP", address), kx_pb::kStypeRc), 0u);
  ASSERT_TRUE(WaitUntil([&] { return app_->created_.load() != nullptr; }, std::chrono::seconds(20)))
      << "no session on the line; events " << Join(app_->Events());
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  EXPECT_TRUE(host_.Has("expect dispatch: matched code=1, type=6")) << host_.Transcript();
  EXPECT_NE(proxy.Log().find("/qtw/"), std::string::npos) << proxy.Log();
  unsetenv("http_proxy");
}

// An older Host that offers only the plain mode (version 5): an entry that asks for an
// encrypting level is refused before any login, with its own status.
TEST_F(GuestAppProfiles, APlainHostIsRefusedForAnEncryptingEntry) {
  std::string first;
  ASSERT_TRUE(host_.Start(Header() + "expect dispatch code=1 type=6\nsend dispatch answer=1 version=5\n"
                                     "expect hangup\n", &first)) << first;
  ASSERT_NO_FATAL_FAILURE(StartGuest("refused"));
  const std::string address = "127.0.0.1:" + std::to_string(host_.port());
  EXPECT_EQ(app_->NewSession(Entry("LAN (TCP)", address, kx_pb::kEnHigh), kx_pb::kStypeRc), 0u);
  EXPECT_TRUE(WaitUntil([&] { return app_->Reported(kx_client_status::kHostOffersNoEncryption); },
                        std::chrono::seconds(20)))
      << "reports " << Join(app_->Reports());
  EXPECT_TRUE(WaitUntil([&] { return app_->ended_.load(); }, std::chrono::seconds(20)));
  EXPECT_EQ(app_->listener().Asked(), 0);
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
}

}  // namespace
}  // namespace pgr::e2e
