/*
 * Starts real programs with StartProcess and follows them through their handles: waiting, exit
 * codes, termination and closing. RunToEnd covers the whole cycle for programs that end by
 * themselves, and Process closes the handle when a test leaves early. The programs used are touch,
 * sh, sleep, test and true, which must be found by name. OpenWithDesktop is checked with a
 * recording function in place of the real opener, which passes its findings through two globals.
 */
#include "platform/sys/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/tests/sys_test_support.h"
#include "platform/sys/thread.h"
#include "platform/sys/version.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using pgr::sys_test::kFaultTimeout;

// Owns one handle. Copying is ruled out because two owners would close the same handle twice;
// closing does not end the process.
struct Process {
  explicit Process(HANDLE handle) : h(handle) {}
  ~Process() {
    if (h) CloseHandle(h);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  HANDLE h;
};

// A folder that exists already keeps its contents.
fs::path Folder(const char* name) {
  fs::path folder = pgr::test::TestHome() / "process" / name;
  fs::create_directories(folder);
  return folder;
}

// Returns the exit code, or 0xFFFFFFFF after a recorded failure when the program did not start.
DWORD RunToEnd(const std::vector<std::u16string>& arguments,
               const pgr::sys::ProcessOptions& options = {}) {
  Process p(pgr::sys::StartProcess(arguments, options));
  EXPECT_NE(p.h, nullptr) << GetLastError();
  if (!p.h) return 0xFFFFFFFFu;
  // The wait comes before the exit code is read, because a running process reports STILL_ACTIVE
  // instead.
  EXPECT_EQ(WaitForSingleObject(p.h, kFaultTimeout), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(p.h, &code));
  return code;
}

TEST(StartProcess, EveryArgumentReachesTheProgramAsGiven) {
  const fs::path folder = Folder("arguments");
  // Texts that a shell would split, quote, chain or substitute.
  const std::vector<std::u16string> names = {
      u"a b", u"semi;touch injected", u"$(touch injected2)", u"quote\"d 'single'",
      u"back`tick`", u"Gr\u00fc\u00dfe \u2603"};
  std::vector<std::u16string> arguments = {u"touch"};
  // The first argument is the program; each file name then follows as a separate full path.
  for (const auto& name : names) arguments.push_back((folder / fs::path(name)).u16string());
  EXPECT_EQ(RunToEnd(arguments), 0u);

  // The whole folder is compared: a split name or an executed part would leave other files than
  // the six expected. Both lists are sorted because a directory listing has no fixed order.
  std::vector<std::u16string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    found.push_back(entry.path().filename().u16string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::u16string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST(StartProcess, HandleGivesTheExitCodeOnceTheProcessHasEnded) {
  EXPECT_EQ(RunToEnd({u"sh", u"-c", u"exit 7"}), 7u);
  EXPECT_EQ(RunToEnd({u"true"}), 0u);
}

TEST(StartProcess, RunningProcessIsStillActiveUntilTerminated) {
  Process p(pgr::sys::StartProcess({u"sleep", u"30"}));
  ASSERT_NE(p.h, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(p.h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A timeout of 0 asks for the state without waiting.
  EXPECT_EQ(WaitForSingleObject(p.h, 0), WAIT_TIMEOUT);

  ASSERT_TRUE(TerminateProcess(p.h, 42));
  // Termination takes effect in its own time, so the code is read only after the wait.
  ASSERT_EQ(WaitForSingleObject(p.h, kFaultTimeout), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(p.h, &code));
  EXPECT_EQ(code, 42u);
  // The process has gone; terminating it again changes nothing.
  EXPECT_TRUE(TerminateProcess(p.h, 1));
  ASSERT_TRUE(GetExitCodeProcess(p.h, &code));
  EXPECT_EQ(code, 42u);
}

TEST(StartProcess, ProcessKilledFromOutsideReportsTheSignal) {
  Process p(pgr::sys::StartProcess({u"sleep", u"30"}));
  ASSERT_NE(p.h, nullptr);
  const DWORD pid = GetProcessId(p.h);
  ASSERT_NE(pid, 0u);
  // Goes around TerminateProcess, so there is no exit code set by a caller; the signal number is
  // reported on top of 128, which makes 143 for SIGTERM.
  kill(static_cast<pid_t>(pid), SIGTERM);
  ASSERT_EQ(WaitForSingleObject(p.h, kFaultTimeout), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(p.h, &code));
  EXPECT_EQ(code, 128u + SIGTERM);
}

TEST(StartProcess, ClosingTheHandleLeavesTheProcessRunning) {
  HANDLE h = pgr::sys::StartProcess({u"sleep", u"30"});
  ASSERT_NE(h, nullptr);
  const auto pid = static_cast<pid_t>(GetProcessId(h));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(CloseHandle(h));
  // Signal 0 is not delivered; it only asks whether the process exists.
  EXPECT_EQ(kill(pid, 0), 0);
  kill(pid, SIGKILL);  // its watcher reaps it
  DWORD code = 0;
  // The process was real, but the closed handle no longer leads to it.
  EXPECT_FALSE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(StartProcess, ProgramGetsNoDescriptorsBeyondTheStandardThree) {
  const fs::path file = Folder("descriptors") / "open";
  pgr::test::WriteFile(file, "x");
  const int fd = open(file.c_str(), O_RDONLY);  // deliberately inheritable
  // A lower number would be one of the standard three, which the program does receive.
  ASSERT_GE(fd, 3);
  const std::u16string probe = u"/proc/self/fd/" + fs::path(std::to_string(fd)).u16string();
  // The started program looks into its own descriptor table; exit code 1 from test means the entry
  // is not there.
  EXPECT_EQ(RunToEnd({u"test", u"-e", probe}), 1u);
  // Shows that the probe can find a descriptor, so the 1 above is a real absence.
  EXPECT_EQ(RunToEnd({u"test", u"-e", u"/proc/self/fd/2"}), 0u);
  close(fd);
}

TEST(StartProcess, StartsInTheGivenFolder) {
  const fs::path folder = Folder("start-folder");
  pgr::sys::ProcessOptions options;
  options.folder = folder;
  // The relative name ends up in the given folder only if the program starts there.
  EXPECT_EQ(RunToEnd({u"touch", u"made-here"}, options), 0u);
  EXPECT_TRUE(fs::exists(folder / "made-here"));
}

TEST(StartProcess, BadInputAndMissingProgramsGiveClearErrors) {
  const fs::path folder = Folder("errors");
  pgr::test::WriteFile(folder / "not-executable", "#!/bin/sh\n");
  // With no execute bit set at all, even root can't run the file.
  fs::permissions(folder / "not-executable", fs::perms::owner_read | fs::perms::owner_write);

  // A missing last part gives ERROR_FILE_NOT_FOUND, a missing folder before it
  // ERROR_PATH_NOT_FOUND; a missing start folder counts as a path.
  struct Case {
    const char* what;
    std::vector<std::u16string> arguments;
    fs::path startFolder;
    DWORD error;
  };
  // Half of a surrogate pair stands for no character and so has no UTF-8 form.
  const std::u16string lone(1, static_cast<char16_t>(0xD800));
  const Case cases[] = {
      {"no arguments", {}, {}, ERROR_INVALID_PARAMETER},
      {"empty program", {u""}, {}, ERROR_INVALID_PARAMETER},
      {"U+0000 inside an argument", {u"true", std::u16string(u"a\0b", 3)}, {},
       ERROR_INVALID_PARAMETER},
      {"lone surrogate", {u"true", lone}, {}, ERROR_NO_UNICODE_TRANSLATION},
      {"unknown program", {u"pgr-no-such-program"}, {}, ERROR_FILE_NOT_FOUND},
      {"missing program file", {(folder / "missing").u16string()}, {}, ERROR_FILE_NOT_FOUND},
      {"missing folder on the way", {(folder / "none" / "prog").u16string()}, {},
       ERROR_PATH_NOT_FOUND},
      {"not executable", {(folder / "not-executable").u16string()}, {}, ERROR_ACCESS_DENIED},
      {"missing start folder", {u"true"}, folder / "absent", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    pgr::sys::ProcessOptions options;
    options.folder = c.startFolder;
    SetLastError(0);
    EXPECT_EQ(pgr::sys::StartProcess(c.arguments, options), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST(StartProcess, ProcessHandleCallsRefuseOtherHandles) {
  // An event is a valid handle of another kind, so the refusals below are about the kind.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(event, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(TerminateProcess(event, 1));
  EXPECT_EQ(GetProcessId(event), 0u);
  CloseHandle(event);
  // The pseudo handle is accepted and gives the test's own process number.
  EXPECT_EQ(GetProcessId(GetCurrentProcess()), static_cast<DWORD>(getpid()));
}

// The opener seam: records what it was asked to open.
std::u16string g_opened;
// Returned by the opener below, so a test can tell that its result was passed through unchanged.
HANDLE g_openerEvent = nullptr;
HANDLE RecordingOpener(const std::u16string& target) {
  g_opened = target;
  return g_openerEvent;
}

TEST(OpenWithDesktop, PassesTheTargetAsOneArgumentThatCannotBeAnOption) {
  g_openerEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Kept so it can be put back at the end; otherwise later calls would still reach the recorder
  // and get a closed event.
  auto previous = pgr::sys::SetDocumentOpenerForTest(&RecordingOpener);

  EXPECT_EQ(pgr::sys::OpenWithDesktop(u"/home/a folder/x;y"), g_openerEvent);
  EXPECT_EQ(g_opened, u"/home/a folder/x;y");
  EXPECT_EQ(pgr::sys::OpenWithDesktop(u"--help"), g_openerEvent);
  // The added ./ names the same file in the current folder but no longer starts with a dash.
  EXPECT_EQ(g_opened, u"./--help");

  // Emptied first, so that an empty string afterwards shows the opener was not called.
  g_opened.clear();
  EXPECT_EQ(pgr::sys::OpenWithDesktop(u""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(g_opened.empty());

  pgr::sys::SetDocumentOpenerForTest(previous);
  CloseHandle(g_openerEvent);
}

}  // namespace
