/*
 * Works out the file box's names, folders, menu commands and percentages, keeping no state between
 * calls. A Host's path becomes a local one in two steps: HostFileName reduces it to a checked
 * single name, then LocalBoxPath puts the folder in front without checking again, so the order
 * matters. StripExecuteBits is the one function here that changes anything on disk.
 */
#include "products/winnt/guest/panes/file_box_rules.h"

#include <cstdlib>
#include <filesystem>

#include "platform/sys/file_ops.h"

namespace file_box {

std::vector<UINT> KeptCommands(bool outgoing, bool complete, bool hasError) {
  std::vector<UINT> kept;
  // An incoming row that failed before completion keeps download, clear and clear all. The file
  // commands need a complete row.
  if (!complete) {
    if (!outgoing) kept.push_back(kCmdDownload);
    if (hasError) kept.push_back(kCmdClear);
  } else if (outgoing) {
    kept = {kCmdShowInFolder, kCmdOpen, kCmdClear};
  } else {
    kept = {kCmdShowInFolder, kCmdSaveAs, kCmdOpen, kCmdClear, kCmdDelete};
  }
  kept.push_back(kCmdClearAll);
  return kept;
}

CString LastPart(const CString& path) {
  // ReverseFind gives -1 for a missing separator, so the larger result is the last one of either
  // kind: "a\b/c" gives 1 and 3, hence "c". A path ending in a separator gives an empty name.
  const int cut = std::max(path.ReverseFind(u'\\'), path.ReverseFind(u'/'));
  return cut < 0 ? path : path.Mid(cut + 1);
}

bool HostFileName(const CString& hostPath, CString* name) {
  const CString last = LastPart(hostPath);
  if (last.IsEmpty() || last == u"." || last == u"..") return false;
  for (int i = 0; i < last.GetLength(); ++i) {
    const WCHAR c = last[i];
    if (c < 0x20 || c == 0x7F) return false;
    // A half of a surrogate pair alone is no character: no local file can carry it.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= last.GetLength() || last[i + 1] < 0xDC00 || last[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  *name = last;
  return true;
}

CString LocalBoxFolder() {
  CString folder;
  if (const char* exported = std::getenv("PgrFileBox"); exported != nullptr && *exported != '\0') {
    folder = CString(exported);  // UTF-8, as every local name
  } else {
    WCHAR temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    folder = CString(temp) + u"PgrFileBox";
  }
  while (folder.GetLength() > 1 && folder[folder.GetLength() - 1] == u'/') folder = folder.Left(folder.GetLength() - 1);
  return folder;
}

CString LocalBoxPath(const CString& name, const CString& folder) {
  return (folder.IsEmpty() ? LocalBoxFolder() : folder) + u"/" + name;
}

CString HostBoxPrefix(ULONGLONG hostVersion) {
  return hostVersion < kMinFileBoxHostVersion ? CString(u"%TEMP%\\") : CString(u"%PgrFileBox%\\");
}

CString LocalFolderFor(ULONGLONG hostVersion) {
  if (hostVersion >= kMinFileBoxHostVersion) return LocalBoxFolder();
  WCHAR temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, temp);
  CString folder(temp);
  while (folder.GetLength() > 1 && folder[folder.GetLength() - 1] == u'/') folder = folder.Left(folder.GetLength() - 1);
  return folder;
}

int TransferProgress(ULONGLONG size, ULONGLONG remaining) {
  if (size == 0) return 100;
  // Also covers a remainder above the size, which would wrap around in the unsigned subtraction
  // below.
  if (remaining >= size) return 0;
  // (size - remaining) * 100 may not fit 64 bits for the largest sizes.
  const ULONGLONG done = size - remaining;
  // For 150 done of 200 the exact form gives 75. Above the limit the size is divided instead; its
  // rounding can overshoot, hence the cap at 100.
  const ULONGLONG percent = done <= ~0ULL / 100 ? done * 100 / size : done / (size / 100 == 0 ? 1 : size / 100);
  return static_cast<int>(percent > 100 ? 100 : percent);
}

int ReplaceSlashes(CString& text) {
  int count = 0;
  for (int i = 0; i < text.GetLength(); ++i) {
    if (text[i] == u'/') {
      text.SetAt(i, u'\\');
      ++count;
    }
  }
  return count;
}

void StripExecuteBits(const CString& path) {
  namespace fs = std::filesystem;
  constexpr fs::perms kExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  std::error_code ec;
  fs::path root;
  try {
    root = fs::path(std::u16string(path.GetString()));
  } catch (const fs::filesystem_error&) {
    return;  // no name of this system: nothing of ours
  }
  // Does not follow a link: a path that is itself a link is neither file nor directory here and
  // stays untouched.
  const fs::file_status status = fs::symlink_status(root, ec);
  if (ec) return;
  if (fs::is_regular_file(status)) {
    fs::permissions(root, kExecute, fs::perm_options::remove, ec);
    return;
  }
  if (!fs::is_directory(status)) return;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, so links are ruled out separately; otherwise the permissions
    // of a target outside the folder could change.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), kExecute, fs::perm_options::remove, ec);
  }
}

}  // namespace file_box
