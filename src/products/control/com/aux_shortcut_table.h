#pragma once
// The keyboard-shortcut table of the control's built-in user interface, in the least form
// its shortcut objects need: the process's six entries with their defaults, read and
// written under the table's lock, and the keys the table can name.
//
// Entries (index: action, default): 0 none (Ctrl+Alt, key 0); 1 status window
// (Ctrl+Alt+End); 2 Ctrl+Alt+Del (Ctrl+Alt+D); 3 Ctrl+Esc (Ctrl+Alt+E); 4 Alt+Tab
// (Ctrl+Alt+T); 5 full screen (Ctrl+Shift+Z). The entries are shared by every table of the
// process, and every table writes the defaults when it is made: creating a control resets
// the shortcuts of all, so containers set theirs after creating each control.

#include <mutex>

#include "products/control/com/aux_records.h"

namespace QRavix::UI {

class ShortcutTable final : public ShortcutTableLink {
 public:
  static constexpr int kEntries = 6;

  ShortcutTable();
  ShortcutTable(const ShortcutTable&) = delete;
  ShortcutTable& operator=(const ShortcutTable&) = delete;
  ~ShortcutTable() = default;

  // Indices outside 0..5 leave the record unchanged, or are ignored.
  void Get(int index, ShortcutRecord* record) override;
  void Set(int index, const ShortcutRecord& record) override;
  // Insert, Home, End, Page Up/Down, the arrows, F1 to F12, '0' to '9', 'A' to 'Z', and -1
  // (disabled).
  bool IsKnownKey(LONG key) override;
  bool HasKey(LONG key) { return IsKnownKey(key); }

  static ShortcutRecord Default(int index);

 private:
  std::mutex lock_;
};

}  // namespace QRavix::UI
