/*
 * Keeps one document's two trees in step: the syntax that describes its tags and attributes, and
 * the tree of elements that a read or CreateDefault puts in place. Load and LoadText give the
 * reader an empty tree, the syntax and freshly built name tables, while CreateDefault copies the
 * syntax into elements through BuildDefaultElement. Elements point into the syntax, so the tree is
 * dropped before the syntax it was made against. The two cursors are plain pointers into these
 * trees and are cleared when their tree is replaced.
 */
#include "lib/kx/kx_xml_document.h"

#include <new>

#include "lib/kx/kx_xml_names.h"

KxXmlConfig::KxXmlConfig() {
  // The tree comes first; syntaxRoot_ is still null at this point, so the BuildSyntax below does
  // not make the tree a second time.
  ReplaceTree();
  // Only the base's operation can run here; derived types build theirs in their own
  // constructors.
  KxXmlConfig::BuildSyntax();
}

KxXmlConfig::~KxXmlConfig() {
  delete tree_;
  tree_ = nullptr;
  delete syntaxRoot_;
  syntaxRoot_ = nullptr;
}

const char* KxXmlConfig::GetClassName() const { return "DoctypeNone"; }

// When memory is short the old syntax still goes and syntaxRoot_ becomes null, which CreateDefault
// later answers with kKxXmlResultMemory.
DWORD KxXmlConfig::BuildSyntax() {
  auto* root = new (std::nothrow) KxXmlTreeSyntax();
  ReplaceSyntaxRoot(root);
  return root ? 0 : kKxXmlResultMemory;
}

// Takes ownership of root, which may be null.
void KxXmlConfig::ReplaceSyntaxRoot(KxXmlTreeSyntax* root) {
  // Elements (and a tree that has read a text) point into the syntax: a tree made
  // against the old syntax goes with it.
  if (syntaxRoot_ && tree_) ReplaceTree();
  delete syntaxRoot_;
  syntaxRoot_ = root;
  currentSyntax_ = nullptr;
}

// The tallies of secrets describe a single read, so they start again at zero with the new tree.
// Handler and strictness are kept in the document and handed to each tree made here.
bool KxXmlConfig::ReplaceTree() {
  delete tree_;
  currentNode_ = nullptr;
  unboundSecretsRead_ = 0;
  sealedSecretsRead_ = 0;
  tree_ = new (std::nothrow) KxXmlTree(messageHandler_);
  if (tree_) tree_->SetStrictReading(strictReading_);
  return tree_ != nullptr;
}

void KxXmlConfig::SetMessageHandler(KxXmlMessageHandler* handler) {
  messageHandler_ = handler;
  if (tree_) tree_->SetMessageHandler(handler);
}

// Keeps the pointers without copying the lists, so these must outlive the document. Only the set
// in use has its tables rebuilt; another set gets them when SetListSet chooses it.
bool KxXmlConfig::SetNameLists(std::int32_t set, const char* tagNames,
                               const char* attributeNames, const char* valueNames) {
  if (set < 0 || set >= kKxXmlListSets) return false;
  tagNames_[set] = tagNames;
  attributeNames_[set] = attributeNames;
  valueNames_[set] = valueNames;
  return set == listSet_ ? RebuildNameTables() : true;
}

void KxXmlConfig::SetListSet(std::int32_t set) {
  if (set < 0 || set >= kKxXmlListSets) return;
  listSet_ = set;
  RebuildNameTables();
}

// Both tables are built before the results are joined, so a failure with the tags does not leave
// the attribute table on another set's list.
bool KxXmlConfig::RebuildNameTables() {
  const bool tags = tagNameTable_.Build(tagNames_[listSet_]);
  const bool attributes = attributeNameTable_.Build(attributeNames_[listSet_]);
  return tags && attributes;
}

KxXmlTagInstance* KxXmlConfig::GetRootElement() const {
  return tree_ ? tree_->GetRootElement() : nullptr;
}

KxXmlTagInstance* KxXmlConfig::NewElement(KxXmlTagSyntax* syntax) {
  if (!tree_) return nullptr;
  return new (std::nothrow) KxXmlTagInstance(syntax, tree_);
}

// ---------------------------------------------------------------------------------------
// Default documents

DWORD KxXmlConfig::BuildDefaultElement(KxXmlTagSyntax* syntax, KxXmlTagInstance* parent) {
  // A tag without default leaves out its whole subtree, and that counts as success.
  if (syntax->IsNoDefault()) return 0;
  KxXmlTagInstance* element = NewElement(syntax);
  if (!element) return 1;
  if (!parent->AddChild(element)) {
    // The array could not grow: the element is left out.
    delete element;
    return 0;
  }
  for (std::uint32_t i = 0; i < syntax->NumberAttributeCount(); ++i) {
    KxXmlAttributeSyntax* attributeSyntax = syntax->GetNumberAttributeSyntaxAt(i);
    // Made without a value: only a reference is given one below, and a number or bool answers with
    // its syntax default while unset.
    auto* attribute = new (std::nothrow) KxXmlAttributeNumber(attributeSyntax);
    if (!attribute) return 1;
    if (attributeSyntax->GetKind() == kKxXmlKindReference) {
      // The first element of the referenced list, when the list is already there.
      std::int32_t serial = 0;
      // Elements are made depth first in syntax order, so a list whose tag comes later in the
      // syntax is not found and the serial stays 0.
      const KxXmlTagInstance* node = GetRootElement();
      for (std::uint32_t k = 0; node && k < attributeSyntax->GetValueCount(); ++k) {
        node = node->FindChild(attributeSyntax->GetValues()[k]);
      }
      if (node && node->GetChildAt(0)) serial = node->GetChildAt(0)->GetSerial();
      attribute->SetValue(serial);
    }
    if (!element->AddNumberAttribute(attribute)) delete attribute;
  }
  for (std::uint32_t i = 0; i < syntax->StringAttributeCount(); ++i) {
    KxXmlAttributeSyntax* attributeSyntax = syntax->GetStringAttributeSyntaxAt(i);
    // The text is set before the attribute has a parent, so a default key is not compared with
    // siblings; an empty one is replaced by a generated text.
    auto* attribute =
        new (std::nothrow) KxXmlAttributeString(attributeSyntax->GetDefaultText(), attributeSyntax);
    if (!attribute) return 1;
    if (!element->AddStringAttribute(attribute)) delete attribute;
  }
  for (std::uint32_t i = 0; i < syntax->ChildCount(); ++i) {
    KxXmlTagSyntax* child = syntax->GetChildSyntaxAt(i);
    // A recursive syntax lists itself as a child; following that entry would never end.
    if (child == syntax) continue;
    if (DWORD result = BuildDefaultElement(child, element)) return result;
  }
  return 0;
}

DWORD KxXmlConfig::CreateDefault() {
  if (!syntaxRoot_) return kKxXmlResultMemory;
  if (!ReplaceTree()) return kKxXmlResultMemory;
  KxXmlTagSyntax* rootTag = syntaxRoot_->GetRootTagSyntax();
  if (!rootTag) return 0;
  return BuildDefaultElement(rootTag, tree_);
}

// ---------------------------------------------------------------------------------------
// Loading

DWORD KxXmlConfig::FinishLoad(DWORD result) {
  // A caller has to select its path anew after a read, whatever the reader left in the cursors.
  currentNode_ = nullptr;
  currentSyntax_ = nullptr;
  return result;
}

DWORD KxXmlConfig::Load(const char* path) {
  if (!path) return CreateDefault();
  // The old document is gone from here on, even when the read then fails.
  if (!ReplaceTree() || !RebuildNameTables()) return kKxXmlResultMemory;
  return FinishLoad(tree_->ParseFile(path, syntaxRoot_, this));
}

DWORD KxXmlConfig::LoadText(const char* text) {
  if (!ReplaceTree() || !RebuildNameTables()) return kKxXmlResultMemory;
  return FinishLoad(tree_->ParseText(text, syntaxRoot_, this));
}

// ---------------------------------------------------------------------------------------
// Paths and names

KxXmlTagInstance* KxXmlConfig::SelectPath(const std::int32_t* tags, std::uint32_t count) {
  // Each call starts again at the root. A failed step leaves the cursor on the last element
  // reached: for the path {2, 3} with a 2 but no 3 in it, the result is null and currentNode_ is
  // the 2.
  currentNode_ = GetRootElement();
  if (!currentNode_) return nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!tags || !StepChild(tags[i])) return nullptr;
  }
  return currentNode_;
}

KxXmlTagSyntax* KxXmlConfig::SelectSyntaxPath(const std::int32_t* tags, std::uint32_t count) {
  currentSyntax_ = syntaxRoot_ ? syntaxRoot_->GetRootTagSyntax() : nullptr;
  if (!currentSyntax_) return nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!tags || !StepSyntaxChild(tags[i])) return nullptr;
  }
  return currentSyntax_;
}

KxXmlTagInstance* KxXmlConfig::StepChild(std::int32_t tagNumber) {
  if (!currentNode_) return nullptr;
  KxXmlTagInstance* child = currentNode_->FindChild(tagNumber);
  if (child) currentNode_ = child;
  return child;
}

KxXmlTagSyntax* KxXmlConfig::StepSyntaxChild(std::int32_t tagNumber) {
  if (!currentSyntax_) return nullptr;
  KxXmlTagSyntax* child = currentSyntax_->FindChildSyntax(tagNumber);
  if (child) currentSyntax_ = child;
  return child;
}

const char* KxXmlConfig::GetTagName(std::int32_t number) const {
  return KxXmlNameAt(tagNames_[listSet_], number);
}

const char* KxXmlConfig::GetAttributeName(std::int32_t number) const {
  return KxXmlNameAt(attributeNames_[listSet_], number);
}

const char* KxXmlConfig::GetValueName(std::int32_t number) const {
  return KxXmlNameAt(valueNames_[listSet_], number);
}
