// The program's notification icon over the window layer's test area: what the area shows,
// the menu and the clicks as a user makes them, the animation on the frozen tick, and the
// icon's return when the area comes back.

#include "products/winnt/guest/framework/tray_icon.h"

#include <gtest/gtest.h>

#include <QMenu>

#include <string>
#include <vector>

#include "platform/gdi/gdi_qt.h"
#include "platform/sys/sys_testing.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/focus.h"
#include "platform/ui/menu_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/testing/notification_area.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "support/ui_screens.h"
#include "guest_test_fixture.h"

namespace {

using pgr::ui::testing::ChooseMenuItem;
using pgr::ui::testing::MessageRecorder;
using pgr::ui::testing::ModalAnswerer;
using pgr::ui::testing::ScopedNotificationArea;

void PumpRounds() {
  for (int round = 0; round < 3; ++round) {
    MSG msg{};
    for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

HICON ProgramIcon(UINT id) {
  HICON icon = nullptr;
  EXPECT_TRUE(CResourceManager::Instance().LoadIcon(id, icon));
  return icon;
}

// The main frame's part: the icon's notifications come to it and go on to the icon.
class MainWindow : public CWnd {
 public:
  CTrayIcon* tray = nullptr;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kTrayNotifyMessage && tray) return tray->OnTrayNotification(wParam, lParam);
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// The commands the main window got, in order.
std::vector<WPARAM> Commands(const MessageRecorder& recorder) {
  std::vector<WPARAM> commands;
  for (const auto& m : recorder.Messages()) {
    if (m.message == WM_COMMAND) commands.push_back(m.wParam);
  }
  return commands;
}

class GuestTrayIcon : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    pgr::sys::SetTickForTest(100000);
    ASSERT_TRUE(main_.CreateEx(0, nullptr, u"PgrGuest", WS_POPUP | WS_VISIBLE, 100, 100, 800,
                               600, nullptr, nullptr));
    app_.m_pMainWnd = &main_;
  }
  void TearDown() override {
    app_.m_pMainWnd = nullptr;
    main_.DestroyWindow();
    PumpRounds();
    pgr::sys::ReleaseTickForTest();
    GuestResourcesTest::TearDown();
  }

  // The icon as the main frame makes it.
  void CreateAsTheMainFrame(CTrayIcon& tray, const WCHAR* tip = u"PgrGuest") {
    main_.tray = &tray;
    tray.CreateIcon(&main_, kTrayNotifyMessage, tip, ProgramIcon(IDI_TRAY), kTrayIconId,
                    IDR_TRAY_MENU);
  }

  // One poll of the layer's area watch passes.
  void PollPeriod() {
    pgr::sys::AdvanceTickForTest(pgr::ui::kNotificationAreaPollMilliseconds);
    PumpRounds();
  }

  CWinApp app_{u"PgrGuest"};
  MainWindow main_;
};

TEST_F(GuestTrayIcon, CreateIconAddsTheRecordTheMainFrameGives) {
  ScopedNotificationArea area;
  CTrayIcon tray;
  main_.tray = &tray;
  ASSERT_TRUE(tray.CreateIcon(&main_, kTrayNotifyMessage, u"PgrGuest", ProgramIcon(IDI_TRAY),
                              kTrayIconId, IDR_TRAY_MENU));
  EXPECT_TRUE(tray.IsAdded());
  EXPECT_FALSE(tray.IsHidden());
  const NOTIFYICONDATAW& data = tray.IconData();
  EXPECT_EQ(data.cbSize, 952u);
  EXPECT_EQ(data.hWnd, main_.m_hWnd);
  EXPECT_EQ(data.uID, kTrayIconId);
  EXPECT_EQ(data.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  EXPECT_EQ(data.uCallbackMessage, kTrayNotifyMessage);

  const auto shown = area.Find(main_.m_hWnd, kTrayIconId);
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->visible);
  EXPECT_EQ(shown->tip, u"PgrGuest");
  EXPECT_EQ(shown->iconGiven, ProgramIcon(IDI_TRAY));
  EXPECT_EQ(shown->callbackMessage, kTrayNotifyMessage);
  EXPECT_EQ(area.Icons().size(), 1u);

  // The icon's own window: a hidden 10 x 10 popup.
  CRect r;
  GetWindowRect(tray.m_hWnd, &r);
  EXPECT_EQ(r.Size(), CSize(10, 10));
  EXPECT_FALSE(IsWindowVisible(tray.m_hWnd));
  EXPECT_TRUE(GetWindowLongW(tray.m_hWnd, GWL_STYLE) & WS_POPUP);
  // One icon per object.
  EXPECT_FALSE(tray.CreateIcon(&main_, kTrayNotifyMessage, u"again", nullptr, 7, IDR_TRAY_MENU));
  EXPECT_EQ(area.Icons().size(), 1u);
}

TEST_F(GuestTrayIcon, TipsAreCutTo127Characters) {
  ScopedNotificationArea area;
  struct Case {
    const char* name;
    std::u16string tip;
    std::u16string shown;
  } cases[] = {
      {"empty", u"", u""},
      {"127", std::u16string(127, u'a'), std::u16string(127, u'a')},
      {"128", std::u16string(127, u'b') + u"X", std::u16string(127, u'b')},
      {"300", std::u16string(300, u'c'), std::u16string(127, u'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      CTrayIcon tray;
      CreateAsTheMainFrame(tray, c.tip.c_str());
      EXPECT_EQ(std::u16string(tray.IconData().szTip), c.shown);
      EXPECT_EQ(area.Find(main_.m_hWnd, kTrayIconId)->tip, c.shown);
      EXPECT_TRUE(tray.SetTooltip((u"Connected to " + c.tip).c_str()));
      const std::u16string expected = (u"Connected to " + c.tip).substr(0, 127);
      EXPECT_EQ(area.Find(main_.m_hWnd, kTrayIconId)->tip, expected);
    }
    EXPECT_TRUE(area.Icons().empty()) << "the icon goes with its object";
  }

  // A tip set while the icon is hidden is not sent, but shows once the icon is back.
  CTrayIcon tray;
  CreateAsTheMainFrame(tray);
  tray.HideIcon();
  EXPECT_FALSE(tray.SetTooltip(u"Later"));
  tray.ShowIcon();
  EXPECT_EQ(area.Find(main_.m_hWnd, kTrayIconId)->tip, u"Later");
}

TEST_F(GuestTrayIcon, HideShowRemoveAndRestore) {
  ScopedNotificationArea area;
  CTrayIcon never;
  EXPECT_FALSE(never.RemoveIcon());
  EXPECT_FALSE(never.RestoreIcon());
  never.HideIcon();
  never.ShowIcon();
  EXPECT_TRUE(area.Icons().empty());

  CTrayIcon tray;
  CreateAsTheMainFrame(tray, u"PgrGuest");
  tray.HideIcon();
  EXPECT_TRUE(tray.IsHidden());
  EXPECT_FALSE(area.Find(main_.m_hWnd, kTrayIconId).has_value());
  EXPECT_FALSE(tray.RemoveIcon()) << "removed already";
  EXPECT_TRUE(tray.RestoreIcon());
  EXPECT_FALSE(tray.IsHidden());
  const auto back = area.Find(main_.m_hWnd, kTrayIconId);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->tip, u"PgrGuest");
  EXPECT_EQ(back->iconGiven, ProgramIcon(IDI_TRAY));
  EXPECT_EQ(back->callbackMessage, kTrayNotifyMessage);
  EXPECT_FALSE(tray.RestoreIcon()) << "shown already";
  EXPECT_TRUE(tray.RemoveIcon());
  EXPECT_FALSE(area.Find(main_.m_hWnd, kTrayIconId).has_value());
  tray.ShowIcon();
  EXPECT_TRUE(area.Find(main_.m_hWnd, kTrayIconId).has_value());
}

// The desktop's panel ends and starts again: a shown icon is back within one poll of the
// area's return, with its tip and picture; a hidden one stays away.
TEST_F(GuestTrayIcon, TheIconComesBackWithTheAreaUnlessHidden) {
  ScopedNotificationArea area;
  CTrayIcon shown;
  CreateAsTheMainFrame(shown, u"PgrGuest");
  CTrayIcon hidden;
  ASSERT_TRUE(hidden.CreateIcon(nullptr, kTrayNotifyMessage, u"Hidden", ProgramIcon(IDI_TRAY),
                                7, IDR_TRAY_MENU));
  hidden.HideIcon();
  shown.SetTooltip(u"PgrGuest - 2 connections");

  area.SetPresent(false);
  PollPeriod();
  EXPECT_TRUE(area.Icons().empty());
  area.SetPresent(true);
  pgr::sys::AdvanceTickForTest(pgr::ui::kNotificationAreaPollMilliseconds - 1);
  PumpRounds();
  EXPECT_TRUE(area.Icons().empty()) << "not before the poll";
  pgr::sys::AdvanceTickForTest(1);
  PumpRounds();
  ASSERT_EQ(area.Icons().size(), 1u);
  const auto back = area.Find(main_.m_hWnd, kTrayIconId);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->tip, u"PgrGuest - 2 connections");
  EXPECT_EQ(back->iconGiven, ProgramIcon(IDI_TRAY));
  EXPECT_TRUE(back->visible);
  EXPECT_TRUE(shown.IsAdded());
  EXPECT_FALSE(shown.IsHidden());
  EXPECT_TRUE(hidden.IsHidden());

  // A return the icon did not miss (it is there already) changes nothing.
  PostMessageW(shown.m_hWnd, kTrayReAddMessage, 0, 0);
  PumpRounds();
  EXPECT_EQ(area.Icons().size(), 1u);
}

// Made while the desktop has no area (a session that starts before its panel): the icon is
// not there, and comes once the area does.
TEST_F(GuestTrayIcon, AnIconMadeWithoutAreaComesWithTheArea) {
  ScopedNotificationArea area(false);
  CTrayIcon tray;
  main_.tray = &tray;
  EXPECT_FALSE(tray.CreateIcon(&main_, kTrayNotifyMessage, u"PgrGuest", ProgramIcon(IDI_TRAY),
                               kTrayIconId, IDR_TRAY_MENU));
  EXPECT_FALSE(tray.IsAdded());
  EXPECT_FALSE(tray.SetIcon(IDI_TRAY_ACTIVE)) << "never added";
  PollPeriod();
  area.SetPresent(true);
  PollPeriod();
  const auto shown = area.Find(main_.m_hWnd, kTrayIconId);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->tip, u"PgrGuest");
  EXPECT_TRUE(tray.IsAdded());
  EXPECT_FALSE(tray.IsHidden());

  // Hidden before the area came, it stays away.
  CTrayIcon later;
  area.SetPresent(false);
  PollPeriod();
  EXPECT_FALSE(later.CreateIcon(nullptr, kTrayNotifyMessage, u"x", ProgramIcon(IDI_TRAY), 9,
                                IDR_TRAY_MENU));
  later.HideIcon();
  area.SetPresent(true);
  PollPeriod();
  EXPECT_FALSE(area.Find(later.m_hWnd, 9).has_value());
  EXPECT_TRUE(area.Find(main_.m_hWnd, kTrayIconId).has_value());
}

TEST_F(GuestTrayIcon, SetIconShowsTheProgramsIcon) {
  ScopedNotificationArea area;
  CTrayIcon tray;
  CreateAsTheMainFrame(tray);
  EXPECT_TRUE(tray.SetIcon(IDI_TRAY_ACTIVE));
  EXPECT_EQ(area.Find(main_.m_hWnd, kTrayIconId)->iconGiven, ProgramIcon(IDI_TRAY_ACTIVE));
  EXPECT_FALSE(tray.SetIcon(4711u));
  EXPECT_EQ(area.Find(main_.m_hWnd, kTrayIconId)->iconGiven, ProgramIcon(IDI_TRAY_ACTIVE));
  // The two frames are different pictures.
  EXPECT_NE(area.Find(main_.m_hWnd, kTrayIconId)->image,
            pgr::gdi::IconImage(ProgramIcon(IDI_TRAY)));
}

// A right click shows menu 106 at the cursor with "Show/Hide" marked as its default; the
// chosen command reaches the main window, which is brought forward first; an empty message
// follows so that the menu closes properly.
TEST_F(GuestTrayIcon, RightClickShowsTheMenuWithItsDefaultAndTheChoiceReachesTheMainWindow) {
  struct Case {
    const char* name;
    LANGID language;
    UINT choose;
    std::u16string defaultText;
    const char* picture;
  } cases[] = {
      {"English, Exit", 1033, ID_TRAY_EXIT, u"&Show/Hide", "guest_tray_menu_106_en"},
      {"German, Show/Hide", 1031, ID_TRAY_SHOW_HIDE, u"&Anzeigen/Ausblenden",
       "guest_tray_menu_106_de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestLanguageSwitch(c.language, [](LANGID) {});
    ScopedNotificationArea area;
    CTrayIcon tray;
    CreateAsTheMainFrame(tray);
    CWnd other;
    ASSERT_TRUE(other.CreateEx(0, nullptr, u"Other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                               nullptr, nullptr));
    SetActiveWindow(other.m_hWnd);
    MessageRecorder recorder(main_.m_hWnd, {WM_COMMAND, WM_NULL});
    std::vector<std::u16string> texts;
    UINT defaultCommand = 0;
    HWND foregroundAtMenu = nullptr;
    {
      ModalAnswerer answerer;
      answerer.ExpectMenu(IDR_TRAY_MENU, [&](HWND loop) {
        QMenu* menu = pgr::ui::PopupMenuWidget(loop);
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) texts.push_back(action->text().toStdU16String());
        if (menu->defaultAction()) {
          defaultCommand = pgr::ui::MenuActionCommand(menu->defaultAction());
        }
        foregroundAtMenu = GetForegroundWindow();
        menu->adjustSize();
        pgr::test::SaveScreen(menu, c.picture);
        ChooseMenuItem(c.choose)(loop);
      });
      ASSERT_TRUE(area.RightClick(main_.m_hWnd, kTrayIconId));
      PumpRounds();
    }
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], c.defaultText);
    EXPECT_EQ(defaultCommand, ID_TRAY_SHOW_HIDE);
    EXPECT_EQ(foregroundAtMenu, main_.m_hWnd);
    EXPECT_EQ(Commands(recorder), std::vector<WPARAM>{c.choose});
    EXPECT_GE(recorder.Count(WM_NULL), 1);
    other.DestroyWindow();
  }
  GuestLanguageSwitch(1033, [](LANGID) {});
}

// A double click sends the default item's command; the default may name another item by
// position or by command; a separator sends nothing.
TEST_F(GuestTrayIcon, DoubleClickSendsTheDefaultItemsCommand) {
  ScopedNotificationArea area;
  CTrayIcon tray;
  CreateAsTheMainFrame(tray);
  MessageRecorder recorder(main_.m_hWnd, {WM_COMMAND});
  struct Case {
    const char* name;
    UINT item;
    bool byPosition;
    std::vector<WPARAM> sent;
  } cases[] = {
      {"the first item", 0, true, {ID_TRAY_SHOW_HIDE}},
      {"Exit by position", 2, true, {ID_TRAY_EXIT}},
      {"Exit by command", ID_TRAY_EXIT, false, {ID_TRAY_EXIT}},
      {"the separator", 1, true, {}},
      {"past the end", 3, true, {}},
      {"a command the menu lacks", 4711, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tray.SetMenuDefaultItem(c.item, c.byPosition);
    recorder.Clear();
    ASSERT_TRUE(area.DoubleClick(main_.m_hWnd, kTrayIconId));
    PumpRounds();
    EXPECT_EQ(Commands(recorder), c.sent);
  }
}

// Without a notify window the icon's own window hears the clicks; commands still go to
// the main window.
TEST_F(GuestTrayIcon, TheIconsOwnWindowHearsTheClicksWithoutANotifyWindow) {
  ScopedNotificationArea area;
  CTrayIcon tray;
  ASSERT_TRUE(tray.CreateIcon(nullptr, kTrayNotifyMessage, u"PgrGuest", ProgramIcon(IDI_TRAY),
                              kTrayIconId, IDR_TRAY_MENU));
  EXPECT_EQ(tray.NotifyWindow(), tray.m_hWnd);
  MessageRecorder recorder(main_.m_hWnd, {WM_COMMAND});
  ASSERT_TRUE(area.DoubleClick(tray.m_hWnd, kTrayIconId));
  PumpRounds();
  EXPECT_EQ(Commands(recorder), std::vector<WPARAM>{ID_TRAY_SHOW_HIDE});
}

TEST_F(GuestTrayIcon, ABalloonClickSendsItsCommandAndOtherIconsAreIgnored) {
  ScopedNotificationArea area;
  CTrayIcon tray;
  CreateAsTheMainFrame(tray);
  MessageRecorder recorder(main_.m_hWnd, {WM_COMMAND});

  ASSERT_TRUE(tray.ShowBalloon(u"Connected to Host 7", u"PgrGuest", NIIF_INFO, 5000,
                               ID_TRAY_SHOW_HIDE));
  const auto shown = area.Find(main_.m_hWnd, kTrayIconId);
  EXPECT_EQ(shown->balloonText, u"Connected to Host 7");
  EXPECT_EQ(shown->balloonTitle, u"PgrGuest");
  ASSERT_TRUE(area.ClickBalloon(main_.m_hWnd, kTrayIconId));
  PumpRounds();
  EXPECT_EQ(Commands(recorder), std::vector<WPARAM>{ID_TRAY_SHOW_HIDE});

  recorder.Clear();
  tray.ShowBalloon(u"No command", u"PgrGuest", NIIF_INFO, 5000, 0);
  area.ClickBalloon(main_.m_hWnd, kTrayIconId);
  PumpRounds();
  EXPECT_TRUE(Commands(recorder).empty());

  // Another icon's notifications are not this icon's: no menu (an unexpected popup menu
  // would fail the test), no command.
  EXPECT_EQ(tray.OnTrayNotification(kTrayIconId + 1, WM_RBUTTONUP), 0);
  EXPECT_EQ(tray.OnTrayNotification(kTrayIconId + 1, WM_LBUTTONDBLCLK), 0);
  PumpRounds();
  EXPECT_TRUE(Commands(recorder).empty());
}

TEST_F(GuestTrayIcon, AnimationShowsTheFramesInTurnAndBringsTheIconBackAfterwards) {
  ScopedNotificationArea area;
  CTrayIcon tray;
  main_.tray = &tray;
  const HICON before = LoadIconW(nullptr, IDI_APPLICATION);
  ASSERT_TRUE(tray.CreateIcon(&main_, kTrayNotifyMessage, u"PgrGuest", before, kTrayIconId,
                              IDR_TRAY_MENU));
  auto shownIcon = [&] { return area.Find(main_.m_hWnd, kTrayIconId)->iconGiven; };
  EXPECT_FALSE(tray.Animate(500, 0)) << "no frames yet";
  EXPECT_FALSE(tray.SetIconList(IDI_TRAY_ACTIVE, IDI_TRAY)) << "last below first";
  EXPECT_FALSE(tray.SetIconList(IDI_TRAY, IDI_TRAY_ACTIVE + 1)) << "a frame is missing";
  EXPECT_FALSE(tray.Animate(500, 0));
  ASSERT_TRUE(tray.SetIconList(IDI_TRAY, IDI_TRAY_ACTIVE));

  // For two seconds: a frame every 500 ms, in turn, then the icon from before.
  ASSERT_TRUE(tray.Animate(500, 2));
  const HICON frames[] = {ProgramIcon(IDI_TRAY), ProgramIcon(IDI_TRAY_ACTIVE)};
  for (int tick = 0; tick < 4; ++tick) {
    SCOPED_TRACE(tick);
    pgr::sys::AdvanceTickForTest(500);
    PumpRounds();
    EXPECT_EQ(shownIcon(), frames[tick % 2]);
    EXPECT_TRUE(tray.IsAnimating());
  }
  pgr::sys::AdvanceTickForTest(500);
  PumpRounds();
  EXPECT_FALSE(tray.IsAnimating());
  EXPECT_EQ(shownIcon(), before);
  pgr::sys::AdvanceTickForTest(5000);
  PumpRounds();
  EXPECT_EQ(shownIcon(), before) << "the timer is gone";

  // Without a duration it runs until stopped.
  ASSERT_TRUE(tray.Animate(300, 0));
  for (int tick = 0; tick < 25; ++tick) {
    pgr::sys::AdvanceTickForTest(300);
    PumpRounds();
  }
  EXPECT_TRUE(tray.IsAnimating());
  EXPECT_EQ(shownIcon(), frames[0]);  // 25 ticks: the 25th frame is the first again
  tray.StopAnimation();
  EXPECT_EQ(shownIcon(), before);
  pgr::sys::AdvanceTickForTest(900);
  PumpRounds();
  EXPECT_EQ(shownIcon(), before);

  // Hidden while animating, the icon comes back showing the icon from before.
  ASSERT_TRUE(tray.Animate(300, 0));
  pgr::sys::AdvanceTickForTest(600);
  PumpRounds();
  tray.HideIcon();
  tray.StopAnimation();
  tray.ShowIcon();
  EXPECT_EQ(shownIcon(), before);
}

TEST_F(GuestTrayIcon, DestroyingTheIconTakesItOutOfTheArea) {
  ScopedNotificationArea area;
  auto tray = std::make_unique<CTrayIcon>();
  CreateAsTheMainFrame(*tray);
  ASSERT_TRUE(tray->Animate(500, 0) == FALSE);  // no frames: nothing runs
  ASSERT_EQ(area.Icons().size(), 1u);
  main_.tray = nullptr;
  tray.reset();
  EXPECT_TRUE(area.Icons().empty());
  // The area's return finds no window of it.
  area.SetPresent(false);
  PollPeriod();
  area.SetPresent(true);
  PollPeriod();
  EXPECT_TRUE(area.Icons().empty());
}

}  // namespace
