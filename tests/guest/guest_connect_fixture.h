#pragma once
// The Guest program's main window with the engine control itself, as the installed program
// runs them, beside test Hosts started as processes of their own: a test asks the main
// window to connect (as a pane or the command line will) and then acts as the user on the
// windows that come up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"
#include "products/winnt/guest/shell/tests/control_library.h"
#include "support/test_env.h"
#include "support/test_proxy.h"
#include "support/test_threads.h"

#include <QApplication>

namespace guest_connect {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline std::u16string U16(const char* text) {
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

inline KxString Utf8Text(const std::string& text) {
  KxString out;
  out.SetUtf8(text.c_str());
  return out;
}

// A window's text.
inline std::u16string WindowTextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

// The first shown top-level window whose caption `matches`, or null.
inline HWND ShownTopLevelWindow(const std::function<bool(const std::u16string&)>& matches) {
  struct Search {
    const std::function<bool(const std::u16string&)>* matches;
    HWND found = nullptr;
  } search{&matches};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (!IsWindowVisible(window) || !(*s->matches)(WindowTextOf(window))) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The program's main frame, noting the control events it handles in their order.
class RecordingMainFrame : public CMainFrame {
 public:
  std::vector<std::string> events;

  void OnConnectPost(CISabrel* w, BOOL ok) override {
    events.push_back(std::string("OnConnectPost ") + (ok ? "1" : "0"));
    CMainFrame::OnConnectPost(w, ok);
  }
  void OnClosePost(CISabrel* w, BOOL ok) override {
    events.push_back("OnClosePost");
    CMainFrame::OnClosePost(w, ok);
  }
  void OnBeginSessionPost(CISabrel* w, LONG type, BOOL ok) override {
    events.push_back("OnBeginSessionPost " + std::to_string(type) + (ok ? " 1" : " 0"));
    CMainFrame::OnBeginSessionPost(w, type, ok);
  }
  bool OnEndSessionPost(CISabrel* w, LONG type) override {
    events.push_back("OnEndSessionPost " + std::to_string(type));
    return CMainFrame::OnEndSessionPost(w, type);
  }
  void OnSessionStarted(CISabrel* w, LONG type) override {
    events.push_back("OnSessionStarted " + std::to_string(type));
    CMainFrame::OnSessionStarted(w, type);
  }
  void OnConnectionLost(CISabrel* w) override {
    events.push_back("OnConnectionLost");
    CMainFrame::OnConnectionLost(w);
  }
  void OnEndedByHost(CISabrel* w) override {
    events.push_back("OnEndedByHost");
    CMainFrame::OnEndedByHost(w);
  }
  bool OnLoginPassword(CISabrel* w, LONG reason, LONG flags, LONG length, LONG id,
                       CString message) override {
    events.push_back("OnLoginPassword " + std::to_string(reason));
    return CMainFrame::OnLoginPassword(w, reason, flags, length, id, message);
  }
  void OnLoginFailed(CISabrel* w, LONG reason) override {
    events.push_back("OnLoginFailed " + std::to_string(reason));
    CMainFrame::OnLoginFailed(w, reason);
  }
  void OnAccessConfirmed(CISabrel* w, BOOL allowed) override {
    events.push_back(std::string("OnAccessConfirmed ") + (allowed ? "1" : "0"));
    CMainFrame::OnAccessConfirmed(w, allowed);
  }
  // With the text the wait window is given: "OnInfoMsg 2002 Connection ... is calling ...".
  void OnInfoMsg(CISabrel* w, LONG number, CString text) override {
    events.push_back("OnInfoMsg " + std::to_string(number) + " " + text.ToUtf8());
    CMainFrame::OnInfoMsg(w, number, text);
  }
  // The events noted that are among `names`, in their order.
  std::vector<std::string> EventsAmong(const std::vector<std::string>& names) const {
    std::vector<std::string> picked;
    for (const std::string& e : events)
      for (const std::string& n : names)
        if (e.rfind(n, 0) == 0) {
          picked.push_back(e);
          break;
        }
    return picked;
  }
};

class GuestConnectTest : public ::testing::Test {
 protected:
  static HRESULT CallControl(const char* name) {
    return guest_test::CallLibraryExport(SABREL_LIBRARY, name);
  }
  static void SetUpTestSuite() { ASSERT_EQ(CallControl("DllRegisterServer"), S_OK); }
  static void TearDownTestSuite() { CallControl("DllUnregisterServer"); }
  static void NoInstanceWait(DWORD) {}

  void SetUp() override {
    guest_test::StartEnglishResources(guest_res::RegisterGuestResources());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    app_ = std::make_unique<CPgrGuestApp>();
    app_->SetRegistryKey(u"Pelgar");
    CMainFrame::SetInstanceWaitForTesting(&NoInstanceWait);
    folder_ = pgr::test::TestHome() /
              ("connect-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "shared");
    setenv("PGR_SHARED_CONFIG_DIR", (folder_ / "shared").c_str(), 1);
    frame_ = new RecordingMainFrame;
    ASSERT_TRUE(frame_->LoadFrame(100, WS_OVERLAPPEDWINDOW));
    ASSERT_TRUE(Pump([&] { return frame_->IsStartupComplete(); }, 60s)) << "the control never opened";
    ASSERT_EQ(frame_->GetControlOpenResult(), 0);
  }

  void TearDown() override {
    if (frame_ != nullptr) {
      // The user closes the main window; the close gate ends what is still open.
      if (frame_->GetSafeHwnd() != nullptr) {
        const HWND window = frame_->GetSafeHwnd();
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        Pump([&] { return !IsWindow(window); }, 60s);
        if (IsWindow(window)) frame_->DestroyWindow();
      }
      delete frame_;
      frame_ = nullptr;
    }
    pgr::ui::PumpMessages();
    CMainFrame::SetInstanceWaitForTesting(nullptr);
    unsetenv("PGR_SHARED_CONFIG_DIR");
    app_.reset();
    CoFreeUnusedLibraries();
    while (pgr::com::ComInitializeCount() > 0) CoUninitialize();
  }

  // Runs the GUI thread's messages until `done`.
  static bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pgr::ui::PumpMessages();
      QApplication::processEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  // A TCP profile of the guest configuration that reaches `port` on this machine.
  void AddTcpProfile(const char* name, int port) {
    KxXmlConfigKovraGuest* config = frame_->GetGuestConfig();
    ASSERT_NE(config, nullptr);
    KxXmlTagInstance* tcp = KxGuestAddProfile(config, Utf8Text(name), kKxGuestTagTcp);
    ASSERT_NE(tcp, nullptr);
    KxXmlSetNumberCreate(tcp, kKxGuestProfileEnable, 1);
    KxXmlSetNumberCreate(tcp, kKxGuestUseDefaultPorts, 0);
    KxXmlSetNumberCreate(tcp, kKxGuestSendPort, port);
  }

  // A phonebook entry file for the Host at `address` over `profile`, with the login given.
  std::string WriteEntry(const std::string& name, const std::string& address, const char* profile,
                         const std::u16string& user = u"", const std::u16string& password = u"",
                         const std::u16string& domain = u"") {
    PhonebookEntry entry;
    const std::string path = (folder_ / (name + ".rzp")).string();
    entry.Load(path.c_str(), nullptr, false);
    entry.SetAddress(Utf8Text(address));
    entry.SetDescription(Utf8Text(name));
    entry.SetProfileName(Utf8Text(profile));
    if (!user.empty() || !password.empty()) {
      KxPasswordString secret(password.c_str());
      entry.SetLogin(KxString(user.c_str()), secret, KxString(domain.c_str()), false);
    }
    EXPECT_TRUE(entry.Save(path.c_str(), false));
    return path;
  }

  // The process's threads but Qt's D-Bus connection thread, which Qt starts for good once a
  // window of ours takes the focus on a desktop with a session bus, and the idle workers of
  // Qt's global pool, which Qt starts for windows shown beside a visible main window and
  // ends itself after half a minute of rest.
  static int ThreadCount() {
    int count = 0;
    pgr::test::VisitThreads([&](const char*, const std::string& name) {
      if (name != "QDBusConnection" && name != "Thread (pooled)") ++count;
      return false;
    });
    return count;
  }
  // Nothing of a connection is left: no record, no remote-control window, and the threads
  // are back to `threads`.
  ::testing::AssertionResult NothingLeft(int threads) {
    if (!frame_->Connections().empty()) {
      return ::testing::AssertionFailure() << frame_->Connections().size() << " records left";
    }
    if (FindWindowW(kRemoteControlWindowClass, nullptr) != nullptr) {
      return ::testing::AssertionFailure() << "a remote-control window is left";
    }
    if (!Pump([&] { return ThreadCount() <= threads; }, 20s)) {
      return ::testing::AssertionFailure() << ThreadCount() << " threads, " << threads << " before";
    }
    return ::testing::AssertionSuccess();
  }

  // What the first connection's window waits for, for a failure's message.
  std::string DescribeWindow() const {
    CFrmRemoteControl* window = RemoteFrame();
    if (window == nullptr) return "no remote-control window";
    std::string text = "window: waiting for the first screen " + std::to_string(window->m_waitingFirstScreen) +
                       ", hidden until the session " + std::to_string(window->m_hiddenUntilSession) +
                       ", session flags " + std::to_string(window->m_sessionFlags) + ", Host " +
                       std::to_string(window->m_hostWidth) + "x" + std::to_string(window->m_hostHeight) +
                       ", state " + std::to_string(window->m_windowState) + ", visible " +
                       std::to_string(window->IsWindowVisible() ? 1 : 0);
    if (!frame_->Connections().empty()) text += ", open kinds " + std::to_string(frame_->Connections()[0]->openKinds);
    return text;
  }

  // Whether the first connection's remote-control window is up and shown.
  bool RemoteFrameShown() const {
    CFrmRemoteControl* window = RemoteFrame();
    return window != nullptr && window->IsWindowVisible();
  }

  // The remote-control window of the first connection, null while there is none.
  CFrmRemoteControl* RemoteFrame(std::size_t index = 0) const {
    auto& list = frame_->Connections();
    if (index >= list.size()) return nullptr;
    return dynamic_cast<CFrmRemoteControl*>(list[index]->remoteFrame);
  }

  std::unique_ptr<CPgrGuestApp> app_;
  RecordingMainFrame* frame_ = nullptr;
  fs::path folder_;
};

}  // namespace guest_connect
