#include "products/control/ui/connect_dialog.h"

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/login_secret.h"
#include "products/control/ui/properties_sheet.h"
#include "products/control/ui/string_table.h"
#include "products/control/ui/window_template_styles.h"

namespace QRavix::UI {
namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using namespace template_styles;

// UI texts of the dialog.
enum : int {
  kTextCaption = 100,
  kTextHostLabel = 101,
  kTextUseGateway = 102,
  kTextCommunication = 103,
  kTextProfileLabel = 104,
  kTextTcp = 105,
  kTextHttp = 106,
  kTextUdp = 107,
  kTextUsePort = 108,
  kTextUseProxy = 109,
  kTextHint = 110,
  kTextConnect = 111,
  kTextCancel = 112,
  kTextProperties = 113,
  kTextNimbara = 115,
  kTextServiceLabel = 116,
  kTextAccountLabel = 117,
  kTextPasswordLabel = 118,
  kTextCodeLabel = 119,
  kTextHintDisabled = 120,
  kTextUseTicket = 121,
  kTextQualifierLabel = 122,
  kTextProductName = 2000,
  kTextBadPort = 2074,
  kTextBadAddress = 2075,
  kTextBadTicket = 2085,
};
constexpr int kWarningIcon = 32515;
constexpr int kInformationIcon = 32516;

// Communication profiles (the list's entry index).
constexpr LONG kProfileHttp = 1;
constexpr LONG kProfileUdp = 2;
constexpr LONG kProfileNimbara = 3;

constexpr std::size_t kAddressLimit = 255;
constexpr std::size_t kQualifierLimit = 4;

constexpr int kHostedGroup[] = {IDC_CONNECT_SERVICE_LABEL, IDC_CONNECT_SERVICE, IDC_CONNECT_ACCOUNT_LABEL,
                                IDC_CONNECT_ACCOUNT, IDC_CONNECT_PASSWORD_LABEL, IDC_CONNECT_PASSWORD,
                                IDC_CONNECT_CODE_LABEL, IDC_CONNECT_CODE};
constexpr int kClassicGroup[] = {IDC_CONNECT_USE_PORT, IDC_CONNECT_PORT, IDC_CONNECT_USE_PROXY, IDC_CONNECT_PROXY};

constexpr DWORD kCheck = kStop | BS_AUTOCHECKBOX;
constexpr DWORD kButton = kStop | BS_PUSHBUTTON;
constexpr DWORD kHidden = WS_CHILD | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kHiddenLabel = WS_CHILD | SS_LEFT;

// Template 9. Everything from the separator (y 246) down is cut away when the dialog
// opens; the hosted-service rows move up onto the classic rows' place.
const ResDialogItem kConnectItems[] = {
    {-1, u"Static", nullptr, kChild | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 238, 28},
    {IDC_CONNECT_HOST_LABEL, u"Static", nullptr, kLabel, 0, 7, 34, 224, 8},
    {IDC_CONNECT_HOST, u"Edit", nullptr, kField, 0, 7, 44, 224, 12},
    {IDC_CONNECT_USE_GATEWAY, u"Button", nullptr, kCheck, 0, 7, 62, 224, 10},
    {IDC_CONNECT_GATEWAY, u"Edit", nullptr, kField | WS_DISABLED, 0, 7, 74, 224, 12},
    {IDC_CONNECT_GROUP, u"Button", nullptr, kGroup, 0, 7, 92, 224, 98},
    {IDC_CONNECT_PROFILE_LABEL, u"Static", nullptr, kLabel, 0, 14, 108, 90, 8},
    {IDC_CONNECT_PROFILE, u"ComboBox", nullptr, kStop | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 110, 106, 114, 60},
    {IDC_CONNECT_USE_PORT, u"Button", nullptr, kCheck, 0, 14, 126, 120, 10},
    {IDC_CONNECT_PORT, u"Edit", nullptr, kField | ES_NUMBER, 0, 140, 124, 84, 12},
    {IDC_CONNECT_USE_PROXY, u"Button", nullptr, kCheck | WS_DISABLED, 0, 14, 144, 210, 10},
    {IDC_CONNECT_PROXY, u"Edit", nullptr, kField | WS_DISABLED, 0, 14, 156, 210, 12},
    {IDC_CONNECT_HINT_ICON, u"Static", nullptr, kChild | SS_ICON, 0, 7, 196, 21, 20},
    {IDC_CONNECT_HINT, u"Static", nullptr, kChild | SS_LEFT, 0, 32, 196, 199, 24},
    {IDC_CONNECT_CONNECT, u"Button", nullptr, kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 69, 226, 50, 14},
    {IDC_CONNECT_CANCEL, u"Button", nullptr, kButton, 0, 123, 226, 50, 14},
    {IDC_CONNECT_PROPERTIES, u"Button", nullptr, kButton, 0, 177, 226, 54, 14},
    {IDC_CONNECT_SEPARATOR, u"Static", nullptr, WS_CHILD | SS_ETCHEDHORZ, 0, 0, 246, 238, 1},
    {IDC_CONNECT_SERVICE_LABEL, u"Static", nullptr, kHiddenLabel, 0, 14, 274, 90, 8},
    {IDC_CONNECT_SERVICE, u"Edit", nullptr, kHidden, 0, 110, 272, 114, 12},
    {IDC_CONNECT_ACCOUNT_LABEL, u"Static", nullptr, kHiddenLabel, 0, 14, 292, 90, 8},
    {IDC_CONNECT_ACCOUNT, u"Edit", nullptr, kHidden, 0, 110, 290, 114, 12},
    {IDC_CONNECT_PASSWORD_LABEL, u"Static", nullptr, kHiddenLabel, 0, 14, 310, 90, 8},
    {IDC_CONNECT_PASSWORD, u"Edit", nullptr, kHidden | ES_PASSWORD, 0, 110, 308, 114, 12},
    {IDC_CONNECT_CODE_LABEL, u"Static", nullptr, kHiddenLabel, 0, 14, 328, 90, 8},
    {IDC_CONNECT_CODE, u"Edit", nullptr, kHidden, 0, 110, 326, 114, 12},
    {IDC_CONNECT_USE_TICKET, u"Button", nullptr, WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 14, 346, 210, 10},
    {IDC_CONNECT_TICKET, u"Edit", nullptr, kHidden, 0, 14, 358, 210, 12},
    {IDC_CONNECT_QUALIFIER_LABEL, u"Static", nullptr, kHiddenLabel, 0, 14, 376, 90, 8},
    {IDC_CONNECT_QUALIFIER, u"Edit", nullptr, kHidden, 0, 110, 374, 114, 12},
};

const ResDialog kConnectTemplate{IDD_CONNECT, u"", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 238, 391,
                                 kConnectItems, std::size(kConnectItems)};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsHostCharacter(char16_t c) {
  if (c > 255) return false;
  // Letters and digits of Latin-1, as the wide-character classification has them.
  const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      (c >= 0xC0 && c != 0xD7 && c != 0xF7) || c == 0xAA || c == 0xB5 || c == 0xBA;
  const bool digit = c >= u'0' && c <= u'9';
  return letter || digit || c == u'-' || c == u'@' || c == u'_' || c == u'.';
}

// A secret into its field: no copy of it, nor of the field's old value, is left unwiped.
void TakeSecret(std::u16string* field, std::u16string value) { TakeSecretText(field, &value); }

std::u16string Digits(std::uint32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

const pgr::ui::ResDialog& ConnectDialogTemplate() { return kConnectTemplate; }

bool ParseUnsignedText(std::u16string_view text, std::uint32_t* value) {
  text = Trimmed(text);
  if (text.empty()) return false;
  std::uint64_t number = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - u'0');
    // Too large for the property: refused, never wrapped into range.
    if (number > 0xFFFFFFFFull) return false;
  }
  if (value != nullptr) *value = static_cast<std::uint32_t>(number);
  return true;
}

bool IsProxyText(std::u16string_view text) {
  text = Trimmed(text);
  if (text.empty()) return false;
  std::u16string_view host = text;
  if (const std::size_t colon = text.find(u':'); colon != std::u16string_view::npos) {
    const std::u16string_view port = text.substr(colon + 1);
    std::uint32_t number = 0;
    if (port.empty() || Trimmed(port).size() != port.size() || !ParseUnsignedText(port, &number) || number < 1 ||
        number > 65535) {
      return false;
    }
    host = text.substr(0, colon);
  }
  for (const char16_t c : host) {
    if (!IsHostCharacter(c)) return false;
  }
  if (host.find(u'.') == std::u16string_view::npos) return host.size() < 64;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find(u'.', start);
    const std::size_t length = (dot == std::u16string_view::npos ? host.size() : dot) - start;
    if (length == 0 || length > 63) return false;
    if (dot == std::u16string_view::npos) return true;
    start = dot + 1;
  }
}

ConnectDialog::ConnectDialog(BuiltInUiControl* control, SubscriberSet* relaySet)
    : LanguageWindowBase(IDD_CONNECT, relaySet), control_(control) {}

ConnectDialog::~ConnectDialog() { WipeSecrets(); }

void ConnectDialog::WipeSecrets() {
  WipeText(&password_);
  WipeText(&code_);
  WipeText(&ticket_);
  if (m_hWnd == nullptr || !::IsWindow(m_hWnd)) return;
  for (const int id : {IDC_CONNECT_PASSWORD, IDC_CONNECT_CODE, IDC_CONNECT_TICKET}) SetDlgItemTextW(m_hWnd, id, u"");
}

bool ConnectDialog::Checked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

void ConnectDialog::Enable(int id, bool enable) const { ::EnableWindow(::GetDlgItem(m_hWnd, id), enable ? TRUE : FALSE); }

void ConnectDialog::BuildLayout() {
  CControlRecordSet& layout = Layout();
  CSimpleControl::ClearLayout(layout);
  layout.SetRoot(std::make_unique<CSimpleControl>(static_cast<int>(IDD_CONNECT), kTextCaption));
  for (const auto& [id, text] : {std::pair{IDC_CONNECT_USE_GATEWAY, kTextUseGateway},
                                 {IDC_CONNECT_USE_PORT, kTextUsePort},
                                 {IDC_CONNECT_USE_PROXY, kTextUseProxy},
                                 {IDC_CONNECT_USE_TICKET, kTextUseTicket},
                                 {IDC_CONNECT_CONNECT, kTextConnect},
                                 {IDC_CONNECT_CANCEL, kTextCancel},
                                 {IDC_CONNECT_PROPERTIES, kTextProperties}}) {
    CSimpleControl::AddControl(layout, kRecordSimple, id, {text});
  }
  for (const auto& [id, text] : {std::pair{IDC_CONNECT_HOST_LABEL, kTextHostLabel},
                                 {IDC_CONNECT_GROUP, kTextCommunication},
                                 {IDC_CONNECT_PROFILE_LABEL, kTextProfileLabel},
                                 {IDC_CONNECT_SERVICE_LABEL, kTextServiceLabel},
                                 {IDC_CONNECT_ACCOUNT_LABEL, kTextAccountLabel},
                                 {IDC_CONNECT_PASSWORD_LABEL, kTextPasswordLabel},
                                 {IDC_CONNECT_CODE_LABEL, kTextCodeLabel},
                                 {IDC_CONNECT_QUALIFIER_LABEL, kTextQualifierLabel}}) {
    CSimpleControl::AddControl(layout, kRecordStatic, id, {text});
  }
  CSimpleControl::AddControl(layout, kRecordCombo, IDC_CONNECT_PROFILE, {kTextTcp, kTextHttp, kTextUdp, kTextNimbara});
}

void ConnectDialog::CutAndMoveGroups() {
  RECT self{}, separator{};
  GetWindowRect(m_hWnd, &self);
  GetWindowRect(::GetDlgItem(m_hWnd, IDC_CONNECT_SEPARATOR), &separator);
  SetWindowPos(m_hWnd, nullptr, 0, 0, self.right - self.left, separator.top - self.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT port{}, service{};
  GetWindowRect(::GetDlgItem(m_hWnd, IDC_CONNECT_USE_PORT), &port);
  GetWindowRect(::GetDlgItem(m_hWnd, IDC_CONNECT_SERVICE_LABEL), &service);
  const int shift = port.top - service.top;
  for (const int id : kHostedGroup) {
    const HWND item = ::GetDlgItem(m_hWnd, id);
    RECT place{};
    GetWindowRect(item, &place);
    POINT corner{place.left, place.top + shift};
    ScreenToClient(m_hWnd, &corner);
    SetWindowPos(item, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void ConnectDialog::ReadProperties() {
  if (control_ == nullptr) return;
  using C = BuiltInUiControl::ConnectionText;
  using N = BuiltInUiControl::NimbaraText;
  host_ = control_->GetConnectionText(C::HostAddress);
  proxy_ = control_->GetConnectionText(C::HttpProxyAddress);
  gateway_ = control_->GetConnectionText(C::GatewayAddress);
  service_ = control_->GetNimbaraText(N::Address);
  account_ = control_->GetNimbaraText(N::Account);
  TakeSecret(&password_, control_->GetNimbaraText(N::Password));
  TakeSecret(&code_, control_->GetNimbaraText(N::TwoFactor));
  TakeSecret(&ticket_, control_->GetConnectionText(C::ProvidedTicket));
  qualifier_ = control_->GetConnectionText(C::NameQualifier);
  port_ = static_cast<std::uint32_t>(control_->GetConnectionNumber(BuiltInUiControl::ConnectionNumber::PortNumber));
  profile_ = control_->GetConnectionNumber(BuiltInUiControl::ConnectionNumber::CommProfile);
}

void ConnectDialog::ShowGroups() {
  const bool hosted = profile_ == kProfileNimbara;
  for (const int id : kHostedGroup) ::ShowWindow(::GetDlgItem(m_hWnd, id), hosted ? SW_SHOW : SW_HIDE);
  for (const int id : kClassicGroup) ::ShowWindow(::GetDlgItem(m_hWnd, id), hosted ? SW_HIDE : SW_SHOW);
}

void ConnectDialog::EnableForTicket() {
  if (profile_ == kProfileNimbara) {
    Enable(IDC_CONNECT_HOST, !useTicket_);
    Enable(IDC_CONNECT_QUALIFIER, !useTicket_);
    Enable(IDC_CONNECT_TICKET, useTicket_);
  } else {
    Enable(IDC_CONNECT_HOST, true);
  }
}

bool ConnectDialog::ShowDefaultPort() {
  return SetDlgItemTextW(m_hWnd, IDC_CONNECT_PORT, profile_ == kProfileHttp ? u"80" : u"1970") != FALSE;
}

void ConnectDialog::FillFields() {
  useProxy_ = !proxy_.empty();
  useGateway_ = !gateway_.empty() && profile_ != kProfileUdp && profile_ != kProfileNimbara;
  usePort_ = port_ != 0;
  if (!usePort_) Enable(IDC_CONNECT_PORT, false);
  useTicket_ = !ticket_.empty();
  CheckDlgButton(m_hWnd, IDC_CONNECT_USE_PORT, usePort_ ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_hWnd, IDC_CONNECT_USE_PROXY, useProxy_ ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_hWnd, IDC_CONNECT_USE_GATEWAY, useGateway_ ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_hWnd, IDC_CONNECT_USE_TICKET, useTicket_ ? BST_CHECKED : BST_UNCHECKED);

  const struct {
    int id;
    const std::u16string* text;
    bool fill;
  } fields[] = {
      {IDC_CONNECT_HOST, &host_, true},        {IDC_CONNECT_SERVICE, &service_, true},
      {IDC_CONNECT_ACCOUNT, &account_, true},  {IDC_CONNECT_PASSWORD, &password_, true},
      {IDC_CONNECT_CODE, &code_, true},        {IDC_CONNECT_TICKET, &ticket_, true},
      {IDC_CONNECT_QUALIFIER, &qualifier_, true}, {IDC_CONNECT_PROXY, &proxy_, useProxy_},
      {IDC_CONNECT_GATEWAY, &gateway_, useGateway_},
  };
  bool filled = true;
  for (const auto& field : fields) {
    if (!field.fill) continue;
    if (!SetDlgItemTextW(m_hWnd, field.id, field.text->c_str())) {
      ::MessageBeep(0xFFFFFFFFu);
      ::SetFocus(::GetDlgItem(m_hWnd, field.id));
      filled = false;
      break;
    }
  }
  if (filled && usePort_ && !SetDlgItemTextW(m_hWnd, IDC_CONNECT_PORT, Digits(port_).c_str())) {
    ::MessageBeep(0xFFFFFFFFu);
    ::SetFocus(::GetDlgItem(m_hWnd, IDC_CONNECT_PORT));
    SetPending(IDC_CONNECT_PORT, kTextBadPort);
  }
  // The secrets stay in their boxes only.
  WipeText(&password_);
  WipeText(&code_);
  WipeText(&ticket_);

  SendDlgItemMessageW(m_hWnd, IDC_CONNECT_PROFILE, CB_SETCURSEL, static_cast<WPARAM>(profile_), 0);
  if (profile_ == kProfileHttp) {
    Enable(IDC_CONNECT_USE_PROXY, true);
    if (useProxy_) Enable(IDC_CONNECT_PROXY, true);
  }
  if (port_ == 0) ShowDefaultPort();
  if (profile_ == kProfileUdp || profile_ == kProfileNimbara) {
    Enable(IDC_CONNECT_GATEWAY, false);
    Enable(IDC_CONNECT_USE_GATEWAY, false);
  }
  EnableForTicket();
  if (useGateway_) Enable(IDC_CONNECT_GATEWAY, true);
  for (const int id : {IDC_CONNECT_HOST, IDC_CONNECT_GATEWAY, IDC_CONNECT_PROXY, IDC_CONNECT_TICKET}) {
    SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, kAddressLimit, 0);
  }
  SendDlgItemMessageW(m_hWnd, IDC_CONNECT_QUALIFIER, EM_LIMITTEXT, kQualifierLimit, 0);
}

LRESULT ConnectDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  BuildLayout();
  CutAndMoveGroups();
  InitBase();
  ReadProperties();
  ShowGroups();
  FillFields();
  return FALSE;
}

LRESULT ConnectDialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  WipeSecrets();
  handled = FALSE;
  return 0;
}

void ConnectDialog::OnLanguageChanged(StringTable& table) {
  if (m_hWnd == nullptr) return;
  keyNames_.Build(table);
  UpdateHint(false);
  LanguageWindowBase::OnLanguageChanged(table);
}

void ConnectDialog::UpdateHint(bool repaint) {
  if (m_hWnd == nullptr) return;
  ShortcutTable* shortcuts = control_ != nullptr ? control_->Shortcuts() : nullptr;
  ShortcutRecord entry;
  if (shortcuts != nullptr) shortcuts->Get(1, &entry);
  const bool disabled = shortcuts == nullptr || entry.key == -1;
  std::u16string text;
  if (disabled) {
    StringTable::Instance().Load(kTextHintDisabled, &text);
  } else {
    StringTable::Format(StringTable::Instance(), &text, kTextHint, {ShortcutText(*shortcuts, keyNames_)});
  }
  Layout().Put(std::make_unique<CIconControl>(IDC_CONNECT_HINT_ICON, disabled ? kWarningIcon : kInformationIcon));
  StringTableTextSource source(StringTable::Instance());
  if (const HWND icon = ::GetDlgItem(m_hWnd, IDC_CONNECT_HINT_ICON)) {
    Layout().Find(IDC_CONNECT_HINT_ICON)->Apply(source, icon);
    InvalidateRect(icon, nullptr, TRUE);
  }
  SetDlgItemTextW(m_hWnd, IDC_CONNECT_HINT, text.c_str());
  if (repaint) InvalidateRect(m_hWnd, nullptr, TRUE);
}

void ConnectDialog::OnSessionChanged(LONG, LONG newState) {
  if (newState != 0) CloseWith(IDCANCEL);
}

LRESULT ConnectDialog::OnUseGateway(WORD, WORD, HWND, BOOL&) {
  Enable(IDC_CONNECT_GATEWAY, Checked(IDC_CONNECT_USE_GATEWAY));
  return 0;
}

LRESULT ConnectDialog::OnUseProxy(WORD, WORD, HWND, BOOL&) {
  Enable(IDC_CONNECT_PROXY, Checked(IDC_CONNECT_USE_PROXY));
  return 0;
}

LRESULT ConnectDialog::OnUseTicket(WORD, WORD, HWND, BOOL&) {
  const bool checked = Checked(IDC_CONNECT_USE_TICKET);
  if (checked) {
    Enable(IDC_CONNECT_TICKET, true);
  } else {
    Enable(IDC_CONNECT_HOST, true);
    Enable(IDC_CONNECT_QUALIFIER, true);
  }
  return 0;
}

LRESULT ConnectDialog::OnUsePort(WORD, WORD, HWND, BOOL&) {
  const bool checked = Checked(IDC_CONNECT_USE_PORT);
  Enable(IDC_CONNECT_PORT, checked);
  const HWND edit = ::GetDlgItem(m_hWnd, IDC_CONNECT_PORT);
  if (checked) {
    if (rememberedPort_ != 0 && !SetDlgItemTextW(m_hWnd, IDC_CONNECT_PORT, Digits(rememberedPort_).c_str())) {
      ::MessageBeep(0xFFFFFFFFu);
      ::SetFocus(edit);
    }
    return 0;
  }
  std::uint32_t typed = 0;
  if (ParseUnsignedText(ItemText(IDC_CONNECT_PORT), &typed)) {
    rememberedPort_ = typed;
  } else {
    ::MessageBeep(0xFFFFFFFFu);
    ::SetFocus(edit);
  }
  ShowDefaultPort();
  return 0;
}

LRESULT ConnectDialog::OnProfile(WORD, WORD, HWND, BOOL&) {
  const LRESULT selected = SendDlgItemMessageW(m_hWnd, IDC_CONNECT_PROFILE, CB_GETCURSEL, 0, 0);
  if (selected < 0 || selected == profile_) return 0;
  profile_ = static_cast<LONG>(selected);
  rememberedPort_ = 0;
  ShowGroups();
  if (profile_ == kProfileUdp || profile_ == kProfileNimbara) {
    CheckDlgButton(m_hWnd, IDC_CONNECT_USE_GATEWAY, BST_UNCHECKED);
    Enable(IDC_CONNECT_GATEWAY, false);
    Enable(IDC_CONNECT_USE_GATEWAY, false);
  } else {
    Enable(IDC_CONNECT_USE_GATEWAY, true);
  }
  if (profile_ == kProfileHttp) {
    Enable(IDC_CONNECT_USE_PROXY, true);
  } else {
    CheckDlgButton(m_hWnd, IDC_CONNECT_USE_PROXY, BST_UNCHECKED);
    Enable(IDC_CONNECT_PROXY, false);
    Enable(IDC_CONNECT_USE_PROXY, false);
  }
  ShowDefaultPort();
  EnableForTicket();
  return 0;
}

bool ConnectDialog::ExchangeData() {
  useGateway_ = Checked(IDC_CONNECT_USE_GATEWAY);
  useProxy_ = Checked(IDC_CONNECT_USE_PROXY);
  usePort_ = Checked(IDC_CONNECT_USE_PORT);
  useTicket_ = Checked(IDC_CONNECT_USE_TICKET);
  host_ = ItemText(IDC_CONNECT_HOST);
  service_ = ItemText(IDC_CONNECT_SERVICE);
  account_ = ItemText(IDC_CONNECT_ACCOUNT);
  TakeSecret(&password_, ItemText(IDC_CONNECT_PASSWORD));
  TakeSecret(&code_, ItemText(IDC_CONNECT_CODE));
  TakeSecret(&ticket_, ItemText(IDC_CONNECT_TICKET));
  qualifier_ = ItemText(IDC_CONNECT_QUALIFIER);
  const bool byTicket = useTicket_ && profile_ == kProfileNimbara;
  if (!byTicket && Trimmed(host_).empty()) {
    SetPending(IDC_CONNECT_HOST, kTextBadAddress);
    return false;
  }
  if (useProxy_) {
    proxy_ = ItemText(IDC_CONNECT_PROXY);
    if (!IsProxyText(proxy_)) {
      SetPending(IDC_CONNECT_PROXY, kTextBadAddress);
      return false;
    }
  }
  if (useGateway_) {
    gateway_ = ItemText(IDC_CONNECT_GATEWAY);
    if (Trimmed(gateway_).empty()) {
      SetPending(IDC_CONNECT_GATEWAY, kTextBadAddress);
      return false;
    }
  }
  if (byTicket && ticket_.empty()) {
    SetPending(IDC_CONNECT_TICKET, kTextBadTicket);
    return false;
  }
  if (usePort_) {
    std::uint32_t port = 0;
    if (!ParseUnsignedText(ItemText(IDC_CONNECT_PORT), &port) || port < 1 || port > 65535) {
      ::MessageBeep(0xFFFFFFFFu);
      ::SetFocus(::GetDlgItem(m_hWnd, IDC_CONNECT_PORT));
      SetPending(IDC_CONNECT_PORT, kTextBadPort);
      return false;
    }
    port_ = port;
  }
  return true;
}

void ConnectDialog::WriteProperties() {
  if (control_ == nullptr) return;
  using C = BuiltInUiControl::ConnectionText;
  using N = BuiltInUiControl::NimbaraText;
  using Number = BuiltInUiControl::ConnectionNumber;
  control_->PutConnectionText(C::HostAddress, host_);
  control_->PutConnectionText(C::GatewayAddress, useGateway_ ? std::u16string_view(gateway_) : std::u16string_view());
  control_->PutConnectionText(C::HttpProxyAddress, useProxy_ ? std::u16string_view(proxy_) : std::u16string_view());
  control_->PutConnectionNumber(Number::PortNumber, usePort_ ? static_cast<LONG>(port_) : 0);
  control_->PutNimbaraText(N::Address, service_);
  control_->PutNimbaraText(N::Account, account_);
  control_->PutNimbaraText(N::Password, password_);
  control_->PutNimbaraText(N::TwoFactor, code_);
  control_->PutConnectionText(C::ProvidedTicket, useTicket_ ? std::u16string_view(ticket_) : std::u16string_view());
  control_->PutConnectionText(C::NameQualifier, qualifier_);
  control_->PutConnectionNumber(Number::CommProfile, profile_);
}

LRESULT ConnectDialog::OnConnect(WORD, WORD, HWND, BOOL&) {
  const bool valid = ExchangeData();
  if (!valid) {
    const int control = pendingControl_;
    if (pendingText_ != 0 && Owner() != nullptr) Owner()->ShowMessage(pendingText_, m_hWnd, nullptr, false);
    if (control != 0) ::SetFocus(::GetDlgItem(m_hWnd, control));
    SetPending(0, 0);
    WipeText(&password_);
    WipeText(&code_);
    WipeText(&ticket_);
    return 0;
  }
  WriteProperties();
  WipeSecrets();
  CloseWith(IDOK);
  return 0;
}

LRESULT ConnectDialog::OnCancel(WORD, WORD, HWND, BOOL&) {
  WipeSecrets();
  CloseWith(IDCANCEL);
  return 0;
}

LRESULT ConnectDialog::OnProperties(WORD, WORD, HWND, BOOL&) {
  RunPropertiesSheet(Owner(), ::GetActiveWindow(), control_ != nullptr ? control_->SecondRelaySet() : nullptr);
  // The sheet may have changed the status shortcut.
  UpdateHint(true);
  return 0;
}

INT_PTR RunConnectDialog(SubscriberU_Dlg& ui, BuiltInUiControl& control, HWND parent) {
  ConnectDialog dialog(&control, control.SecondRelaySet());
  dialog.SetOwner(&ui);
  const INT_PTR result = dialog.RunModal(parent);
  if (result == -1) return result;
  return result == IDOK ? 1 : 2;
}

}  // namespace QRavix::UI
