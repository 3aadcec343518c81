// A peer that says nothing must fail its test with why: a crash, an exit or a hang, and
// for a hang where it waits.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "peer_process.h"

namespace {

// A child that blocks reading a pipe nobody writes: a program hung in its start-up.
pid_t StartSilentChild(int* writeEnd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) != 0) {
    }
    _exit(7);
  }
  close(fds[0]);
  *writeEnd = fds[1];
  return pid;
}

TEST(SilentPeer, AHangingPeerIsNamedAsRunningWithItsThreads) {
  int writeEnd = -1;
  pid_t pid = StartSilentChild(&writeEnd);
  ASSERT_GT(pid, 0);
  const std::string why = pgr_test_line::DescribeSilence(&pid, std::chrono::steady_clock::now());
  EXPECT_NE(why.find("still running after"), std::string::npos) << why;
  // gdb names the frames, the kernel the wait channel: either way the read shows.
  EXPECT_NE(why.find("read"), std::string::npos) << why;
  EXPECT_GT(pid, 0);
  close(writeEnd);  // the child sees the end of its input and exits with 7
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(SilentPeer, ADeadPeerIsNamedWithItsExitOrSignal) {
  struct Case {
    bool kill;
    const char* expected;
  };
  for (const Case c : {Case{false, "exited with 7"}, Case{true, "killed by signal 9"}}) {
    int writeEnd = -1;
    pid_t pid = StartSilentChild(&writeEnd);
    ASSERT_GT(pid, 0);
    if (c.kill) kill(pid, SIGKILL);
    close(writeEnd);
    // Reaped only once it ended: wait for that without taking the status away.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    const std::string why = pgr_test_line::DescribeSilence(&pid, std::chrono::steady_clock::now());
    EXPECT_NE(why.find(c.expected), std::string::npos) << why;
    EXPECT_EQ(pid, -1);
  }
}

}  // namespace
