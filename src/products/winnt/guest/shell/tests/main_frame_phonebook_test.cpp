// The main frame's phonebook paths, the import's file-path resolver and the export's rows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/kx/kx_phonebook_csv.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/folders.h"
#include "products/winnt/guest/shell/main_frame.h"

namespace fs = std::filesystem;

namespace {

TEST(MainFramePhonebook, FoldersLieInTheUsersDataFolder) {
  const fs::path data = pgr::sys::ProductFolder(pgr::sys::Folder::Data);
  std::string folder;
  ASSERT_TRUE(CMainFrame::GetPhonebookFolder(folder, true));
  EXPECT_EQ(fs::path(folder), data / "Phonebook");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::path(CMainFrame::GetConnectionPropertiesPath(true)), data / "ConPropDefault.xml");
  EXPECT_EQ(fs::path(CMainFrame::GetConnectionPropertiesPath(false)), data / "ConProp.xml");
}

TEST(MainFramePhonebook, ResolverNamesFilesAfterTheDescriptionInsideTheFolder) {
  std::string root;
  ASSERT_TRUE(CMainFrame::GetPhonebookFolder(root, true));
  struct Case {
    const char* description;
    const char* name;
  } cases[] = {
      {"Büro 1", "Büro 1.rzp"},
      {"../../etc/passwd", "etcpasswd.rzp"},
      {"a/b\\c\td\x01", "abcd.rzp"},
      {"..", "Entry.rzp"},
  };
  for (const Case& c : cases) {
    std::string path, message;
    ASSERT_TRUE(PhonebookFilePathResolver(root, c.description, path, message)) << message;
    EXPECT_EQ(fs::path(path), fs::path(root) / c.name);
  }
  // A taken name gets a number; so does one taken by a dangling link.
  std::ofstream(fs::path(root) / "Host.rzp") << "x";
  fs::create_symlink(fs::path(root) / "nowhere", fs::path(root) / "Host (2).rzp");
  std::string path, message;
  ASSERT_TRUE(PhonebookFilePathResolver(root, "Host", path, message));
  EXPECT_EQ(fs::path(path), fs::path(root) / "Host (3).rzp");
}

TEST(MainFramePhonebook, ImportThroughTheResolverAndExportedRowsAgree) {
  std::string root;
  ASSERT_TRUE(CMainFrame::GetPhonebookFolder(root, true));
  const fs::path csv = fs::path(root).parent_path() / "in.csv";
  std::ofstream(csv, std::ios::binary) << "FolderPath,HostName,CommunicationProfile,Description\r\n"
                                          "Team,h1,HTTP,Team host\r\n";
  const KxPhonebookImportResult result =
      ImportPhonebookCsv("", csv.string(), root, &PhonebookFilePathResolver);
  ASSERT_EQ(result.imported, 1u) << (result.errors.empty() ? "" : result.errors[0].message);
  std::vector<std::string> fields;
  std::string message;
  ASSERT_TRUE(BuildPhonebookCsvRow((fs::path(root) / "Team" / "Team host.rzp").string(), root,
                                   false, fields, message))
      << message;
  EXPECT_EQ(fields[0], "Team");
  EXPECT_EQ(fields[1], "h1");
  EXPECT_EQ(fields[2], "HTTP");
  EXPECT_EQ(fields[3], "Team host");
}

}  // namespace
