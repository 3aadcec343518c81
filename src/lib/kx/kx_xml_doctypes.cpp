#include "lib/kx/kx_xml_doctypes.h"

#include <mutex>

namespace {

std::mutex g_indexLock;
KxXmlInventoryIndexEntry g_index[kKxXmlInventoryIndexEntries];

// Deletes every child of the root element: the document types whose default is an empty
// list.
void ClearRoot(KxXmlConfig* document) {
  KxXmlTagInstance* root = document->GetRootElement();
  while (root && root->ChildCount()) root->DeleteChild(root->GetChildAt(0));
}

// Deletes, below the element, every element whose tag is neither a container nor a
// singleton.
void RemoveListEntries(KxXmlTagInstance* element) {
  for (std::uint32_t i = element->ChildCount(); i-- > 0;) {
    KxXmlTagInstance* child = element->GetChildAt(i);
    const KxXmlTagSyntax* syntax = child->GetSyntax();
    if (syntax && !syntax->IsContainer() && !syntax->IsSingleton()) {
      element->DeleteChild(child);
    } else {
      RemoveListEntries(child);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Table documents

KxXmlBase::KxXmlBase(const KxXmlSyntaxRow* table) : table_(table) {
  syntaxResult_ = KxXmlBase::BuildSyntax();
}

const char* KxXmlBase::GetClassName() const { return "DoctypeNone"; }

DWORD KxXmlBase::BuildSyntax() {
  if (DWORD result = KxXmlConfig::BuildSyntax()) return result;
  if (!table_ || table_[0].number == 0) return 0;
  KxXmlTagSyntax* byDepth[kKxXmlRowMaxDepth + 1] = {syntaxRoot_};
  KxXmlTagSyntax* lastTag = nullptr;
  for (const KxXmlSyntaxRow* row = table_; row == table_ || row->number != 0; ++row) {
    if (row->kind < 0 && row->kind >= -kKxXmlRowMaxDepth) {
      const int depth = -row->kind;
      KxXmlTagSyntax* parent = byDepth[depth - 1];
      KxXmlTagSyntax* tag = parent ? parent->AddChild(row->number, row->flags) : nullptr;
      if (!tag) return kKxXmlResultMemory;
      byDepth[depth] = tag;
      for (int d = depth + 1; d <= kKxXmlRowMaxDepth; ++d) byDepth[d] = nullptr;
      lastTag = tag;
    } else if (row->kind == kKxXmlRowText) {
      if (!lastTag || !lastTag->AddStringAttribute(row->number, row->defaultText, row->flags)) {
        return kKxXmlResultMemory;
      }
    } else if (row->kind == kKxXmlRowNumber) {
      KxXmlAttributeSyntax* attribute =
          lastTag ? lastTag->AddNumberAttribute(row->number, row->defaultNumber, row->flags)
                  : nullptr;
      if (!attribute) return kKxXmlResultMemory;
      if (row->referenceNumber != kKxXmlNoReference) attribute->SetReferenceNumber(row->referenceNumber);
      if (row->extraNumber != kKxXmlRowNoExtra) attribute->SetExtraNumber(row->extraNumber);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Inventory

KxXmlSystemInfo::KxXmlSystemInfo(const KxXmlInventorySchema& schema) : KxXmlBase(schema.rows) {
  SetNameLists(0, schema.tagNames, schema.attributeNames, nullptr);
}

const char* KxXmlSystemInfo::GetClassName() const { return "KovraSystemInfo"; }

DWORD KxXmlSystemInfo::CreateDefault() {
  const DWORD result = KxXmlBase::CreateDefault();
  if (KxXmlTagInstance* root = GetRootElement()) RemoveListEntries(root);
  return result;
}

void KxXmlSystemInfo::BuildInventoryIndex() const {
  std::lock_guard<std::mutex> guard(g_indexLock);
  for (auto& entry : g_index) entry = KxXmlInventoryIndexEntry{};
  if (!table_ || table_[0].number == 0) return;
  KxXmlInventoryIndexEntry* tag = nullptr;
  std::int32_t position = 0;
  for (const KxXmlSyntaxRow* row = table_; row == table_ || row->number != 0; ++row, ++position) {
    if (row->kind < 0 && row->kind >= -kKxXmlRowMaxDepth) {
      tag = row->number < kKxXmlInventoryIndexEntries ? &g_index[row->number] : nullptr;
      if (tag) *tag = KxXmlInventoryIndexEntry{0, 0, row->displayNumber, position};
    } else if ((row->kind == kKxXmlRowText || row->kind == kKxXmlRowNumber) && tag) {
      if (tag->attributeCount++ == 0) tag->firstAttribute = row->number;
    }
  }
  g_index[1].firstAttribute = g_index[3].firstAttribute;
  g_index[1].attributeCount = g_index[3].attributeCount;
}

bool KxXmlSystemInfo::HasInventoryAttributes(std::int32_t tagNumber) {
  if (tagNumber < 0 || tagNumber >= 93 || tagNumber == 22 || tagNumber == 79 || tagNumber == 81) {
    return false;
  }
  std::lock_guard<std::mutex> guard(g_indexLock);
  return g_index[tagNumber].firstAttribute != 0;
}

std::int32_t KxXmlSystemInfo::GetFirstInventoryAttribute(std::int32_t tagNumber) {
  if (tagNumber < 0 || tagNumber > 92) return 0;
  std::lock_guard<std::mutex> guard(g_indexLock);
  return g_index[tagNumber].firstAttribute;
}

KxXmlInventoryIndexEntry KxXmlSystemInfo::GetInventoryIndexEntry(std::int32_t tagNumber) {
  if (tagNumber < 0 || tagNumber >= kKxXmlInventoryIndexEntries) return {};
  std::lock_guard<std::mutex> guard(g_indexLock);
  return g_index[tagNumber];
}

// ---------------------------------------------------------------------------------------
// Communication profiles

KxXmlConfigProfile::KxXmlConfigProfile() { KxXmlConfigProfile::BuildSyntax(); }

const char* KxXmlConfigProfile::GetClassName() const { return "Profile"; }

DWORD KxXmlConfigProfile::BuildSyntax() {
  if (DWORD result = KxXmlConfig::BuildSyntax()) return result;
  KxXmlTagSyntax* root = syntaxRoot_->AddChild(1, kKxXmlTagRequired | kKxXmlTagContainer);
  KxXmlTagSyntax* two = root ? root->AddChild(2, kKxXmlTagContainer) : nullptr;
  KxXmlTagSyntax* three = two ? two->AddChild(3, kKxXmlTagContainer) : nullptr;
  KxXmlTagSyntax* four = three ? three->AddChild(4, 0) : nullptr;
  const bool ok = four && two->AddStringAttribute(1, "", 0) && three->AddStringAttribute(2, "", 0) &&
                  three->AddStringAttribute(4, "", 0) && four->AddStringAttribute(3, "", 0) &&
                  four->AddStringAttribute(4, "", 0) &&
                  four->AddStringAttribute(5, "", kKxXmlAttrSecret);
  return ok ? 0 : kKxXmlResultMemory;
}

DWORD KxXmlConfigProfile::CreateDefault() {
  const DWORD result = KxXmlConfig::CreateDefault();
  ClearRoot(this);
  return result;
}

// ---------------------------------------------------------------------------------------
// String tables

KxXmlConfigStringtable::KxXmlConfigStringtable() { KxXmlConfigStringtable::BuildSyntax(); }

const char* KxXmlConfigStringtable::GetClassName() const { return "KovraStringtable"; }

DWORD KxXmlConfigStringtable::BuildSyntax() {
  if (DWORD result = KxXmlConfig::BuildSyntax()) return result;
  KxXmlTagSyntax* root = syntaxRoot_->AddChild(1, 0x07);
  KxXmlTagSyntax* language = root ? root->AddChild(2, kKxXmlTagSingleton) : nullptr;
  KxXmlTagSyntax* text = root ? root->AddChild(3, 0) : nullptr;
  const bool ok = language && text && language->AddStringAttribute(2, "ENU", 0) &&
                  text->AddStringAttribute(1, "", 0) && text->AddStringAttribute(2, "", 0) &&
                  text->AddStringAttribute(3, "", 0);
  return ok ? 0 : kKxXmlResultMemory;
}

DWORD KxXmlConfigStringtable::CreateDefault() {
  const DWORD result = KxXmlConfig::CreateDefault();
  ClearRoot(this);
  return result;
}
