#pragma once
// What the main frame keeps per navigation tab, the records behind the trees of its
// sections, and the two bars whose behaviour the program changes: the ribbon (state loaded
// under the program's own profile name) and the navigation bar (no stored layout, tab
// changes reported to the frame). GUI thread only.

#include <vector>

#include "lib/kx/kx_string.h"
#include "platform/ui/afx_outlookbar.h"
#include "platform/ui/afx_ribbon.h"
#include "products/winnt/guest/shell/device_bar.h"

class CDlgActionInventory;
class CDlgActionNetwork;
class CDlgActionNimbara;
class CDlgActionPhoneBook;
class CDlgActionQuickConnect;
class CDlgBaseCfg;
class KxXmlSystemInfo;

// Page kinds of the navigation tabs; 2 and 3 are device-configuration kinds that no tab of
// this program has, kept apart by the command checks.
inline constexpr int kTabKindNone = 0;
inline constexpr int kTabKindRemoteControl = 1;
inline constexpr int kTabKindDeviceConfig2 = 2;
inline constexpr int kTabKindDeviceConfig3 = 3;
inline constexpr int kTabKindInventory = 4;
inline constexpr int kTabKindConfiguration = 5;

// The record behind one item of the inventory tree or of the phonebook folder tree.
struct CInventoryTreeItem {
  KxString name;          // label: Host name, history display text or folder name
  KxString path;          // inventory: the file's full path; phonebook: the folder name
  HTREEITEM item = nullptr;
  BYTE isHost = 0;        // inventory: a Host's current inventory
  BYTE isRoot = 0;        // the section's permanent root ("All", "Phonebook")
  BYTE loaded = 0;        // children listed
  CInventoryTreeItem* parent = nullptr;
  // Inventory records: the loaded document (owned) or null. Phonebook folders: the
  // placeholder child item, or null.
  void* attachment = nullptr;

  KxXmlSystemInfo* Document() const { return static_cast<KxXmlSystemInfo*>(attachment); }
};

// One navigation tab: its device bar and the views and panes behind the bar's items.
struct TNavigationBarTabView {
  UINT key = 0;           // also the device bar's window id
  int kind = kTabKindNone;
  CDeviceBar deviceBar;
  std::vector<CView*> views;  // in the order added; a view's index is its position here
  CView* currentView = nullptr;
  KxString title;
  BYTE panesCreated = 0;
  BYTE modified = 0;
  BYTE refreshPending = 0;

  // Remote Control tab.
  int hostSection = -1;       // "Host Connectivity"
  int phonebookSection = -1;  // "Phonebook"
  HTREEITEM phonebookRootItem = nullptr;
  CInventoryTreeItem* phonebookRoot = nullptr;  // owned by the device bar's item data
  CDlgActionNimbara* nimbaraPane = nullptr;
  CDlgActionQuickConnect* quickConnectPane = nullptr;
  CDlgActionNetwork* networkPane = nullptr;
  CDlgActionPhoneBook* phonebookPane = nullptr;
  int nimbaraViewIndex = -1;
  int quickConnectViewIndex = -1;
  int networkViewIndex = -1;
  int phonebookViewIndex = -1;
  // Index = page kind (0 hosted service, 1 LAN & All, 2 Active Directory), value = the
  // view's position in the Host-connectivity section, -1 when absent.
  int pageKindPositions[3] = {-1, -1, -1};

  // Inventory tab.
  int inventorySection = -1;  // "Inventories"
  HTREEITEM inventoryAllItem = nullptr;
  int inventoryViewIndex = -1;
  std::vector<CInventoryTreeItem*> inventoryRecords;  // owned
  std::vector<CDlgActionInventory*> inventoryPanes;

  // Configuration tab.
  std::vector<CDlgBaseCfg*> configPages;

  TNavigationBarTabView() = default;
  TNavigationBarTabView(const TNavigationBarTabView&) = delete;
  TNavigationBarTabView& operator=(const TNavigationBarTabView&) = delete;
};

// The ribbon, its state loaded under a given profile name with the default bar id.
class CMenuRibbonBar : public CMFCRibbonBar {
  DECLARE_DYNAMIC(CMenuRibbonBar)

 public:
  CMenuRibbonBar() = default;
  ~CMenuRibbonBar() override = default;
  virtual BOOL LoadBarState(const WCHAR* profileName, int index);
};

// The navigation bar: never takes nor stores a layout, shows no docking menu, and tells
// the frame of every tab the user chooses.
class CNavigationBar : public CMFCOutlookBar {
  DECLARE_DYNAMIC(CNavigationBar)

 public:
  CNavigationBar() = default;
  ~CNavigationBar() override = default;
  virtual BOOL LoadState(const WCHAR* profileName = nullptr, int index = -1,
                         UINT id = static_cast<UINT>(-1));
  virtual BOOL SaveState(const WCHAR* profileName = nullptr, int index = -1,
                         UINT id = static_cast<UINT>(-1));
  // String 21042 in the current language; empty when missing.
  CString GetPaneName() const;
  virtual BOOL OnShowControlBarMenu(CPoint point);
  void OnTabActivated(int tab) override;
};
