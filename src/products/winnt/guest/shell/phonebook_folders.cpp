#include "products/winnt/guest/shell/phonebook_folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/sys/codepage.h"

namespace fs = std::filesystem;

namespace {

char16_t FoldPhonebookCase(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool PhonebookNameLess(const std::u16string& a, const std::u16string& b) {
  const auto folded = [](char16_t x, char16_t y) {
    return FoldPhonebookCase(x) < FoldPhonebookCase(y);
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded)) return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded)) return false;
  return a < b;
}

// Calls `take` with each subfolder's name until it answers false.
template <typename Take>
void ForEachPhonebookSubfolder(std::u16string_view folder, Take take) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(pgr::sys::Utf16ToUtf8String(folder)), ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code statusError;
    const fs::file_status status = it->symlink_status(statusError);
    if (statusError || !fs::is_directory(status)) continue;
    const std::u16string name = pgr::sys::Utf8ToUtf16String(it->path().filename().string());
    if (name == u"." || name == u"..") continue;
    if (!take(name)) return;
  }
}

}  // namespace

std::vector<std::u16string> ListPhonebookSubfolders(std::u16string_view folder) {
  std::vector<std::u16string> names;
  ForEachPhonebookSubfolder(folder, [&](const std::u16string& name) {
    names.push_back(name);
    return true;
  });
  std::sort(names.begin(), names.end(), PhonebookNameLess);
  return names;
}

bool HasPhonebookSubfolder(std::u16string_view folder) {
  bool found = false;
  ForEachPhonebookSubfolder(folder, [&](const std::u16string&) {
    found = true;
    return false;
  });
  return found;
}
