#include "products/winnt/guest/shell/frame_notices.h"

#include <optional>
#include <vector>

#include "platform/sys/codepage.h"

UINT FrameNoticeTextId(WORD kind, LONG subCode) {
  return static_cast<UINT>(static_cast<LONG>(kIdsNoticeTextBase) + 100 * kind + subCode);
}

UINT FrameNoticeCaptionId(WORD captionIndex) { return kIdsNoticeCaptionFirst + (captionIndex & 3); }

UINT WindowsErrorExplanationId(DWORD error) {
  if (error >= 2 && error <= 8) return 23108 + (error - 2);
  if (error >= 14 && error <= 21) return 23115 + (error - 14);
  if (error == 32) return 23123;
  if (error == 80 || error == 183) return 23124;
  return 0;
}

std::u16string FormatFrameNotice(std::u16string_view pattern, std::u16string_view text, LONG number,
                                 std::u16string_view secondText) {
  std::vector<std::optional<std::u16string>> inserts;
  const std::u16string numberText = pgr::sys::Utf8ToUtf16String(std::to_string(number));
  if (!text.empty()) {
    inserts.emplace_back(std::u16string(text));
    if (number != 0) {
      inserts.emplace_back(numberText);
    } else if (!secondText.empty()) {
      inserts.emplace_back(std::u16string(secondText));
    }
  } else if (number != 0) {
    inserts.emplace_back(numberText);
  } else {
    return std::u16string(pattern);
  }
  std::u16string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    if (c != u'%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    const char16_t next = pattern[i + 1];
    if (next == u'%') {
      out += u'%';
      ++i;
    } else if (next == u'n') {
      out += u"\r\n";
      ++i;
    } else if (next >= u'1' && next <= u'9') {
      std::size_t end = i + 1;
      std::size_t index = 0;
      while (end < pattern.size() && pattern[end] >= u'0' && pattern[end] <= u'9' && index < 100)
        index = index * 10 + (pattern[end++] - u'0');
      if (end < pattern.size() && pattern[end] == u'!') {
        const std::size_t close = pattern.find(u'!', end + 1);
        if (close != std::u16string_view::npos) end = close + 1;
      }
      if (index >= 1 && index <= inserts.size() && inserts[index - 1]) out += *inserts[index - 1];
      i = end - 1;
    } else {
      out += c;
    }
  }
  return out;
}
