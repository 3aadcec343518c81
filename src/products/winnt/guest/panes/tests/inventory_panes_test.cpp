// The details and summary panes over inventories of a Windows, a macOS and an Android Host:
// the tree with its labels, pictures and sorted lists, the values of the selected element,
// the tables of drives, applications and hot fixes, the kind of element kept across a
// reload, an unreadable file; the summary's row per Host, built only while its view is
// active.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_inventory_schema.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/winnt/guest/framework/tests/page_views_fixture.h"
#include "products/winnt/guest/panes/dlg_action_inventory.h"
#include "products/winnt/guest/panes/tests/inventory_fixtures.h"
#include "support/test_env.h"
#include "support/ui_screens.h"
#include "platform/ui/ui_qt.h"

namespace {

namespace fs = std::filesystem;
using inventory_fixtures::kAndroidInventory;
using inventory_fixtures::kMacInventory;
using inventory_fixtures::kWindowsInventory;

// The expected texts are narrow literals, so everything read from a control is converted to UTF-8
// before it is compared.
std::string InvPanesText(const CString& text) { return text.ToUtf8(); }

// Each test gets its own page view host and its own folder. The static helpers read the controls
// back as plain strings, so the tests compare what the operator would read and not the panes'
// internal state.
class InventoryPanes : public guest_test::PageViewsTest {
 protected:
  InventoryPanes() : PageViewsTest(CSize(900, 600)) {}

  void SetUp() override {
    PageViewsTest::SetUp();
    // The folder carries the running test's name, so tests do not see each other's files even when
    // they use the same file names.
    folder_ = pgr::test::TestHome() / ("inventory-panes-" +
                                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Files left by an earlier run are removed first; a folder that does not exist yet is not an
    // error.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }

  std::string Write(const char* name, const char* text) {
    const fs::path path = folder_ / name;
    // Binary mode keeps the "\r\n" of the fixtures as it is. The stream is a temporary, closed at
    // the end of this statement, so the file is complete before its path is handed to a pane.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  CDlgActionInventoryDetails* MakeDetails() {
    auto* pane = new CDlgActionInventoryDetails;
    // EXPECT and not ASSERT, because a function that returns a value cannot use the ASSERT macros.
    // A failed creation is recorded, but the pane is still returned.
    EXPECT_NE(CreatePageView(pane, CDlgActionInventoryDetails::IDD), nullptr);
    return pane;
  }
  CDlgActionInventorySummary* MakeSummary() {
    auto* pane = new CDlgActionInventorySummary;
    EXPECT_NE(CreatePageView(pane, CDlgActionInventorySummary::IDD), nullptr);
    return pane;
  }
  // Searches depth first: an item, then everything below it, then its next sibling. The first
  // match in tree order wins, and null means that there is none. `from` is itself a candidate and
  // its later siblings are searched too, so passing the Drives item finds "E:" below it before
  // anything after it.
  static HTREEITEM FindItem(CTreeCtrl& tree, HTREEITEM from, const std::string& label) {
    for (HTREEITEM item = from; item != nullptr; item = tree.GetNextSiblingItem(item)) {
      if (InvPanesText(tree.GetItemText(item)) == label) return item;
      if (HTREEITEM inside = FindItem(tree, tree.GetChildItem(item), label)) return inside;
    }
    return nullptr;
  }
  // Direct children in the order in which the tree shows them, which is what lets the tests check
  // sorting.
  static std::vector<std::string> Children(CTreeCtrl& tree, HTREEITEM item) {
    std::vector<std::string> labels;
    for (HTREEITEM child = tree.GetChildItem(item); child != nullptr; child = tree.GetNextSiblingItem(child))
      labels.push_back(InvPanesText(tree.GetItemText(child)));
    return labels;
  }
  // Reads the first `columns` cells of each row. A column beyond that number is not checked by the
  // comparison.
  static std::vector<std::vector<std::string>> Rows(CListCtrl& list, int columns) {
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < list.GetItemCount(); ++row) {
      std::vector<std::string> cells;
      for (int c = 0; c < columns; ++c) cells.push_back(InvPanesText(list.GetItemText(row, c)));
      rows.push_back(cells);
    }
    return rows;
  }
  static std::string Selected(CTreeCtrl& tree) {
    HTREEITEM item = tree.GetSelectedItem();
    return item != nullptr ? InvPanesText(tree.GetItemText(item)) : "(none)";
  }
  // The value shown for `label` in a values list, or "(none)".
  static std::string ValueOf(CListCtrl& list, const std::string& label) {
    // Labels are compared exactly, and the first row that matches gives the value.
    for (int row = 0; row < list.GetItemCount(); ++row)
      if (InvPanesText(list.GetItemText(row, 0)) == label) return InvPanesText(list.GetItemText(row, 1));
    return "(none)";
  }

  fs::path folder_;
};

TEST_F(InventoryPanes, TheTreeShowsTheHostAndSelectsItsSummary) {
  CDlgActionInventoryDetails* pane = MakeDetails();
  // One call loads the file, fills the tree, selects the summary and fills the list; the checks
  // below follow without pumping messages.
  pane->ShowInventoryFile(CString(Write("TESTHOST.xml", kWindowsInventory).c_str()));
  CTreeCtrl& tree = pane->Tree();
  HTREEITEM root = tree.GetRootItem();
  ASSERT_NE(root, nullptr);
  // The Host's ID and the generation's date (the date as it came: not a form the formatter
  // reads).
  EXPECT_EQ(InvPanesText(tree.GetItemText(root)), "testhost (2026-12-29 12:00:00)");
  EXPECT_EQ(Selected(tree), "Summary");
  CListCtrl& list = pane->List();
  EXPECT_EQ(ValueOf(list, "Computer Name"), "TESTHOST");
  // The attribute is 2400, in MHz. The memory total below it is 8388608 KB, divided by 1000 with
  // the remainder dropped: 8388 MB.
  EXPECT_EQ(ValueOf(list, "Processor Speed"), "2.400 GHz");
  EXPECT_EQ(ValueOf(list, "Memory Physical Total"), "8388 MB");
  EXPECT_EQ(ValueOf(list, "OS Build"), "19045");
}

TEST_F(InventoryPanes, ARootWithoutHostIdOrDateIsNamedByItsFile) {
  CDlgActionInventoryDetails* pane = MakeDetails();
  pane->ShowInventoryFile(CString(Write("PHONE-12.xml", kAndroidInventory).c_str()));
  ASSERT_NE(pane->Tree().GetRootItem(), nullptr);
  // The file's name with its extension, without the folder.
  EXPECT_EQ(InvPanesText(pane->Tree().GetItemText(pane->Tree().GetRootItem())), "PHONE-12.xml");
}

TEST_F(InventoryPanes, DrivesApplicationsAndHotFixesAreTables) {
  CDlgActionInventoryDetails* pane = MakeDetails();
  pane->ShowInventoryFile(CString(Write("TESTHOST.xml", kWindowsInventory).c_str()));
  CTreeCtrl& tree = pane->Tree();
  CListCtrl& list = pane->List();

  HTREEITEM drives = FindItem(tree, tree.GetRootItem(), "Drives");
  ASSERT_NE(drives, nullptr);
  // Drives are labelled by name and pictured by type: fixed 33, CD-ROM/DVD 35.
  EXPECT_EQ(Children(tree, drives), (std::vector<std::string>{"C:", "E:"}));
  int image = -1, selected = -1;
  // The search starts at the Drives item, so it is the picture of the drive that is read.
  ASSERT_TRUE(tree.GetItemImage(FindItem(tree, drives, "E:"), image, selected));
  EXPECT_EQ(image, 35);
  tree.SelectItem(drives);
  // Pending messages are handled before the list is read, so that it shows the newly selected
  // element.
  pgr::ui::PumpMessages();
  // Sizes are in MB: 512000 becomes 512 GB, while 9999 keeps its unit. The second drive has only a
  // name and a type, and its other cells stay empty instead of showing zeros.
  EXPECT_EQ(Rows(list, 7), (std::vector<std::vector<std::string>>{
                               {"C:", "System", "512 GB", "9999 MB", "", "", "Fixed"},
                               {"E:", "", "", "", "", "", "CD-ROM/DVD"}}));

  // Applications: sorted by name in the tree and in the list; a missing build stays empty.
  HTREEITEM applications = FindItem(tree, tree.GetRootItem(), "Installed Applications");
  ASSERT_NE(applications, nullptr);
  // The fixture lists Zeta first, so this order can come only from sorting.
  EXPECT_EQ(Children(tree, applications), (std::vector<std::string>{"Alpha Office", "Zeta Viewer"}));
  tree.SelectItem(applications);
  pgr::ui::PumpMessages();
  const auto rows = Rows(list, 5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Alpha Office", "", "16.0", "1042", "Alpha Ltd"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Zeta Viewer", "", "2.1", "", "Zeta Works"}));

  HTREEITEM fixes = FindItem(tree, tree.GetRootItem(), "Installed Hot Fixes");
  ASSERT_NE(fixes, nullptr);
  tree.SelectItem(fixes);
  pgr::ui::PumpMessages();
  EXPECT_EQ(Rows(list, 3), (std::vector<std::vector<std::string>>{{"KB5001", "", "Security Update"}}));
}

TEST_F(InventoryPanes, AGroupWithoutValuesAsksForASubcategory) {
  CDlgActionInventoryDetails* pane = MakeDetails();
  pane->ShowInventoryFile(CString(Write("TESTHOST.xml", kWindowsInventory).c_str()));
  // Storage has no attributes of its own, just the Drives element below it, so the list has no
  // values to show and holds a single row of advice.
  HTREEITEM storage = FindItem(pane->Tree(), pane->Tree().GetRootItem(), "Storage");
  ASSERT_NE(storage, nullptr);
  pane->Tree().SelectItem(storage);
  pgr::ui::PumpMessages();
  EXPECT_EQ(Rows(pane->List(), 1), (std::vector<std::vector<std::string>>{{"Select a subcategory"}}));
}

TEST_F(InventoryPanes, AReloadKeepsTheKindOfElementOrFallsBackToTheSummary) {
  CDlgActionInventoryDetails* pane = MakeDetails();
  const std::string windows = Write("TESTHOST.xml", kWindowsInventory);
  pane->ShowInventoryFile(CString(windows.c_str()));
  HTREEITEM applications = FindItem(pane->Tree(), pane->Tree().GetRootItem(), "Installed Applications");
  ASSERT_NE(applications, nullptr);
  pane->Tree().SelectItem(applications);
  pgr::ui::PumpMessages();
  // Loading the same file again replaces the tree. The selection is therefore checked by its label
  // and not by the item handle taken before the reload.
  pane->ShowInventoryFile(CString(windows.c_str()));
  EXPECT_EQ(Selected(pane->Tree()), "Installed Applications");
  // The Mac has no applications: its summary is selected.
  pane->ShowInventoryFile(CString(Write("STUDIO.xml", kMacInventory).c_str()));
  EXPECT_EQ(Selected(pane->Tree()), "Summary");
  EXPECT_EQ(ValueOf(pane->List(), "OS Version"), "14.2");
}

TEST_F(InventoryPanes, AnUnreadableFileLeavesThePaneEmptyWithAnError) {
  CDlgActionInventoryDetails* pane = MakeDetails();
  // A readable file comes first, so that the empty tree and list at the end show that the old
  // contents were cleared and not that there were none.
  pane->ShowInventoryFile(CString(Write("TESTHOST.xml", kWindowsInventory).c_str()));
  pgr::ui::testing::ModalAnswerer answers;
  // The answer has to be in place before the file is shown: the message box is modal, and the call
  // below returns only after the box is closed.
  answers.ExpectMessageBox(20087, [](HWND box) { ::SendMessageW(box, WM_COMMAND, IDOK, 0); });
  // The text breaks off inside the Summary tag, so it is not well-formed XML.
  pane->ShowInventoryFile(CString(Write("broken.xml", "<System_Information><Summary").c_str()));
  EXPECT_EQ(pane->Tree().GetRootItem(), nullptr);
  EXPECT_EQ(pane->List().GetItemCount(), 0);
  EXPECT_EQ(pane->Document(), nullptr);
}

TEST_F(InventoryPanes, TheSummaryHasARowPerHostOnlyOnceItsViewIsActive) {
  // The test owns the documents and lends plain pointers to the pane through the source, so they
  // have to outlive each enumeration.
  auto windows = inventory_fixtures::LoadInventory(kWindowsInventory);
  auto mac = inventory_fixtures::LoadInventory(kMacInventory);
  auto android = inventory_fixtures::LoadInventory(kAndroidInventory);
  ASSERT_TRUE(windows && mac && android);
  CDlgActionInventorySummary* pane = MakeSummary();
  int enumerations = 0;
  // Counting the calls shows when the pane really builds its rows, which the rows alone would not
  // tell.
  pane->SetDocumentSource([&](const CDlgActionInventory::DocumentVisitor& visit) {
    ++enumerations;
    visit(windows.get());
    visit(nullptr);  // a record whose document is not loaded
    visit(mac.get());
    visit(android.get());
  });
  // Two requests while the view is inactive have to be remembered as one pending refresh, not
  // carried out and not queued twice.
  pane->RequestRefresh();
  pane->RequestRefresh();
  EXPECT_EQ(enumerations, 0) << "inactive: nothing is built";
  EXPECT_EQ(pane->List().GetItemCount(), 0);
  // Passing TRUE makes the view active, and the pending refresh runs within this call.
  pane->RecheckExternalChange(TRUE);
  EXPECT_EQ(enumerations, 1) << "the refreshes fold into one";
  // Four visits give three rows, because the null document is passed over. The Hosts were visited
  // as TESTHOST, STUDIO, PHONE-12 and appear in the opposite order, sorted by name. 3000000 KB
  // shows as 3000 MB, 200000000 KB as 200 GB.
  EXPECT_EQ(Rows(pane->List(), 7),
            (std::vector<std::vector<std::string>>{
                // The template's list keeps its rows in the order of their first column.
                {"PHONE-12", "Android", "13", "", "", "3000 MB", ""},
                {"STUDIO", "macOS", "14.2", "", "Mac mini", "200 GB", ""},
                {"TESTHOST", "Windows 10 Pro", "10.0", "none", "Desk 7", "8388 MB", "9999 KB"}}));
  pane->RequestRefresh();
  EXPECT_EQ(enumerations, 2) << "active: at once";
  // Still three rows: a refresh replaces the old rows and does not add to them.
  EXPECT_EQ(pane->List().GetItemCount(), 3);
}

TEST_F(InventoryPanes, AColumnClickSortsTheTableWithoutCaseAndAgainFlipsIt) {
  CDlgActionInventoryDetails* pane = MakeDetails();
  pane->ShowInventoryFile(CString(Write("TESTHOST.xml", kWindowsInventory).c_str()));
  HTREEITEM applications = FindItem(pane->Tree(), pane->Tree().GetRootItem(), "Installed Applications");
  ASSERT_NE(applications, nullptr);
  pane->Tree().SelectItem(applications);
  pgr::ui::PumpMessages();
  // Sends the pane the notification that a list control sends for a click on its header. iItem is
  // -1 because no row is involved, and the column travels in iSubItem.
  auto click = [&](int column) {
    NMLISTVIEW notice{};
    notice.hdr.hwndFrom = pane->List().GetSafeHwnd();
    notice.hdr.idFrom = CDlgActionInventoryList::IDC_LIST;
    notice.hdr.code = LVN_COLUMNCLICK;
    notice.iItem = -1;
    notice.iSubItem = column;
    ::SendMessageW(pane->m_hWnd, WM_NOTIFY, CDlgActionInventoryList::IDC_LIST, reinterpret_cast<LPARAM>(&notice));
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& row : Rows(pane->List(), 1)) out.push_back(row[0]);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha Office", "Zeta Viewer"}));
  // The table starts out sorted by column 0, so the first click on that column already counts as a
  // repeat and reverses the order.
  click(0);
  EXPECT_EQ(names(), (std::vector<std::string>{"Zeta Viewer", "Alpha Office"})) << "the same column again: descending";
  // By publisher ("Alpha Ltd" before "Zeta Works").
  click(4);
  // A different column starts in ascending order again, although the previous click had left the
  // table descending.
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha Office", "Zeta Viewer"}));
}

}  // namespace
