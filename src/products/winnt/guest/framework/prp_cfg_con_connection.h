#pragma once
// The Connection page of the connection-properties sheet: the Host's address, its
// communication profile, a description and a comment. The page edits four texts of the
// sheet's record; the sheet writes them into the entry file on OK.
//
// While the operator has not written a description of his own, the description follows
// what he types as the Host name. The Host-name label loses its parenthesised hint while a
// hosted-service profile is chosen, whose Hosts are named by the service, not by address.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/prp_base.h"

class CDataExchange;
class KxXmlConfigKovraGuest;

inline constexpr UINT IDD_CONPROP_CONNECTION = 737;
inline constexpr int IDC_CONPROP_CONNECTION_GROUP = 6352;
inline constexpr int IDC_CONPROP_HOST_LABEL = 6433;
inline constexpr int IDC_CONPROP_HOST = 6376;
inline constexpr int IDC_CONPROP_PROFILE_LABEL = 6429;
inline constexpr int IDC_CONPROP_PROFILE = 6359;
inline constexpr int IDC_CONPROP_INFO_GROUP = 6392;
inline constexpr int IDC_CONPROP_DESCRIPTION_LABEL = 6443;
inline constexpr int IDC_CONPROP_DESCRIPTION = 6373;
inline constexpr int IDC_CONPROP_COMMENT_LABEL = 6444;
inline constexpr int IDC_CONPROP_COMMENT = 6372;
// "Unknown communication profile specified for Host in the phonebook: %s. ..."
inline constexpr UINT IDS_CONPROP_UNKNOWN_PROFILE = 20018;
inline constexpr UINT IDS_CONPROP_WARNING = 20371;

// What the connection-properties pages edit of one entry, held by the sheet.
struct ConnectionPropertiesData {
  CString address;
  CString profile;
  CString description;
  CString comment;
  // The description as loaded: a changed one gives the entry file a new name.
  CString loadedDescription;
};

// The base of the connection-properties pages: the record they are bound to.
class CPrpCfgConProp : public CPrpBase {
 public:
  using CPrpBase::CPrpBase;
  // Bound before the page's window exists.
  virtual void SetData(ConnectionPropertiesData* data) { m_pData = data; }
  ConnectionPropertiesData* GetData() const { return m_pData; }

 protected:
  ConnectionPropertiesData* m_pData = nullptr;
};

class CPrpCfgConConnection : public CPrpCfgConProp {
  DECLARE_DYNAMIC(CPrpCfgConConnection)

 public:
  CPrpCfgConConnection();
  ~CPrpCfgConConnection() override;

  void BuildControlRecords() override;
  // The page's texts, then the Host-name label's two forms from the new text.
  void Localize(CResourceManager& resources) override;

  // The settings whose profiles the list offers; unset, the main window's.
  void SetConfiguration(KxXmlConfigKovraGuest* config) { m_pConfig = config; }

  // The profile name (not the shown text) of the list's entry; empty for a negative index
  // or an entry without profile.
  CString GetProfileNameAt(int index) const;
  // Saving: the selected entry's profile name, empty when none is selected. Loading: selects
  // the first entry of that name (any letter case); no match leaves the selection alone.
  void ExchangeProfileName(CDataExchange* dx, CString& profileName);
  // The label's current text is the text with hint; the text without it drops everything
  // from the first "(" to the last ")" and the blanks before it. A text without such a
  // part keeps the previous text without hint.
  void RebuildHostLabelTexts();
  // The label for the selected profile: without hint for a hosted-service profile.
  void UpdateHostLabel();

  bool DescriptionFollowsHostName() const { return m_bDescriptionFollowsHostName; }
  const CString& HostLabelWithHint() const { return m_strHostLabelWithHint; }
  const CString& HostLabelWithoutHint() const { return m_strHostLabelWithoutHint; }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;

  void OnDestroy();
  void OnHostNameChange();
  void OnDescriptionChange();
  void OnProfileSelChange();

  // Empties the profile list, deleting the profiles it holds.
  void ClearProfiles();

  KxXmlConfigKovraGuest* m_pConfig = nullptr;
  CStatic m_hostLabel;
  CEdit m_hostName;
  CComboBox m_profiles;
  bool m_bDescriptionFollowsHostName = false;
  // Set while the page itself moves the record into its controls: the edits' change
  // notices are then not the operator's.
  bool m_bExchanging = false;
  CString m_strHostLabelWithHint;
  CString m_strHostLabelWithoutHint;

  DECLARE_MESSAGE_MAP()
};
