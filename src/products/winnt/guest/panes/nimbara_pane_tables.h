#pragma once
// The hosted-service pane's rules without a window: a Host's picture bits and system from
// its information text, the Quiven connection ID as it is typed, what the search compares,
// the search box's cue text and the merge of a Host-list reply into the pane's items.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/types.h"

// What a Host's JSON information text says: the device bit ("dev-type"), the system bit
// ("os-fam", 0 when none matches) and the operating system's name ("os-name"). A text that
// is no JSON object gives the pc bit, no system bit and no name; a value of the wrong kind
// counts as missing (numbers, true, false and null as their text for the two words).
struct NimbaraHostInfo {
  DWORD deviceBit = 0x1;
  DWORD systemBit = 0;
  std::u16string osName;
};
NimbaraHostInfo ReadNimbaraHostInfo(std::u16string_view info);
DWORD NimbaraDeviceBit(std::u16string_view word);
DWORD NimbaraSystemBit(std::u16string_view word);

// The ID edit's text rebuilt from what was typed: digits from the first 11 characters, a
// dash kept or put in at positions 3 and 7, and a dash added when the text grew and ends
// there. Complete at 11 characters (ddd-ddd-ddd).
std::u16string FormatQuivenId(std::u16string_view typed, bool grew);
inline bool IsCompleteQuivenId(std::u16string_view id) { return id.size() == 11; }

// Whether an item passes the search (lower-case search text). In report view the compared
// text is the Host name text for sort column 1, the label for 2 and the system for 3; sort
// column 0 lets everything pass. The icon views compare the label.
bool NimbaraSearchMatches(std::u16string_view search, bool reportView, int sortColumn,
                          std::u16string_view hostText, std::u16string_view label,
                          std::u16string_view system);

// The search box's cue banner: "Search" (20178) and, in report view with sort column 1, 2
// or 3, " '" + that column's title + "'". `text` loads a string by id.
std::u16string NimbaraSearchCue(bool reportView, int sortColumn,
                                std::u16string (*text)(UINT id));

// A lower-case copy (the layer's simple case mapping).
std::u16string NimbaraLower(std::u16string_view text);
