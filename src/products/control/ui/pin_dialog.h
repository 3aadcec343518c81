#pragma once
// The RSA SecurID PIN exchange: when the server wants a new PIN the user types it twice
// under the server's rule (length, digits only or letters and digits) and the control
// sends it; when the server has chosen the PIN itself a box shows it once and the control
// sends it after OK. A cancel, or a session that moves on while the dialog is open,
// cancels the login.

#include <string>
#include <string_view>

#include "products/control/ui/secret_pair_dialog.h"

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

class ChangePinDialog final : public SecretPairDialog {
 public:
  ChangePinDialog(SubscriberSet* relaySet, const PinRule& rule);
  // The PIN and its confirmation are overwritten by the base, the suggestion here.
  ~ChangePinDialog() override;

  const std::u16string& Pin() const { return Secret(); }
  // The rule text in the current language.
  std::u16string RuleText() const;

  // Any state but 0 and 3 closes the dialog as cancelled.
  void OnSessionChanged(LONG oldState, LONG newState) override;
  void OnLanguageChanged(StringTable& table) override;

 private:
  void AddRecords(CControlRecordSet& layout) override;
  void PrepareEdits() override;
  bool Accept() override;

  PinRule rule_;
};

// The whole exchange for one PIN request, as the built-in interface runs it. The caller
// overwrites its rule's suggested PIN afterwards; no other copy is left.
void RunPinExchange(SubscriberU_Dlg& ui, BuiltInUiControl& control, LONG reason, const PinRule& rule);

}  // namespace QRavix::UI
