// The sabrel_container program as someone trying the control by hand runs it: its window
// mode calls the test Host (started with the Host script the README names), answers the
// password login, and ends the session when its window closes; its member steps take the
// control's member names; a command line it cannot use gets the usage and exit code 2.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "support/test_env.h"

extern char** environ;

namespace {

struct ContainerRun {
  int status = -1;     // the exit code; -1 when it died or was stopped at the limit
  std::string output;  // standard output and standard error
};

// Runs the program to its end (or stops it after `limitMs`), Qt offscreen.
ContainerRun RunSabrelContainer(const std::vector<std::string>& args, int limitMs) {
  ContainerRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<std::string> all{SABREL_CONTAINER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    run.output = "cannot start " + all[0];
    return run;
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  bool stopped = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stopped = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (stopped) {
    kill(pid, SIGKILL);
    run.output += "\n(stopped: still running after " + std::to_string(limitMs) + " ms)\n";
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!stopped && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// Whether `texts` come in `output` in this order.
bool InOrder(const std::string& output, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& t : texts) {
    at = output.find(t, at);
    if (at == std::string::npos) return false;
    at += t.size();
  }
  return true;
}

TEST(SabrelContainerWindow, ASessionWithTheHandHostRunsUntilTheWindowCloses) {
  std::ifstream in(pgr::test::SourceRoot() / "tests/container/session_host.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string script = text.str();
  // The script by hand listens on a fixed port; here any free one.
  const std::size_t listen = script.find("127.0.0.1:5405");
  ASSERT_NE(listen, std::string::npos) << script;
  script.replace(listen, 14, "127.0.0.1:0");
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(script, &first)) << first;

  const ContainerRun run = RunSabrelContainer(
      {"--window", "--host", "127.0.0.1", "--port", std::to_string(host.port()), "--line", "tcp",
       "--password", "secret", "--register", SABREL_LIBRARY, "--close-when-started"},
      60000);
  const int hostStatus = host.Finish(run.status == 0 ? 20000 : 3000);
  EXPECT_EQ(run.status, 0) << run.output << host.Transcript();
  // The login answered, the session up, then ended by the window's close.
  EXPECT_TRUE(
      InOrder(run.output, {"OnBeginSessionPost", "OnLoginPassword", "SendLoginPassword: 0",
                           "OnSessionStarted", "EndSession: 0", "OnEndSessionPost", "Close: 0"}))
      << run.output;
  EXPECT_EQ(hostStatus, 0) << host.Transcript();
  EXPECT_TRUE(host.Has("expect checkpw: matched")) << host.Transcript();
  EXPECT_TRUE(host.Has("send screen: sent")) << host.Transcript();
  EXPECT_TRUE(host.Has("the Guest ended the call")) << host.Transcript();
}

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string output;  // a text the output holds
};

TEST(SabrelContainerCommandLine, MembersByNameAndUnusableArguments) {
  const std::string library = SABREL_LIBRARY;
  const std::vector<CommandLineCase> cases{
      {"SetAndGetByName",
       {"--register", library, "--set", "HostAddress=host.example", "--get", "HostAddress"},
       0,
       "= host.example"},
      {"SetAndGetByDispid",
       {"--register", library, "--set", "31=host.example", "--get", "31"},
       0,
       "= host.example"},
      {"CallByNameWithEventNames",
       {"--register", library, "--events", "--call", "Open", "--call", "Close"},
       0,
       "event 2(true) OnOpenPost"},
      {"UnknownMember",
       {"--register", library, "--get", "NoSuchMember"},
       1,
       "member NoSuchMember: 0x80020006"},
      {"WindowWithoutHost", {"--window", "--port", "5405"}, 2, "usage:"},
      {"HostWithoutValue", {"--window", "--host"}, 2, "usage:"},
      {"PortZero", {"--window", "--host", "127.0.0.1", "--port", "0"}, 2, "usage:"},
      {"PortTooLarge", {"--window", "--host", "127.0.0.1", "--port", "65536"}, 2, "usage:"},
      {"PortNotANumber", {"--window", "--host", "127.0.0.1", "--port", "54x"}, 2, "usage:"},
      {"UnknownLine", {"--window", "--host", "127.0.0.1", "--line", "ftp"}, 2, "usage:"},
      {"UnknownArgument", {"--window", "--host", "127.0.0.1", "--colour", "red"}, 2, "usage:"},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ContainerRun run = RunSabrelContainer(c.args, 30000);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
  }
}

}  // namespace
