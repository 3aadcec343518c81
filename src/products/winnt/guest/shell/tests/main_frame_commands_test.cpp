// The main frame's commands: which are enabled for which tab, saving the configuration
// as a file and through the settings pages' commit, the wizard's hand-over files, the
// Disconnect menu and the timer's deadlines.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_outlookbar.h"
#include "platform/ui/afx_ribbon.h"
#include "platform/ui/afx_ribbon_customize.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/testing/message_recorder.h"
#include "products/winnt/guest/framework/tests/test_config_document.h"
#include "products/winnt/guest/shell/tests/main_frame_commands_fixture.h"

namespace {

using main_frame_test::MainFrameTest;
using main_frame_test::U16;
using pgr::ui::testing::ClickResult;
using pgr::ui::testing::ModalAnswerer;
namespace fs = std::filesystem;

// SaveConfigurationAs and CommitConfiguration both raise this one message when the file cannot be
// written, so the tests of both wait for the same id.
constexpr UINT kSaveFailed = 20045;
// The wizard runner returns this like a dialog result. It makes RunConfigWizard apply the edited
// copy and save it; IDCANCEL is the other answer tried.
constexpr UINT kWizardFinish = 12325;

// ---- the command table ------------------------------------------------------------------

TEST(MainFrameCommands, EnablingFollowsTheActiveTab) {
  using State = CMainFrame::CommandState;
  // State is filled by position: tab kind, modified, titled, phonebook pane active, connections
  // open. So {1, false, false, true} is the Remote Control tab with its phonebook pane active. The
  // bools convert silently, so reordering CommandState's fields would still compile and change
  // what these rows test.
  struct Case {
    const char* what;
    State state;
    UINT id;
    bool enabled;
  } cases[] = {
      // With no tab active the configuration commands are off.
      {"no tab: Save as", State{}, 32841, false},
      {"no tab: Import phonebook", State{}, 32846, false},
      {"no tab: Export phonebook", State{}, 32847, false},
      {"no tab: View recordings", State{}, 32845, false},
      {"no tab: Wizard", State{}, 32843, false},
      {"no tab: Import", State{}, 32838, false},
      {"Open File never", State{kTabKindRemoteControl}, 32839, false},
      {"Save file: kind 3, modified, titled", State{3, true, true}, 32840, true},
      {"Save file: kind 3 unmodified", State{3, false, true}, 32840, false},
      {"Save file: kind 3 untitled", State{3, true, false}, 32840, false},
      {"Save file: kind 1", State{1, true, true}, 32840, false},
      {"Save as: Remote Control", State{1}, 32841, true},
      {"Save as: kind 2", State{2}, 32841, true},
      {"Save as: kind 3", State{3}, 32841, true},
      {"Save as: Inventory", State{4}, 32841, false},
      {"Save as: Configuration", State{5}, 32841, true},
      {"Wizard: Inventory", State{4}, 32843, true},
      {"Wizard: Configuration", State{5}, 32843, true},
      {"Recordings: Inventory", State{4}, 32845, true},
      {"Recordings: Configuration", State{5}, 32845, false},
      {"Import: Remote Control", State{1}, 32838, true},
      {"Import: kind 3", State{3}, 32838, false},
      {"Import: Configuration", State{5}, 32838, true},
      {"Import phonebook: Remote Control", State{1}, 32846, true},
      {"Import phonebook: Configuration", State{5}, 32846, false},
      {"Export phonebook: another pane", State{1}, 32847, false},
      {"Export phonebook: phonebook pane", State{1, false, false, true}, 32847, true},
      {"Export phonebook: pane but Inventory", State{4, false, false, true}, 32847, false},
      {"Disconnect: none open", State{1}, 30702, false},
      {"Disconnect: open", State{0, false, false, false, true}, 30702, true},
      {"Disconnect All: open", State{0, false, false, false, true}, 30701, true},
      {"a connection's item", State{0, false, false, false, true}, 30019, true},
      {"a later connection's item", State{0, false, false, false, true}, 36004, true},
      {"a connection's item, none open", State{}, 30003, false},
      {"32875 never", State{1}, 32875, false},
      {"tree menu items always", State{}, 32870, true},
      {"phonebook menu items always", State{}, 30122, true},
      {"caption bar always", State{}, 57, true},
  };
  // Each row uses EXPECT, so one wrong row does not hide those after it, and c.what names the row
  // in the failure text.
  for (const Case& c : cases) {
    EXPECT_EQ(CMainFrame::IsCommandEnabled(c.id, c.state), c.enabled) << c.what;
  }
}

// An empty subclass gives these tests a suite name of their own. GoogleTest does not let TEST and
// TEST_F share one suite name, so the tests without a window stay in MainFrameCommands.
class MainFrameCommandsTest : public MainFrameTest {};

// One frame is taken through successive states, and the checks depend on that order: each command
// is seen off before the single change that turns it on.
TEST_F(MainFrameCommandsTest, TheUpdateHandlerReadsTheFramesState) {
  TNavigationBarTabView* remote = AddRemoteControlTab();
  // A new CCmdUIState is made for every query because the handler leaves its answer in the object;
  // reusing one could show the result of an earlier call.
  const auto enabled = [&](UINT id) {
    CCmdUIState state(id);
    frame_->OnUpdateFrameCommand(&state);
    return state.m_bEnabled != FALSE;
  };
  EXPECT_FALSE(enabled(32841)) << "no tab is active at start";
  MainFrameTestPeer::Activate(*frame_, remote, kTabKindRemoteControl);
  EXPECT_TRUE(enabled(32841));
  EXPECT_FALSE(enabled(32847));
  // The tab has been active since the step above, yet 32847 was still off. Only the change of
  // active pane separates the two checks.
  MainFrameTestPeer::SetActivePane(*frame_, phonebookView_);
  EXPECT_TRUE(enabled(32847)) << "the phonebook pane is the active pane";
  EXPECT_FALSE(enabled(30702));
  // A default record with no control is enough, since Disconnect depends here on the list having
  // an entry and not on what the entry holds.
  frame_->Connections().push_back(std::make_unique<TGuestConnectionListItem>());
  EXPECT_TRUE(enabled(30702));
}

// ---- tabs and views --------------------------------------------------------------------------

TEST_F(MainFrameCommandsTest, ActivatingATabShowsItsViewAndSetsTheCommandsKind) {
  // This pointer stays valid when the second tab is added below: the frame keeps its tabs as
  // unique_ptr, so growth of the vector moves the owners and not the tab views.
  TNavigationBarTabView* remote = AddRemoteControlTab();
  TNavigationBarTabView* inventory =
      MainFrameTestPeer::AddTab(*frame_, main_frame_test::kInventoryKey, kTabKindInventory);
  // The pane id differs from those of the fixture's other views (the first id and the first plus
  // 5). The check further down that this view has AFX_IDW_PANE_FIRST therefore shows that
  // activation renumbered it.
  CView* inventoryView = frame_->CreateView(RUNTIME_CLASS(CBaseView), AFX_IDW_PANE_FIRST + 6);
  inventory->views.push_back(inventoryView);
  inventory->inventorySection = inventory->deviceBar.AddSection(20377, kDeviceBarFirstTreeId, 0, 16, 16,
                                                                ILC_COLOR32 | ILC_MASK, 0, TRUE, -3, FALSE);
  inventory->deviceBar.AddView(inventory->inventorySection, 0, u"All", 23, 23, nullptr, inventoryView, 0, FALSE,
                               FALSE, FALSE);
  // Set beforehand so that activation can be seen to clear it.
  inventory->refreshPending = 1;

  // The navigation bar's pages carry the tab views' keys.
  ASSERT_TRUE(frame_->NavigationBar().Create(u"Shortcuts", frame_.get(), CRect(0, 0, 200, 400), 53,
                                             WS_CHILD | WS_VISIBLE | CBRS_LEFT, AFX_CBRS_RESIZE));
  CMFCOutlookBarTabCtrl* tabs = frame_->NavigationBar().GetUnderlyingWindow();
  ASSERT_NE(tabs, nullptr);
  // Each page's control id is its tab view's key, which is how a key leads to a position in the
  // tab control. The remote page is added first, so key 0x5102 is found at index 1, and the
  // unknown key 0x7777 gives -1.
  CWnd pages[2];
  const UINT keys[] = {remote->key, inventory->key};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pages[i].Create(nullptr, nullptr, WS_CHILD, CRect(), &frame_->NavigationBar(), keys[i]));
    tabs->AddControl(&pages[i], u"page", i, FALSE, AFX_CBRS_RESIZE);
  }
  EXPECT_EQ(frame_->FindTabIndex(inventory->key), 1);
  EXPECT_EQ(frame_->FindTabIndex(0x7777), -1);
  EXPECT_EQ(frame_->FindTabView(remote->key), remote);
  EXPECT_EQ(frame_->FindTabView(0x7777), nullptr);

  // One call has to move everything together: the selected page, the active kind and tab view, the
  // pending refresh, the frame's active view and the tab's current view. The checks below take
  // these in turn.
  frame_->ActivateTabView(inventory);
  EXPECT_EQ(tabs->GetActiveTab(), 1);
  EXPECT_EQ(frame_->GetActiveTabKind(), kTabKindInventory);
  EXPECT_EQ(frame_->GetActiveTabView(), inventory);
  EXPECT_EQ(inventory->refreshPending, 0);
  EXPECT_EQ(frame_->GetActiveView(), inventoryView) << "the first item's view is shown";
  EXPECT_EQ(inventory->currentView, inventoryView);
  EXPECT_EQ(inventoryView->GetDlgCtrlID(), AFX_IDW_PANE_FIRST) << "it takes the frame's first pane id";
  EXPECT_EQ(frame_->GetActiveActionPane(), nullptr) << "no pane belongs to that view";

  // The phonebook view brings the phonebook pane; its folder is listed.
  frame_->OnDeviceBarSelect(remote->key, reinterpret_cast<LPARAM>(phonebookView_));
  // The selection message carries the tab's key and the view itself as the LPARAM. The inventory
  // tab was active until now, so both checks need the frame to switch by that message alone.
  EXPECT_EQ(frame_->GetActiveView(), phonebookView_);
  EXPECT_EQ(frame_->GetActiveActionPane(), phonebookView_);
  remote->deviceBar.SelectItem(remote->phonebookSection, remote->phonebookRootItem);
  // Whatever the steps above caused to be listed is dropped, so the entry checked below can come
  // only from activating the tab.
  listed_.clear();
  frame_->ActivateTabView(remote);
  EXPECT_EQ(frame_->GetActiveTabKind(), kTabKindRemoteControl);
  ASSERT_FALSE(listed_.empty());
  // The fixture sets the folder with a trailing slash and the listing must keep it. Only the last
  // entry is compared, so listing the folder more than once is allowed.
  EXPECT_EQ(listed_.back(), U16(phonebook_) + u"/");
}

// ---- configuration files and the commit -----------------------------------------------------

// Counts what the device bar hands its views.
class StoringView : public CBaseView {
 public:
  // The host is written only into a TestConfigDocument. For another document type the cast gives
  // null and the call is merely counted.
  void StoreToConfig(KxXmlConfig* document) override {
    ++stores;
    if (auto* test = dynamic_cast<guest_test::TestConfigDocument*>(document)) test->SetHost(host);
  }
  void LoadFromConfig(KxXmlConfig*) override { ++loads; }
  void OnConfigCommitted(KxXmlConfig*) override { ++commits; }
  int stores = 0;
  int loads = 0;
  int commits = 0;
  // Not owned. The tests point it at string literals, which outlive the view; a temporary string's
  // c_str() would not.
  const char16_t* host = u"stored.example";
};

// The same tab is saved twice, first to a path that cannot be written and then to a good one, so
// the modified flag is seen to survive the failure and to be cleared by the success.
TEST_F(MainFrameCommandsTest, SaveAsToAReadOnlyPlaceKeepsTheTabModified) {
  TNavigationBarTabView* remote = AddRemoteControlTab();
  frame_->SetConfig(std::make_unique<guest_test::TestConfigDocument>(), "");
  remote->modified = 1;
  // Answers must be queued before the save is called, because its dialogs are modal and the call
  // does not return until they are closed. The first save needs two: the file dialog, then the
  // failure message.
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, [](HWND files) {
    // The process file system takes no new file, not even from root.
    SetDlgItemTextW(files, kFileDlgName, u"/proc/guest-settings.xml");
    guest_test::Click(files, IDOK);
  });
  answerer.ExpectMessageBox(kSaveFailed, MB_OK | MB_ICONEXCLAMATION, ClickResult(IDOK));
  EXPECT_FALSE(frame_->SaveConfigurationAs(remote));
  EXPECT_EQ(remote->modified, 1);

  const fs::path target = root_ / "saved.xml";
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND files) {
    SetDlgItemTextW(files, kFileDlgName, U16(target).c_str());
    guest_test::Click(files, IDOK);
  });
  EXPECT_TRUE(frame_->SaveConfigurationAs(remote));
  EXPECT_EQ(remote->modified, 0);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(frame_->SaveConfigurationAs(nullptr)) << "no tab view, no dialog";
}

// With a null tab the commit covers the whole frame: the views in the device bars store into the
// document, the document is written to its path, and the modified flags of both tabs are cleared.
TEST_F(MainFrameCommandsTest, TheSettingsPagesCommitStoresTheTabsSavesAndApplies) {
  TNavigationBarTabView* remote = AddRemoteControlTab();
  TNavigationBarTabView* config =
      MainFrameTestPeer::AddTab(*frame_, main_frame_test::kConfigurationKey, kTabKindConfiguration);
  config->deviceBar.AddSection(20376, kDeviceBarFirstTreeId, 0, 16, 16, ILC_COLOR32 | ILC_MASK, 0, FALSE, 2,
                               FALSE);
  StoringView page;
  ASSERT_TRUE(page.Create(nullptr, nullptr, 0, CRect(0, 0, 10, 10), frame_.get(), AFX_IDW_PANE_FIRST + 9));
  // Adding the page to the device bar, in the section at index 0 made just above, is what lets the
  // commit reach it; creating its window alone would not put it among the bar's views.
  config->deviceBar.AddView(0, 0, u"Page", 1, 1, nullptr, &page, 0, FALSE, FALSE, FALSE);
  remote->modified = 1;
  config->modified = 1;
  const fs::path path = root_ / "guest.xml";
  auto document = std::make_unique<guest_test::TestConfigDocument>();
  // The frame takes ownership of the document in SetConfig, so a plain pointer is kept for looking
  // at it afterwards. It may be used only while the frame still holds that document.
  guest_test::TestConfigDocument* held = document.get();
  frame_->SetConfig(std::move(document), path.string());

  EXPECT_TRUE(frame_->CommitConfiguration(nullptr, 0, 0));
  EXPECT_EQ(page.stores, 1);
  // The text is looked for in the file on disk, which proves the whole path from view to document
  // to file.
  EXPECT_NE(guest_test::ReadAll(path).find("stored.example"), std::string::npos);
  EXPECT_EQ(remote->modified, 0);
  EXPECT_EQ(config->modified, 0);

  // A refused save leaves the document as it was before the views stored into it.
  const fs::path refused = "/proc/guest-commit.xml";
  frame_->SetConfig(nullptr, "");
  auto second = std::make_unique<guest_test::TestConfigDocument>();
  held = second.get();
  held->SetHost(u"before.example");
  frame_->SetConfig(std::move(second), refused.string());
  // The view now stores a host different from the document's own, so a rollback can be told from a
  // store that never happened: before.example is overwritten with failed.example, the save fails,
  // and before.example must be back.
  page.host = u"failed.example";
  config->modified = 1;
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(kSaveFailed, ClickResult(IDOK));
  EXPECT_FALSE(frame_->CommitConfiguration(nullptr, 0, 0));
  EXPECT_EQ(held->Host(), u"before.example");
  EXPECT_EQ(config->modified, 1);
}

// A commit for a device tab stays in memory: it returns TRUE and sets the modified flag without
// creating the file, unlike the null-tab commit in the test above.
TEST_F(MainFrameCommandsTest, ADeviceTabsCommitOnlyMarksItModified) {
  TNavigationBarTabView* device = MainFrameTestPeer::AddTab(*frame_, 0x5104, kTabKindDeviceConfig3);
  const fs::path path = root_ / "guest.xml";
  frame_->SetConfig(std::make_unique<guest_test::TestConfigDocument>(), path.string());
  MainFrameTestPeer::Activate(*frame_, device, kTabKindDeviceConfig3);
  EXPECT_TRUE(frame_->CommitConfiguration(device));
  EXPECT_EQ(device->modified, 1);
  EXPECT_FALSE(fs::exists(path)) << "kept in the document until saved as a file";
  // The same tab is passed again, but the frame no longer has it active. The flag is reset first,
  // so a refused commit that still marked the tab would be noticed.
  MainFrameTestPeer::Activate(*frame_, nullptr, kTabKindRemoteControl);
  device->modified = 0;
  EXPECT_FALSE(frame_->CommitConfiguration(device));
  EXPECT_EQ(device->modified, 0);
}

// ---- the wizard's hand-over file ------------------------------------------------------------

std::vector<fs::path> HandOverFiles(const fs::path& under) {
  std::vector<fs::path> found;
  std::error_code error;
  // Errors go into the error code and are not thrown, and a folder that does not exist gives the
  // end iterator at once, hence an empty list.
  for (auto it = fs::recursive_directory_iterator(under, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    // rfind with position 0 can match only at the start, so this is a prefix test: PgrHost12 is
    // found and MyPgrHost is not. The entry's type is not looked at, so folders with such names
    // are listed too.
    if (name.rfind("PgrHost", 0) == 0 || name.rfind("pgrguest-", 0) == 0) found.push_back(it->path());
  }
  return found;
}

TEST_F(MainFrameCommandsTest, TheHandOverFileIsTheUsersAloneAndNotInTheSharedFolder) {
  KxXmlConfigKovraGuest document;
  ASSERT_EQ(document.CreateDefault(), 0u);
  document.SetSkinProxyAuthPassword(KxString("hand-over-secret", true));
  CString path;
  ASSERT_TRUE(frame_->WriteTempConfiguration(&document, path));
  const fs::path file(path.ToUtf8());
  // The real permissions are read from the file system. The mask 0777 drops the file type bits,
  // leaving 0600 (read and write for the owner alone) for the file and 0700 for its folder.
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_NE(file.parent_path(), fs::temp_directory_path()) << "not beside everyone's files";
  EXPECT_EQ(guest_test::ReadAll(file).find("hand-over-secret"), std::string::npos);
  // WriteTempConfiguration leaves the file in place for its caller, and no wizard run follows here
  // to remove it, so the test deletes the folder itself.
  fs::remove_all(file.parent_path());
}

TEST_F(MainFrameCommandsTest, TheWizardLeavesNoTemporaryFileWhetherFinishedOrCancelled) {
  TNavigationBarTabView* remote = AddRemoteControlTab();
  // The wizard's caption is expected to end with this title, although the test never makes the tab
  // active.
  remote->title = KxString(u"Remote Control");
  const fs::path path = root_ / "guest.xml";
  auto document = std::make_unique<KxXmlConfigKovraGuest>();
  ASSERT_EQ(document->CreateDefault(), 0u);
  frame_->SetConfig(std::move(document), path.string());
  // A shared folder of this test's own: other tests' frames run beside it.
  const fs::path temp = root_ / "shared-tmp";
  fs::create_directories(temp);
  const char* oldTmp = getenv("TMPDIR");
  // The value is copied before setenv runs, because setenv may invalidate the pointer that getenv
  // returned. From here on oldTmp serves only as a flag for whether the variable existed.
  const std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", temp.c_str(), 1);
  // Restoring in a destructor also covers the early return of a failed ASSERT. A variable that was
  // unset is unset again, while one that was set but empty is put back as empty; the pointer is
  // tested for null and never read through.
  struct RestoreTmp {
    const char* had;
    std::string value;
    ~RestoreTmp() { had ? setenv("TMPDIR", value.c_str(), 1) : unsetenv("TMPDIR"); }
  } restoreTmp{oldTmp, savedTmp};
  const std::vector<fs::path> before = HandOverFiles(temp);
  ASSERT_TRUE(before.empty());

  std::vector<CString> captions;
  std::vector<BOOL> flags;
  for (const INT_PTR answer : {static_cast<INT_PTR>(IDCANCEL), static_cast<INT_PTR>(kWizardFinish)}) {
    // The runner is set anew in each round because it captures the loop's answer by reference and
    // must not be called after its round has ended.
    frame_->SetConfigWizardRunner([&](KxXmlConfig* copy, BOOL flag, const CString& caption) {
      captions.push_back(caption);
      flags.push_back(flag);
      auto* guest = dynamic_cast<KxXmlConfigKovraGuest*>(copy);
      // EXPECT is used because a failing ASSERT returns without a value, which does not compile in
      // a lambda that returns INT_PTR. The null check below keeps a wrong type from being
      // dereferenced.
      EXPECT_NE(guest, nullptr);
      EXPECT_NE(copy, frame_->GetConfig()) << "the wizard edits a copy";
      if (guest) guest->SetHideWhenMinimized(1);
      return answer;
    });
    frame_->RunConfigWizard();
    EXPECT_EQ(HandOverFiles(temp), before);
    // The private folder's path is empty until the frame has one, so it is searched only when
    // there is something to search.
    if (!frame_->PrivateTempFolder().empty()) {
      EXPECT_TRUE(HandOverFiles(frame_->PrivateTempFolder()).empty());
    }
  }
  // An ASSERT, since the lines below index the vectors and would read past the end if the runner
  // had not been called.
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0], CString(u"Configuration Wizard - Remote Control"));
  EXPECT_EQ(flags[0], TRUE);
  EXPECT_TRUE(frame_->GetGuestConfig()->GetHideWhenMinimized()) << "Finish applies the copy";
  KxXmlConfigKovraGuest saved;
  ASSERT_EQ(KxGuestConfigLoad(saved, path.string().c_str(), nullptr), 0u);
  EXPECT_TRUE(saved.GetHideWhenMinimized()) << "and saves it";
}

TEST_F(MainFrameCommandsTest, TheWizardCancelledChangesNothing) {
  AddRemoteControlTab();
  auto document = std::make_unique<KxXmlConfigKovraGuest>();
  ASSERT_EQ(document->CreateDefault(), 0u);
  document->SetHideWhenMinimized(0);
  frame_->SetConfig(std::move(document), (root_ / "guest.xml").string());
  ModalAnswerer answerer;
  // No runner is set in this test, so RunConfigWizard opens the real dialog and the answerer has
  // to close it.
  answerer.ExpectDialog(904, ModalAnswerer::EndWith(IDCANCEL));
  frame_->RunConfigWizard();
  // Without this count the last check would also pass if the wizard had never opened.
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, 904), 1);
  EXPECT_FALSE(frame_->GetGuestConfig()->GetHideWhenMinimized());
}

// The copy the wizard edits holds what the document held, for any texts, secrets among them.
TEST_F(MainFrameCommandsTest, CopiedConfigurationsHoldWhatTheOriginalHeld) {
  // The fixed seed makes every run draw the same texts, so a failure reported for a given round
  // can be repeated.
  std::mt19937 random(20241229);
  const auto text = [&](std::size_t length) {
    // Markup characters, quotes, a tab and non-ASCII letters test the escaping and encoding of the
    // copy. Every character is a single UTF-16 unit, so a random pick cannot split a surrogate
    // pair.
    static constexpr char16_t kAlphabet[] = u"abcXYZ019 _-./\\:;<>&\"'%äöüß€漢字\t";
    std::u16string out;
    // The distribution includes its upper bound, and std::size also counts the terminating zero at
    // index size - 1. Hence the 2: a zero drawn into the text would cut it short when it is passed
    // on as c_str().
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 2);
    for (std::size_t i = 0; i < length; ++i) out.push_back(kAlphabet[pick(random)]);
    return out;
  };
  // Both ends are included, so empty texts occur as well; U16 turns an empty KxString into an
  // empty string, and the comparison still holds.
  std::uniform_int_distribution<std::size_t> lengths(0, 40);
  for (int round = 0; round < 40; ++round) {
    KxXmlConfigKovraGuest document;
    ASSERT_EQ(document.CreateDefault(), 0u);
    const std::u16string folder = text(lengths(random));
    const std::u16string secret = text(lengths(random));
    const bool hide = (round % 2) != 0;
    document.SetFolderInventory(KxString(folder.c_str()));
    document.SetSkinProxyAuthPassword(KxString(secret.c_str()));
    document.SetHideWhenMinimized(hide ? 1 : 0);
    // The copy is returned as a plain pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<KxXmlConfigKovraGuest> copy(frame_->CopyConfiguration(&document));
    ASSERT_NE(copy, nullptr) << "round " << round;
    EXPECT_EQ(U16(*copy->GetFolderInventory()), folder) << "round " << round;
    EXPECT_EQ(U16(*copy->GetSkinProxyAuthPassword()), secret) << "round " << round;
    EXPECT_EQ(copy->GetHideWhenMinimized(), hide);
  }
  EXPECT_EQ(frame_->CopyConfiguration(nullptr), nullptr);
}

// Importing into a device tab replaces what the frame's document holds and marks the tab modified,
// but leaves guest.xml unwritten. The message expected here accompanies a successful import.
TEST_F(MainFrameCommandsTest, ImportingIntoADeviceTabAsksToSaveAndMarksIt) {
  TNavigationBarTabView* device = MainFrameTestPeer::AddTab(*frame_, 0x5104, kTabKindDeviceConfig3);
  const fs::path saved = root_ / "guest.xml";
  frame_->SetConfig(std::make_unique<guest_test::TestConfigDocument>(), saved.string());
  guest_test::TestConfigDocument source;
  source.SetHost(u"imported.example");
  const fs::path file = root_ / "import.xml";
  ASSERT_EQ(source.WriteFile(file.string().c_str(), 0), 0u);
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(20044, MB_OK | MB_ICONEXCLAMATION, ClickResult(IDOK));
  EXPECT_TRUE(frame_->ImportConfiguration(device, CString(U16(file))));
  EXPECT_EQ(device->modified, 1);
  EXPECT_FALSE(fs::exists(saved));
  // The document is fetched from the frame again, so the check does not depend on whether the
  // import filled the old object or replaced it.
  EXPECT_EQ(dynamic_cast<guest_test::TestConfigDocument*>(frame_->GetConfig())->Host(), u"imported.example");

  // A file that cannot be read says so and imports nothing.
  answerer.ExpectMessageBox(20047, ClickResult(IDOK));
  EXPECT_FALSE(frame_->ImportConfiguration(nullptr, CString(U16(root_ / "missing.xml"))));
}

TEST_F(MainFrameCommandsTest, LoadingADamagedFileGivesTheDefaults) {
  const fs::path path = root_ / "guest.xml";
  pgr::test::WriteFile(path, "<not a configuration");
  // No document is set, only the path, so the one found after the failed load must have been made
  // by LoadConfiguration. It returns FALSE and still leaves a usable document.
  frame_->SetConfig(nullptr, path.string());
  EXPECT_FALSE(frame_->LoadConfiguration());
  ASSERT_NE(frame_->GetGuestConfig(), nullptr) << "the defaults";
  bool keptCopy = false;
  for (const auto& entry : fs::directory_iterator(root_)) {
    // Only the start of the name is compared, because the part after the last hyphen is not fixed.
    if (entry.path().filename().string().rfind("guest.xml.damaged-", 0) == 0) keptCopy = true;
  }
  EXPECT_TRUE(keptCopy) << "the damaged file is kept before anything saves over it";
  pgr::test::WriteFile(path, "");
  KxXmlConfigKovraGuest good;
  ASSERT_EQ(good.CreateDefault(), 0u);
  good.SetHideWhenMinimized(0);
  ASSERT_EQ(KxGuestConfigSave(good, path.string().c_str(), nullptr), 0u);
  EXPECT_TRUE(frame_->LoadConfiguration());
  EXPECT_FALSE(frame_->GetGuestConfig()->GetHideWhenMinimized());
}

TEST_F(MainFrameCommandsTest, TheBarTogglesAndTheCustomisationDialog) {
  ASSERT_TRUE(frame_->NavigationBar().Create(u"Shortcuts", frame_.get(), CRect(0, 0, 200, 400), 53,
                                             WS_CHILD | WS_VISIBLE | CBRS_LEFT, AFX_CBRS_RESIZE));
  // The two ids have separate update handlers, so the lambda picks the right one. An id it does
  // not know would reach no handler and return the state's initial check mark.
  const auto checked = [&](UINT id) {
    CCmdUIState state(id);
    if (id == 32807) frame_->OnUpdateToggleNavigationBar(&state);
    if (id == 57) frame_->OnUpdateViewCaptionBar(&state);
    return state.m_nCheck;
  };
  EXPECT_EQ(checked(32807), 1);
  // SendMessage returns only after the command has been handled, so the check mark can be read
  // directly afterwards. The second send proves that the command toggles and does not merely hide.
  frame_->SendMessage(WM_COMMAND, 32807, 0);
  EXPECT_EQ(checked(32807), 0);
  frame_->SendMessage(WM_COMMAND, 32807, 0);
  EXPECT_EQ(checked(32807), 1);
  EXPECT_EQ(checked(57), 0) << "no caption bar";
  // There is no caption bar to toggle, so this only requires that the command copes with its
  // absence.
  frame_->SendMessage(WM_COMMAND, 57, 0);

  ModalAnswerer answerer;
  answerer.ExpectDialog(CMFCRibbonCustomizeDialog::kTemplateId, ModalAnswerer::EndWith(IDCANCEL));
  frame_->SendMessage(WM_COMMAND, 56, 0);
}

TEST_F(MainFrameCommandsTest, OnlyAVisibleRibbonCategoryBecomesActive) {
  CMFCRibbonBar& ribbon = frame_->Ribbon();
  ribbon.AddCategory(u"Home");
  CMFCRibbonCategory* connection = ribbon.AddCategory(u"Connection");
  ribbon.AddCategory(u"Help");
  EXPECT_NE(frame_->ActivateRibbonCategory(1), 0);
  EXPECT_EQ(ribbon.GetActiveCategory(), connection);
  // Hiding Help, at index 2, must make the call return 0 and leave Connection active. Index 7 lies
  // beyond the three categories and is refused in the same way.
  ribbon.ShowCategory(2, FALSE);
  EXPECT_EQ(frame_->ActivateRibbonCategory(2), 0);
  EXPECT_EQ(ribbon.GetActiveCategory(), connection);
  EXPECT_EQ(frame_->ActivateRibbonCategory(7), 0);
}

// ---- the Disconnect menu ----------------------------------------------------------------------

// ---- the timer ----------------------------------------------------------------------------------

TEST(MainFrameCommands, DeadlinesOnTheWrappingTickCountCompareBySignedDifference) {
  // The difference now - deadline is taken modulo 2^32 and read as signed; zero or more means
  // reached. The deadline 0xFFFFFF00 + 30000 wraps to 29744: at 0xFFFFFF00 the difference is
  // -30000, not reached, and at 0xFF00 (65280) it is 35536, reached. This holds while the two lie
  // less than 2^31 ticks apart.
  struct Case {
    DWORD now;
    DWORD deadline;
    bool reached;
  } cases[] = {
      {1000, 1000, true},
      {999, 1000, false},
      {31000, 1000, true},
      // A deadline set shortly before the count wraps lies after it.
      {0xFFFFFF00u, 0xFFFFFF00u + 30000u, false},
      {0x0000FF00u, 0xFFFFFF00u + 30000u, true},
      // Long before the deadline, though the count is larger.
      {0xFFFFF000u, 0x00000100u, false},
      {0x00000100u, 0xFFFFF000u, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CMainFrame::TickReached(c.now, c.deadline), c.reached) << std::hex << c.now << " " << c.deadline;
  }
}

TEST(MainFrameCommands, TheTimerClosesConnectionsAtTheirDeadlineOnly) {
  CMainFrame frame;
  // These addresses are labels only: the test compares the pointers and never calls through them.
  auto* first = reinterpret_cast<CISabrel*>(0x1000);
  auto* second = reinterpret_cast<CISabrel*>(0x2000);
  auto* third = reinterpret_cast<CISabrel*>(0x3000);
  const DWORD deadline = 0xFFFFFF00u + 30000u;  // wrapped past zero
  for (auto [control, at] : {std::pair{first, deadline}, std::pair{second, DWORD{0}},
                             std::pair{third, deadline + 5000}}) {
    auto record = std::make_unique<TGuestConnectionListItem>();
    record->control = control;
    // A closeDeadline of 0 means that the connection has none, which the second record stands for.
    record->closeDeadline = at;
    frame.Connections().push_back(std::move(record));
  }
  // The deadline has wrapped to 29744, so a plain unsigned comparison would already call it passed
  // at this tick. The signed difference is -29984.
  EXPECT_TRUE(frame.ConnectionsDueAt(0xFFFFFF10u).empty()) << "before the wrap";
  EXPECT_TRUE(frame.ConnectionsDueAt(deadline - 1).empty());
  EXPECT_EQ(frame.ConnectionsDueAt(deadline), std::vector<CISabrel*>{first}) << "the first tick at it";
  // Asking does not remove anything: the first connection is reported again, now with the third,
  // whose deadline is 5000 later, in list order.
  EXPECT_EQ(frame.ConnectionsDueAt(deadline + 6000), (std::vector<CISabrel*>{first, third}));
  // Taken as a tick, 0 would count as reached here, since the difference 0x7FFFFFFF is still
  // positive. The second connection is therefore left out by a test for 0 and not by the
  // comparison.
  EXPECT_EQ(frame.ConnectionsDueAt(0x7FFFFFFFu), (std::vector<CISabrel*>{first, third}))
      << "never the one without a deadline";
  // The records are dropped first, so that the frame is not destroyed while its list holds made-up
  // control pointers.
  frame.Connections().clear();
}

}  // namespace
