#include "platform/ui/keyboard.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"

namespace {

inline constexpr DWORD kErrorBadFormat = 11;

// ---- the keys of a PC keyboard --------------------------------------------------------
// evdev code, set-1 scan code with its prefix, and the virtual key of the key's position
// in the us layout (sided for the modifiers; keypad keys with Num Lock on).
struct KeyPosition {
  UINT evdev;
  UINT scan;
  UINT vk;
};

constexpr UINT kKpNav[] = {VK_INSERT, VK_END, VK_DOWN, VK_NEXT, VK_LEFT, VK_CLEAR, VK_RIGHT, VK_HOME, VK_UP, VK_PRIOR};

constexpr KeyPosition kKeys[] = {
    {1, 0x01, VK_ESCAPE},
    {2, 0x02, '1'}, {3, 0x03, '2'}, {4, 0x04, '3'}, {5, 0x05, '4'}, {6, 0x06, '5'},
    {7, 0x07, '6'}, {8, 0x08, '7'}, {9, 0x09, '8'}, {10, 0x0A, '9'}, {11, 0x0B, '0'},
    {12, 0x0C, VK_OEM_MINUS}, {13, 0x0D, VK_OEM_PLUS}, {14, 0x0E, VK_BACK}, {15, 0x0F, VK_TAB},
    {16, 0x10, 'Q'}, {17, 0x11, 'W'}, {18, 0x12, 'E'}, {19, 0x13, 'R'}, {20, 0x14, 'T'},
    {21, 0x15, 'Y'}, {22, 0x16, 'U'}, {23, 0x17, 'I'}, {24, 0x18, 'O'}, {25, 0x19, 'P'},
    {26, 0x1A, VK_OEM_4}, {27, 0x1B, VK_OEM_6}, {28, 0x1C, VK_RETURN}, {29, 0x1D, VK_LCONTROL},
    {30, 0x1E, 'A'}, {31, 0x1F, 'S'}, {32, 0x20, 'D'}, {33, 0x21, 'F'}, {34, 0x22, 'G'},
    {35, 0x23, 'H'}, {36, 0x24, 'J'}, {37, 0x25, 'K'}, {38, 0x26, 'L'},
    {39, 0x27, VK_OEM_1}, {40, 0x28, VK_OEM_7}, {41, 0x29, VK_OEM_3}, {42, 0x2A, VK_LSHIFT},
    {43, 0x2B, VK_OEM_5},
    {44, 0x2C, 'Z'}, {45, 0x2D, 'X'}, {46, 0x2E, 'C'}, {47, 0x2F, 'V'}, {48, 0x30, 'B'},
    {49, 0x31, 'N'}, {50, 0x32, 'M'},
    {51, 0x33, VK_OEM_COMMA}, {52, 0x34, VK_OEM_PERIOD}, {53, 0x35, VK_OEM_2},
    {54, 0x36, VK_RSHIFT}, {55, 0x37, VK_MULTIPLY}, {56, 0x38, VK_LMENU}, {57, 0x39, VK_SPACE},
    {58, 0x3A, VK_CAPITAL},
    {59, 0x3B, VK_F1}, {60, 0x3C, VK_F2}, {61, 0x3D, VK_F3}, {62, 0x3E, VK_F4}, {63, 0x3F, VK_F5},
    {64, 0x40, VK_F6}, {65, 0x41, VK_F7}, {66, 0x42, VK_F8}, {67, 0x43, VK_F9}, {68, 0x44, VK_F10},
    {69, 0xE045, VK_NUMLOCK}, {70, 0x46, VK_SCROLL},
    {71, 0x47, VK_NUMPAD0 + 7}, {72, 0x48, VK_NUMPAD0 + 8}, {73, 0x49, VK_NUMPAD0 + 9},
    {74, 0x4A, VK_SUBTRACT},
    {75, 0x4B, VK_NUMPAD0 + 4}, {76, 0x4C, VK_NUMPAD0 + 5}, {77, 0x4D, VK_NUMPAD0 + 6},
    {78, 0x4E, VK_ADD},
    {79, 0x4F, VK_NUMPAD0 + 1}, {80, 0x50, VK_NUMPAD0 + 2}, {81, 0x51, VK_NUMPAD0 + 3},
    {82, 0x52, VK_NUMPAD0}, {83, 0x53, VK_DECIMAL},
    {85, 0x29, VK_DBE_SBCSCHAR},  // Zenkaku/Hankaku where the keyboard reports it apart
    {86, 0x56, VK_OEM_102}, {87, 0x57, VK_F11}, {88, 0x58, VK_F12},
    {89, 0x73, VK_ABNT_C1},  // Ro
    {92, 0x79, VK_CONVERT}, {93, 0x70, VK_KANA}, {94, 0x7B, VK_NONCONVERT},
    {96, 0xE01C, VK_RETURN}, {97, 0xE01D, VK_RCONTROL}, {98, 0xE035, VK_DIVIDE},
    {99, 0xE037, VK_SNAPSHOT}, {100, 0xE038, VK_RMENU},
    {102, 0xE047, VK_HOME}, {103, 0xE048, VK_UP}, {104, 0xE049, VK_PRIOR}, {105, 0xE04B, VK_LEFT},
    {106, 0xE04D, VK_RIGHT}, {107, 0xE04F, VK_END}, {108, 0xE050, VK_DOWN}, {109, 0xE051, VK_NEXT},
    {110, 0xE052, VK_INSERT}, {111, 0xE053, VK_DELETE},
    {113, 0xE020, VK_VOLUME_MUTE}, {114, 0xE02E, VK_VOLUME_DOWN}, {115, 0xE030, VK_VOLUME_UP},
    {119, 0x45, VK_PAUSE},
    {122, 0xF2, VK_HANGUL}, {123, 0xF1, VK_HANJA}, {124, 0x7D, VK_OEM_5},  // Yen
    {125, 0xE05B, VK_LWIN}, {126, 0xE05C, VK_RWIN}, {127, 0xE05D, VK_APPS},
    {142, 0xE05F, VK_SLEEP},
    {163, 0xE019, VK_MEDIA_NEXT_TRACK}, {164, 0xE022, VK_MEDIA_PLAY_PAUSE},
    {165, 0xE010, VK_MEDIA_PREV_TRACK}, {166, 0xE024, VK_MEDIA_STOP},
    {183, 0x64, VK_F13}, {184, 0x65, VK_F13 + 1}, {185, 0x66, VK_F13 + 2}, {186, 0x67, VK_F13 + 3},
    {187, 0x68, VK_F13 + 4}, {188, 0x69, VK_F13 + 5}, {189, 0x6A, VK_F13 + 6}, {190, 0x6B, VK_F13 + 7},
    {191, 0x6C, VK_F13 + 8}, {192, 0x6D, VK_F13 + 9}, {193, 0x6E, VK_F13 + 10}, {194, 0x76, VK_F24},
};

const KeyPosition* FindKey(UINT evdev) {
  for (const KeyPosition& k : kKeys)
    if (k.evdev == evdev) return &k;
  return nullptr;
}

bool IsKeypadDigit(const KeyPosition& k) {
  return (k.evdev >= 71 && k.evdev <= 83) && k.vk != VK_SUBTRACT && k.vk != VK_ADD;
}

// The navigation key a keypad key is without Num Lock (or with Shift).
UINT KeypadNavigation(const KeyPosition& k) {
  if (k.vk == VK_DECIMAL) return VK_DELETE;
  return kKpNav[k.vk - VK_NUMPAD0];
}

UINT Sideless(UINT vk) { return pgr::ui::SidelessVirtualKey(vk); }

// ---- the layouts ----------------------------------------------------------------------
// Virtual keys of the positions whose key differs from us in the layout's Windows form;
// letters follow the layout's own letters and need no entry.
struct VkOverride {
  UINT scan;
  UINT vk;
};
// Ctrl with a key that is not a letter: the control character Windows layouts give.
struct CtrlCharacter {
  UINT scan;
  bool shift;
  WCHAR ch;
};

struct LayoutSpec {
  const char16_t* name;
  HKL handle;
  const char* xkbLayout;
  const char* xkbModel;
  const char* locale;
  std::vector<VkOverride> overrides;
  std::vector<CtrlCharacter> control;
};

const std::vector<LayoutSpec>& Specs() {
  static const std::vector<LayoutSpec> specs = {
      {u"00000409", 0x04090409, "us", "pc105", "en_US.UTF-8", {},
       {{0x1A, false, 0x1B}, {0x1B, false, 0x1D}, {0x2B, false, 0x1C}, {0x07, true, 0x1E}, {0x0C, true, 0x1F}}},
      {u"00000407", 0x04070407, "de", "pc105", "de_DE.UTF-8",
       {{0x29, VK_OEM_5}, {0x0C, VK_OEM_4}, {0x0D, VK_OEM_6}, {0x1A, VK_OEM_1}, {0x1B, VK_OEM_PLUS},
        {0x27, VK_OEM_3}, {0x28, VK_OEM_7}, {0x2B, VK_OEM_2}, {0x35, VK_OEM_MINUS}},
       {{0x1A, false, 0x1B}, {0x1B, false, 0x1D}, {0x2B, false, 0x1C}}},
      {u"0000040C", 0x040C040C, "fr", "pc105", "fr_FR.UTF-8",
       {{0x29, VK_OEM_7}, {0x0C, VK_OEM_4}, {0x0D, VK_OEM_PLUS}, {0x1A, VK_OEM_6}, {0x1B, VK_OEM_1},
        {0x28, VK_OEM_3}, {0x2B, VK_OEM_5}, {0x32, VK_OEM_COMMA}, {0x33, VK_OEM_PERIOD},
        {0x34, VK_OEM_2}, {0x35, VK_OEM_8}},
       {{0x1A, false, 0x1B}, {0x1B, false, 0x1D}, {0x2B, false, 0x1C}}},
      {u"00000411", 0x04110411, "jp", "jp106", "ja_JP.UTF-8",
       {{0x29, VK_DBE_SBCSCHAR}, {0x0D, VK_OEM_7}, {0x1A, VK_OEM_3}, {0x1B, VK_OEM_4},
        {0x27, VK_OEM_PLUS}, {0x28, VK_OEM_1}, {0x2B, VK_OEM_6}, {0x73, VK_OEM_102}},
       {{0x1B, false, 0x1B}, {0x2B, false, 0x1D}, {0x7D, false, 0x1C}}},
  };
  return specs;
}

struct Layout {
  const LayoutSpec* spec = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_compose_table* compose = nullptr;  // may be null: dead keys then go alone
  bool altGr = false;
  xkb_mod_index_t shift = XKB_MOD_INVALID, lock = XKB_MOD_INVALID, numLock = XKB_MOD_INVALID,
                  level3 = XKB_MOD_INVALID;
  std::map<UINT, UINT> vkByEvdev;  // sided; keypad keys as with Num Lock
};

struct Registry {
  std::mutex lock;
  // xkb counts references to keymaps and compose tables without atomics: every state made
  // from them is made and dropped under this lock.
  std::mutex xkbLock;
  xkb_context* context = nullptr;
  std::vector<std::unique_ptr<Layout>> layouts;
  HKL processLayout = 0;
  std::map<DWORD, HKL> threadLayouts;
  std::array<BYTE, 256> keyState{};
};

Registry& TheRegistry() {
  static Registry* r = new Registry;  // layouts live as long as the process
  return *r;
}

bool IsLatinLetter(xkb_keysym_t ks) { return (ks >= 'a' && ks <= 'z') || (ks >= 'A' && ks <= 'Z'); }

xkb_keysym_t LevelSym(const Layout& l, UINT evdev, xkb_level_index_t level) {
  const xkb_keysym_t* syms = nullptr;
  const int n = xkb_keymap_key_get_syms_by_level(l.keymap, evdev + 8, 0, level, &syms);
  return n > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

UINT VkOfPosition(const Layout& l, const KeyPosition& k) {
  for (const VkOverride& o : l.spec->overrides)
    if (o.scan == k.scan) return o.vk;
  const bool alnum = k.scan >= 0x10 && k.scan <= 0x35;
  if (alnum) {
    const xkb_keysym_t ks = LevelSym(l, k.evdev, 0);
    if (IsLatinLetter(ks)) return static_cast<UINT>(ks & ~0x20u);
    if ((k.vk >= 'A' && k.vk <= 'Z')) {
      // A letter position that holds punctuation in this layout.
      switch (ks) {
        case XKB_KEY_comma: return VK_OEM_COMMA;
        case XKB_KEY_period: return VK_OEM_PERIOD;
        case XKB_KEY_minus: return VK_OEM_MINUS;
        case XKB_KEY_plus: return VK_OEM_PLUS;
        default: break;
      }
    }
  }
  return k.vk;
}

// Registry lock held.
Layout* FindLoaded(Registry& r, HKL handle) {
  for (auto& l : r.layouts)
    if (l->spec->handle == handle) return l.get();
  return nullptr;
}

Layout* LoadLocked(Registry& r, const LayoutSpec& spec) {
  if (Layout* l = FindLoaded(r, spec.handle)) return l;
  if (!r.context) r.context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!r.context) return nullptr;
  const xkb_rule_names names{"evdev", spec.xkbModel, spec.xkbLayout, "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(r.context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return nullptr;
  auto l = std::make_unique<Layout>();
  l->spec = &spec;
  l->keymap = keymap;
  l->compose = xkb_compose_table_new_from_locale(r.context, spec.locale, XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (!l->compose)
    l->compose = xkb_compose_table_new_from_locale(r.context, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
  l->shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  l->lock = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
  l->numLock = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
  l->level3 = xkb_keymap_mod_get_index(keymap, "Mod5");
  l->altGr = LevelSym(*l, 100, 0) == XKB_KEY_ISO_Level3_Shift;
  for (const KeyPosition& k : kKeys) l->vkByEvdev[k.evdev] = VkOfPosition(*l, k);
  r.layouts.push_back(std::move(l));
  return r.layouts.back().get();
}

const LayoutSpec* SpecByName(const WCHAR* name) {
  if (!name) return nullptr;
  std::u16string n(name);
  for (char16_t& c : n)
    if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - 0x20);
  for (const LayoutSpec& s : Specs())
    if (n == s.name) return &s;
  return nullptr;
}

const LayoutSpec* SpecByHandle(HKL handle) {
  for (const LayoutSpec& s : Specs())
    if (s.handle == handle) return &s;
  return nullptr;
}

HKL ThreadLayoutLocked(Registry& r, DWORD thread) {
  auto it = r.threadLayouts.find(thread);
  if (it != r.threadLayouts.end()) return it->second;
  if (!r.processLayout) {
    if (Layout* us = LoadLocked(r, Specs()[0])) r.processLayout = us->spec->handle;
  }
  return r.processLayout;
}

// The layout of a handle, 0 meaning the calling thread's; loaded on first use when known.
Layout* Resolve(HKL handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  if (handle == 0) handle = ThreadLayoutLocked(r, GetCurrentThreadId());
  if (Layout* l = FindLoaded(r, handle)) return l;
  const LayoutSpec* spec = SpecByHandle(handle);
  return spec ? LoadLocked(r, *spec) : nullptr;
}

bool Down(const BYTE* state, UINT vk) { return (state[vk] & 0x80) != 0; }
bool AnyDown(const BYTE* state, UINT a, UINT b, UINT c) {
  return Down(state, a) || Down(state, b) || Down(state, c);
}

// The position a virtual key stands for: keys sharing a virtual key (the two Enter keys,
// a keypad key and its navigation twin) are told apart by the scan code's low byte.
const KeyPosition* PositionOfVk(const Layout& l, UINT vk, UINT scan) {
  const KeyPosition* first = nullptr;
  for (const KeyPosition& k : kKeys) {
    const UINT sided = l.vkByEvdev.at(k.evdev);
    const bool match = sided == vk || Sideless(sided) == vk ||
                       (IsKeypadDigit(k) && KeypadNavigation(k) == vk);
    if (!match) continue;
    if ((k.scan & 0xFF) == (scan & 0xFF)) return &k;
    if (!first) first = &k;
  }
  return first;
}

bool IsDeadKeysym(xkb_keysym_t ks) { return ks >= XKB_KEY_dead_grave && ks <= 0xfe8f; }

// The accent a dead key shows alone.
char16_t SpacingOf(xkb_keysym_t ks) {
  switch (ks) {
    case XKB_KEY_dead_grave: return u'`';
    case XKB_KEY_dead_acute: return u'\u00B4';
    case XKB_KEY_dead_circumflex: return u'^';
    case XKB_KEY_dead_tilde: return u'~';
    case XKB_KEY_dead_macron: return u'\u00AF';
    case XKB_KEY_dead_breve: return u'\u02D8';
    case XKB_KEY_dead_abovedot: return u'\u02D9';
    case XKB_KEY_dead_diaeresis: return u'\u00A8';
    case XKB_KEY_dead_abovering: return u'\u02DA';
    case XKB_KEY_dead_doubleacute: return u'\u02DD';
    case XKB_KEY_dead_caron: return u'\u02C7';
    case XKB_KEY_dead_cedilla: return u'\u00B8';
    case XKB_KEY_dead_ogonek: return u'\u02DB';
    default: return 0;
  }
}

std::u16string Utf16OfUtf8(const char* s);

// The accent of a dead key: the table's, else what the compose table makes of the dead
// key and a space; 0 when neither knows it.
char16_t SpacingOf(const Layout& l, xkb_keysym_t ks) {
  if (char16_t c = SpacingOf(ks)) return c;
  if (!l.compose) return 0;
  xkb_compose_state* cs = xkb_compose_state_new(l.compose, XKB_COMPOSE_STATE_NO_FLAGS);
  if (!cs) return 0;
  xkb_compose_state_feed(cs, ks);
  xkb_compose_state_feed(cs, XKB_KEY_space);
  char16_t c = 0;
  if (xkb_compose_state_get_status(cs) == XKB_COMPOSE_COMPOSED) {
    char buf[64] = {};
    xkb_compose_state_get_utf8(cs, buf, sizeof buf);
    const std::u16string text = Utf16OfUtf8(buf);
    if (text.size() == 1) c = text[0];
  }
  xkb_compose_state_unref(cs);
  return c;
}

void AppendCodePoint(std::u16string* out, char32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else if (cp != 0 && cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  }
}

std::u16string Utf16OfUtf8(const char* s) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    char32_t cp = 0;
    int more = 0;
    if (*p < 0x80) {
      cp = *p;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F, more = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F, more = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07, more = 3;
    } else {
      ++p;
      continue;
    }
    ++p;
    for (; more > 0 && (*p & 0xC0) == 0x80; --more, ++p) cp = (cp << 6) | (*p & 0x3F);
    if (more == 0) AppendCodePoint(&out, cp);
  }
  return out;
}

// The accents waiting for the next key, per thread (and layout).
struct PendingAccents {
  HKL layout = 0;
  std::vector<xkb_keysym_t> keysyms;
};
thread_local PendingAccents t_pending;

int Emit(const std::u16string& text, bool dead, WCHAR* out, int room) {
  int n = 0;
  for (char16_t c : text) {
    if (n >= room) break;
    out[n++] = c;
  }
  return dead ? -n : n;
}

// A keysym typed with the accents waiting on this thread.
int Compose(const Layout& l, xkb_keysym_t ks, bool keepState, WCHAR* out, int room) {
  PendingAccents& p = t_pending;
  if (p.layout != l.spec->handle) p = {l.spec->handle, {}};
  const bool dead = IsDeadKeysym(ks);
  const char32_t cp = dead ? 0 : xkb_keysym_to_utf32(ks);
  if (!dead && (cp == 0 || cp == 0x7F)) return 0;  // no character: the accents keep waiting
  std::u16string text;
  std::vector<xkb_keysym_t> next;
  bool isDead = false;
  xkb_compose_state* cs = l.compose ? xkb_compose_state_new(l.compose, XKB_COMPOSE_STATE_NO_FLAGS) : nullptr;
  xkb_compose_status status = XKB_COMPOSE_NOTHING;
  if (cs) {
    for (xkb_keysym_t k : p.keysyms) xkb_compose_state_feed(cs, k);
    xkb_compose_state_feed(cs, ks);
    status = xkb_compose_state_get_status(cs);
  }
  switch (status) {
    case XKB_COMPOSE_COMPOSING:
      next = p.keysyms;
      next.push_back(ks);
      if (dead) {
        if (char16_t c = SpacingOf(l, ks)) {
          text.push_back(c);
          isDead = true;
        } else {
          next.pop_back();  // an accent nobody can show makes nothing
        }
      }
      break;
    case XKB_COMPOSE_COMPOSED: {
      char buf[64] = {};
      xkb_compose_state_get_utf8(cs, buf, sizeof buf);
      text = Utf16OfUtf8(buf);
      if (text.empty()) AppendCodePoint(&text, xkb_compose_state_get_one_sym(cs) ? xkb_keysym_to_utf32(xkb_compose_state_get_one_sym(cs)) : 0);
      break;
    }
    case XKB_COMPOSE_CANCELLED:
      for (xkb_keysym_t k : p.keysyms)
        if (char16_t c = SpacingOf(l, k)) text.push_back(c);
      if (dead) {
        if (char16_t c = SpacingOf(l, ks)) text.push_back(c);
      } else {
        AppendCodePoint(&text, cp);
      }
      break;
    case XKB_COMPOSE_NOTHING:
    default:
      if (dead) {
        if (char16_t c = SpacingOf(l, ks)) text.push_back(c);
      } else {
        AppendCodePoint(&text, cp);
      }
      break;
  }
  if (cs) xkb_compose_state_unref(cs);
  if (!keepState) p.keysyms = std::move(next);
  return Emit(text, isDead, out, room);
}

}  // namespace

// ---- layouts ----------------------------------------------------------------------------

HKL LoadKeyboardLayoutW(const WCHAR* name, UINT flags) {
  const LayoutSpec* spec = SpecByName(name);
  if (!spec) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  Layout* l = LoadLocked(r, *spec);
  if (!l) {
    SetLastError(kErrorBadFormat);
    return 0;
  }
  if (flags & KLF_SETFORPROCESS) r.processLayout = spec->handle;
  if (flags & KLF_ACTIVATE) r.threadLayouts[GetCurrentThreadId()] = spec->handle;
  return spec->handle;
}

HKL ActivateKeyboardLayout(HKL layout, UINT flags) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  if (!FindLoaded(r, layout)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD me = GetCurrentThreadId();
  const HKL previous = ThreadLayoutLocked(r, me);
  if (flags & KLF_SETFORPROCESS) {
    r.processLayout = layout;
    r.threadLayouts.clear();
  } else {
    r.threadLayouts[me] = layout;
  }
  return previous;
}

HKL GetKeyboardLayout(DWORD threadId) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  return ThreadLayoutLocked(r, threadId ? threadId : GetCurrentThreadId());
}

BOOL GetKeyboardLayoutNameW(WCHAR* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Layout* l = Resolve(0);
  if (!l) {
    SetLastError(kErrorBadFormat);
    return FALSE;
  }
  std::memcpy(name, l->spec->name, KL_NAMELENGTH * sizeof(WCHAR));
  return TRUE;
}

int GetKeyboardLayoutList(int count, HKL* list) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  ThreadLayoutLocked(r, GetCurrentThreadId());  // the default is loaded
  const int n = static_cast<int>(r.layouts.size());
  if (count <= 0 || !list) return n;
  int i = 0;
  for (; i < n && i < count; ++i) list[i] = r.layouts[static_cast<std::size_t>(i)]->spec->handle;
  return i;
}

// ---- translation ------------------------------------------------------------------------

int ToUnicodeEx(UINT virtualKey, UINT scanCode, const BYTE* state, WCHAR* out, int room, UINT flags,
                HKL layout) {
  if (!state || !out || room <= 0 || virtualKey > 0xFF) return 0;
  if (scanCode & 0x8000) return 0;
  const Layout* l = Resolve(layout);
  if (!l) return 0;
  const KeyPosition* k = PositionOfVk(*l, virtualKey, scanCode);
  if (!k) return 0;
  const bool shift = AnyDown(state, VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  const bool ctrl = AnyDown(state, VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  const bool alt = AnyDown(state, VK_MENU, VK_LMENU, VK_RMENU);
  const bool caps = (state[VK_CAPITAL] & 1) != 0;
  const bool keypadDigit = IsKeypadDigit(*k) && virtualKey != KeypadNavigation(*k);

  if (ctrl && !alt) {
    // Control characters, never part of a composition.
    WCHAR c = 0;
    switch (virtualKey) {
      case VK_BACK: c = 0x7F; break;
      case VK_RETURN: c = 0x0A; break;
      case VK_ESCAPE: c = 0x1B; break;
      case VK_SPACE: c = 0x20; break;
      case VK_CANCEL: c = 0x03; break;
      default: {
        const xkb_keysym_t base = LevelSym(*l, k->evdev, 0);
        if (IsLatinLetter(base)) {
          c = static_cast<WCHAR>(base & 0x1F);
        } else {
          for (const CtrlCharacter& cc : l->spec->control)
            if (cc.scan == k->scan && cc.shift == shift) c = cc.ch;
        }
      }
    }
    if (c == 0) return 0;
    out[0] = c;
    return 1;
  }

  std::lock_guard<std::mutex> xkbGuard(TheRegistry().xkbLock);
  xkb_state* xs = xkb_state_new(l->keymap);
  if (!xs) return 0;
  xkb_mod_mask_t depressed = 0, locked = 0;
  if (shift && l->shift != XKB_MOD_INVALID) depressed |= 1u << l->shift;
  if (caps && l->lock != XKB_MOD_INVALID) locked |= 1u << l->lock;
  if (keypadDigit && l->numLock != XKB_MOD_INVALID) locked |= 1u << l->numLock;
  const bool altGr = ctrl && alt;
  xkb_keysym_t ks = XKB_KEY_NoSymbol;
  if (altGr) {
    if (l->altGr && l->level3 != XKB_MOD_INVALID) {
      xkb_state_update_mask(xs, depressed, 0, locked, 0, 0, 0);
      const xkb_keysym_t plain = xkb_state_key_get_one_sym(xs, k->evdev + 8);
      xkb_state_update_mask(xs, depressed | (1u << l->level3), 0, locked, 0, 0, 0);
      ks = xkb_state_key_get_one_sym(xs, k->evdev + 8);
      if (ks == plain) ks = XKB_KEY_NoSymbol;  // the key has nothing on AltGr
    }
  } else {
    xkb_state_update_mask(xs, depressed, 0, locked, 0, 0, 0);
    ks = xkb_state_key_get_one_sym(xs, k->evdev + 8);
  }
  xkb_state_unref(xs);
  if (ks == XKB_KEY_NoSymbol) return 0;
  return Compose(*l, ks, (flags & 0x4) != 0, out, room);
}

int ToUnicode(UINT virtualKey, UINT scanCode, const BYTE* state, WCHAR* out, int room, UINT flags) {
  return ToUnicodeEx(virtualKey, scanCode, state, out, room, flags, 0);
}

UINT MapVirtualKeyExW(UINT code, UINT mapType, HKL layout) {
  const Layout* l = Resolve(layout);
  if (!l) return 0;
  switch (mapType) {
    case MAPVK_VK_TO_VSC:
    case MAPVK_VK_TO_VSC_EX: {
      if (code == 0 || code > 0xFF) return 0;
      // A key's own virtual key first (VK_HOME is the gray Home), then a keypad twin.
      const KeyPosition* found = nullptr;
      for (const KeyPosition& k : kKeys) {
        const UINT sided = l->vkByEvdev.at(k.evdev);
        if (sided == code || Sideless(sided) == code) {
          found = &k;
          break;
        }
      }
      if (!found) found = PositionOfVk(*l, code, 0);
      if (!found) return 0;
      return mapType == MAPVK_VK_TO_VSC ? (found->scan & 0xFF) : found->scan;
    }
    case MAPVK_VSC_TO_VK:
    case MAPVK_VSC_TO_VK_EX: {
      for (const KeyPosition& k : kKeys) {
        if (k.scan != code) continue;
        UINT vk = IsKeypadDigit(k) ? KeypadNavigation(k) : l->vkByEvdev.at(k.evdev);
        return mapType == MAPVK_VSC_TO_VK ? Sideless(vk) : vk;
      }
      return 0;
    }
    case MAPVK_VK_TO_CHAR: {
      const KeyPosition* k = PositionOfVk(*l, code, 0);
      if (!k || (IsKeypadDigit(*k) && code == KeypadNavigation(*k))) return 0;
      xkb_keysym_t ks = LevelSym(*l, k->evdev, 0);
      if (IsKeypadDigit(*k)) {
        std::lock_guard<std::mutex> xkbGuard(TheRegistry().xkbLock);
        xkb_state* xs = xkb_state_new(l->keymap);
        if (!xs) return 0;
        xkb_state_update_mask(xs, 0, 0, l->numLock != XKB_MOD_INVALID ? 1u << l->numLock : 0, 0, 0, 0);
        ks = xkb_state_key_get_one_sym(xs, k->evdev + 8);
        xkb_state_unref(xs);
      }
      if (IsDeadKeysym(ks)) {
        std::lock_guard<std::mutex> xkbGuard(TheRegistry().xkbLock);
        const char16_t c = SpacingOf(*l, ks);
        return c ? 0x80000000u | c : 0;
      }
      if (IsLatinLetter(ks)) return ks & ~0x20u;
      const char32_t cp = xkb_keysym_to_utf32(ks);
      return (cp == 0x7F || cp > 0xFFFF) ? 0 : static_cast<UINT>(cp);
    }
    default:
      return 0;
  }
}

UINT MapVirtualKeyW(UINT code, UINT mapType) { return MapVirtualKeyExW(code, mapType, 0); }

// ---- the keyboard state ------------------------------------------------------------------

BOOL GetKeyboardState(BYTE* state) {
  if (!state) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  std::memcpy(state, r.keyState.data(), 256);
  return TRUE;
}

BOOL SetKeyboardState(const BYTE* state) {
  if (!state) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  std::memcpy(r.keyState.data(), state, 256);
  return TRUE;
}

SHORT GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 0xFF) return 0;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  const BYTE b = r.keyState[static_cast<std::size_t>(virtualKey)];
  return static_cast<SHORT>(((b & 0x80) ? 0x8000 : 0) | (b & 1));
}

SHORT GetAsyncKeyState(int virtualKey) {
  return static_cast<SHORT>(GetKeyState(virtualKey) & 0x8000);
}

namespace pgr::ui {

UINT SidelessVirtualKey(UINT vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

UINT ScanCodeFromEvdev(UINT evdevCode) {
  const KeyPosition* k = FindKey(evdevCode);
  return k ? k->scan : 0;
}

UINT VirtualKeyFromEvdev(UINT evdevCode, HKL layout) {
  const KeyPosition* k = FindKey(evdevCode);
  const Layout* l = k ? Resolve(layout) : nullptr;
  return l ? l->vkByEvdev.at(evdevCode) : 0;
}

void NoteKeyStroke(const KeyStroke& stroke) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  const bool down = stroke.message == WM_KEYDOWN || stroke.message == WM_SYSKEYDOWN;
  auto set = [&](UINT vk) {
    BYTE& b = r.keyState[vk & 0xFF];
    if (down) {
      if (!(b & 0x80)) b ^= 1;
      b |= 0x80;
    } else {
      b &= static_cast<BYTE>(~0x80);
    }
  };
  const UINT sided = stroke.sideKey ? stroke.sideKey : stroke.virtualKey;
  set(sided);
  const UINT sideless = Sideless(sided);
  if (sideless != sided) {
    // The sideless key is down while either side is.
    UINT left = 0, right = 0;
    if (sideless == VK_SHIFT) left = VK_LSHIFT, right = VK_RSHIFT;
    if (sideless == VK_CONTROL) left = VK_LCONTROL, right = VK_RCONTROL;
    if (sideless == VK_MENU) left = VK_LMENU, right = VK_RMENU;
    BYTE& b = r.keyState[sideless];
    const bool either = (r.keyState[left] & 0x80) || (r.keyState[right] & 0x80);
    if (either && !(b & 0x80)) b ^= 1;
    b = static_cast<BYTE>(either ? (b | 0x80) : (b & ~0x80));
  }
}

void ReleaseAllKeys() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  for (BYTE& b : r.keyState) b &= 1;
}

std::vector<KeyStroke> KeyStrokesFromEvdev(UINT evdevCode, bool down, HKL layout) {
  std::vector<KeyStroke> strokes;
  const KeyPosition* k = FindKey(evdevCode);
  const Layout* l = k ? Resolve(layout) : nullptr;
  if (!l) return strokes;
  BYTE state[256];
  GetKeyboardState(state);
  UINT sided = l->vkByEvdev.at(evdevCode);
  UINT scan = k->scan;
  const bool ctrl = Down(state, VK_CONTROL);
  const bool alt = Down(state, VK_MENU);
  if (IsKeypadDigit(*k) && (!(state[VK_NUMLOCK] & 1) || Down(state, VK_SHIFT))) sided = KeypadNavigation(*k);
  if (sided == VK_PAUSE && ctrl) sided = VK_CANCEL, scan = 0xE046;
  if (sided == VK_SNAPSHOT && alt) scan = 0x54;
  if (sided == 0) return strokes;

  auto make = [&](UINT side, UINT sc) {
    KeyStroke s;
    s.sideKey = side;
    s.virtualKey = Sideless(side);
    s.scanCode = sc;
    const bool wasDown = Down(state, side);
    const bool isAlt = s.virtualKey == VK_MENU;
    const bool altNow = down ? (Down(state, VK_MENU) || isAlt) : (Down(state, VK_MENU) && !isAlt);
    const bool ctrlNow = Down(state, VK_CONTROL) || (down && s.virtualKey == VK_CONTROL);
    const bool sys = (altNow && !ctrlNow) || (!down && isAlt && !ctrlNow) || (s.virtualKey == VK_F10 && !ctrlNow);
    s.message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    DWORD f = 1 | ((sc & 0xFF) << 16);
    if ((sc & 0xFF00) == 0xE000) f |= 0x01000000;
    if (altNow && sys) f |= 0x20000000;  // a plain key message never carries it
    if (!down || wasDown) f |= 0x40000000;
    if (!down) f |= 0x80000000;
    s.flags = f;
    strokes.push_back(s);
    NoteKeyStroke(s);
    GetKeyboardState(state);
  };
  if (sided == VK_RMENU && l->altGr) make(VK_LCONTROL, 0x21D);
  make(sided, scan);
  return strokes;
}

}  // namespace pgr::ui
