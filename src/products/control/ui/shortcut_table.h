#pragma once
// The keyboard-shortcut table of the control's built-in user interface: the process's six
// key combinations that act locally in a remote-control session instead of going to the
// Host, their recognition in the stream of key messages, and the names of the keys they
// may use.
//
// Entries (index: action, default): 0 none (Ctrl+Alt, key 0); 1 status window
// (Ctrl+Alt+End); 2 Ctrl+Alt+Del (Ctrl+Alt+D); 3 Ctrl+Esc (Ctrl+Alt+E); 4 Alt+Tab
// (Ctrl+Alt+T); 5 full screen (Ctrl+Shift+Z). A key of -1 disables an entry. The entries
// are shared by every table of the process, and every table writes the defaults when it is
// made: creating a control resets the shortcuts of all, so containers set theirs after
// creating each control.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "products/control/com/aux_records.h"

namespace QRavix::UI {

class StringTable;

// The names of the keys a shortcut may use, in one UI language: Insert, Home, End, Page
// Up/Down and the arrows (texts 323 to 331), F1 to F12 (332 to 343), '0' to '9' and 'A' to
// 'Z' as their character, and -1 (text 344, "Disabled"). A missing text names the key
// "Key <code>".
class KeyNameMap {
 public:
  void Build(const StringTable& table);
  // "Unknown Key" for a key the map does not hold.
  std::u16string Name(LONG key) const;
  bool Contains(LONG key) const { return names_.count(key) != 0; }

 private:
  std::map<LONG, std::u16string> names_;
};

// What the window that receives the key messages keeps between them.
struct ShortcutKeyState {
  std::uint8_t ctrlDown = 0;
  std::uint8_t shiftDown = 0;
  std::uint8_t altTabHeld = 0;
};

// What ProcessKey found; the receiving window carries it out.
enum ShortcutAction : int {
  kShortcutNone = 0,            // not a shortcut: the key goes to the Host
  kShortcutStatusWindow = 1,    // show the Connection Status window
  kShortcutCtrlAltDel = 2,      // send Ctrl+Alt+Del
  kShortcutCtrlEsc = 3,         // send Ctrl+Esc
  kShortcutAltTabHoldAlt = 4,   // send Alt+Tab, Alt staying down on the Host
  kShortcutAltTab = 5,          // send Alt+Tab with Alt released
  kShortcutAltUp = 6,           // the Guest let go of Alt after 4: release it on the Host
  kShortcutSwallowKeyUp = 7,    // key-up of a shortcut key
  kShortcutFullScreen = 8,      // toggle full screen
};

class ShortcutTable final : public ShortcutTableLink {
 public:
  static constexpr int kEntries = 6;

  // Writes the defaults and names the keys in the UI language of the moment.
  ShortcutTable();
  ShortcutTable(const ShortcutTable&) = delete;
  ShortcutTable& operator=(const ShortcutTable&) = delete;
  ~ShortcutTable() = default;

  // Indices outside 0..5 leave the record unchanged, or are ignored.
  void Get(int index, ShortcutRecord* record) override;
  void Set(int index, const ShortcutRecord& record) override;
  // Whether the table's key names hold the key.
  bool IsKnownKey(LONG key) override;
  bool HasKey(LONG key) { return IsKnownKey(key); }

  // One key message (256 to 265; the Alt flag is bit 29 of `parameter`) against entries 1
  // to 5, with the modifiers `state` has seen. No lock: the state is the caller's.
  int ProcessKey(ShortcutKeyState* state, UINT message, LONG key, LPARAM parameter);
  static void ResetKeys(ShortcutKeyState* state);

  static ShortcutRecord Default(int index);

 private:
  std::mutex lock_;
  KeyNameMap names_;
};

// The Connection Status shortcut (entry 1) as the user reads it: "Alt-", "Ctrl-" (texts
// 315 and 314) and the key's name, Shift not shown; with the defaults "Alt-Ctrl-End".
std::u16string ShortcutText(ShortcutTable& table, const KeyNameMap& names);

}  // namespace QRavix::UI
