// A Guest's pane deleting on the test Host's volume over a real line: the interactive
// delete (record 23) with its questions, each answer and the cancel, and the scheduled
// delete (records 51 and 53) with its end codes. What survives is checked with `find` on
// the volume's real folders, and the journal's delete records are read again by the
// Python reader and compared with golden bytes.

#include <filesystem>
#include <map>
#include <set>

#include "qfm_e2e_conversation.h"

namespace qfm_e2e {
namespace {

constexpr DWORD kDeleteNew = 0x1, kDeleteTree = 0x2, kDeleteCancel = 0x4;
constexpr DWORD kDeleteYesFlags = 0x10, kDeleteAll = 0x20, kDeleteNo = 0x40, kDeleteYes = 0x80;
constexpr DWORD kDeleteNoFolderQuestions = 0x1000, kDeleteReadOnly = 0x2000, kDeleteHidden = 0x4000,
                kDeleteSystem = 0x8000, kDeleteUnasked = 0x10000, kDeleteGoOn = 0x20;
constexpr DWORD kKindDone = 0x10000, kKindDoneKept = 0x10008, kKindQuestion = 0x20000, kKindRefused = 0x30000,
                kKindCancelled = 0x50000, kKindProgress = 0x80000;

// One answer of the Host's delete: record 23, or 27 for a file question with details.
struct DeleteReply {
  WORD command = 0;
  DWORD kind = 0, code = 0, extendedCode = 0;
  std::string path;
  BYTE attributes = 0;
  std::uint64_t size = 0;
};

DeleteReply DeleteRead(const Record& r) {
  DeleteReply out;
  out.command = r.command;
  if (r.command == kQfmCmdDeleteQuestion) {
    const auto q = QfmE2eAs<QfmAnsDeleteQuestion>(r);
    out.kind = q.kind;
    out.code = q.code;
    out.extendedCode = q.extendedCode;
    out.path = std::string(q.path, strnlen(q.path, sizeof q.path));
    out.attributes = q.attributes;
    out.size = QfmPairValue(q.size);
  } else {
    const auto a = QfmE2eAs<QfmAnsDelete>(r);
    out.kind = a.kind;
    out.code = a.code;
    out.extendedCode = a.extendedCode;
    out.path = std::string(a.path, strnlen(a.path, sizeof a.path));
  }
  return out;
}

std::string DeleteDescribe(const std::vector<DeleteReply>& replies) {
  std::string out;
  for (const DeleteReply& r : replies) {
    char line[400];
    std::snprintf(line, sizeof line, "%u kind=0x%X code=%u ext=%u %s\n", unsigned{r.command},
                  static_cast<unsigned>(r.kind), static_cast<unsigned>(r.code),
                  static_cast<unsigned>(r.extendedCode), r.path.c_str());
    out += line;
  }
  return out;
}

// The file name of a path after its last separator.
std::string DeleteLeaf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

class QfmDeleteE2eTest : public QfmE2eTest {
 protected:
  // The tree the interactive cases work on, below C:\Work beside a file that must stay.
  void PutTree() {
    PutFile("C:\\Work\\Del\\top.txt", 3);
    PutFile("C:\\Work\\Del\\sub\\mid.txt", 4096);
    PutFile("C:\\Work\\Del\\sub\\deep\\low.txt", 0);
    PutFile("C:\\Work\\stay.txt", 1);
  }

  // Sends one record 23 (a new request with its path, or an answer or cancel with the word
  // alone) and gathers what the walk answers until it waits or ends: every progress answer
  // and the one after them.
  std::vector<DeleteReply> Step(qfm_comm_test::End& pane, DWORD word, const std::string& path = {}) {
    Record r;
    r.command = kQfmCmdInteractiveDelete;
    r.payload.resize(4);
    std::memcpy(r.payload.data(), &word, 4);
    if (word & kDeleteNew) {
      r.payload.insert(r.payload.end(), path.begin(), path.end());
      r.payload.push_back(0);
    }
    const Records got = Ask(pane, {r}, [](const Records& all) {
      return !all.empty() && DeleteRead(all.back()).kind != kKindProgress;
    });
    std::vector<DeleteReply> out;
    for (const Record& g : got) out.push_back(DeleteRead(g));
    return out;
  }

  // Sets a file's attributes through record 21 of the pane (its folder listed first, so
  // that the name is looked up there).
  void SetAttributes(qfm_comm_test::End& pane, const std::string& folder, const std::string& name, BYTE attributes) {
    Ask(pane, {QfmE2eText(kQfmCmdFolders, folder)}, [](const Records& got) {
      return !got.empty() && (got.back().command == kQfmCmdStatus || got.back().payload.empty());
    });
    QfmReqFileInfo set;
    set.flag = attributes;
    std::snprintf(set.path, sizeof set.path, "%s", name.c_str());
    const Records got = AskUntil(pane, {QfmE2eRecord(kQfmCmdFileInfo, set)}, kQfmCmdFileInfo);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(QfmE2eAs<QfmAnsFileInfo>(got.back()).attributes, 255);
  }

  DeleteReply Scheduled(qfm_comm_test::End& pane, DWORD flags, const std::string& path) {
    QfmRecTwoWordsPath request;
    request.word2 = flags;
    std::snprintf(request.text, sizeof request.text, "%s", path.c_str());
    const Records got = AskUntil(pane, {QfmE2eRecord(kQfmCmdDelete, request)}, kQfmCmdDeleteEnd);
    EXPECT_FALSE(got.empty());
    DeleteReply out;
    if (got.empty()) return out;
    const auto end = QfmE2eAs<QfmRecEnd>(got.back());
    out.command = got.back().command;
    out.code = end.code;
    out.extendedCode = end.extendedCode;
    return out;
  }
};

// The folder questions (code 33) and the answers to them: all, yes with the answer's flags,
// no, and a plain yes that asks again until the cancel.
TEST_F(QfmDeleteE2eTest, FolderQuestionsAndTheirAnswers) {
  const struct {
    const char* name;
    DWORD answer;
    int questions;            // folder questions asked before the end
    bool cancelled;           // the last question is cancelled
    std::vector<std::string> survivors;
  } kCases[] = {
      // All: every folder below goes without further questions.
      {"all", kDeleteAll, 1, false, {"stay.txt"}},
      // Yes with the answer's flags, which here forbid further folder questions and keep
      // files unasked.
      {"yes with flags", kDeleteYesFlags | kDeleteNoFolderQuestions | kDeleteUnasked, 1, false, {"stay.txt"}},
      // No: the folder's own files go and the walk goes on, asking at every folder.
      {"no", kDeleteNo, 3, false, {"stay.txt"}},
      // An answer with none of the folder choices goes on as no, never loops.
      {"none of the choices", kDeleteYes, 3, false, {"stay.txt"}},
      // Yes with flags that still ask about folders: the same folder is asked again.
      {"yes, asked again", kDeleteYesFlags | kDeleteUnasked, 2, true,
       {"Del", "Del/sub", "Del/sub/deep", "Del/sub/deep/low.txt", "Del/sub/mid.txt", "Del/top.txt", "stay.txt"}},
  };
  ASSERT_NO_FATAL_FAILURE(StartHost());
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse);
  ASSERT_NE(pane, nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Real("C:\\Work"));
    PutTree();
    std::vector<DeleteReply> replies = Step(*pane, kDeleteNew | kDeleteTree | kDeleteUnasked, "C:\\Work\\Del\\*.*");
    ASSERT_GE(replies.size(), 2u) << DeleteDescribe(replies);
    EXPECT_EQ(replies[0].kind, kKindProgress);
    EXPECT_EQ(replies[0].path, "C:\\Work\\Del\\*.*");
    std::vector<std::string> asked;
    std::vector<DeleteReply> all = replies;
    for (int turn = 0; turn < 10; ++turn) {
      const DeleteReply last = replies.back();
      if (last.kind != kKindQuestion) break;
      ASSERT_EQ(last.command, kQfmCmdInteractiveDelete) << "folder questions carry no details";
      ASSERT_EQ(last.code, 33u) << DeleteDescribe(all);
      asked.push_back(last.path);
      const bool cancel = c.cancelled && static_cast<int>(asked.size()) == c.questions;
      replies = Step(*pane, cancel ? kDeleteCancel : c.answer);
      all.insert(all.end(), replies.begin(), replies.end());
      ASSERT_FALSE(replies.empty());
    }
    EXPECT_EQ(static_cast<int>(asked.size()), c.questions) << DeleteDescribe(all);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], "C:\\Work\\Del\\");
    if (c.questions == 3) {
      EXPECT_EQ(asked[1], "C:\\Work\\Del\\sub\\");
      EXPECT_EQ(asked[2], "C:\\Work\\Del\\sub\\deep\\");
    }
    EXPECT_EQ(all.back().kind, c.cancelled ? kKindCancelled : kKindDone) << DeleteDescribe(all);
    EXPECT_EQ(Find("C:\\Work"), c.survivors);
  }

  const auto journal = Journal();
  // The first question as it travelled: kind, code, no extended code, the folder.
  bool golden = false;
  for (const auto& r : journal) {
    if (r.dir != "out" || r.command != kQfmCmdInteractiveDelete) continue;
    EXPECT_EQ(r.error, "");
    if (r.fields["code"].toInt() == 33 && !golden) {
      golden = true;
      EXPECT_EQ(r.hex, QfmE2eHex(QfmE2eWire().W(0x20000).W(33).W(0).Z("C:\\Work\\Del\\").bytes()));
    }
  }
  EXPECT_TRUE(golden);
  // An answer travels as its word and the empty path's zero: five bytes.
  bool answerSeen = false;
  for (const auto& r : journal) {
    if (r.dir != "in" || r.command != kQfmCmdInteractiveDelete || r.fields["request"].toInt() != kDeleteAll) continue;
    answerSeen = true;
    EXPECT_EQ(r.hex, QfmE2eHex(QfmE2eWire().W(kDeleteAll).Z("").bytes()));
  }
  EXPECT_TRUE(answerSeen);
}

// File questions: 36 when files are not deleted unasked, 37 to 39 for read-only, hidden
// and system files; the answers skip (0x20), yes (0x40, 0x80) and yes with new flags
// (0x10); a peer without the details capability gets them as record 23.
TEST_F(QfmDeleteE2eTest, FileQuestionsAndTheirAnswers) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse);
  ASSERT_NE(pane, nullptr);

  // Every file asked with 36; the first skipped, the second deleted.
  PutFile("C:\\Work\\Del\\one.txt", 10);
  PutFile("C:\\Work\\Del\\two.txt", 20);
  std::vector<DeleteReply> r = Step(*pane, kDeleteNew, "C:\\Work\\Del\\*.*");
  ASSERT_EQ(r.size(), 1u) << DeleteDescribe(r);
  ASSERT_EQ(r[0].command, kQfmCmdDeleteQuestion);
  EXPECT_EQ(r[0].kind, kKindQuestion);
  EXPECT_EQ(r[0].code, 36u);
  const std::string skipped = DeleteLeaf(r[0].path);
  EXPECT_EQ(r[0].size, skipped == "one.txt" ? 10u : 20u);
  EXPECT_EQ(r[0].attributes, 0x20);
  r = Step(*pane, kDeleteAll);
  ASSERT_EQ(r.size(), 1u) << DeleteDescribe(r);
  EXPECT_EQ(r[0].code, 36u);
  EXPECT_NE(DeleteLeaf(r[0].path), skipped);
  r = Step(*pane, kDeleteNo);
  ASSERT_EQ(r.size(), 1u) << DeleteDescribe(r);
  EXPECT_EQ(r[0].kind, kKindDoneKept) << "a file was skipped";
  EXPECT_EQ(Find("C:\\Work\\Del"), std::vector<std::string>{skipped});

  // Yes with new flags: the file is checked again with them, and the next one is not asked.
  PutFile("C:\\Work\\Del\\three.txt", 30);
  r = Step(*pane, kDeleteNew, "C:\\Work\\Del\\*.*");
  ASSERT_EQ(r.size(), 1u) << DeleteDescribe(r);
  EXPECT_EQ(r[0].code, 36u);
  r = Step(*pane, kDeleteYesFlags | kDeleteUnasked);
  ASSERT_EQ(r.size(), 1u) << DeleteDescribe(r);
  EXPECT_EQ(r[0].kind, kKindDone);
  EXPECT_EQ(Find("C:\\Work\\Del"), std::vector<std::string>{});

  // Read-only, hidden and system files are asked about unless their bits allow them.
  PutFile("C:\\Work\\Del\\ro.txt", 1);
  PutFile("C:\\Work\\Del\\hid.txt", 2);
  PutFile("C:\\Work\\Del\\sys.txt", 3);
  const std::map<std::string, BYTE> kAttributes = {{"ro.txt", 0x01}, {"hid.txt", 0x02}, {"sys.txt", 0x04}};
  for (const auto& [name, attributes] : kAttributes)
    ASSERT_NO_FATAL_FAILURE(SetAttributes(*pane, "C:\\Work\\Del\\", name, attributes));
  const std::map<std::string, DWORD> kCodes = {{"ro.txt", 37}, {"hid.txt", 38}, {"sys.txt", 39}};
  std::map<std::string, DWORD> asked;
  r = Step(*pane, kDeleteNew | kDeleteUnasked, "C:\\Work\\Del\\*.*");
  for (int turn = 0; turn < 5 && !r.empty() && r.back().kind == kKindQuestion; ++turn) {
    ASSERT_EQ(r.back().command, kQfmCmdDeleteQuestion);
    asked[DeleteLeaf(r.back().path)] = r.back().code;
    EXPECT_EQ(r.back().attributes & 0x07, kAttributes.at(DeleteLeaf(r.back().path)));
    // 0x80 deletes the read-only one, 0x40 the others.
    r = Step(*pane, DeleteLeaf(r.back().path) == "ro.txt" ? kDeleteYes : kDeleteNo);
  }
  EXPECT_EQ(asked, kCodes);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().kind, kKindDone);
  EXPECT_EQ(Find("C:\\Work\\Del"), std::vector<std::string>{});

  // With their bits they go unasked.
  PutFile("C:\\Work\\Del\\ro.txt", 1);
  PutFile("C:\\Work\\Del\\sys.txt", 3);
  ASSERT_NO_FATAL_FAILURE(SetAttributes(*pane, "C:\\Work\\Del\\", "ro.txt", 0x01));
  ASSERT_NO_FATAL_FAILURE(SetAttributes(*pane, "C:\\Work\\Del\\", "sys.txt", 0x04 | 0x02));
  r = Step(*pane, kDeleteNew | kDeleteUnasked | kDeleteReadOnly | kDeleteHidden | kDeleteSystem,
           "C:\\Work\\Del\\*.*");
  ASSERT_EQ(r.size(), 1u) << DeleteDescribe(r);
  EXPECT_EQ(r[0].kind, kKindDone);
  EXPECT_EQ(Find("C:\\Work\\Del"), std::vector<std::string>{});

  // A peer without the details capability gets the question as record 23; a cancel ends
  // the walk and the file stays.
  qfm_comm_test::End* plain = Call(kQfmRoleBrowse, 0x1400);
  ASSERT_NE(plain, nullptr);
  PutFile("C:\\Work\\Del\\four.txt", 4);
  r = Step(*plain, kDeleteNew, "C:\\Work\\Del\\four.txt");
  ASSERT_EQ(r.size(), 1u) << DeleteDescribe(r);
  EXPECT_EQ(r[0].command, kQfmCmdInteractiveDelete);
  EXPECT_EQ(r[0].kind, kKindQuestion);
  EXPECT_EQ(r[0].code, 36u);
  EXPECT_EQ(r[0].path, "C:\\Work\\Del\\four.txt");
  r = Step(*plain, kDeleteCancel);
  ASSERT_EQ(r.size(), 1u) << DeleteDescribe(r);
  EXPECT_EQ(r[0].kind, kKindCancelled);
  // An answer after the cancel deletes nothing: nobody asked.
  Record stray;
  stray.command = kQfmCmdEpoch;
  stray.payload = {1, 0};
  const DWORD yes = kDeleteYes;
  Record late;
  late.command = kQfmCmdInteractiveDelete;
  late.payload.resize(4);
  std::memcpy(late.payload.data(), &yes, 4);
  AskUntil(*plain, {late, stray}, kQfmCmdEpoch);
  EXPECT_EQ(Find("C:\\Work\\Del"), std::vector<std::string>{"four.txt"});

  const auto journal = Journal();
  // The first file question with its details, golden but for its three stamps:
  // attributes, size, the path.
  bool golden = false;
  for (const auto& j : journal) {
    if (j.dir != "out" || j.command != kQfmCmdDeleteQuestion) continue;
    EXPECT_EQ(j.error, "");
    if (golden) continue;
    golden = true;
    EXPECT_EQ(j.length, 46 + static_cast<int>(std::strlen("C:\\Work\\Del\\") + skipped.size()));
    EXPECT_EQ(j.hex.substr(0, 24), QfmE2eHex(QfmE2eWire().W(0x20000).W(36).W(0).bytes()));
    EXPECT_EQ(j.hex.substr(2 * (12 + 24)),
              QfmE2eHex(QfmE2eWire().B(0x20).Q(skipped == "one.txt" ? 10 : 20).Z("C:\\Work\\Del\\" + skipped).bytes()));
  }
  EXPECT_TRUE(golden);
}

// Failures and refusals of the interactive delete: a file the volume will not delete is
// reported with 80 and the system error and may be skipped; without the write right the
// request is refused with 15.
TEST_F(QfmDeleteE2eTest, FailuresAndRefusals) {
  ASSERT_NO_FATAL_FAILURE(StartHost(R"({"fs.fail": [{"glob": "C:\\Work\\Del\\bad.txt", "op": "delete", "error": 5}]})"));
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse);
  ASSERT_NE(pane, nullptr);
  PutFile("C:\\Work\\Del\\bad.txt", 1);
  PutFile("C:\\Work\\Del\\good.txt", 1);
  PutFile("C:\\Work\\Del\\fine.txt", 1);
  std::vector<DeleteReply> r = Step(*pane, kDeleteNew | kDeleteUnasked, "C:\\Work\\Del\\*.*");
  ASSERT_FALSE(r.empty());
  ASSERT_EQ(r.back().kind, kKindQuestion) << DeleteDescribe(r);
  EXPECT_EQ(r.back().code, 80u);
  EXPECT_EQ(r.back().extendedCode, 5u);
  EXPECT_EQ(r.back().path, "C:\\Work\\Del\\bad.txt");
  // A retry fails again and asks again; skipping it lets the walk finish.
  r = Step(*pane, kDeleteYes);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().code, 80u) << DeleteDescribe(r);
  r = Step(*pane, kDeleteAll);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().kind, kKindDoneKept) << DeleteDescribe(r);
  EXPECT_EQ(Find("C:\\Work\\Del"), std::vector<std::string>{"bad.txt"});

  ASSERT_TRUE(SetKnobs(R"({"rights": {"file": "0x200"}})"));
  qfm_comm_test::End* reader = Call(kQfmRoleBrowse);
  ASSERT_NE(reader, nullptr);
  PutFile("C:\\Work\\Del\\kept.txt", 1);
  r = Step(*reader, kDeleteNew | kDeleteUnasked, "C:\\Work\\Del\\*.*");
  ASSERT_EQ(r.size(), 1u) << DeleteDescribe(r);
  EXPECT_EQ(r[0].kind, kKindRefused);
  EXPECT_EQ(r[0].code, 15u);
  EXPECT_EQ(Find("C:\\Work\\Del"), (std::vector<std::string>{"bad.txt", "kept.txt"}));

  const auto journal = Journal();
  int refusals = 0;
  for (const auto& j : journal)
    if (j.dir == "out" && j.command == kQfmCmdInteractiveDelete && j.fields["kind"].toInt() == 0x30000) {
      ++refusals;
      EXPECT_EQ(j.hex.substr(0, 24), QfmE2eHex(QfmE2eWire().W(0x30000).W(15).W(0).bytes()));
    }
  EXPECT_EQ(refusals, 1);
}

// The scheduled delete: the worker's end codes (record 52) for each kind of request, with
// the survivors on the volume.
TEST_F(QfmDeleteE2eTest, ScheduledDeleteEndCodes) {
  ASSERT_NO_FATAL_FAILURE(StartHost(R"({"fs.fail": [{"glob": "C:\\Work\\Del\\bad.txt", "op": "delete", "error": 5}]})"));
  qfm_comm_test::End* pane = Call(kQfmRoleBrowse);
  ASSERT_NE(pane, nullptr);
  const std::vector<std::string> tree = {"Del", "Del/sub", "Del/sub/deep", "Del/sub/deep/low.txt", "Del/sub/mid.txt",
                                         "Del/top.txt", "stay.txt"};
  const struct {
    const char* name;
    DWORD flags;
    std::string path;
    bool badFile, readOnly;
    DWORD code, error;
    std::vector<std::string> survivors;
  } kCases[] = {
      {"the tree", kDeleteTree | kDeleteUnasked, "C:\\Work\\Del\\*.*", false, false, 0, 0, {"stay.txt"}},
      // Every file would need a question, and the worker asks none.
      {"nothing unasked", kDeleteTree, "C:\\Work\\Del\\*.*", false, false, 0, 0, tree},
      {"files only", kDeleteUnasked, "C:\\Work\\Del\\*.*", false, false, 0, 0,
       {"Del", "Del/sub", "Del/sub/deep", "Del/sub/deep/low.txt", "Del/sub/mid.txt", "stay.txt"}},
      // The pattern holds in every folder of the tree; folders that keep files stay.
      {"a pattern", kDeleteTree | kDeleteUnasked, "C:\\Work\\Del\\top.*", false, false, 0, 0,
       {"Del", "Del/sub", "Del/sub/deep", "Del/sub/deep/low.txt", "Del/sub/mid.txt", "stay.txt"}},
      // A read-only file without its bit stays; the folders holding it stay with it.
      {"read-only stays", kDeleteTree | kDeleteUnasked, "C:\\Work\\Del\\*.*", false, true, 0, 0,
       {"Del", "Del/top.txt", "stay.txt"}},
      {"read-only allowed", kDeleteTree | kDeleteUnasked | kDeleteReadOnly, "C:\\Work\\Del\\*.*", false, true, 0, 0,
       {"stay.txt"}},
      // A file that fails stops the worker, unless 0x20 says to go on.
      {"a failure stops", kDeleteUnasked, "C:\\Work\\Del\\bad.txt", true, false, 80, 5,
       {"Del", "Del/bad.txt", "Del/sub", "Del/sub/deep", "Del/sub/deep/low.txt", "Del/sub/mid.txt", "Del/top.txt",
        "stay.txt"}},
      {"a failure passed by", kDeleteTree | kDeleteUnasked | kDeleteGoOn, "C:\\Work\\Del\\*.*", true, false, 0, 0,
       {"Del", "Del/bad.txt", "stay.txt"}},
      {"a missing folder", kDeleteTree | kDeleteUnasked, "C:\\Work\\Gone\\*.*", false, false, 0, 0,
       {"Del", "Del/sub", "Del/sub/deep", "Del/sub/deep/low.txt", "Del/sub/mid.txt", "Del/top.txt", "stay.txt"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Real("C:\\Work"));
    PutTree();
    if (c.badFile) PutFile("C:\\Work\\Del\\bad.txt", 1);
    if (c.readOnly) {
      ASSERT_NO_FATAL_FAILURE(SetAttributes(*pane, "C:\\Work\\Del\\", "top.txt", 0x01));
    }
    const DeleteReply end = Scheduled(*pane, c.flags, c.path);
    EXPECT_EQ(end.command, kQfmCmdDeleteEnd);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.extendedCode, c.error);
    EXPECT_EQ(Find("C:\\Work"), c.survivors);
  }

  // A cancel answers 5 at once; the worker it stopped reports nothing after it.
  std::filesystem::remove_all(Real("C:\\Work"));
  for (int i = 0; i < 40; ++i) PutFile("C:\\Work\\Del\\d" + std::to_string(i) + "\\f.txt", 1);
  QfmRecTwoWordsPath request;
  request.word2 = kDeleteTree | kDeleteUnasked;
  std::snprintf(request.text, sizeof request.text, "%s", "C:\\Work\\Del\\*.*");
  QfmRecWord cancel;
  Records got = AskUntil(*pane, {QfmE2eRecord(kQfmCmdDelete, request), QfmE2eRecord(kQfmCmdDeleteCancel, cancel)},
                         kQfmCmdDeleteEnd);
  // Whatever came after the cancel's answer is in by the time an epoch echo is.
  QfmRecEpoch barrier;
  barrier.epoch = 9;
  const Records after = AskUntil(*pane, {QfmE2eRecord(kQfmCmdEpoch, barrier)}, kQfmCmdEpoch);
  got.insert(got.end(), after.begin(), after.end());
  std::vector<DWORD> codes;
  for (const Record& g : got)
    if (g.command == kQfmCmdDeleteEnd) codes.push_back(QfmE2eAs<QfmRecEnd>(g).code);
  // The worker may have been through before the cancel came; then its end came first.
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 5u);
  EXPECT_TRUE(codes.size() == 1 || (codes.size() == 2 && codes[0] == 0)) << codes.size();
  // A cancel with nothing running answers the same.
  got = AskUntil(*pane, {QfmE2eRecord(kQfmCmdDeleteCancel, cancel)}, kQfmCmdDeleteEnd);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(QfmE2eAs<QfmRecEnd>(got.back()).code, 5u);

  // Without the write right the request is refused.
  ASSERT_TRUE(SetKnobs(R"({"rights": {"file": "0x200"}})"));
  qfm_comm_test::End* reader = Call(kQfmRoleBrowse);
  ASSERT_NE(reader, nullptr);
  PutFile("C:\\Work\\keep.txt", 1);
  const DeleteReply refused = Scheduled(*reader, kDeleteUnasked, "C:\\Work\\keep.txt");
  EXPECT_EQ(refused.code, 15u);
  EXPECT_TRUE(std::filesystem::exists(Real("C:\\Work\\keep.txt")));

  const auto journal = Journal();
  int ends = 0;
  for (const auto& j : journal) {
    if (j.dir == "in" && j.command == kQfmCmdDelete && ends == 0) {
      EXPECT_EQ(j.hex, QfmE2eHex(QfmE2eWire().W(0).W(kDeleteTree | kDeleteUnasked).Z("C:\\Work\\Del\\*.*").bytes()));
    }
    if (j.dir != "out" || j.command != kQfmCmdDeleteEnd) continue;
    EXPECT_EQ(j.error, "");
    if (j.fields["code"].toInt() == 80) {
      EXPECT_EQ(j.hex, QfmE2eHex(QfmE2eWire().W(0).W(80).W(5).bytes()));
    }
    ++ends;
  }
  EXPECT_GE(ends, static_cast<int>(std::size(kCases)) + 3);
}

}  // namespace
}  // namespace qfm_e2e
