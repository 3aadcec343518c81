#include "platform/sys/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"

namespace fs = std::filesystem;

namespace {

// ---- Text helpers -------------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

bool NameEquals(std::string_view a, std::string_view b) {
  return pgr::sys::WinCompareNoCaseUtf8(a.data(), a.size(), b.data(), b.size()) == 0;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  return pgr::sys::Utf8ToUtf16String(text);
}

// A wide argument as UTF-8; null stays null.
class NarrowArg {
 public:
  explicit NarrowArg(const WCHAR* text) : null_(text == nullptr) {
    if (text) {
      size_t n = 0;
      while (text[n]) ++n;
      text_ = pgr::sys::Utf16ToUtf8String({text, n});
    }
  }
  const char* get() const { return null_ ? nullptr : text_.c_str(); }

 private:
  bool null_;
  std::string text_;
};

// ---- The file -------------------------------------------------------------------------------

enum class LineKind { kBlank, kComment, kSection, kKey };

struct Line {
  std::string text;  // as in the file, without the line end
  std::string eol;   // "\r\n", "\n", or "" for a last line without one
  LineKind kind = LineKind::kBlank;
  std::string name;
  std::string value;
  bool hasValue = false;  // a key line without '=' lists as a key but reads as missing
};

enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le };

struct IniFile {
  Encoding encoding = Encoding::kUtf8;
  std::string newline = "\n";
  std::vector<Line> lines;
};

void ParseLine(Line& line) {
  std::string_view t = Trim(line.text);
  line.name.clear();
  line.value.clear();
  line.hasValue = false;
  if (t.empty()) {
    line.kind = LineKind::kBlank;
  } else if (t.front() == ';') {
    line.kind = LineKind::kComment;
  } else if (t.front() == '[') {
    line.kind = LineKind::kSection;
    std::string_view inner = t.substr(1);
    size_t close = inner.find(']');
    line.name = Trim(inner.substr(0, close));
  } else {
    line.kind = LineKind::kKey;
    size_t eq = t.find('=');
    line.name = Trim(t.substr(0, eq));
    if (eq != std::string_view::npos) {
      line.value = Unquote(Trim(t.substr(eq + 1)));
      line.hasValue = true;
    }
  }
}

void SplitLines(std::string_view data, IniFile& file) {
  bool sawNewline = false;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    Line line;
    if (nl == std::string_view::npos) {
      line.text = data.substr(pos);
      pos = data.size();
    } else {
      std::string_view piece = data.substr(pos, nl - pos);
      if (!piece.empty() && piece.back() == '\r') {
        piece.remove_suffix(1);
        line.eol = "\r\n";
      } else {
        line.eol = "\n";
      }
      line.text = piece;
      pos = nl + 1;
      if (!sawNewline) {
        file.newline = line.eol;
        sawNewline = true;
      }
    }
    ParseLine(line);
    file.lines.push_back(std::move(line));
  }
}

enum class Load { kOk, kMissing, kFailed };

// Reads the file afresh: other processes may change it at any time.
Load LoadFile(const std::string& path, IniFile& file) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    SetLastErrorFromErrno(err);
    return (err == ENOENT || err == ENOTDIR) ? Load::kMissing : Load::kFailed;
  }
  std::string data;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      // A folder in the file's place reads as no file at all.
      SetLastErrorFromErrno(err);
      return err == EISDIR ? Load::kMissing : Load::kFailed;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);

  std::string_view view(data);
  if (view.size() >= 3 && std::memcmp(view.data(), "\xEF\xBB\xBF", 3) == 0) {
    file.encoding = Encoding::kUtf8Bom;
    view.remove_prefix(3);
    SplitLines(view, file);
  } else if (view.size() >= 2 && static_cast<unsigned char>(view[0]) == 0xFF &&
             static_cast<unsigned char>(view[1]) == 0xFE) {
    file.encoding = Encoding::kUtf16Le;
    std::u16string units((view.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(view[2 + 2 * i]) |
                                       (static_cast<unsigned char>(view[3 + 2 * i]) << 8));
    }
    SplitLines(pgr::sys::Utf16ToUtf8String(units), file);
  } else {
    SplitLines(view, file);
  }
  return Load::kOk;
}

std::string Serialize(const IniFile& file) {
  std::string text;
  for (const Line& line : file.lines) {
    text += line.text;
    text += line.eol;
  }
  if (file.encoding == Encoding::kUtf8Bom) return "\xEF\xBB\xBF" + text;
  if (file.encoding == Encoding::kUtf8) return text;
  std::u16string units = Utf8ToUtf16(text);
  std::string bytes = "\xFF\xFE";
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// A bare name lies in the configuration folder, the stand-in for the Windows folder.
std::string ResolvePath(const char* fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  if (std::strchr(fileName, '/')) return fileName;
  fs::path folder = pgr::sys::ProductFolder(pgr::sys::Folder::Config);
  if (folder.empty()) return {};
  return (folder / fileName).string();
}

const Line* FindKey(const IniFile& file, std::string_view section, std::string_view key) {
  bool inSection = false;
  for (const Line& line : file.lines) {
    if (line.kind == LineKind::kSection) {
      inSection = NameEquals(line.name, section);
    } else if (inSection && line.kind == LineKind::kKey && NameEquals(line.name, key)) {
      return &line;
    }
  }
  return nullptr;
}

void AddUnique(std::vector<std::string>& names, const std::string& name) {
  for (const std::string& known : names) {
    if (NameEquals(known, name)) return;
  }
  names.push_back(name);
}

// ---- Reading ----------------------------------------------------------------------------------

struct ReadResult {
  bool isList = false;
  bool found = false;  // a value: the key exists with '='
  std::string value;
  std::vector<std::string> names;
};

ReadResult ReadProfile(const char* sectionArg, const char* keyArg, const char* defaultText,
                       const char* fileName) {
  ReadResult result;
  const std::string_view section = sectionArg ? Trim(sectionArg) : std::string_view{};
  const std::string_view key = keyArg ? Trim(keyArg) : std::string_view{};
  IniFile file;
  const std::string path = ResolvePath(fileName);
  const bool loaded = !path.empty() && LoadFile(path, file) == Load::kOk;

  if (!sectionArg || !keyArg) {
    // Lists of a missing file or section are empty; the default is not used.
    result.isList = true;
    if (!loaded) return result;
    bool inSection = false;
    for (const Line& line : file.lines) {
      if (line.kind == LineKind::kSection) {
        if (!sectionArg) AddUnique(result.names, line.name);
        else inSection = NameEquals(line.name, section);
      } else if (sectionArg && inSection && line.kind == LineKind::kKey) {
        AddUnique(result.names, line.name);
      }
    }
    return result;
  }

  const Line* line = loaded ? FindKey(file, section, key) : nullptr;
  if (line && line->hasValue) {
    result.found = true;
    result.value = line->value;
  } else {
    result.value = defaultText ? defaultText : "";
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  return result;
}

template <typename Unit>
DWORD CopyValue(const std::basic_string<Unit>& text, Unit* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  if (text.size() >= size) {
    std::copy(text.begin(), text.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
    return size - 1;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// Names one after the other, each terminated, and a second terminator at the end.
template <typename Unit>
DWORD CopyList(const std::vector<std::basic_string<Unit>>& names, Unit* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::basic_string<Unit> joined;
  for (const auto& name : names) {
    joined += name;
    joined.push_back(0);
  }
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  if (joined.size() + 1 > size) {
    std::copy(joined.begin(), joined.begin() + (size - 2), buffer);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
  }
  std::copy(joined.begin(), joined.end(), buffer);
  buffer[joined.size()] = 0;
  if (joined.empty()) buffer[1] = 0;
  return static_cast<DWORD>(joined.size());
}

UINT ParseLeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  UINT value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    value = value * 10 + static_cast<UINT>(text[i++] - '0');
  return negative ? 0u - value : value;
}

// ---- Writing ---------------------------------------------------------------------------------

std::mutex g_writeLock;

mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes beside the file and renames over it, so that a reader sees either the old or the
// new file, never a half-written one.
bool ReplaceFile(const std::string& path, const std::string& data) {
  fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat folderStat {};
  if (stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat old {};
  if (stat(path.c_str(), &old) == 0) {
    fchmod(fd, old.st_mode & 07777);
    // Keeps the owner when an administrator edits someone's file; refused otherwise,
    // which is fine.
    const int ignored = fchown(fd, old.st_uid, old.st_gid);
    (void)ignored;
  } else {
    fchmod(fd, 0666 & ~CurrentUmask());
  }
  if (!WriteAll(fd, data) || fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    unlink(temp.c_str());
    SetLastErrorFromErrno(err);
    return false;
  }
  close(fd);
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    SetLastErrorFromErrno(err);
    return false;
  }
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    fsync(folderFd);
    close(folderFd);
  }
  return true;
}

Line MakeLine(std::string text, const std::string& eol) {
  Line line;
  line.text = std::move(text);
  line.eol = eol;
  ParseLine(line);
  return line;
}

// Changes the lines; false when nothing changed. A null key deletes the section, a null
// value the key.
bool Modify(IniFile& file, std::string_view section, std::optional<std::string_view> key,
            const char* value) {
  std::vector<Line>& lines = file.lines;
  if (!key) {
    bool changed = false;
    for (size_t i = 0; i < lines.size();) {
      if (lines[i].kind == LineKind::kSection && NameEquals(lines[i].name, section)) {
        size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != LineKind::kSection) ++end;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
                    lines.begin() + static_cast<std::ptrdiff_t>(end));
        changed = true;
      } else {
        ++i;
      }
    }
    return changed;
  }

  if (!value) {
    bool changed = false;
    bool inSection = false;
    for (size_t i = 0; i < lines.size();) {
      if (lines[i].kind == LineKind::kSection) inSection = NameEquals(lines[i].name, section);
      if (inSection && lines[i].kind == LineKind::kKey && NameEquals(lines[i].name, *key)) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
      } else {
        ++i;
      }
    }
    return changed;
  }

  // The first occurrence is the one readers see: replace it, keeping its spelling.
  bool inSection = false;
  size_t firstSection = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    Line& line = lines[i];
    if (line.kind == LineKind::kSection) {
      inSection = NameEquals(line.name, section);
      if (inSection && firstSection == lines.size()) firstSection = i;
    } else if (inSection && line.kind == LineKind::kKey && NameEquals(line.name, *key)) {
      std::string text = line.name + "=" + value;
      if (text == line.text) return false;
      std::string eol = line.eol;
      line = MakeLine(std::move(text), eol);
      return true;
    }
  }

  const std::string& nl = file.newline;
  if (firstSection < lines.size()) {
    // After the section's last non-blank line, so blank lines between sections stay.
    size_t last = firstSection;
    for (size_t i = firstSection + 1; i < lines.size() && lines[i].kind != LineKind::kSection;
         ++i) {
      if (lines[i].kind != LineKind::kBlank) last = i;
    }
    if (lines[last].eol.empty()) lines[last].eol = nl;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1),
                 MakeLine(std::string(*key) + "=" + value, nl));
    return true;
  }

  if (!lines.empty()) {
    if (lines.back().eol.empty()) lines.back().eol = nl;
    if (lines.back().kind != LineKind::kBlank) lines.push_back(MakeLine("", nl));
  }
  lines.push_back(MakeLine("[" + std::string(section) + "]", nl));
  lines.push_back(MakeLine(std::string(*key) + "=" + value, nl));
  return true;
}

bool HasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

BOOL WriteProfile(const char* section, const char* key, const char* value,
                  const char* fileName) {
  // All null asks the system to flush its cache; there is none, and the system answers
  // FALSE to that call.
  if (!section && !key && !value) return FALSE;
  if (!section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Names are matched without their blanks, as in the file.
  const std::string_view sectionName = Trim(section);
  std::optional<std::string_view> keyName;
  if (key) keyName = Trim(key);
  // Text that would not read back as written (a line break starts a new entry, '=' ends
  // a key name, ']' a section name, a leading ';' or '[' makes a key line a comment or a
  // section) is refused rather than written.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      sectionName.find(']') != std::string_view::npos ||
      (keyName && (keyName->find('=') != std::string_view::npos ||
                   (!keyName->empty() && (keyName->front() == ';' || keyName->front() == '['))))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = ResolvePath(fileName);
  if (path.empty()) return FALSE;
  // Through a link the file it points at is replaced, not the link.
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) path = resolved.string();
  }

  std::lock_guard<std::mutex> guard(g_writeLock);
  IniFile file;
  switch (LoadFile(path, file)) {
    case Load::kOk:
      break;
    case Load::kMissing:
      if (!key || !value) return TRUE;  // nothing to delete
      break;
    case Load::kFailed:
      return FALSE;
  }
  if (!Modify(file, sectionName, keyName, value)) return TRUE;
  return ReplaceFile(path, Serialize(file)) ? TRUE : FALSE;
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultText,
                               char* buffer, DWORD size, const char* fileName) {
  ReadResult result = ReadProfile(section, key, defaultText, fileName);
  if (result.isList) return CopyList(result.names, buffer, size);
  return CopyValue(result.value, buffer, size);
}

DWORD GetPrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* defaultText,
                               WCHAR* buffer, DWORD size, const WCHAR* fileName) {
  NarrowArg s(section), k(key), d(defaultText), f(fileName);
  ReadResult result = ReadProfile(s.get(), k.get(), d.get(), f.get());
  if (result.isList) {
    std::vector<std::u16string> names;
    names.reserve(result.names.size());
    for (const std::string& name : result.names) names.push_back(Utf8ToUtf16(name));
    return CopyList(names, buffer, size);
  }
  return CopyValue(Utf8ToUtf16(result.value), buffer, size);
}

UINT GetPrivateProfileIntA(const char* section, const char* key, INT defaultValue,
                           const char* fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  ReadResult result = ReadProfile(section, key, nullptr, fileName);
  return result.found ? ParseLeadingInt(result.value) : static_cast<UINT>(defaultValue);
}

UINT GetPrivateProfileIntW(const WCHAR* section, const WCHAR* key, INT defaultValue,
                           const WCHAR* fileName) {
  NarrowArg s(section), k(key), f(fileName);
  return GetPrivateProfileIntA(s.get(), k.get(), defaultValue, f.get());
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName) {
  return WriteProfile(section, key, value, fileName);
}

BOOL WritePrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* value,
                                const WCHAR* fileName) {
  NarrowArg s(section), k(key), v(value), f(fileName);
  return WriteProfile(s.get(), k.get(), v.get(), f.get());
}
