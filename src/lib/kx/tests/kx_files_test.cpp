#include "lib/kx/kx_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "kx_test_folder.h"
#include "platform/sys/error.h"

namespace fs = std::filesystem;

namespace {

using GuestFiles = kx_test::TestFolder;

TEST_F(GuestFiles, PathTests) {
  Write("file");
  fs::create_directory(P("dir"));
  bool notDirectory = true;
  EXPECT_TRUE(PathExists(W("dir").c_str(), &notDirectory));
  EXPECT_FALSE(notDirectory);
  EXPECT_TRUE(PathExists(W("file").c_str(), &notDirectory));
  EXPECT_TRUE(notDirectory);
  EXPECT_FALSE(PathExists(W("none").c_str(), &notDirectory));
  EXPECT_TRUE(IsExistingFile(W("file").c_str()));
  EXPECT_FALSE(IsExistingFile(W("dir").c_str()));
  EXPECT_TRUE(IsExistingDirectory(W("dir").c_str()));
  EXPECT_FALSE(IsExistingDirectory(W("file").c_str()));
  EXPECT_FALSE(IsExistingDirectory(W("none").c_str()));
}

TEST(CutToDirectory, KeepsTheFolderAndItsSlash) {
  WCHAR path[] = u"/home/user/file.rzp";
  EXPECT_TRUE(CutToDirectory(path));
  EXPECT_EQ(std::u16string(path), u"/home/user/");
  WCHAR bare[] = u"file.rzp";
  EXPECT_FALSE(CutToDirectory(bare));
  EXPECT_EQ(std::u16string(bare), u"file.rzp");
}

TEST_F(GuestFiles, CreateDirectoryPathMakesEveryLevel) {
  bool already = true;
  DWORD error = 99;
  EXPECT_TRUE(CreateDirectoryPath(W("a/b/c").c_str(), &already, &error));
  EXPECT_FALSE(already);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(fs::is_directory(P("a/b/c")));

  EXPECT_TRUE(CreateDirectoryPath(W("a/b/c").c_str(), &already, &error));
  EXPECT_TRUE(already);
  EXPECT_TRUE(CreateDirectoryPath((W("a//b/d") + u"/").c_str(), &already, &error));
  EXPECT_FALSE(already);
  EXPECT_TRUE(fs::is_directory(P("a/b/d")));

  Write("a/file");
  EXPECT_FALSE(CreateDirectoryPath(W("a/file").c_str(), &already, &error));
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CreateDirectoryPath(W("a/file/below").c_str(), nullptr, &error));
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(GuestFiles, DeleteFilesByExtensionThroughTheTree) {
  Write("keep.txt");
  Write("a.rzp");
  Write("B.RZP");
  Write("noext");
  Write("sub/c.Rzp");
  Write("sub/deeper/d.rzp");
  Write("mixed/e.rzp");
  Write("mixed/f.txt");
  // A link into a folder outside must never lead the deletion there.
  Write("../outside-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
        "/g.rzp");
  const fs::path outside =
      folder_.parent_path() /
      ("outside-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  fs::create_directory_symlink(outside, P("link"));

  EXPECT_TRUE(DeleteFilesRecursive(folder_.u16string().c_str(), u".rzp"));
  EXPECT_TRUE(fs::exists(P("keep.txt")));
  EXPECT_TRUE(fs::exists(P("noext")));
  EXPECT_FALSE(fs::exists(P("a.rzp")));
  EXPECT_FALSE(fs::exists(P("B.RZP")));
  EXPECT_FALSE(fs::exists(P("sub")));  // emptied, so removed
  EXPECT_TRUE(fs::exists(P("mixed/f.txt")));
  EXPECT_FALSE(fs::exists(P("mixed/e.rzp")));
  EXPECT_TRUE(fs::exists(outside / "g.rzp"));
  EXPECT_TRUE(fs::is_symlink(P("link")));

  EXPECT_TRUE(DeleteFolder(folder_.u16string().c_str(), nullptr));
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_TRUE(fs::exists(outside / "g.rzp"));
  EXPECT_FALSE(DeleteFilesRecursive(folder_.u16string().c_str(), nullptr));
}

TEST_F(GuestFiles, MoveFolderContentsMergesAndReplaces) {
  Write("src/one", "new one");
  Write("src/sub/two", "two");
  Write("src/sub/three", "new three");
  Write("dst/sub/three", "old three");
  Write("dst/sub/other", "other");
  EXPECT_TRUE(MoveFolderContents(W("src").c_str(), W("dst").c_str()));
  EXPECT_EQ(kx_test::Read(P("dst/one")), "new one");
  EXPECT_EQ(kx_test::Read(P("dst/sub/two")), "two");
  EXPECT_EQ(kx_test::Read(P("dst/sub/three")), "new three");
  EXPECT_EQ(kx_test::Read(P("dst/sub/other")), "other");
  EXPECT_TRUE(fs::is_directory(P("src")));
  EXPECT_TRUE(fs::is_empty(P("src")));

  Write("src2/x", "x");
  EXPECT_TRUE(MoveFolderContents(W("src2").c_str(), W("made/below").c_str()));
  EXPECT_EQ(kx_test::Read(P("made/below/x")), "x");

  // A file where a folder of that name waits: it stays where it was.
  Write("src3/clash", "file");
  Write("dst3/clash/inner", "inner");
  EXPECT_FALSE(MoveFolderContents(W("src3").c_str(), W("dst3").c_str()));
  EXPECT_EQ(kx_test::Read(P("src3/clash")), "file");
  EXPECT_EQ(kx_test::Read(P("dst3/clash/inner")), "inner");
}

TEST_F(GuestFiles, MoveAndCopyGiveTheWindowsError) {
  Write("a", "A");
  DWORD error = 99;
  EXPECT_TRUE(CopyPath(W("a").c_str(), W("b").c_str(), &error, true));
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(CopyPath(W("a").c_str(), W("b").c_str(), &error, true));
  EXPECT_EQ(error, ERROR_FILE_EXISTS);
  EXPECT_TRUE(CopyPath(W("a").c_str(), W("b").c_str(), nullptr, false));
  EXPECT_TRUE(MovePath(W("b").c_str(), W("c").c_str(), &error));
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(MovePath(W("b").c_str(), W("d").c_str(), &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFileQuiet(W("c").c_str()), 0u);
  EXPECT_EQ(DeleteFileQuiet(W("c").c_str()), ERROR_FILE_NOT_FOUND);
}

TEST_F(GuestFiles, FileTimesCompareAndCopy) {
  Write("old");
  Write("new");
  const auto now = fs::last_write_time(P("new"));
  fs::last_write_time(P("old"), now - std::chrono::hours(1));
  EXPECT_EQ(CompareFileTimes(W("old").c_str(), W("new").c_str()), -1);
  EXPECT_EQ(CompareFileTimes(W("new").c_str(), W("old").c_str()), 1);
  EXPECT_EQ(CompareFileTimes(W("new").c_str(), W("new").c_str()), 0);
  EXPECT_EQ(CompareFileTimes(W("none").c_str(), W("new").c_str()), -2);
  EXPECT_EQ(CompareFileTimes(W("new").c_str(), W("none").c_str()), 2);

  EXPECT_TRUE(CopyFileTimes(W("old").c_str(), W("new").c_str()));
  // Equal to the system's 100-nanosecond unit.
  const auto difference = fs::last_write_time(P("old")) - fs::last_write_time(P("new"));
  EXPECT_GE(difference, std::chrono::nanoseconds(0));
  EXPECT_LT(difference, std::chrono::nanoseconds(100));
  EXPECT_EQ(CompareFileTimes(W("old").c_str(), W("new").c_str()), 0);
  EXPECT_FALSE(CopyFileTimes(W("none").c_str(), W("new").c_str()));
}

TEST_F(GuestFiles, HasSubfolderSeesFoldersOnly) {
  Write("files/a");
  EXPECT_FALSE(HasSubfolder(W("files").c_str()));
  fs::create_directory(P("files/sub"));
  EXPECT_TRUE(HasSubfolder(W("files").c_str()));
  fs::create_directory(P("linked"));
  fs::create_directory_symlink(P("files"), P("linked/to"));
  EXPECT_TRUE(HasSubfolder(W("linked").c_str()));
  EXPECT_FALSE(HasSubfolder(W("none").c_str()));
}

}  // namespace
