// The built-in user interface's keyboard-shortcut table.

#include "products/control/ui/shortcut_table.h"

#include <string>

#include "products/control/ui/string_table.h"

namespace QRavix::UI {
namespace {

ShortcutRecord g_entries[ShortcutTable::kEntries];

constexpr ShortcutRecord kDefaults[ShortcutTable::kEntries] = {
    {1, 1, 0, 0}, {1, 1, 0, 35}, {1, 1, 0, 68}, {1, 1, 0, 69}, {1, 1, 0, 84}, {0, 1, 1, 90}};

// The keys named by a text, in the order of their texts from 323.
constexpr LONG kNamedKeys[] = {45, 36, 35, 33, 34, 38, 40, 37, 39};
constexpr std::uint32_t kFirstKeyText = 323;
constexpr std::uint32_t kFunctionKeyTextOffset = 220;  // F1 (112) is text 332
constexpr std::uint32_t kDisabledText = 344;
constexpr std::uint32_t kCtrlText = 314;
constexpr std::uint32_t kAltText = 315;

constexpr LONG kDisabledKey = -1;
constexpr UINT kKeyDown = 256;
constexpr UINT kKeyUp = 257;
constexpr UINT kSysKeyDown = 260;
constexpr UINT kSysKeyUp = 261;
constexpr UINT kLastKeyMessage = 265;
constexpr LPARAM kAltFlag = LPARAM{1} << 29;

std::u16string KeyText(const StringTable& table, std::uint32_t id, LONG key) {
  std::u16string text;
  if (table.Load(id, &text)) return text;
  std::u16string fallback = u"Key ";
  for (const char c : std::to_string(key)) fallback += static_cast<char16_t>(c);
  return fallback;
}

bool IsCtrl(LONG key) { return key == 17 || key == 162 || key == 163; }
bool IsShift(LONG key) { return key == 16 || key == 160 || key == 161; }

}  // namespace

void KeyNameMap::Build(const StringTable& table) {
  names_.clear();
  std::uint32_t id = kFirstKeyText;
  for (const LONG key : kNamedKeys) names_[key] = KeyText(table, id++, key);
  for (LONG key = 112; key <= 123; ++key) {
    names_[key] = KeyText(table, static_cast<std::uint32_t>(key) + kFunctionKeyTextOffset, key);
  }
  for (LONG key = '0'; key <= '9'; ++key) names_[key] = std::u16string(1, static_cast<char16_t>(key));
  for (LONG key = 'A'; key <= 'Z'; ++key) names_[key] = std::u16string(1, static_cast<char16_t>(key));
  names_[-1] = KeyText(table, kDisabledText, -1);
}

std::u16string KeyNameMap::Name(LONG key) const {
  const auto found = names_.find(key);
  return found != names_.end() ? found->second : u"Unknown Key";
}

ShortcutRecord ShortcutTable::Default(int index) {
  return index >= 0 && index < kEntries ? kDefaults[index] : ShortcutRecord{};
}

ShortcutTable::ShortcutTable() {
  std::lock_guard<std::mutex> hold(lock_);
  for (int i = 0; i < kEntries; ++i) g_entries[i] = kDefaults[i];
  names_.Build(StringTable::Instance());
}

void ShortcutTable::Get(int index, ShortcutRecord* record) {
  if (record == nullptr || index < 0 || index >= kEntries) return;
  std::lock_guard<std::mutex> hold(lock_);
  *record = g_entries[index];
}

void ShortcutTable::Set(int index, const ShortcutRecord& record) {
  if (index < 0 || index >= kEntries) return;
  std::lock_guard<std::mutex> hold(lock_);
  g_entries[index] = record;
}

bool ShortcutTable::IsKnownKey(LONG key) {
  std::lock_guard<std::mutex> hold(lock_);
  return names_.Contains(key);
}

void ShortcutTable::ResetKeys(ShortcutKeyState* state) {
  if (state != nullptr) *state = ShortcutKeyState{};
}

int ShortcutTable::ProcessKey(ShortcutKeyState* state, UINT message, LONG key, LPARAM parameter) {
  if (state == nullptr || message < kKeyDown || message > kLastKeyMessage) return kShortcutNone;
  const bool down = message == kKeyDown || message == kSysKeyDown;
  const bool up = message == kKeyUp || message == kSysKeyUp;
  if (!down && !up) return kShortcutNone;
  if (IsCtrl(key) || IsShift(key)) {
    (IsCtrl(key) ? state->ctrlDown : state->shiftDown) = down ? 1 : 0;
    return kShortcutNone;
  }
  const std::uint8_t alt = (parameter & kAltFlag) != 0 ? 1 : 0;
  if (up && state->altTabHeld != 0 && alt == 0) {
    state->altTabHeld = 0;
    return kShortcutAltUp;
  }
  for (int index = 1; index < kEntries; ++index) {
    const ShortcutRecord& entry = g_entries[index];
    // A disabled entry (-1) never matches, even a key message that carries -1.
    if (entry.key == kDisabledKey || entry.key != key || entry.alt != alt || entry.ctrl != state->ctrlDown ||
        entry.shift != state->shiftDown) {
      continue;
    }
    if (up) return kShortcutSwallowKeyUp;
    switch (index) {
      case 1: return kShortcutStatusWindow;
      case 2: return kShortcutCtrlAltDel;
      case 3: return kShortcutCtrlEsc;
      case 4:
        if (entry.alt == 0) return kShortcutAltTab;
        state->altTabHeld = 1;
        return kShortcutAltTabHoldAlt;
      default: return kShortcutFullScreen;
    }
  }
  return kShortcutNone;
}

std::u16string ShortcutText(ShortcutTable& table, const KeyNameMap& names) {
  ShortcutRecord entry;
  table.Get(1, &entry);
  const StringTable& texts = StringTable::Instance();
  const auto modifier = [&texts](std::uint32_t id, const char16_t* fallback) {
    std::u16string name;
    if (!texts.Load(id, &name)) name = fallback;
    return name + u"-";
  };
  std::u16string text;
  if (entry.alt != 0) text += modifier(kAltText, u"Alt");
  if (entry.ctrl != 0) text += modifier(kCtrlText, u"Ctrl");
  return text + names.Name(entry.key);
}

}  // namespace QRavix::UI
