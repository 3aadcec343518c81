#pragma once
// The file manager window's texts: two tables of 659 wide texts, the chosen language's and
// the English one, filled by one filler per language and held unchanged while a window is
// open. A look-up reads the chosen table and falls back to the English one.

#include <cstdint>

// A text table: slot 0 unused, slots 1..596 the texts 1001..1596, 597..658 2001..2062.
inline constexpr int kQfmTextSlots = 659;
using QfmTextTable = const char16_t* [kQfmTextSlots];
using QfmTextFiller = void (*)(QfmTextTable& table);

// The filler of a Windows language id, or none (that language's texts come from English).
QfmTextFiller QfmGetLanguageTable(std::uint16_t languageId);
// Records the language as requested; refills both tables when no window holds them.
void QfmSetLanguage(std::uint16_t languageId);
// Applies the requested language and holds the tables (a window opens).
void QfmHoldLanguage();
// Gives the hold back (a window closes).
void QfmReleaseLanguage();
// The language requested last (0 while none was).
std::uint16_t QfmRequestedLanguage();
// The text of an id from the chosen table, else from the English one; null when neither
// has one. The pointer lives as long as the process.
const char16_t* QfmGetText(int id);
// The entry of an id in a table; null for ids outside both ranges.
const char16_t* QfmTableText(const QfmTextTable& table, int id);

// A menu description entry as the menu builder and the shortcut collector read it: a text
// id, one shortcut per layout (modifier flags 1 Shift, 2 Ctrl, 4 Alt, and the library's key
// number), the command id and an optional sub-menu ended by an entry of text id 0.
struct QfmShortcut {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
};
struct QfmMenuEntry {
  std::uint32_t textId = 0;
  QfmShortcut layouts[2];
  std::uint32_t command = 0;
  const QfmMenuEntry* sub = nullptr;
};
struct QfmAccelEntry {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
  std::uint32_t command = 0;
};
// Appends the shortcuts of layout `column` of a menu description (sub-menus right after
// their entry) to `out`, at most `capacity` entries; the count grows by each one.
void QfmCollectShortcuts(const QfmMenuEntry* menu, int column, QfmAccelEntry* out, int capacity,
                         int* count);
