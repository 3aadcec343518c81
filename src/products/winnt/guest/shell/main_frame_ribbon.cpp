// Ribbon content and texts, visual styles, the language switch, the navigation bar's
// content and its restored position.
#include "products/winnt/guest/shell/main_frame.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string>

#include "lib/kx/kx_registry.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_dockpane.h"
#include "platform/ui/afx_ribbon.h"
#include "platform/ui/afx_visual.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/paint.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/cfg_base.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/framework/visual_manager_flat.h"
#include "products/winnt/guest/panes/dlg_action_network.h"

namespace {

// ---- the ribbon's structure --------------------------------------------------------------

enum class RibbonKind { kButton, kCheckBox, kSeparator, kLabel, kComboBox };

struct RibbonItemDef {
  RibbonKind kind;
  UINT id;
  const char16_t* text;
  const char16_t* keys;
  int smallImage;
  int largeImage;
  bool alwaysLarge = false;
  bool noDefaultCommand = false;
  std::span<const RibbonItemDef> subItems = {};
  int width = -1;
};

struct RibbonPanelDef {
  const char16_t* name;
  const char16_t* keys;
  std::span<const RibbonItemDef> items;
};

struct RibbonCategoryDef {
  const char16_t* name;
  const char16_t* keys;
  UINT smallImages;
  UINT largeImages;
  std::span<const RibbonPanelDef> panels;
};

using K = RibbonKind;

constexpr UINT kAppButtonId = 32844;
constexpr UINT kAppButtonImage = 413;
constexpr UINT kAppButtonFlatImage = 557;
constexpr UINT kStyleMenu = 30042;
constexpr UINT kLanguageBox = 30100;
constexpr UINT kStyleFlat = 30041;

constexpr RibbonItemDef kAppMenuItems[] = {
    {K::kButton, 32838, u"&Import", u"", 7, 7},
    {K::kButton, 32839, u"&Open", u"", 2, 2},
    {K::kButton, 32840, u"&Save", u"", 4, 4},
    {K::kButton, 32841, u"Save &as ...", u"", 3, 3},
};

constexpr RibbonItemDef kStyleItems[] = {
    {K::kButton, 30037, u"&Blue Style", u"", -1, -1},
    {K::kButton, 30038, u"B&lack Style", u"", -1, -1},
    {K::kButton, 30039, u"&Silver Style", u"", -1, -1},
    {K::kButton, 30040, u"&Aqua Style", u"", -1, -1},
    {K::kButton, 30041, u"&Flat Style", u"", -1, -1},
};

constexpr RibbonItemDef kHomeConfiguration[] = {
    {K::kButton, 32838, u"Import", u"I", 7, 7, true},
    {K::kButton, 32841, u"Save as ...", u"A", 3, 3},
    {K::kButton, 32843, u"&Wizard", u"W", 5, 5},
};
constexpr RibbonItemDef kHomePhonebook[] = {
    {K::kButton, 32846, u"Import", u"P", 10, 10, true},
    {K::kButton, 32847, u"Export", u"E", 11, 11, true},
};
constexpr RibbonItemDef kHomeRecording[] = {
    {K::kButton, 32845, u"Open Folder", u"R", 9, 9},
};
constexpr RibbonItemDef kHomeView[] = {
    {K::kCheckBox, 59393, u"Status Bar", u"S", -1, -1},
    {K::kCheckBox, 32807, u"Navigation Bar", u"N", -1, -1},
    {K::kCheckBox, 32808, u"Report View", u"R", -1, -1},
    {K::kSeparator, 0, nullptr, nullptr, -1, -1},
    {K::kLabel, 0, u"Language:", u"", -1, -1},
    {K::kComboBox, kLanguageBox, nullptr, u"L", -1, -1, false, false, {}, 108},
};
constexpr RibbonPanelDef kHomePanels[] = {
    {u"Configuration", u"", kHomeConfiguration},
    {u"Phonebook", u"", kHomePhonebook},
    {u"Session Recording", u"", kHomeRecording},
    {u"View", u"", kHomeView},
};

constexpr RibbonItemDef kSession[] = {
    {K::kButton, 32850, u"Remote Desktop", u"R", 0, 0},
    {K::kButton, 32851, u"File Transfer", u"F", 1, 1},
    {K::kButton, 32852, u"Chat", u"C", 2, 2},
    {K::kButton, 32853, u"Remote Management", u"M", 4, 4, true},
};
constexpr RibbonItemDef kExecuteItems[] = {
    {K::kButton, 32887, u"Lock", u"", 11, -1},
    {K::kButton, 32885, u"Log off", u"", 12, -1},
    {K::kButton, 32886, u"Restart", u"", 13, -1},
    {K::kButton, 32884, u"Shut down", u"", 10, -1},
};
constexpr RibbonItemDef kCommand[] = {
    {K::kButton, 32880, u"Collect Inventory", u"I", 5, 5, true},
    {K::kButton, 32881, u"Send Message", u"S", 6, 6, false, true},
    {K::kButton, 32882, u"Run Program", u"P", 7, 7, true},
    {K::kButton, 32883, u"Execute Command", u"E", 8, 8, true, true, kExecuteItems},
};
constexpr RibbonItemDef kDisconnectItems[] = {
    {K::kButton, 30701, u"Disconnect All", u"", 9, -1},
    {K::kSeparator, 0, nullptr, nullptr, -1, -1},
};
constexpr RibbonItemDef kAction[] = {
    {K::kButton, 30702, u"Disconnect", u"D", 9, 9, true, false, kDisconnectItems},
};
constexpr RibbonPanelDef kConnectionPanels[] = {
    {u"Session", u"S", kSession},
    {u"Command", u"C", kCommand},
    {u"Action", u"A", kAction},
};

constexpr RibbonItemDef kOnline[] = {
    {K::kButton, 32784, u"Support", u"", -1, 1, true},
    {K::kButton, 32785, u"Knowledge Base", u"", -1, 2, true},
};
constexpr RibbonItemDef kProgram[] = {
    {K::kButton, 32788, u"Support Log", u"", -1, 5, true},
    {K::kButton, 32789, u"About", u"", -1, 6, true},
};
constexpr RibbonPanelDef kHelpPanels[] = {
    {u"Online", u"", kOnline},
    {u"Program", u"", kProgram},
};

// The remote-control frame's command images: the ribbon keeps them in a category that is
// never shown.
constexpr UINT kImageHolderIds[] = {30700, 30703, 30704, 30706, 30708, 30709, 30710,
                                    30711, 30712, 30716, 30717, 30718, 30719, 30720,
                                    30721, 30722, 30723, 30724, 30725, 30726, 30727,
                                    30728, 30729, 32884, 32885, 32886, 32887};
static_assert(std::size(kImageHolderIds) == 27);

constexpr RibbonCategoryDef kCategories[] = {
    {u"Home", u"H", 301, 300, kHomePanels},
    {u"Connection", u"C", 303, 302, kConnectionPanels},
    {u"Help", u"L", 306, 307, kHelpPanels},
};
constexpr int kHiddenCategory = 3;

CMFCRibbonBaseElement* MakeRibbonElement(const RibbonItemDef& def) {
  switch (def.kind) {
    case K::kSeparator:
      return new CMFCRibbonSeparator(TRUE);
    case K::kLabel:
      return new CMFCRibbonLabel(def.text);
    case K::kCheckBox: {
      auto* box = new CMFCRibbonCheckBox(def.id, def.text);
      box->SetKeys(def.keys);
      return box;
    }
    case K::kComboBox: {
      auto* combo = new CMFCRibbonComboBox(def.id, FALSE, def.width);
      combo->SetKeys(def.keys);
      return combo;
    }
    case K::kButton:
      break;
  }
  auto* button = new CMFCRibbonButton(def.id, def.text, def.smallImage, def.largeImage);
  button->SetKeys(def.keys);
  if (def.alwaysLarge) button->SetAlwaysLargeImage(TRUE);
  for (const RibbonItemDef& sub : def.subItems) button->AddSubItem(MakeRibbonElement(sub));
  if (def.noDefaultCommand) button->SetDefaultCommand(FALSE);
  return button;
}

// ---- the ribbon's texts ------------------------------------------------------------------

struct LocalizedElement {
  UINT command;
  UINT string;
  bool afterLineBreak = false;
};

struct LocalizedPanel {
  UINT name;
  std::span<const LocalizedElement> elements;
};

struct LocalizedCategory {
  int index;
  UINT name;
  std::span<const LocalizedPanel> panels;
  UINT labels;  // every label of the category, 0 none
};

constexpr LocalizedElement kLocalizedMenus[] = {
    {32839, 20965},        {32840, 20966},        {57665, 57665, true}, {57664, 0},
    {kStyleMenu, 20986},   {30037, 20981},        {30038, 20982},       {30039, 20983},
    {30040, 20984},        {30041, 20985},
};

constexpr LocalizedElement kLocConfiguration[] = {{32838, 20963}, {32841, 20967}, {32843, 20969}};
constexpr LocalizedElement kLocPhonebook[] = {{32846, 20970}, {32847, 20971}};
constexpr LocalizedElement kLocRecording[] = {{32845, 20972}};
constexpr LocalizedElement kLocView[] = {{59393, 20934}, {32807, 20936}, {32808, 20935}};
constexpr LocalizedPanel kLocHome[] = {
    {20911, kLocConfiguration}, {20912, kLocPhonebook}, {20914, kLocRecording}, {20913, kLocView}};

constexpr LocalizedElement kLocSession[] = {
    {32850, 20930, true}, {32851, 20931}, {32852, 20932}, {32853, 20933}};
constexpr LocalizedElement kLocCommand[] = {
    {32880, 20973}, {32881, 20974}, {32882, 20975}, {32883, 20976},
    {32884, 20977}, {32887, 20978}, {32885, 20979}, {32886, 20980}};
constexpr LocalizedElement kLocAction[] = {{30702, 20938}, {30701, 20939}};
constexpr LocalizedPanel kLocConnection[] = {
    {20915, kLocSession}, {20916, kLocCommand}, {20917, kLocAction}};

constexpr LocalizedElement kLocOnline[] = {{32784, 20941, true}, {32785, 20942}};
constexpr LocalizedElement kLocProgram[] = {{32788, 20945}, {32789, 20946}};
constexpr LocalizedPanel kLocHelp[] = {{20918, kLocOnline}, {20919, kLocProgram}};

constexpr LocalizedCategory kLocalizedCategories[] = {
    {0, 20904, kLocHome, 20937},
    {1, 20901, kLocConnection, 0},
    {2, 20902, kLocHelp, 0},
};

// The navigation tabs' labels by tab index.
constexpr UINT kNavigationTabLabels[] = {21050, 21047, 21046};

// ---- the visual styles -------------------------------------------------------------------

struct VisualStyleDef {
  UINT id;
  const CRuntimeClass* manager;
  int office2007Style;  // -1: not an Office 2007 scheme
  bool smartDocking;
  GuestVisualStyle dialogStyle;
};

const VisualStyleDef* FindVisualStyle(UINT id) {
  using O = CMFCVisualManagerOffice2007;
  static const VisualStyleDef kStyles[] = {
      {30031, RUNTIME_CLASS(CMFCVisualManager), -1, false, GuestVisualStyle::System},
      {30032, RUNTIME_CLASS(CMFCVisualManagerOfficeXP), -1, false, GuestVisualStyle::System},
      {30033, RUNTIME_CLASS(CMFCVisualManagerWindows), -1, false, GuestVisualStyle::System},
      {30034, RUNTIME_CLASS(CMFCVisualManagerOffice2003), -1, true, GuestVisualStyle::System},
      {30035, RUNTIME_CLASS(CMFCVisualManagerVS2005), -1, true, GuestVisualStyle::System},
      {30036, RUNTIME_CLASS(CMFCVisualManagerVS2008), -1, true, GuestVisualStyle::System},
      {30037, RUNTIME_CLASS(CMFCVisualManagerOffice2007), O::Office2007_LunaBlue, true,
       GuestVisualStyle::Style1},
      {30038, RUNTIME_CLASS(CMFCVisualManagerOffice2007), O::Office2007_ObsidianBlack, true,
       GuestVisualStyle::Style2},
      {30039, RUNTIME_CLASS(CMFCVisualManagerOffice2007), O::Office2007_Silver, true,
       GuestVisualStyle::Style3},
      {30040, RUNTIME_CLASS(CMFCVisualManagerOffice2007), O::Office2007_Aqua, true,
       GuestVisualStyle::Style4},
      {30041, RUNTIME_CLASS(CMFCVisualManagerFlat), -1, true, GuestVisualStyle::Style5},
  };
  for (const VisualStyleDef& style : kStyles) {
    if (style.id == id) return &style;
  }
  return nullptr;
}

// ---- the navigation tabs' content --------------------------------------------------------

// Which member of the tab view a view's index (or pane) is kept in.
enum class ViewSlot {
  kNone,
  kNimbara,
  kQuickConnect,
  kNetwork,
  kPhonebook,
  kInventoryAll,
  kConfigPage,
};

struct NavViewDef {
  UINT textId;
  int image;
  UINT templateId;
  int parent;  // index of the parent view in the section's list, -1 at the top
  ViewSlot slot = ViewSlot::kNone;
  int pageKind = -1;       // the page-kind table entry the view fills
  bool directoryOnly = false;
};

struct NavSectionDef {
  UINT titleId;
  UINT bitmap;
  int imageSize;
  COLORREF mask;
  bool linesAndButtons;
  int rows;
  std::span<const NavViewDef> views;
};

constexpr UINT kTemplateInformationGeneral = 725;
constexpr UINT kTemplateInformationSession = 735;

constexpr NavViewDef kConfigurationViews[] = {
    {21059, 0, kTemplateInformationGeneral, -1},
    {21060, 11, 700, 0, ViewSlot::kConfigPage},
    {21061, 27, 741, 0, ViewSlot::kConfigPage},
    {21062, 12, kTemplateInformationSession, -1},
    {21063, 20, 703, 3, ViewSlot::kConfigPage},
    {21074, 28, 745, 3, ViewSlot::kConfigPage},
    {21064, 18, 733, 3, ViewSlot::kConfigPage},
    {21065, 26, 740, 3, ViewSlot::kConfigPage},
    {21066, 21, 736, 3, ViewSlot::kConfigPage},
    {21067, 19, 739, 3, ViewSlot::kConfigPage},
    {21068, 25, 738, 3, ViewSlot::kConfigPage},
    {21069, 10, 940, -1, ViewSlot::kConfigPage},
};
constexpr NavSectionDef kConfigurationSections[] = {
    {21057, 385, 16, RGB(255, 0, 255), false, -3, kConfigurationViews},
};

constexpr NavViewDef kChartViews[] = {
    {21076, 24, 607, -1},
    {21077, 24, 607, -1},
};
constexpr NavViewDef kInventoryViews[] = {
    {21079, 22, 604, -1, ViewSlot::kInventoryAll},
};
constexpr NavSectionDef kInventorySections[] = {
    {21075, 385, 16, RGB(255, 0, 255), false, 2, kChartViews},
    {21078, 385, 16, RGB(255, 0, 255), true, -1, kInventoryViews},
};

constexpr NavViewDef kHostViews[] = {
    {21053, 0, 600, -1, ViewSlot::kNimbara, 0},
    {21056, 2, 608, -1, ViewSlot::kNetwork, 2, true},
    {21054, 1, 601, -1, ViewSlot::kQuickConnect, 1},
};
constexpr NavViewDef kPhonebookViews[] = {
    {21055, 3, 603, -1, ViewSlot::kPhonebook},
};
constexpr NavSectionDef kRemoteControlSections[] = {
    {21052, 414, 32, RGB(255, 255, 255), true, 2, kHostViews},
    {21055, 384, 16, RGB(255, 0, 255), true, 3, kPhonebookViews},
};

constexpr UINT kInventoryDetailsTemplate = 606;

std::span<const NavSectionDef> NavigationContent(int kind) {
  switch (kind) {
    case kTabKindConfiguration: return kConfigurationSections;
    case kTabKindInventory: return kInventorySections;
    case kTabKindRemoteControl: return kRemoteControlSections;
    default: return {};
  }
}

// The tabs' keys: one process-wide count, as the bars' window ids.
UINT g_nextTabKey = 0xEA00;

constexpr int kNavigationBarId = 53;
constexpr UINT kNavigationCaption = 21040;
constexpr UINT kTabImages = 387;
constexpr UINT kToolbarImages = 389;
constexpr DWORD kNavigationStyle = 0x50001400;
constexpr DWORD kNavigationPaneExtras = 0x34;  // tooltips, fly-by, dynamic size
constexpr DWORD kNavigationPageStyle = 6;      // auto-hide and resizable
constexpr UINT kCaptionBarId = 57;
constexpr UINT kTitleDocumentString = 100;

}  // namespace

// ---- ribbon ------------------------------------------------------------------------------

CString CMainFrame::RibbonString(UINT id) const {
  std::u16string text;
  LoadStringForLanguage(text, nullptr, id, m_uiLanguage);
  return CString(text.c_str());
}

BOOL CMainFrame::CreateRibbon() {
  m_ribbon.EnableToolTips(TRUE, TRUE);
  m_ribbon.EnableKeyTips(TRUE);
  m_ribbon.EnablePrintPreview(FALSE);

  CMFCRibbonMainPanel* menu = m_ribbon.AddMainCategory(u"File", 301, 300);
  if (menu == nullptr) return FALSE;
  for (const RibbonItemDef& def : kAppMenuItems) menu->Add(MakeRibbonElement(def));
  auto* exit = new CMFCRibbonMainPanelButton(57665, u"E&xit", -1);
  exit->SetKeys(u"X");
  menu->AddToBottom(exit);

  m_appButton = std::make_unique<CMFCRibbonApplicationButton>(kAppButtonImage);
  m_appButton->SetID(kAppButtonId);
  m_appButton->SetKeys(u"F");
  m_ribbon.SetApplicationButton(m_appButton.get(), CSize(48, 48));
  m_flatStyle = false;

  auto* style = new CMFCRibbonButton(kStyleMenu, u"Style", -1, -1);
  style->SetKeys(u"S");
  for (const RibbonItemDef& def : kStyleItems) style->AddSubItem(MakeRibbonElement(def));
  style->SetDefaultCommand(FALSE);
  m_ribbon.AddToTabs(style);
  auto* about = new CMFCRibbonButton(57664, u"", 0, -1);
  about->SetKeys(u"A");
  m_ribbon.AddToTabs(about);

  for (const RibbonCategoryDef& def : kCategories) {
    CMFCRibbonCategory* category = m_ribbon.AddCategory(def.name, def.smallImages, def.largeImages);
    if (category == nullptr) return FALSE;
    category->SetKeys(def.keys);
    for (const RibbonPanelDef& panelDef : def.panels) {
      CMFCRibbonPanel* panel = category->AddPanel(panelDef.name);
      if (panel == nullptr) return FALSE;
      panel->SetKeys(panelDef.keys);
      for (const RibbonItemDef& item : panelDef.items) panel->Add(MakeRibbonElement(item));
    }
  }
  CMFCRibbonCategory* holder = m_ribbon.AddCategory(u"Image holder (Hidden)", 303, 302);
  if (holder == nullptr) return FALSE;
  CMFCRibbonPanel* images = holder->AddPanel(u"Panel2");
  int image = 9;
  for (const UINT id : kImageHolderIds) images->Add(new CMFCRibbonButton(id, u"", image++, -1));

  // Tips and descriptions come from each command's own string.
  std::vector<CMFCRibbonBaseElement*> elements;
  for (int i = 0; i < m_ribbon.GetCategoryCount(); ++i) m_ribbon.GetCategory(i)->GetElements(elements);
  if (CMFCRibbonCategory* main = m_ribbon.GetMainCategory()) main->GetElements(elements);
  for (int i = 0; i < m_ribbon.GetTabElementCount(); ++i) m_ribbon.GetTabElement(i)->GetElements(elements);
  for (CMFCRibbonBaseElement* element : elements) {
    if (element->GetID() != 0) element->UpdateTooltipInfo();
  }
  m_ribbon.ShowCategory(kHiddenCategory, FALSE);
  m_languageBox = nullptr;
  return TRUE;
}

void CMainFrame::LocalizeRibbonElements(UINT commandId, UINT stringId, BOOL afterLineBreak) {
  std::vector<CMFCRibbonBaseElement*> elements;
  m_ribbon.GetElementsByID(commandId, elements);
  for (CMFCRibbonBaseElement* element : elements) {
    element->UpdateTooltipInfo();
    if (stringId == 0 || !element->IsKindOf(RUNTIME_CLASS(CMFCRibbonButton))) continue;
    std::u16string text;
    if (!LoadStringForLanguage(text, nullptr, stringId, m_uiLanguage)) continue;
    if (afterLineBreak && !text.empty()) {
      if (const auto lineBreak = text.find(u'\n'); lineBreak != std::u16string::npos) {
        text.erase(0, lineBreak + 1);
      }
    }
    element->SetText(text.c_str());
  }
}

void CMainFrame::LocalizeRibbonCategory(UINT stringId, CMFCRibbonCategory* category) {
  if (category == nullptr) return;
  std::u16string text;
  if (LoadStringForLanguage(text, nullptr, stringId, m_uiLanguage)) category->SetName(text.c_str());
}

void CMainFrame::LocalizeRibbonPanel(CMFCRibbonCategory* category, int panel, UINT stringId) {
  if (category == nullptr || panel < 0 || panel >= category->GetPanelCount()) return;
  std::u16string text;
  if (LoadStringForLanguage(text, nullptr, stringId, m_uiLanguage)) {
    category->GetPanel(panel)->SetName(text.c_str());
  }
}

void CMainFrame::LocalizeRibbon() {
  for (const LocalizedElement& row : kLocalizedMenus) {
    LocalizeRibbonElements(row.command, row.string, row.afterLineBreak);
  }
  for (const LocalizedCategory& def : kLocalizedCategories) {
    CMFCRibbonCategory* category = def.index < m_ribbon.GetCategoryCount()
                                       ? m_ribbon.GetCategory(def.index)
                                       : nullptr;
    LocalizeRibbonCategory(def.name, category);
    for (std::size_t panel = 0; panel < def.panels.size(); ++panel) {
      LocalizeRibbonPanel(category, static_cast<int>(panel), def.panels[panel].name);
      for (const LocalizedElement& row : def.panels[panel].elements) {
        LocalizeRibbonElements(row.command, row.string, row.afterLineBreak);
      }
    }
    if (def.labels != 0 && category != nullptr) {
      std::vector<CMFCRibbonBaseElement*> elements;
      category->GetElements(elements);
      std::u16string text;
      if (LoadStringForLanguage(text, nullptr, def.labels, m_uiLanguage)) {
        for (CMFCRibbonBaseElement* element : elements) {
          if (element->IsKindOf(RUNTIME_CLASS(CMFCRibbonLabel))) element->SetText(text.c_str());
        }
      }
    }
  }
  m_ribbon.RecalcLayout();
}

void CMainFrame::FillLanguageBox() {
  if (m_languageBox == nullptr) {
    m_languageBox = dynamic_cast<CMFCRibbonComboBox*>(m_ribbon.FindByID(kLanguageBox, FALSE));
  }
  if (m_languageBox != nullptr) {
    m_languageBox->RemoveAllItems();
    m_languageBox->UpdateTooltipInfo();
    for (const GuestLanguage& language : kGuestLanguages) {
      std::u16string text = language.name;
      if (language.id == 0 &&
          !LoadStringForLanguage(text, nullptr, 20163, m_uiLanguage)) {
        CResourceManager::Instance().LoadString(20163, text);
      }
      m_languageBox->AddItem(text.c_str(), language.id);
    }
    m_languageBox->SelectItem(0);
    m_languageBox->SelectItem(static_cast<DWORD_PTR>(m_languageChoice));
  }
  // Each open connection's control speaks the new language too.
  for (const auto& connection : m_connections) {
    if (connection == nullptr || connection->control == nullptr) continue;
    _ISabrel20* control = connection->control->Control();
    if (control == nullptr) continue;
    const SabrelFailure failure = SabrelGuard("language of a connection", [&] {
      SabrelCheck(control->put_Language(static_cast<LONG>(m_uiLanguage)));
    });
    if (failure.Failed()) break;
  }
}

void CMainFrame::OnLanguage() {
  if (m_languageBox == nullptr) return;
  const int selected = m_languageBox->GetCurSel();
  if (selected < 0) return;
  const auto choice = static_cast<LANGID>(m_languageBox->GetItemData(selected));
  m_languageChoice = choice;
  m_uiLanguage = GuestLanguageSwitch(choice, [](LANGID stored) { WriteGuestValue(u"Language", stored); });

  FillLanguageBox();
  LocalizeRibbon();

  for (const auto& tab : m_tabViews) {
    if (tab->panesCreated) {
      for (CView* view : tab->views) {
        if (auto* options = dynamic_cast<CBaseView*>(view)) {
          options->LocalizePage(CResourceManager::Instance());
        }
      }
    }
    if (tab->deviceBar.GetSafeHwnd() != nullptr) tab->deviceBar.Relocalize();
  }
  ForEachInventoryPane(m_inventoryRefresh);

  if (CMFCOutlookBarTabCtrl* tabs = m_navigationBar.GetUnderlyingWindow()) {
    for (int tab = 0; tab < static_cast<int>(std::size(kNavigationTabLabels)); ++tab) {
      std::u16string label;
      if (tab < tabs->GetTabsNum() &&
          LoadStringForLanguage(label, nullptr, kNavigationTabLabels[tab], m_uiLanguage)) {
        tabs->SetTabLabel(tab, CString(label.c_str()));
      }
    }
  }

  std::u16string document;
  if (LoadStringForLanguage(document, nullptr, kTitleDocumentString, m_uiLanguage)) {
    if (const auto lineBreak = document.find(u'\n');
        lineBreak != std::u16string::npos && lineBreak > 0) {
      const CString title(document.substr(0, lineBreak).c_str());
      SetTitle(title);
      if (GetSafeHwnd() != nullptr) SetWindowText(title);
    }
  }
}

void CMainFrame::OnApplicationLook(UINT id) {
  m_applicationLook = id;
  const VisualStyleDef* style = FindVisualStyle(id);
  if (style != nullptr && style->office2007Style >= 0) {
    CMFCVisualManagerOffice2007::SetStyle(
        static_cast<CMFCVisualManagerOffice2007::Style>(style->office2007Style));
  }
  if (style == nullptr) {
    // An id outside the table: the Office 2007 look with the scheme it has.
    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerOffice2007));
    CDockingManager::SetDockingMode(DT_SMART);
  } else {
    CMFCVisualManager::SetDefaultManager(style->manager);
    if (style->smartDocking) CDockingManager::SetDockingMode(DT_SMART);
    if (id == 30033) CMFCVisualManagerWindows::m_b3DTabsXPTheme = TRUE;
  }
  SetGuestVisualStyle(style != nullptr ? style->dialogStyle : GuestVisualStyle::System);
  m_ribbon.SetWindows7Look(id == kStyleFlat ? TRUE : FALSE, FALSE);

  const bool flat = id == kStyleFlat;
  if (flat != m_flatStyle) {
    m_flatStyle = flat;
    auto button = std::make_unique<CMFCRibbonApplicationButton>(flat ? kAppButtonFlatImage
                                                                     : kAppButtonImage);
    button->SetID(kAppButtonId);
    button->SetKeys(u"F");
    m_ribbon.SetApplicationButton(button.get(), flat ? CSize(48, 26) : CSize(48, 48));
    m_appButton = std::move(button);
    m_ribbon.RecalcLayout();
    if (m_ribbon.GetSafeHwnd() != nullptr) {
      RedrawWindow(m_ribbon.GetSafeHwnd(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
  }
  if (GetSafeHwnd() != nullptr) {
    RedrawWindow(GetSafeHwnd(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  }
  ForEachInventoryPane(m_inventoryLookChanged);
  WriteGuestValue(u"ApplicationLook", id);
}

void CMainFrame::OnUpdateApplicationLook(CCmdUI* cmdUI) {
  if (cmdUI != nullptr) cmdUI->SetRadio(cmdUI->m_nID == m_applicationLook);
}

LRESULT CMainFrame::OnIdleUpdateCmdUI(WPARAM wParam, LPARAM lParam) {
  // The frame's own delayed title and layout first, then every window below it, panes and
  // bars that are no permanent children included.
  CFrameWndEx::OnIdleUpdateCmdUI(wParam, lParam);
  SendMessageToDescendants(WM_IDLEUPDATECMDUI, wParam, lParam, TRUE, FALSE);
  return 0;
}

BOOL CMainFrame::OnToolTipText(UINT, NMHDR* notify, LRESULT* result) {
  if (notify == nullptr) return FALSE;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(notify);
  if ((info->uFlags & TTF_IDISHWND) == 0) return FALSE;
  const HWND tool = reinterpret_cast<HWND>(notify->idFrom);
  const int controlId = tool != nullptr ? ::GetDlgCtrlID(tool) : 0;
  if (controlId == 0) return FALSE;
  CString text;
  text.LoadString(AfxGetResourceHandle(), static_cast<UINT>(controlId));
  const int length = std::min(text.GetLength(), static_cast<int>(std::size(info->szText)) - 1);
  for (int i = 0; i < length; ++i) info->szText[i] = text[i];
  info->szText[length] = 0;
  info->lpszText = info->szText;
  if (result != nullptr) *result = 0;
  return TRUE;
}

BOOL CMainFrame::CreateMessageBar() {
  if (!m_captionBar.Create(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, this, kCaptionBarId, -1, TRUE)) {
    return FALSE;
  }
  ShowPane(&m_captionBar, FALSE, FALSE, FALSE);
  return TRUE;
}

// ---- navigation bar ----------------------------------------------------------------------

BOOL CMainFrame::CreateNavigationBar() {
  m_navigationBar.SetMode2003(TRUE);
  const CString caption = RibbonString(kNavigationCaption);
  if (!m_navigationBar.Create(caption, this, CRect(0, 0, 250, 32000), kNavigationBarId,
                              kNavigationStyle, AFX_CBRS_RESIZE)) {
    return FALSE;
  }
  CMFCOutlookBarTabCtrl* tabs = m_navigationBar.GetUnderlyingWindow();
  if (tabs == nullptr) return FALSE;
  tabs->EnableInPlaceEdit(TRUE);
  m_navigationBar.SetPaneStyle(m_navigationBar.GetPaneStyle() | kNavigationPaneExtras);
  tabs->SetImageList(kTabImages, 24, RGB(255, 255, 255));
  tabs->SetToolbarImageList(kToolbarImages, 16, RGB(255, 255, 255));
  CMFCOutlookBarTabCtrl::EnableAnimation(ReadGuestValue(u"OutlookAnimation", 1) != 0);
  tabs->EnableInPlaceEdit(FALSE);

  m_configurationTab = CreateNavigationPage(21050, kTabKindConfiguration, 7);
  m_inventoryTab = CreateNavigationPage(21047, kTabKindInventory, 9);
  m_remoteControlTab = CreateNavigationPage(21046, kTabKindRemoteControl, 1);
  if (m_remoteControlTab != nullptr) {
    tabs->SetActiveTab(2);
    SetActiveTabKind(kTabKindRemoteControl);
    m_remoteControlTab->deviceBar.SetHelper(this);
    LoadPhonebookSubfolders(nullptr);
  } else {
    tabs->SetActiveTab(0);
  }
  return TRUE;
}

TNavigationBarTabView* CMainFrame::NewTabView(int kind) {
  auto tab = std::make_unique<TNavigationBarTabView>();
  tab->key = g_nextTabKey++;
  tab->kind = kind;
  m_tabViews.push_back(std::move(tab));
  return m_tabViews.back().get();
}

CView* CMainFrame::NewPageView(TNavigationBarTabView& tab, UINT templateId, UINT textId,
                               CDlgBaseCfg** page) {
  CDlgBaseCfg* made = m_pageFactory ? m_pageFactory(templateId) : nullptr;
  if (made == nullptr) made = MakeNavigationPage(templateId, textId);
  KeepNavigationPane(tab, made);
  if (tab.networkPane == made) tab.networkPane->SetDataFolder(CString(m_dataFolder.GetWide()));
  auto view = std::make_unique<CDlgBaseCfgView>(made, templateId);
  CView* result = view.get();
  m_pageViews.push_back(std::move(view));
  tab.views.push_back(result);
  if (page != nullptr) *page = made;
  return result;
}

void CMainFrame::FillNavigationPage(TNavigationBarTabView& tab) {
  const bool directory = IsJoinedToDomain(GetGuestConfig());
  for (const NavSectionDef& sectionDef : NavigationContent(tab.kind)) {
    const int section = tab.deviceBar.AddSection(
        sectionDef.titleId, kDeviceBarFirstTreeId + static_cast<UINT>(tab.deviceBar.GetSectionCount()),
        sectionDef.bitmap, sectionDef.imageSize, sectionDef.imageSize, ILC_COLOR32 | ILC_MASK,
        sectionDef.mask, sectionDef.linesAndButtons ? TRUE : FALSE, sectionDef.rows, FALSE);
    if (section < 0) continue;
    std::vector<HTREEITEM> items(sectionDef.views.size(), nullptr);
    int position = 0;
    for (std::size_t i = 0; i < sectionDef.views.size(); ++i) {
      const NavViewDef& def = sectionDef.views[i];
      if (def.directoryOnly && !directory) continue;
      CDlgBaseCfg* page = nullptr;
      CView* view = NewPageView(tab, def.templateId, def.textId, &page);
      const int viewIndex = static_cast<int>(tab.views.size()) - 1;
      DWORD_PTR data = 0;
      BOOL editable = FALSE;
      BOOL dropTarget = FALSE;
      switch (def.slot) {
        case ViewSlot::kNimbara:
          tab.hostSection = section;
          tab.nimbaraViewIndex = viewIndex;
          break;
        case ViewSlot::kQuickConnect:
          tab.hostSection = section;
          tab.quickConnectViewIndex = viewIndex;
          break;
        case ViewSlot::kNetwork:
          tab.hostSection = section;
          tab.networkViewIndex = viewIndex;
          break;
        case ViewSlot::kPhonebook: {
          tab.phonebookSection = section;
          tab.phonebookViewIndex = viewIndex;
          auto* root = new CInventoryTreeItem;
          root->name = KxString(RibbonString(def.textId).GetString());
          root->isRoot = 1;
          tab.phonebookRoot = root;
          data = reinterpret_cast<DWORD_PTR>(root);
          editable = TRUE;
          dropTarget = TRUE;
          break;
        }
        case ViewSlot::kInventoryAll: {
          tab.inventorySection = section;
          // Host items show the details view; "All" the summary of every Host.
          NewPageView(tab, kInventoryDetailsTemplate, def.textId);
          tab.inventoryViewIndex = static_cast<int>(tab.views.size()) - 1;
          auto* all = new CInventoryTreeItem;
          all->name = KxString(RibbonString(def.textId).GetString());
          all->isRoot = 1;
          tab.inventoryRecords.push_back(all);
          data = reinterpret_cast<DWORD_PTR>(all);
          break;
        }
        case ViewSlot::kConfigPage:
          tab.configPages.push_back(page);
          break;
        case ViewSlot::kNone:
          break;
      }
      const HTREEITEM parent = def.parent >= 0 ? items[static_cast<std::size_t>(def.parent)] : nullptr;
      items[i] = tab.deviceBar.AddView(section, def.textId, nullptr, def.image, def.image, parent,
                                       view, data, TRUE, editable, dropTarget);
      if (def.slot == ViewSlot::kPhonebook) {
        tab.phonebookRootItem = items[i];
        tab.phonebookRoot->item = items[i];
      }
      if (def.slot == ViewSlot::kInventoryAll) {
        tab.inventoryAllItem = items[i];
        tab.inventoryRecords.back()->item = items[i];
      }
      if (def.pageKind >= 0) tab.pageKindPositions[def.pageKind] = position;
      ++position;
    }
  }
}

TNavigationBarTabView* CMainFrame::CreateNavigationPage(UINT captionId, int kind, int image) {
  TNavigationBarTabView* tab = NewTabView(kind);
  if (tab == nullptr) return nullptr;
  CMFCOutlookBarTabCtrl* tabs = m_navigationBar.GetUnderlyingWindow();
  tab->deviceBar.Create(CRect(0, 0, 0, 0), &m_navigationBar, tab->key);
  const CString caption = RibbonString(captionId);
  tab->title = KxString(caption.GetString());
  FillNavigationPage(*tab);
  if (tabs != nullptr) {
    tabs->AddControl(&tab->deviceBar, caption, image, FALSE, kNavigationPageStyle);
  }
  return tab;
}

void CMainFrame::CreateNavigationPanes() {
  CRect client;
  if (GetSafeHwnd() != nullptr) GetClientRect(&client);
  for (const auto& tab : m_tabViews) {
    if (tab->panesCreated) continue;
    for (CView* view : tab->views) {
      if (view->GetSafeHwnd() == nullptr &&
          view->Create(nullptr, nullptr, WS_CHILD | WS_BORDER, client, this, m_nextPaneId++)) {
        view->OnInitialUpdate();
      }
    }
    tab->panesCreated = 1;
  }
}

CMainFrame::NavigationPosition CMainFrame::RestoredNavigationPosition(int group, int page,
                                                                      const int pageKinds[3]) {
  if (group < 0 || group > 1) group = 0;
  if (group == 0) {
    if (page < 0 || page > 2) return {0, 0};
    return {0, pageKinds[page] < 0 ? 0 : pageKinds[page]};
  }
  if (page < 0 || page > 1) page = 0;
  return {1, page};
}

void CMainFrame::RestoreNavigationTab() {
  CreateNavigationPanes();
  const int group = static_cast<int>(ReadGuestValue(u"NavigationRDTabGroup", 0));
  const int page = static_cast<int>(ReadGuestValue(u"NavigationRDTabPage", 0));
  if (m_remoteControlTab != nullptr) {
    const NavigationPosition position =
        RestoredNavigationPosition(group, page, m_remoteControlTab->pageKindPositions);
    m_remoteControlTab->deviceBar.Select(position.section, position.position);
    return;
  }
  if (!m_tabViews.empty()) m_tabViews.front()->deviceBar.Select(0, 0);
}

bool CMainFrame::IsJoinedToDomain(KxXmlConfigKovraGuest* config) {
  if (config == nullptr) return false;
  const KxString* domain = config->GetAdDomain();
  return domain != nullptr && domain->GetCharCount() > 0;
}

void CMainFrame::ForEachInventoryPane(const InventoryPaneCall& call) {
  if (!call || m_inventoryTab == nullptr) return;
  for (CDlgActionInventory* pane : m_inventoryTab->inventoryPanes) {
    if (pane != nullptr) call(pane);
  }
}

IMPLEMENT_DYNAMIC(CMenuRibbonBar, CMFCRibbonBar)
BOOL CMenuRibbonBar::LoadBarState(const WCHAR* profileName, int index) {
  return LoadState(profileName, index, static_cast<UINT>(-1));
}

IMPLEMENT_DYNAMIC(CNavigationBar, CMFCOutlookBar)
// The layout is the program's own: nothing is taken from, or left in, the registry.
BOOL CNavigationBar::LoadState(const WCHAR*, int, UINT) { return TRUE; }
BOOL CNavigationBar::SaveState(const WCHAR*, int, UINT) { return TRUE; }

CString CNavigationBar::GetPaneName() const {
  std::u16string text;
  if (!LoadStringForLanguage(text, nullptr, 21042, GetUiLanguageId())) return {};
  return CString(text.c_str());
}

BOOL CNavigationBar::OnShowControlBarMenu(CPoint) { return TRUE; }

void CNavigationBar::OnTabActivated(int tab) {
  CMFCOutlookBar::OnTabActivated(tab);
  for (CWnd* parent = GetParent(); parent != nullptr; parent = parent->GetParent()) {
    if (auto* frame = dynamic_cast<CMainFrame*>(parent)) {
      frame->OnNavigationTabActivated(tab);
      return;
    }
  }
}
