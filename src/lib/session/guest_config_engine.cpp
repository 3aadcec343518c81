#include "lib/session/guest_config_engine.h"

#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_model.h"

namespace {

const KxXmlTagInstance* Child(const KxXmlTagInstance* element, std::int32_t tag) {
  return element ? element->FindChild(tag) : nullptr;
}

const KxXmlTagInstance* Configuration(KxXmlConfigKovraGuest& document, std::int32_t tag) {
  return Child(Child(document.GetRootElement(), kKxGuestTagConfiguration), tag);
}

const KxString* TextOf(const KxXmlTagInstance* element, std::int32_t id) {
  const KxXmlAttributeString* attribute = element ? element->FindStringAttribute(id) : nullptr;
  return attribute ? attribute->GetText() : nullptr;
}

}  // namespace

const char* KxGuestConfigEngine::GetClassName() const { return "KxGuestConfigEngine"; }

DWORD KxGuestConfigEngine::Load(const char* path, std::string* error) {
  return KxGuestConfigLoad(document_, path, error, false);
}

std::int32_t KxGuestConfigEngine::GetReconnectAction() {
  const KxXmlTagInstance* connect = Configuration(document_, kKxGuestTagConnect);
  const KxXmlAttributeNumber* attribute = connect ? connect->FindNumberAttribute(kKxGuestReconnect) : nullptr;
  return attribute ? attribute->GetEnumValueId() : kKxGuestReconnectNever;
}

std::int32_t KxGuestConfigEngine::GetConnectAttempts() {
  return KxXmlGetNumberOr(kKxGuestConnectAttempts, Configuration(document_, kKxGuestTagConnect), 1);
}

std::int32_t KxGuestConfigEngine::GetAllowedEncryption(BYTE* switches, std::int32_t count) {
  if (!switches || count < 8) return 0;
  for (std::int32_t i = 0; i < count; ++i) switches[i] = 1;
  const KxXmlTagInstance* security = Configuration(document_, kKxGuestTagSecurity);
  if (!security) return 0;
  // Levels 40 to 46 in order, to switches 0 and 2 to 7; switch 1 has no attribute.
  static constexpr std::int32_t kSwitch[7] = {0, 2, 3, 4, 5, 6, 7};
  for (std::int32_t level = 0; level < 7; ++level) {
    const KxXmlAttributeNumber* attribute =
        security->FindNumberAttribute(kKxGuestEncCompatible + level);
    if (attribute && attribute->GetValue() == 0) switches[kSwitch[level]] = 0;
  }
  return 8;
}

KxXmlTagInstance* KxGuestConfigEngine::FindFirstUdpProfile() {
  for (std::uint32_t i = 0; i < document_.GetProfileCount(); ++i) {
    KxXmlTagInstance* profile = document_.GetProfileAt(i);
    if (profile && profile->GetTagId() == kKxGuestTagUdp) return profile;
  }
  return nullptr;
}

bool KxGuestConfigEngine::GetGuestIdPublic() {
  return KxXmlGetNumberOr(kKxGuestIdPublic, Configuration(document_, kKxGuestTagNames), 0) != 0;
}

const KxString* KxGuestConfigEngine::GetNameServerSpace() {
  return TextOf(Configuration(document_, kKxGuestTagNames), kKxGuestPnsSpace);
}

std::int32_t KxGuestConfigEngine::GetNameServerPort() {
  return KxXmlGetNumberOr(kKxGuestPnsOverridePort, FindFirstUdpProfile(), 0);
}

const KxString* KxGuestConfigEngine::GetPrimaryNameServer() {
  return TextOf(FindFirstUdpProfile(), kKxGuestPns1);
}

const KxString* KxGuestConfigEngine::GetSecondaryNameServer() {
  return TextOf(FindFirstUdpProfile(), kKxGuestPns2);
}

bool KxGuestConfigEngine::GetUseNameServer() {
  return KxXmlGetNumberOr(kKxGuestUsePns, FindFirstUdpProfile(), 0) != 0;
}

bool KxGuestConfigEngine::GetNameServerPortOverride() {
  return KxXmlGetNumberOr(kKxGuestPnsUseOverridePort, FindFirstUdpProfile(), 0) != 0;
}
