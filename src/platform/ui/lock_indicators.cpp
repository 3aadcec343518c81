#include "platform/ui/lock_indicators.h"

#include <utility>

#include <QGuiApplication>
#include <qguiapplication_platform.h>

// Last: Xlib's macros (None, Bool, Status...) must not reach Qt's headers.
#include <X11/XKBlib.h>

namespace pgr::ui {
namespace {

LockIndicatorProvider& Provider() {
  static LockIndicatorProvider provider;
  return provider;
}

#if QT_CONFIG(xcb)
Display* QtDisplay() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->display() : nullptr;
}

// One named indicator: false when the server has no indicator of that name.
bool NamedIndicator(Display* display, const char* name, bool* lit) {
  const Atom atom = XInternAtom(display, name, True);
  if (atom == 0) return false;
  int index = 0;
  int state = 0;
  int real = 0;
  if (!XkbGetNamedIndicator(display, atom, &index, &state, nullptr, &real) || !real) return false;
  *lit = state != 0;
  return true;
}
#endif

}  // namespace

LockIndicatorState ReadDisplayLockIndicators() {
  LockIndicatorState result;
#if QT_CONFIG(xcb)
  Display* display = QtDisplay();
  if (display == nullptr) return result;
  struct Named {
    const char* name;
    unsigned bit;
  };
  // A server that lacks one of the three cannot say whether that lock is on: the whole
  // answer is unknown rather than a guess that would hold back the user's key presses.
  for (const Named n : {Named{"Caps Lock", kLockIndicatorCaps}, Named{"Num Lock", kLockIndicatorNum},
                        Named{"Scroll Lock", kLockIndicatorScroll}}) {
    bool lit = false;
    if (!NamedIndicator(display, n.name, &lit)) return LockIndicatorState{};
    if (lit) result.on |= n.bit;
  }
  result.known = true;
#endif
  return result;
}

LockIndicatorState ReadLockIndicators() {
  const LockIndicatorProvider& provider = Provider();
  if (provider) {
    LockIndicatorState state = provider();
    if (!state.known) state.on = 0;
    return state;
  }
  return ReadDisplayLockIndicators();
}

LockIndicatorProvider SetLockIndicatorProvider(LockIndicatorProvider provider) {
  return std::exchange(Provider(), std::move(provider));
}

}  // namespace pgr::ui
