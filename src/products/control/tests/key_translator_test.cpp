#include "products/control/key_translator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/keyboard.h"

namespace {

constexpr HKL kUs = 0x04090409, kDe = 0x04070407, kFr = 0x040C040C, kJp = 0x04110411;

struct Sent {
  enum Kind { kKeys, kUnicode } what;
  std::vector<BYTE> bytes;  // kKeys
  DWORD code = 0, flags = 0, kind = 0;
  bool operator==(const Sent&) const = default;
};

Sent Keys(std::vector<BYTE> b) { return {Sent::kKeys, std::move(b)}; }
Sent Uni(DWORD code, DWORD flags, DWORD kind) { return {Sent::kUnicode, {}, code, flags, kind}; }

std::string Describe(const std::vector<Sent>& v) {
  std::string s;
  char buf[32];
  for (const Sent& x : v) {
    if (x.what == Sent::kKeys) {
      s += "keys[";
      for (BYTE b : x.bytes) std::snprintf(buf, sizeof buf, " %02X", b), s += buf;
      s += " ] ";
    } else {
      std::snprintf(buf, sizeof buf, "uni(%X,%08X,%u) ", x.code, x.flags, x.kind);
      s += buf;
    }
  }
  return s;
}

class RecordingSink : public KxInputSink {
 public:
  std::int32_t Status() override { return 9; }
  DWORD SendKeys(const BYTE* bytes, DWORD count) override {
    sent.push_back(Keys(std::vector<BYTE>(bytes, bytes + count)));
    return answer;
  }
  DWORD SendUnicode(DWORD code, DWORD flags, DWORD kind) override {
    sent.push_back(Uni(code, flags, kind));
    return answer;
  }
  DWORD SendMouseEvent(DWORD, int, int, DWORD) override { return answer; }
  std::vector<Sent> sent;
  DWORD answer = 0;
};

// Keys held (high bit) and toggled (low bit) by virtual key.
HookKeyRecord Record(HKL layout, std::initializer_list<UINT> down, std::initializer_list<UINT> toggled = {},
                     BYTE fromHook = 1) {
  HookKeyRecord r;
  for (UINT vk : down) r.keyboardState[vk] |= 0x80;
  for (UINT vk : toggled) r.keyboardState[vk] |= 0x01;
  r.keyboardLayout = layout;
  r.fromHook = fromHook;
  return r;
}

DWORD Flags(BYTE scan, bool extended = false, bool up = false, DWORD extra = 0) {
  DWORD f = 1 | (DWORD{scan} << 16) | extra;
  if (extended) f |= kKeyFlagExtended;
  if (up) f |= kKeyFlagTransition | kKeyFlagPrevious;
  return f;
}

struct ScanCase {
  const char* what;
  UINT vk;
  BYTE scan;
  bool extended;
  std::vector<UINT> down;
  std::vector<UINT> toggled;
  std::vector<BYTE> make;  // empty: nothing sent on press (result 0)
  std::vector<BYTE> brk;   // empty: nothing sent on release (result 0)
};

TEST(KeyTranslatorTest, ScanCodeFormSendsWhatAPcKeyboardSends) {
  const ScanCase cases[] = {
      {"a", 'A', 0x1E, false, {}, {}, {0x1E}, {0x9E}},
      {"right Ctrl", VK_CONTROL, 0x1D, true, {}, {}, {0xE0, 0x1D}, {0xE0, 0x9D}},
      {"right Alt", VK_MENU, 0x38, true, {}, {}, {0xE0, 0x38}, {0xE0, 0xB8}},
      {"left Windows key", VK_LWIN, 0x5B, true, {}, {}, {0xE0, 0x5B}, {0xE0, 0xDB}},
      {"keypad Enter", VK_RETURN, 0x1C, true, {}, {}, {0xE0, 0x1C}, {0xE0, 0x9C}},
      {"F12", VK_F12, 0x58, false, {}, {}, {0x58}, {0xD8}},
      {"gray Insert plain", VK_INSERT, 0x52, true, {}, {}, {0xE0, 0x52}, {0xE0, 0xD2}},
      {"gray Insert with right Shift", VK_INSERT, 0x52, true, {VK_RSHIFT}, {},
       {0xE0, 0xAA, 0xE0, 0x52}, {0xE0, 0xD2, 0xE0, 0x2A}},
      {"gray Insert with left Shift", VK_INSERT, 0x52, true, {VK_LSHIFT}, {},
       {0xE0, 0xB6, 0xE0, 0x52}, {0xE0, 0xD2, 0xE0, 0x36}},
      {"gray Insert with Num Lock", VK_INSERT, 0x52, true, {}, {VK_NUMLOCK},
       {0xE0, 0x2A, 0xE0, 0x52}, {0xE0, 0xD2, 0xE0, 0xAA}},
      {"gray Insert with Num Lock and Shift", VK_INSERT, 0x52, true, {VK_LSHIFT}, {VK_NUMLOCK},
       {0xE0, 0x52}, {0xE0, 0xD2}},
      {"gray Right with Num Lock", VK_RIGHT, 0x4D, true, {}, {VK_NUMLOCK}, {0xE0, 0x2A, 0xE0, 0x4D},
       {0xE0, 0xCD, 0xE0, 0xAA}},
      {"keypad Home is not gray", VK_HOME, 0x47, false, {}, {VK_NUMLOCK}, {0x47}, {0xC7}},
      {"Num Lock on release only", VK_NUMLOCK, 0x45, true, {}, {}, {}, {0x45, 0xC5}},
      {"Scroll Lock on release only", VK_SCROLL, 0x46, false, {}, {}, {}, {0x46, 0xC6}},
      {"Pause on press only", VK_PAUSE, 0x45, false, {}, {}, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
      {"Pause with Ctrl is Break", VK_PAUSE, 0x45, false, {VK_LCONTROL}, {}, {0xE0, 0x46, 0xE0, 0xC6}, {}},
      {"Break as Windows reports it", VK_CANCEL, 0x46, true, {VK_RCONTROL}, {}, {0xE0, 0x46, 0xE0, 0xC6}, {}},
      {"Print Screen", VK_SNAPSHOT, 0x37, true, {}, {}, {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
      {"Print Screen with Alt", VK_SNAPSHOT, 0x37, true, {VK_LMENU}, {}, {0x54}, {0xD4}},
      {"SysRq as Windows reports it", VK_SNAPSHOT, 0x54, false, {VK_RMENU}, {}, {0x54}, {0xD4}},
      {"Print Screen with Ctrl", VK_SNAPSHOT, 0x37, true, {VK_LCONTROL}, {}, {0xE0, 0x37}, {0xE0, 0xB7}},
      {"Print Screen with both Shifts", VK_SNAPSHOT, 0x37, true, {VK_LSHIFT, VK_RSHIFT}, {}, {0xE0, 0x37},
       {0xE0, 0xB7}},
      {"keypad / with both Shifts", VK_DIVIDE, 0x35, true, {VK_LSHIFT, VK_RSHIFT}, {},
       {0xE0, 0xAA, 0xE0, 0xB6, 0xE0, 0x35}, {0xE0, 0xB5, 0xE0, 0x36, 0xE0, 0x2A}},
      {"keypad / with one Shift", VK_DIVIDE, 0x35, true, {VK_LSHIFT}, {}, {0xE0, 0x35}, {0xE0, 0xB5}},
      {"Japanese Ro", VK_OEM_102, 0x73, false, {}, {}, {0xE2, 0x73}, {0xE2, 0xF3}},
      {"Japanese Henkan", VK_CONVERT, 0x79, false, {}, {}, {0x79}, {0xF9}},
      {"Japanese Katakana/Hiragana", VK_KANA, 0x70, false, {}, {}, {0xE2, 0x70}, {0xE2, 0xF0}},
      {"Hanja on press only", VK_HANJA, 0xF1, false, {}, {}, {0xE2, 0xF1}, {}},
      {"Hangul on press only", VK_HANGUL, 0xF2, false, {}, {}, {0xE2, 0xF2}, {}},
      {"scan code 0 has no bytes", 0xFF, 0x00, false, {}, {}, {}, {}},
      {"a prefix as scan code has no bytes", 0xFF, 0xE0, false, {}, {}, {}, {}},
  };
  for (const ScanCase& c : cases) {
    HookKeyRecord r;
    for (UINT vk : c.down) r.keyboardState[vk] |= 0x80;
    for (UINT vk : c.toggled) r.keyboardState[vk] |= 0x01;
    r.keyboardLayout = kUs;
    r.fromHook = 1;
    for (bool up : {false, true}) {
      RecordingSink sink;
      KxKeyCache cache{};
      const DWORD result = KxTranslateKey(sink, cache, c.vk, Flags(c.scan, c.extended, up), false, r);
      EXPECT_EQ(result, 0u) << c.what << (up ? " up" : " down");
      const std::vector<BYTE>& want = up ? c.brk : c.make;
      const std::vector<Sent> expected = want.empty() ? std::vector<Sent>{} : std::vector<Sent>{Keys(want)};
      EXPECT_EQ(sink.sent, expected) << c.what << (up ? " up: " : " down: ") << Describe(sink.sent);
    }
  }
}

TEST(KeyTranslatorTest, EveryKeyNumberReleasesWhatItPressed) {
  // Whatever a key's make holds down, its break lets go: the last make code comes back
  // with bit 7, and fake shifts pressed before it are released after it.
  for (int k = 0; k < 180; ++k) {
    BYTE make[8] = {}, brk[8] = {};
    const int m = KxKeyTranslator::KeySequence(static_cast<BYTE>(k), true, make);
    const int b = KxKeyTranslator::KeySequence(static_cast<BYTE>(k), false, brk);
    ASSERT_LE(m, 8);
    ASSERT_LE(b, 8);
    if (m == 0 || b == 0) continue;  // lock keys, Pause, Break, the Korean keys
    EXPECT_EQ(brk[0] == 0xE0 || brk[0] == 0xE2 || brk[0] >= 0x80, true) << k;
    bool found = false;
    for (int i = 0; i < b; ++i) found = found || brk[i] == (make[m - 1] | 0x80);
    EXPECT_TRUE(found) << "key number " << k;
  }
  BYTE out[8];
  EXPECT_EQ(KxKeyTranslator::KeySequence(180, true, out), 0);
  EXPECT_EQ(KxKeyTranslator::KeySequence(255, false, out), 0);
  // Key numbers no PC key produces send nothing.
  for (int k : {0, 68, 70, 71, 72, 73, 74, 77, 78, 82, 87, 88, 94, 107, 109, 111})
    EXPECT_EQ(KxKeyTranslator::KeySequence(static_cast<BYTE>(k), true, out), 0) << k;
}

TEST(KeyTranslatorTest, ScanCodesNumberTheirKeys) {
  struct Case {
    BYTE scan;
    bool extended;
    BYTE key;
  };
  const Case cases[] = {
      {0x01, false, 110}, {0x02, false, 2}, {0x0D, false, 13}, {0x0E, false, 15}, {0x0F, false, 16},
      {0x10, false, 17}, {0x1B, false, 28}, {0x1C, false, 43}, {0x1C, true, 108}, {0x1D, false, 58},
      {0x1D, true, 64}, {0x1E, false, 31}, {0x20, false, 33}, {0x20, true, 62}, {0x28, false, 41},
      {0x29, false, 1}, {0x2A, false, 44}, {0x2B, false, 42}, {0x2C, false, 46}, {0x35, false, 55},
      {0x35, true, 95}, {0x36, false, 57}, {0x37, false, 100}, {0x37, true, 124}, {0x38, false, 60},
      {0x38, true, 62}, {0x39, false, 61}, {0x3A, false, 30}, {0x3B, false, 112}, {0x44, false, 121},
      {0x45, false, 126}, {0x45, true, 90}, {0x46, false, 125}, {0x46, true, 127}, {0x47, false, 91},
      {0x47, true, 80}, {0x4A, false, 105}, {0x4C, false, 97}, {0x4D, true, 89}, {0x52, true, 75},
      {0x53, false, 104}, {0x54, false, 124}, {0x56, false, 45}, {0x57, false, 122}, {0x58, false, 123},
      {0x5B, false, 59}, {0x5C, false, 63}, {0x5D, false, 67}, {0x70, false, 66}, {0x73, false, 56},
      {0x79, false, 65}, {0x7B, false, 69}, {0x7D, false, 14}, {0xE0, false, 0}, {0xE1, false, 0},
      {0xE2, false, 0}, {0xF1, false, 179}, {0xF2, false, 178}, {0x00, false, 0}, {0x9E, false, 0x1E},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KxKeyTranslator::KeyNumberFromScanCode(c.scan, c.extended ? kKeyFlagExtended : 0), c.key)
        << std::hex << int{c.scan} << (c.extended ? " E" : "");
}

TEST(KeyTranslatorTest, PlainKeysGoAsTheirOwnScanCodes) {
  // Numbering a scan code and sending the number must give the scan code back for every
  // key that a PC keyboard sends as one code (with or without E0).
  const HookKeyRecord none = Record(kUs, {});
  const KxKeyTranslator t(&none);
  auto bytesOf = [&](BYTE scan, bool extended, bool make) {
    const DWORD flags = extended ? kKeyFlagExtended : 0;
    BYTE out[8];
    const int n = KxKeyTranslator::KeySequence(t.OverrideKeyNumber(KxKeyTranslator::KeyNumberFromScanCode(scan, flags)),
                                               make, out);
    return std::vector<BYTE>(out, out + n);
  };
  for (int s = 0x01; s <= 0x58; ++s) {
    if (s == 0x45 || s == 0x46 || s == 0x54 || s == 0x55) continue;  // Pause, Scroll Lock, SysRq, none
    const BYTE b = static_cast<BYTE>(s);
    EXPECT_EQ(bytesOf(b, false, true), std::vector<BYTE>{b}) << std::hex << s;
    EXPECT_EQ(bytesOf(b, false, false), std::vector<BYTE>{static_cast<BYTE>(b | 0x80)}) << std::hex << s;
  }
  for (BYTE s : {0x1C, 0x1D, 0x35, 0x38, 0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x5B, 0x5C, 0x5D}) {
    EXPECT_EQ(bytesOf(s, true, true), (std::vector<BYTE>{0xE0, s})) << std::hex << int{s};
    EXPECT_EQ(bytesOf(s, true, false), (std::vector<BYTE>{0xE0, static_cast<BYTE>(s | 0x80)})) << std::hex << int{s};
  }
}

TEST(KeyTranslatorTest, ModifierBitsFollowTheBiosStatusByte) {
  struct Case {
    std::vector<UINT> down, toggled;
    BYTE bits;
  };
  const Case cases[] = {
      {{}, {}, 0x00},
      {{}, {VK_INSERT}, 0x80},
      {{}, {VK_CAPITAL}, 0x40},
      {{}, {VK_NUMLOCK}, 0x20},
      {{}, {VK_SCROLL}, 0x10},
      {{VK_LMENU}, {}, 0x08},
      {{VK_RMENU}, {}, 0x08},
      {{VK_RCONTROL}, {}, 0x04},
      {{VK_LSHIFT}, {}, 0x02},
      {{VK_RSHIFT}, {}, 0x01},
      {{VK_SHIFT, VK_CONTROL, VK_MENU}, {}, 0x00},  // only the sided keys count
      {{VK_CAPITAL}, {}, 0x00},                     // held, not toggled
  };
  for (const Case& c : cases) {
    HookKeyRecord r;
    for (UINT vk : c.down) r.keyboardState[vk] |= 0x80;
    for (UINT vk : c.toggled) r.keyboardState[vk] |= 0x01;
    EXPECT_EQ(KxKeyTranslator(&r).ModifierBits(), c.bits);
  }
}

TEST(KeyTranslatorTest, ClassifyKeyChoosesVirtualKeysAndTheirShiftedForms) {
  struct Case {
    UINT vk;
    bool shift;
    bool result;
    UINT becomes;
  };
  const Case cases[] = {
      {223, false, true, 223}, {226, false, false, 226}, {231, false, false, 231}, {254, false, true, 254},
      {15, false, false, 15}, {164, false, false, 164}, {16, false, true, 16}, {160, false, true, 16},
      {161, true, true, 16}, {17, false, true, 17}, {20, false, true, 20}, {33, false, true, 33},
      {36, false, true, 36}, {45, false, true, 45}, {46, false, true, 46}, {91, false, true, 91},
      {93, false, true, 93}, {144, false, true, 144}, {163, false, true, 163}, {37, false, true, 37},
      {37, true, true, 0x41}, {38, true, true, 0x43}, {39, true, true, 0x42}, {40, true, true, 0x44},
      {112, false, true, 112}, {112, true, true, 0x45}, {123, true, true, 0x50}, {'A', false, false, 'A'},
      {'A', true, false, 'A'}, {124, false, false, 124}, {18, false, false, 18},
  };
  for (const Case& c : cases) {
    HookKeyRecord r;
    if (c.shift) r.keyboardState[VK_RSHIFT] = 0x80;
    UINT vk = c.vk;
    EXPECT_EQ(KxKeyTranslator(&r).ClassifyKey(vk, 0), c.result) << c.vk;
    EXPECT_EQ(vk, c.becomes) << c.vk;
  }
}

struct CharStep {
  const char* what;
  UINT vk;
  DWORD flags;
  std::vector<UINT> down;
  BYTE fromHook;
  DWORD result;
  std::vector<Sent> sent;
};

void RunSteps(HKL layout, const std::vector<CharStep>& steps, DWORD answer = 0) {
  KxKeyCache cache{};
  for (const CharStep& s : steps) {
    HookKeyRecord r;
    for (UINT vk : s.down) r.keyboardState[vk] |= 0x80;
    r.keyboardLayout = layout;
    r.fromHook = s.fromHook;
    RecordingSink sink;
    sink.answer = answer;
    EXPECT_EQ(KxTranslateKey(sink, cache, s.vk, s.flags, true, r), s.result) << s.what;
    EXPECT_EQ(sink.sent, s.sent) << s.what << ": " << Describe(sink.sent);
  }
}

constexpr DWORD kCtx = kKeyFlagContext;

TEST(KeyTranslatorTest, CharacterFormSendsCharactersAndVirtualKeys) {
  const DWORD aDown = Flags(0x1E), aUp = Flags(0x1E, false, true);
  RunSteps(kUs, {
      {"a", 'A', aDown, {}, 1, 0, {Uni('a', aDown, 0)}},
      {"its release repeats the press", 'A', aUp, {}, 1, 0, {Uni('a', aUp, 0)}},
      {"A with Shift", 'A', aDown, {VK_SHIFT, VK_LSHIFT}, 1, 0, {Uni('A', aDown, 0)}},
      {"Ctrl+A is the letter", 'A', aDown, {VK_CONTROL, VK_LCONTROL}, 1, 0, {Uni('a', aDown, 0)}},
      {"Ctrl+A with context keeps the control character", 'A', aDown | kCtx, {VK_LCONTROL}, 1, 0,
       {Uni(0x01, aDown, 0)}},
      {"Ctrl+Backspace keeps its 0x7F", VK_BACK, Flags(0x0E), {VK_LCONTROL}, 1, 0, {Uni(0x7F, Flags(0x0E), 0)}},
      {"Ctrl+Alt+A on a layout without AltGr", 'A', aDown | kCtx, {VK_LCONTROL, VK_LMENU}, 1, 1, {}},
      {"Alt+A carries the context", 'A', aDown, {VK_MENU, VK_LMENU}, 1, 0, {Uni('a', aDown | kCtx, 0)}},
      {"Enter is a virtual key", VK_RETURN, Flags(0x1C), {}, 1, 0, {Uni(13, Flags(0x1C), 1)}},
      {"Tab is a virtual key", VK_TAB, Flags(0x0F), {}, 1, 0, {Uni(9, Flags(0x0F), 1)}},
      {"Backspace is a virtual key", VK_BACK, Flags(0x0E), {}, 1, 0, {Uni(8, Flags(0x0E), 1)}},
      {"Esc is a character", VK_ESCAPE, Flags(0x01), {}, 1, 0, {Uni(0x1B, Flags(0x01), 0)}},
      {"Shift+Left", VK_LEFT, Flags(0x4B, true), {VK_SHIFT, VK_LSHIFT}, 1, 0,
       {Uni(0x41, Flags(0x4B, true), 1)}},
      {"Shift goes as 16", VK_RSHIFT, Flags(0x36), {VK_SHIFT, VK_RSHIFT}, 1, 0, {Uni(16, Flags(0x36), 1)}},
      {"F5", VK_F5, Flags(0x3F), {}, 1, 0, {Uni(VK_F5, Flags(0x3F), 1)}},
      {"Shift+F5", VK_F5, Flags(0x3F), {VK_LSHIFT}, 1, 0, {Uni(0x49, Flags(0x3F), 1)}},
      {"Ctrl released loses the context", VK_CONTROL, Flags(0x1D, false, true, kCtx), {}, 1, 0,
       {Uni(17, Flags(0x1D, false, true), 1)}},
      {"Ctrl pressed keeps it", VK_CONTROL, Flags(0x1D, false, false, kCtx), {VK_LCONTROL}, 1, 0,
       {Uni(17, Flags(0x1D, false, false, kCtx), 1)}},
      {"a key without characters", VK_F24 + 1, Flags(0x00), {}, 1, 1, {}},
      {"Windows key from a window message", VK_LWIN, Flags(0x5B, true), {}, 0, 1, {}},
      {"Windows key from a window message asked for", VK_LWIN, Flags(0x5B, true, false, kKeyFlagAsVirtualKey),
       {}, 0, 0, {Uni(VK_LWIN, Flags(0x5B, true, false, kKeyFlagAsVirtualKey), 1)}},
      {"Windows key from the keyboard", VK_LWIN, Flags(0x5B, true), {}, 1, 0, {Uni(VK_LWIN, Flags(0x5B, true), 1)}},
      {"any key asked for as a virtual key", 'A', aDown | kKeyFlagAsVirtualKey, {}, 1, 0,
       {Uni('A', aDown | kKeyFlagAsVirtualKey, 1)}},
      {"a packet key carries its character", 231, 0x00E90000, {}, 1, 0, {Uni(0xE9, 0x00E90000, 0)}},
  });
}

TEST(KeyTranslatorTest, CharacterFormOfLayoutsAndDeadKeys) {
  const DWORD circ = Flags(0x29), e = Flags(0x12);
  RunSteps(kDe, {
      {"de dead circumflex goes as kind 3", VK_OEM_5, circ, {}, 1, 0, {Uni('^', circ, 3)}},
      {"its release repeats it", VK_OEM_5, Flags(0x29, false, true), {}, 1, 0,
       {Uni('^', Flags(0x29, false, true), 3)}},
      {"e composes", 'E', e, {}, 1, 0, {Uni(0x00EA, e, 0)}},
      {"AltGr+Q is @ without context", 'Q', Flags(0x10) | kCtx, {VK_LCONTROL, VK_RMENU}, 1, 0,
       {Uni('@', Flags(0x10), 0)}},
      {"dead circumflex again", VK_OEM_5, circ, {}, 1, 0, {Uni('^', circ, 3)}},
      {"x does not compose: both go", 'X', Flags(0x2D), {}, 1, 0,
       {Uni('^', Flags(0x2D), 0), Uni('x', Flags(0x2D), 0)}},
  });
  RunSteps(kFr, {
      {"fr a left of z", 'A', Flags(0x10), {}, 1, 0, {Uni('a', Flags(0x10), 0)}},
      {"fr e acute", '2', Flags(0x03), {}, 1, 0, {Uni(0xE9, Flags(0x03), 0)}},
      {"fr Ctrl+A", 'A', Flags(0x10), {VK_LCONTROL}, 1, 0, {Uni('a', Flags(0x10), 0)}},
  });
  RunSteps(kJp, {
      {"jp colon", VK_OEM_1, Flags(0x28), {}, 1, 0, {Uni(':', Flags(0x28), 0)}},
      {"jp at", VK_OEM_3, Flags(0x1A), {}, 1, 0, {Uni('@', Flags(0x1A), 0)}},
      {"jp Henkan makes no character: nothing goes", VK_CONVERT, Flags(0x79), {}, 1, 1, {}},
  });
}

TEST(KeyTranslatorTest, RefusalsOfTheSessionAreTheResult) {
  RunSteps(kUs,
           {
               {"a refused", 'A', Flags(0x1E), {}, 1, 1, {Uni('a', Flags(0x1E), 0)}},
               {"F5 refused", VK_F5, Flags(0x3F), {}, 1, 1, {Uni(VK_F5, Flags(0x3F), 1)}},
           },
           1);
  RecordingSink sink;
  sink.answer = 1;
  KxKeyCache cache{};
  const HookKeyRecord r = Record(kUs, {});
  EXPECT_EQ(KxTranslateKey(sink, cache, 'A', Flags(0x1E), false, r), 1u);
}

TEST(KeyTranslatorTest, TheCacheKeepsEachKeysPressPerExtendedBit) {
  // The main Enter pressed with Ctrl, the keypad Enter without, released crosswise with
  // other modifiers: each release sends what its own press made.
  KxKeyCache cache{};
  RecordingSink sink;
  const HookKeyRecord ctrl = Record(kUs, {VK_LCONTROL});
  const HookKeyRecord plain = Record(kUs, {});
  KxTranslateKey(sink, cache, VK_RETURN, Flags(0x1C), true, ctrl);
  KxTranslateKey(sink, cache, VK_RETURN, Flags(0x1C, true), true, plain);
  KxTranslateKey(sink, cache, VK_RETURN, Flags(0x1C, false, true), true, plain);
  KxTranslateKey(sink, cache, VK_RETURN, Flags(0x1C, true, true), true, ctrl);
  const std::vector<Sent> expected = {
      Uni(0x6A, Flags(0x1C), 0),  // Ctrl+Enter's line feed moved as a letter
      Uni(13, Flags(0x1C, true), 1),
      Uni(0x6A, Flags(0x1C, false, true), 0),
      Uni(13, Flags(0x1C, true, true), 1),
  };
  EXPECT_EQ(sink.sent, expected) << Describe(sink.sent);
  EXPECT_EQ(cache[VK_RETURN].count, 1);
  EXPECT_EQ(cache[256 + VK_RETURN].count, 1);
}

}  // namespace
