#include "products/control/ui/pin_dialog.h"

#include <utility>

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

ChangePinDialog::ChangePinDialog(SubscriberSet* relaySet, PinRule rule)
    : LanguageWindowBase(IDD_CHANGE_PIN, relaySet), rule_(std::move(rule)) {
  if (rule_.mode == kModeSuggested) {
    pin_ = rule_.suggested;
    confirmation_ = rule_.suggested;
  }
}

ChangePinDialog::~ChangePinDialog() {
  WipeText(&pin_);
  WipeText(&confirmation_);
  WipeText(&rule_.suggested);
}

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

LRESULT ChangePinDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(IDD_CHANGE_PIN), kTextCaption));
  CSimpleControl::AddControl(layout, kRecordSimple, IDC_PIN_GROUP, {kTextGroup});
  CSimpleControl::AddControl(layout, kRecordStatic, IDC_PIN_NEW_LABEL, {kTextNew});
  CSimpleControl::AddControl(layout, kRecordStatic, IDC_PIN_CONFIRM_LABEL, {kTextConfirm});
  CSimpleControl::AddControl(layout, kRecordSimple, IDC_PIN_OK, {kTextOk});
  CSimpleControl::AddControl(layout, kRecordSimple, IDC_PIN_CANCEL, {kTextCancel});
  CSimpleControl::AddControl(layout, kRecordIcon, IDC_PIN_ICON, {kInformationIcon});
  for (const auto& [id, text] : {std::pair{IDC_PIN_NEW, &pin_}, std::pair{IDC_PIN_CONFIRM, &confirmation_}}) {
    if (!SetDlgItemTextW(m_hWnd, id, text->c_str())) {
      ::MessageBeep(0xFFFFFFFFu);
      ::SetFocus(GetDlgItem(id));
    }
  }
  ::SetFocus(GetDlgItem(IDC_PIN_NEW));
  for (const int id : {IDC_PIN_NEW, IDC_PIN_CONFIRM}) {
    SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, static_cast<WPARAM>(rule_.maxLength > 0 ? rule_.maxLength : 0), 0);
    // A suggestion is there to be read and taken over.
    if (rule_.mode == kModeSuggested) SendDlgItemMessageW(m_hWnd, id, EM_SETPASSWORDCHAR, 0, 0);
  }
  InitBase();
  return FALSE;
}

LRESULT ChangePinDialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  SetDlgItemTextW(m_hWnd, IDC_PIN_NEW, u"");
  SetDlgItemTextW(m_hWnd, IDC_PIN_CONFIRM, u"");
  handled = FALSE;
  return 0;
}

LRESULT ChangePinDialog::OnOk(WORD, WORD, HWND, BOOL&) {
  WipeText(&pin_);
  WipeText(&confirmation_);
  pin_ = ItemText(IDC_PIN_NEW);
  confirmation_ = ItemText(IDC_PIN_CONFIRM);
  if (pin_ != confirmation_) {
    if (Owner() != nullptr) Owner()->ShowMessage(kTextMismatch, m_hWnd, nullptr, false);
    ::SetFocus(GetDlgItem(IDC_PIN_CONFIRM));
    return 0;
  }
  if (!PinFollowsRule(pin_, rule_)) {
    if (Owner() != nullptr) Owner()->ShowMessage(kTextRule, m_hWnd, RuleText().c_str(), false);
    ::SetFocus(GetDlgItem(IDC_PIN_NEW));
    return 0;
  }
  CloseWith(IDOK);
  return 0;
}

LRESULT ChangePinDialog::OnCancel(WORD, WORD, HWND, BOOL&) {
  CloseWith(IDCANCEL);
  return 0;
}

void ChangePinDialog::OnSessionChanged(LONG, LONG newState) {
  if (newState != 0 && newState != 3) CloseWith(IDCANCEL);
}

void RunPinExchange(SubscriberU_Dlg& ui, BuiltInUiControl& control, LONG reason, PinRule rule) {
  if (rule.mode == kModeServerSet) {
    std::u16string caption, text;
    StringTable::Instance().Load(kTextCaption, &caption);
    StringTable::Format(StringTable::Instance(), &text, kTextAssigned, {rule.suggested});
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
    WipeText(&rule.suggested);
    return;
  }
  ChangePinDialog dialog(control.SecondRelaySet(), std::move(rule));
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
