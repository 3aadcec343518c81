#pragma once
// A main frame set up as the navigation bar's set-up leaves it, for the tests of its
// commands and trees: tab views of given kinds with their device bars (children of the
// frame, so that the bars' messages reach it), an active view, the Remote Control tab's
// phonebook section over a folder of the test's own and the Inventory tab's inventory
// section over another.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_string.h"
#include "platform/sys/codepage.h"
#include "platform/ui/afx_view.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/tests/dialog_helpers.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/tests/bare_main_frame.h"
#include "support/test_env.h"

// Reaches the frame's tab views and folders as its own set-up does.
struct MainFrameTestPeer {
  static TNavigationBarTabView* AddTab(CMainFrame& frame, UINT key, int kind) {
    auto tab = std::make_unique<TNavigationBarTabView>();
    tab->key = key;
    tab->kind = kind;
    TNavigationBarTabView* made = tab.get();
    frame.m_tabViews.push_back(std::move(tab));
    if (kind == kTabKindRemoteControl) frame.m_remoteControlTab = made;
    if (kind == kTabKindInventory) frame.m_inventoryTab = made;
    if (kind == kTabKindConfiguration) frame.m_configurationTab = made;
    EXPECT_TRUE(made->deviceBar.Create(CRect(0, 0, 240, 400), &frame, key));
    made->deviceBar.SetHelper(&frame);
    return made;
  }
  static void Activate(CMainFrame& frame, TNavigationBarTabView* tab, int kind) {
    frame.m_activeTabView = tab;
    frame.m_activeTabKind = kind;
  }
  static void SetActivePane(CMainFrame& frame, CWnd* pane) { frame.m_activePane = pane; }
  static void SetPhonebookFolder(CMainFrame& frame, const std::u16string& folder) {
    frame.m_phonebookFolder = KxString(folder.c_str());
  }
  static void SetInventoryFolder(CMainFrame& frame, const std::u16string& folder) {
    frame.m_inventoryFolder = KxString(folder.c_str());
  }
};

namespace main_frame_test {

namespace fs = std::filesystem;

inline std::u16string U16(const fs::path& path) {
  return pgr::sys::Utf8ToUtf16String(path.string());
}
inline std::u16string U16(const KxString& text) {
  return text.IsEmpty() ? std::u16string() : std::u16string(text.GetWide());
}

inline constexpr UINT kRemoteKey = 0x5101;
inline constexpr UINT kInventoryKey = 0x5102;
inline constexpr UINT kConfigurationKey = 0x5103;

// A frame with its window and an active view; tabs are added by the tests.
class MainFrameTest : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    guest_test::DestroyAllTopLevel();
    root_ = pgr::test::TestHome() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The frame's own window without the engine control: these tests drive its commands.
    CMainFrame::SetControlOptionalForTesting(true);
    frame_ = std::make_unique<guest_test::BareMainFrame>();
    ASSERT_TRUE(frame_->Create(nullptr, u"Guest", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               CRect(40, 40, 640, 520), nullptr, 0));
    view_ = frame_->CreateView(RUNTIME_CLASS(CBaseView), AFX_IDW_PANE_FIRST);
    ASSERT_NE(view_, nullptr);
    frame_->SetActiveView(view_);
  }
  void TearDown() override {
    if (frame_) {
      frame_->DestroyWindow();
      frame_.reset();
    }
    guest_test::DestroyAllTopLevel();
    CMainFrame::SetControlOptionalForTesting(false);
    fs::remove_all(root_);
    GuestResourcesTest::TearDown();
  }

  // The Remote Control tab with its phonebook section over root_/Phonebook, its root item
  // and record, a view for the phonebook pane and a stand-in pane pointer.
  TNavigationBarTabView* AddRemoteControlTab() {
    TNavigationBarTabView* tab = MainFrameTestPeer::AddTab(*frame_, kRemoteKey, kTabKindRemoteControl);
    phonebook_ = root_ / "Phonebook";
    fs::create_directories(phonebook_);
    MainFrameTestPeer::SetPhonebookFolder(*frame_, U16(phonebook_) + u"/");
    tab->phonebookSection = tab->deviceBar.AddSection(20377, kDeviceBarFirstTreeId, 0, 16, 16,
                                                      ILC_COLOR32 | ILC_MASK, 0, TRUE, -3, FALSE);
    phonebookView_ = frame_->CreateView(RUNTIME_CLASS(CBaseView), AFX_IDW_PANE_FIRST + 5);
    tab->views.push_back(phonebookView_);
    tab->phonebookViewIndex = 0;
    tab->phonebookPane = reinterpret_cast<CDlgActionPhoneBook*>(&paneToken_);
    auto* rootRecord = new CInventoryTreeItem;
    rootRecord->name = KxString(u"Phonebook");
    rootRecord->isRoot = 1;
    tab->phonebookRoot = rootRecord;
    tab->phonebookRootItem = tab->deviceBar.AddView(tab->phonebookSection, 0, u"Phonebook", 4, 4, nullptr,
                                                    phonebookView_, reinterpret_cast<DWORD_PTR>(rootRecord),
                                                    FALSE, FALSE, TRUE);
    rootRecord->item = tab->phonebookRootItem;
    frame_->Panes().showPhonebookFolder = [this](CDlgActionPhoneBook*, const KxString& folder, const WCHAR*,
                                                 BOOL) { listed_.push_back(U16(folder)); };
    frame_->Panes().addPhonebookEntry = [this](CDlgActionPhoneBook*, const KxString& file) {
      added_.push_back(U16(file));
    };
    return tab;
  }

  fs::path root_;
  fs::path phonebook_;
  std::unique_ptr<CMainFrame> frame_;
  CView* view_ = nullptr;
  CView* phonebookView_ = nullptr;
  int paneToken_ = 0;
  std::vector<std::u16string> listed_;
  std::vector<std::u16string> added_;
};

}  // namespace main_frame_test
