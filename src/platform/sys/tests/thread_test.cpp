/*
 * Runs the thread layer against real threads and checks exit codes, handle lifetimes, stack sizes
 * and priorities. Most tests park a worker on an event, look at it while it is still running, then
 * set the event and wait on a handle until the thread ends. The event and the results live in a
 * struct on the test's stack that is passed as the thread argument, which is why a test waits for
 * its worker before the struct goes out of scope. Handle waits that may have to block are bounded
 * by kFaultTimeout, so a hang turns into a failed check.
 */
#include "platform/sys/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "platform/sys/tests/sys_test_support.h"
#include "support/test_env.h"

namespace {

using pgr::sys_test::kFaultTimeout;

// Shared by a test and its GatedProc worker. The event is manual-reset and starts unset; setting
// it before the worker reaches its wait still lets the worker through.
struct Gate {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Written by the worker before it waits. Read it only after the thread's handle is signalled,
  // which orders the write before the read.
  DWORD seenId = 0;
  ~Gate() { CloseHandle(release); }
};

DWORD GatedProc(void* p) {
  auto* gate = static_cast<Gate*>(p);
  gate->seenId = GetCurrentThreadId();
  // The result is ignored, so a worker that is never released still ends with 42 after the
  // timeout.
  WaitForSingleObject(gate->release, kFaultTimeout);
  return 42;
}

TEST(CreateThread, HandleIsSignalledAtExitAndGivesTheExitCode) {
  Gate gate;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, GatedProc, &gate, 0, &id);
  ASSERT_NE(t, nullptr);
  DWORD code = 0;
  // The gate is still shut, so the exit code reads as STILL_ACTIVE (259) and a zero-length wait
  // times out.
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);

  SetEvent(gate.release);
  ASSERT_EQ(WaitForSingleObject(t, kFaultTimeout), WAIT_OBJECT_0);
  EXPECT_EQ(gate.seenId, id);  // the id given out is the one the thread has
  // MarkExited stores the code and signals the handle under one lock, so after a satisfied wait
  // the code is final.
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(t));
}

TEST(CreateThread, WaitsMixThreadsAndEvents) {
  Gate gate;
  HANDLE t = CreateThread(nullptr, 0, GatedProc, &gate, 0, nullptr);
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE hs[] = {e, t};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(gate.release);
  // Only the thread is signalled, so wait-any reports its index, 1. That wait does not use up the
  // thread's signal, and the wait-all below depends on this: it needs e and t signalled together.
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, kFaultTimeout), WAIT_OBJECT_0 + 1);
  SetEvent(e);
  EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, kFaultTimeout), WAIT_OBJECT_0);
  CloseHandle(e);
  CloseHandle(t);
}

// The running thread holds a reference to its own record, so closing t neither stops it nor loses
// its exit code. The copy has to be made before t is closed, as afterwards the test would have no
// handle to wait on.
TEST(CreateThread, ClosingTheHandleLeavesTheThreadRunning) {
  Gate gate;
  HANDLE t = CreateThread(nullptr, 0, GatedProc, &gate, 0, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(t, &copy));
  ASSERT_TRUE(CloseHandle(t));
  SetEvent(gate.release);
  ASSERT_EQ(WaitForSingleObject(copy, kFaultTimeout), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(copy, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(copy);
}

TEST(CreateThread, SuspendedStartIsRefused) {
  Gate gate;
  // Cleared first so that an error left by an earlier call cannot satisfy the check below. The
  // flag is refused before a thread is made, so gate is never used by a worker.
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, GatedProc, &gate, 0x4 /* CREATE_SUSPENDED */, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// Handshake with a BeginThread routine: the routine sets started once value is written, then stays
// alive until the test sets release.
struct BeginArgs {
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int value = 0;
  ~BeginArgs() {
    CloseHandle(started);
    CloseHandle(release);
  }
};

TEST(BeginThread, RunsTheRoutineAndClosesItsHandleWhenItEnds) {
  BeginArgs args;
  const std::uintptr_t r = BeginThread(
      [](void* p) {
        auto* a = static_cast<BeginArgs*>(p);
        a->value = 7;
        SetEvent(a->started);
        WaitForSingleObject(a->release, kFaultTimeout);
      },
      0, &args);
  // Failure is -1, and zero would be a null handle, so both are ruled out before the number is
  // cast back to a handle.
  ASSERT_NE(r, 0u);
  ASSERT_NE(r, static_cast<std::uintptr_t>(-1));
  const HANDLE h = reinterpret_cast<HANDLE>(r);
  ASSERT_EQ(WaitForSingleObject(args.started, kFaultTimeout), WAIT_OBJECT_0);
  EXPECT_EQ(args.value, 7);
  // While it runs, the handle is live and names the thread.
  HANDLE copy = nullptr;
  // h goes away when the routine ends, so the end of the thread has to be observed through a
  // second handle.
  ASSERT_TRUE(DuplicateHandle(h, &copy));
  SetEvent(args.release);
  ASSERT_EQ(WaitForSingleObject(copy, kFaultTimeout), WAIT_OBJECT_0);
  SetLastError(0);
  // Trampoline removes the self-closing handle before it marks the thread as exited. Once copy is
  // signalled, h therefore no longer resolves, and even a zero-length wait fails instead of timing
  // out. With those two steps swapped, this check would race.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(copy);
}

TEST(BeginThread, FailureGivesMinusOne) {
  SetLastError(0);
  // A null routine is refused before a handle or thread exists. The failure value is -1 here,
  // where CreateThread gives null.
  EXPECT_EQ(BeginThread(nullptr, 0, nullptr), static_cast<std::uintptr_t>(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Code written for small stacks keeps kilobyte buffers on them, whatever size it asks for.
struct StackProbe {
  // Stays 0 if the thread's attributes cannot be read, which then fails the comparison with the
  // floor.
  std::size_t stackSize = 0;
  bool usedBuffer = false;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~StackProbe() { CloseHandle(done); }

  // Runs on the thread under test: reads the stack size it really has, then writes through a 64
  // KiB buffer on that stack. Setting done comes last, because a test waiting on it reads the
  // results and may then destroy the probe.
  void Run() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stackSize);
      pthread_attr_destroy(&attr);
    }
    // volatile keeps the compiler from dropping the writes, so the stack memory is really touched.
    volatile char buffer[64 * 1024];
    // A step of 512 bytes is smaller than a page, so no page of the buffer is skipped: 128 writes,
    // the last at index 65024.
    for (std::size_t i = 0; i < sizeof(buffer); i += 512) buffer[i] = static_cast<char>(i);
    usedBuffer = buffer[sizeof(buffer) - 512] == static_cast<char>(sizeof(buffer) - 512);
    SetEvent(done);
  }
};

TEST(ThreadStack, SmallRequestsGetTheFloor) {
  // 0 selects the 1 MiB default; 8 KiB and 100 KiB both lie under the 256 KiB floor and are raised
  // to it.
  for (unsigned asked : {0u, 8u * 1024u, 100u * 1024u}) {
    StackProbe viaBegin;
    ASSERT_NE(BeginThread([](void* p) { static_cast<StackProbe*>(p)->Run(); }, asked, &viaBegin),
              static_cast<std::uintptr_t>(-1));
    // BeginThread's handle may already be closed by now, so this half waits on the probe's own
    // event. The CreateThread half can wait on the thread itself.
    ASSERT_EQ(WaitForSingleObject(viaBegin.done, kFaultTimeout), WAIT_OBJECT_0);
    EXPECT_GE(viaBegin.stackSize, pgr::sys::kMinThreadStack) << asked;
    EXPECT_TRUE(viaBegin.usedBuffer);

    StackProbe viaCreate;
    // The lambda spells out its DWORD return type because a deduced int would not convert to
    // ThreadProc.
    HANDLE t = CreateThread(
        nullptr, asked,
        [](void* p) -> DWORD {
          static_cast<StackProbe*>(p)->Run();
          return 0;
        },
        &viaCreate, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, kFaultTimeout), WAIT_OBJECT_0);
    EXPECT_GE(viaCreate.stackSize, pgr::sys::kMinThreadStack) << asked;
    EXPECT_TRUE(viaCreate.usedBuffer);
    CloseHandle(t);
  }
}

TEST(CurrentThread, PseudoHandleNamesTheCaller) {
  // The pseudo handle is the constant -2 and is resolved to whichever thread makes the call, so it
  // means something else once passed to another thread.
  EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(std::intptr_t{-2}));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));  // closing a pseudo handle is a no-op
}

// A thread the layer did not start gets a real handle from its pseudo handle, and that
// handle is signalled when the thread ends.
TEST(CurrentThread, DuplicateOfAForeignThreadIsSignalledWhenItEnds) {
  // Two promises form the handshake: handle brings the duplicate out, and finish keeps the thread
  // alive until the test has seen that handle unsignalled.
  std::promise<HANDLE> handle;
  std::promise<void> finish;
  std::thread t([&] {
    HANDLE h = nullptr;
    // This has to run on the new thread, since the pseudo handle names the caller.
    DuplicateHandle(GetCurrentThread(), &h);
    handle.set_value(h);
    finish.get_future().wait();
  });
  HANDLE h = handle.get_future().get();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  finish.set_value();
  // The signal comes from the destructor of the thread-local ForeignThreadEnd, so it arrives as
  // the thread winds down and does not need the join.
  EXPECT_EQ(WaitForSingleObject(h, kFaultTimeout), WAIT_OBJECT_0);
  t.join();
  CloseHandle(h);
}

// On Linux, PRIO_PROCESS with a tid reads the nice value of that one thread. A higher nice value
// means a lower priority.
int NiceOf(pid_t tid) {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

TEST(ThreadPriority, AppliesToTheNamedThreadOnly) {
  Gate gate;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, GatedProc, &gate, 0, &id);
  // Both values are read while the worker is parked, because the tid of an ended thread can no
  // longer be queried.
  const int mainNice = NiceOf(gettid());
  const int workerNice = NiceOf(static_cast<pid_t>(id));
  // Lowering is always allowed, so this one must reach the system.
  ASSERT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_LOWEST);
  // LOWEST adds 10 to the base nice value: with a base of 0 the worker moves to 10.
  EXPECT_GT(NiceOf(static_cast<pid_t>(id)), workerNice);
  EXPECT_EQ(NiceOf(gettid()), mainNice);
  SetEvent(gate.release);
  WaitForSingleObject(t, kFaultTimeout);
  CloseHandle(t);
}

TEST(ThreadPriority, RefusedRaiseIsKeptSilently) {
  // The body reports through its return value: 1, 2 or 3 tells which step failed, and 0 means that
  // the request was accepted and remembered while the nice value stayed put.
  const int rc = pgr::test::RunAsUnprivileged([] {
    rlimit none{0, 0};
    setrlimit(RLIMIT_NICE, &none);  // no raising, even where the system would allow it
    const int before = NiceOf(gettid());
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) return 1;
    if (GetThreadPriority(GetCurrentThread()) != THREAD_PRIORITY_HIGHEST) return 2;
    if (NiceOf(gettid()) != before) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(ThreadPriority, BadArgumentsFail) {
  SetLastError(0);
  // 7 is none of the known priorities, and the priority is checked before the handle is resolved.
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // not a thread
  SetLastError(0);
  // The priority is valid this time, so the failure comes from the handle: it names an event, and
  // the lookup accepts only thread records.
  EXPECT_FALSE(SetThreadPriority(e, THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetThreadPriority(e), THREAD_PRIORITY_ERROR_RETURN);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(e, &code));
  CloseHandle(e);
}

}  // namespace
