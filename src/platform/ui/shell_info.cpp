/*
 * Answers a shell query about a path from one lstat and a few access checks. Bad arguments, an
 * unconvertible name and a failed lstat all return before the record is cleared, so on failure the
 * caller's data stays as it was and the last error tells why. The path is split twice, in UTF-16
 * for the display name and in UTF-8 for the folder whose permissions matter.
 */
#include "platform/ui/shell_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

DWORD_PTR SHGetFileInfoW(const WCHAR* path, DWORD, SHFILEINFOW* info, UINT infoSize, UINT flags) {
  if (path == nullptr || path[0] == 0 || info == nullptr || infoSize < sizeof(SHFILEINFOW) ||
      (flags & ~(SHGFI_ATTRIBUTES | SHGFI_DISPLAYNAME)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string wide(path);
  std::string name;
  if (!pgr::sys::Utf16ToUtf8String(wide, &name)) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  std::memset(info, 0, sizeof(SHFILEINFOW));
  // The last part of the path, trailing slashes aside, and the folder holding it.
  std::size_t end = wide.size();
  while (end > 1 && wide[end - 1] == u'/') --end;
  // For "/home/ab//" end is 8 and slash is 5, so last is "ab" and folder becomes "/home"; a bare
  // "ab" gets the folder ".".
  const std::size_t slash = wide.find_last_of(u'/', end - 1);
  const std::size_t begin = slash == std::u16string::npos ? 0 : slash + 1;
  const std::u16string last = wide.substr(begin, end - begin);
  std::string trimmed = name;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t cut = trimmed.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : trimmed.substr(0, cut);
  if (flags & SHGFI_ATTRIBUTES) {
    DWORD a = SFGAO_FILESYSTEM | SFGAO_CANCOPY | SFGAO_CANLINK;
    const bool isLink = S_ISLNK(st.st_mode);
    if (isLink) a |= SFGAO_LINK;
    if (S_ISDIR(st.st_mode)) a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
    if (last.size() > 1 && last[0] == u'.' && last != u"..") a |= SFGAO_HIDDEN | SFGAO_GHOSTED;
    // Moving, renaming or deleting an entry changes its folder.
    if (access(folder.c_str(), W_OK | X_OK) == 0) a |= SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE;
    // access follows links, so for a link it would report on the target instead of the link
    // itself.
    if (!isLink && access(name.c_str(), W_OK) != 0) a |= SFGAO_READONLY;
    info->dwAttributes = a;
  }
  if (flags & SHGFI_DISPLAYNAME) {
    // At most 259 characters are copied, so the last of the 260 stays zero from the memset and
    // ends the string.
    const std::size_t n = std::min<std::size_t>(last.size(), 259);
    std::memcpy(info->szDisplayName, last.data(), n * sizeof(WCHAR));
  }
  return 1;
}
