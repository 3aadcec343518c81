#include "products/winnt/guest/shell/inventory_names.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "lib/kx/kx_date_time.h"
#include "lib/kx/kx_files.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/file_system.h"

namespace fs = std::filesystem;

namespace {

// What a folder entry's name can hold here, in bytes of its UTF-8 form.
constexpr std::size_t kInventoryNameBytesMax = 255;

bool IsInventoryForbidden(char16_t c) {
  switch (c) {
    case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\':
    case u'|':
      return true;
    default:
      return false;
  }
}

std::u16string ReplaceForbidden(std::u16string_view text, char16_t replacement) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (IsInventoryForbidden(c)) c = replacement;
  }
  return out;
}

std::u16string WithTrailingSlash(std::u16string_view folder) {
  std::u16string out(folder);
  if (!out.empty() && out.back() != u'/') out += u'/';
  return out;
}

bool FitsFolderEntry(std::u16string_view name) {
  return pgr::sys::Utf16ToUtf8String(name).size() <= kInventoryNameBytesMax;
}

bool HasXmlExtension(std::u16string_view name) {
  if (name.size() < 4) return false;
  const std::u16string_view tail = name.substr(name.size() - 4);
  static constexpr char16_t kLower[] = u".xml";
  for (std::size_t i = 0; i < 4; ++i) {
    char16_t c = tail[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kLower[i]) return false;
  }
  return true;
}

std::u16string_view FileTitle(std::u16string_view fileName) {
  const std::size_t slash = fileName.rfind(u'/');
  if (slash != std::u16string_view::npos) fileName.remove_prefix(slash + 1);
  const std::size_t dot = fileName.rfind(u'.');
  if (dot != std::u16string_view::npos) fileName = fileName.substr(0, dot);
  return fileName;
}

}  // namespace

std::u16string MakeSafeHostName(std::u16string_view hostName) {
  return ReplaceForbidden(hostName, u'_');
}

std::u16string MakeInventoryDateText(std::u16string_view generationDate) {
  if (generationDate.size() > kInventoryDateTextMax)
    generationDate = generationDate.substr(0, kInventoryDateTextMax);
  if (!generationDate.empty()) return ReplaceForbidden(generationDate, u'-');
  WCHAR now[kInventoryDateTextMax] = {};
  FormatNowForFileName(now);
  return std::u16string(now);
}

bool MakeInventoryPaths(std::u16string_view inventoryFolder, std::u16string_view hostName,
                        std::u16string_view dateText, InventoryPaths* paths) {
  if (!paths) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (hostName.size() > kInventoryHostNameMax) hostName = hostName.substr(0, kInventoryHostNameMax);
  const std::u16string safe = MakeSafeHostName(hostName);
  if (safe.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::u16string date = ReplaceForbidden(dateText, u'-');
  const std::u16string currentName = safe + u".xml";
  const std::u16string historyName = u"_" + safe + u".HIS";
  const std::u16string entryName = safe + u"_" + date + u".xml";
  if (!FitsFolderEntry(currentName) || !FitsFolderEntry(historyName) ||
      !FitsFolderEntry(entryName)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const std::u16string folder = WithTrailingSlash(inventoryFolder);
  paths->currentFile = folder + currentName;
  paths->historyFolder = folder + historyName + u"/";
  paths->historyEntry = paths->historyFolder + entryName;
  return true;
}

std::u16string HistoryFolderOfFile(std::u16string_view inventoryFile) {
  const std::size_t slash = inventoryFile.rfind(u'/');
  const std::u16string_view folder = slash == std::u16string_view::npos
                                         ? std::u16string_view()
                                         : inventoryFile.substr(0, slash + 1);
  return std::u16string(folder) + u"_" + std::u16string(FileTitle(inventoryFile)) + u".HIS/";
}

std::u16string HistoryDisplayText(std::u16string_view fileName) {
  const std::u16string title(FileTitle(fileName));
  if (title.size() <= 18) return title;
  const std::u16string tail = title.substr(title.size() - 19);
  WCHAR shown[51] = {};
  if (!FormatDateTimeText(tail.c_str(), shown, 51, true, true) || !shown[0]) return title;
  return std::u16string(shown);
}

namespace {

// The names of the folder's entries that end in ".xml" (any case), sorted; folders among
// them only when asked. Links are listed as themselves, never followed.
std::vector<std::u16string> ListXmlEntries(std::u16string_view folder, bool withFolders) {
  std::vector<std::u16string> names;
  std::error_code ec;
  const fs::path where(pgr::sys::Utf16ToUtf8String(folder));
  fs::directory_iterator it(where, ec);
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code typeError;
    const fs::file_status status = it->symlink_status(typeError);
    if (typeError) continue;
    const bool listed = fs::is_regular_file(status) || fs::is_symlink(status) ||
                        (withFolders && fs::is_directory(status));
    if (!listed) continue;
    std::u16string name = pgr::sys::Utf8ToUtf16String(it->path().filename().string());
    if (HasXmlExtension(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::u16string> ListInventoryFiles(std::u16string_view folder) {
  return ListXmlEntries(folder, false);
}

DWORD DeleteInventoryFile(std::u16string_view path) {
  const std::u16string file(path);
  const DWORD error = DeleteFileQuiet(file.c_str());
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
  return error;
}

std::vector<std::u16string> DeleteHistoryFiles(std::u16string_view historyFolder) {
  std::vector<std::u16string> failed;
  const std::u16string folder = WithTrailingSlash(historyFolder);
  // A folder of that name is no history entry and stays; it is told as one that could
  // not be deleted, so that the history is not taken for emptied.
  for (const std::u16string& name : ListXmlEntries(folder, true)) {
    if (DeleteInventoryFile(folder + name) != ERROR_SUCCESS) failed.push_back(name);
  }
  return failed;
}
