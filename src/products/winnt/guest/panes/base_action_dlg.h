#pragma once
// The common base of the Remote Control tab's action panes (phonebook, quick connect, the
// hosted-service Hosts, the network): the list of Hosts (control 6205 inside a group box),
// the record behind each row, the row pictures composed from a device picture and one
// picture per open session kind, report or icon view, the context menu with its "Run
// Script" submenu, dragging rows out as files, and the command logic that turns a ribbon or
// menu command into a request to the main frame.
//
// A pane never opens a connection itself: it asks its host (the main frame in the program,
// IActionPaneHost) to connect, to start a further session kind or to end kinds. The host,
// in turn, forwards the ribbon's Host commands to the active pane as WM_COMMAND, asks for
// their state with kMsgPaneCommandState (0x90E, lParam the CCmdUI) and tells every pane
// when a connection opens, changes its kinds or closes.
//
// Only the GUI thread uses these classes.

#include <memory>
#include <vector>

#include "lib/kx/kx_string.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_listtree.h"
#include "platform/ui/afx_menu.h"
#include "platform/ui/afx_ole.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"

class CCmdUI;
class CISabrel;
struct ConnectRequest;
struct NimbaraConnectInfo;
struct NMHDR;

// ---- session kinds and their commands ------------------------------------------------------

namespace pane_kinds {
inline constexpr DWORD kRemoteDesktop = 1;
inline constexpr DWORD kFileTransfer = 2;
inline constexpr DWORD kChat = 4;
inline constexpr DWORD kRunScript = 16;
inline constexpr DWORD kRunProgram = 32;
inline constexpr DWORD kExecuteCommand = 64;
inline constexpr DWORD kSendMessage = 1024;
inline constexpr DWORD kInventory = 2048;
inline constexpr DWORD kRemoteManagement = 0x8000;
// The main frame's mark of a remote-desktop session whose input is assigned to us.
inline constexpr DWORD kInputAssigned = 0x80000000u;
// Every kind a Host allows until the main frame reports otherwise.
inline constexpr DWORD kAllKinds = 0xFFFFFFFFu;
}  // namespace pane_kinds

namespace pane_commands {
inline constexpr UINT kDisconnectFocused = 30700;
inline constexpr UINT kDisconnectSelected = 30702;
inline constexpr UINT kViewMode = 32808;
inline constexpr UINT kRemoteDesktop = 32850;
inline constexpr UINT kFileTransfer = 32851;
inline constexpr UINT kChat = 32852;
inline constexpr UINT kRemoteManagement = 32853;
inline constexpr UINT kConnectionProperties = 32856;
inline constexpr UINT kResetConnectionProperties = 32857;
inline constexpr UINT kAddEntry = 32860;
inline constexpr UINT kDeleteEntry = 32861;
inline constexpr UINT kCreateFolder = 32862;
inline constexpr UINT kInventory = 32880;
inline constexpr UINT kSendMessage = 32881;
inline constexpr UINT kRunProgram = 32882;
inline constexpr UINT kExecuteCommand = 32883;  // the submenu itself
inline constexpr UINT kShutDown = 32884;
inline constexpr UINT kLogOff = 32885;
inline constexpr UINT kRestart = 32886;
inline constexpr UINT kLock = 32887;
inline constexpr UINT kRunScriptEntry = 32889;  // the menu's place holder, "<No scripts found>"
inline constexpr UINT kScriptFirst = 35000;
inline constexpr UINT kScriptLast = 35100;
// At most this many scripts are offered (35000..35099).
inline constexpr int kScriptMax = 100;
}  // namespace pane_commands

// ---- picture keys -----------------------------------------------------------------------------

// One entry of a pane's picture table: the key bit it draws, whether its pictures are PNG
// resources (1) or bitmaps (0), and the picture of each size (0: none of that size).
struct PaneImageSource {
  DWORD keyBit = 0;
  BYTE option = 0;
  UINT smallId = 0;       // 108 x 16 strip
  UINT largeId = 0;       // 64 x 64
  UINT extraLargeId = 0;  // 128 x 128
};

// One composed picture the pane made: its key and its index in the pane's lists.
struct TConnectionImage {
  DWORD key = 0;
  int index = -1;
  int reserved = 0;
};

inline constexpr int kPaneImageTableSize = 20;
// The picture key of notice rows.
inline constexpr DWORD kMessageRowImageKey = 0x10000000;

// The picture key of a row: the base key with one bit per open kind (1, 2, 4, 8, 0x8000
// and the input-assigned bit).
DWORD MakePaneImageKey(DWORD baseKey, DWORD openKinds);

// ---- the record behind a row ------------------------------------------------------------------

class CSessionListItem {
 public:
  // Every text optional; an empty display name becomes the address. The user names
  // "<No user>", "[No user]" and "Username" (exactly) show as "<Logged off>".
  explicit CSessionListItem(CISabrel* connection = nullptr, const KxString& address = KxString(),
                            const KxString& profileName = KxString(),
                            const KxString& userName = KxString(),
                            const KxString& displayName = KxString(),
                            const KxString& comment = KxString());
  virtual ~CSessionListItem();
  CSessionListItem(const CSessionListItem&) = delete;
  CSessionListItem& operator=(const CSessionListItem&) = delete;

  // All three equal the item's address, user name and display name (case-sensitive).
  bool Matches(const KxString& address, const KxString& userName,
               const KxString& displayName) const;

  CISabrel* connection = nullptr;
  DWORD openKinds = 0;
  DWORD allowedKinds = 0;
  DWORD baseImageKey = 0;
  bool deviceHost = false;
  int imageIndex = -1;
  bool paneFlag = false;
  KxString address;
  KxString userText;
  KxString userName;
  KxString displayName;
  KxString label;
  KxString comment;
  KxString profileName;
  KxString extraText;
  bool hasEntryFile = false;
  KxString entryFile;
  bool filtered = false;
};

// ---- what a pane asks of the main frame -------------------------------------------------------

class IActionPaneHost {
 public:
  virtual ~IActionPaneHost() = default;

  // The connect road (CMainFrame::Connect with no start option and no existing record).
  virtual bool Connect(const KxString& address, const KxString& displayName,
                       const KxString& profileName, DWORD kinds, DWORD commandId, bool multiple,
                       ConnectRequest** requestSlot, const KxString& entryFile,
                       const NimbaraConnectInfo* connectInfo, bool* stop) = 0;
  virtual void StartSession(CISabrel* connection, DWORD kinds, DWORD commandId,
                            ConnectRequest** requestSlot) = 0;
  virtual bool EndSessions(CISabrel* connection, DWORD kinds) = 0;
  // "ConPropDefault.xml" (defaults) or "ConProp.xml".
  virtual CString GetConnectionPropertiesPath(bool defaults) = 0;
  virtual CString GetScriptFolder() = 0;
  // A message box owned by the frame; its answer.
  virtual int ShowMessage(UINT textId, UINT captionId, UINT type) = 0;
  // A message box with the text, a blank line and the system's explanation of `error`.
  virtual int ShowSystemError(UINT textId, DWORD error) = 0;
  // Whether the connection's remote-control window reports a device platform.
  virtual bool IsDeviceHost(CISabrel* connection) = 0;
  virtual bool RegisterRibbonCommand(UINT commandId) = 0;
  // The open kinds of a connection to that Host with that profile (0: none).
  virtual DWORD GetHostOpenKinds(const KxString& address, const KxString& profileName) = 0;
  // The window a context menu is shown for, so that its commands reach the frame.
  virtual CWnd* MenuOwner() = 0;
  // The phonebook's default folder (ending in a separator); empty when there is none.
  virtual CString GetPhonebookFolder() = 0;
  // A new folder under the navigation tree's selected phonebook folder; false with none.
  virtual bool NewPhonebookFolder() = 0;
  // The connection-properties sheet: edits `file` (or makes a new entry in `folder` from
  // `templateFile` when `create`); true and the saved path on OK.
  virtual bool EditConnectionProperties(UINT titleId, const CString& file,
                                        const CString& templateFile, bool create,
                                        const CString& folder, CString& savedPath) = 0;
};

// The host every pane uses unless one was given it: the program's main frame
// (MainFrameActionPaneHost). Tests put their own in place and get the previous one back.
IActionPaneHost* DefaultActionPaneHost();
IActionPaneHost* MainFrameActionPaneHost();
IActionPaneHost* SetDefaultActionPaneHost(IActionPaneHost* host);

// What runs a drag of the pane's rows: the effect the drop performed (NONE when refused or
// cancelled). DoDragDrop in the program; tests put their own in place and get the previous
// one back (null: the program's).
using PaneDragRunner = DROPEFFECT (*)(const pgr::ui::DataObject& data, DWORD allowedEffects);
PaneDragRunner SetPaneDragRunnerForTesting(PaneDragRunner runner);

// ---- the pane base ----------------------------------------------------------------------------

class CBaseActionDlg : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CBaseActionDlg)

 public:
  static constexpr int IDC_LIST = 6205;

  explicit CBaseActionDlg(UINT templateId, CWnd* parent = nullptr);
  ~CBaseActionDlg() override;

  // The host this pane calls (null: DefaultActionPaneHost()).
  void SetHost(IActionPaneHost* host) { m_host = host; }
  IActionPaneHost* Host() const;

  // ---- operations, in slot order ----
  // A notice row without record: the notice picture and the string in the first two
  // columns (empty when the string does not exist).
  virtual bool AddMessageRow(UINT stringId);
  // Binds the connection to the first row whose address and profile name equal these
  // (case-insensitive).
  virtual void OnConnectionOpened(CISabrel* connection, const KxString& address,
                                  const KxString& displayName, const KxString& profileName);
  virtual void SetItemAllowedKinds(CISabrel* connection, DWORD kinds);
  // The row of the connection shows the kinds; 0 when no row is bound to it.
  virtual int SetItemOpenKinds(CISabrel* connection, DWORD kinds);
  // Unbinds the connection's row (every bound row for null).
  virtual void OnConnectionClosed(CISabrel* connection);
  // Size 0 small, 1 large, 2 extra large.
  virtual bool UsesImageList(int size) const;
  virtual bool SetViewMode(bool report, bool large);
  virtual bool HasImages() const { return m_bImagesReady; }
  virtual bool LoadImageLists();
  virtual void FillImageTable(PaneImageSource* table, int count);
  virtual CSessionListItem* FindItem(CISabrel* connection) const;
  virtual void DeleteItemData(CSessionListItem* item);
  virtual void DeleteRow(int row);
  virtual void OnUpdateRemoteDesktop(CCmdUI* cmdUI);
  virtual void OnUpdateFileTransfer(CCmdUI* cmdUI);
  virtual void OnUpdateChat(CCmdUI* cmdUI);
  virtual void OnUpdateRemoteManagement(CCmdUI* cmdUI);
  virtual void OnUpdateInventory(CCmdUI* cmdUI);
  virtual void OnUpdateSendMessage(CCmdUI* cmdUI);
  virtual void OnUpdateRunProgram(CCmdUI* cmdUI);
  virtual void OnUpdateRunScript(CCmdUI* cmdUI);
  virtual void OnUpdateExecuteCommand(CCmdUI* cmdUI);
  virtual void OnUpdateDisconnect(CCmdUI* cmdUI);
  virtual void UpdateKindCommand(DWORD kind, CCmdUI* cmdUI, UINT commandId);
  virtual void RunKinds(DWORD kinds, UINT commandId, CSessionListItem* item, bool multiple,
                        ConnectRequest** requestSlot, const NimbaraConnectInfo* connectInfo,
                        bool* stop);
  virtual void OnUpdateViewMode(CCmdUI* cmdUI);
  virtual void OnUpdateConnectionProperties(CCmdUI* cmdUI);
  virtual void OnUpdateResetConnectionProperties(CCmdUI* cmdUI);
  virtual void OnUpdateAddEntry(CCmdUI* cmdUI);
  virtual void OnUpdateDeleteEntry(CCmdUI* cmdUI);
  virtual void OnUpdateCreateFolder(CCmdUI* cmdUI);
  virtual void OnItemStateChanged(NMHDR* notify, LRESULT* result);
  virtual void ShowContextMenu(NMHDR* notify, LRESULT* result);
  virtual UINT GetContextMenuId() const { return 119; }
  virtual void AdjustContextMenu(CMenu* menu, CSessionListItem* item);
  virtual bool OnRefreshKey() { return false; }
  virtual void BeginDragItems(UINT format, DROPEFFECT allowed);
  // The row's file; with nameOnly false the file is made ready to be dragged.
  virtual CString GetItemFilePath(int row, bool nameOnly);
  virtual bool RemoveRowIfFileGone(int row, bool remove);
  virtual void OnDragFinished(const std::vector<CString>& paths, DROPEFFECT effect);

  // ---- non-virtual helpers the panes share ----
  // Rows and their records, all gone.
  void DeleteAllRows();
  // The image index for the kinds and base key (-1 without pictures).
  int GetImageIndex(DWORD openKinds, DWORD baseImageKey);
  void UpdateSelectionState();
  // The record of the row (null for a negative row or a row without one).
  CSessionListItem* ItemAt(int row) const;
  // The row holding the record, -1 when none.
  int RowOf(const CSessionListItem* item) const;
  // Sorts again by the current sort column, keeping its direction.
  void SortAgain();
  // 0 when either is missing; see the definition for the keys.
  static int CompareItems(const CSessionListItem* first, const CSessionListItem* second,
                          int flags);

  CListCtrl& List() { return m_list; }
  bool IsReportView() const { return m_bReportView; }
  bool IsLargeIcons() const { return m_bLargeIcons; }
  int FocusedRow() const { return m_nFocusedRow; }
  CSessionListItem* FocusedItem() const { return m_pFocusedItem; }
  DWORD CommonKinds() const { return m_nCommonKinds; }
  int SelectedCount() const { return m_nSelectedCount; }
  const std::vector<CString>& ScriptPaths() const { return m_scriptPaths; }
  CImageList* ImageList(int size) const { return m_imageLists[size]; }

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  int SortList(int key) override;
  void Localize(CResourceManager& resources) override;

 protected:
  LRESULT OnPaneCommandUpdate(WPARAM wParam, LPARAM lParam);
  void OnEnterCommand() {}
  void OnDisconnectFocused();
  void OnDisconnectSelected();
  void OnDestroy();
  void OnOK() override {}
  // Tool-tip requests for tools named by their window: the string of the control's id.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The composed picture of one size for a key; -1 when no bit has a picture of it.
  int ComposeImage(DWORD key, int size);
  // The row's picture follows the item's kinds.
  void RefreshRowImage(int row, CSessionListItem* item);
  // Fills the script popup of a context menu; the count of scripts listed.
  int FillScriptMenu(CMenu& popup);

  bool m_bControlsReady = false;
  bool m_bUsesImages = false;
  bool m_bImagesReady = false;
  bool m_bReportView = true;
  bool m_bLargeIcons = true;
  CStatic m_frame;
  CListCtrl m_list;
  int m_nFocusedRow = -1;
  CSessionListItem* m_pFocusedItem = nullptr;
  DWORD m_nCommonKinds = pane_kinds::kAllKinds;
  int m_nSelectedCount = 0;
  CImageList* m_imageLists[3] = {nullptr, nullptr, nullptr};
  int m_nMessageRowImage = -1;
  PaneImageSource m_imageTable[kPaneImageTableSize] = {};
  std::unique_ptr<CImageList> m_sourceLists[kPaneImageTableSize][3];
  std::vector<TConnectionImage> m_composedImages;
  std::vector<CString> m_scriptPaths;
  IActionPaneHost* m_host = nullptr;

  DECLARE_MESSAGE_MAP()
};
