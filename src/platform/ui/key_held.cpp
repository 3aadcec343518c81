#include "platform/ui/key_held.h"

#include <QGuiApplication>

#include "platform/ui/keyboard.h"

namespace pgr::ui {

bool IsKeyHeld(int virtualKey) {
  if ((GetKeyState(virtualKey) & 0x8000) != 0) return true;
  const Qt::KeyboardModifiers qt = QGuiApplication::keyboardModifiers();
  switch (virtualKey) {
    case VK_SHIFT: return (qt & Qt::ShiftModifier) != 0;
    case VK_CONTROL: return (qt & Qt::ControlModifier) != 0;
    case VK_MENU: return (qt & Qt::AltModifier) != 0;
    default: return false;
  }
}

}  // namespace pgr::ui
