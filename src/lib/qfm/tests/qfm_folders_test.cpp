// The serving side's folder operations: the drive lists over the simulated Windows volume
// (types, labels, sizes, the network drive only the second token sees and its shortened
// text), the known folders, new folder and rename with their codes, the folder-size walk
// across a deep tree with a stop in the middle, the names of a listing entry, the
// document test and the wait for a started program.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/qfm/qfm_folders.h"
#include "lib/qfm/qfm_process.h"
#include "platform/sys/error.h"
#include "qfm_browse_support.h"
#include "support/test_wait.h"

namespace {

namespace fs = std::filesystem;

using QfmFoldersVolume = QfmBrowseOn<QfmBrowseBackend::kVolume>;

TEST_F(QfmFoldersVolume, DriveListTakesTheSecondTokensDrivesAndMarksThem) {
  QfmDriveEntry entries[26];
  const std::size_t count = QfmBuildDriveList(entries, 26, &tree_.session.rules);
  struct Expected {
    std::uint16_t type;
    std::string text;
  };
  std::map<char, Expected> expected = {
      {'C', {3, "c:  System"}}, {'D', {3, "d:  Data"}},    {'E', {5, "e:  "}},
      {'F', {2, "f:  "}},       {'R', {6, "r:  RAMDISK"}},
  };
  std::map<char, QfmDriveEntry> got;
  for (std::size_t i = 0; i < count; ++i)
    got[static_cast<char>('A' + entries[i].drive)] = entries[i];
  ASSERT_EQ(got.size(), 6u) << "C, D, E, F, N and R";
  for (const auto& [letter, e] : expected) {
    SCOPED_TRACE(letter);
    ASSERT_TRUE(got.count(letter));
    EXPECT_EQ(static_cast<int>(got[letter].type), e.type);  // a packed field
    EXPECT_EQ(static_cast<int>(got[letter].flag), 0);
    EXPECT_EQ(std::string(got[letter].text), e.text);
  }
  // N is seen under the second token alone; its 193-character connection name keeps its
  // start and end around " ... " within the 50-byte text.
  ASSERT_TRUE(got.count('N'));
  EXPECT_EQ(static_cast<int>(got['N'].type), 4);
  const std::string text = got['N'].text;
  EXPECT_EQ(text.size(), 49u);
  EXPECT_EQ(text.rfind("n:  \\\\fileserver\\", 0), 0u) << text;
  EXPECT_NE(text.find(" ... "), std::string::npos) << text;
  EXPECT_EQ(tree_.session.rules.driveMask, kQfmDriveMaskKnown | (1u << ('N' - 'A')));

  // With one token for both, N is not there and no drive is the second token's.
  tree_.session.rules.secondToken = 1;
  const std::size_t one = QfmBuildDriveList(entries, 26, &tree_.session.rules);
  EXPECT_EQ(one, 5u);
  EXPECT_EQ(tree_.session.rules.driveMask, kQfmDriveMaskKnown);
  // A short list stops at its capacity.
  EXPECT_EQ(QfmBuildDriveList(entries, 2, &tree_.session.rules), 2u);
}

// A first token that cannot be taken leaves every reading to the second; when neither can
// be taken no drive is listed with a made-up type.
TEST_F(QfmFoldersVolume, DriveReadingsFallBackToTheSecondToken) {
  static QfmToken g_failing = 0;
  QfmSetImpersonateHook([](QfmToken token) -> DWORD {
    return token == g_failing || g_failing == 99 ? ERROR_ACCESS_DENIED : 0;
  });
  QfmDriveEntry entries[26];
  g_failing = 1;
  EXPECT_EQ(QfmBuildDriveList(entries, 26, &tree_.session.rules), 6u) << "N too";
  EXPECT_EQ(tree_.session.rules.driveMask, kQfmDriveMaskKnown | 0x3FFFFFFu);
  g_failing = 99;
  EXPECT_EQ(QfmBuildDriveList(entries, 26, &tree_.session.rules), 0u);
  QfmSetImpersonateHook(nullptr);
}

TEST_F(QfmFoldersVolume, DriveInformationCarriesSizesNamesAndTexts) {
  QfmDriveInfoEntry entries[26];
  const std::size_t count = QfmBuildDriveInfo(entries, 26, &tree_.session.rules);
  std::map<char, QfmDriveInfoEntry> got;
  for (std::size_t i = 0; i < count; ++i)
    got[static_cast<char>('A' + entries[i].drive)] = entries[i];
  constexpr std::uint64_t kMiB = 1024 * 1024, kGiB = 1024 * kMiB;
  struct Case {
    char letter;
    std::uint16_t type;
    std::uint64_t total, free;
    const char* fs;
    const char* volume;
    const char* text;
  };
  const Case cases[] = {
      {'C', 3, 5 * kGiB, 2 * kGiB, "NTFS", "System", "c:  System"},
      {'D', 3, 1 * kGiB, 8 * kMiB, "FAT32", "Data", "d:  Data"},
      {'E', 5, 0, 0, "", "", "e:  "},  // no medium: nothing to read
      {'F', 2, 1 * kGiB, 1 * kMiB, "FAT32", "", "f:  "},
      {'R', 6, 64 * kMiB, 64 * kMiB, "NTFS", "RAMDISK", "r:  RAMDISK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    ASSERT_TRUE(got.count(c.letter));
    const QfmDriveInfoEntry& e = got[c.letter];
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(QfmPairValue(e.totalBytes), c.total);
    EXPECT_EQ(QfmPairValue(e.freeBytes), c.free);
    EXPECT_EQ(QfmPairValue(e.usedBytes), c.total - c.free);
    EXPECT_STREQ(e.fileSystem, c.fs);
    EXPECT_STREQ(e.volume, c.volume);
    EXPECT_STREQ(e.text, c.text);
  }
  ASSERT_TRUE(got.count('N'));
  EXPECT_EQ(QfmPairValue(got['N'].totalBytes), 10 * kGiB);
  const std::string text = got['N'].text;
  EXPECT_EQ(text.size(), 79u) << "the 80-byte display text, shortened in its middle";
  EXPECT_NE(text.find(" ... "), std::string::npos);
}

TEST(QfmFoldersDriveText, LongNamesKeepTheirEndsAroundTheGap) {
  struct Case {
    std::string name;
    std::size_t size;
    std::string expected;
  };
  const std::string long60(60, 'a');
  std::string ends = "\\\\server\\" + std::string(40, 'm') + "share";
  const Case cases[] = {
      {"", 50, "x:  "},
      {"Label", 50, "x:  Label"},
      {std::string(45, 'b'), 50, "x:  " + std::string(45, 'b')},  // exactly fits
      {std::string(46, 'b'), 50, "x:  " + std::string(20, 'b') + " ... " + std::string(20, 'b')},
      {ends, 30, "x:  \\\\server\\m ... mmmmmshare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = QfmDriveText('X', c.name, c.size);
    EXPECT_EQ(text, c.expected);
    EXPECT_LT(text.size(), c.size);
  }
}

// Any name at any text size: the text fits, starts with the drive, and is the whole name
// or its start and end around the gap.
TEST(QfmFoldersDriveText, AnyNameFitsItsTextAndKeepsBothEnds) {
  std::mt19937 random(20261229);
  for (int round = 0; round < 2000; ++round) {
    const std::size_t size = 16 + random() % 84;  // the texts are 50 and 80 bytes
    std::string name(random() % 200, ' ');
    for (char& c : name) c = static_cast<char>('!' + random() % 90);
    const std::string text = QfmDriveText('Q', name, size);
    SCOPED_TRACE(name + " in " + std::to_string(size));
    ASSERT_LT(text.size(), size);
    ASSERT_EQ(text.rfind("q:  ", 0), 0u);
    const std::string shown = text.substr(4);
    if (name.size() + 5 <= size) {
      EXPECT_EQ(shown, name);
      continue;
    }
    EXPECT_EQ(text.size(), size - 1) << "a shortened text uses its whole room";
    const std::size_t gap = shown.find(" ... ");
    ASSERT_NE(gap, std::string::npos);
    EXPECT_EQ(name.rfind(shown.substr(0, gap), 0), 0u);
    const std::string tail = shown.substr(gap + 5);
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
  }
}

TEST_F(QfmFoldersVolume, KnownFoldersFillTheFirstFiveSlotsThatExist) {
  char folders[kQfmKnownFolderCount][kQfmFolderSize];
  QfmBuildKnownFolders(folders, 1);
  const std::string profile = kQfmVolumeProfile;
  EXPECT_EQ(std::string(folders[0]), profile);
  EXPECT_EQ(std::string(folders[1]), profile + "\\Desktop");
  EXPECT_EQ(std::string(folders[2]), profile + "\\Documents");
  EXPECT_EQ(std::string(folders[3]), profile + "\\Downloads");
  EXPECT_EQ(std::string(folders[4]), profile + "\\Pictures");
  for (std::size_t i = 5; i < kQfmKnownFolderCount; ++i) EXPECT_STREQ(folders[i], "");

  // A folder that is gone leaves its slot empty; one that is a file is no folder.
  ASSERT_EQ(QfmRemoveFolder(profile + "\\Downloads", 0), 0u);
  ASSERT_EQ(QfmRemoveFolder(profile + "\\Pictures", 0), 0u);
  tree_.File(profile + "\\Pictures", 3);
  QfmBuildKnownFolders(folders, 1);
  EXPECT_STREQ(folders[3], "");
  EXPECT_STREQ(folders[4], "");
  EXPECT_EQ(std::string(folders[2]), profile + "\\Documents");
  EXPECT_EQ(QfmKnownFolderPath(99, 1), "") << "no such known folder";
}

// The Guest's own known folders come from XDG; one that is the home folder itself leaves
// its slot empty.
TEST(QfmFoldersKnown, ADesktopThatIsTheHomeFolderLeavesItsSlotEmpty) {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  const fs::path config = xdg ? fs::path(xdg) : pgr::test::TestHome() / ".config";
  const fs::path dirs = config / "user-dirs.dirs";
  std::error_code ignored;
  const bool had = fs::exists(dirs);
  const fs::path saved = config / "user-dirs.dirs.qfm-saved";
  if (had) fs::copy_file(dirs, saved, fs::copy_options::overwrite_existing, ignored);
  fs::create_directories(pgr::test::TestHome() / "Docs");
  pgr::test::WriteFile(dirs,
                       "XDG_DESKTOP_DIR=\"$HOME\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                       "XDG_DOWNLOAD_DIR=\"$HOME/Docs\"\n");
  char folders[kQfmKnownFolderCount][kQfmFolderSize];
  QfmBuildKnownFolders(folders, 0);
  std::string home;
  ASSERT_EQ(QfmPathToPeer(QfmLocalDrives(), pgr::test::TestHome().string(), &home), 0u);
  EXPECT_EQ(std::string(folders[0]), home);
  EXPECT_STREQ(folders[1], "") << "the desktop is the home folder";
  EXPECT_EQ(std::string(folders[2]), home + "\\Docs");
  EXPECT_STREQ(folders[3], "") << "downloads are the documents";
  if (had) {
    fs::rename(saved, dirs, ignored);
  } else {
    fs::remove(dirs, ignored);
  }
}

class QfmFoldersBoth : public QfmBrowseOnEach {
 protected:
  QfmRecReply Reply() const {
    EXPECT_FALSE(tree_.capture.answers.empty());
    EXPECT_TRUE(tree_.capture.Last().flush);
    return tree_.capture.Last().As<QfmRecReply>();
  }

  bool Exists(const std::string& path) {
    std::uint8_t attributes = 0;
    return QfmGetAttributes(path, &attributes, 0) == 0;
  }
};

TEST_P(QfmFoldersBoth, NewFolderAndRenameAnswerTheirCodes) {
  tree_.File(tree_.At("a.txt"), 1);
  tree_.File(tree_.At("b.txt"), 2);
  struct Case {
    const char* what;
    bool rename;
    DWORD rights;
    std::string first, second;
    DWORD code, error;
  };
  const Case cases[] = {
      {"new folder", false, kQfmRightWrite, "made", "", 0, 0},
      {"new folder again", false, kQfmRightWrite, "made", "", 80, ERROR_ALREADY_EXISTS},
      {"new folder in a missing folder", false, kQfmRightWrite, "none\\made", "", 80,
       ERROR_PATH_NOT_FOUND},
      {"new folder without the write right", false, kQfmRightRead, "refused", "", 15, 0},
      {"rename", true, kQfmRightWrite, "a.txt", "c.txt", 0, 0},
      {"rename onto a taken name", true, kQfmRightWrite, "c.txt", "b.txt", 80,
       ERROR_ALREADY_EXISTS},
      {"rename a missing file", true, kQfmRightWrite, "gone.txt", "d.txt", 80,
       ERROR_FILE_NOT_FOUND},
      {"rename without the write right", true, kQfmRightRead, "b.txt", "e.txt", 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree_.state.rights = c.rights;
    if (c.rename) {
      QfmReqRename request;
      QfmBrowsePutRequest(request.oldPath, sizeof(request.oldPath), tree_.At(c.first));
      QfmBrowsePutRequest(request.newPath, sizeof(request.newPath), tree_.At(c.second));
      QfmServeRename(&tree_.session, &tree_.state, request, tree_.capture.Sink());
      EXPECT_EQ(tree_.capture.Last().command, kQfmCmdRename);
    } else {
      QfmReqNewFolder request;
      QfmBrowsePutRequest(request.path, sizeof(request.path), tree_.At(c.first));
      QfmServeNewFolder(&tree_.session, &tree_.state, request, tree_.capture.Sink());
      EXPECT_EQ(tree_.capture.Last().command, kQfmCmdNewFolder);
    }
    const QfmRecReply reply = Reply();
    EXPECT_EQ(reply.first, 0u);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.extendedCode, c.error);
    EXPECT_EQ(tree_.capture.Last().payload.size(), sizeof(QfmRecReply));
  }
  EXPECT_TRUE(Exists(tree_.At("made")));
  EXPECT_FALSE(Exists(tree_.At("refused")));
  EXPECT_FALSE(Exists(tree_.At("a.txt")));
  EXPECT_TRUE(Exists(tree_.At("c.txt"))) << "the refused rename left it";
  EXPECT_TRUE(Exists(tree_.At("b.txt")));
  EXPECT_FALSE(Exists(tree_.At("e.txt")));
  std::uint32_t n = 0;
  QfmFileHandle f = kQfmInvalidFile;
  ASSERT_EQ(KXFileOpenRead(tree_.At("b.txt"), &f, false, 0), 0u);
  char buffer[8];
  QfmFileRead(f, buffer, sizeof buffer, &n, 0);
  QfmFileClose(f, 0);
  EXPECT_EQ(n, 2u) << "a rename never replaces";
}

// A tree of `depth` nested folders, each with files of sizes 1, 2 and its level.
struct QfmFoldersDeepTree {
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
};

QfmFoldersDeepTree QfmFoldersMakeDeepTree(QfmBrowseTree* tree, const std::string& top, int depth) {
  QfmFoldersDeepTree made;
  tree->Folder(top);
  std::string path = top;
  for (int level = 0; level < depth; ++level) {
    int index = 0;
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, static_cast<std::size_t>(level)}) {
      tree->File(path + "\\f" + std::to_string(index++) + ".bin", size);
      ++made.files;
      made.bytes += size;
    }
    path += "\\s";
    tree->Folder(path);
  }
  tree->Folder(top + "\\empty");
  return made;
}

QfmAnsFolderSize QfmFoldersAsk(QfmBrowseTree* tree, BYTE flag, const std::string& path) {
  QfmReqFolderSize request;
  request.flag = flag;
  QfmBrowsePutRequest(request.path, sizeof(request.path), path);
  QfmServeFolderSize(&tree->session, &tree->state, request, tree->capture.Sink());
  EXPECT_EQ(tree->capture.Last().command, kQfmCmdFolderSize);
  return tree->capture.Last().As<QfmAnsFolderSize>();
}

TEST_P(QfmFoldersBoth, FolderSizeWalksDeepTreesStepByStepAndStops) {
  const QfmFoldersDeepTree made = QfmFoldersMakeDeepTree(&tree_, tree_.At("top"), 20);

  // Stepped walk: state 1 until the end, the counts growing.
  int steps = 0;
  QfmAnsFolderSize a;
  do {
    a = QfmFoldersAsk(&tree_, 1, tree_.At("top"));
    ++steps;
    ASSERT_LT(steps, 10000);
  } while (a.state == 1);
  EXPECT_EQ(a.state, 0);
  EXPECT_EQ(a.files, made.files);
  EXPECT_EQ(QfmPairValue(a.bytes), made.bytes);
  EXPECT_GT(steps, 40) << "one entry per step";
  EXPECT_FALSE(tree_.state.sizeWalk.running);
  EXPECT_TRUE(tree_.state.sizeWalk.searches.empty());

  // A stop in the middle answers 2 and ends the walk; the next request starts anew.
  for (int i = 0; i < steps / 2; ++i) ASSERT_EQ(QfmFoldersAsk(&tree_, 1, tree_.At("top")).state, 1);
  EXPECT_GT(tree_.state.sizeWalk.searches.size(), 2u) << "deep inside";
  const QfmAnsFolderSize stopped = QfmFoldersAsk(&tree_, 2, tree_.At("top"));
  EXPECT_EQ(stopped.state, 2);
  EXPECT_LT(stopped.files, made.files);
  EXPECT_FALSE(tree_.state.sizeWalk.running);
  EXPECT_TRUE(tree_.state.sizeWalk.searches.empty());

  // Flag 0 asks for the whole walk in one answer.
  const QfmAnsFolderSize whole = QfmFoldersAsk(&tree_, 0, tree_.At("top\\"));
  EXPECT_EQ(whole.state, 0);
  EXPECT_EQ(whole.files, made.files);
  EXPECT_EQ(QfmPairValue(whole.bytes), made.bytes);

  // A walk asked for another folder in the middle starts that folder's own walk.
  tree_.Folder(tree_.At("other"));
  tree_.File(tree_.At("other\\x.bin"), 9);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(QfmFoldersAsk(&tree_, 1, tree_.At("top")).state, 1);
  QfmAnsFolderSize other;
  do {
    other = QfmFoldersAsk(&tree_, 1, tree_.At("other"));
  } while (other.state == 1);
  EXPECT_EQ(other.files, 1u);
  EXPECT_EQ(QfmPairValue(other.bytes), 9u);

  // A file asked for counts itself; a missing name counts nothing.
  tree_.File(tree_.At("one.bin"), 7);
  const QfmAnsFolderSize file = QfmFoldersAsk(&tree_, 0, tree_.At("one.bin"));
  EXPECT_EQ(file.files, 1u);
  EXPECT_EQ(QfmPairValue(file.bytes), 7u);
  const QfmAnsFolderSize missing = QfmFoldersAsk(&tree_, 0, tree_.At("none"));
  EXPECT_EQ(missing.state, 0);
  EXPECT_EQ(missing.files, 0u);
}

// A level that cannot be opened is left out; the walk goes on with its parent.
TEST_P(QfmFoldersBoth, FolderSizeGoesOnPastALevelItCannotOpen) {
  tree_.Folder(tree_.At("top"));
  tree_.Folder(tree_.At("top\\closed"));
  tree_.File(tree_.At("top\\closed\\hidden.bin"), 100);
  tree_.Folder(tree_.At("top\\open"));
  tree_.File(tree_.At("top\\open\\seen.bin"), 3);
  tree_.File(tree_.At("top\\after.bin"), 4);
  static std::string g_closed;
  g_closed = tree_.At("top\\closed\\");
  QfmBrowseHooks hooks;
  hooks.pathToken = [](const QfmPathRules& rules, std::string_view path, DWORD) -> QfmToken {
    return path == g_closed ? 9 : rules.firstToken;
  };
  QfmSetBrowseHooks(&hooks);
  QfmSetImpersonateHook([](QfmToken token) -> DWORD { return token == 9 ? 1245 : 0; });
  QfmAnsFolderSize a;
  int steps = 0;
  do {
    a = QfmFoldersAsk(&tree_, 1, tree_.At("top"));
  } while (a.state == 1 && ++steps < 100);
  QfmSetImpersonateHook(nullptr);
  QfmSetBrowseHooks(nullptr);
  EXPECT_EQ(a.state, 0);
  EXPECT_EQ(a.files, 2u);
  EXPECT_EQ(QfmPairValue(a.bytes), 7u);
}

INSTANTIATE_TEST_SUITE_P(Backends, QfmFoldersBoth,
                         ::testing::Values(QfmBrowseBackend::kPosix, QfmBrowseBackend::kVolume),
                         QfmBrowseBackendName);

using QfmFoldersPosix = QfmBrowseOn<QfmBrowseBackend::kPosix>;

TEST_F(QfmFoldersPosix, FolderSizeNeverEntersALinkedFolder) {
  tree_.Folder(tree_.At("top"));
  tree_.File(tree_.At("top\\own.bin"), 5);
  tree_.Folder(tree_.At("elsewhere"));
  for (int i = 0; i < 4; ++i) tree_.File(tree_.At("elsewhere\\x" + std::to_string(i)), 1000);
  fs::create_directory_symlink(tree_.Real(tree_.At("elsewhere")),
                               fs::path(tree_.Real(tree_.At("top"))) / "link");
  const QfmAnsFolderSize a = QfmFoldersAsk(&tree_, 0, tree_.At("top"));
  // The link counts as one entry of its own; nothing behind it does.
  EXPECT_LE(a.files, 2u);
  EXPECT_LT(QfmPairValue(a.bytes), 1000u);
}

// The Guest's own drives: "/" is drive C, fixed, and has room on it.
TEST_F(QfmFoldersPosix, TheSystemsRootIsDriveC) {
  tree_.session.rules.firstToken = 0;
  tree_.session.rules.secondToken = 0;
  QfmDriveInfoEntry entries[26];
  const std::size_t count = QfmBuildDriveInfo(entries, 26, &tree_.session.rules);
  ASSERT_GE(count, 1u);
  EXPECT_EQ(entries[0].drive, 2);
  EXPECT_EQ(entries[0].type, kQfmDriveFixed);
  EXPECT_EQ(std::string(entries[0].text).rfind("c:  ", 0), 0u);
  EXPECT_GT(QfmPairValue(entries[0].totalBytes), 0u);
  EXPECT_EQ(QfmPairValue(entries[0].usedBytes) + QfmPairValue(entries[0].freeBytes),
            QfmPairValue(entries[0].totalBytes));
  EXPECT_STRNE(entries[0].fileSystem, "");
  EXPECT_EQ(tree_.session.rules.driveMask, kQfmDriveMaskKnown);
}

TEST_F(QfmFoldersPosix, EntryNamesCarryASecondNameOnlyWhenThereIsOne) {
  struct Case {
    const char* longName;
    const char* shortName;
    std::size_t length;  // 0: not sendable
    std::string names;
  };
  const Case cases[] = {
      {"Report.txt", "Report.txt", 10, std::string("Report.txt")},
      {"Long name.text", "LONGNA~1.TEX", 27, std::string("Long name.text\0LONGNA~1.TEX", 27)},
      {"Zürich.txt", "", 10, std::string("Z\xFCrich.txt")},
      {"日本.txt", "", 0, std::string()},
      {"a.txt", "日本", 0, std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.longName);
    QfmFoundEntry e;
    std::strcpy(e.longName, c.longName);
    std::strcpy(e.shortName, c.shortName);
    QfmFoundEntry host;
    char names[kQfmNameSize];
    // A name the Host's code page cannot hold never reaches the names.
    const std::size_t length =
        QfmFoundEntryToHost(e, &host) ? QfmEntryNames(host, names, sizeof names) : 0;
    EXPECT_EQ(length, c.length);
    if (length == 0) continue;
    EXPECT_EQ(std::string(names, c.length), c.names);
    EXPECT_EQ(names[c.length], 0);
  }
  QfmFoundEntry e;
  std::memset(e.longName, 'n', 299);
  char small[10];
  EXPECT_EQ(QfmEntryNames(e, small, sizeof small), 0u) << "a cut name would name another file";
}

TEST_F(QfmFoldersPosix, DocumentsAreFilesThatAreNoPrograms) {
  tree_.File(tree_.At("letter.doc"), 1);
  tree_.File(tree_.At("setup.exe"), 1);
  tree_.File(tree_.At("tool.Com"), 1);
  struct Case {
    std::string name;
    bool document;
  };
  const Case cases[] = {
      {"letter.doc", true},   {"setup.exe", false}, {"tool.Com", false},
      {"missing.doc", false}, {"*.doc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QfmIsDocument(tree_.At(c.name), 0), c.document);
  }
}

// A launcher whose waits end as the test says.
class QfmFoldersLauncher : public QfmProgramLauncher {
 public:
  QfmWaitEnd end = QfmWaitEnd::kEnded;
  int released = 0;
  DWORD waitedFor = 0;
  DWORD Start(const std::vector<std::string>&, const std::string&, QfmProgram*) override {
    return 0;
  }
  QfmWaitEnd Wait(QfmProgram*, const QfmStopEvent*, DWORD milliseconds, DWORD* exitCode) override {
    waitedFor = milliseconds;
    *exitCode = 0;
    return end;
  }
  void Release(QfmProgram*) override { ++released; }
};

struct QfmFoldersWaitReport {
  int notified = 0, finished = 0;
  DWORD result = 0xDEAD;
};

TEST(QfmFoldersProgramWait, ReportsTheEndToTheWindowOrTheJob) {
  QfmFoldersLauncher launcher;
  QfmUseLauncher(&launcher);
  struct Case {
    QfmWaitEnd end;
    bool window;
    int notified, finished, released;
    DWORD result;
  };
  const Case cases[] = {
      {QfmWaitEnd::kTimedOut, true, 1, 0, 1, 16}, {QfmWaitEnd::kEnded, true, 1, 0, 0, 0},
      {QfmWaitEnd::kStopped, true, 1, 0, 1, 0},   {QfmWaitEnd::kTimedOut, false, 0, 1, 1, 16},
      {QfmWaitEnd::kEnded, false, 0, 1, 0, 0},    {QfmWaitEnd::kStopped, false, 0, 0, 1, 0xDEAD},
      {QfmWaitEnd::kFailed, false, 0, 1, 1, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end) * 2 + c.window);
    launcher.end = c.end;
    launcher.released = 0;
    QfmFoldersWaitReport report;
    auto record = std::make_unique<QfmProgramWaitRecord>();
    record->milliseconds = 1234;
    record->argument = &report;
    if (c.window) {
      record->notify = [](void* argument, DWORD result) {
        ++static_cast<QfmFoldersWaitReport*>(argument)->notified;
        static_cast<QfmFoldersWaitReport*>(argument)->result = result;
      };
    }
    record->finish = [](void* argument, DWORD result) {
      ++static_cast<QfmFoldersWaitReport*>(argument)->finished;
      static_cast<QfmFoldersWaitReport*>(argument)->result = result;
    };
    QfmProgramWait(std::move(record));
    EXPECT_EQ(launcher.waitedFor, 1234u);
    EXPECT_EQ(report.notified, c.notified);
    EXPECT_EQ(report.finished, c.finished);
    EXPECT_EQ(launcher.released, c.released);
    EXPECT_EQ(report.result, c.result);
  }
  QfmUseLauncher(nullptr);
}

// The wait runs on a thread of its own and reports from there.
TEST(QfmFoldersProgramWait, RunsOnAThreadOfItsOwn) {
  QfmFoldersLauncher launcher;
  launcher.end = QfmWaitEnd::kTimedOut;
  QfmUseLauncher(&launcher);
  static std::atomic<DWORD> g_result{0xDEAD};
  static std::atomic<std::thread::id> g_thread{};
  g_result = 0xDEAD;
  auto record = std::make_unique<QfmProgramWaitRecord>();
  record->finish = [](void*, DWORD result) {
    g_thread = std::this_thread::get_id();
    g_result = result;
  };
  ASSERT_TRUE(QfmProgramWaitStart(std::move(record)));
  EXPECT_TRUE(pgr::test::WaitUntil([] { return g_result.load() != 0xDEAD; }));
  EXPECT_EQ(g_result.load(), kQfmProgramTimedOut);
  EXPECT_NE(g_thread.load(), std::this_thread::get_id());
  EXPECT_EQ(launcher.released, 1) << "let go before the report";
  QfmUseLauncher(nullptr);
}

}  // namespace
