// The program seam: starts are journalled, never run, and the scripted names play their
// parts.

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "lib/qfm/qfm_process.h"

namespace pgr_testhost::files {
namespace {

class FilesLauncherTest : public FilesRoleTest {};

struct LauncherCase {
  const char* knobs;
  std::vector<std::string> arguments;
  DWORD start;
  DWORD waitMs;
  QfmWaitEnd end;
  DWORD exit;
};

TEST_F(FilesLauncherTest, ScriptedProgramsPlayTheirParts) {
  const LauncherCase cases[] = {
      {"", {"C:\\Tools\\exit.exe", "7"}, 0, INFINITE, QfmWaitEnd::kEnded, 7},
      {"", {"EXIT.EXE", "0"}, 0, 0, QfmWaitEnd::kEnded, 0},
      {"", {"C:\\Windows\\notepad.exe", "a b"}, 0, INFINITE, QfmWaitEnd::kEnded, 0},
      {"", {"wait.exe", "0"}, 0, 0, QfmWaitEnd::kEnded, 0},
      {"", {"wait.exe", "100"}, 0, 0, QfmWaitEnd::kTimedOut, 0},
      {"", {"C:\\missing.exe"}, 2, 0, QfmWaitEnd::kFailed, 0},
      {"", {""}, 87, 0, QfmWaitEnd::kFailed, 0},
      {"{\"qfm.app\": {\"program\": \"fails\"}}", {"exit.exe", "1"}, 5, 0, QfmWaitEnd::kFailed, 0},
      {"{\"qfm.app\": {\"program\": \"never_ends\"}}", {"exit.exe", "1"}, 0, 0, QfmWaitEnd::kTimedOut, 0},
  };
  for (const LauncherCase& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.knobs);
    StartRole(c.knobs);
    QfmProgram program;
    ASSERT_EQ(QfmLauncher().Start(c.arguments, "C:\\", &program), c.start);
    if (c.start == 0) {
      DWORD exit = 12345;
      EXPECT_EQ(QfmLauncher().Wait(&program, nullptr, c.waitMs, &exit), c.end);
      if (c.end == QfmWaitEnd::kEnded) {
        EXPECT_EQ(exit, c.exit);
      }
      QfmLauncher().Release(&program);
    }
    const std::vector<std::string> lines = FilesJournalLines(role_->journal().path());
    bool journalled = false;
    for (const std::string& l : lines) journalled |= l.find("\"event\":\"start\"") != std::string::npos;
    EXPECT_TRUE(journalled);
    role_.reset();
  }
}

TEST_F(FilesLauncherTest, AStopEventEndsAWait) {
  StartRole();
  QfmProgram program;
  ASSERT_EQ(QfmLauncher().Start({"wait.exe", "1000"}, "", &program), 0u);
  QfmStopEvent stop;
  stop.Set();
  DWORD exit = 0;
  EXPECT_EQ(QfmLauncher().Wait(&program, &stop, INFINITE, &exit), QfmWaitEnd::kStopped);
  QfmLauncher().Release(&program);
}

TEST_F(FilesLauncherTest, TheRoleEndsWithTheSystemsSeamBack) {
  StartRole();
  EXPECT_NE(&QfmLauncher(), &QfmSystemLauncher());
  role_.reset();
  EXPECT_EQ(&QfmLauncher(), &QfmSystemLauncher());
}

}  // namespace
}  // namespace pgr_testhost::files
