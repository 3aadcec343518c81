// Which folders the phonebook tree lists and which get an expand button.

#include "products/winnt/guest/shell/phonebook_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sys/codepage.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::u16string FolderWide(const fs::path& path) {
  return pgr::sys::Utf8ToUtf16String(path.string());
}

TEST(PhonebookFolders, OnlyRealSubfoldersAreListed) {
  const fs::path root = pgr::test::TestHome() / "phonebook-folders";
  fs::remove_all(root);
  for (const char* name : {"beta", "Alpha", "gamma/inner", "only files", "empty"})
    fs::create_directories(root / name);
  pgr::test::WriteFile(root / "top.rzp", "x");
  pgr::test::WriteFile(root / "only files" / "a.rzp", "x");
  fs::create_directories(pgr::test::TestHome() / "elsewhere" / "sub");
  fs::create_directory_symlink(pgr::test::TestHome() / "elsewhere", root / "link");

  const std::vector<std::u16string> expected = {u"Alpha", u"beta", u"empty", u"gamma",
                                                u"only files"};
  EXPECT_EQ(ListPhonebookSubfolders(FolderWide(root)), expected);
  EXPECT_EQ(ListPhonebookSubfolders(FolderWide(root) + u"/"), expected);
  EXPECT_TRUE(ListPhonebookSubfolders(FolderWide(root / "missing")).empty());

  // A folder with only files gets no expand button; one with a subfolder gets one; a link
  // leads nowhere the tree goes.
  EXPECT_TRUE(HasPhonebookSubfolder(FolderWide(root)));
  EXPECT_TRUE(HasPhonebookSubfolder(FolderWide(root / "gamma")));
  EXPECT_FALSE(HasPhonebookSubfolder(FolderWide(root / "only files")));
  EXPECT_FALSE(HasPhonebookSubfolder(FolderWide(root / "empty")));
  EXPECT_FALSE(HasPhonebookSubfolder(FolderWide(root / "missing")));
}

}  // namespace
