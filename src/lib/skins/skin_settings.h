#pragma once
// A control's device-skin set-up (one record per control), and the messages the skin
// support sends to the control's window.

#include <cstdint>
#include <string>

// Posted to the control's window while a skin downloads: stage, amount, total (wParam and
// lParam as the download gives them).
inline constexpr std::uint32_t kSkinMsgDownloadFirst = 1792;
inline constexpr std::uint32_t kSkinMsgDownloadLast = 1795;
// A skin button pressed and released: the key code and its flags.
inline constexpr std::uint32_t kSkinMsgButtonDown = 1395;
inline constexpr std::uint32_t kSkinMsgButtonUp = 1396;
// Asks the control to repaint a rectangle.
inline constexpr std::uint32_t kSkinMsgRepaint = 2025;

struct KxSkinSettings {
  std::uint8_t enabled = 0;
  std::u16string deviceId;
  std::u16string devicePlatform;
  std::u16string hostDeviceId;
  std::u16string hostDevicePlatform;
  std::u16string repositoryAddress;
  std::int32_t repositoryPort = 0;
  std::u16string cacheFolder;
  std::u16string httpProxyAddress;
  std::u16string httpProxyLogin;
  std::u16string httpProxyPassword;
  std::uint8_t useCurrentCredentials = 0;
  std::uint8_t transparency = 0;
  std::uint8_t skinLoaded = 0;
  // The loaded skin, when there is one, and its own device id.
  bool hasLoadedSkin = false;
  std::u16string loadedSkinDeviceId;
};
