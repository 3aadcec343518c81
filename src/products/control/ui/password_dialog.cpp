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
    : LanguageWindowBase(IDD_CHANGE_PASSWORD, relaySet), password_(preset), confirmation_(preset) {}

ChangePasswordDialog::~ChangePasswordDialog() {
  WipeText(&password_);
  WipeText(&confirmation_);
}

LRESULT ChangePasswordDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(IDD_CHANGE_PASSWORD), kTextCaption));
  CSimpleControl::AddControl(layout, kRecordSimple, IDC_PASSWORD_GROUP, {kTextGroup});
  CSimpleControl::AddControl(layout, kRecordStatic, IDC_PASSWORD_NEW_LABEL, {kTextNew});
  CSimpleControl::AddControl(layout, kRecordStatic, IDC_PASSWORD_CONFIRM_LABEL, {kTextConfirm});
  CSimpleControl::AddControl(layout, kRecordSimple, IDC_PASSWORD_OK, {kTextOk});
  CSimpleControl::AddControl(layout, kRecordSimple, IDC_PASSWORD_CANCEL, {kTextCancel});
  for (const auto& [id, text] : {std::pair{IDC_PASSWORD_NEW, &password_}, std::pair{IDC_PASSWORD_CONFIRM, &confirmation_}}) {
    if (!SetDlgItemTextW(m_hWnd, id, text->c_str())) {
      ::MessageBeep(0xFFFFFFFFu);
      ::SetFocus(GetDlgItem(id));
    }
    SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, kPasswordLimit, 0);
  }
  InitBase();
  return FALSE;
}

void ChangePasswordDialog::ClearFields() {
  WipeText(&password_);
  WipeText(&confirmation_);
  if (m_hWnd == nullptr) return;
  SetDlgItemTextW(m_hWnd, IDC_PASSWORD_NEW, u"");
  SetDlgItemTextW(m_hWnd, IDC_PASSWORD_CONFIRM, u"");
}

LRESULT ChangePasswordDialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // What the edits hold goes with the window, emptied first.
  SetDlgItemTextW(m_hWnd, IDC_PASSWORD_NEW, u"");
  SetDlgItemTextW(m_hWnd, IDC_PASSWORD_CONFIRM, u"");
  handled = FALSE;
  return 0;
}

LRESULT ChangePasswordDialog::OnOk(WORD, WORD, HWND, BOOL&) {
  WipeText(&password_);
  WipeText(&confirmation_);
  password_ = ItemText(IDC_PASSWORD_NEW);
  confirmation_ = ItemText(IDC_PASSWORD_CONFIRM);
  if (password_ != confirmation_) {
    if (Owner() != nullptr) Owner()->ShowMessage(kTextMismatch, m_hWnd, nullptr, false);
    ClearFields();
    ::SetFocus(GetDlgItem(IDC_PASSWORD_NEW));
    return 0;
  }
  CloseWith(IDOK);
  return 0;
}

LRESULT ChangePasswordDialog::OnCancel(WORD, WORD, HWND, BOOL&) {
  CloseWith(IDCANCEL);
  return 0;
}

INT_PTR RunChangePassword(SubscriberSet* relaySet, SubscriberU_Dlg* owner, std::u16string* newPassword) {
  ChangePasswordDialog dialog(relaySet, newPassword != nullptr ? *newPassword : std::u16string());
  dialog.SetOwner(owner);
  const INT_PTR result = dialog.RunModal(::GetActiveWindow());
  if (result == IDOK && newPassword != nullptr) {
    WipeText(newPassword);
    *newPassword = dialog.NewPassword();
  }
  return result;
}

}  // namespace QRavix::UI
