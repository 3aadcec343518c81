// Programs started for a peer: arguments reach the program as they were given, whatever
// they hold; the wait ends with the program, the stop event or the time-out; start
// failures have their own numbers; and the launcher can be replaced.

#include "lib/qfm/qfm_process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::atomic<int> g_qfmProcessCounter{0};

fs::path QfmProcessScratch() {
  const fs::path p = pgr::test::TestHome() / ("qfm-process-" + std::to_string(getpid()) + "-" +
                                              std::to_string(++g_qfmProcessCounter));
  fs::create_directories(p);
  return p;
}

std::string QfmProcessRead(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(QfmProcessParameters, SplitAsAWindowsProgramReadsItsCommandLine) {
  struct Case {
    const char* text;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {R"("a b c" d e)", {"a b c", "d", "e"}},
      {R"("ab\"c" "\\" d)", {"ab\"c", "\\", "d"}},
      {R"(a\\\b d"e f"g h)", {"a\\\\\\b", "de fg", "h"}},
      {R"(a\\\"b c d)", {"a\\\"b", "c", "d"}},
      {R"(a\\\\"b c" d e)", {"a\\\\b c", "d", "e"}},
      {R"("a""b" "")", {"a\"b", ""}},
      {" \t ", {}},
      {"$(rm -rf x); `id` | y", {"$(rm", "-rf", "x);", "`id`", "|", "y"}},
      {"C:\\Program Files\\x.exe", {"C:\\Program", "Files\\x.exe"}},
      // The backslash before the closing quote makes the quote part of the argument.
      {R"("C:\Program Files\")", {"C:\\Program Files\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QfmSplitParameters(c.text), c.arguments) << c.text;
  }
}

// Whatever the arguments hold, the joined text splits back into them.
TEST(QfmProcessParameters, JoinedArgumentsSplitBackUnchanged) {
  std::mt19937 random(43);
  const char alphabet[] = {'a', 'Z', ' ', '\t', '"', '\\', '\'', '$', ';', '|', '%', '&'};
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> arguments(random() % 5);
    for (std::string& a : arguments) {
      const int length = static_cast<int>(random() % 8);
      for (int i = 0; i < length; ++i) a.push_back(alphabet[random() % sizeof alphabet]);
    }
    const std::string text = QfmJoinParameters(arguments);
    ASSERT_EQ(QfmSplitParameters(text), arguments) << text;
  }
}

TEST(QfmProcess, ArgumentsArriveAsTheyWereGivenAndNoShellReadsThem) {
  const fs::path folder = QfmProcessScratch();
  const std::vector<std::string> tricky = {
      "two words",      "'single'", "\"double\"",  "$(touch pwned)",
      "; touch pwned2", "`id`",     "back\\slash", ""};
  // The script writes each argument on its own line, then the folder it runs in.
  std::vector<std::string> argv = {
      "/bin/sh", "-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args; pwd >> args", "sh"};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  QfmProgram program;
  ASSERT_EQ(QfmLauncher().Start(argv, folder.string(), &program), 0u);
  DWORD code = 99;
  ASSERT_EQ(QfmLauncher().Wait(&program, nullptr, INFINITE, &code), QfmWaitEnd::kEnded);
  EXPECT_EQ(code, 0u);
  std::string expected;
  for (const std::string& a : tricky) expected += a + "\n";
  expected += fs::canonical(folder).string() + "\n";
  EXPECT_EQ(QfmProcessRead(folder / "args"), expected);
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  EXPECT_FALSE(fs::exists(folder / "pwned2"));
}

TEST(QfmProcess, TheWaitEndsWithTheProgramTheStopEventOrTheTimeOut) {
  QfmProgram program;
  DWORD code = 0;
  ASSERT_EQ(QfmLauncher().Start({"sh", "-c", "exit 7"}, "", &program), 0u);
  EXPECT_EQ(QfmLauncher().Wait(&program, nullptr, 60000, &code), QfmWaitEnd::kEnded);
  EXPECT_EQ(code, 7u);

  // A program that would run on: the time-out, then the stop event, end the wait first.
  ASSERT_EQ(QfmLauncher().Start({"sleep", "600"}, "", &program), 0u);
  EXPECT_EQ(QfmLauncher().Wait(&program, nullptr, 20, &code), QfmWaitEnd::kTimedOut);
  QfmStopEvent stop;
  EXPECT_FALSE(stop.IsSet());
  std::thread setter([&] { stop.Set(); });
  EXPECT_EQ(QfmLauncher().Wait(&program, &stop, INFINITE, &code), QfmWaitEnd::kStopped);
  setter.join();
  EXPECT_TRUE(stop.IsSet());
  EXPECT_EQ(QfmLauncher().Wait(&program, &stop, INFINITE, &code), QfmWaitEnd::kStopped)
      << "a manual-reset event stays set";
  stop.Reset();
  EXPECT_FALSE(stop.IsSet());
  ASSERT_GT(program.pid, 0);
  kill(program.pid, SIGKILL);
  EXPECT_EQ(QfmLauncher().Wait(&program, &stop, INFINITE, &code), QfmWaitEnd::kEnded);
  EXPECT_EQ(code, 128u + SIGKILL);
  EXPECT_EQ(QfmLauncher().Wait(&program, &stop, 0, &code), QfmWaitEnd::kFailed)
      << "an ended program is gone";
}

TEST(QfmProcess, StartFailuresHaveTheirOwnNumbers) {
  const fs::path folder = QfmProcessScratch();
  pgr::test::WriteFile(folder / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::vector<std::string> argv;
    std::string folder;
    DWORD expected;
  };
  const Case cases[] = {
      {{}, "", ERROR_INVALID_PARAMETER},
      {{""}, "", ERROR_INVALID_PARAMETER},
      {{"sh", std::string("a\0b", 3)}, "", ERROR_INVALID_PARAMETER},
      {{"no-such-program-anywhere"}, "", ERROR_FILE_NOT_FOUND},
      {{"/no/such/program"}, "", ERROR_FILE_NOT_FOUND},
      {{"true"}, (folder / "missing").string(), ERROR_PATH_NOT_FOUND},
      {{(folder / "not-executable").string()}, "", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(none)" : c.argv[0]);
    QfmProgram program;
    EXPECT_EQ(QfmLauncher().Start(c.argv, c.folder, &program), c.expected);
    EXPECT_EQ(program.pid, -1);
  }
}

TEST(QfmProcess, AReleasedProgramRunsOnAndTheLauncherCanBeReplaced) {
  const fs::path folder = QfmProcessScratch();
  QfmProgram program;
  ASSERT_EQ(QfmLauncher().Start({"sh", "-c", "echo done > released"}, folder.string(), &program),
            0u);
  QfmLauncher().Release(&program);
  EXPECT_EQ(program.pid, -1);

  class Journal final : public QfmProgramLauncher {
   public:
    DWORD Start(const std::vector<std::string>& arguments, const std::string&,
                QfmProgram* p) override {
      started.push_back(arguments);
      p->id = started.size();
      return 0;
    }
    QfmWaitEnd Wait(QfmProgram*, const QfmStopEvent*, DWORD, DWORD* code) override {
      *code = 0;
      return QfmWaitEnd::kEnded;
    }
    void Release(QfmProgram*) override {}
    std::vector<std::vector<std::string>> started;
  } journal;
  QfmUseLauncher(&journal);
  ASSERT_EQ(QfmLauncher().Start({"wait.exe", "3"}, "", &program), 0u);
  QfmUseLauncher(nullptr);
  ASSERT_EQ(journal.started.size(), 1u);
  EXPECT_EQ(journal.started[0][0], "wait.exe");
  EXPECT_EQ(program.id, 1u);
  EXPECT_EQ(&QfmLauncher(), &QfmSystemLauncher());
}

}  // namespace
