#include "products/winnt/guest/shell/skin_settings.h"

#include "lib/kx/kx_guest_config.h"

namespace {

constexpr int kLookupInFolder = 21;
constexpr int kLookupInCache = 22;
constexpr int kLookupDisabled = 23;
constexpr int kProxyAuthCurrent = 24;
constexpr int kProxyAuthSpecific = 25;
constexpr LONG kSkinDefaultPort = 80;

std::u16string TextOf(const KxString* text) {
  return text && !text->IsEmpty() ? std::u16string(text->GetWide()) : std::u16string();
}

}  // namespace

SkinConfiguration SkinConfigurationFrom(KxXmlConfigKovraGuest& config) {
  SkinConfiguration skin;
  skin.lookupMode = config.GetSkinLookupMode();
  skin.lookupFolder = TextOf(config.GetSkinLookupFolder());
  skin.lookupUrl = TextOf(config.GetSkinLookupUrl());
  skin.lookupPort = config.GetSkinLookupPort();
  skin.proxyUse = config.GetSkinProxyUse();
  skin.proxyAddress = TextOf(config.GetSkinProxyAddress());
  skin.proxyAuthMode = config.GetSkinProxyAuthMode();
  skin.proxyUserName = TextOf(config.GetSkinProxyAuthUserName());
  skin.proxyPassword = TextOf(config.GetSkinProxyAuthPassword());
  return skin;
}

SkinControlSettings ComputeSkinSettings(const SkinConfiguration& config, int skinMode,
                                        LONG deviceId, std::u16string_view skinFolder,
                                        std::u16string_view cacheFolder) {
  std::optional<std::u16string> repository{std::u16string(skinFolder)};
  LONG port = kSkinDefaultPort;
  switch (config.lookupMode) {
    case kLookupDisabled:
      skinMode = kSkinModeNone;
      repository.reset();
      break;
    case kLookupInCache: break;
    case kLookupInFolder:
      if (!config.lookupFolder.empty()) repository = config.lookupFolder;
      break;
    default:
      repository = config.lookupUrl;
      port = config.lookupPort;
      break;
  }
  // An empty address looks up nothing: the control keeps its own.
  if (repository && repository->empty()) repository.reset();

  std::u16string proxyAddress;
  int authMode = kProxyAuthCurrent;
  std::u16string login;
  std::u16string password;
  if (config.proxyUse) {
    proxyAddress = config.proxyAddress;
    authMode = config.proxyAuthMode;
    if (authMode == kProxyAuthSpecific) {
      login = config.proxyUserName;
      password = config.proxyPassword;
    }
  }

  SkinControlSettings out;
  out.enabled = skinMode > kSkinModeNone;
  if (skinMode == kSkinModeDevice) out.deviceId = deviceId;
  if (repository) {
    out.repositoryAddress = *repository;
    out.repositoryPort = port;
  }
  if (skinMode > kSkinModeNone) out.cache = std::u16string(cacheFolder) + u"Skins";
  if (!proxyAddress.empty()) {
    out.httpProxyAddress = proxyAddress;
    out.httpProxyUseCurrentCredentials = authMode == kProxyAuthCurrent;
    if (!login.empty()) out.httpProxyLogin = login;
    if (!password.empty()) out.httpProxyPassword = password;
  }
  return out;
}
