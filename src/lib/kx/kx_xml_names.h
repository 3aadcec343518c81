#pragma once
// Names of tags, attributes and enumeration values in the text form of documents.
//
// A name list is a run of NUL-terminated names ended by an empty name; the name at
// position k (from 1) names number k. Lists are static data of the document types: tables
// built from a list point into it, so a list outlives every table built from it.

#include <cstddef>
#include <cstdint>

class KxXmlTagSyntax;

// The name at a position (position 0 gives the first name too); null when the list ends
// first, when more than 0x40000 characters would have to be scanned, or for a null list.
const char* KxXmlNameAt(const char* list, std::int32_t position);

// The first position whose name is exactly [word, word + length); 0 when none.
std::int32_t KxXmlNameFirstPosition(const char* list, const char* word, std::size_t length);

// Maps a name (case-sensitive bytes) to its number. When a name occurs more than once the
// later position wins; the first name is number 1.
class KxXmlNameTable {
 public:
  KxXmlNameTable() = default;
  ~KxXmlNameTable();
  KxXmlNameTable(const KxXmlNameTable&) = delete;
  KxXmlNameTable& operator=(const KxXmlNameTable&) = delete;

  // Replaces the table by one built from the list (a null list gives an empty table).
  // False, with an empty table, when memory is short.
  bool Build(const char* list);
  void Clear();
  // The number of the name, or -1.
  std::int32_t Lookup(const char* word, std::size_t length) const;
  // The number of an attribute name in a tag. A list may give one name to several numbers
  // that different tags use (the inventory's "Number_Datagrams_Received", 217 and 242):
  // the name then stands for the last of its numbers that the tag has. Otherwise, and
  // without a tag, as Lookup.
  std::int32_t LookupAttribute(const char* word, std::size_t length,
                               const KxXmlTagSyntax* tag) const;
  bool IsEmpty() const { return count_ == 0; }

 private:
  struct Entry {
    const char* name;
    std::uint32_t length;
    std::uint16_t number;
    std::uint32_t position;
  };
  // One past the index of the last entry of the name; 0 when there is none.
  std::uint32_t FindEnd(const char* word, std::size_t length) const;

  Entry* entries_ = nullptr;
  std::uint32_t count_ = 0;
};
