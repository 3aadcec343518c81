// The main frame's phonebook paths, and imports through the frame's targets against the
// export's rows.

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

// The bool picks between two files: true gives the path of ConPropDefault.xml, false that of
// ConProp.xml. The phonebook folder must exist after the call, not just be named.
TEST(MainFramePhonebook, FoldersLieInTheUsersDataFolder) {
  const fs::path data = pgr::sys::ProductFolder(pgr::sys::Folder::Data);
  std::string folder;
  ASSERT_TRUE(CMainFrame::GetPhonebookFolder(folder, true));
  EXPECT_EQ(fs::path(folder), data / "Phonebook");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::path(CMainFrame::GetConnectionPropertiesPath(true)), data / "ConPropDefault.xml");
  EXPECT_EQ(fs::path(CMainFrame::GetConnectionPropertiesPath(false)), data / "ConProp.xml");
}

// The import's targets as the frame provides them.
bool FrameTarget(const std::string& folder, const std::string& description, std::string& path,
                 std::string& message) {
  // Adapts the frame's KxString interface to the std::string callback of the import. On failure
  // path stays untouched and message gets the error, or an empty text if there is none.
  KxString file, error;
  if (!CMainFrame::CreatePhonebookTarget(KxString(folder.c_str(), true), KxString(description.c_str(), true),
                                         file, error)) {
    message = error.IsEmpty() ? std::string() : std::string(error.GetUtf8());
    return false;
  }
  path = file.GetUtf8();
  return true;
}

TEST(MainFramePhonebook, ImportThroughTheFramesTargetsAndExportedRowsAgree) {
  std::string root;
  ASSERT_TRUE(CMainFrame::GetPhonebookFolder(root, true));
  // The file lies beside the phonebook folder, not in it.
  const fs::path csv = fs::path(root).parent_path() / "in.csv";
  // Binary mode keeps \r\n as written. The temporary stream closes at the end of the statement, so
  // the import reads a complete file.
  std::ofstream(csv, std::ios::binary) << "FolderPath,HostName,CommunicationProfile,Description\r\n"
                                          "Team,h1,HTTP,Team host\r\n";
  const KxPhonebookImportResult result =
      ImportPhonebookCsv("", csv.string(), root, &FrameTarget);
  ASSERT_EQ(result.imported, 1u) << (result.errors.empty() ? "" : result.errors[0].message);
  std::string row;
  std::string message;
  // FolderPath became the subfolder and Description the file name.
  ASSERT_TRUE(PhonebookEntryCsvRow((fs::path(root) / "Team" / "Team host.rzp").string(), root,
                                   false, row, message))
      << message;
  // rfind with position 0 tests for a prefix; later columns are not compared.
  EXPECT_EQ(row.rfind("Team,h1,HTTP,Team host,", 0), 0u) << row;
}

}  // namespace
