// A modifier is held when the keyboard state table or Qt says so: a Shift pressed while a
// popup menu runs reaches only Qt, and the command chosen from it must still see it.

#include "platform/ui/key_held.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <cstring>

#include "platform/ui/keyboard.h"

namespace pgr::ui {
namespace {

class KeyHeld : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(GetKeyboardState(saved_)); }
  void TearDown() override {
    SetKeyboardState(saved_);
    QTest::keyRelease(&widget_, Qt::Key_Shift);
    QTest::keyRelease(&widget_, Qt::Key_Control);
  }
  void SetTableKey(int vk, bool down) {
    BYTE state[256];
    std::memcpy(state, saved_, sizeof state);
    state[vk] = down ? 0x80 : 0;
    ASSERT_TRUE(SetKeyboardState(state));
  }

  BYTE saved_[256] = {};
  QWidget widget_;
};

TEST_F(KeyHeld, EitherTheTableOrQtMakesAModifierHeld) {
  struct Case {
    const char* name;
    int vk;
    bool tableDown;
    Qt::Key qtKey;  // Qt::Key_unknown: no Qt key held
    bool held;
  };
  const Case cases[] = {
      {"nothing held", VK_SHIFT, false, Qt::Key_unknown, false},
      {"Shift in the table", VK_SHIFT, true, Qt::Key_unknown, true},
      {"Shift through Qt", VK_SHIFT, false, Qt::Key_Shift, true},
      {"Ctrl through Qt asked as Shift", VK_SHIFT, false, Qt::Key_Control, false},
      {"Ctrl through Qt", VK_CONTROL, false, Qt::Key_Control, true},
      {"a letter in the table", 'A', true, Qt::Key_unknown, true},
      {"a letter is never Qt's", 'A', false, Qt::Key_Shift, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTableKey(c.vk, c.tableDown);
    if (c.qtKey != Qt::Key_unknown) {
      QTest::keyPress(&widget_, c.qtKey,
                      c.qtKey == Qt::Key_Shift ? Qt::ShiftModifier : Qt::ControlModifier);
    }
    EXPECT_EQ(IsKeyHeld(c.vk), c.held);
    if (c.qtKey != Qt::Key_unknown) QTest::keyRelease(&widget_, c.qtKey, Qt::NoModifier);
    EXPECT_FALSE(IsKeyHeld(c.vk) && !c.tableDown) << "released, only the table may hold it";
  }
}

}  // namespace
}  // namespace pgr::ui
