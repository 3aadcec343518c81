#include "lib/qfm/qfm_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

namespace {

bool QfmPathsIsSeparator(char c) { return c == '\\' || c == '/'; }

bool QfmPathsIsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char QfmPathsUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// /proc/mounts writes blanks, tabs, new lines and backslashes in names as octal escapes.
std::string QfmPathsUnescapeMount(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool QfmPathsIsNetworkFs(const std::string& type) {
  return type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" || type == "smbfs" ||
         type == "fuse.sshfs" || type == "9p";
}

bool QfmPathsIsRemovableRoot(const std::string& root) {
  return root.rfind("/media/", 0) == 0 || root.rfind("/run/media/", 0) == 0;
}

bool QfmPathsLiveIsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const QfmDrive* QfmDriveMap::Find(char letter) const {
  letter = QfmPathsUpper(letter);
  for (const QfmDrive& d : drives) {
    if (d.letter == letter) return &d;
  }
  return nullptr;
}

const QfmDrive* QfmDriveMap::Holding(std::string_view localPath) const {
  const QfmDrive* best = nullptr;
  for (const QfmDrive& d : drives) {
    const std::string_view root = d.root;
    bool holds = false;
    if (root == "/") {
      holds = !localPath.empty() && localPath[0] == '/';
    } else if (localPath.size() >= root.size() && localPath.substr(0, root.size()) == root) {
      holds = localPath.size() == root.size() || localPath[root.size()] == '/';
    }
    if (holds && (!best || d.root.size() > best->root.size())) best = &d;
  }
  return best;
}

QfmDriveMap QfmDriveMapFromMounts(std::string_view mountsText,
                                  bool (*isFolder)(const std::string& path)) {
  QfmDriveMap map;
  QfmDrive c;
  c.letter = 'C';
  c.root = "/";
  std::vector<QfmDrive> others;
  std::size_t start = 0;
  while (start < mountsText.size()) {
    std::size_t end = mountsText.find('\n', start);
    if (end == std::string_view::npos) end = mountsText.size();
    std::istringstream line{std::string(mountsText.substr(start, end - start))};
    start = end + 1;
    std::string source, folder, type;
    if (!(line >> source >> folder >> type)) continue;
    source = QfmPathsUnescapeMount(source);
    folder = QfmPathsUnescapeMount(folder);
    if (folder.empty() || folder[0] != '/') continue;
    if (folder == "/") {
      c.fsType = type;
      c.source = source;
      continue;
    }
    const bool network = QfmPathsIsNetworkFs(type);
    if (!network && source.rfind("/dev/", 0) != 0) continue;
    if (isFolder && !isFolder(folder)) continue;
    // A folder mounted twice keeps its first letter.
    if (std::any_of(others.begin(), others.end(),
                    [&](const QfmDrive& d) { return d.root == folder; })) {
      continue;
    }
    QfmDrive d;
    d.root = folder;
    d.fsType = type;
    d.source = source;
    d.type = network                           ? kQfmDriveRemote
             : QfmPathsIsRemovableRoot(folder) ? kQfmDriveRemovable
                                               : kQfmDriveFixed;
    others.push_back(std::move(d));
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const QfmDrive& a, const QfmDrive& b) { return a.root < b.root; });
  map.drives.push_back(c);
  char letter = 'D';
  for (QfmDrive& d : others) {
    if (letter > 'Z') break;
    d.letter = letter++;
    map.drives.push_back(std::move(d));
  }
  return map;
}

const QfmDriveMap& QfmLocalDrives() {
  static const QfmDriveMap map = [] {
    std::ifstream in("/proc/self/mounts");
    std::stringstream text;
    text << in.rdbuf();
    return QfmDriveMapFromMounts(text.str(), QfmPathsLiveIsFolder);
  }();
  return map;
}

bool QfmSplitPath(std::string_view path, char* letter, std::vector<std::string>* parts,
                  DWORD* error) {
  *letter = 0;
  parts->clear();
  *error = ERROR_SUCCESS;
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  std::string_view rest;
  if (path.size() >= 2 && QfmPathsIsSeparator(path[0]) && QfmPathsIsSeparator(path[1])) {
    *error = ERROR_BAD_PATHNAME;  // UNC and device paths: no such thing here
    return false;
  }
  if (path[0] == '/') {
    rest = path;
  } else if (path.size() >= 2 && QfmPathsIsLetter(path[0]) && path[1] == ':') {
    if (path.size() > 2 && !QfmPathsIsSeparator(path[2])) {
      // "C:file" is relative to the drive's current folder on Windows.
      *error = ERROR_INVALID_NAME;
      return false;
    }
    *letter = QfmPathsUpper(path[0]);
    rest = path.substr(2);
  } else {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && QfmPathsIsSeparator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !QfmPathsIsSeparator(rest[j])) ++j;
    if (j > i) {
      const std::string_view part = rest.substr(i, j - i);
      if (part == ".") {
      } else if (part == "..") {
        if (!parts->empty()) parts->pop_back();
      } else if (part.find(':') != std::string_view::npos) {
        // A stream name on Windows; a peer never needs one.
        *error = ERROR_INVALID_NAME;
        return false;
      } else {
        parts->emplace_back(part);
      }
    }
    i = j;
  }
  return true;
}

DWORD QfmPathToLocal(const QfmDriveMap& drives, std::string_view path, std::string* local) {
  local->clear();
  char letter = 0;
  std::vector<std::string> parts;
  DWORD error = ERROR_SUCCESS;
  if (!QfmSplitPath(path, &letter, &parts, &error)) return error;
  std::string out;
  if (letter) {
    const QfmDrive* drive = drives.Find(letter);
    if (!drive) return ERROR_PATH_NOT_FOUND;
    out = drive->root;
  } else {
    out = "/";
  }
  for (const std::string& part : parts) {
    if (out.back() != '/') out.push_back('/');
    out += part;
  }
  *local = std::move(out);
  return ERROR_SUCCESS;
}

DWORD QfmPathToPeer(const QfmDriveMap& drives, std::string_view local, std::string* peer) {
  peer->clear();
  if (local.empty() || local[0] != '/' || local.find('\0') != std::string_view::npos) {
    return ERROR_INVALID_NAME;
  }
  const QfmDrive* drive = drives.Holding(local);
  if (!drive) return ERROR_PATH_NOT_FOUND;
  std::string_view rest = local.substr(drive->root == "/" ? 0 : drive->root.size());
  std::string out;
  out.push_back(drive->letter);
  out += ":\\";
  bool first = true;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '/') ++i;
    std::size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    if (j > i) {
      const std::string_view part = rest.substr(i, j - i);
      if (part.find('\\') != std::string_view::npos) return ERROR_INVALID_NAME;
      if (!first) out.push_back('\\');
      out += part;
      first = false;
    }
    i = j;
  }
  *peer = std::move(out);
  return ERROR_SUCCESS;
}

bool QfmNameToHost(std::string_view utf8, std::string* ansi) {
  ansi->clear();
  std::u16string wide;
  // Strict decoding: a malformed byte would otherwise become U+FFFD and then "?".
  const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, 0);
  if (count <= 0) return utf8.empty();
  wide.resize(static_cast<std::size_t>(count));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), count);
  if (GetACP() == CP_UTF8) {
    ansi->assign(utf8);
    return true;
  }
  BOOL usedDefault = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), count, nullptr, 0,
                                       nullptr, &usedDefault);
  if (size <= 0 || usedDefault) return false;
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), count, out.data(), size, nullptr,
                      &usedDefault);
  if (usedDefault) return false;
  *ansi = std::move(out);
  return true;
}

std::string QfmNameFromHost(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int count =
      MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (count <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(count), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), count);
  return pgr::sys::Utf16ToUtf8String(wide);
}
