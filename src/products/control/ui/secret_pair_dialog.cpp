#include "products/control/ui/secret_pair_dialog.h"

#include <memory>
#include <utility>

#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/login_secret.h"

namespace QRavix::UI {

SecretPairDialog::SecretPairDialog(const Controls& controls, const Texts& texts, SubscriberSet* relaySet,
                                   std::u16string_view preset)
    : LanguageWindowBase(controls.templateId, relaySet),
      controls_(controls),
      texts_(texts),
      secret_(preset),
      confirmation_(preset) {}

SecretPairDialog::~SecretPairDialog() {
  WipeText(&secret_);
  WipeText(&confirmation_);
}

void SecretPairDialog::AddRecords(CControlRecordSet&) {}

LRESULT SecretPairDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(controls_.templateId), texts_.caption));
  CSimpleControl::AddControl(layout, kRecordSimple, controls_.group, {texts_.group});
  CSimpleControl::AddControl(layout, kRecordStatic, controls_.newLabel, {texts_.newLabel});
  CSimpleControl::AddControl(layout, kRecordStatic, controls_.confirmLabel, {texts_.confirmLabel});
  CSimpleControl::AddControl(layout, kRecordSimple, controls_.ok, {texts_.ok});
  CSimpleControl::AddControl(layout, kRecordSimple, controls_.cancel, {texts_.cancel});
  AddRecords(layout);
  for (const auto& [id, text] :
       {std::pair{controls_.newEdit, &secret_}, std::pair{controls_.confirmEdit, &confirmation_}}) {
    if (!SetDlgItemTextW(m_hWnd, id, text->c_str())) {
      ::MessageBeep(0xFFFFFFFFu);
      ::SetFocus(GetDlgItem(id));
    }
  }
  PrepareEdits();
  InitBase();
  return FALSE;
}

void SecretPairDialog::ClearSecrets() {
  WipeText(&secret_);
  WipeText(&confirmation_);
  if (m_hWnd == nullptr) return;
  SetDlgItemTextW(m_hWnd, controls_.newEdit, u"");
  SetDlgItemTextW(m_hWnd, controls_.confirmEdit, u"");
}

void SecretPairDialog::Refuse(int textId, int focusId, const WCHAR* argument) {
  if (Owner() != nullptr) Owner()->ShowMessage(static_cast<UINT>(textId), m_hWnd, argument, false);
  ::SetFocus(GetDlgItem(focusId));
}

LRESULT SecretPairDialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // What the edits hold goes with the window, emptied first.
  SetDlgItemTextW(m_hWnd, controls_.newEdit, u"");
  SetDlgItemTextW(m_hWnd, controls_.confirmEdit, u"");
  handled = FALSE;
  return 0;
}

LRESULT SecretPairDialog::OnOk(WORD, WORD, HWND, BOOL&) {
  std::u16string secret = ItemText(controls_.newEdit);
  std::u16string confirmation = ItemText(controls_.confirmEdit);
  TakeSecretText(&secret_, &secret);
  TakeSecretText(&confirmation_, &confirmation);
  if (Accept()) CloseWith(IDOK);
  return 0;
}

LRESULT SecretPairDialog::OnCancel(WORD, WORD, HWND, BOOL&) {
  CloseWith(IDCANCEL);
  return 0;
}

}  // namespace QRavix::UI
