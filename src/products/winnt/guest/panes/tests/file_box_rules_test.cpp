// The file box's decisions without a window: the row menu by row state, the names a Host's
// paths give in the box (and those refused), the Host-side prefix by version, transfer
// progress within 0..100, received files without execute bits.
#include "products/winnt/guest/panes/file_box_rules.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace file_box_rules_test {

using namespace file_box;

TEST(FileBoxRules, RowMenuKeepsTheCommandsOfItsState) {
  struct Case {
    const char* name;
    bool outgoing, complete, error;
    std::vector<UINT> kept;
  };
  const Case cases[] = {
      {"incoming, in progress", false, false, false, {kCmdDownload, kCmdClearAll}},
      {"incoming, in progress, error", false, false, true, {kCmdDownload, kCmdClear, kCmdClearAll}},
      {"incoming, complete", false, true, false,
       {kCmdShowInFolder, kCmdSaveAs, kCmdOpen, kCmdClear, kCmdDelete, kCmdClearAll}},
      {"outgoing, in progress", true, false, false, {kCmdClearAll}},
      {"outgoing, in progress, error", true, false, true, {kCmdClear, kCmdClearAll}},
      {"outgoing, complete", true, true, false, {kCmdShowInFolder, kCmdOpen, kCmdClear, kCmdClearAll}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeptCommands(c.outgoing, c.complete, c.error), c.kept) << c.name;
}

TEST(FileBoxRules, AHostPathGivesOnlyItsLastPartOrNothing) {
  struct Case {
    const char16_t* hostPath;
    const char16_t* name;  // null: refused
  };
  const Case cases[] = {
      {u"C:\\Users\\tester\\report.txt", u"report.txt"},
      {u"/home/tester/report.txt", u"report.txt"},
      {u"C:\\box/..\\..\\evil.sh", u"evil.sh"},
      {u"%PgrFileBox%\\%HOME%.txt", u"%HOME%.txt"},  // kept literally, never expanded
      {u"plain", u"plain"},
      {u"C:\\dir\\", nullptr},
      {u"", nullptr},
      {u"..", nullptr},
      {u"C:\\x\\..", nullptr},
      {u"a/.", nullptr},
      {u"bad\nname", nullptr},
      {u"bell\x07", nullptr},
      {u"del\x7F", nullptr},
      {u"half\xD800", nullptr},
      {u"\xDC00tail", nullptr},
      {u"pair\xD83D\xDE00.txt", u"pair\xD83D\xDE00.txt"},
  };
  for (const Case& c : cases) {
    CString name;
    const bool taken = HostFileName(CString(c.hostPath), &name);
    EXPECT_EQ(taken, c.name != nullptr) << std::u16string(c.hostPath).size();
    if (c.name != nullptr && taken) {
      EXPECT_EQ(std::u16string(name.GetString()), std::u16string(c.name));
    }
  }
}

TEST(FileBoxRules, TheBoxFolderIsTheEnginesAndItsPathsStayInIt) {
  const char* previous = std::getenv("PgrFileBox");
  const std::string kept = previous != nullptr ? previous : "";
  setenv("PgrFileBox", "/tmp/pgr-box-test/", 1);
  EXPECT_EQ(std::u16string(LocalBoxFolder().GetString()), u"/tmp/pgr-box-test");
  EXPECT_EQ(std::u16string(LocalBoxPath(u"a b.txt").GetString()), u"/tmp/pgr-box-test/a b.txt");
  if (previous != nullptr) {
    setenv("PgrFileBox", kept.c_str(), 1);
  } else {
    unsetenv("PgrFileBox");
  }
}

TEST(FileBoxRules, HostsBelowTheMinimumVersionGetTheTemporaryFolder) {
  EXPECT_EQ(std::u16string(HostBoxPrefix(kMinFileBoxHostVersion - 1).GetString()), u"%TEMP%\\");
  EXPECT_EQ(std::u16string(HostBoxPrefix(kMinFileBoxHostVersion).GetString()), u"%PgrFileBox%\\");
  EXPECT_EQ(std::u16string(HostBoxPrefix(0).GetString()), u"%TEMP%\\");
}

TEST(FileBoxRules, ProgressStaysWithinZeroAndAHundred) {
  struct Case {
    ULONGLONG size, remaining;
    int percent;
  };
  const Case cases[] = {
      {1000, 0, 100},       {1000, 750, 25},       {0, 0, 100},        {0, 5, 100},
      {1000, 1000, 0},      {1000, 5000, 0},       // a Host reporting more left than the size
      {3, 1, 66},           {~0ULL, 0, 100},       {~0ULL, ~0ULL / 2, 50},
      {0x100000000ULL, 0x80000000ULL, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferProgress(c.size, c.remaining), c.percent) << c.size << " " << c.remaining;
  }
}

TEST(FileBoxRules, SlashesTurnIntoBackslashes) {
  CString text(u"/a/b\\c/");
  EXPECT_EQ(ReplaceSlashes(text), 3);
  EXPECT_EQ(std::u16string(text.GetString()), u"\\a\\b\\c\\");
}

TEST(FileBoxRules, ReceivedFilesLoseTheirExecuteBits) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("pgr-box-exec-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "sub");
  for (const fs::path& file : {root / "run.sh", root / "sub" / "tool"}) {
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  StripExecuteBits(CString((root / "run.sh").u16string().c_str()));
  StripExecuteBits(CString((root / "sub").u16string().c_str()));
  constexpr fs::perms kExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  EXPECT_EQ(fs::status(root / "run.sh").permissions() & kExec, fs::perms::none);
  EXPECT_EQ(fs::status(root / "sub" / "tool").permissions() & kExec, fs::perms::none);
  // The folder itself can still be entered.
  EXPECT_NE(fs::status(root / "sub").permissions() & fs::perms::owner_exec, fs::perms::none);
  fs::remove_all(root);
}

}  // namespace file_box_rules_test
