#include "products/control/ui/login_dialogs.h"

#include <memory>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_crm_id.h"
#include "products/control/ui/formatted_text_record.h"
#include "products/control/ui/login_text_ids.h"
#include "products/control/ui/login_secret.h"
#include "products/control/ui/password_dialog.h"

namespace QRavix::UI {
namespace {

using namespace login_texts;
enum : int {
  kTextGuestId = 1210,
  kTextDirectoryServer = 1212,
  kTextPasscode = 1213,
  kTextChangePassword = 1214,
  kTextSendFailed = 1215,
  kTextUseCurrent = 1230,
  kTextCode = 1231,
  kTextNacCodeMessage = 1240,
};

// Session states in which an open login dialog stays.
constexpr LONG kSessionLoggingIn = 1;
constexpr LONG kSessionWaiting = 3;

bool IsSecretEdit(int id) { return id == IDC_LOGIN_PASSWORD || id == IDC_LOGIN_PASSCODE || id == IDC_LOGIN_CODE; }

}  // namespace

LoginDialog::LoginDialog(LoginKind kind, BuiltInUiControl* control, SubscriberSet* relaySet, LONG eventFlag)
    : LanguageWindowBase(LoginKindOf(kind).templateId, relaySet),
      kind_(LoginKindOf(kind)),
      eventFlag_(eventFlag),
      control_(control),
      relaySet_(relaySet) {}

LoginDialog::~LoginDialog() {
  ClearSecretEdits();
  WipeSecrets();
}

void LoginDialog::WipeSecrets() {
  WipeText(&passcode_);
  WipeText(&password_);
  WipeText(&newPassword_);
  WipeText(&code_);
}

void LoginDialog::ClearSecretEdits() {
  if (m_hWnd == nullptr || !::IsWindow(m_hWnd)) return;
  for (const int id : {IDC_LOGIN_PASSWORD, IDC_LOGIN_PASSCODE, IDC_LOGIN_CODE}) {
    if (GetDlgItem(id) != nullptr) SetDlgItemTextW(m_hWnd, id, u"");
  }
}

std::u16string* LoginDialog::FieldOf(int editId) {
  switch (editId) {
    case IDC_LOGIN_USER: return &info_.userName;
    case IDC_LOGIN_GUEST_ID: return &info_.guestId;
    case IDC_LOGIN_DOMAIN: return &info_.domain;
    case IDC_LOGIN_SERVER: return &info_.directoryServer;
    case IDC_LOGIN_PASSWORD: return &password_;
    case IDC_LOGIN_PASSCODE: return &passcode_;
    case IDC_LOGIN_CODE: return &code_;
    case IDC_LOGIN_MESSAGE: return &info_.message;
    default: return nullptr;
  }
}

void LoginDialog::PutField(int editId) {
  const std::u16string* field = FieldOf(editId);
  if (field == nullptr) return;
  // The Host's message goes in as text: the edit never reads it as markup.
  if (!SetDlgItemTextW(m_hWnd, editId, field->c_str())) {
    ::MessageBeep(0xFFFFFFFFu);
    ::SetFocus(GetDlgItem(editId));
  }
}

void LoginDialog::ReadFields() {
  for (std::size_t i = 0; i < kind_.editCount; ++i) {
    const int id = kind_.edits[i].id;
    std::u16string* field = FieldOf(id);
    if (field == nullptr) continue;
    std::u16string read = ItemText(id);
    if (IsSecretEdit(id)) {
      TakeSecretText(field, &read);
    } else {
      *field = std::move(read);
    }
  }
}

void LoginDialog::BuildTextList() {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(kind_.templateId), static_cast<int>(kind_.titleText)));
  const struct {
    int kind, id, text;
  } items[] = {
      {kRecordSimple, IDC_LOGIN_OK, kTextLogOn},
      {kRecordSimple, IDC_LOGIN_CANCEL, kTextCancel},
      {kRecordSimple, IDC_LOGIN_CHANGE_PASSWORD, kTextChangePassword},
      {kRecordSimple, IDC_LOGIN_USE_CURRENT, kTextUseCurrent},
      {kRecordStatic, IDC_LOGIN_PASSWORD_LABEL, kTextPassword},
      {kRecordStatic, IDC_LOGIN_USER_LABEL, kTextUserName},
      {kRecordStatic, IDC_LOGIN_GUEST_ID_LABEL, kTextGuestId},
      {kRecordStatic, IDC_LOGIN_DOMAIN_LABEL, kTextDomain},
      {kRecordStatic, IDC_LOGIN_SERVER_LABEL, kTextDirectoryServer},
      {kRecordStatic, IDC_LOGIN_PASSCODE_LABEL, kTextPasscode},
      {kRecordStatic, IDC_LOGIN_CODE_LABEL, kTextCode},
  };
  for (const auto& item : items) CSimpleControl::AddControl(layout, item.kind, item.id, {item.text});
  // The group box's "Log on to <Host>": the Host's name is asked of the control each time
  // the texts are applied, so that it follows the connection.
  layout.Put(std::make_unique<FormattedTextRecord>(IDC_LOGIN_GROUP, kTextLogOnTo, [control = control_] {
    return std::vector<std::u16string>{control != nullptr ? WithLiteralAmpersands(control->HostDisplayName())
                                                       : std::u16string()};
  }));
}

void LoginDialog::OnLanguageChanged(StringTable& table) {
  BuildTextList();
  LanguageWindowBase::OnLanguageChanged(table);
  if (ownMessage_) {
    info_.message = ownMessage_();
    if (m_hWnd != nullptr && GetDlgItem(IDC_LOGIN_MESSAGE) != nullptr) PutField(IDC_LOGIN_MESSAGE);
  }
}

void LoginDialog::SetOwnMessage(std::function<std::u16string()> make) {
  ownMessage_ = std::move(make);
  if (ownMessage_) info_.message = ownMessage_();
}

LRESULT LoginDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  BuildTextList();
  WipeText(&newPassword_);
  if (kind_.windows) {
    // There is no current-user logon here: the choice shows, unchecked and disabled.
    info_.useCurrentCredentials = false;
  }
  for (std::size_t i = 0; i < kind_.editCount; ++i) {
    PutField(kind_.edits[i].id);
    if (kind_.windows && kind_.edits[i].id == IDC_LOGIN_PASSWORD) {
      CheckDlgButton(m_hWnd, IDC_LOGIN_USE_CURRENT, info_.useCurrentCredentials ? BST_CHECKED : BST_UNCHECKED);
    }
  }
  if (kind_.windows) {
    ApplyUseCurrent();
    PutField(IDC_LOGIN_USER);
    PutField(IDC_LOGIN_DOMAIN);
    CheckDlgButton(m_hWnd, IDC_LOGIN_USE_CURRENT, info_.useCurrentCredentials ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(IDC_LOGIN_USE_CURRENT), FALSE);
  }
  int focus = kind_.focus;
  if (focus == 0) focus = info_.userName.empty() ? IDC_LOGIN_USER : IDC_LOGIN_PASSWORD;
  ::SetFocus(GetDlgItem(focus));
  for (std::size_t i = 0; i < kind_.editCount; ++i) {
    const LoginEdit& edit = kind_.edits[i];
    const int limit = edit.limit < 0 ? static_cast<int>(info_.codeLength) : edit.limit;
    if (limit > 0) SendDlgItemMessageW(m_hWnd, edit.id, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
  }
  if (kind_.changePassword) EnableWindow(GetDlgItem(IDC_LOGIN_CHANGE_PASSWORD), eventFlag_ != 0);
  if (kind_.accessControl) {
    const std::u16string domain =
        control_ != nullptr ? control_->GetNimbaraText(BuiltInUiControl::NimbaraText::Domain) : std::u16string();
    SetDlgItemTextW(m_hWnd, IDC_LOGIN_DOMAIN, domain.c_str());
    EnableWindow(GetDlgItem(IDC_LOGIN_DOMAIN), FALSE);
  }
  InitBase();
  return FALSE;
}

void LoginDialog::ApplyUseCurrent() {
  const bool checked = IsDlgButtonChecked(m_hWnd, IDC_LOGIN_USE_CURRENT) == BST_CHECKED;
  for (const int id : {IDC_LOGIN_USER, IDC_LOGIN_DOMAIN, IDC_LOGIN_PASSWORD}) {
    const HWND edit = GetDlgItem(id);
    if (edit == nullptr) continue;
    EnableWindow(edit, checked ? FALSE : TRUE);
    if (checked) {
      SetDlgItemTextW(m_hWnd, id, u"");
    } else {
      PutField(id);
    }
  }
}

LRESULT LoginDialog::OnUseCurrent(WORD code, WORD, HWND, BOOL& handled) {
  if (!kind_.windows || code != BN_CLICKED) {
    handled = FALSE;
    return 0;
  }
  if (IsDlgButtonChecked(m_hWnd, IDC_LOGIN_USE_CURRENT) == BST_CHECKED) {
    // Kept, so that unchecking puts them back.
    ReadFields();
    info_.useCurrentCredentials = true;
  }
  ApplyUseCurrent();
  return 0;
}

LRESULT LoginDialog::OnLogOn(WORD, WORD, HWND, BOOL&) {
  ReadFields();
  if (kind_.windows) info_.useCurrentCredentials = IsDlgButtonChecked(m_hWnd, IDC_LOGIN_USE_CURRENT) == BST_CHECKED;
  LoginInput input;
  input.userName = info_.userName;
  input.guestId = info_.guestId;
  input.directoryServer = info_.directoryServer;
  input.useCurrentCredentials = info_.useCurrentCredentials;
  const LoginRefusal refusal = CheckLoginInput(kind_.kind, input);
  if (refusal.text != 0) {
    if (Owner() != nullptr) Owner()->ShowMessage(refusal.text, m_hWnd, nullptr, false);
    ::SetFocus(GetDlgItem(refusal.focus));
    return 0;
  }
  ClearSecretEdits();
  CloseWith(IDOK);
  return 0;
}

LRESULT LoginDialog::OnCancel(WORD, WORD, HWND, BOOL&) {
  ClearSecretEdits();
  CloseWith(IDCANCEL);
  return 0;
}

LRESULT LoginDialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  ClearSecretEdits();
  handled = FALSE;
  return 0;
}

LRESULT LoginDialog::OnChangePassword(WORD, WORD, HWND, BOOL& handled) {
  if (!kind_.changePassword) {
    handled = FALSE;
    return 0;
  }
  RunChangePassword(relaySet_, Owner(), &newPassword_);
  return 0;
}

void LoginDialog::OnSessionChanged(LONG, LONG newState) {
  if (newState == kSessionLoggingIn || newState == kSessionWaiting) return;
  ClearSecretEdits();
  CloseWith(IDCANCEL);
}

LONG LoginDialog::SendCredentials() {
  if (control_ == nullptr) return 1;
  using Call = BuiltInUiControl::LoginCall;
  using T = BuiltInUiControl::NimbaraText;
  const LoginKind kind = kind_.kind;
  if (kind == LoginKind::AccessControl || kind == LoginKind::AccessControlCode) {
    control_->PutNimbaraText(T::Password, password_);
    control_->PutNimbaraText(T::Account, info_.userName);
    if (kind == LoginKind::AccessControlCode) control_->PutNimbaraText(T::TwoFactor, code_);
    return control_->ProvideNacTicketAndSendLogin();
  }
  // Every text is made before the first call; a new password that is empty or not allowed
  // goes as no string at all.
  const bool pelgarNew = eventFlag_ != 0 && !newPassword_.empty();
  LoginComString user(info_.userName), domain(info_.domain), guestId(info_.guestId), server(info_.directoryServer);
  LoginComString password(password_), passcode(passcode_), code(code_);
  LoginComString newPassword = !newPassword_.empty() ? LoginComString(newPassword_) : LoginComString();
  for (const LoginComString* text : {&user, &domain, &guestId, &server, &password, &passcode, &code, &newPassword}) {
    if (text->failed()) return E_OUTOFMEMORY;
  }
  const bool current = info_.useCurrentCredentials;
  Call call = Call::Password;
  std::vector<BSTR> texts;
  switch (kind) {
    case LoginKind::Password: call = Call::Password; texts = {password.get()}; break;
    case LoginKind::PasswordCode: call = Call::Password2FA; texts = {password.get(), code.get()}; break;
    case LoginKind::GuestId:
      call = Call::Pelgar;
      texts = {guestId.get(), password.get(), pelgarNew ? newPassword.get() : nullptr};
      break;
    case LoginKind::GuestIdCode:
      call = Call::Pelgar2FA;
      texts = {guestId.get(), password.get(), pelgarNew ? newPassword.get() : nullptr, code.get()};
      break;
    case LoginKind::Windows:
      call = current ? Call::CurrentUserWindows : Call::Windows;
      if (!current) texts = {user.get(), domain.get(), password.get()};
      break;
    case LoginKind::WindowsCode:
      call = current ? Call::CurrentUserWindows2FA : Call::Windows2FA;
      texts = current ? std::vector<BSTR>{code.get()} : std::vector<BSTR>{user.get(), domain.get(), password.get(), code.get()};
      break;
    case LoginKind::Directory: call = Call::Ldap; texts = {server.get(), user.get(), password.get()}; break;
    case LoginKind::SecurId:
      call = Call::Rsa;
      texts = {user.get(), passcode.get(), password.get(), newPassword.get()};
      break;
    default: return 1;
  }
  LONG result = 0;
  if (FAILED(control_->SendLogin(call, texts.data(), texts.size(), &result))) return 1;
  return result;
}

void ShowLoginDialog(SubscriberU_Dlg& ui, BuiltInUiControl& control, LoginKind kind, LONG reason, LONG eventFlag,
                     const LoginDataRecord* data) {
  LoginDialog dialog(kind, &control, control.SecondRelaySet(), eventFlag);
  // The directory-services and RSA requests carry no login data.
  ui.FillLoginInfo(&dialog.Info(), kind == LoginKind::Directory || kind == LoginKind::SecurId ? nullptr : data);
  if (reason != 0) control.ReportLoginReason(reason);
  for (;;) {
    dialog.SetOwner(&ui);
    if (dialog.RunModal(control.ControlWindow()) != IDOK) {
      control.CancelLogin();
      break;
    }
    if (dialog.SendCredentials() == 0) break;
    // The same dialog again, with everything typed so far.
    ui.ReportError(kTextSendFailed);
  }
  ui.StoreLoginInfo(dialog.Info());
}

INT_PTR RunAccessControlDialog(SubscriberU_Dlg& ui, BuiltInUiControl& control, bool withCode, LONG* result) {
  LoginDialog dialog(withCode ? LoginKind::AccessControlCode : LoginKind::AccessControl, &control,
                     control.SecondRelaySet(), 0);
  LoginDataRecord data;
  data.flags = LoginDataRecord::kTwoFactorEnabled;
  ui.FillLoginInfo(&dialog.Info(), withCode ? &data : nullptr);
  if (withCode) {
    // The service's own request for the code, in the control's language, following it.
    const std::string domain =
        pgr::sys::Utf16ToUtf8String(control.GetNimbaraText(BuiltInUiControl::NimbaraText::Domain));
    dialog.SetOwnMessage([domain] {
      return pgr::sys::Utf8ToUtf16String(QRavix::FormatLoginMessage(
          kTextNacCodeMessage, std::string(), {std::string(), std::string(), domain, "Nimbara"},
          [](std::uint32_t id, std::u16string* out) { return StringTable::Instance().Load(id, out); }));
    });
  }
  dialog.SetOwner(&ui);
  const INT_PTR shown = dialog.RunModal(control.ControlWindow());
  if (shown == IDOK) {
    const LONG sent = dialog.SendCredentials();
    if (result != nullptr) *result = sent;
    ui.StoreLoginInfo(dialog.Info());
  }
  return shown;
}

}  // namespace QRavix::UI
