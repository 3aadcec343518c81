// The Inventory tab's panes as the operator sees them, in English and German: one Host's
// details, the summary of three Hosts, both chart panes with four and with five charts,
// and the send-message editor; each picture is saved for review.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/message.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/dlg_message.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/tests/page_views_fixture.h"
#include "products/winnt/guest/panes/dlg_action_inventory.h"
#include "products/winnt/guest/panes/tests/inventory_fixtures.h"
#include "support/test_env.h"
#include "support/ui_screens.h"

namespace {

namespace fs = std::filesystem;

// Fourth in the list of documents: it adds Windows CE as a family of its own to both chart panes.
const char kPicturesCeInventory[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<System_Information>\r\n"
    "  <Summary Summary_Computer_Name=\"HANDHELD\" Summary_OS_Type=\"Windows CE-based\""
    " Summary_OS_Version=\"6.0\" Summary_Memory_Physical_Total=\"256000\"/>\r\n"
    "</System_Information>\r\n";
// Fifth in the list. By memory a server is a family of its own and adds a chart; by operating
// system it would be counted with Windows.
const char kPicturesServerInventory[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<System_Information>\r\n"
    "  <Summary Summary_Computer_Name=\"FILESERVER\" Summary_OS_Type=\"NT-based\""
    " Summary_OS_Version=\"10.0\" Summary_OS_Build=\"20348\" Summary_Memory_Physical_Total=\"33554432\"/>\r\n"
    "  <Software><Os_Environment OS_Product_Type=\"3\"/></Software>\r\n"
    "</System_Information>\r\n";

// The documents are loaded once per test in a fixed order, and a pane is given the first few of
// them. That count decides how many families it sees and so how many charts it draws.
class InventoryPictures : public guest_test::PageViewsTest {
 protected:
  InventoryPictures() : PageViewsTest(CSize(960, 640)) {}

  void SetUp() override {
    PageViewsTest::SetUp();
    // The order matters, because MakeShown picks by count: three gives Windows, macOS and Android,
    // four adds Windows CE and five the server. A document that fails to load ends SetUp, and the
    // test body is then skipped.
    for (const char* text : {inventory_fixtures::kWindowsInventory, inventory_fixtures::kMacInventory,
                             inventory_fixtures::kAndroidInventory, kPicturesCeInventory,
                             kPicturesServerInventory}) {
      documents_.push_back(inventory_fixtures::LoadInventory(text));
      ASSERT_NE(documents_.back(), nullptr);
    }
    frame_->ShowWindow(SW_SHOW);
  }
  void TearDown() override {
    // The language outlives the fixture, so it is set back to English here; otherwise the next
    // test would start in German.
    GuestLanguageSwitch(1033, nullptr);
    PageViewsTest::TearDown();
  }

  // The pane in a shown view, fed the first `count` documents and rebuilt.
  template <typename Pane>
  Pane* MakeShown(std::size_t count) {
    auto* pane = new Pane;
    EXPECT_NE(CreatePageView(pane, Pane::IDD), nullptr);
    // `count` is captured by value, since the pane calls the source again after MakeShown has
    // returned. A count larger than the number of documents stops at the last one.
    pane->SetDocumentSource([this, count](const CDlgActionInventory::DocumentVisitor& visit) {
      for (std::size_t i = 0; i < count && i < documents_.size(); ++i) visit(documents_[i].get());
    });
    ::ShowWindow(::GetParent(pane->m_hWnd), SW_SHOW);
    // Activation comes before the refresh, because an inactive pane only notes the request; an
    // active one builds at once.
    pane->RecheckExternalChange(TRUE);
    pane->RequestRefresh();
    pgr::ui::PumpMessages();
    return pane;
  }
  // Pending paint messages are handled before the picture is taken. Afterwards the pane's view is
  // hidden, so that it does not cover the next pane in the same frame.
  void Save(CWnd* pane, const std::string& name) {
    pgr::ui::PumpMessages();
    pgr::test::SaveScreen(pgr::ui::WidgetOf(pane->m_hWnd), name + suffix_);
    ::ShowWindow(::GetParent(pane->m_hWnd), SW_HIDE);
  }

  // Panes receive plain pointers into this vector. It is destroyed with the fixture, after
  // TearDown.
  std::vector<std::unique_ptr<KxXmlSystemInfo>> documents_;
  // Ends each picture's name and is set anew for each language, so that the second pass does not
  // overwrite the first: on Qt's offscreen platform the endings are "_offscreen" and
  // "_german_offscreen".
  std::string suffix_;
};

TEST_F(InventoryPictures, EveryPaneInEnglishAndGerman) {
  for (const LANGID language : {LANGID{1033}, LANGID{1031}}) {
    SCOPED_TRACE(language);
    // The switch comes before any pane is made, and each pass makes new ones, so they are built in
    // the language of the pass.
    GuestLanguageSwitch(language, nullptr);
    // Offscreen and on a display (test.sh runs both) under names of their own.
    suffix_ = std::string(language == 1031 ? "_german_" : "_") + QGuiApplication::platformName().toStdString();

    auto* details = new CDlgActionInventoryDetails;
    ASSERT_NE(CreatePageView(details, CDlgActionInventoryDetails::IDD), nullptr);
    ::ShowWindow(::GetParent(details->m_hWnd), SW_SHOW);
    const fs::path file = pgr::test::TestHome() / "TESTHOST.xml";
    std::ofstream(file, std::ios::binary) << inventory_fixtures::kWindowsInventory;
    details->ShowInventoryFile(CString(file.string().c_str()));
    // Checks the number of rows and not their labels, which differ between the languages; it keeps
    // a picture of an empty list from passing unnoticed.
    EXPECT_GT(details->List().GetItemCount(), 3);
    Save(details, "guest_inventory_details");

    auto* summary = MakeShown<CDlgActionInventorySummary>(3);
    EXPECT_EQ(summary->List().GetItemCount(), 3);
    Save(summary, "guest_inventory_summary");

    // Windows, Android and macOS: the overview and three; with Windows CE, five.
    auto* four = MakeShown<CDlgActionInventoryPieChartOS>(3);
    EXPECT_EQ(four->ChartsInUse(), 4);
    Save(four, "guest_inventory_os_chart_four");
    auto* five = MakeShown<CDlgActionInventoryPieChartOS>(4);
    EXPECT_EQ(five->ChartsInUse(), 5);
    Save(five, "guest_inventory_os_chart_five");
    // Memory: Windows, macOS, Android, CE; then also a server.
    auto* memoryFour = MakeShown<CDlgActionInventoryPieChartTotMem>(4);
    EXPECT_EQ(memoryFour->ChartsInUse(), 4);
    Save(memoryFour, "guest_inventory_memory_chart_four");
    // Five documents give five charts, one for each family, because the memory pane has no
    // overview.
    auto* memoryFive = MakeShown<CDlgActionInventoryPieChartTotMem>(5);
    EXPECT_EQ(memoryFive->ChartsInUse(), 5);
    Save(memoryFive, "guest_inventory_memory_chart_five");

    auto* editor = new CDlgMessage(nullptr, nullptr, 0, 0, CString(), CString(u"Compose new message"),
                                   FALSE, FALSE, TRUE);
    ASSERT_TRUE(editor->Create(IDD_MESSAGE, nullptr));
    // The editor is still empty, so replacing the selection puts in the whole text.
    editor->Editor().ReplaceSel(u"The printer on the second floor is fixed.\r\nBack at noon.");
    editor->ShowWindow(SW_SHOW);
    pgr::ui::PumpMessages();
    // Saved directly and not through Save, which would hide the parent window; the editor was
    // created without one.
    pgr::test::SaveScreen(pgr::ui::WidgetOf(editor->m_hWnd), "guest_message_editor" + suffix_);
    editor->DestroyWindow();  // deletes itself
  }
}

TEST_F(InventoryPictures, AChartPaneBuildsOnlyWhileActiveAndShowsNoScansWithoutDocuments) {
  auto* pane = new CDlgActionInventoryPieChartOS;
  ASSERT_NE(CreatePageView(pane, CDlgActionInventoryPieChartOS::IDD), nullptr);
  // Declared before the source is set, because the source refers to it each time the pane
  // enumerates.
  int enumerations = 0;
  pane->SetDocumentSource([&](const CDlgActionInventory::DocumentVisitor& visit) {
    ++enumerations;
    visit(documents_[0].get());
  });
  pane->RequestRefresh();
  EXPECT_EQ(enumerations, 0);
  EXPECT_EQ(pane->ChartsInUse(), 0);
  // The title is already there before anything has been enumerated, so an inactive pane does not
  // show a blank chart.
  EXPECT_EQ(pane->Chart(0).Title(), u"No inventory scans");
  // The request made while inactive is carried out now, and just once.
  pane->RecheckExternalChange(TRUE);
  EXPECT_EQ(enumerations, 1);
  EXPECT_EQ(pane->ChartsInUse(), 2) << "the overview and Windows";
  EXPECT_EQ(pane->Chart(0).Title(), u"Operating systems");
  // Without documents: chart 0 alone, titled so, without slices.
  pane->SetDocumentSource([](const CDlgActionInventory::DocumentVisitor&) {});
  // The pane is still active, so the new source is read within this call.
  pane->RequestRefresh();
  EXPECT_EQ(pane->ChartsInUse(), 0);
  EXPECT_EQ(pane->Chart(0).Title(), u"No inventory scans");
  EXPECT_TRUE(pane->Chart(0).Slices().empty());
  // Chart 1 was in use a moment ago. It still exists but has to be hidden, or the old Windows
  // chart would remain beside the empty one.
  EXPECT_FALSE(pane->Chart(1).IsWindowVisible());
}

}  // namespace
