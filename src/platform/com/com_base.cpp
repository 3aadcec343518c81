#include "platform/com/com_base.h"

#include <cstdlib>
#include <cstring>

bool operator<(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

namespace pgr::com {
namespace {

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Positions of the dashes in the braced form; every other position between the braces is
// a hex digit.
bool IsDashPosition(std::size_t i) { return i == 9 || i == 14 || i == 19 || i == 24; }

template <typename Char>
bool ParseBraced(std::basic_string_view<Char> text, GUID* out) {
  if (out == nullptr || text.size() != static_cast<std::size_t>(GUID_STRING_CHARS)) return false;
  if (text.front() != Char('{') || text.back() != Char('}')) return false;
  BYTE nibbles[32];
  std::size_t n = 0;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char32_t c = static_cast<char32_t>(text[i]);
    if (IsDashPosition(i)) {
      if (c != U'-') return false;
      continue;
    }
    const int v = HexValue(c);
    if (v < 0) return false;
    nibbles[n++] = static_cast<BYTE>(v);
  }
  auto take = [&](std::size_t first, std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < count; ++i) v = (v << 4) | nibbles[first + i];
    return v;
  };
  GUID g;
  g.Data1 = take(0, 8);
  g.Data2 = static_cast<WORD>(take(8, 4));
  g.Data3 = static_cast<WORD>(take(12, 4));
  for (std::size_t i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(take(16 + 2 * i, 2));
  *out = g;
  return true;
}

template <typename Char>
std::basic_string<Char> Format(const GUID& g) {
  static const char kHex[] = "0123456789ABCDEF";
  std::basic_string<Char> s;
  s.reserve(GUID_STRING_CHARS);
  auto put = [&](std::uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) s.push_back(Char(kHex[(v >> shift) & 0xF]));
  };
  s.push_back(Char('{'));
  put(g.Data1, 8);
  s.push_back(Char('-'));
  put(g.Data2, 4);
  s.push_back(Char('-'));
  put(g.Data3, 4);
  s.push_back(Char('-'));
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s.push_back(Char('-'));
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  s.push_back(Char('}'));
  return s;
}

std::u16string_view ZeroTerminated(LPCOLESTR text) {
  std::size_t n = 0;
  // Read no further than one character past the braced form: a longer text is bad anyway.
  while (n <= static_cast<std::size_t>(GUID_STRING_CHARS) && text[n] != 0) ++n;
  return {text, n};
}

HRESULT ToTaskMemory(const GUID& guid, LPOLESTR* text) {
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  auto* buffer = static_cast<LPOLESTR>(CoTaskMemAlloc((GUID_STRING_CHARS + 1) * sizeof(OLECHAR)));
  if (buffer == nullptr) return E_OUTOFMEMORY;
  StringFromGUID2(guid, buffer, GUID_STRING_CHARS + 1);
  *text = buffer;
  return S_OK;
}

}  // namespace

bool ParseGuid(std::u16string_view text, GUID* out) { return ParseBraced(text, out); }
bool ParseGuid(std::string_view text, GUID* out) { return ParseBraced(text, out); }
std::u16string FormatGuid(const GUID& guid) { return Format<char16_t>(guid); }
std::string FormatGuidA(const GUID& guid) { return Format<char>(guid); }

std::size_t GuidHash::operator()(const GUID& g) const noexcept {
  // FNV-1a over the fields: cheap and spreads the sequential ids of one maker well.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint64_t byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (int i = 0; i < 4; ++i) mix((g.Data1 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) mix((g.Data2 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) mix((g.Data3 >> (8 * i)) & 0xFF);
  for (BYTE b : g.Data4) mix(b);
  return static_cast<std::size_t>(h);
}

}  // namespace pgr::com

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int chars) {
  if (buffer == nullptr || chars < GUID_STRING_CHARS + 1) return 0;
  const std::u16string text = pgr::com::FormatGuid(guid);
  std::memcpy(buffer, text.data(), text.size() * sizeof(OLECHAR));
  buffer[text.size()] = 0;
  return GUID_STRING_CHARS + 1;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return pgr::com::ToTaskMemory(clsid, text); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return pgr::com::ToTaskMemory(iid, text); }

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  if (text == nullptr) return CO_E_CLASSSTRING;
  return pgr::com::ParseGuid(pgr::com::ZeroTerminated(text), clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  if (iid == nullptr || text == nullptr) return E_INVALIDARG;
  return pgr::com::ParseGuid(pgr::com::ZeroTerminated(text), iid) ? S_OK : E_INVALIDARG;
}

// The system layer's CoTaskMemAlloc takes its blocks from malloc.
void* CoTaskMemRealloc(void* block, SIZE_T bytes) { return std::realloc(block, bytes == 0 ? 1 : bytes); }
