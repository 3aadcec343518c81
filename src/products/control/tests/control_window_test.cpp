// The control's window as a user meets it, offscreen: keys typed and clicks made with
// QtTest on the control's window reach a fake session driver as the driver's key,
// character and mouse requests; a screen bitmap the driver paints from shows in the window,
// and a finished part of it is repainted alone; the focus leaving lets go of every key the
// Host still holds; the private messages of the engine and the skin code.

#include "platform/ui/testing/modal_answerer.h"
#include "products/control/tests/control_test_helpers.h"
#include "products/control/tests/control_window_fixture.h"

#include <gtest/gtest.h>

namespace {

using pgr::control_test::SetDriverStatus;

using namespace pgr::control_window_test;

constexpr DWORD kUp = 0xC0000000;

// ---- keys ----

struct KeyCase {
  const char* name;
  LONG keyboardMode;
  bool unicode;
  int key;
  quint32 scan;
  const char* text;
  std::vector<SentKey> keys;
  std::vector<SentChar> chars;
};

TEST_F(ControlWindow, TypedKeysReachTheDriverAsTheKeyboardModeSays) {
  const std::vector<KeyCase> cases = {
      // Local mode: the window's key messages are the keys; no character goes.
      {"local a", 0, false, Qt::Key_A, 0x1E, "a",
       {{WM_KEYDOWN, 'A', 0x1E0001, false, false}, {WM_KEYUP, 'A', kUp | 0x1E0001, false, false}},
       {}},
      // Unicode keyboard mode: the character goes instead of the key down.
      {"unicode a", 0, true, Qt::Key_A, 0x1E, "a",
       {{WM_KEYUP, 'A', kUp | 0x1E0001, false, true}}, {{'a', 0}}},
      // ... but a key that makes no character still goes as a key.
      {"unicode F5", 0, true, Qt::Key_F5, 0x3F, "",
       {{WM_KEYDOWN, 116, 0x3F0001, false, true}, {WM_KEYUP, 116, kUp | 0x3F0001, false, true}},
       {}},
      // Remote mode: the window's keys stand for the hook's records.
      {"remote a", 1, false, Qt::Key_A, 0x1E, "a",
       {{WM_KEYDOWN, 'A', 0x1E0001, true, false}, {WM_KEYUP, 'A', kUp | 0x1E0001, true, false}},
       {}},
      // The hook reports the gray keys extended and the modifiers left or right.
      {"remote Home", 1, false, Qt::Key_Home, 0x47, "",
       {{WM_KEYDOWN, 36, 0x1470001, true, false}, {WM_KEYUP, 36, kUp | 0x1470001, true, false}},
       {}},
      {"remote Shift", 1, false, Qt::Key_Shift, 0x2A, "",
       {{WM_KEYDOWN, 160, 0x2A0001, true, false}, {WM_KEYUP, 160, kUp | 0x2A0001, true, false}},
       {}},
      // A key made by a program carries no scan code: the layout's is filled in, gray
      // keys extended.
      {"synthesised a", 0, false, Qt::Key_A, 0, "a",
       {{WM_KEYDOWN, 'A', 0x1E0001, false, false}, {WM_KEYUP, 'A', kUp | 0x1E0001, false, false}},
       {}},
      {"synthesised Home", 0, false, Qt::Key_Home, 0, "",
       {{WM_KEYDOWN, 36, 0x1470001, false, false}, {WM_KEYUP, 36, kUp | 0x1470001, false, false}},
       {}},
      // The lock keys go to the Host and stay the local side's too.
      {"remote Caps Lock", 1, false, Qt::Key_CapsLock, 0x3A, "",
       {{WM_KEYDOWN, 20, 0x3A0001, true, false}, {WM_KEYUP, 20, kUp | 0x3A0001, true, false}},
       {}},
      // No keyboard: nothing goes.
      {"none a", 2, false, Qt::Key_A, 0x1E, "a", {}, {}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.keys.clear();
    driver_.chars.clear();
    EXPECT_EQ(control_->put_KeyboardMode__nocheck(c.keyboardMode), S_OK);
    control_->unicodeKeyboardMode = c.unicode;
    Type(c.key, c.scan, QString::fromLatin1(c.text));
    EXPECT_EQ(driver_.keys, c.keys);
    EXPECT_EQ(driver_.chars, c.chars);
    EXPECT_TRUE(control_->HeldKeys().empty());
  }
  EXPECT_EQ(control_->put_KeyboardMode__nocheck(3), S_FALSE) << "no fourth mode";
}

TEST_F(ControlWindow, CharactersGoAsTheyComeInUnicodeModeAndOnlyForTheKeyThatMadeThem) {
  control_->put_KeyboardMode__nocheck(CQRavixCtrl::kKeyboardModeLocal);
  control_->unicodeKeyboardMode = true;
  // A character outside the basic plane comes as two units of one key.
  const QString clef = QString::fromUtf16(u"\U0001D11E");
  Type(Qt::Key_G, 0x22, clef);
  ASSERT_EQ(driver_.chars.size(), 2u);
  EXPECT_EQ(driver_.chars[0], (SentChar{0xD834, 0}));
  EXPECT_EQ(driver_.chars[1], (SentChar{0xDD1E, 0}));
  // A dead character goes as kind 3.
  driver_.chars.clear();
  // (the German circumflex key, as a keyboard's message would come)
  SendMessageW(hwnd_, WM_KEYDOWN, 0xDC, 0x290001);
  SendMessageW(hwnd_, WM_DEADCHAR, u'^', 0x290001);
  EXPECT_EQ(driver_.chars, (std::vector<SentChar>{{u'^', 3}}));
  // A character message of another key than the one pressed is left alone.
  driver_.chars.clear();
  Key(QEvent::KeyPress, Qt::Key_B, 0x30, "b");
  EXPECT_EQ(SendMessageW(hwnd_, WM_CHAR, u'x', 0x2D0001), 0);
  EXPECT_EQ(driver_.chars, (std::vector<SentChar>{{u'b', 0}}));
  // Without Unicode mode the character path sends nothing.
  control_->unicodeKeyboardMode = false;
  driver_.chars.clear();
  Type(Qt::Key_C, 0x2E, "c");
  EXPECT_TRUE(driver_.chars.empty());
}

TEST_F(ControlWindow, KeysTheHostStillHoldsGoUpWhenTheFocusLeaves) {
  control_->put_KeyboardMode__nocheck(CQRavixCtrl::kKeyboardModeLocal);
  Key(QEvent::KeyPress, Qt::Key_Control, 0x1D, {}, Qt::ControlModifier);
  Key(QEvent::KeyPress, Qt::Key_A, 0x1E, {}, Qt::ControlModifier);
  ASSERT_EQ(control_->HeldKeys().size(), 2u);
  // The key state the driver got shows Ctrl down while A went.
  ASSERT_EQ(driver_.keyStates.size(), 2u);
  EXPECT_NE(driver_.keyStates[1][17] & 0x80, 0);
  driver_.keys.clear();
  SetFocus(container_);
  EXPECT_FALSE(control_->hasFocus);
  EXPECT_EQ(driver_.keys, (std::vector<SentKey>{{WM_KEYUP, 'A', kUp | 0x1E0001, false, false},
                                                {WM_KEYUP, 17, kUp | 0x1D0001, false, false}}));
  EXPECT_TRUE(control_->HeldKeys().empty());
  // The same in remote mode, where the keys stand for the hook's.
  SetFocus(hwnd_);
  control_->put_KeyboardMode__nocheck(CQRavixCtrl::kKeyboardModeRemote);
  EXPECT_EQ(QRavixModule::Instance().GetFocusedControl(), control_);
  Key(QEvent::KeyPress, Qt::Key_Alt, 0x38, {}, Qt::AltModifier);
  driver_.keys.clear();
  SetFocus(container_);
  ASSERT_EQ(driver_.keys.size(), 1u);
  EXPECT_EQ(driver_.keys[0].vk, 164u);
  EXPECT_EQ(driver_.keys[0].message, static_cast<UINT>(WM_SYSKEYUP));
  EXPECT_EQ(QRavixModule::Instance().GetFocusedControl(), nullptr);
}

TEST_F(ControlWindow, AKeyRecordPostedToTheWindowRunsTheKeyPath) {
  auto* record = new HookKeyRecord;
  record->message = WM_KEYDOWN;
  record->flags = 0x1C0001;
  record->virtualKey = VK_RETURN;
  record->fromHook = 1;
  ASSERT_TRUE(PostMessageW(hwnd_, CQRavixCtrl::kHookKeyMessage, reinterpret_cast<WPARAM>(record), 0));
  ASSERT_TRUE(PostMessageW(hwnd_, CQRavixCtrl::kHookKeyMessage, 0, 0));
  pgr::ui::PumpMessages();
  EXPECT_EQ(driver_.keys, (std::vector<SentKey>{{WM_KEYDOWN, VK_RETURN, 0x1C0001, true, false}}));
  ASSERT_EQ(driver_.keyStates.size(), 1u);
  // The window's keys stay held until they go up.
  EXPECT_EQ(control_->HeldKeys(), (std::vector<std::pair<UINT, DWORD>>{{VK_RETURN, 0x1C0001}}));
}

TEST_F(ControlWindow, AKeyTheDriverRefusesIsNotHeld) {
  driver_.keyAnswer = 1;
  control_->put_KeyboardMode__nocheck(CQRavixCtrl::kKeyboardModeLocal);
  Key(QEvent::KeyPress, Qt::Key_A, 0x1E, "a");
  EXPECT_EQ(driver_.keys.size(), 1u);
  EXPECT_TRUE(control_->HeldKeys().empty());
  driver_.keys.clear();
  SetFocus(container_);
  EXPECT_TRUE(driver_.keys.empty());
}

struct JapaneseCase {
  const char* name;
  bool japanese;
  DWORD flags;
  std::vector<std::pair<UINT, DWORD>> sent;  // (vk, flags)
};

TEST_F(ControlWindow, TheJapaneseScanCodesSendTheirKeysOnlyOnAJapaneseLayout) {
  control_->put_KeyboardMode__nocheck(CQRavixCtrl::kKeyboardModeLocal);
  const std::vector<JapaneseCase> cases = {
      // Henkan: down and at once up on the press, nothing on the release.
      {"henkan press", true, 0x790001, {{0x1C, 0x790001}, {0x1C, 0xE0790001}}},
      {"henkan release", true, kUp | 0x790001, {}},
      // The two IME keys: the mapped key once.
      {"0xF1", true, 0xF10001, {{0x1A, 0xF10001}}},
      {"0xF2", true, 0xF20001, {{0x16, 0xF20001}}},
      // Another layout: the key as it came.
      {"henkan on us", false, 0x790001, {{0x99, 0x790001}}},
      // An extended scan code is another key.
      {"extended 0x29", true, 0x1290001, {{0x99, 0x1290001}}},
  };
  for (const JapaneseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(LoadKeyboardLayoutW(c.japanese ? u"00000411" : u"00000409", KLF_ACTIVATE), 0u);
    driver_.keys.clear();
    control_->SendKey(0x99, c.flags, nullptr);
    std::vector<std::pair<UINT, DWORD>> sent;
    for (const SentKey& k : driver_.keys) sent.emplace_back(k.vk, k.flags);
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(ControlWindow, TheContainerOffersTheNavigationAndCtrlKeysToTheKeyPathFirst) {
  control_->put_KeyboardMode__nocheck(CQRavixCtrl::kKeyboardModeLocal);
  struct Offer {
    UINT message;
    UINT vk;
    HRESULT answer;
  };
  const Offer offers[] = {
      {WM_KEYDOWN, 9, S_OK},      {WM_KEYDOWN, 40, S_OK},     {WM_KEYDOWN, 123, S_OK},
      {WM_KEYDOWN, 'A', S_FALSE}, {WM_SYSKEYDOWN, 'F', S_OK}, {WM_KEYDOWN, 124, S_FALSE},
  };
  for (const Offer& o : offers) {
    SCOPED_TRACE(o.vk);
    driver_.keys.clear();
    MSG msg{hwnd_, o.message, o.vk, 0x10001, 0, {}};
    EXPECT_EQ(site_->OfferKey(&msg), o.answer);
    EXPECT_EQ(driver_.keys.size(), o.answer == S_OK ? 1u : 0u);
  }
  // With Ctrl held any key but Ctrl goes.
  Key(QEvent::KeyPress, Qt::Key_Control, 0x1D, {}, Qt::ControlModifier);
  driver_.keys.clear();
  MSG letter{hwnd_, WM_KEYDOWN, 'A', 0x1E0001, 0, {}};
  EXPECT_EQ(site_->OfferKey(&letter), S_OK);
  MSG ctrl{hwnd_, WM_KEYDOWN, 17, 0x1D0001, 0, {}};
  EXPECT_EQ(site_->OfferKey(&ctrl), S_FALSE);
  EXPECT_EQ(driver_.keys.size(), 1u);
}

TEST_F(ControlWindow, InTheRemoteModeTheCaptureHasEveryKeyBeforeTheContainerOnce) {
  control_->put_KeyboardMode__nocheck(CQRavixCtrl::kKeyboardModeRemote);
  // Alt is the Host's: swallowed before the container's menu sees it.
  MSG alt{hwnd_, WM_SYSKEYDOWN, VK_MENU, 0x20380001, 0, {}};
  EXPECT_EQ(site_->OfferKey(&alt), S_OK);
  // Shift is the local side's too: the container (and then the window) see it, but the
  // Host hears of it once.
  MSG shift{hwnd_, WM_KEYDOWN, VK_SHIFT, 0x2A0001, 0, {}};
  EXPECT_EQ(site_->OfferKey(&shift), S_FALSE);
  SendMessageW(hwnd_, shift.message, shift.wParam, shift.lParam);
  ASSERT_EQ(driver_.keys.size(), 2u);
  EXPECT_EQ(driver_.keys[0], (SentKey{WM_SYSKEYDOWN, 164, 0x20380001, true, false}));
  EXPECT_EQ(driver_.keys[1], (SentKey{WM_SYSKEYDOWN, 160, 0x202A0001, true, false}))
      << "Alt is still down";
  // A second Shift that only the window sees goes again.
  SendMessageW(hwnd_, shift.message, shift.wParam, shift.lParam);
  EXPECT_EQ(driver_.keys.size(), 3u);
}

TEST(ControlKeyRules, TheHooksKeystrokeFlagsFollowAltAndTheKeysState) {
  struct Case {
    const char* name;
    UINT message;
    UINT vk;
    UINT scan;
    bool alt, released, extended;
    BYTE altDownBefore;
    DWORD flags;
    BYTE altDownAfter;
  };
  const Case cases[] = {
      {"plain key down", WM_KEYDOWN, 'A', 0x1E, false, false, false, 0, 0x1E0001, 0},
      {"key up", WM_KEYUP, 'A', 0x1E, false, true, false, 0, 0xC01E0001, 0},
      {"left Alt down", WM_SYSKEYDOWN, 164, 0x38, true, false, false, 0, 0x20380001, 1},
      {"Alt repeat", WM_SYSKEYDOWN, 164, 0x38, true, false, false, 1, 0x60380001, 1},
      {"Alt up", WM_KEYUP, 164, 0x38, false, true, false, 1, 0xC0380001, 0},
      {"key while Alt held", WM_SYSKEYDOWN, 9, 0x0F, false, false, false, 1, 0x200F0001, 1},
      {"gray key", WM_KEYDOWN, 36, 0x47, false, false, true, 0, 0x01470001, 0},
      {"right Shift never extended", WM_KEYDOWN, 161, 0x36, false, false, true, 0, 0x360001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE altDown = c.altDownBefore;
    EXPECT_EQ(QRavix::BuildHookKeyFlags(c.message, c.vk, c.scan, c.alt, c.released, c.extended,
                                        &altDown),
              c.flags);
    EXPECT_EQ(altDown, c.altDownAfter);
  }
}

// The session as the driver's input requests reach it.
class SinkSession final : public KxInputSink {
 public:
  std::int32_t Status() override { return 9; }
  DWORD SendKeys(const BYTE* bytes, DWORD count) override {
    keys.emplace_back(bytes, bytes + count);
    return 0;
  }
  DWORD SendUnicode(DWORD code, DWORD, DWORD kind) override {
    chars.push_back({code, kind});
    return 0;
  }
  DWORD SendMouseEvent(DWORD message, int x, int y, DWORD) override {
    mouse.push_back({message, x, y});
    return 0;
  }
  std::vector<std::vector<BYTE>> keys;
  std::vector<SentChar> chars;
  std::vector<SentMouse> mouse;
};

TEST_F(ControlWindow, TypingAndClickingReachTheSessionThroughTheDriversRequests) {
  control_->SetWindowDriver(nullptr);
  QRavix::X::Networker& driver = control_->GetNetworker();
  SinkSession session;
  QRavix::X::SetInputSinkForTest(&driver, &session);
  SetDriverStatus(driver, 6);
  control_->put_KeyboardMode__nocheck(CQRavixCtrl::kKeyboardModeLocal);
  Type(Qt::Key_A, 0x1E, "a");
  // The scan-code form: make and break codes.
  EXPECT_EQ(session.keys, (std::vector<std::vector<BYTE>>{{0x1E}, {0x9E}}));
  // The Unicode keyboard mode: the character.
  control_->unicodeKeyboardMode = true;
  session.keys.clear();
  Type(Qt::Key_Q, 0x10, "q");
  EXPECT_EQ(session.chars, (std::vector<SentChar>{{u'q', 0}}));
  EXPECT_TRUE(session.keys.empty()) << "the key itself never reaches the Host";
  // A press holds the Host's button, and the window the capture, until the release.
  QTest::mousePress(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
  EXPECT_TRUE(control_->hasMouseCapture);
  EXPECT_EQ(driver.GetMouseButtonFlags(), 0x01);
  QTest::mouseRelease(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(31, 41));
  EXPECT_FALSE(control_->hasMouseCapture);
  EXPECT_EQ(session.mouse, (std::vector<SentMouse>{{WM_LBUTTONDOWN, 30, 40}, {WM_LBUTTONUP, 31, 41}}));
  QRavix::X::SetInputSinkForTest(&driver, nullptr);
  SetDriverStatus(driver, 0);
}

// ---- the mouse ----

TEST_F(ControlWindow, ClicksOnTheScreenReachTheDriverAndTheCaptureFollowsHeldButtons) {
  control_->skin->SetWindowOffset(10, 20);
  QTest::mousePress(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(40, 50));
  EXPECT_TRUE(control_->hasMouseCapture);
  EXPECT_EQ(GetCapture(), hwnd_);
  QTest::mouseRelease(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(42, 53));
  EXPECT_FALSE(control_->hasMouseCapture);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(driver_.mouse, (std::vector<SentMouse>{{WM_LBUTTONDOWN, 30, 30}, {WM_LBUTTONUP, 32, 33}}));
  // Beside the screen (in the skin's room) nothing goes.
  driver_.mouse.clear();
  QTest::mouseClick(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(driver_.mouse.empty());
  // The pointer leaving lets go of what the Host holds.
  SendMessageW(hwnd_, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(driver_.releases, 1);
}

TEST_F(ControlWindow, AClickOrWheelOnAnIdleControlAsksForTheConnectOrPropertyWindow) {
  RecordingEventSink* sink = AdviseSink();
  driver_.status = QRavix::SessionStatus_Idle;
  // No container handles the click: the control's own connect dialog opens; the right
  // click and the wheel open its properties sheet.
  pgr::ui::testing::ModalAnswerer answerer;
  answerer.ExpectDialog(9, pgr::ui::testing::PressEscape());
  answerer.ExpectDialog(205, pgr::ui::testing::ModalAnswerer::EndWith(IDCANCEL), pgr::ui::testing::Times::kAnyNumber);
  QTest::mouseClick(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(40, 50));
  QTest::mouseClick(widget_, Qt::RightButton, Qt::NoModifier, QPoint(40, 50));
  SendMessageW(hwnd_, WM_MOUSEWHEEL, static_cast<WPARAM>(120) << 16, MAKELPARAM(40, 50));
  EXPECT_EQ(sink->ids, (std::vector<DISPID>{30, 32, 32}));
  EXPECT_TRUE(driver_.mouse.empty());
}

// ---- painting ----
TEST_F(ControlWindow, TheWindowShowsTheScreenAndRepaintsOnlyTheFinishedParts) {
  control_->skin->SetWindowOffset(8, 4);
  KxWindowX surface(control_);
  ASSERT_TRUE(surface.CreateBitmap(192, 160, 0));
  driver_.surface = &surface;
  FillScreen(surface, 40);
  InvalidateRect(hwnd_, nullptr, TRUE);
  UpdateWindow(hwnd_);
  QImage shown = widget_->grab().toImage();
  EXPECT_EQ(Mismatches(shown, 8, 4, 192, 160, 40), 0);
  EXPECT_FALSE(pgr::test::SaveScreen(widget_, "control_window_screen").empty());

  // A decoded block (the tile, taken here from another picture of the Host's screen) is
  // finished at (64, 96): that block alone is painted again.
  FillScreen(surface, 200);
  ASSERT_TRUE(surface.CreateImage(32, 16, 24, 0, nullptr, 0));
  std::vector<BYTE> tile(surface.GetImageSize());
  ASSERT_TRUE(surface.ReadBlock(tile.data(), tile.size(), 64, 96));
  surface.CopyToImage(tile.data(), tile.size());
  FillScreen(surface, 40);
  driver_.draws.clear();
  surface.PaintImage(64, 96, 32, 16, 0, 0);
  pgr::ui::PumpMessages();
  UpdateWindow(hwnd_);
  shown = widget_->grab().toImage();
  ASSERT_FALSE(driver_.draws.empty());
  // The draws are in the window, past the skin's offset.
  for (const RECT& r : driver_.draws) {
    EXPECT_GE(r.left, 64 + 8);
    EXPECT_GE(r.top, 96 + 4);
    EXPECT_LE(r.right, 96 + 8);
    EXPECT_LE(r.bottom, 112 + 4);
  }
  const RECT part{64, 96, 96, 112};
  EXPECT_EQ(Mismatches(shown, 8, 4, 192, 160, 200, &part), 0);
  EXPECT_EQ(Mismatches(shown, 8, 4, 192, 64, 40), 0) << "the rows above stayed";
  EXPECT_FALSE(pgr::test::SaveScreen(widget_, "control_window_finished_part").empty());
}

TEST_F(ControlWindow, StretchedTheScreenFillsTheWindowAndClicksMapBackToTheHost) {
  KxWindowX surface(control_);
  ASSERT_TRUE(surface.CreateBitmap(160, 120, 0));
  driver_.surface = &surface;
  FillScreen(surface, 90);
  // Values outside the three modes (negatives too) are dropped without complaint.
  for (LONG bad : {3, -1}) {
    EXPECT_EQ(control_->put_StretchToFitWindow__nocheck(bad), S_OK);
    LONG mode = -9;
    EXPECT_EQ(control_->get_StretchToFitWindow__nocheck(&mode), S_OK);
    EXPECT_EQ(mode, QRavix::Stretch_FitWindowToHost) << bad;
  }
  ASSERT_EQ(control_->put_StretchToFitWindow__nocheck(QRavix::Stretch_FitHostToWindow), S_OK);
  EXPECT_EQ(control_->NextConnection().WindowFit, QRavix::Stretch_FitHostToWindow)
      << "the next connection is fitted alike";
  UpdateWindow(hwnd_);
  const QImage shown = widget_->grab().toImage();
  EXPECT_FALSE(pgr::test::SaveScreen(widget_, "control_window_scaled").empty());
  // 160 x 120 scaled by 1.5 into 240 x 180: the middle of each block keeps its colour.
  int wrong = 0;
  for (int y = 8; y < 120; y += 16) {
    for (int x = 8; x < 160; x += 16) {
      if (shown.pixelColor(x * 3 / 2, y * 3 / 2) != ExpectedColour(x, y, 90)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  // A finished part repaints the window pixels that show it.
  UpdateWindow(hwnd_);
  control_->RepaintView(RECT{64, 96, 96, 112});
  RECT update{};
  ASSERT_TRUE(GetUpdateRect(hwnd_, &update, FALSE));
  EXPECT_EQ(update.left, 96);
  EXPECT_EQ(update.top, 144);
  EXPECT_EQ(update.right, 144);
  EXPECT_EQ(update.bottom, 168);
  // Clicks land where the picture shows them.
  QTest::mouseClick(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(120, 90));
  ASSERT_EQ(driver_.mouse.size(), 2u);
  EXPECT_EQ(driver_.mouse[0], (SentMouse{WM_LBUTTONDOWN, 80, 60}));
  // Unscaled again: the screen at its own size.
  ASSERT_EQ(control_->put_StretchToFitWindow__nocheck(QRavix::Stretch_FitNone), S_OK);
  UpdateWindow(hwnd_);
  EXPECT_EQ(Mismatches(widget_->grab().toImage(), 0, 0, 160, 120, 90), 0);
}

TEST_F(ControlWindow, AnEmptyRepaintRequestRepaintsNothingAndSizingWritesOneTraceLine) {
  KxWindowX surface(control_);
  ASSERT_TRUE(surface.CreateBitmap(64, 64, 0));
  driver_.surface = &surface;
  UpdateWindow(hwnd_);
  driver_.draws.clear();
  PostMessageW(hwnd_, CQRavixCtrl::kRepaintMessage, MAKELPARAM(10, 10), MAKELPARAM(10, 40));
  pgr::ui::PumpMessages();
  UpdateWindow(hwnd_);
  EXPECT_TRUE(driver_.draws.empty());
  PostMessageW(hwnd_, CQRavixCtrl::kRepaintMessage, MAKELPARAM(10, 10), MAKELPARAM(20, 40));
  pgr::ui::PumpMessages();
  UpdateWindow(hwnd_);
  EXPECT_FALSE(driver_.draws.empty());

  const auto before = control_->Traces().size();
  SendMessageW(hwnd_, WM_SIZE, 0, MAKELPARAM(300, 200));
  const auto traces = control_->Traces();
  ASSERT_EQ(traces.size(), before + 1);
  EXPECT_NE(traces.back().find("OnSize(300,200)"), std::string::npos);
  int width = 0, height = 0;
  control_->skin->GetClientSize(&width, &height);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 200);
}

TEST_F(ControlWindow, WithoutASessionTheBackgroundIsLeftToTheContainer) {
  RecordingEventSink* sink = AdviseSink();
  driver_.status = QRavix::SessionStatus_Idle;
  InvalidateRect(hwnd_, nullptr, TRUE);
  UpdateWindow(hwnd_);
  EXPECT_EQ(sink->ids, (std::vector<DISPID>{25}));
  EXPECT_TRUE(driver_.draws.empty());
}

// ---- the skin's messages ----

TEST_F(ControlWindow, SkinKeysAskTheContainerFirstAndGoWithAScanCode) {
  RecordingEventSink* sink = AdviseSink();
  control_->put_KeyboardMode__nocheck(CQRavixCtrl::kKeyboardModeLocal);
  SendMessageW(hwnd_, CQRavixCtrl::kSkinKeyDownMessage, 'A', 1);
  SendMessageW(hwnd_, CQRavixCtrl::kSkinKeyUpMessage, 0xC1, kUp | 1);
  SendMessageW(hwnd_, CQRavixCtrl::kSkinKeyDownMessage, 'B', 0x300001);
  EXPECT_EQ(sink->ids, (std::vector<DISPID>{101, 102, 101}));
  EXPECT_EQ(driver_.keys, (std::vector<SentKey>{{WM_KEYDOWN, 'A', 0x1E0001, false, false},
                                                {WM_KEYUP, 0xC1, kUp | 0xFF0001, false, false},
                                                {WM_KEYDOWN, 'B', 0x300001, false, false}}));
}

TEST_F(ControlWindow, SkinDownloadProgressIsReportedOnlyOnceStarted) {
  RecordingEventSink* sink = AdviseSink();
  struct Step {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  const Step steps[] = {{1795, 5, 10},  {1794, 10, 0}, {1792, 0, 0},  {1794, 0, 0},
                        {1795, 5, 10},  {1794, 10, 0}, {1794, 10, 1}, {1793, 0, 0},
                        {1795, 7, 10}};
  for (const Step& s : steps) SendMessageW(hwnd_, s.message, s.wParam, s.lParam);
  // Stages: 0 started, 1 progress, 2 done, 3 failed; nothing before the start or after 1793.
  EXPECT_EQ(sink->ids, (std::vector<DISPID>{124, 124, 124, 124}));
  EXPECT_EQ(sink->firstArgs, (std::vector<LONG>{0, 1, 2, 3}));
}

}  // namespace
