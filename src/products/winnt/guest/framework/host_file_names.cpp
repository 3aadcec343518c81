#include "products/winnt/guest/framework/host_file_names.h"

#include <cstdint>
#include <cstdlib>

#include "lib/kx/kx_xml_model.h"
#include "platform/sys/codepage.h"

namespace {

// A folder entry holds 255 bytes; the rest is left for an extension or a suffix.
constexpr std::size_t kSafeTitleBytesMax = 240;
// The tail of a cut title: '#' and 16 hexadecimal digits.
constexpr std::size_t kHashTailBytes = 17;

bool IsUnsafeUnit(char16_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|':
    case u'#': return true;
    default: return false;
  }
}

std::size_t Utf8Bytes(std::u16string_view text) { return pgr::sys::Utf16ToUtf8String(text).size(); }

// A surrogate without its partner has no UTF-8 form, so no folder entry can hold it.
bool IsLoneSurrogateAt(std::u16string_view text, std::size_t i) {
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF) {
    return i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF;
  }
  if (c >= 0xDC00 && c <= 0xDFFF) return i == 0 || text[i - 1] < 0xD800 || text[i - 1] > 0xDBFF;
  return false;
}

void AppendHex(std::u16string* out, std::uint64_t value, int digits) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *out += kHex[(value >> shift) & 0xF];
}

// FNV-1a over the UTF-16 units: stable across runs and builds, which a file name needs.
std::uint64_t NameHash(std::u16string_view name) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char16_t c : name) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

bool IsSafeFileTitle(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsUnsafeUnit(name[i]) || IsLoneSurrogateAt(name, i)) return false;
  }
  return Utf8Bytes(name) <= kSafeTitleBytesMax;
}

std::u16string MakeSafeFileTitle(std::u16string_view name) {
  if (IsSafeFileTitle(name)) return std::u16string(name);
  std::u16string spelled;
  if (name.empty()) {
    spelled = u"#";
  } else if (name == u"." || name == u"..") {
    for (std::size_t i = 0; i < name.size(); ++i) spelled += u"#2E";
  } else {
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char16_t c = name[i];
      if (!IsUnsafeUnit(c) && !IsLoneSurrogateAt(name, i)) {
        spelled += c;
        continue;
      }
      spelled += u'#';
      AppendHex(&spelled, c, c > 0xFF ? 4 : 2);
    }
  }
  if (Utf8Bytes(spelled) <= kSafeTitleBytesMax) return spelled;
  // Cut at a unit boundary that leaves room for the hash and splits no surrogate pair.
  std::u16string cut;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < spelled.size(); ++i) {
    const char16_t c = spelled[i];
    std::size_t unitBytes = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    std::size_t units = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < spelled.size()) {
      unitBytes = 4;
      units = 2;
    }
    if (bytes + unitBytes + kHashTailBytes > kSafeTitleBytesMax) break;
    cut.append(spelled, i, units);
    bytes += unitBytes;
    i += units - 1;
  }
  cut += u'#';
  AppendHex(&cut, NameHash(name), 16);
  return cut;
}

std::u16string HostPropertiesPath(std::u16string_view folder, std::u16string_view hostName) {
  std::u16string escaped;
  const std::string utf8 = pgr::sys::Utf16ToUtf8String(hostName);
  if (char* text = KxXmlEscape(utf8.c_str())) {
    escaped = pgr::sys::Utf8ToUtf16String(text);
    std::free(text);
  }
  std::u16string path(folder);
  if (!path.empty() && path.back() != u'/') path += u'/';
  return path + MakeSafeFileTitle(escaped) + u".xml";
}
