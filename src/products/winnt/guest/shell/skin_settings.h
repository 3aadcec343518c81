#pragma once
// What a connection's control is told about device skins: whether they are shown, where
// they are looked up, where they are cached and through which proxy they are fetched,
// from the guest configuration's skin settings ("skin_*").

#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/types.h"

class KxXmlConfigKovraGuest;

// The skin modes a connection asks for.
inline constexpr int kSkinModeNone = 0;
inline constexpr int kSkinModeAutomatic = 1;
inline constexpr int kSkinModeDevice = 2;

// The configuration's values, as read (choice value ids for the modes).
struct SkinConfiguration {
  int lookupMode = 20;  // 20 online, 21 in a folder, 22 in the cache, 23 disabled
  std::u16string lookupFolder;
  std::u16string lookupUrl;
  LONG lookupPort = 0;
  bool proxyUse = false;
  std::u16string proxyAddress;
  int proxyAuthMode = 24;  // 24 the user's own credentials, 25 the ones given
  std::u16string proxyUserName;
  std::u16string proxyPassword;
};
SkinConfiguration SkinConfigurationFrom(KxXmlConfigKovraGuest& config);

// What the control's skin object gets; a value that is not there is not set.
struct SkinControlSettings {
  bool enabled = false;
  std::optional<LONG> deviceId;
  std::optional<std::u16string> repositoryAddress;
  std::optional<LONG> repositoryPort;
  std::optional<std::u16string> cache;
  std::optional<std::u16string> httpProxyAddress;
  std::optional<bool> httpProxyUseCurrentCredentials;
  std::optional<std::u16string> httpProxyLogin;
  std::optional<std::u16string> httpProxyPassword;
};

// `skinFolder` is the skin cache folder (skin_cache.h), `cacheFolder` the per-user cache
// folder (ending with '/'), below which the control keeps "Skins".
SkinControlSettings ComputeSkinSettings(const SkinConfiguration& config, int skinMode,
                                        LONG deviceId, std::u16string_view skinFolder,
                                        std::u16string_view cacheFolder);
