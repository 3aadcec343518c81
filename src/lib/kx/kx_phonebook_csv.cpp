#include "lib/kx/kx_phonebook_csv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "lib/kx/kx_dpapi_text.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/kx/kx_xml_file.h"
#include "platform/sys/codepage.h"

namespace fs = std::filesystem;

const char kKxCsvHeader[] =
    "FolderPath,HostName,CommunicationProfile,Description,Comment,Username,Password,Domain,"
    "UseCurrentLogonCredentials,RemoteDesktopWindow,UseRemoteDesktopWindowStartupPosition,"
    "RemoteDesktopWindowStartupPosition,SkinMode,SkinName,ShowSkinTransparency,"
    "RecordRemoteDesktopSession,LockHostKeyboardAndMouse,BlankHostDisplay,"
    "SuspendOtherGuestsFromConnection,RemoteDesktopWindowFit,PictureQuality,"
    "PictureProgressiveQuality,HostMonitorSelection,HostMonitorNumber,MonitorScreenArea,"
    "KeyboardInput,UseGuestKeyboardLayout,MouseInput,DisplayHostMouseMovements";

namespace {

enum Column : std::size_t {
  kFolderPath, kHostName, kCommunicationProfile, kDescription, kComment, kUsername,
  kPasswordColumn, kDomainColumn, kUseCurrentLogonCredentials, kRemoteDesktopWindow,
  kUseStartupPosition, kStartupPosition, kSkinMode, kSkinName, kShowSkinTransparency,
  kRecordRemoteDesktopSession, kLockHostKeyboardAndMouse, kBlankHostDisplay,
  kSuspendOtherGuests, kRemoteDesktopWindowFit, kPictureQuality, kPictureProgressiveQuality,
  kHostMonitorSelection, kHostMonitorNumber, kMonitorScreenArea, kKeyboardInput,
  kUseGuestKeyboardLayoutColumn, kMouseInput, kDisplayHostMouseMovementsColumn
};

std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool EqualsNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string U8(const KxString& text) { return text.GetUtf8() ? text.GetUtf8() : ""; }
KxString K(const std::string& text) { return KxString(text.c_str(), true); }

std::size_t LineOf(const std::string& text, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

// The offset of the first byte that breaks UTF-8 (overlong forms, surrogates and values
// above U+10FFFF included), or npos.
std::size_t FirstInvalidUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return i;
    }
    if (i + length > n) return i;
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return i;
    }
    i += length;
  }
  return std::string::npos;
}

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = Format("Unable to open CSV file: %s", path.c_str());
    return false;
  }
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    error = "Unable to determine CSV file size";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(info.st_size));
  const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
  const bool ok = got == bytes.size() && !std::ferror(file);
  std::fclose(file);
  if (!ok) error = "Unable to read CSV file";
  return ok;
}

bool WriteAll(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

bool IsInside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

const char* KxCsvColumnName(std::size_t index) {
  static const char* names[kKxCsvColumns] = {};
  static const bool filled = [] {
    static std::string header = kKxCsvHeader;
    std::size_t column = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= header.size() && column < kKxCsvColumns; ++i) {
      if (i == header.size() || header[i] == ',') {
        header[i] = '\0';
        names[column++] = header.c_str() + start;
        start = i + 1;
      }
    }
    return true;
  }();
  (void)filled;
  return index < kKxCsvColumns ? names[index] : "";
}

// ---------------------------------------------------------------------------------------
// Fields

std::string QuoteCsvField(const std::string& text) {
  bool quote = !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '"' || c == ',') {
      quote = true;
      break;
    }
  }
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string JoinCsvFields(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += QuoteCsvField(fields[i]);
  }
  return line;
}

bool KxDecodeCsvBytes(const std::string& bytes, std::string& text, std::string& error) {
  text.clear();
  if (bytes.empty()) return true;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string wide;
    wide.reserve((bytes.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    std::size_t lines = 1;
    for (char16_t c : wide) lines += c == u'\n';
    if (bytes.size() % 2 != 0) {
      error = Format("Unable to decode CSV file: the UTF-16 text ends in half a character on line %zu",
                     lines);
      return false;
    }
    if (!pgr::sys::Utf16ToUtf8String(wide, &text)) {
      // Find the line of the unpaired surrogate.
      std::size_t line = 1;
      for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        if (c == u'\n') ++line;
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        if (low || (high && (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF))) {
          break;
        }
        if (high) ++i;
      }
      error = Format("Unable to decode CSV file: line %zu is not valid UTF-16", line);
      return false;
    }
    return true;
  }
  const bool marked = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                      static_cast<unsigned char>(bytes[1]) == 0xBB &&
                      static_cast<unsigned char>(bytes[2]) == 0xBF;
  const std::string body = marked ? bytes.substr(3) : bytes;
  const std::size_t bad = FirstInvalidUtf8(body);
  if (bad == std::string::npos) {
    text = body;
    return true;
  }
  if (marked) {
    // The mark says UTF-8: reading the rest in another code page would only garble it.
    error = Format("Unable to decode CSV file: line %zu is not valid UTF-8", LineOf(body, bad));
    return false;
  }
  const UINT codePage = GetACP();
  const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, body.data(),
                                        static_cast<int>(body.size()), nullptr, 0);
  std::u16string wide(units > 0 ? static_cast<std::size_t>(units) : 0, u'\0');
  if (units <= 0 ||
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, body.data(), static_cast<int>(body.size()),
                          reinterpret_cast<WCHAR*>(wide.data()), units) != units ||
      !pgr::sys::Utf16ToUtf8String(wide, &text)) {
    text.clear();
    error = Format(
        "Unable to decode CSV file: line %zu is neither UTF-8 nor text of code page %u",
        LineOf(body, bad), static_cast<unsigned>(codePage));
    return false;
  }
  return true;
}

bool ParseCsvText(const std::string& text, std::vector<KxCsvRow>& rows, std::string& error) {
  rows.clear();
  error.clear();
  std::size_t line = 1;
  KxCsvRow row;
  std::string field;
  bool quoted = false;      // the field was quoted
  bool inQuotes = false;
  bool afterQuotes = false; // past the closing quote
  bool rowStarted = false;

  const auto endField = [&] {
    row.fields.push_back(field);
    row.quoted.push_back(quoted ? 1 : 0);
    field.clear();
    quoted = inQuotes = afterQuotes = false;
  };
  const auto endRow = [&](bool terminated) {
    endField();
    bool empty = true;
    for (std::size_t i = 0; i < row.fields.size() && empty; ++i) {
      for (char c : row.fields[i]) {
        if (!IsBlank(c)) {
          empty = false;
          break;
        }
      }
    }
    if (!empty) {
      row.terminated = terminated;
      rows.push_back(std::move(row));
    }
    const std::size_t columns = row.fields.size();
    row = KxCsvRow();
    row.fields.reserve(columns);
    row.quoted.reserve(columns);
    rowStarted = false;
  };

  // The characters that end a run of plain text, outside quotes and inside them.
  static const auto kTables = [] {
    struct Tables {
      bool outside[256] = {};
      bool inside[256] = {};
    } t;
    for (unsigned char c : {',', '\r', '\n', '"', '\0'}) t.outside[c] = true;
    for (unsigned char c : {'\r', '\n', '"', '\0'}) t.inside[c] = true;
    return t;
  }();
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (rowStarted && !afterQuotes) {
      // A run of plain characters goes into the field at once.
      const bool* stops = inQuotes ? kTables.inside : kTables.outside;
      std::size_t end = i;
      while (end < size && !stops[static_cast<unsigned char>(text[end])]) ++end;
      if (end > i) {
        field.append(text, i, end - i);
        i = end - 1;
        continue;
      }
    }
    const char c = text[i];
    if (c == '\0') {
      error = Format("Line %zu: NUL character in the text", line);
      rows.clear();
      return false;
    }
    if (!rowStarted) {
      row.line = line;
      rowStarted = true;
    }
    if (inQuotes) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          inQuotes = false;
          afterQuotes = true;
        }
      } else if (c == '\r' || c == '\n') {
        error = Format("Line %zu: quoted fields cannot contain line breaks", line);
        rows.clear();
        return false;
      } else {
        field += c;
      }
      continue;
    }
    if (c == ',') {
      endField();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endRow(true);
      ++line;
    } else if (c == '"' && !afterQuotes) {
      if (!Trim(field).empty()) {
        error = Format("Line %zu: quote found after unquoted text", line);
        rows.clear();
        return false;
      }
      field.clear();
      quoted = true;
      inQuotes = true;
    } else if (c == '"') {
      error = Format("Line %zu: quote found after unquoted text", line);
      rows.clear();
      return false;
    } else if (afterQuotes && IsBlank(c)) {
      // White space between the closing quote and the separator is layout, not text.
    } else {
      field += c;
    }
  }
  if (inQuotes) {
    error = Format("Line %zu: unterminated quoted field", line);
    rows.clear();
    return false;
  }
  if (rowStarted) endRow(false);
  return true;
}

bool ParseCsvInteger(const std::string& text, std::int32_t minimum, std::int32_t maximum,
                     std::int32_t& value, std::string& error) {
  if (text.empty()) {
    error = "value is empty";
    return false;
  }
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) {
    error = "expected an integer";
    return false;
  }
  std::int64_t number = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      error = "expected an integer";
      return false;
    }
    number = number * 10 + (text[i] - '0');
    if (number > static_cast<std::int64_t>(INT32_MAX) + 1) {
      error = "expected an integer";
      return false;
    }
  }
  if (negative) number = -number;
  if (number < INT32_MIN || number > INT32_MAX) {
    error = "expected an integer";
    return false;
  }
  if (number < minimum || number > maximum) {
    error = Format("value must be between %d and %d", minimum, maximum);
    return false;
  }
  value = static_cast<std::int32_t>(number);
  return true;
}

bool ParseCsvFlag(const std::string& text, bool& flag, std::string& error) {
  std::int32_t value = 0;
  if (!ParseCsvInteger(text, 0, 1, value, error)) return false;
  flag = value != 0;
  return true;
}

bool ParseCsvRectangle(const std::string& text, std::int32_t& x, std::int32_t& y,
                       std::int32_t& width, std::int32_t& height, std::string& error) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 4) {
    error = "expected X:Y:Width:Height";
    return false;
  }
  return ParseCsvInteger(parts[0], INT32_MIN, INT32_MAX, x, error) &&
         ParseCsvInteger(parts[1], INT32_MIN, INT32_MAX, y, error) &&
         ParseCsvInteger(parts[2], 1, INT32_MAX, width, error) &&
         ParseCsvInteger(parts[3], 1, INT32_MAX, height, error);
}

// ---------------------------------------------------------------------------------------
// Files

std::string NormalizePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  fs::path full = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) return path;
  std::string text = full.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

namespace {

bool HasRzpExtension(const fs::path& path) {
  return EqualsNoCase(path.extension().string(), ".rzp");
}

bool ListFolder(const fs::path& folder, bool includeSubfolders, std::vector<std::string>& files,
                std::string& error) {
  std::error_code code;
  fs::directory_iterator it(folder, code);
  if (code) {
    if (code == std::errc::no_such_file_or_directory) return true;
    error = Format("Unable to enumerate folder %s (error %d)", folder.c_str(), code.value());
    return false;
  }
  for (const fs::directory_iterator end; it != end; it.increment(code)) {
    if (code) break;
    const fs::directory_entry& item = *it;
    std::error_code kind;
    if (item.is_symlink(kind)) {
      // A link to a folder is not followed, as a reparse point is not; a link to an entry
      // file is listed like the file.
      if (item.is_regular_file(kind) && HasRzpExtension(item.path())) {
        files.push_back(item.path().string());
      }
      continue;
    }
    if (item.is_directory(kind)) {
      if (includeSubfolders && !ListFolder(item.path(), true, files, error)) return false;
    } else if (item.is_regular_file(kind) && HasRzpExtension(item.path())) {
      files.push_back(item.path().string());
    }
  }
  if (code) {
    error = Format("Unable to enumerate folder %s (error %d)", folder.c_str(), code.value());
    return false;
  }
  return true;
}

}  // namespace

bool CollectPhonebookFiles(const std::string& source, bool includeSubfolders,
                           std::vector<std::string>& files, std::string& error) {
  std::error_code code;
  const fs::file_status status = fs::status(source, code);
  if (code || !fs::exists(status)) {
    error = Format("Source path does not exist: %s", source.c_str());
    return false;
  }
  const std::string normalized = NormalizePath(source);
  if (fs::is_directory(status)) return ListFolder(normalized, includeSubfolders, files, error);
  if (!HasRzpExtension(source)) {
    error = Format("Source file is not a .rzp phonebook record: %s", source.c_str());
    return false;
  }
  files.push_back(normalized);
  return true;
}

std::string KxPhonebookFileStem(const std::string& text) {
  std::string stem;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) continue;
    if (std::strchr("/\\:*?\"<>|", static_cast<char>(c))) continue;
    stem += static_cast<char>(c);
  }
  // Leading dots would hide the file or name "." and ".."; trailing ones and blanks are
  // dropped by Windows when the file travels there.
  std::size_t begin = 0;
  while (begin < stem.size() && (stem[begin] == '.' || IsBlank(stem[begin]))) ++begin;
  std::size_t end = stem.size();
  while (end > begin && (stem[end - 1] == '.' || IsBlank(stem[end - 1]))) --end;
  stem = stem.substr(begin, end - begin);
  if (stem.size() > 120) {
    std::size_t cut = 120;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem.empty() ? "Entry" : stem;
}

// ---------------------------------------------------------------------------------------
// Export

bool PhonebookEntryCsvFields(const std::string& entryPath, const std::string& phonebookRoot,
                             KxCsvPasswords passwords, std::vector<std::string>& fields,
                             std::string& message) {
  fields.assign(kKxCsvColumns, std::string());
  PhonebookEntry entry(K(entryPath), false);
  if (!entry.IsLoaded()) {
    message = "Unable to read connection properties";
    return false;
  }
  const fs::path folder = fs::path(NormalizePath(entryPath)).parent_path();
  std::string folderText = folder.string();
  if (!phonebookRoot.empty()) {
    const fs::path root = NormalizePath(phonebookRoot);
    if (IsInside(folder, root)) {
      // The format's separator, whichever system wrote the file; the import takes both.
      folderText.clear();
      for (const fs::path& part : folder.lexically_relative(root)) {
        if (part == ".") continue;
        if (!folderText.empty()) folderText += '\\';
        folderText += part.string();
      }
    }
  }
  fields[kFolderPath] = folderText;
  fields[kHostName] = U8(entry.GetAddress());
  fields[kCommunicationProfile] = U8(entry.GetProfileName());
  fields[kDescription] = U8(entry.GetDescription());
  fields[kComment] = U8(entry.GetComment());

  KxString user, domain;
  KxPasswordString password;
  bool useCurrent = false;
  if (!entry.GetLogin(user, password, domain, useCurrent)) {
    message = "Unable to read login credentials";
    return false;
  }
  if (entry.IsPasswordHashed()) {
    message = "The stored password is hashed and cannot be exported";
    return false;
  }
  fields[kUsername] = U8(user);
  fields[kDomainColumn] = U8(domain);
  fields[kUseCurrentLogonCredentials] = useCurrent ? "1" : "0";
  if (passwords == KxCsvPasswords::kClear && !password.IsEmpty()) {
    std::u16string plain(reinterpret_cast<const char16_t*>(password.GetWide()));
    pgr::sys::Utf16ToUtf8String(plain, &fields[kPasswordColumn]);
    SecureEmptyCString(plain);
  } else if (passwords == KxCsvPasswords::kProtected && !password.IsEmpty()) {
    std::u16string plain(reinterpret_cast<const char16_t*>(password.GetWide()));
    std::u16string wrapped;
    std::u16string error;
    const bool ok = ProtectPasswordText(plain, wrapped, error);
    SecureEmptyCString(plain);
    if (!ok) {
      pgr::sys::Utf16ToUtf8String(error, &message);
      return false;
    }
    pgr::sys::Utf16ToUtf8String(wrapped, &fields[kPasswordColumn]);
  }

  switch (entry.GetWindowStyle()) {
    case kKxPbStyleWindow: fields[kRemoteDesktopWindow] = "0"; break;
    case kKxPbStyleFull: fields[kRemoteDesktopWindow] = "1"; break;
    case kKxPbStyleMaximized: fields[kRemoteDesktopWindow] = "2"; break;
    case kKxPbStyleMinimized: fields[kRemoteDesktopWindow] = "3"; break;
    default: fields[kRemoteDesktopWindow] = "0"; break;
  }
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  const bool hasStartupRect = entry.GetStartupRect(x, y, width, height);
  // A rectangle that is switched off is not the entry's: it writes none.
  if (!hasStartupRect) x = y = width = height = 0;
  fields[kUseStartupPosition] = hasStartupRect ? "1" : "0";
  fields[kStartupPosition] = Format("%d:%d:%u:%u", x, y, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
  const std::int32_t skin = entry.GetSkinMethod();
  fields[kSkinMode] = skin == 1 ? "0" : skin == 0 ? "1" : "2";
  fields[kSkinName] = U8(entry.GetSkinModelId());
  const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  fields[kShowSkinTransparency] = flag(entry.GetSkinShowTransparent());
  fields[kRecordRemoteDesktopSession] = flag(entry.GetRecordSession());
  fields[kLockHostKeyboardAndMouse] = flag(entry.GetKeyboardLocked());
  fields[kBlankHostDisplay] = flag(entry.GetScreenBlanked());
  fields[kSuspendOtherGuests] = flag(entry.GetSuspendConnection());
  fields[kRemoteDesktopWindowFit] = std::to_string(entry.GetFitMode());
  fields[kPictureQuality] = std::to_string(entry.GetPictureQualityLevel());
  fields[kPictureProgressiveQuality] = flag(entry.GetPictureProgressive());

  std::uint16_t method = 0;
  std::int32_t monitor = 0, left = 0, top = 0, areaWidth = 0, areaHeight = 0;
  if (!entry.GetRemoteControlArea(method, monitor, left, top, areaWidth, areaHeight)) {
    message = "Unable to read Host monitor selection";
    return false;
  }
  const int selection = method == 1 ? 3 : method == 2 ? (monitor != 0 ? 2 : 1) : 0;
  fields[kHostMonitorSelection] = std::to_string(selection);
  if (selection == 2) fields[kHostMonitorNumber] = std::to_string(monitor);
  if (selection == 3) {
    fields[kMonitorScreenArea] = Format("%d:%d:%u:%u", left, top, static_cast<unsigned>(areaWidth),
                                        static_cast<unsigned>(areaHeight));
  }
  const std::int32_t keyboard = entry.GetKeyboardMode();
  fields[kKeyboardInput] = keyboard == 1 ? "0" : keyboard == 0 ? "1" : "2";
  fields[kUseGuestKeyboardLayoutColumn] = flag(entry.GetUseGuestKeyboardLayout());
  const std::int32_t mouse = entry.GetMouseMode();
  fields[kMouseInput] = mouse == 1 ? "0" : mouse == 0 ? "1" : "2";
  fields[kDisplayHostMouseMovementsColumn] = flag(entry.GetDisplayHostMouseMovements());
  return true;
}

bool PhonebookEntryCsvRow(const std::string& entryPath, const std::string& rootFolder,
                          bool protectPasswords, std::string& row, std::string& error) {
  row.clear();
  std::vector<std::string> fields;
  const bool built = PhonebookEntryCsvFields(
      entryPath, rootFolder, protectPasswords ? KxCsvPasswords::kProtected : KxCsvPasswords::kClear,
      fields, error);
  if (built) row = JoinCsvFields(fields);
  // The clear password's copy goes before the fields are released.
  SecureEmptyString(fields[kPasswordColumn]);
  return built;
}

KxPhonebookExportResult ExportPhonebookCsv(const std::string& source,
                                           const std::string& phonebookRoot,
                                           const std::string& csvPath, bool includeSubfolders,
                                           bool exportPasswords) {
  return ExportPhonebookCsv(
      source, phonebookRoot, csvPath, includeSubfolders,
      exportPasswords ? KxCsvPasswords::kProtected : KxCsvPasswords::kLeftOut);
}

KxPhonebookExportResult ExportPhonebookCsv(const std::string& source,
                                           const std::string& phonebookRoot,
                                           const std::string& csvPath, bool includeSubfolders,
                                           KxCsvPasswords passwords) {
  KxPhonebookExportResult result;
  std::vector<std::string> files;
  std::string error;
  if (!CollectPhonebookFiles(source, includeSubfolders, files, error)) {
    result.failed = 1;
    result.errors.push_back({source, error});
    return result;
  }
  // The CSV replaces an older one only once it is whole.
  std::string temporary;
  std::string target;
  std::FILE* file = KxXmlCreateReplacement(csvPath.c_str(), &temporary, &target);
  if (!file) {
    result.failed = files.size();
    result.errors.push_back({csvPath, Format("Unable to create CSV file: %s", csvPath.c_str())});
    return result;
  }
  // Clear passwords are for the owner's eyes only, before the first byte is written.
  if (passwords == KxCsvPasswords::kClear && fchmod(fileno(file), 0600) != 0) {
    std::fclose(file);
    unlink(temporary.c_str());
    result.failed = files.size();
    result.errors.push_back({csvPath, Format("Unable to create CSV file: %s", csvPath.c_str())});
    return result;
  }
  if (!WriteAll(file, "\xEF\xBB\xBF") || !WriteAll(file, std::string(kKxCsvHeader) + "\r\n")) {
    std::fclose(file);
    unlink(temporary.c_str());
    result.failed = files.size();
    result.errors.push_back({csvPath, "Unable to write the CSV file"});
    return result;
  }
  bool writeFailed = false;
  for (const std::string& path : files) {
    if (writeFailed) {
      ++result.failed;
      result.errors.push_back({path, "Not exported because writing the CSV file failed"});
      continue;
    }
    std::vector<std::string> fields;
    std::string message;
    if (!PhonebookEntryCsvFields(path, phonebookRoot, passwords, fields, message)) {
      ++result.failed;
      result.errors.push_back({path, message});
      continue;
    }
    std::string line = JoinCsvFields(fields) + "\r\n";
    SecureEmptyString(fields[kPasswordColumn]);
    const bool written = WriteAll(file, line);
    SecureEmptyString(line);
    if (!written) {
      writeFailed = true;
      ++result.failed;
      result.errors.push_back({path, "Unable to write to the CSV file"});
      continue;
    }
    ++result.exported;
  }
  const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed || !KxXmlCommitReplacement(temporary, target)) {
    unlink(temporary.c_str());
    result.errors.push_back({csvPath, "Unable to close the CSV file correctly"});
    result.failed += result.exported;
    result.exported = 0;
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Import

namespace {

struct RowFields {
  std::vector<std::string> values;  // trimmed (quoted fields keep their white space)
  bool Present(std::size_t column) const {
    return column < values.size() && !values[column].empty();
  }
  const std::string& operator[](std::size_t column) const {
    static const std::string empty;
    return column < values.size() ? values[column] : empty;
  }
};

// Where a FolderPath puts the entry: the folder below the root, or the root itself when the
// path is absolute or leaves the root (then *outside is set).
bool ResolveFolder(const std::string& asked, const fs::path& root, fs::path& folder,
                   bool& outside, std::string& error) {
  outside = false;
  folder = root;
  if (asked.empty()) return true;
  std::string path = asked;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (path[0] == '/' || drive) {
    outside = true;
    return true;
  }
  fs::path relative;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      outside = true;
      return true;
    }
    for (unsigned char c : part) {
      if (c < 0x20 || c == 0x7F) {
        error = "FolderPath: control characters are not allowed in folder names";
        return false;
      }
    }
    relative /= part;
  }
  if (relative.empty()) return true;
  folder = root / relative;
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) {
    error = Format("FolderPath: unable to create folder %s", folder.c_str());
    return false;
  }
  // A link inside the root may lead out of it.
  const fs::path real = fs::canonical(folder, code);
  if (code || !IsInside(real, root)) {
    folder = root;
    outside = true;
  }
  return true;
}

// Imports one row; false with its message. *note is set for a row imported elsewhere than
// its FolderPath asked.
bool ImportRow(const std::string& templatePath, const KxCsvRow& row, const fs::path& root,
               const KxPhonebookPathResolver& resolver, std::string& message,
               std::string& note) {
  if (row.fields.size() > kKxCsvColumns) {
    message = Format("too many fields; expected at most %zu but found %zu", kKxCsvColumns,
                     row.fields.size());
    return false;
  }
  RowFields f;
  for (std::size_t i = 0; i < row.fields.size(); ++i) {
    f.values.push_back(row.quoted[i] ? row.fields[i] : Trim(row.fields[i]));
    const std::size_t limit =
        (i >= kUsername && i <= kDomainColumn && i != kPasswordColumn) ? kKxCsvMaxLoginField
        : i == kPasswordColumn ? kKxCsvMaxField
                               : kKxCsvMaxField;
    std::size_t characters = 0;
    for (unsigned char c : f.values[i]) characters += (c & 0xC0) != 0x80;
    if (characters > limit) {
      message = Format("%s: value is too long (%zu characters; at most %zu)", KxCsvColumnName(i),
                       characters, limit);
      return false;
    }
  }

  PhonebookEntry entry;
  const DWORD loaded =
      templatePath.empty() ? entry.Load(static_cast<const KxString*>(nullptr), nullptr, false)
                           : entry.Load(templatePath.c_str(), nullptr, false);
  if (!entry.Document() || (!templatePath.empty() && loaded != 0)) {
    message = "Cannot read template connection properties";
    return false;
  }

  std::string error;
  const auto fail = [&](std::size_t column) {
    message = Format("%s: %s", KxCsvColumnName(column), error.c_str());
    return false;
  };
  const auto setFailed = [&](const char* text) {
    message = text;
    return false;
  };

  if (f.Present(kHostName) && !entry.SetAddress(K(f[kHostName]))) {
    return setFailed("HostName: unable to set Host address");
  }
  if (f.Present(kCommunicationProfile) && !entry.SetProfileName(K(f[kCommunicationProfile]))) {
    return setFailed("CommunicationProfile: unable to set value");
  }
  const std::string description = f.Present(kDescription) ? f[kDescription] : f[kHostName];
  if (!description.empty() && !entry.SetDescription(K(description))) {
    return setFailed("Description: unable to set value");
  }
  if (f.Present(kComment) && !entry.SetComment(K(f[kComment]))) {
    return setFailed("Comment: unable to set value");
  }

  if (f.Present(kUsername) || f.Present(kPasswordColumn) || f.Present(kDomainColumn) ||
      f.Present(kUseCurrentLogonCredentials)) {
    KxPasswordString password;
    if (f.Present(kPasswordColumn)) {
      const std::u16string stored = pgr::sys::Utf8ToUtf16String(f[kPasswordColumn]);
      std::u16string plain;
      std::u16string problem;
      if (!UnprotectPasswordText(stored, plain, problem)) {
        pgr::sys::Utf16ToUtf8String(problem, &error);
        return fail(kPasswordColumn);
      }
      password.SetWide(reinterpret_cast<const WCHAR*>(plain.c_str()));
      SecureEmptyCString(plain);
    }
    bool useCurrent = false;
    if (f.Present(kUseCurrentLogonCredentials) &&
        !ParseCsvFlag(f[kUseCurrentLogonCredentials], useCurrent, error)) {
      return fail(kUseCurrentLogonCredentials);
    }
    if (!entry.SetLogin(K(f[kUsername]), password, K(f[kDomainColumn]), useCurrent)) {
      return setFailed("Unable to set login credentials");
    }
  }

  if (f.Present(kRemoteDesktopWindow)) {
    std::int32_t window = 0;
    if (!ParseCsvInteger(f[kRemoteDesktopWindow], 0, 3, window, error)) return fail(kRemoteDesktopWindow);
    static constexpr DWORD kStyles[] = {kKxPbStyleWindow, kKxPbStyleFull, kKxPbStyleMaximized,
                                        kKxPbStyleMinimized};
    if (!entry.SetWindowStyle(kStyles[window])) {
      return setFailed("RemoteDesktopWindow: unable to set value");
    }
  }

  if (f.Present(kUseStartupPosition) || f.Present(kStartupPosition)) {
    bool enabled = false;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    if (f.Present(kUseStartupPosition) && !ParseCsvFlag(f[kUseStartupPosition], enabled, error)) {
      return fail(kUseStartupPosition);
    }
    // An export writes four zeros for an entry without a position: the entry's own
    // rectangle stays, switched off.
    const bool none = !enabled && f[kStartupPosition] == "0:0:0:0";
    if (none) {
      entry.GetStartupRect(x, y, width, height);
    } else if (f.Present(kStartupPosition) &&
               !ParseCsvRectangle(f[kStartupPosition], x, y, width, height, error)) {
      return fail(kStartupPosition);
    }
    if (!entry.SetStartupRect(x, y, width, height, enabled)) {
      return setFailed("Unable to set Remote Desktop startup position");
    }
  }

  if (f.Present(kSkinMode)) {
    std::int32_t mode = 0;
    if (!ParseCsvInteger(f[kSkinMode], 0, 2, mode, error)) return fail(kSkinMode);
    if (!entry.SetSkinMethod(mode == 0 ? 1 : mode == 1 ? 0 : 2)) {
      return setFailed("SkinMode: unable to set value");
    }
  }
  if (f.Present(kSkinName) && !entry.SetSkinModelId(K(f[kSkinName]))) {
    return setFailed("SkinName: unable to set value");
  }

  struct FlagColumn {
    std::size_t column;
    bool (PhonebookEntry::*set)(bool);
  };
  static constexpr FlagColumn kFlags[] = {
      {kShowSkinTransparency, &PhonebookEntry::SetSkinShowTransparent},
      {kRecordRemoteDesktopSession, &PhonebookEntry::SetRecordSession},
      {kLockHostKeyboardAndMouse, &PhonebookEntry::SetKeyboardLocked},
      {kBlankHostDisplay, &PhonebookEntry::SetScreenBlanked},
      {kSuspendOtherGuests, &PhonebookEntry::SetSuspendConnection},
      {kPictureProgressiveQuality, &PhonebookEntry::SetPictureProgressive},
      {kUseGuestKeyboardLayoutColumn, &PhonebookEntry::SetUseGuestKeyboardLayout},
      {kDisplayHostMouseMovementsColumn, &PhonebookEntry::SetDisplayHostMouseMovements},
  };
  for (const FlagColumn& column : kFlags) {
    if (!f.Present(column.column)) continue;
    bool on = false;
    if (!ParseCsvFlag(f[column.column], on, error)) return fail(column.column);
    if (!(entry.*column.set)(on)) {
      message = Format("%s: unable to set value", KxCsvColumnName(column.column));
      return false;
    }
  }

  struct ChoiceColumn {
    std::size_t column;
    std::int32_t maximum;
  };
  static constexpr ChoiceColumn kChoices[] = {
      {kRemoteDesktopWindowFit, 2}, {kPictureQuality, 4}, {kKeyboardInput, 2}, {kMouseInput, 2}};
  for (const ChoiceColumn& column : kChoices) {
    if (!f.Present(column.column)) continue;
    std::int32_t value = 0;
    if (!ParseCsvInteger(f[column.column], 0, column.maximum, value, error)) {
      return fail(column.column);
    }
    bool ok = false;
    switch (column.column) {
      case kRemoteDesktopWindowFit: ok = entry.SetFitMode(value); break;
      case kPictureQuality: ok = entry.SetPictureQualityLevel(value); break;
      case kKeyboardInput: ok = entry.SetKeyboardMode(value == 0 ? 1 : value == 1 ? 0 : 2); break;
      case kMouseInput: ok = entry.SetMouseMode(value == 0 ? 1 : value == 1 ? 0 : 2); break;
    }
    if (!ok) {
      message = Format("%s: unable to set value", KxCsvColumnName(column.column));
      return false;
    }
  }

  if (f.Present(kHostMonitorSelection) || f.Present(kHostMonitorNumber) ||
      f.Present(kMonitorScreenArea)) {
    std::uint16_t method = 0;
    std::int32_t monitor = 0, left = 0, top = 0, width = 0, height = 0;
    entry.GetRemoteControlArea(method, monitor, left, top, width, height);
    std::int32_t selection = method;
    if (f.Present(kHostMonitorSelection) &&
        !ParseCsvInteger(f[kHostMonitorSelection], 0, 3, selection, error)) {
      return fail(kHostMonitorSelection);
    }
    if (f.Present(kHostMonitorNumber) &&
        !ParseCsvInteger(f[kHostMonitorNumber], 0, INT32_MAX, monitor, error)) {
      return fail(kHostMonitorNumber);
    }
    if (f.Present(kMonitorScreenArea) &&
        !ParseCsvRectangle(f[kMonitorScreenArea], left, top, width, height, error)) {
      return fail(kMonitorScreenArea);
    }
    std::int32_t newMethod = selection;
    switch (selection) {
      case 0: newMethod = 0; break;
      case 1: newMethod = 2; monitor = 0; break;
      case 2: newMethod = 2; break;
      case 3: newMethod = 1; break;
    }
    if (!entry.SetRemoteControlArea(newMethod, monitor, left, top, width, height)) {
      return setFailed("Unable to set Host monitor selection");
    }
  }

  fs::path folder;
  bool outside = false;
  if (!ResolveFolder(f[kFolderPath], root, folder, outside, message)) return false;
  if (folder.empty()) {
    message = "FolderPath: unable to combine the relative folder path";
    return false;
  }
  std::string path;
  if (!resolver(folder.string(), description, path, message)) return false;
  // Whatever the resolver answered, nothing is written outside the phonebook folder.
  std::error_code code;
  const fs::path parent = fs::weakly_canonical(fs::path(path).parent_path(), code);
  // Saving through a link writes where it points, which must be inside too.
  fs::path written = path;
  for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(written, code)); ++hop) {
    const fs::path link = fs::read_symlink(written, code);
    if (code) break;
    written = link.is_absolute() ? link : written.parent_path() / link;
  }
  written = fs::weakly_canonical(written, code);
  if (code || !IsInside(parent, root) || !IsInside(written, root) ||
      fs::path(path).filename().empty()) {
    message = Format("Unable to save phonebook record: %s (outside the phonebook folder)",
                     path.c_str());
    return false;
  }
  if (!entry.Save(K(path), false)) {
    message = Format("Unable to save phonebook record: %s", path.c_str());
    return false;
  }
  if (outside) {
    note = Format("FolderPath \"%s\" lies outside the phonebook folder; the entry was saved "
                  "in the phonebook folder as %s",
                  f[kFolderPath].c_str(), path.c_str());
  }
  return true;
}

}  // namespace

KxPhonebookImportResult ImportPhonebookCsvBytes(const std::string& templatePath,
                                                const std::string& bytes,
                                                const std::string& phonebookRoot,
                                                const KxPhonebookPathResolver& resolver) {
  KxPhonebookImportResult result;
  const auto failWhole = [&](const std::string& message) {
    result.failed = 1;
    result.errors.push_back({0, message});
    return result;
  };
  if (!resolver) return failWhole("No phonebook file-path resolver was supplied");
  if (phonebookRoot.empty()) return failWhole("FolderPath: unable to combine the relative folder path");
  std::string text;
  std::string error;
  if (!KxDecodeCsvBytes(bytes, text, error)) return failWhole(error);
  std::vector<KxCsvRow> rows;
  if (!ParseCsvText(text, rows, error)) return failWhole(error);
  KxWipe(text.data(), text.size());

  std::error_code code;
  fs::create_directories(phonebookRoot, code);
  const fs::path root = fs::canonical(phonebookRoot, code);
  if (code) return failWhole(Format("Unable to open the phonebook folder %s", phonebookRoot.c_str()));

  std::size_t first = 0;
  std::size_t headerColumns = 0;
  if (!rows.empty() && rows[0].fields.size() >= 2 &&
      EqualsNoCase(Trim(rows[0].fields[0]), "FolderPath") &&
      EqualsNoCase(Trim(rows[0].fields[1]), "HostName")) {
    headerColumns = rows[0].fields.size();
    first = 1;
  }
  for (std::size_t i = first; i < rows.size(); ++i) {
    const std::size_t counter = i - first + 1;
    const KxCsvRow& row = rows[i];
    std::string message;
    std::string note;
    bool ok;
    if (headerColumns && row.fields.size() != headerColumns && row.fields.size() <= kKxCsvColumns) {
      // Under a header every row has its columns; a short last row is a cut file.
      message = row.terminated
                    ? Format("wrong column count; expected %zu but found %zu", headerColumns,
                             row.fields.size())
                    : Format("the file ends inside this row (%zu of %zu columns); is it cut?",
                             row.fields.size(), headerColumns);
      ok = false;
    } else {
      ok = ImportRow(templatePath, row, root, resolver, message, note);
    }
    if (ok) {
      ++result.imported;
      if (!note.empty()) result.errors.push_back({counter, Format("CSV line %zu: %s", row.line, note.c_str())});
    } else {
      ++result.failed;
      result.errors.push_back({counter, Format("CSV line %zu: %s", row.line, message.c_str())});
    }
  }
  return result;
}

KxPhonebookImportResult ImportPhonebookCsv(const std::string& templatePath,
                                           const std::string& csvPath,
                                           const std::string& phonebookRoot,
                                           const KxPhonebookPathResolver& resolver) {
  if (!resolver) {
    KxPhonebookImportResult result;
    result.failed = 1;
    result.errors.push_back({0, "No phonebook file-path resolver was supplied"});
    return result;
  }
  std::string bytes;
  std::string error;
  if (!ReadFileBytes(csvPath, bytes, error)) {
    KxPhonebookImportResult result;
    result.failed = 1;
    result.errors.push_back({0, error});
    return result;
  }
  return ImportPhonebookCsvBytes(templatePath, bytes, phonebookRoot, resolver);
}
