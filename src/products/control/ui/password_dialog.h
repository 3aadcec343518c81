#pragma once
// The change-password dialog behind a login dialog's button: it asks for the new password
// twice and hands it to the login dialog, which sends it with its login; it sends nothing
// itself. It hears no UI event and stays open until the user closes it.

#include <string>
#include <string_view>

#include "products/control/ui/language_window.h"

namespace QRavix::UI {

inline constexpr UINT IDD_CHANGE_PASSWORD = 240;
inline constexpr int IDC_PASSWORD_NEW_LABEL = 333;
inline constexpr int IDC_PASSWORD_CONFIRM_LABEL = 334;
inline constexpr int IDC_PASSWORD_OK = 336;
inline constexpr int IDC_PASSWORD_CANCEL = 338;
inline constexpr int IDC_PASSWORD_GROUP = 404;
inline constexpr int IDC_PASSWORD_NEW = 409;
inline constexpr int IDC_PASSWORD_CONFIRM = 410;

class ChangePasswordDialog final : public LanguageWindowBase {
 public:
  // Both fields start as `preset` (the login dialog's new password so far).
  ChangePasswordDialog(SubscriberSet* relaySet, std::u16string_view preset);
  // Both fields are overwritten.
  ~ChangePasswordDialog() override;

  const std::u16string& NewPassword() const { return password_; }

  BEGIN_MSG_MAP(ChangePasswordDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_ID_HANDLER(IDC_PASSWORD_OK, OnOk)
    COMMAND_ID_HANDLER(IDC_PASSWORD_CANCEL, OnCancel)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  void ClearFields();

  std::u16string password_;
  std::u16string confirmation_;
};

// Runs the dialog modal over the window active now, with `owner` for its messages. On OK
// `newPassword` becomes what was typed; otherwise it stays. The dialog's result.
INT_PTR RunChangePassword(SubscriberSet* relaySet, SubscriberU_Dlg* owner, std::u16string* newPassword);

}  // namespace QRavix::UI
