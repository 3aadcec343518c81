// The file-system layer over both backends: what a Windows peer may rely on holds on the
// system's own file system as on the simulated Windows volume. Opens, renames with and
// without replacing, links (never followed, deleted as themselves), listings with
// patterns and their found-entry fields, the drive root's "..", attributes, stamps put on
// at close, temporaries and the refusals of a peer's relative names.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/tests/qfm_fs_test_stamps.h"
#include "lib/qfm/qfm_fs_backend.h"
#include "lib/qfm/qfm_fs_testing.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_volume.h"
#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

enum class QfmFsKind { kPosix, kVolume };

std::string QfmFsKindName(const ::testing::TestParamInfo<QfmFsKind>& info) {
  return info.param == QfmFsKind::kPosix ? "Posix" : "Volume";
}

std::atomic<int> g_qfmFsCounter{0};

// A fresh folder for each test, in the engine's drive form, on the backend under test.
class QfmFsBoth : public ::testing::TestWithParam<QfmFsKind> {
 protected:
  void SetUp() override {
    const std::string unique = std::to_string(getpid()) + "-" + std::to_string(++g_qfmFsCounter);
    scratch_ = pgr::test::TestHome() / ("qfm-fs-" + unique);
    fs::create_directories(scratch_);
    if (GetParam() == QfmFsKind::kVolume) {
      volume_ =
          std::make_unique<QfmVolume>((scratch_ / "host").string(), QfmVolumeStandardDrives(2));
      QfmFsUse(volume_.get());
      base_ = "C:\\Xfer";
      ASSERT_EQ(QfmCreateFolder(base_, 0), 0u);
    } else {
      fs::create_directories(scratch_ / "base");
      ASSERT_EQ(QfmPathToPeer(QfmLocalDrives(), (scratch_ / "base").string(), &base_), 0u);
    }
    outside_ = scratch_ / "outside";
    fs::create_directories(outside_);
    pgr::test::WriteFile(outside_ / "secret.txt", "outside");
  }

  void TearDown() override {
    QfmFsUse(nullptr);
    QfmFsTestingWalkWithoutOpenat2(false);
    volume_.reset();
    std::error_code ignored;
    fs::permissions(scratch_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(scratch_, ignored);
  }

  std::string At(const std::string& name) const { return base_ + "\\" + name; }

  // The real path of an existing entry, to check or to plant what a peer cannot make.
  std::string Real(const std::string& path) const {
    if (volume_) return volume_->RealPath(path);
    std::string local;
    return QfmPathToLocal(QfmLocalDrives(), path, &local) == 0 ? local : std::string();
  }

  void MakeFile(const std::string& path, const std::string& content) {
    QfmFileHandle f = kQfmInvalidFile;
    ASSERT_EQ(QfmFileCreate(path, &f, 0), 0u) << path;
    if (!content.empty()) {
      ASSERT_EQ(QfmFileWrite(f, content.data(), static_cast<std::uint32_t>(content.size()), 0), 0u);
    }
    ASSERT_EQ(QfmFileClose(f, 0), 0u);
  }

  std::string ReadAll(const std::string& path) {
    QfmFileHandle f = kQfmInvalidFile;
    if (KXFileOpenRead(path, &f, false, 0) != 0) return "<missing>";
    std::string out;
    char buffer[256];
    std::uint32_t n = 0;
    while (QfmFileRead(f, buffer, sizeof buffer, &n, 0) == 0 && n > 0) out.append(buffer, n);
    QfmFileClose(f, 0);
    return out;
  }

  std::vector<QfmFoundEntry> List(const std::string& pattern, DWORD* first = nullptr) {
    std::vector<QfmFoundEntry> out;
    QfmFoundEntry e;
    QfmSearch* s = nullptr;
    const DWORD r = KXFindFirst(pattern, &e, &s, 0, 0);
    if (first) *first = r;
    if (r != 0) return out;
    DWORD next = 0;
    do {
      out.push_back(e);
    } while ((next = KXFindNext(s, &e, 0, 0)) == 0);
    EXPECT_EQ(next, ERROR_NO_MORE_FILES);
    QfmFindClose(s, 0);
    return out;
  }

  static std::set<std::string> Names(const std::vector<QfmFoundEntry>& entries) {
    std::set<std::string> out;
    for (const QfmFoundEntry& e : entries) out.insert(e.longName);
    return out;
  }

  fs::path scratch_;
  fs::path outside_;
  std::string base_;
  std::unique_ptr<QfmVolume> volume_;
};

TEST_P(QfmFsBoth, OpenModesAnswerAsWindowsDoes) {
  MakeFile(At("there.txt"), "12345");
  ASSERT_EQ(QfmCreateFolder(At("folder"), 0), 0u);
  struct Case {
    const char* what;
    DWORD (*open)(std::string_view, QfmFileHandle*, QfmToken);
    std::string name;
    DWORD expected;
  };
  const auto readOnly = [](std::string_view p, QfmFileHandle* f, QfmToken t) {
    return KXFileOpenRead(p, f, false, t);
  };
  const auto shared = [](std::string_view p, QfmFileHandle* f, QfmToken t) {
    return QfmFileOpenShared(p, f, true, t);
  };
  const Case cases[] = {
      {"read missing", readOnly, "none.txt", ERROR_FILE_NOT_FOUND},
      {"read in a missing folder", readOnly, "nofolder\\x.txt", ERROR_PATH_NOT_FOUND},
      {"read a folder", readOnly, "folder", ERROR_ACCESS_DENIED},
      {"read existing", readOnly, "there.txt", 0},
      {"shared existing", shared, "there.txt", 0},
      {"create new over existing", QfmFileCreateNew, "there.txt", ERROR_FILE_EXISTS},
      {"create new", QfmFileCreateNew, "new.txt", 0},
      {"create new in a missing folder", QfmFileCreateNew, "nofolder\\x.txt", ERROR_PATH_NOT_FOUND},
      {"open always missing", QfmFileOpenAlways, "always.txt", 0},
      {"create a folder's name", QfmFileCreate, "folder", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QfmFileHandle f = kQfmInvalidFile;
    EXPECT_EQ(c.open(At(c.name), &f, 0), c.expected);
    EXPECT_EQ(f == kQfmInvalidFile, c.expected != 0);
    if (f != kQfmInvalidFile) {
      EXPECT_EQ(QfmFileClose(f, 0), 0u);
    }
  }
  EXPECT_EQ(ReadAll(At("always.txt")), "");

  // Creating over a file empties it; opening always keeps what is there.
  MakeFile(At("there.txt"), "ab");
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmFileOpenAlways(At("there.txt"), &f, 0), 0u);
  DWORD high = 7;
  EXPECT_EQ(QfmFileSize(f, &high, 0), 2u);
  EXPECT_EQ(high, 0u);
  QfmFileClose(f, 0);
  EXPECT_EQ(QfmFileClose(kQfmInvalidFile, 0), kQfmFailed) << "the invalid handle";
}

TEST_P(QfmFsBoth, WritesReadsAndSeeksWholeFiles) {
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmFileCreate(At("data.bin"), &f, 0), 0u);
  std::string data(10000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_EQ(QfmFileWrite(f, data.data(), 4096, 0), 0u);
  ASSERT_EQ(QfmFileWrite(f, data.data() + 4096, static_cast<std::uint32_t>(data.size() - 4096), 0),
            0u);
  LONG high = 0;
  EXPECT_EQ(QfmFileSeek(f, 100, &high, 0, 0), 100u);
  char piece[4];
  std::uint32_t n = 0;
  ASSERT_EQ(QfmFileRead(f, piece, 4, &n, 0), 0u);
  EXPECT_EQ(std::string(piece, n), data.substr(100, 4));
  EXPECT_EQ(QfmFileSeek(f, -1, nullptr, 2, 0), 9999u);
  EXPECT_EQ(QfmFileSeek(f, -20000, nullptr, 1, 0), kQfmFailed);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(QfmFileClose(f, 0), 0u);
  EXPECT_EQ(ReadAll(At("data.bin")), data);
}

TEST_P(QfmFsBoth, RenamesReplaceOnlyWhenAskedAndInOneStep) {
  MakeFile(At("a.txt"), "A");
  MakeFile(At("b.txt"), "B");
  EXPECT_EQ(QfmFileMove(At("a.txt"), At("b.txt"), 0), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadAll(At("a.txt")), "A");
  EXPECT_EQ(ReadAll(At("b.txt")), "B");

  EXPECT_EQ(QfmFileMoveReplace(At("a.txt"), At("b.txt"), 0), 0u);
  EXPECT_EQ(ReadAll(At("b.txt")), "A");
  EXPECT_EQ(ReadAll(At("a.txt")), "<missing>");

  EXPECT_EQ(QfmFileMove(At("b.txt"), At("c.txt"), 0), 0u);
  EXPECT_EQ(ReadAll(At("c.txt")), "A");
  EXPECT_EQ(QfmFileMove(At("gone.txt"), At("d.txt"), 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QfmFileMove(At("c.txt"), At("nofolder\\d.txt"), 0), ERROR_PATH_NOT_FOUND);

  // A folder is never replaced.
  ASSERT_EQ(QfmCreateFolder(At("folder"), 0), 0u);
  EXPECT_EQ(QfmFileMoveReplace(At("c.txt"), At("folder"), 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadAll(At("c.txt")), "A");
}

TEST_P(QfmFsBoth, FoldersAnswerWithTheirOwnErrors) {
  EXPECT_EQ(QfmCreateFolder(At("f"), 0), 0u);
  EXPECT_EQ(QfmCreateFolder(At("f"), 0), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(QfmCreateFolder(At("none\\f"), 0), ERROR_PATH_NOT_FOUND);
  MakeFile(At("f\\inside.txt"), "x");
  EXPECT_EQ(QfmRemoveFolder(At("f"), 0), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(QfmRemoveFolder(At("f\\inside.txt"), 0), ERROR_DIRECTORY);
  EXPECT_EQ(QfmFileDelete(At("f"), 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QfmFileDelete(At("f\\inside.txt"), 0), 0u);
  EXPECT_EQ(QfmFileDelete(At("f\\inside.txt"), 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QfmRemoveFolder(At("f"), 0), 0u);
  EXPECT_EQ(QfmRemoveFolder(At("f"), 0), ERROR_FILE_NOT_FOUND);
}

TEST_P(QfmFsBoth, LinksAreNeverFollowedAndDeleteAsThemselves) {
  ASSERT_EQ(QfmCreateFolder(At("real"), 0), 0u);
  const std::string folder = Real(base_);
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(symlink((outside_ / "secret.txt").c_str(), (folder + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink(outside_.c_str(), (folder + "/to-folder").c_str()), 0);

  // Listed, but never as a folder a walk would enter.
  for (const QfmFoundEntry& e : List(At("to-*"))) {
    SCOPED_TRACE(e.longName);
    EXPECT_EQ(e.attributes & kQfmAttrFolder, 0);
  }
  DWORD first = 0;
  List(At("to-folder\\*.*"), &first);
  EXPECT_EQ(first, ERROR_PATH_NOT_FOUND);
  QfmFileHandle f = kQfmInvalidFile;
  EXPECT_NE(KXFileOpenRead(At("to-file"), &f, false, 0), 0u);

  EXPECT_EQ(QfmFileDelete(At("to-file"), 0), 0u);
  EXPECT_EQ(QfmFileDelete(At("to-folder"), 0), 0u);
  EXPECT_TRUE(fs::exists(outside_ / "secret.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/to-file")));
}

TEST_P(QfmFsBoth, ListingsMatchPatternsWithoutCaseAndFillTheEntry) {
  MakeFile(At("a.txt"), "hello");
  MakeFile(At("B.TXT"), "");
  MakeFile(At("c.doc"), std::string(5000, 'c'));
  MakeFile(At("noext"), "");
  ASSERT_EQ(QfmCreateFolder(At("sub"), 0), 0u);

  EXPECT_EQ(Names(List(At("*.txt"))), (std::set<std::string>{"a.txt", "B.TXT"}));
  EXPECT_EQ(Names(List(At("?.DOC"))), (std::set<std::string>{"c.doc"}));
  EXPECT_EQ(Names(List(At("*.*"))),
            (std::set<std::string>{".", "..", "a.txt", "B.TXT", "c.doc", "noext", "sub"}));
  DWORD first = 0;
  EXPECT_TRUE(List(At("*.xls"), &first).empty());
  EXPECT_EQ(first, ERROR_FILE_NOT_FOUND);
  List(At("missing\\*.*"), &first);
  EXPECT_EQ(first, ERROR_PATH_NOT_FOUND);

  const std::vector<QfmFoundEntry> all = List(At("*.*"));
  ASSERT_GE(all.size(), 2u);
  EXPECT_STREQ(all[0].longName, ".") << "a folder's listing begins with its dots";
  EXPECT_STREQ(all[1].longName, "..");
  for (const QfmFoundEntry& e : all) {
    SCOPED_TRACE(e.longName);
    EXPECT_STREQ(e.shortName, e.longName);
    EXPECT_EQ(e.attributes & ~kQfmFoundAttrMask, 0);
    const std::string name = e.longName;
    if (name == "c.doc") {
      EXPECT_EQ(e.sizeLow, 5000u);
      EXPECT_EQ(e.sizeHigh, 0u);
      EXPECT_EQ(e.attributes & kQfmAttrFolder, 0);
      EXPECT_GE(e.lastWrite.year, 2020);
    }
    if (name == "sub" || name == "." || name == "..") {
      EXPECT_NE(e.attributes & kQfmAttrFolder, 0);
      EXPECT_EQ(e.sizeLow, 0u);
    }
  }
}

TEST_P(QfmFsBoth, OnlyADriveRootsListingGainsADotDotAtItsEnd) {
  // The system lists no ".." at a root; the engine's panes need one to go up from there.
  const std::string root = base_.substr(0, 2) + "\\*.*";
  const std::vector<QfmFoundEntry> atRoot = List(root);
  ASSERT_FALSE(atRoot.empty());
  EXPECT_STREQ(atRoot.back().longName, "..");
  EXPECT_NE(atRoot.back().attributes & kQfmAttrFolder, 0);
  int dotDots = 0;
  for (const QfmFoundEntry& e : atRoot) dotDots += std::strcmp(e.longName, "..") == 0;
  EXPECT_EQ(dotDots, 1);

  dotDots = 0;
  for (const QfmFoundEntry& e : List(At("*.*"))) dotDots += std::strcmp(e.longName, "..") == 0;
  EXPECT_EQ(dotDots, 1) << "a folder keeps the system's one";
  EXPECT_EQ(Names(List(base_.substr(0, 2) + "\\*.nothing-here")).count(".."), 0u);
}

TEST_P(QfmFsBoth, TheReadOnlyBitHoldsForEveryWriter) {
  MakeFile(At("ro.txt"), "keep");
  std::uint8_t attributes = 0;
  ASSERT_EQ(QfmSetAttributes(At("ro.txt"), kQfmAttrReadOnly, 0), 0u);
  ASSERT_EQ(QfmGetAttributes(At("ro.txt"), &attributes, 0), 0u);
  EXPECT_EQ(attributes & kQfmAttrReadOnly, kQfmAttrReadOnly);
  QfmFileHandle f = kQfmInvalidFile;
  EXPECT_EQ(KXFileOpenRead(At("ro.txt"), &f, true, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QfmFileCreate(At("ro.txt"), &f, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QfmFileDelete(At("ro.txt"), 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadAll(At("ro.txt")), "keep");

  ASSERT_EQ(QfmSetAttributes(At("ro.txt"), 0, 0), 0u);
  ASSERT_EQ(QfmGetAttributes(At("ro.txt"), &attributes, 0), 0u);
  EXPECT_EQ(attributes & kQfmAttrReadOnly, 0);
  EXPECT_EQ(QfmFileDelete(At("ro.txt"), 0), 0u);
  EXPECT_EQ(QfmGetAttributes(At("ro.txt"), &attributes, 0), ERROR_FILE_NOT_FOUND);
}

TEST_P(QfmFsBoth, StampsPutOnAtCloseComeBackInTheListing) {
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmFileCreate(At("stamped.txt"), &f, 0), 0u);
  ASSERT_EQ(QfmFileWrite(f, "x", 1, 0), 0u);
  QfmStamp written = QfmTestStamp(2019, 2, 28, 23, 59, 58);
  QfmStamp accessed = written;
  accessed.year = 2021;
  accessed.second = 4;
  ASSERT_EQ(QfmFileCloseStamped(f, nullptr, 0, &written, nullptr, &accessed, 0, 0), 0u);
  const std::vector<QfmFoundEntry> found = List(At("stamped.txt"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(QfmTestStampText(found[0].lastWrite), QfmTestStampText(written));
  EXPECT_EQ(QfmTestStampText(found[0].lastAccess), QfmTestStampText(accessed));

  // A stamp that names no day is not put on the file; the others still are.
  ASSERT_EQ(KXFileOpenRead(At("stamped.txt"), &f, true, 0), 0u);
  QfmStamp bad = written;
  bad.day = 30;  // February
  QfmStamp later = written;
  later.year = 2022;
  ASSERT_EQ(QfmFileCloseStamped(f, At("stamped.txt").c_str(), kQfmAttrReadOnly, &bad, nullptr,
                                &later, 0, 0),
            0u);
  const std::vector<QfmFoundEntry> again = List(At("stamped.txt"));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(QfmTestStampText(again[0].lastWrite), QfmTestStampText(written));
  EXPECT_EQ(QfmTestStampText(again[0].lastAccess), QfmTestStampText(later));
  EXPECT_EQ(again[0].attributes & kQfmAttrReadOnly, kQfmAttrReadOnly) << "attributes set at close";
}

TEST_P(QfmFsBoth, TemporariesAreUnguessableExclusiveAndPrivateUntilCommitted) {
  MakeFile(At("target.txt"), "old");
  std::string temp1, temp2;
  QfmFileHandle f1 = kQfmInvalidFile, f2 = kQfmInvalidFile;
  ASSERT_EQ(QfmTempFileCreate(At("target.txt"), &temp1, &f1, 0), 0u);
  ASSERT_EQ(QfmTempFileCreate(At("target.txt"), &temp2, &f2, 0), 0u);
  EXPECT_NE(temp1, temp2);
  const std::regex form(R"(.*\\[0-9A-F]{7}\.TMP)");
  EXPECT_TRUE(std::regex_match(temp1, form)) << temp1;
  EXPECT_EQ(temp1.substr(0, base_.size() + 1), base_ + "\\");
  struct stat st {};
  ASSERT_EQ(stat(Real(temp1).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(QfmFileWrite(f1, "new", 3, 0), 0u);
  ASSERT_EQ(QfmFileClose(f1, 0), 0u);
  ASSERT_EQ(QfmFileClose(f2, 0), 0u);

  // A name already there (a file, or a link someone planted) is never opened.
  QfmFileHandle f = kQfmInvalidFile;
  const std::string taken = temp2.substr(temp2.find_last_of('\\') + 1);
  EXPECT_EQ(QfmFsCurrent().CreateTemporary(base_, taken, &f), ERROR_FILE_EXISTS);
  ASSERT_EQ(symlink((outside_ / "secret.txt").c_str(), (Real(base_) + "/ABCDEF0.TMP").c_str()), 0);
  EXPECT_EQ(QfmFsCurrent().CreateTemporary(base_, "ABCDEF0.TMP", &f), ERROR_FILE_EXISTS);
  EXPECT_EQ(f, kQfmInvalidFile);

  EXPECT_EQ(QfmTempFileCommit(temp1, At("target.txt"), false, 0), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadAll(At("target.txt")), "old");
  EXPECT_EQ(QfmTempFileCommit(temp1, At("target.txt"), true, 0), 0u);
  EXPECT_EQ(ReadAll(At("target.txt")), "new");
  ASSERT_EQ(stat(Real(At("target.txt")).c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0044, 0u) << "normal permissions once in place";
  EXPECT_EQ(QfmTempFileCommit(temp2, At("fresh.txt"), false, 0), 0u);
  EXPECT_EQ(ReadAll(At("fresh.txt")), "");
}

TEST_P(QfmFsBoth, ATemporaryThatReplacesAFileTakesThatFilesAttributes) {
  MakeFile(At("kept.txt"), "old");
  ASSERT_EQ(chmod(Real(At("kept.txt")).c_str(), 0640), 0);
  ASSERT_EQ(QfmSetAttributes(At("kept.txt"), kQfmAttrHidden, 0), 0u);
  std::uint8_t before = 0;
  ASSERT_EQ(QfmGetAttributes(At("kept.txt"), &before, 0), 0u);
  std::string temp;
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmTempFileCreate(At("kept.txt"), &temp, &f, 0), 0u);
  ASSERT_EQ(QfmFileWrite(f, "new", 3, 0), 0u);
  ASSERT_EQ(QfmFileClose(f, 0), 0u);
  ASSERT_EQ(QfmTempFileCommit(temp, At("kept.txt"), true, 0), 0u);
  EXPECT_EQ(ReadAll(At("kept.txt")), "new");
  std::uint8_t after = 0;
  ASSERT_EQ(QfmGetAttributes(At("kept.txt"), &after, 0), 0u);
  EXPECT_EQ(after, before);
  if (GetParam() == QfmFsKind::kPosix) {
    struct stat st {};
    ASSERT_EQ(stat(Real(At("kept.txt")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST_P(QfmFsBoth, APeersRelativeNameStaysBeneathItsDestination) {
  ASSERT_EQ(QfmCreateFolder(At("dest"), 0), 0u);
  ASSERT_EQ(QfmCreateFolder(At("dest\\sub"), 0), 0u);
  ASSERT_EQ(QfmCreateFolder(At("dest\\%TEMP%"), 0), 0u);
  const std::string dest = At("dest");
  const std::string real = Real(dest);
  ASSERT_EQ(symlink(outside_.c_str(), (real + "/linked").c_str()), 0);
  ASSERT_EQ(symlink((outside_ / "secret.txt").c_str(), (real + "/lnk.txt").c_str()), 0);

  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "part by part" : "openat2");
    QfmFsTestingWalkWithoutOpenat2(walk);
    struct Case {
      const char* relative;
      DWORD expected;
    };
    const Case cases[] = {
        {"..\\escape.txt", kQfmCodeOpenWrite},
        {"sub\\..\\..\\escape.txt", kQfmCodeOpenWrite},
        {"\\abs.txt", kQfmCodeOpenWrite},
        {"/abs.txt", kQfmCodeOpenWrite},
        {"C:\\abs.txt", kQfmCodeOpenWrite},
        {"C:rel.txt", kQfmCodeOpenWrite},
        {"", kQfmCodeOpenWrite},
        {"linked\\secret.txt", kQfmCodeOpenWrite},
        {"linked\\new.txt", kQfmCodeOpenWrite},
        {"lnk.txt", kQfmCodeOpenWrite},
        {"sub", kQfmCodeOpenWrite},
        {"sub\\ok.txt", 0},
        {"sub/slashed.txt", 0},
        {"%TEMP%\\literal.txt", 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.relative);
      QfmFileHandle f = kQfmInvalidFile;
      EXPECT_EQ(QfmFileOpenBeneath(dest, c.relative, true, &f, 0), c.expected);
      if (f != kQfmInvalidFile) {
        EXPECT_EQ(QfmFileWrite(f, "in", 2, 0), 0u);
        QfmFileClose(f, 0);
      }
    }
    QfmFileHandle f = kQfmInvalidFile;
    EXPECT_EQ(QfmFileOpenBeneath(dest, "missing\\x.txt", true, &f, 0) != 0, true);
    EXPECT_EQ(QfmFileOpenBeneath(dest, "sub\\absent.txt", false, &f, 0), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(ReadAll(At("dest\\%TEMP%\\literal.txt")), "in") << "'%' is never expanded";
  EXPECT_EQ(ReadAll(At("dest\\sub\\slashed.txt")), "in");
  std::ifstream secret(outside_ / "secret.txt");
  std::string text;
  std::getline(secret, text);
  EXPECT_EQ(text, "outside");
  EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
  EXPECT_FALSE(fs::exists(scratch_ / "escape.txt"));
}

TEST_P(QfmFsBoth, AFailedImpersonationTouchesNothing) {
  QfmSetImpersonateHook([](QfmToken token) -> DWORD { return token == 9 ? 1314u : 0u; });
  QfmFileHandle f = kQfmInvalidFile;
  EXPECT_EQ(QfmFileCreate(At("never.txt"), &f, 9), 1314u);
  EXPECT_EQ(QfmDriveType(2, 9), kQfmDriveTypeInvalid);
  EXPECT_EQ(QfmErrorModeBegin(9), kQfmErrorModeImpersonationFailed);
  EXPECT_EQ(QfmFileCreate(At("made.txt"), &f, 3), 0u);
  EXPECT_EQ(QfmCurrentToken(), 0u) << "the token lasts for the call alone";
  QfmFileClose(f, 3);
  QfmSetImpersonateHook(nullptr);
  std::uint8_t attributes = 0;
  EXPECT_EQ(QfmGetAttributes(At("never.txt"), &attributes, 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QfmGetAttributes(At("made.txt"), &attributes, 0), 0u);
}

TEST_P(QfmFsBoth, DrivesAnswerForTheirNumbers) {
  EXPECT_EQ(QfmDriveType(26, 0), kQfmDriveTypeInvalid);
  EXPECT_EQ(QfmDriveType(2, 0), kQfmDriveFixed) << "C";
  EXPECT_EQ(QfmDriveType(1, 0), kQfmDriveNoRoot) << "B";
  EXPECT_EQ(QfmCurrentDrive(0) >= 1 && QfmCurrentDrive(0) <= 26, true);
  DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  EXPECT_EQ(QfmDiskFreeSpace("C:\\", &spc, &bps, &freeClusters, &total, 0), 0u);
  EXPECT_GT(spc * bps, 0u);
  EXPECT_GE(total, freeClusters);
  char name[kQfmVolumeNameBytes];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(QfmVolumeName("C:\\", name, 0), 0u);
  EXPECT_LT(std::strlen(name), kQfmVolumeNameBytes);
  const std::string home = QfmKnownFolder(7, 0);
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home[1], ':');
}

TEST_P(QfmFsBoth, PathMacrosExpandToTheBackendsFolders) {
  std::string expanded;
  ASSERT_EQ(QfmExpandPath("%TEMP%\\job.tmp", &expanded, 0), 0u);
  ASSERT_GT(expanded.size(), 10u);
  EXPECT_EQ(expanded[1], ':') << expanded;
  EXPECT_EQ(expanded.substr(expanded.size() - 8), "\\job.tmp");
  EXPECT_EQ(expanded.find("\\\\"), std::string::npos);
  std::uint8_t attributes = 0;
  EXPECT_EQ(QfmGetAttributes(expanded.substr(0, expanded.size() - 8), &attributes, 0), 0u);
  EXPECT_NE(attributes & kQfmAttrFolder, 0);
  ASSERT_EQ(QfmExpandPath("%RootConfig%Messages", &expanded, 0), 0u);
  EXPECT_EQ(expanded.substr(expanded.size() - 9), "\\Messages") << expanded;

  ASSERT_EQ(QfmExpandPath("100%% %NO_SUCH_NAME_HERE%done", &expanded, 0), 0u);
  EXPECT_EQ(expanded, "100% done");
  EXPECT_EQ(QfmExpandPath(std::string(300, 'x'), &expanded, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(
      QfmExpandPath(std::string(250, 'x') + "%TEMP%%TEMP%%TEMP%%TEMP%%TEMP%%TEMP%", &expanded, 0),
      ERROR_INVALID_PARAMETER)
      << "560 bytes hold the result";
}

INSTANTIATE_TEST_SUITE_P(Backends, QfmFsBoth,
                         ::testing::Values(QfmFsKind::kPosix, QfmFsKind::kVolume), QfmFsKindName);

// --- The system backend alone ---

class QfmFsPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = pgr::test::TestHome() /
              ("qfm-fs-posix-" + std::to_string(getpid()) + "-" + std::to_string(++g_qfmFsCounter));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(QfmFsPosix, APipeOrADeviceIsNoFileAndNeverHoldsTheThread) {
  ASSERT_EQ(mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  QfmFileHandle f = kQfmInvalidFile;
  // Opened as a file, a pipe with no writer would block the open for ever.
  EXPECT_EQ(KXFileOpenRead((folder_ / "pipe").string(), &f, false, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QfmFileOpenShared((folder_ / "pipe").string(), &f, true, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QfmFileOpenBeneath(folder_.string(), "pipe", false, &f, 0), kQfmCodeOpenWrite);
  EXPECT_EQ(KXFileOpenRead("/dev/null", &f, false, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(f, kQfmInvalidFile);
}

// The file modes only keep another user out when the test does not run as root.
TEST_F(QfmFsPosix, ATemporaryIsClosedToOtherUsersUntilItIsInPlace) {
  fs::permissions(folder_, fs::perms::all);
  std::string temp;
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmTempFileCreate((folder_ / "report.txt").string(), &temp, &f, 0), 0u);
  ASSERT_EQ(QfmFileWrite(f, "draft", 5, 0), 0u);
  ASSERT_EQ(QfmFileClose(f, 0), 0u);
  const std::string target = (folder_ / "report.txt").string();
  auto otherUserReads = [](const std::string& path) {
    return pgr::test::RunAsUnprivileged([&] {
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd >= 0) {
        close(fd);
        return 0;
      }
      return errno == EACCES ? 1 : 2;
    });
  };
  EXPECT_EQ(otherUserReads(temp), 1) << "the draft is its owner's alone";
  // The usual permissions are those the process's umask leaves.
  const mode_t savedMask = umask(022);
  ASSERT_EQ(QfmTempFileCommit(temp, target, false, 0), 0u);
  umask(savedMask);
  EXPECT_EQ(otherUserReads(target), 0) << "in place, it has the usual permissions";
}

// --- Writes that go nowhere ---

// The system backend in all but its writes, which take nothing.
class QfmFsStuckWrites final : public QfmFsBackend {
 public:
  QfmFsBackend& b = QfmPosixBackend();
  DWORD FindOpen(std::string_view p, void** s, bool* r) override { return b.FindOpen(p, s, r); }
  DWORD FindNext(void* s, QfmFsEntry* e) override { return b.FindNext(s, e); }
  void FindClose(void* s) override { b.FindClose(s); }
  DWORD Open(std::string_view p, QfmOpenMode m, bool w, QfmFileHandle* f) override {
    return b.Open(p, m, w, f);
  }
  DWORD CreateLike(std::string_view p, std::string_view m, QfmFileHandle h,
                   QfmFileHandle* f) override {
    return b.CreateLike(p, m, h, f);
  }
  DWORD OpenBeneath(std::string_view d, std::string_view r, bool c, QfmFileHandle* f) override {
    return b.OpenBeneath(d, r, c, f);
  }
  DWORD CreateTemporary(std::string_view d, std::string_view n, QfmFileHandle* f) override {
    return b.CreateTemporary(d, n, f);
  }
  DWORD CommitTemporary(std::string_view t, std::string_view n, bool r) override {
    return b.CommitTemporary(t, n, r);
  }
  DWORD Close(QfmFileHandle f) override { return b.Close(f); }
  DWORD Read(QfmFileHandle f, void* p, std::uint32_t n, std::uint32_t* c) override {
    return b.Read(f, p, n, c);
  }
  DWORD Write(QfmFileHandle, const void*, std::uint32_t, std::uint32_t* written) override {
    ++writes;
    *written = 0;
    return 0;
  }
  DWORD Seek(QfmFileHandle f, std::int64_t o, DWORD m, std::uint64_t* p) override {
    return b.Seek(f, o, m, p);
  }
  DWORD Size(QfmFileHandle f, std::uint64_t* s) override { return b.Size(f, s); }
  DWORD SetTimes(QfmFileHandle f, const FILETIME* c, const FILETIME* a,
                 const FILETIME* w) override {
    return b.SetTimes(f, c, a, w);
  }
  DWORD GetAttributes(std::string_view p, std::uint8_t* a) override {
    return b.GetAttributes(p, a);
  }
  DWORD SetAttributes(std::string_view p, std::uint8_t a) override { return b.SetAttributes(p, a); }
  DWORD Delete(std::string_view p) override { return b.Delete(p); }
  DWORD Move(std::string_view f, std::string_view t, bool r) override { return b.Move(f, t, r); }
  DWORD CreateFolder(std::string_view p) override { return b.CreateFolder(p); }
  DWORD RemoveFolder(std::string_view p) override { return b.RemoveFolder(p); }
  std::uint32_t DriveType(std::uint32_t n) override { return b.DriveType(n); }
  DWORD DiskFreeSpace(std::string_view r, QfmDiskSpace* s) override {
    return b.DiskFreeSpace(r, s);
  }
  DWORD VolumeInfo(std::string_view r, std::string* l, std::string* f) override {
    return b.VolumeInfo(r, l, f);
  }
  DWORD NetworkName(std::uint32_t n, std::string* s) override { return b.NetworkName(n, s); }
  std::uint32_t CurrentDrive() override { return b.CurrentDrive(); }
  std::string KnownFolder(std::uint32_t f) override { return b.KnownFolder(f); }
  std::vector<std::pair<std::string, std::string>> Macros() override { return b.Macros(); }
  int writes = 0;
};

TEST(QfmFsWrite, AWriteThatTakesNothingIsAFailureNotAnEndlessLoop) {
  const fs::path scratch = pgr::test::TestHome() / ("qfm-fs-stuck-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  QfmFsStuckWrites stuck;
  QfmFsUse(&stuck);
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(QfmFileCreate((scratch / "f").string(), &f, 0), 0u);
  EXPECT_EQ(QfmFileWrite(f, "abc", 3, 0), ERROR_UNIDENTIFIED_ERROR);
  EXPECT_EQ(stuck.writes, 1);
  EXPECT_EQ(GetLastError(), ERROR_UNIDENTIFIED_ERROR);
  QfmFileClose(f, 0);
  QfmFsUse(nullptr);
  fs::remove_all(scratch);
}

// --- Errors ----------------------------------------------------------------------------

TEST(QfmFsErrors, ErrnoValuesReachTheNumbersPeersKnow) {
  struct Case {
    int errnum;
    DWORD expected;
  };
  const Case cases[] = {
      {ENOENT, 2},
      {ENOTDIR, 3},
      {EACCES, 5},
      {EPERM, 5},
      {ETXTBSY, 32},
      {EEXIST, 183},
      {ENOSPC, 112},
      {EDQUOT, 112},
      {ENOTEMPTY, 145},
      {ENAMETOOLONG, 206},
      {ELOOP, 123},
      {EISDIR, 5},
      {EROFS, 19},
      {0, ERROR_UNIDENTIFIED_ERROR},
      {EHWPOISON, ERROR_UNIDENTIFIED_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(QfmErrnoResult(c.errnum), c.expected);
  }
  EXPECT_EQ(QfmFoldError(0x80070020u), 32u);
  EXPECT_EQ(GetLastError(), 32u);
  EXPECT_EQ(QfmFoldError(0), ERROR_UNIDENTIFIED_ERROR);
  EXPECT_EQ(GetLastError(), ERROR_UNIDENTIFIED_ERROR);
  EXPECT_EQ(QfmFoldError(1245), 1245u);
}

}  // namespace
