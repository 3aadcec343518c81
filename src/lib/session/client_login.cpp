// The client login: which credentials the Host wants, the requests for them, the Host's
// answers to the login commands, and the confirm-access step before the session goes.
// Everything runs on the exec thread; a step is deferred through the application's task
// queue so that an answer handler returns before the next request is raised.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "lib/session/app_object.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_log.h"
#include "lib/session/client_session.h"
#include "lib/session/engine_events.h"
#include "lib/session/login_commands.h"

using namespace kx_session_status;
namespace cs = kx_client_status;

namespace {

constexpr DWORD kBit0 = 1u << 0;
constexpr DWORD kBit10 = 1u << 10;
constexpr DWORD kBit11 = 1u << 11;

void RunLoginStep(std::uintptr_t handler, std::uintptr_t session, std::uintptr_t reason,
                  const KxLoginStatus& status) {
  reinterpret_cast<KxHandlerSessionClient*>(handler)->RequestLogin(
      reinterpret_cast<KxSessionSingleClient*>(session), static_cast<DWORD>(reason), status);
}

KxLoginStatus StatusOf(std::uint64_t hostTime, const MessageWithArgs& message) {
  KxLoginStatus status;
  status.hostTime = hostTime;
  status.message = message;
  return status;
}

// "%u (0x%x)" of a result, for the connect-error texts.
std::string ResultText(unsigned result) {
  char text[32];
  std::snprintf(text, sizeof text, "%u (0x%x)", result, result);
  return text;
}

}  // namespace

// ---- login kinds ----

bool KxHandlerSessionClient::WantsPasswordOnly() const {
  return (featureList_ & kBit11) != 0 && (featureList_ & kBit0) == 0;
}
bool KxHandlerSessionClient::WantsGuestIdLogin() const {
  return (featureList_ & kBit0) != 0 && (featureListEx_ & (1u << 6)) == 0;
}
bool KxHandlerSessionClient::WantsDirectoryLogin() const {
  return (featureListEx_ & ((1u << 20) | (1u << 21))) != 0 || ldapNext_;
}
bool KxHandlerSessionClient::WantsAccessControlLogin() const {
  return (featureListEx3_ & (1u << 3)) != 0;
}

// ---- the login step ----

bool KxHandlerSessionClient::ScheduleLoginStep(KxSessionSingleClient* session, DWORD reason,
                                               const KxLoginStatus& status) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr || session == nullptr) return false;
  KxTask* task = KxMakeLoginStepTask(RunLoginStep, reinterpret_cast<std::uintptr_t>(this),
                                     reinterpret_cast<std::uintptr_t>(session), reason, status);
  if (task == nullptr) return false;
  if (app->RunTask(task) != 0) {
    delete task;
    return false;
  }
  return true;
}

void KxHandlerSessionClient::RequestLogin(KxSessionSingleClient* session, DWORD reason,
                                          const KxLoginStatus& status) {
  KxClientLog(" HPWD ");
  if (session->GetStatus() >= kBroken) {
    KxClientLog(" Ended because of closing");
    return;
  }
  if (session->IsAuthenticated()) {
    if (!session->IsConfirmNegotiated()) OnAuthenticated(session);
    return;
  }
  if (session->DispatchKindIndex() == 5) {
    // A connection server takes the Guest's ticket, not a login of the user's.
    session->SetLiveStatus(kWaitCredentials);
    if (KxApp* app = KxApp::GetApp()) {
      app->PostEvent(KxEvent::NewArgs(session, kx_event::kLoginAsked, reason));
    }
    return;
  }
  if (reason != 0 && session->GetNoRetry()) {
    Fail(session, reason);
    return;
  }
  lastStatus_ = status;

  DWORD kind = kx_auth_kind::kRefused;
  std::uint32_t event = 0;
  DWORD shadow = 0;
  bool userLogin = true;  // the kinds that a stored first login may answer
  if ((featureListEx_ & (1u << 6)) != 0) {
    KxClientLog(" SYSPWD");
    const bool current = buildNumber_ == 0 ? hostVersion_ >= 0x0760 : buildNumber_ >= 2001033;
    if (!current) {
      Fail(session, cs::kUpdateHost);
      return;
    }
    kind = kx_auth_kind::kWindows;
    event = kx_client_event::kLoginWindows;
    session->SetAwaitWindows(true);
  } else if (WantsDirectoryLogin()) {
    KxClientLog(" LDAPWD");
    kind = kx_auth_kind::kDirectory;
    event = kx_client_event::kLoginDirectory;
    session->SetAwaitLdap(true);
  } else if (rsaNext_) {
    KxClientLog(" RSAPWD");
    kind = kx_auth_kind::kRsa;
    event = kx_client_event::kLoginRsa;
    shadow = (featureList_ & kBit11) != 0 ? 1 : 0;
    session->SetAwaitRsa(true);
  } else if (WantsPasswordOnly()) {
    KxClientLog(" ANOPWD");
    kind = kx_auth_kind::kPassword;
    event = kx_client_event::kLoginPassword;
    session->SetAwaitPassword(true);
  } else if ((featureList_ & kBit0) != 0) {
    KxClientLog(" GUEPWD");
    kind = kx_auth_kind::kGuestId;
    event = kx_client_event::kLoginGuestId;
    session->SetAwaitGuestId(true);
  } else if (WantsAccessControlLogin()) {
    KxClientLog(" ANONAC");
    kind = kx_auth_kind::kAccessControl;
    event = kx_client_event::kAccessControl;
    userLogin = false;
    session->SetAwaitPassword(true);
  } else if ((featureList_ & (kBit0 | kBit11)) == 0) {
    session->SetAuthKind(kx_auth_kind::kNone);
    OnAuthenticated(session);
    return;
  } else {
    session->SetAuthKind(kx_auth_kind::kRefused);
    Fail(session, cs::kUnsupportedAuth);
    return;
  }
  session->SetAuthKind(kind);
  session->SetLiveStatus(kWaitCredentials);
  if (userLogin && session->GetOpenState() == 2 && reason == 0) return;
  if (KxApp* app = KxApp::GetApp()) {
    app->PostEvent(KxEvent::NewArgs(session, event, reason, shadow));
  }
}

// ---- authenticated, confirm access, cleared to go ----

void KxHandlerSessionClient::OnAuthenticated(KxSessionSingleClient* session) {
  Report(1, cs::kAuthenticated);
  KxClientLog("\r\nKxHandlerSessionClient::OnAuthenticated ");
  const bool first = !session->IsAuthenticated();
  if (first) {
    KxClientLog("\r\nSetting authenticated flag ");
    session->SetAuthenticated(true);
    if (rsaNext_ || ldapNext_ || kssNext_) {
      KxClientLog("\r\nPostponing confirm access ");
      return;
    }
    KxClientLog("\r\nChecking confirm access 1 ");
  } else {
    if (session->IsConfirmNegotiated()) {
      KxClientLog("\r\nAuthenticated and confirm access already negotiated ok");
      return;
    }
    KxClientLog("\r\nChecking confirm access 2 ");
  }
  if ((featureList_ & kBit10) != 0) {
    KxClientLog(first ? "\r\nConfirm access enabled 1 " : "\r\nConfirm access enabled 2 ");
    session->SetLiveStatus(kWaitConfirm);
    Report(1, cs::kWaitConfirm);
    return;
  }
  KxClientLog(first ? "\r\nNo confirm access 1 - go " : "\r\nNo confirm access 2 - go ");
  session->SetConfirmNegotiated(true);
  session->SetLiveStatus(kClearedToGo);
  OnClearedToGo(session);
}

DWORD KxHandlerSessionClient::OnClearedToGo(KxSessionSingleClient* session) {
  KxClientLog("\r\nKxHandlerSessionClient::OnClearedToGo ");
  KxSSC_SendDisconnect(session);
  // A session that is closing already needs no second close.
  if (session->SetLiveStatus(kBroken)) PostClose(session);
  return 0;
}

// ---- answers ----

DWORD KxHandlerSessionClient::OnParseLoginAnswer(KxSessionSingleClient* session,
                                                 const BYTE* record, DWORD left) {
  if (left < 10) return 0;
  KxClientCodecLog log;
  LoginAnswerCmd answer;
  const std::uint16_t length = ReadLoginAnswerCmd(record, left, &answer, &log);
  if (length == 0) return 0;
  const KxLoginStatus status = StatusOf(answer.hostTime, answer.message);
  switch (answer.result) {
    case 0:
      SetFeatureLists(answer.features, answer.featuresEx);
      OnAuthenticated(session);
      break;
    case 1:
      ScheduleLoginStep(session, cs::kInvalidCredentials, status);
      break;
    case 16: case 17: case 18: case 19:
      if (WantsAccessControlLogin()) {
        ScheduleLoginStep(session, 55 + (answer.result - 16), status);
      } else {
        KxClientLog("*** Unexpected NAC LoginAnswer %u without NAC authentication ",
                    static_cast<unsigned>(answer.result));
        Fail(session, cs::kUnexpectedAnswer);
      }
      break;
    case 2:
      Fail(session, cs::kTooManyCredentials);
      break;
    default:
      Fail(session, cs::kUnexpectedAnswer);
      break;
  }
  return length;
}

DWORD KxHandlerSessionClient::OnParsePasswordAnswer(KxSessionSingleClient* session,
                                                    const BYTE* record, DWORD left) {
  if (left < 2) return 0;
  KxClientCodecLog log;
  PasswordAnswerCmd answer;
  const std::uint16_t length = ReadPasswordAnswerCmd(record, left, &answer, &log);
  if (length == 0) return 0;
  switch (answer.result) {
    case 0: OnAuthenticated(session); break;
    case 1:
      ScheduleLoginStep(session, cs::kInvalidCredentials, StatusOf(answer.hostTime, answer.message));
      break;
    default: Fail(session, cs::kTooManyCredentials); break;
  }
  return length;
}

DWORD KxHandlerSessionClient::OnParseLoginNtAnswer(KxSessionSingleClient* session,
                                                   const BYTE* record, DWORD left) {
  if (left < 16) return 0;
  KxClientCodecLog log;
  LoginNtAnswerCmd answer;
  const std::uint16_t length = ReadLoginNtAnswerCmd(record, left, &answer, &log);
  if (length == 0) return 0;
  switch (answer.result) {
    case 0: OnAuthenticated(session); break;
    case 1:
      ScheduleLoginStep(session, cs::kInvalidCredentials, StatusOf(answer.hostTime, answer.message));
      break;
    case 254:
      ScheduleLoginStep(session, cs::kInvalidCredentials, KxLoginStatus{});
      break;
    case 255: {
      // The next step of the security-package exchange: the Host's token, owned by the event.
      auto* token = static_cast<BYTE*>(std::malloc(answer.tokenLength != 0 ? answer.tokenLength : 1));
      KxApp* app = KxApp::GetApp();
      KxEvent* event = nullptr;
      if (token != nullptr) {
        if (answer.tokenLength != 0) std::memcpy(token, answer.token, answer.tokenLength);
        event = KxEvent::NewDataArgs(session, kx_client_event::kSspiToken, answer.tokenLength, 0, token,
                                     true, 0);
        if (event == nullptr) std::free(token);
      }
      if (event == nullptr || app == nullptr) {
        delete event;
        ScheduleLoginStep(session, cs::kInvalidCredentials, KxLoginStatus{});
      } else {
        app->PostEvent(event);
      }
      break;
    }
    default: Fail(session, cs::kTooManyCredentials); break;
  }
  return length;
}

DWORD KxHandlerSessionClient::OnParseLdapAnswer(KxSessionSingleClient* session, const BYTE* record,
                                                DWORD left) {
  // The 32-bit value at offset 2 needs six bytes, one more than the record's stated least.
  if (left < 6) return 0;
  const std::uint32_t value = KxLoadLe32(record + 2);
  std::uint32_t status = 45;
  static const std::uint32_t kMap[] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 23, 41, 42, 43, 44};
  if (value >= 9 && value <= 22) status = kMap[value - 9];
  switch (record[1]) {
    case 0: OnAuthenticated(session); break;
    case 1: ScheduleLoginStep(session, status, KxLoginStatus{}); break;
    default:
      Report(3, status);
      Fail(session, cs::kTooManyCredentials);
      break;
  }
  return 6;
}

DWORD KxHandlerSessionClient::OnParseKssLoginAnswer(KxSessionSingleClient* session,
                                                    const BYTE* record, DWORD left) {
  if (left < 51) return 0;
  const BYTE result = record[1];
  switch (result) {
    case 0: OnAuthenticated(session); break;
    case 1: case 0x56: ScheduleLoginStep(session, cs::kInvalidCredentials, KxLoginStatus{}); break;
    case 0x11: case 0x55: case 0x5C: ScheduleLoginStep(session, cs::kUnknownGuest, KxLoginStatus{}); break;
    case 0x57: case 0x58: case 0x59: ScheduleLoginStep(session, cs::kGuestIdDisabled, KxLoginStatus{}); break;
    case 0x5B: ScheduleLoginStep(session, cs::kNotAuthorized, KxLoginStatus{}); break;
    case 100: case 101: ScheduleLoginStep(session, cs::kNewPassword, KxLoginStatus{}); break;
    case 0xFF:
      ldapNext_ = true;
      ScheduleLoginStep(session, 0, KxLoginStatus{});
      break;
    default: Fail(session, cs::kTooManyCredentials); break;
  }
  return 50;
}

DWORD KxHandlerSessionClient::OnParseKssAnswer(KxSessionSingleClient* session, const BYTE* record,
                                               DWORD left) {
  if (left < 2) return 0;
  const BYTE result = record[1];
  switch (result) {
    case 0xFF:
      featureList_ |= kBit0;
      if ((featureListEx_ & (1u << 6)) != 0) {
        kssNextSys_ = true;
      } else {
        kssNext_ = true;
      }
      ScheduleLoginStep(session, 0, KxLoginStatus{});
      break;
    case 0: OnAuthenticated(session); break;
    case 2: Fail(session, cs::kTooManyCredentials); break;
    case 0x11: case 0x55: case 0x5C: ScheduleLoginStep(session, cs::kUnknownGuest, KxLoginStatus{}); break;
    case 0x56: ScheduleLoginStep(session, cs::kInvalidCredentials, KxLoginStatus{}); break;
    case 0x57: case 0x58: case 0x59: ScheduleLoginStep(session, cs::kGuestIdDisabled, KxLoginStatus{}); break;
    case 0x5B: ScheduleLoginStep(session, cs::kNotAuthorized, KxLoginStatus{}); break;
    case 0x5F: case 0x60: case 0x61:
      ScheduleLoginStep(session, cs::kNewPasswordRejected, KxLoginStatus{});
      break;
    case 100: case 101: ScheduleLoginStep(session, cs::kNewPassword, KxLoginStatus{}); break;
    case 0x49:
      session->SetLiveStatus(kWaitConfirm);
      Fail(session, cs::kSecurityServerUnavailable);
      break;
    case 0x3C: case 0x3D: case 0x3E: case 0x46: case 0x47: case 0x48: case 0x4A: case 0x50:
    case 0x51: case 0x5A: case 0x66:
      break;
    default: Fail(session, cs::kSecurityServerError, ResultText(result).c_str()); break;
  }
  return 51;
}

DWORD KxHandlerSessionClient::OnParseRsaAnswer(KxSessionSingleClient* session, const BYTE* record,
                                               DWORD left) {
  if (left < 51) return 0;
  const BYTE result = record[1];
  switch (result) {
    case 0: OnAuthenticated(session); break;
    case 1: case 0x31: ScheduleLoginStep(session, cs::kInvalidCredentials, KxLoginStatus{}); break;
    case 2: Fail(session, cs::kTooManyCredentials); break;
    case 0x30: case 0x36: case 0x37: ScheduleLoginStep(session, cs::kRsaFailed, KxLoginStatus{}); break;
    case 0x32: ScheduleLoginStep(session, cs::kRsaPinChanged, KxLoginStatus{}); break;
    case 0x33: ScheduleLoginStep(session, cs::kRsaNextCode, KxLoginStatus{}); break;
    case 0x34: case 0x35: {
      auto* pin = static_cast<KxPinRequest*>(std::calloc(1, sizeof(KxPinRequest)));
      KxApp* app = KxApp::GetApp();
      if (pin == nullptr || app == nullptr) {
        std::free(pin);
        Fail(session, cs::kOutOfMemory);
        break;
      }
      pin->mode = KxLoadLe32(record + 10);
      pin->minLength = record[18];
      pin->maxLength = record[19];
      pin->nonNumeric = record[21];
      // The suggested PIN: bytes 22 to 29, up to the first zero.
      std::size_t n = 0;
      while (n < 8 && record[22 + n] != 0) ++n;
      std::memcpy(pin->pin, record + 22, n);
      KxEvent* event = KxEvent::NewData(session, kx_client_event::kRsaPin, pin, true, 0);
      if (event == nullptr) {
        std::free(pin);
        Fail(session, cs::kOutOfMemory);
        break;
      }
      session->SetAwaitRsaPin(true);
      app->PostEvent(event);
      break;
    }
    case 0xFF:
      rsaNext_ = true;
      ScheduleLoginStep(session, 0, KxLoginStatus{});
      break;
    default: Fail(session, cs::kRsaServerError, ResultText(result).c_str()); break;
  }
  return 50;
}

DWORD KxHandlerSessionClient::OnParseConfirmAccessAnswer(KxSessionSingleClient* session,
                                                         const BYTE* record, DWORD left) {
  if (left < 2) return 0;
  switch (record[1]) {
    case 0:
      session->SetConfirmNegotiated(true);
      Report(1, cs::kAccessAllowed);
      session->SetLiveStatus(kClearedToGo);
      OnClearedToGo(session);
      break;
    case 1:
      Report(3, cs::kAccessDenied);
      PostClose(session);
      break;
    default:
      PostClose(session);
      break;
  }
  return 2;
}
