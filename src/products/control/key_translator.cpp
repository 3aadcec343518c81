#include "products/control/key_translator.h"

#include <cstring>
#include <initializer_list>

#include "platform/ui/keyboard.h"

namespace {

constexpr DWORD kUp = kKeyFlagTransition;

// Make and break bytes per key number, 8 each, zero-terminated when shorter.
struct Sequences {
  BYTE make[180][8] = {};
  BYTE brk[180][8] = {};

  void Set(int key, std::initializer_list<BYTE> m, std::initializer_list<BYTE> b) {
    int i = 0;
    for (BYTE x : m) make[key][i++] = x;
    i = 0;
    for (BYTE x : b) brk[key][i++] = x;
  }
  // A key whose make is one code, with or without E0: the break sets bit 7 of the last.
  void Single(int key, std::initializer_list<BYTE> m) {
    int i = 0;
    for (BYTE x : m) make[key][i] = brk[key][i] = x, ++i;
    brk[key][i - 1] |= 0x80;
  }
};

Sequences MakeSequences() {
  Sequences s;
  s.Single(1, {0x29});
  for (int k = 2; k <= 13; ++k) s.Single(k, {static_cast<BYTE>(k)});
  s.Single(14, {0x7D});
  s.Single(15, {0x0E});
  s.Single(16, {0x0F});
  for (int k = 17; k <= 28; ++k) s.Single(k, {static_cast<BYTE>(k - 1)});  // key 17 is Q, 0x10
  s.Single(29, {0x2B});
  s.Single(30, {0x3A});
  for (int k = 31; k <= 41; ++k) s.Single(k, {static_cast<BYTE>(k - 1)});
  s.Single(42, {0x2B});
  s.Single(43, {0x1C});
  s.Single(44, {0x2A});
  s.Single(45, {0x56});
  for (int k = 46; k <= 55; ++k) s.Single(k, {static_cast<BYTE>(k - 2)});
  s.Single(56, {0xE2, 0x73});
  s.Single(57, {0x36});
  s.Single(58, {0x1D});
  s.Single(59, {0xE0, 0x5B});
  s.Single(60, {0x38});
  s.Single(61, {0x39});
  s.Single(62, {0xE0, 0x38});
  s.Single(63, {0xE0, 0x5C});
  s.Single(64, {0xE0, 0x1D});
  s.Single(65, {0x79});
  s.Single(66, {0xE2, 0x70});
  s.Single(67, {0xE0, 0x5D});
  s.Single(69, {0x7B});
  const BYTE gray[][2] = {{75, 0x52}, {76, 0x53}, {79, 0x4B}, {80, 0x47}, {81, 0x4F},
                          {83, 0x48}, {84, 0x50}, {85, 0x49}, {86, 0x51}, {89, 0x4D}};
  for (const auto& g : gray) s.Single(g[0], {0xE0, g[1]});
  s.Set(90, {}, {0x45, 0xC5});
  s.Single(91, {0x47});
  s.Single(92, {0x4B});
  s.Single(93, {0x4F});
  s.Single(95, {0xE0, 0x35});
  const BYTE pad[] = {0x48, 0x4C, 0x50, 0x52, 0x37, 0x49, 0x4D, 0x51, 0x53, 0x4A, 0x4E};
  for (int k = 96; k <= 106; ++k) s.Single(k, {pad[k - 96]});
  s.Single(108, {0xE0, 0x1C});
  s.Single(110, {0x01});
  for (int k = 112; k <= 121; ++k) s.Single(k, {static_cast<BYTE>(k - 53)});
  s.Single(122, {0x57});
  s.Single(123, {0x58});
  s.Set(124, {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA});
  s.Set(125, {}, {0x46, 0xC6});
  s.Set(126, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {});
  s.Set(127, {0xE0, 0x46, 0xE0, 0xC6}, {});
  s.Set(177, {0xE0, 0x46, 0xE0, 0xC6}, {});
  s.Set(171, {0xE0, 0xAA, 0xE0, 0xB6, 0xE0, 0x35}, {0xE0, 0xB5, 0xE0, 0x36, 0xE0, 0x2A});
  s.Single(173, {0x54});
  s.Single(174, {0xE0, 0x37});
  s.Set(178, {0xE2, 0xF2}, {});
  s.Set(179, {0xE2, 0xF1}, {});
  return s;
}

const Sequences& TheSequences() {
  static const Sequences s = MakeSequences();
  return s;
}

struct GrayRow {
  BYTE value;
  BYTE make[8];
  BYTE brk[8];
};

int CopyBytes(const BYTE* from, BYTE* out) {
  int n = 0;
  while (n < 8 && from[n] != 0) {
    out[n] = from[n];
    ++n;
  }
  return n;
}

}  // namespace

BYTE KxKeyTranslator::ModifierBits() const {
  BYTE m = 0;
  if (Toggled(45)) m |= 0x80;
  if (Toggled(20)) m |= 0x40;
  if (Toggled(144)) m |= 0x20;
  if (Toggled(145)) m |= 0x10;
  if (Down(164) || Down(165)) m |= 0x08;
  if (Down(162) || Down(163)) m |= 0x04;
  if (Down(160)) m |= 0x02;
  if (Down(161)) m |= 0x01;
  return m;
}

int KxKeyTranslator::ToCharacters(UINT virtualKey, DWORD& flags, WCHAR* out, int room) const {
  if (virtualKey == 231) {
    if (room < 1) return 0;
    out[0] = static_cast<WCHAR>(flags >> 16);
    return 1;
  }
  const bool alt = Down(18) || Down(164) || Down(165);
  const bool ctrl = Down(17) || Down(162) || Down(163);
  int count = ToUnicodeEx(virtualKey, KeyFlagScanCode(flags), record_->keyboardState, out, room, 0,
                          record_->keyboardLayout);
  // Ctrl with a letter came as its control character: the Host gets the letter and
  // applies its own Ctrl. Only control characters move; Ctrl+Backspace's 0x7F stays.
  if (ctrl && !(flags & kKeyFlagContext) && count != 0 && out[0] < 0x20) out[0] = static_cast<WCHAR>(out[0] + 0x60);
  if (ctrl) {
    flags &= ~kKeyFlagContext;
  } else if (alt) {
    flags |= kKeyFlagContext;
  }
  return count;
}

bool KxKeyTranslator::ClassifyKey(UINT& virtualKey, DWORD /*flags*/) const {
  const UINT v = virtualKey;
  if (v >= 223 && v <= 254 && v != 226 && v != 231) return true;
  if (v < 16 || v > 163) return false;
  const bool shift = Down(16) || Down(160) || Down(161);
  switch (v) {
    case 16:
    case 160:
    case 161:
      virtualKey = 16;
      return true;
    case 17: case 20: case 33: case 34: case 35: case 36: case 45: case 46:
    case 91: case 92: case 93: case 144: case 145: case 162: case 163:
      return true;
    case 37: if (shift) virtualKey = 0x41; return true;
    case 38: if (shift) virtualKey = 0x43; return true;
    case 39: if (shift) virtualKey = 0x42; return true;
    case 40: if (shift) virtualKey = 0x44; return true;
    default: break;
  }
  if (v >= 112 && v <= 123) {
    if (shift) virtualKey = 0x45 + (v - 112);
    return true;
  }
  return false;
}

BYTE KxKeyTranslator::KeyNumberFromScanCode(BYTE s, DWORD flags) {
  const bool e = (flags & kKeyFlagExtended) != 0;
  if (s == 0x01) return 110;
  if (s >= 0x02 && s <= 0x0D) return s;
  if (s == 0x0E) return 15;
  if (s == 0x0F) return 16;
  if (s >= 0x10 && s <= 0x1B) return static_cast<BYTE>(s + 1);  // Q is key 17
  if (s == 0x1C) return e ? 108 : 43;
  if (s == 0x1D) return e ? 64 : 58;
  if (s == 0x20 && e) return 62;
  if (s >= 0x1E && s <= 0x28) return static_cast<BYTE>(s + 1);
  if (s == 0x29) return 1;
  if (s == 0x2A) return 44;
  if (s == 0x2B) return 42;
  if (s == 0x35 && e) return 95;
  if (s >= 0x2C && s <= 0x35) return static_cast<BYTE>(s + 2);
  if (s == 0x36) return 57;
  if (s == 0x37) return e ? 124 : 100;
  if (s == 0x38) return e ? 62 : 60;
  if (s == 0x39) return 61;
  if (s == 0x3A) return 30;
  if (s >= 0x3B && s <= 0x44) return static_cast<BYTE>(s + 53);
  switch (s) {
    case 0x45: return e ? 90 : 126;
    case 0x46: return e ? 127 : 125;
    case 0x47: return e ? 80 : 91;
    case 0x48: return e ? 83 : 96;
    case 0x49: return e ? 85 : 101;
    case 0x4A: return 105;
    case 0x4B: return e ? 79 : 92;
    case 0x4C: return 97;
    case 0x4D: return e ? 89 : 102;
    case 0x4E: return 106;
    case 0x4F: return e ? 81 : 93;
    case 0x50: return e ? 84 : 98;
    case 0x51: return e ? 86 : 103;
    case 0x52: return e ? 75 : 99;
    case 0x53: return e ? 76 : 104;
    case 0x54: return 124;
    case 0x56: return 45;
    case 0x57: return 122;
    case 0x58: return 123;
    case 0x5B: return 59;
    case 0x5C: return 63;
    case 0x5D: return 67;
    case 0x70: return 66;
    case 0x73: return 56;
    case 0x79: return 65;
    case 0x7B: return 69;
    case 0x7D: return 14;
    case 0xE0:
    case 0xE1:
    case 0xE2: return 0;
    case 0xF1: return 179;
    case 0xF2: return 178;
    default: return static_cast<BYTE>(s & 0x7F);
  }
}

BYTE KxKeyTranslator::OverrideKeyNumber(BYTE k) const {
  const BYTE m = ModifierBits();
  if (k == 95 && (m & 0x03) == 0x03) return 171;
  if (k == 124 && (m & 0x08) == 0x08) return 173;
  if (k == 124 && ((m & 0x07) == 0x03 || (m & 0x07) == 0x04 || (m & 0x07) == 0x07)) return 174;
  if (k == 126 && (m & 0x04) == 0x04) return 177;
  return k;
}

int KxKeyTranslator::GrayKeySequence(BYTE k, bool make, BYTE* out) const {
  if (k < 75 || k > 89) return 0;
  BYTE m = ModifierBits();
  if ((m & 0x23) == 0) return 0;
  if ((m & 0x20) && (m & 0x03)) m |= 0x03;
  BYTE c = 0;
  switch (k) {
    case 75: c = 0x52; break;
    case 76: c = 0x53; break;
    case 79: c = 0x4B; break;
    case 80: c = 0x47; break;
    case 81: c = 0x4F; break;
    case 83: c = 0x48; break;
    case 84: c = 0x50; break;
    case 85: c = 0x49; break;
    case 86: c = 0x51; break;
    case 89: c = 0x4D; break;
    default: return 0;
  }
  const BYTE b = static_cast<BYTE>(c | 0x80);
  const GrayRow rows[] = {
      {0x23, {0xE0, c}, {0xE0, b}},
      {0x01, {0xE0, 0xAA, 0xE0, c}, {0xE0, b, 0xE0, 0x2A}},
      {0x02, {0xE0, 0xB6, 0xE0, c}, {0xE0, b, 0xE0, 0x36}},
      {0x03, {0xE0, 0xAA, 0xE0, c}, {0xE0, b, 0xE0, 0x2A}},
      {0x20, {0xE0, 0x2A, 0xE0, c}, {0xE0, b, 0xE0, 0xAA}},
  };
  for (const GrayRow& r : rows)
    if (r.value == (m & 0x23)) return CopyBytes(make ? r.make : r.brk, out);
  return 0;
}

int KxKeyTranslator::KeySequence(BYTE k, bool make, BYTE* out) {
  if (k >= 180) return 0;
  const Sequences& s = TheSequences();
  return CopyBytes(make ? s.make[k] : s.brk[k], out);
}

DWORD KxTranslateKey(KxInputSink& sink, std::int16_t& count, char16_t* units, UINT virtualKey, DWORD flags,
                     bool unicodeMode, const HookKeyRecord& record) {
  const KxKeyTranslator t(&record);
  if (record.fromHook == 0 && KxKeyTranslator::IsWindowsKey(virtualKey) && !(flags & kKeyFlagAsVirtualKey)) return 1;
  if (flags & kKeyFlagAsVirtualKey) return sink.SendUnicode(virtualKey, flags, 1);

  const bool make = (flags & kUp) == 0;
  if (!unicodeMode && virtualKey != 231) {
    const BYTE k = KxKeyTranslator::KeyNumberFromScanCode(KeyFlagScanCode(flags), flags);
    const BYTE k2 = t.OverrideKeyNumber(k);
    BYTE bytes[8];
    int n = t.GrayKeySequence(k, make, bytes);
    if (n < 1) n = KxKeyTranslator::KeySequence(k2, make, bytes);
    if (n < 1) return 0;
    return sink.SendKeys(bytes, static_cast<DWORD>(n));
  }

  UINT v = virtualKey;
  if (t.ClassifyKey(v, flags)) {
    if ((v == 17 || v == 162 || v == 163) && !make) flags &= ~kKeyFlagContext;
    return sink.SendUnicode(v, flags, 1);
  }
  // ClassifyKey replaces the key only when it goes as a virtual key: v is the key here.
  if (make) count = static_cast<std::int16_t>(t.ToCharacters(v, flags, units, 7));
  if (count == 0) return 1;
  DWORD result = 1;
  if (count > 0) {
    for (int i = 0; i < count && i < 7; ++i) {
      const DWORD unit = units[i];
      const DWORD kind = (unit == v && (v == 8 || v == 9 || v == 13)) ? 1 : 0;
      result = sink.SendUnicode(unit, flags, kind);
    }
  } else {
    for (int i = 0; i < -count && i < 7; ++i) result = sink.SendUnicode(units[i], flags, 3);
  }
  return result;
}
