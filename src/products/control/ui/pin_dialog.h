#pragma once
// The RSA SecurID PIN exchange: when the server wants a new PIN the user types it twice
// under the server's rule (length, digits only or letters and digits) and the control
// sends it; when the server has chosen the PIN itself a box shows it once and the control
// sends it after OK. A cancel, or a session that moves on while the dialog is open,
// cancels the login.

#include <string>
#include <string_view>

#include "products/control/ui/language_window.h"

namespace QRavix::UI {

class BuiltInUiControl;

inline constexpr UINT IDD_CHANGE_PIN = 243;
inline constexpr int IDC_PIN_NEW = 303;
inline constexpr int IDC_PIN_CONFIRM = 307;
inline constexpr int IDC_PIN_CANCEL = 338;
inline constexpr int IDC_PIN_NEW_LABEL = 340;
inline constexpr int IDC_PIN_CONFIRM_LABEL = 341;
inline constexpr int IDC_PIN_RULE = 342;
inline constexpr int IDC_PIN_OK = 343;
inline constexpr int IDC_PIN_ICON = 377;
inline constexpr int IDC_PIN_GROUP = 411;

// What the server asks of the PIN.
struct PinRule {
  LONG mode = 0;  // 1: the suggested PIN is offered, readable, for the user to take over
  std::u16string suggested;
  LONG minLength = 0;
  LONG maxLength = 0;
  bool nonNumericAllowed = false;
};

// Whether `pin` keeps the rule's minimum length and characters (the maximum is the edits'
// limit).
bool PinFollowsRule(std::u16string_view pin, const PinRule& rule);

class ChangePinDialog final : public LanguageWindowBase {
 public:
  ChangePinDialog(SubscriberSet* relaySet, PinRule rule);
  // The PIN, its confirmation and the suggestion are overwritten.
  ~ChangePinDialog() override;

  const std::u16string& Pin() const { return pin_; }
  // The rule text in the current language.
  std::u16string RuleText() const;

  // Any state but 0 and 3 closes the dialog as cancelled.
  void OnSessionChanged(LONG oldState, LONG newState) override;
  void OnLanguageChanged(StringTable& table) override;

  BEGIN_MSG_MAP(ChangePinDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_ID_HANDLER(IDC_PIN_OK, OnOk)
    COMMAND_ID_HANDLER(IDC_PIN_CANCEL, OnCancel)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    CHAIN_MSG_MAP(LanguageWindowBase)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  std::u16string pin_;
  std::u16string confirmation_;
  PinRule rule_;
};

// The whole exchange for one PIN request, as the built-in interface runs it.
void RunPinExchange(SubscriberU_Dlg& ui, BuiltInUiControl& control, LONG reason, PinRule rule);

}  // namespace QRavix::UI
