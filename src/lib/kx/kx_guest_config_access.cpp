#include "lib/kx/kx_guest_config_access.h"

#include <atomic>
#include <new>

#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"

namespace {
std::atomic<KxXmlConfig*> g_guestDocument{nullptr};
}  // namespace

KxXmlConfig* KxXmlConfigKovraGuest() { return g_guestDocument.load(std::memory_order_acquire); }

void KxSetXmlConfigKovraGuest(KxXmlConfig* document) {
  g_guestDocument.store(document, std::memory_order_release);
}

KxXmlTagInstance* KxXmlConfigEnsurePath(KxXmlConfig* document, const std::int32_t* tags,
                                        std::uint32_t count) {
  if (!document || !tags || count == 0) return nullptr;
  KxXmlTagInstance* root = document->GetRootElement();
  KxXmlTagInstance* element = root ? root->FindChild(tags[0]) : nullptr;
  for (std::uint32_t i = 1; element && i < count; ++i) {
    KxXmlTagInstance* child = element->FindChild(tags[i]);
    if (!child) {
      KxXmlTagSyntax* syntax =
          element->GetSyntax() ? element->GetSyntax()->FindChildSyntax(tags[i]) : nullptr;
      if (!syntax) return nullptr;
      child = document->NewElement(syntax);
      if (!child) return nullptr;
      if (element->AddChild(child) == 0) {
        delete child;
        return nullptr;
      }
    }
    element = child;
  }
  return element;
}

bool KxXmlConfigGetFlag2(const KxXmlConfig* document, const std::int32_t path[2],
                         std::int32_t attribute, bool fallback) {
  // Walked by hand: the document's cursor belongs to its other users.
  const KxXmlTagInstance* root = document ? document->GetRootElement() : nullptr;
  const KxXmlTagInstance* first = root ? root->FindChild(path[0]) : nullptr;
  const KxXmlTagInstance* element = first ? first->FindChild(path[1]) : nullptr;
  const KxXmlAttributeNumber* number = element ? element->FindNumberAttribute(attribute) : nullptr;
  return number ? number->GetValue() != 0 : fallback;
}

KxXmlAttributeString* KxXmlCreateStringAttribute(KxXmlTagInstance* element,
                                                 KxXmlAttributeSyntax* syntax,
                                                 const KxString& value) {
  if (!element || !syntax) return nullptr;
  auto* attribute = new (std::nothrow) KxXmlAttributeString(syntax);
  if (!attribute) return nullptr;
  attribute->SetText(value);
  if (element->AddStringAttribute(attribute) == 0) {
    delete attribute;
    return nullptr;
  }
  return attribute;
}

bool KxXmlSetNumberCreate(KxXmlTagInstance* element, std::int32_t attribute, std::int32_t value) {
  if (!element) return false;
  if (KxXmlAttributeNumber* existing = element->FindNumberAttribute(attribute)) {
    existing->SetValue(value);
    return true;
  }
  KxXmlAttributeSyntax* syntax =
      element->GetSyntax() ? element->GetSyntax()->FindNumberAttributeSyntax(attribute) : nullptr;
  if (!syntax) return false;
  auto* created = new (std::nothrow) KxXmlAttributeNumber(value, syntax);
  if (!created) return false;
  if (element->AddNumberAttribute(created) == 0) {
    delete created;
    return false;
  }
  return true;
}
