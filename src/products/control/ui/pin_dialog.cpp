#include "products/control/ui/pin_dialog.h"

#include <utility>
#include <vector>

#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/login_fields.h"
#include "products/control/ui/login_secret.h"

namespace QRavix::UI {
namespace {

enum : int {
  kTextCaption = 1800,
  kTextGroup = 1801,
  kTextNew = 1802,
  kTextConfirm = 1803,
  kTextOk = 1804,
  kTextCancel = 1805,
  kTextRule = 1808,
  kTextDigitsOnly = 1809,
  kTextAlphanumeric = 1810,
  kTextAssigned = 1811,
  kTextSendFailed = 1215,
  kTextMismatch = 2083,
};
constexpr int kInformationIcon = 32516;
constexpr LONG kModeServerSet = 0;
constexpr LONG kModeSuggested = 1;

std::u16string Digits(LONG value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The control's PIN method: its result, 1 for a failing COM result.
LONG SendPin(BuiltInUiControl& control, std::u16string_view pin, bool* comFailed) {
  LoginComString text(pin);
  *comFailed = true;
  if (text.failed()) return 1;
  BSTR texts[] = {text.get()};
  LONG result = 0;
  if (FAILED(control.SendLogin(BuiltInUiControl::LoginCall::RsaPin, texts, 1, &result))) return 1;
  *comFailed = false;
  return result;
}

}  // namespace

bool PinFollowsRule(std::u16string_view pin, const PinRule& rule) {
  if (static_cast<LONG>(pin.size()) < rule.minLength) return false;
  for (const char16_t c : pin) {
    const bool digit = c >= u'0' && c <= u'9';
    if (rule.nonNumericAllowed ? !IsLetterOrDigitCharacter(c) : !digit) return false;
  }
  return true;
}

ChangePinDialog::ChangePinDialog(SubscriberSet* relaySet, const PinRule& rule)
    : SecretPairDialog({IDD_CHANGE_PIN, IDC_PIN_GROUP, IDC_PIN_NEW_LABEL, IDC_PIN_NEW, IDC_PIN_CONFIRM_LABEL,
                        IDC_PIN_CONFIRM, IDC_PIN_OK, IDC_PIN_CANCEL},
                       {kTextCaption, kTextGroup, kTextNew, kTextConfirm, kTextOk, kTextCancel}, relaySet,
                       rule.mode == kModeSuggested ? std::u16string_view(rule.suggested) : std::u16string_view()),
      rule_(rule) {}

ChangePinDialog::~ChangePinDialog() { WipeText(&rule_.suggested); }

std::u16string ChangePinDialog::RuleText() const {
  std::u16string kind = Text(rule_.nonNumericAllowed ? kTextAlphanumeric : kTextDigitsOnly);
  std::u16string text;
  StringTable::Format(StringTable::Instance(), &text, kTextRule,
                      {Digits(rule_.minLength), Digits(rule_.maxLength), kind});
  return text;
}

void ChangePinDialog::OnLanguageChanged(StringTable& table) {
  // The rule text is built from three texts; it follows before the others.
  if (m_hWnd != nullptr) SetDlgItemTextW(m_hWnd, IDC_PIN_RULE, RuleText().c_str());
  LanguageWindowBase::OnLanguageChanged(table);
}

void ChangePinDialog::AddRecords(CControlRecordSet& layout) {
  CSimpleControl::AddControl(layout, kRecordIcon, IDC_PIN_ICON, {kInformationIcon});
}

void ChangePinDialog::PrepareEdits() {
  ::SetFocus(GetDlgItem(IDC_PIN_NEW));
  for (const int id : {IDC_PIN_NEW, IDC_PIN_CONFIRM}) {
    SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, static_cast<WPARAM>(rule_.maxLength > 0 ? rule_.maxLength : 0), 0);
    // A suggestion is there to be read and taken over.
    if (rule_.mode == kModeSuggested) SendDlgItemMessageW(m_hWnd, id, EM_SETPASSWORDCHAR, 0, 0);
  }
}

bool ChangePinDialog::Accept() {
  if (Pin() != Confirmation()) {
    Refuse(kTextMismatch, IDC_PIN_CONFIRM);
    return false;
  }
  if (!PinFollowsRule(Pin(), rule_)) {
    Refuse(kTextRule, IDC_PIN_NEW, RuleText().c_str());
    return false;
  }
  return true;
}

void ChangePinDialog::OnSessionChanged(LONG, LONG newState) {
  if (newState != 0 && newState != 3) CloseWith(IDCANCEL);
}

void RunPinExchange(SubscriberU_Dlg& ui, BuiltInUiControl& control, LONG reason, const PinRule& rule) {
  if (rule.mode == kModeServerSet) {
    std::u16string caption, text;
    StringTable::Instance().Load(kTextCaption, &caption);
    // The box shows the PIN once; the one copy made for the text is overwritten.
    std::vector<std::u16string> arguments(1);
    arguments[0] = rule.suggested;
    StringTable::Format(StringTable::Instance(), &text, kTextAssigned, arguments);
    WipeText(&arguments[0]);
    pgr::ui::SetNextMessageBoxTextId(kTextAssigned);
    const int answer = MessageBoxW(control.ControlWindow(), text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    WipeText(&text);
    if (answer == IDOK) {
      bool comFailed = false;
      SendPin(control, rule.suggested, &comFailed);
      if (comFailed) ui.ReportError(kTextSendFailed);
    } else {
      control.CancelLogin();
    }
    return;
  }
  ChangePinDialog dialog(control.SecondRelaySet(), rule);
  dialog.SetOwner(&ui);
  if (reason != 0) control.ReportLoginReason(reason);
  for (;;) {
    if (dialog.RunModal(control.ControlWindow()) != IDOK) {
      control.CancelLogin();
      return;
    }
    bool comFailed = false;
    if (SendPin(control, dialog.Pin(), &comFailed) == 0) return;
    ui.ReportError(kTextSendFailed);
  }
}

}  // namespace QRavix::UI
