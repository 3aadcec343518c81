#pragma once
// The two-factor dialog (template 640): asks for the one-time code of the authenticator
// app. When the Host says how long the code is (4, 6 or 9 digits) the code edit takes
// only digits, in groups of three ("___ ___"), and gives back the digits without the
// blanks; any other length, or none, leaves a plain edit (the code still comes back
// without blanks). Run modally: 1 for Log on with the code in the caller's text, 2 for
// Cancel with the text untouched.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"
#include "products/winnt/guest/framework/own_controls.h"
#include "products/winnt/guest/framework/own_masked_edit.h"

inline constexpr UINT IDD_LOGON_TWO_FACTOR = 640;
inline constexpr int IDC_TWO_FACTOR_MESSAGE = 6701;
inline constexpr int IDC_TWO_FACTOR_LABEL = 6720;
inline constexpr int IDC_TWO_FACTOR_CODE = 6721;

// The mask and template for a code length; null for a length without a mask.
struct TwoFactorMask {
  const WCHAR* mask;
  const WCHAR* inputTemplate;
};
TwoFactorMask TwoFactorMaskForLength(int length);

// The Host's name and the message are both texts that read alike at a call; as types of
// their own a call with them swapped fails to compile instead of showing the request in
// the group box and the name as the request. Construction is
// explicit, so a bare text or a braced one does not slip into either.
struct TwoFactorHostName {
  explicit TwoFactorHostName(const WCHAR* name) : text(name) {}
  const WCHAR* text;
};
struct TwoFactorMessage {
  explicit TwoFactorMessage(const WCHAR* message) : text(message) {}
  const WCHAR* text;
};

class CDlgGuestLogon2FA : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgGuestLogon2FA)

 public:
  // message: replaces the template's request when not empty; hostName: appended to the
  // group box ("Log on to: <name>") when not empty.
  CDlgGuestLogon2FA(CWnd* parent, CString& code, TwoFactorHostName hostName,
                    TwoFactorMessage message, bool codeLengthKnown, int codeLength);
  ~CDlgGuestLogon2FA() override;

  void BuildControlRecords() override;
  void Localize(CResourceManager& resources) override;

  bool IsMasked() const { return m_edit.IsMaskEnabled(); }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnLogon() { OnOK(); }

  DECLARE_MESSAGE_MAP()

 private:
  void ApplyDecorations();
  void Arrange();

  CString& m_code;
  CString m_strHostName;
  CString m_strMessage;
  bool m_bLengthKnown = false;
  int m_nLength = 0;
  bool m_bArranged = false;
  CStaticPng m_banner;
  CEditMasked m_edit;
};
