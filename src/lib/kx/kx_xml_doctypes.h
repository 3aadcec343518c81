#pragma once
// The document types this library keeps: documents whose syntax comes from a static table
// (KxXmlBase, with the inventory document KxXmlSystemInfo), communication profiles and
// string tables. The guest settings and phonebook entry documents live with the Guest
// program.

#include <cstdint>

#include "lib/kx/kx_xml_document.h"

// One row of a syntax table. The default text is a pointer of full width (the row is only
// ever in memory), so a row takes 40 bytes here rather than 32.
struct KxXmlSyntaxRow {
  // 0 a text attribute, 1 a numeric attribute, -1 to -6 a tag at that depth (the root
  // tag has depth 1); any other value: the row is skipped.
  std::int8_t kind;
  std::uint16_t number;          // tag or attribute number; 0 ends the table
  std::int32_t defaultNumber;    // numeric attributes
  std::int32_t referenceNumber;  // kKxXmlNoReference for none
  std::int32_t extraNumber;      // kKxXmlRowNoExtra for none
  const char* defaultText;       // text attributes (code page), may be null
  std::uint32_t flags;           // tag flags or attribute flags
  std::uint16_t displayNumber;   // tags: what the inventory panes show it with
};

inline constexpr std::int8_t kKxXmlRowText = 0;
inline constexpr std::int8_t kKxXmlRowNumber = 1;
inline constexpr std::int32_t kKxXmlRowNoExtra = 0x7FFFFFFF;
inline constexpr int kKxXmlRowMaxDepth = 6;

// A document whose syntax is read from a table of rows. A tag row at depth d becomes a
// child of the last tag row of depth d - 1; attribute rows belong to the last tag row. The
// table ends before the first row (after the first) whose number is 0.
class KxXmlBase : public KxXmlConfig {
 public:
  explicit KxXmlBase(const KxXmlSyntaxRow* table);

  const char* GetClassName() const override;
  // 0, or 0x10001 when an add failed (memory, or a row whose parent tag is missing).
  DWORD BuildSyntax() override;
  // What building the syntax at construction gave.
  DWORD GetSyntaxResult() const { return syntaxResult_; }
  const KxXmlSyntaxRow* GetTable() const { return table_; }

 protected:
  const KxXmlSyntaxRow* table_;
  DWORD syntaxResult_ = 0;
};

// The schema of inventory files: its syntax table and name lists.
struct KxXmlInventorySchema {
  const KxXmlSyntaxRow* rows;
  const char* tagNames;
  const char* attributeNames;
};

// One entry of the inventory index, by tag number.
struct KxXmlInventoryIndexEntry {
  std::int32_t firstAttribute;
  std::int32_t attributeCount;
  std::int32_t displayNumber;
  std::int32_t rowPosition;
};

inline constexpr std::int32_t kKxXmlInventoryIndexEntries = 94;

// The inventory document ("KovraSystemInfo"); no value names. Its default document holds
// the root, the singletons and the empty containers: no device or list entries (tags that
// are neither containers nor singletons), which only a scan of a computer fills in.
class KxXmlSystemInfo : public KxXmlBase {
 public:
  explicit KxXmlSystemInfo(const KxXmlInventorySchema& schema);
  const char* GetClassName() const override;
  DWORD CreateDefault() override;

  // Rebuilds the process-wide index from this document's table: per tag its first
  // attribute number and attribute count, display number and row position; the root
  // (tag 1) takes the attributes of tag 3 (the summary).
  void BuildInventoryIndex() const;
  // True when the tag is below 93, is none of 22, 79 and 81, and has a first attribute.
  static bool HasInventoryAttributes(std::int32_t tagNumber);
  // The tag's first attribute number; 0 above 92.
  static std::int32_t GetFirstInventoryAttribute(std::int32_t tagNumber);
  // The whole entry (zeros for a number outside the index).
  static KxXmlInventoryIndexEntry GetInventoryIndexEntry(std::int32_t tagNumber);
};

// A communication-profile document ("Profile"): 1 > 2 (text 1) > 3 (texts 2, 4) > 4 (texts
// 3, 4 and the secret 5). Its default document is the empty root.
class KxXmlConfigProfile : public KxXmlConfig {
 public:
  KxXmlConfigProfile();
  const char* GetClassName() const override;
  DWORD BuildSyntax() override;
  DWORD CreateDefault() override;
};

// A string-table document ("KovraStringtable"): 1 > 2 (singleton, text 2 default "ENU")
// and 1 > 3 (texts 1, 2, 3). Its default document is the empty root.
class KxXmlConfigStringtable : public KxXmlConfig {
 public:
  KxXmlConfigStringtable();
  const char* GetClassName() const override;
  DWORD BuildSyntax() override;
  DWORD CreateDefault() override;
};
