#include "products/control/ui/password_dialog.h"

#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "products/control/ui/builtin_ui.h"

namespace QRavix::UI {
namespace {

enum : int {
  kTextCaption = 1700,
  kTextGroup = 1701,
  kTextNew = 1702,
  kTextConfirm = 1703,
  kTextOk = 1704,
  kTextCancel = 1705,
  kTextMismatch = 2077,
};
constexpr int kPasswordLimit = 16;

}  // namespace

ChangePasswordDialog::ChangePasswordDialog(SubscriberSet* relaySet, std::u16string_view preset)
    : SecretPairDialog({IDD_CHANGE_PASSWORD, IDC_PASSWORD_GROUP, IDC_PASSWORD_NEW_LABEL, IDC_PASSWORD_NEW,
                        IDC_PASSWORD_CONFIRM_LABEL, IDC_PASSWORD_CONFIRM, IDC_PASSWORD_OK, IDC_PASSWORD_CANCEL},
                       {kTextCaption, kTextGroup, kTextNew, kTextConfirm, kTextOk, kTextCancel}, relaySet, preset) {}

void ChangePasswordDialog::PrepareEdits() {
  for (const int id : {IDC_PASSWORD_NEW, IDC_PASSWORD_CONFIRM}) {
    SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, kPasswordLimit, 0);
  }
}

bool ChangePasswordDialog::Accept() {
  if (Secret() == Confirmation()) return true;
  Refuse(kTextMismatch, IDC_PASSWORD_NEW);
  // Both are typed again.
  ClearSecrets();
  return false;
}

INT_PTR RunChangePassword(SubscriberSet* relaySet, SubscriberU_Dlg* owner, std::u16string* newPassword) {
  // A view: a copy of the password for the preset would go unwiped.
  ChangePasswordDialog dialog(relaySet, newPassword != nullptr ? std::u16string_view(*newPassword) : std::u16string_view());
  dialog.SetOwner(owner);
  const INT_PTR result = dialog.RunModal(::GetActiveWindow());
  if (result == IDOK && newPassword != nullptr) {
    WipeText(newPassword);
    *newPassword = dialog.NewPassword();
  }
  return result;
}

}  // namespace QRavix::UI
