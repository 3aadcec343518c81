#include "lib/kx/kx_file_names.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "lib/kx/kx_system_internal.h"
#include "lib/kx/kx_text_helpers.h"
#include "platform/sys/error.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_system.h"

using kx_detail::CopyOut;
using kx_detail::EqualsNoCase;
using kx_detail::Format;
using kx_detail::IsSeparator;
using kx_detail::Str;

namespace {

bool IsForbiddenInFileName(WCHAR c) {
  switch (c) {
    case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\':
    case u'|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t MakeValidFileName(const WCHAR* text, std::size_t length, WCHAR* output,
                              std::size_t capacity, WCHAR replacement, bool keepDots) {
  if (!output || capacity == 0) return 0;
  // A copy first: the output may be the text, and the "#XX" form outgrows it.
  std::u16string source;
  for (std::size_t i = 0; text && i < length && text[i]; ++i) source += text[i];
  std::size_t written = 0;
  for (const WCHAR c : source) {
    if (written + 1 >= capacity) break;
    if (!IsForbiddenInFileName(c) && (keepDots || c != u'.')) {
      output[written++] = c;
    } else if (replacement) {
      output[written++] = replacement;
    } else {
      if (written + 3 >= capacity) break;
      output[written++] = u'#';
      output[written++] = HexDigit((c >> 4) & 0xF);
      output[written++] = HexDigit(c & 0xF);
    }
  }
  output[written] = 0;
  return written;
}

KxString MakeValidFileNameString(const KxString& text, WCHAR replacement, bool keepDots) {
  if (text.IsEmpty()) return KxString();
  const WCHAR* wide = text.GetWide();
  std::size_t length = 0;
  while (wide[length]) ++length;
  std::vector<WCHAR> buffer(length * 3 + 1);
  MakeValidFileName(wide, length, buffer.data(), buffer.size(), replacement, keepDots);
  return KxString(buffer.data());
}

bool MakeUniqueFileName(const WCHAR* folder, const WCHAR* hostName, WCHAR* output) {
  if (!folder || !output) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  output[0] = 0;
  std::u16string base = folder;
  if (!base.empty() && !IsSeparator(base.back())) base += u'/';
  const std::u16string host = Str(hostName);
  if (host.empty()) {
    base += u"Host";
  } else {
    std::vector<WCHAR> valid(host.size() + 1);
    MakeValidFileName(host.c_str(), host.size(), valid.data(), valid.size(), u'_', false);
    base += valid.data();
  }
  if (base.size() + std::char_traits<char>::length("_000.rzp") >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  for (int n = 0; n <= 999; ++n) {
    const std::u16string candidate = n == 0 ? base + u".rzp" : base + Format("_%03d.rzp", n);
    if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
      CopyOut(candidate, output, MAX_PATH);
      SetLastError(ERROR_SUCCESS);
      return true;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

KxString MakeTempFileNameString() {
  WCHAR folder[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return KxString();
  WCHAR name[MAX_PATH];
  if (GetTempFileNameW(folder, u"PGR", 0, name) == 0) return KxString();
  return KxString(name);
}

KxString KxUnexpandPath(const WCHAR* path, const WCHAR* environmentBlock) {
  const std::u16string text = Str(path);
  if (text.empty() || !environmentBlock) return KxString(text.c_str());
  struct Variable {
    std::u16string name;
    std::u16string value;
  };
  std::vector<Variable> variables;
  for (const WCHAR* p = environmentBlock; *p;) {
    const std::u16string entry(p);
    p += entry.size() + 1;
    const std::size_t equals = entry.find(u'=');
    if (equals == 0 || equals == std::u16string::npos || equals + 1 == entry.size()) continue;
    Variable v{entry.substr(0, equals), entry.substr(equals + 1)};
    // The shell's current folders stand where Windows keeps its "=C:" entries: they name
    // no place that stays, and a path written with them would move with the next "cd".
    if (v.name == u"PWD" || v.name == u"OLDPWD") continue;
    variables.push_back(std::move(v));
  }
  auto rank = [](const std::u16string& name) {
    return EqualsNoCase(name, u"WINDIR") ? 0 : EqualsNoCase(name, u"SYSTEMROOT") ? 1 : 2;
  };
  std::stable_sort(variables.begin(), variables.end(),
                   [&](const Variable& a, const Variable& b) {
                     if (a.value.size() != b.value.size()) return a.value.size() > b.value.size();
                     return rank(a.name) < rank(b.name);
                   });
  for (const Variable& v : variables) {
    // Paths tell case apart here: a value matches only as it stands.
    if (text.compare(0, v.value.size(), v.value) != 0) continue;
    const bool boundary = text.size() == v.value.size() || IsSeparator(text[v.value.size()]) ||
                          IsSeparator(v.value.back());
    if (!boundary) continue;
    const std::u16string result = u"%" + v.name + u"%" + text.substr(v.value.size());
    return KxString(result.c_str());
  }
  return KxString(text.c_str());
}

KxString UnexpandEnvironmentPath(const WCHAR* path) {
  WCHAR* block = GetEnvironmentStringsW();
  KxString result = KxUnexpandPath(path, block);
  FreeEnvironmentStringsW(block);
  return result;
}

namespace {

// A Windows path with a drive: "X:\..."; trailing backslashes cut.
bool WindowsFolderOf(const char* value, std::u16string* folder) {
  if (!value) return false;
  std::u16string text = kx_detail::Utf16Of(value);
  const bool drive = text.size() >= 3 && ((text[0] >= u'A' && text[0] <= u'Z') ||
                                          (text[0] >= u'a' && text[0] <= u'z')) &&
                     text[1] == u':' && text[2] == u'\\';
  if (!drive) return false;
  while (text.size() > 3 && text.back() == u'\\') text.pop_back();
  *folder = std::move(text);
  return true;
}

}  // namespace

KxString ToGlobalPathName(const WCHAR* path) {
  const std::u16string text = Str(path);
  struct Folder {
    const char16_t* name;
    std::u16string value;
  };
  Folder folders[] = {{u"WINDIR", u"C:\\Windows"}, {u"SYSTEMROOT", u"C:\\Windows"}};
  for (Folder& f : folders) {
    std::string name;
    for (const char16_t* c = f.name; *c; ++c) name += static_cast<char>(*c);
    WindowsFolderOf(std::getenv(name.c_str()), &f.value);
  }
  // The longer first; stable, so WINDIR stays ahead of an equally long SYSTEMROOT.
  std::stable_sort(std::begin(folders), std::end(folders),
                   [](const Folder& a, const Folder& b) { return a.value.size() > b.value.size(); });
  for (const Folder& f : folders) {
    const std::size_t n = f.value.size();
    if (text.size() < n || !EqualsNoCase(text.substr(0, n), f.value)) continue;
    const bool boundary = text.size() == n || text[n] == u'\\' || text[n] == u'/' ||
                          f.value.back() == u'\\';
    if (!boundary) continue;
    const std::u16string result = u"%" + std::u16string(f.name) + u"%" + text.substr(n);
    return KxString(result.c_str());
  }
  return KxString(text.c_str());
}
