#include "products/control/ui/shortcut_table.h"

#include <array>
#include <mutex>

namespace QRavix::UI {
namespace {

struct Entries {
  std::mutex lock;
  std::array<ShortcutRecord, kShortcutEntries> records{};
};

Entries& Shared() {
  static Entries entries;
  return entries;
}

constexpr ShortcutRecord kDefaults[kShortcutEntries] = {
    {1, 1, 0, 0},   // none
    {1, 1, 0, 35},  // Ctrl+Alt+End: the status window
    {1, 1, 0, 68},  // Ctrl+Alt+D: Ctrl+Alt+Del
    {1, 1, 0, 69},  // Ctrl+Alt+E: Ctrl+Esc
    {1, 1, 0, 84},  // Ctrl+Alt+T: Alt+Tab
    {0, 1, 1, 90},  // Ctrl+Shift+Z: full screen
};

bool InRange(int index) { return index >= 0 && index < kShortcutEntries; }

}  // namespace

ShortcutTable::ShortcutTable() {
  Entries& e = Shared();
  std::lock_guard<std::mutex> hold(e.lock);
  for (int i = 0; i < kShortcutEntries; ++i) e.records[i] = kDefaults[i];
}

void ShortcutTable::Get(int index, ShortcutRecord* record) const {
  if (record == nullptr || !InRange(index)) return;
  Entries& e = Shared();
  std::lock_guard<std::mutex> hold(e.lock);
  *record = e.records[index];
}

void ShortcutTable::Set(int index, const ShortcutRecord& record) {
  if (!InRange(index)) return;
  Entries& e = Shared();
  std::lock_guard<std::mutex> hold(e.lock);
  e.records[index] = record;
}

bool ShortcutTable::HasKey(std::int32_t key) {
  switch (key) {
    case -1:
    case 33: case 34: case 35: case 36:   // Page Up, Page Down, End, Home
    case 37: case 38: case 39: case 40:   // the arrows
    case 45:                              // Insert
      return true;
    default:
      return (key >= 112 && key <= 123) || (key >= '0' && key <= '9') ||
             (key >= 'A' && key <= 'Z');
  }
}

ShortcutRecord ShortcutTable::Default(int index) {
  return InRange(index) ? kDefaults[index] : ShortcutRecord{};
}

}  // namespace QRavix::UI
