// Menus: the item model, menu resources in two languages, and popup menus run in the modal
// loop and answered by the test as a user.

#include "platform/ui/menu.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QFont>
#include <QMenu>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_menu.h"
#include "platform/ui/menu_qt.h"
#include "platform/ui/message.h"
#include "platform/ui/modal.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/testing/modal_answerer.h"
#include "message_test_window.h"
#include "support/ui_screens.h"

namespace pgr::ui {
namespace {

using pgr::ui::test::TestWindow;
using pgr::ui::testing::ChooseMenuItem;
using pgr::ui::testing::DismissMenu;
using pgr::ui::testing::MessageRecorder;
using pgr::ui::testing::ModalAnswerer;

constexpr UINT kShowHide = 32811;
constexpr UINT kExit = 32812;
constexpr UINT kOptions = 32820;
constexpr UINT kVerbose = 32821;
constexpr UINT kQuiet = 32822;
constexpr UINT kTrayMenu = 106;

constexpr ResMenuItem kModesEn[] = {{kVerbose, u"&Verbose", MF_CHECKED}, {kQuiet, u"&Quiet"}};
constexpr ResMenuItem kTrayEn[] = {
    {kShowHide, u"&Show/Hide\tCtrl+S", MF_DEFAULT},
    {kOptions, u"&Options...", MF_GRAYED},
    {0, u"&Mode", MF_POPUP, kModesEn, std::size(kModesEn)},
    {0, nullptr},
    {kExit, u"E&xit"},
};
constexpr ResMenuItem kBarEn[] = {{0, u"Tray", MF_POPUP, kTrayEn, std::size(kTrayEn)}};

constexpr ResMenuItem kModesDe[] = {{kVerbose, u"&Ausführlich", MF_CHECKED}, {kQuiet, u"&Still"}};
constexpr ResMenuItem kTrayDe[] = {
    {kShowHide, u"&Anzeigen/Ausblenden\tStrg+S", MF_DEFAULT},
    {kOptions, u"&Optionen...", MF_GRAYED},
    {0, u"&Modus", MF_POPUP, kModesDe, std::size(kModesDe)},
    {0, nullptr, MF_SEPARATOR},
    {kExit, u"&Beenden"},
};
constexpr ResMenuItem kBarDe[] = {{0, u"Tray", MF_POPUP, kTrayDe, std::size(kTrayDe)}};

constexpr ResMenu kMenusEn[] = {{kTrayMenu, kBarEn, std::size(kBarEn)}};
constexpr ResMenu kMenusDe[] = {{kTrayMenu, kBarDe, std::size(kBarDe)}};

constexpr ResLanguage kMenuLanguages[] = {
    {1033, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, kMenusEn, std::size(kMenusEn)},
    {1031, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, kMenusDe, std::size(kMenusDe)},
};
constexpr ResModule kMenuModule{"menu-test", kMenuLanguages, std::size(kMenuLanguages)};

HINSTANCE MenuInstance() { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(0x5E10)); }

std::u16string ItemText(HMENU menu, UINT item, UINT flags) {
  WCHAR buffer[128];
  const int n = GetMenuStringW(menu, item, buffer, 128, flags);
  return std::u16string(buffer, static_cast<std::size_t>(n));
}

class UiMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterResourceModule(kMenuModule, MenuInstance());
    ASSERT_NE(owner_.hwnd(), nullptr);
    ShowWindow(owner_.hwnd(), SW_SHOW);
    SetActiveWindow(owner_.hwnd());
    PumpMessages();
  }
  void TearDown() override {
    UnregisterResourceModule(MenuInstance());
    SetThreadUILanguage(0);
    PumpMessages();
  }
  // The tray popup of the resource menu, owned by the bar the test keeps.
  HMENU LoadTrayPopup() {
    bar_ = LoadMenuW(MenuInstance(), MAKEINTRESOURCEW(kTrayMenu));
    return GetSubMenu(bar_, 0);
  }
  ~UiMenu() override {
    if (IsMenu(bar_)) DestroyMenu(bar_);
  }

  TestWindow owner_;
  HMENU bar_ = nullptr;
};

// ---- the model ---------------------------------------------------------------------------

TEST_F(UiMenu, ResourceMenuHasItsItemsInTheThreadLanguage) {
  for (const auto& [language, showHide, mode] :
       {std::tuple{LANGID{1033}, u"&Show/Hide\tCtrl+S", u"&Verbose"},
        std::tuple{LANGID{1031}, u"&Anzeigen/Ausblenden\tStrg+S", u"&Ausführlich"},
        std::tuple{LANGID{1036}, u"&Show/Hide\tCtrl+S", u"&Verbose"}}) {  // no French: English
    SCOPED_TRACE(language);
    SetThreadUILanguage(language);
    const HMENU popup = LoadTrayPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetMenuItemCount(bar_), 1);
    EXPECT_EQ(GetMenuItemID(bar_, 0), static_cast<UINT>(-1));  // a popup
    ASSERT_EQ(GetMenuItemCount(popup), 5);
    EXPECT_EQ(GetMenuItemID(popup, 0), kShowHide);
    EXPECT_EQ(GetMenuItemID(popup, 1), kOptions);
    EXPECT_EQ(GetMenuItemID(popup, 2), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuItemID(popup, 3), 0u);  // separator
    EXPECT_EQ(GetMenuItemID(popup, 4), kExit);
    EXPECT_EQ(GetMenuItemID(popup, 5), static_cast<UINT>(-1));
    EXPECT_EQ(ItemText(popup, kShowHide, MF_BYCOMMAND), showHide);
    const HMENU modes = GetSubMenu(popup, 2);
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(ItemText(modes, 0, MF_BYPOSITION), mode);
    EXPECT_EQ(GetMenuState(popup, kOptions, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(GetMenuState(popup, kVerbose, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    EXPECT_EQ(GetMenuState(popup, 3, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
    EXPECT_EQ(GetMenuState(popup, 2, MF_BYPOSITION) >> 8, 2u);  // a popup's item count
    EXPECT_EQ(GetMenuDefaultItem(popup, FALSE, 0), kShowHide);
    EXPECT_EQ(MenuResourceId(popup), kTrayMenu);
    EXPECT_TRUE(HasResource(MenuInstance(), RT_MENU, kTrayMenu, 1031));
    EXPECT_FALSE(HasResource(MenuInstance(), RT_MENU, kTrayMenu, 1036));
    EXPECT_EQ(MenuResourceId(modes), kTrayMenu);
    ASSERT_TRUE(DestroyMenu(bar_));
    // The bar took its popups with it.
    EXPECT_FALSE(IsMenu(popup));
    EXPECT_FALSE(IsMenu(modes));
  }
}

TEST_F(UiMenu, MissingResourceAndStaleHandlesFailCleanly) {
  SetLastError(0);
  EXPECT_EQ(LoadMenuW(MenuInstance(), MAKEINTRESOURCEW(999)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadMenuW(reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(0x7777)),
                      MAKEINTRESOURCEW(kTrayMenu)),
            nullptr);

  const HMENU menu = CreatePopupMenu();
  ASSERT_TRUE(DestroyMenu(menu));
  SetLastError(0);
  EXPECT_FALSE(IsMenu(menu));
  EXPECT_FALSE(AppendMenuW(menu, MF_STRING, 1, u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  EXPECT_EQ(GetMenuItemCount(menu), -1);
  EXPECT_EQ(CheckMenuItem(menu, 1, MF_CHECKED), static_cast<DWORD>(-1));
  EXPECT_FALSE(DestroyMenu(menu));
  // A new menu in the freed slot gets another handle: the stale one stays stale.
  const HMENU again = CreatePopupMenu();
  EXPECT_NE(again, menu);
  EXPECT_FALSE(IsMenu(menu));
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(again), 0x7FFFFFFFu);
  DestroyMenu(again);
}

TEST_F(UiMenu, StateChangesReturnThePreviousStateAndOneDefaultItem) {
  const HMENU menu = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 10, u"&One"));
  ASSERT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuW(menu, MF_STRING | MF_GRAYED, 20, u"&Two"));
  const HMENU sub = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(sub, MF_STRING, 30, u"&Three"));
  ASSERT_TRUE(AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"&More"));
  EXPECT_EQ(GetSubMenu(menu, 3), sub);
  EXPECT_FALSE(AppendMenuW(menu, MF_BITMAP, 40, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  EXPECT_EQ(CheckMenuItem(menu, 10, MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
  EXPECT_EQ(CheckMenuItem(menu, 10, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
  // By command, submenus are searched too.
  EXPECT_EQ(CheckMenuItem(menu, 30, MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
  EXPECT_EQ(GetMenuState(sub, 30, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(EnableMenuItem(menu, 20, MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
  EXPECT_EQ(EnableMenuItem(menu, 2, MF_BYPOSITION | MF_GRAYED), static_cast<BOOL>(MF_ENABLED));
  EXPECT_EQ(EnableMenuItem(menu, 99, MF_GRAYED), -1);
  EXPECT_EQ(GetLastError(), ERROR_MENU_ITEM_NOT_FOUND);

  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), static_cast<UINT>(-1));
  ASSERT_TRUE(SetMenuDefaultItem(menu, 10, FALSE));
  EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), 0u);
  // By position, and only one default at a time.
  ASSERT_TRUE(SetMenuDefaultItem(menu, 2, TRUE));
  EXPECT_EQ(GetMenuState(menu, 10, MF_BYCOMMAND) & MF_DEFAULT, 0u);
  // Item 2 is greyed: a default that cannot be chosen counts only with GMDI_USEDISABLED.
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), static_cast<UINT>(-1));
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, GMDI_USEDISABLED), 20u);
  EXPECT_FALSE(SetMenuDefaultItem(menu, 1, TRUE));   // a separator
  EXPECT_FALSE(SetMenuDefaultItem(menu, 30, FALSE));  // not this menu's own item
  ASSERT_TRUE(SetMenuDefaultItem(menu, static_cast<UINT>(-1), FALSE));
  EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, GMDI_USEDISABLED), static_cast<UINT>(-1));

  ASSERT_TRUE(InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 5, u"&Zero"));
  EXPECT_EQ(GetMenuItemID(menu, 0), 5u);
  ASSERT_TRUE(InsertMenuW(menu, 20, MF_BYCOMMAND | MF_STRING, 15, u"&Before two"));
  EXPECT_EQ(GetMenuItemID(menu, 3), 15u);
  ASSERT_TRUE(RemoveMenu(menu, 5, MF_BYPOSITION));  // the popup: its submenu stays
  EXPECT_TRUE(IsMenu(sub));
  ASSERT_TRUE(DeleteMenu(menu, 15, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(menu), 4);
  DestroyMenu(menu);
  EXPECT_TRUE(IsMenu(sub));  // removed, so no longer the menu's
  DestroyMenu(sub);
}

// An item edited in its place: by position or by command, a string or a popup, the popup it
// replaced destroyed (unless it is the new one), its place, and no other item changed.
TEST_F(UiMenu, ModifyMenuReplacesAnItemInItsPlace) {
  struct Case {
    const char* name;
    UINT position;
    UINT how;
    bool toPopup;
    bool replacesPopup;
    int place;  // where the new item is; -1: the call fails
  };
  const Case cases[] = {
      {"string by position", 0, MF_BYPOSITION, false, false, 0},
      {"popup over a string by position", 0, MF_BYPOSITION, true, false, 0},
      {"popup over a popup by position", 2, MF_BYPOSITION, true, true, 2},
      {"string over a popup by position", 2, MF_BYPOSITION, false, true, 2},
      {"string by command", 20, MF_BYCOMMAND, false, false, 1},
      {"past the end", 9, MF_BYPOSITION, false, false, -1},
      {"missing command", 99, MF_BYCOMMAND, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HMENU menu = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 10, u"&One"));
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 20, u"&Two"));
    const HMENU old = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(old, MF_STRING, 30, u"&Three"));
    ASSERT_TRUE(AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(old), u"&More"));
    const HMENU fresh = c.toPopup ? CreatePopupMenu() : nullptr;
    if (fresh) {
      ASSERT_TRUE(AppendMenuW(fresh, MF_STRING, 40, u"&Four"));
    }
    const UINT flags = c.how | (c.toPopup ? MF_POPUP : MF_STRING);
    const UINT_PTR what = c.toPopup ? reinterpret_cast<UINT_PTR>(fresh) : 50;
    const BOOL done = ModifyMenuW(menu, c.position, flags, what, u"&New");
    EXPECT_EQ(done != FALSE, c.place >= 0);
    EXPECT_EQ(GetMenuItemCount(menu), 3) << "nothing added or removed";
    if (c.place >= 0) {
      EXPECT_EQ(ItemText(menu, static_cast<UINT>(c.place), MF_BYPOSITION), u"&New");
      if (c.toPopup) {
        EXPECT_EQ(GetSubMenu(menu, c.place), fresh);
      } else {
        EXPECT_EQ(GetMenuItemID(menu, c.place), 50u);
      }
    }
    EXPECT_EQ(IsMenu(old) != FALSE, !c.replacesPopup) << "the replaced popup goes with its item";
    DestroyMenu(menu);
    if (fresh && c.place < 0) DestroyMenu(fresh);
    if (!c.replacesPopup && IsMenu(old)) DestroyMenu(old);
  }
}

// ---- popup menus -------------------------------------------------------------------------

TEST_F(UiMenu, ChosenItemIsReturnedWithReturnCmdAndNothingIsSent) {
  const HMENU popup = LoadTrayPopup();
  MessageRecorder recorder(owner_.hwnd(),
                           {WM_COMMAND, WM_ENTERMENULOOP, WM_INITMENUPOPUP, WM_EXITMENULOOP});
  bool ownerEnabled = false;
  HWND active = nullptr;
  ModalAnswerer answerer;
  answerer.ExpectMenu(kTrayMenu, [&](HWND loop) {
    ownerEnabled = IsWindowEnabled(owner_.hwnd());
    active = GetActiveWindow();
    QMenu* menu = PopupMenuWidget(loop);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    ASSERT_NE(menu->defaultAction(), nullptr);
    EXPECT_EQ(MenuActionCommand(menu->defaultAction()), kShowHide);
    ChooseMenuItem(kExit)(loop);
  });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, 300, 200, 0, owner_.hwnd(),
                           nullptr),
            static_cast<BOOL>(kExit));
  EXPECT_TRUE(ownerEnabled);  // a popup menu leaves its owner usable, as on Windows
  EXPECT_EQ(active, owner_.hwnd());
  PumpMessages();
  EXPECT_EQ(recorder.Count(WM_COMMAND), 0);
  EXPECT_EQ(recorder.Sequence(),
            (std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENUPOPUP, WM_EXITMENULOOP}));
  EXPECT_EQ(recorder.Find(WM_INITMENUPOPUP)->wParam, reinterpret_cast<WPARAM>(popup));
  EXPECT_EQ(ModalLoopDepth(), 0);
}

TEST_F(UiMenu, ChosenItemIsPostedToTheOwnerAsAMenuCommand) {
  const HMENU popup = LoadTrayPopup();
  MessageRecorder recorder(owner_.hwnd(), {WM_COMMAND});
  ModalAnswerer answerer;
  answerer.ExpectMenu(kTrayMenu, ChooseMenuItem(kShowHide));
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RIGHTBUTTON, 300, 200, 0, owner_.hwnd(), nullptr), TRUE);
  // Posted, not sent: it comes once the caller is back in its loop.
  EXPECT_EQ(recorder.Count(WM_COMMAND), 0);
  PumpMessages();
  ASSERT_EQ(recorder.Count(WM_COMMAND), 1);
  EXPECT_EQ(recorder.Find(WM_COMMAND)->wParam, MAKEWPARAM(kShowHide, 0));
  EXPECT_EQ(recorder.Find(WM_COMMAND)->lParam, 0);
}

TEST_F(UiMenu, ItemInASubmenuIsChosenAfterTheOwnerPreparedIt) {
  const HMENU popup = LoadTrayPopup();
  const HMENU modes = GetSubMenu(popup, 2);
  // The owner changes the submenu as it opens, as programs do on WM_INITMENUPOPUP.
  owner_.OnMessage([&](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_INITMENUPOPUP && reinterpret_cast<HMENU>(wParam) == modes) {
      CheckMenuItem(modes, kVerbose, MF_UNCHECKED);
      CheckMenuItem(modes, kQuiet, MF_CHECKED);
    }
    return std::nullopt;
  });
  int verboseSeen = 0;
  bool verboseChecked = true;
  ModalAnswerer answerer;
  answerer.ExpectMenu(kTrayMenu, [&](HWND loop) {
    ChooseMenuItem(kQuiet)(loop);
    // The submenu was filled after the owner's change: "Verbose" (checked in the resource,
    // not clicked) shows unchecked.
    for (QAction* a : PopupMenuWidget(loop)->actions()) {
      if (a->menu() == nullptr) continue;
      for (QAction* item : a->menu()->actions()) {
        if (MenuActionCommand(item) != kVerbose) continue;
        ++verboseSeen;
        verboseChecked = item->isChecked();
      }
    }
  });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 300, 200, 0, owner_.hwnd(), nullptr),
            static_cast<BOOL>(kQuiet));
  EXPECT_EQ(verboseSeen, 1);
  EXPECT_FALSE(verboseChecked);
}

TEST_F(UiMenu, DismissedMenuSendsNoCommand) {
  const HMENU popup = LoadTrayPopup();
  MessageRecorder recorder(owner_.hwnd(), {WM_COMMAND});
  ModalAnswerer answerer;
  answerer.ExpectMenu(kTrayMenu, DismissMenu(), pgr::ui::testing::Times::kAnyNumber);
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 300, 200, 0, owner_.hwnd(), nullptr), 0);
  EXPECT_EQ(TrackPopupMenu(popup, 0, 300, 200, 0, owner_.hwnd(), nullptr), TRUE);
  PumpMessages();
  EXPECT_EQ(recorder.Count(WM_COMMAND), 0);
  EXPECT_EQ(answerer.TimesAnswered(ModalKind::kMenu, kTrayMenu), 2);
}

TEST_F(UiMenu, GreyedOrMissingItemFailsTheTestAndDismisses) {
  const HMENU popup = LoadTrayPopup();
  for (const UINT command : {kOptions, 4711u}) {
    ModalAnswerer answerer;
    answerer.ExpectMenu(kTrayMenu, ChooseMenuItem(command));
    BOOL result = -1;
    EXPECT_NONFATAL_FAILURE(
        result = TrackPopupMenu(popup, TPM_RETURNCMD, 300, 200, 0, owner_.hwnd(), nullptr),
        command == kOptions ? "greyed item for command 32820" : "no item for command 4711");
    EXPECT_EQ(result, 0);
  }
}

TEST_F(UiMenu, UnansweredMenuFailsTheTestInsteadOfWaiting) {
  ASSERT_TRUE(pgr::ui::testing::UnansweredModalsFail());
  const HMENU popup = LoadTrayPopup();
  BOOL result = -1;
  EXPECT_NONFATAL_FAILURE(
      result = TrackPopupMenu(popup, TPM_RETURNCMD, 300, 200, 0, owner_.hwnd(), nullptr),
      "popup menu, menu id 106, items &Show/Hide");
  EXPECT_EQ(result, 0);  // dismissed, not command IDCANCEL
  const HMENU built = CreatePopupMenu();
  AppendMenuW(built, MF_STRING, 7, u"&Seven");
  {
    ModalAnswerer answerer;
    EXPECT_NONFATAL_FAILURE(
        result = TrackPopupMenu(built, TPM_RETURNCMD, 10, 10, 0, owner_.hwnd(), nullptr),
        "unexpected modal: popup menu, menu id 0, items &Seven");
  }
  EXPECT_EQ(result, 0);
  DestroyMenu(built);
}

TEST_F(UiMenu, BadCallsFailWithoutShowingAnything) {
  const HMENU popup = LoadTrayPopup();
  SetLastError(0);
  EXPECT_FALSE(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  const HMENU gone = CreatePopupMenu();
  DestroyMenu(gone);
  EXPECT_FALSE(TrackPopupMenu(gone, TPM_RETURNCMD, 0, 0, 0, owner_.hwnd(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  // One popup menu at a time.
  ModalAnswerer answerer;
  BOOL inner = -1;
  DWORD innerError = 0;
  answerer.ExpectMenu(kTrayMenu, [&](HWND loop) {
    inner = TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, owner_.hwnd(), nullptr);
    innerError = GetLastError();
    DismissMenu()(loop);
  });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 300, 200, 0, owner_.hwnd(), nullptr), 0);
  EXPECT_EQ(inner, FALSE);
  EXPECT_EQ(innerError, ERROR_POPUP_ALREADY_ACTIVE);
}

TEST_F(UiMenu, OwnerDestroyedWhileTheMenuRunsEndsIt) {
  const HMENU popup = LoadTrayPopup();
  TestWindow owner;
  const HWND hwnd = owner.hwnd();
  ModalAnswerer answerer;
  answerer.ExpectMenu(kTrayMenu, [&](HWND loop) {
    PostMessageW(hwnd, WM_CLOSE, 0, 0);  // the owner closes by itself
    (void)loop;
  });
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 300, 200, 0, hwnd, nullptr), 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(ModalLoopDepth(), 0);
}

TEST_F(UiMenu, CMenuLoadsMarksTheDefaultAndTracks) {
  CMenu menu;
  ASSERT_FALSE(menu.LoadMenu(kTrayMenu));  // the resource module has no menus
  const HINSTANCE previous = AfxGetResourceHandle();
  AfxSetResourceHandle(MenuInstance());
  ASSERT_TRUE(menu.LoadMenu(kTrayMenu));
  AfxSetResourceHandle(previous);
  EXPECT_FALSE(menu.LoadMenu(kTrayMenu));  // holds one already
  CMenu* popup = menu.GetSubMenu(0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup, menu.GetSubMenu(0));
  ASSERT_TRUE(popup->SetDefaultItem(4, TRUE));  // "Exit" by position
  EXPECT_EQ(popup->GetDefaultItem(0, FALSE), kExit);
  CString text;
  EXPECT_EQ(popup->GetMenuString(kExit, text, MF_BYCOMMAND), 5);
  EXPECT_TRUE(text == u"E&xit");

  CWnd owner;
  owner.Attach(owner_.hwnd());
  ModalAnswerer answerer;
  answerer.ExpectMenu(kTrayMenu, [](HWND loop) {
    QMenu* shown = PopupMenuWidget(loop);
    ASSERT_NE(shown->defaultAction(), nullptr);
    EXPECT_EQ(MenuActionCommand(shown->defaultAction()), kExit);
    ChooseMenuItem(kExit)(loop);
  });
  EXPECT_EQ(popup->TrackPopupMenu(TPM_RETURNCMD, 300, 200, &owner), static_cast<BOOL>(kExit));
  owner.Detach();

  const HMENU handle = menu.Detach();
  EXPECT_TRUE(IsMenu(handle));  // detached: the object no longer destroys it
  {
    CMenu again;
    ASSERT_TRUE(again.Attach(handle));
  }
  EXPECT_FALSE(IsMenu(handle));  // attached objects destroy their menu
}

// Pictures of the Guest-style tray menu in English and German.
TEST_F(UiMenu, PicturesOfThePopupMenu) {
  for (const auto& [language, name] :
       {std::pair{LANGID{1033}, "ui_popup_menu_en"}, std::pair{LANGID{1031}, "ui_popup_menu_de"}}) {
    SetThreadUILanguage(language);
    const HMENU popup = LoadTrayPopup();
    std::filesystem::path saved;
    ModalAnswerer answerer;
    answerer.ExpectMenu(kTrayMenu, [&, name = name](HWND loop) {
      saved = pgr::test::SaveScreen(PopupMenuWidget(loop), name);
      DismissMenu()(loop);
    });
    TrackPopupMenu(popup, TPM_RETURNCMD, 300, 200, 0, owner_.hwnd(), nullptr);
    EXPECT_FALSE(saved.empty());
    DestroyMenu(bar_);
  }
}

}  // namespace
}  // namespace pgr::ui
