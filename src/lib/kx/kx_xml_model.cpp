/*
 * Implements the nodes of the syntax tree and of the document tree. Tags of both kinds share
 * KxXmlTag, which owns its members in three arrays (texts, numbers, children); a member added
 * through AppendNode knows its parent and leaves the parent's array when it is deleted. Attributes
 * point to their syntax and fall back on it while unset. An enumeration holds an index into its
 * syntax's value list, and a reference holds the serial of the element it names, found by that
 * element's key text. The text helpers at the end turn values into what an XML attribute can hold
 * and undo the "_xHHHH_" spelling.
 */
#include "lib/kx/kx_xml_model.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "lib/base/kx_format.h"
#include "lib/base/kx_text.h"
#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_tree.h"

// ---------------------------------------------------------------------------------------
// Node arrays

KxXmlNodeArray::~KxXmlNodeArray() { std::free(items_); }

// Answers the new count, so 0 can only mean failure. The capacity goes 4, 8, 16 and so on, and the
// bound stops the doubling before it leaves 32 bits. When realloc fails, the old block stays valid
// and the array is unchanged.
std::uint32_t KxXmlNodeArray::Append(KxXml* node) {
  if (count_ == capacity_) {
    if (capacity_ >= 0x3FFFFFFFu) return 0;
    const std::uint32_t grown = capacity_ ? capacity_ * 2 : 4;
    auto* items = static_cast<KxXml**>(std::realloc(items_, grown * sizeof(KxXml*)));
    if (!items) return 0;
    items_ = items;
    capacity_ = grown;
  }
  items_[count_++] = node;
  return count_;
}

// Keeps the order of the rest: taking index 1 out of four moves two pointers down. The node is
// neither deleted nor told; clearing its parent is up to the caller.
KxXml* KxXmlNodeArray::RemoveAt(std::uint32_t index) {
  if (index >= count_) return nullptr;
  KxXml* node = items_[index];
  std::memmove(items_ + index, items_ + index + 1, (count_ - index - 1) * sizeof(KxXml*));
  --count_;
  return node;
}

// Compares pointers, not numbers or contents.
std::int32_t KxXmlNodeArray::IndexOf(const KxXml* node) const {
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (items_[i] == node) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Frees the list of pointers only; the nodes must have been deleted or handed on before.
void KxXmlNodeArray::Reset() {
  std::free(items_);
  items_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

// ---------------------------------------------------------------------------------------
// Nodes

KxXml::~KxXml() {
  // Lets a node be deleted while it still hangs in a tree without leaving a dangling entry. Code
  // that has already taken it out of the array clears the parent first.
  if (parent_) parent_->RemoveChild(this);
}

KxXmlTag::~KxXmlTag() {
  // From here on RemoveChild does nothing, so the arrays cannot shift while deleteAll walks them
  // by index.
  destroying_ = true;
  // Members are detached before they are deleted, so none calls back into arrays that
  // are being emptied; a recursive syntax lists itself and is not deleted twice.
  auto deleteAll = [this](KxXmlNodeArray& array) {
    for (std::uint32_t i = 0; i < array.Count(); ++i) {
      KxXml* node = array.At(i);
      if (!node || node == this) continue;
      node->SetParent(nullptr);
      delete node;
    }
    array.Reset();
  };
  deleteAll(stringAttributes_);
  deleteAll(numberAttributes_);
  deleteAll(children_);
}

// Only detaches: the node is not deleted and its parent pointer is left as it is. The search ends
// at the first array that holds the node.
void KxXmlTag::RemoveChild(KxXml* node) {
  if (destroying_ || !node) return;
  for (KxXmlNodeArray* array : {&numberAttributes_, &stringAttributes_, &children_}) {
    const std::int32_t index = array->IndexOf(node);
    if (index >= 0) {
      array->RemoveAt(static_cast<std::uint32_t>(index));
      return;
    }
  }
}

// Moves a node here, taking it out of another parent first. The parent is set only after the
// append worked, so a new node that found no room still has none and its maker can simply delete
// it.
std::uint32_t KxXmlTag::AppendNode(KxXmlNodeArray& array, KxXml* node) {
  if (!node) return 0;
  if (node->GetParent() && node->GetParent() != this) node->GetParent()->RemoveChild(node);
  const std::uint32_t count = array.Append(node);
  if (count) node->SetParent(this);
  return count;
}

// ---------------------------------------------------------------------------------------
// Attribute syntax

KxXmlAttributeSyntax::KxXmlAttributeSyntax(std::int32_t id, std::int32_t kind,
                                           std::uint32_t flags)
    : KxXmlSyntax(id), kind_(kind), flags_(flags) {}

KxXmlAttributeSyntax::~KxXmlAttributeSyntax() { std::free(values_); }

// For a reference this is the key attribute that its path was set with; for other kinds it counts
// only if one was given through SetReferenceNumber.
std::int32_t KxXmlAttributeSyntax::GetReferenceNumber() const {
  if (kind_ != kKxXmlKindReference && !HasReferenceNumber()) return kKxXmlNoReference;
  return referenceNumber_;
}

// The index is what an enumeration attribute stores: with the values {10, 20, 30}, 20 gives 1.
// Other kinds and unknown values give -1.
std::int32_t KxXmlAttributeSyntax::FindEnumIndex(std::int32_t valueNumber) const {
  if (kind_ != kKxXmlKindEnum) return -1;
  for (std::uint32_t i = 0; i < valueCount_; ++i) {
    if (values_[i] == valueNumber) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// The old list is freed only once the copy exists, so a failure leaves the syntax unchanged. A
// count of 0 empties the list, and values may then be null.
bool KxXmlAttributeSyntax::CopyValues(const std::int32_t* values, std::uint32_t count) {
  std::int32_t* copy = nullptr;
  if (count) {
    if (!values) return false;
    copy = static_cast<std::int32_t*>(std::malloc(count * sizeof(std::int32_t)));
    if (!copy) return false;
    std::memcpy(copy, values, count * sizeof(std::int32_t));
  }
  std::free(values_);
  values_ = copy;
  valueCount_ = count;
  return true;
}

// Replaces all flags, as SetNumberDefault and SetEnumValues do too. SetReferenceNumber and
// SetExtraNumber add their flag to those present, so they have to be called afterwards.
bool KxXmlAttributeSyntax::SetDefaultText(const char* codePageText, std::uint32_t flags) {
  if (kind_ != kKxXmlKindText && kind_ != kKxXmlKindText2) return false;
  defaultText_.SetAnsi(codePageText);
  flags_ = flags;
  return true;
}

// A bool is stored as 0 or 1, so a default of 5 becomes 1. Enumerations and references are
// refused: they have no default number of their own.
bool KxXmlAttributeSyntax::SetNumberDefault(std::int32_t value, std::uint32_t flags) {
  if (kind_ != kKxXmlKindNumber && kind_ != kKxXmlKindBool) return false;
  defaultNumber_ = kind_ == kKxXmlKindBool ? (value ? 1 : 0) : value;
  flags_ = flags;
  return true;
}

// The kind is tested before anything is copied, and the flags change only when the list is in
// place.
bool KxXmlAttributeSyntax::SetEnumValues(const std::int32_t* values, std::uint32_t count,
                                         std::uint32_t flags) {
  if (kind_ != kKxXmlKindEnum || !CopyValues(values, count)) return false;
  flags_ = flags;
  return true;
}

// The path shares values_ with the value list of enumerations; here the entries are tag numbers,
// one for each step down from the root element. The flags are left alone.
bool KxXmlAttributeSyntax::SetReferencePath(const std::int32_t* path, std::uint32_t count,
                                            std::int32_t keyAttribute) {
  if (kind_ != kKxXmlKindReference || !CopyValues(path, count)) return false;
  referenceNumber_ = keyAttribute;
  return true;
}

bool KxXmlAttributeSyntax::SetReferenceNumber(std::int32_t number) {
  // A reference's number names its key attribute and is set with its path.
  if (kind_ == kKxXmlKindReference) return false;
  referenceNumber_ = number;
  flags_ |= kKxXmlAttrHasReference;
  return true;
}

// The flag records that a number was given, whatever its value, and any kind of attribute may have
// one.
void KxXmlAttributeSyntax::SetExtraNumber(std::int32_t number) {
  extraNumber_ = number;
  flags_ |= kKxXmlAttrHasExtra;
}

// ---------------------------------------------------------------------------------------
// Tag syntax

KxXmlTagSyntax::KxXmlTagSyntax(std::int32_t id, std::uint32_t flags)
    : KxXmlSyntax(id), flags_(flags) {}

KxXmlTagSyntax::~KxXmlTagSyntax() = default;

// The new tag belongs to this one; the pointer is returned so that attributes and children can be
// added to it. A tag number used twice is not refused, but FindChildSyntax then finds only the
// first.
KxXmlTagSyntax* KxXmlTagSyntax::AddChild(std::int32_t tagNumber, std::uint32_t flags) {
  auto* child = new (std::nothrow) KxXmlTagSyntax(tagNumber, flags);
  if (!child) return nullptr;
  if (!AppendNode(children_, child)) {
    delete child;
    return nullptr;
  }
  return child;
}

// Lets elements of this tag nest in each other to any depth. Code that walks down the syntax must
// look out for the entry that is the tag itself, as BuildDefaultElement and the destructor do, or
// it will not end.
bool KxXmlTagSyntax::AddRecursiveChild() {
  // Appended without becoming its own parent: the array entry is only a pointer.
  return children_.Append(this) != 0;
}

// Takes over syntax in every case: null is passed on as null, and one that cannot be appended is
// deleted, so the callers have nothing to clean up. Bools, enumerations and references count as
// numeric because their values are integers.
KxXmlAttributeSyntax* KxXmlTagSyntax::AppendAttribute(KxXmlAttributeSyntax* syntax,
                                                      bool numeric) {
  if (!syntax) return nullptr;
  if (!AppendNode(numeric ? numberAttributes_ : stringAttributes_, syntax)) {
    delete syntax;
    return nullptr;
  }
  return syntax;
}

KxXmlAttributeSyntax* KxXmlTagSyntax::AddNumberAttribute(std::int32_t number,
                                                         std::int32_t defaultValue,
                                                         std::uint32_t flags) {
  auto* syntax = new (std::nothrow) KxXmlAttributeSyntax(number, kKxXmlKindNumber, flags);
  if (syntax) syntax->SetNumberDefault(defaultValue, flags);
  return AppendAttribute(syntax, true);
}

KxXmlAttributeSyntax* KxXmlTagSyntax::AddBoolAttribute(std::int32_t number, bool defaultValue,
                                                       std::uint32_t flags) {
  auto* syntax = new (std::nothrow) KxXmlAttributeSyntax(number, kKxXmlKindBool, flags);
  if (syntax) syntax->SetNumberDefault(defaultValue ? 1 : 0, flags);
  return AppendAttribute(syntax, true);
}

KxXmlAttributeSyntax* KxXmlTagSyntax::AddStringAttribute(std::int32_t number,
                                                         const char* defaultText,
                                                         std::uint32_t flags) {
  auto* syntax = new (std::nothrow) KxXmlAttributeSyntax(number, kKxXmlKindText, flags);
  if (syntax) syntax->SetDefaultText(defaultText, flags);
  return AppendAttribute(syntax, false);
}

KxXmlAttributeSyntax* KxXmlTagSyntax::AddEnumAttribute(std::int32_t number,
                                                       const std::int32_t* values,
                                                       std::uint32_t count,
                                                       std::uint32_t flags) {
  auto* syntax = new (std::nothrow) KxXmlAttributeSyntax(number, kKxXmlKindEnum, flags);
  // This setter copies a list and can run out of memory; an enumeration without its values must
  // not get into the syntax.
  if (syntax && !syntax->SetEnumValues(values, count, flags)) {
    delete syntax;
    return nullptr;
  }
  return AppendAttribute(syntax, true);
}

// The path has a single step, so the list has to be a direct child of the root element. With
// tagNumber 7, a reference names a child of the root's first 7 by the text of its attribute
// kKxXmlReferenceKeyAttribute.
KxXmlAttributeSyntax* KxXmlTagSyntax::AddReferenceAttribute(std::int32_t tagNumber) {
  auto* syntax = new (std::nothrow)
      KxXmlAttributeSyntax(kKxXmlReferenceAttribute, kKxXmlKindReference,
                           kKxXmlAttrRequired | kKxXmlAttrHasExtra);
  if (syntax && !syntax->SetReferencePath(&tagNumber, 1, kKxXmlReferenceKeyAttribute)) {
    delete syntax;
    return nullptr;
  }
  return AppendAttribute(syntax, true);
}

// Numeric and text attributes are kept and searched apart, so one of each may share a number
// within a tag.
KxXmlAttributeSyntax* KxXmlTagSyntax::FindNumberAttributeSyntax(std::int32_t number) const {
  for (std::uint32_t i = 0; i < numberAttributes_.Count(); ++i) {
    auto* syntax = GetNumberAttributeSyntaxAt(i);
    if (syntax->GetId() == number) return syntax;
  }
  return nullptr;
}

KxXmlAttributeSyntax* KxXmlTagSyntax::FindStringAttributeSyntax(std::int32_t number) const {
  for (std::uint32_t i = 0; i < stringAttributes_.Count(); ++i) {
    auto* syntax = GetStringAttributeSyntaxAt(i);
    if (syntax->GetId() == number) return syntax;
  }
  return nullptr;
}

// On a tag with a recursive entry, its own number finds the tag itself, so a path can go down
// through nested elements.
KxXmlTagSyntax* KxXmlTagSyntax::FindChildSyntax(std::int32_t tagNumber) const {
  for (std::uint32_t i = 0; i < children_.Count(); ++i) {
    auto* syntax = GetChildSyntaxAt(i);
    if (syntax->GetId() == tagNumber) return syntax;
  }
  return nullptr;
}

// The array holds plain KxXml pointers. The cast relies on AddChild and AddRecursiveChild putting
// only tag syntaxes into children_.
KxXmlTagSyntax* KxXmlTagSyntax::GetChildSyntaxAt(std::uint32_t index) const {
  return static_cast<KxXmlTagSyntax*>(children_.At(index));
}

KxXmlAttributeSyntax* KxXmlTagSyntax::GetNumberAttributeSyntaxAt(std::uint32_t index) const {
  return static_cast<KxXmlAttributeSyntax*>(numberAttributes_.At(index));
}

KxXmlAttributeSyntax* KxXmlTagSyntax::GetStringAttributeSyntaxAt(std::uint32_t index) const {
  return static_cast<KxXmlAttributeSyntax*>(stringAttributes_.At(index));
}

// ---------------------------------------------------------------------------------------
// References

namespace {

// The container that a reference's path reaches from the document's root element: at
// each step the first child of the path's tag number; null when a step is missing.
const KxXmlTagInstance* WalkReferencePath(const KxXmlAttributeSyntax* syntax,
                                          const KxXmlConfig* document) {
  // An empty path ends at the root element itself.
  if (!syntax || !document) return nullptr;
  const KxXmlTagInstance* node = document->GetRootElement();
  for (std::uint32_t i = 0; node && i < syntax->GetValueCount(); ++i) {
    node = node->FindChild(syntax->GetValues()[i]);
  }
  return node;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Numeric attributes

KxXmlAttributeNumber::KxXmlAttributeNumber(KxXmlAttributeSyntax* syntax)
    : KxXmlAttribute(syntax) {}

// A value given here counts as set even when it equals the default, and GetValue then no longer
// asks the syntax.
KxXmlAttributeNumber::KxXmlAttributeNumber(std::int32_t value, KxXmlAttributeSyntax* syntax)
    : KxXmlAttribute(syntax), value_(value) {
  state_ = kKxXmlStateSet;
}

// The text is looked up at once and only the serial is kept. The element it names must therefore
// be in the document already, or the value is 0.
KxXmlAttributeNumber::KxXmlAttributeNumber(const KxString& referenceText,
                                           KxXmlAttributeSyntax* syntax,
                                           const KxXmlConfig* document)
    : KxXmlAttribute(syntax) {
  ResolveReference(referenceText, document);
  state_ = kKxXmlStateSet;
}

void KxXmlAttributeNumber::SetValue(std::int32_t value) {
  value_ = value;
  state_ = kKxXmlStateSet;
}

// Without syntax the answer is -1. An unset enumeration gives 0, the index of its first value,
// which agrees with GetEnumValueId; an unset reference gives 0 as well.
std::int32_t KxXmlAttributeNumber::GetValue() const {
  if (!syntax_) return -1;
  if (IsSet()) return value_;
  const std::int32_t kind = syntax_->GetKind();
  if (kind == kKxXmlKindNumber || kind == kKxXmlKindBool) return syntax_->GetDefaultNumber();
  return 0;
}

// Takes a value number and stores its index: with {10, 20, 30}, 30 stores and answers 2, while 15
// answers -1 and leaves the attribute as it was.
std::int32_t KxXmlAttributeNumber::SelectEnumValue(std::int32_t valueNumber) {
  if (!syntax_) return -1;
  const std::int32_t index = syntax_->FindEnumIndex(valueNumber);
  if (index < 0) return -1;
  SetValue(index);
  return index;
}

// The way back from the stored index to the value number: with {10, 20, 30}, an index of 2 gives
// 30 and an unset attribute gives 10. SetValue does not check its number, so an index outside the
// list, such as 3, is answered with 0 here.
std::int32_t KxXmlAttributeNumber::GetEnumValueId() const {
  if (!syntax_ || syntax_->GetValueCount() == 0) return 0;
  if (!IsSet()) return syntax_->GetValues()[0];
  if (value_ < 0 || static_cast<std::uint32_t>(value_) >= syntax_->GetValueCount()) return 0;
  return syntax_->GetValues()[value_];
}

// Compares the text with the key text of the children in the referenced list and stores the serial
// of the first match. Without a match the value becomes 0 and still counts as set.
std::int32_t KxXmlAttributeNumber::ResolveReference(const KxString& text,
                                                    const KxXmlConfig* document) {
  std::int32_t serial = 0;
  if (syntax_ && syntax_->GetKind() == kKxXmlKindReference) {
    const std::int32_t key = syntax_->GetReferenceNumber();
    if (const KxXmlTagInstance* container = WalkReferencePath(syntax_, document)) {
      for (std::uint32_t i = 0; i < container->ChildCount(); ++i) {
        const KxXmlTagInstance* child = container->GetChildAt(i);
        const KxXmlAttributeString* attribute = child->FindStringAttribute(key);
        if (!attribute) break;
        const KxString* childText = attribute->GetText();
        if (childText && *childText == text) {
          serial = child->GetSerial();
          break;
        }
      }
    }
  }
  SetValue(serial);
  return serial;
}

// Looks the element up by its serial at each call, so a changed key text shows at once. Null when
// the element or its list is no longer there; the text stays owned by the element's attribute.
const KxString* KxXmlAttributeNumber::GetReferenceText(const KxXmlConfig* document) const {
  if (!syntax_ || syntax_->GetKind() != kKxXmlKindReference) return nullptr;
  const KxXmlTagInstance* container = WalkReferencePath(syntax_, document);
  if (!container) return nullptr;
  const KxXmlTagInstance* child = container->FindChildBySerial(value_);
  if (!child) return nullptr;
  const KxXmlAttributeString* attribute =
      child->FindStringAttribute(syntax_->GetReferenceNumber());
  return attribute ? attribute->GetText() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Text attributes

KxXmlAttributeString::KxXmlAttributeString(KxXmlAttributeSyntax* syntax)
    : KxXmlAttribute(syntax) {
  // For a key attribute an empty text is replaced by a generated one. Any other attribute is now
  // set and empty, which hides the default of its syntax.
  SetText(KxString());
}

KxXmlAttributeString::KxXmlAttributeString(const char* text, bool isUtf8,
                                           KxXmlAttributeSyntax* syntax)
    : KxXmlAttribute(syntax) {
  SetText(KxString(text, isUtf8));
}

KxXmlAttributeString::KxXmlAttributeString(const KxString& text, KxXmlAttributeSyntax* syntax)
    : KxXmlAttribute(syntax) {
  SetText(text);
}

// References find elements by their key text, so a key may be neither empty nor equal to a
// sibling's. Such a text is replaced by this attribute's address in hex, which no other living
// object shares, and kKxXmlStateGenerated marks it as made up.
void KxXmlAttributeString::SetText(const KxString& text) {
  if (syntax_ && syntax_->IsKey() && (text.IsEmpty() || !IsUniqueAmongSiblings(text))) {
    // A 64-bit address takes at most 16 hex digits and the terminator.
    char address[24];
    KxXmlFormatAddress(address, sizeof address, this);
    text_.SetUtf8(address);
    state_ = kKxXmlStateSet | kKxXmlStateGenerated;
    return;
  }
  text_ = text;
  state_ = kKxXmlStateSet;
}

// Until the attribute is in an element and that element is under a parent there is nothing to
// compare with, and any non-empty text passes. A duplicate is noticed only when the text is set
// after both have been added.
bool KxXmlAttributeString::IsUniqueAmongSiblings(const KxString& text) const {
  if (text.IsEmpty()) return false;
  const auto* element = static_cast<const KxXmlTagInstance*>(parent_);
  if (!element || !element->GetParent()) return true;
  const auto* parent = static_cast<const KxXmlTagInstance*>(element->GetParent());
  const std::int32_t number = GetAttributeId();
  for (std::uint32_t i = 0; i < parent->ChildCount(); ++i) {
    const KxXmlTagInstance* sibling = parent->GetChildAt(i);
    // Without this, setting a key to the text it already has would count as a duplicate.
    if (sibling == element) continue;
    const KxXmlAttributeString* other = sibling->FindStringAttribute(number);
    const KxString* otherText = other ? other->GetText() : nullptr;
    // An unset sibling answers with its default text, so that text counts as taken too.
    if (otherText && *otherText == text) return false;
  }
  return true;
}

// The pointer leads into this attribute or into its syntax and is valid only as long as that
// object and its text stay. Null only when the attribute is unset and has no syntax.
const KxString* KxXmlAttributeString::GetText() const {
  if (IsSet()) return &text_;
  return syntax_ ? &syntax_->GetDefaultText() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Elements

KxXmlTagInstance::KxXmlTagInstance(KxXmlTagSyntax* syntax, KxXmlTree* owner)
    : syntax_(syntax), serial_(owner ? owner->NextSerial() : 0) {}

// From here the element and all below it belong to this one, and an element that had another
// parent is moved. When 0 comes back for a new element, it still belongs to the caller.
std::uint32_t KxXmlTagInstance::AddChild(KxXmlTagInstance* element) {
  return AppendNode(children_, element);
}

std::uint32_t KxXmlTagInstance::AddNumberAttribute(KxXmlAttributeNumber* attribute) {
  return AppendNode(numberAttributes_, attribute);
}

std::uint32_t KxXmlTagInstance::AddStringAttribute(KxXmlAttributeString* attribute) {
  return AppendNode(stringAttributes_, attribute);
}

// Hands the element to the caller, who has to delete it or add it elsewhere. Clearing the parent
// keeps its destructor from searching here again. The two methods for attributes work in the same
// way.
KxXmlTagInstance* KxXmlTagInstance::RemoveChildAt(std::uint32_t index) {
  KxXml* node = children_.RemoveAt(index);
  if (node) node->SetParent(nullptr);
  return static_cast<KxXmlTagInstance*>(node);
}

KxXmlAttributeNumber* KxXmlTagInstance::RemoveNumberAttributeAt(std::uint32_t index) {
  KxXml* node = numberAttributes_.RemoveAt(index);
  if (node) node->SetParent(nullptr);
  return static_cast<KxXmlAttributeNumber*>(node);
}

KxXmlAttributeString* KxXmlTagInstance::RemoveStringAttributeAt(std::uint32_t index) {
  KxXml* node = stringAttributes_.RemoveAt(index);
  if (node) node->SetParent(nullptr);
  return static_cast<KxXmlAttributeString*>(node);
}

// The pointer is only compared with the children until it is found, so an element from elsewhere
// gives false and is not touched.
bool KxXmlTagInstance::DeleteChild(KxXmlTagInstance* element) {
  const std::int32_t index = children_.IndexOf(element);
  if (index < 0) return false;
  delete RemoveChildAt(static_cast<std::uint32_t>(index));
  return true;
}

KxXmlTagInstance* KxXmlTagInstance::GetChildAt(std::uint32_t index) const {
  return static_cast<KxXmlTagInstance*>(children_.At(index));
}

KxXmlAttributeNumber* KxXmlTagInstance::GetNumberAttributeAt(std::uint32_t index) const {
  return static_cast<KxXmlAttributeNumber*>(numberAttributes_.At(index));
}

KxXmlAttributeString* KxXmlTagInstance::GetStringAttributeAt(std::uint32_t index) const {
  return static_cast<KxXmlAttributeString*>(stringAttributes_.At(index));
}

// Among several children with one number this gives only the first; the rest of a list is reached
// by index or serial.
KxXmlTagInstance* KxXmlTagInstance::FindChild(std::int32_t tagNumber) const {
  for (std::uint32_t i = 0; i < children_.Count(); ++i) {
    KxXmlTagInstance* child = GetChildAt(i);
    if (child->GetTagId() == tagNumber) return child;
  }
  return nullptr;
}

KxXmlTagInstance* KxXmlTagInstance::FindChildBySerial(std::int32_t serial) const {
  for (std::uint32_t i = 0; i < children_.Count(); ++i) {
    KxXmlTagInstance* child = GetChildAt(i);
    if (child->GetSerial() == serial) return child;
  }
  return nullptr;
}

KxXmlAttributeNumber* KxXmlTagInstance::FindNumberAttribute(std::int32_t number) const {
  for (std::uint32_t i = 0; i < numberAttributes_.Count(); ++i) {
    KxXmlAttributeNumber* attribute = GetNumberAttributeAt(i);
    if (attribute->GetAttributeId() == number) return attribute;
  }
  return nullptr;
}

// The index, when asked for, is the position that RemoveStringAttributeAt takes, or -1 when
// nothing was found.
KxXmlAttributeString* KxXmlTagInstance::FindStringAttribute(std::int32_t number,
                                                            std::int32_t* index) const {
  for (std::uint32_t i = 0; i < stringAttributes_.Count(); ++i) {
    KxXmlAttributeString* attribute = GetStringAttributeAt(i);
    if (attribute->GetAttributeId() == number) {
      if (index) *index = static_cast<std::int32_t>(i);
      return attribute;
    }
  }
  if (index) *index = -1;
  return nullptr;
}

// An absent attribute always gives the fallback; an unset one gives it only with useFallback. Take
// a number with the syntax default 5 and a fallback of 9: absent gives 9, unset gives 9 with
// useFallback and 5 without, and a set 3 gives 3 either way.
std::int32_t KxXmlTagInstance::GetNumberOr(std::int32_t number, std::int32_t fallback,
                                           bool useFallback) const {
  const KxXmlAttributeNumber* attribute = FindNumberAttribute(number);
  if (!attribute) return fallback;
  if (useFallback && !attribute->IsSet()) return fallback;
  return attribute->GetValue();
}

// Takes the first name it can get: the key text, then the text of the first reference that still
// leads to an element, then the element's address in hex. Without a document even a key is passed
// over and the address is used.
void KxXmlTagInstance::GetDisplayText(char* buffer, std::size_t size,
                                      const KxXmlConfig* document) const {
  if (!buffer || size == 0) return;
  if (document) {
    for (std::uint32_t i = 0; i < StringAttributeCount(); ++i) {
      const KxXmlAttributeString* attribute = GetStringAttributeAt(i);
      if (attribute->GetSyntax() && attribute->GetSyntax()->IsKey()) {
        const KxString* text = attribute->GetText();
        StrCopyBounded(buffer, buffer + size, text ? text->GetUtf8() : "");
        return;
      }
    }
    for (std::uint32_t i = 0; i < NumberAttributeCount(); ++i) {
      const KxXmlAttributeNumber* attribute = GetNumberAttributeAt(i);
      if (!attribute->GetSyntax() ||
          attribute->GetSyntax()->GetKind() != kKxXmlKindReference) {
        continue;
      }
      if (const KxString* text = attribute->GetReferenceText(document)) {
        StrCopyBounded(buffer, buffer + size, text->GetUtf8());
        return;
      }
    }
  }
  KxXmlFormatAddress(buffer, size, this);
}

std::uint32_t KxXmlTagInstance::CountBroadcastLists() const {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < ChildCount(); ++i) {
    if (GetChildAt(i)->GetTagId() == kKxXmlBroadcastListTag) ++count;
  }
  return count;
}

// The index counts only children with the broadcast list tag: if the first and third child have
// it, index 1 gives the third. Null when there are not that many.
KxXmlTagInstance* KxXmlTagInstance::GetBroadcastListAt(std::uint32_t index) const {
  for (std::uint32_t i = 0; i < ChildCount(); ++i) {
    KxXmlTagInstance* child = GetChildAt(i);
    // The test of the tag stands first, so index is counted down only for a matching child.
    if (child->GetTagId() == kKxXmlBroadcastListTag && index-- == 0) return child;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Text helpers

namespace {

// The code points that the writer spells "_xHHHH_": what XML 1.0 has no form for at all
// (the C0 controls but TAB, LF and CR; U+FFFE and U+FFFF), and the underscore, so that a
// text that holds such a spelling itself reads back as it was.
bool IsSpelledCode(std::uint32_t code) {
  return (code >= 0x01 && code < 0x20) || code == 0x5F || code == 0xFFFE || code == 0xFFFF;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "_xHHHH_" at p naming one of the spelled code points: its code point, or 0.
std::uint32_t SpelledCodeAt(const char* p) {
  // The characters are tested from left to right and the first mismatch ends the test, so a text
  // that stops early is not read beyond its terminator.
  if (p[0] != '_' || p[1] != 'x') return 0;
  std::uint32_t code = 0;
  for (int i = 2; i < 6; ++i) {
    const int digit = HexDigitValue(p[i]);
    if (digit < 0) return 0;
    code = code << 4 | static_cast<std::uint32_t>(digit);
  }
  // "_x005F_" gives 0x5F. "_x0041_" has the right form but names an ordinary letter that the
  // writer never spells, so it gives 0 and stays plain text.
  return p[6] == '_' && IsSpelledCode(code) ? code : 0;
}

// What one character of the value at p becomes; *consumed is how many bytes it takes. Null
// when the byte is written as it is.
const char* Replacement(const char* p, std::size_t* consumed, char spelled[8]) {
  *consumed = 1;
  // Read as unsigned, because with a signed char the bytes of UTF-8 sequences would be negative
  // and pass the test for control characters below.
  const auto c = static_cast<unsigned char>(*p);
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    // Raw line ends in an attribute value would be read back as spaces as well, and writing to a
    // file would also turn each LF into CR LF.
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    // A raw TAB in an attribute value reads back as a space in any XML reader.
    case '\t': return "&#9;";
    default: break;
  }
  std::uint32_t code = 0;
  if (c < 0x20) {
    code = c;
  } else if (c == 0xEF && static_cast<unsigned char>(p[1]) == 0xBF &&
             (static_cast<unsigned char>(p[2]) == 0xBE || static_cast<unsigned char>(p[2]) == 0xBF)) {
    // In UTF-8, U+FFFE is EF BF BE and U+FFFF is EF BF BF; all three bytes are replaced by one
    // spelling.
    code = static_cast<unsigned char>(p[2]) == 0xBE ? 0xFFFE : 0xFFFF;
    *consumed = 3;
  } else if (c == '_' && SpelledCodeAt(p)) {
    // Only an underscore that begins a valid spelling is spelled itself. The literal text
    // "_x0001_" is written as "_x005F_x0001_", which decodes to "_x0001_" again and not to a
    // control character.
    code = '_';
  } else {
    return nullptr;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  spelled[0] = '_';
  spelled[1] = 'x';
  // Takes four bits at a time from the top: 0x1F gives 0, 0, 1 and F, so "_x001F_".
  for (int i = 0; i < 4; ++i) spelled[2 + i] = kHex[(code >> (12 - 4 * i)) & 0xF];
  spelled[6] = '_';
  spelled[7] = 0;
  return spelled;
}

}  // namespace

// Measures in a first pass and writes in a second, and both ask Replacement so that the sizes
// agree. "a<b" is measured as 1 + 4 + 1 and gets 7 bytes with the terminator, which calloc has
// already set. The caller releases the result with free.
char* KxXmlEscape(const char* text) {
  if (!text) return nullptr;
  char spelled[8];
  std::size_t length = 0;
  for (const char* p = text; *p;) {
    std::size_t consumed = 0;
    const char* entity = Replacement(p, &consumed, spelled);
    length += entity ? std::strlen(entity) : 1;
    p += consumed;
  }
  auto* escaped = static_cast<char*>(std::calloc(length + 1, 1));
  if (!escaped) return nullptr;
  char* out = escaped;
  for (const char* p = text; *p;) {
    std::size_t consumed = 0;
    if (const char* entity = Replacement(p, &consumed, spelled)) {
      const std::size_t n = std::strlen(entity);
      std::memcpy(out, entity, n);
      out += n;
    } else {
      *out++ = *p;
    }
    p += consumed;
  }
  KxWipe(spelled, sizeof spelled);
  return escaped;
}

// Works in place, since seven bytes become one or three and out never passes p. What was decoded
// is not looked at again, so an underscore that came out of "_x005F_" cannot begin another
// spelling.
void KxXmlDecodeSpelledCharacters(char* text) {
  if (!text) return;
  char* out = text;
  for (const char* p = text; *p;) {
    const std::uint32_t code = SpelledCodeAt(p);
    if (!code) {
      *out++ = *p++;
      continue;
    }
    // The only spelled codes above 0x7F are U+FFFE and U+FFFF, which differ just in their third
    // byte.
    if (code < 0x80) {
      *out++ = static_cast<char>(code);
    } else {
      *out++ = static_cast<char>(0xEF);
      *out++ = static_cast<char>(0xBF);
      *out++ = static_cast<char>(code == 0xFFFE ? 0xBE : 0xBF);
    }
    p += 7;
  }
  *out = 0;
}

void KxXmlFormatAddress(char* buffer, std::size_t size, const void* address) {
  if (!buffer || size == 0) return;
  StrPrintfBounded(buffer, buffer + size, "%I64X",
                   static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
}

// Finds the '>' that ends a tag and passes over any inside quoted values: in a="x>y"> it is the
// second one. Inside quotes the other kind of quote is an ordinary character. The start must lie
// outside a quoted value; null means the text ended first, perhaps within an open quote.
const char* KxXmlTagEnd(const char* p) {
  char quote = 0;
  for (; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '>') {
      return p;
    }
  }
  return nullptr;
}
