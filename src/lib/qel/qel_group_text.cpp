/*
 * Turns a group's UTF-16 text into the 8-bit form that is hashed to its name-space value.
 * QelGroupEightBitForm filters what QelGroupCharForm yields and falls back to UTF-8 when that
 * fails or nothing is left. QelGroupNameSpace then hands the form to KxNameKey as a C string.
 */
#include "lib/qel/qel_group_text.h"

#include <climits>

#include "lib/base/kx_md5.h"
#include "platform/sys/codepage.h"

bool QelGroupCharForm(std::u16string_view group, std::string* chars) {
  chars->clear();
  if (group.empty()) return true;
  // WideCharToMultiByte takes and returns its lengths as int, so the limit leaves room for four
  // output bytes per input unit.
  if (group.size() > static_cast<std::size_t>(INT_MAX / 4)) return false;
  const auto* wide = reinterpret_cast<const WCHAR*>(group.data());
  const int count = static_cast<int>(group.size());
  const int needed = WideCharToMultiByte(CP_ACP, 0, wide, count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int written =
      WideCharToMultiByte(CP_ACP, 0, wide, count, out.data(), needed, nullptr, nullptr);
  if (written <= 0) return false;
  out.resize(static_cast<std::size_t>(written));
  *chars = std::move(out);
  return true;
}

std::string QelGroupEightBitForm(std::u16string_view group) {
  std::string chars;
  std::string kept;
  if (QelGroupCharForm(group, &chars)) {
    for (char c : chars) {
      const auto code = static_cast<unsigned char>(c);
      if (code == 0 || code == 255) continue;
      if (kept.size() == kQelGroupEightBitMax) break;
      kept.push_back(c);
    }
  }
  if (!kept.empty()) return kept;
  std::string utf8;
  pgr::sys::Utf16ToUtf8String(group, &utf8);
  return utf8;
}

bool QelGroupNameSpace(std::uint8_t value[8], const std::string& eightBit) {
  return KxNameKey(value, eightBit.c_str());
}
