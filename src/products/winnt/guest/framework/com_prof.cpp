#include "products/winnt/guest/framework/com_prof.h"

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_model.h"
#include "products/winnt/guest/framework/config_text.h"

CComProf::CComProf(const KxXmlTagInstance* element) { ReadFromElement(element); }

void CComProf::ReadFromElement(const KxXmlTagInstance* element) {
  kind = 0;
  enabled = 0;
  name.Empty();
  domain.Empty();
  port = kDefaultPort;
  if (element == nullptr) return;
  kind = static_cast<int>(KxGuestProfileKind(element->GetTagId()));
  enabled = KxXmlGetNumber(element, kKxGuestProfileEnable);
  KxXmlGetTextCString(element, kKxGuestProfileName, name);
  if (kind == kKindHostedService) {
    KxXmlGetTextCString(element, kKxGuestWcDomain, domain);
    port = -1;
  } else if (KxXmlGetNumber(element, kKxGuestUseDefaultPorts) == 0) {
    port = KxXmlGetNumber(element, kKxGuestSendPort);
  }
}

CString CComProf::GetDisplayName() const {
  if (kind != kKindHostedService || domain.IsEmpty()) return name;
  CString text = name;
  text += u" (";
  text += domain;
  text += u")";
  return text;
}
