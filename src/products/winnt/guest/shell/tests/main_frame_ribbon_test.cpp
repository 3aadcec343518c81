// The main frame's ribbon as the user meets it: its categories, panels and elements, its
// texts in English and German, the language box, the visual styles and the application
// button, the navigation bar's three tabs with their sections and views, and where the
// Remote Control tab's selection is restored to.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <iterator>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_registry.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_ribbon.h"
#include "platform/ui/afx_visual.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "products/winnt/guest/framework/cfg_base.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/tests/dialog_helpers.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/framework/visual_manager_flat.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/tests/bare_main_frame.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/panes/dlg_action_phonebook.h"
#include "support/ui_screens.h"

namespace main_frame_ribbon_test {

// The start value stays in place if the read finds nothing. A missing value can thus be told from
// a stored 0, which matters because the automatic language is stored as 0.
DWORD StoredValue(const WCHAR* name) {
  DWORD value = 0xDEADBEEF;
  RegReadDword(HKEY_CURRENT_USER, GuestRegistrySection(nullptr), name, &value, false);
  return value;
}

// Copies into a standard string, so that comparisons go by content and GoogleTest can print both
// sides.
std::u16string Text(const CString& text) { return std::u16string(text.GetString()); }

// The tab's view that hosts the page, or null.
CView* FindViewOfPage(const TNavigationBarTabView& tab, CDlgBaseCfg* page) {
  // A tab's views are of several classes. The cast passes over those that do not host a page, and
  // the page is matched by its address.
  for (CView* view : tab.views) {
    if (auto* host = dynamic_cast<CDlgBaseCfgView*>(view); host && host->GetPage() == page) return view;
  }
  return nullptr;
}

// Builds the frame without its usual creation: SetUp makes the window, the ribbon and the language
// box, and a test that needs the navigation bar calls CreateNavigation itself. Language and look
// live in the registry and in process-wide objects, so both ends of a test reset them.
class MainFrameRibbon : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    guest_test::DestroyAllTopLevel();
    // Has to come before the frame is made, as a frame starts in the stored language and look.
    DeleteRegistryTree(GuestRegistrySection(nullptr));
    // The tests about styles compare against this starting point: the first step to the flat style
    // has to count as a change.
    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerOffice2007));
    frame_ = new guest_test::BareMainFrame;
    ASSERT_TRUE(frame_->LoadFrame(100, WS_OVERLAPPEDWINDOW));
    ASSERT_TRUE(frame_->Ribbon().Create(frame_));
    // CreateRibbon fills the bar made on the line before, and FillLanguageBox needs the combo box
    // that CreateRibbon adds, so the three calls keep this order.
    ASSERT_TRUE(frame_->CreateRibbon());
    frame_->FillLanguageBox();
  }
  void TearDown() override {
    frame_->DestroyWindow();
    // The tab views' root records go with the trees' deletion handler and the frame's
    // shutdown; what they left is freed here.
    std::vector<CInventoryTreeItem*> records;
    // The records are collected while the tab views still exist. They are deleted only after the
    // frame, since until then a tree item can still refer to its record.
    for (const auto& tab : frame_->TabViews()) {
      if (tab->phonebookRoot != nullptr) records.push_back(tab->phonebookRoot);
      for (CInventoryTreeItem* record : tab->inventoryRecords) records.push_back(record);
    }
    delete frame_;
    for (CInventoryTreeItem* record : records) delete record;
    // The visual manager is one object for the whole process; the next test must not inherit the
    // one this test chose.
    CMFCVisualManager::DestroyInstance();
    guest_test::DestroyAllTopLevel();
    // The language and look the test chose stay stored otherwise, and every main frame a
    // later test makes would start in them.
    DeleteRegistryTree(GuestRegistrySection(nullptr));
    GuestResourcesTest::TearDown();
  }

  // The navigation bar and its tabs as the frame's creation makes them, with a guest
  // configuration that names a directory domain or none.
  void CreateNavigation(bool domain) {
    // The page factory only notes the template ids in the order they are asked for. It returns
    // null, and the frame then makes its own page, which is why the panes exist in these tests.
    auto config = std::make_unique<KxXmlConfigKovraGuest>();
    ASSERT_EQ(config->CreateDefault(), 0u);
    if (domain) config->SetAdDomain(KxString(u"corp.example"));
    frame_->SetConfig(std::move(config), "");
    frame_->SetPageFactory([this](UINT templateId) -> CDlgBaseCfg* {
      requested_.push_back(templateId);
      return nullptr;
    });
    ASSERT_TRUE(frame_->CreateNavigationBar());
    ASSERT_TRUE(frame_->CreateMessageBar());
  }

  void ChooseLanguage(LANGID language) {
    CMFCRibbonComboBox* box = LanguageBox();
    ASSERT_NE(box, nullptr);
    // The cast matters: SelectItem has one overload for a row index and one for the item data. The
    // language id is item data, so 1031 selects the row "Deutsch" and not row number 1031.
    ASSERT_TRUE(box->SelectItem(static_cast<DWORD_PTR>(language)));
    // Choosing a row in code does not run the command by itself, so the handler is called as the
    // user's choice would do.
    frame_->OnLanguage();
  }

  CMFCRibbonComboBox* LanguageBox() const {
    // FALSE extends the search to elements that are not visible, so an element is found whichever
    // category is active.
    return dynamic_cast<CMFCRibbonComboBox*>(frame_->Ribbon().FindByID(30100, FALSE));
  }
  CMFCRibbonBaseElement* Element(UINT id) const { return frame_->Ribbon().FindByID(id, FALSE); }

  CMainFrame* frame_ = nullptr;
  std::vector<UINT> requested_;
};

// ---- structure ----

TEST_F(MainFrameRibbon, CategoriesAndPanelsFollowTheTable) {
  CMFCRibbonBar& ribbon = frame_->Ribbon();
  // The File menu is not among these four; it is the main category and is reached by
  // GetMainCategory.
  ASSERT_EQ(ribbon.GetCategoryCount(), 4);
  EXPECT_EQ(ribbon.GetVisibleCategoryCount(), 3);
  // Each row gives the name, the key tip, the two image list ids and the panels with their own key
  // tips. Only the last category is hidden, which makes the difference between four categories and
  // three visible ones.
  const struct {
    const char16_t* name;
    const char16_t* keys;
    UINT smallImages, largeImages;
    std::vector<std::pair<std::u16string, std::u16string>> panels;
    bool visible;
  } categories[] = {
      {u"Home", u"H", 301, 300,
       {{u"Configuration", u""}, {u"Phonebook", u""}, {u"Session Recording", u""}, {u"View", u""}},
       true},
      {u"Connection", u"C", 303, 302, {{u"Session", u"S"}, {u"Command", u"C"}, {u"Action", u"A"}},
       true},
      {u"Help", u"L", 306, 307, {{u"Online", u""}, {u"Program", u""}}, true},
      {u"Image holder (Hidden)", u"", 303, 302, {{u"Panel2", u""}}, false},
  };
  for (int i = 0; i < 4; ++i) {
    const auto& expected = categories[i];
    CMFCRibbonCategory* category = ribbon.GetCategory(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(category->GetName()), expected.name);
    EXPECT_EQ(Text(category->GetKeys()), expected.keys);
    EXPECT_EQ(category->GetSmallImagesId(), expected.smallImages);
    EXPECT_EQ(category->GetLargeImagesId(), expected.largeImages);
    EXPECT_EQ(category->IsVisible() != FALSE, expected.visible);
    // Fatal, because the loop below uses the ribbon's panel count to index the expected list; one
    // panel more would read past its end.
    ASSERT_EQ(category->GetPanelCount(), static_cast<int>(expected.panels.size()));
    for (int p = 0; p < category->GetPanelCount(); ++p) {
      EXPECT_EQ(Text(category->GetPanel(p)->GetName()), expected.panels[p].first);
      EXPECT_EQ(Text(category->GetPanel(p)->GetKeys()), expected.panels[p].second);
    }
  }
  // The hidden category holds the remote-control frame's images, 9 on.
  CMFCRibbonPanel* holder = ribbon.GetCategory(3)->GetPanel(0);
  // Also fatal: the elements 0 and 26 are fetched next and exist only if there are 27.
  ASSERT_EQ(holder->GetCount(), 27);
  auto* first = dynamic_cast<CMFCRibbonButton*>(holder->GetElement(0));
  auto* last = dynamic_cast<CMFCRibbonButton*>(holder->GetElement(26));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(first->GetID(), 30700u);
  EXPECT_EQ(first->GetImageIndex(FALSE), 9);
  EXPECT_EQ(last->GetID(), 32887u);
}

TEST_F(MainFrameRibbon, ElementsCarryTheirIdsTextsKeyTipsAndImages) {
  // A row names the place of an element by category, panel and index, so moving a button fails the
  // test as surely as changing its text. An image index of -1 means that there is no such image:
  // the buttons of the Help category have a large one only.
  const struct {
    int category, panel, index;
    UINT id;
    const char16_t* text;
    const char16_t* keys;
    int smallImage, largeImage;
    bool alwaysLarge;
  } cases[] = {
      {0, 0, 0, 32838, u"Import", u"I", 7, 7, true},
      {0, 0, 1, 32841, u"Save as ...", u"A", 3, 3, false},
      {0, 0, 2, 32843, u"&Wizard", u"W", 5, 5, false},
      {0, 1, 0, 32846, u"Import", u"P", 10, 10, true},
      {0, 1, 1, 32847, u"Export", u"E", 11, 11, true},
      {0, 2, 0, 32845, u"Open Folder", u"R", 9, 9, false},
      {1, 0, 0, 32850, u"Remote Desktop", u"R", 0, 0, false},
      {1, 0, 1, 32851, u"File Transfer", u"F", 1, 1, false},
      {1, 0, 2, 32852, u"Chat", u"C", 2, 2, false},
      {1, 0, 3, 32853, u"Remote Management", u"M", 4, 4, true},
      {1, 1, 0, 32880, u"Collect Inventory", u"I", 5, 5, true},
      {1, 1, 1, 32881, u"Send Message", u"S", 6, 6, false},
      {1, 1, 2, 32882, u"Run Program", u"P", 7, 7, true},
      {1, 1, 3, 32883, u"Execute Command", u"E", 8, 8, true},
      {1, 2, 0, 30702, u"Disconnect", u"D", 9, 9, true},
      {2, 0, 0, 32784, u"Support", u"", -1, 1, true},
      {2, 0, 1, 32785, u"Knowledge Base", u"", -1, 2, true},
      {2, 1, 0, 32788, u"Support Log", u"", -1, 5, true},
      {2, 1, 1, 32789, u"About", u"", -1, 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    CMFCRibbonPanel* panel = frame_->Ribbon().GetCategory(c.category)->GetPanel(c.panel);
    // An element of another kind gives null here, and the assertion then stops before the button's
    // members are used.
    auto* button = dynamic_cast<CMFCRibbonButton*>(panel->GetElement(c.index));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetID(), c.id);
    EXPECT_EQ(Text(button->GetText()), c.text);
    EXPECT_EQ(Text(button->GetKeys()), c.keys);
    EXPECT_EQ(button->GetImageIndex(FALSE), c.smallImage);
    // TRUE asks for the large image, FALSE on the line before for the small one.
    EXPECT_EQ(button->GetImageIndex(TRUE), c.largeImage);
    EXPECT_EQ(button->IsAlwaysLargeImage() != FALSE, c.alwaysLarge);
  }

  // The View panel: three check boxes, a separator, the label and the language box.
  CMFCRibbonPanel* view = frame_->Ribbon().GetCategory(0)->GetPanel(3);
  // The count includes the separator and the label, so the language box sits at index 5.
  ASSERT_EQ(view->GetCount(), 6);
  const UINT checks[] = {59393, 32807, 32808};
  const char16_t* checkKeys[] = {u"S", u"N", u"R"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(view->GetElement(i)->IsKindOf(RUNTIME_CLASS(CMFCRibbonCheckBox)));
    EXPECT_EQ(view->GetElement(i)->GetID(), checks[i]);
    EXPECT_EQ(Text(view->GetElement(i)->GetKeys()), checkKeys[i]);
  }
  EXPECT_TRUE(view->GetElement(3)->IsSeparator());
  EXPECT_TRUE(view->GetElement(4)->IsKindOf(RUNTIME_CLASS(CMFCRibbonLabel)));
  EXPECT_EQ(Text(view->GetElement(4)->GetText()), u"Language:");
  auto* box = dynamic_cast<CMFCRibbonComboBox*>(view->GetElement(5));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetID(), 30100u);
  EXPECT_EQ(box->GetWidth(), 108);
  EXPECT_EQ(Text(box->GetKeys()), u"L");

  // Execute Command is a menu of four; Disconnect a split button with Disconnect All.
  auto* execute = dynamic_cast<CMFCRibbonButton*>(Element(32883));
  ASSERT_NE(execute, nullptr);
  // Without a command of its own, a click on the button opens the menu. Disconnect below is the
  // opposite: a click runs it, and the arrow opens the list.
  EXPECT_FALSE(execute->IsDefaultCommand());
  // The order is that of the menu and not of the ids: 32887 stands first and 32884 last.
  const std::pair<UINT, int> executeItems[] = {{32887, 11}, {32885, 12}, {32886, 13}, {32884, 10}};
  ASSERT_EQ(execute->GetSubItemCount(), 4);
  for (int i = 0; i < 4; ++i) {
    auto* item = dynamic_cast<CMFCRibbonButton*>(execute->GetSubItem(i));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetID(), executeItems[i].first);
    EXPECT_EQ(item->GetImageIndex(FALSE), executeItems[i].second);
  }
  auto* disconnect = dynamic_cast<CMFCRibbonButton*>(Element(30702));
  ASSERT_NE(disconnect, nullptr);
  EXPECT_TRUE(disconnect->IsDefaultCommand());
  // The separator counts as an item, so one command makes a list of two.
  ASSERT_EQ(disconnect->GetSubItemCount(), 2);
  EXPECT_EQ(disconnect->GetSubItem(0)->GetID(), 30701u);
  EXPECT_TRUE(disconnect->GetSubItem(1)->IsSeparator());
  EXPECT_FALSE(dynamic_cast<CMFCRibbonButton*>(Element(32881))->IsDefaultCommand());
}

// The application menu has two element lists: the commands, and a bottom row that holds just the
// exit command. Both are checked, together with the two elements at the right end of the tab row.
TEST_F(MainFrameRibbon, ApplicationMenuStyleMenuAndTips) {
  CMFCRibbonBar& ribbon = frame_->Ribbon();
  CMFCRibbonApplicationButton* app = ribbon.GetApplicationButton();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->GetID(), 32844u);
  EXPECT_EQ(Text(app->GetKeys()), u"F");
  EXPECT_EQ(app->GetImage(), 413u);
  EXPECT_EQ(ribbon.GetApplicationButtonSize(), CSize(48, 48));

  CMFCRibbonCategory* main = ribbon.GetMainCategory();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(Text(main->GetName()), u"File");
  auto* menu = dynamic_cast<CMFCRibbonMainPanel*>(main->GetPanel(0));
  ASSERT_NE(menu, nullptr);
  const UINT menuIds[] = {32838, 32839, 32840, 32841};
  ASSERT_EQ(menu->GetCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(menu->GetElement(i)->GetID(), menuIds[i]);
  ASSERT_EQ(menu->GetBottomCount(), 1);
  EXPECT_EQ(menu->GetBottomElement(0)->GetID(), 57665u);
  // The ampersand is part of the text as the ribbon is first built. After a change of language the
  // same element reads "Exit", as the language test checks.
  EXPECT_EQ(Text(menu->GetBottomElement(0)->GetText()), u"E&xit");
  EXPECT_EQ(Text(menu->GetBottomElement(0)->GetKeys()), u"X");

  ASSERT_EQ(ribbon.GetTabElementCount(), 2);
  auto* style = dynamic_cast<CMFCRibbonButton*>(ribbon.GetTabElement(0));
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->GetID(), 30042u);
  EXPECT_EQ(Text(style->GetKeys()), u"S");
  EXPECT_FALSE(style->IsDefaultCommand());
  ASSERT_EQ(style->GetSubItemCount(), 5);
  // The five styles have consecutive ids, 30037 to 30041, so the index gives the id.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(style->GetSubItem(i)->GetID(), 30037u + i);
  EXPECT_EQ(Text(style->GetSubItem(1)->GetText()), u"B&lack Style");
  EXPECT_EQ(ribbon.GetTabElement(1)->GetID(), 57664u);
  EXPECT_EQ(Text(ribbon.GetTabElement(1)->GetKeys()), u"A");

  // Tips and descriptions from the command's own string.
  EXPECT_EQ(Text(Element(32850)->GetToolTip()), u"Remote Desktop");
  // One string of the command holds both parts, the description first and the tip after a line
  // break; the element hands them out separately.
  EXPECT_EQ(Text(Element(32850)->GetDescription()), u"Start Remote Desktop session to host");
  EXPECT_EQ(Text(Element(30100)->GetToolTip()), u"Select language");
}

// ---- texts and language ----

TEST_F(MainFrameRibbon, TheLanguageBoxListsTheProgramsLanguages) {
  CMFCRibbonComboBox* box = LanguageBox();
  ASSERT_NE(box, nullptr);
  // Fatal, because the loop below reads nine rows.
  ASSERT_EQ(box->GetCount(), 9);
  const std::pair<DWORD_PTR, const char16_t*> expected[] = {
      {0, u"Automatic"},    {1030, u"Dansk"},   {1031, u"Deutsch"},
      {1033, u"English"},   {1034, u"Español"}, {1036, u"Français"},
      {1041, u"日本語"},    {1042, u"한국어"},  {1049, u"Русский"},
  };
  // The item data is the language id that gets stored, and the rows follow it in rising order from
  // 0. Each language is written in its own script and only the first row is a translatable word.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(box->GetItemData(i), expected[i].first);
    EXPECT_EQ(std::u16string(box->GetItem(i)), expected[i].second);
  }
  // The registry was emptied in SetUp, so nothing is stored and the automatic choice is the
  // selected one.
  EXPECT_EQ(box->GetCurSel(), 0);
}

TEST_F(MainFrameRibbon, GermanRelocalisesTheRibbonAndKeepsOnlyWhatFollowsALineBreak) {
  // The navigation bar has to exist before the language changes, since its tab labels and its
  // title are checked too.
  CreateNavigation(false);
  ChooseLanguage(1031);
  EXPECT_EQ(frame_->GetUiLanguage(), 1031);
  EXPECT_EQ(StoredValue(u"Language"), 1031u);
  // "Deutsch" is the third row, after "Automatisch" and "Dansk".
  EXPECT_EQ(LanguageBox()->GetCurSel(), 2);
  EXPECT_EQ(std::u16string(LanguageBox()->GetItem(0)), u"Automatisch");

  const std::pair<UINT, const char16_t*> texts[] = {
      // The German strings of these two hold a line break: the part after it shows.
      {32850, u"Remote Desktop"}, {32784, u"Support"},
      {57665, u"Beenden"},        {32838, u"Importieren"},
      {32839, u"Öffnen"},         {30042, u"Stil"},
      {30037, u"&Blauer Stil"},   {32807, u"Navigationsleiste"},
      {32884, u"Herunterfahren"}, {30701, u"Alle trennen"},
  };
  // These elements lie in panels, the File menu, submenus and the tab row, so a place left out
  // when the texts are replaced shows up here with its id.
  for (const auto& [id, text] : texts) EXPECT_EQ(Text(Element(id)->GetText()), text) << id;
  // Without the flag a line break would stay: the tooltip part of 57665 is "Beenden" only
  // because the flag is set; the same rule leaves "Import" without one as it is.
  EXPECT_EQ(Text(Element(32850)->GetToolTip()), u"Remote Desktop");

  CMFCRibbonBar& ribbon = frame_->Ribbon();
  // Categories and panels have no command id to find a string by, so their names need a way of
  // their own and are checked apart from the elements.
  EXPECT_EQ(Text(ribbon.GetCategory(0)->GetName()), u"Start");
  EXPECT_EQ(Text(ribbon.GetCategory(1)->GetName()), u"Verbindung");
  EXPECT_EQ(Text(ribbon.GetCategory(2)->GetName()), u"Hilfe");
  EXPECT_EQ(Text(ribbon.GetCategory(0)->GetPanel(2)->GetName()), u"Sitzungsaufzeichnung");
  EXPECT_EQ(Text(ribbon.GetCategory(0)->GetPanel(3)->GetName()), u"Ansicht");
  EXPECT_EQ(Text(ribbon.GetCategory(1)->GetPanel(2)->GetName()), u"Aktion");
  EXPECT_EQ(Text(ribbon.GetCategory(0)->GetPanel(3)->GetElement(4)->GetText()), u"Sprache:");
  // The hidden category keeps its name: no row names it.
  EXPECT_EQ(Text(ribbon.GetCategory(3)->GetName()), u"Image holder (Hidden)");

  // The tab labels belong to the tab control inside the navigation bar, not to the bar itself.
  CMFCOutlookBarTabCtrl* tabs = frame_->NavigationBar().GetUnderlyingWindow();
  ASSERT_NE(tabs, nullptr);
  const char16_t* labels[] = {u"Konfiguration", u"Inventar", u"Fernsteuerung"};
  for (int i = 0; i < 3; ++i) {
    CString label;
    ASSERT_TRUE(tabs->GetTabLabel(i, label));
    EXPECT_EQ(Text(label), labels[i]);
  }
  EXPECT_EQ(Text(frame_->NavigationBar().GetPaneName()), u"Navigationsleiste");

  // Back to English: the texts of the table again.
  ChooseLanguage(1033);
  // Now without the ampersand that this text had when the ribbon was built.
  EXPECT_EQ(Text(Element(57665)->GetText()), u"Exit");
  EXPECT_EQ(Text(ribbon.GetCategory(0)->GetName()), u"Home");
  EXPECT_EQ(Text(Element(32808)->GetText()), u"Detailed view");
}

// The choice is stored as made, 0, and not as the language it leads to, 1033. Otherwise the box
// would show English after the next start, and the program would no longer follow the system.
TEST_F(MainFrameRibbon, AutomaticIsStoredAsZeroAndStaysSelected) {
  // German first, so that going back to automatic is a real change and the texts must be replaced
  // again.
  ChooseLanguage(1031);
  ChooseLanguage(0);
  EXPECT_EQ(StoredValue(u"Language"), 0u);
  // The platform of the tests speaks English.
  EXPECT_EQ(frame_->GetUiLanguage(), 1033);
  EXPECT_EQ(GetUiLanguageId(), 1033);
  EXPECT_EQ(LanguageBox()->GetCurSel(), 0);
  EXPECT_EQ(std::u16string(LanguageBox()->GetItem(0)), u"Automatic");
  EXPECT_EQ(Text(Element(32839)->GetText()), u"Open");
}

// ---- visual styles ----

TEST_F(MainFrameRibbon, StylesSwapTheApplicationButtonOnlyAcrossTheFlatStyle) {
  // Each row depends on the one before it, because "replaced" tells whether the application button
  // was made anew by this step. It is true only when the step enters or leaves the flat style:
  // from 30037 to 30039 the button stays, and choosing 30041 twice keeps it the second time.
  const struct {
    UINT id;
    bool replaced;
    CSize size;
    UINT image;
    bool windows7;
    // Each class has a single runtime-class object, so comparing the addresses compares the
    // classes.
    const CRuntimeClass* manager;
    // A COLORREF holds blue, green and red from the high byte to the low one: 0xFFFDFB is red
    // 0xFB, green 0xFD and blue 0xFF.
    COLORREF dialog;
  } steps[] = {
      {30041, true, CSize(48, 26), 557, true, RUNTIME_CLASS(CMFCVisualManagerFlat), 0xFFFDFB},
      {30037, true, CSize(48, 48), 413, false, RUNTIME_CLASS(CMFCVisualManagerOffice2007), 0xF8F1E9},
      {30039, false, CSize(48, 48), 413, false, RUNTIME_CLASS(CMFCVisualManagerOffice2007), 0xFAF2F2},
      {30041, true, CSize(48, 26), 557, true, RUNTIME_CLASS(CMFCVisualManagerFlat), 0xFFFDFB},
      {30041, false, CSize(48, 26), 557, true, RUNTIME_CLASS(CMFCVisualManagerFlat), 0xFFFDFB},
      {30033, true, CSize(48, 48), 413, false, RUNTIME_CLASS(CMFCVisualManagerWindows),
       GetSysColor(COLOR_BTNFACE)},
      {30038, false, CSize(48, 48), 413, false, RUNTIME_CLASS(CMFCVisualManagerOffice2007), 0xF5F5F5},
  };
  CMFCRibbonBar& ribbon = frame_->Ribbon();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.id);
    // Kept only to compare addresses. The button may be gone after the call, so it must not be
    // used through this pointer.
    const CMFCRibbonApplicationButton* before = ribbon.GetApplicationButton();
    frame_->OnApplicationLook(step.id);
    EXPECT_EQ(ribbon.GetApplicationButton() != before, step.replaced);
    EXPECT_EQ(ribbon.GetApplicationButtonSize(), step.size);
    EXPECT_EQ(ribbon.GetApplicationButton()->GetImage(), step.image);
    // The new button must carry the same command id, or the File menu could no longer be found by
    // it.
    EXPECT_EQ(ribbon.GetApplicationButton()->GetID(), 32844u);
    EXPECT_EQ(ribbon.IsWindows7Look() != FALSE, step.windows7);
    EXPECT_EQ(CMFCVisualManager::GetInstance()->GetRuntimeClass(), step.manager);
    EXPECT_EQ(GetDialogBackgroundColor(), step.dialog);
    EXPECT_EQ(StoredValue(u"ApplicationLook"), step.id);
    // Asks for the state of eleven style commands, including those that the menu does not show;
    // exactly the current one may carry the radio mark.
    for (UINT id = 30031; id <= 30041; ++id) {
      CCmdUIState state(id);
      frame_->OnUpdateApplicationLook(&state);
      EXPECT_EQ(state.m_bRadio != FALSE, id == step.id) << id;
    }
  }
  // The last row chose 30038, so the black variant has to be the one in force.
  EXPECT_EQ(CMFCVisualManagerOffice2007::GetStyle(), CMFCVisualManagerOffice2007::Office2007_ObsidianBlack);
}

// ---- navigation bar ----

struct TabExpectation {
  UINT key;
  int kind;
  const char16_t* caption;
  std::vector<std::u16string> topItems;  // per section, joined by '|'
};

// Walks the items at the top level only, without going into their children, and joins their texts.
// An empty tree gives an empty text.
std::u16string TopItems(CDeviceBar& bar, int section) {
  CTreeCtrlEx* tree = bar.GetTree(section);
  std::u16string joined;
  for (HTREEITEM item = tree->GetRootItem(); item != nullptr; item = tree->GetNextSiblingItem(item)) {
    if (!joined.empty()) joined += u'|';
    joined += Text(tree->GetItemText(item));
  }
  return joined;
}

TEST_F(MainFrameRibbon, TheNavigationTabsHoldTheirSectionsAndViews) {
  CreateNavigation(false);
  ASSERT_EQ(frame_->TabViews().size(), 3u);
  TNavigationBarTabView* configuration = frame_->ConfigurationTab();
  TNavigationBarTabView* inventory = frame_->InventoryTab();
  TNavigationBarTabView* remote = frame_->RemoteControlTab();
  // The accessors must point at the very objects that the list of tabs owns, in the fixed order
  // configuration, inventory, remote control.
  ASSERT_EQ(configuration, frame_->TabViews()[0].get());
  ASSERT_EQ(inventory, frame_->TabViews()[1].get());
  ASSERT_EQ(remote, frame_->TabViews()[2].get());
  EXPECT_EQ(configuration->kind, kTabKindConfiguration);
  EXPECT_EQ(inventory->kind, kTabKindInventory);
  EXPECT_EQ(remote->kind, kTabKindRemoteControl);
  // The keys follow each other without a gap, so a tab's key also tells its place.
  EXPECT_EQ(inventory->key, configuration->key + 1);
  EXPECT_EQ(remote->key, configuration->key + 2);
  EXPECT_EQ(Text(CString(remote->title.GetWide())), u"Remote Control");

  // Configuration: one section, four top items, the pages below them.
  ASSERT_EQ(configuration->deviceBar.GetSectionCount(), 1);
  EXPECT_EQ(TopItems(configuration->deviceBar, 0),
            u"General|Session|Communication Profiles");
  CTreeCtrlEx* tree = configuration->deviceBar.GetTree(0);
  // The second top item, "Session", is the one whose child pages are listed.
  HTREEITEM session = tree->GetNextSiblingItem(tree->GetRootItem());
  std::u16string children;
  for (HTREEITEM item = tree->GetChildItem(session); item; item = tree->GetNextSiblingItem(item)) {
    // The bar follows each text, so the expected string ends with one too, unlike the result of
    // TopItems.
    children += Text(tree->GetItemText(item)) + u"|";
  }
  EXPECT_EQ(children, u"Start|Default Connection Properties|Remote Desktop|Local Resources|Skins|"
                      u"File Transfer Layout|File Transfer Options|");
  EXPECT_EQ(configuration->views.size(), 12u);
  EXPECT_EQ(configuration->configPages.size(), 10u);

  ASSERT_EQ(inventory->deviceBar.GetSectionCount(), 2);
  EXPECT_EQ(TopItems(inventory->deviceBar, 0), u"Operating systems|Total Memory");
  EXPECT_EQ(TopItems(inventory->deviceBar, 1), u"All");
  EXPECT_EQ(inventory->inventorySection, 1);
  EXPECT_NE(inventory->inventoryAllItem, nullptr);
  // Asserted before the first record is read.
  ASSERT_EQ(inventory->inventoryRecords.size(), 1u);
  EXPECT_EQ(inventory->inventoryRecords[0]->isRoot, 1);
  EXPECT_EQ(inventory->views.size(), 4u);
  EXPECT_EQ(inventory->inventoryViewIndex, 3);

  ASSERT_EQ(remote->deviceBar.GetSectionCount(), 2);
  EXPECT_EQ(TopItems(remote->deviceBar, 0), u"Nimbara connections|LAN & All connections");
  EXPECT_EQ(TopItems(remote->deviceBar, 1), u"Phonebook");
  EXPECT_EQ(remote->hostSection, 0);
  EXPECT_EQ(remote->phonebookSection, 1);
  EXPECT_EQ(remote->nimbaraViewIndex, 0);
  EXPECT_EQ(remote->quickConnectViewIndex, 1);
  // -1 says that there is no directory view; the views after the gap move up, so the phonebook has
  // index 2.
  EXPECT_EQ(remote->networkViewIndex, -1);
  EXPECT_EQ(remote->phonebookViewIndex, 2);
  ASSERT_NE(remote->phonebookRoot, nullptr);
  // The record and its tree item must refer to each other, since a selection in the tree leads to
  // the record and the record back to its item.
  EXPECT_EQ(remote->phonebookRoot->item, remote->phonebookRootItem);
  EXPECT_EQ(remote->phonebookRoot->isRoot, 1);
  // The index is the stored page kind and the value its position in the section. Kind 2 is the
  // directory view, which has no position here.
  const int withoutDirectory[3] = {0, 1, -1};
  EXPECT_TRUE(std::equal(std::begin(withoutDirectory), std::end(withoutDirectory),
                         remote->pageKindPositions));
  // The frame keeps the panes it calls, each of its own class.
  ASSERT_NE(remote->phonebookPane, nullptr);
  ASSERT_NE(remote->nimbaraPane, nullptr);
  ASSERT_NE(remote->quickConnectPane, nullptr);
  EXPECT_EQ(remote->networkPane, nullptr) << "no directory domain, no directory pane";
  // The stored index and the stored pane are set separately; this checks that the view at the
  // index really hosts that pane.
  EXPECT_EQ(remote->views[static_cast<std::size_t>(remote->phonebookViewIndex)],
            FindViewOfPage(*remote, remote->phonebookPane));
  ASSERT_NE(frame_->InventoryTab(), nullptr);
  EXPECT_EQ(frame_->InventoryTab()->inventoryPanes.size(), 4u)
      << "two charts, the summary and the details";

  // Every page through the one factory, in the content table's order.
  const std::vector<UINT> templates = {725, 700, 741, 735, 703, 745, 733, 740, 736, 739, 738, 940,
                                       607, 607, 604, 606, 600, 601, 603};
  // The 19 templates match the views counted above: 12 for configuration, 4 for inventory and 3
  // for remote control. Template 607 comes twice because the two charts share it.
  EXPECT_EQ(requested_, templates);

  // The Remote Control tab is the one shown.
  EXPECT_EQ(frame_->NavigationBar().GetUnderlyingWindow()->GetActiveTab(), 2);
}

// The directory view takes position 1 and pushes the quick-connect view to 2. The stored page
// kinds stay the same: kind 1 now leads to position 2 and kind 2 to position 1.
TEST_F(MainFrameRibbon, ADomainAddsTheDirectoryViewBetweenTheOthers) {
  CreateNavigation(true);
  TNavigationBarTabView* remote = frame_->RemoteControlTab();
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(TopItems(remote->deviceBar, 0),
            u"Nimbara connections|Active Directory connections|LAN & All connections");
  EXPECT_EQ(remote->networkViewIndex, 1);
  EXPECT_EQ(remote->quickConnectViewIndex, 2);
  const int withDirectory[3] = {0, 2, 1};
  EXPECT_TRUE(std::equal(std::begin(withDirectory), std::end(withDirectory),
                         remote->pageKindPositions));
  EXPECT_TRUE(CMainFrame::IsJoinedToDomain(frame_->GetGuestConfig()));
  // A missing configuration counts as not joined.
  EXPECT_FALSE(CMainFrame::IsJoinedToDomain(nullptr));
}

// What is stored is a page kind, not a position, because positions shift when the directory view
// exists. With a directory, group 0 and page 2 give kinds[2], position 1; without one the entry is
// -1 and the first position is taken. Pages 3 and -1 lie outside the three entries and also give
// the first position, instead of reading past the array.
TEST(MainFrameRestore, StoredGroupAndPageGiveTheSelection) {
  const int withoutDirectory[3] = {0, 1, -1};
  const int withDirectory[3] = {0, 2, 1};
  const struct {
    int group, page;
    const int* kinds;
    CMainFrame::NavigationPosition expected;
  } cases[] = {
      {0, 0, withoutDirectory, {0, 0}},
      {0, 1, withoutDirectory, {0, 1}},
      {0, 2, withoutDirectory, {0, 0}},  // no directory view: its entry is -1
      {0, 2, withDirectory, {0, 1}},
      {0, 1, withDirectory, {0, 2}},
      {0, 3, withDirectory, {0, 0}},
      {0, -1, withDirectory, {0, 0}},
      {1, 0, withoutDirectory, {1, 0}},
      {1, 1, withoutDirectory, {1, 1}},
      {1, 5, withoutDirectory, {1, 0}},  // the phonebook section's first item
      {2, 1, withDirectory, {0, 2}},     // a group outside 0..1 counts as 0
      {-4, 2, withoutDirectory, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CMainFrame::RestoredNavigationPosition(c.group, c.page, c.kinds), c.expected)
        << c.group << "/" << c.page;
  }
}

TEST_F(MainFrameRibbon, RestoreSelectsThroughTheRemoteControlTabsBar) {
  CreateNavigation(false);
  // Group 1 with page 5 stands for a stored value that no longer fits; it has to end at the
  // phonebook's root item.
  RegWriteDword(HKEY_CURRENT_USER, GuestRegistrySection(nullptr), u"NavigationRDTabGroup", 1);
  RegWriteDword(HKEY_CURRENT_USER, GuestRegistrySection(nullptr), u"NavigationRDTabPage", 5);
  frame_->RestoreNavigationTab();
  TNavigationBarTabView* remote = frame_->RemoteControlTab();
  EXPECT_EQ(remote->deviceBar.GetSelectedPosition(1), 0);
  EXPECT_EQ(remote->deviceBar.GetSelectedItem(1), remote->phonebookRootItem);
  // Restoring also has to have created the panes of each tab once, not just those of the tab it
  // selects.
  for (const auto& tab : frame_->TabViews()) EXPECT_EQ(tab->panesCreated, 1);

  RegWriteDword(HKEY_CURRENT_USER, GuestRegistrySection(nullptr), u"NavigationRDTabGroup", 0);
  RegWriteDword(HKEY_CURRENT_USER, GuestRegistrySection(nullptr), u"NavigationRDTabPage", 1);
  frame_->RestoreNavigationTab();
  EXPECT_EQ(remote->deviceBar.GetSelectedPosition(0), 1);
  // Selecting in one section clears the other, so the bar has one selection in all; -1 means none.
  EXPECT_EQ(remote->deviceBar.GetSelectedPosition(1), -1);
}

// ---- the frame's own messages ----

TEST_F(MainFrameRibbon, TheIdleUpdateReachesEveryWindowBelowTheFrame) {
  CreateNavigation(false);
  // The device bar sits several levels below the frame, so it gets the message only if the frame
  // passes it on beyond its direct children.
  CDeviceBar& bar = frame_->RemoteControlTab()->deviceBar;  // a page of the navigation bar
  pgr::ui::testing::MessageRecorder recorder(bar.GetSafeHwnd(), {WM_IDLEUPDATECMDUI});
  // SendMessage returns when the handling is over, so the recorder can be read without pumping.
  // Exactly one message is expected, which also rules out a window being reached twice.
  frame_->SendMessage(WM_IDLEUPDATECMDUI, TRUE, 0);
  ASSERT_EQ(recorder.Messages().size(), 1u);
  EXPECT_EQ(recorder.Messages()[0].wParam, static_cast<WPARAM>(TRUE));
}

TEST_F(MainFrameRibbon, ATipNamedByItsWindowComesFromThatWindowsId) {
  // For a child window the menu argument holds the control id, so the tool gets the id of the
  // Remote Desktop command.
  const HWND tool = CreateWindowExW(0, guest_test::PlainParentClass(u"MainFrameTipTool"), u"", WS_CHILD,
                                    0, 0, 10, 10, frame_->GetSafeHwnd(),
                                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(32850)), nullptr,
                                    nullptr);
  ASSERT_NE(tool, nullptr);
  NMTTDISPINFOW info{};
  info.hdr.code = TTN_NEEDTEXTW;
  info.hdr.idFrom = reinterpret_cast<UINT_PTR>(tool);
  // With this flag idFrom is a window handle and not a command id, so the frame has to ask the
  // window for its id.
  info.uFlags = TTF_IDISHWND;
  LRESULT result = -1;
  ASSERT_TRUE(frame_->OnToolTipText(0, &info.hdr, &result));
  // The tip buffer holds 80 characters with the ending zero, hence the cut at 79. This text has
  // 51, so it arrives whole.
  EXPECT_EQ(std::u16string(info.lpszText),
            std::u16string(u"Start Remote Desktop session to host\nRemote Desktop").substr(0, 79));
  // A tool named by its id, or a window without one, is not the frame's to answer.
  info.uFlags = 0;
  EXPECT_FALSE(frame_->OnToolTipText(0, &info.hdr, &result));
  // The window now exists without an id, so there is no command whose text the frame could give.
  SetWindowLongPtrW(tool, GWLP_ID, 0);
  info.uFlags = TTF_IDISHWND;
  EXPECT_FALSE(frame_->OnToolTipText(0, &info.hdr, &result));
  DestroyWindow(tool);
}

// ---- pictures ----

TEST_F(MainFrameRibbon, PicturesOfTheMainWindow) {
  CreateNavigation(false);
  frame_->RestoreNavigationTab();
  // A fixed place and size keep the pictures alike from one run to the next.
  frame_->SetWindowPos(nullptr, 40, 40, 1100, 720, SWP_NOZORDER);
  frame_->ShowWindow(SW_SHOW);
  frame_->RecalcLayout();
  // The name of the Qt platform goes into the file names, so pictures from different platforms do
  // not overwrite each other.
  const std::string platform = QGuiApplication::platformName().toStdString();
  CMFCOutlookBarTabCtrl* tabs = frame_->NavigationBar().GetUnderlyingWindow();
  ASSERT_NE(tabs, nullptr);
  const char* tabNames[] = {"configuration", "inventory", "remote_control"};
  const struct {
    LANGID language;
    const char* name;
    UINT style;
    const char* styleName;
  } looks[] = {{1033, "en", 30038, "black"}, {1031, "de", 30041, "flat"}};
  for (const auto& look : looks) {
    ChooseLanguage(look.language);
    frame_->OnApplicationLook(look.style);
    for (int tab = 0; tab < 3; ++tab) {
      tabs->SetActiveTab(tab);
      // The Remote Control tab is shown with the Connection category and the other two with Home.
      frame_->Ribbon().SetActiveCategory(frame_->Ribbon().GetCategory(tab == 2 ? 1 : 0));
      // The layout has to be done and the pending messages handled before the picture is taken, or
      // it could show the tab before.
      frame_->RecalcLayout();
      guest_test::Pump();
      // The second tab in the second look is called "main_frame_inventory_de_flat_" followed by
      // the platform.
      const std::string name = std::string("main_frame_") + tabNames[tab] + "_" + look.name + "_" +
                               look.styleName + "_" + platform;
      EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(frame_->GetSafeHwnd()), name).empty());
    }
  }
  // Taken in the state the loop ended with: German, flat style, Remote Control tab.
  frame_->Ribbon().SetMinimized(TRUE);
  frame_->RecalcLayout();
  guest_test::Pump();
  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(frame_->GetSafeHwnd()),
                                     "main_frame_ribbon_minimized_" + platform)
                   .empty());
}

}  // namespace main_frame_ribbon_test
