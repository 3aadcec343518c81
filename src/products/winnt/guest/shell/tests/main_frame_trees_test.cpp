// The main frame's two trees as a user works them: phonebook folders made, renamed,
// deleted and dropped on through a real device bar, names that would leave the tree,
// the inventory tree over a folder with history, and the CSV import's target provider.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_inventory_schema.h"
#include "lib/kx/kx_phonebook_csv.h"
#include "lib/kx/kx_xml_doctypes.h"
#include "lib/kx/kx_xml_protected.h"
#include "platform/ui/msgbox.h"
#include "products/winnt/guest/shell/inventory_names.h"
#include "products/winnt/guest/shell/inventory_store.h"
#include "products/winnt/guest/shell/tests/main_frame_commands_fixture.h"

namespace {

using main_frame_test::MainFrameTest;
using main_frame_test::U16;
using pgr::ui::testing::ChooseMenuItem;
using pgr::ui::testing::ClickResult;
using pgr::ui::testing::ModalAnswerer;
using pgr::ui::testing::Times;
namespace fs = std::filesystem;

// ModalAnswerer matches the boxes the tests expect by these ids. kRenameFailed is expected both
// for a name that is already taken and for one that is refused outright.
constexpr UINT kRenameFailed = 23100;
constexpr UINT kCreateFailed = 23101;
constexpr UINT kDeleteFolderQuestion = 20167;
constexpr UINT kDeleteInventoryQuestion = 20019;
constexpr UINT kDeleteOlderQuestion = 20021;

// Packs the two values the frame's device bar handlers take in one WPARAM: the section in the high
// word and the low 16 bits of the tab key below it. Section 2 with key 0x12345 gives 0x00022345,
// so key bits above the low word are lost.
WPARAM SectionWParam(const TNavigationBarTabView* tab, int section) {
  return (static_cast<WPARAM>(section) << 16) | (tab->key & 0xFFFF);
}

// Fixture for the phonebook tree on an active remote control tab. A folder exists in three places,
// as a tree item, as a CInventoryTreeItem record hung on that item and as a directory under
// phonebook_, and the tests check that these agree. An edit or menu choice is started by a direct
// call, and its outcome is checked once the message queue has been pumped.
class MainFrameTreesTest : public MainFrameTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, because the two lines after it already work on its frame_.
    MainFrameTest::SetUp();
    remote_ = AddRemoteControlTab();
    MainFrameTestPeer::Activate(*frame_, remote_, kTabKindRemoteControl);
  }

  int Section() const { return remote_->phonebookSection; }
  CTreeCtrlEx* Tree() const { return remote_->deviceBar.GetTree(Section()); }

  // Types a label into the running edit and ends it as the user does; the bar's message
  // reaches the frame through the queue.
  void TypeLabel(const std::u16string& text, bool cancel = false) {
    CEdit* edit = Tree()->GetEditControl();
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
    // with its own checks.
    ASSERT_NE(edit, nullptr) << "no label edit is running";
    edit->SetWindowText(text.c_str());
    // With cancel set, the text put into the edit above is discarded, which is why callers that
    // cancel pass an empty string.
    Tree()->EndEditLabelNow(cancel ? TRUE : FALSE);
    // Without this pump the checks after TypeLabel would see the folder as it was before the label
    // was handled.
    guest_test::Pump();
  }

  // Gives null in two cases: the bar does not know the item, or the item carries no record. The
  // second is how a placeholder child is told from a listed folder.
  CInventoryTreeItem* RecordOf(HTREEITEM item) const {
    const TViewItem* view = remote_->deviceBar.FindView(Section(), item);
    return view ? reinterpret_cast<CInventoryTreeItem*>(view->data) : nullptr;
  }

  // The folder under the root named `name`, made through the tree.
  CInventoryTreeItem* MakeFolder(const std::u16string& name, CInventoryTreeItem* parent = nullptr) {
    // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. Callers
    // therefore check the returned record for null themselves.
    EXPECT_TRUE(frame_->NewPhonebookFolder(parent ? parent : remote_->phonebookRoot));
    // The new item is the selected one while its label is being edited. Its handle is taken before
    // the name is typed, so the lookup afterwards does not depend on what is selected by then.
    const HTREEITEM item = Tree()->GetSelectedItem();
    TypeLabel(name);
    return RecordOf(item);
  }

  // The device bar's right click on the record's item; the test's answerer picks the item.
  void RightClick(CInventoryTreeItem* record) {
    // The record's address travels as the LPARAM. The answerer's expectations must be in place
    // before this call, and the results are read after a pump.
    frame_->OnDeviceBarContextMenu(SectionWParam(remote_, Section()), reinterpret_cast<LPARAM>(record));
  }

  TNavigationBarTabView* remote_ = nullptr;
};

TEST_F(MainFrameTreesTest, FoldersAreMadeRenamedKeptAndDeleted) {
  CInventoryTreeItem* folder = MakeFolder(u"Alpha");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(fs::is_directory(phonebook_ / "Alpha"));
  EXPECT_EQ(U16(folder->name), u"Alpha");
  EXPECT_EQ(Tree()->GetEditControl(), nullptr);

  ASSERT_TRUE(remote_->deviceBar.EditViewLabel(Section(), folder->item, kDeviceBarEditRename));
  TypeLabel(u"Beta");
  EXPECT_FALSE(fs::exists(phonebook_ / "Alpha"));
  EXPECT_TRUE(fs::is_directory(phonebook_ / "Beta"));
  EXPECT_EQ(U16(folder->name), u"Beta");
  // ASSERT, because back() on an empty vector is undefined.
  ASSERT_FALSE(listed_.empty());
  EXPECT_EQ(listed_.back(), U16(phonebook_ / "Beta") + u"/") << "the pane shows it under its new name";

  // The same name again changes nothing on disk.
  std::ofstream(phonebook_ / "Beta" / "kept.rzp") << "x";
  ASSERT_TRUE(remote_->deviceBar.EditViewLabel(Section(), folder->item, kDeviceBarEditRename));
  TypeLabel(u"Beta");
  // The file inside is the witness: had the folder been removed and made again under the same
  // name, the directory would still exist but kept.rzp would not.
  EXPECT_TRUE(fs::exists(phonebook_ / "Beta" / "kept.rzp"));

  // To the name of an existing folder: refused, the old label back, edited again.
  fs::create_directories(phonebook_ / "Gamma" / "inside");
  {
    ModalAnswerer answerer;
    // The number of boxes is left open, so the proof lies in the checks below: both directories
    // untouched, and the record and the label still reading Beta.
    answerer.ExpectMessageBox(kRenameFailed, ClickResult(IDOK), Times::kAnyNumber);
    ASSERT_TRUE(remote_->deviceBar.EditViewLabel(Section(), folder->item, kDeviceBarEditRename));
    TypeLabel(u"Gamma");
    EXPECT_TRUE(fs::exists(phonebook_ / "Beta" / "kept.rzp"));
    EXPECT_TRUE(fs::exists(phonebook_ / "Gamma" / "inside"));
    EXPECT_EQ(U16(folder->name), u"Beta");
    EXPECT_EQ(remote_->deviceBar.GetItemText(Section(), folder->item), CString(u"Beta"));
    EXPECT_NE(Tree()->GetEditControl(), nullptr) << "the label is edited again";
    // Ends the edit that was opened again, so that none is running when the folder is deleted. The
    // folder already has a name, so cancelling leaves it in the tree.
    TypeLabel(u"", true);
  }

  // Deleted with its content after the question.
  ModalAnswerer answerer;
  answerer.ExpectMenu(0, ChooseMenuItem(30122));
  answerer.ExpectMessageBox(kDeleteFolderQuestion, ClickResult(IDYES));
  RightClick(folder);
  guest_test::Pump();
  EXPECT_FALSE(fs::exists(phonebook_ / "Beta"));
  // Gamma lies beside Beta, so it shows that the deletion took that one folder and not its
  // surroundings.
  EXPECT_TRUE(fs::exists(phonebook_ / "Gamma"));
  EXPECT_TRUE(fs::is_directory(phonebook_));
}

TEST_F(MainFrameTreesTest, NamesThatWouldLeaveTheFolderAreRefused) {
  // Outside gives "../Outside/Moved" an existing parent to land in. A move into a missing folder
  // would fail by itself and would not show that the name was refused.
  fs::create_directories(root_ / "Outside");
  CInventoryTreeItem* folder = MakeFolder(u"Named");
  ASSERT_NE(folder, nullptr);
  // The reason is a fragment looked for in the message box text, so the cases do not depend on the
  // full wording.
  struct Case {
    std::u16string name;
    std::u16string reason;
  } cases[] = {
      {u"", u"must not be empty"},
      {u".", u"\".\" or \"..\""},
      {u"..", u"\".\" or \"..\""},
      {u"../Outside/Moved", u"must not contain"},
      {u"a\\b", u"must not contain"},
      {u"tab\there", u"must not contain"},
  };
  for (const Case& c : cases) {
    // Each name is tried on an existing folder and on a new one, because the two end in different
    // boxes and leave different things behind: six names, twelve rounds.
    for (const bool rename : {true, false}) {
      SCOPED_TRACE(std::string(rename ? "rename to " : "create as ") + pgr::sys::Utf16ToUtf8String(c.name));
      ModalAnswerer answerer;
      std::u16string shown;
      answerer.ExpectMessageBox(rename ? kRenameFailed : kCreateFailed, [&](HWND box) {
        // The text is read before the click, since the click closes the box it is read from.
        shown = pgr::ui::MessageBoxText(box);
        ClickResult(IDOK)(box);
      });
      HTREEITEM item = folder->item;
      if (rename) {
        ASSERT_TRUE(remote_->deviceBar.EditViewLabel(Section(), item, kDeviceBarEditRename));
      } else {
        ASSERT_TRUE(frame_->NewPhonebookFolder(remote_->phonebookRoot));
        // From here on item is the new folder's, so the check after the cancel looks at that one
        // and not at Named.
        item = Tree()->GetSelectedItem();
      }
      TypeLabel(c.name);
      EXPECT_NE(shown.find(rename ? u"Could not rename folder." : u"Could not create folder."),
                std::u16string::npos);
      EXPECT_NE(shown.find(c.reason), std::u16string::npos) << pgr::sys::Utf16ToUtf8String(shown);
      EXPECT_NE(Tree()->GetEditControl(), nullptr) << "the label is edited again";
      // A refusal opens the edit again, so each round has to cancel it. A rename then keeps the
      // old name, while a folder that never got one loses its item.
      TypeLabel(u"", true);
      if (!rename) {
        EXPECT_EQ(remote_->deviceBar.FindView(Section(), item), nullptr) << "never named: gone";
      }
    }
  }
  EXPECT_TRUE(fs::is_directory(phonebook_ / "Named"));
  EXPECT_EQ(U16(folder->name), u"Named");
  EXPECT_TRUE(fs::is_empty(root_ / "Outside"));
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(phonebook_)) entries.push_back(entry.path().filename().string());
  // The order of directory_iterator is unspecified, which does not matter with a single expected
  // entry. The comparison also catches a stray directory left by one of the create rounds.
  EXPECT_EQ(entries, std::vector<std::string>{"Named"});
}

TEST_F(MainFrameTreesTest, DeletingAnUnnamedFolderDeletesNothingOnDisk) {
  CInventoryTreeItem* parent = MakeFolder(u"Parent");
  ASSERT_NE(parent, nullptr);
  // An unnamed folder has no directory of its own, and a path built from its parent and an empty
  // name is the parent's. These two files would vanish if such a path were deleted, at the
  // parent's level or at the root's.
  std::ofstream(phonebook_ / "Parent" / "entry.rzp") << "x";
  std::ofstream(phonebook_ / "top.rzp") << "x";
  ASSERT_TRUE(frame_->NewPhonebookFolder(parent));
  const HTREEITEM unnamedItem = Tree()->GetSelectedItem();
  CInventoryTreeItem* unnamed = RecordOf(unnamedItem);
  ASSERT_NE(unnamed, nullptr);
  // TypeLabel is not used here because it pumps: the cancel would be handled at once and the item
  // would be gone before the right click. This way the right click meets a record that is still
  // unnamed, with the cancel message pending.
  Tree()->EndEditLabelNow(TRUE);  // the edit ends; its message is handled below
  ModalAnswerer answerer;
  answerer.ExpectMenu(0, ChooseMenuItem(30122));
  answerer.ExpectMessageBox(kDeleteFolderQuestion, ClickResult(IDYES));
  RightClick(unnamed);
  guest_test::Pump();
  EXPECT_TRUE(fs::exists(phonebook_ / "Parent" / "entry.rzp"));
  EXPECT_TRUE(fs::exists(phonebook_ / "top.rzp"));
  EXPECT_EQ(remote_->deviceBar.FindView(Section(), unnamedItem), nullptr);
  // Only the unnamed child leaves the tree; its parent keeps its item.
  EXPECT_NE(remote_->deviceBar.FindView(Section(), parent->item), nullptr);
}

TEST_F(MainFrameTreesTest, AFolderReplacedByALinkGoesAsALink) {
  CInventoryTreeItem* folder = MakeFolder(u"Linked");
  ASSERT_NE(folder, nullptr);
  const fs::path target = root_ / "Elsewhere";
  fs::create_directories(target);
  std::ofstream(target / "precious.rzp") << "x";
  // fs::remove takes a directory only when it is empty, which Linked still is. The tree is not
  // told of the exchange and goes on showing a folder.
  fs::remove(phonebook_ / "Linked");
  fs::create_directory_symlink(target, phonebook_ / "Linked");
  ModalAnswerer answerer;
  answerer.ExpectMenu(0, ChooseMenuItem(30122));
  answerer.ExpectMessageBox(kDeleteFolderQuestion, ClickResult(IDYES));
  RightClick(folder);
  guest_test::Pump();
  // symlink_status looks at the link itself. A plain exists(path) follows it, so a link left
  // behind with its target deleted would wrongly count as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(phonebook_ / "Linked")));
  EXPECT_TRUE(fs::exists(target / "precious.rzp"));
}

TEST_F(MainFrameTreesTest, TheRootIsNeverDeletedAndIsRefreshedInstead) {
  // Made directly on disk, so the tree can learn of these folders only by reading the directory
  // again, which is what the menu choice below must bring about.
  fs::create_directories(phonebook_ / "One" / "Sub");
  fs::create_directories(phonebook_ / "Two");
  ModalAnswerer answerer;
  // The handler reads the commands before it chooses one. The exact list matters: 30122, which the
  // other tests pick to delete a folder, must not be offered on the root.
  answerer.ExpectMenu(0, [](HWND menu) {
    QMenu* shown = pgr::ui::PopupMenuWidget(menu);
    ASSERT_NE(shown, nullptr);
    std::vector<UINT> commands;
    for (QAction* action : shown->actions()) {
      if (!action->isSeparator()) commands.push_back(pgr::ui::MenuActionCommand(action));
    }
    EXPECT_EQ(commands, (std::vector<UINT>{30120, 32873}));
    ChooseMenuItem(32873)(menu);
  });
  RightClick(remote_->phonebookRoot);
  guest_test::Pump();
  EXPECT_TRUE(fs::is_directory(phonebook_));
  std::vector<std::u16string> labels;
  for (HTREEITEM item = Tree()->GetChildItem(remote_->phonebookRootItem); item; item = Tree()->GetNextSiblingItem(item)) {
    labels.push_back(remote_->deviceBar.GetItemText(Section(), item).str());
  }
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"One", u"Two"}));
  // "One" has a subfolder: an expand button that lists it on first expansion.
  const HTREEITEM one = Tree()->GetChildItem(remote_->phonebookRootItem);
  CInventoryTreeItem* oneRecord = RecordOf(one);
  ASSERT_NE(oneRecord, nullptr);
  // The child stands in for contents not yet read. It makes the item expandable and carries no
  // record, which is how the next check recognises it.
  EXPECT_NE(Tree()->GetChildItem(one), nullptr);
  EXPECT_EQ(RecordOf(Tree()->GetChildItem(one)), nullptr) << "a placeholder";
  frame_->OnDeviceBarItemExpanded(SectionWParam(remote_, Section()), reinterpret_cast<LPARAM>(oneRecord));
  // The child is fetched again after the expansion, since the first child seen above was the
  // placeholder and not Sub.
  const HTREEITEM sub = Tree()->GetChildItem(one);
  ASSERT_NE(RecordOf(sub), nullptr);
  EXPECT_EQ(U16(RecordOf(sub)->name), u"Sub");
  EXPECT_EQ(Tree()->GetChildItem(Tree()->GetNextSiblingItem(one)), nullptr) << "Two has no subfolder";
}

TEST_F(MainFrameTreesTest, AMessageForAnotherSectionIsIgnored) {
  CInventoryTreeItem* folder = MakeFolder(u"Stays");
  ASSERT_NE(folder, nullptr);
  frame_->OnPhonebookLabelCancelled(SectionWParam(remote_, Section() + 1), reinterpret_cast<LPARAM>(folder));
  // A cancelled edit on a record without a name normally removes its item, as the refused
  // creations show. With the name emptied, only the section number in the message keeps the folder
  // in the tree, so this second call is the stricter one.
  folder->name = KxString();
  frame_->OnPhonebookLabelCancelled(SectionWParam(remote_, Section() + 1), reinterpret_cast<LPARAM>(folder));
  EXPECT_NE(remote_->deviceBar.FindView(Section(), folder->item), nullptr);
  // Gives the record its name back, so that it matches its directory again when the fixture is
  // torn down.
  folder->name = KxString(u"Stays");
}

TEST_F(MainFrameTreesTest, DroppedEntriesAreCopiedWithoutOverwritingOrMoved) {
  CInventoryTreeItem* folder = MakeFolder(u"Target");
  ASSERT_NE(folder, nullptr);
  const fs::path incoming = root_ / "incoming";
  fs::create_directories(incoming);
  std::ofstream(incoming / "Host.rzp") << "new";
  // The same file name with other content, so that the text read back tells whether the drop
  // overwrote it.
  std::ofstream(phonebook_ / "Target" / "Host.rzp") << "old";
  const UINT key = remote_->key;
  {
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(23105, ClickResult(IDOK), Times::kAnyNumber);
    EXPECT_FALSE(frame_->OnDeviceBarDrop(Section(), key, reinterpret_cast<DWORD_PTR>(folder),
                                         CString(U16(incoming / "Host.rzp")), FALSE, FALSE, FALSE, 1, CPoint()));
  }
  EXPECT_EQ(guest_test::ReadAll(phonebook_ / "Target" / "Host.rzp"), "old");
  // A refused drop must not announce an entry either.
  EXPECT_TRUE(added_.empty());

  std::ofstream(incoming / "Other.rzp") << "moved";
  // Differs from the first call in passing TRUE and 2, and here the source file has to be gone
  // afterwards.
  EXPECT_TRUE(frame_->OnDeviceBarDrop(Section(), key, reinterpret_cast<DWORD_PTR>(folder),
                                      CString(U16(incoming / "Other.rzp")), TRUE, FALSE, FALSE, 2, CPoint()));
  EXPECT_FALSE(fs::exists(incoming / "Other.rzp"));
  EXPECT_EQ(guest_test::ReadAll(phonebook_ / "Target" / "Other.rzp"), "moved");
  ASSERT_EQ(added_.size(), 1u);
  EXPECT_EQ(added_[0], U16(phonebook_ / "Target" / "Other.rzp"));
  // The key is still the tab's own, so the section alone is what does not fit.
  EXPECT_FALSE(frame_->OnDeviceBarDrop(Section() + 1, key, reinterpret_cast<DWORD_PTR>(folder),
                                       CString(U16(incoming / "Host.rzp")), FALSE, FALSE, FALSE, 1, CPoint()))
      << "another section";
}

// ---- the inventory tree -------------------------------------------------------------------------

class MainFrameInventoryTest : public MainFrameTest {
 protected:
  void SetUp() override {
    MainFrameTest::SetUp();
    tab_ = MainFrameTestPeer::AddTab(*frame_, main_frame_test::kInventoryKey, kTabKindInventory);
    tab_->inventorySection = tab_->deviceBar.AddSection(20377, kDeviceBarFirstTreeId, 0, 16, 16,
                                                        ILC_COLOR32 | ILC_MASK, 0, TRUE, -3, FALSE);
    auto* all = new CInventoryTreeItem;
    all->name = KxString(u"All");
    all->isRoot = 1;
    tab_->inventoryAllItem = tab_->deviceBar.AddView(tab_->inventorySection, 0, u"All", 23, 23, nullptr, nullptr,
                                                     reinterpret_cast<DWORD_PTR>(all), FALSE, FALSE, FALSE);
    // The view holds the record's address and the record holds the item's handle, so each can be
    // found from the other. The handle exists only once AddView has returned.
    all->item = tab_->inventoryAllItem;
    tab_->inventoryRecords.push_back(all);
    all_ = all;
    folder_ = root_ / "Inventory";
    fs::create_directories(folder_);
    MainFrameTestPeer::SetInventoryFolder(*frame_, U16(folder_) + u"/");
    // Counts the requests instead of passing them on. It must not touch its argument, because the
    // pane registered below is no real object.
    frame_->Panes().requestInventoryRefresh = [this](CDlgActionInventory*) { ++refreshes_; };
    // Only the address of paneToken_ is used, as a non-null pane pointer. Code that dereferenced
    // it would read an int as a CDlgActionInventory.
    tab_->inventoryPanes.push_back(reinterpret_cast<CDlgActionInventory*>(&paneToken_));
  }
  void TearDown() override {
    for (CInventoryTreeItem* record : tab_->inventoryRecords) {
      // The document is reached through the record and so has to be deleted first. The list is
      // then emptied before the base TearDown, so that no freed pointer is left in the tab.
      delete record->Document();
      delete record;
    }
    tab_->inventoryRecords.clear();
    MainFrameTest::TearDown();
  }

  // Writes a default inventory document into root_/incoming, outside the inventory folder, as if
  // it had just been fetched. A null host or date leaves that value unset, so a test can see what
  // the frame uses in its place.
  fs::path Collected(const char* name, const char16_t* host, const char16_t* date) {
    KxXmlSystemInfo document(KxXmlGetInventorySchema());
    EXPECT_EQ(document.CreateDefault(), 0u);
    const std::int32_t path[] = {kKxInvTagGeneration};
    KxXmlTagInstance* generation = document.SelectPath(path, 1);
    if (host) KxXmlSetTextCreate(generation, kKxInvGenerationHostId, KxString(host));
    if (date) KxXmlSetTextCreate(generation, kKxInvGenerationDate, KxString(date));
    fs::create_directories(root_ / "incoming");
    const fs::path file = root_ / "incoming" / name;
    EXPECT_EQ(document.WriteFile(file.string().c_str(), kKxXmlValuePlain), 0u);
    return file;
  }

  // Looks the host up by name each time. Records can be deleted by a refresh or a menu command, so
  // a pointer from before such a step should not be followed afterwards.
  CInventoryTreeItem* Host(const std::u16string& name) {
    for (CInventoryTreeItem* record : tab_->inventoryRecords)
      if (record->isHost && U16(record->name) == name) return record;
    return nullptr;
  }
  // Keeps the order of inventoryRecords, on which the checks of names[0] and names[1] rest.
  std::vector<CInventoryTreeItem*> Children(const CInventoryTreeItem* parent) {
    std::vector<CInventoryTreeItem*> found;
    for (CInventoryTreeItem* record : tab_->inventoryRecords)
      if (record->parent == parent) found.push_back(record);
    return found;
  }
  WPARAM Message() const { return SectionWParam(tab_, tab_->inventorySection); }

  TNavigationBarTabView* tab_ = nullptr;
  CInventoryTreeItem* all_ = nullptr;
  fs::path folder_;
  int paneToken_ = 0;
  int refreshes_ = 0;
};

TEST_F(MainFrameInventoryTest, StoredInventoriesAppearWithTheirHistory) {
  InventoryConnection connection;
  // The document names no host, so the file name comes from this address: ':' and '/' each become
  // '_', which gives PC_01_A. The display name does not show up in it.
  connection.address = u"PC:01/A";
  connection.displayName = u"Front desk";
  ASSERT_EQ(frame_->StoreInventoryFrom(&connection, KxString(U16(Collected("a.xml", nullptr, u"2024-05-01T10:20:30")).c_str())),
            0u);
  EXPECT_TRUE(fs::exists(folder_ / "PC_01_A.xml"));
  // Storing also files a copy in the host's history folder, named after the host and the
  // document's date, with the colons of 10:20:30 turned into hyphens.
  EXPECT_TRUE(fs::exists(folder_ / "_PC_01_A.HIS" / "PC_01_A_2024-05-01T10-20-30.xml"));
  CInventoryTreeItem* host = Host(u"PC_01_A");
  ASSERT_NE(host, nullptr);
  EXPECT_NE(host->Document(), nullptr);
  EXPECT_GT(refreshes_, 0);

  // Two entries more; titles of 18 characters stay names, longer ones end in a date.
  fs::copy_file(folder_ / "PC_01_A.xml", folder_ / "_PC_01_A.HIS" / "eighteen_chars_xyz.xml");
  fs::copy_file(folder_ / "PC_01_A.xml", folder_ / "_PC_01_A.HIS" / "2023-01-02T03-04-05.xml");
  ASSERT_TRUE(frame_->RefreshInventoryTree());
  // Looked up again, because the refresh may have replaced the record.
  host = Host(u"PC_01_A");
  ASSERT_NE(host, nullptr);
  frame_->OnDeviceBarItemExpanded(Message(), reinterpret_cast<LPARAM>(host));
  std::vector<std::u16string> names;
  for (CInventoryTreeItem* entry : Children(host)) names.push_back(U16(entry->name));
  // The copy made on storing plus the two files added above. ASSERT, since the lines below index
  // into the vector.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(std::count(names.begin(), names.end(), u"eighteen_chars_xyz"), 1);
  EXPECT_EQ(names[0], HistoryDisplayText(u"2023-01-02T03-04-05.xml"));
  EXPECT_NE(names[0], u"2023-01-02T03-04-05") << "19 characters: shown as a date";
  EXPECT_NE(names[1], u"PC_01_A_2024-05-01T10-20-30");
  // Expanding a second time must not append the same three entries again.
  frame_->OnDeviceBarItemExpanded(Message(), reinterpret_cast<LPARAM>(host));
  EXPECT_EQ(Children(host).size(), 3u) << "listed once";

  // Delete older inventories: the copy of the current file is the one entry left.
  ModalAnswerer answerer;
  answerer.ExpectMenu(0, ChooseMenuItem(32872));
  answerer.ExpectMessageBox(kDeleteOlderQuestion, ClickResult(IDYES));
  frame_->OnDeviceBarContextMenu(Message(), reinterpret_cast<LPARAM>(host));
  guest_test::Pump();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_ / "_PC_01_A.HIS")) left.push_back(entry.path().filename().string());
  // The two files added above are byte copies of the current inventory and are deleted all the
  // same, so equal content is not what spares an entry.
  EXPECT_EQ(left, std::vector<std::string>{"PC_01_A_2024-05-01T10-20-30.xml"});
  EXPECT_EQ(Children(host).size(), 1u);
}

TEST_F(MainFrameInventoryTest, AnInventoryWhoseFileCannotBeDeletedStaysInTheTree) {
  // A folder in the file's place cannot be deleted as a file.
  fs::create_directories(folder_ / "Stuck.xml" / "inside");
  CInventoryTreeItem* stuck = frame_->FindOrAddInventoryItem(KxString((U16(folder_) + u"/").c_str()),
                                                             KxString(u"Stuck.xml"), FALSE, FALSE);
  ASSERT_NE(stuck, nullptr);
  // Kept apart from the record, so that the item can be looked up later without reading through
  // stuck.
  const HTREEITEM item = stuck->item;
  ModalAnswerer answerer;
  std::u16string shown;
  answerer.ExpectMenu(0, ChooseMenuItem(32870));
  answerer.ExpectMessageBox(kDeleteInventoryQuestion, ClickResult(IDYES));
  answerer.ExpectMessageBox(kIdsFailedDeletingInventory, MB_OK | MB_ICONEXCLAMATION, [&](HWND box) {
    shown = pgr::ui::MessageBoxText(box);
    ClickResult(IDOK)(box);
  });
  frame_->OnDeviceBarContextMenu(Message(), reinterpret_cast<LPARAM>(stuck));
  guest_test::Pump();
  // The message names the inventory without its .xml extension.
  EXPECT_EQ(shown, u"Failed deleting inventory: Stuck");
  EXPECT_EQ(Host(u"Stuck"), stuck) << "the record stays";
  EXPECT_NE(tab_->deviceBar.FindView(tab_->inventorySection, item), nullptr) << "and its item";
  EXPECT_TRUE(fs::exists(folder_ / "Stuck.xml" / "inside"));

  // One that can be deleted goes with its history.
  InventoryConnection connection;
  connection.address = u"gone";
  ASSERT_EQ(frame_->StoreInventoryFrom(&connection, KxString(U16(Collected("g.xml", nullptr, u"2024-01-01T00:00:00")).c_str())), 0u);
  CInventoryTreeItem* gone = Host(u"gone");
  ASSERT_NE(gone, nullptr);
  answerer.ExpectMenu(0, ChooseMenuItem(32870));
  answerer.ExpectMessageBox(kDeleteInventoryQuestion, ClickResult(IDYES));
  frame_->OnDeviceBarContextMenu(Message(), reinterpret_cast<LPARAM>(gone));
  guest_test::Pump();
  // Searched by name, because the record behind gone is no longer in the list and the pointer must
  // not be followed.
  EXPECT_EQ(Host(u"gone"), nullptr);
  EXPECT_FALSE(fs::exists(folder_ / "gone.xml"));
  EXPECT_FALSE(fs::exists(folder_ / "_gone.HIS"));
}

// ---- the CSV import's target provider -------------------------------------------------------------

TEST(MainFrameTrees, TheImportsTargetsStayInsideTheirFolder) {
  const fs::path root = pgr::test::TestHome() / "csv-targets";
  // Clears what an interrupted earlier run may have left, as an existing Host.rzp would change the
  // names handed out below.
  fs::remove_all(root);
  const fs::path folder = root / "Team" / "North";
  // The expected names show the rules: dots and both slashes become '_', control characters such
  // as tab are dropped, and an empty name becomes Host. In "../../etc/passwd" the first six
  // characters give six underscores and the later slash one more.
  struct Case {
    const char16_t* host;
    const char16_t* name;
  } cases[] = {
      {u"Büro 1", u"Büro 1.rzp"},
      {u"../../etc/passwd", u"______etc_passwd.rzp"},
      {u"a/b\\c\td\x01", u"a_b_cd.rzp"},
      {u"..", u"__.rzp"},
      {u"", u"Host.rzp"},
  };
  for (const Case& c : cases) {
    KxString file, error;
    ASSERT_TRUE(CMainFrame::CreatePhonebookTarget(KxString(U16(folder).c_str()), KxString(c.host), file, error));
    EXPECT_EQ(fs::path(pgr::sys::Utf16ToUtf8String(U16(file))), folder / pgr::sys::Utf16ToUtf8String(c.name));
  }
  EXPECT_TRUE(fs::is_directory(folder)) << "made with its parents";
  std::ofstream(folder / "Host.rzp") << "x";
  KxString file, error;
  ASSERT_TRUE(CMainFrame::CreatePhonebookTarget(KxString(U16(folder).c_str()), KxString(u"Host"), file, error));
  // The plain name is taken by now, so a number is added before the extension instead of returning
  // a path that would overwrite the file.
  EXPECT_EQ(fs::path(pgr::sys::Utf16ToUtf8String(U16(file))), folder / "Host_001.rzp");
  // A dangling link holds its name: nothing is saved through it.
  fs::create_symlink(root / "nowhere", folder / "Linked.rzp");
  EXPECT_FALSE(CMainFrame::CreatePhonebookTarget(KxString(U16(folder).c_str()), KxString(u"Linked"), file, error));

  std::ofstream(root / "file") << "x";
  // A regular file stands where a parent directory is needed, so the folder cannot be made and the
  // error text must be filled in.
  EXPECT_FALSE(CMainFrame::CreatePhonebookTarget(KxString(U16(root / "file" / "sub").c_str()), KxString(u"h"), file,
                                                 error));
  EXPECT_EQ(std::string(error.GetUtf8()), "Unable to create a phonebook path");
  fs::remove_all(root);
}

}  // namespace
