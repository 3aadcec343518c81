#include "lib/kx/kx_single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kx_fake_desktop.h"
#include "lib/kx/kx_testing.h"
#include "lib/kx/tests/kx_test_timeouts.h"
#include "platform/sys/folders.h"
#include "platform/sys/process.h"
#include "platform/sys/single_instance.h"
#include "platform/sys/sync.h"
#include "support/test_wait_hook.h"

namespace fs = std::filesystem;

namespace {

using kx_test::FakeDesktop;
using kx_test::FakeWindow;
using kx_test::InstalledDesktop;

TEST(SingleInstance, FirstInstanceKeepsTheLockLaterOnesSeeIt) {
  HANDLE mine = nullptr;
  ASSERT_FALSE(IsAnotherInstanceRunning(&mine));
  ASSERT_NE(mine, nullptr);
  HANDLE other = reinterpret_cast<HANDLE>(1);
  EXPECT_TRUE(IsAnotherInstanceRunning(&other));
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(IsAnotherInstanceRunning(nullptr));
  CloseHandle(mine);
  EXPECT_FALSE(IsAnotherInstanceRunning(nullptr));  // a test only: nothing kept
  EXPECT_FALSE(IsAnotherInstanceRunning(&mine));
  CloseHandle(mine);
}

struct PollSettings {
  PollSettings(DWORD tries, DWORD pause) { KxSetInstancePollForTest(tries, pause); }
  ~PollSettings() { KxSetInstancePollForTest(0, 0); }
};

TEST(SingleInstance, AloneTheProgramLooksForNoWindow) {
  FakeDesktop desktop;
  InstalledDesktop installed(&desktop);
  HANDLE mine = nullptr;
  EXPECT_EQ(FindRunningInstanceWindow(&mine), nullptr);
  EXPECT_NE(mine, nullptr);
  EXPECT_EQ(desktop.finds, 0);
  CloseHandle(mine);
}

TEST(SingleInstance, LooksForTheRunningWindowUntilItAppearsOrTheTriesEnd) {
  HANDLE first = nullptr;
  ASSERT_FALSE(IsAnotherInstanceRunning(&first));
  PollSettings settings(5, 10);
  FakeDesktop desktop;
  InstalledDesktop installed(&desktop);

  desktop.finder = [](int n) { return n == 3 ? FakeWindow(44) : nullptr; };
  HANDLE mine = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(FindRunningInstanceWindow(&mine), FakeWindow(44));
  EXPECT_EQ(mine, nullptr);
  EXPECT_EQ(desktop.finds, 3);

  desktop.finds = 0;
  desktop.finder = nullptr;
  EXPECT_EQ(FindRunningInstanceWindow(&mine), nullptr);
  EXPECT_EQ(desktop.finds, 5);
  CloseHandle(first);
}

// The pauses between the looks are the layer's waits: a thread with a wait hook (the GUI
// thread) keeps serving what other threads send it.
using QueueHook = pgr::test::WorkQueueHook;

TEST(SingleInstance, PausesKeepServingTheWaitingThread) {
  HANDLE first = nullptr;
  ASSERT_FALSE(IsAnotherInstanceRunning(&first));
  PollSettings settings(100, 50);
  FakeDesktop desktop;
  InstalledDesktop installed(&desktop);
  QueueHook hook;
  pgr::sys::WaitHook* previous = pgr::sys::SetThreadWaitHook(&hook);
  pgr::sys::ThreadWaker* waker = pgr::sys::CurrentThreadWaker();
  const DWORD self = GetCurrentThreadId();
  std::atomic<DWORD> servedOn{0};
  std::thread other;

  desktop.finder = [&](int n) -> HWND {
    if (n == 1) {
      // Another thread sends work to this one while it pauses.
      other = std::thread([&] {
        hook.Queue([&] { servedOn.store(GetCurrentThreadId()); });
        pgr::sys::WakeWaitingThread(waker);
      });
      return nullptr;
    }
    return servedOn.load() == self ? FakeWindow(7) : nullptr;
  };
  HANDLE mine = nullptr;
  // The work is served during a pause; the look after it finds the window.
  EXPECT_EQ(FindRunningInstanceWindow(&mine), FakeWindow(7));
  other.join();
  EXPECT_EQ(servedOn.load(), self);
  pgr::sys::SetThreadWaitHook(previous);
  CloseHandle(first);
}

// The intended wiring: the window layer's desktop finds the main window of an instance
// in another process through the instance channel.
class ChannelDesktop : public FakeDesktop {
 public:
  HWND FindTopLevelWindow(const WCHAR* className) override {
    EXPECT_EQ(std::u16string(className), kGuestWindowClass);
    ++finds;
    return pgr::sys::IsInstanceListening(kGuestInstanceName) ? FakeWindow(99) : nullptr;
  }
};

// The running instance of FindsTheInstanceOfAnotherProcess: this test program started
// again with this test alone. In a normal run it has nothing to do.
TEST(GuestInstanceHelper, RunningInstance) {
  const char* runtime = std::getenv("PGR_TEST_GUEST_RUNTIME");
  if (!runtime) GTEST_SKIP() << "runs only as a helper process";
  pgr::sys::SetFolderOverride(pgr::sys::Folder::Runtime, runtime);
  HANDLE lock = nullptr;
  ASSERT_FALSE(IsAnotherInstanceRunning(&lock));
  ASSERT_NE(lock, nullptr);
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(pgr::sys::StartInstanceListener(
      lock, [quit](DWORD message, const std::vector<BYTE>&, pgr::sys::InstanceDelivery) {
        if (message == 1) SetEvent(quit);
        return 0;
      }));
  EXPECT_EQ(WaitForSingleObject(quit, kx_test::kFaultOnlyTimeout), WAIT_OBJECT_0);
  CloseHandle(lock);
  CloseHandle(quit);
}

TEST(SingleInstance, FindsTheInstanceOfAnotherProcess) {
  setenv("PGR_TEST_GUEST_RUNTIME", pgr::sys::ProductFolder(pgr::sys::Folder::Runtime).c_str(), 1);
  const std::u16string self = fs::read_symlink("/proc/self/exe").u16string();
  HANDLE running = pgr::sys::StartProcess(
      {self, u"--gtest_filter=GuestInstanceHelper.RunningInstance", u"--gtest_brief=1"});
  unsetenv("PGR_TEST_GUEST_RUNTIME");
  ASSERT_NE(running, nullptr);

  // Until it listens it may not hold the lock yet; asking for the lock here would take it.
  HANDLE pause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int i = 0; i < 1000 && !pgr::sys::IsInstanceListening(kGuestInstanceName); ++i) {
    WaitForSingleObject(pause, 10);
  }
  CloseHandle(pause);

  PollSettings settings(5, 20);
  ChannelDesktop desktop;
  InstalledDesktop installed(&desktop);
  HANDLE mine = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(FindRunningInstanceWindow(&mine), FakeWindow(99));
  EXPECT_EQ(mine, nullptr);

  EXPECT_TRUE(pgr::sys::PostToRunningInstance(kGuestInstanceName, 1, nullptr, 0,
                                              kx_test::kFaultOnlyTimeout));
  EXPECT_EQ(WaitForSingleObject(running, kx_test::kFaultOnlyTimeout), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(running, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(running);
}

}  // namespace
