// A Guest's job running commands on the test Host over a real line: program starts
// (records 43 and 62 through the Host's program seam, record 49 to stop waiting), the
// power and session actions (54 to 60), user commands (96) and the scripts' browse
// request (45), each with its answer codes, and the knobs that bend them. The journal
// shows what the Host's application and program seam were asked, and its records are read
// again by the Python reader and compared with golden bytes.

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "lib/qfm/qfm_volume.h"
#include "qfm_e2e_conversation.h"
#include "qfm_e2e_support.h"

namespace qfm_e2e {
namespace {

constexpr DWORD kCommandsJobId = 0x4A0B;
constexpr DWORD kCommandsNoLimit = 1000;  // a wait time that waits for the program's end

Record CommandsRun(const std::string& program, const std::string& parameters, DWORD wait,
                   DWORD job = kCommandsJobId) {
  QfmRecRun run;
  run.jobId = job;
  run.word = wait;
  std::snprintf(run.program, sizeof run.program, "%s", program.c_str());
  std::snprintf(run.parameters, sizeof run.parameters, "%s", parameters.c_str());
  return QfmE2eRecord(kQfmCmdRun, run);
}
Record CommandsRunLong(const std::string& program, const std::string& parameters, DWORD wait, DWORD show = 0) {
  QfmRecRunLong run;
  run.jobId = kCommandsJobId;
  run.flags = show;
  run.word3 = wait;
  std::snprintf(run.program, sizeof run.program, "%s", program.c_str());
  std::snprintf(run.parameters, sizeof run.parameters, "%s", parameters.c_str());
  return QfmE2eRecord(kQfmCmdRunLong, run);
}
Record CommandsWord(WORD command, DWORD value) {
  QfmRecWord w;
  w.value = value;
  return QfmE2eRecord(command, w);
}
Record CommandsUser(const std::string& text, DWORD job = kCommandsJobId) {
  QfmRecTwoWordsPath r;
  r.word1 = job;
  std::snprintf(r.text, sizeof r.text, "%s", text.c_str());
  return QfmE2eRecord(kQfmCmdUserCommand, r);
}
Record CommandsBrowse(DWORD mode, const std::string& path, DWORD job = kCommandsJobId, DWORD served = 0) {
  QfmRecPathRequest r;
  r.word1 = job;
  r.word2 = served;
  r.word3 = mode;
  std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
  return QfmE2eRecord(kQfmCmdBrowse, r);
}

// The journal's program lines of one event, oldest first.
std::vector<QJsonObject> CommandsPrograms(const std::vector<QJsonObject>& lines, const char* event) {
  std::vector<QJsonObject> out;
  for (const QJsonObject& o : lines)
    if (o["event"].toString() == event) out.push_back(o);
  return out;
}
std::vector<std::string> CommandsArgs(const QJsonObject& start) {
  std::vector<std::string> out;
  for (const auto& a : start["args"].toArray()) out.push_back(a.toString().toStdString());
  return out;
}

class QfmCommandsE2eTest : public QfmE2eTest {
 protected:
  // A job's connection to the Host: role 3, then its id.
  qfm_comm_test::End* Job() {
    qfm_comm_test::End* job = Call(kQfmRoleJob);
    if (job != nullptr) job->Send({CommandsWord(kQfmCmdJobWord, kCommandsJobId)});
    return job;
  }
  // The answer `command` to `request`, read as job id, code and extended code.
  QfmRecEnd Answer(qfm_comm_test::End& job, const Record& request, WORD command) {
    const Records got = AskUntil(job, {request}, command);
    for (const Record& r : got)
      if (r.command == command) return QfmE2eAs<QfmRecEnd>(r);
    ADD_FAILURE() << "no answer " << command << " to " << request.command << "\n" << host_.Transcript();
    return QfmRecEnd{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  }
};

// Program starts through the seam: the answer's code and result for each way a start ends,
// and what the seam was asked to start.
TEST_F(QfmCommandsE2eTest, ProgramStartsAnswerHowTheyEnded) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  qfm_comm_test::End* job = Job();
  ASSERT_NE(job, nullptr);
  const std::string temp = kQfmVolumeTemp;
  const struct {
    const char* name;
    Record request;
    DWORD code, result;
    std::vector<std::string> args;  // the start the seam saw (empty: none)
  } kCases[] = {
      {"not waited for", CommandsRun("C:\\Tools\\exit.exe", "3", 0), 0, 0, {"C:\\Tools\\exit.exe", "3"}},
      // The exit code is not the answer's: a program that ended is a success.
      {"ends while waited for", CommandsRun("C:\\Tools\\exit.exe", "3", kCommandsNoLimit), 0, 0,
       {"C:\\Tools\\exit.exe", "3"}},
      {"cannot start", CommandsRun("C:\\Tools\\missing.exe", "", 0), 80, 2, {"C:\\Tools\\missing.exe"}},
      {"cannot start, waited for", CommandsRunLong("C:\\Tools\\missing.exe", "", 5), 80, 2, {"C:\\Tools\\missing.exe"}},
      // The wait's limit in seconds runs out before the program ends: "Program timeout".
      {"times out", CommandsRun("wait.exe", "600", 1), 16, 16, {"wait.exe", "600"}},
      {"long form, long parameters", CommandsRunLong("a.exe", "--first one --second two", 0, 0x2), 0, 0,
       {"a.exe", "--first", "one", "--second", "two"}},
      {"macros expand", CommandsRun("%TEMP%\\tool.exe", "%TEMP%\\in.txt", 0), 0, 0,
       {temp + "\\tool.exe", temp + "\\in.txt"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QfmRecEnd end = Answer(*job, c.request, kQfmCmdRunResult);
    EXPECT_EQ(end.jobId, kCommandsJobId);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.extendedCode, c.result);
  }

  // A wait without limit ends when the job stops waiting (49): code 5, and the wait's own
  // end is not answered after it.
  // (Another request's answer shows that none came for the program: the job answers in
  // order.)
  const Records none = AskUntil(
      *job, {CommandsRun("wait.exe", "600", kCommandsNoLimit), CommandsWord(kQfmCmdPower60, kCommandsJobId)},
      kQfmCmdPower60Answer);
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(none.front().command, kQfmCmdPower60Answer) << "answered before the program ended";
  QfmRecEnd end = Answer(*job, CommandsWord(kQfmCmdWord49, kCommandsJobId), kQfmCmdRunResult);
  EXPECT_EQ(end.jobId, kCommandsJobId);
  EXPECT_EQ(end.code, 5u);
  EXPECT_EQ(end.extendedCode, 0u);
  const Records after = AskUntil(*job, {CommandsWord(kQfmCmdPower60, kCommandsJobId)}, kQfmCmdPower60Answer);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().command, kQfmCmdPower60Answer) << "a second answer to the stopped program";

  const auto programs = JournalLines("program");
  const auto starts = CommandsPrograms(programs, "start");
  ASSERT_EQ(starts.size(), std::size(kCases) + 1);
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(CommandsArgs(starts[i]), kCases[i].args) << kCases[i].name;
  // The seam was waited on with the limits asked for: none, 1 s, none.
  std::vector<int> limits;
  for (const QJsonObject& w : CommandsPrograms(programs, "wait")) limits.push_back(w["ms"].toInt());
  EXPECT_EQ(limits, (std::vector<int>{-1, 1000, -1}));

  const auto journal = QfmE2eDecodeJournal(journal_);
  // Record 43 as the job sent it: three words, the 560-byte program field, then the
  // parameters in as many bytes as the program text's length plus one.
  bool golden43 = false, golden62 = false;
  for (const auto& r : journal) {
    EXPECT_EQ(r.error, "") << r.dir << " " << r.command;
    if (r.dir == "in" && r.command == kQfmCmdRun && !golden43) {
      golden43 = true;
      EXPECT_EQ(r.hex, QfmE2eHex(QfmE2eWire()
                                     .W(kCommandsJobId)
                                     .W(0)
                                     .W(0)
                                     .F("C:\\Tools\\exit.exe", 560)
                                     .F("3", std::strlen("C:\\Tools\\exit.exe") + 1)
                                     .bytes()));
    }
    // Record 62 with parameters longer than its program: bit 31 and a leading zero byte.
    if (r.dir == "in" && r.command == kQfmCmdRunLong && QfmE2eField(r.fields, "program") == "a.exe") {
      golden62 = true;
      EXPECT_EQ(r.hex, QfmE2eHex(QfmE2eWire()
                                     .W(kCommandsJobId)
                                     .W(0x80000002u)
                                     .W(0)
                                     .W(0)
                                     .F("a.exe", 560)
                                     .B(0)
                                     .Z("--first one --second two")
                                     .bytes()));
      EXPECT_EQ(QfmE2eField(r.fields, "parameters"), "--first one --second two");
      EXPECT_EQ(r.fields["flags"].toInt(), 2);
    }
  }
  EXPECT_TRUE(golden43);
  EXPECT_TRUE(golden62);
  const auto results = [&] {
    std::vector<std::string> out;
    for (const auto& r : journal)
      if (r.dir == "out" && r.command == kQfmCmdRunResult) out.push_back(r.hex);
    return out;
  }();
  ASSERT_EQ(results.size(), std::size(kCases) + 1);
  EXPECT_EQ(results[2], QfmE2eHex(QfmE2eWire().W(kCommandsJobId).W(80).W(2).bytes()));
  EXPECT_EQ(results[4], QfmE2eHex(QfmE2eWire().W(kCommandsJobId).W(16).W(16).bytes()));
}

// The knobs that act on program starts, as a table of what each makes of one request.
TEST_F(QfmCommandsE2eTest, ProgramKnobs) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  const struct {
    const char* knobs;
    Record request;
    DWORD code, result;
    bool started;
  } kCases[] = {
      // Without the right to start programs: refused, nothing started.
      {R"({"rights": {"extended": "0x40001"}})", CommandsRun("exit.exe", "0", 0), 15, 0, false},
      {R"({"rights": {"extended": "0x40801"}, "qfm.app": {"program": "fails"}})", CommandsRun("exit.exe", "0", 0),
       80, 5, true},
      {R"({"qfm.app": {"program": "never_ends"}})", CommandsRunLong("exit.exe", "0", 1), 16, 16, true},
      {R"({"qfm.app": {"program": "scripted"}})", CommandsRunLong("exit.exe", "0", 1), 0, 0, true},
  };
  std::size_t expectedStarts = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.knobs);
    ASSERT_TRUE(SetKnobs(c.knobs));
    // Rights are settled when a connection starts.
    qfm_comm_test::End* job = Job();
    ASSERT_NE(job, nullptr);
    const QfmRecEnd end = Answer(*job, c.request, kQfmCmdRunResult);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.extendedCode, c.result);
    expectedStarts += c.started ? 1 : 0;
  }
  EXPECT_EQ(CommandsPrograms(JournalLines("program"), "start").size(), expectedStarts);
}

// Power and session actions: the application's result becomes the answer's code (0, 17
// for "not supported", 80 for anything else) with the result beside it; user commands
// answer 0 or 80, and the inventory command writes its file on the volume.
TEST_F(QfmCommandsE2eTest, PowerActionsAndUserCommands) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  qfm_comm_test::End* job = Job();
  ASSERT_NE(job, nullptr);
  const struct {
    DWORD power;
    DWORD code;
  } kResults[] = {{0, 0}, {0xFFFE, 17}, {5, 80}};
  const struct {
    WORD request, answer;
    int message;
  } kActions[] = {{kQfmCmdPower54, kQfmCmdPower54Answer, 8},
                  {kQfmCmdPower56, kQfmCmdPower56Answer, 9},
                  {kQfmCmdPower58, kQfmCmdPower58Answer, 10},
                  {kQfmCmdPower60, kQfmCmdPower60Answer, 11}};
  for (const auto& r : kResults) {
    ASSERT_TRUE(SetKnobs(R"({"qfm.app": {"power": )" + std::to_string(r.power) + "}}"));
    for (const auto& a : kActions) {
      SCOPED_TRACE(std::to_string(a.request) + " with " + std::to_string(r.power));
      const QfmRecEnd end = Answer(*job, CommandsWord(a.request, kCommandsJobId), a.answer);
      EXPECT_EQ(end.jobId, kCommandsJobId);
      EXPECT_EQ(end.code, r.code);
      EXPECT_EQ(end.extendedCode, r.power);
    }
  }

  const struct {
    std::uint32_t knob;
    const char* text;
    DWORD code, result;
  } kCommands[] = {{0, "REFRESH_POLICY", 0, 0},
                   {7, "REFRESH_POLICY", 80, 7},
                   {7, "GET_INVENTORY=SI_GENERATE", 0, 0},
                   {7, "GET_INVENTORY=SI_RETRIEVE", 0, 0}};
  for (const auto& c : kCommands) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(SetKnobs(R"({"qfm.app": {"user_command": )" + std::to_string(c.knob) + "}}"));
    const QfmRecEnd end = Answer(*job, CommandsUser(c.text), kQfmCmdUserCommandEnd);
    EXPECT_EQ(end.jobId, kCommandsJobId);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.extendedCode, c.result);
  }
  std::ifstream written(Real(std::string(kQfmVolumeTemp) + "\\SI_OUT.XML"), std::ios::binary);
  std::stringstream inventory;
  inventory << written.rdbuf();
  EXPECT_EQ(inventory.str().rfind("<?xml", 0), 0u) << inventory.str();
  EXPECT_NE(inventory.str().find("Generation_Method=\"SI_GENERATE\""), std::string::npos) << inventory.str();

  // The application saw one message per action and command, in order.
  std::vector<int> numbers;
  std::vector<std::string> texts;
  for (const QJsonObject& m : JournalLines("message")) {
    const int n = m["number"].toInt();
    if (n >= 8 && n <= 11) numbers.push_back(n);
    if (n == 15) texts.push_back(m["text"].toString().toStdString());
  }
  std::vector<int> expected;
  for (std::size_t i = 0; i < std::size(kResults); ++i)
    for (const auto& a : kActions) expected.push_back(a.message);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(texts, (std::vector<std::string>{"REFRESH_POLICY", "REFRESH_POLICY", "GET_INVENTORY=SI_GENERATE",
                                             "GET_INVENTORY=SI_RETRIEVE"}));

  const auto journal = QfmE2eDecodeJournal(journal_);
  std::vector<std::string> powerAnswers, userAnswers;
  for (const auto& r : journal) {
    EXPECT_EQ(r.error, "");
    if (r.dir == "out" && r.command == kQfmCmdPower56Answer) powerAnswers.push_back(r.hex);
    if (r.dir == "out" && r.command == kQfmCmdUserCommandEnd) userAnswers.push_back(r.hex);
    if (r.dir == "in" && r.command == kQfmCmdUserCommand && userAnswers.empty()) {
      EXPECT_EQ(r.hex, QfmE2eHex(QfmE2eWire().W(kCommandsJobId).W(0).Z("REFRESH_POLICY").bytes()));
    }
  }
  ASSERT_EQ(powerAnswers.size(), 3u);
  EXPECT_EQ(powerAnswers[1], QfmE2eHex(QfmE2eWire().W(kCommandsJobId).W(17).W(0xFFFE).bytes()));
  ASSERT_EQ(userAnswers.size(), 4u);
  EXPECT_EQ(userAnswers[1], QfmE2eHex(QfmE2eWire().W(kCommandsJobId).W(80).W(7).bytes()));
}

// The scripts' browse request: the drive list, a listing entry by entry to its end, the
// end of the enumeration, and the read right with the file-box rule.
TEST_F(QfmCommandsE2eTest, ScriptBrowseEntriesDrivesAndRights) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  PutFile("C:\\Work\\only.txt", 4097);
  const std::string box = kQfmVolumeFileBox;
  qfm_comm_test::End* job = Job();
  ASSERT_NE(job, nullptr);

  Records got = AskUntil(*job, {CommandsBrowse(4, "")}, kQfmCmdBrowseAnswer);
  ASSERT_EQ(got.size(), 1u);
  const auto list = QfmE2eAs<QfmRecBrowseList>(got[0]);
  EXPECT_EQ(list.words[2], 0u);
  EXPECT_EQ(list.drives.count, 6);
  EXPECT_EQ(list.drives.entries[0].drive, 2);

  // Mode 1 answers the first entry, 2 the next, as the enumeration has them ("." and ".."
  // too); the end of the entries is a system result.
  std::vector<std::string> names;
  std::uint64_t size = 0;
  got = AskUntil(*job, {CommandsBrowse(1, "C:\\Work\\*.*")}, kQfmCmdBrowseAnswer);
  for (int turn = 0; turn < 10 && got.size() == 1 && got[0].payload.size() == sizeof(QfmRecBrowseEntry); ++turn) {
    const auto entry = QfmE2eAs<QfmRecBrowseEntry>(got[0]);
    EXPECT_EQ(entry.words[0], kCommandsJobId);
    EXPECT_EQ(entry.words[2], 0u);
    names.push_back(entry.name);
    if (names.back() == "only.txt") size = QfmPairValue(entry.size);
    got = AskUntil(*job, {CommandsBrowse(2, "")}, kQfmCmdBrowseAnswer);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "only.txt"}));
  EXPECT_EQ(size, 4097u);
  ASSERT_EQ(got.size(), 1u);
  // (In memory the four words come with an empty drive list; the journal shows the wire.)
  EXPECT_EQ(got[0].payload.size(), QfmBrowseListSize(0));
  QfmRecBrowseList words = QfmE2eAs<QfmRecBrowseList>(got[0]);
  EXPECT_EQ(words.words[2], 80u);
  EXPECT_EQ(words.words[3], 18u) << "no more files";
  // Mode 3 ends the enumeration; a next entry after it has nothing to go on with.
  got = AskUntil(*job, {CommandsBrowse(3, "")}, kQfmCmdBrowseAnswer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(QfmE2eAs<QfmRecBrowseList>(got[0]).words[2], 0u);
  got = AskUntil(*job, {CommandsBrowse(2, "")}, kQfmCmdBrowseAnswer);
  ASSERT_EQ(got.size(), 1u);
  words = QfmE2eAs<QfmRecBrowseList>(got[0]);
  EXPECT_EQ(words.words[2], 80u);
  EXPECT_EQ(words.words[3], 6u);

  // Without the read right a path is served only when the file box lets it through: the
  // extended rights' bit 0x1 and the application's grant. A path that climbs with ".." is
  // judged by the read right alone.
  const struct {
    const char* knobs;
    std::string path;
    DWORD code;
  } kRights[] = {
      {R"({"rights": {"file": "0x100"}, "qfm.app": {"file_box": "refuse"}})", "C:\\Work\\*.*", 14},
      {R"({"rights": {"file": "0x100"}, "qfm.app": {"file_box": "grant"}})", "C:\\Work\\*.*", 0},
      {R"({"rights": {"file": "0x100", "extended": "0x40800"}, "qfm.app": {"file_box": "grant"}})",
       "C:\\Work\\*.*", 14},
      {R"({"rights": {"file": "0x100", "extended": "0x40801"}})", box + "\\..\\..\\*.*", 14},
      {R"({"rights": {"file": "0x300"}})", box + "\\..\\..\\*.*", 0},
  };
  for (const auto& c : kRights) {
    SCOPED_TRACE(std::string(c.knobs) + " " + c.path);
    ASSERT_TRUE(SetKnobs(c.knobs));
    qfm_comm_test::End* other = Job();
    ASSERT_NE(other, nullptr);
    got = AskUntil(*other, {CommandsBrowse(1, c.path)}, kQfmCmdBrowseAnswer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(QfmE2eAs<QfmRecBrowseList>(got[0]).words[2], c.code);
    EXPECT_EQ(got[0].payload.size(), c.code == 0 ? sizeof(QfmRecBrowseEntry) : QfmBrowseListSize(0));
  }

  const auto journal = Journal();
  std::vector<QfmE2eJournalRecord> answers;
  for (const auto& r : journal) {
    EXPECT_EQ(r.error, "");
    if (r.dir == "out" && r.command == kQfmCmdBrowseAnswer) answers.push_back(r);
  }
  ASSERT_EQ(answers.size(), 1 + 4 + 2 + std::size(kRights));
  // Answers without an entry or drives are their four words alone.
  for (const auto& a : answers) {
    if (a.fields["word2"].toInt() != 0) {
      EXPECT_EQ(a.length, 16) << a.hex;
    }
  }
  // The list form: four words, then the drive list of answer 17.
  EXPECT_EQ(answers[0].length, 16 + 4 + 6 * 55);
  EXPECT_EQ(answers[0].fields["count"].toInt(), 6);
  EXPECT_EQ(answers[0].hex.substr(0, 2 * (16 + 4 + 55)), QfmE2eHex(QfmE2eWire()
                                                                        .W(kCommandsJobId)
                                                                        .W(0)
                                                                        .W(0)
                                                                        .W(0)
                                                                        .H(0)
                                                                        .H(6)
                                                                        .H(2)
                                                                        .H(3)
                                                                        .B(0)
                                                                        .F("c:  System", 50)
                                                                        .bytes()));
  // One entry in full: 917 bytes, the file's attributes and size after the stamps.
  bool golden = false;
  for (const auto& a : answers) {
    if (QfmE2eField(a.fields, "name") != "only.txt") continue;
    golden = true;
    EXPECT_EQ(a.length, 917);
    EXPECT_EQ(a.hex.substr(0, 32), QfmE2eHex(QfmE2eWire().W(kCommandsJobId).W(0).W(0).W(0).bytes()));
    EXPECT_EQ(a.hex.substr(2 * (16 + 24), 2 * 9), QfmE2eHex(QfmE2eWire().B(0x20).Q(4097).bytes()));
    EXPECT_EQ(a.fields["size"].toInt(), 4097);
  }
  EXPECT_TRUE(golden);
  EXPECT_EQ(answers[4].hex, QfmE2eHex(QfmE2eWire().W(kCommandsJobId).W(0).W(80).W(18).bytes()));
  EXPECT_EQ(answers[7].hex, QfmE2eHex(QfmE2eWire().W(kCommandsJobId).W(0).W(14).W(0).bytes()));
  const auto asked = [&] {
    for (const auto& r : journal)
      if (r.dir == "in" && r.command == kQfmCmdBrowse) return r;
    return QfmE2eJournalRecord{};
  }();
  EXPECT_EQ(asked.hex, QfmE2eHex(QfmE2eWire().W(kCommandsJobId).W(0).W(4).Z("").bytes()));
}

// The same commands from the Guest's user side, through a job of the Guest's own engine
// (a script session of its local service): the job forwards them to the Host unchanged
// and hands the Host's answers back; a browse request marked to be served by the Guest's
// side never reaches the Host.
TEST(QfmCommandsThroughAJob, TheGuestsJobForwardsAndAnswers) {
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  QfmE2eLine line;
  ASSERT_NO_FATAL_FAILURE(line.Start(LineForm::kTcpPlain));
  qfm_client::ScriptClient& client = line.client();
  const DWORD job = line.job();
  const auto request = [&](const Record& r, WORD answer) {
    qfm_client::ClientRecord got;
    const std::size_t from = client.Count();
    client.Send(r.command, r.payload.data(), static_cast<WORD>(r.payload.size()));
    EXPECT_TRUE(client.WaitNext(answer, job, from, &got, std::chrono::seconds(30)))
        << "no " << answer << " to " << r.command << ": " << line.Seen();
    return got;
  };
  const struct {
    const char* name;
    Record request;
    WORD answer;
    DWORD code, result;
  } kCases[] = {
      {"run, cannot start", CommandsRun("C:\\Tools\\missing.exe", "", 0, job), kQfmCmdRunResult, 80, 2},
      {"run, waited for", CommandsRun("C:\\Tools\\exit.exe", "4", kCommandsNoLimit, job), kQfmCmdRunResult, 0, 0},
      {"log off", CommandsWord(kQfmCmdPower54, job), kQfmCmdPower54Answer, 0, 0},
      {"user command", CommandsUser("GET_INVENTORY=SI_GENERATE", job), kQfmCmdUserCommandEnd, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QfmRecEnd end = request(c.request, c.answer).As<QfmRecEnd>();
    EXPECT_EQ(end.jobId, job);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.extendedCode, c.result);
  }
  // The Host's drives, and the Guest's own for a request the Guest serves itself.
  const auto hostDrives = request(CommandsBrowse(4, "", job), kQfmCmdBrowseAnswer).As<QfmRecBrowseList>();
  EXPECT_EQ(hostDrives.drives.count, 6);
  EXPECT_EQ(std::string(hostDrives.drives.entries[0].text), "c:  System");
  const auto guestDrives = request(CommandsBrowse(4, "", job, 1), kQfmCmdBrowseAnswer).As<QfmRecBrowseList>();
  EXPECT_EQ(guestDrives.words[2], 0u);
  EXPECT_GE(guestDrives.drives.count, 1);
  EXPECT_NE(std::string(guestDrives.drives.entries[0].text), "c:  System") << "the Host's list";
  // A scheduled delete on the Host, and a program the job stops waiting for.
  const std::string doomed = line.HostFolder("C", "Doomed");
  std::ofstream(line.HostReal(doomed) / "gone.txt") << "x";
  QfmRecTwoWordsPath del;
  del.word1 = job;
  del.word2 = 0x2 | 0x10000;
  std::snprintf(del.text, sizeof del.text, "%s\\*.*", doomed.c_str());
  QfmRecEnd end = request(QfmE2eRecord(kQfmCmdDelete, del), kQfmCmdDeleteEnd).As<QfmRecEnd>();
  EXPECT_EQ(end.code, 0u);
  EXPECT_FALSE(std::filesystem::exists(line.HostReal(doomed))) << "the tree and its folder are gone";
  client.Send(kQfmCmdRun, CommandsRun("wait.exe", "600", kCommandsNoLimit, job).payload.data(),
              static_cast<WORD>(sizeof(QfmRecRun)));
  end = request(CommandsWord(kQfmCmdWord49, job), kQfmCmdRunResult).As<QfmRecEnd>();
  EXPECT_EQ(end.code, 5u);

  const std::string journal = line.Root().string() + "/journal.jsonl";
  line.Stop(false);
  // What reached the Host: each request once and as the user side gave it, but not the
  // browse request the Guest served.
  std::map<int, int> in;
  int browsesServedHere = 0;
  for (const auto& r : QfmE2eDecodeJournal(journal)) {
    EXPECT_EQ(r.error, "") << r.dir << " " << r.command;
    if (r.dir != "in") continue;
    ++in[r.command];
    if (r.command == kQfmCmdBrowse && r.fields["word2"].toInt() != 0) ++browsesServedHere;
    if (r.command == kQfmCmdRun && QfmE2eField(r.fields, "program") == "C:\\Tools\\missing.exe") {
      EXPECT_EQ(r.hex, QfmE2eHex(QfmE2eWire()
                                     .W(job)
                                     .W(0)
                                     .W(0)
                                     .F("C:\\Tools\\missing.exe", 560)
                                     .Zeros(std::strlen("C:\\Tools\\missing.exe") + 1)
                                     .bytes()));
    }
  }
  EXPECT_EQ(in[kQfmCmdRun], 3);
  EXPECT_EQ(in[kQfmCmdPower54], 1);
  EXPECT_EQ(in[kQfmCmdUserCommand], 1);
  EXPECT_EQ(in[kQfmCmdBrowse], 1);
  EXPECT_EQ(browsesServedHere, 0);
  EXPECT_EQ(in[kQfmCmdDelete], 1);
  EXPECT_EQ(in[kQfmCmdWord49], 1);
}

}  // namespace
}  // namespace qfm_e2e
