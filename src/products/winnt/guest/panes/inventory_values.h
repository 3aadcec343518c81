#pragma once
// How the inventory panes and charts show an inventory document's values: the text of one
// attribute value (FormatInventoryValue, the panes' FormatValue), the labels of tags and
// attributes, and the user's decimal separator.
//
// Number values are 32-bit unsigned: sizes, counters and codes from 2^31 up read as the
// positive numbers they are. Pure functions of their input and the string table; any
// thread that may read the string table may call them.

#include <cstddef>
#include <cstdint>
#include <string>

class KxXmlAttribute;
class KxXmlTagInstance;

// Tags and attributes the panes know by number.
inline constexpr std::int32_t kInvTagSummary = 3;
inline constexpr std::int32_t kInvTagDrives = 22;
inline constexpr std::int32_t kInvTagDrive = 23;
inline constexpr std::int32_t kInvTagInstalledApplications = 79;
inline constexpr std::int32_t kInvTagInstalledHotFixes = 81;
inline constexpr std::int32_t kInvAttrSubType = 139;

// The text of `attribute`'s value in the context of tag `contextTag` (-1 for none), cut to
// `size` - 1 characters. The attribute's number, or 0 when no text was made: a null
// attribute gives "???", one without syntax leaves `text` as it was.
std::int32_t FormatInventoryValue(const KxXmlAttribute* attribute, std::u16string* text,
                                  std::size_t size, std::int32_t contextTag,
                                  const std::u16string& decimalSeparator);

// The attribute's string or number instance on `element`, string first, when its value was
// given (not only the syntax default); null otherwise.
const KxXmlAttribute* FindInventoryAttribute(const KxXmlTagInstance* element, std::int32_t number);

// "Date" for attribute 1: string 12600 + n in the interface language, else the schema's name
// of the attribute without its leading group ("Generation_Date" gives "Date").
std::u16string InventoryAttributeLabel(std::int32_t number);
// "System Information" for tag 1: string 12101 + n, else the schema's name with blanks.
std::u16string InventoryTagLabel(std::int32_t number);

// The user's decimal separator (at most 4 characters), "." when the locale gives none.
std::u16string UserDecimalSeparator();
