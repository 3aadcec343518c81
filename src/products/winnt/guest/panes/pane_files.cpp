/*
 * Lists a folder's files whose names fit a wildcard pattern, and cuts paths into folder, name and
 * title. ListFolderFiles ends the folder with a separator first, so that each path is simply that
 * base plus the matching name. Only '/' counts as a separator.
 */
#include "products/winnt/guest/panes/pane_files.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/sys/codepage.h"

namespace {

char16_t FoldCase(char16_t c) {
  // Only A to Z are folded; other letters that differ in case do not match.
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
  return c;
}

bool MatchFrom(std::u16string_view name, std::u16string_view pattern) {
  // Iterative matching with one back-track point for the last '*'.
  std::size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      // Mismatch after a '*': the star takes one more character and matching resumes behind it.
      // For "abc" and "*c" it takes "a", then "ab", and then 'c' matches.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool PaneNameMatches(const CString& name, const CString& pattern) {
  return MatchFrom(std::u16string_view(name.GetString()), std::u16string_view(pattern.GetString()));
}

std::vector<CString> ListFolderFiles(const CString& folder, const CString& pattern) {
  namespace fs = std::filesystem;
  std::vector<CString> paths;
  const CString base = WithTrailingSeparator(folder);
  std::error_code ec;
  fs::directory_iterator it(fs::path(pgr::sys::Utf16ToUtf8String(base.GetString())), ec);
  if (ec) return paths;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code typeError;
    // A failed type query answers false, so a broken link is skipped and does not end the listing.
    if (!it->is_regular_file(typeError)) continue;
    const std::u16string name = pgr::sys::Utf8ToUtf16String(it->path().filename().string());
    const CString file(name.c_str());
    if (PaneNameMatches(file, pattern)) paths.push_back(base + file);
  }
  return paths;
}

CString FileNameOf(const CString& path) {
  const int slash = path.ReverseFind(u'/');
  return slash < 0 ? path : path.Mid(slash + 1);
}

CString FileTitleOf(const CString& path) {
  const CString name = FileNameOf(path);
  const int dot = name.ReverseFind(u'.');
  // A leading dot starts no extension: ".profile" stays whole, while "a.b.rzp" gives "a.b".
  return dot <= 0 ? name : name.Left(dot);
}

CString WithTrailingSeparator(const CString& folder) {
  // An empty folder stays empty; a separator added to it would name the root.
  if (folder.IsEmpty() || folder[folder.GetLength() - 1] == u'/') return folder;
  return folder + CString(u"/");
}
