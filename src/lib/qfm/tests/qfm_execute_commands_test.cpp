// Run, power, user and cancel commands, and the Guest's refusal of peer paths that leave
// its own destination.

#include <poll.h>

#include <condition_variable>

#include "lib/qfm/qfm_delete.h"
#include "lib/qfm/qfm_process.h"
#include "lib/qfm/tests/qfm_execute_test_pair.h"
#include "platform/sys/error.h"
#include "support/test_wait.h"

namespace {

using namespace qfm_exec_test;

TEST(QfmExecCommands, PowerAndUserCommandsAnswerWithTheApplicationsResult) {
  struct Case {
    std::uint16_t command;
    std::uint32_t kind;
    std::uint32_t result;
    std::uint32_t code;
  } cases[] = {
      {kQfmCmdPower54, kQfmActionLogOff, 0, 0},
      {kQfmCmdPower56, kQfmActionRestart, 0xFFFE, 17},
      {kQfmCmdPower58, kQfmActionPowerOff, 5, 80},
      {kQfmCmdPower60, kQfmActionLock, 0, 0},
  };
  for (const Case& c : cases) {
    Pair pair;
    std::vector<std::uint32_t> kinds;
    pair.host.action = [&](std::uint32_t kind, const char*) {
      kinds.push_back(kind);
      return c.result;
    };
    QfmRecWord request;
    request.value = 9;
    pair.FromUser(c.command, request);
    ASSERT_TRUE(
        pair.Run([&] { return pair.Count(static_cast<std::uint16_t>(c.command + 1)) == 1; }));
    EXPECT_EQ(pair.Sent(true, c.command), 1u) << "forwarded by the Guest side";
    EXPECT_EQ(kinds, std::vector<std::uint32_t>{c.kind});
    const QfmRecEnd answer = pair.Last(static_cast<std::uint16_t>(c.command + 1)).As<QfmRecEnd>();
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.extendedCode, c.result);
  }
  for (std::uint32_t result : {0u, 3u}) {
    Pair pair;
    std::string text;
    pair.host.action = [&](std::uint32_t kind, const char* t) {
      EXPECT_EQ(kind, kQfmActionUserCommand);
      text = t;
      return result;
    };
    QfmRecTwoWordsPath command;
    std::snprintf(command.text, sizeof(command.text), "hello there");
    pair.FromUser(kQfmCmdUserCommand, command);
    ASSERT_TRUE(pair.Run([&] { return pair.Count(kQfmCmdUserCommandEnd) == 1; }));
    EXPECT_EQ(text, "hello there");
    EXPECT_EQ(pair.Last(kQfmCmdUserCommandEnd).As<QfmRecEnd>().code, result ? 80u : 0u);
    EXPECT_NE(
        std::find(pair.host.log.begin(), pair.host.log.end(), "QFM User command : hello there"),
        pair.host.log.end());
  }
}

TEST(QfmExecCommands, CancelWindowNeverExceeds45) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 45}, {1, 45}, {600, 45}, {667, 44}, {1000, 30}, {30000, 1}, {60000, 0}};
  for (const auto& [roundTrip, window] : cases)
    EXPECT_EQ(QfmCancelWindow(roundTrip), window) << roundTrip;
  Pair pair;
  pair.guest.roundTrip = 1000;
  QfmRecWord cancel;
  cancel.value = 7;
  pair.FromUser(kQfmCmdCancelJob, cancel);
  EXPECT_EQ(pair.Last(kQfmCmdCancelAnswer).As<QfmRecTwoWords>().second, 30u);
  EXPECT_EQ(pair.Count(kQfmCmdWord50), 1u) << "nothing was under way";
}

// A launcher that journals the starts; a program it starts ends at once with code 3
// unless `block` is set, when it runs until the wait is stopped.
class ExecJournalLauncher final : public QfmProgramLauncher {
 public:
  DWORD Start(const std::vector<std::string>& arguments, const std::string&,
              QfmProgram* program) override {
    std::lock_guard<std::mutex> hold(lock);
    starts.push_back(arguments);
    program->id = starts.size();
    return fail;
  }
  QfmWaitEnd Wait(QfmProgram*, const QfmStopEvent* stop, DWORD, DWORD* exitCode) override {
    if (timesOut) return QfmWaitEnd::kTimedOut;
    if (!block) {
      *exitCode = 3;
      return QfmWaitEnd::kEnded;
    }
    pollfd fd{stop->Fd(), POLLIN, 0};
    ::poll(&fd, 1, -1);
    return QfmWaitEnd::kStopped;
  }
  void Release(QfmProgram*) override {
    std::lock_guard<std::mutex> hold(lock);
    ++released;
  }
  std::mutex lock;
  std::vector<std::vector<std::string>> starts;
  int released = 0;
  DWORD fail = 0;
  bool block = false;
  bool timesOut = false;  // every wait runs out of time
};

struct ExecLauncherScope {
  explicit ExecLauncherScope(QfmProgramLauncher* l) { QfmUseLauncher(l); }
  ~ExecLauncherScope() { QfmUseLauncher(nullptr); }
};

QfmRecRun ExecRunRequest(const char* program, const char* parameters, std::uint32_t wait) {
  QfmRecRun run;
  run.jobId = 7;
  run.word = wait;
  std::snprintf(run.program, sizeof(run.program), "%s", program);
  std::snprintf(run.parameters, sizeof(run.parameters), "%s", parameters);
  return run;
}

TEST(QfmExecCommands, RunProgramFromAnArgumentVector) {
  ExecJournalLauncher launcher;
  ExecLauncherScope scope(&launcher);
  {
    Pair pair;
    pair.host.state.rights.ownExtended = 0;
    pair.FromUser(kQfmCmdRun, ExecRunRequest("C:\\tools\\prog.exe", "a", 0));
    ASSERT_TRUE(pair.Run([&] { return pair.Count(kQfmCmdRunResult) == 1; }));
    EXPECT_EQ(pair.Last(kQfmCmdRunResult).As<QfmRecEnd>().code, kQfmCodeNoWriteRight);
    EXPECT_TRUE(launcher.starts.empty()) << "no right, no start";
  }
  {
    Pair pair;
    pair.FromUser(kQfmCmdRun, ExecRunRequest("C:\\tools\\prog.exe", "\"a b\" c;rm -rf /", 0));
    ASSERT_TRUE(pair.Run([&] { return pair.Count(kQfmCmdRunResult) == 1; }));
    EXPECT_EQ(pair.Last(kQfmCmdRunResult).As<QfmRecEnd>().code, 0u);
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0],
              (std::vector<std::string>{"C:\\tools\\prog.exe", "a b", "c;rm", "-rf", "/"}));
    EXPECT_EQ(launcher.released, 1) << "not waited for";
  }
  {
    launcher.fail = ERROR_FILE_NOT_FOUND;
    Pair pair;
    pair.FromUser(kQfmCmdRun, ExecRunRequest("missing.exe", "", 5));
    ASSERT_TRUE(pair.Run([&] { return pair.Count(kQfmCmdRunResult) == 1; }));
    const QfmRecEnd answer = pair.Last(kQfmCmdRunResult).As<QfmRecEnd>();
    EXPECT_EQ(answer.code, kQfmCodeSystemError);
    EXPECT_EQ(answer.extendedCode, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    launcher.fail = 0;
  }
  {
    // With a wait time the answer comes when the program ends.
    Pair pair;
    QfmRecRunLong run;
    run.jobId = 7;
    run.word3 = 5;
    std::snprintf(run.program, sizeof(run.program), "waited.exe");
    pair.FromUser(kQfmCmdRunLong, run);
    EXPECT_TRUE(pgr::test::WaitUntil([&] {
      pair.RunUntil([&] { return pair.Count(kQfmCmdRunResult) > 0; }, 1);
      return pair.Count(kQfmCmdRunResult) > 0;
    }));
    const QfmRecEnd answer = pair.Last(kQfmCmdRunResult).As<QfmRecEnd>();
    EXPECT_EQ(answer.code, 0u);
    EXPECT_EQ(answer.extendedCode, kQfmProgramEnded);
  }
  {
    // A wait that runs out is the program's time-out, never a success.
    launcher.timesOut = true;
    Pair pair;
    pair.FromUser(kQfmCmdRun, ExecRunRequest("slow.exe", "", 2));
    EXPECT_TRUE(pgr::test::WaitUntil([&] {
      pair.RunUntil([&] { return pair.Count(kQfmCmdRunResult) > 0; }, 1);
      return pair.Count(kQfmCmdRunResult) > 0;
    }));
    const QfmRecEnd answer = pair.Last(kQfmCmdRunResult).As<QfmRecEnd>();
    EXPECT_EQ(answer.code, kQfmCodeProgramTimeout);
    EXPECT_EQ(answer.extendedCode, kQfmProgramTimedOut);
    launcher.timesOut = false;
  }
  {
    // Record 49 stops the wait: answered 5 at once, and the waiter answers nothing more.
    launcher.block = true;
    Pair pair;
    pair.FromUser(kQfmCmdRun, ExecRunRequest("forever.exe", "", 1000));
    pair.Run([] { return true; });
    EXPECT_EQ(pair.Count(kQfmCmdRunResult), 0u);
    QfmRecWord stop;
    stop.value = 7;
    pair.FromUser(kQfmCmdWord49, stop);
    ASSERT_TRUE(pair.Run([&] { return pair.Count(kQfmCmdRunResult) == 1; }));
    EXPECT_EQ(pair.Last(kQfmCmdRunResult).As<QfmRecEnd>().code, kQfmCodeCancelled);
    QfmExecSessionEnd(&pair.host.state);  // ends the wait too
    pair.Run([] { return true; });
    EXPECT_EQ(pair.Count(kQfmCmdRunResult), 1u);
    launcher.block = false;
  }
}

// ---- peer paths on the Guest side ----

struct ExecEscapeCase {
  const char* name;
  std::string relative;  // after the destination folder
  bool allowed;
};

TEST(QfmExecEscape, HeadersWriteOnlyBeneathTheOwnDestination) {
  Scratch scratch;
  const fs::path destination = scratch.root() / "dst";
  const fs::path outside = scratch.root() / "outside";
  fs::create_directories(destination);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, destination / "link");
  const std::string other = Drive(outside, true);
  const ExecEscapeCase cases[] = {
      {"plain", "sub\\ok.txt", true},
      {"never expanded", "%TEMP%\\x.txt", true},
      {"climbs out", "..\\outside\\evil.txt", false},
      {"climbs out later", "sub\\..\\..\\outside\\evil.txt", false},
      {"empty", "", false},
      {"dot", ".", false},
      {"through a link", "link\\evil.txt", false},
      {"into a folder through a link", "link\\new\\evil.txt", false},
      {"a drive part", "C:\\evil.txt", false},
      {"a wildcard", "sub\\*.txt", false},
  };
  for (const ExecEscapeCase& c : cases) {
    Pair pair;
    // The Guest's own request: the Host sends into `destination` (a source it lacks).
    pair.FromUser(kQfmCmdCopy, CopyRequest("C:\\nowhere\\none.bin", Drive(destination, true),
                                           kQfmCopyHostSends | kQfmFlagOverwrite));
    pair.guest.out.clear();
    QfmRecFileHeader header;
    header.flags = kQfmFlagOverwrite;
    std::snprintf(header.name, sizeof(header.name), "%s%s", Drive(destination, true).c_str(),
                  c.relative.c_str());
    QfmWireRecord wire;
    wire.command = kQfmCmdFileHeader;
    wire.length = sizeof(header);
    std::memcpy(wire.payload, &header, sizeof(header));
    QfmExecDispatch(nullptr, &pair.guest.state, &wire);
    ASSERT_FALSE(pair.guest.out.empty()) << c.name;
    const ExecRecord answer = pair.guest.out.front();
    ASSERT_EQ(answer.command, kQfmCmdHeaderAnswer) << c.name;
    EXPECT_EQ(answer.As<QfmRecReply>().code, c.allowed ? 0u : kQfmCodeOpenWrite) << c.name;
    if (c.allowed) {
      std::string local = c.relative;
      std::replace(local.begin(), local.end(), '\\', '/');
      EXPECT_TRUE(fs::exists(destination / local)) << c.name;
    }
    // An empty file ends the reception.
    QfmRecWord end;
    end.value = QfmHistogram{}.Checksum();
    wire.command = kQfmCmdEndOfFile;
    wire.length = sizeof(end);
    std::memcpy(wire.payload, &end, sizeof(end));
    QfmExecDispatch(nullptr, &pair.guest.state, &wire);
    EXPECT_TRUE(fs::is_empty(outside)) << c.name;
    EXPECT_EQ(QfmOpenFiles().Used(), 0u) << c.name;
  }
  // A folder announcement outside the destination creates nothing.
  Pair pair;
  pair.FromUser(kQfmCmdCopy,
                CopyRequest("C:\\nowhere\\none.bin", Drive(destination, true), kQfmCopyHostSends));
  QfmRecFileHeader folder;
  std::snprintf(folder.name, sizeof(folder.name), "%s..\\made\\", Drive(destination, true).c_str());
  QfmWireRecord wire;
  wire.command = kQfmCmdCreateFolder;
  wire.length = sizeof(folder);
  std::memcpy(wire.payload, &folder, sizeof(folder));
  QfmExecDispatch(nullptr, &pair.guest.state, &wire);
  EXPECT_FALSE(fs::exists(scratch.root() / "made"));
  std::snprintf(folder.name, sizeof(folder.name), "%s", other.c_str());
  std::memcpy(wire.payload, &folder, sizeof(folder));
  QfmExecDispatch(nullptr, &pair.guest.state, &wire);
  std::snprintf(folder.name, sizeof(folder.name), "%slink\\made\\",
                Drive(destination, true).c_str());
  std::memcpy(wire.payload, &folder, sizeof(folder));
  QfmExecDispatch(nullptr, &pair.guest.state, &wire);
  std::snprintf(folder.name, sizeof(folder.name), "%sinner\\", Drive(destination, true).c_str());
  std::memcpy(wire.payload, &folder, sizeof(folder));
  QfmExecDispatch(nullptr, &pair.guest.state, &wire);
  EXPECT_TRUE(fs::is_directory(destination / "inner"));
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace

namespace {

using namespace qfm_exec_test;

TEST(QfmExecCommands, DeleteGoesToTheScheduledWorker) {
  Scratch scratch;
  WriteFile(scratch.root() / "del" / "a.txt", Bytes(10, 1));
  WriteFile(scratch.root() / "del" / "b.txt", Bytes(10, 2));
  WriteFile(scratch.root() / "keep.txt", Bytes(10, 3));
  Pair pair;
  pair.host.session.jobId = 7;
  QfmScheduledDelete schedule;
  schedule.port.sink.argument = &pair.host.state;
  schedule.port.sink.send = [](void* argument, WORD command, const void* data, WORD length, bool) {
    QfmExecToUser(static_cast<QfmCopyState*>(argument), command, data, length);
  };
  schedule.port.accessRights = kQfmRightRead | kQfmRightWrite;
  pair.host.state.scheduledDelete = &schedule;
  QfmRecTwoWordsPath request;
  request.word1 = 7;
  request.word2 = kQfmDeleteFilesUnasked;
  std::snprintf(request.text, sizeof(request.text), "%s*.*",
                Drive(scratch.root() / "del", true).c_str());
  pair.FromUser(kQfmCmdDelete, request);
  EXPECT_TRUE(pgr::test::WaitUntil([&] {
    pair.RunUntil([&] { return pair.Count(kQfmCmdDeleteEnd) > 0; }, 1);
    return pair.Count(kQfmCmdDeleteEnd) > 0;
  }));
  QfmDeleteScheduleStop(&schedule);
  EXPECT_EQ(pair.Sent(true, kQfmCmdDelete), 1u) << "forwarded by the Guest side";
  const QfmRecEnd end = pair.Last(kQfmCmdDeleteEnd).As<QfmRecEnd>();
  EXPECT_EQ(end.jobId, 7u);
  EXPECT_EQ(end.code, 0u);
  EXPECT_FALSE(fs::exists(scratch.root() / "del" / "a.txt"));
  EXPECT_FALSE(fs::exists(scratch.root() / "del" / "b.txt"));
  EXPECT_TRUE(fs::exists(scratch.root() / "keep.txt"));

  // Without a schedule the serving side cannot delete.
  Pair bare;
  bare.FromUser(kQfmCmdDelete, request);
  ASSERT_TRUE(bare.Run([&] { return bare.Count(kQfmCmdDeleteEnd) == 1; }));
  EXPECT_EQ(bare.Last(kQfmCmdDeleteEnd).As<QfmRecEnd>().code, kQfmCodeSystemError);
}

}  // namespace
