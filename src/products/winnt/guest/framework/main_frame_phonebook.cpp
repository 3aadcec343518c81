// The main frame's phonebook members: where the phonebook and the connection properties
// live, the import's file-path resolver and the export's row builder.

#include <filesystem>
#include <system_error>

#include "lib/kx/kx_phonebook_csv.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/folders.h"
#include "platform/ui/msgbox.h"
#include "products/winnt/guest/framework/main_frame.h"
#include "products/winnt/guest/framework/ui_messages.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT kCaptionError = 20370;

void ShowPhonebookMessage(std::int32_t messageId) {
  UiMessageBoxNoOwner(static_cast<UINT>(messageId), kCaptionError, MB_OK | MB_ICONERROR);
}

}  // namespace

bool CMainFrame::GetPhonebookFolder(std::string& path, bool create) {
  path.clear();
  const fs::path data = pgr::sys::ProductFolder(pgr::sys::Folder::Data);
  if (data.empty()) return false;
  const fs::path folder = data / "Phonebook";
  std::error_code error;
  if (create) fs::create_directories(folder, error);
  if (error) return false;
  path = folder.string();
  return true;
}

std::string CMainFrame::GetConnectionPropertiesPath(bool defaults) {
  const fs::path data = pgr::sys::ProductFolder(pgr::sys::Folder::Data);
  if (data.empty()) return std::string();
  return (data / (defaults ? "ConPropDefault.xml" : "ConProp.xml")).string();
}

void CMainFrame::InstallPhonebookMessages() { KxSetPhonebookMessageSink(&ShowPhonebookMessage); }

bool PhonebookFilePathResolver(const std::string& folder, const std::string& description,
                               std::string& path, std::string& message) {
  path.clear();
  const std::string stem = KxPhonebookFileStem(description);
  for (int number = 1; number < 10000; ++number) {
    const std::string name =
        stem + (number > 1 ? " (" + std::to_string(number) + ")" : std::string()) + ".rzp";
    const fs::path candidate = fs::path(folder) / name;
    std::error_code error;
    // A dangling link takes its name too: saving through it would write where it points.
    if (fs::symlink_status(candidate, error).type() == fs::file_type::not_found) {
      path = candidate.string();
      return true;
    }
  }
  message = "Unable to find a free file name for \"" + stem + "\" in " + folder;
  return false;
}

bool BuildPhonebookCsvRow(const std::string& entryPath, const std::string& phonebookRoot,
                          bool exportPasswords, std::vector<std::string>& fields,
                          std::string& message) {
  return KxBuildPhonebookCsvRow(entryPath, phonebookRoot, exportPasswords, fields, message);
}
