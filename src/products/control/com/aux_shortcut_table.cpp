// The built-in user interface's keyboard-shortcut table.

#include "products/control/com/aux_shortcut_table.h"

namespace QRavix::UI {
namespace {

ShortcutRecord g_entries[ShortcutTable::kEntries];

constexpr ShortcutRecord kDefaults[ShortcutTable::kEntries] = {
    {1, 1, 0, 0}, {1, 1, 0, 35}, {1, 1, 0, 68}, {1, 1, 0, 69}, {1, 1, 0, 84}, {0, 1, 1, 90}};

}  // namespace

ShortcutRecord ShortcutTable::Default(int index) {
  return index >= 0 && index < kEntries ? kDefaults[index] : ShortcutRecord{};
}

ShortcutTable::ShortcutTable() {
  std::lock_guard<std::mutex> hold(lock_);
  for (int i = 0; i < kEntries; ++i) g_entries[i] = kDefaults[i];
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
  switch (key) {
    case -1:
    case 45:  // Insert
    case 36:  // Home
    case 35:  // End
    case 33:  // Page Up
    case 34:  // Page Down
    case 37:  // arrows
    case 38:
    case 39:
    case 40:
      return true;
    default:
      return (key >= 112 && key <= 123) || (key >= 48 && key <= 57) || (key >= 65 && key <= 90);
  }
}

}  // namespace QRavix::UI
