#pragma once
// A name-server group's text as the key exchange keys it. Every station of a group must
// reach the same 8-byte name-space value from the same group text, so the group goes
// through the ANSI code page first: that is the form stations have always hashed.

#include <cstdint>
#include <string>
#include <string_view>

// Longest 8-bit form of a group (bytes).
inline constexpr std::size_t kQelGroupEightBitMax = 34;

// The group's character form: its text in the ANSI code page, characters the code page
// lacks becoming '?'. False, `chars` empty, when the conversion itself fails.
bool QelGroupCharForm(std::u16string_view group, std::string* chars);

// The group's 8-bit form: the characters of its character form whose codes are 1 to 254,
// at most kQelGroupEightBitMax of them; when none remain, its UTF-8 text (empty for text
// that is not valid UTF-16).
std::string QelGroupEightBitForm(std::u16string_view group);

// The group's name-space value from its 8-bit form (eight zero bytes for an empty one).
// False, with the zero value, only when the form cannot be hashed.
bool QelGroupNameSpace(std::uint8_t value[8], const std::string& eightBit);
