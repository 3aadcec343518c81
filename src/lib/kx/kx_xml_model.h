#pragma once
// The numbered-tag XML model that every configuration and data file of the product uses.
// A document has two trees: a syntax tree that its document type builds once in code
// (which tags may appear under which, the attributes of each tag with their kinds,
// defaults and flags) and an instance tree with the data of one file. Every instance node
// points to its syntax node, so values are checked against it and defaults come from it.
// Tags, attributes and enumeration values are numbers in memory; names exist only in the
// text form (kx_xml_tree.h).
//
// Ownership: a tag owns its children and attributes. Every node and attribute takes itself
// out of its parent's arrays when it is deleted, so deleting a node from outside leaves its
// parent consistent. Nothing here throws: a failed allocation gives null or a count of 0
// and leaves the member out.
//
// Element serials identify elements for references. They come from the counter of the
// tree that an element is made for, so they are unique within one document whatever other
// documents load meanwhile; a new tree (every load and every default document) starts its
// counter again, so the root element of a fresh document has serial 1.

#include <cstddef>
#include <cstdint>

#include "lib/kx/kx_string.h"
#include "platform/sys/types.h"

class KxXml;
class KxXmlTag;
class KxXmlTagSyntax;
class KxXmlTagInstance;
class KxXmlTree;
class KxXmlConfig;

// Kinds of attribute values.
inline constexpr std::int32_t kKxXmlKindNumber = 1;
inline constexpr std::int32_t kKxXmlKindText = 2;
inline constexpr std::int32_t kKxXmlKindEnum = 3;
inline constexpr std::int32_t kKxXmlKindBool = 4;
inline constexpr std::int32_t kKxXmlKindReference = 5;
inline constexpr std::int32_t kKxXmlKindText2 = 6;

// Tag syntax flags.
inline constexpr std::uint32_t kKxXmlTagRequired = 0x01;
inline constexpr std::uint32_t kKxXmlTagSingleton = 0x02;
// Written with an opening and a closing tag and its children between them; any other
// element is written self-closed and its children are not written.
inline constexpr std::uint32_t kKxXmlTagContainer = 0x04;
inline constexpr std::uint32_t kKxXmlTagNoDefault = 0x40;

// Attribute syntax flags.
inline constexpr std::uint32_t kKxXmlAttrRequired = 0x01;  // reported when missing; always written
inline constexpr std::uint32_t kKxXmlAttrSecret = 0x02;    // encoded in encoding mode 1
inline constexpr std::uint32_t kKxXmlAttrHasReference = 0x08;
inline constexpr std::uint32_t kKxXmlAttrHasExtra = 0x10;
// The text is unique among the element's siblings and is the element's display text.
inline constexpr std::uint32_t kKxXmlAttrKey = 0x20;
inline constexpr std::uint32_t kKxXmlAttrNeverEncoded = 0x40;  // not even in encoding mode 2
// A secret that a document binding its secrets to the user (KxXmlConfig::SetUserBoundSecrets)
// still writes only in the protected form: texts that other users and machines must read
// back, such as names and markers.
inline constexpr std::uint32_t kKxXmlAttrObscuredOnly = 0x80;

inline constexpr std::int32_t kKxXmlNoReference = INT32_MIN;  // 0x80000000

// Attribute state bits.
inline constexpr std::uint32_t kKxXmlStateSet = 0x01;
inline constexpr std::uint32_t kKxXmlStateGenerated = 0x02;
// A secret read in its user-bound form that this user cannot open: the text is that form,
// and it is written back as it is (kx_xml_user_secrets.h).
inline constexpr std::uint32_t kKxXmlStateSealed = 0x04;

// The attribute number and key attribute of the one reference attribute that the
// document types declare (AddReferenceAttribute).
inline constexpr std::int32_t kKxXmlReferenceAttribute = 32;
inline constexpr std::int32_t kKxXmlReferenceKeyAttribute = 18;
inline constexpr std::int32_t kKxXmlBroadcastListTag = 10;

// An ordered array of node pointers in C-heap storage. Order is what the text form and
// the path walks rely on; growth is geometric, which only changes how often it grows.
class KxXmlNodeArray {
 public:
  KxXmlNodeArray() = default;
  ~KxXmlNodeArray();
  KxXmlNodeArray(const KxXmlNodeArray&) = delete;
  KxXmlNodeArray& operator=(const KxXmlNodeArray&) = delete;

  std::uint32_t Count() const { return count_; }
  KxXml* At(std::uint32_t index) const { return index < count_ ? items_[index] : nullptr; }
  // The new count, or 0 when the storage could not grow (the node is then left out).
  std::uint32_t Append(KxXml* node);
  KxXml* RemoveAt(std::uint32_t index);
  std::int32_t IndexOf(const KxXml* node) const;
  // Forgets every entry and the storage (the entries are not touched).
  void Reset();

 private:
  KxXml** items_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
};

class KxXml {
 public:
  KxXml() = default;
  KxXml(const KxXml&) = delete;
  KxXml& operator=(const KxXml&) = delete;
  // Takes the node out of its parent's arrays.
  virtual ~KxXml();

  KxXmlTag* GetParent() const { return parent_; }
  void SetParent(KxXmlTag* parent) { parent_ = parent; }

 protected:
  KxXmlTag* parent_ = nullptr;
};

// Mix-in of syntax nodes: the tag or attribute number.
class KxXmlSyntax {
 public:
  explicit KxXmlSyntax(std::int32_t id) : id_(id) {}
  std::int32_t GetId() const { return id_; }

 protected:
  ~KxXmlSyntax() = default;
  std::int32_t id_;
};

// A node with children and attributes.
class KxXmlTag : public KxXml {
 public:
  // Deletes the text attributes, the numeric attributes and the children, in this order.
  ~KxXmlTag() override;

  // Takes the node out of whichever array holds it (numeric attributes, then text
  // attributes, then children) without deleting it; nothing while the tag is being
  // deleted.
  virtual void RemoveChild(KxXml* node);

  std::uint32_t ChildCount() const { return children_.Count(); }
  std::uint32_t NumberAttributeCount() const { return numberAttributes_.Count(); }
  std::uint32_t StringAttributeCount() const { return stringAttributes_.Count(); }

 protected:
  // Append and set the parent; the new count, 0 when the array could not grow.
  std::uint32_t AppendNode(KxXmlNodeArray& array, KxXml* node);

  KxXmlNodeArray children_;
  KxXmlNodeArray numberAttributes_;
  KxXmlNodeArray stringAttributes_;
  bool destroying_ = false;
};

// The syntax of one attribute.
class KxXmlAttributeSyntax : public KxXml, public KxXmlSyntax {
 public:
  KxXmlAttributeSyntax(std::int32_t id, std::int32_t kind, std::uint32_t flags);
  ~KxXmlAttributeSyntax() override;

  std::int32_t GetKind() const { return kind_; }
  std::uint32_t GetFlags() const { return flags_; }
  bool IsRequired() const { return (flags_ & kKxXmlAttrRequired) != 0; }
  bool IsSecret() const { return (flags_ & kKxXmlAttrSecret) != 0; }
  bool HasReferenceNumber() const { return (flags_ & kKxXmlAttrHasReference) != 0; }
  bool IsKey() const { return (flags_ & kKxXmlAttrKey) != 0; }
  bool IsNeverEncoded() const { return (flags_ & kKxXmlAttrNeverEncoded) != 0; }
  bool IsObscuredOnly() const { return (flags_ & kKxXmlAttrObscuredOnly) != 0; }

  // kKxXmlNoReference when flag 0x08 is clear and the kind is not a reference.
  std::int32_t GetReferenceNumber() const;
  std::int32_t GetExtraNumber() const { return extraNumber_; }
  // Kinds 1 and 4.
  std::int32_t GetDefaultNumber() const { return defaultNumber_; }
  // Kinds 2 and 6.
  const KxString& GetDefaultText() const { return defaultText_; }
  // Kind 3: the allowed value numbers (the first is the default); kind 5: the path of tag
  // numbers from the root element to the container of the referenced elements.
  std::uint32_t GetValueCount() const { return valueCount_; }
  const std::int32_t* GetValues() const { return values_; }
  // Kind 3: the index of the value number among the allowed values, or -1.
  std::int32_t FindEnumIndex(std::int32_t valueNumber) const;

  // Each setter returns false (and changes nothing) for the wrong kind or when memory is
  // short. The flags replace the attribute's flags.
  bool SetDefaultText(const char* codePageText, std::uint32_t flags);
  bool SetNumberDefault(std::int32_t value, std::uint32_t flags);
  bool SetEnumValues(const std::int32_t* values, std::uint32_t count, std::uint32_t flags);
  bool SetReferencePath(const std::int32_t* path, std::uint32_t count,
                        std::int32_t keyAttribute);
  bool SetReferenceNumber(std::int32_t number);
  void SetExtraNumber(std::int32_t number);

 private:
  bool CopyValues(const std::int32_t* values, std::uint32_t count);

  std::int32_t kind_;
  std::uint32_t flags_;
  std::int32_t referenceNumber_ = kKxXmlNoReference;
  std::int32_t extraNumber_ = 0x7FFFFFFF;
  std::int32_t defaultNumber_ = 0;
  std::uint32_t valueCount_ = 0;
  std::int32_t* values_ = nullptr;
  KxString defaultText_;
};

// The syntax of one tag.
class KxXmlTagSyntax : public KxXmlTag, public KxXmlSyntax {
 public:
  KxXmlTagSyntax(std::int32_t id, std::uint32_t flags);
  ~KxXmlTagSyntax() override;

  std::uint32_t GetFlags() const { return flags_; }
  bool IsRequired() const { return (flags_ & kKxXmlTagRequired) != 0; }
  bool IsSingleton() const { return (flags_ & kKxXmlTagSingleton) != 0; }
  bool IsContainer() const { return (flags_ & kKxXmlTagContainer) != 0; }
  bool IsNoDefault() const { return (flags_ & kKxXmlTagNoDefault) != 0; }

  // Builders: create the node, append it and set its parent; null when memory is short.
  KxXmlTagSyntax* AddChild(std::int32_t tagNumber, std::uint32_t flags);
  // Lists this syntax as its own child, for tags that nest in themselves (folders in
  // folders). The entry is not owned and default documents skip it.
  bool AddRecursiveChild();
  KxXmlAttributeSyntax* AddNumberAttribute(std::int32_t number, std::int32_t defaultValue,
                                           std::uint32_t flags);
  KxXmlAttributeSyntax* AddBoolAttribute(std::int32_t number, bool defaultValue,
                                         std::uint32_t flags);
  // The default text is code-page text.
  KxXmlAttributeSyntax* AddStringAttribute(std::int32_t number, const char* defaultText,
                                           std::uint32_t flags);
  // The array is copied; its first value is the default.
  KxXmlAttributeSyntax* AddEnumAttribute(std::int32_t number, const std::int32_t* values,
                                         std::uint32_t count, std::uint32_t flags);
  // Attribute 32 referring to the children of the root element's child of tagNumber,
  // identified by their text attribute 18; flags 0x11.
  KxXmlAttributeSyntax* AddReferenceAttribute(std::int32_t tagNumber);

  KxXmlAttributeSyntax* FindNumberAttributeSyntax(std::int32_t number) const;
  KxXmlAttributeSyntax* FindStringAttributeSyntax(std::int32_t number) const;
  KxXmlTagSyntax* FindChildSyntax(std::int32_t tagNumber) const;

  KxXmlTagSyntax* GetChildSyntaxAt(std::uint32_t index) const;
  KxXmlAttributeSyntax* GetNumberAttributeSyntaxAt(std::uint32_t index) const;
  KxXmlAttributeSyntax* GetStringAttributeSyntaxAt(std::uint32_t index) const;

 private:
  KxXmlAttributeSyntax* AppendAttribute(KxXmlAttributeSyntax* syntax, bool numeric);

  std::uint32_t flags_;
};

// The root of a syntax tree: id 0, flags 0x07; its first child is the root tag's syntax.
class KxXmlTreeSyntax : public KxXmlTagSyntax {
 public:
  KxXmlTreeSyntax() : KxXmlTagSyntax(0, 0x07) {}
  KxXmlTagSyntax* GetRootTagSyntax() const { return GetChildSyntaxAt(0); }
};

class KxXmlAttribute : public KxXml {
 public:
  KxXmlAttributeSyntax* GetSyntax() const { return syntax_; }
  // The syntax's number, -1 without syntax.
  std::int32_t GetAttributeId() const { return syntax_ ? syntax_->GetId() : -1; }
  std::uint32_t GetState() const { return state_; }
  bool IsSet() const { return (state_ & kKxXmlStateSet) != 0; }
  bool IsGenerated() const { return (state_ & kKxXmlStateGenerated) != 0; }
  bool IsSealed() const { return (state_ & kKxXmlStateSealed) != 0; }

 protected:
  explicit KxXmlAttribute(KxXmlAttributeSyntax* syntax) : syntax_(syntax) {}

  KxXmlAttributeSyntax* syntax_;
  std::uint32_t state_ = 0;
};

// A number, an enumeration value (stored as its index among the allowed values), a
// boolean, or a reference (stored as the referenced element's serial).
class KxXmlAttributeNumber : public KxXmlAttribute {
 public:
  // Not set; an enumeration reads as its first allowed value.
  explicit KxXmlAttributeNumber(KxXmlAttributeSyntax* syntax);
  // Set.
  KxXmlAttributeNumber(std::int32_t value, KxXmlAttributeSyntax* syntax);
  // A reference: set to the serial that the text resolves to (ResolveReference).
  KxXmlAttributeNumber(const KxString& referenceText, KxXmlAttributeSyntax* syntax,
                       const KxXmlConfig* document);

  void SetValue(std::int32_t value);
  // The set value, else the syntax default for numbers and booleans, 0 for other kinds,
  // -1 without syntax.
  std::int32_t GetValue() const;
  // The stored value as it is, set or not.
  std::int32_t GetStoredValue() const { return value_; }

  // Stores the index of valueNumber among the allowed values and marks the value set;
  // -1 and no change when it is not allowed or the kind is not an enumeration.
  std::int32_t SelectEnumValue(std::int32_t valueNumber);
  // The allowed value at the stored index when set (0 when the index is out of range),
  // else the first allowed value (0 when there is none).
  std::int32_t GetEnumValueId() const;

  // Kind 5: the serial of the first child, of the container that the syntax's path
  // reaches from the document's root element, whose key attribute has this text; stored
  // and marked set. 0 when nothing matches (see the .cpp for the exact walk).
  std::int32_t ResolveReference(const KxString& text, const KxXmlConfig* document);
  // The key text of the referenced element, or null when the walk fails, no child has the
  // stored serial or it lacks the key attribute.
  const KxString* GetReferenceText(const KxXmlConfig* document) const;

 private:
  std::int32_t value_ = 0;
};

// A text value; KxString wipes its buffers, so secrets read from documents do not stay
// behind in freed memory.
class KxXmlAttributeString : public KxXmlAttribute {
 public:
  // Set to an empty text through SetText (a key gets a generated value).
  explicit KxXmlAttributeString(KxXmlAttributeSyntax* syntax);
  KxXmlAttributeString(const char* text, bool isUtf8, KxXmlAttributeSyntax* syntax);
  KxXmlAttributeString(const KxString& text, KxXmlAttributeSyntax* syntax);

  // A key attribute whose new text is empty or not unique among the element's siblings
  // gets its own address in uppercase hexadecimal instead (unique while it lives), with
  // state set and generated; any other text is stored with state set.
  void SetText(const KxString& text);
  // False for an empty text; true when the attribute or its element has no parent;
  // otherwise false when another child of the element's parent has a text attribute of
  // the same number whose text (set, else default) equals it.
  bool IsUniqueAmongSiblings(const KxString& text) const;
  // The set text, else the syntax default; null without syntax.
  const KxString* GetText() const;

  // Marks the text as a user-bound secret kept as stored; any SetText clears the mark.
  void MarkSealed() { state_ |= kKxXmlStateSealed; }

  // The version word of the protected value the text was decoded from, -1 otherwise.
  std::int32_t GetEncodingVersion() const { return encodingVersion_; }
  void SetEncodingVersion(std::int32_t version) { encodingVersion_ = version; }

 private:
  KxString text_;
  std::int32_t encodingVersion_ = -1;
};

// One element of a document.
class KxXmlTagInstance : public KxXmlTag {
 public:
  // An empty element of the syntax; its serial comes from the owner tree's counter (0
  // without owner).
  KxXmlTagInstance(KxXmlTagSyntax* syntax, KxXmlTree* owner);

  KxXmlTagSyntax* GetSyntax() const { return syntax_; }
  // The syntax's number, 0 without syntax.
  std::int32_t GetTagId() const { return syntax_ ? syntax_->GetId() : 0; }
  std::int32_t GetSerial() const { return serial_; }

  // Append (taking the node from a former parent) and set the parent; the new count, 0
  // when the array could not grow.
  std::uint32_t AddChild(KxXmlTagInstance* element);
  std::uint32_t AddNumberAttribute(KxXmlAttributeNumber* attribute);
  std::uint32_t AddStringAttribute(KxXmlAttributeString* attribute);

  // Take the entry out without deleting it; null for an index out of range.
  KxXmlTagInstance* RemoveChildAt(std::uint32_t index);
  KxXmlAttributeNumber* RemoveNumberAttributeAt(std::uint32_t index);
  KxXmlAttributeString* RemoveStringAttributeAt(std::uint32_t index);
  // Takes a child out and deletes it; false when it is not a child of this element.
  bool DeleteChild(KxXmlTagInstance* element);

  KxXmlTagInstance* GetChildAt(std::uint32_t index) const;
  KxXmlAttributeNumber* GetNumberAttributeAt(std::uint32_t index) const;
  KxXmlAttributeString* GetStringAttributeAt(std::uint32_t index) const;

  KxXmlTagInstance* FindChild(std::int32_t tagNumber) const;
  KxXmlTagInstance* FindChildBySerial(std::int32_t serial) const;
  KxXmlAttributeNumber* FindNumberAttribute(std::int32_t number) const;
  KxXmlAttributeString* FindStringAttribute(std::int32_t number,
                                            std::int32_t* index = nullptr) const;

  // With useFallback: the fallback when the attribute is missing or not set, else its
  // value. Without: the attribute's GetValue (the fallback when it is missing).
  std::int32_t GetNumberOr(std::int32_t number, std::int32_t fallback, bool useFallback) const;

  // The element's display text into a narrow buffer (UTF-8), cut to its size: with a
  // document, the text (set, else default) of the first key text attribute, else the key
  // text of the first reference that gives one; otherwise, and always without a document,
  // the element's address in uppercase hexadecimal.
  void GetDisplayText(char* buffer, std::size_t size, const KxXmlConfig* document) const;

  std::uint32_t CountBroadcastLists() const;
  KxXmlTagInstance* GetBroadcastListAt(std::uint32_t index) const;

 protected:
  // For the tree, which is its own serial source and takes no serial.
  KxXmlTagInstance(KxXmlTagSyntax* syntax, std::int32_t serial)
      : syntax_(syntax), serial_(serial) {}

  KxXmlTagSyntax* syntax_;
  std::int32_t serial_;
};

// The text with the characters that XML gives a meaning replaced by entities ("&quot;",
// "&amp;", "&apos;", "&lt;", "&gt;"), and line feeds, carriage returns and TABs by
// character references ("&#10;", "&#13;", "&#9;"), so a value always stays on its line and
// reads back as it was (a raw TAB reads back as a space in any XML reader). XML 1.0 has no
// form at all for the other C0 controls and for U+FFFE and U+FFFF: they are spelled
// "_xHHHH_" (four uppercase hexadecimal digits), which any XML reader takes as text and
// KxXmlDecodeSpelledCharacters turns back; an underscore that begins such a spelling in
// the text itself is spelled "_x005F_". A new C-heap text (free it with std::free), null
// when memory is short or the text is null.
char* KxXmlEscape(const char* text);

// Turns the "_xHHHH_" spellings of KxXmlEscape back into their characters, in place (the
// text only shrinks). Only the spellings KxXmlEscape makes are decoded; anything else,
// "_x0041_" among it, stays as it is.
void KxXmlDecodeSpelledCharacters(char* text);

// The '>' that ends the tag text at p, outside double or single quotes; null when the
// text ends first.
const char* KxXmlTagEnd(const char* p);

// A node's address as the hexadecimal text that generated keys and display texts use.
// Pointer-wide, so two live objects never give the same text.
void KxXmlFormatAddress(char* buffer, std::size_t size, const void* address);
