// Accelerator tables: which key message with which modifiers gives which command, tables
// made at run time and loaded from resources, and keys typed by a user reaching the
// window's command through a loop's pre-translation.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "message_test_window.h"
#include "platform/sys/error.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/focus.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"

namespace pgr::ui::test {
namespace {

// Shorthand for HoldModifiers only. These bits must not be mixed with an ACCEL entry's flags,
// where for instance FSHIFT is also 4.
constexpr UINT kAccelAlt = 4, kAccelCtrl = 2, kAccelShift = 1;

// Replaces the whole keyboard state, so a call with 0 releases whatever an earlier call held. The
// bit 0x80 marks a key as down, and each modifier sets both its general and its left-hand code, as
// the real left key would.
void HoldModifiers(unsigned mods) {
  BYTE state[256] = {};
  if (mods & kAccelShift) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
  if (mods & kAccelCtrl) state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
  if (mods & kAccelAlt) state[VK_MENU] = state[VK_LMENU] = 0x80;
  SetKeyboardState(state);
}

// The table the cases run against: the same key with different modifiers, a character
// entry with and without Alt, and a duplicate whose first entry must win.
const ACCEL kTable[] = {
    {FVIRTKEY | FCONTROL, 'O', 100},
    {FVIRTKEY | FCONTROL | FSHIFT, 'O', 101},
    {FVIRTKEY, VK_F5, 102},
    {FVIRTKEY | FALT, VK_F5, 103},
    {FVIRTKEY | FSHIFT, VK_INSERT, 104},
    {FVIRTKEY | FCONTROL, VK_INSERT, 105},
    {0, u'q', 106},
    {FALT, u'x', 107},
    {FVIRTKEY, VK_DELETE, 108},
    {FVIRTKEY, VK_DELETE, 109},
};

// Gives each test a new window whose WM_COMMAND messages are logged in commands_. Modifiers are
// released before and after, because the keyboard state does not belong to the window and would
// carry over into the next test.
class UiAccelerator : public ::testing::Test {
 protected:
  void SetUp() override {
    HoldModifiers(0);
    window_ = std::make_unique<TestWindow>();
    window_->OnMessage([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
      // The low word of wParam is the command id and the high word its source, 1 for an
      // accelerator and 0 for a menu.
      if (message == WM_COMMAND) commands_.push_back({LOWORD(wParam), HIWORD(wParam), lParam});
      return std::nullopt;
    });
  }
  void TearDown() override {
    HoldModifiers(0);
    window_.reset();
  }

  struct Command {
    WORD id;
    WORD code;
    LPARAM lParam;
  };
  std::unique_ptr<TestWindow> window_;
  std::vector<Command> commands_;
};

TEST_F(UiAccelerator, KeyAndModifiersChooseTheCommand) {
  HACCEL table = CreateAcceleratorTableW(kTable, static_cast<int>(std::size(kTable)));
  ASSERT_NE(table, nullptr);
  struct Case {
    const char* what;
    UINT message;
    WPARAM key;
    unsigned mods;
    int command;  // -1: not translated
  };
  const Case cases[] = {
      {"Ctrl+O", WM_KEYDOWN, 'O', kAccelCtrl, 100},
      {"Ctrl+Shift+O", WM_KEYDOWN, 'O', kAccelCtrl | kAccelShift, 101},
      {"O alone", WM_KEYDOWN, 'O', 0, -1},
      {"Ctrl+Alt+O: an extra modifier", WM_KEYDOWN, 'O', kAccelCtrl | kAccelAlt, -1},
      {"F5", WM_KEYDOWN, VK_F5, 0, 102},
      {"Alt+F5", WM_SYSKEYDOWN, VK_F5, kAccelAlt, 103},
      {"Shift+F5", WM_KEYDOWN, VK_F5, kAccelShift, -1},
      {"Shift+Insert", WM_KEYDOWN, VK_INSERT, kAccelShift, 104},
      {"Ctrl+Insert", WM_KEYDOWN, VK_INSERT, kAccelCtrl, 105},
      {"the key's release", WM_KEYUP, VK_F5, 0, -1},
      {"character q", WM_CHAR, u'q', 0, 106},
      {"character q with Shift held: not looked at", WM_CHAR, u'q', kAccelShift, 106},
      {"key Q is no character", WM_KEYDOWN, 'Q', 0, -1},
      {"character Q differs from q", WM_CHAR, u'Q', 0, -1},
      {"Alt+x as a system character", WM_SYSCHAR, u'x', kAccelAlt, 107},
      {"x without Alt", WM_CHAR, u'x', 0, -1},
      {"q with Alt", WM_SYSCHAR, u'q', kAccelAlt, -1},
      {"the first of two entries", WM_KEYDOWN, VK_DELETE, 0, 108},
      {"a mouse message", WM_LBUTTONDOWN, 0, 0, -1},
  };
  // The log is emptied for each case, so the counts below belong to that case alone.
  for (const Case& c : cases) {
    commands_.clear();
    HoldModifiers(c.mods);
    // Bit 29 of lParam is the context code, set while Alt is down, and the low 1 is the repeat
    // count. Alt+F5 thus carries 0x20000001 and plain F5 carries 1.
    MSG msg{window_->hwnd(), c.message, c.key, c.message == WM_SYSKEYDOWN || c.message == WM_SYSCHAR ? (LPARAM{1} << 29) | 1 : 1, 0, {}};
    const int translated = TranslateAcceleratorW(window_->hwnd(), table, &msg);
    if (c.command < 0) {
      EXPECT_EQ(translated, 0) << c.what;
      EXPECT_TRUE(commands_.empty()) << c.what;
    } else {
      EXPECT_NE(translated, 0) << c.what;
      // Exactly one command is wanted: VK_DELETE matches two entries, and it must send 108 without
      // sending 109 as well. The check is an ASSERT because the lines below index the first
      // element.
      ASSERT_EQ(commands_.size(), 1u) << c.what;
      EXPECT_EQ(commands_[0].id, c.command) << c.what;
      EXPECT_EQ(commands_[0].code, 1) << c.what << ": an accelerator, not a menu";
      EXPECT_EQ(commands_[0].lParam, 0) << c.what;
    }
  }
  EXPECT_TRUE(DestroyAcceleratorTable(table));
}

// SetUp released the modifiers and nothing is held here, so Alt can be known only from the message
// itself, a WM_SYSKEYDOWN with bit 29 set.
TEST_F(UiAccelerator, SystemKeyMessageCountsAsAltWithoutTheState) {
  const ACCEL entry{FVIRTKEY | FALT, VK_F5, 200};
  HACCEL table = CreateAcceleratorTableW(&entry, 1);
  MSG msg{window_->hwnd(), WM_SYSKEYDOWN, VK_F5, (LPARAM{1} << 29) | 1, 0, {}};
  EXPECT_NE(TranslateAcceleratorW(window_->hwnd(), table, &msg), 0);
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].id, 200);
  DestroyAcceleratorTable(table);
}

TEST_F(UiAccelerator, ADisabledWindowGetsNoCommandAndTheKeyGoesOn) {
  const ACCEL entry{FVIRTKEY, VK_F5, 201};
  HACCEL table = CreateAcceleratorTableW(&entry, 1);
  EnableWindow(window_->hwnd(), FALSE);
  MSG msg{window_->hwnd(), WM_KEYDOWN, VK_F5, 1, 0, {}};
  // The result 0 matters as much as the missing command, since a message loop takes it as leave to
  // dispatch the key to the window.
  EXPECT_EQ(TranslateAcceleratorW(window_->hwnd(), table, &msg), 0);
  EXPECT_TRUE(commands_.empty());
  EnableWindow(window_->hwnd(), TRUE);
  // The same message and table succeed once the window is enabled, so the refusal above came from
  // the disabled state and not from a wrong entry.
  EXPECT_NE(TranslateAcceleratorW(window_->hwnd(), table, &msg), 0);
  DestroyAcceleratorTable(table);
}

TEST_F(UiAccelerator, TablesAreCopiedOutAndFailCleanlyOnceDestroyed) {
  HACCEL table = CreateAcceleratorTableW(kTable, 3);
  ASSERT_NE(table, nullptr);
  // With a null buffer the call returns the number of entries; with a buffer it returns how many
  // were copied, here 2 of the 3 because the buffer holds no more.
  EXPECT_EQ(CopyAcceleratorTableW(table, nullptr, 0), 3);
  ACCEL out[2]{};
  ASSERT_EQ(CopyAcceleratorTableW(table, out, 2), 2);
  EXPECT_EQ(out[1].fVirt, FVIRTKEY | FCONTROL | FSHIFT);
  EXPECT_EQ(out[1].key, 'O');
  EXPECT_EQ(out[1].cmd, 101);
  // A table built from a copy acts as the original.
  ACCEL all[3]{};
  ASSERT_EQ(CopyAcceleratorTableW(table, all, 3), 3);
  HACCEL copy = CreateAcceleratorTableW(all, 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, table);

  // The copy was made beforehand, so its working after this point shows that it does not depend on
  // the first table.
  ASSERT_TRUE(DestroyAcceleratorTable(table));
  EXPECT_FALSE(DestroyAcceleratorTable(table));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CopyAcceleratorTableW(table, nullptr, 0), 0);
  HoldModifiers(kAccelCtrl);
  // Ctrl+O is in both tables, so one message serves for both calls and only the handle differs.
  MSG msg{window_->hwnd(), WM_KEYDOWN, 'O', 1, 0, {}};
  EXPECT_EQ(TranslateAcceleratorW(window_->hwnd(), table, &msg), 0) << "a destroyed table";
  EXPECT_NE(TranslateAcceleratorW(window_->hwnd(), copy, &msg), 0) << "the copy lives on";
  EXPECT_TRUE(DestroyAcceleratorTable(copy));

  // An empty table and a missing entry array are both refused; the last error is checked for the
  // second.
  EXPECT_EQ(CreateAcceleratorTableW(kTable, 0), nullptr);
  EXPECT_EQ(CreateAcceleratorTableW(nullptr, 2), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- from resources -----------------------------------------------------------------------

const HINSTANCE kAccelModule = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0xACC1));
// Both languages define table 171 but with different lengths, so the entry count alone tells which
// was loaded: 2 for English, 1 for German.
const ACCEL kEnglishKeys[] = {{FVIRTKEY | FCONTROL, 'C', 57634}, {FVIRTKEY | FSHIFT, VK_INSERT, 57637}};
const ACCEL kGermanKeys[] = {{FVIRTKEY | FCONTROL, 'K', 57634}};
// The last number is the entry count and must be kept equal to the array's length by hand.
const pgr::ui::ResAccelerators kEnglishTables[] = {{171, kEnglishKeys, 2}};
const pgr::ui::ResAccelerators kGermanTables[] = {{171, kGermanKeys, 1}};
// A 0 is a separator. The six items therefore hold two separators and four buttons, which gives
// the picture count of 4 expected below.
const WORD kToolbarButtons[] = {32906, 0, 32907, 32908, 0, 32917};
const pgr::ui::ResToolbar kToolbars[] = {{126, 16, 15, kToolbarButtons, std::size(kToolbarButtons)}};
// 1033 is English and 1031 German. The German row stops after its accelerator tables, so its
// toolbar fields are zero; the toolbar test needs that gap to see the fallback to English.
const pgr::ui::ResLanguage kAccelLanguages[] = {
    {1033, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, kEnglishTables, 1, kToolbars, 1},
    {1031, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, kGermanTables, 1},
};
const pgr::ui::ResModule kAccelResources{"accelerator test", kAccelLanguages, std::size(kAccelLanguages)};

class UiAcceleratorResource : public UiAccelerator {
 protected:
  void SetUp() override {
    UiAccelerator::SetUp();
    pgr::ui::RegisterResourceModule(kAccelResources, kAccelModule);
  }
  // Undoes the setup in reverse order. The thread's language is put back to 0 because the tests
  // change it and it would outlast the fixture.
  void TearDown() override {
    SetThreadUILanguage(0);
    pgr::ui::UnregisterResourceModule(kAccelModule);
    UiAccelerator::TearDown();
  }
};

TEST_F(UiAcceleratorResource, LoadedTablesFollowTheLanguageAndStay) {
  SetThreadUILanguage(1033);
  HACCEL english = LoadAcceleratorsW(kAccelModule, MAKEINTRESOURCEW(171));
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(LoadAcceleratorsW(kAccelModule, MAKEINTRESOURCEW(171)), english) << "one table per resource";
  EXPECT_EQ(CopyAcceleratorTableW(english, nullptr, 0), 2);
  EXPECT_FALSE(DestroyAcceleratorTable(english)) << "the module's table stays";
  // The count is read again to show that the refused destroy left the entries in place.
  EXPECT_EQ(CopyAcceleratorTableW(english, nullptr, 0), 2);

  // Shift+Insert exists only in the English table, so command 57637 also proves which language was
  // loaded.
  HoldModifiers(kAccelShift);
  MSG paste{window_->hwnd(), WM_KEYDOWN, VK_INSERT, 1, 0, {}};
  EXPECT_NE(TranslateAcceleratorW(window_->hwnd(), english, &paste), 0);
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].id, 57637);

  SetThreadUILanguage(1031);
  HACCEL german = LoadAcceleratorsW(kAccelModule, MAKEINTRESOURCEW(171));
  ASSERT_NE(german, nullptr);
  // A change of language gives another handle instead of refilling the first, so a handle loaded
  // earlier keeps its meaning.
  EXPECT_NE(german, english);
  EXPECT_EQ(CopyAcceleratorTableW(german, nullptr, 0), 1);

  EXPECT_EQ(LoadAcceleratorsW(kAccelModule, MAKEINTRESOURCEW(172)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // HasResource is given the language explicitly, so these answers do not rest on the thread's
  // language, which is German by now.
  EXPECT_TRUE(pgr::ui::HasResource(kAccelModule, RT_ACCELERATOR, 171, 1031));
  EXPECT_FALSE(pgr::ui::HasResource(kAccelModule, RT_ACCELERATOR, 172, 1033));
}

TEST_F(UiAcceleratorResource, ToolbarResourceGivesCellSizeButtonsAndPictureCount) {
  // German has no toolbar 126, so the lookup can succeed only through the fallback. HasResource
  // below looks at the one language it is given and so finds nothing under 1031.
  SetThreadUILanguage(1031);
  const pgr::ui::ResToolbar* bar = pgr::ui::FindToolbarTemplate(kAccelModule, 126, 0);
  ASSERT_NE(bar, nullptr) << "German falls back to English";
  EXPECT_EQ(bar->width, 16);
  EXPECT_EQ(bar->height, 15);
  EXPECT_EQ(std::vector<WORD>(bar->items, bar->items + bar->count),
            (std::vector<WORD>{32906, 0, 32907, 32908, 0, 32917}));
  EXPECT_EQ(pgr::ui::ToolbarImageCount(*bar), 4u) << "separators take no picture";
  EXPECT_TRUE(pgr::ui::HasResource(kAccelModule, RT_TOOLBAR, 126, 1033));
  EXPECT_FALSE(pgr::ui::HasResource(kAccelModule, RT_TOOLBAR, 126, 1031));
  EXPECT_EQ(pgr::ui::FindToolbarTemplate(kAccelModule, 127, 0), nullptr);
}

// ---- typed by a user ----------------------------------------------------------------------

struct AcceleratorLoop {
  HWND frame;
  HACCEL table;
};

// Adapts TranslateAcceleratorW to the loop's callback. The context is the AcceleratorLoop given to
// the scope and must outlive it. Commands go to the frame whichever window the message names, and
// true means the message is used up.
bool TranslateForFrame(void* context, MSG* msg) {
  const auto* loop = static_cast<AcceleratorLoop*>(context);
  return TranslateAcceleratorW(loop->frame, loop->table, msg) != 0;
}

TEST_F(UiAccelerator, TypedKeysReachTheFrameThroughTheLoop) {
  const ACCEL entries[] = {{FVIRTKEY | FCONTROL, 'O', 300}, {FVIRTKEY, VK_F5, 301}};
  HACCEL table = CreateAcceleratorTableW(entries, 2);
  std::vector<UINT> editKeys;
  // The child takes the focus and logs the keys it receives, while the commands are logged by its
  // parent, so the test can tell where each key ended up.
  TestWindow child(window_->hwnd(), WS_CHILD | WS_VISIBLE);
  child.OnMessage([&](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_KEYDOWN || message == WM_CHAR) editKeys.push_back(static_cast<UINT>(wParam));
    return std::nullopt;
  });
  ShowWindow(window_->hwnd(), SW_SHOW);
  SetFocus(child.hwnd());
  AcceleratorLoop loop{window_->hwnd(), table};
  {
    // The inner block ends the pre-translation before the table it uses is destroyed.
    LoopPreTranslateScope scope(&TranslateForFrame, &loop);
    QWidget* w = WidgetOf(child.hwnd());
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, Qt::Key_F5);
    QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_A);
  }
  std::vector<WORD> ids;
  for (const Command& c : commands_) ids.push_back(c.id);
  // The ids follow the order of typing: F5 gives 301, then Ctrl+O gives 300.
  EXPECT_EQ(ids, (std::vector<WORD>{301, 300}));
  // Typing Ctrl+O presses Ctrl first, and that key alone matches no entry, so VK_CONTROL arrives
  // while 'O' does not. The plain A comes through twice, as the key 'A' and as the character 'a'.
  EXPECT_EQ(editKeys, (std::vector<UINT>{VK_CONTROL, 'A', u'a'})) << "translated keys never reach the window";
  DestroyAcceleratorTable(table);
}

}  // namespace
}  // namespace pgr::ui::test
