#include "lib/qtl/qtl_name_forms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/base/kx_textconv.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_adler32.h"
#include "lib/base/q3hlp_sem.h"

namespace {

constexpr std::size_t kCodePoints = 128;
constexpr std::size_t kByteArea = 740;
// Code points a text form may hold beyond its field: 31 or 32 bytes of text plus this
// fill the 512-byte search form exactly.
constexpr int kFormSlack = 96;
// From this maximum on, a length search covers the whole name whatever its text.
constexpr int kWholeTextMaximum = 739;

// The shared name-text buffer: one per process, held under slot 42 while in use.
struct NameTextBuffer {
  char32_t points[kCodePoints + kFormSlack + 1];
  char32_t mapped[kCodePoints + kFormSlack + 1];
  char utf8[kByteArea];
  char codePage[kByteArea];
  char oem[kByteArea];
};
NameTextBuffer g_text;

class NameTextLock {
 public:
  NameTextLock() { Q3HlpSemLock(kSemNameText); }
  ~NameTextLock() { Q3HlpSemUnlock(kSemNameText); }
  NameTextLock(const NameTextLock&) = delete;
  NameTextLock& operator=(const NameTextLock&) = delete;
};

bool IsTypedText(BYTE type) {
  return type >= 3 && type < kQtlNamePlainText && type != kQtlNameBinary &&
         type != kQtlNameBinary2;
}
// Types whose text is kept folded when entered, so their other-case forms are the same.
bool KeepsCase(BYTE type) { return type == 3 || type == 4 || type == 16; }

// The text part of a name: bytes 1 to 31 of a typed text name, all 32 of a plain one.
const BYTE* TextPart(const QtlName& name, std::size_t* size) {
  if (name.type() >= kQtlNamePlainText) {
    *size = sizeof name.b;
    return name.b;
  }
  *size = sizeof name.b - 1;
  return name.b + 1;
}
BYTE* TextPart(QtlName& name, std::size_t* size) {
  return const_cast<BYTE*>(TextPart(static_cast<const QtlName&>(name), size));
}

std::size_t Length(const char32_t* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Text-encoding bytes (at most `count`, a zero ends them) into code points; returns their
// number. Uses g_text.utf8.
std::size_t DecodeText(const BYTE* text, std::size_t count, char32_t* out, std::size_t room) {
  char* end = kx_counted::AnsiToUtf8(g_text.utf8, g_text.utf8 + sizeof g_text.utf8,
                                     reinterpret_cast<const char*>(text), count);
  return static_cast<std::size_t>(Utf8ToUcs4(out, out + room, g_text.utf8, end + 1) - out);
}

// Code points into `size` bytes of a field in the text encoding, zero-padded. With
// `exactRoom` the conversion has only the field's room (its last byte stays free),
// otherwise one byte more, of which the field takes the first `size`.
void EncodeText(const char32_t* points, BYTE* field, std::size_t size, bool exactRoom) {
  const std::size_t room = exactRoom ? size : size + 1;
  std::memset(g_text.codePage, 0, room);
  Ucs4ToAnsi(g_text.codePage, g_text.codePage + room, points, points + Length(points) + 1);
  std::memcpy(field, g_text.codePage, size);
}

// Through the OEM code page and back, in place (what a name typed on a console becomes).
void ThroughOem(char32_t* points, std::size_t room) {
  char* end = Ucs4ToOem(g_text.oem, g_text.oem + sizeof g_text.oem, points,
                        points + Length(points) + 1);
  OemToUcs4(points, points + room, g_text.oem, end + 1);
}

void PutHex(char* out, const BYTE* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 15];
  }
  *out = 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DottedForm(QtlName* name, const char* text) {
  *name = QtlName{};
  name->b[0] = kQtlNameIpv4;
  int numbers = 0;
  int value = -1;  // -1: no digit yet
  for (const char* p = text;; ++p) {
    const char c = *p;
    if (c == ' ') continue;
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 255) return false;
      continue;
    }
    if (c != '.' && c != 0) return false;
    if (value < 0 || numbers == 4) return false;
    // The first number of the dotted form is the most significant byte, stored last.
    name->b[4 - numbers] = static_cast<BYTE>(value);
    ++numbers;
    value = -1;
    if (c == 0) break;
  }
  return numbers == 4;
}

bool NodeForm(QtlName* name, const char* text) {
  *name = QtlName{};
  name->b[0] = kQtlNameNode;
  int digits = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ') continue;
    const int v = HexValue(*p);
    if (v < 0 || digits == 12) return false;
    BYTE& b = name->b[1 + digits / 2];
    b = static_cast<BYTE>(digits % 2 ? (b | v) : v << 4);
    ++digits;
  }
  return digits == 12;
}

int BinaryForm(QtlName* name, const char* text, BYTE type) {
  *name = QtlName{};
  name->b[0] = type;
  int digits = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ') continue;
    const int v = HexValue(*p);
    if (v < 0 || digits == 62) return kQtlTextNotAName;
    BYTE& b = name->b[1 + digits / 2];
    b = static_cast<BYTE>(digits % 2 ? (b | v) : v << 4);
    ++digits;
  }
  if (digits % 2 != 0 || digits < 30) return kQtlTextNotAName;
  return kQtlTextDialName;
}

// Under slot 42.
void FieldFromUtf8(BYTE* field, std::size_t size, const char* text, bool fold) {
  char32_t* points = g_text.points;
  const std::size_t room = kCodePoints + 1;
  Utf8ToUcs4(points, points + room, text, text + std::strlen(text) + 1);
  if (fold) Ucs4FoldCase(points, points + room);
  std::memset(field, 0, size);
  const std::size_t wanted = Length(points);
  bool complete = false;
  std::memset(g_text.codePage, 0, size + 1);
  kx_counted::Ucs4ToAnsi(g_text.codePage, g_text.codePage + size + 1, points, wanted,
                         &complete);
  std::memcpy(field, g_text.codePage, size);
  if (complete) return;
  // A converter that cuts inside a character would leave a broken one at the end of the
  // field; converting into the field's exact room instead may keep more whole ones.
  auto kept = [](const char* bytes, std::size_t n) {
    return DecodeText(reinterpret_cast<const BYTE*>(bytes), n, g_text.mapped, kCodePoints + 1);
  };
  const std::size_t first = kept(g_text.codePage, size);
  char second[kByteArea] = {};
  kx_counted::Ucs4ToAnsi(second, second + size, points, wanted);
  if (kept(second, size) > first) std::memcpy(field, second, size);
}

// The character count of a text for a length search with maximum `m`: what covers the
// whole text is a count above any text.
int CharacterCount(const BYTE* text, std::size_t size, int m) {
  const int whole = static_cast<int>(size) + kFormSlack;
  if (m >= kWholeTextMaximum) return whole;
  char* end = kx_counted::AnsiToUtf8(g_text.utf8, g_text.utf8 + sizeof g_text.utf8,
                                     reinterpret_cast<const char*>(text), size);
  const int length = static_cast<int>(end - g_text.utf8);
  if (length < m) return whole;
  int count = 0;
  for (int i = 0; i < m; ++i) {
    if ((static_cast<BYTE>(g_text.utf8[i]) & 0xC0) != 0x80) ++count;
  }
  return std::min(count, whole);
}

// The text part of a search form: folded code points and a terminator.
int TextForm(BYTE* out, const BYTE* text, std::size_t size, int m, bool* exact) {
  char32_t* points = g_text.points;
  const std::size_t room = size + kFormSlack;
  const std::size_t count = DecodeText(text, size, points, room);
  Ucs4FoldCase(points, points + room);
  points[count] = 0;
  if (m < 1) return m;
  const int cells = static_cast<int>(count) + 1;
  const int used = m < cells ? m : cells;
  for (int i = 0; i < used; ++i) {
    const DWORD v = points[i];
    std::memcpy(out + 4 * i, &v, 4);
  }
  if (m < cells) return 4 * m;
  *exact = true;
  return 4 * cells;
}

}  // namespace

void QtlCopyName(QtlName* destination, const QtlName* source) {
  if (destination && source) std::memcpy(destination->b, source->b, sizeof destination->b);
}

char* QtlNameToText(const QtlName& name, char* text, std::size_t size) {
  if (!text || size == 0) return text;
  *text = 0;
  if (size < 33) return text;
  const BYTE type = name.type();
  switch (type) {
    case kQtlNameEmpty:
      return text;
    case kQtlNameNode:
      text[0] = '0';
      text[1] = 'x';
      PutHex(text + 2, name.b + 1, 6);
      return text + 14;
    case kQtlNameIpv4: {
      const int n = std::snprintf(text, size, "%u.%u.%u.%u", name.b[4], name.b[3], name.b[2],
                                  name.b[1]);
      return text + n;
    }
    case kQtlNameBinary: {
      std::size_t k = std::min<std::size_t>(31, size / 2 - 1);
      while (k > 16 && name.b[k] == 0) --k;
      PutHex(text, name.b + 1, k);
      return text + 2 * k;
    }
    case kQtlNameBinary2: {
      const std::size_t k = std::min<std::size_t>(31, size / 2 - 1);
      PutHex(text, name.b + 1, k);
      return text + 2 * k;
    }
    default:
      break;
  }
  std::size_t partSize = 0;
  const BYTE* part = TextPart(name, &partSize);
  NameTextLock lock;
  return kx_counted::AnsiToUtf8(text, text + size, reinterpret_cast<const char*>(part),
                                partSize);
}

int QtlTextToName(QtlName* name, const char* text) {
  if (!name || !text) return kQtlTextNotAName;
  if (text[0] >= '0' && text[0] <= '9' && DottedForm(name, text)) return kQtlTextIpv4Name;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && NodeForm(name, text + 2))
    return kQtlTextNodeName;
  *name = QtlName{};
  const signed char first = static_cast<signed char>(text[0]);
  if (first < 1 || first > 31) {
    QtlTextToNameField(name->b, sizeof name->b, text, false);
    // Dial strings and wildcards: such a text may be a number rather than a station.
    return std::strpbrk(text, "!#()*+,-0123456789?dDtT") ? kQtlTextDialName : kQtlTextName;
  }
  const BYTE type = static_cast<BYTE>(first);
  if (type == kQtlNameNode || type == kQtlNameIpv4) return kQtlTextNotAName;
  if (type == kQtlNameBinary || type == kQtlNameBinary2) {
    const int kind = BinaryForm(name, text + 1, type);
    if (kind == kQtlTextNotAName) *name = QtlName{};
    return kind;
  }
  name->b[0] = type;
  QtlTextToNameField(name->b + 1, sizeof name->b - 1, text + 1, KeepsCase(type));
  return kQtlTextName;
}

int QtlParseAddr(BYTE* name, const char* text) {
  QtlName parsed;
  const int kind = QtlTextToName(&parsed, text);
  std::memcpy(name, parsed.b, sizeof parsed.b);
  return kind;
}

void QtlTextToNameField(BYTE* field, std::size_t size, const char* text, bool fold) {
  if (!field || size == 0 || size >= kByteArea) return;
  if (!text) {
    std::memset(field, 0, size);
    return;
  }
  NameTextLock lock;
  FieldFromUtf8(field, size, text, fold);
}

int QtlNameLength(const QtlName& name, int maximum) {
  if (maximum <= 0) return 0;
  const BYTE type = name.type();
  switch (type) {
    case kQtlNameEmpty: return 1;
    case kQtlNameNode: return std::min(maximum, 7);
    case kQtlNameIpv4: return std::min(maximum, 5);
    case kQtlNameBinary: return std::min(maximum, 32);
    case kQtlNameBinary2: return 32;
    default: break;
  }
  std::size_t size = 0;
  const BYTE* part = TextPart(name, &size);
  NameTextLock lock;
  if (type >= kQtlNamePlainText) return CharacterCount(part, size, maximum);
  return 1 + CharacterCount(part, size, maximum - 1);
}

int QtlNameSearchForm(BYTE* form, bool* exact, const QtlName& name, int searchLength) {
  bool isExact = false;
  if (exact) *exact = false;
  if (!form) return 0;
  std::memset(form, 0, kQtlSearchFormSize);
  searchLength = std::min(searchLength, kQtlWholeNameSearch);
  const BYTE type = name.type();
  int result = 0;
  // Fixed-size kinds: a type word and the bytes that matter, cut to the search length.
  auto fixed = [&](std::size_t bytes, int whole) {
    std::memcpy(form + 4, name.b + 1, bytes);
    if (searchLength == 0) return 0;
    const int v = 4 + searchLength - 1;
    if (v < whole) return v;
    isExact = true;
    return whole;
  };
  if (type < kQtlNamePlainText) {
    const DWORD word = type;
    std::memcpy(form, &word, 4);
  }
  switch (type) {
    case kQtlNameEmpty:
      if (searchLength != 0) {
        isExact = true;
        result = 4;
      }
      break;
    case kQtlNameNode:
      result = fixed(6, 10);
      break;
    case kQtlNameIpv4:
      result = fixed(4, 8);
      break;
    case kQtlNameBinary:
      result = fixed(31, 35);
      break;
    case kQtlNameBinary2:
      std::memcpy(form + 4, name.b + 1, 31);
      if (searchLength != 0) {
        isExact = true;
        result = 35;
      }
      break;
    default: {
      std::size_t size = 0;
      const BYTE* part = TextPart(name, &size);
      NameTextLock lock;
      if (type >= kQtlNamePlainText) {
        result = TextForm(form, part, size, searchLength, &isExact);
      } else {
        result = 4 + TextForm(form + 4, part, size, searchLength - 1, &isExact);
      }
      break;
    }
  }
  if (exact) *exact = isExact;
  return result;
}

void QtlNameAltForms(const QtlName& name, QtlName* forms) {
  if (!forms) return;
  for (std::size_t i = 0; i < kQtlAltFormCount; ++i) forms[i] = name;
  const BYTE type = name.type();
  if (!IsTypedText(type) && type < kQtlNamePlainText) return;
  std::size_t size = 0;
  const BYTE* part = TextPart(name, &size);
  NameTextLock lock;
  char32_t* a = g_text.points;
  char32_t* b = g_text.mapped;
  const std::size_t room = kCodePoints + 1;
  if (DecodeText(part, size, a, room) == 0) return;
  std::memcpy(b, a, room * sizeof *a);
  if (!KeepsCase(type)) Ucs4MapCase(b, b + room);

  auto place = [&](std::size_t index, const char32_t* points, bool exactRoom) {
    std::size_t partSize = 0;
    BYTE* field = TextPart(forms[index], &partSize);
    EncodeText(points, field, partSize, exactRoom);
  };
  place(0, b, false);
  place(3, a, false);
  place(4, b, true);
  char32_t oem[kCodePoints + 1];
  std::memcpy(oem, b, sizeof oem);
  ThroughOem(oem, room);
  place(2, oem, false);
  std::memcpy(oem, a, sizeof oem);
  ThroughOem(oem, room);
  place(1, oem, false);
}

void QtlNameAddressForm(BYTE* form, const QtlName& name) {
  if (!form) return;
  std::memset(form, 0, kQtlAddressFormSize);
  if (name.type() != 4) return;
  NameTextLock lock;
  char32_t* points = g_text.points;
  const std::size_t room = kCodePoints + 1;
  DecodeText(name.b + 1, sizeof name.b - 1, points, room);
  Ucs4FoldCase(points, points + room);
  BYTE block[32] = {};
  block[0] = 4;
  EncodeText(points, block + 1, 31, false);
  const DWORD folded = Q3HlpAdler32(0, block, sizeof block);
  Ucs4MapCase(points, points + room);
  std::memset(block + 1, 0, 31);
  EncodeText(points, block + 1, 31, false);
  const DWORD upper = Q3HlpAdler32(0, block, sizeof block);
  // The OEM rendering is blank-padded, as a console-era registration padded it.
  std::memset(g_text.oem, 0, 33);
  char* end = Ucs4ToOem(g_text.oem, g_text.oem + 32, points, points + Length(points) + 1);
  std::memset(block + 1, ' ', 31);
  std::memcpy(block + 1, g_text.oem, std::min<std::size_t>(end - g_text.oem, 31));
  const DWORD oem = Q3HlpAdler32(0, block, sizeof block);
  KxStoreLe32(form, folded);
  KxStoreLe32(form + 4, folded);
  KxStoreLe32(form + 8, upper);
  KxStoreLe32(form + 12, oem);
}
