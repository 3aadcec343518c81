// The main frame's phonebook members: where the phonebook and the connection properties
// live, the import and the export's row builder.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "lib/kx/kx_phonebook_csv.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/folders.h"
#include "platform/sys/codepage.h"
#include "platform/ui/msgbox.h"
#include "products/winnt/guest/framework/dlg_phonebook_csv.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/framework/ui_messages.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT kCaptionError = 20370;

void ShowPhonebookMessage(std::int32_t messageId) {
  UiMessageBoxNoOwner(static_cast<UINT>(messageId), kCaptionError, MB_OK | MB_ICONERROR);
}

bool g_messagesInstalled = false;

// While an export or import runs, a file that cannot be read is one line of its result
// list; a message box for each, in the middle of the run, would only repeat it.
class QuietPhonebookMessages {
 public:
  QuietPhonebookMessages() {
    if (g_messagesInstalled) KxSetPhonebookMessageSink(nullptr);
  }
  ~QuietPhonebookMessages() {
    if (g_messagesInstalled) KxSetPhonebookMessageSink(&ShowPhonebookMessage);
  }
  QuietPhonebookMessages(const QuietPhonebookMessages&) = delete;
  QuietPhonebookMessages& operator=(const QuietPhonebookMessages&) = delete;
};

CString Wide(const std::string& utf8) { return CString(pgr::sys::Utf8ToUtf16String(utf8)); }

// A private copy of the default connection properties for one import: the import dialog's
// sheet edits it, the import reads it, and the user's defaults stay as they are. Missing
// defaults give a copy of the format's defaults. Removed with the object.
class TemplateCopy {
 public:
  TemplateCopy() {
    std::error_code error;
    // The user's own runtime folder: the copy holds the user's login defaults.
    fs::path folder = pgr::sys::ProductFolder(pgr::sys::Folder::Runtime);
    if (folder.empty()) folder = fs::temp_directory_path(error);
    if (folder.empty() || error) return;
    std::string name = (folder / "conprop-import-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0) return;
    close(fd);
    path_ = name;
    const std::string defaults = CMainFrame::GetConnectionPropertiesPath(true);
    if (!defaults.empty() && fs::exists(defaults, error)) {
      ok_ = fs::copy_file(defaults, path_, fs::copy_options::overwrite_existing, error) &&
            !error;
    } else {
      PhonebookEntry entry;
      entry.Load(static_cast<const char*>(nullptr), nullptr, false);
      ok_ = entry.Save(path_.c_str(), false);
    }
  }
  ~TemplateCopy() {
    std::error_code error;
    if (!path_.empty()) fs::remove(path_, error);
  }
  TemplateCopy(const TemplateCopy&) = delete;
  TemplateCopy& operator=(const TemplateCopy&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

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

void CMainFrame::InstallPhonebookMessages() {
  KxSetPhonebookMessageSink(&ShowPhonebookMessage);
  g_messagesInstalled = true;
}

void CMainFrame::RemovePhonebookMessages() {
  KxSetPhonebookMessageSink(nullptr);
  g_messagesInstalled = false;
}

std::string CMainFrame::GetPhonebookCsvPath() const {
  if (!m_lastCsvPath.empty()) return m_lastCsvPath;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string();
  return (fs::path(home) / "Phonebook.csv").string();
}

void CMainFrame::OnExportPhonebookCsv() {
  std::string root;
  CMainFrame::GetPhonebookFolder(root, true);
  const std::string source = m_phonebookSelection.empty() ? root : m_phonebookSelection;
  CWnd* owner = GetSafeHwnd() ? this : nullptr;

  CDlgPhonebookExport dialog(owner);
  dialog.SetSourcePath(Wide(source));
  dialog.SetPhonebookRoot(Wide(root));
  dialog.SetCsvPath(Wide(GetPhonebookCsvPath()));
  if (dialog.DoModal() != IDOK) return;

  const std::string csv = dialog.GetCsvPath().ToUtf8();
  m_lastCsvPath = csv;
  KxPhonebookExportResult result;
  {
    const QuietPhonebookMessages quiet;
    result = ExportPhonebookCsv(source, root, csv, dialog.GetIncludeSubfolders(),
                                dialog.GetExportPasswords());
  }

  CDlgPhonebookCsvResult shown(IDD_PHONEBOOK_EXPORT_RESULT, owner);
  shown.SetResult(&result);
  shown.DoModal();
}

void CMainFrame::OnImportPhonebookCsv() {
  const TemplateCopy copy;
  if (!copy.ok()) {
    ShowPhonebookMessage(kKxPbMsgCannotLoad);
    return;
  }
  std::string root;
  CMainFrame::GetPhonebookFolder(root, true);
  CWnd* owner = GetSafeHwnd() ? this : nullptr;

  CDlgPhonebookImport dialog(owner);
  dialog.SetTemplatePath(Wide(copy.path()));
  if (!m_lastCsvPath.empty()) dialog.SetCsvPath(Wide(m_lastCsvPath));
  if (dialog.DoModal() != IDOK) return;

  const std::string csv = dialog.GetCsvPath().ToUtf8();
  m_lastCsvPath = csv;
  KxPhonebookImportResult result;
  {
    const QuietPhonebookMessages quiet;
    const auto target = [](const std::string& folder, const std::string& description,
                           std::string& path, std::string& message) {
      KxString file, error;
      if (!CMainFrame::CreatePhonebookTarget(KxString(folder.c_str(), true),
                                             KxString(description.c_str(), true), file, error)) {
        message = error.IsEmpty() ? std::string() : std::string(error.GetUtf8());
        return false;
      }
      path = file.GetUtf8();
      return true;
    };
    result = ImportPhonebookCsv(copy.path(), csv, root, target);
  }

  CDlgPhonebookCsvResult shown(IDD_PHONEBOOK_IMPORT_RESULT, owner);
  shown.SetResult(&result);
  shown.DoModal();
}
