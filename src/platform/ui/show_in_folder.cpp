/*
 * Shows a file in the desktop's file manager, or hands the request to an installed replacement.
 * ShowInFolder checks that the path exists before either one runs, so a replacement is called only
 * for paths that were found. The replacement is shared by all threads and guarded by one mutex.
 */
#include "platform/ui/show_in_folder.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include <QUrl>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "platform/sys/process.h"

namespace pgr::ui {

namespace {

std::mutex g_mutex;
FolderShower g_shower;

DWORD DesktopShow(const std::u16string& path) {
  const QString local = QString::fromUtf16(path.data(), static_cast<qsizetype>(path.size()));
  const QString url = QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded);
  const std::u16string item = (QStringLiteral("array:string:") + url).toStdU16String();
  // The file manager selects the file; without a session bus the folder opens alone.
  HANDLE process = pgr::sys::StartProcess(
      {u"dbus-send", u"--session", u"--type=method_call", u"--dest=org.freedesktop.FileManager1",
       u"/org/freedesktop/FileManager1", u"org.freedesktop.FileManager1.ShowItems", item, u"string:"});
  if (process != nullptr) {
    CloseHandle(process);
    return ERROR_SUCCESS;
  }
  // The fallback opens the parent, so "/tmp/a.txt" opens "/tmp" with nothing selected.
  const std::u16string folder = std::filesystem::path(local.toStdString()).parent_path().u16string();
  HANDLE opener = pgr::sys::OpenWithDesktop(folder);
  if (opener == nullptr) return GetLastError();
  CloseHandle(opener);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ShowInFolder(const std::u16string& path) {
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing, so it too ends
  // as not found.
  if (path.empty() || !std::filesystem::exists(std::filesystem::path(path), ec)) return ERROR_FILE_NOT_FOUND;
  FolderShower shower;
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    // Copied so that the call runs without the lock; a shower may then call SetFolderShower itself
    // without deadlocking.
    shower = g_shower;
  }
  return shower ? shower(path) : DesktopShow(path);
}

FolderShower SetFolderShower(FolderShower shower) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  FolderShower previous = std::move(g_shower);
  g_shower = std::move(shower);
  return previous;
}

}  // namespace pgr::ui
