/*
 * Checks how a running program keeps a second copy out and takes messages from it: by a lock under
 * a name, a listener attached to that lock, and a receiver advertised under a window class. A test
 * takes the lock or advertisement, gives it a callback, then sends or posts to the same name;
 * closing the handle ends both the claim and the listening. Inbox collects what the callback sees
 * and signals an event the test thread can wait on. Some tests stay in one process, others cross
 * into a forked child, a second run of the test program or another user's process.
 */
#include "platform/sys/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "platform/sys/process.h"
#include "platform/sys/sync.h"
#include "platform/sys/tests/sys_test_support.h"
#include "support/test_env.h"
#include "support/test_wait_hook.h"

namespace {

using pgr::sys::InstanceDelivery;

using pgr::sys_test::kFaultTimeout;

// Every test has a name of its own, so a lock left by a failing test cannot leak into
// the next.
std::u16string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::u16string name = u"Local\\EventPgr";
  for (const char* p = info->name(); *p; ++p) name += static_cast<char16_t>(*p);
  return name;
}

// Owns one handle. Reset clears h after closing it, so a test may close early and the destructor
// then does nothing; copies are forbidden because both would close the same handle.
struct Handle {
  explicit Handle(HANDLE handle = nullptr) : h(handle) {}
  ~Handle() { Reset(); }
  void Reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE h;
};

// What a receiver saw, and an event set after each delivery.
struct Inbox {
  std::mutex mutex;
  std::vector<std::pair<DWORD, std::string>> messages;
  std::vector<InstanceDelivery> kinds;
  // Auto-reset, so two quick deliveries may leave a single signal. Tests therefore loop on Count()
  // instead of counting signals.
  Handle arrived{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

  pgr::sys::InstanceReceiver Receiver(LONG result) {
    return [this, result](DWORD message, const std::vector<BYTE>& data, InstanceDelivery how) {
      {
        std::lock_guard lock(mutex);
        messages.emplace_back(message, std::string(data.begin(), data.end()));
        kinds.push_back(how);
      }
      // Set after the entry is stored and the mutex released, so a woken test finds the message
      // and can lock at once.
      SetEvent(arrived.h);
      return result;
    };
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
};

TEST(InstanceLock, OneHolderAtATimeWhateverThePrefix) {
  const std::u16string name = TestName();
  const std::u16string bare = name.substr(std::u16string(u"Local\\").size());
  Handle first(pgr::sys::CreateInstanceLock(name.c_str()));
  ASSERT_NE(first.h, nullptr) << GetLastError();
  // Success has to leave ERROR_SUCCESS behind, or a caller going by the last error would read one
  // from an earlier call.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // All three spellings stand for one lock. The holder asks for it again in its own process, so a
  // lock owned by the process as a whole, like a POSIX record lock, would not refuse it.
  for (const std::u16string& other : {name, u"Global\\" + bare, bare}) {
    SetLastError(0);
    EXPECT_EQ(pgr::sys::CreateInstanceLock(other.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  }
  first.Reset();
  Handle again(pgr::sys::CreateInstanceLock(name.c_str()));
  EXPECT_NE(again.h, nullptr);
}

TEST(InstanceLock, ProcessThatDiesReleasesTheLock) {
  const std::u16string name = TestName();
  // Tells the parent when the child has tried for the lock; a check made earlier could find it
  // free.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    const char result = pgr::sys::CreateInstanceLock(name.c_str()) ? 'y' : 'n';
    [[maybe_unused]] const ssize_t n = write(ready[1], &result, 1);
    for (;;) pause();  // holds the lock until killed
  }
  // With this copy of the write end closed, read returns 0 if the child dies before writing,
  // instead of waiting for ever.
  close(ready[1]);
  char result = 0;
  ASSERT_EQ(read(ready[0], &result, 1), 1);
  close(ready[0]);
  ASSERT_EQ(result, 'y');

  EXPECT_EQ(pgr::sys::CreateInstanceLock(name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  kill(child, SIGKILL);  // no clean-up runs: the lock must go with the process
  int status = 0;
  // After kill the child may still be ending; once waitpid returns, the kernel has closed whatever
  // it held open.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  Handle now(pgr::sys::CreateInstanceLock(name.c_str()));
  EXPECT_NE(now.h, nullptr) << GetLastError();
}

TEST(InstanceLock, ProgramsTheInstanceStartsDoNotKeepTheLock) {
  const std::u16string name = TestName();
  Handle lock(pgr::sys::CreateInstanceLock(name.c_str()));
  ASSERT_NE(lock.h, nullptr);
  // Outlives the next check by far, so anything of the lock it had inherited would still keep the
  // name taken.
  Handle child(pgr::sys::StartProcess({u"sleep", u"30"}));
  ASSERT_NE(child.h, nullptr);
  lock.Reset();
  Handle next(pgr::sys::CreateInstanceLock(name.c_str()));
  EXPECT_NE(next.h, nullptr);
  TerminateProcess(child.h, 0);
  WaitForSingleObject(child.h, kFaultTimeout);
}

TEST(InstanceLock, BadNamesAreRefused) {
  const std::u16string tooLong(201, u'n');
  // A low surrogate with no high one before it, which has no valid UTF-8 form.
  const std::u16string lone(1, static_cast<char16_t>(0xDC00));
  const std::vector<std::pair<const char*, std::u16string>> cases = {
      {"empty", u""},          {"prefix only", u"Local\\"},   {"slash", u"a/b"},
      {"backslash", u"Local\\a\\b"}, {"dot dot", u"Local\\.."}, {"too long", tooLong},
      {"lone surrogate", lone},
  };
  for (const auto& [what, name] : cases) {
    SetLastError(0);
    EXPECT_EQ(pgr::sys::CreateInstanceLock(name.c_str()), nullptr) << what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << what;
  }
  EXPECT_EQ(pgr::sys::CreateInstanceLock(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // The longest name allowed: 200 characters pass, the 201 of tooLong do not.
  Handle longest(pgr::sys::CreateInstanceLock(std::u16string(200, u'n').c_str()));
  EXPECT_NE(longest.h, nullptr);
}

TEST(InstanceChannel, SentAndPostedMessagesReachTheReceiver) {
  const std::u16string name = TestName();
  Handle lock(pgr::sys::CreateInstanceLock(name.c_str()));
  ASSERT_NE(lock.h, nullptr);
  // Holding the lock does not make the instance reachable; that takes a listener.
  EXPECT_FALSE(pgr::sys::IsInstanceListening(name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  Inbox inbox;
  ASSERT_TRUE(pgr::sys::StartInstanceListener(lock.h, inbox.Receiver(-5)));
  EXPECT_TRUE(pgr::sys::IsInstanceListening(name.c_str()));

  // Seven characters, a zero byte and three more make 11, so a block cut at its first zero would
  // show.
  const std::string block("/A:host\0/SR", 11);
  LONG result = 0;
  ASSERT_TRUE(pgr::sys::SendToRunningInstance(
      name.c_str(), 0x4A, block.data(), static_cast<DWORD>(block.size()), kFaultTimeout, &result))
      << GetLastError();
  EXPECT_EQ(result, -5);
  ASSERT_TRUE(pgr::sys::PostToRunningInstance(name.c_str(), 0xB00, nullptr, 0, kFaultTimeout));
  // A posted message is delivered after its acknowledgement.
  while (inbox.Count() < 2)
    ASSERT_EQ(WaitForSingleObject(inbox.arrived.h, kFaultTimeout), WAIT_OBJECT_0);

  // Held for the direct reads below. Count() locks the same mutex, which is not recursive, so it
  // must not be called from here on.
  std::lock_guard guard(inbox.mutex);
  ASSERT_EQ(inbox.messages.size(), 2u);
  EXPECT_EQ(inbox.messages[0], std::make_pair(DWORD{0x4A}, block));
  EXPECT_EQ(inbox.kinds[0], InstanceDelivery::Sent);
  EXPECT_EQ(inbox.messages[1], std::make_pair(DWORD{0xB00}, std::string()));
  EXPECT_EQ(inbox.kinds[1], InstanceDelivery::Posted);
}

TEST(InstanceChannel, ClosingTheLockEndsListening) {
  const std::u16string name = TestName();
  Handle lock(pgr::sys::CreateInstanceLock(name.c_str()));
  ASSERT_NE(lock.h, nullptr);
  Inbox inbox;
  ASSERT_TRUE(pgr::sys::StartInstanceListener(lock.h, inbox.Receiver(0)));
  EXPECT_FALSE(pgr::sys::StartInstanceListener(lock.h, inbox.Receiver(0)));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  lock.Reset();

  EXPECT_FALSE(pgr::sys::IsInstanceListening(name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(pgr::sys::PostToRunningInstance(name.c_str(), 1, nullptr, 0, kFaultTimeout));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(inbox.Count(), 0u);

  // Reset has left lock.h null, so this tries a null handle; the event below is a live handle of
  // the wrong kind.
  EXPECT_FALSE(pgr::sys::StartInstanceListener(lock.h, inbox.Receiver(0)));
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(pgr::sys::StartInstanceListener(event, inbox.Receiver(0)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

// The second process of LaterProcessHandsItsRequestOver: this test program started again
// with this test alone. In a normal run it has nothing to do.
TEST(InstanceHelper, SecondInstance) {
  const char* name = std::getenv("PGR_TEST_INSTANCE_NAME");
  const char* runtime = std::getenv("PGR_TEST_INSTANCE_RUNTIME");
  if (!name || !runtime) GTEST_SKIP() << "runs only as a helper process";
  // Has to come before the lock is tried, since the lock and the listener are found through the
  // runtime folder the first process uses.
  pgr::sys::SetFolderOverride(pgr::sys::Folder::Runtime, runtime);
  const std::u16string wide(name, name + std::strlen(name));  // ASCII
  // Finds the first instance running and hands over its arguments.
  ASSERT_EQ(pgr::sys::CreateInstanceLock(wide.c_str()), nullptr);
  ASSERT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  LONG result = 0;
  const char request[] = "/A:192.168.1.10";
  // sizeof counts the terminator, so one is taken off and exactly the 15 characters travel.
  ASSERT_TRUE(pgr::sys::SendToRunningInstance(wide.c_str(), 0x4A, request, sizeof request - 1,
                                              kFaultTimeout, &result));
  EXPECT_EQ(result, 77);
}

TEST(InstanceChannel, LaterProcessHandsItsRequestOver) {
  const std::u16string name = TestName();
  Handle lock(pgr::sys::CreateInstanceLock(name.c_str()));
  ASSERT_NE(lock.h, nullptr);
  Inbox inbox;
  ASSERT_TRUE(pgr::sys::StartInstanceListener(lock.h, inbox.Receiver(77)));

  const std::string narrowName(name.begin(), name.end());  // ASCII
  // The child inherits its environment from this process, so both variables must be set before it
  // starts. They go again right afterwards, or InstanceHelper would not skip when run in this
  // process.
  setenv("PGR_TEST_INSTANCE_NAME", narrowName.c_str(), 1);
  setenv("PGR_TEST_INSTANCE_RUNTIME",
         pgr::sys::ProductFolder(pgr::sys::Folder::Runtime).c_str(), 1);
  const std::u16string self = std::filesystem::read_symlink("/proc/self/exe").u16string();
  Handle second(pgr::sys::StartProcess(
      {self, u"--gtest_filter=InstanceHelper.SecondInstance", u"--gtest_brief=1"}));
  unsetenv("PGR_TEST_INSTANCE_NAME");
  unsetenv("PGR_TEST_INSTANCE_RUNTIME");
  ASSERT_NE(second.h, nullptr);
  ASSERT_EQ(WaitForSingleObject(second.h, kFaultTimeout), WAIT_OBJECT_0);
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeProcess(second.h, &code));
  // A skipped helper also exits with 0; the inbox check below proves that it did its part.
  EXPECT_EQ(code, 0u);

  std::lock_guard guard(inbox.mutex);
  ASSERT_EQ(inbox.messages.size(), 1u);
  EXPECT_EQ(inbox.messages[0].second, "/A:192.168.1.10");
}

TEST(InstanceChannel, AnotherUserCannotReachTheInstance) {
  const std::u16string name = TestName();
  Handle lock(pgr::sys::CreateInstanceLock(name.c_str()));
  ASSERT_NE(lock.h, nullptr);
  Inbox inbox;
  ASSERT_TRUE(pgr::sys::StartInstanceListener(lock.h, inbox.Receiver(1)));
  const int rc = pgr::test::RunAsUnprivileged([&] {
    return pgr::sys::PostToRunningInstance(name.c_str(), 1, "x", 1, kFaultTimeout) ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(inbox.Count(), 0u);
}

TEST(InstanceChannel, SenderStopsWaitingAfterItsTimeOut) {
  const std::u16string name = TestName();
  Handle lock(pgr::sys::CreateInstanceLock(name.c_str()));
  ASSERT_NE(lock.h, nullptr);
  Handle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(pgr::sys::StartInstanceListener(
      lock.h, [&](DWORD, const std::vector<BYTE>&, InstanceDelivery) -> LONG {
        // Holds the answer back until release is set, which happens only after the sender's 100 ms
        // have run out.
        WaitForSingleObject(release.h, kFaultTimeout);
        return 1;
      }));
  LONG result = 0;
  EXPECT_FALSE(pgr::sys::SendToRunningInstance(name.c_str(), 1, nullptr, 0, 100, &result));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  SetEvent(release.h);
}

TEST(InstanceChannel, OversizedOrMissingBlocksAreRefused) {
  const std::u16string name = TestName();
  // No instance exists under this name, so ERROR_INVALID_PARAMETER instead of ERROR_FILE_NOT_FOUND
  // shows that the block is checked before anyone is looked for.
  std::vector<BYTE> big(pgr::sys::kInstanceMessageLimit + 1);
  EXPECT_FALSE(pgr::sys::PostToRunningInstance(name.c_str(), 1, big.data(),
                                               static_cast<DWORD>(big.size()), kFaultTimeout));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(pgr::sys::PostToRunningInstance(name.c_str(), 1, nullptr, 4, kFaultTimeout));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(InstanceChannel, ReceiverMayCloseTheLockItListensOn) {
  const std::u16string name = TestName();
  // A bare handle, because the receiver closes it and a Handle would close it a second time.
  HANDLE lock = pgr::sys::CreateInstanceLock(name.c_str());
  ASSERT_NE(lock, nullptr);
  ASSERT_TRUE(pgr::sys::StartInstanceListener(
      lock, [lock](DWORD, const std::vector<BYTE>&, InstanceDelivery) -> LONG {
        // Closes the lock from inside a delivery. If closing waited for running deliveries, it
        // would wait for itself, and the sender would never get its answer.
        return CloseHandle(lock) ? 1 : 0;
      }));
  LONG result = 0;
  ASSERT_TRUE(pgr::sys::SendToRunningInstance(name.c_str(), 1, nullptr, 0, kFaultTimeout, &result));
  EXPECT_EQ(result, 1);
  Handle next(pgr::sys::CreateInstanceLock(name.c_str()));
  EXPECT_NE(next.h, nullptr);
}

// The receiver needs the sending thread's help before it can answer, as a window
// procedure that sends to the GUI thread while that thread waits in a send.
using QueueHook = pgr::test::WorkQueueHook;

TEST(InstanceChannel, WaitingSenderKeepsServingItsThread) {
  const std::u16string name = TestName();
  Handle lock(pgr::sys::CreateInstanceLock(name.c_str()));
  ASSERT_NE(lock.h, nullptr);
  QueueHook hook;
  // hook is local to this test, so the previous hook is put back at the end.
  pgr::sys::WaitHook* previous = pgr::sys::SetThreadWaitHook(&hook);
  pgr::sys::ThreadWaker* sender = pgr::sys::CurrentThreadWaker();
  const DWORD senderThread = GetCurrentThreadId();
  Handle served(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<DWORD> servedOn{0};

  ASSERT_TRUE(pgr::sys::StartInstanceListener(
      lock.h, [&](DWORD, const std::vector<BYTE>&, InstanceDelivery) -> LONG {
        // The work is queued before the wake, or the sender could wake to an empty queue. The
        // receiver then waits for that work, so a sender that only waits for its answer would hold
        // up both until the time-out.
        hook.Queue([&] {
          servedOn.store(GetCurrentThreadId());
          SetEvent(served.h);
        });
        pgr::sys::WakeWaitingThread(sender);
        return WaitForSingleObject(served.h, kFaultTimeout) == WAIT_OBJECT_0 ? 1 : 0;
      }));
  LONG result = 0;
  EXPECT_TRUE(pgr::sys::SendToRunningInstance(name.c_str(), 1, nullptr, 0, kFaultTimeout, &result));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(servedOn.load(), senderThread);
  pgr::sys::SetThreadWaitHook(previous);
}

}  // namespace

namespace {

// A socket bound where an advertisement's would be, by a process that then went away.
void LeaveStaleSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  // Closing leaves the socket file behind, and with no one bound to it a connection is refused.
  close(fd);
}

std::u16string TestClass() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::u16string name = u"PgrClass";
  for (const char* p = info->name(); *p; ++p) name += static_cast<char16_t>(*p);
  return name;
}

std::string EntryOf(const std::u16string& cls, const char* suffix) {
  std::string upper;
  // Subtracting 32 turns a to z into capitals and leaves the rest alone: class PgrClassX with
  // .sock gives PGRCLASSX.window.sock. This must match the name under which the library
  // advertises, or a planted socket would lie where nothing looks.
  for (char16_t c : cls) upper.push_back(static_cast<char>(c >= u'a' && c <= u'z' ? c - 32 : c));
  return (pgr::sys::ProductFolder(pgr::sys::Folder::Runtime) / (upper + ".window" + suffix))
      .string();
}

TEST(InstanceWindow, FoundByClassWithoutCaseWhileAdvertised) {
  const std::u16string cls = TestClass();
  EXPECT_FALSE(pgr::sys::FindInstanceByWindowClass(cls.c_str()));
  // Declared before advert, so the advertisement is closed before the Inbox it writes to goes
  // away.
  Inbox inbox;
  Handle advert(pgr::sys::AdvertiseInstanceWindow(cls.c_str(), inbox.Receiver(9)));
  ASSERT_NE(advert.h, nullptr) << GetLastError();
  std::u16string lower = cls;
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  EXPECT_TRUE(pgr::sys::FindInstanceByWindowClass(lower.c_str()));
  // One advertisement per class.
  EXPECT_EQ(pgr::sys::AdvertiseInstanceWindow(lower.c_str(), inbox.Receiver(0)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  LONG result = 0;
  ASSERT_TRUE(
      pgr::sys::SendToInstanceWindow(lower.c_str(), 0x4A, "abc", 3, kFaultTimeout, &result));
  EXPECT_EQ(result, 9);
  ASSERT_TRUE(pgr::sys::PostToInstanceWindow(cls.c_str(), 0xB00, nullptr, 0, kFaultTimeout));
  // The send has already returned with its answer; the posted message may still be on its way.
  while (inbox.Count() < 2)
    ASSERT_EQ(WaitForSingleObject(inbox.arrived.h, kFaultTimeout), WAIT_OBJECT_0);

  advert.Reset();
  EXPECT_FALSE(pgr::sys::FindInstanceByWindowClass(cls.c_str()));
  EXPECT_EQ(pgr::sys::AdvertiseInstanceWindow(u"", inbox.Receiver(0)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(pgr::sys::AdvertiseInstanceWindow(u"a\\b", inbox.Receiver(0)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(InstanceWindow, StaleSocketIsNoInstanceAndMakesWayForTheNext) {
  const std::u16string cls = TestClass();
  LeaveStaleSocket(EntryOf(cls, ".sock"));
  SetLastError(0);
  EXPECT_FALSE(pgr::sys::FindInstanceByWindowClass(cls.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);
  LONG result = 0;
  EXPECT_FALSE(pgr::sys::SendToInstanceWindow(cls.c_str(), 1, nullptr, 0, kFaultTimeout, &result));
  EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);

  Inbox inbox;
  // bind fails on a path that exists, so the leftover socket has to be removed first.
  Handle advert(pgr::sys::AdvertiseInstanceWindow(cls.c_str(), inbox.Receiver(3)));
  ASSERT_NE(advert.h, nullptr) << GetLastError();
  ASSERT_TRUE(pgr::sys::SendToInstanceWindow(cls.c_str(), 1, nullptr, 0, kFaultTimeout, &result));
  EXPECT_EQ(result, 3);
}

// A process of another user listening where our instance's socket would be (a folder
// another user can write to) is never taken for our instance, nor sent anything.
TEST(InstanceWindow, SocketOfAnotherUserIsNoInstance) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  // Not the test's own temporary folder: the other user must reach this one.
  const std::filesystem::path shared = "/tmp/pgr-shared-" + std::to_string(getpid());
  std::filesystem::create_directories(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const std::filesystem::path own = pgr::sys::ProductFolder(pgr::sys::Folder::Runtime);
  pgr::sys::SetFolderOverride(pgr::sys::Folder::Runtime, shared);
  const std::u16string cls = TestClass();
  const std::string path = EntryOf(cls, ".sock");

  // ready carries one byte once the child listens. done is never written to: closing its last
  // write end is the signal.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  std::atomic<int> childResult{-1};
  // RunAsUnprivileged gives its result only when the child has ended, so it gets a thread of its
  // own while this one does the looking and posting.
  std::thread other([&] {
    childResult = pgr::test::RunAsUnprivileged([&] {
      close(ready[0]);
      // The child's own copy of this end would keep the read on done[0] from ever seeing the end
      // of the pipe.
      close(done[1]);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          listen(fd, 4) != 0) {
        return 2;
      }
      const char ok = 'y';
      if (write(ready[1], &ok, 1) != 1) return 3;
      char end;
      [[maybe_unused]] const ssize_t n = read(done[0], &end, 1);  // until the test is done
      // Whatever connected must have sent nothing.
      int accepted = 0;
      // With an empty queue accept now fails and ends the loop, instead of waiting for another
      // connection.
      fcntl(fd, F_SETFL, O_NONBLOCK);
      for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; ++accepted) {
        char byte;
        if (read(c, &byte, 1) > 0) return 4;
        close(c);
      }
      return 0;
    });
  });
  // The pipes' other ends stay open here until the child has them: it is forked by the
  // thread, at a moment of its own.
  char ok = 0;
  // This side still holds ready[1], so a plain read would wait for ever if the child failed early;
  // poll puts a limit on it.
  pollfd waiting{ready[0], POLLIN, 0};
  const bool listening = poll(&waiting, 1, static_cast<int>(kFaultTimeout)) == 1 &&
                         read(ready[0], &ok, 1) == 1 && ok == 'y';
  close(ready[0]);
  close(ready[1]);
  close(done[0]);
  if (listening) {
    SetLastError(0);
    EXPECT_FALSE(pgr::sys::FindInstanceByWindowClass(cls.c_str()));
    // The child does listen, so the refusal must come from a check of who owns the other end.
    EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);
    EXPECT_FALSE(pgr::sys::PostToInstanceWindow(cls.c_str(), 0xB00, nullptr, 0, kFaultTimeout));
    EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);
  }
  // Ends the child's read. It has to come before join, which waits for the child to exit.
  close(done[1]);
  other.join();
  pgr::sys::SetFolderOverride(pgr::sys::Folder::Runtime, own);
  std::filesystem::remove_all(shared);
  // Checked last, because leaving earlier would skip the clean-up and destroy a thread not yet
  // joined, which ends the program.
  ASSERT_TRUE(listening) << childResult.load();
  EXPECT_EQ(childResult.load(), 0);
}

// Each message to an advertised window has a thread of its own: one whose receiver waits
// does not keep the next from being delivered.
TEST(InstanceWindow, WaitingDeliveryDoesNotHoldUpTheNext) {
  const std::u16string cls = TestClass();
  Handle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle second(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle advert(pgr::sys::AdvertiseInstanceWindow(
      cls.c_str(), [&](DWORD message, const std::vector<BYTE>&, InstanceDelivery) -> LONG {
        if (message == 1) {
          SetEvent(entered.h);
          // Message 1 is answered only after message 2 has arrived. Were deliveries made one at a
          // time, this wait would run out and the answer would be 0.
          return WaitForSingleObject(second.h, kFaultTimeout) == WAIT_OBJECT_0 ? 1 : 0;
        }
        SetEvent(second.h);
        return 2;
      }));
  ASSERT_NE(advert.h, nullptr);
  std::atomic<LONG> first{-1};
  std::thread slow([&] {
    LONG result = -1;
    pgr::sys::SendToInstanceWindow(cls.c_str(), 1, nullptr, 0, kFaultTimeout, &result);
    first = result;
  });
  // The second message goes only once the first one's delivery waits.
  ASSERT_EQ(WaitForSingleObject(entered.h, kFaultTimeout), WAIT_OBJECT_0);
  LONG result = -1;
  EXPECT_TRUE(pgr::sys::SendToInstanceWindow(cls.c_str(), 2, nullptr, 0, kFaultTimeout, &result));
  EXPECT_EQ(result, 2);
  slow.join();
  EXPECT_EQ(first.load(), 1);
}

}  // namespace
