/*
 * Checks key translation, key and scan code mapping, layout choice and the making of key messages
 * for the US, German, French and Japanese layouts. Most tests walk a table of inputs and expected
 * results, while the last ones sweep whole ranges of keys or run two threads at once. Three things
 * outlive a single call: the keyboard state, the layout of the thread and an accent that waits for
 * the next key. The fixture resets them around each test, and a test that leaves an accent waiting
 * between its own steps does so on purpose. Inputs come as virtual keys with scan codes or as
 * evdev key numbers, which the pgr::ui functions turn into the former.
 */
#include "platform/ui/keyboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"

namespace {

// The low word is the language id and its low ten bits the primary language, so the French 0x040C
// has the primary language 0x0C, which the layout test checks.
constexpr HKL kUs = 0x04090409, kDe = 0x04070407, kFr = 0x040C040C, kJp = 0x04110411;

// Modifier sets of a keyboard state.
enum Mods : unsigned { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4, kCaps = 8, kNum = 16, kAltGr = kCtrl | kAlt };

// Writes all 256 bytes, so the caller may pass an uninitialised array. A held key gets 0x80 on
// both its sideless entry and one side. Alt takes the right side, so kAltGr gives left Ctrl with
// right Alt, the pair the German right Alt key produces.
void FillState(BYTE* s, unsigned mods) {
  std::memset(s, 0, 256);
  if (mods & kShift) s[VK_SHIFT] = s[VK_LSHIFT] = 0x80;
  if (mods & kCtrl) s[VK_CONTROL] = s[VK_LCONTROL] = 0x80;
  if (mods & kAlt) s[VK_MENU] = s[VK_RMENU] = 0x80;
  // The lock keys get the low bit, which means switched on, and not 0x80, which would mean the key
  // is held down.
  if (mods & kCaps) s[VK_CAPITAL] = 1;
  if (mods & kNum) s[VK_NUMLOCK] = 1;
}

// The raw return value is kept beside the text, because a dead key and an ordinary character can
// give the same text: "^" with count -1 still waits, "^" with count 1 is final.
struct Typed {
  int count;
  std::u16string text;
};

// Translates one key under a state built from mods alone, whatever the thread's own keyboard state
// holds. The waiting accent is not part of that state and carries over from one call to the next
// on the same thread.
Typed Type(HKL layout, UINT vk, UINT scan, unsigned mods, UINT flags = 0) {
  BYTE state[256];
  FillState(state, mods);
  WCHAR out[8] = {};
  const int n = ToUnicodeEx(vk, scan, state, out, 8, flags, layout);
  // A dead key answers a negative count but still writes its accent, so the sign is dropped for
  // the length: -1 gives one character of text, 0 gives an empty string.
  return {n, std::u16string(out, static_cast<std::size_t>(n < 0 ? -n : n))};
}

// Gives each test a keyboard with no key down, no lock on and no accent waiting, and puts the
// thread's layout back afterwards.
class KeyboardTest : public ::testing::Test {
 protected:
  // One space is enough to empty the accent: a waiting "^" and a space come out together and leave
  // nothing behind. The result is ignored, since it depends on what the earlier test left.
  void SetUp() override {
    previous_ = GetKeyboardLayout(0);
    BYTE zero[256] = {};
    SetKeyboardState(zero);
    // Nothing of an earlier test may wait as an accent.
    Type(kDe, ' ', 0x39, kNone);
  }
  // The layout must go back because a test may activate another one, and
  // LayoutsAreLoadedByNameAndChosenPerThread expects to start from the layout that new threads
  // see. The zeroed state also switches off Caps Lock and Num Lock.
  void TearDown() override {
    ActivateKeyboardLayout(previous_, 0);
    BYTE zero[256] = {};
    SetKeyboardState(zero);
  }
  HKL previous_ = 0;
};

// One key press and its answer. A key that gives no character has count 0 and an empty text.
struct CharCase {
  const char* what;
  HKL layout;
  UINT vk;
  UINT scan;
  unsigned mods;
  int count;
  std::u16string text;
};

// No row holds a dead key, so the rows do not influence one another and may be reordered. With
// Ctrl the expected character is the low five bits of the plain one: "[" is 0x5B and gives 0x1B,
// "^" on Shift+6 is 0x5E and gives 0x1E. Ctrl+1 has no such partner and gives nothing.
TEST_F(KeyboardTest, KeysGiveTheCharactersOfTheirLayout) {
  const CharCase cases[] = {
      {"us a", kUs, 'A', 0x1E, kNone, 1, u"a"},
      {"us A with Shift", kUs, 'A', 0x1E, kShift, 1, u"A"},
      {"us A with Caps Lock", kUs, 'A', 0x1E, kCaps, 1, u"A"},
      {"us a with Caps Lock and Shift", kUs, 'A', 0x1E, kCaps | kShift, 1, u"a"},
      {"us ! on Shift+1", kUs, '1', 0x02, kShift, 1, u"!"},
      {"us digits ignore Caps Lock", kUs, '1', 0x02, kCaps, 1, u"1"},
      {"us grave", kUs, VK_OEM_3, 0x29, kNone, 1, u"`"},
      {"us Alt alone keeps the character", kUs, 'A', 0x1E, kAlt, 1, u"a"},
      {"us Ctrl+A is 0x01", kUs, 'A', 0x1E, kCtrl, 1, u"\x01"},
      {"us Ctrl+Shift+A is 0x01", kUs, 'A', 0x1E, kCtrl | kShift, 1, u"\x01"},
      {"us Ctrl+[ is Esc", kUs, VK_OEM_4, 0x1A, kCtrl, 1, u"\x1B"},
      {"us Ctrl+Shift+6 is 0x1E", kUs, '6', 0x07, kCtrl | kShift, 1, u"\x1E"},
      {"us Ctrl+1 gives nothing", kUs, '1', 0x02, kCtrl, 0, u""},
      {"us has no AltGr", kUs, 'Q', 0x10, kAltGr, 0, u""},
      {"Enter", kUs, VK_RETURN, 0x1C, kNone, 1, u"\r"},
      {"Ctrl+Enter", kUs, VK_RETURN, 0x1C, kCtrl, 1, u"\n"},
      {"Backspace", kUs, VK_BACK, 0x0E, kNone, 1, u"\b"},
      {"Ctrl+Backspace", kUs, VK_BACK, 0x0E, kCtrl, 1, u"\x7F"},
      {"Tab", kUs, VK_TAB, 0x0F, kNone, 1, u"\t"},
      {"Esc", kUs, VK_ESCAPE, 0x01, kNone, 1, u"\x1B"},
      {"Delete gives nothing", kUs, VK_DELETE, 0x53, kNone, 0, u""},
      {"F5 gives nothing", kUs, VK_F5, 0x3F, kNone, 0, u""},
      {"Shift gives nothing", kUs, VK_SHIFT, 0x2A, kShift, 0, u""},
      {"keypad 7", kUs, VK_NUMPAD0 + 7, 0x47, kNum, 1, u"7"},
      {"keypad Home gives nothing", kUs, VK_HOME, 0x47, kNone, 0, u""},
      {"keypad decimal", kUs, VK_DECIMAL, 0x53, kNum, 1, u"."},
      {"keypad divide", kUs, VK_DIVIDE, 0x35, kNone, 1, u"/"},
      {"de z right of t", kDe, 'Z', 0x15, kNone, 1, u"z"},
      {"de y left of x", kDe, 'Y', 0x2C, kNone, 1, u"y"},
      {"de u umlaut", kDe, VK_OEM_1, 0x1A, kNone, 1, u"\u00FC"},
      {"de U umlaut with Shift", kDe, VK_OEM_1, 0x1A, kShift, 1, u"\u00DC"},
      {"de U umlaut with Caps Lock", kDe, VK_OEM_1, 0x1A, kCaps, 1, u"\u00DC"},
      {"de sharp s", kDe, VK_OEM_4, 0x0C, kNone, 1, u"\u00DF"},
      {"de section on Shift+3", kDe, '3', 0x04, kShift, 1, u"\u00A7"},
      {"de @ on AltGr+Q", kDe, 'Q', 0x10, kAltGr, 1, u"@"},
      {"de euro on AltGr+E", kDe, 'E', 0x12, kAltGr, 1, u"\u20AC"},
      {"de brace on AltGr+7", kDe, '7', 0x08, kAltGr, 1, u"{"},
      {"de plus", kDe, VK_OEM_PLUS, 0x1B, kNone, 1, u"+"},
      {"de Ctrl+Z", kDe, 'Z', 0x15, kCtrl, 1, u"\x1A"},
      {"de Ctrl+u umlaut is Esc", kDe, VK_OEM_1, 0x1A, kCtrl, 1, u"\x1B"},
      {"de keypad decimal is a comma", kDe, VK_DECIMAL, 0x53, kNum, 1, u","},
      {"fr a left of z", kFr, 'A', 0x10, kNone, 1, u"a"},
      {"fr q below a", kFr, 'Q', 0x1E, kNone, 1, u"q"},
      {"fr m right of l", kFr, 'M', 0x27, kNone, 1, u"m"},
      {"fr e acute on the 2 key", kFr, '2', 0x03, kNone, 1, u"\u00E9"},
      {"fr 2 with Shift", kFr, '2', 0x03, kShift, 1, u"2"},
      {"fr comma", kFr, VK_OEM_COMMA, 0x32, kNone, 1, u","},
      {"fr exclamation", kFr, VK_OEM_8, 0x35, kNone, 1, u"!"},
      {"fr @ on AltGr+0", kFr, '0', 0x0B, kAltGr, 1, u"@"},
      {"fr euro on AltGr+E", kFr, 'E', 0x12, kAltGr, 1, u"\u20AC"},
      {"fr Ctrl+A", kFr, 'A', 0x10, kCtrl, 1, u"\x01"},
      {"jp a", kJp, 'A', 0x1E, kNone, 1, u"a"},
      {"jp caret", kJp, VK_OEM_7, 0x0D, kNone, 1, u"^"},
      {"jp at", kJp, VK_OEM_3, 0x1A, kNone, 1, u"@"},
      {"jp semicolon", kJp, VK_OEM_PLUS, 0x27, kNone, 1, u";"},
      {"jp plus on Shift+semicolon", kJp, VK_OEM_PLUS, 0x27, kShift, 1, u"+"},
      {"jp colon", kJp, VK_OEM_1, 0x28, kNone, 1, u":"},
      {"jp star on Shift+colon", kJp, VK_OEM_1, 0x28, kShift, 1, u"*"},
      {"jp quote on Shift+2", kJp, '2', 0x03, kShift, 1, u"\""},
      {"jp apostrophe on Shift+7", kJp, '7', 0x08, kShift, 1, u"'"},
      {"jp backslash on Ro", kJp, VK_OEM_102, 0x73, kNone, 1, u"\\"},
      {"jp Ctrl+[ is Esc", kJp, VK_OEM_4, 0x1B, kCtrl, 1, u"\x1B"},
  };
  // The checks do not stop the loop, so one run reports each wrong row by its name.
  for (const CharCase& c : cases) {
    const Typed t = Type(c.layout, c.vk, c.scan, c.mods);
    EXPECT_EQ(t.count, c.count) << c.what;
    EXPECT_EQ(t.text, c.text) << c.what;
  }
}

// One key of a sequence with the answer due right after it. Count -1 marks a dead key, whose text
// is the accent standing alone.
struct Step {
  UINT vk;
  UINT scan;
  unsigned mods;
  int count;
  std::u16string text;
};
// The steps run in order on one thread, as the accent of one step is the input of the next.
struct SequenceCase {
  const char* what;
  HKL layout;
  std::vector<Step> steps;
};

// Each sequence has to end with its accent used up, or the first key of the next row would compose
// with it. When accent and letter have no joint character, both come out in one answer: "^" then
// "x" gives count 2 and "^x".
TEST_F(KeyboardTest, DeadKeysWaitForTheNextKey) {
  const SequenceCase cases[] = {
      {"de ^ e composes", kDe, {{VK_OEM_5, 0x29, kNone, -1, u"^"}, {'E', 0x12, kNone, 1, u"\u00EA"}}},
      {"de ^ E with Shift", kDe, {{VK_OEM_5, 0x29, kNone, -1, u"^"}, {'E', 0x12, kShift, 1, u"\u00CA"}}},
      {"de ^ x does not compose: both go", kDe,
       {{VK_OEM_5, 0x29, kNone, -1, u"^"}, {'X', 0x2D, kNone, 2, u"^x"}}},
      {"de ^ space is the accent", kDe, {{VK_OEM_5, 0x29, kNone, -1, u"^"}, {' ', 0x39, kNone, 1, u"^"}}},
      {"de acute e", kDe, {{VK_OEM_6, 0x0D, kNone, -1, u"\u00B4"}, {'E', 0x12, kNone, 1, u"\u00E9"}}},
      {"de grave a (Shift on the acute key)", kDe,
       {{VK_OEM_6, 0x0D, kShift, -1, u"`"}, {'A', 0x1E, kNone, 1, u"\u00E0"}}},
      {"de Shift and F5 between leave the accent waiting", kDe,
       {{VK_OEM_5, 0x29, kNone, -1, u"^"},
        {VK_SHIFT, 0x2A, kShift, 0, u""},
        {VK_F5, 0x3F, kNone, 0, u""},
        {'O', 0x18, kNone, 1, u"\u00F4"}}},
      {"de a key after a composition is plain", kDe,
       {{VK_OEM_5, 0x29, kNone, -1, u"^"}, {'A', 0x1E, kNone, 1, u"\u00E2"}, {'A', 0x1E, kNone, 1, u"a"}}},
      {"fr circumflex e", kFr, {{VK_OEM_6, 0x1A, kNone, -1, u"^"}, {'E', 0x12, kNone, 1, u"\u00EA"}}},
      {"fr diaeresis i", kFr,
       {{VK_OEM_6, 0x1A, kShift, -1, u"\u00A8"}, {'I', 0x17, kNone, 1, u"\u00EF"}}},
      {"fr ^ twice is the accent", kFr,
       {{VK_OEM_6, 0x1A, kNone, -1, u"^"}, {VK_OEM_6, 0x1A, kNone, 1, u"^"}}},
  };
  for (const SequenceCase& c : cases) {
    int i = 0;
    for (const Step& s : c.steps) {
      // Shift in a step applies to that step alone, because Type builds a new state each time.
      const Typed t = Type(c.layout, s.vk, s.scan, s.mods);
      EXPECT_EQ(t.count, s.count) << c.what << " step " << i;
      EXPECT_EQ(t.text, s.text) << c.what << " step " << i;
      ++i;
    }
  }
}

// Follows one waiting accent through calls that must not take it. The order of the lines matters,
// since each expects what the line before left.
TEST_F(KeyboardTest, AccentsWaitPerThreadAndNotOnKeyUpOrWhenAskedToKeepState) {
  // A key up translates nothing and leaves the accent.
  EXPECT_EQ(Type(kDe, VK_OEM_5, 0x29, kNone).count, -1);
  // Bit 0x8000 in the scan code marks a key being released, so 0x8029 is the same key going up.
  EXPECT_EQ(Type(kDe, VK_OEM_5, 0x29 | 0x8000, kNone).count, 0);
  // Another thread has no accent waiting.
  Typed other{};
  // The join comes before the result is read, so the two threads never touch it at once. The "^"
  // of the main thread is still waiting afterwards.
  std::thread([&] { other = Type(kDe, 'E', 0x12, kNone); }).join();
  EXPECT_EQ(other.text, u"e");
  // Flag 4 looks without taking the accent.
  EXPECT_EQ(Type(kDe, 'E', 0x12, kNone, 0x4).text, u"\u00EA");
  // This call, without the flag, takes the accent, so the same key gives a plain "e" on the next
  // line.
  EXPECT_EQ(Type(kDe, 'E', 0x12, kNone).text, u"\u00EA");
  EXPECT_EQ(Type(kDe, 'E', 0x12, kNone).text, u"e");
  // A dead key under flag 4 leaves nothing waiting.
  EXPECT_EQ(Type(kDe, VK_OEM_5, 0x29, kNone, 0x4).count, -1);
  // Had the look under flag 4 stored the accent, this would be "ê".
  EXPECT_EQ(Type(kDe, 'E', 0x12, kNone).text, u"e");
}

// The answer is 0 in each case: no state, no buffer, no room, an unknown layout, a virtual key
// above 0xFF, and a key in range that has no character.
TEST_F(KeyboardTest, TranslationRefusesWhatItCannotRead) {
  BYTE state[256] = {};
  WCHAR out[4] = {};
  EXPECT_EQ(ToUnicodeEx('A', 0x1E, nullptr, out, 4, 0, kUs), 0);
  EXPECT_EQ(ToUnicodeEx('A', 0x1E, state, nullptr, 4, 0, kUs), 0);
  EXPECT_EQ(ToUnicodeEx('A', 0x1E, state, out, 0, 0, kUs), 0);
  EXPECT_EQ(ToUnicodeEx('A', 0x1E, state, out, 4, 0, 0x12345678), 0);
  EXPECT_EQ(ToUnicodeEx(0x1FF, 0x1E, state, out, 4, 0, kUs), 0);
  EXPECT_EQ(ToUnicodeEx(0xFF, 0, state, out, 4, 0, kUs), 0);
}

// Whether code is a virtual key or a scan code depends on type, which names the direction of the
// mapping.
struct MapCase {
  const char* what;
  HKL layout;
  UINT code;
  UINT type;
  UINT expected;
};

// The EX mappings keep the 0xE0 prefix and the side of a key, the plain ones drop them: right Alt,
// 0xE038, is VK_RMENU in one and VK_MENU in the other. For a dead key the character has the top
// bit set, so 0x8000005E is a waiting "^" (0x5E). Whatever has no answer gives 0.
TEST_F(KeyboardTest, MapVirtualKeyTranslatesBetweenKeysScanCodesAndCharacters) {
  const MapCase cases[] = {
      {"us A to scan", kUs, 'A', MAPVK_VK_TO_VSC, 0x1E},
      {"us right Ctrl to prefixed scan", kUs, VK_RCONTROL, MAPVK_VK_TO_VSC_EX, 0xE01D},
      {"us Ctrl to scan is the left one", kUs, VK_CONTROL, MAPVK_VK_TO_VSC, 0x1D},
      {"us Home is the gray key", kUs, VK_HOME, MAPVK_VK_TO_VSC_EX, 0xE047},
      {"us Home without prefix", kUs, VK_HOME, MAPVK_VK_TO_VSC, 0x47},
      {"us keypad 7", kUs, VK_NUMPAD0 + 7, MAPVK_VK_TO_VSC_EX, 0x47},
      {"us Num Lock", kUs, VK_NUMLOCK, MAPVK_VK_TO_VSC_EX, 0xE045},
      {"us left Shift scan to key", kUs, 0x2A, MAPVK_VSC_TO_VK, VK_SHIFT},
      {"us right Shift with side", kUs, 0x36, MAPVK_VSC_TO_VK_EX, VK_RSHIFT},
      {"us right Alt with side", kUs, 0xE038, MAPVK_VSC_TO_VK_EX, VK_RMENU},
      {"us right Alt without side", kUs, 0xE038, MAPVK_VSC_TO_VK, VK_MENU},
      {"us keypad scan is its navigation key", kUs, 0x47, MAPVK_VSC_TO_VK, VK_HOME},
      {"us unknown scan", kUs, 0x7F, MAPVK_VSC_TO_VK, 0},
      {"us A to character", kUs, 'A', MAPVK_VK_TO_CHAR, 'A'},
      {"us slash to character", kUs, VK_OEM_2, MAPVK_VK_TO_CHAR, '/'},
      {"us keypad 7 to character", kUs, VK_NUMPAD0 + 7, MAPVK_VK_TO_CHAR, '7'},
      {"us F1 to character", kUs, VK_F1, MAPVK_VK_TO_CHAR, 0},
      {"unknown mapping", kUs, 'A', 9, 0},
      {"de scan right of t", kDe, 0x15, MAPVK_VSC_TO_VK, 'Z'},
      {"de scan left of x", kDe, 0x2C, MAPVK_VSC_TO_VK, 'Y'},
      {"de Z to scan", kDe, 'Z', MAPVK_VK_TO_VSC, 0x15},
      {"de dead circumflex", kDe, VK_OEM_5, MAPVK_VK_TO_CHAR, 0x8000005E},
      {"de dead acute", kDe, VK_OEM_6, MAPVK_VK_TO_CHAR, 0x800000B4},
      {"fr scan left of z", kFr, 0x10, MAPVK_VSC_TO_VK, 'A'},
      {"fr scan right of l", kFr, 0x27, MAPVK_VSC_TO_VK, 'M'},
      {"fr scan of the comma", kFr, 0x32, MAPVK_VSC_TO_VK, VK_OEM_COMMA},
      {"jp Henkan", kJp, 0x79, MAPVK_VSC_TO_VK, VK_CONVERT},
      {"jp Muhenkan", kJp, 0x7B, MAPVK_VSC_TO_VK, VK_NONCONVERT},
      {"jp Katakana/Hiragana", kJp, 0x70, MAPVK_VSC_TO_VK, VK_KANA},
      {"jp Ro", kJp, 0x73, MAPVK_VSC_TO_VK, VK_OEM_102},
      {"jp Zenkaku/Hankaku", kJp, 0x29, MAPVK_VSC_TO_VK, VK_DBE_SBCSCHAR},
  };
  for (const MapCase& c : cases) EXPECT_EQ(MapVirtualKeyExW(c.code, c.type, c.layout), c.expected) << c.what;
}

// Goes from each evdev key to its scan code and virtual key, then asks the mapping calls for the
// way back. The way back is checked only where it can have one answer.
TEST_F(KeyboardTest, EveryKeyMapsBackToItsScanCodeAndVirtualKey) {
  for (HKL layout : {kUs, kDe, kFr, kJp}) {
    // Counts how many evdev keys share a scan code or a virtual key. The counts must be complete
    // before the second loop, which relies on them.
    std::map<UINT, int> scans, vks;
    for (UINT e = 1; e < 256; ++e) {
      if (UINT s = pgr::ui::ScanCodeFromEvdev(e)) ++scans[s], ++vks[pgr::ui::VirtualKeyFromEvdev(e, layout)];
    }
    for (UINT e = 1; e < 256; ++e) {
      const UINT scan = pgr::ui::ScanCodeFromEvdev(e);
      // A scan code of 0 means the evdev number has no key here, and the first loop leaves it out
      // too.
      if (!scan) continue;
      const UINT vk = pgr::ui::VirtualKeyFromEvdev(e, layout);
      ASSERT_NE(vk, 0u) << std::hex << layout << " evdev " << std::dec << e;
      // Keypad digits and the decimal key share their scan codes with the navigation keys, and the
      // mapping answers the latter: 0x47 gives VK_HOME, not VK_NUMPAD0 + 7.
      const bool keypad = (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) || vk == VK_DECIMAL;
      if (scans[scan] == 1 && !keypad) {
        EXPECT_EQ(MapVirtualKeyExW(scan, MAPVK_VSC_TO_VK_EX, layout), vk)
            << std::hex << layout << " evdev " << std::dec << e;
      }
      // If two keys give the same virtual key, the mapping can return just one of their scan
      // codes, so such keys are skipped. Keypad keys are checked in this direction.
      if (vks[vk] == 1) {
        EXPECT_EQ(MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC_EX, layout), scan)
            << std::hex << layout << " evdev " << std::dec << e;
      }
    }
  }
}

// Runs as one story on the calling thread: failed loads, then French, then German, each checked by
// what the later calls see.
TEST_F(KeyboardTest, LayoutsAreLoadedByNameAndChosenPerThread) {
  // Cleared first, so the error read below can only come from the failed load.
  SetLastError(0);
  EXPECT_EQ(LoadKeyboardLayoutW(u"00000999", KLF_ACTIVATE), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LoadKeyboardLayoutW(nullptr, 0), 0u);
  EXPECT_EQ(ActivateKeyboardLayout(0x0BAD0BAD, 0), 0u);

  // Read before this thread picks a layout of its own, while it still has the one that a new
  // thread gets.
  const HKL processLayout = GetKeyboardLayout(0);
  EXPECT_EQ(LoadKeyboardLayoutW(u"0000040c", KLF_ACTIVATE), kFr);  // the name ignores case
  EXPECT_EQ(GetKeyboardLayout(0), kFr);
  // KL_NAMELENGTH counts the eight hex digits and the closing zero.
  WCHAR name[KL_NAMELENGTH] = {};
  ASSERT_TRUE(GetKeyboardLayoutNameW(name));
  EXPECT_EQ(std::u16string(name), u"0000040C");
  EXPECT_EQ(pgr::ui::PrimaryLanguageOf(GetKeyboardLayout(0)), 0x0C);
  // Another thread keeps the process's layout; the calling thread's is also seen from
  // there by its id.
  const DWORD me = GetCurrentThreadId();
  // Both are written on the other thread and read here only after its join.
  HKL seenThere = 0, mineFromThere = 0;
  std::thread([&] {
    seenThere = GetKeyboardLayout(0);
    mineFromThere = GetKeyboardLayout(me);
  }).join();
  EXPECT_EQ(seenThere, processLayout);
  EXPECT_EQ(mineFromThere, kFr);
  // The thread's layout is the one ToUnicode and MapVirtualKey use.
  EXPECT_EQ(MapVirtualKeyW(0x10, MAPVK_VSC_TO_VK), static_cast<UINT>('A'));
  // Loading without KLF_ACTIVATE just gives the handle. Activating answers the layout that was in
  // force before, hence kFr here, while the next line shows German at work.
  EXPECT_EQ(ActivateKeyboardLayout(LoadKeyboardLayoutW(u"00000407", 0), 0), kFr);
  EXPECT_EQ(MapVirtualKeyW(0x15, MAPVK_VSC_TO_VK), static_cast<UINT>('Z'));
  // With no buffer the call answers the number of layouts and writes nothing.
  EXPECT_GE(GetKeyboardLayoutList(0, nullptr), 3);
}

// ---- key messages of the local keyboard ----

struct StrokeCase {
  // Names the row in a failure message. The keys under before run first, and expected covers the
  // messages of the one final key alone.
  const char* what;
  HKL layout;
  std::vector<std::pair<UINT, bool>> before;  // evdev keys pressed (true) or released first
  UINT evdev;
  bool down;
  std::vector<pgr::ui::KeyStroke> expected;  // message, virtual key, side key, flags, scan
};

// The flags have the form of a key message's lParam: repeat count in the low word, scan code in
// bits 16 to 23, then bit 24 for extended, 29 for Alt held, 30 for already down and 31 for
// released. So 0xC01E0001 is scan 0x1E going up, 0x401E0001 its repeat, and 0x21380001 an extended
// Alt going down.
TEST_F(KeyboardTest, LocalKeysBecomeTheKeyMessagesWindowsMakes) {
  using pgr::ui::KeyStroke;
  // AltGr makes two strokes, Ctrl first in both directions. On the press Ctrl is already down, so
  // Alt comes as WM_KEYDOWN; on the release Ctrl is already up, so Alt comes as WM_SYSKEYUP. The
  // injected Ctrl has scan code 0x21D, of which the flags carry only 0x1D.
  const StrokeCase cases[] = {
      {"a down", kUs, {}, 30, true, {{WM_KEYDOWN, 'A', 'A', 0x001E0001, 0x1E}}},
      {"a up", kUs, {{30, true}}, 30, false, {{WM_KEYUP, 'A', 'A', 0xC01E0001, 0x1E}}},
      {"a repeated", kUs, {{30, true}}, 30, true, {{WM_KEYDOWN, 'A', 'A', 0x401E0001, 0x1E}}},
      {"right Ctrl is extended", kUs, {}, 97, true, {{WM_KEYDOWN, VK_CONTROL, VK_RCONTROL, 0x011D0001, 0xE01D}}},
      {"us right Alt is Alt", kUs, {}, 100, true, {{WM_SYSKEYDOWN, VK_MENU, VK_RMENU, 0x21380001, 0xE038}}},
      {"de right Alt is AltGr: an injected Ctrl first", kDe, {}, 100, true,
       {{WM_KEYDOWN, VK_CONTROL, VK_LCONTROL, 0x001D0001, 0x21D},
        {WM_KEYDOWN, VK_MENU, VK_RMENU, 0x01380001, 0xE038}}},
      {"de AltGr released", kDe, {{100, true}}, 100, false,
       {{WM_KEYUP, VK_CONTROL, VK_LCONTROL, 0xC01D0001, 0x21D},
        {WM_SYSKEYUP, VK_MENU, VK_RMENU, 0xC1380001, 0xE038}}},
      {"Tab under Alt is a system key", kUs, {{56, true}}, 15, true,
       {{WM_SYSKEYDOWN, VK_TAB, VK_TAB, 0x200F0001, 0x0F}}},
      {"Alt released", kUs, {{56, true}}, 56, false, {{WM_SYSKEYUP, VK_MENU, VK_LMENU, 0xC0380001, 0x38}}},
      {"keypad 7 without Num Lock is Home", kUs, {}, 71, true, {{WM_KEYDOWN, VK_HOME, VK_HOME, 0x00470001, 0x47}}},
      {"keypad 7 with Num Lock", kUs, {{69, true}, {69, false}}, 71, true,
       {{WM_KEYDOWN, VK_NUMPAD0 + 7, VK_NUMPAD0 + 7, 0x00470001, 0x47}}},
      {"keypad 7 with Num Lock and Shift is Home", kUs, {{69, true}, {69, false}, {42, true}}, 71, true,
       {{WM_KEYDOWN, VK_HOME, VK_HOME, 0x00470001, 0x47}}},
      {"Num Lock is extended", kUs, {}, 69, true, {{WM_KEYDOWN, VK_NUMLOCK, VK_NUMLOCK, 0x01450001, 0xE045}}},
      {"Pause", kUs, {}, 119, true, {{WM_KEYDOWN, VK_PAUSE, VK_PAUSE, 0x00450001, 0x45}}},
      {"Ctrl+Pause is Break", kUs, {{29, true}}, 119, true,
       {{WM_KEYDOWN, VK_CANCEL, VK_CANCEL, 0x01460001, 0xE046}}},
      {"Print Screen", kUs, {}, 99, true, {{WM_KEYDOWN, VK_SNAPSHOT, VK_SNAPSHOT, 0x01370001, 0xE037}}},
      {"Alt+Print Screen is SysRq", kUs, {{56, true}}, 99, true,
       {{WM_SYSKEYDOWN, VK_SNAPSHOT, VK_SNAPSHOT, 0x20540001, 0x54}}},
      {"F10 is a system key", kUs, {}, 68, true, {{WM_SYSKEYDOWN, VK_F10, VK_F10, 0x00440001, 0x44}}},
      {"de key right of t", kDe, {}, 21, true, {{WM_KEYDOWN, 'Z', 'Z', 0x00150001, 0x15}}},
      {"fr key left of z", kFr, {}, 16, true, {{WM_KEYDOWN, 'A', 'A', 0x00100001, 0x10}}},
      {"jp Henkan", kJp, {}, 92, true, {{WM_KEYDOWN, VK_CONVERT, VK_CONVERT, 0x00790001, 0x79}}},
      {"a key without a virtual key", kUs, {}, 240, true, {}},
  };
  for (const StrokeCase& c : cases) {
    BYTE zero[256] = {};
    // Without this a lock would leak into the next row: Num Lock left on by one row would be
    // switched off by the next row's press of it.
    SetKeyboardState(zero);
    // These strokes are dropped; the calls are made for what they leave in the keyboard state.
    for (auto [e, d] : c.before) pgr::ui::KeyStrokesFromEvdev(e, d, c.layout);
    const std::vector<KeyStroke> got = pgr::ui::KeyStrokesFromEvdev(c.evdev, c.down, c.layout);
    // Stops the test on a mismatch, because the loop below indexes expected by the size of got. A
    // key without a virtual key has to give an empty list.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].message, c.expected[i].message) << c.what << " " << i;
      EXPECT_EQ(got[i].virtualKey, c.expected[i].virtualKey) << c.what << " " << i;
      EXPECT_EQ(got[i].sideKey, c.expected[i].sideKey) << c.what << " " << i;
      EXPECT_EQ(got[i].flags, c.expected[i].flags) << std::hex << c.what << " " << i;
      EXPECT_EQ(got[i].scanCode, c.expected[i].scanCode) << std::hex << c.what << " " << i;
    }
  }
}

// KeyStrokesFromEvdev updates the keyboard state as well as making messages. The parts below share
// that state, so each one releases its keys before the next begins.
TEST_F(KeyboardTest, TheKeyboardStateFollowsTheKeysAndTranslatesWithThem) {
  // AltGr+Q on the German layout, read from the state the keys left.
  pgr::ui::KeyStrokesFromEvdev(100, true, kDe);
  // Only the right Alt key was pressed; Ctrl is down because of the stroke injected for AltGr. Bit
  // 0x8000 means down.
  EXPECT_TRUE(GetKeyState(VK_CONTROL) & 0x8000);
  EXPECT_TRUE(GetAsyncKeyState(VK_RMENU) & 0x8000);
  EXPECT_TRUE(GetKeyState(VK_MENU) & 0x8000);
  BYTE state[256];
  ASSERT_TRUE(GetKeyboardState(state));
  WCHAR out[4] = {};
  EXPECT_EQ(ToUnicodeEx('Q', 0x10, state, out, 4, 0, kDe), 1);
  EXPECT_EQ(out[0], u'@');
  pgr::ui::KeyStrokesFromEvdev(100, false, kDe);
  // The one release has to lift the injected Ctrl too, or it would stay held with no key to free
  // it.
  EXPECT_FALSE(GetKeyState(VK_CONTROL) & 0x8000);
  EXPECT_FALSE(GetKeyState(VK_MENU) & 0x8000);

  // Both Shift keys: the sideless Shift stays down while either is.
  pgr::ui::KeyStrokesFromEvdev(42, true, kUs);
  pgr::ui::KeyStrokesFromEvdev(54, true, kUs);
  pgr::ui::KeyStrokesFromEvdev(42, false, kUs);
  // Left Shift (42) is up again but right Shift (54) is still down.
  EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
  pgr::ui::KeyStrokesFromEvdev(54, false, kUs);
  EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);

  // Caps Lock toggles on each press, not on repeats; releasing every key keeps it.
  pgr::ui::KeyStrokesFromEvdev(58, true, kUs);
  pgr::ui::KeyStrokesFromEvdev(58, true, kUs);
  // 0x8000 is down and 1 is switched on. The second press without a release is a repeat; had it
  // toggled, the low bit would be 0 again.
  EXPECT_EQ(GetKeyState(VK_CAPITAL), static_cast<SHORT>(0x8001));
  pgr::ui::ReleaseAllKeys();
  // ReleaseAllKeys takes away the down bit and leaves the lock, so the next press turns Caps Lock
  // off.
  EXPECT_EQ(GetKeyState(VK_CAPITAL), 1);
  pgr::ui::KeyStrokesFromEvdev(58, true, kUs);
  pgr::ui::KeyStrokesFromEvdev(58, false, kUs);
  EXPECT_EQ(GetKeyState(VK_CAPITAL), 0);

  EXPECT_FALSE(GetKeyboardState(nullptr));
  EXPECT_FALSE(SetKeyboardState(nullptr));
  // Key numbers outside 0 to 255 answer 0, on both sides of the range.
  EXPECT_EQ(GetKeyState(-1), 0);
  EXPECT_EQ(GetKeyState(0x100), 0);
}

}  // namespace

namespace {

TEST_F(KeyboardTest, ThreadsTranslateAtTheSameTime) {
  // The window's thread and the exec thread translate keys of one layout side by side;
  // each keeps its own accent waiting.
  auto typeMany = [](int* wrong) {
    // Each round uses up its own accent, so a miscount points to the other thread having taken or
    // replaced it, or to a layout lookup disturbed by the parallel call.
    for (int i = 0; i < 2000; ++i) {
      if (Type(kDe, VK_OEM_5, 0x29, kNone).count != -1) ++*wrong;
      if (Type(kDe, 'E', 0x12, kNone).text != u"\u00EA") ++*wrong;
      if (MapVirtualKeyExW(VK_NUMPAD0 + 7, MAPVK_VK_TO_CHAR, kDe) != '7') ++*wrong;
    }
  };
  // Each thread counts in its own variable, and the counts are read only after both joins, so they
  // need no lock.
  int wrongA = 0, wrongB = 0;
  std::thread a(typeMany, &wrongA), b(typeMany, &wrongB);
  a.join();
  b.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
}

}  // namespace

namespace {

// Covers 4 layouts, 256 keys and 32 modifier sets, which makes 32768 translations.
TEST_F(KeyboardTest, EveryKeyUnderEveryModifierTranslatesWithinItsRoom) {
  // No key, modifier set or layout makes the translation write past its room, answer a
  // count it did not write, or leave an accent behind that turns a space into more than
  // the accent and the space.
  for (HKL layout : {kUs, kDe, kFr, kJp}) {
    for (UINT vk = 0; vk < 256; ++vk) {
      // Keys without a scan code give 0 here and are still translated, as a caller may pass such a
      // pair.
      const UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, layout);
      // The five modifier bits give 32 combinations, from none to all of them together.
      for (unsigned mods = 0; mods < 32; ++mods) {
        BYTE state[256];
        FillState(state, mods);
        // The call is told of three places only; the fourth holds a mark that shows a write past
        // them.
        WCHAR out[4] = {0, 0, 0, 0xBEEF};
        const int n = ToUnicodeEx(vk, scan, state, out, 3, 0, layout);
        ASSERT_GE(n, -3) << std::hex << layout << " vk " << vk << " mods " << mods;
        ASSERT_LE(n, 3) << std::hex << layout << " vk " << vk << " mods " << mods;
        ASSERT_EQ(out[3], 0xBEEF) << std::hex << layout << " vk " << vk << " mods " << mods;
        // A negative count is checked by its size as well, since a dead key also reports what it
        // wrote. A zero would mean a unit counted but not filled in.
        for (int i = 0; i < (n < 0 ? -n : n); ++i)
          ASSERT_NE(out[i], 0) << std::hex << layout << " vk " << vk << " mods " << mods;
        WCHAR space[8];
        BYTE plain[256] = {};
        // The space both tests for a leftover accent and removes it, so each round starts clean.
        // One character is a plain space or the accent alone, two are the accent and the space.
        const int s = ToUnicodeEx(' ', 0x39, plain, space, 8, 0, layout);
        ASSERT_GE(s, 1) << std::hex << layout << " vk " << vk << " mods " << mods;
        ASSERT_LE(s, 2) << std::hex << layout << " vk " << vk << " mods " << mods;
      }
      // The answers are not checked, only that the call returns for any code, including type 5,
      // which lies beyond the named mappings. For types that expect a scan code, vk serves as one.
      for (UINT type = 0; type <= 5; ++type) MapVirtualKeyExW(vk, type, layout);
    }
  }
}

}  // namespace
