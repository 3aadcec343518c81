/*
 * Exercises Win32-style calls for copying, moving, deleting, temporary names, the environment and
 * file times on real files, and judges the outcome through std::filesystem. The fixture gives a
 * test its own emptied folder, and its helpers turn a short name into either a path for checking
 * or a UTF-16 string for the call. A refusal is checked twice: by the error code, read straight
 * after the failing call before something else can overwrite it, and by the folder's contents,
 * which must be unchanged. The time tests compare whole 64-bit tick counts built from the two
 * halves of a FILETIME.
 */
#include "platform/sys/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/error.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives the same empty string as an empty file, so a check for lost
// content needs an expected text that isn't empty.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Directory order is unspecified, so the names are sorted to compare with a literal list. Because
// the whole list is compared, a stray temporary file fails the test too.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder per test, and UTF-16 paths inside it.
class FileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = pgr::test::TestHome() / "file-ops" / info->name();
    std::error_code ec;
    // Restores the owner's rights on a folder left by an earlier run so that it can be emptied. On
    // a first run the folder doesn't exist, and the error goes into ec instead of being thrown.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder_, ec);
    fs::create_directories(folder_);
  }
  fs::path P(const char* name) const { return folder_ / name; }
  // Returns a temporary string, so W(...).c_str() is valid just until the end of the full
  // expression, which covers the call it is passed to.
  std::u16string W(const char* name) const { return P(name).u16string(); }
  void Write(const char* name, const std::string& text) const {
    pgr::test::WriteFile(P(name), text);
  }

  fs::path folder_;
};

TEST_F(FileOps, CopyKeepsContentPermissionsAndWriteTime) {
  // 200003 bytes with a distinct tail: a copy that stopped after a first block would lose "end".
  Write("source", std::string(200000, 'x') + "end");
  fs::permissions(P("source"), fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read);
  // Moves the source's time 50 hours back, so a copy stamped with the current time can't match by
  // chance.
  const auto when = fs::last_write_time(P("source")) - std::chrono::hours(50);
  fs::last_write_time(P("source"), when);

  ASSERT_TRUE(CopyFileW(W("source").c_str(), W("copy").c_str(), TRUE)) << GetLastError();
  EXPECT_EQ(Read(P("copy")), Read(P("source")));
  EXPECT_EQ(fs::status(P("copy")).permissions(), fs::status(P("source")).permissions());
  EXPECT_EQ(fs::last_write_time(P("copy")), when);
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"copy", "source"}));
}

TEST_F(FileOps, CopyReplacesOnlyWhenAskedAndNeverHalfway) {
  Write("source", "new");
  Write("target", "old");
  // TRUE asks the call to fail when the target exists; the same call with FALSE below replaces it.
  EXPECT_FALSE(CopyFileW(W("source").c_str(), W("target").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(Read(P("target")), "old");

  ASSERT_TRUE(CopyFileW(W("source").c_str(), W("target").c_str(), FALSE));
  EXPECT_EQ(Read(P("target")), "new");
  // No temporary copy is left beside the target.
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"source", "target"}));
}

TEST_F(FileOps, CopyRefusals) {
  Write("source", "data");
  Write("readonly", "keep");
  // On POSIX a rename over this file needs write permission on the folder alone. The case
  // therefore catches a copy that swaps the target in without looking at the target's own mode.
  fs::permissions(P("readonly"), fs::perms::owner_read);
  fs::create_directory(P("folder"));

  struct Case {
    const char* from;
    const char* to;
    BOOL failIfExists;
    DWORD error;
  };
  // A missing last name gives ERROR_FILE_NOT_FOUND, while a missing folder on the way gives
  // ERROR_PATH_NOT_FOUND, for the source and the target alike.
  const Case cases[] = {
      {"missing", "x", FALSE, ERROR_FILE_NOT_FOUND},
      {"none/missing", "x", FALSE, ERROR_PATH_NOT_FOUND},
      {"folder", "x", FALSE, ERROR_ACCESS_DENIED},
      {"source", "readonly", FALSE, ERROR_ACCESS_DENIED},
      {"source", "folder", FALSE, ERROR_ACCESS_DENIED},
      {"source", "none/x", FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CopyFileW(W(c.from).c_str(), W(c.to).c_str(), c.failIfExists)) << c.from;
    EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(Read(P("readonly")), "keep");
  EXPECT_FALSE(CopyFileW(nullptr, W("x").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // No "x" may appear here, so the refused copies left neither a target nor a partial file.
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"folder", "readonly", "source"}));
}

TEST_F(FileOps, MoveRenamesAndReplacesOnlyWithTheFlag) {
  Write("a", "A");
  Write("b", "B");
  // The refused move must leave both files whole, as the next call moves the same pair again with
  // the flag.
  EXPECT_FALSE(MoveFileExW(W("a").c_str(), W("b").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Read(P("a")), "A");
  EXPECT_EQ(Read(P("b")), "B");

  ASSERT_TRUE(MoveFileExW(W("a").c_str(), W("b").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(fs::exists(P("a")));
  EXPECT_EQ(Read(P("b")), "A");

  ASSERT_TRUE(MoveFileW(W("b").c_str(), W("c").c_str()));
  EXPECT_EQ(Read(P("c")), "A");
}

TEST_F(FileOps, MoveOfFoldersAndItsRefusals) {
  fs::create_directories(P("dir/sub"));
  Write("dir/sub/f", "f");
  fs::create_directory(P("empty"));
  Write("file", "x");

  ASSERT_TRUE(MoveFileW(W("dir").c_str(), W("moved").c_str()));
  EXPECT_EQ(Read(P("moved/sub/f")), "f");

  struct Case {
    const char* from;
    const char* to;
    DWORD flags;
    DWORD error;
  };
  // The rows share one tree, which works because each of them must fail without changing it. A
  // plain POSIX rename would let "moved" replace the empty folder, so the second row needs a check
  // ahead of the rename.
  const Case cases[] = {
      // A folder never takes the place of another entry, not even an empty folder.
      {"moved", "empty", 0, ERROR_ALREADY_EXISTS},
      {"moved", "empty", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {"file", "empty", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {"missing", "x", 0, ERROR_FILE_NOT_FOUND},
      {"file", "none/x", 0, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(MoveFileExW(W(c.from).c_str(), W(c.to).c_str(), c.flags)) << c.from;
    EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(Read(P("moved/sub/f")), "f");
  // Still empty, so "moved" wasn't put inside the folder either.
  EXPECT_TRUE(fs::is_empty(P("empty")));
}

TEST_F(FileOps, MoveToAnotherFileSystemCopiesOnlyWhenAllowed) {
  const fs::path other = "/dev/shm";
  struct stat here {}, there {};
  // rename can't cross file systems, so the test needs two different device numbers and a writable
  // second place; otherwise it is skipped.
  if (stat(folder_.c_str(), &here) != 0 || stat(other.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev || access(other.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no second file system to move to";
  }
  // The process number keeps test programs running side by side from sharing a target.
  const fs::path target = other / ("pgr-move-" + std::to_string(getpid()));
  const std::u16string wideTarget = target.u16string();
  Write("file", "content");
  fs::create_directory(P("dir"));

  EXPECT_FALSE(MoveFileExW(W("file").c_str(), wideTarget.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  // MoveFileW may copy a file across file systems, as shown below, but a folder is still refused.
  EXPECT_FALSE(MoveFileW(W("dir").c_str(), wideTarget.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);

  ASSERT_TRUE(MoveFileW(W("file").c_str(), wideTarget.c_str())) << GetLastError();
  EXPECT_FALSE(fs::exists(P("file")));
  EXPECT_EQ(Read(target), "content");
  // The target lies outside folder_, where the clean-up in SetUp doesn't reach.
  fs::remove(target);
}

TEST_F(FileOps, DeleteFileAndRemoveDirectory) {
  Write("file", "x");
  // Relies on WriteFile to make the folder "full", since nothing else in the test creates it.
  Write("full/inner", "x");
  fs::create_directory(P("empty"));

  // Each call refuses the other's kind of entry, with its own code: ERROR_ACCESS_DENIED for a
  // folder, ERROR_DIRECTORY for a file.
  EXPECT_FALSE(DeleteFileW(W("empty").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(RemoveDirectoryW(W("file").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(RemoveDirectoryW(W("full").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);

  EXPECT_TRUE(DeleteFileW(W("file").c_str()));
  EXPECT_FALSE(DeleteFileW(W("file").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(W("gone/file").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(W("empty").c_str()));
  EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"full"}));
}

TEST_F(FileOps, TemporaryFileNamesAreNewFilesWithThePrefix) {
  WCHAR first[MAX_PATH];
  WCHAR second[MAX_PATH];
  const std::u16string folder = folder_.u16string();
  // The prefix has four letters, but the names checked below start with its first three. The
  // number 0 asks the call to pick a free name and create the file.
  ASSERT_NE(GetTempFileNameW(folder.c_str(), u"PGRX", 0, first), 0u);
  ASSERT_NE(GetTempFileNameW(folder.c_str(), u"PGR", 0, second), 0u);
  const fs::path a(std::u16string{first}), b(std::u16string{second});
  EXPECT_NE(a, b);
  for (const fs::path& p : {a, b}) {
    EXPECT_EQ(p.parent_path(), folder_);
    EXPECT_EQ(p.filename().string().substr(0, 3), "PGR");
    EXPECT_EQ(p.extension(), ".tmp");
    // Three letters of prefix, six characters and ".tmp" make 13.
    EXPECT_EQ(p.filename().string().size(), 3u + 6u + 4u);
    EXPECT_TRUE(fs::is_regular_file(p));
  }

  // With a number of its own, only the name is made.
  ASSERT_EQ(GetTempFileNameW(folder.c_str(), u"PGR", 0x1A2B, first), 0x1A2Bu);
  // The given number shows as upper-case hex without padding: 0x1A2B becomes "1A2B", four
  // characters where a chosen name has six.
  EXPECT_EQ(std::u16string(first), (folder_ / "PGR1A2B.tmp").u16string());
  EXPECT_FALSE(fs::exists(folder_ / "PGR1A2B.tmp"));

  const std::u16string missing = (folder_ / "absent").u16string();
  EXPECT_EQ(GetTempFileNameW(missing.c_str(), u"PGR", 0, first), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  // 250 characters fit the usual limit of 255 for one name, so the folder can be made. With a
  // separator and 13 more characters the path passes the 260 of MAX_PATH.
  const std::u16string deep = (folder_ / std::string(250, 'd')).u16string();
  fs::create_directory(fs::path(deep));
  EXPECT_EQ(GetTempFileNameW(deep.c_str(), u"PGR", 0, first), 0u);
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  // The length must be checked before the file is created, or one would be left here.
  EXPECT_TRUE(fs::is_empty(fs::path(deep)));
}

TEST_F(FileOps, TemporaryFolderFollowsTheEnvironment) {
  const char* saved = std::getenv("TEMP");
  // Copied, because setenv may invalidate the text that getenv returned. After that, saved only
  // tells set from unset.
  const std::string keep = saved ? saved : "";
  setenv("TEMP", folder_.c_str(), 1);
  WCHAR buffer[MAX_PATH];
  const std::u16string expected = folder_.u16string() + u"/";
  EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);
  // On success the result leaves out the terminator; with a buffer of 3 it is the size needed,
  // terminator included, hence the + 1.
  EXPECT_EQ(GetTempPathW(3, buffer), expected.size() + 1);
  if (saved) setenv("TEMP", keep.c_str(), 1);
  else unsetenv("TEMP");
}

TEST_F(FileOps, EnvironmentBlockHoldsEveryVariable) {
  setenv("PGR_BLOCK_TEST", "v\xC3\xA4lue=x", 1);
  WCHAR* block = GetEnvironmentStringsW();
  ASSERT_NE(block, nullptr);
  bool found = false;
  std::size_t entries = 0;
  // Entries end in a zero and an empty entry ends the block: in "A=1\0B=2\0\0" p advances by 3 + 1
  // twice and then stops. block itself stays unmoved for the freeing call.
  for (const WCHAR* p = block; *p;) {
    const std::u16string entry(p);
    EXPECT_NE(entry[0], u'=');
    if (entry == u"PGR_BLOCK_TEST=v\u00e4lue=x") found = true;
    p += entry.size() + 1;
    ++entries;
  }
  EXPECT_TRUE(found);
  EXPECT_GT(entries, 1u);
  EXPECT_TRUE(FreeEnvironmentStringsW(block));
  unsetenv("PGR_BLOCK_TEST");
}

std::uint64_t Ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
// The inverse of Ticks. The low half comes first in FILETIME, so 1 << 32 becomes {0, 1}.
FILETIME FromTicks(std::uint64_t v) {
  return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

TEST_F(FileOps, FileTimesRoundTripToTheTickAndCreationTimeStays) {
  Write("file", "x");
  const std::u16string file = W("file");
  FILETIME created{}, accessed{}, written{};
  ASSERT_TRUE(pgr::sys::GetFileTimes(file.c_str(), &created, &accessed, &written));

  // 2001-02-03 04:05:06.7890123 and a time before 1970.
  const FILETIME access = FromTicks(126256467067890123ull);
  // Ticks are 100 ns counted from 1601, so this is about 317 years later, in 1917. The final 1
  // would be lost by rounding to microseconds.
  const FILETIME write = FromTicks(100000000000000001ull);
  // Passed in to show that a creation time is accepted but not applied; c2 is checked against this
  // value below.
  const FILETIME creation = FromTicks(1);
  ASSERT_TRUE(pgr::sys::SetFileTimes(file.c_str(), &creation, &access, &write));
  FILETIME c2{}, a2{}, w2{};
  ASSERT_TRUE(pgr::sys::GetFileTimes(file.c_str(), &c2, &a2, &w2));
  EXPECT_EQ(Ticks(a2), Ticks(access));
  EXPECT_EQ(Ticks(w2), Ticks(write));
  EXPECT_NE(Ticks(c2), 1u);

  // Null and zero leave a time as it is.
  const FILETIME zero{};
  ASSERT_TRUE(pgr::sys::SetFileTimes(file.c_str(), nullptr, &zero, nullptr));
  ASSERT_TRUE(pgr::sys::GetFileTimes(file.c_str(), nullptr, &a2, &w2));
  EXPECT_EQ(Ticks(a2), Ticks(access));
  EXPECT_EQ(Ticks(w2), Ticks(write));

  EXPECT_FALSE(pgr::sys::GetFileTimes(W("missing").c_str(), &c2, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(pgr::sys::SetFileTimes(W("missing").c_str(), nullptr, &access, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
