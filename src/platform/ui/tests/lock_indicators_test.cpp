// The lock-key indicators: a provider answers in place of the display and goes again; with
// no display that can tell (offscreen) the answer is unknown; on an X display the lights
// follow the locked modifiers the server keeps.

#include "platform/ui/lock_indicators.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <qguiapplication_platform.h>

// Last: Xlib's macros must not reach Qt's headers.
#include <X11/XKBlib.h>

namespace pgr::ui {
namespace {

class LockIndicators : public ::testing::Test {
 protected:
  void TearDown() override { SetLockIndicatorProvider({}); }
};

TEST_F(LockIndicators, AProviderAnswersUntilItIsTakenAway) {
  const LockIndicatorState display = ReadDisplayLockIndicators();
  struct Case {
    const char* name;
    LockIndicatorState answer;
    LockIndicatorState read;
  };
  const Case cases[] = {
      {"caps and scroll", {true, kLockIndicatorCaps | kLockIndicatorScroll}, {true, kLockIndicatorCaps | kLockIndicatorScroll}},
      {"all off", {true, 0}, {true, 0}},
      // A provider that cannot tell has no lights on, whatever bits it left.
      {"unknown with stray bits", {false, kLockIndicatorNum}, {false, 0}},
  };
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    SetLockIndicatorProvider([&calls, answer = c.answer] {
      ++calls;
      return answer;
    });
    EXPECT_EQ(ReadLockIndicators(), c.read);
    EXPECT_EQ(calls, 1);
  }
  const LockIndicatorProvider previous = SetLockIndicatorProvider({});
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous(), (LockIndicatorState{false, kLockIndicatorNum}));  // the last case's, as it is
  EXPECT_EQ(ReadLockIndicators(), display);
}

TEST_F(LockIndicators, TheDisplayTellsOnlyOnAnXServer) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    EXPECT_EQ(ReadDisplayLockIndicators(), LockIndicatorState{});
    EXPECT_EQ(ReadLockIndicators(), LockIndicatorState{});
    return;
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  Display* display = x11->display();
  ASSERT_NE(display, nullptr);
  // Caps Lock's light follows the locked Lock modifier; the server's state is put back.
  XkbStateRec before{};
  ASSERT_EQ(XkbGetState(display, XkbUseCoreKbd, &before), Success);
  const unsigned wasLocked = before.locked_mods & LockMask;
  for (const bool on : {true, false, true}) {
    SCOPED_TRACE(on ? "locked" : "unlocked");
    ASSERT_TRUE(XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0));
    XSync(display, False);
    const LockIndicatorState state = ReadDisplayLockIndicators();
    ASSERT_TRUE(state.known);
    EXPECT_EQ(state.on & kLockIndicatorCaps, on ? kLockIndicatorCaps : 0u);
  }
  XkbLockModifiers(display, XkbUseCoreKbd, LockMask, wasLocked);
  XSync(display, False);
}

}  // namespace
}  // namespace pgr::ui
