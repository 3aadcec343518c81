// A script run's side of its records, without a line: what each command sends to its job
// and how the local service's answers end it (confirmations and their remembered answers,
// the passes of SYNC and CLONE, the start flags, cancels, a third job, retries).

#include "lib/qfm/qfm_script_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/tests/qfm_script_test_records.h"

namespace {

// Id the start record gives the job. Requests are checked for it, and RunEnd uses it unless told
// otherwise.
constexpr std::uint32_t kRunJob = 5;

using qfm_test::ScriptJobStarted;
using qfm_test::ScriptRecord;

// Builds the record that ends a job. The run takes the code over as its state, so RunEnd(35) for a
// plain copy leaves the line at 35, while a cancelled line ends with 5 whatever comes here.
QfmRecEnd RunEnd(std::uint32_t code, std::uint32_t job = kRunJob) {
  QfmRecEnd end;
  end.jobId = job;
  end.code = code;
  return end;
}

// The confirmer is a plain function pointer, so it shares its answer and what it saw with the
// tests through these globals. The fixture does not reset them: a test sets the answer before it
// asks and zeroes the counter before it counts.
std::uint32_t g_runAsked = 0;
std::uint32_t g_runAnswer = 4400;
std::uint32_t g_runTemplate = 0;
// Plays the dialog: it notes which template was asked for, adds its own bits to the caller's
// decision and returns the button set by the test. The bits 0x3000 show up in the answer sent for
// button 4402, but not for 4400 or 4401.
std::uint32_t RunConfirmer(std::uint32_t templateId, std::uint32_t, const std::string&,
                           std::uint32_t* decision) {
  ++g_runAsked;
  g_runTemplate = templateId;
  *decision |= 0x3000;
  return g_runAnswer;
}

// Drives a run by hand, with no loop and no line: begin a line, take the records it sent, feed the
// answer, read the state. State -1 means the line is still running; anything else is its result.
class QfmScriptRunRecords : public ::testing::Test {
 protected:
  // start_ is read here, so a derived fixture has to set it before it calls this.
  void SetUp() override {
    QfmResetForTesting();
    run_ = QfmScriptRunCreate(start_, 0x51000001, QfmScriptNotify{}, nullptr, nullptr);
    ASSERT_NE(run_, nullptr);
    QfmScriptRunPretendConnected(run_);
  }
  void TearDown() override {
    // The confirmer outlives the run, so it is taken away here; otherwise a later test that
    // expects the answer given without a dialog would still reach RunConfirmer.
    QfmScriptRunFree(run_);
    QfmScriptSetConfirmer(nullptr);
    QfmResetForTesting();
  }
  // Brings the run to one started job, which the transfer lines need. An ASSERT in here leaves
  // only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  void Call() {
    QfmScriptRunBeginForTesting(run_, "CALL QFM-LOCAL");
    ASSERT_EQ(QfmScriptRunState(run_), -1);
    const auto sent = QfmScriptRunTakeSent(run_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, kQfmCmdNewJob);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].payload.data()), "QFM-LOCAL");
    QfmScriptRunReceiveForTesting(run_, ScriptJobStarted(kRunJob));
    ASSERT_EQ(QfmScriptRunState(run_), 0);
  }
  // The copy requests a line sent.
  std::vector<QfmRecCopy> Copies() {
    std::vector<QfmRecCopy> out;
    // Taking empties the list of sent records. Records of other commands are dropped here too, and
    // a second call returns only what was sent in between.
    for (const auto& r : QfmScriptRunTakeSent(run_)) {
      if (r.command != kQfmCmdCopy) continue;
      QfmRecCopy copy;
      // The payload is a plain byte buffer, so the record is copied out rather than read through a
      // cast pointer, which could be misaligned.
      std::memcpy(&copy, r.payload.data(), sizeof copy);
      out.push_back(copy);
    }
    return out;
  }
  void Receive(const QfmWireRecord& record) { QfmScriptRunReceiveForTesting(run_, record); }

  std::uint32_t start_ = 0;
  QfmScriptSession* run_ = nullptr;
};

TEST_F(QfmScriptRunRecords, TransferOptionsBecomeTheRequestsFlags) {
  ASSERT_NO_FATAL_FAILURE(Call());
  // The whole flag word is compared, so a bit too many fails as surely as a missing one.
  struct Case {
    const char* line;
    std::uint32_t flags;
  };
  // 0x2 is the direction: /COPY=H_G sets it, and the way back of a SYNC carries it too. A SYNC
  // alone gives 0x4000000, so the 0x4 in its row comes from /OneWay.
  const Case cases[] = {
      {"COPY \"/a/*.*\" C:\\b\\", 0},
      {"COPY \"/a/*.*\" C:\\b\\ /S /H /OverwriteExisting /Delta", 0x200 | 0x100 | 0x100000 | 0x80},
      {"COPY C:\\a\\*.* \"/b/\" /COPY=H_G /SkipHidden /U", 0x2 | 0x4000 | 0x2000000},
      {"MOVE \"/a/x\" C:\\b\\ /CrashRecovery=Yes", 0x400 | 0x8000000},
      {"SYNC \"/a/*.*\" C:\\b\\ /OneWay", 0x4 | 0x4000000},
      {"CLONE \"/a/*.*\" C:\\b\\ /S", 0x200 | 0x100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QfmScriptRunBeginForTesting(run_, c.line);
    const std::vector<QfmRecCopy> copies = Copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].flags, c.flags);
    EXPECT_EQ(copies[0].jobId, kRunJob);
    Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
    // The SYNC row is one-way and has already ended, so only the CLONE row is still running here.
    // It needs a second end record before the next line may begin.
    if (QfmScriptRunState(run_) == -1) {  // a clone's clean-up pass
      EXPECT_EQ(Copies().size(), 1u);
      Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
    }
    EXPECT_EQ(QfmScriptRunState(run_), 0);
  }
  // A SET line carries over to the lines after it; a line's own options do not.
  QfmScriptRunBeginForTesting(run_, "SET SkipExisting=Yes");
  QfmScriptRunBeginForTesting(run_, "COPY \"/a/x\" C:\\b\\ /Delta");
  QfmScriptRunBeginForTesting(run_, "COPY \"/a/x\" C:\\b\\");
  // (the second COPY is refused while the first runs: 4)
  EXPECT_EQ(QfmScriptRunState(run_), -1);
  // Only the first COPY sent a request. Its flags are 0x1000 from the SET line plus 0x80 from its
  // own /Delta; the next COPY has 0x1000 alone.
  std::vector<QfmRecCopy> copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].flags, 0x1000u | 0x80u);
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
  QfmScriptRunBeginForTesting(run_, "COPY \"/a/x\" C:\\b\\");
  copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].flags, 0x1000u);
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
  // A date that cannot be read is a syntax error; one that can goes with the request.
  QfmScriptRunBeginForTesting(run_, "COPY \"/a/x\" C:\\b\\ /D=2024-02-30");
  // 2024 is a leap year, so February ends on the 29th. The 30th gives the syntax code 1 and sends
  // nothing, as the single request found after the next line confirms.
  EXPECT_EQ(QfmScriptRunState(run_), 1);
  QfmScriptRunBeginForTesting(run_, "COPY \"/a/x\" C:\\b\\ /D=2024-02-29");
  copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].time.year, 2024);
  EXPECT_EQ(copies[0].time.month, 2);
  EXPECT_EQ(copies[0].time.day, 29);
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
}

// The paths of a copy request travel in the Host's code page, the way back's too; a path
// that code page cannot hold is refused before anything goes.
TEST_F(QfmScriptRunRecords, RequestPathsGoInTheHostsCodePage) {
  ASSERT_NO_FATAL_FAILURE(Call());
  // The line itself is UTF-8, where ß and Ä take two bytes each. In the request each is one byte,
  // 0xDF and 0xC4.
  QfmScriptRunBeginForTesting(run_, "SYNC \"/a/Straße/*.*\" \"C:\\Ärger\\\"");
  std::vector<QfmRecCopy> copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_STREQ(copies[0].destination, "C:\\\xC4rger\\");
  // The literal is split after \xDF because a hex escape swallows every hex digit that follows,
  // and the e of the name is one. \xC4rger needs no split, as r is not a hex digit.
  EXPECT_NE(std::string(copies[0].source).find("Stra\xDF" "e\\*.*"), std::string::npos) << copies[0].source;
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
  copies = Copies();
  ASSERT_EQ(copies.size(), 1u) << "the way back";
  EXPECT_STREQ(copies[0].source, "C:\\\xC4rger\\*.*");
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
  EXPECT_EQ(QfmScriptRunState(run_), 0);
  QfmScriptRunBeginForTesting(run_, "COPY \"/a/日本.txt\" C:\\b\\");
  // No character of the name has a place in the code page, so the line ends with 2 and no request
  // with a damaged path goes out.
  EXPECT_EQ(QfmScriptRunState(run_), 2);
  EXPECT_TRUE(Copies().empty());
}

TEST_F(QfmScriptRunRecords, SyncAndCloneGoBackTheOtherWayUnlessOneWay) {
  ASSERT_NO_FATAL_FAILURE(Call());
  QfmScriptRunBeginForTesting(run_, "SYNC \"/a/*.txt\" C:\\b");
  std::vector<QfmRecCopy> copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].flags, 0x4000000u);
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
  // The first end record does not end the command: it makes the run send its second request, and
  // only the end of that one brings the state to 0.
  EXPECT_EQ(QfmScriptRunState(run_), -1) << "the second pass runs";
  copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].flags, 0x4000000u | 0x2u) << "the Host sends back";
  EXPECT_STREQ(copies[0].source, "C:\\b\\*.txt");
  EXPECT_STREQ(copies[0].destination, "C:\\a\\");
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
  EXPECT_EQ(QfmScriptRunState(run_), 0);

  QfmScriptRunBeginForTesting(run_, "CLONE \"/a/*.*\" C:\\b\\");
  copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
  copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  // The second pass of a CLONE also goes the other way (0x2), but unlike that of a SYNC it carries
  // bits of its own, and 0x4000000 is absent.
  EXPECT_EQ(copies[0].flags, 0x100u | 0x800u | 0x1000000u | 0x2u) << "the clean-up pass";
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
  EXPECT_EQ(QfmScriptRunState(run_), 0);

  // A first pass that fails ends the command with its code; no second pass.
  QfmScriptRunBeginForTesting(run_, "SYNC \"/a/*.*\" C:\\b\\");
  // Drops the first pass's request, so the check below would see nothing but a second one.
  Copies();
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(35)));
  EXPECT_TRUE(Copies().empty());
  EXPECT_EQ(QfmScriptRunState(run_), 35);
}

TEST_F(QfmScriptRunRecords, ConfirmationsAreAnsweredAndTheirAllAnswerRemembered) {
  ASSERT_NO_FATAL_FAILURE(Call());
  QfmScriptRunBeginForTesting(run_, "COPY \"/a/*.*\" C:\\b\\");
  Copies();
  // Feeds one question and returns the decision word of the one record that answers it. It uses
  // EXPECT throughout, since ASSERT cannot stand in a lambda that returns a value.
  auto ask = [&](std::uint32_t code, bool description) {
    QfmScriptRunReceiveForTesting(run_, qfm_test::ScriptQuestion(kRunJob, code, description));
    const auto sent = QfmScriptRunTakeSent(run_);
    EXPECT_EQ(sent.size(), 1u);
    QfmRecTwoWords answer;
    if (!sent.empty()) std::memcpy(&answer, sent[0].payload.data(), sizeof answer);
    EXPECT_EQ(answer.first, kRunJob);
    return answer.second;
  };
  // Without a dialog the run skips the file: nothing is overwritten unasked.
  EXPECT_EQ(ask(36, false), 16u);

  // From here the questions go to RunConfirmer instead of being answered with 16 by the run
  // itself.
  QfmScriptSetConfirmer(&RunConfirmer);
  struct Case {
    std::uint32_t answer, code;
    bool description;
    std::uint32_t decision, templateId;
  };
  // Button 4400 gives 16, the same as no dialog at all. A description alone does not choose the
  // template: code 40 keeps 10031 with or without one, while code 37 with a description gets
  // 10047.
  const Case cases[] = {
      {4400, 36, false, 16, 10031},
      {4401, 40, false, 8, 10031},
      {4401, 37, true, 0xF00000, 10047},
      {4401, 40, true, 8, 10031},
  };
  for (const Case& c : cases) {
    g_runAnswer = c.answer;
    EXPECT_EQ(ask(c.code, c.description), c.decision) << c.answer << " " << c.code;
    EXPECT_EQ(g_runTemplate, c.templateId);
  }
  g_runAnswer = 4402;
  // The cases above have raised the counter, so it restarts here. The second question has another
  // code, 38 instead of 36, and still gets the remembered 0x3000 | 1 without a new call.
  g_runAsked = 0;
  EXPECT_EQ(ask(36, false), 0x3001u) << "the dialog's bits and the all mark";
  EXPECT_EQ(ask(38, false), 0x3001u);
  EXPECT_EQ(g_runAsked, 1u) << "the remembered answer asks nobody";
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
  EXPECT_EQ(QfmScriptRunState(run_), 0);
}

TEST_F(QfmScriptRunRecords, ACancelTellsTheJobAndEndsWith5WhenItsEndComes) {
  ASSERT_NO_FATAL_FAILURE(Call());
  QfmScriptRunBeginForTesting(run_, "COPY \"/a/*.*\" C:\\b\\");
  Copies();
  QfmScriptRunCancelForTesting(run_);
  const auto sent = QfmScriptRunTakeSent(run_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, kQfmCmdCancelJob);
  EXPECT_EQ(KxLoadLe32(sent[0].payload.data()), kRunJob);
  QfmRecTwoWords window;
  window.first = kRunJob;
  window.second = 12;
  // The answer to the cancel is not the end of the job. The line goes on running until the copy's
  // end record comes, and that record's code 0 is then reported as 5.
  Receive(ScriptRecord(kQfmCmdCancelAnswer, window));
  EXPECT_EQ(QfmScriptRunState(run_), -1) << "the countdown runs until the job ends";
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
  EXPECT_EQ(QfmScriptRunState(run_), 5);

  // A RUN is told with record 49, a DEL with 53.
  QfmScriptRunBeginForTesting(run_, "RUN \"/bin/true\"");
  // Removes the RUN request itself, so that the cancel is the only record left to look at.
  QfmScriptRunTakeSent(run_);
  QfmScriptRunCancelForTesting(run_);
  auto cancel = QfmScriptRunTakeSent(run_);
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(cancel[0].command, kQfmCmdWord49);
  Receive(ScriptRecord(kQfmCmdRunResult, RunEnd(0)));
  EXPECT_EQ(QfmScriptRunState(run_), 5);
  QfmScriptRunBeginForTesting(run_, "DEL C:\\x\\*.* /S /H /F");
  const auto del = QfmScriptRunTakeSent(run_);
  ASSERT_EQ(del.size(), 1u);
  QfmRecTwoWordsPath request;
  std::memcpy(&request, del[0].payload.data(), sizeof request);
  // The bits for /S, /H and /F add up to 0x1F022, and the comparison covers the whole word.
  EXPECT_EQ(request.word2, 0x10000u | 0x20u | 0x1002u | 0xC000u | 0x2000u);
  QfmScriptRunCancelForTesting(run_);
  cancel = QfmScriptRunTakeSent(run_);
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(cancel[0].command, kQfmCmdDeleteCancel);
  Receive(ScriptRecord(kQfmCmdDeleteEnd, RunEnd(5)));
  EXPECT_EQ(QfmScriptRunState(run_), 5);
}

TEST_F(QfmScriptRunRecords, EndsByRecordAndWhatIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Call());
  struct Case {
    const char* line;
    WORD sent;
    WORD answer;
    std::uint32_t code;
  };
  // Each line has its own pair of request and answer. The code in the answer becomes the state
  // unchanged, such as 9 for RESTART or 16 for RUN.
  const Case cases[] = {
      {"LOGOFF", 54, 55, 0},
      {"RESTART", 56, 57, 9},
      {"POWEROFF", 58, 59, 0},
      {"LOCKWORKSTATION", 60, 61, 0},
      {"USERCMD \"SHOWMSG=x\"", kQfmCmdUserCommand, kQfmCmdUserCommandEnd, 0},
      {"RUN \"/bin/true\"", kQfmCmdRun, kQfmCmdRunResult, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QfmScriptRunBeginForTesting(run_, c.line);
    const auto sent = QfmScriptRunTakeSent(run_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, c.sent);
    EXPECT_EQ(KxLoadLe32(sent[0].payload.data()), kRunJob);
    Receive(ScriptRecord(c.answer, RunEnd(c.code)));
    // The state is signed because -1 stands for a running line, hence the cast of the unsigned
    // code.
    EXPECT_EQ(QfmScriptRunState(run_), static_cast<std::int32_t>(c.code));
  }
  // A status record ends the running line with its code.
  QfmScriptRunBeginForTesting(run_, "LOGOFF");
  QfmScriptRunTakeSent(run_);
  // The record names job 99, not the run's job 5, and ends the running line all the same.
  QfmRecStatus status;
  status.code = 32;
  status.jobId = 99;
  Receive(ScriptRecord(kQfmCmdStatus, status));
  EXPECT_EQ(QfmScriptRunState(run_), 32);
  // A second CALL while a job exists, and a third job the local service reports, are
  // refused.
  QfmScriptRunBeginForTesting(run_, "CALL QFM-LOCAL");
  EXPECT_EQ(QfmScriptRunState(run_), 9);
  // Job 6 is taken as the second job and job 7 is turned away, so the count stays at 2.
  Receive(ScriptJobStarted(6));
  Receive(ScriptJobStarted(7));
  EXPECT_EQ(QfmScriptRunJobs(run_), 2);
  QfmScriptRunBeginForTesting(run_, "CALLEND");
  // One record for everything since LOGOFF: the refused CALL and the refused job sent nothing, and
  // CALLEND stops both jobs with a single request.
  const auto stop = QfmScriptRunTakeSent(run_);
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].command, kQfmCmdStopAllJobs);
  EXPECT_EQ(QfmScriptRunJobs(run_), 0);
  EXPECT_EQ(QfmScriptRunState(run_), 0);
}

TEST_F(QfmScriptRunRecords, AUserCommandNeedsAHostThatTakesThem) {
  QfmScriptRunBeginForTesting(run_, "CALL QFM-LOCAL");
  QfmScriptRunTakeSent(run_);
  // The start record reports 0x0401 here. With the default value used by Call() the same USERCMD
  // line is sent; with this one it ends with 17 and nothing leaves.
  QfmScriptRunReceiveForTesting(run_, ScriptJobStarted(kRunJob, 0x0401));
  QfmScriptRunBeginForTesting(run_, "USERCMD \"SHOWMSG=x\"");
  EXPECT_TRUE(QfmScriptRunTakeSent(run_).empty());
  EXPECT_EQ(QfmScriptRunState(run_), 17);
}

TEST_F(QfmScriptRunRecords, ACommunicationErrorWaitsForItsRetryOnlyWithinTheSetting) {
  ASSERT_NO_FATAL_FAILURE(Call());
  QfmRecStatus lost;
  lost.code = 81;
  lost.extendedCode = 10;
  lost.jobId = kRunJob;
  QfmScriptRunBeginForTesting(run_, "LOGOFF");
  QfmScriptRunTakeSent(run_);
  Receive(ScriptRecord(kQfmCmdStatus, lost));
  EXPECT_EQ(QfmScriptRunState(run_), 81) << "no retry setting";

  // A second CALL is accepted, although one is refused with 9 while a job exists: the loss has
  // dropped the job along with the line.
  ASSERT_NO_FATAL_FAILURE(Call());
  QfmScriptRunBeginForTesting(run_, "SET OnComError=2");
  QfmScriptRunBeginForTesting(run_, "COPY \"/a/x\" C:\\b\\");
  Copies();
  Receive(ScriptRecord(kQfmCmdStatus, lost));
  EXPECT_EQ(QfmScriptRunState(run_), -1) << "a reconnect is due in 15 seconds";
  QfmScriptRunCancelForTesting(run_);
  // While only a reconnect is pending there is no job whose end could be awaited, so the cancel
  // takes effect at once, unlike the cancel of a running copy.
  EXPECT_EQ(QfmScriptRunState(run_), 5) << "a cancel drops the pending reconnect";
}

// The same run, created with two start bits set, to show how they change a request built from
// ordinary options.
class QfmScriptRunStartFlags : public QfmScriptRunRecords {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which passes start_ on when it creates the run.
    start_ = 0x40 | 0x20;
    QfmScriptRunRecords::SetUp();
  }
};

TEST_F(QfmScriptRunStartFlags, SkipBitsFollowTheOverwriteBitsAndRequestsArePrepared) {
  ASSERT_NO_FATAL_FAILURE(Call());
  QfmScriptRunBeginForTesting(run_, "COPY \"/a/x\" C:\\b\\ /OverwriteExisting /OverwriteHidden");
  const std::vector<QfmRecCopy> copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  // The request carries 0x50A040 in all. /OverwriteExisting accounts for 0x100000, as in the
  // option table; there it brings no skip bit along.
  EXPECT_EQ(copies[0].flags, 0x40u | 0x100000u | 0x400000u | 0x2000u | 0x8000u);
  Receive(ScriptRecord(kQfmCmdCopyEnd, RunEnd(0)));
}

}  // namespace
