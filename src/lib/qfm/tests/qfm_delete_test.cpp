// Deleting for the side a session serves: every question, answer and cancel of the
// interactive delete over a temporary tree on both file-system backends (attributes where
// the simulated Windows volume has them), the scheduled delete on its worker with its end
// codes and its cancel, and links, which go themselves while their targets stay. What is
// left is checked with `find`.

#include "lib/qfm/qfm_delete.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/qfm/qfm_fs_backend.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/qfm_volume.h"
#include "qfm_browse_support.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace {

namespace fs = std::filesystem;

// One record the delete sent toward the user side.
struct QfmDeleteSent {
  WORD command = 0;
  std::vector<BYTE> bytes;
};

// The sending seam's far end: what went out, in order, record 4 included.
struct QfmDeleteCapture {
  std::mutex lock;
  std::vector<QfmDeleteSent> records;
  std::vector<std::string> actions;
  int wakes = 0;
  std::condition_variable woken;

  // The answer sink: a flush stands for the record 4 behind the answer.
  static void Send(void* argument, WORD command, const void* data, WORD length, bool flush) {
    auto* self = static_cast<QfmDeleteCapture*>(argument);
    QfmDeleteSent sent;
    sent.command = command;
    if (length) {
      const auto* at = static_cast<const BYTE*>(data);
      sent.bytes.assign(at, at + length);
    }
    std::lock_guard guard(self->lock);
    self->records.push_back(std::move(sent));
    if (flush) self->records.push_back(QfmDeleteSent{kQfmCmdFlush, {}});
  }
  static void Action(void* argument, const char* text) {
    auto* self = static_cast<QfmDeleteCapture*>(argument);
    std::lock_guard guard(self->lock);
    self->actions.push_back(text);
  }
  static void Wake(void* argument) {
    auto* self = static_cast<QfmDeleteCapture*>(argument);
    std::lock_guard guard(self->lock);
    ++self->wakes;
    self->woken.notify_all();
  }
  int Wakes() {
    std::lock_guard guard(lock);
    return wakes;
  }
  bool WaitForWake(int count) {
    std::unique_lock guard(lock);
    return woken.wait_for(guard, std::chrono::seconds(10), [&] { return wakes >= count; });
  }
  // The records but record 4, each of which must follow an answer.
  std::vector<QfmDeleteSent> Answers() {
    std::lock_guard guard(lock);
    std::vector<QfmDeleteSent> out;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].command == kQfmCmdFlush) continue;
      EXPECT_TRUE(i + 1 < records.size() && records[i + 1].command == kQfmCmdFlush)
          << "record " << records[i].command << " without its flush";
      out.push_back(records[i]);
    }
    return out;
  }
};

QfmDeletePort QfmDeletePortFor(QfmDeleteCapture* capture) {
  QfmDeletePort port;
  port.sink = QfmAnswerSink{QfmDeleteCapture::Send, capture};
  port.argument = capture;
  port.postAction = QfmDeleteCapture::Action;
  port.wake = QfmDeleteCapture::Wake;
  port.accessRights = kQfmRightWrite | 0x200;
  return port;
}

// The payload of record 23 as the user side sends it: the word, and a path after it for
// a new request. An answer travels as the word alone.
std::vector<BYTE> QfmDeleteRequest(DWORD word, const std::string& path = std::string()) {
  std::vector<BYTE> out(4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(word >> (8 * i));
  if (word & kQfmDeleteNewRequest) {
    out.insert(out.end(), path.begin(), path.end());
    out.push_back(0);
  }
  return out;
}

// A fresh tree for each test, on the backend under test, in the engine's drive form (the
// browse tests' tree), and a folder outside it that links lead to.
class QfmDeleteTree : public ::testing::TestWithParam<QfmBrowseBackend> {
 protected:
  void SetUp() override {
    tree_.Make(GetParam());
    base_ = tree_.base;
    outside_ = tree_.scratch / "outside";
    fs::create_directories(outside_ / "inner");
    pgr::test::WriteFile(outside_ / "secret.txt", "outside");
    pgr::test::WriteFile(outside_ / "inner" / "deep.txt", "deep");
  }

  void TearDown() override { tree_.Drop(); }

  bool OnVolume() const { return GetParam() == QfmBrowseBackend::kVolume; }
  std::string At(const std::string& relative) const {
    std::string out = base_ + "\\" + relative;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
  }
  std::string Real(const std::string& path) const { return tree_.Real(path); }

  // Entries: "dir/" a folder, "dir/a.txt" a file with attribute letters after a ':'
  // (R read-only, H hidden, S system), "dir/lnk->folder" or "dir/lnk->file" a link to
  // the outside folder or to a file in it.
  void Make(const std::vector<std::string>& entries) {
    for (const std::string& spec : entries) {
      const std::size_t arrow = spec.find("->");
      if (arrow != std::string::npos) {
        const std::string path = spec.substr(0, arrow);
        const std::size_t slash = path.rfind('/');
        const std::string parent =
            Real(slash == std::string::npos ? base_ : At(path.substr(0, slash)));
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const fs::path target =
            spec.substr(arrow + 2) == "folder" ? outside_ : outside_ / "secret.txt";
        ASSERT_FALSE(parent.empty()) << spec;
        ASSERT_EQ(symlink(target.c_str(), (fs::path(parent) / name).c_str()), 0) << spec;
        continue;
      }
      if (spec.back() == '/') {
        ASSERT_EQ(QfmCreateFolder(At(spec.substr(0, spec.size() - 1)), 0), 0u) << spec;
        continue;
      }
      const std::size_t colon = spec.find(':');
      const std::string name = spec.substr(0, colon);
      QfmFileHandle f = kQfmInvalidFile;
      ASSERT_EQ(QfmFileCreate(At(name), &f, 0), 0u) << spec;
      ASSERT_EQ(QfmFileWrite(f, name.data(), static_cast<std::uint32_t>(name.size()), 0), 0u);
      ASSERT_EQ(QfmFileClose(f, 0), 0u);
      if (colon != std::string::npos) {
        std::uint8_t attributes = 0;
        for (char c : spec.substr(colon + 1)) {
          if (c == 'R') attributes |= kQfmAttrReadOnly;
          if (c == 'H') attributes |= kQfmAttrHidden;
          if (c == 'S') attributes |= kQfmAttrSystem;
        }
        ASSERT_EQ(QfmSetAttributes(At(name), attributes, 0), 0u) << spec;
      }
    }
  }

  // A case of a table in a tree of its own below the base, with nothing captured yet;
  // returns the base to put back after the case.
  std::string StartCase(const char* name, const std::vector<std::string>& tree) {
    const std::string saved = base_;
    base_ = saved + "\\" + name;
    EXPECT_EQ(QfmCreateFolder(base_, 0), 0u);
    Make(tree);
    capture_.records.clear();
    return saved;
  }

  // What `find` lists below the tree, sorted.
  std::vector<std::string> Survivors() const {
    const std::string real = Real(base_);
    EXPECT_FALSE(real.empty());
    const std::string command = "find '" + real + "' -mindepth 1 -printf '%P\\n' | LC_ALL=C sort";
    std::vector<std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string text(line);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      out.push_back(text);
    }
    pclose(pipe);
    return out;
  }

  void ExpectOutsideIntact() const {
    EXPECT_TRUE(fs::exists(outside_ / "secret.txt"));
    EXPECT_TRUE(fs::exists(outside_ / "inner" / "deep.txt"));
  }

  // A path of an answer, relative to the tree.
  std::string Relative(const char* path) const {
    const std::string text(path);
    const std::string prefix = base_ + "\\";
    return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
  }

  // An answer as a line of a transcript.
  std::string Line(const QfmDeleteSent& sent) const {
    if (sent.command == kQfmCmdDeleteQuestion) {
      QfmAnsDeleteQuestion q;
      std::memcpy(&q, sent.bytes.data(), std::min(sent.bytes.size(), sizeof q));
      return "details " + std::to_string(q.code) + " " + Relative(q.path);
    }
    if (sent.command != kQfmCmdInteractiveDelete) return "record " + std::to_string(sent.command);
    QfmAnsDelete a;
    std::memcpy(&a, sent.bytes.data(), std::min(sent.bytes.size(), sizeof a));
    switch (a.kind) {
      case kQfmDeleteDone: return "done";
      case kQfmDeleteDoneKept: return "kept";
      case kQfmDeleteCancelled: return "cancelled";
      case kQfmDeleteRefused: return "refused " + std::to_string(a.code);
      case kQfmDeleteProgress: return "progress " + Relative(a.path);
      case kQfmDeleteQuestion:
        return "ask " + std::to_string(a.code) +
               (a.extendedCode ? "/" + std::to_string(a.extendedCode) : "") + " " +
               Relative(a.path);
      default: return "kind " + std::to_string(a.kind);
    }
  }

  // Runs a conversation: the new request, then each answer of the delete taken in turn;
  // after the answer at index i the user side replies with replies[i] when there is one.
  std::vector<std::string> Talk(QfmInteractiveDelete* del, DWORD word, const std::string& path,
                                const std::vector<std::pair<std::size_t, DWORD>>& replies) {
    std::vector<std::string> transcript;
    std::vector<BYTE> request = QfmDeleteRequest(word | kQfmDeleteNewRequest, path);
    bool more = QfmDeleteStep(&session_, del, request.data(), request.size());
    std::size_t seen = 0;
    for (int guard = 0; guard < 1000; ++guard) {
      const std::vector<QfmDeleteSent> answers = capture_.Answers();
      bool replied = false;
      while (seen < answers.size()) {
        transcript.push_back(Line(answers[seen]));
        for (const auto& [index, reply] : replies) {
          if (index == seen) {
            const std::vector<BYTE> r = QfmDeleteRequest(reply);
            more = QfmDeleteStep(&session_, del, r.data(), r.size());
            replied = true;
          }
        }
        ++seen;
      }
      if (replied) continue;
      if (!more) return transcript;
      more = QfmDeleteStep(&session_, del, nullptr, 0);
    }
    ADD_FAILURE() << "the walk did not end";
    return transcript;
  }

  QfmBrowseTree tree_;
  fs::path outside_;
  std::string base_;
  QfmTransferSession session_;
  QfmDeleteCapture capture_;
};

// ---- the interactive delete: one table of conversations --------------------------------

constexpr DWORD kQfmDeleteTestS = kQfmDeleteSubfolders;
constexpr DWORD kQfmDeleteTestF = kQfmDeleteFilesUnasked;
constexpr DWORD kQfmDeleteTestNF = kQfmDeleteNoFolderQuestions;

struct QfmDeleteTalkCase {
  const char* name;
  bool volumeOnly;  // needs hidden or system attributes
  std::vector<std::string> tree;
  DWORD flags;
  std::string path;
  std::vector<std::pair<std::size_t, DWORD>> replies;
  std::vector<std::string> transcript;
  std::vector<std::string> survivors;
};

const QfmDeleteTalkCase kQfmDeleteTalkCases[] = {
    {"FileConfirmedWithDelete",
     false,
     {"a.txt", "b.txt"},
     0,
     "a.txt",
     {{0, 0x40}},
     {"ask 36 a.txt", "done"},
     {"b.txt"}},
    {"FileConfirmedWithRetryBit",
     false,
     {"a.txt"},
     0,
     "a.txt",
     {{0, 0x80}},
     {"ask 36 a.txt", "done"},
     {}},
    {"FileSkippedIsKept",
     false,
     {"a.txt", "b.txt"},
     0,
     "a.txt",
     {{0, 0x20}},
     {"ask 36 a.txt", "kept"},
     {"a.txt", "b.txt"}},
    {"FileQuestionCancelled",
     false,
     {"a.txt"},
     0,
     "a.txt",
     {{0, kQfmDeleteCancelRequest}},
     {"ask 36 a.txt", "cancelled"},
     {"a.txt"}},
    {"FilesUnaskedByPattern",
     false,
     {"a.txt", "b.txt", "c.dat"},
     kQfmDeleteTestF,
     "*.txt",
     {},
     {"done"},
     {"c.dat"}},
    {"PatternMatchingNothing", false, {"c.dat"}, kQfmDeleteTestF, "*.txt", {}, {"done"}, {"c.dat"}},
    {"MissingFileIsDone", false, {"c.dat"}, kQfmDeleteTestF, "gone.txt", {}, {"done"}, {"c.dat"}},
    {"ReadOnlyAsked",
     false,
     {"ro.txt:R"},
     kQfmDeleteTestF,
     "ro.txt",
     {{0, 0x40}},
     {"ask 37 ro.txt", "done"},
     {}},
    {"ReadOnlyAllowedByFlag",
     false,
     {"ro.txt:R"},
     kQfmDeleteTestF | kQfmDeleteReadOnlyFiles,
     "ro.txt",
     {},
     {"done"},
     {}},
    // The answer's flags hold from then on: the read-only file further down goes unasked.
    {"ReadOnlyAllowedByAdvancedAnswer",
     false,
     {"dir/", "dir/ro.txt:R", "dir/sub/", "dir/sub/ro2.txt:R"},
     kQfmDeleteTestS | kQfmDeleteTestF | kQfmDeleteTestNF,
     "dir\\*.*",
     {{1, 0x10 | kQfmDeleteTestF | kQfmDeleteTestNF | kQfmDeleteReadOnlyFiles}},
     {"progress dir\\*.*", "ask 37 dir\\ro.txt", "progress dir\\sub\\", "done"},
     {}},
    {"HiddenAsked",
     true,
     {"h.txt:H", "a.txt"},
     kQfmDeleteTestF,
     "*.*",
     {{0, 0x20}},
     {"ask 38 h.txt", "kept"},
     {"h.txt"}},
    {"HiddenAllowedByFlag",
     true,
     {"h.txt:H"},
     kQfmDeleteTestF | kQfmDeleteHiddenFiles,
     "*.*",
     {},
     {"done"},
     {}},
    {"SystemAsked",
     true,
     {"s.sys:S"},
     kQfmDeleteTestF,
     "s.sys",
     {{0, 0x40}},
     {"ask 39 s.sys", "done"},
     {}},
    {"SystemAllowedByFlag",
     true,
     {"s.sys:S"},
     kQfmDeleteTestF | kQfmDeleteSystemFiles,
     "s.sys",
     {},
     {"done"},
     {}},
    // The new flags still lack the system bit: the check asks again, as an error-style
    // question, and waits; a cancel ends it.
    {"AdvancedAnswerStillAsks",
     true,
     {"s.sys:S"},
     kQfmDeleteTestF,
     "s.sys",
     {{0, 0x10 | kQfmDeleteTestF}, {1, kQfmDeleteCancelRequest}},
     {"ask 39 s.sys", "ask 39 s.sys", "cancelled"},
     {"s.sys"}},
    // A read-only and hidden file: read-only is asked first, then hidden after the answer
    // that allows read-only files.
    {"AttributesAskedInTurn",
     true,
     {"rh.txt:RH"},
     kQfmDeleteTestF,
     "rh.txt",
     {{0, 0x10 | kQfmDeleteTestF | kQfmDeleteReadOnlyFiles}, {1, 0x40}},
     {"ask 37 rh.txt", "ask 38 rh.txt", "done"},
     {}},
    {"NonEmptyFolderAllDeletesTree",
     false,
     {"dir/", "dir/a.txt", "dir/sub/", "dir/sub/b.txt", "dir/sub/deeper/", "dir/sub/deeper/c.txt",
      "keep.txt"},
     kQfmDeleteTestS | kQfmDeleteTestF,
     "dir\\*.*",
     {{1, 0x20}},
     {"progress dir\\*.*", "ask 33 dir\\", "progress dir\\sub\\", "progress dir\\sub\\deeper\\",
      "done"},
     {"keep.txt"}},
    {"NonEmptyFolderAskedAtEachLevel",
     false,
     {"dir/", "dir/a.txt", "dir/sub/", "dir/sub/b.txt"},
     kQfmDeleteTestS | kQfmDeleteTestF,
     "dir\\*.*",
     {{1, 0x40}, {3, 0x40}},
     {"progress dir\\*.*", "ask 33 dir\\", "progress dir\\sub\\", "ask 33 dir\\sub\\", "done"},
     {}},
    {"FolderAnswerWithNewFlagsStopsFolderQuestions",
     false,
     {"dir/", "dir/a.txt", "dir/sub/", "dir/sub/b.txt"},
     kQfmDeleteTestS | kQfmDeleteTestF,
     "dir\\*.*",
     {{1, 0x10 | kQfmDeleteTestS | kQfmDeleteTestF | kQfmDeleteTestNF}},
     {"progress dir\\*.*", "ask 33 dir\\", "progress dir\\sub\\", "done"},
     {}},
    {"FolderCancelled",
     false,
     {"dir/", "dir/a.txt"},
     kQfmDeleteTestS | kQfmDeleteTestF,
     "dir\\*.*",
     {{1, kQfmDeleteCancelRequest}},
     {"progress dir\\*.*", "ask 33 dir\\", "cancelled"},
     {"dir", "dir/a.txt"}},
    {"EmptyFolderNotAsked",
     false,
     {"dir/", "dir/empty/"},
     kQfmDeleteTestS | kQfmDeleteTestF,
     "dir\\*.*",
     {{1, 0x40}},
     {"progress dir\\*.*", "ask 33 dir\\", "progress dir\\empty\\", "done"},
     {}},
    {"NoFolderQuestionsByFlag",
     false,
     {"dir/", "dir/a.txt", "dir/sub/", "dir/sub/b.txt"},
     kQfmDeleteTestS | kQfmDeleteTestF | kQfmDeleteTestNF,
     "dir\\*.*",
     {},
     {"progress dir\\*.*", "progress dir\\sub\\", "done"},
     {}},
    // Folders that still hold files that the pattern leaves cannot be removed: the pane
    // must keep the entry.
    {"FolderThatStaysIsKept",
     false,
     {"dir/", "dir/a.txt", "dir/keep.dat", "dir/sub/", "dir/sub/b.txt"},
     kQfmDeleteTestS | kQfmDeleteTestF | kQfmDeleteTestNF,
     "dir\\*.txt",
     {},
     {"progress dir\\*.txt", "progress dir\\sub\\", "kept"},
     {"dir", "dir/keep.dat"}},
    // A skipped file in a subfolder keeps that folder and the top one.
    {"SkipInSubfolderKeepsFolders",
     false,
     {"dir/", "dir/sub/", "dir/sub/ro.txt:R", "dir/sub/b.txt"},
     kQfmDeleteTestS | kQfmDeleteTestF | kQfmDeleteTestNF,
     "dir\\*.*",
     {{2, 0x20}},
     {"progress dir\\*.*", "progress dir\\sub\\", "ask 37 dir\\sub\\ro.txt", "kept"},
     {"dir", "dir/sub", "dir/sub/ro.txt"}},
    // Links go as files, whatever they point at; the walk never enters them.
    {"LinksGoTargetsStay",
     false,
     {"dir/", "dir/a.txt", "dir/to-folder->folder", "dir/to-file->file", "dir/sub/",
      "dir/sub/in-sub->folder"},
     kQfmDeleteTestS | kQfmDeleteTestF | kQfmDeleteTestNF,
     "dir\\*.*",
     {},
     {"progress dir\\*.*", "progress dir\\sub\\", "done"},
     {}},
    {"LinkNamedAloneGoesItself",
     false,
     {"to-folder->folder"},
     kQfmDeleteTestF,
     "to-folder",
     {},
     {"done"},
     {}},
};

TEST_P(QfmDeleteTree, Conversations) {
  for (const QfmDeleteTalkCase& c : kQfmDeleteTalkCases) {
    if (c.volumeOnly && !OnVolume()) continue;
    SCOPED_TRACE(c.name);
    const std::string saved = StartCase(c.name, c.tree);
    QfmInteractiveDelete del;
    del.port = QfmDeletePortFor(&capture_);
    const std::vector<std::string> transcript = Talk(&del, c.flags, At(c.path), c.replies);
    EXPECT_EQ(transcript, c.transcript);
    EXPECT_EQ(Survivors(), c.survivors);
    EXPECT_EQ(del.job.walkState, kQfmDeleteWaiting);
    ExpectOutsideIntact();
    base_ = saved;
  }
}

// A peer that takes a file's details gets record 27 for a file question, with the
// entry's attributes, size and stamps; a folder question stays record 23.
TEST_P(QfmDeleteTree, DetailsForAPeerThatTakesThem) {
  Make({"dir/", "dir/ro.txt:R"});
  QfmInteractiveDelete del;
  del.port = QfmDeletePortFor(&capture_);
  del.port.peerCapabilities = kQfmDeletePeerTakesDetails;
  const std::vector<std::string> transcript =
      Talk(&del, kQfmDeleteTestS | kQfmDeleteTestF, At("dir\\*.*"), {{1, 0x40}, {2, 0x40}});
  EXPECT_EQ(transcript, (std::vector<std::string>{"progress dir\\*.*", "ask 33 dir\\",
                                                  "details 37 dir\\ro.txt", "done"}));
  const std::vector<QfmDeleteSent> answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 4u);
  QfmAnsDeleteQuestion q;
  ASSERT_EQ(answers[2].bytes.size(), sizeof q);
  std::memcpy(&q, answers[2].bytes.data(), sizeof q);
  EXPECT_EQ(q.kind, kQfmDeleteQuestion);
  EXPECT_EQ(q.attributes & kQfmAttrReadOnly, kQfmAttrReadOnly);
  EXPECT_EQ(q.size.low, std::strlen("dir/ro.txt"));
  EXPECT_EQ(q.size.high, 0u);
  EXPECT_GE(q.written.year, 2000);
  EXPECT_GE(q.written.month, 1);
  EXPECT_TRUE(Survivors().empty());
}

// A delete that fails is asked about with code 80 and the system error; the retry after
// the cause is gone deletes it. The volume holds share modes of open files.
TEST_P(QfmDeleteTree, FailureAskedThenRetried) {
  if (!OnVolume()) GTEST_SKIP() << "open files do not block a delete here";
  Make({"busy.txt"});
  QfmFileHandle open = kQfmInvalidFile;
  ASSERT_EQ(KXFileOpenRead(At("busy.txt"), &open, false, 0), 0u);
  QfmInteractiveDelete del;
  del.port = QfmDeletePortFor(&capture_);
  std::vector<BYTE> request =
      QfmDeleteRequest(kQfmDeleteNewRequest | kQfmDeleteTestF, At("busy.txt"));
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, request.data(), request.size()));
  std::vector<QfmDeleteSent> answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(Line(answers[0]), "ask 80/32 busy.txt");
  // The retry while it is still open asks again.
  std::vector<BYTE> retry = QfmDeleteRequest(0x80);
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, retry.data(), retry.size()));
  answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(Line(answers[1]), "ask 80/32 busy.txt");
  ASSERT_EQ(QfmFileClose(open, 0), 0u);
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, retry.data(), retry.size()));
  answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(Line(answers[2]), "done");
  EXPECT_TRUE(Survivors().empty());
  ASSERT_EQ(capture_.actions.size(), 1u);
  EXPECT_EQ(capture_.actions[0], "Deleted : " + At("busy.txt"));
}

// Each path is touched under the token the session chooses for it: an impersonation that
// fails for the token of one folder leaves that folder's files, asks about the first one
// with code 80 and the system error, and a skip goes on with the rest.
std::atomic<QfmToken> g_qfmDeleteFailingToken{0};

DWORD QfmDeleteFailingImpersonation(QfmToken token) {
  return token != 0 && token == g_qfmDeleteFailingToken.load() ? 1245u : 0u;
}

QfmToken QfmDeleteTokenBySub(void*, std::string_view path) {
  return path.find("\\locked\\") != std::string_view::npos ? 9 : 3;
}

TEST_P(QfmDeleteTree, EachPathUnderItsToken) {
  Make({"dir/", "dir/a.txt", "dir/locked/", "dir/locked/x.txt", "dir/locked/y.txt"});
  QfmSetImpersonateHook(QfmDeleteFailingImpersonation);
  g_qfmDeleteFailingToken = 9;
  QfmInteractiveDelete del;
  del.port = QfmDeletePortFor(&capture_);
  del.port.pathToken = QfmDeleteTokenBySub;
  const std::vector<std::string> transcript =
      Talk(&del, kQfmDeleteTestS | kQfmDeleteTestF | kQfmDeleteTestNF, At("dir\\*.*"), {});
  QfmSetImpersonateHook(nullptr);
  g_qfmDeleteFailingToken = 0;
  // The listing of the locked folder itself runs under its token and fails: nothing there
  // is touched, and the folders stay.
  EXPECT_EQ(transcript,
            (std::vector<std::string>{"progress dir\\*.*", "progress dir\\locked\\", "kept"}));
  EXPECT_EQ(Survivors(), (std::vector<std::string>{"dir", "dir/locked", "dir/locked/x.txt",
                                                   "dir/locked/y.txt"}));
}

// A failing delete on both backends: the file's own token fails, the listing's does not;
// the retry asks again while it fails and deletes once it works.
QfmToken QfmDeleteTokenByName(void*, std::string_view path) {
  return path.size() >= 8 && path.substr(path.size() - 8) == "busy.txt" ? 9 : 3;
}

TEST_P(QfmDeleteTree, FailureUnderATokenRetried) {
  Make({"busy.txt", "other.txt", "keep.dat"});
  QfmSetImpersonateHook(QfmDeleteFailingImpersonation);
  g_qfmDeleteFailingToken = 9;
  QfmInteractiveDelete del;
  del.port = QfmDeletePortFor(&capture_);
  del.port.pathToken = QfmDeleteTokenByName;
  std::vector<BYTE> request = QfmDeleteRequest(kQfmDeleteNewRequest | kQfmDeleteTestF, At("*.txt"));
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, request.data(), request.size()));
  const std::vector<BYTE> retry = QfmDeleteRequest(0x80);
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, retry.data(), retry.size()));
  g_qfmDeleteFailingToken = 0;
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, retry.data(), retry.size()));
  QfmSetImpersonateHook(nullptr);
  std::vector<std::string> lines;
  for (const QfmDeleteSent& sent : capture_.Answers()) lines.push_back(Line(sent));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"ask 80/1245 busy.txt", "ask 80/1245 busy.txt", "done"}));
  EXPECT_EQ(Survivors(), std::vector<std::string>{"keep.dat"});
}

// Without the write right a request is refused, unless the path passes the session's
// file-box test; an answer is judged by the walk's own path. A file-box path that goes
// through a link to somewhere else is refused too.
std::string g_qfmDeleteBox;

bool QfmDeleteInBox(void*, std::string_view path) { return path.starts_with(g_qfmDeleteBox); }

TEST_P(QfmDeleteTree, RightsRefusal) {
  Make({"a.txt", "box/", "box/b.txt", "box/out->folder"});
  QfmInteractiveDelete del;
  del.port = QfmDeletePortFor(&capture_);
  del.port.accessRights = 0x200;
  g_qfmDeleteBox = At("box") + "\\";
  del.port.pathOpen = QfmDeleteInBox;

  for (const char* outside : {"a.txt", "box\\out\\*.*", "box\\out\\secret.txt"}) {
    capture_.records.clear();
    const std::vector<BYTE> request = QfmDeleteRequest(
        kQfmDeleteNewRequest | kQfmDeleteTestS | kQfmDeleteTestF | kQfmDeleteTestNF, At(outside));
    EXPECT_FALSE(QfmDeleteStep(&session_, &del, request.data(), request.size()));
    const std::vector<QfmDeleteSent> answers = capture_.Answers();
    ASSERT_EQ(answers.size(), 1u) << outside;
    EXPECT_EQ(Line(answers[0]), "refused 15") << outside;
  }
  ExpectOutsideIntact();

  // The file box: asked, answered, deleted; its link goes as itself.
  capture_.records.clear();
  const std::vector<BYTE> request = QfmDeleteRequest(kQfmDeleteNewRequest, At("box\\*.*"));
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, request.data(), request.size()));
  const std::vector<BYTE> yes = QfmDeleteRequest(0x40);
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, yes.data(), yes.size()));
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, yes.data(), yes.size()));
  std::vector<std::string> lines;
  for (const QfmDeleteSent& sent : capture_.Answers()) lines.push_back(Line(sent));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "done");
  EXPECT_EQ(Survivors(), (std::vector<std::string>{"a.txt", "box"}));
  ExpectOutsideIntact();
}

// Paths travel in the Host's code page: a request names "é" as the byte 0xE9, a
// question gives it back so, and a name the code page cannot hold is asked about with an
// empty path rather than one with a replacement character.
TEST_P(QfmDeleteTree, PathsInTheHostsCodePage) {
  Make({"dir/", "dir/\xC3\xA9.txt", "dir/\xE6\x97\xA5.txt", "caf\xC3\xA9.txt", "other.txt"});
  QfmInteractiveDelete del;
  del.port = QfmDeletePortFor(&capture_);
  std::string ansi = At("caf");
  ansi += '\xE9';
  ansi += ".txt";
  std::vector<BYTE> request = QfmDeleteRequest(kQfmDeleteNewRequest | kQfmDeleteTestF, ansi);
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, request.data(), request.size()));
  EXPECT_EQ(Survivors(), (std::vector<std::string>{"dir", "dir/\xC3\xA9.txt",
                                                   "dir/\xE6\x97\xA5.txt", "other.txt"}));

  capture_.records.clear();
  const std::vector<std::string> transcript =
      Talk(&del, 0, At("dir\\*.txt"), {{0, 0x40}, {1, 0x40}});
  ASSERT_EQ(transcript.size(), 3u);
  std::vector<std::string> questions(transcript.begin(), transcript.begin() + 2);
  std::sort(questions.begin(), questions.end());
  std::string latin = "ask 36 dir\\";
  latin += '\xE9';
  latin += ".txt";
  EXPECT_EQ(questions, (std::vector<std::string>{"ask 36 ", latin}));
  EXPECT_EQ(transcript[2], "done");
  EXPECT_EQ(Survivors(), (std::vector<std::string>{"dir", "other.txt"}));
}

// Records that ask for nothing: an answer when no question is open deletes nothing, a
// record too short for its word is dropped, and an answer in its 5-byte wire form (the
// empty path's zero byte) is taken like the 4-byte one.
TEST_P(QfmDeleteTree, StrayAndShortRecords) {
  Make({"a.txt", "b.txt"});
  QfmInteractiveDelete del;
  del.port = QfmDeletePortFor(&capture_);
  for (DWORD word : {0x40u, 0x80u, 0x10u | kQfmDeleteTestF, 0x20u}) {
    const std::vector<BYTE> stray = QfmDeleteRequest(word);
    EXPECT_FALSE(QfmDeleteStep(&session_, &del, stray.data(), stray.size()));
  }
  const BYTE shortRecord[3] = {0x40, 0, 0};
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, shortRecord, sizeof shortRecord));
  EXPECT_TRUE(capture_.Answers().empty());

  std::vector<BYTE> request = QfmDeleteRequest(kQfmDeleteNewRequest, At("a.txt"));
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, request.data(), request.size()));
  // While the question is open a stray flag-only word is ignored too.
  const std::vector<BYTE> nothing = QfmDeleteRequest(0x100);
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, nothing.data(), nothing.size()));
  std::vector<BYTE> wire = QfmDeleteRequest(0x40);
  wire.push_back(0);
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, wire.data(), wire.size()));
  const std::vector<QfmDeleteSent> answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(Line(answers[0]), "ask 36 a.txt");
  EXPECT_EQ(Line(answers[1]), "done");
  EXPECT_EQ(Survivors(), std::vector<std::string>{"b.txt"});
}

// One answer per step of the session: the walk hands back after each progress answer,
// and a new request in the middle of a walk starts afresh.
TEST_P(QfmDeleteTree, OneAnswerPerStep) {
  Make({"dir/", "dir/s1/", "dir/s2/", "other.txt"});
  QfmInteractiveDelete del;
  del.port = QfmDeletePortFor(&capture_);
  std::vector<BYTE> request = QfmDeleteRequest(
      kQfmDeleteNewRequest | kQfmDeleteTestS | kQfmDeleteTestF | kQfmDeleteTestNF, At("dir\\*.*"));
  EXPECT_TRUE(QfmDeleteStep(&session_, &del, request.data(), request.size()));
  EXPECT_EQ(capture_.Answers().size(), 1u);
  EXPECT_TRUE(QfmDeleteStep(&session_, &del, nullptr, 0));
  EXPECT_EQ(capture_.Answers().size(), 2u);
  // Another request while the walk stands.
  request = QfmDeleteRequest(kQfmDeleteNewRequest | kQfmDeleteTestF, At("other.txt"));
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, request.data(), request.size()));
  const std::vector<QfmDeleteSent> answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(Line(answers[2]), "done");
  EXPECT_FALSE(QfmDeleteStep(&session_, &del, nullptr, 0));
  EXPECT_EQ(capture_.Answers().size(), 3u);
  const std::vector<std::string> left = Survivors();
  EXPECT_EQ(std::count(left.begin(), left.end(), "other.txt"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), "dir"), 1);
}

// Folders below the stack's depth are not entered; the tree above them stays and the
// pane keeps the entry.
TEST_P(QfmDeleteTree, DeepTreeIsNotOverrun) {
  ASSERT_EQ(QfmCreateFolder(At("deep"), 0), 0u);
  fs::path real = Real(At("deep"));
  for (int level = 0; level < 300; ++level) real /= "d";
  fs::create_directories(real);
  QfmInteractiveDelete del;
  del.port = QfmDeletePortFor(&capture_);
  const std::vector<std::string> transcript =
      Talk(&del, kQfmDeleteTestS | kQfmDeleteTestF | kQfmDeleteTestNF, At("deep\\*.*"), {});
  ASSERT_FALSE(transcript.empty());
  EXPECT_EQ(transcript.back(), "kept");
  EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "kept"), 1);
  EXPECT_FALSE(Survivors().empty());
}

// ---- the scheduled delete ------------------------------------------------------------------

std::vector<BYTE> QfmDeleteScheduleRecord(DWORD id, DWORD flags, const std::string& path) {
  std::vector<BYTE> out(8);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<BYTE>(id >> (8 * i));
    out[4 + i] = static_cast<BYTE>(flags >> (8 * i));
  }
  out.insert(out.end(), path.begin(), path.end());
  out.push_back(0);
  return out;
}

QfmRecEnd QfmDeleteEndOf(const QfmDeleteSent& sent) {
  QfmRecEnd end;
  EXPECT_EQ(sent.command, kQfmCmdDeleteEnd);
  EXPECT_EQ(sent.bytes.size(), sizeof end);
  std::memcpy(&end, sent.bytes.data(), std::min(sent.bytes.size(), sizeof end));
  return end;
}

struct QfmDeleteWorkerCase {
  const char* name;
  bool volumeOnly;
  std::vector<std::string> tree;
  DWORD flags;
  std::string path;
  DWORD code;
  std::vector<std::string> survivors;
};

// The script's DEL: 0x10000 and 0x20 always; S adds 0x1002, H 0xC000, F 0x2000.
constexpr DWORD kQfmDeleteTestDel = kQfmDeleteFilesUnasked | kQfmDeleteGoOnFailure;
constexpr DWORD kQfmDeleteTestDelS = kQfmDeleteTestDel | 0x1002;

const QfmDeleteWorkerCase kQfmDeleteWorkerCases[] = {
    {"TreeGoes",
     false,
     {"dir/", "dir/a.txt", "dir/sub/", "dir/sub/b.txt", "keep.txt"},
     kQfmDeleteTestDelS,
     "dir\\*.*",
     0,
     {"keep.txt"}},
    {"WithoutFilesFlagNothingGoes",
     false,
     {"dir/", "dir/a.txt", "dir/sub/", "dir/sub/b.txt"},
     kQfmDeleteSubfolders | kQfmDeleteTestNF,
     "dir\\*.*",
     0,
     {"dir", "dir/a.txt", "dir/sub", "dir/sub/b.txt"}},
    {"ReadOnlyStaysWithItsFolders",
     false,
     {"dir/", "dir/ro.txt:R", "dir/b.txt"},
     kQfmDeleteTestDelS,
     "dir\\*.*",
     0,
     {"dir", "dir/ro.txt"}},
    {"ReadOnlyGoesWithF",
     false,
     {"dir/", "dir/ro.txt:R"},
     kQfmDeleteTestDelS | 0x2000,
     "dir\\*.*",
     0,
     {}},
    {"HiddenAndSystemStayWithoutH",
     true,
     {"dir/", "dir/h.txt:H", "dir/s.sys:S", "dir/a.txt"},
     kQfmDeleteTestDelS,
     "dir\\*.*",
     0,
     {"dir", "dir/h.txt", "dir/s.sys"}},
    {"HiddenAndSystemGoWithH",
     true,
     {"dir/", "dir/h.txt:H", "dir/s.sys:S"},
     kQfmDeleteTestDelS | 0xC000,
     "dir\\*.*",
     0,
     {}},
    {"FilesOnlyWithoutS",
     false,
     {"a.txt", "b.dat", "sub/", "sub/c.txt"},
     kQfmDeleteTestDel,
     "*.txt",
     0,
     {"b.dat", "sub", "sub/c.txt"}},
    {"LinksGoTargetsStay",
     false,
     {"dir/", "dir/to-folder->folder", "dir/to-file->file"},
     kQfmDeleteTestDelS,
     "dir\\*.*",
     0,
     {}},
};

// Runs one scheduled delete to its report through the session's record loop.
class QfmDeleteScheduled : public QfmDeleteTree {
 protected:
  QfmRecEnd RunToEnd(QfmScheduledDelete* schedule, DWORD flags, const std::string& path) {
    const int wakes = capture_.Wakes();
    const std::vector<BYTE> request = QfmDeleteScheduleRecord(session_.jobId, flags, path);
    QfmDeleteScheduleRequest(&session_, schedule, request.data(), request.size());
    EXPECT_TRUE(capture_.WaitForWake(wakes + 1));
    EXPECT_TRUE(QfmDeleteScheduleReport(&session_, schedule));
    EXPECT_FALSE(QfmDeleteScheduleReport(&session_, schedule));
    QfmDeleteScheduleStop(schedule);  // the worker's last lines
    const std::vector<QfmDeleteSent> answers = capture_.Answers();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? QfmRecEnd{} : QfmDeleteEndOf(answers.back());
  }
};

TEST_P(QfmDeleteScheduled, EndCodesAndSurvivors) {
  session_.jobId = 4711;
  for (const QfmDeleteWorkerCase& c : kQfmDeleteWorkerCases) {
    if (c.volumeOnly && !OnVolume()) continue;
    SCOPED_TRACE(c.name);
    const std::string saved = StartCase(c.name, c.tree);
    QfmScheduledDelete schedule;
    schedule.port = QfmDeletePortFor(&capture_);
    const QfmRecEnd end = RunToEnd(&schedule, c.flags, At(c.path));
    EXPECT_EQ(end.jobId, 4711u);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.extendedCode, 0u);
    EXPECT_EQ(Survivors(), c.survivors);
    EXPECT_EQ(schedule.running.load(), 0u);
    ExpectOutsideIntact();
    base_ = saved;
  }
}

// A file that fails to delete stops the worker with 80 and the system error unless the
// flags pass failures by; the schedule is reusable afterwards.
TEST_P(QfmDeleteScheduled, FailureStopsUnlessPassedBy) {
  if (!OnVolume()) GTEST_SKIP() << "open files do not block a delete here";
  Make({"dir/", "dir/busy.txt"});
  QfmFileHandle open = kQfmInvalidFile;
  ASSERT_EQ(KXFileOpenRead(At("dir\\busy.txt"), &open, false, 0), 0u);
  QfmScheduledDelete schedule;
  schedule.port = QfmDeletePortFor(&capture_);
  QfmRecEnd end = RunToEnd(&schedule, kQfmDeleteFilesUnasked | 0x1002, At("dir\\*.*"));
  EXPECT_EQ(end.code, kQfmCodeSystemError);
  EXPECT_EQ(end.extendedCode, 32u);
  capture_.records.clear();
  end = RunToEnd(&schedule, kQfmDeleteTestDelS, At("dir\\*.*"));
  EXPECT_EQ(end.code, 0u);
  EXPECT_EQ(Survivors(), (std::vector<std::string>{"dir", "dir/busy.txt"}));
  ASSERT_EQ(QfmFileClose(open, 0), 0u);
}

// The expanded path is the one deleted; a window to notify gets the result in place of
// the session's wake, and the record loop then has nothing to report.
TEST_P(QfmDeleteScheduled, ExpansionAndWindowNotice) {
  Make({"dir/", "dir/a.txt"});
  QfmScheduledDelete schedule;
  schedule.port = QfmDeletePortFor(&capture_);
  static std::string expandedTo;
  expandedTo = At("dir\\*.*");
  schedule.port.expand = [](void*, std::string_view path, std::string* out) {
    *out = path == "%TARGET%" ? expandedTo : std::string(path);
  };
  struct Notice {
    std::mutex lock;
    std::condition_variable done;
    bool called = false;
    DWORD code = 99;
  } notice;
  schedule.notifyArgument = &notice;
  schedule.notify = [](void* argument, DWORD code) {
    auto* n = static_cast<Notice*>(argument);
    std::lock_guard guard(n->lock);
    n->called = true;
    n->code = code;
    n->done.notify_all();
  };
  const std::vector<BYTE> request = QfmDeleteScheduleRecord(1, kQfmDeleteTestDelS, "%TARGET%");
  QfmDeleteScheduleRequest(&session_, &schedule, request.data(), request.size());
  {
    std::unique_lock guard(notice.lock);
    ASSERT_TRUE(
        notice.done.wait_for(guard, std::chrono::seconds(10), [&] { return notice.called; }));
  }
  QfmDeleteScheduleStop(&schedule);
  EXPECT_EQ(notice.code, 0u);
  EXPECT_EQ(capture_.Wakes(), 0);
  EXPECT_TRUE(Survivors().empty());
}

// Without an expansion of its own the session gets the file-system layer's: the
// environment's names here, the simulated Host's own names on its volume. A path that
// does not fit the layer's buffer once expanded is refused.
TEST_P(QfmDeleteScheduled, LayerExpansion) {
  std::string macro = "%QFM_DELETE_TEST_DIR%";
  if (OnVolume()) {
    base_ = std::string(kQfmVolumeProfile) + "\\deltest";
    ASSERT_EQ(QfmCreateFolder(base_, 0), 0u);
    macro = "%USERPROFILE%\\deltest\\dir";
  } else {
    ASSERT_EQ(setenv("QFM_DELETE_TEST_DIR", At("dir").c_str(), 1), 0);
  }
  Make({"dir/", "dir/a.txt", "b.txt"});
  QfmScheduledDelete schedule;
  schedule.port = QfmDeletePortFor(&capture_);
  EXPECT_EQ(RunToEnd(&schedule, kQfmDeleteTestDelS, macro + "\\*.*").code, 0u);
  EXPECT_EQ(Survivors(), std::vector<std::string>{"b.txt"});
  unsetenv("QFM_DELETE_TEST_DIR");

  capture_.records.clear();
  const std::vector<BYTE> request =
      QfmDeleteScheduleRecord(1, kQfmDeleteTestDelS, macro + "\\" + std::string(300, 'a'));
  QfmDeleteScheduleRequest(&session_, &schedule, request.data(), request.size());
  const std::vector<QfmDeleteSent> answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(QfmDeleteEndOf(answers[0]).code, kQfmCodeSystemError);
  EXPECT_EQ(QfmDeleteEndOf(answers[0]).extendedCode, 87u);
  EXPECT_EQ(schedule.running.load(), 0u);
}

// The worker deletes no more than the peer could itself: without the write right only
// what the file-box test admits, and not through a link.
TEST_P(QfmDeleteScheduled, RightsRefusal) {
  Make({"dir/", "dir/a.txt", "box/", "box/b.txt", "box/out->folder"});
  g_qfmDeleteBox = At("box") + "\\";
  QfmScheduledDelete schedule;
  schedule.port = QfmDeletePortFor(&capture_);
  schedule.port.accessRights = 0x200;
  schedule.port.pathOpen = QfmDeleteInBox;
  session_.jobId = 21;
  for (const char* outside : {"dir\\*.*", "box\\out\\*.*"}) {
    capture_.records.clear();
    const std::vector<BYTE> request = QfmDeleteScheduleRecord(21, kQfmDeleteTestDelS, At(outside));
    QfmDeleteScheduleRequest(&session_, &schedule, request.data(), request.size());
    const std::vector<QfmDeleteSent> answers = capture_.Answers();
    ASSERT_EQ(answers.size(), 1u) << outside;
    const QfmRecEnd end = QfmDeleteEndOf(answers[0]);
    EXPECT_EQ(end.jobId, 21u);
    EXPECT_EQ(end.code, kQfmCodeNoWriteRight) << outside;
    EXPECT_EQ(schedule.running.load(), 0u);
  }
  capture_.records.clear();
  EXPECT_EQ(RunToEnd(&schedule, kQfmDeleteTestDelS, At("box\\*.*")).code, 0u);
  EXPECT_EQ(Survivors(), (std::vector<std::string>{"dir", "dir/a.txt"}));
  ExpectOutsideIntact();
}

// Test seam of the worker's turns: holds the worker at its second turn until the cancel
// is set, as a record 53 arriving while it works.
struct QfmDeleteTurnGate {
  QfmScheduledDelete* schedule = nullptr;
  std::atomic<int> turns{0};
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  static void Turn(void* argument, BYTE) {
    auto* gate = static_cast<QfmDeleteTurnGate*>(argument);
    if (++gate->turns != 2) return;
    gate->held = true;
    pgr::test::WaitUntil([&] { return gate->release.load() || gate->schedule->cancel.load(); },
                         std::chrono::seconds(10));
  }
};

TEST_P(QfmDeleteScheduled, CancelEndsTheWorkerAtItsNextTurn) {
  Make({"dir/", "dir/a.txt", "dir/s1/", "dir/s1/b.txt", "dir/s2/", "dir/s2/c.txt"});
  session_.jobId = 12;
  QfmScheduledDelete schedule;
  schedule.port = QfmDeletePortFor(&capture_);
  QfmDeleteTurnGate gate;
  gate.schedule = &schedule;
  schedule.turnHook = QfmDeleteTurnGate::Turn;
  schedule.turnArgument = &gate;
  const std::vector<BYTE> request = QfmDeleteScheduleRecord(12, kQfmDeleteTestDelS, At("dir\\*.*"));
  QfmDeleteScheduleRequest(&session_, &schedule, request.data(), request.size());
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return gate.held.load(); }, std::chrono::seconds(10)));

  // A second request while the first one works is refused as busy.
  QfmDeleteScheduleRequest(&session_, &schedule, request.data(), request.size());
  std::vector<QfmDeleteSent> answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(QfmDeleteEndOf(answers[0]).code, kQfmCodeSystemError);
  EXPECT_EQ(QfmDeleteEndOf(answers[0]).extendedCode, 170u);

  QfmDeleteScheduleCancel(&session_, &schedule);  // sets cancel, waits for the end
  EXPECT_FALSE(schedule.workerRunning.load());
  EXPECT_EQ(gate.turns.load(), 2);  // no turn after the cancel
  answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 2u);
  const QfmRecEnd end = QfmDeleteEndOf(answers[1]);
  EXPECT_EQ(end.jobId, 12u);
  EXPECT_EQ(end.code, kQfmDeleteCodeCancelled);
  EXPECT_EQ(end.extendedCode, 0u);
  // The worker neither woke the session nor left a report behind.
  EXPECT_EQ(capture_.Wakes(), 0);
  EXPECT_FALSE(QfmDeleteScheduleReport(&session_, &schedule));
  // The files below the first subfolder were never reached.
  const std::vector<std::string> left = Survivors();
  EXPECT_NE(std::find(left.begin(), left.end(), "dir/s2/c.txt"), left.end());
  EXPECT_EQ(std::find(left.begin(), left.end(), "dir/a.txt"), left.end());
}

// A cancel also stops the worker between the files of one folder, so that the record
// thread's wait does not last a whole folder: here it is set while the fifth file's token
// is chosen (the port's seams, with the capture behind them).
struct QfmDeleteCancelAfter {
  QfmDeleteCapture* capture = nullptr;
  QfmScheduledDelete* schedule = nullptr;
  std::atomic<int> files{0};

  QfmDeletePort Port() {
    QfmDeletePort port;
    port.argument = this;
    port.sink = QfmAnswerSink{QfmDeleteCapture::Send, capture};
    port.wake = [](void* a) {
      QfmDeleteCapture::Wake(static_cast<QfmDeleteCancelAfter*>(a)->capture);
    };
    port.pathToken = [](void* a, std::string_view path) -> QfmToken {
      auto* self = static_cast<QfmDeleteCancelAfter*>(a);
      if (path.ends_with(".txt") && ++self->files == 5) self->schedule->cancel = true;
      return 0;
    };
    port.accessRights = kQfmRightWrite;
    return port;
  }
};

TEST_P(QfmDeleteScheduled, CancelStopsBetweenFilesOfAFolder) {
  std::vector<std::string> tree{"dir/"};
  for (int i = 0; i < 20; ++i) tree.push_back("dir/f" + std::to_string(i) + ".txt");
  Make(tree);
  QfmScheduledDelete schedule;
  QfmDeleteCancelAfter cancelAfter;
  cancelAfter.capture = &capture_;
  cancelAfter.schedule = &schedule;
  schedule.port = cancelAfter.Port();
  const std::vector<BYTE> request = QfmDeleteScheduleRecord(3, kQfmDeleteTestDelS, At("dir\\*.*"));
  QfmDeleteScheduleRequest(&session_, &schedule, request.data(), request.size());
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return cancelAfter.files.load() >= 5; },
                                   std::chrono::seconds(10)));
  QfmDeleteScheduleCancel(&session_, &schedule);
  // Five files went (the fifth was under way when the cancel came); the folder and the
  // other fifteen stay.
  EXPECT_EQ(Survivors().size(), 16u);
  EXPECT_EQ(cancelAfter.files.load(), 5);
  EXPECT_EQ(capture_.Wakes(), 0);
  const std::vector<QfmDeleteSent> answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(QfmDeleteEndOf(answers[0]).code, kQfmDeleteCodeCancelled);
}

TEST_P(QfmDeleteScheduled, CancelWithoutWorkerAnswersAtOnce) {
  session_.jobId = 5;
  QfmScheduledDelete schedule;
  schedule.port = QfmDeletePortFor(&capture_);
  QfmDeleteScheduleCancel(&session_, &schedule);
  const std::vector<QfmDeleteSent> answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 1u);
  const QfmRecEnd end = QfmDeleteEndOf(answers[0]);
  EXPECT_EQ(end.jobId, 5u);
  EXPECT_EQ(end.code, kQfmDeleteCodeCancelled);
  // A schedule after a cancel runs normally.
  Make({"a.txt"});
  capture_.records.clear();
  EXPECT_EQ(RunToEnd(&schedule, kQfmDeleteTestDel, At("a.txt")).code, 0u);
  EXPECT_TRUE(Survivors().empty());
}

TEST_P(QfmDeleteScheduled, ShortRequestAnsweredWithAnError) {
  QfmScheduledDelete schedule;
  schedule.port = QfmDeletePortFor(&capture_);
  const BYTE shortRecord[5] = {1, 0, 0, 0, 2};
  QfmDeleteScheduleRequest(&session_, &schedule, shortRecord, sizeof shortRecord);
  const std::vector<QfmDeleteSent> answers = capture_.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(QfmDeleteEndOf(answers[0]).code, kQfmCodeSystemError);
  EXPECT_EQ(schedule.running.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, QfmDeleteTree,
                         ::testing::Values(QfmBrowseBackend::kPosix, QfmBrowseBackend::kVolume),
                         QfmBrowseBackendName);
INSTANTIATE_TEST_SUITE_P(Backends, QfmDeleteScheduled,
                         ::testing::Values(QfmBrowseBackend::kPosix, QfmBrowseBackend::kVolume),
                         QfmBrowseBackendName);

}  // namespace
