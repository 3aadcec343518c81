// The scan code a key message stands for: offscreen, the message's own byte (a test's
// set-1 code), and no keycodes to convert, so no position-derived virtual keys either; on
// an X display the byte is the key's X keycode (evdev + 8). For a key a program made
// without one, either way the layout's code of its virtual key.

#include "platform/ui/native_keys.h"

#include <gtest/gtest.h>

#include "platform/ui/keyboard.h"
// Last: Qt's keyword macros must not reach the platform's headers.
#include <QGuiApplication>

namespace {

TEST(NativeKeys, AKeyMessagesScanCodeComesFromItsByteOrFromTheLayout) {
  const HKL us = LoadKeyboardLayoutW(u"00000409", 0);
  const HKL de = LoadKeyboardLayoutW(u"00000407", 0);
  ASSERT_NE(us, 0u);
  ASSERT_NE(de, 0u);
  const HKL before = ActivateKeyboardLayout(us, 0);
  // The same keys as a test's set-1 byte offscreen and as X keycodes on a display.
  const bool keycodes = pgr::ui::NativeScanCodesAreKeycodes();
  EXPECT_EQ(keycodes, QGuiApplication::platformName() != u"offscreen");
  struct Case {
    const char* name;
    HKL layout;
    UINT vk;
    LPARAM flags;         // offscreen
    LPARAM keycodeFlags;  // on a display
    UINT scan;
  };
  const Case cases[] = {
      {"given byte", us, 'A', 0x1E0001, 0x260001, 0x1E},
      {"given byte, extended", us, VK_HOME, 0x1470001, 0x16E0001, 0xE047},
      {"made without one: letter", us, 'A', 1, 1, 0x1E},
      {"made without one: gray key", us, VK_HOME, 1, 1, 0xE047},
      {"made without one: the layout decides", de, 'Z', 1, 1, 0x15},
      {"no key at all", us, 0xFF, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivateKeyboardLayout(c.layout, 0);
    EXPECT_EQ(pgr::ui::ScanCodeOfKeyMessage(c.vk, keycodes ? c.keycodeFlags : c.flags), c.scan);
  }
  // X keycode 0x26 is the key of A.
  ActivateKeyboardLayout(us, 0);
  EXPECT_EQ(pgr::ui::VirtualKeyOfNativeKey(0x26), keycodes ? UINT{'A'} : 0u);
  ActivateKeyboardLayout(before != 0 ? before : us, 0);
}

}  // namespace
