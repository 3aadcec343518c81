// The roles over the real transport in this process: a caller of "QFM-LOCAL" in role 1
// lists the drives, folders and files of a tree and deletes in it with its questions
// answered, all through the engine's own service.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_delete.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_service.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_test_support.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_name_forms.h"
#include "qfm_comm_test_support.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace {

namespace fs = std::filesystem;
using qfm_comm_test::End;
using qfm_comm_test::Record;

// Plays a browsing caller against the engine's own serving side and checks the answers against a
// small tree on disk. Requests are built as fixed layouts wrapped in a Record and sent through
// caller_, and answers are read strictly in order through NextAnswer, which moves seen_ forward.
// Start must come first, because it opens the session and consumes its answer. Listing then
// gathers a run of answers up to the empty one, while the delete is a dialogue in which the test
// replies to questions until a closing answer arrives.
template <typename Layout>
Record RolesRecord(WORD command, const Layout& layout) {
  Record record;
  record.command = command;
  record.payload.assign(reinterpret_cast<const BYTE*>(&layout),
                        reinterpret_cast<const BYTE*>(&layout) + sizeof layout);
  return record;
}

// Searches the raw payload, so the check does not depend on where a layout keeps its name. With a
// zero byte appended to the text, "sub" matches only where the name ends, not in "subway".
bool RolesHolds(const std::vector<BYTE>& payload, const std::string& text) {
  return std::search(payload.begin(), payload.end(), text.begin(), text.end()) != payload.end();
}

class QfmRoles : public ::testing::Test {
 protected:
  void SetUp() override {
    QtlTransportOwner owner;
    QtlName name;
    QtlTextToName(&name, "QFMROLES");
    owner.stationName = &name;
    ASSERT_TRUE(QtlTransportOpen(owner));
    ASSERT_NO_FATAL_FAILURE(qfm_test::StartEngine(kQfmMaskTransferStatus));
    tree_ = pgr::test::TestHome() / ("qfm-roles-" + std::to_string(getpid()));
    fs::remove_all(tree_);
    fs::create_directories(tree_ / "sub" / "deeper");
    fs::create_directories(tree_ / "empty");
    std::ofstream(tree_ / "a.txt") << "alpha";
    std::ofstream(tree_ / "sub" / "b.bin") << "beta";
    std::ofstream(tree_ / "sub" / "deeper" / "c.txt") << "gamma";
    // base_ is the same tree in the peer's path form; requests use base_, while checks on disk use
    // tree_.
    ASSERT_EQ(QfmPathToPeer(QfmLocalDrives(), tree_.string(), &base_), 0u);
  }
  void TearDown() override {
    // caller_ is null when Start was not reached. The caller goes before the engine, so the
    // session and connection counts can fall to zero.
    if (caller_) caller_->Stop();
    caller_.reset();
    qfm_test::StopEngine();
    EXPECT_EQ(FTServingSessionCount(), 0);
    EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(QfmExecObjCount(), 0);
    QtlTransportClose();
    std::error_code ignored;
    fs::remove_all(tree_, ignored);
  }

  // To be called once per test: it makes a new caller but leaves seen_ where it was.
  void Start(BYTE role) {
    caller_ = std::make_unique<End>(End::Kind::kCaller);
    ASSERT_TRUE(caller_->Create(kQfmLocalPeer));
    ASSERT_TRUE(caller_->WaitReady());
    QfmRecSessionStart start;
    start.version = 256;
    start.platform = 3;
    start.role = role;
    start.capabilities = 0x1401;
    caller_->Send({RolesRecord(kQfmCmdSessionStart, start)});
    // Reading the confirmation here keeps it from being taken for the first answer to a later
    // request.
    ASSERT_TRUE(NextAnswer().command == kQfmCmdSessionStart);
  }
  // The next record from the serving side but record 4.
  Record NextAnswer() {
    for (;;) {
      // On a timeout an empty record comes back. Callers compare its command with the one they
      // expect, so the silence turns into a failure there instead of an endless wait.
      if (!caller_->WaitRecords(seen_ + 1)) return Record{};
      Record r = caller_->Records()[seen_++];
      if (r.command != kQfmCmdFlush) return r;
    }
  }
  // The answers to a listing up to its empty end record.
  std::vector<Record> Listing(WORD command, const std::string& path) {
    QfmReqPath request;
    std::snprintf(request.path, sizeof request.path, "%s", path.c_str());
    caller_->Send({RolesRecord(command, request)});
    std::vector<Record> entries;
    for (;;) {
      Record r = NextAnswer();
      // An empty payload under the same command is the regular end. Another command is reported,
      // and what was gathered so far is returned.
      if (r.command != command || r.payload.empty()) {
        if (r.command != command) ADD_FAILURE() << "answer " << r.command;
        return entries;
      }
      entries.push_back(r);
    }
  }

  fs::path tree_;
  std::string base_;
  std::unique_ptr<End> caller_;
  std::size_t seen_ = 0;
};

TEST_F(QfmRoles, ABrowseCallerListsDrivesFoldersAndFilesAndDeletesWithItsQuestionsAnswered) {
  ASSERT_NO_FATAL_FAILURE(Start(kQfmRoleBrowse));

  caller_->Send({Record{kQfmCmdDriveList, {}}});
  const Record drives = NextAnswer();
  ASSERT_EQ(drives.command, kQfmCmdDriveList) << "a peer without the known-folder bit gets 17";
  QfmAnsDriveList list;
  // Copies no more than arrived, as the answer may be shorter than the full layout.
  std::memcpy(&list, drives.payload.data(), std::min(sizeof list, drives.payload.size()));
  bool driveC = false;
  // Drives are numbered from zero, so A is 0 and C is 2. The second bound keeps a count larger
  // than the array from reading past it.
  for (std::size_t i = 0; i < list.count && i < std::size(list.entries); ++i)
    driveC |= list.entries[i].drive == 2;
  EXPECT_TRUE(driveC) << "the root is drive C";

  const std::vector<Record> folders = Listing(kQfmCmdFolders, base_ + "\\");
  std::vector<std::string> names;
  // The names are sorted below, so the order in which folders are listed does not matter.
  for (const Record& r : folders)
    for (const char* n : {"..", "sub", "empty"})
      if (RolesHolds(r.payload, std::string(n) + '\0')) names.push_back(n);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"..", "empty", "sub"}));
  // The name check would overlook an entry with some other name; the count does not.
  EXPECT_EQ(folders.size(), 3u) << "one answer per folder, no \".\"";

  const std::vector<Record> files = Listing(kQfmCmdFiles, base_ + "\\sub");
  // "sub" also holds the folder "deeper", which must not appear among the files.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(RolesHolds(files[0].payload, "b.bin"));

  // A folder with something in it is asked about; the walk goes on into it.
  QfmReqDelete request;
  request.request = kQfmDeleteNewRequest | kQfmDeleteSubfolders;
  std::snprintf(request.path, sizeof request.path, "%s\\sub\\*.*", base_.c_str());
  caller_->Send({RolesRecord(kQfmCmdInteractiveDelete, request)});
  int questions = 0;
  DWORD done = 0;
  // The limit of 100 turns ends a dialogue that never closes; done stays 0 until a closing answer
  // has come.
  for (int turn = 0; turn < 100 && done == 0; ++turn) {
    const Record r = NextAnswer();
    ASSERT_TRUE(r.command == kQfmCmdInteractiveDelete || r.command == kQfmCmdDeleteQuestion)
        << "answer " << r.command;
    QfmAnsDelete answer;
    std::memcpy(&answer, r.payload.data(), std::min(sizeof answer, r.payload.size()));
    if (answer.kind == kQfmDeleteQuestion) {
      ++questions;
      // A reply carries only the answer, with no path, since it continues the request already
      // running.
      QfmReqDelete yes;
      yes.request = kQfmDeleteAnswerYes;
      caller_->Send({RolesRecord(kQfmCmdInteractiveDelete, yes)});
    } else if (answer.kind == kQfmDeleteDone || answer.kind == kQfmDeleteDoneKept ||
               answer.kind == kQfmDeleteRefused) {
      done = answer.kind;
      EXPECT_EQ(answer.code, 0u);
    }
  }
  EXPECT_GE(questions, 1) << "the non-empty folder was asked about";
  // A kept or refused delete ends the loop as well, but only the complete one passes.
  EXPECT_EQ(done, kQfmDeleteDone);
  EXPECT_FALSE(fs::exists(tree_ / "sub"));
  EXPECT_TRUE(fs::exists(tree_ / "a.txt")) << "nothing outside the request";

  // The session still answers after the walk: the folder listing no longer has "sub".
  const std::vector<Record> after = Listing(kQfmCmdFolders, base_ + "\\");
  // What remains is ".." and "empty".
  EXPECT_EQ(after.size(), 2u);
}

}  // namespace
