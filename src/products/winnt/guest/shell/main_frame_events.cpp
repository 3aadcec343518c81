// The main frame's answers to the events of the connections' controls: the open kinds of
// each connection, the Host's logon requests, failures and notices for the operator, and
// what is handed on to the connection's remote-control window or the multi-Host status
// window.
//
// Modal dialogs started here pump messages, so further events (also of the same
// connection) run while they are open; after each one the record is looked up again and
// the dialog's result dropped when the connection went or is closing.

#include "products/winnt/guest/shell/main_frame.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "lib/base/kx_base64.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/lines/hosted_tickets.h"
#include "lib/lines/web_text.h"
#include "platform/sys/codepage.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/taskdlg.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/dlg_confirm_access.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"
#include "products/winnt/guest/framework/dlg_guest_logon_2fa.h"
#include "products/winnt/guest/framework/dlg_status_multi.h"
#include "products/winnt/guest/framework/dlg_wait.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/settings/settings_stand_ins.h"
#include "products/winnt/guest/shell/fm_cache.h"
#include "products/winnt/guest/shell/frm_remote_control.h"

namespace {

constexpr UINT kIdsError = 20370;
constexpr UINT kIdsInformation = 20372;
constexpr UINT kIdsEncryption = 20373;
constexpr UINT kIdsConfirmAccess = 20374;
constexpr UINT kIdsConnectionFailed = 20380;
constexpr UINT kIdsCouldNotEstablish = 20023;
constexpr UINT kIdsHostedUnreachable = 11065;
constexpr UINT kIdsHostedHostUnreachable = 11066;
constexpr UINT kExclamation = MB_OK | MB_ICONEXCLAMATION;

constexpr DWORD kKindRemoteDesktop = 1;
constexpr DWORD kKindFileTransfer = 2;
constexpr DWORD kKindChat = 4;
constexpr DWORD kKindScript = 16;
constexpr DWORD kKindRunProgram = 32;
constexpr DWORD kKindExecute = 64;
constexpr DWORD kKindSendMessage = 1024;
constexpr DWORD kKindInventory = 2048;
constexpr DWORD kKindRemoteManagement = 0x8000;
constexpr DWORD kKindRequested = 0x80000;
// What a lost line ends: the session kinds, not the further actions.
constexpr DWORD kLostMask = 0x6000c00f;
// What the Host ends: the session kinds and the further actions.
constexpr DWORD kEndedByHostMask = 0x6000cc7f;
constexpr DWORD kLoginFailedMask = 0x6008c00f;

constexpr LONG kHostTypeWindows = 2;
constexpr LONG kFlagNoDomain = 1;
constexpr LONG kFlagTwoFactor = 2;
constexpr LONG kFlagDigitsOnly = 4;

constexpr int kSkinLookupInFolder = 21;
constexpr int kSkinLookupInCache = 22;

// The session type of an event as a kind bit; the void session stands for the requested
// kinds.
DWORD KindOfSessionType(LONG type) {
  switch (type) {
    case 1: return kKindRemoteDesktop;
    case 2: return kKindFileTransfer;
    case 4: return kKindChat;
    case 3: return kKindRemoteManagement;
    default: return kKindRequested;
  }
}

CFrmRemoteControl* FrameOf(const TGuestConnectionListItem* record) {
  return record != nullptr ? dynamic_cast<CFrmRemoteControl*>(record->remoteFrame) : nullptr;
}

CString Wide(const KxString& text) { return CString(text.GetWide()); }

// A BSTR for one call that may carry a secret: overwritten before it is freed.
class CallText {
 public:
  explicit CallText(const WCHAR* text) : value_(SysAllocString(text != nullptr ? text : u"")) {}
  CallText(const CallText&) = delete;
  CallText& operator=(const CallText&) = delete;
  ~CallText() {
    if (value_ != nullptr) {
      std::memset(value_, 0, SysStringLen(value_) * sizeof(WCHAR));
      SysFreeString(value_);
    }
  }
  operator BSTR() const { return value_; }

 private:
  BSTR value_;
};

// A string of the user-interface language with one text put in.
CString FormatWith(UINT id, const WCHAR* insert) {
  CString text;
  text.Format(LoadUiString(id), insert != nullptr ? insert : u"");
  return text;
}

// The firewall guide the hosted-service failures point to, when one is configured.
CString FirewallLink() {
  const std::u16string& page = GetNimbaraServicePages().firewallHelp;
  if (page.empty()) return CString();
  return CString(u"\n\n" + guest_ui_detail::LinkText(page, page));
}

DWORD DefaultNacTicketCall(ServiceClient* client, const NacTicketRequest& request,
                           NacTicketResult* result) {
  return client != nullptr ? client->ProvideNacTicket(request, result)
                           : static_cast<DWORD>(kServiceTicketNotAsked);
}

CMainFrame::NacTicketCall g_nacTicketCall = &DefaultNacTicketCall;

std::string Base64Of(const std::string& bytes) {
  std::string text;
  Base64Encode(bytes, text);
  return text;
}

HRESULT FollowTaskDialogLink(HWND, UINT notification, WPARAM, LPARAM lParam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED && lParam != 0) {
    CMainFrame::OpenLinkTarget(reinterpret_cast<const WCHAR*>(lParam));
  }
  return S_OK;
}

}  // namespace

// ---- seams and helpers -----------------------------------------------------------------------

void CMainFrame::SetNacTicketCallForTesting(NacTicketCall call) {
  g_nacTicketCall = call != nullptr ? call : &DefaultNacTicketCall;
}

// The task dialog takes "<a ...>" and "</a>" as link markup; a zero-width space after
// every "<" keeps the text as it reads while no part of it can open or close a link.
CString CMainFrame::EscapeLinkMarkup(const CString& text) {
  std::u16string out;
  out.reserve(static_cast<std::size_t>(text.GetLength()));
  for (const char16_t c : text.str()) {
    out.push_back(c);
    if (c == u'<') out.push_back(u'\u200B');
  }
  return CString(std::move(out));
}

bool CMainFrame::OpenLinkTarget(const WCHAR* href) {
  if (href == nullptr) return false;
  const CString target(href);
  // Only web pages open: a link to a file, a script or a program must not run anything.
  if (target.GetLength() <= 8 || target.Left(8).CompareNoCase(u"https://") != 0) return false;
  if (target.FindOneOf(u" \t\r\n\"") >= 0) return false;
  return OpenPathThroughOpener(target.ToUtf8());
}

TGuestConnectionListItem* CMainFrame::LiveConnection(CISabrel* wrapper) const {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  return record != nullptr && !record->closing ? record : nullptr;
}

// The logon dialog of `templateId` for user, domain (or directory alias) and password,
// filled with what the record has: true with the typed values, which the record keeps;
// false when the operator cancelled (the control is told) or the dialog's result was
// dropped.
bool CMainFrame::AskUserDomainAndPassword(CISabrel* wrapper, UINT templateId, CString& user,
                                          CString& domain, CString& password) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return false;
  LogonCredentials typed;
  typed.userName = user;
  typed.domain = domain;
  CDlgGuestLogon dialog(this, templateId, typed, record->displayName.GetWide());
  const INT_PTR answer = RunLogonDialog(wrapper, dialog);
  if (answer == kDialogDropped) return false;
  if (answer != IDOK) {
    CancelLogin(wrapper);
    return false;
  }
  record = FindConnection(wrapper);
  record->userName = KxString(typed.userName.GetString());
  record->domain = KxString(typed.domain.GetString());
  record->password.SetWide(typed.password.GetString());
  user = typed.userName;
  domain = typed.domain;
  password = typed.password;
  return true;
}

bool CMainFrame::FinishLogonSend(CISabrel* wrapper, LONG result, CString& password, CString& code) {
  WipeText(password);
  WipeText(code);
  if (result != 0) CancelLogin(wrapper);
  // A second request (a wrong password) asks the operator instead of repeating it.
  if (TGuestConnectionListItem* record = FindConnection(wrapper)) record->password.Free();
  return true;
}

void CMainFrame::CancelLogin(CISabrel* wrapper) {
  if (wrapper == nullptr || wrapper->Control() == nullptr) return;
  LONG result = 0;
  SabrelCheck(wrapper->Control()->CancelLogin(&result));
}

INT_PTR CMainFrame::RunLogonDialog(CISabrel* wrapper, CDialog& dialog) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return kDialogDropped;
  record->logonDialog = &dialog;
  const INT_PTR result = dialog.DoModal();
  record = FindConnection(wrapper);
  if (record != nullptr && record->logonDialog == &dialog) record->logonDialog = nullptr;
  if (record == nullptr || record->closing) return kDialogDropped;
  return result;
}

INT_PTR CMainFrame::AskTwoFactorCode(CISabrel* wrapper, LONG flags, LONG codeLength,
                                     const CString& message, CString& code) {
  if ((flags & kFlagTwoFactor) == 0) return IDOK;
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return kDialogDropped;
  const CString name = Wide(record->displayName);
  CDlgGuestLogon2FA dialog(this, code, TwoFactorHostName(name.GetString()),
                           TwoFactorMessage(message.GetString()), (flags & kFlagDigitsOnly) != 0,
                           static_cast<int>(codeLength));
  const INT_PTR result = RunLogonDialog(wrapper, dialog);
  if (result == kDialogDropped) return kDialogDropped;
  return result == IDOK ? IDOK : IDCANCEL;
}

// ---- open kinds ------------------------------------------------------------------------------

void CMainFrame::CloseRemoteFrame(TGuestConnectionListItem* record) {
  CFrmRemoteControl* frame = FrameOf(record);
  if (frame == nullptr || frame->GetSafeHwnd() == nullptr) return;
  if (!frame->m_placementFromEntry) frame->SavePlacement();
  // Posted: the frame's close ends the connection, which must not happen under the
  // control's own event.
  frame->PostMessage(WM_CLOSE, 0, 0);
}

bool CMainFrame::RemoveOpenKinds(TGuestConnectionListItem* record, DWORD mask) {
  if (record->openKinds & mask) {
    record->openKinds &= ~mask;
    NotifyConnectionKinds(record);
  }
  if (record->openKinds != 0) return false;
  CloseRemoteFrame(record);
  return true;
}

bool CMainFrame::EndSessionKinds(CISabrel* wrapper, DWORD kinds) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return true;
  if ((kinds & kKindRequested) && record->requestedKinds != 0) kinds |= record->requestedKinds;
  return RemoveOpenKinds(record, kinds);
}

void CMainFrame::OnConnectPost(CISabrel* wrapper, BOOL ok) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  if (ok) {
    record->lastError = 0;
    return;
  }
  if (record->lastError == 0) record->lastError = 1;
  if (record->waitWindow != nullptr) record->waitWindow->EnableCancel(false);
  ReportSessionError(record, record->lastError, Wide(record->displayName), CString());
}

void CMainFrame::OnClosePost(CISabrel* wrapper, BOOL) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr || record->closing) return;
  ShowConnectionWait(record, u"", 0, true, 0);
}

void CMainFrame::OnBeginSessionPost(CISabrel* wrapper, LONG sessionType, BOOL ok) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  DWORD kind = KindOfSessionType(sessionType);
  if (ok) {
    if (kind == kKindRequested && record->requestedKinds != 0) kind = record->requestedKinds;
    if ((record->openKinds & kind) == kind) return;
    record->openKinds |= kind;
    NotifyConnectionKinds(record);
    return;
  }
  if (record->openKinds != 0) return;
  if (record->lastError != 0) {
    ReportConnectFailure(record, record->hostedProfile ? kIdsHostedHostUnreachable
                                                       : kIdsCouldNotEstablish,
                         CString());
  }
  CloseConnection(wrapper);
}

bool CMainFrame::OnEndSessionPost(CISabrel* wrapper, LONG sessionType) {
  return EndSessionKinds(wrapper, KindOfSessionType(sessionType));
}

void CMainFrame::OnSessionStarted(CISabrel* wrapper, LONG) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  if (CFrmRemoteControl* frame = FrameOf(record)) frame->OnSessionStarted();
  record = FindConnection(wrapper);
  if (record != nullptr && record->requestedKinds != 0) {
    StartFurtherAction(record, record->requestedKinds, true, nullptr);
  }
}

void CMainFrame::OnConnectionLost(CISabrel* wrapper) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  RemoveOpenKinds(record, kLostMask);
  if (record->endTold || record->failureReported) return;
  const CString name = Wide(record->displayName);
  ShowMessage(20004, kIdsInformation, kExclamation, name.GetString());
}

void CMainFrame::OnEndedByHost(CISabrel* wrapper) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  RemoveOpenKinds(record, kEndedByHostMask);
  if (record->endTold || record->failureReported) return;
  const CString name = Wide(record->displayName);
  ShowMessage(record->endMessageId, kIdsInformation, kExclamation, name.GetString());
}

void CMainFrame::OnLoginFailed(CISabrel* wrapper, LONG) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  RemoveOpenKinds(record, record->requestedKinds | kLoginFailedMask);
}

void CMainFrame::OnHostMultiGuestInfo(CISabrel* wrapper, LONG eventCode, LONG numGuests) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  if (eventCode & 1) record->inputAssigned = 1;
  if (eventCode & (2 | 4)) record->inputAssigned = 0;
  if (eventCode & 8) record->guestCount = static_cast<DWORD>(numGuests);
  if (eventCode & 0xF) NotifyConnectionKinds(record);
  if (eventCode & 0x800) {
    if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) frame->OnMonitorsChanged();
  }
}

// ---- messages of the control -----------------------------------------------------------------

bool CMainFrame::OnCommunicationError(LONG messageNumber, CISabrel* wrapper, CString) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return false;
  if (messageNumber != 2022 && messageNumber != 2045) return false;
  ReportConnectFailure(record, record->hostedProfile ? kIdsHostedHostUnreachable
                                                     : kIdsCouldNotEstablish,
                       CString());
  return true;
}

bool CMainFrame::OnEncryptionError(LONG messageNumber, CISabrel* wrapper, CString) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return false;
  UINT textId = 0;
  if (messageNumber == 2018) textId = 20024;
  if (messageNumber == 2017) textId = 20027;
  if (textId == 0) return false;
  record->endTold = 1;
  const CString name = Wide(record->displayName);
  ShowMessage(textId, kIdsEncryption, kExclamation, name.GetString());
  return true;
}

void CMainFrame::OnCredentialsError(LONG messageNumber, CISabrel* wrapper, CString) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  UINT textId = 0;
  if (messageNumber == 2035) textId = 20008;
  if (messageNumber == 2043) textId = 20007;
  if (textId == 0) return;
  record->endTold = 1;
  const CString name = Wide(record->displayName);
  ShowMessage(textId, kIdsInformation, kExclamation, name.GetString());
}

void CMainFrame::OnErrorMsg(CISabrel* wrapper, LONG messageNumber, CString text) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  if (messageNumber == 2091) {
    record->endMessageId = TGuestConnectionListItem::kEndMessageAfterRefusal;
    return;
  }
  ShowMessage(20180, kIdsError, kExclamation, text.GetString());
}

void CMainFrame::OnInfoMsg(CISabrel* wrapper, LONG messageNumber, CString text) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  switch (messageNumber) {
    case 2005:
    case 2022:
      record->lastError = 4101;
      ShowConnectionWait(record, text.GetString(), 0, true, 0);
      break;
    case 2020:
    case 2084:
      ShowConnectionWait(record, text.GetString(), 0, true, 0);
      break;
    case 2021:
      if (record->hostedProfile && !record->authenticationShown) {
        record->authenticationShown = 1;
        ShowConnectionWait(record, nullptr, 20405, true, 0);
      } else if (!record->openedShown) {
        record->openedShown = 1;
        ShowConnectionWait(record, text.GetString(), 0, true, 0);
      }
      break;
    case 2010:
    case 2028:
    case 2046:
      if (record->authenticationShown && !record->openedShown) break;
      ShowConnectionWait(record, text.GetString(), 0, false, 0);
      break;
    case 2023:
      HideConnectionWait(record);
      break;
    case 2024:
      CloseConnectionWait(record);
      RefreshConnectionAccess(record);
      break;
    default:
      ShowConnectionWait(record, text.GetString(), 0, false, 0);
      break;
  }
}

void CMainFrame::OnInfoWindow(CISabrel* wrapper, LONG reason) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  UINT textId = 0;
  switch (reason) {
    case 1: textId = 20401; break;
    case 2: textId = 20402; break;
    case 4: textId = 20403; break;
    case 5: textId = 20404; break;
    default: return;
  }
  ShowConnectionWait(record, nullptr, textId, false, 0);
}

// ---- logon -----------------------------------------------------------------------------------

bool CMainFrame::ReportLoginReason(const CString& displayName, LONG reason) {
  (void)displayName;  // the texts name no Host
  if (reason == 0) return true;
  if (reason == 16 || reason == 23) {
    ShowMessage(20065, kIdsError, MB_OK, nullptr);
    return true;
  }
  if (reason == 24) {
    ShowMessage(20066, kIdsError, MB_OK, nullptr);
    return false;
  }
  if (reason >= 53 && reason <= 58) {
    ShowMessage(static_cast<UINT>(20070 + (reason - 53)), kIdsError, MB_OK, nullptr);
    return false;
  }
  ShowMessage(20067, kIdsError, MB_OK, nullptr, reason);
  return true;
}

bool CMainFrame::OnLoginPassword(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength,
                                 LONG, CString message) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return false;
  if (!ReportLoginReason(Wide(record->displayName), reason)) return false;
  record = FindConnection(wrapper);
  if (record == nullptr) return true;
  // A one-time password stays in the record and goes again at every request.
  if (!record->oneTimePassword.IsEmpty()) record->password.Assign(record->oneTimePassword);
  CString password;
  if (!record->password.IsEmpty()) {
    password = record->password.GetWide();
  } else {
    LogonCredentials typed;
    CDlgGuestLogon dialog(this, IDD_LOGON_PASSWORD, typed, record->displayName.GetWide());
    const INT_PTR answer = RunLogonDialog(wrapper, dialog);
    if (answer == kDialogDropped) return true;
    if (answer != IDOK) {
      CancelLogin(wrapper);
      return true;
    }
    record = FindConnection(wrapper);
    record->password.SetWide(typed.password.GetString());
    password = typed.password;
  }
  CString code;
  const INT_PTR second = AskTwoFactorCode(wrapper, flags, codeLength, message, code);
  if (second == kDialogDropped) {
    WipeText(password);
    return true;
  }
  if (second != IDOK) {
    WipeText(password);
    CancelLogin(wrapper);
    return true;
  }
  _ISabrel20* control = wrapper->Control();
  LONG result = 1;
  if (control != nullptr) {
    const CallText secret(password.GetString());
    if (flags & kFlagTwoFactor) {
      const CallText oneTime(code.GetString());
      SabrelCheck(control->SendLoginPassword2FA(secret, oneTime, &result));
    } else {
      SabrelCheck(control->SendLoginPassword(secret, &result));
    }
  }
  return FinishLogonSend(wrapper, result, password, code);
}

bool CMainFrame::OnLoginPelgar(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength,
                               LONG, CString message) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return false;
  if (!ReportLoginReason(Wide(record->displayName), reason)) return false;
  record = FindConnection(wrapper);
  if (record == nullptr) return true;
  CString user = Wide(record->userName);
  CString password;
  if (!record->userName.IsEmpty() && !record->password.IsEmpty()) {
    password = record->password.GetWide();
  } else {
    LogonCredentials typed;
    typed.userName = user;
    CDlgGuestLogon dialog(this, IDD_LOGON_PELGAR, typed, record->displayName.GetWide());
    const INT_PTR answer = RunLogonDialog(wrapper, dialog);
    if (answer == kDialogDropped) return true;
    if (answer != IDOK) {
      CancelLogin(wrapper);
      return true;
    }
    record = FindConnection(wrapper);
    record->userName = KxString(typed.userName.GetString());
    record->password.SetWide(typed.password.GetString());
    user = typed.userName;
    password = typed.password;
  }
  CString code;
  const INT_PTR second = AskTwoFactorCode(wrapper, flags, codeLength, message, code);
  if (second != IDOK) {
    WipeText(password);
    if (second != kDialogDropped) CancelLogin(wrapper);
    return true;
  }
  _ISabrel20* control = wrapper->Control();
  LONG result = 1;
  if (control != nullptr) {
    const CallText name(user.GetString());
    const CallText secret(password.GetString());
    const CallText noNewPassword(u"");
    if (flags & kFlagTwoFactor) {
      const CallText oneTime(code.GetString());
      SabrelCheck(control->SendLoginPelgar2FA(name, secret, noNewPassword, oneTime, &result));
    } else {
      SabrelCheck(control->SendLoginPelgar(name, secret, noNewPassword, &result));
    }
  }
  return FinishLogonSend(wrapper, result, password, code);
}

// There is no logon as the current local user here: the engine refuses it (4103) on this
// platform. An entry that asks for it logs on with its stored credentials or the dialog.
bool CMainFrame::OnLoginWindows(CISabrel* wrapper, LONG reason, LONG flags, LONG codeLength,
                                LONG, CString message) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return false;
  if (!ReportLoginReason(Wide(record->displayName), reason)) return false;
  record = LiveConnection(wrapper);
  if (record == nullptr) return true;
  _ISabrel20* control = wrapper->Control();
  if (record->hostType == TGuestConnectionListItem::kHostTypeUnread && control != nullptr) {
    LONG hostType = 0;
    SabrelCheck(control->get_HostType(&hostType));
    record = FindConnection(wrapper);
    if (record == nullptr) return true;
    record->hostType = hostType;
    if (hostType != kHostTypeWindows) record->useCurrentUser = 0;
  }
  record->useCurrentUser = 0;
  const bool noDomain = (flags & kFlagNoDomain) != 0;
  CString user = Wide(record->userName);
  CString domain = Wide(record->domain);
  CString password;
  if (!record->userName.IsEmpty() && !record->password.IsEmpty() &&
      (noDomain || !record->domain.IsEmpty())) {
    password = record->password.GetWide();
  } else {
    if (!AskUserDomainAndPassword(wrapper, noDomain ? IDD_LOGON_SYSTEM : IDD_LOGON_WINDOWS,
                                  user, domain, password)) {
      return true;
    }
  }
  CString code;
  const INT_PTR second = AskTwoFactorCode(wrapper, flags, codeLength, message, code);
  if (second != IDOK) {
    WipeText(password);
    if (second != kDialogDropped) CancelLogin(wrapper);
    return true;
  }
  control = wrapper->Control();
  LONG result = 1;
  if (control != nullptr) {
    const CallText name(user.GetString());
    const CallText where(domain.GetString());
    const CallText secret(password.GetString());
    if (flags & kFlagTwoFactor) {
      const CallText oneTime(code.GetString());
      SabrelCheck(control->SendLoginWindows2FA(name, where, secret, oneTime, &result));
    } else {
      SabrelCheck(control->SendLoginWindows(name, where, secret, &result));
    }
  }
  return FinishLogonSend(wrapper, result, password, code);
}

bool CMainFrame::OnLoginLdap(CISabrel* wrapper, LONG reason, LONG, LONG, LONG, CString) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return false;
  if (!ReportLoginReason(Wide(record->displayName), reason)) return false;
  record = FindConnection(wrapper);
  if (record == nullptr) return true;
  CString user = Wide(record->userName);
  CString alias = Wide(record->domain);
  CString password;
  if (!record->userName.IsEmpty() && !record->domain.IsEmpty() && !record->password.IsEmpty()) {
    password = record->password.GetWide();
  } else {
    if (!AskUserDomainAndPassword(wrapper, IDD_LOGON_LDAP, user, alias, password)) return true;
  }
  _ISabrel20* control = wrapper->Control();
  LONG result = 1;
  if (control != nullptr) {
    const CallText server(alias.GetString());
    const CallText name(user.GetString());
    const CallText secret(password.GetString());
    SabrelCheck(control->SendLoginLdap(server, name, secret, &result));
  }
  WipeText(password);
  if (result != 0) CancelLogin(wrapper);
  if ((record = FindConnection(wrapper)) != nullptr) record->password.Free();
  return true;
}

bool CMainFrame::OnLoginNimbaraAccessControl(CISabrel* wrapper, LONG reason, CString url,
                                             CString domain, CString hostName, LONGLONG hostId,
                                             const WCHAR* encryptionContext) {
  if (reason != 0) {
    if (FindConnection(wrapper) != nullptr) CancelLogin(wrapper);
    ReportLoginReason(hostName, reason);
    return false;
  }
  if (FindConnection(wrapper) == nullptr) return false;
  const std::string context =
      pgr::sys::Utf16ToUtf8String(encryptionContext != nullptr ? encryptionContext : u"");

  std::unique_ptr<GuestServiceClient> ownClient;
  ServiceClient* client = nullptr;
  KxString accessUser;
  bool abandoned = false;
  // The Host list's session serves when it is the Host's domain on the Host's service; while
  // its worker holds that client, the same account logs on with a client of its own.
  KxString sessionAddress(url.GetString());
  NormalizeNimbaraServiceUrl(sessionAddress, true);
  const bool sessionFits =
      m_nimbaraSessionClient != nullptr && m_nimbaraSessionInfo != nullptr &&
      !m_nimbaraSessionInfo->sessionId.IsEmpty() &&
      Wide(m_nimbaraSessionInfo->domain).CompareNoCase(domain) == 0 &&
      m_nimbaraSessionInfo->serviceAddress.EqualsNoCase(sessionAddress);
  std::unique_ptr<GuestServiceClient> busyClient;
  const KxString paneProfile = NimbaraPaneProfile();
  if (sessionFits && !IsHostListBusy()) {
    client = m_nimbaraSessionClient;
    accessUser = m_nimbaraSessionInfo->user;
  } else if (sessionFits && !paneProfile.IsEmpty() &&
             LogonNimbara(paneProfile, nullptr,
                          (busyClient = std::make_unique<GuestServiceClient>(HttpRequestFactory()))
                              .get()) == 0) {
    client = busyClient.get();
    accessUser = m_nimbaraSessionInfo->user;
  } else {
    ownClient = std::make_unique<GuestServiceClient>(HttpRequestFactory());
    client = ownClient.get();
    AccessControlAccount& account = m_accessControl;
    // The stored account was typed for one service; a Host that names another address
    // must not receive it.
    bool sameService = Wide(account.serviceAddress).CompareNoCase(url) == 0;
    KxPasswordString inUse;
    if (sameService) inUse.Assign(account.password);
    bool typed = false;
    for (;;) {
      if (sameService && Wide(account.domain).CompareNoCase(domain) == 0 &&
          !account.user.IsEmpty() && !inUse.IsEmpty()) {
        KxString domainOut(domain.GetString());
        KxString sessionId;
        const LONG result = LogonNimbaraAccount(KxString(url.GetString()), account.user, inUse,
                                                false, ownClient.get(), &domainOut, nullptr,
                                                &sessionId, nullptr);
        if (result == 0) break;
        inUse.Free();
        if (ShowNimbaraError(20321, 20301, result, 0, MB_YESNO | MB_ICONEXCLAMATION, nullptr) !=
            IDYES) {
          abandoned = true;
          break;
        }
        account.password.Free();
      }
      LogonCredentials asked;
      asked.userName = Wide(account.user);
      asked.domain = Wide(account.domain);
      if (sameService && account.savePassword) asked.password = account.password.GetWide();
      asked.savePassword = account.savePassword ? 1 : 0;
      CString shownName = domain;
      if (!sameService) shownName = domain.IsEmpty() ? url : domain + u" (" + url + u")";
      CDlgGuestLogon dialog(this, IDD_LOGON_NIMBARA, asked, shownName.GetString());
      if (dialog.DoModal() != IDOK) {
        abandoned = true;
        break;
      }
      account.user = KxString(asked.userName.GetString());
      inUse.SetWide(asked.password.GetString());
      account.savePassword = asked.savePassword == 1;
      account.domain = KxString(domain.GetString());
      account.serviceAddress = KxString(url.GetString());
      sameService = true;
      typed = true;
    }
    if (typed) {
      if (account.savePassword) {
        account.password.Assign(inUse);
      } else {
        account.password.Free();
      }
    }
    accessUser = account.user;
  }

  if (FindConnection(wrapper) == nullptr) return false;
  if (abandoned) {
    CancelLogin(wrapper);
    return true;
  }

  NacTicketRequest request;
  request.connectionHostId = static_cast<std::int64_t>(hostId);
  const std::uint8_t* end =
      Base64Decode(request.connectionHash.data(), request.connectionHash.data() + request.connectionHash.size(),
                   context.c_str(), context.c_str() + context.size());
  (void)end;
  NacTicketResult reply;
  DWORD status = g_nacTicketCall(client, request, &reply);
  if (status == 403 && client == m_nimbaraSessionClient && !paneProfile.IsEmpty() &&
      !IsHostListBusy()) {
    // The session expired: the pane's account logs on again on the same client.
    if (LogonNimbara(paneProfile, m_nimbaraSessionInfo, m_nimbaraSessionClient) == 0) {
      status = g_nacTicketCall(client, request, &reply);
    }
  }
  if (FindConnection(wrapper) == nullptr) return true;
  if (status == 200 && reply.errorcode == 0) {
    const std::string ticket = Base64Of(reply.ticketId);
    std::string secret = Base64Of(reply.secret);
    std::fill(reply.secret.begin(), reply.secret.end(), '\0');
    _ISabrel20* control = wrapper->Control();
    LONG result = 1;
    if (control != nullptr) {
      const CallText account(accessUser.GetWide());
      SabrelCheck(control->put_NimbaraCredentialsAccount(account));
      const CallText ticketText(CString(ticket.c_str()).GetString());
      const CallText secretText(CString(secret.c_str()).GetString());
      SabrelCheck(control->SendLoginNAC(ticketText, secretText, &result));
    }
    std::fill(secret.begin(), secret.end(), '\0');
    if (result != 0) CancelLogin(wrapper);
    return true;
  }
  CancelLogin(wrapper);
  ShowNimbaraError(0, 0, static_cast<LONG>(status), reply.errorcode, MB_ICONEXCLAMATION,
                   hostName.GetString());
  return true;
}

// ---- access confirmation ---------------------------------------------------------------------

void CMainFrame::OnWaitForAccessConfirmation(CISabrel* wrapper) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  CDlgGuestConfirmAccess dialog(this, record->displayName.GetWide());
  record->confirmDialog = &dialog;
  const INT_PTR result = dialog.DoModal();
  record = FindConnection(wrapper);
  if (record != nullptr && record->confirmDialog == &dialog) record->confirmDialog = nullptr;
  if (record == nullptr || record->closing) return;
  if (result == IDOK) return;
  _ISabrel20* control = wrapper->Control();
  if (control == nullptr) return;
  LONG ended = 0;
  SabrelCheck(control->EndSession(SessionTypeForKinds(record->openKinds), &ended));
  SabrelCheck(control->Close(&ended));
}

void CMainFrame::OnAccessConfirmed(CISabrel* wrapper, BOOL allowed) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  if (auto* dialog = dynamic_cast<CDlgGuestConfirmAccess*>(record->confirmDialog)) {
    dialog->AccessAllowed();
  }
  if (allowed) {
    RefreshConnectionAccess(record);
    return;
  }
  record->endTold = 1;
  if (_ISabrel20* control = wrapper->Control()) {
    LONG ended = 0;
    SabrelCheck(control->EndSession(SessionTypeForKinds(record->openKinds), &ended));
  }
  record = FindConnection(wrapper);
  if (record == nullptr) return;
  const CString name = Wide(record->displayName);
  ShowMessage(20340, kIdsConfirmAccess, kExclamation, name.GetString());
}

// ---- inventory, scripts and further actions --------------------------------------------------

void CMainFrame::OnInventoryProgress(CISabrel* wrapper, LONG left, LONG total) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  CString text;
  text.Format(LoadUiString(20086), static_cast<long>(left), static_cast<long>(total));
  UpdateMultiConnectionStatus(record, text.GetString(), static_cast<int>(kKindInventory), -1);
}

void CMainFrame::OnInventoryData(CISabrel* wrapper, LONG status, CString) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  const CString text = FormatTransferResult(kKindInventory, 23165, status);
  UpdateMultiConnectionStatus(record, text.GetString(), static_cast<int>(kKindInventory),
                              kStatusRowClosed);
  EndSessions(wrapper, kKindInventory);
}

void CMainFrame::OnInventoryFile(CISabrel* wrapper, LONG status, CString fileName) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  CString text;
  int state = kStatusRowFailed;
  if (status != 0) {
    text = FormatTransferResult(kKindInventory, 23165, status);
  } else {
    const DWORD stored = StoreInventory(record, KxString(fileName.GetString()));
    if (stored != 0) {
      text.Format(LoadUiString(23166), static_cast<unsigned long>(stored));
    } else {
      text = LoadUiString(23150);
      state = kStatusRowClosed;
    }
  }
  record = FindConnection(wrapper);
  if (record != nullptr) {
    UpdateMultiConnectionStatus(record, text.GetString(), static_cast<int>(kKindInventory), state);
  }
  EndSessions(wrapper, kKindInventory);
  StartNextMultiConnection();
}

void CMainFrame::OnScriptOperationResult(CISabrel* wrapper, LONG status, LONG errInfo,
                                         LONG instance) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  DWORD kind = 0;
  for (const DWORD candidate : {kKindExecute, kKindSendMessage, kKindRunProgram}) {
    if (record->openKinds & candidate) {
      kind = candidate;
      break;
    }
  }
  if (kind == 0) {
    if (record->openKinds & kKindInventory) return;
    if (record->openKinds & kKindScript) kind = kKindScript;
  }
  if (kind != 0) {
    const CString text = FormatTransferResult(kind, 23151, status, errInfo);
    UpdateMultiConnectionStatus(record, text.GetString(), static_cast<int>(kind),
                                kStatusRowClosed);
    EndSessions(wrapper, kind);
    StartNextMultiConnection();
    return;
  }
  CFrmRemoteControl* frame = FrameOf(record);
  if (frame != nullptr && instance != 0) frame->OnScriptOperationResult(status, instance);
}

// ---- file manager ----------------------------------------------------------------------------

bool CMainFrame::OnQfmUIStart(CISabrel*) { return false; }

void CMainFrame::OnQfmUIEnd(CISabrel* wrapper, CString pathLocal, CString pathRemote) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr || wrapper->Control() == nullptr) return;
  IDispatch* object = nullptr;
  SabrelCheck(wrapper->Control()->get_QfmOptions(&object));
  if (object == nullptr) return;
  ISabrinQfmOptions* options = nullptr;
  const HRESULT asked =
      object->QueryInterface(QRavix::IID_ISabrinQfmOptions, reinterpret_cast<void**>(&options));
  object->Release();
  SabrelCheck(asked);
  if (options == nullptr) return;
  struct Releaser {
    ISabrinQfmOptions* face;
    ~Releaser() { face->Release(); }
  } hold{options};
  VARIANT_BOOL save = VARIANT_FALSE;
  SabrelCheck(options->get_SaveSessionPaths(&save));
  if (save == VARIANT_FALSE) return;
  FileManagerSessionState state;
  state.localFolder = pathLocal.str();
  state.remoteFolder = pathRemote.str();
  SabrelCheck(options->get_ViewMode(&state.viewMode));
  SabrelCheck(options->get_SortFlagsLocal(&state.localSortFlags));
  SabrelCheck(options->get_SortFlagsRemote(&state.remoteSortFlags));
  record = FindConnection(wrapper);
  if (record == nullptr) return;
  // The writer refuses what the file could not keep (line breaks, a "]" in the address):
  // a Host's paths must not add keys or sections of their own.
  WriteFileManagerCache(GetFMCacheIniPath().str(), record->address.GetWide(), state);
}

// ---- skins -----------------------------------------------------------------------------------

void CMainFrame::OnSkinDownload(CISabrel* wrapper, LONG stage, LONG amount, LONG total) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr || stage == 0) return;
  if (stage == 1) {
    ShowConnectionWait(record, nullptr, 20009, false, 0);
    if (record->waitWindow != nullptr) {
      record->waitWindow->SetProgress(true, static_cast<int>(amount / 1000),
                                      static_cast<int>(total / 1000));
    }
    return;
  }
  CloseConnectionWait(record);
  if (stage == 3) {
    KxXmlConfigKovraGuest* config = GetGuestConfig();
    const int mode = config != nullptr ? config->GetSkinLookupMode() : 0;
    const UINT textId =
        (mode == kSkinLookupInFolder || mode == kSkinLookupInCache) ? 20012 : 20011;
    if (record->multiple) {
      ShowConnectionWait(record, nullptr, textId, false, 0);
    } else {
      ShowMessage(textId, kIdsError, kExclamation, nullptr);
    }
  } else if (stage == 2 && record->multiple) {
    ShowConnectionWait(record, nullptr, 20010, false, 0);
  }
}

void CMainFrame::OnSkinSystemMenu(CISabrel* wrapper, LONG x, LONG y) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) frame->ShowDeviceMenu(x, y);
}

// ---- display and frame relays ----------------------------------------------------------------

void CMainFrame::SetAllOptimizations(CISabrel* wrapper, BOOL all) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr || wrapper->Control() == nullptr) return;
  LONG mask = 0x3ffff;
  if (!all) mask = record->entry ? static_cast<LONG>(record->entry->GetDesktopOptimizationFlags()) : 0;
  SabrelCheck(wrapper->Control()->put_DesktopOptimizeMask(mask));
}

void CMainFrame::SetScaleMode(CISabrel* wrapper, int scaleMode) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  if (record->entry) record->entry->SetFitMode(scaleMode);
  if (CFrmRemoteControl* frame = FrameOf(record)) frame->SetStretchMode(scaleMode);
}

void CMainFrame::OnHostScreenSizeInfo(CISabrel* wrapper, LONG width, LONG height) {
  TGuestConnectionListItem* record = FindConnection(wrapper);
  if (record == nullptr) return;
  CloseConnectionWait(record);
  if (CFrmRemoteControl* frame = FrameOf(record)) frame->OnHostScreenSize(width, height);
}

void CMainFrame::OnHostAndSkinSizeInfo(CISabrel* wrapper, LONG width, LONG height) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->OnHostAndSkinSize(width, height);
  }
}

void CMainFrame::OnAutoScrollXY(CISabrel* wrapper, LONG x, LONG y) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) frame->SetScrollPosition(x, y);
}

void CMainFrame::OnFullScreenMode(CISabrel* wrapper) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->SetFullScreen(!frame->IsFullScreen());
  }
}

void CMainFrame::OnClipboardTransfer(CISabrel* wrapper, LONG direction, LONG transferred,
                                     LONG total) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->OnClipboardTransfer(direction, transferred, total);
  }
}

bool CMainFrame::OnBlankScreenResult(CISabrel* wrapper, LONG result) {
  CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper));
  if (frame == nullptr) return false;
  frame->OnBlankScreenResult(result);
  return true;
}

bool CMainFrame::OnInstallMonitorDriverResult(CISabrel* wrapper, LONG result) {
  CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper));
  if (frame == nullptr) return false;
  frame->OnInstallDriverResult(result != 0);
  return true;
}

void CMainFrame::OnFileBoxAction(CISabrel* wrapper, IDispatch* action) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) frame->OnFileBoxAction(action);
}

void CMainFrame::OnFileTransferStatus(CISabrel* wrapper, IDispatch* status) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->OnFileTransferStatus(status);
  }
}

void CMainFrame::OnSessionRecordingState(CISabrel* wrapper, BOOL active, LONG error) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->OnSessionRecordingState(active, error);
  }
}

void CMainFrame::OnHostUserStateChanged(CISabrel* wrapper, LONG state, CString loginName,
                                        CString loginDomain) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    const CString name = loginName;
    const CString where = loginDomain;
    frame->OnHostUserStateChanged(state, name, where);
  }
}

void CMainFrame::OnHostUACStateChanged(CISabrel* wrapper, LONG state) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->OnUacBitsChanged(static_cast<DWORD>(state));
  }
}

void CMainFrame::OnConnectionNotice(CISabrel* wrapper, LONG) { FindConnection(wrapper); }

// The clipboard indicators change on the frame's own turn, after the event.
void CMainFrame::OnHostClipboard(CISabrel* wrapper, LONG size) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->PostMessage(kMsgRcHostClipboard, 0, size);
  }
}

void CMainFrame::OnGuestClipboard(CISabrel* wrapper, LONG size) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->PostMessage(kMsgRcGuestClipboard, 0, size);
  }
}

void CMainFrame::OnClipboardTransferBegin(CISabrel* wrapper) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->PostMessage(kMsgRcHostClipboard, 0, 0);
    frame->PostMessage(kMsgRcGuestClipboard, 0, 0);
  }
}

void CMainFrame::OnClipboardTransferEnd(CISabrel* wrapper, BOOL ok) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->PostMessage(kMsgRcClipboardEnd, ok ? 1 : 0, 0);
  }
}

void CMainFrame::OnClipboardTransferFailed(CISabrel* wrapper, LONG reason) {
  if (CFrmRemoteControl* frame = FrameOf(FindConnection(wrapper))) {
    frame->PostMessage(kMsgRcClipboardFailed, static_cast<WPARAM>(reason), 0);
  }
}

bool CMainFrame::OnSmartCardEnumerateReaders(CISabrel*, CString readerId, BOOL) {
  for (const auto& tab : m_tabViews) {
    for (CDlgBaseCfg* page : tab->configPages) {
      auto* resources = dynamic_cast<CDlgCfgLocalResources*>(page);
      if (resources != nullptr && resources->GetSafeHwnd() != nullptr) resources->AddReader(readerId);
    }
  }
  return true;
}

void CMainFrame::SetUnicodeKeyboardMode(CISabrel* wrapper, BOOL on) {
  if (FindConnection(wrapper) == nullptr || wrapper->Control() == nullptr) return;
  SabrelCheck(wrapper->Control()->put_UnicodeKeyboardMode(on ? VARIANT_TRUE : VARIANT_FALSE));
}

void CMainFrame::SetShowRemoteMouseMovements(CISabrel* wrapper, BOOL on) {
  if (FindConnection(wrapper) == nullptr || wrapper->Control() == nullptr) return;
  SabrelCheck(
      wrapper->Control()->put_ShowRemoteMouseMovements(on ? VARIANT_TRUE : VARIANT_FALSE));
}

// ---- failure reports -------------------------------------------------------------------------

void CMainFrame::ReportSessionError(TGuestConnectionListItem* record, DWORD error,
                                    const CString& displayName, const CString& text) {
  if (record == nullptr) return;
  const CString name = EscapeLinkMarkup(displayName);
  auto withName = [&](UINT id) { return FormatWith(id, name.GetString()); };
  auto withLink = [&](UINT id, const std::u16string& page, const char16_t* label) {
    CString message = LoadUiString(id);
    if (!page.empty()) message += CString(u"\n\n" + guest_ui_detail::LinkText(page, label));
    return message;
  };
  const NimbaraServicePages& pages = GetNimbaraServicePages();
  CString message;
  switch (error) {
    case 1:
      if (!text.IsEmpty()) {
        message = EscapeLinkMarkup(text);
      } else if (record->hostedProfile) {
        message = withName(kIdsHostedUnreachable) + FirewallLink();
      } else {
        message = withName(11053);
      }
      break;
    case 24: message = withName(record->quiven ? 11064 : 11053); break;
    case 18:
    case 29: message = withName(23040); break;
    case 27: message = LoadUiString(23036); break;
    case 28: message = withName(23032); break;
    case 31: message = withName(23039); break;
    case 32: message = LoadUiString(23033); break;
    case 33: message = LoadUiString(23034); break;
    case 34: message = LoadUiString(23015); break;
    case 35: message = withName(23041); break;
    case 39: message = withLink(23043, pages.passwordExpired, u"Update password"); break;
    case 40: message = withLink(23044, pages.newPassword, u"Set new password"); break;
    case 41:
      message = withLink(23045, pages.twoFactorSetup, u"Configure two-factor authentication");
      break;
    case 4097:
    case 4099: message = withName(11054); break;
    case 4098: message = withName(11059); break;
    case 4100: message = withName(11055); break;
    case 4101: message = withName(11056); break;
    case 4103: message = withName(11058); break;
    default:
      message.Format(LoadUiString(11062), name.GetString(), static_cast<unsigned long>(error));
      break;
  }
  if (record->multiple) {
    const std::u16string plain = guest_ui_detail::PlainLinks(message.str());
    if (UpdateMultiConnectionStatus(record, plain.c_str(), -1, kStatusRowFailed)) return;
  }
  ReportConnectFailureMarkup(record, message);
}

bool CMainFrame::ReportConnectFailure(TGuestConnectionListItem* record, int textId,
                                      const CString& text) {
  if (record == nullptr || record->failureReported) return false;
  CString markup;
  if (textId > 0) {
    markup = FormatWith(static_cast<UINT>(textId),
                        EscapeLinkMarkup(Wide(record->displayName)).GetString());
    if (textId == static_cast<int>(kIdsHostedHostUnreachable)) markup += FirewallLink();
  } else {
    markup = EscapeLinkMarkup(text);
  }
  return ReportConnectFailureMarkup(record, markup);
}

bool CMainFrame::ReportConnectFailureMarkup(TGuestConnectionListItem* record,
                                            const CString& markup) {
  if (record == nullptr || record->failureReported) return false;
  CloseConnectionWait(record);
  record->failureReported = 1;
  // Posted, so that the report shows once the event that found the failure is over.
  auto text = std::make_unique<CString>(markup);
  if (!PostMessage(kMsgConnectFailed, kIdsConnectionFailed, reinterpret_cast<LPARAM>(text.get()))) {
    return true;
  }
  text.release();
  return true;
}

LRESULT CMainFrame::OnConnectFailedMessage(WPARAM, LPARAM lParam) {
  std::unique_ptr<CString> text(reinterpret_cast<CString*>(lParam));
  if (!text) return 0;
  const CString title = LoadUiString(kIdsConnectionFailed);
  CString instruction;
  CString content = *text;
  const int split = text->Find(u'\n');
  if (split >= 0) {
    instruction = text->Left(split);
    content = text->Mid(split + 1);
  }
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = m_hWnd;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_USE_COMMAND_LINKS | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = title.GetString();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszMainInstruction = instruction.GetString();
  config.pszContent = content.GetString();
  config.pfCallback = &FollowTaskDialogLink;
  if (text->GetLength() > static_cast<int>(kNimbaraWideContentChars)) {
    config.cxWidth = kNimbaraWideDialogUnits;
  }
  int button = 0;
  if (FAILED(TaskDialogIndirect(&config, &button, nullptr, nullptr))) {
    const std::u16string plain = guest_ui_detail::PlainLinks(text->str());
    ::MessageBoxW(m_hWnd, plain.c_str(), title.GetString(), MB_ICONWARNING);
  }
  return 0;
}

// ---- the multi-Host status window ------------------------------------------------------------

LRESULT CMainFrame::OnMultiStatusCloseRequest(WPARAM, LPARAM lParam) {
  // Posted: act only for the window the frame still keeps.
  if (m_multiStatus == nullptr || reinterpret_cast<CDlgStatusMultiConnection*>(lParam) != m_multiStatus) {
    return 0;
  }
  std::unique_ptr<CDlgStatusMultiConnection> status(m_multiStatus);
  m_multiStatus = nullptr;
  if (status->GetSafeHwnd() != nullptr) status->DestroyWindow();
  // Rows still scheduled never start once their window is gone: their records would wait
  // for a turn that never comes. Connections under way finish on their own.
  while (FindConnection(nullptr) != nullptr) RemoveConnectionRecord(nullptr);
  return 1;
}
