#include "lib/kx/kx_guest_config_access.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_xml_document.h"
#include "lib/kx/kx_xml_model.h"
#include "lib/kx/kx_xml_protected.h"

namespace {
std::atomic<KxXmlConfig*> g_guestDocument{nullptr};
}  // namespace

KxXmlConfig* KxGetXmlConfigKovraGuest() { return g_guestDocument.load(std::memory_order_acquire); }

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

KxXmlAttributeNumber* KxXmlCreateNumberAttribute(KxXmlTagInstance* element,
                                                 KxXmlAttributeSyntax* syntax, std::int32_t value) {
  if (!element || !syntax) return nullptr;
  auto* attribute = new (std::nothrow) KxXmlAttributeNumber(value, syntax);
  if (!attribute) return nullptr;
  if (element->AddNumberAttribute(attribute) == 0) {
    delete attribute;
    return nullptr;
  }
  return attribute;
}

bool KxXmlConfigSetNumberOf(KxXmlConfig* document, const std::int32_t* path, std::uint32_t count,
                            KxXmlTagInstance* element, std::int32_t attribute, std::int32_t value) {
  if (!element) return false;
  if (KxXmlAttributeNumber* existing = element->FindNumberAttribute(attribute)) {
    existing->SetValue(value);
    return true;
  }
  KxXmlTagSyntax* syntax = document ? document->SelectSyntaxPath(path, count) : nullptr;
  KxXmlAttributeSyntax* attributeSyntax = syntax ? syntax->FindNumberAttributeSyntax(attribute) : nullptr;
  return attributeSyntax && KxXmlCreateNumberAttribute(element, attributeSyntax, value);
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

// ---------------------------------------------------------------------------------------
// Element functions

bool KxXmlSetNumber(KxXmlTagInstance* element, std::int32_t id, std::int32_t value) {
  KxXmlAttributeNumber* attribute = element ? element->FindNumberAttribute(id) : nullptr;
  if (!attribute) return false;
  attribute->SetValue(value);
  return true;
}

std::int32_t KxXmlGetNumber(const KxXmlTagInstance* element, std::int32_t id) {
  return KxXmlGetNumberOr(id, element, 0);
}

std::int32_t KxXmlGetNumberOr(std::int32_t id, const KxXmlTagInstance* element,
                              std::int32_t fallback) {
  const KxXmlAttributeNumber* attribute = element ? element->FindNumberAttribute(id) : nullptr;
  return attribute ? attribute->GetValue() : fallback;
}

bool KxXmlSetText(KxXmlTagInstance* element, std::int32_t id, const KxString& text) {
  KxXmlAttributeString* attribute = element ? element->FindStringAttribute(id) : nullptr;
  if (!attribute) return false;
  attribute->SetText(text);
  return true;
}

void KxXmlGetText(const KxXmlTagInstance* element, std::int32_t id, KxString& out) {
  const KxXmlAttributeString* attribute = element ? element->FindStringAttribute(id) : nullptr;
  const KxString* text = attribute ? attribute->GetText() : nullptr;
  if (text) {
    out.Assign(*text);
  } else {
    out.Free();
  }
}

bool KxXmlSetTextCreate(KxXmlTagInstance* element, std::int32_t id, const KxString& text) {
  if (!element) return false;
  if (KxXmlSetText(element, id, text)) return true;
  KxXmlAttributeSyntax* syntax =
      element->GetSyntax() ? element->GetSyntax()->FindStringAttributeSyntax(id) : nullptr;
  return syntax && KxXmlCreateStringAttribute(element, syntax, text);
}

KxXmlAttribute* KxXmlFindAttribute(const KxXmlTagInstance* element, std::int32_t id) {
  if (!element) return nullptr;
  if (KxXmlAttributeString* text = element->FindStringAttribute(id)) return text;
  return element->FindNumberAttribute(id);
}

void KxPtrListRemoveAll(KxList<KxString*>& list) {
  for (INT i = list.GetCount() - 1; i >= 0; --i) delete list.GetAt(i);
  list.RemoveAll();
}

// ---------------------------------------------------------------------------------------
// One-step paths

namespace {

KxXmlTagInstance* StepElement(const KxXmlConfig* document, std::int32_t tag) {
  const KxXmlTagInstance* root = document ? document->GetRootElement() : nullptr;
  return root ? root->FindChild(tag) : nullptr;
}

KxXmlAttributeSyntax* StepSyntax(const KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                                 bool text) {
  const KxXmlTreeSyntax* root = document ? document->GetSyntaxRoot() : nullptr;
  const KxXmlTagSyntax* rootTag = root ? root->GetRootTagSyntax() : nullptr;
  const KxXmlTagSyntax* syntax = rootTag ? rootTag->FindChildSyntax(tag) : nullptr;
  if (!syntax) return nullptr;
  return text ? syntax->FindStringAttributeSyntax(id) : syntax->FindNumberAttributeSyntax(id);
}

}  // namespace

bool KxXmlConfigGetNumber(KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                          std::int32_t* value) {
  if (!value) return false;
  const KxXmlTagInstance* element = StepElement(document, tag);
  if (const KxXmlAttributeNumber* attribute = element ? element->FindNumberAttribute(id) : nullptr) {
    *value = attribute->GetValue();
    return true;
  }
  const KxXmlAttributeSyntax* syntax = StepSyntax(document, tag, id, false);
  if (syntax && (syntax->GetKind() == kKxXmlKindNumber || syntax->GetKind() == kKxXmlKindBool)) {
    *value = syntax->GetDefaultNumber();
    return true;
  }
  *value = 0;
  return false;
}

void KxXmlConfigSetNumber(KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                          std::int32_t value) {
  KxXmlSetNumberCreate(StepElement(document, tag), id, value);
}

void KxXmlConfigSetChoice(KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                          std::int32_t valueId) {
  KxXmlTagInstance* element = StepElement(document, tag);
  if (!element) return;
  if (KxXmlAttributeNumber* attribute = element->FindNumberAttribute(id)) {
    attribute->SelectEnumValue(valueId);
    return;
  }
  KxXmlAttributeSyntax* syntax =
      element->GetSyntax() ? element->GetSyntax()->FindNumberAttributeSyntax(id) : nullptr;
  // The stored value of a choice is the index of its value id in the list.
  if (!syntax || syntax->FindEnumIndex(valueId) < 0) return;
  auto* attribute = new (std::nothrow) KxXmlAttributeNumber(syntax);
  if (!attribute) return;
  attribute->SelectEnumValue(valueId);
  if (element->AddNumberAttribute(attribute) == 0) delete attribute;
}

const KxString* KxXmlConfigGetText(KxXmlConfig* document, std::int32_t tag, std::int32_t id) {
  const KxXmlTagInstance* element = StepElement(document, tag);
  if (const KxXmlAttributeString* attribute = element ? element->FindStringAttribute(id) : nullptr) {
    return attribute->GetText();
  }
  const KxXmlAttributeSyntax* syntax = StepSyntax(document, tag, id, true);
  return syntax ? &syntax->GetDefaultText() : nullptr;
}

void KxXmlConfigSetText(KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                        const KxString& text) {
  KxXmlSetTextCreate(StepElement(document, tag), id, text);
}

bool KxXmlConfigGetChoiceOr(KxXmlConfig* document, std::int32_t tag, std::int32_t id,
                            std::int32_t* valueId, std::int32_t fallback) {
  if (!valueId) return false;
  const KxXmlTagInstance* element = StepElement(document, tag);
  const KxXmlAttributeNumber* attribute = element ? element->FindNumberAttribute(id) : nullptr;
  if (!attribute) {
    *valueId = -1;
    return false;
  }
  *valueId = fallback != 0 && !attribute->IsSet() ? fallback : attribute->GetEnumValueId();
  return true;
}

// ---------------------------------------------------------------------------------------
// The guest settings document: profiles and address lists

namespace {

constexpr std::int32_t kCommunicationPath[2] = {kKxGuestTagConfiguration, kKxGuestTagCommunication};

KxXmlTagInstance* Communication(const KxXmlConfig* document) {
  const KxXmlTagInstance* root = document ? document->GetRootElement() : nullptr;
  const KxXmlTagInstance* configuration = root ? root->FindChild(kKxGuestTagConfiguration) : nullptr;
  return configuration ? configuration->FindChild(kKxGuestTagCommunication) : nullptr;
}

KxXmlTagInstance* AddressLists(const KxXmlConfig* document) {
  const KxXmlTagInstance* root = document ? document->GetRootElement() : nullptr;
  return root ? root->FindChild(kKxGuestTagAddressLists) : nullptr;
}

// A new element of the syntax under the parent holding every attribute of its syntax, as
// a default document's elements do: numbers unset (so at their defaults), texts at their
// defaults; a reference refers to nothing until it is set.
KxXmlTagInstance* AppendElement(KxXmlConfig* document, KxXmlTagInstance* parent,
                                std::int32_t tag) {
  KxXmlTagSyntax* syntax =
      parent && parent->GetSyntax() ? parent->GetSyntax()->FindChildSyntax(tag) : nullptr;
  KxXmlTagInstance* element = syntax ? document->NewElement(syntax) : nullptr;
  if (!element) return nullptr;
  if (parent->AddChild(element) == 0) {
    delete element;
    return nullptr;
  }
  for (std::uint32_t i = 0; i < syntax->NumberAttributeCount(); ++i) {
    auto* attribute = new (std::nothrow) KxXmlAttributeNumber(syntax->GetNumberAttributeSyntaxAt(i));
    if (!attribute || element->AddNumberAttribute(attribute) == 0) delete attribute;
  }
  for (std::uint32_t i = 0; i < syntax->StringAttributeCount(); ++i) {
    KxXmlAttributeSyntax* attributeSyntax = syntax->GetStringAttributeSyntaxAt(i);
    // Appended before its text is set: a key must see its siblings to stay unique.
    auto* attribute = new (std::nothrow) KxXmlAttributeString(attributeSyntax->GetDefaultText(), attributeSyntax);
    if (!attribute || element->AddStringAttribute(attribute) == 0) {
      delete attribute;
      continue;
    }
    if (attributeSyntax->IsKey()) attribute->SetText(attributeSyntax->GetDefaultText());
  }
  return element;
}

}  // namespace

std::uint32_t KxXmlConfigKovraGuest::GetProfileCount() {
  const KxXmlTagInstance* communication = Communication(this);
  return communication ? communication->ChildCount() : 0;
}

KxXmlTagInstance* KxXmlConfigKovraGuest::GetProfileAt(std::uint32_t index) {
  const KxXmlTagInstance* communication = Communication(this);
  return communication ? communication->GetChildAt(index) : nullptr;
}

std::uint32_t KxXmlConfigKovraGuest::GetAddressListCount() {
  const KxXmlTagInstance* lists = AddressLists(this);
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; lists && i < lists->ChildCount(); ++i) {
    if (lists->GetChildAt(i)->GetTagId() == kKxGuestTagAddressList) ++count;
  }
  return count;
}

KxXmlTagInstance* KxXmlConfigKovraGuest::FindAddressList(const KxString& name) {
  const KxXmlTagInstance* lists = AddressLists(this);
  for (std::uint32_t i = 0; lists && i < lists->ChildCount(); ++i) {
    KxXmlTagInstance* list = lists->GetChildAt(i);
    const KxXmlAttributeString* attribute = list->FindStringAttribute(kKxGuestAddressListName);
    const KxString* text = attribute ? attribute->GetText() : nullptr;
    if (list->GetTagId() == kKxGuestTagAddressList && text && *text == name) return list;
  }
  return nullptr;
}

bool KxXmlConfigKovraGuest::AddAddressList(const KxString& name) {
  KxXmlTagInstance* lists = AddressLists(this);
  if (name.IsEmpty() || !lists) return false;
  KxXmlTagInstance* list = AppendElement(this, lists, kKxGuestTagAddressList);
  return list && KxXmlSetTextCreate(list, kKxGuestAddressListName, name);
}

bool KxXmlConfigKovraGuest::SetWebconnectNumber(KxXmlTagInstance* profile, std::int32_t id,
                                                std::int32_t value) {
  return KxXmlSetNumberCreate(profile, id, value);
}

bool KxXmlConfigKovraGuest::SetWebconnectText(KxXmlTagInstance* profile, std::int32_t id,
                                              const KxString& text) {
  return KxXmlSetTextCreate(profile, id, text);
}

KxXmlTagInstance* KxGuestFindProfile(KxXmlConfigKovraGuest* document, std::int32_t id,
                                     const KxString& text) {
  if (!document || text.IsEmpty()) return nullptr;
  for (std::uint32_t i = 0; i < document->GetProfileCount(); ++i) {
    KxXmlTagInstance* profile = document->GetProfileAt(i);
    const KxXmlAttributeString* attribute = profile->FindStringAttribute(id);
    const KxString* value = attribute ? attribute->GetText() : nullptr;
    if (value && *value == text) return profile;
  }
  return nullptr;
}

KxXmlTagInstance* KxGuestFindProfileByName(KxXmlConfigKovraGuest* document, const KxString& name) {
  return KxGuestFindProfile(document, kKxGuestProfileName, name);
}

KxXmlTagInstance* KxGuestFindProfileByDomain(KxXmlConfigKovraGuest* document,
                                             const KxString& domain) {
  return KxGuestFindProfile(document, kKxGuestWcDomain, domain);
}

KxXmlTagInstance* KxGuestAddProfile(KxXmlConfigKovraGuest* document, const KxString& name,
                                    std::int32_t kind) {
  if (!document || (kind != kKxGuestTagUdp && kind != kKxGuestTagTcp && kind != kKxGuestTagWebConnect)) {
    return nullptr;
  }
  KxXmlTagInstance* profile = AppendElement(document, Communication(document), kind);
  if (!profile) return nullptr;
  KxXmlSetTextCreate(profile, kKxGuestProfileName, name);
  KxXmlSetNumberCreate(profile, kKxGuestProfileEnable, 0);
  auto number = [&](std::int32_t id, std::int32_t value) { KxXmlSetNumberCreate(profile, id, value); };
  if (kind == kKxGuestTagUdp) {
    number(kKxGuestUseAllIpAddresses, 1);
    number(kKxGuestUseDefaultPorts, 1);
    number(kKxGuestRecvPort, 0);
    number(kKxGuestSendPort, 1970);
    number(kKxGuestMtu, 2600);
    number(kKxGuestUdpUseTcp, 1);
    number(kKxGuestBroadcastToSubnet, 1);
    number(kKxGuestOptimizeForInternet, 0);
  } else if (kind == kKxGuestTagTcp) {
    number(kKxGuestUseAllIpAddresses, 1);
    number(kKxGuestUseDefaultPorts, 1);
    number(kKxGuestRecvPort, 0);
    number(kKxGuestSendPort, 1970);
    number(kKxGuestHttp, 0);
    number(kKxGuestOptimizeForInternet, 0);
    number(kKxGuestUseProxy, 0);
  } else {
    // Both service addresses use https: credentials never travel in the clear.
    const KxString url(KxGuestServiceUrl().c_str(), true);
    KxXmlSetTextCreate(profile, kKxGuestWcUrl, url);
    KxXmlSetTextCreate(profile, kKxGuestAccountUrl, url);
    KxXmlSetTextCreate(profile, kKxGuestWcUser, KxString());
    KxXmlSetTextCreate(profile, kKxGuestWcDomain, KxString());
    KxXmlSetTextCreate(profile, kKxGuestWcPassword, KxString());
    number(kKxGuestUseProxyTcp, 0);
    number(kKxGuestUseProxyHttp, 0);
  }
  return profile;
}

bool KxGuestRemoveProfile(KxXmlConfigKovraGuest* document, const KxString& name) {
  KxXmlTagInstance* profile = KxGuestFindProfileByName(document, name);
  if (!profile) return false;
  KxXmlTagInstance* list = KxGuestFindBroadcastList(document, profile);
  if (list) {
    // An address list may be shared: it goes only when no other profile still uses it.
    for (std::uint32_t i = 0; list && i < document->GetProfileCount(); ++i) {
      KxXmlTagInstance* other = document->GetProfileAt(i);
      if (other == profile) continue;
      for (std::uint32_t k = 0; k < other->CountBroadcastLists(); ++k) {
        const KxXmlAttributeNumber* reference =
            other->GetBroadcastListAt(k)->FindNumberAttribute(kKxGuestBroadcastListRef);
        if (reference && reference->GetValue() == list->GetSerial()) {
          list = nullptr;
          break;
        }
      }
    }
  }
  if (list) static_cast<KxXmlTagInstance*>(list->GetParent())->DeleteChild(list);
  static_cast<KxXmlTagInstance*>(profile->GetParent())->DeleteChild(profile);
  return true;
}

std::uint32_t KxGuestProfileKind(std::int32_t tag) {
  switch (tag) {
    case kKxGuestTagUdp: return 256;
    case kKxGuestTagTcp: return 1024;
    case kKxGuestTagWebConnect: return 8192;
    default: return 0;
  }
}

KxXmlTagInstance* KxGuestFindBroadcastList(KxXmlConfigKovraGuest* document,
                                           const KxXmlTagInstance* profile) {
  if (!document || !profile || document->GetAddressListCount() == 0) return nullptr;
  KxXmlTagInstance* found = nullptr;
  for (std::uint32_t i = 0; i < profile->CountBroadcastLists(); ++i) {
    char text[512] = {};
    profile->GetBroadcastListAt(i)->GetDisplayText(text, sizeof text, document);
    // A display text may carry a note after "- "; a list whose own name holds "- " is
    // still found by its whole name first.
    KxXmlTagInstance* list = document->FindAddressList(KxString(text, true));
    if (!list) {
      if (char* cut = std::strstr(text, "- ")) *cut = 0;
      list = document->FindAddressList(KxString(text, true));
    }
    if (list) found = list;
  }
  return found;
}

KxXmlTagInstance* KxGuestAddBroadcastList(KxXmlConfigKovraGuest* document,
                                          KxXmlTagInstance* profile) {
  if (!document || !profile) return nullptr;
  KxXmlTagInstance* broadcast = AppendElement(document, profile, kKxGuestTagBroadcastList);
  if (!broadcast) return nullptr;
  static std::atomic<std::uint32_t> counter{0};
  KxString name;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char text[24];
    std::snprintf(text, sizeof text, "#%X", KxXmlRandom() ^ ++counter);
    name.SetUtf8(text);
    if (!document->FindAddressList(name)) break;
  }
  if (!document->AddAddressList(name)) return broadcast;
  KxXmlTagInstance* list = document->FindAddressList(name);
  KxXmlSetNumberCreate(broadcast, kKxGuestBroadcastListRef, list ? list->GetSerial() : 0);
  return broadcast;
}

bool KxGuestSetBroadcastAddresses(const KxList<KxString*>& texts, KxXmlConfigKovraGuest* document,
                                  KxXmlTagInstance* profile) {
  if (!document || !profile) return false;
  KxXmlTagInstance* list = KxGuestFindBroadcastList(document, profile);
  if (!list) {
    if (profile->CountBroadcastLists() != 0) return false;
    KxGuestAddBroadcastList(document, profile);
    list = KxGuestFindBroadcastList(document, profile);
    if (!list) return false;
  }
  while (list->ChildCount()) list->DeleteChild(list->GetChildAt(list->ChildCount() - 1));
  for (INT i = 0; i < texts.GetCount(); ++i) {
    const KxString* text = texts.GetAt(i);
    KxXmlTagInstance* address = AppendElement(document, list, kKxGuestTagAddress);
    if (!address) return false;
    if (KxXmlAttributeNumber* type = address->FindNumberAttribute(kKxGuestAddressType)) {
      type->SelectEnumValue(kKxGuestAddressTypeIp);
    }
    KxXmlSetTextCreate(address, kKxGuestAddressName, text ? *text : KxString());
  }
  return true;
}

bool KxGuestGetBroadcastAddresses(KxXmlConfigKovraGuest* document, const KxXmlTagInstance* profile,
                                  KxList<KxString*>* out) {
  if (!out) return false;
  const KxXmlTagInstance* list = KxGuestFindBroadcastList(document, profile);
  if (!list) return false;
  for (std::uint32_t i = 0; i < list->ChildCount(); ++i) {
    KxString* text = new (std::nothrow) KxString();
    if (!text) return false;
    KxXmlGetText(list->GetChildAt(i), kKxGuestAddressName, *text);
    out->Add(text);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The guest settings document: attributes

namespace {

constexpr std::int32_t kConnect[2] = {kKxGuestTagConfiguration, kKxGuestTagConnect};
constexpr std::int32_t kGeneral[2] = {kKxGuestTagConfiguration, kKxGuestTagGeneral};
constexpr std::int32_t kFm[2] = {kKxGuestTagConfiguration, kKxGuestTagFm};
constexpr std::int32_t kSkin[2] = {kKxGuestTagConfiguration, kKxGuestTagSkin};
constexpr std::int32_t kAd[2] = {kKxGuestTagConfiguration, kKxGuestTagActiveDirectory};
constexpr std::int32_t kManager[1] = {kKxGuestTagManager};

template <std::size_t N>
const KxXmlTagInstance* Find(const KxXmlConfig* document, const std::int32_t (&path)[N]) {
  const KxXmlTagInstance* element = document->GetRootElement();
  for (std::size_t i = 0; element && i < N; ++i) element = element->FindChild(path[i]);
  return element;
}

template <std::size_t N>
KxXmlTagInstance* Ensure(KxXmlConfig* document, const std::int32_t (&path)[N]) {
  KxXmlTagInstance* element = document->GetRootElement();
  for (std::size_t i = 0; element && i < N; ++i) {
    KxXmlTagInstance* child = element->FindChild(path[i]);
    if (!child) child = AppendElement(document, element, path[i]);
    element = child;
  }
  return element;
}

template <std::size_t N>
std::int32_t ReadNumberAt(const KxXmlConfig* document, const std::int32_t (&path)[N],
                        std::int32_t id, std::int32_t fallback) {
  return KxXmlGetNumberOr(id, Find(document, path), fallback);
}

template <std::size_t N>
bool ReadFlagAt(const KxXmlConfig* document, const std::int32_t (&path)[N], std::int32_t id,
              bool fallback) {
  const KxXmlTagInstance* element = Find(document, path);
  const KxXmlAttributeNumber* attribute = element ? element->FindNumberAttribute(id) : nullptr;
  return attribute ? attribute->GetValue() != 0 : fallback;
}

// The readers whose stored value counts only when it is 1 or more.
template <std::size_t N>
bool ReadFlagAtLeastOne(const KxXmlConfig* document, const std::int32_t (&path)[N],
                        std::int32_t id, bool fallback) {
  const KxXmlTagInstance* element = Find(document, path);
  const KxXmlAttributeNumber* attribute = element ? element->FindNumberAttribute(id) : nullptr;
  return attribute ? attribute->GetValue() >= 1 : fallback;
}

template <std::size_t N>
std::int32_t ReadChoiceAt(const KxXmlConfig* document, const std::int32_t (&path)[N],
                        std::int32_t id, std::int32_t fallback) {
  const KxXmlTagInstance* element = Find(document, path);
  const KxXmlAttributeNumber* attribute = element ? element->FindNumberAttribute(id) : nullptr;
  return attribute ? attribute->GetEnumValueId() : fallback;
}

template <std::size_t N>
const KxString* ReadTextAt(const KxXmlConfig* document, const std::int32_t (&path)[N],
                         std::int32_t id, const KxString* missingElement) {
  const KxXmlTagInstance* element = Find(document, path);
  if (!element) return missingElement;
  const KxXmlAttributeString* attribute = element->FindStringAttribute(id);
  return attribute ? attribute->GetText() : nullptr;
}

template <std::size_t N>
void WriteNumberAt(KxXmlConfig* document, const std::int32_t (&path)[N], std::int32_t id,
                 std::int32_t value) {
  KxXmlSetNumberCreate(Ensure(document, path), id, value);
}

template <std::size_t N>
void WriteFlagAt(KxXmlConfig* document, const std::int32_t (&path)[N], std::int32_t id, int on) {
  WriteNumberAt(document, path, id, static_cast<std::uint8_t>(on));
}

template <std::size_t N>
void WriteChoiceAt(KxXmlConfig* document, const std::int32_t (&path)[N], std::int32_t id,
                 std::int32_t valueId) {
  const KxXmlTagInstance* element = Find(document, path);
  KxXmlAttributeNumber* attribute = element ? element->FindNumberAttribute(id) : nullptr;
  if (attribute) attribute->SelectEnumValue(valueId);
}

template <std::size_t N>
void WriteTextAt(KxXmlConfig* document, const std::int32_t (&path)[N], std::int32_t id,
               const KxString& text) {
  KxXmlSetTextCreate(Ensure(document, path), id, text);
}

}  // namespace

#define KX_GUEST_NUMBER(Name, path, id, fallback)                                       \
  std::int32_t KxXmlConfigKovraGuest::Get##Name() { return ReadNumberAt(this, path, id, fallback); } \
  void KxXmlConfigKovraGuest::Set##Name(std::int32_t value) { WriteNumberAt(this, path, id, value); }
#define KX_GUEST_FLAG_SETTER(Name, path, id) \
  void KxXmlConfigKovraGuest::Set##Name(int on) { WriteFlagAt(this, path, id, on); }
#define KX_GUEST_FLAG(Name, path, id, fallback)                                                 \
  bool KxXmlConfigKovraGuest::Get##Name() { return ReadFlagAt(this, path, id, fallback); } \
  KX_GUEST_FLAG_SETTER(Name, path, id)
#define KX_GUEST_FLAG1(Name, path, id, fallback)                                                   \
  bool KxXmlConfigKovraGuest::Get##Name() { return ReadFlagAtLeastOne(this, path, id, fallback); } \
  KX_GUEST_FLAG_SETTER(Name, path, id)
#define KX_GUEST_CHOICE(Name, path, id, fallback)                                                 \
  std::int32_t KxXmlConfigKovraGuest::Get##Name() { return ReadChoiceAt(this, path, id, fallback); } \
  void KxXmlConfigKovraGuest::Set##Name(std::int32_t valueId) { WriteChoiceAt(this, path, id, valueId); }
#define KX_GUEST_TEXT(Name, path, id, missing)                                                   \
  const KxString* KxXmlConfigKovraGuest::Get##Name() { return ReadTextAt(this, path, id, missing); } \
  void KxXmlConfigKovraGuest::Set##Name(const KxString& text) { WriteTextAt(this, path, id, text); }

KX_GUEST_NUMBER(RcClipboardAutoTransferSize, kConnect, 134, 100)
KX_GUEST_FLAG(RcClipboardAutoTransfer, kConnect, 133, true)
KX_GUEST_FLAG_SETTER(RcShowFullScreenOnAllMonitors, kConnect, 132)
KX_GUEST_FLAG_SETTER(RcShowFullScreenAsTopmost, kConnect, 131)
KX_GUEST_FLAG(RcAutoScroll, kConnect, 130, true)
KX_GUEST_FLAG(RcStatusBar, kConnect, 129, true)
KX_GUEST_FLAG_SETTER(RcToolBoxFullScreenRollUp, kConnect, 128)
KX_GUEST_FLAG_SETTER(RcToolBoxFullScreen, kConnect, 127)
KX_GUEST_FLAG(RcToolBar, kConnect, 126, true)
KX_GUEST_FLAG(AutoTakeControl, kConnect, kKxGuestAutoTakeControl, true)
KX_GUEST_FLAG(SessionRecordingAll, kConnect, 172, false)
KX_GUEST_FLAG_SETTER(SessionRecordingAllowActions, kConnect, 184)
KX_GUEST_CHOICE(DefaultSessionType, kConnect, kKxGuestDefaultSession, kKxGuestDefaultSessionRc)
KX_GUEST_FLAG(RunConfigurationWizard, kManager, kKxGuestRunWizard, true)
KX_GUEST_NUMBER(AdCutOffComputersInactiveDays, kAd, 181, 180)
KX_GUEST_NUMBER(AdHostPresenceThreads, kAd, 180, 32)
KX_GUEST_NUMBER(AdHostPresenceTimeout, kAd, 179, 300)
KX_GUEST_FLAG(AdHostPresenceCheck, kAd, 178, true)
KX_GUEST_TEXT(AdGroup, kAd, 177, GetEmptyText())
KX_GUEST_TEXT(AdDomain, kAd, 176, GetEmptyText())
KX_GUEST_TEXT(AdComprofName, kAd, 175, GetEmptyText())
KX_GUEST_TEXT(HistoryNimbaraDomain, kGeneral, 125, nullptr)
KX_GUEST_TEXT(HistoryConnectAddressList, kGeneral, 123, nullptr)
KX_GUEST_TEXT(HistoryConnectProfileName, kGeneral, 122, nullptr)
KX_GUEST_TEXT(FolderExecuteScript, kGeneral, 174, nullptr)
KX_GUEST_TEXT(FolderSessionRecording, kGeneral, 171, nullptr)
KX_GUEST_TEXT(FolderInventory, kGeneral, 170, nullptr)
KX_GUEST_TEXT(FolderPhonebook, kGeneral, 169, nullptr)
KX_GUEST_FLAG1(Minimized, kGeneral, 121, true)
KX_GUEST_FLAG1(InTray, kGeneral, 120, true)
KX_GUEST_FLAG1(HideWhenMinimized, kGeneral, 119, true)
KX_GUEST_CHOICE(FmIconsMode, kFm, 153, kKxGuestFmIconsLocal)
KX_GUEST_CHOICE(FmHotKeyMode, kFm, 152, kKxGuestFmHotkeySystem)
KX_GUEST_TEXT(SkinProxyAuthPassword, kSkin, kKxGuestSkinProxyPassword, nullptr)
KX_GUEST_TEXT(SkinProxyAuthUserName, kSkin, 147, nullptr)
KX_GUEST_CHOICE(SkinProxyAuthMode, kSkin, 146, kKxGuestSkinProxyAuthCurrent)
KX_GUEST_TEXT(SkinProxyAddress, kSkin, 145, nullptr)
KX_GUEST_FLAG(SkinProxyUse, kSkin, 144, false)
KX_GUEST_NUMBER(SkinLookupPort, kSkin, 143, 443)
KX_GUEST_TEXT(SkinLookupUrl, kSkin, 142, nullptr)
KX_GUEST_TEXT(SkinLookupFolder, kSkin, 141, nullptr)
KX_GUEST_CHOICE(SkinLookupMode, kSkin, 140, kKxGuestSkinLookupOnline)

bool KxXmlConfigKovraGuest::GetSessionRecordingAllowActions() {
  const KxXmlTagInstance* connect = Find(this, kConnect);
  const KxXmlAttributeNumber* attribute = connect ? connect->FindNumberAttribute(184) : nullptr;
  if (attribute && attribute->IsSet()) return attribute->GetValue() != 0;
  return !GetSessionRecordingAll();
}

bool KxXmlConfigKovraGuest::IsSessionRecordingAllowActionsSet() {
  const KxXmlTagInstance* connect = Ensure(this, kConnect);
  const KxXmlAttributeNumber* attribute = connect ? connect->FindNumberAttribute(184) : nullptr;
  return attribute && attribute->IsSet();
}

// ---------------------------------------------------------------------------------------
// More element functions

bool KxXmlAddText(KxXmlAttributeSyntax* syntax, KxXmlTagInstance* element, const char* text) {
  if (!text || !syntax || !element) return false;
  return KxXmlCreateStringAttribute(element, syntax, KxString(text, true)) != nullptr;
}

bool KxXmlSetTextFromArgs(KxXmlTagInstance* element, std::int32_t id, const char* const* texts) {
  if (!texts || !texts[0]) return false;
  return KxXmlSetText(element, id, KxString(texts[0], true));
}

bool KxXmlGetWideText(WCHAR* buffer, const KxXmlAttributeString* attribute, std::size_t size) {
  if (!buffer || size == 0) return false;
  const KxString* text = attribute ? attribute->GetText() : nullptr;
  const WCHAR* wide = text ? text->GetWide() : nullptr;
  if (!attribute) wide = u"?";
  std::size_t i = 0;
  for (; wide && wide[i] && i + 1 < size; ++i) buffer[i] = wide[i];
  buffer[i] = 0;
  return attribute != nullptr;
}

// ---------------------------------------------------------------------------------------
// The connection entry's area and display choices

namespace {

constexpr std::int32_t kEntryStartup = 5;
constexpr std::int32_t kEntryInput = 6;
constexpr std::int32_t kEntryDesktop = 8;
constexpr std::int32_t kEntryDisplay = 11;
constexpr std::int32_t kAreaIds[6] = {73, 74, 75, 76, 77, 85};

std::int32_t EntryChoice(KxXmlConfig* document, std::int32_t tag, std::int32_t id) {
  const KxXmlTagInstance* element = StepElement(document, tag);
  const KxXmlAttributeNumber* attribute = element ? element->FindNumberAttribute(id) : nullptr;
  return attribute ? attribute->GetEnumValueId() : -1;
}

}  // namespace

std::int32_t KxXmlConfigSetRcArea(KxXmlConfig* document, std::int32_t method, std::int32_t left,
                                  std::int32_t top, std::int32_t right, std::int32_t bottom,
                                  std::int32_t monitor) {
  if (method > 2) return -1;
  const std::int32_t values[6] = {method, left, top, right, bottom, monitor};
  for (int i = 0; i < 6; ++i) KxXmlConfigSetNumber(document, kEntryStartup, kAreaIds[i], values[i]);
  return 0;
}

std::int32_t KxXmlConfigGetRcArea(KxXmlConfig* document, std::int32_t* method, std::int32_t* left,
                                  std::int32_t* top, std::int32_t* right, std::int32_t* bottom,
                                  std::int32_t* monitor) {
  std::int32_t* outs[6] = {method, left, top, right, bottom, monitor};
  const std::int32_t presets[6] = {0, 0, 0, 32767, 32767, 0};
  for (int i = 0; i < 6; ++i) {
    if (outs[i]) *outs[i] = presets[i];
  }
  const KxXmlTagInstance* startup = StepElement(document, kEntryStartup);
  if (!startup || !startup->FindNumberAttribute(kAreaIds[0])) return 0;
  for (int i = 0; i < 6; ++i) {
    const KxXmlAttributeNumber* attribute = startup->FindNumberAttribute(kAreaIds[i]);
    if (attribute && outs[i]) *outs[i] = attribute->GetValue();
  }
  return startup->FindNumberAttribute(kAreaIds[0])->GetValue();
}

std::int32_t KxXmlConfigGetBitmapColors(KxXmlConfig* document) { return EntryChoice(document, kEntryDisplay, 52); }
std::int32_t KxXmlConfigGetDisplayFit(KxXmlConfig* document) { return EntryChoice(document, kEntryDisplay, 51); }
std::int32_t KxXmlConfigGetGraphicsOptimizeMode(KxXmlConfig* document) {
  return EntryChoice(document, kEntryDesktop, 42);
}
std::int32_t KxXmlConfigGetGraphicsOptimize(KxXmlConfig* document) { return EntryChoice(document, kEntryDesktop, 41); }
std::int32_t KxXmlConfigGetMouseMode(KxXmlConfig* document) { return EntryChoice(document, kEntryInput, 34); }
std::int32_t KxXmlConfigGetKeyboardMode(KxXmlConfig* document) { return EntryChoice(document, kEntryInput, 31); }
std::int32_t KxXmlConfigGetWindowMode(KxXmlConfig* document) { return EntryChoice(document, kEntryStartup, 26); }

// ---------------------------------------------------------------------------------------
// Domains

void GetForestDomainNames(KxList<KxString*>& out) { (void)out; }

bool GetJoinedDomainName(KxString& out) {
  out.SetUtf8("NA");
  return false;
}
