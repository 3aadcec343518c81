#pragma once
// The quick-connect pane of the Remote Control tab (template 601): the operator types a
// Host address (or picks one from the history of typed addresses), chooses a
// communication profile and connects. Below, "Current connections" lists every open
// connection of the program with pictures of its open session kinds; the session commands
// act on the typed Host, or on the chosen connection while the address box does not have
// the focus. The pane also edits and resets the quick-connect connection properties, the
// file that connects from this pane use when it exists.
//
// The address history and the chosen profile live in the "general" element of the guest
// settings ("history_connect_address_list", entries joined by tabs, newest first, and
// "history_connect_profile_name").
//
// Only the GUI thread uses it.

#include "platform/ui/afx_controls.h"
#include "products/winnt/guest/panes/base_action_dlg.h"

class CComProf;

class CDlgActionQuickConnect : public CBaseActionDlg {
  DECLARE_DYNAMIC(CDlgActionQuickConnect)

 public:
  static constexpr UINT IDD = 601;
  static constexpr int IDC_CONNECT_FRAME = 6232;
  static constexpr int IDC_ADDRESS_LABEL = 6233;
  static constexpr int IDC_ADDRESS = 6228;
  static constexpr int IDC_PROFILE_LABEL = 6224;
  static constexpr int IDC_PROFILE = 6231;
  static constexpr int IDC_CONNECT = 6226;
  static constexpr int IDC_BROWSE = 6225;
  static constexpr int IDC_PROPERTIES = 6227;
  static constexpr int IDC_PROPERTIES_SPLIT = 6050;
  static constexpr int IDC_CONNECTIONS_FRAME = 6237;
  static constexpr int IDC_CONNECTIONS = IDC_LIST;

  // The split button's picture and drop-down menu.
  static constexpr UINT kPropertiesIcon = 236;
  static constexpr UINT kPropertiesMenu = 128;

  explicit CDlgActionQuickConnect(CWnd* parent = nullptr);
  ~CDlgActionQuickConnect() override;

  void BuildControlRecords() override;
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void InitSortTable(DlgSortEntry* table, int count) override;
  void Localize(CResourceManager& resources) override;

  // The profiles of the document (sorted by their display texts) and the address history;
  // the selection is the stored profile's, else the "TCP/IP (TCP)" one.
  void LoadFromConfig(KxXmlConfig* document) override;
  void StoreToConfig(KxXmlConfig* document) override;

  void FillImageTable(PaneImageSource* table, int count) override;
  // Every open connection gets a row; it goes when the connection closes.
  void OnConnectionOpened(CISabrel* connection, const KxString& address,
                          const KxString& displayName, const KxString& profileName) override;
  void OnConnectionClosed(CISabrel* connection) override;

  void OnUpdateRemoteDesktop(CCmdUI* cmdUI) override;
  void OnUpdateFileTransfer(CCmdUI* cmdUI) override;
  void OnUpdateChat(CCmdUI* cmdUI) override;
  void OnUpdateRemoteManagement(CCmdUI* cmdUI) override;
  void OnUpdateInventory(CCmdUI* cmdUI) override;
  void OnUpdateSendMessage(CCmdUI* cmdUI) override;
  void OnUpdateRunProgram(CCmdUI* cmdUI) override;
  void OnUpdateExecuteCommand(CCmdUI* cmdUI) override;
  void OnUpdateResetConnectionProperties(CCmdUI* cmdUI) override;
  // The chosen connection's state while the address box does not have the focus; else the
  // typed Host's: enabled once an address and a profile are given.
  void UpdateKindCommand(DWORD kind, CCmdUI* cmdUI, UINT commandId) override;
  // The chosen connection gets the kinds (started, or ended when open) while the address
  // box does not have the focus; else the typed Host is connected with them.
  void RunKinds(DWORD kinds, UINT commandId, CSessionListItem* item, bool multiple,
                ConnectRequest** requestSlot, const NimbaraConnectInfo* connectInfo,
                bool* stop) override;
  // The connection-properties entries have no meaning here.
  void AdjustContextMenu(CMenu* menu, CSessionListItem* item) override;

  // Connects to the typed address with the chosen profile; the address enters the
  // history unless it is a web address or a dashed digit code. Shows why and returns false
  // for an empty address or no profile; else the main frame's answer.
  bool ConnectTyped(DWORD kinds, UINT commandId);
  // The plain properties button, or the split button with its reset menu once the
  // quick-connect properties file exists.
  void UpdatePropertiesButtons();
  void EditConnectionProperties();
  void ResetConnectionProperties();

  bool IsHistoryChanged() const { return m_bHistoryChanged; }
  bool PropertiesFileExists() const { return m_bPropertiesFileExists; }
  bool AddressHasFocus() const { return m_bAddressHasFocus; }
  const CString& LabelWithHint() const { return m_labelWithHint; }
  const CString& LabelWithoutHint() const { return m_labelWithoutHint; }
  // The profile of the profile list's selection; null when none is chosen.
  const CComProf* SelectedProfile() const;
  // The display text of the first profile named exactly `name`; the name itself when none.
  CString ProfileDisplayText(const KxString& name) const;

 protected:
  void OnOK() override {}
  void OnSize(UINT type, int cx, int cy);
  void OnDestroy();
  void OnProfileChange();
  void OnAddressSetFocus() { m_bAddressHasFocus = true; }
  void OnAddressKillFocus() { m_bAddressHasFocus = false; }
  void OnConnect() { ConnectTyped(0, 0); }
  // The session commands: 32850..32853, 32880..32887 (32883..32887 the Execute Command
  // family) and "Run Script" 32889, each with its kind.
  void OnKindCommand(UINT id);
  void OnRunScriptEntry() { OnKindCommand(pane_commands::kRunScriptEntry); }
  void OnPropertiesButton() { EditConnectionProperties(); }
  void OnResetProperties() { ResetConnectionProperties(); }
  void OnListRightClick(NMHDR* notify, LRESULT* result) { ShowContextMenu(notify, result); }
  void OnListItemChanged(NMHDR* notify, LRESULT* result) { OnItemStateChanged(notify, result); }

  DECLARE_MESSAGE_MAP()

 private:
  void UpdateCommandKind(CCmdUI* cmdUI);
  // Destroys the profile list's objects and empties it.
  void ClearProfiles();
  // The label shows the text without hint for a hosted-service profile.
  void ApplyAddressLabel();
  // The label's current text becomes the text with hint; the text without it follows.
  void RebuildLabelTexts();
  // The buttons' tips in the UI language of the moment.
  void ApplyTips();
  void Layout();

  bool m_bHistoryChanged = false;
  bool m_bPropertiesFileExists = false;
  CString m_labelWithHint;
  CString m_labelWithoutHint;
  CStatic m_connectFrame;
  CStatic m_addressLabel;
  CComboBox m_address;
  CStatic m_profileLabel;
  CComboBox m_profiles;
  CMFCButton m_connectButton;
  CMFCButton m_browseButton;
  CMFCButton m_propertiesButton;
  CSplitButton m_propertiesSplit;
  bool m_bAddressHasFocus = false;
};

// The two label texts: `withHint` unchanged, and without its parenthesised part ("Host
// Name (Host ID, ...):" gives "Host Name:"): the text before the first "(" (at a position
// above 0) without trailing blanks, then what follows the last ")" after it. Without such
// a part, `previous` is kept as the text without hint.
CString QuickConnectLabelWithoutHint(const CString& withHint, const CString& previous);
// Whether the typed address is one the history keeps: not a web address ("https://", any
// case) and not a dashed digit code ("123-456-789").
bool QuickConnectKeepsInHistory(const CString& address);
// The stored history's entries: every part before a tab, and the part after the last tab
// when it is not empty.
std::vector<CString> SplitQuickConnectHistory(const CString& stored);
// The session kind a command asks for in this pane (0 for none): 32850..32853 remote
// desktop, file transfer, chat, remote management; 32880 inventory, 32881 message, 32882
// program, 32883..32887 the Execute Command family, 32889 "Run Script" a script.
DWORD QuickConnectKindOfCommand(UINT commandId);
// The entries to store: the non-empty ones, joined with single tabs.
CString JoinQuickConnectHistory(const std::vector<CString>& entries);
