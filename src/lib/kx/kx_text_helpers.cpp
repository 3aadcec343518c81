#include "lib/kx/kx_text_helpers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "lib/kx/kx_system_internal.h"

using kx_detail::Format;
using kx_detail::Str;

bool IsDashedDigitCode(const WCHAR* text) {
  if (!text) return false;
  for (int i = 0; i < 11; ++i) {
    const WCHAR c = text[i];
    if (i == 3 || i == 7) {
      if (c != u'-') return false;
    } else if (c < u'0' || c > u'9') {
      return false;
    }
  }
  return text[11] == 0;
}

namespace {
std::size_t FromToSplit(const std::u16string& text) {
  if (text.size() <= 6) return std::u16string::npos;
  const std::size_t at = text.find(u":to:", 1);
  if (at == std::u16string::npos || at + 4 >= text.size()) return std::u16string::npos;
  return at;
}
}  // namespace

bool SplitFromTo(const WCHAR* text, KxString* from, KxString* to) {
  const std::u16string whole = Str(text);
  const std::size_t at = FromToSplit(whole);
  if (at == std::u16string::npos) {
    if (from) from->Free();
    if (to) to->SetWide(whole.c_str());
    return false;
  }
  if (from) from->SetWide(whole.substr(0, at).c_str());
  if (to) to->SetWide(whole.substr(at + 4).c_str());
  return true;
}

bool IsFromToText(const WCHAR* text) { return FromToSplit(Str(text)) != std::u16string::npos; }

std::array<WCHAR, 3> ByteToHex(BYTE value) {
  return {HexDigit(value >> 4), HexDigit(value & 0xF), 0};
}

unsigned HexDigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return 16;
}

WCHAR HexDigit(unsigned value) {
  value &= 0xF;
  return static_cast<WCHAR>(value < 10 ? u'0' + value : u'A' + value - 10);
}

bool IsNameCharacter(BYTE c) {
  if (c == '/') return false;
  if (c >= ':' && c <= '@') return false;
  if (c >= '[' && c <= '`') return c == '_';
  if (c >= '{' && c <= 0x7F) return false;
  return true;
}

namespace {

bool IsValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t more;
    char32_t value;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    if (i + more >= text.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      value = (value << 6) | (t & 0x3F);
    }
    // Over-long forms, surrogates and values beyond U+10FFFF.
    if ((more == 2 && value < 0x800) || (more == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

std::string PercentDecode(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '%') {
      const unsigned high = HexDigitValue(static_cast<WCHAR>(std::toupper(static_cast<unsigned char>(p[1]))));
      const unsigned low =
          high < 16 ? HexDigitValue(static_cast<WCHAR>(std::toupper(static_cast<unsigned char>(p[2])))) : 16;
      if (high < 16 && low < 16) {
        out += static_cast<char>(high * 16 + low);
        p += 2;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

}  // namespace

KxString UrlDecodeText(const KxString& text) {
  KxString result;
  if (text.IsEmpty()) return result;
  const std::string decoded = PercentDecode(text.GetUtf8());
  if (IsValidUtf8(decoded)) {
    result.SetUtf8(decoded.data(), decoded.size());
  } else {
    // Bytes of a single-byte code page, as links from Windows peers carry them.
    const std::string ansi = PercentDecode(text.GetAnsi());
    result.SetAnsi(ansi.data(), ansi.size());
  }
  return result;
}

KxString PadVersionText(const WCHAR* text) {
  DWORD parts[4] = {0, 0, 0, 0};
  const WCHAR* p = text ? text : u"";
  for (int k = 0; k < 4; ++k) {
    if (*p < u'0' || *p > u'9') break;
    std::uint64_t value = 0;
    while (*p >= u'0' && *p <= u'9') {
      value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(*p - u'0'), 0xFFFFFFFFu);
      ++p;
    }
    parts[k] = static_cast<DWORD>(value);
    if (*p != u'.') break;
    ++p;
  }
  return KxString(Format("%03u.%03u.%03u.%03u", parts[0], parts[1], parts[2], parts[3]).c_str());
}

