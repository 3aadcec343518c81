#pragma once
// The ten login dialogs of the built-in interface, one class per login kind on one login
// layer: the dialog opens pre-filled from the last login (LoginInfo), checks what was typed
// on Log on (login_fields.h), and after OK its SendCredentials hands the fields to the
// control's login method of its kind. The built-in interface runs the show-and-send loop
// (ShowLoginDialog): a failed send reports 1215 and opens the same dialog again with what
// was typed; Cancel cancels the login. An open dialog closes as cancelled when the session
// moves to a state other than 1 or 3.
//
// Passwords, passcodes, verification codes and the new password live only in the dialog
// object for one login request: they are overwritten when it goes, the edits are emptied
// before the window goes, and the COM strings handed to the control are overwritten before
// they are freed. None is traced.

#include <functional>
#include <span>
#include <string>

#include "platform/ui/resource.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/language_window.h"
#include "products/control/ui/login_fields.h"

namespace QRavix::UI {

class LoginDialog : public LanguageWindowBase {
 public:
  // `eventFlag`: the request's flag that enables the change-password button (the Guest
  // ID's security-server flag, the RSA shadow flag; 0 for the others).
  LoginDialog(LoginKind kind, BuiltInUiControl* control, SubscriberSet* relaySet, LONG eventFlag);
  ~LoginDialog() override;

  const LoginKindInfo& Kind() const { return kind_; }
  LoginInfo& Info() { return info_; }

  // Hands the fields to the control's method of this kind: its result, 1 when the method
  // failed as a COM call, E_OUTOFMEMORY when a COM string could not be made (nothing sent).
  LONG SendCredentials();

  // The text records: the title, the buttons and labels, the group box naming the Host.
  void BuildTextList();
  void OnLanguageChanged(StringTable& table) override;
  // A message of the control's own (not the Host's), made again in the new language when
  // the language changes while the dialog is open.
  void SetOwnMessage(std::function<std::u16string()> make);
  void OnSessionChanged(LONG oldState, LONG newState) override;

  BEGIN_MSG_MAP(LoginDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_ID_HANDLER(IDC_LOGIN_OK, OnLogOn)
    COMMAND_ID_HANDLER(IDC_LOGIN_CANCEL, OnCancel)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    COMMAND_ID_HANDLER(IDC_LOGIN_CHANGE_PASSWORD, OnChangePassword)
    COMMAND_ID_HANDLER(IDC_LOGIN_USE_CURRENT, OnUseCurrent)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 protected:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnLogOn(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnChangePassword(WORD, WORD, HWND, BOOL&);
  LRESULT OnUseCurrent(WORD code, WORD, HWND, BOOL&);

 private:
  // The field an edit carries (null for the message, which is not read back into a field
  // of its own).
  std::u16string* FieldOf(int editId);
  void PutField(int editId);
  void ReadFields();
  void ApplyUseCurrent();
  void ClearSecretEdits();
  void WipeSecrets();

  const LoginKindInfo& kind_;
  LoginInfo info_;
  std::u16string passcode_;
  std::u16string password_;
  std::u16string newPassword_;
  std::u16string code_;
  LONG eventFlag_;
  std::function<std::u16string()> ownMessage_;
  BuiltInUiControl* control_;
  SubscriberSet* relaySet_;
};

#define PGR_LOGIN_DIALOG_CLASS(Name, Kind)                                                           \
  class Name final : public LoginDialog {                                                            \
   public:                                                                                           \
    Name(BuiltInUiControl* control, SubscriberSet* relaySet, LONG eventFlag = 0)                     \
        : LoginDialog(LoginKind::Kind, control, relaySet, eventFlag) {}                              \
  };
PGR_LOGIN_DIALOG_CLASS(LoginPasswordDialog, Password)
PGR_LOGIN_DIALOG_CLASS(LoginPasswordTwoFactorDialog, PasswordCode)
PGR_LOGIN_DIALOG_CLASS(LoginGuestIdDialog, GuestId)
PGR_LOGIN_DIALOG_CLASS(LoginGuestIdTwoFactorDialog, GuestIdCode)
PGR_LOGIN_DIALOG_CLASS(LoginWindowsDialog, Windows)
PGR_LOGIN_DIALOG_CLASS(LoginWindowsTwoFactorDialog, WindowsCode)
PGR_LOGIN_DIALOG_CLASS(LoginDirectoryDialog, Directory)
PGR_LOGIN_DIALOG_CLASS(LoginSecurIdDialog, SecurId)
PGR_LOGIN_DIALOG_CLASS(LoginAccessControlDialog, AccessControl)
PGR_LOGIN_DIALOG_CLASS(LoginAccessControlTwoFactorDialog, AccessControlCode)
#undef PGR_LOGIN_DIALOG_CLASS

// One login request answered with a dialog of `kind`: fill from the remembered fields and
// `data`, report a non-zero `reason` first, run until the credentials were handed over or
// the user gave up (CancelLogin), then remember the fields.
void ShowLoginDialog(SubscriberU_Dlg& ui, BuiltInUiControl& control, LoginKind kind, LONG reason, LONG eventFlag,
                     const LoginDataRecord* data);

// The hosted-service access-control dialog (259, or 260 with the code field): run modal
// with the remembered fields; on OK the credentials go to the control and `*result` is
// ProvideNacTicketAndSendLogin's. The dialog's result.
INT_PTR RunAccessControlDialog(SubscriberU_Dlg& ui, BuiltInUiControl& control, bool withCode, LONG* result);

// The templates of the login, change-password and change-PIN dialogs.
std::span<const pgr::ui::ResDialog> LoginWindowTemplates();

}  // namespace QRavix::UI
