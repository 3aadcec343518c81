// Windows shared with later instances: a second process finds the shared window by class,
// posts and sends to it, WM_COPYDATA carrying its bytes; refusals and a gone window.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "platform/ui/message.h"
#include "platform/ui/remote_window.h"
#include "platform/ui/tests/instance_peer/instance_peer_protocol.h"
#include "platform/ui/tests/message_test_window.h"
#include "platform/ui/window.h"
#include "support/line_reader.h"
#include "support/test_env.h"
#include "support/test_wait.h"

extern char** environ;

namespace pgr::ui {
namespace {

constexpr int kPeerLineTimeoutMs = 30000;
constexpr DWORD kPeerExitTimeout = 30000;

// The instance peer as a child process: its output read one line at a time.
class InstancePeer {
 public:
  InstancePeer() = default;
  ~InstancePeer() {
    if (pid_ > 0) {
      if (in_ >= 0) close(in_);
      in_ = -1;
      if (!WaitExit(10000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  InstancePeer(const InstancePeer&) = delete;
  InstancePeer& operator=(const InstancePeer&) = delete;

  bool Start(std::vector<std::string> args) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    args.insert(args.begin(), PGR_UI_INSTANCE_PEER);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // The next line, or "" when none came in time. Waits with poll: the GUI thread of this
  // process has nothing to serve while the peer only prints.
  std::string ReadLine(int timeoutMs = kPeerLineTimeoutMs) { return pgr::test::ReadLineFrom(out_, &pending_, timeoutMs); }

  // Waits for the peer to end while this thread keeps serving what is sent to its windows
  // (the layer's wait on a pipe is not to be had, so the wait is a loop of pumps and
  // short sys waits on an event that never comes; every pass serves the sends queued).
  bool WaitExitServing(DWORD timeoutMs, int* status = nullptr) {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      int s = 0;
      if (waitpid(pid_, &s, WNOHANG) == pid_) {
        ended = true;
        pid_ = -1;
        if (status) *status = s;
        break;
      }
      PumpMessages();
      WaitForSingleObject(never, 5);
    }
    CloseHandle(never);
    PumpMessages();
    return ended;
  }

  bool WaitExit(DWORD timeoutMs, int* status = nullptr) {
    return WaitExitServing(timeoutMs, status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

std::string UniqueClass(const char* what) {
  return std::string("PgrShared") + what + std::to_string(getpid());
}

std::u16string WideOf(const std::string& text) { return std::u16string(text.begin(), text.end()); }


// The hand-over block of a second instance: a 32-bit zero, the count and ten slots of 255
// UTF-16 units, here with one argument.
std::vector<BYTE> HandOverBlock(const std::u16string& argument) {
  std::vector<BYTE> block(5108, 0);
  block[4] = 1;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    block[8 + 2 * i] = static_cast<BYTE>(argument[i] & 0xFF);
    block[8 + 2 * i + 1] = static_cast<BYTE>(argument[i] >> 8);
  }
  return block;
}

TEST(RemoteWindow, LaterInstanceFindsPostsAndSendsToTheSharedWindow) {
  const std::string cls = UniqueClass("Serve");
  InstancePeer peer;
  ASSERT_TRUE(peer.Start({"serve", cls}));
  ASSERT_EQ(peer.ReadLine(), "ready");

  const HWND remote = FindWindowW(WideOf(cls).c_str(), nullptr);
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(IsRemoteWindowHandle(remote));
  EXPECT_FALSE(IsWindow(remote));
  // Found without case, as classes match; the same class gives the same handle.
  std::string upper = cls;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(FindWindowW(WideOf(upper).c_str(), nullptr), remote);
  // A window name is only matched in this process.
  EXPECT_EQ(FindWindowW(WideOf(cls).c_str(), u"peer"), nullptr);

  ASSERT_TRUE(PostMessageW(remote, 0xB00, 0, 0)) << GetLastError();
  EXPECT_EQ(peer.ReadLine(), "msg B00 0 0 posted");

  const std::vector<BYTE> block = HandOverBlock(u"/A:192.168.1.10");
  COPYDATASTRUCT copy{0, static_cast<DWORD>(block.size()), const_cast<BYTE*>(block.data())};
  const LRESULT answer = SendMessageW(remote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  EXPECT_EQ(answer, pgr_instance_peer::CopyHash(block.data(), block.size()));
  EXPECT_EQ(peer.ReadLine(),
            "copydata 0 0 5108 " + std::to_string(pgr_instance_peer::CopyHash(block.data(), 5108)));

  // A user message crosses with its numbers; the answer comes back sign-extended.
  EXPECT_EQ(SendMessageW(remote, WM_USER + 5, 7, -10), -3);
  EXPECT_EQ(peer.ReadLine(), "msg 405 7 -10 sent");
  DWORD_PTR timed = 0;
  EXPECT_EQ(SendMessageTimeoutW(remote, WM_USER + 6, 40, 2, SMTO_NORMAL, 30000, &timed), 1);
  EXPECT_EQ(timed, 42u);
  EXPECT_EQ(peer.ReadLine(), "msg 406 40 2 sent");

  // Messages whose parameters are pointers, or that Windows keeps within a process, stay.
  struct Refusal {
    const char* what;
    UINT message;
    bool post;
    DWORD error;
  };
  const Refusal refusals[] = {
      {"send WM_SETTEXT", 0x000C, false, ERROR_NOT_SUPPORTED},
      {"post WM_TIMER", 0x0113, true, ERROR_NOT_SUPPORTED},
      {"send WM_USER - 1", WM_USER - 1, false, ERROR_NOT_SUPPORTED},
      {"send above 0xFFFF", 0x10000, false, ERROR_NOT_SUPPORTED},
      {"post WM_COPYDATA", WM_COPYDATA, true, ERROR_MESSAGE_SYNC_ONLY},
  };
  for (const Refusal& r : refusals) {
    SetLastError(0);
    if (r.post) {
      EXPECT_FALSE(PostMessageW(remote, r.message, 0, 0)) << r.what;
    } else {
      EXPECT_EQ(SendMessageW(remote, r.message, 0, 0), 0) << r.what;
    }
    EXPECT_EQ(GetLastError(), r.error) << r.what;
  }
  SetLastError(0);
  EXPECT_EQ(SendMessageW(remote, WM_COPYDATA, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // WM_CLOSE crosses and ends the peer; its window is gone for the handle afterwards.
  ASSERT_TRUE(PostMessageW(remote, WM_CLOSE, 0, 0));
  EXPECT_EQ(peer.ReadLine(), "close");
  int status = -1;
  ASSERT_TRUE(peer.WaitExit(kPeerExitTimeout, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(remote, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageW(remote, 0xB00, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(FindWindowW(WideOf(cls).c_str(), nullptr), nullptr);
}

struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  ULONG_PTR copyId;
  std::vector<BYTE> bytes;
  DWORD thread;
};

TEST(RemoteWindow, SharedWindowGetsAnotherProcesssMessagesOnItsGuiThread) {
  const std::string cls = UniqueClass("Own");
  test::TestWindow window(WideOf(cls));
  ASSERT_NE(window.hwnd(), nullptr);
  std::vector<Received> received;
  window.OnMessage([&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m == WM_COPYDATA) {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(l);
      const auto* data = static_cast<const BYTE*>(copy->lpData);
      received.push_back({m, w, l, copy->dwData, std::vector<BYTE>(data, data + copy->cbData),
                          GetCurrentThreadId()});
      return pgr_instance_peer::CopyHash(data, copy->cbData);
    }
    if (m >= WM_USER) {
      received.push_back({m, w, l, 0, {}, GetCurrentThreadId()});
      return 5;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(ShareWindowWithOtherInstances(window.hwnd())) << GetLastError();
  EXPECT_TRUE(ShareWindowWithOtherInstances(window.hwnd()));
  // This process's own shared class is never a remote window to itself.
  EXPECT_EQ(FindWindowW(WideOf(cls).c_str(), nullptr), window.hwnd());
  EXPECT_EQ(FindWindowW(WideOf(cls).c_str(), u"another title"), nullptr);

  InstancePeer peer;
  ASSERT_TRUE(peer.Start({"find", cls, "post:0xB00", "copydata:5108", "send:0x401:3:4"}));
  ASSERT_TRUE(peer.WaitExitServing(kPeerExitTimeout));
  EXPECT_EQ(peer.ReadLine(), "found 1 1 0");
  EXPECT_EQ(peer.ReadLine(), "post 1 0");
  const std::vector<BYTE> expected = pgr_instance_peer::PatternBlock(5108);
  EXPECT_EQ(
      peer.ReadLine(),
      "copydata " + std::to_string(pgr_instance_peer::CopyHash(expected.data(), 5108)) + " 0");
  EXPECT_EQ(peer.ReadLine(), "send 1 5 0");

  // The post is delivered from this queue, whenever the GUI thread gets to it; the order
  // against the sends is not fixed.
  ASSERT_EQ(received.size(), 3u);
  const auto of = [&](UINT message) {
    for (const Received& r : received) {
      if (r.message == message) return r;
    }
    return Received{0, 0, 0, 0, {}, 0};
  };
  const Received copy = of(WM_COPYDATA);
  EXPECT_EQ(copy.message, WM_COPYDATA);
  EXPECT_EQ(copy.wParam, 0u);  // the sender's window means nothing here
  EXPECT_EQ(copy.copyId, 0u);
  EXPECT_EQ(copy.bytes, expected);
  const Received user = of(WM_USER + 1);
  EXPECT_EQ(user.wParam, 3u);
  EXPECT_EQ(user.lParam, 4);
  const Received posted = of(0xB00);
  EXPECT_EQ(posted.message, 0xB00u);
  EXPECT_EQ(posted.wParam, 0u);
  EXPECT_EQ(posted.lParam, 0);
  for (const Received& r : received) EXPECT_EQ(r.thread, GetCurrentThreadId());
}

TEST(RemoteWindow, OneClassIsSharedOnceAndOnlyLiveTopLevelWindowsAre) {
  const std::string cls = UniqueClass("Once");
  test::TestWindow first(WideOf(cls));
  test::TestWindow second(WideOf(cls));
  ASSERT_TRUE(ShareWindowWithOtherInstances(first.hwnd()));
  SetLastError(0);
  EXPECT_FALSE(ShareWindowWithOtherInstances(second.hwnd()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  HWND child = CreateWindowExW(0, WideOf(cls).c_str(), u"child", WS_CHILD, 0, 0, 10, 10,
                               first.hwnd(), nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(ShareWindowWithOtherInstances(child));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(ShareWindowWithOtherInstances(nullptr));

  // Destroying the shared window ends the sharing: the class is free for another.
  DestroyWindow(first.hwnd());
  EXPECT_TRUE(ShareWindowWithOtherInstances(second.hwnd())) << GetLastError();
}

// A handler that waits (with the layer's wait, as a modal step does) does not hold up a
// message that another process sends meanwhile: each send is served on its own thread.
TEST(RemoteWindow, SlowSendDoesNotHoldUpAnotherProcesssSend) {
  const std::string cls = UniqueClass("Slow");
  test::TestWindow window(WideOf(cls));
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  InstancePeer slow, quick;
  bool quickStarted = false;
  window.OnMessage([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER + 1) {
      // The second process starts only once the first one's send is being handled.
      quickStarted = quick.Start({"find", cls, "send:0x402:0:0:30000"});
      return WaitForSingleObject(second, kPeerExitTimeout) == WAIT_OBJECT_0 ? 1 : 0;
    }
    if (m == WM_USER + 2) {
      SetEvent(second);
      return 2;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(ShareWindowWithOtherInstances(window.hwnd()));
  ASSERT_TRUE(slow.Start({"find", cls, "send:0x401:0:0:30000"}));
  ASSERT_TRUE(slow.WaitExitServing(kPeerExitTimeout));
  ASSERT_TRUE(quickStarted);
  ASSERT_TRUE(quick.WaitExitServing(kPeerExitTimeout));
  EXPECT_EQ(slow.ReadLine(), "found 1 1 0");
  EXPECT_EQ(slow.ReadLine(), "send 1 1 0");
  EXPECT_EQ(quick.ReadLine(), "found 1 1 0");
  EXPECT_EQ(quick.ReadLine(), "send 1 2 0");
  CloseHandle(second);
}

TEST(RemoteWindow, SenderStopsWaitingWhenTheOtherSideDoesNotAnswer) {
  const std::string cls = UniqueClass("Stall");
  test::TestWindow window(WideOf(cls));
  InstancePeer peer;
  std::string found, outcome;
  window.OnMessage([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER + 1) return std::nullopt;
    // This window answers only once the sender has said that it gave up.
    found = peer.ReadLine();
    outcome = peer.ReadLine();
    return 1;
  });
  ASSERT_TRUE(ShareWindowWithOtherInstances(window.hwnd()));
  ASSERT_TRUE(peer.Start({"find", cls, "send:0x401:0:0:100"}));
  ASSERT_TRUE(peer.WaitExitServing(kPeerExitTimeout));
  EXPECT_EQ(found, "found 1 1 0");
  EXPECT_EQ(outcome, "send 0 0 " + std::to_string(ERROR_TIMEOUT));
}

// The block reader and writer agree on every message that crosses, whatever its values.
TEST(RemoteWindowBlock, WriterAndReaderRoundTrip) {
  std::mt19937_64 random(20261229);
  const UINT messages[] = {0x0000, 0x0010, WM_COPYDATA, WM_USER, 0xB00, 0xC123, 0xFFFF};
  for (int round = 0; round < 500; ++round) {
    const UINT message = messages[random() % std::size(messages)];
    const auto wParam = static_cast<WPARAM>(random());
    const auto lParam = static_cast<LPARAM>(random());
    std::vector<BYTE> bytes(random() % 6000);
    for (BYTE& b : bytes) b = static_cast<BYTE>(random());
    COPYDATASTRUCT copy{static_cast<ULONG_PTR>(random()), static_cast<DWORD>(bytes.size()),
                        bytes.empty() ? nullptr : bytes.data()};
    std::vector<BYTE> block;
    ASSERT_TRUE(detail::EncodeRemoteMessage(
        message, wParam, message == WM_COPYDATA ? reinterpret_cast<LPARAM>(&copy) : lParam,
        &block));
    detail::RemoteMessage back;
    ASSERT_TRUE(detail::DecodeRemoteMessage(message, block.data(), block.size(), &back));
    EXPECT_EQ(back.message, message);
    if (message == WM_COPYDATA) {
      EXPECT_EQ(back.wParam, 0u);
      EXPECT_EQ(back.copyId, copy.dwData);
      EXPECT_EQ(back.copyData, bytes);
    } else {
      EXPECT_EQ(back.wParam, wParam);
      EXPECT_EQ(back.lParam, lParam);
    }
    // One byte more or less is never read as the same message.
    std::vector<BYTE> longer = block;
    longer.push_back(0);
    EXPECT_FALSE(detail::DecodeRemoteMessage(message, longer.data(), longer.size(), &back));
    EXPECT_FALSE(detail::DecodeRemoteMessage(message, block.data(), block.size() - 1, &back));
  }
}

}  // namespace
}  // namespace pgr::ui
