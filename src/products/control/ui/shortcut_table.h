#pragma once
// The keyboard shortcuts of remote-control sessions: the key combinations that act locally
// instead of reaching the Host (open the status window, send Ctrl+Alt+Del, Ctrl+Esc or
// Alt+Tab as one unit, toggle full screen). One process-wide array of six entries, shared
// by every table; each table's construction writes the defaults.
//
// So far the table's entries and the keys it knows; recognising the combinations in the
// key stream comes with the built-in user interface.

#include <cstdint>

namespace QRavix::UI {

// One shortcut (8 bytes, the layout the shortcut objects copy). A key of -1 disables it.
struct ShortcutRecord {
  std::uint8_t alt = 0;
  std::uint8_t ctrl = 0;
  std::uint8_t shift = 0;
  std::int32_t key = 0;
  bool operator==(const ShortcutRecord&) const = default;
};
static_assert(sizeof(ShortcutRecord) == 8);

// The entries: 0 none (never matched), 1 the status window, 2 Ctrl+Alt+Del, 3 Ctrl+Esc,
// 4 Alt+Tab, 5 full screen.
inline constexpr int kShortcutEntries = 6;

class ShortcutTable {
 public:
  // Writes the six defaults into the process's entries.
  ShortcutTable();

  // Copies entry `index` into `record`; an index outside 0..5 leaves it unchanged.
  void Get(int index, ShortcutRecord* record) const;
  // Stores `record` as entry `index`; an index outside 0..5 is ignored.
  void Set(int index, const ShortcutRecord& record);
  // Whether the table knows the key: Insert, Home, End, Page Up and Down, the arrows, F1 to
  // F12, the digits, the letters, and -1 (disabled).
  static bool HasKey(std::int32_t key);

  // The default of an entry (a record of zeros outside 0..5).
  static ShortcutRecord Default(int index);
};

}  // namespace QRavix::UI
