#include "platform/ui/native_keys.h"

#include <QGuiApplication>
#include <QString>

#include "platform/ui/keyboard.h"

namespace pgr::ui {

bool NativeScanCodesAreKeycodes() {
  if (QGuiApplication::instance() == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  return platform == u"xcb" || platform.startsWith(u"wayland");
}

UINT ScanCodeOfKeyMessage(UINT virtualKey, LPARAM flags) {
  const auto bits = static_cast<DWORD>(flags);
  const UINT byte = (bits >> 16) & 0xFF;
  if (byte == 0) return MapVirtualKeyExW(virtualKey, MAPVK_VK_TO_VSC_EX, GetKeyboardLayout(0));
  if (NativeScanCodesAreKeycodes()) return byte >= 8 ? ScanCodeFromEvdev(byte - 8) : 0;
  return (bits & 0x01000000) != 0 ? (0xE000 | byte) : byte;
}

UINT VirtualKeyOfNativeKey(UINT nativeScanCode) {
  if (!NativeScanCodesAreKeycodes() || nativeScanCode < 8) return 0;
  return SidelessVirtualKey(VirtualKeyFromEvdev(nativeScanCode - 8, 0));
}

}  // namespace pgr::ui
