#include "platform/sys/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

namespace {

bool ToUtf8(const WCHAR* text, std::string* out) {
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  out->resize(static_cast<std::size_t>(needed));
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out->data(), needed, nullptr, nullptr);
  out->resize(static_cast<std::size_t>(needed - 1));
  return true;
}

bool ToUtf16(const char* text, std::u16string* out) {
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (needed <= 0) return false;
  out->resize(static_cast<std::size_t>(needed));
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out->data(), needed);
  out->resize(static_cast<std::size_t>(needed - 1));
  return true;
}

// The system tells a missing entry (2) from a missing folder on the way to it (3).
DWORD MissingError(const char* name) {
  std::string parent = name;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  parent.resize(slash == 0 ? 1 : slash);
  struct stat st {};
  return stat(parent.c_str(), &st) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD AttributesOf(const char* name) {
  struct stat st {};
  if (stat(name, &st) != 0) {
    if (errno == ENOENT) SetLastError(MissingError(name));
    else SetLastErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
  }
  return attributes;
}

BOOL MakeFolder(const char* path) {
  if (mkdir(path, 0777) != 0) {
    // A missing level on the way is all that ENOENT can mean here.
    SetLastError(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                 : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                   : WinErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// The absolute, text-resolved form of a UTF-8 path.
std::string FullPath(const std::string& name) {
  const std::string joined = name[0] == '/' ? name : CurrentFolder() + "/" + name;
  const bool trailingSlash = joined.back() == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string full;
  for (const std::string& part : parts) full += "/" + part;
  if (full.empty() || trailingSlash) full += "/";
  return full;
}

template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& full, DWORD size, Char* buffer, Char** filePart) {
  if (!buffer || full.size() >= size) return static_cast<DWORD>(full.size() + 1);
  std::memcpy(buffer, full.c_str(), (full.size() + 1) * sizeof(Char));
  if (filePart) {
    const std::size_t slash = full.rfind(static_cast<Char>('/'));
    *filePart = slash + 1 == full.size() ? nullptr : buffer + slash + 1;
  }
  return static_cast<DWORD>(full.size());
}

}  // namespace

PGR_SYS_API DWORD GetFileAttributesA(const char* name) {
  if (!name || !*name) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(name);
}

PGR_SYS_API DWORD GetFileAttributesW(const WCHAR* name) {
  std::string narrow;
  if (!name || !*name || !ToUtf8(name, &narrow)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(narrow.c_str());
}

PGR_SYS_API BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES*) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return MakeFolder(path);
}

PGR_SYS_API BOOL CreateDirectoryW(const WCHAR* path, SECURITY_ATTRIBUTES*) {
  std::string narrow;
  if (!path || !*path || !ToUtf8(path, &narrow)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return MakeFolder(narrow.c_str());
}

PGR_SYS_API DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer, char** filePart) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return CopyOut(FullPath(name), size, buffer, filePart);
}

PGR_SYS_API DWORD GetFullPathNameW(const WCHAR* name, DWORD size, WCHAR* buffer,
                                   WCHAR** filePart) {
  std::string narrow;
  std::u16string full;
  if (!name || !*name || !ToUtf8(name, &narrow) || !ToUtf16(FullPath(narrow).c_str(), &full)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return CopyOut(full, size, buffer, filePart);
}
