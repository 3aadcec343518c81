/*
 * Answers the control's UI events with built-in windows and message boxes. Handlers that show
 * something first look at the event's Handled mark and stay out of the way when it is set. Login
 * events pass to dialogs, while the hosted-service login runs a loop that sends, reads the result
 * and asks again until the login is sent, refused or cancelled. Errors are raised at the control's
 * event root as OnErrorMsg, and the OnErrorMsg here shows the box. Session, chat and guest events
 * only update state kept in the object.
 */
#include "products/control/ui/builtin_ui.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/gdi/gdi.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/tick.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/focus.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "products/control/ui/chat_window.h"
#include "products/control/ui/connect_dialog.h"
#include "products/control/ui/connecting_window.h"
#include "products/control/ui/login_dialogs.h"
#include "products/control/ui/pin_dialog.h"
#include "products/control/ui/properties_sheet.h"
#include "products/control/ui/status_window.h"
#include "products/control/ui/string_table.h"

namespace QRavix::UI {
namespace {

// UI texts of the built-in interface.
enum : UINT {
  kTextCannotStartConnection = 114,
  kTextNacForeignService = 1261,
  kTextProductName = 2000,
  kTextNacUnknownResult = 2106,
};

// Templates of windows the interface runs.
enum : UINT {
  kIdleBitmap = 252,
};

// Session states the interface compares.
constexpr LONG kSessionStarted = 2;
constexpr LONG kNoSession = 0;
constexpr LONG kSessionTypeRemoteControl = 1;

// Hosted-service results.
enum : LONG {
  kNacSent = 0,
  kNacParameters = 17,
  kNacCredential = 18,
  kNacTimeout = 19,
  kNacUnavailable = 20,
  kNacProxyAuthentication = 21,
  kNacProxyUse = 22,
  kNacUserNotFound = 23,
  kNacHostNotFound = 24,
  kNacCancelledByUser = 25,
  kNac2faRequired = 28,
  kNacAccessDenied = 29,
  kNacTlsRequired = 31,
  kNacUserLockedOut = 32,
  kNacUserDisabled = 33,
  kNacHostDisabled = 34,
  kNacNewVersionRequired = 35,
  kNacPasswordExpired = 39,
  kNacPasswordChangeRequired = 40,
  kNac2faProtectionRequired = 41,
};

// The message each final hosted-service refusal shows.
UINT NacRefusalText(LONG result) {
  // Maps only results that end the login. Those that RunNacLogin answers by asking again (18, 28,
  // 39, 40 and 41) are left out.
  switch (result) {
    case kNacParameters: return 1262;
    case kNacTimeout: return 1264;
    case kNacUnavailable: return 1265;
    case kNacProxyAuthentication: return 1266;
    case kNacProxyUse: return 1267;
    case kNacUserNotFound: return 1268;
    case kNacHostNotFound: return 1269;
    case kNacCancelledByUser: return 1270;
    case kNacAccessDenied: return 1274;
    case kNacTlsRequired: return 1275;
    case kNacUserLockedOut: return 1276;
    case kNacUserDisabled: return 1277;
    case kNacHostDisabled: return 2105;
    case kNacNewVersionRequired: return 1279;
    // 0 means there is no text for this result; RunNacLogin then shows the number itself.
    default: return 0;
  }
}

// An event without a parameter record counts as not handled, so the built-in answer is given.
bool Handled(const EventParamRecord* param) { return param != nullptr && param->Handled != 0; }

// Folds only A to Z, so comparisons do not depend on the locale; other letters must match exactly.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

// The address without its scheme, and whether the scheme was plain HTTP.
std::u16string_view WithoutScheme(std::u16string_view address, bool* plainHttp) {
  *plainHttp = false;
  // The two prefixes differ at their fifth letter, so the order of the tests does not matter. The
  // numbers cut off are the prefix lengths, 8 and 7.
  if (StartsWithNoCase(address, u"https://")) return address.substr(8);
  if (StartsWithNoCase(address, u"http://")) {
    *plainHttp = true;
    return address.substr(7);
  }
  // An address without one of these schemes is returned whole and not marked as plain HTTP, so it
  // ranks with HTTPS in NimbaraAddressMatches.
  return address;
}

std::u16string FromUtf8(const std::string& text) { return pgr::sys::Utf8ToUtf16String(text); }

std::u16string Digits(LONG value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

bool NimbaraAddressMatches(std::u16string_view hostNamed, std::u16string_view configured) {
  bool namedPlain = false, configuredPlain = false;
  const std::u16string_view a = WithoutScheme(hostNamed, &namedPlain);
  const std::u16string_view b = WithoutScheme(configured, &configuredPlain);
  if (namedPlain && !configuredPlain) return false;
  return EqualNoCase(a, b);
}

SubscriberU_Dlg::SubscriberU_Dlg(BuiltInUiControl* control) : control_(control) {}

// The windows were given a reference or pointer to this object, so they have to go before it does.
SubscriberU_Dlg::~SubscriberU_Dlg() {
  CloseInfoWindow();
  CloseChatWindows();
}

// Reads the list anew on each turn instead of iterating, because a closing window changes it. The
// loop ends only if CloseWithoutControl leads to ChatWindowGone for that window.
void SubscriberU_Dlg::CloseChatWindows() {
  while (!chatWindows_.empty()) chatWindows_.back()->CloseWithoutControl();
}

// The list does not own the windows; each entry must be taken out by ChatWindowGone before its
// window is freed.
void SubscriberU_Dlg::ChatWindowOpened(ChatWindow* window) {
  if (window != nullptr) chatWindows_.push_back(window);
}

void SubscriberU_Dlg::ChatWindowGone(ChatWindow* window) { std::erase(chatWindows_, window); }

// ---- logins ---------------------------------------------------------------------------------

namespace {
// No data record means no second factor, so the login shows its form without a code field.
bool TwoFactor(const LoginDataRecord* data) {
  return data != nullptr && (data->flags & LoginDataRecord::kTwoFactorEnabled) != 0;
}
}  // namespace

void SubscriberU_Dlg::OnLoginPassword(LONG reason, EventParamRecord* param, const LoginDataRecord* data) {
  if (Handled(param) || control_ == nullptr) return;
  ShowLoginDialog(*this, *control_, TwoFactor(data) ? LoginKind::PasswordCode : LoginKind::Password, reason, 0, data);
}

void SubscriberU_Dlg::OnLoginPelgar(LONG reason, VARIANT_BOOL securityServer, EventParamRecord* param,
                                    const LoginDataRecord* data) {
  // A VARIANT_BOOL true is -1; it is brought to 1 before it goes into the same argument that
  // OnLoginRsa uses for its shadow value.
  if (Handled(param) || control_ == nullptr) return;
  ShowLoginDialog(*this, *control_, TwoFactor(data) ? LoginKind::GuestIdCode : LoginKind::GuestId, reason,
                  securityServer != 0 ? 1 : 0, data);
}

void SubscriberU_Dlg::OnLoginWindows(LONG reason, EventParamRecord* param, const LoginDataRecord* data) {
  if (Handled(param) || control_ == nullptr) return;
  ShowLoginDialog(*this, *control_, TwoFactor(data) ? LoginKind::WindowsCode : LoginKind::Windows, reason, 0, data);
}

void SubscriberU_Dlg::OnLoginLdap(LONG reason, EventParamRecord* param) {
  if (Handled(param) || control_ == nullptr) return;
  // This event brings no data record, so there is no code variant to choose.
  ShowLoginDialog(*this, *control_, LoginKind::Directory, reason, 0, nullptr);
}

void SubscriberU_Dlg::OnLoginRsa(LONG reason, LONG shadow, EventParamRecord* param) {
  if (Handled(param) || control_ == nullptr) return;
  ShowLoginDialog(*this, *control_, LoginKind::SecurId, reason, shadow, nullptr);
}

void SubscriberU_Dlg::OnEnterRsaPincode(LONG reason, LONG mode, const WCHAR* suggestedPin, LONG minLength,
                                        LONG maxLength, VARIANT_BOOL allowNonNumeric, EventParamRecord* param) {
  if (Handled(param) || control_ == nullptr) return;
  PinRule rule;
  rule.mode = mode;
  // Assigning a null pointer to the string would be undefined, so a missing suggestion leaves it
  // empty.
  if (suggestedPin != nullptr) rule.suggested = suggestedPin;
  rule.minLength = minLength;
  rule.maxLength = maxLength;
  rule.nonNumericAllowed = allowNonNumeric != 0;
  RunPinExchange(*this, *control_, reason, rule);
  // The suggested PIN is a secret; this copy is wiped once the exchange has returned.
  WipeText(&rule.suggested);
}

// Decides whether the service the Host named may receive the account, then starts the login. A
// non-zero reason means that an earlier attempt failed: it is reported and the login cancelled,
// with nothing sent.
void SubscriberU_Dlg::OnLoginNimbaraAccessControl(LONG reason, EventParamRecord* param, const NacDataRecord* data) {
  if (Handled(param) || control_ == nullptr) return;
  if (reason != 0) {
    control_->ReportLoginReason(reason);
    control_->CancelLogin();
    return;
  }
  const std::u16string url = data != nullptr ? FromUtf8(data->directDomainUrl) : std::u16string();
  const std::u16string domain = data != nullptr ? FromUtf8(data->directDomainName) : std::u16string();
  using T = BuiltInUiControl::NimbaraText;
  // Both are read before the new values are stored below, since the comparison that decides about
  // the old credentials needs them.
  const std::u16string previousAddress = control_->GetNimbaraText(T::Address);
  const std::u16string previousDomain = control_->GetNimbaraText(T::Domain);
  // A service the user has not configured never gets the account: only the built-in one
  // and the configured one are trusted, and an HTTPS address never turns into HTTP.
  if (!NimbaraAddressMatches(url, control_->DefaultNimbaraAddress()) &&
      !NimbaraAddressMatches(url, previousAddress)) {
    ReportErrorText(kTextNacForeignService, url);
    control_->CancelLogin();
    return;
  }
  control_->PutNimbaraText(T::Domain, domain);
  control_->PutNimbaraText(T::Address, url);
  // A change of domain alone is enough: the same address with "lab" instead of "sales" clears all
  // four texts. If no earlier address or domain was stored there is nothing to compare with, and
  // texts already entered stay.
  if (!previousAddress.empty() && !previousDomain.empty() &&
      (!NimbaraAddressMatches(url, previousAddress) || !EqualNoCase(domain, previousDomain))) {
    // Another service or domain: the credentials of the previous one do not go there.
    for (const T which : {T::Account, T::Password, T::TwoFactor, T::SessionId}) control_->PutNimbaraText(which, u"");
  }
  // Read after the possible clearing, so the account of another service is not offered as the user
  // name.
  userName_ = control_->GetNimbaraText(T::Account);
  RunNacLogin();
}

// The first turn sends what the control already holds, without a dialog; later turns ask the user,
// and the mode never returns to Send. A typical run: Send gives 18, the credentials form gives 28,
// the code form gives 0, and the login is done.
void SubscriberU_Dlg::RunNacLogin() {
  enum class Mode { Send, Credentials, Code };
  Mode mode = Mode::Send;
  for (;;) {
    LONG result = 0;
    if (mode == Mode::Send) {
      result = control_->ProvideNacTicketAndSendLogin();
    } else {
      // The access-control login (259) or its form with the code field (260); on OK it
      // puts what was typed into the control and sends it.
      const INT_PTR shown = RunAccessControlDialog(*this, *control_, mode == Mode::Code, &result);
      // The user closed the form or it could not be shown. The login is cancelled without a
      // message, and the result is not looked at.
      if (shown != 1) {
        control_->CancelLogin();
        return;
      }
    }
    // Within this switch, continue starts the next turn of the outer loop, while break only leaves
    // the switch and falls to the final refusal below.
    switch (result) {
      case kNacSent:
        return;
      case kNacCredential:
        mode = Mode::Credentials;
        continue;
      case kNac2faRequired:
        mode = Mode::Code;
        continue;
      case kNacPasswordExpired:
        // The error is raised before the form opens again, so the user learns why the credentials
        // are asked for.
        ReportError(1287);
        mode = Mode::Credentials;
        continue;
      case kNacPasswordChangeRequired:
        ReportError(1288);
        mode = Mode::Credentials;
        continue;
      case kNac2faProtectionRequired:
        ReportError(1289);
        mode = Mode::Credentials;
        continue;
      default:
        break;
    }
    // Cancelled before the error is raised, so the login is not kept waiting while a message box
    // is open.
    control_->CancelLogin();
    if (const UINT text = NacRefusalText(result); text != 0) {
      ReportError(text);
    } else {
      // A result without a text of its own is shown by number, for example QGA_ERR(50).
      ReportErrorText(kTextNacUnknownResult, u"QGA_ERR(" + Digits(result) + u")");
    }
    return;
  }
}

// ---- state ----------------------------------------------------------------------------------

void SubscriberU_Dlg::OnHostScreenSizeInfo(LONG width, LONG height) {
  hostWidth_ = width;
  hostHeight_ = height;
}

// Only the flag goes down here; the window object stays in infoWindow_ until it is replaced or
// CloseInfoWindow resets it.
void SubscriberU_Dlg::OnSessionStarted(LONG) { infoWindowUp_ = false; }

void SubscriberU_Dlg::OnSessionChanged(LONG, LONG newState) {
  sessionState_ = newState;
  // The start time is taken at this state alone. Later states leave sessionStarted_ set, and only
  // the return to no session clears it.
  if (newState == kSessionStarted) {
    sessionStarted_ = true;
    sessionStartTick_ = GetTickCount();
  }
  // Everything that describes the ended session goes back to its start value, so the next one does
  // not inherit it; -1 stands for a screen size not yet known.
  if (newState == kNoSession) {
    sessionStarted_ = false;
    hostWidth_ = -1;
    hostHeight_ = -1;
    multiSessionsSuspended_ = false;
    inputAssigned_ = false;
    numberOfGuests_ = 0;
    infoWindowUp_ = false;
  }
  // The lock-state agreement hears the change itself (control_keyboard).
}

// False means no session is running, and the output is then left untouched; the pointer may be
// null. Wrap example: a start at 0xFFFFFF00 and a present tick of 0x100 give 0x200, or 512 ms.
// This holds for sessions shorter than the tick's full round of about 49.7 days.
bool SubscriberU_Dlg::SessionElapsed(DWORD* milliseconds) const {
  if (!sessionStarted_) return false;
  // The tick wraps: the unsigned difference is the elapsed time all the same.
  if (milliseconds != nullptr) *milliseconds = GetTickCount() - sessionStartTick_;
  return true;
}

void SubscriberU_Dlg::OnChatChanged(LONG, LONG newState) { chatState_ = newState; }

void SubscriberU_Dlg::OnHostMultiGuestInfo(LONG event, LONG guests, LONG) {
  constexpr LONG kInputAssigned = 1, kInputRevoked = 2, kInputDenied = 4, kConnectionsChanged = 8,
                 kSuspended = 16, kAllowed = 32, kDenied = 64;
  // The event is a set of bits, and several may come at once: 9 (8 + 1) updates the guest count
  // and assigns input. The count is taken only with its own bit; otherwise the argument is
  // ignored.
  if (event & kConnectionsChanged) numberOfGuests_ = guests;
  // Within each pair the first test wins: assigned over revoked or denied, and below, suspended
  // over allowed or denied. With none of the bits set the flag keeps its value.
  if (event & kInputAssigned) {
    inputAssigned_ = true;
  } else if (event & (kInputRevoked | kInputDenied)) {
    inputAssigned_ = false;
  }
  if (event & kSuspended) {
    multiSessionsSuspended_ = true;
  } else if (event & (kAllowed | kDenied)) {
    multiSessionsSuspended_ = false;
  }
}

// The Host's lock flags reach the lock-state agreement itself (control_keyboard).
void SubscriberU_Dlg::OnHostKeyboardFlags(LONG) {}

// ---- messages -------------------------------------------------------------------------------

void SubscriberU_Dlg::OnErrorMsg(LONG, const WCHAR* text, EventParamRecord* param) {
  if (Handled(param)) return;
  // The number is not used: the text came formatted, and is shown as it came.
  std::u16string caption;
  StringTable::Instance().Load(kTextProductName, &caption);
  MessageBoxW(MessageOwner(nullptr), text != nullptr ? text : u"", caption.c_str(), MB_OK | MB_ICONERROR);
}

// Without an owner given, the control's window is used, so the box is modal to it; the result may
// still be null, which makes a box without an owner.
HWND SubscriberU_Dlg::MessageOwner(HWND owner) const {
  if (owner != nullptr) return owner;
  return control_ != nullptr ? control_->ControlWindow() : nullptr;
}

// Returns the button pressed. A non-empty text replaces the one from the table, but textId is
// still announced for the box.
int SubscriberU_Dlg::ShowMessage(UINT textId, HWND owner, const WCHAR* text, bool ask) {
  std::u16string caption;
  StringTable::Instance().Load(kTextProductName, &caption);
  std::u16string body;
  if (text != nullptr && text[0] != 0) {
    body = text;
  } else {
    StringTable::Instance().Load(textId, &body);
  }
  // Applies to the next message box, so no other box may come between this call and MessageBoxW.
  pgr::ui::SetNextMessageBoxTextId(textId);
  return MessageBoxW(MessageOwner(owner), body.c_str(), caption.c_str(),
                     ask ? (MB_OKCANCEL | MB_ICONWARNING) : (MB_OK | MB_ICONERROR));
}

void SubscriberU_Dlg::ReportError(UINT id) {
  std::u16string text;
  const bool found = StringTable::Instance().Load(id, &text);
  RaiseError(id, found, std::move(text));
}

void SubscriberU_Dlg::ReportErrorText(UINT id, std::u16string_view argument) {
  ReportErrorText(id, std::vector<std::u16string>{std::u16string(argument)});
}

// Formats the table text with the arguments in their order; if that fails, RaiseError puts its own
// text in place.
void SubscriberU_Dlg::ReportErrorText(UINT id, const std::vector<std::u16string>& arguments) {
  std::u16string text;
  const bool found = StringTable::Format(StringTable::Instance(), &text, id, arguments);
  RaiseError(id, found, std::move(text));
}

// Passes two arguments, the error number in digits and then the system's text for it, so the table
// text must expect them in that order.
void SubscriberU_Dlg::ReportSystemError(UINT id, DWORD error) {
  const char* system = ::WinErrorText(error);
  const std::string digits = std::to_string(error);
  ReportErrorText(id, {std::u16string(digits.begin(), digits.end()),
                       system != nullptr ? pgr::sys::Utf8ToUtf16String(system) : std::u16string(u"Unknown error")});
}

// An id without a text still reaches the user, for example as "Unknown error 1287". The event goes
// to the root instead of straight to a message box, so other subscribers can hear it too. Without
// a control there is no root and the error is dropped.
void SubscriberU_Dlg::RaiseError(UINT id, bool found, std::u16string text) {
  if (!found) text = u"Unknown error " + Digits(static_cast<LONG>(id));
  EventParamRecord param;
  Subscriber* root = control_ != nullptr ? control_->EventRoot() : nullptr;
  if (root != nullptr) root->OnErrorMsg(static_cast<LONG>(id), text.c_str(), &param);
}

// Gives a login form its starting values: what the user last entered, plus what the Host sent. The
// message and code settings are reset first, so a null record leaves an empty message and a code
// of 16 characters that are not limited to digits.
void SubscriberU_Dlg::FillLoginInfo(LoginInfo* info, const LoginDataRecord* data) const {
  if (info == nullptr) return;
  info->userName = userName_;
  info->guestId = guestId_;
  info->domain = domain_;
  info->directoryServer = directoryServer_;
  info->useCurrentCredentials = useCurrentCredentials_;
  info->message.clear();
  info->codeDigitsOnly = false;
  info->codeLength = 16;
  if (data == nullptr) return;
  // The ready display text is preferred; the UTF-8 message is converted only when that is empty.
  info->message = !data->displayText.empty() ? data->displayText : FromUtf8(data->messageText);
  info->codeDigitsOnly = (data->flags & LoginDataRecord::kTwoFactorDigitsOnly) != 0;
  // A length of 0 means that the Host named none, so 16 applies.
  info->codeLength = data->codeLength2fa != 0 ? static_cast<LONG>(data->codeLength2fa) : 16;
}

// Keeps the entries for the next form. Only names and the choice of current credentials are kept
// here, no password or code.
void SubscriberU_Dlg::StoreLoginInfo(const LoginInfo& info) {
  userName_ = info.userName;
  guestId_ = info.guestId;
  domain_ = info.domain;
  directoryServer_ = info.directoryServer;
  useCurrentCredentials_ = info.useCurrentCredentials;
}

// ---- windows --------------------------------------------------------------------------------

void SubscriberU_Dlg::OnConnectWindow(EventParamRecord* param) {
  if (Handled(param) || control_ == nullptr) return;
  for (;;) {
    // A fresh dialog for every try, joined to the second relay set.
    if (RunConnectDialog(*this, *control_, control_->ControlWindow()) != 1) return;
    // On a retry the control may still be open from the failed attempt, so it is opened only when
    // needed.
    if (!control_->IsOpen()) control_->Open();
    // 0 is success and ends the loop; another result shows a message and brings the dialog back,
    // until the user leaves it.
    if (control_->BeginSession(kSessionTypeRemoteControl) == 0) return;
    ShowMessage(kTextCannotStartConnection, nullptr, nullptr, false);
  }
}

// The Connection Status window, modeless over the control's window, unless one is open.
void SubscriberU_Dlg::OnStatusWindow(EventParamRecord* param) {
  if (Handled(param) || control_ == nullptr || statusWindowOpen_) return;
  statusWindow_ = StatusWindow::Show(*this, *control_);
}

// The Connection Properties sheet, modal over whatever window is active at that moment.
void SubscriberU_Dlg::OnPropertyWindow(EventParamRecord* param) {
  if (Handled(param) || control_ == nullptr) return;
  RunPropertiesSheet(this, GetActiveWindow(), control_->SecondRelaySet());
}

// Every start no container handled opens a chat window of its own: modeless, without a
// parent, freeing itself when it goes.
void SubscriberU_Dlg::OnChatUIStart(EventParamRecord* param) {
  if (Handled(param) || control_ == nullptr) return;
  ChatWindow::Show(*this, *control_);
}

// Fills the whole client area first, then lays the idle picture over it. A colour set on the
// control wins even while it is closing; without one (-1) the fill is black while closing and
// white otherwise.
void SubscriberU_Dlg::OnEraseBackground(HWND window, HDC dc, EventParamRecord* param) {
  if (Handled(param) || control_ == nullptr || window == nullptr || dc == nullptr) return;
  RECT client{};
  if (!GetClientRect(window, &client)) return;
  const LONG colour = control_->BackgroundColor();
  const bool closing = control_->IsClosing();
  const COLORREF fill = colour != -1 ? static_cast<COLORREF>(colour) : (closing ? RGB(0, 0, 0) : RGB(255, 255, 255));
  if (HBRUSH brush = CreateSolidBrush(fill)) {
    FillRect(dc, &client, brush);
    DeleteObject(brush);
  }
  // The picture belongs to the default background only: not while closing, and not over a colour
  // that was chosen.
  if (closing || colour != -1) return;
  HBITMAP picture = nullptr;
  if (!StringTable::Instance().LoadBitmap(kIdleBitmap, &picture)) return;
  if (HDC source = CreateCompatibleDC(dc)) {
    HGDIOBJ previous = SelectObject(source, picture);
    // Copied unscaled from the picture's top left corner; a window smaller than the picture shows
    // just that part.
    BitBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, source, 0, 0, SRCCOPY);
    // The picture must be out of the device context before it is deleted, as GDI does not delete a
    // bitmap that is still selected.
    SelectObject(source, previous);
    DeleteDC(source);
  }
  DeleteObject(picture);
}

void SubscriberU_Dlg::OnInfoWindow(LONG reason, EventParamRecord* param) {
  // Done before the Handled test, so the flag is also reset when a container shows its own window.
  loginInterrupted_ = false;
  if (Handled(param) || control_ == nullptr) return;
  constexpr LONG kClosing = 5;
  // These returns, like the one for a control without a window, leave an information window that
  // is already open as it is.
  if (reason == kClosing || GetHostIeVersion() >= 9) return;
  const HWND parent = control_->ControlWindow();
  if (parent == nullptr) return;
  // A newer one takes an older one's place.
  infoWindow_.reset();
  // Held locally until it has opened: if Open fails, the half-made window is destroyed on return
  // and infoWindow_ stays empty.
  auto shown = std::make_unique<ConnectingWindow>(control_->FirstRelaySet(), control_->SecondRelaySet(), this, reason);
  if (!shown->Open(parent)) {
    infoWindowUp_ = false;
    return;
  }
  infoWindow_ = std::move(shown);
  infoWindowUp_ = true;
}

HWND SubscriberU_Dlg::InfoWindowHandle() const { return infoWindow_ != nullptr ? infoWindow_->Handle() : nullptr; }

// Unlike the session events, which lower only the flag, this destroys the window as well; calling
// it with none open does no harm.
void SubscriberU_Dlg::CloseInfoWindow() {
  infoWindow_.reset();
  infoWindowUp_ = false;
}

}  // namespace QRavix::UI
