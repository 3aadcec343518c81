#pragma once
// A small tree of UTF-16 markup elements: each has a name, a text, name/value attributes
// and child elements. The remote-management console builds its messages, menus and stored
// settings as such trees and reads them back. It is not a general XML parser: it knows
// elements, attributes in single or double quotes, text and the five predefined entities.
//
// Unlike the rest of the engine this code throws: a null name where one is required throws
// KxComError with kFail, as the console's COM-based callers expect. Bad markup never
// throws; Parse reports it in the caller's error record.
//
// Elements are not locked; one tree belongs to one thread at a time. Every option record,
// error record included, belongs to its caller, so parses on different threads never share
// state.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/types.h"

// The program's COM-error exception.
class KxComError {
 public:
  static constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);  // E_FAIL
  explicit KxComError(HRESULT code) : code_(code) {}
  HRESULT Error() const { return code_; }

 private:
  HRESULT code_;
};

struct KxMarkupEntity {
  char16_t character;
  char16_t text[11];  // terminated
  DWORD length;       // units of text
};

// "&", '"', "'", "<", ">" in this order: Escape writes "&amp;" first, so the order matters
// only for readers that compare tables.
extern const KxMarkupEntity kKxMarkupEntities[5];

struct KxMarkupWriteOptions {
  bool trackDepth = true;
  bool escape = true;
  std::span<const KxMarkupEntity> entities{kKxMarkupEntities};  // empty: no escaping
  INT depth = 0;  // raised while children are written
};

// The first error met by the parses that used the record. Codes: 1 element not closed by
// "/>", 2 missing closing tag, 3 closing tag names another element, 4 bad attribute.
struct KxMarkupError {
  bool set = false;
  std::size_t position = 0;  // units from the start of the text given to Parse
  INT code = 0;
  std::u16string message;
};

struct KxMarkupReadOptions {
  bool trim = true;    // drop white space around texts and values
  bool decode = true;  // replace the table's entities by their characters
  std::span<const KxMarkupEntity> entities{kKxMarkupEntities};
  char16_t escapeChar = 0;  // 0: none; else dropped when alone, kept once when doubled
  KxMarkupError error;
};

// The deepest nesting Parse accepts; deeper markup fails with error 5.
inline constexpr std::size_t kKxMarkupMaxDepth = 256;

class KxMarkupElement;

// An attribute (its name, its value and the element it belongs to).
class RmNameValuePair {
 public:
  RmNameValuePair(std::u16string_view name, std::u16string_view value, KxMarkupElement* owner)
      : name_(name), value_(value), owner_(owner) {}

  const std::u16string& Name() const { return name_; }
  const std::u16string& Value() const { return value_; }
  KxMarkupElement* Owner() const { return owner_; }
  void SetName(std::u16string_view name) { name_ = name; }
  void SetValue(std::u16string_view value) { value_ = value; }

 private:
  friend class KxMarkupElement;
  std::u16string name_;
  std::u16string value_;
  KxMarkupElement* owner_;
};

// Equal unit for unit; a null text throws KxComError.
bool KxMarkupNameEquals(const char16_t* a, const char16_t* b);

class KxMarkupElement {
 public:
  KxMarkupElement() = default;
  // Destroys every child and attribute still held.
  ~KxMarkupElement();
  KxMarkupElement(const KxMarkupElement&) = delete;
  KxMarkupElement& operator=(const KxMarkupElement&) = delete;

  const std::u16string& Name() const { return name_; }
  const std::u16string& Text() const { return text_; }
  KxMarkupElement* Parent() const { return parent_; }
  void SetName(std::u16string_view name) { name_ = name; }
  void SetText(std::u16string_view text) { text_ = text; }
  std::size_t ChildCount() const { return children_.size(); }
  std::size_t AttributeCount() const { return attributes_.size(); }

  // The element owns what these return.
  RmNameValuePair* AddAttribute(std::u16string_view name, std::u16string_view value);
  KxMarkupElement* AddChild(std::u16string_view name, std::u16string_view text);
  // Takes ownership of a heap element that has no parent yet.
  KxMarkupElement* AppendChild(KxMarkupElement* element);

  void RemoveAll();
  // Take the first occurrence out without destroying it (the caller owns it then); true
  // when it was there.
  bool RemoveChild(KxMarkupElement* element);
  bool RemoveAttribute(RmNameValuePair* attribute);

  // Null for an index that is negative or not below the count.
  KxMarkupElement* GetChildAt(INT index) const;
  RmNameValuePair* GetAttributeAt(INT index) const;
  std::vector<KxMarkupElement*> GetChildren() const { return children_; }

  // First item with exactly this name (case-sensitive), or null; a null name throws.
  KxMarkupElement* FindChild(const char16_t* name) const;
  RmNameValuePair* FindAttribute(const char16_t* name) const;
  const std::u16string* GetChildText(const char16_t* name) const;
  const std::u16string* GetAttributeValue(const char16_t* name) const;
  // Decimal as the run time's wide-text to integer conversion reads it; 0 when absent.
  INT GetAttributeInt(const char16_t* name) const;

  static std::u16string Escape(std::u16string_view text,
                               std::span<const KxMarkupEntity> entities = kKxMarkupEntities);
  // Other "&" sequences stay as they are.
  static std::u16string Unescape(std::u16string_view text,
                                 std::span<const KxMarkupEntity> entities = kKxMarkupEntities);

  // Children are written before the element's own text; an element with attributes has a
  // space before its closing ">" or "/>".
  std::u16string Serialize(KxMarkupWriteOptions& options) const;
  std::u16string Serialize() const;

  // Reads one element with its subtree from the terminated text into this element, which
  // is emptied first. Returns the position after it, or null on failure (the element then
  // keeps what was read). A closing tag where an element was expected gives the position
  // of its "<" and leaves the element without a name. The first error of the parses that
  // share `options` is kept in options.error; text without any "<" fails without an error.
  const char16_t* Parse(const char16_t* text, KxMarkupReadOptions& options);
  // With the default options; the error, when asked for, goes to *error.
  const char16_t* Parse(const char16_t* text, KxMarkupError* error = nullptr);

 private:
  struct ParseContext;
  const char16_t* ParseAt(const char16_t* position, ParseContext& context);
  void SerializeInto(std::u16string& out, KxMarkupWriteOptions& options) const;

  std::u16string name_;
  std::u16string text_;
  KxMarkupElement* parent_ = nullptr;
  std::vector<KxMarkupElement*> children_;
  std::vector<RmNameValuePair*> attributes_;
};
