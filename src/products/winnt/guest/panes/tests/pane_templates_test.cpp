// The navigation panes as the main frame creates them: each a child dialog inside its
// options view, its controls where its template puts them, its texts from its text table
// in the user-interface language, a missing string leaving a text as it was, and the
// answers the main frame gets from the panes before they have their behaviour.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/afx_app.h"
#include "platform/ui/afx_view.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/framework/tests/page_views_fixture.h"
#include "products/winnt/guest/framework/tests/window_texts.h"
#include "products/winnt/guest/panes/dlg_action_inventory.h"
#include "products/winnt/guest/panes/dlg_action_network.h"
#include "products/winnt/guest/panes/dlg_action_nimbara.h"
#include "products/winnt/guest/panes/dlg_action_phonebook.h"
#include "products/winnt/guest/panes/dlg_action_quick_connect.h"
#include "support/ui_screens.h"

namespace {

using guest_test::ChildRect;
using guest_test::Text;

// A control as the template places it: x, y, width and height in dialog units, kept in a
// RECT's four fields because MapDialogRect converts each field by itself, as dialog
// creation does. `combo`: only x, y and width count (a drop-down box is as high as its
// field, not as its template height).
struct PaneControl {
  int id;
  RECT place;
  bool visible = true;
  bool enabled = true;
  bool combo = false;
  // The pane places it itself whenever it is sized: only that it is there counts here.
  bool laidOut = false;
};

// A localised text: the control, its English and German table texts and what the template
// itself says.
struct PaneText {
  int id;
  std::u16string english;
  std::u16string german;
  std::u16string templateText;
};

struct PaneCase {
  const char* name;
  std::function<CDlgBaseCfg*()> make;
  UINT templateId;
  std::vector<PaneControl> controls;
  std::vector<PaneText> texts;
  // The pane lays its controls out with its size (frame around the list, the list
  // filling it) instead of keeping the template's places.
  bool fillsView = false;
};

RECT Place(int x, int y, int cx, int cy) { return RECT{x, y, cx, cy}; }

// A chart pane's hidden frame and its six chart windows (ids 1 to 6), which the pane places.
std::vector<PaneControl> ChartPaneControls() {
  std::vector<PaneControl> controls{{6516, Place(7, 8, 349, 284), false}};
  for (int id = 1; id <= 6; ++id) controls.push_back({id, Place(0, 0, 0, 0), id == 1, true, false, true});
  return controls;
}

const std::vector<PaneCase>& PaneCases() {
  static const std::vector<PaneCase> cases = {
      {"Nimbara",
       [] { return new CDlgActionNimbara; },
       600,
       {{6204, Place(7, 8, 370, 284)},
        {6205, Place(17, 41, 351, 243), true, false},
        {6203, Place(17, 21, 96, 30), true, true, true},
        {6201, Place(117, 20, 18, 14)},
        {6209, Place(142, 20, 18, 14)},
        {6208, Place(163, 20, 64, 14)},
        {6207, Place(230, 20, 18, 14)},
        {6206, Place(251, 20, 96, 14)},
        {6202, Place(351, 20, 18, 14)},
        // The no-Hosts notice (template 746), made with the pane and laid over the list.
        {0, Place(0, 0, 0, 0), false, true, false, true}},
       {{6204, u"Nimbara Domain", u"Nimbara-Domäne", u"Nimbara Domain"}},
       true},
      {"QuickConnect",
       [] { return new CDlgActionQuickConnect; },
       601,
       {{6232, Place(7, 8, 349, 84), true, true, false, true},
        {6233, Place(17, 21, 151, 8), true, true, false, true},
        {6228, Place(17, 31, 159, 30), true, true, true, true},
        {6224, Place(190, 21, 123, 8), true, true, false, true},
        {6231, Place(187, 31, 159, 30), true, true, true, true},
        {6226, Place(17, 57, 70, 22)},
        {6225, Place(228, 57, 70, 22), false, false},
        {6227, Place(98, 57, 124, 22)},
        // Moved onto the plain properties button, shown instead of it once the
        // quick-connect properties file exists.
        {6050, Place(98, 57, 124, 22), false},
        {6237, Place(7, 98, 349, 194), true, true, false, true},
        {6205, Place(17, 113, 329, 169), true, true, false, true}},
       {{6226, u"&Connect", u"&Verbinden", u"&Connect"},
        {6225, u"&Browse", u"&Durchsuchen", u"&Browse"},
        {6227, u"  Connection &Properties", u"  Verbindungs&eigenschaften",
         u"Connection &Properties"},
        {6050, u"  Connection &Properties", u"  Verbindungs&eigenschaften",
         u"  Connection &Properties"},
        {6232, u"Connect to", u"Verbinden mit", u"Connect to"},
        {6233, u"Host Name (Host ID, IP Address or computer name):",
         u"Host-Name (Host-ID, IP-Adresse oder Computername):",
         u"Host name (Host ID, IP Address or computer name):"},
        {6224, u"Communication Profile:", u"Kommunikationsprofil:", u"Communication Profile:"},
        {6237, u"Current connections", u"Aktuelle Verbindungen", u"Current connections"}}},
      {"PhoneBook",
       [] { return new CDlgActionPhoneBook; },
       603,
       {{6250, Place(7, 8, 349, 284)}, {6205, Place(17, 22, 329, 262)}},
       {{6250, u"Phonebook", u"Telefonbuch", u"Phonebook"}},
       true},
      {"Network",
       [] { return new CDlgActionNetwork; },
       608,
       // The pane lays its controls out itself whenever it is sized.
       {{6210, Place(15, 8, 603, 284), true, true, false, true},
        {6212, Place(24, 21, 116, 8), true, true, false, true},
        {6213, Place(24, 33, 116, 30), true, true, true, true},
        {6214, Place(144, 21, 116, 8), true, true, false, true},
        {6215, Place(146, 33, 116, 30), true, true, true, true},
        {6218, Place(266, 32, 18, 14), true, true, false, true},
        {6216, Place(297, 21, 116, 8), true, true, false, true},
        {6217, Place(297, 33, 116, 30), true, true, true, true},
        {6219, Place(491, 21, 96, 8), true, true, false, true},
        {6220, Place(491, 32, 96, 14), true, true, false, true},
        {6221, Place(592, 32, 18, 14), true, true, false, true},
        {6205, Place(24, 54, 585, 214), true, false, false, true},
        {6222, Place(24, 275, 160, 10), true, true, false, true}},
       {{6210, u"Active Directory", u"Active Directory", u"Netwok"},
        {6212, u"Domains:", u"Domänen:", u"Domain:"},
        {6214, u"Computer Groups:", u"Computergruppen:", u"Computer Groups:"},
        {6216, u"Communication profile:", u"Kommunikationsprofil:", u"Communication Profile:"},
        {6219, u"Search:", u"Suchen:", u"Search:"},
        {6222, u"Check for Pelgar Host", u"Auf Pelgar Host prüfen", u"Check for Pelgar Host"}}},
      {"InventorySummary",
       [] { return new CDlgActionInventorySummary; },
       604,
       {{6515, Place(7, 8, 349, 284)}, {6517, Place(17, 22, 329, 262)}},
       {{6515, u"All", u"Alle", u"All"}},
       true},
      {"InventoryDetails",
       [] { return new CDlgActionInventoryDetails; },
       606,
       // The pane places its frame, tree and list itself whenever it is sized.
       {{6514, Place(7, 8, 349, 284), true, true, false, true},
        {6517, Place(154, 22, 192, 262), true, true, false, true},
        {6518, Place(19, 22, 131, 262), true, true, false, true}},
       {{6514, u"Inventory", u"Inventar", u"Inventory"}}},
      {"InventoryPieChart",
       [] { return new CDlgActionInventoryPieChart; },
       607,
       ChartPaneControls(),
       {{6516, u"Inventory", u"Inventar", u"Inventory"}}},
      {"InventoryPieChartOS",
       [] { return new CDlgActionInventoryPieChartOS; },
       607,
       ChartPaneControls(),
       {{6516, u"Inventory", u"Inventar", u"Inventory"}}},
      {"InventoryPieChartTotMem",
       [] { return new CDlgActionInventoryPieChartTotMem; },
       607,
       ChartPaneControls(),
       {{6516, u"Inventory", u"Inventar", u"Inventory"}}},
  };
  return cases;
}

// The program's translator, except that it never has `missing`.
class TranslatorWithout : public CResourceManagerTranslator {
 public:
  TranslatorWithout(HINSTANCE module, UINT missing)
      : CResourceManagerTranslator(module, [] { return std::array<LANGID, 3>{1033, 1033, 1033}; }),
        missing_(missing) {}
  bool LoadString(UINT id, std::u16string& text) override {
    return id != missing_ && CResourceManagerTranslator::LoadString(id, text);
  }

 private:
  UINT missing_;
};

class GuestPaneTemplates : public guest_test::PageViewsTest {
 protected:
  GuestPaneTemplates() : PageViewsTest(CSize(1100, 640)) {}

  // As the main frame makes a navigation view.
  CDlgBaseCfg* CreatePaneView(const PaneCase& c) { return CreatePageView(c.make(), c.templateId); }
};

TEST_F(GuestPaneTemplates, EveryPaneIsACaptionlessChildDialogInItsHiddenView) {
  for (const PaneCase& c : PaneCases()) {
    SCOPED_TRACE(c.name);
    CDlgBaseCfg* page = CreatePaneView(c);
    ASSERT_NE(page, nullptr);
    const HWND pane = page->m_hWnd;
    ASSERT_TRUE(IsWindow(pane));
    const HWND view = ::GetParent(pane);
    EXPECT_EQ(view, views_.back()->m_hWnd);
    EXPECT_EQ(::GetParent(view), frame_->m_hWnd);
    EXPECT_FALSE(IsWindowVisible(view)) << "views are shown when their navigation item is";
    const auto viewStyle = static_cast<DWORD>(GetWindowLongW(view, GWL_STYLE));
    EXPECT_EQ(viewStyle & (WS_CHILD | WS_BORDER), WS_CHILD | WS_BORDER);

    const auto style = static_cast<DWORD>(GetWindowLongW(pane, GWL_STYLE));
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_TRUE(style & WS_VISIBLE) << "the pane shows as soon as its view does";
    EXPECT_FALSE(style & (WS_POPUP | WS_CAPTION));
    EXPECT_EQ(Text(pane), u"") << "the caption record names a string no language has";

    // The table: the pane itself under template id + 40000, then one simple record per
    // localised control, its string control id + 40000; the split button borrows the
    // string of the button whose place it takes.
    const CControlRecordSet& records = page->ControlRecords();
    ASSERT_NE(records.Root(), nullptr);
    EXPECT_EQ(records.Root()->ControlId(), static_cast<int>(c.templateId));
    EXPECT_EQ(records.Root()->StringId(), static_cast<int>(c.templateId) + 40000);
    EXPECT_EQ(records.size(), c.texts.size());
    for (const PaneText& text : c.texts) {
      const auto* record = dynamic_cast<const CSimpleControl*>(records.Find(text.id));
      ASSERT_NE(record, nullptr) << text.id;
      EXPECT_EQ(record->StringId(), text.id == 6050 ? 46227 : text.id + 40000) << text.id;
    }

    // Enter in a pane goes to IDOK; a pane is never closed by it.
    SendMessageW(pane, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(IsWindow(pane));
  }
}

TEST_F(GuestPaneTemplates, ControlsSitWhereTheTemplatePutsThem) {
  for (const PaneCase& c : PaneCases()) {
    SCOPED_TRACE(c.name);
    CDlgBaseCfg* page = CreatePaneView(c);
    ASSERT_NE(page, nullptr);
    const HWND pane = page->m_hWnd;
    int children = 0;
    for (HWND child = GetWindow(pane, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      ++children;
    }
    EXPECT_EQ(children, static_cast<int>(c.controls.size())) << "no control more or less";

    if (c.fillsView) {
      // The frame fills the pane within its margins and the list fills the frame, at any
      // size the view gives the pane.
      const int frameId = c.controls[0].id;
      const int listId = c.controls[1].id;
      int frameWidth = 0;
      int listWidth = 0;
      for (const int width : {900, 600}) {
        SCOPED_TRACE(width);
        ::MoveWindow(::GetParent(pane), 0, 0, width, 500, TRUE);
        CRect client;
        ::GetClientRect(pane, &client);
        const CRect frame = ChildRect(pane, frameId);
        const CRect list = ChildRect(pane, listId);
        EXPECT_GT(frame.left, client.left);
        EXPECT_GT(frame.top, client.top);
        EXPECT_LT(frame.right, client.right);
        EXPECT_LT(frame.bottom, client.bottom);
        EXPECT_GT(list.left, frame.left);
        EXPECT_GT(list.top, frame.top);
        EXPECT_LT(list.right, frame.right);
        EXPECT_LT(list.bottom, frame.bottom);
        if (frameWidth != 0) {
          EXPECT_EQ(frameWidth - frame.Width(), 300) << "the frame follows the pane's width";
          EXPECT_EQ(listWidth - list.Width(), 300) << "the list follows the frame's width";
        }
        frameWidth = frame.Width();
        listWidth = list.Width();
      }
      continue;
    }
    for (const PaneControl& control : c.controls) {
      SCOPED_TRACE(control.id);
      const HWND item = GetDlgItem(pane, control.id);
      ASSERT_NE(item, nullptr);
      if (control.laidOut) continue;
      RECT expected = control.place;
      ASSERT_TRUE(MapDialogRect(pane, &expected));
      const CRect placed = ChildRect(pane, control.id);
      EXPECT_EQ(placed.left, expected.left);
      EXPECT_EQ(placed.top, expected.top);
      EXPECT_EQ(placed.Width(), expected.right);
      if (!control.combo) {
        EXPECT_EQ(placed.Height(), expected.bottom);
      }
      const auto style = static_cast<DWORD>(GetWindowLongW(item, GWL_STYLE));
      EXPECT_EQ((style & WS_VISIBLE) != 0, control.visible);
      EXPECT_EQ(IsWindowEnabled(item) != FALSE, control.enabled);
    }
  }
}

TEST_F(GuestPaneTemplates, TextsFollowTheUserInterfaceLanguage) {
  int cookie = AddLanguageChangeListener([this](LANGID) {
    for (auto& view : views_) view->LocalizePage(CResourceManager::Instance());
  });
  std::vector<std::pair<const PaneCase*, HWND>> panes;
  for (const PaneCase& c : PaneCases()) {
    CDlgBaseCfg* page = CreatePaneView(c);
    ASSERT_NE(page, nullptr) << c.name;
    panes.emplace_back(&c, page->m_hWnd);
  }
  const auto expectTexts = [&](bool german) {
    for (const auto& [c, pane] : panes) {
      SCOPED_TRACE(c->name);
      for (const PaneText& text : c->texts) {
        SCOPED_TRACE(text.id);
        EXPECT_EQ(Text(GetDlgItem(pane, text.id)), german ? text.german : text.english);
      }
      EXPECT_EQ(Text(pane), u"");
    }
  };
  expectTexts(false);
  frame_->ShowWindow(SW_SHOW);
  for (const auto& [c, pane] : panes) {
    ::ShowWindow(::GetParent(pane), SW_SHOW);
    pgr::test::SaveScreen(pgr::ui::WidgetOf(pane),
                          "guest_pane_" + std::to_string(c->templateId) + "_" + c->name);
    ::ShowWindow(::GetParent(pane), SW_HIDE);
  }

  GuestLanguageSwitch(1031, nullptr);
  expectTexts(true);
  const auto& [network, networkPane] = panes[3];
  ASSERT_EQ(network->templateId, 608u);
  ::ShowWindow(::GetParent(networkPane), SW_SHOW);
  pgr::test::SaveScreen(pgr::ui::WidgetOf(networkPane), "guest_pane_608_Network_german");

  GuestLanguageSwitch(1033, nullptr);
  expectTexts(false);
  RemoveLanguageChangeListener(cookie);
}

TEST_F(GuestPaneTemplates, AMissingStringLeavesTheTextAsItWas) {
  struct Case {
    const char* name;
    size_t pane;  // index into PaneCases()
    UINT missing;
  } cases[] = {
      {"network frame", 3, 46210},
      {"quick-connect properties, shared by the split button", 1, 46227},
      {"quick-connect address label", 1, 46233},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CResourceManager::SetInstance(
        std::make_unique<CResourceManager>(std::make_unique<TranslatorWithout>(instance_, k.missing)));
    GuestLanguageStartup(1033);
    const PaneCase& c = PaneCases()[k.pane];
    CDlgBaseCfg* page = CreatePaneView(c);
    ASSERT_NE(page, nullptr);
    const HWND pane = page->m_hWnd;
    for (const bool german : {false, true}) {
      SCOPED_TRACE(german ? "German" : "English");
      if (german) {
        CResourceManager::Instance().SelectLanguage(1031);
        page->Localize(CResourceManager::Instance());
      }
      for (const PaneText& text : c.texts) {
        SCOPED_TRACE(text.id);
        const bool lacking = static_cast<UINT>(text.id + 40000) == k.missing ||
                             (text.id == 6050 && k.missing == 46227);
        const std::u16string shown = Text(GetDlgItem(pane, text.id));
        if (lacking) {
          EXPECT_EQ(shown, text.templateText);
        } else {
          EXPECT_EQ(shown, german ? text.german : text.english);
        }
      }
    }
  }
}

TEST_F(GuestPaneTemplates, PanesAnswerTheMainFrameAsEmptyPanes) {
  auto* phonebook = static_cast<CDlgActionPhoneBook*>(CreatePaneView(PaneCases()[2]));
  ASSERT_NE(phonebook, nullptr);
  phonebook->LoadFolder(u"/home/guest/Phonebook/Office/", u"*.rzp", true);
  EXPECT_EQ(std::u16string(phonebook->CurrentFolder().GetString()), u"/home/guest/Phonebook/Office/");
  EXPECT_EQ(std::u16string(phonebook->CurrentPattern().GetString()), u"*.rzp");
  EXPECT_EQ(SendMessageW(GetDlgItem(phonebook->m_hWnd, CDlgActionPhoneBook::IDC_ENTRIES),
                         LVM_GETITEMCOUNT, 0, 0),
            0)
      << "nothing is listed";
  EXPECT_EQ(phonebook->AddEntryIfInFolder(u"/home/guest/Phonebook/Office/Server.rzp"), -1)
      << "a file that is not there adds no row";
  EXPECT_TRUE(phonebook->GetFocusedEntryFile().IsEmpty());
  views_.back()->ShowWindow(SW_SHOW);
  ::SetFocus(GetDlgItem(phonebook->m_hWnd, CDlgActionPhoneBook::IDC_ENTRIES));
  EXPECT_TRUE(phonebook->HasFocus()) << "the focus in its list is the pane's";
  EXPECT_TRUE(phonebook->GetFocusedEntryFile().IsEmpty()) << "with no entries the export takes the folder";

  for (size_t index : {size_t{0}, size_t{1}, size_t{3}}) {
    CDlgBaseCfg* pane = CreatePaneView(PaneCases()[index]);
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->IsModified()) << PaneCases()[index].name << ": nothing to save at shutdown";
  }
}

}  // namespace
