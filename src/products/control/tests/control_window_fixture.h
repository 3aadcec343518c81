/*
 * Lets a test drive the control through Qt key events and then read what it asked for. SetUp
 * builds the container, site and control, installs the driver, opens the control and focuses it,
 * in that order; TearDown undoes this and tolerates a SetUp that stopped halfway. Input enters at
 * the Qt widget and ends as entries in the driver's vectors, while Draw goes the other way,
 * painting from a surface the test supplies. FillScreen and ExpectedColour share one colour
 * formula, which Mismatches relies on, so the two must change together.
 */
#pragma once
// The control window offscreen in a container window of our window layer, opened, focused
// and talking to a fake session driver that records the window's key, character, mouse and
// draw requests; and a screen bitmap of coloured blocks to compare pictures against.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>
#include "lib/qfm/qfm_engine.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/skins/skin_view.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/focus.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/control_testing.h"
#include "products/control/control_window.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/kx_window_x.h"
#include "products/control/key_translator.h"
#include "products/control/tests/container_site.h"
#include "products/control/tests/control_test_objects.h"
// Last: Qt's keyword macros must not reach the engine's headers.
#include "platform/ui/ui_qt.h"
#include "products/control/engine/tests/gui_application.h"
#include "support/ui_screens.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

namespace pgr::control_window_test {

// Made by the module's app factory during SetUp, so the control runs on an app object whose
// encryption step does nothing and returns 0.
class WindowRavix : public KxAppRavix {
 public:
  ~WindowRavix() override { ClearLists(); }
  DWORD ApplyEncryptionLevels() override { return 0; }
};

// What the window asked of the session driver.
struct SentKey {
  // Stays 0 when the key came without a hook record, in which case fromHook is false as well.
  UINT message;
  UINT vk;
  DWORD flags;
  bool fromHook;
  bool unicode;
  bool operator==(const SentKey&) const = default;
};
struct SentChar {
  DWORD character;
  DWORD kind;
  bool operator==(const SentChar&) const = default;
};
struct SentMouse {
  UINT message;
  int x;
  int y;
  bool operator==(const SentMouse&) const = default;
};

class FakeDriver final : public QRavix::ControlWindowDriver {
 public:
  LONG SessionStatus() override { return status; }
  bool RcRunning() override { return status == QRavix::SessionStatus_Running; }
  DWORD SendKey(UINT vk, DWORD flags, bool unicode, HookKeyRecord* record) override {
    keys.push_back({record != nullptr ? static_cast<UINT>(record->message) : 0u, vk, flags,
                    record != nullptr && record->fromHook != 0, unicode});
    // Copies the 256 key state bytes, since the record belongs to the caller. Keys without a
    // record add nothing here, so keyStates can be shorter than keys and their indexes need not
    // match.
    if (record != nullptr)
      keyStates.emplace_back(record->keyboardState, record->keyboardState + 256);
    return keyAnswer;
  }
  DWORD SendUnicode(DWORD character, DWORD, DWORD kind) override {
    chars.push_back({character, kind});
    return 0;
  }
  DWORD SendMouse(UINT message, int x, int y, WPARAM) override {
    mouse.push_back({message, x, y});
    // Only the left button changes held; other mouse messages are just recorded.
    if (message == WM_LBUTTONDOWN) held = true;
    if (message == WM_LBUTTONUP) held = false;
    return 0;
  }
  DWORD ReleaseMouseButtons() override {
    ++releases;
    held = false;
    return 0;
  }
  bool ButtonsHeld() override { return held; }
  DWORD Draw(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY) override {
    // Without a surface the request is not recorded and the answer is 0, so an empty draws list
    // can also mean that no surface was set.
    if (surface == nullptr) return 0;
    // Stores the target rectangle shifted by the source offset: x 10, sourceX 5 and width 20 give
    // left 15 and right 35.
    draws.push_back(RECT{x + sourceX, y + sourceY, x + sourceX + width, y + sourceY + height});
    surface->PaintTo(dc, x, y, sourceX, sourceY, width, height);
    return 1;
  }
  bool UpdateCursor() override { return false; }
  void ClipboardSendAuto() override { ++clipboardSends; }
  bool ScreenSize(int* width, int* height) override {
    // Width and height are left untouched when there is no surface or its width is 0.
    if (surface == nullptr || surface->GetWidth() == 0) return false;
    *width = static_cast<int>(surface->GetWidth());
    *height = static_cast<int>(surface->GetHeight());
    return true;
  }

  LONG status = QRavix::SessionStatus_Running;
  DWORD keyAnswer = 0;
  bool held = false;
  int releases = 0;
  int clipboardSends = 0;
  // Borrowed from the test, which must keep it alive while the window may still draw.
  KxWindow* surface = nullptr;
  std::vector<SentKey> keys;
  std::vector<std::vector<BYTE>> keyStates;
  std::vector<SentChar> chars;
  std::vector<SentMouse> mouse;
  std::vector<RECT> draws;
};

// A container window with the factory-made control in place at (0, 0, 240, 180), opened,
// focused, and talking to a fake driver.
class ControlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    usLayout_ = LoadKeyboardLayoutW(u"00000409", KLF_ACTIVATE);
    ASSERT_NE(usLayout_, 0u);
    // No key down and no lock on, whatever an earlier test left.
    const BYTE none[256] = {};
    SetKeyboardState(none);
    // The process id keeps test processes running side by side out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("pgr_control_window_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    QfmResetForTesting();
    // Set before the control is attached and opened, so that an app made from here on is a
    // WindowRavix.
    QRavixModule::Instance().SetAppFactory([] { return new WindowRavix; });
    container_ = pgr::test::MakeTestContainer(0, 0, 320, 240, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    IUnknown* unknown = nullptr;
    ASSERT_NO_FATAL_FAILURE(pgr::test::AttachFactoryControl(container_, &site_, &unknown));
    // Gives back the reference handed out by the attach; from here the fixture reaches the control
    // through the site and its window.
    unknown->Release();
    ASSERT_EQ(site_->UIActivate(RECT{0, 0, 240, 180}), S_OK);
    hwnd_ = site_->ControlWindow();
    ASSERT_NE(hwnd_, nullptr);
    // The window's user data holds the control object, which gives the tests the C++ class behind
    // the COM interface.
    control_ = reinterpret_cast<CQRavixCtrl*>(GetWindowLongPtrW(hwnd_, GWLP_USERDATA));
    ASSERT_NE(control_, nullptr);
    // Comes before Open and SetFocus so that whatever they ask of the driver already reaches the
    // fake.
    control_->SetWindowDriver(&driver_);
    LONG result = -1;
    ASSERT_EQ(control_->Open(&result), S_OK);
    ASSERT_EQ(result, 0);
    SetFocus(hwnd_);
    ASSERT_TRUE(control_->hasFocus);
    widget_ = pgr::ui::WidgetOf(hwnd_);
    ASSERT_NE(widget_, nullptr);
  }
  void TearDown() override {
    ActivateKeyboardLayout(usLayout_, 0);
    pgr::ui::ReleaseAllKeys();
    // TearDown also runs after a failed assertion in SetUp, so each pointer may still be null
    // here.
    if (control_ != nullptr) {
      LONG result = 0;
      control_->Close(&result);
      // The driver is a member of the fixture and dies with it, so the control must let go of it
      // first.
      control_->SetWindowDriver(nullptr);
    }
    if (site_ != nullptr) {
      site_->Close();
      site_->Release();
    }
    if (container_ != nullptr) DestroyWindow(container_);
    pgr::ui::PumpMessages();
    // The module outlives a single test, so leftover app references and the factory are cleared
    // for the next one.
    QRavixModule& module = QRavixModule::Instance();
    while (module.GetAppRefs() > 0) module.ReleaseApp();
    module.SetAppFactory(nullptr);
    std::filesystem::remove_all(folder_);
    QfmResetForTesting();
  }
  // Sends a key press or release with a native scan code, as a keyboard would.
  void Key(QEvent::Type type, int key, quint32 scan, const QString& text = {},
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Only the scan code is given as native data; the native virtual key and modifiers are 0.
    QKeyEvent event(type, key, modifiers, scan, 0, 0, text);
    // Delivered synchronously, so the driver's records can be checked as soon as this returns.
    QApplication::sendEvent(widget_, &event);
  }
  void Type(int key, quint32 scan, const QString& text = {},
            Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Key(QEvent::KeyPress, key, scan, text, modifiers);
    Key(QEvent::KeyRelease, key, scan, text, modifiers);
  }
  // The COM events a sink advised on the control heard.
  RecordingEventSink* AdviseSink() {
    DWORD cookie = 0;
    // The sink's Release only counts down and deletes nothing, which is why a fixture member can
    // be advised.
    EXPECT_EQ(control_->EventsPoint().Advise(&sink_, &cookie), S_OK);
    return &sink_;
  }

  std::filesystem::path folder_;
  HKL usLayout_ = 0;
  HWND container_ = nullptr;
  pgr::ui::OleControlSite* site_ = nullptr;
  HWND hwnd_ = nullptr;
  CQRavixCtrl* control_ = nullptr;
  QWidget* widget_ = nullptr;
  FakeDriver driver_;
  RecordingEventSink sink_;
};


// Fills the surface's screen bitmap with blocks of colour from `seed`.
inline void FillScreen(KxWindow& surface, int seed) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, surface.GetLargeBitmap());
  for (int y = 0; y < static_cast<int>(surface.GetHeight()); y += 16) {
    for (int x = 0; x < static_cast<int>(surface.GetWidth()); x += 16) {
      // The block at x 32, y 16 with seed 10 gets red 106, green 90 and blue 10. Red and green
      // wrap at 256, but the seed is used unmasked as blue, so keep it within 0 to 255.
      HBRUSH brush = CreateSolidBrush(RGB((x * 3 + seed) & 0xFF, (y * 5 + seed) & 0xFF, seed));
      const RECT block{x, y, x + 16, y + 16};
      FillRect(dc, &block, brush);
      DeleteObject(brush);
    }
  }
  // Takes the surface's bitmap out of the DC before the DC is deleted; the bitmap still belongs to
  // the surface.
  SelectObject(dc, old);
  DeleteDC(dc);
}

inline QColor ExpectedColour(int x, int y, int seed) {
  // Integer division snaps a pixel to its block's corner: x 40, y 20 becomes 32, 16, the corner
  // FillScreen used for that block.
  return QColor((x / 16 * 16 * 3 + seed) & 0xFF, (y / 16 * 16 * 5 + seed) & 0xFF, seed);
}

// Pixels of the window's picture against the screen's blocks; the number that differ.
inline int Mismatches(const QImage& picture, int dx, int dy, int width, int height, int seed,
               const RECT* only = nullptr) {
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The limit is in screen coordinates, before dx and dy are added, and its right and bottom
      // edges are excluded.
      if (only != nullptr && (x < only->left || x >= only->right || y < only->top ||
                              y >= only->bottom))
        continue;
      // A position outside the picture yields an invalid colour and so counts as a mismatch.
      if (picture.pixelColor(x + dx, y + dy) != ExpectedColour(x, y, seed)) ++wrong;
    }
  }
  return wrong;
}

}  // namespace pgr::control_window_test
