#pragma once
// A dialog where a new secret is typed twice (the change-password and change-PIN dialogs):
// its texts, the two edits filled from what it holds, the edits emptied before the window
// goes and both copies overwritten when the dialog goes. OK reads both edits and closes
// only when the dialog accepts them.

#include <string>
#include <string_view>

#include "products/control/ui/language_window.h"

namespace QRavix::UI {

class SecretPairDialog : public LanguageWindowBase {
 public:
  struct Controls {
    UINT templateId;
    int group, newLabel, newEdit, confirmLabel, confirmEdit, ok, cancel;
  };
  struct Texts {
    int caption, group, newLabel, confirmLabel, ok, cancel;
  };

  // Both edits start as `preset`.
  SecretPairDialog(const Controls& controls, const Texts& texts, SubscriberSet* relaySet, std::u16string_view preset);
  ~SecretPairDialog() override;

  BEGIN_MSG_MAP(SecretPairDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_ID_HANDLER(controls_.ok, OnOk)
    COMMAND_ID_HANDLER(controls_.cancel, OnCancel)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 protected:
  const Controls& Ids() const { return controls_; }
  const std::u16string& Secret() const { return secret_; }
  const std::u16string& Confirmation() const { return confirmation_; }
  // Overwrites both copies and empties both edits.
  void ClearSecrets();
  // Shows message `textId` (with `argument` for its placeholder) and puts the focus on `focusId`.
  void Refuse(int textId, int focusId, const WCHAR* argument = nullptr);

  // Records of the dialog's own beyond the shared ones.
  virtual void AddRecords(CControlRecordSet& layout);
  // Called once the edits hold their start text, before the texts are applied.
  virtual void PrepareEdits() = 0;
  // Whether what the edits held on OK may close the dialog; a refusal says why.
  virtual bool Accept() = 0;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  Controls controls_;
  Texts texts_;
  std::u16string secret_;
  std::u16string confirmation_;
};

}  // namespace QRavix::UI
