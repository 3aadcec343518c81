#pragma once
// The logon hint (template 744): the remote desktop is locked or nobody is logged on, and
// sending Ctrl-Alt-Del would help. Its OK button reads "Send Ctrl-Alt-Del" and carries the
// keys' icon at its left.
//
// Modal (DoModal): 1 when Ctrl-Alt-Del is to be sent, 2 otherwise. Modeless
// (CreateModeless, for a remote-control window): it keeps the "Don't show again" choice
// under the settings value it is given and posts kMsgLogonHintClosed to its owner when it
// closes, wParam 1 when Ctrl-Alt-Del is to be sent and 2 otherwise; the window is gone
// then, and the owner deletes the object. The close box counts as Cancel: only the
// button sends keys to the Host.
//
// Only the GUI thread uses it.

#include "platform/ui/commctl_types.h"
#include "products/winnt/guest/framework/dlg_hints.h"

inline constexpr UINT kMsgLogonHintClosed = 0x915;
// The icon of the "Send Ctrl-Alt-Del" button (24 x 24).
inline constexpr UINT IDI_SEND_CTRL_ALT_DEL = 237;
// The settings value the modeless hint keeps its choice in (1 or absent: show).
inline constexpr WCHAR kLogonHintValueName[] = u"ShowLogonHint";

class CDlgHintsLogin : public CDlgHints {
  DECLARE_DYNAMIC(CDlgHintsLogin)

 public:
  explicit CDlgHintsLogin(CWnd* parent = nullptr);
  ~CDlgHintsLogin() override;

  // Posted when the dialog closes: wParam 1 (send) or 2, lParam 0.
  void SetNotify(HWND window, UINT message);
  // Makes the window modeless over the parent given at construction, with the choice
  // kept under HKEY_CURRENT_USER\settingsKey, valueName (null: the program's "Settings"
  // section); it tells that parent (kMsgLogonHintClosed) unless SetNotify named another
  // window. The caller places and shows it. FALSE when the window could not be made.
  BOOL CreateModeless(const WCHAR* settingsKey = nullptr,
                      const WCHAR* valueName = kLogonHintValueName);

  // Whether the button got its icon (the icon resource loaded).
  bool HasButtonIcon() const { return m_images != nullptr; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnClose();

  DECLARE_MESSAGE_MAP()

 private:
  void Close(int result);

  HIMAGELIST m_images = nullptr;
  HWND m_hNotifyWindow = nullptr;
  UINT m_nNotifyMessage = 0;
  bool m_bModeless = false;
};
