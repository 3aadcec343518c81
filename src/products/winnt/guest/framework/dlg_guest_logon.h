#pragma once
// The logon dialog: asks the operator for the credentials a Host (or the hosted service)
// wants, in one template per logon kind, and hands them back in the caller's record. The
// templates decide which fields show: a field a kind does not use is in the template but
// hidden and disabled, and the dialog stacks only the rows that show.
//
// Run modally (630 to 634, 637: DoModal gives 1 for Log on, 2 for Cancel) or modeless
// (641, 642, the elevation credentials of a remote-control window: CreateModeless; it
// posts kMsgElevationLogonClosed to its owner when it closes, wParam 1 for Log on, 2 for
// Cancel, and destroys its window; the owner deletes the object when that message
// arrives).
//
// The stored password never reaches the password edit: a placeholder stands for it
// (DDX_PasswordText), and the record keeps the stored one unless the operator typed
// another. Only the GUI thread uses these classes.

#include "platform/sys/types.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"
#include "products/winnt/guest/framework/own_controls.h"

// ---- templates -------------------------------------------------------------------------------
inline constexpr UINT IDD_LOGON_PASSWORD = 630;   // a password only
inline constexpr UINT IDD_LOGON_PELGAR = 631;     // the product's own user authentication
inline constexpr UINT IDD_LOGON_LDAP = 632;       // user, password, LDAP server alias
inline constexpr UINT IDD_LOGON_WINDOWS = 633;    // user, password, domain
inline constexpr UINT IDD_LOGON_SYSTEM = 634;     // user, password
inline constexpr UINT IDD_LOGON_NIMBARA = 637;    // the hosted service's account
inline constexpr UINT IDD_LOGON_ELEVATE_CREDENTIALS = 641;  // elevation: user, password, domain
inline constexpr UINT IDD_LOGON_ELEVATE = 642;    // elevation without credentials

// ---- controls --------------------------------------------------------------------------------
inline constexpr int IDC_LOGON_GROUP = 6700;
inline constexpr int IDC_LOGON_USER_LABEL = 6702;
inline constexpr int IDC_LOGON_USER = 6703;
inline constexpr int IDC_LOGON_PASSWORD_LABEL = 6704;
inline constexpr int IDC_LOGON_PASSWORD = 6705;
inline constexpr int IDC_LOGON_SAVE_PASSWORD = 6706;
inline constexpr int IDC_LOGON_DOMAIN_LABEL = 6707;
inline constexpr int IDC_LOGON_ALIAS_LABEL = 6708;
inline constexpr int IDC_LOGON_DOMAIN = 6710;  // domain or LDAP alias
inline constexpr int IDC_LOGON_BANNER = 6711;
inline constexpr int IDC_LOGON_OK = 6713;      // "Log on" / "Elevate", the default button
inline constexpr int IDC_LOGON_FORGOT_PASSWORD = 6715;
inline constexpr int IDC_LOGON_CREATE_ACCOUNT = 6716;
inline constexpr int IDC_LOGON_HINT = 6717;

// The banner picture at the top of the logon dialogs.
inline constexpr UINT IDB_LOGON_BANNER = 416;
// The cue texts of the user-name edit (637) and of the domain edit (633).
inline constexpr UINT kLogonUserCueId = 20260;
inline constexpr UINT kLogonDomainCueId = 20203;
// The texts the remote-control window gives the elevation dialogs as their hint.
inline constexpr UINT kElevateHintCredentialsConsentId = 20232;
inline constexpr UINT kElevateHintCredentialsId = 20233;
inline constexpr UINT kElevateHintConsentId = 20234;
inline constexpr UINT kElevateHintId = 20235;

// Posted to the owner of a modeless logon dialog when it closes: wParam 1 Log on, 2 Cancel.
inline constexpr UINT kMsgElevationLogonClosed = 0x916;

// The values a logon dialog shows and takes back. The password is overwritten before its
// memory is given back.
struct LogonCredentials {
  CString userName;
  CString password;
  CString domain;        // the domain or the LDAP server alias
  int savePassword = 0;  // 1: "Save password" ticked

  LogonCredentials() = default;
  LogonCredentials(const LogonCredentials&) = default;
  LogonCredentials& operator=(const LogonCredentials& other);
  ~LogonCredentials();
};

// Overwrites the text's characters and empties it.
void WipeText(CString& text);

class CDlgGuestLogon : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgGuestLogon)

 public:
  // hostName: shown in the group box ("Log on to: <name>") when not empty. hintStringId:
  // shown in the hint line when 1 or more and the template has one.
  CDlgGuestLogon(CWnd* parent, UINT templateId, LogonCredentials& credentials,
                 const WCHAR* hostName, UINT hintStringId = 0);
  ~CDlgGuestLogon() override;

  // Posted when the dialog closes: wParam 1 (Log on) or 2 (Cancel), lParam 0. A null
  // window posts nothing.
  void SetNotify(HWND window, UINT message);
  // Makes the window modeless over the parent given at construction; it tells that window
  // (kMsgElevationLogonClosed) when it closes unless SetNotify named another. The caller
  // places and shows it. FALSE when the window could not be made.
  BOOL CreateModeless();

  UINT TemplateId() const { return m_nTemplateId; }

  void BuildControlRecords() override;
  // Re-applies the texts and what the dialog adds to them (the Host's name, the cue
  // texts, the hint) and lays the dialog out again for the new texts' widths.
  void Localize(CResourceManager& resources) override;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // Log on: stores into the record, notifies (1), ends with 1.
  void OnOK() override;
  // Cancel: nothing stored, notifies (2), ends with 2.
  void OnCancel() override;
  void OnLogon() { OnOK(); }

  DECLARE_MESSAGE_MAP()

 private:
  void ApplyDecorations();
  void Arrange();
  void Close(int result);
  // The service page behind a link; empty when none is configured (the link then hides).
  static CString LinkAddress(int id);

  LogonCredentials& m_credentials;
  CString m_strHostName;
  UINT m_nHintStringId = 0;
  HWND m_hNotifyWindow = nullptr;
  UINT m_nNotifyMessage = 0;
  bool m_bModeless = false;
  bool m_bArranged = false;
  CStaticPng m_banner;
  CStaticHyperlink m_forgotPassword;
  CStaticHyperlink m_createAccount;
};

// The logon template for the login a Host asks for (the session engine's authentication
// kinds: password, the product's own, Windows, directory, access control); Windows logins
// take 634 when the Host names a system login (systemLogin) and 633 otherwise. 0 for a
// kind that has no logon dialog (none, refused, RSA).
UINT LogonTemplateForAuthKind(DWORD authKind, bool systemLogin);
