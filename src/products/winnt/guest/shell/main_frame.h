#pragma once
// The Guest program's main window: the ribbon, the navigation bar with its three tabs of
// device bars and panes, the status bar, the notification-area icon, the guest
// configuration, the per-user data folders, the open connections and the engine control
// that brings the engine up. Panes and remote-control windows reach the engine only
// through it.
//
// One main frame exists at a time; GetMainFrame() gives it (null when there is none).
// GUI thread only, but for the control-open thread, which writes the open result alone.
//
// The class is large; its operations live in several sources by subject:
//   main_frame.cpp           construction, creation, start-up completion, data folders,
//                            shutdown, closing a connection
//   main_frame_ribbon.cpp    ribbon content and texts, visual styles, language, the
//                            navigation bar, its tabs' content and restored position
//   main_frame_trees.cpp     inventory tree and history, phonebook folder tree, the CSV
//                            import's target provider
//   main_frame_settings.cpp  settings handed to a connection's control, chat font,
//                            notices and system errors, show/hide, small command bodies
//   main_frame_commands.cpp  the command table, configuration files and the commit, folder
//                            setters, tabs and views, device-bar messages, tree menus,
//                            wizard, Disconnect menu, hosted-service error state, timer
//   main_frame_phonebook.cpp the phonebook CSV import and export commands
//   main_frame_cmdline.cpp   the command line, links, a later instance's hand-over and
//                            the start-request queue

#include <atomic>
#include <cstddef>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_string.h"
#include "platform/ui/afx_captionbar.h"
#include "platform/ui/afx_frameex.h"
#include "platform/ui/afx_statusbar.h"
#include "products/winnt/guest/framework/tray_icon.h"
#include "products/winnt/guest/shell/connection_records.h"
#include "products/winnt/guest/shell/device_bar.h"
#include "products/winnt/guest/shell/guest_shell.h"
#include "products/winnt/guest/shell/navigation_tab_view.h"
#include "products/winnt/guest/shell/sabrel_helper.h"
#include "products/winnt/guest/shell/start_arguments.h"

class CBaseView;
class CDlgActionInventory;

class CDlgBaseCfg;
class CDlgActionPhoneBook;
class CBaseActionDlg;
class CDlgStatusMultiConnection;
class CMFCRibbonApplicationButton;
class CMFCRibbonComboBox;
class CMFCRibbonCategory;
class CResourceManager;
struct InventoryConnection;
class KxXmlConfig;
struct NimbaraHostListState;
class KxXmlSystemInfo;

// The frame's private messages (see also device_bar.h for 0x801-0x807).
inline constexpr UINT kMsgFrameNotice = 0x904;
inline constexpr UINT kMsgPaneCommandState = 0x90E;
inline constexpr UINT kMsgTrayCallback = 0xA02;
inline constexpr UINT kMsgNimbaraErrorCleared = 0xA03;
inline constexpr UINT kMsgBringToFront = 0xB00;
inline constexpr UINT kMsgNoAction = 0xC00;
inline constexpr UINT kMsgStartupComplete = 0xC02;
inline constexpr UINT kMsgTreeF2 = 0x804;
inline constexpr UINT kMsgTreeF5 = 0x809;

// The frame notice record: made by ShowNotice, freed by the notice handler.
struct TFrameNotice {
  WORD kind = 0;          // text id 22000 + 100 * kind + subCode
  WORD captionIndex = 0;  // caption 20370 + (index & 3)
  LONG subCode = 0;
  LONG number = 0;
  WCHAR text[300] = {};
  WCHAR secondText[50] = {};
};

class CMainFrame : public CFrameWndEx, public CDeviceBarHelper, public CISabrelHelper {
  DECLARE_DYNCREATE(CMainFrame)

 public:
  CMainFrame();
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // ---- creation, start-up and shutdown (main_frame.cpp) ----
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  BOOL LoadFrame(UINT resourceId, DWORD style = 0,
                 CWnd* parent = nullptr, CCreateContext* context = nullptr) override;
  void OnUpdateFrameTitle(BOOL addToTitle) override;
  bool CreateControl();
  static unsigned OpenControlThread(void* frame);
  void CloseConnection(CISabrel* control);

  // ---- the connection list (main_frame_connections.cpp) ----
  // What the connect road hands over for a new record.
  struct ConnectionStart {
    KxString address;
    KxString displayName;
    KxString profileName;
    KxString gateway;
    KxString entryFile;
    CISabrel* control = nullptr;  // null for a queued connection
    CWnd* remoteFrame = nullptr;
    BYTE multiple = 0;
    DWORD actionCommandId = 0;
    BYTE hostedProfile = 0;
    BYTE quiven = 0;
    BYTE startOption = 0;
  };
  // Appends a new record made from `start`, its entry and stored logon loaded from the
  // entry file; a live one is announced (NotifyConnectionOpened).
  TGuestConnectionListItem* AddConnectionRecord(const ConnectionStart& start);
  // Destroys the first record of `control` and rebuilds the Disconnect menu; nothing when
  // none matches. The control itself is its caller's.
  void RemoveConnectionRecord(CISabrel* control);
  // The Remote Control tab's panes and the Disconnect menu learn of a connection's start
  // and end.
  void NotifyConnectionOpened(TGuestConnectionListItem* record);
  void NotifyConnectionClosed(TGuestConnectionListItem* record);
  // The session type that ends the given open kinds: 1, 2 and 4 as they are, 0x8000 gives
  // 3 (remote management), anything else 5.
  static LONG SessionTypeForKinds(DWORD kinds);
  // The wait window of a connection: made on first use (template 970, captioned with the
  // display name), its Cancel shown or hidden as asked and then telling the frame
  // (kMsgWaitCancelled, lParam the control); with a delay it shows only when the wait
  // lasts that long. The text is the string of `textId` when one is given ("?" when
  // missing), else `text` when not empty. Nothing once the connection's failure was
  // reported.
  void ShowConnectionWait(TGuestConnectionListItem* record, const WCHAR* text, UINT textId,
                          bool withCancel, UINT delayMs);
  void HideConnectionWait(TGuestConnectionListItem* record);
  void CloseConnectionWait(TGuestConnectionListItem* record);
  static constexpr UINT kMsgWaitCancelled = 0x912;
  // The multi-Host status window (made on first use, kept by the frame): a row for the
  // record with its display name, profile, the text and the values; TRUE when the window
  // exists.
  BOOL AddMultiConnectionStatus(TGuestConnectionListItem* record, const WCHAR* text,
                                int keyNumber, int state);
  // The record's row takes the text and values; FALSE without the window or a row.
  BOOL UpdateMultiConnectionStatus(TGuestConnectionListItem* record, const WCHAR* text,
                                   int keyNumber, int state);
  CDlgStatusMultiConnection* MultiConnectionStatus() const { return m_multiStatus; }
  // Cancel in a wait window: the connection's session ends and its control closes.
  LRESULT OnWaitCancelled(WPARAM wParam, LPARAM lParam);
  // Timer of the close gate's retries, and its period.
  static constexpr UINT_PTR kCloseGateTimer = 1003;
  static constexpr UINT kCloseGatePeriod = 100;
  void InitDataFolders();
  CString GetFMCacheIniPath() const;
  void SaveConfigurationIfNeeded();
  // The frame's private folder of temporary files (0700, made on first use, removed with
  // its content when the frame goes); empty when it cannot be made.
  const std::string& PrivateTempFolder();
  // The per-user data folders the frame set up at construction.
  const KxString& GetDataFolder() const { return m_dataFolder; }
  const KxString& GetCacheFolder() const { return m_cacheFolder; }
  const KxString& GetSharedConfigFolder() const { return m_sharedConfigFolder; }
  const KxString& GetNimbaraFolder() const { return m_nimbaraFolder; }
  const KxString& GetDirectoryFolder() const { return m_directoryFolder; }
  const KxString& GetInventoryFolderDefault() const { return m_inventoryFolderDefault; }
  const KxString& GetPhonebookFolderDefault() const { return m_phonebookFolderDefault; }
  const KxString& GetScriptFolderDefault() const { return m_scriptFolderDefault; }
  const KxString& GetRecordingFolderDefault() const { return m_recordingFolderDefault; }
  // The per-user "guest.xml".
  std::string GetConfigFilePath() const;
  // The folder of the temporary inventory files ("Pelgar" in the user's cache folder).
  static std::string InventoryTempFolder();
  // The machine-wide configuration folder the first run of a user seeds from
  // ($PGR_SHARED_CONFIG_DIR, else /etc/pelgar).
  static std::string SharedConfigFolderPath();
  // Whether OnStartupComplete has finished (the wait for the control's Open is over).
  bool IsStartupComplete() const { return m_startupComplete; }
  HWND GetOtherInstance() const { return m_otherInstance; }
  const WCHAR* GetTitleText() const { return m_title; }
  // Seams the program and the tests set before the frame is made:
  // the wait between two looks for the running instance's window (Sleep when null);
  using InstanceWait = void (*)(DWORD milliseconds);
  static void SetInstanceWaitForTesting(InstanceWait wait);
  // how the control's open thread starts (Q3HlpBeginThread when null);
  static void SetOpenThreadStartForTesting(SabrelOpenResult::ThreadStart start);
  // whether a window may come up without the engine control (tests that need no engine;
  // the program never sets it: without its control the frame's creation fails);
  static void SetControlOptionalForTesting(bool optional);
  // the hosted-service pane's log-on and Host-list refresh at the end of start-up (none
  // until the pane is connected);
  using NimbaraLogOn = void (*)(CDlgActionNimbara* pane);
  static void SetNimbaraLogOnHook(NimbaraLogOn hook);
  // what runs once start-up is complete (the program's test mode takes its picture here).
  using StartupCompleteHook = void (*)(CMainFrame* frame);
  static void SetStartupCompleteHook(StartupCompleteHook hook);
  // The timer that polls the open result while start-up waits for it.
  static constexpr UINT_PTR kStartupWaitTimer = 1002;
  static constexpr UINT kStartupWaitPeriod = 100;
  bool IsClosing() const { return m_closing; }
  bool IsSecondInstance() const { return m_otherInstance != nullptr; }
  LONG GetControlOpenResult() const { return m_openResult.Value(); }
  CISabrel* GetControl() const { return m_control; }
  const CString& GetControlVersion() const { return m_controlVersion; }
  const KxString& GetHostName() const { return m_hostName; }
  KxHttpRequestFactoryWin* HttpRequestFactory() { return m_shell.HttpRequestFactory(); }

  // ---- the connect road (main_frame_connect.cpp) ----
  // Opens a connection to a Host (or queues it, or shows the connection-properties
  // editor): true when the session was begun or the connection was queued.
  bool Connect(KxString address, KxString displayName, KxString profileName, DWORD kinds,
               DWORD commandId, bool multiple, ConnectRequest** requestSlot,
               KxString entryFile, const NimbaraConnectInfo* connectInfo, bool* stop,
               bool startOption, TGuestConnectionListItem* existing);
  void StartSession(CISabrel* control, DWORD kinds, DWORD commandId, ConnectRequest** requestSlot);
  bool EndSessions(CISabrel* control, DWORD kinds);
  TGuestConnectionListItem* FindConnection(const CISabrel* control) const;
  void GetScriptFolder(CString& folder, bool relative) const;
  bool RegisterRibbonCommand(UINT commandId);
  // The text of `textId` formatted with `textArgument` (or else `number`, when not -1),
  // captioned with `captionId`, in a message box of `type` owned by the frame.
  int ShowMessage(UINT textId, UINT captionId, UINT type, const WCHAR* textArgument,
                  LONG number = -1);
  // The end of a file transfer or script run as the operator reads it.
  static CString FormatTransferResult(DWORD sessionKind, int textId, LONG code, LONG extra = -1);
  // The panes and the connection's window learn of its open kinds, and of its access.
  void NotifyConnectionKinds(TGuestConnectionListItem* record);
  void RefreshConnectionAccess(TGuestConnectionListItem* record);
  void StartNextMultiConnection();
  // ---- further actions on a connection (main_frame_actions.cpp) ----
  // Posted by a modeless message editor: wParam the connection's wrapper, lParam a
  // new[]-made path (the message's base path) the handler frees, or 0 when closed unsent.
  static constexpr UINT kMsgMessageComposed = 0x909;
  // The largest message file sent: the longest text a BSTR holds less its terminator. A
  // longer file fails before anything is allocated.
  static constexpr DWORD kMaxMessageFileBytes = 0x7FFFFFFBu;
  // Kinds 16, 32 and 1024 take a copy of `request`; the others are prepared without asking.
  bool AdoptFurtherActionRequest(TGuestConnectionListItem* record, const ConnectRequest& request,
                                 DWORD kinds);
  // Gets the action's data (the run-program dialog, the message editor, or the slot's
  // request); false when the operator cancelled. A given empty slot receives a copy.
  bool PrepareFurtherAction(TGuestConnectionListItem* record, DWORD kinds, bool announce,
                            ConnectRequest** requestSlot);
  // Prepares when not prepared, then starts the action on the control; false when it did
  // not start (reported, and the kind ended).
  bool StartFurtherAction(TGuestConnectionListItem* record, DWORD kinds, bool prepared,
                          ConnectRequest** requestSlot);
  // The request's message file (".RTF" for a Host that takes rich text, else ".TXT") into
  // its data buffer, zero-terminated.
  bool LoadMessageFile(TGuestConnectionListItem* record);
  bool SendMessageAction(TGuestConnectionListItem* record, const CString& messagePath);
  LRESULT OnMessageComposed(WPARAM wParam, LPARAM lParam);
  // The loaded message as text, from the system code page.
  static std::u16string MessageText(const ConnectRequest& request);
  // ---- the hosted service (main_frame_nimbara.cpp) ----
  // The profile's account logged on through `client` (the profile's credentials, else the
  // operator's): 0, with `info` filled; 1 when the operator gave up or no profile exists.
  LONG LogonNimbara(const KxString& profileName, NimbaraConnectInfo* info,
                    GuestServiceClient* client, bool* onDemand = nullptr);
  // 0 logged on; -1 the two-factor step was cancelled; else the service's error or the HTTP
  // status. A null client: one made for the call. `secret` in/out (may be null).
  LONG LogonNimbaraAccount(const KxString& serviceAddress, const KxString& user,
                           const KxPasswordString& password, bool registration,
                           GuestServiceClient* client, KxString* domain, bool* onDemand,
                           KxString* sessionId, KxString* secret);
  int ShowNimbaraError(UINT textId, UINT questionId, LONG result, LONG detail, UINT type,
                       const WCHAR* text);
  static void NormalizeNimbaraServiceUrl(KxString& address, bool connectionManager);
  std::string GetNimbaraRegistrationId(const KxString& context);
  BOOL TestNimbaraAccount(const KxString& serviceAddress, const KxString& user,
                          const KxPasswordString& password);
  // Checks an address, or an address with credentials, by logging on and off; the outcome
  // is a frame notice naming the address (the settings pages' test buttons).
  void TestNimbaraLogon(bool withCredentials, bool connectionServer, const KxString& serviceAddress,
                        const KxString& user, const KxPasswordString& password,
                        const KxString& domain);
  BOOL CreateNimbaraProfile(KxString& name, const KxString& domain);
  BOOL DeleteNimbaraProfile(const KxString& name, bool refreshViews);
  BOOL RenameNimbaraProfile(const KxString& oldName, const KxString& newName, bool refreshViews);
  BOOL ForgetNimbaraCredentials(const KxString& profileName);
  // Starts a Host-list refresh for the pane; FALSE while closing, while one is busy or when
  // the log-on fails. The reply arrives at the pane as 0xA05.
  BOOL RefreshNimbaraHostList(HWND pane, const KxString& profileName, NimbaraConnectInfo* info,
                              bool forceLogOn, bool acceptNotModified, bool firstList);
  bool IsHostListBusy() const;
  NimbaraHostListState& HostListState();
  // Logs the Host list's session out (by the worker, when it holds the client).
  void LogOffNimbaraSession();
  // The session's client when no refresh holds it, else a new one kept in `own`.
  GuestServiceClient* NimbaraGuiClient(std::unique_ptr<GuestServiceClient>& own);
  // Waits for the Host-list worker; the frame calls it before it goes.
  void EndNimbaraWorker();
  // The account the hosted-service pane is logged on with; empty without one.
  KxString NimbaraPaneProfile() const;

  // ---- the control's events (main_frame_events.cpp) ----
  static constexpr UINT kMsgConnectFailed = 0xA08;
  // Removes kinds from the record's open kinds and closes its window when none is left:
  // true then, or when there is no record.
  bool EndSessionKinds(CISabrel* wrapper, DWORD kinds);
  bool ReportLoginReason(const CString& displayName, LONG reason);
  bool ReportConnectFailure(TGuestConnectionListItem* record, int textId, const CString& text);
  void ReportSessionError(TGuestConnectionListItem* record, DWORD error,
                          const CString& displayName, const CString& text);
  LRESULT OnConnectFailedMessage(WPARAM wParam, LPARAM lParam);
  virtual void SetUnicodeKeyboardMode(CISabrel* wrapper, BOOL on);
  virtual void SetShowRemoteMouseMovements(CISabrel* wrapper, BOOL on);

  // ---- ribbon, styles, language, navigation bar (main_frame_ribbon.cpp) ----
  BOOL CreateRibbon();  // the ribbon's structure, in place of a designer resource
  BOOL CreateNavigationBar();
  TNavigationBarTabView* CreateNavigationPage(UINT captionId, int kind, int image);
  void LocalizeRibbonElements(UINT commandId, UINT stringId, BOOL afterLineBreak);
  void LocalizeRibbonCategory(UINT stringId, CMFCRibbonCategory* category);
  void LocalizeRibbonPanel(CMFCRibbonCategory* category, int panel, UINT stringId);
  void LocalizeRibbon();
  void FillLanguageBox();
  void OnLanguage();
  void OnApplicationLook(UINT id);
  void OnUpdateApplicationLook(CCmdUI* cmdUI);
  LRESULT OnIdleUpdateCmdUI(WPARAM wParam, LPARAM lParam);
  BOOL OnToolTipText(UINT id, NMHDR* notify, LRESULT* result);
  BOOL CreateMessageBar();
  void CreateNavigationPanes();
  void RestoreNavigationTab();
  LANGID GetUiLanguage() const { return m_uiLanguage; }
  CMenuRibbonBar& Ribbon() { return m_ribbon; }
  CNavigationBar& NavigationBar() { return m_navigationBar; }
  CMFCCaptionBar& CaptionBar() { return m_captionBar; }
  CMFCRibbonStatusBar& StatusBar() { return m_statusBar; }
  // The visual style now in force (one of the commands 30031-30041).
  UINT GetApplicationLook() const { return m_applicationLook; }
  // The pages and panes of the navigation tabs are all made through this factory, by the
  // dialog template of the content table; without one (or when it gives null) a plain
  // settings page of that template stands in.
  using PageFactory = std::function<CDlgBaseCfg*(UINT templateId)>;
  void SetPageFactory(PageFactory factory) { m_pageFactory = std::move(factory); }
  // What the frame asks of the Inventory tab's panes: a refresh after a language switch,
  // new colours after a style switch. Null: nothing.
  using InventoryPaneCall = std::function<void(CDlgActionInventory* pane)>;
  void SetInventoryPaneCalls(InventoryPaneCall requestRefresh, InventoryPaneCall lookChanged) {
    m_inventoryRefresh = std::move(requestRefresh);
    m_inventoryLookChanged = std::move(lookChanged);
  }
  // Every Host record of the inventory tree, in list order, with its document (null when
  // not loaded): what the summary and chart panes count (main_frame_inventory.cpp).
  void EnumInventoryDocuments(const std::function<void(KxXmlSystemInfo*)>& visit) const;
  // Whether the computer belongs to a directory domain: the configuration names one.
  static bool IsJoinedToDomain(KxXmlConfigKovraGuest* config);
  // Where the Remote Control tab's selection is restored to, from the stored group and
  // page and the tab's page-kind table (index = page kind, value = position, -1 absent).
  struct NavigationPosition {
    int section = 0;
    int position = 0;
    friend bool operator==(const NavigationPosition&, const NavigationPosition&) = default;
  };
  static NavigationPosition RestoredNavigationPosition(int group, int page, const int pageKinds[3]);

  // ---- trees (main_frame_trees.cpp) ----
  DWORD StoreInventory(const TGuestConnectionListItem* connection, const KxString& source);
  // The same with what storing takes of the connection (null: a Host's history started
  // again from its current file `source`).
  DWORD StoreInventoryFrom(const InventoryConnection* connection, const KxString& source);
  CInventoryTreeItem* FindOrAddInventoryItem(const KxString& folder, const KxString& fileName,
                                             BOOL loadDocument, BOOL searchExisting);
  void ScanInventoryFolder();
  BOOL RefreshInventoryTree();
  BOOL LoadHistoryEntries(CInventoryTreeItem* record);
  CInventoryTreeItem* AddHistoryEntry(const KxString& historyFolder, HTREEITEM parentItem,
                                      CInventoryTreeItem* parentRecord, const KxString& fileName);
  BOOL DeleteOlderInventories(CInventoryTreeItem* record);
  BOOL DeleteInventoryItem(CInventoryTreeItem* record);
  BOOL SelectInventoryItemByName(const KxString& name);
  void CollectInventoryAgain(CInventoryTreeItem* record);
  void ShowSelectedInventory();
  BOOL RefreshPhonebookTree();
  void LoadPhonebookSubfolders(CInventoryTreeItem* record);
  int AddPhonebookFolderItem(CInventoryTreeItem* parent, const KxString& folderPath,
                             const KxString& name);
  BOOL NewPhonebookFolder(CInventoryTreeItem* parent);
  BOOL NewFolderUnderSelection();
  void ShowPhonebookFolder(CDlgActionPhoneBook* pane);
  // The CSV import's provider: the folder made with its parents, then a free ".rzp" name
  // in it from the Host name; never a name that leaves the folder.
  static BOOL CreatePhonebookTarget(const KxString& folder, const KxString& hostName,
                                    KxString& fileName, KxString& errorText);

  // ---- settings for a connection, notices, show/hide (main_frame_settings.cpp) ----
  void ApplyFileManagerOptions(CISabrel* control, const CString& cacheSection);
  void ApplySkinSettings(CISabrel* control, int skinMode, const CString& deviceId);
  void SetKeyboardShortcut(CISabrel* control, WORD hotKey, LONG shortcutType);
  void ApplyChatFont(CISabrel* control);
  void SaveChatFont(CISabrel* control);
  LRESULT OnFrameNotice(WPARAM wParam, LPARAM lParam);
  int ShowSystemError(UINT textId, UINT unused, DWORD error);
  void ResetHints();
  void OnImportConfigurationCommand();
  void OnOpenFileCommand();
  void OnSaveAsCommand();
  void OnWizardCommand();
  void OnShowSessionRecordings();
  void OnRoutedCommand(UINT id);
  void OnUpdateRoutedCommand(CCmdUI* cmdUI);
  void OnSysCommand(UINT command, LPARAM lParam);
  void ToggleMainWindow();
  LRESULT OnBringToFront(WPARAM wParam, LPARAM lParam);
  virtual void LoadViewsOfActiveTab(KxXmlConfig* document);
  virtual void StoreViewsOfActiveTab(KxXmlConfig* document);
  // The opener of folders and text files (xdg-open); tests put their own in its place.
  using OpenPathHook = bool (*)(const std::string& path);
  static void SetOpenPathHookForTesting(OpenPathHook hook);
  // The same settings with their sources given: the file-manager cache file, the
  // configuration and the per-user cache folder (ending with '/'). The members above call
  // these with the frame's own.
  static void ApplyFileManagerOptions(CISabrel* control, std::u16string_view iniPath,
                                      const CString& cacheSection, KxXmlConfigKovraGuest* config);
  static void ApplySkinSettings(CISabrel* control, int skinMode, const CString& deviceId,
                                KxXmlConfigKovraGuest* config, std::u16string_view cacheFolder);

  // ---- commands (main_frame_commands.cpp) ----
  BOOL SaveConfigurationAs(TNavigationBarTabView* tabView);
  BOOL WriteConfigurationFile(TNavigationBarTabView* tabView, const CString& path);
  BOOL LoadConfiguration();
  BOOL SaveConfiguration(TNavigationBarTabView* tabView);
  BOOL CommitConfiguration(TNavigationBarTabView* tabView);
  void ApplyConfiguration();
  BOOL SetInventoryFolder(const KxString& text);
  BOOL SetPhonebookFolder(const KxString& text);
  BOOL SetSessionRecordingFolder(const KxString& text);
  BOOL SetScriptFolder(const KxString& text);
  BOOL LoadConfigurationFile(TNavigationBarTabView* tabView, const CString& path);
  BOOL ImportConfiguration(TNavigationBarTabView* tabView, const CString& path);
  KxXmlConfigKovraGuest* CopyConfiguration(KxXmlConfigKovraGuest* document);
  // Into the frame's private temporary folder, readable by the user alone.
  BOOL WriteTempConfiguration(KxXmlConfig* document, CString& path);
  void RunConfigWizard();
  void RebuildDisconnectMenu();
  void ShowNotice(DWORD kindWord, LONG subCode, LONG number, const WCHAR* text);
  void SetNimbaraErrorState(LONG error, BOOL shown);
  LRESULT OnNimbaraErrorCleared(WPARAM wParam, LPARAM lParam);
  void ShowView(TNavigationBarTabView* tabView, CView* view);
  void OnNavigationTabActivated(int tab);
  void ActivateTabView(TNavigationBarTabView* tabView);
  void SetActiveTabKind(int kind);
  TNavigationBarTabView* GetActiveTabView() const { return m_activeTabView; }
  int GetActiveTabKind() const { return m_activeTabKind; }
  TNavigationBarTabView* FindTabView(UINT key) const;
  int FindTabIndex(UINT key) const;
  KxString GetPhonebookItemPath(const CInventoryTreeItem* record) const;
  int ActivateRibbonCategory(int category);
  BOOL OnDeviceBarDrop(int section, UINT barId, DWORD_PTR data, const CString& path, BOOL move,
                       BOOL moveAgain, BOOL isFolder, DROPEFFECT effect, CPoint point) override;
  BOOL OnPhonebookFileDropped(int section, UINT key, CInventoryTreeItem* target,
                              const CString& source, BOOL move, BOOL skip);
  int ShowMessage(UINT textId, UINT captionId, UINT type);
  void OnTimer(UINT_PTR id);
  // The controls of the connections whose close deadline the tick count has reached, in
  // list order; never one without a deadline (0).
  std::vector<CISabrel*> ConnectionsDueAt(DWORD now) const;
  // Whether a wrapping tick count has reached a deadline (signed difference).
  static bool TickReached(DWORD now, DWORD deadline) {
    return static_cast<LONG>(now - deadline) >= 0;
  }
  // The per-connection Disconnect menu items: ids of their own, none shared with another
  // command. The first twenty connections keep the ids the menu always gave them; later
  // ones take ids from a range of their own, so that no item runs a style command.
  static constexpr UINT kDisconnectConnectionFirst = 30000;
  static constexpr UINT kDisconnectConnectionCount = 20;
  static constexpr UINT kDisconnectConnectionMoreFirst = 36000;
  static constexpr UINT kDisconnectConnectionMoreCount = 1000;
  // The menu item id of the connection at that list position; 0 past the last range.
  static UINT DisconnectCommandId(std::size_t position);
  // The configuration wizard sheet, run modally over a copy of the configuration: its
  // result (12325 for Finish). The default answers Cancel until the sheet is connected.
  using ConfigWizardRunner =
      std::function<INT_PTR(KxXmlConfig* copy, BOOL flag, const CString& caption)>;
  void SetConfigWizardRunner(ConfigWizardRunner runner) { m_wizardRunner = std::move(runner); }
  // Why a phonebook folder name is refused (the string appended to the rename or create
  // message), 0 for a name that stays inside its folder.
  static UINT RefusedFolderNameReason(const KxString& name);
  // What the frame asks of the action panes (connected where the panes are made).
  struct PaneCalls {
    // The phonebook pane lists the folder's files of the pattern ("*.rzp").
    std::function<void(CDlgActionPhoneBook*, const KxString& folder, const WCHAR* pattern,
                       BOOL refresh)> showPhonebookFolder;
    // The phonebook pane adds the file when it lists its folder.
    std::function<void(CDlgActionPhoneBook*, const KxString& file)> addPhonebookEntry;
    std::function<void(CDlgActionInventory*)> requestInventoryRefresh;
    std::function<void(CDlgActionInventory*, const KxString& file)> showInventoryFile;
    // The connect road for the collection of an inventory (address, display name, profile
    // name, connection-properties file, session kinds).
    std::function<void(const KxString&, const KxString&, const KxString&, const KxString&,
                       DWORD)> connect;
  };
  PaneCalls& Panes() { return m_paneCalls; }

  // The command table's enabling rules, apart from the frame so that they can be read
  // as a table. Routed commands are not here: the active pane decides them.
  struct CommandState {
    int activeTabKind = kTabKindNone;
    bool activeTabModified = false;
    bool activeTabHasTitle = false;
    bool phonebookPaneActive = false;  // the active pane is the Remote Control tab's phonebook
    bool connectionsOpen = false;
  };
  static bool IsCommandEnabled(UINT id, const CommandState& state);
  CommandState CurrentCommandState() const;
  void OnUpdateFrameCommand(CCmdUI* cmdUI);  // every command of the table above
  void OnNoAction();
  void OnNoActionRange(UINT id);
  void OnToggleNavigationBar();
  void OnUpdateToggleNavigationBar(CCmdUI* cmdUI);
  void OnViewCaptionBar();
  void OnUpdateViewCaptionBar(CCmdUI* cmdUI);
  void OnCustomizeRibbon();
  void OnSaveProgramLog();
  void OnTrayExit();
  void OnDisconnectHost();
  void OnDisconnectMain();
  void OnDisconnectAll();
  void OnDisconnectConnection(UINT id);
  LRESULT OnDeviceBarSelect(WPARAM wParam, LPARAM lParam);
  LRESULT OnDeviceBarContextMenu(WPARAM wParam, LPARAM lParam);
  LRESULT OnDeviceBarItemExpanded(WPARAM wParam, LPARAM lParam);
  LRESULT OnTreeF2(WPARAM wParam, LPARAM lParam);
  LRESULT OnPhonebookLabelEdited(WPARAM wParam, LPARAM lParam);
  LRESULT OnPhonebookLabelCancelled(WPARAM wParam, LPARAM lParam);
  LRESULT OnDeviceBarItemDeleted(WPARAM wParam, LPARAM lParam);
  LRESULT OnDeviceBarRefresh(WPARAM wParam, LPARAM lParam);
  LRESULT OnVisualManagerChanged(WPARAM wParam, LPARAM lParam);
  LRESULT OnNoActionMessage(WPARAM wParam, LPARAM lParam);
  void OnRoutedCommand32808() { OnRoutedCommand(32808); }
  // The framework's registered "AFX_WM_CHANGEVISUALMANAGER".
  static UINT VisualManagerChangedMessage();

  // Tab views by kind (null when absent) and the array in tab order.
  TNavigationBarTabView* RemoteControlTab() const { return m_remoteControlTab; }
  TNavigationBarTabView* InventoryTab() const { return m_inventoryTab; }
  TNavigationBarTabView* ConfigurationTab() const { return m_configurationTab; }
  const std::vector<std::unique_ptr<TNavigationBarTabView>>& TabViews() const { return m_tabViews; }
  CWnd* GetActiveActionPane() const { return m_activePane; }
  std::vector<std::unique_ptr<TGuestConnectionListItem>>& Connections() { return m_connections; }

  // ---- the configuration, its file and the folders ----
  // The document is a guest configuration in the program; tests may give the frame any
  // configuration document.
  KxXmlConfig* GetConfig() const { return m_config.get(); }
  KxXmlConfigKovraGuest* GetGuestConfig() const;
  // Takes the document and the UTF-8 path it is saved to.
  void SetConfig(std::unique_ptr<KxXmlConfig> document, std::string path);
  const std::string& GetConfigPath() const { return m_configPath; }
  // The commit the settings pages call (null, 0, 0): see CommitConfiguration(tab view).
  bool CommitConfiguration(const void* pendingChange, int reserved1, int reserved2);

  // ---- views outside the navigation tabs' device bars, given the same fan-outs ----
  void AddOptionsView(CBaseView* view);
  void RemoveOptionsView(CBaseView* view);
  const std::vector<CBaseView*>& OptionsViews() const { return m_views; }
  void BroadcastLoadFromConfig();
  void BroadcastStoreToConfig();
  void BroadcastExternalConfigChange();
  void BroadcastConfigCommitted();
  void BroadcastConfigNotify(void* notification);
  void BroadcastConfigurationMode(DWORD flags, DWORD reserved);
  void LocalizeViews(CResourceManager& resources);
  const KxString& GetInventoryFolder() const { return m_inventoryFolder; }
  const KxString& GetPhonebookFolderPath() const { return m_phonebookFolder; }
  const KxString& GetSessionRecordingFolder() const { return m_recordingFolder; }
  const KxString& GetScriptFolder() const { return m_scriptFolder; }

  // ---- phonebook files (main_frame_phonebook.cpp) ----
  // The phonebook root folder, "Phonebook" in the per-user data folder; made when missing
  // if `create` is set. False, path empty, when it cannot be had.
  static bool GetPhonebookFolder(std::string& path, bool create);
  // "ConPropDefault.xml" (defaults set) or "ConProp.xml" in the per-user data folder.
  static std::string GetConnectionPropertiesPath(bool defaults);
  // Has the phonebook entries' load and save failures shown as message boxes; the
  // program's start calls it once.
  static void InstallPhonebookMessages();
  static void RemovePhonebookMessages();
  void SetPhonebookSelection(std::string path) { m_phonebookSelection = std::move(path); }
  const std::string& GetPhonebookSelection() const { return m_phonebookSelection; }
  std::string GetPhonebookCsvPath() const;
  void OnExportPhonebookCsv();
  void OnImportPhonebookCsv();

 protected:
  int OnCreate(LPCREATESTRUCT create);
  LRESULT OnStartupComplete(WPARAM wParam, LPARAM lParam);
  void OnSize(UINT type, int cx, int cy);
  void OnClose();
  void OnAppExit();
  void OnDestroy();
  // Messages the map has no entry form for: system commands, application activation,
  // tooltip text requests and the framework's registered messages.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DECLARE_MESSAGE_MAP()

 private:
  // ---- main_frame_actions.cpp ----
  // The row of the record shows the action's text: its own row, or a new one.
  void AnnounceFurtherAction(TGuestConnectionListItem* record, DWORD kinds, UINT textId);

  // ---- main_frame.cpp ----
  CMenuRibbonBar m_ribbon;
  CNavigationBar m_navigationBar;
  CMFCRibbonStatusBar m_statusBar;
  CMFCRibbonBaseElement* m_serviceStatus = nullptr;
  bool m_serviceStatusShown = false;
  CMFCCaptionBar m_captionBar;
  std::vector<std::unique_ptr<TNavigationBarTabView>> m_tabViews;
  int m_activeTabKind = kTabKindNone;
  TNavigationBarTabView* m_activeTabView = nullptr;
  TNavigationBarTabView* m_configurationTab = nullptr;
  TNavigationBarTabView* m_remoteControlTab = nullptr;
  TNavigationBarTabView* m_inventoryTab = nullptr;
  CMFCRibbonComboBox* m_languageBox = nullptr;
  std::unique_ptr<CMFCRibbonApplicationButton> m_appButton;
  bool m_flatStyle = false;
  CWnd* m_activePane = nullptr;
  CTrayIcon m_trayIcon;
  LONG m_languageChoice = 0;
  LANGID m_uiLanguage = 1033;
  KxString m_sharedConfigFolder;
  KxString m_cacheFolder;
  KxString m_dataFolder;
  KxString m_nimbaraFolder;
  KxString m_directoryFolder;
  KxString m_inventoryFolder, m_inventoryFolderDefault;
  KxString m_phonebookFolder, m_phonebookFolderDefault;
  KxString m_scriptFolder, m_scriptFolderDefault;
  KxString m_recordingFolder, m_recordingFolderDefault;
  std::unique_ptr<KxXmlConfig> m_config;
  std::string m_configPath;
  std::vector<CBaseView*> m_views;
  KxString m_hostName;
  std::vector<std::unique_ptr<TGuestConnectionListItem>> m_connections;
  WCHAR m_title[300] = {};
  CString m_nimbaraErrorText;
  bool m_nimbaraErrorShown = false;
  CISabrel* m_control = nullptr;
  SabrelOpenResult m_openResult;
  CString m_controlVersion;
  bool m_closing = false;
  HANDLE m_instanceEvent = nullptr;
  HWND m_otherInstance = nullptr;
  DWORD m_ownProcessId = 0;
  CDlgStatusMultiConnection* m_multiStatus = nullptr;
  GuestMainFrame m_shell;  // the request factory
  std::string m_privateTemp;

  // ---- main_frame_phonebook.cpp ----
  std::string m_phonebookSelection;
  std::string m_lastCsvPath;

  // ---- main_frame.cpp (additions) ----
  // True while the close must wait: every connection is asked once to end, and the close
  // is tried again on the gate's timer until the list is empty. After kCloseRetries tries
  // the connections that remain are closed, and the close passes.
  bool CloseGate();
  void StartCloseGateTimer();
  void StopCloseGateTimer();
  // OnStartupComplete's steps after the wait for the control's Open.
  void FinishStartup();
  static void StartupWaitTick(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
  void RemovePrivateTempFolder();
  // The status-bar element 55 (hosted-service state); owned by the status bar.
  CMFCRibbonStatusBarPane* m_serviceStatusPane = nullptr;
  bool m_startupComplete = false;
  bool m_startupWaiting = false;
  static constexpr int kCloseRetries = 300;
  int m_closeRetries = kCloseRetries;  // left to the close gate
  bool m_closeGateTimerRunning = false;

  // ---- main_frame_commands.cpp (additions) ----
  friend struct MainFrameTestPeer;  // the commands' and trees' tests set the tabs up
  bool StoreAndWriteConfiguration(const std::vector<TNavigationBarTabView*>& tabs);
  std::vector<TNavigationBarTabView*> TabsOrConfigurationTabs(TNavigationBarTabView* tabView) const;
  bool IsPhonebookMessage(WPARAM wParam, TNavigationBarTabView** tabView) const;
  bool IsInventoryMessage(WPARAM wParam, TNavigationBarTabView** tabView) const;
  void ShowInventoryMenu(TNavigationBarTabView* tab, CInventoryTreeItem* record);
  void ShowPhonebookMenu(TNavigationBarTabView* tab, CInventoryTreeItem* record);
  UINT TrackTreeMenu(const std::vector<UINT>& items);
  void DeleteInventoryRecordAndChildren(TNavigationBarTabView* tab, CInventoryTreeItem* record);
  void DeletePhonebookFolder(TNavigationBarTabView* tab, CInventoryTreeItem* record);
  std::string TempConfigurationFolder();
  void RemoveTempConfiguration(const CString& path);
  ConfigWizardRunner m_wizardRunner;
  PaneCalls m_paneCalls;
  std::string m_ownTempFolder;  // made only when the frame's private folder is not to be had

  // ---- main_frame_trees.cpp (additions) ----
  CInventoryTreeItem* SelectedPhonebookRecord() const;
  void RequestInventoryPanesRefresh();
  void FreeInventoryRecord(TNavigationBarTabView* tab, CInventoryTreeItem* record);

  // ---- main_frame_ribbon.cpp (additions) ----
  TNavigationBarTabView* NewTabView(int kind);
  void FillNavigationPage(TNavigationBarTabView& tab);
  CView* NewPageView(TNavigationBarTabView& tab, UINT templateId, UINT textId,
                     CDlgBaseCfg** page = nullptr);

  // ---- main_frame_panes.cpp (additions) ----
  // The page or pane of a navigation view, by its template (and text, where two views share
  // one template).
  static CDlgBaseCfg* MakeNavigationPage(UINT templateId, UINT textId);
  // Keeps the tab's pointer to a pane the frame calls.
  static void KeepNavigationPane(TNavigationBarTabView& tab, CDlgBaseCfg* page);
  // What the frame asks of the panes and the wizard, as the program has them.
  void ConnectNavigationPanes();
  void ForEachInventoryPane(const InventoryPaneCall& call);
  CString RibbonString(UINT id) const;
  UINT m_applicationLook = 30038;
  PageFactory m_pageFactory;
  InventoryPaneCall m_inventoryRefresh;
  InventoryPaneCall m_inventoryLookChanged;
  // The views of the navigation tabs (the tab views list them; their windows are children
  // of the frame and go with it).
  std::vector<std::unique_ptr<CView>> m_pageViews;
  UINT m_nextPaneId = 0xE901;

  // ---- main_frame_settings.cpp (additions) ----
  // Whether the main window counts as uncovered: the window at both probe points is this
  // frame or one of its own.
  bool IsMainWindowUncovered() const;
  void ShowNoticeBox(const TFrameNotice& record);

  // ---- main_frame_connect.cpp (additions) ----
 public:
  // The record when it is still in the list (compared by address only), else null.
  TGuestConnectionListItem* FindConnectionRecord(const TGuestConnectionListItem* record) const;
  // What runs once the connect road has made a connection's control and before it puts
  // any property (tests set the stand-in control's answers here); none by default.
  using ConnectControlHook = std::function<void(CISabrel* control)>;
  static void SetConnectControlHookForTesting(ConnectControlHook hook);

 private:
  // A connection whose frame or control could not be made: closed with everything made
  // for it, and the operator told.
  void AbandonConnection(TGuestConnectionListItem* record, const KxString& displayName);
  // A remote-control frame that never showed goes with its connection (a shown one ends
  // through its own close).
  static void DestroyUnshownFrame(CWnd* frame);

  // ---- main_frame_events.cpp (additions) ----
 public:
  void OnConnectPost(CISabrel* wrapper, BOOL ok) override;
  void OnClosePost(CISabrel* wrapper, BOOL ok) override;
  void OnBeginSessionPost(CISabrel* wrapper, LONG sessionType, BOOL ok) override;
  bool OnEndSessionPost(CISabrel* wrapper, LONG sessionType) override;
  void OnSessionStarted(CISabrel* wrapper, LONG sessionType) override;
  void OnConnectionLost(CISabrel* wrapper) override;
  void OnEndedByHost(CISabrel* wrapper) override;
  bool OnCommunicationError(LONG messageNumber, CISabrel* wrapper, CString text) override;
  bool OnEncryptionError(LONG messageNumber, CISabrel* wrapper, CString text) override;
  bool OnLoginPassword(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength,
                       LONG messageId, CString message) override;
  bool OnLoginNimbaraAccessControl(CISabrel* wrapper, LONG reason, CString url, CString domain,
                                   CString hostName, LONGLONG hostId,
                                   const WCHAR* encryptionContext) override;
  bool OnLoginPelgar(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength,
                     LONG messageId, CString message) override;
  bool OnLoginWindows(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength,
                      LONG messageId, CString message) override;
  bool OnLoginLdap(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength, LONG messageId,
                   CString message) override;
  void OnLoginFailed(CISabrel* wrapper, LONG reason) override;
  void OnCredentialsError(LONG messageNumber, CISabrel* wrapper, CString text) override;
  void OnWaitForAccessConfirmation(CISabrel* wrapper) override;
  void OnAccessConfirmed(CISabrel* wrapper, BOOL allowed) override;
  void OnErrorMsg(CISabrel* wrapper, LONG messageNumber, CString text) override;
  void OnInfoMsg(CISabrel* wrapper, LONG messageNumber, CString text) override;
  void OnInfoWindow(CISabrel* wrapper, LONG reason) override;
  void SetAllOptimizations(CISabrel* wrapper, BOOL all) override;
  void SetScaleMode(CISabrel* wrapper, int scaleMode) override;
  void OnHostScreenSizeInfo(CISabrel* wrapper, LONG width, LONG height) override;
  void OnHostAndSkinSizeInfo(CISabrel* wrapper, LONG width, LONG height) override;
  void OnHostMultiGuestInfo(CISabrel* wrapper, LONG eventCode, LONG numGuests) override;
  void OnInventoryProgress(CISabrel* wrapper, LONG left, LONG total) override;
  void OnInventoryFile(CISabrel* wrapper, LONG status, CString fileName) override;
  void OnInventoryData(CISabrel* wrapper, LONG status, CString data) override;
  void OnScriptOperationResult(CISabrel* wrapper, LONG status, LONG errInfo,
                               LONG instance) override;
  bool OnQfmUIStart(CISabrel* wrapper) override;
  void OnQfmUIEnd(CISabrel* wrapper, CString pathLocal, CString pathRemote) override;
  void OnSkinDownload(CISabrel* wrapper, LONG stage, LONG amount, LONG total) override;
  void OnSkinSystemMenu(CISabrel* wrapper, LONG x, LONG y) override;
  void OnHostClipboard(CISabrel* wrapper, LONG size) override;
  void OnGuestClipboard(CISabrel* wrapper, LONG size) override;
  void OnClipboardTransfer(CISabrel* wrapper, LONG direction, LONG transferred,
                           LONG total) override;
  void OnClipboardTransferBegin(CISabrel* wrapper) override;
  void OnClipboardTransferEnd(CISabrel* wrapper, BOOL ok) override;
  void OnClipboardTransferFailed(CISabrel* wrapper, LONG reason) override;
  void OnAutoScrollXY(CISabrel* wrapper, LONG x, LONG y) override;
  void OnFullScreenMode(CISabrel* wrapper) override;
  bool OnBlankScreenResult(CISabrel* wrapper, LONG result) override;
  bool OnInstallMonitorDriverResult(CISabrel* wrapper, LONG result) override;
  bool OnSmartCardEnumerateReaders(CISabrel* wrapper, CString readerId, BOOL isLast) override;
  void OnFileBoxAction(CISabrel* wrapper, IDispatch* action) override;
  void OnFileTransferStatus(CISabrel* wrapper, IDispatch* status) override;
  void OnSessionRecordingState(CISabrel* wrapper, BOOL active, LONG error) override;
  void OnHostUserStateChanged(CISabrel* wrapper, LONG state, CString loginName,
                              CString loginDomain) override;
  void OnHostUACStateChanged(CISabrel* wrapper, LONG state) override;
  void OnConnectionNotice(CISabrel* wrapper, LONG value) override;

  // The operator's account for the access-control logon, kept for the process. The
  // credentials belong to the service address they were typed for and go to no other.
  struct AccessControlAccount {
    KxString user;
    KxPasswordString password;
    KxString domain;
    KxString serviceAddress;
    bool savePassword = false;
  };
  AccessControlAccount& AccessControlLogon() { return m_accessControl; }
  // The web client and connect information of the hosted-service Host list, which an
  // access-control logon to the same domain reuses (null: none).
  void SetNimbaraSession(GuestServiceClient* client, NimbaraConnectInfo* info) {
    m_nimbaraSessionClient = client;
    m_nimbaraSessionInfo = info;
  }
  // The access-control ticket request; tests put the service's answer in its place.
  using NacTicketCall = DWORD (*)(ServiceClient* client, const NacTicketRequest& request,
                                  NacTicketResult* result);
  static void SetNacTicketCallForTesting(NacTicketCall call);
  // A text made safe for a task dialog that follows links: no part of it reads as a link.
  static CString EscapeLinkMarkup(const CString& text);
  // What a link in one of the frame's task dialogs does: https addresses go to the
  // desktop's opener (the frame's open-path seam), anything else is refused (false).
  static bool OpenLinkTarget(const WCHAR* href);
  // The multi-Host status window asked to be closed (lParam: the window).
  LRESULT OnMultiStatusCloseRequest(WPARAM wParam, LPARAM lParam);

 private:
  // The frame's open-path seam as a function of its own (main_frame_settings.cpp).
  static bool OpenPathThroughOpener(const std::string& path);
  // Reports a failure whose text is task-dialog markup already (its inserts escaped).
  bool ReportConnectFailureMarkup(TGuestConnectionListItem* record, const CString& markup);
  // Removes `mask` from the open kinds (announcing a change) and closes the frame when
  // nothing is left; true then.
  bool RemoveOpenKinds(TGuestConnectionListItem* record, DWORD mask);
  void CloseRemoteFrame(TGuestConnectionListItem* record);
  // The record of `wrapper` if it still lives and is not closing, else null.
  TGuestConnectionListItem* LiveConnection(CISabrel* wrapper) const;
  // Runs a dialog as the connection's logon dialog; its result, or IDCANCEL when the
  // connection went or began to close meanwhile.
  INT_PTR RunLogonDialog(CISabrel* wrapper, CDialog& dialog);
  static constexpr INT_PTR kDialogDropped = -1;
  // The two-factor code when `flags` asks for one (IDOK also when none is asked), IDCANCEL
  // when the operator cancelled, kDialogDropped when the connection went.
  INT_PTR AskTwoFactorCode(CISabrel* wrapper, LONG flags, LONG codeLength,
                           const CString& message, CString& code);
  void CancelLogin(CISabrel* wrapper);
  // After a logon's send: the typed texts are wiped, a refused send cancels the logon, and
  // the stored password is forgotten so that a second request asks the operator. True.
  bool FinishLogonSend(CISabrel* wrapper, LONG result, CString& password, CString& code);
  bool AskUserDomainAndPassword(CISabrel* wrapper, UINT templateId, CString& user, CString& domain,
                                CString& password);
  AccessControlAccount m_accessControl;
  GuestServiceClient* m_nimbaraSessionClient = nullptr;
  NimbaraConnectInfo* m_nimbaraSessionInfo = nullptr;
  std::shared_ptr<NimbaraHostListState> m_hostList;

  // ---- main_frame_panes.cpp (pane host additions) ----
 public:
  // The open kinds of the first live connection to that address with that profile (both
  // without regard to case); 0 when there is none.
  DWORD GetHostOpenKinds(const KxString& address, const KxString& profileName) const;
  // The window the ribbon's Host commands and their states go to: the dialog of the
  // active pane's view; null without an active pane.
  CWnd* ActivePaneWindow() const;
  // The connection-properties sheet with its Connection page on a Host entry: `file`, or
  // with `create` a new entry in `folder` from `templateFile`. True, and the saved file's
  // path, on OK; a new entry that was cancelled leaves no file.
  static bool EditHostEntry(UINT titleId, const CString& file, const CString& templateFile,
                            bool create, const CString& folder, CString& savedPath);

 private:
  // The Remote Control tab's action panes that have windows.
  void ForEachActionPane(const std::function<void(CBaseActionDlg*)>& call) const;
  // What the panes learn of a connection: its start, its open kinds, the kinds its Host
  // allows, its end.
  void TellPanesConnectionOpened(const TGuestConnectionListItem* record) const;
  void TellPanesConnectionKinds(const TGuestConnectionListItem* record, DWORD kinds) const;
  void TellPanesAllowedKinds(const TGuestConnectionListItem* record, DWORD kinds) const;
  void TellPanesConnectionClosed(const TGuestConnectionListItem* record) const;
  // ---- main_frame_cmdline.cpp (additions) ----
 public:
  // The program's own command line: check-only at creation (a target only makes the window
  // start minimised, or hidden in the notification area), for real at start-up's end.
  // Arguments left out of the block for their length count as unknown. True when the
  // arguments name a target.
  bool ParseCommandLine(bool checkOnly);
  // One argument list (see start_arguments.h); not check-only it queues what it names,
  // shows what it does not understand and then the help text.
  bool ParseCommandLine(const std::vector<std::u16string>& arguments, bool checkOnly,
                        StartArgumentOrigin origin = StartArgumentOrigin::kProgram);
  // A link without its scheme into the record (ParseStartLink with this frame's answers).
  bool ParseUrlScheme(std::u16string_view rest, TStartRec& record);
  // The hosted-service profile of a quick-connect link's domain: the one for the domain,
  // else one still on the placeholder domain "myDomain", which takes the domain. None
  // otherwise (false): no profile is made here.
  bool ParseQuickConnectUrl(const KxString& domain, KxString& profile);
  void QueueStartRequest(const TStartRec& record);
  // Empties the queue into connect calls, in arrival order.
  void ProcessStartRequests();
  std::size_t QueuedStartRequests() const { return m_startRequests.size(); }
  // A later instance's hand-over (data id 0): its arguments are run as a command line, its
  // requests connected once start-up has come so far.
  LRESULT OnCopyData(WPARAM wParam, LPARAM lParam);
  BOOL PreTranslateMessage(MSG* msg) override;
  // What ProcessStartRequests hands the connect road for one entry file; tests see the
  // calls in place of connecting (null: the road itself).
  struct StartConnectCall {
    KxString address;
    KxString displayName;
    KxString profileName;
    DWORD kinds = 0;
    KxString entryFile;
    const ConnectRequest* request = nullptr;
  };
  using StartConnectHook = std::function<void(const StartConnectCall& call)>;
  static void SetStartConnectHookForTesting(StartConnectHook hook);

 private:
  std::vector<std::unique_ptr<TStartRec>> m_startRequests;
  // Whether start-up has run the queue once: until then a hand-over's requests wait.
  bool m_startRequestsOpen = false;
};

// The program's main frame, null when none exists.
CMainFrame* GetMainFrame();
