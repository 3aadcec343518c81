// The client session's login senders: the answers to the Host's login requests, written
// through the login codec (or packed, when the Host asks for the packed forms) into a
// command buffer and sent with the appended zero.
//
// No secret is ever traced: user names appear by their length only, passwords, codes,
// tickets and tokens not at all. Every record that held a secret is wiped before it goes,
// and so is a command buffer whose record was refused.

#include "lib/session/client_senders.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_textconv.h"
#include "lib/lines/hosted_client.h"
#include "lib/lines/hosted_tickets.h"
#include "lib/session/app_object.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_log.h"
#include "lib/session/client_session.h"
#include "lib/session/login_commands.h"
#include "lib/session/packed_login.h"
#include "lib/session/status_record.h"
#include "lib/session/windows_logon.h"

KxCredentialClearance KxDecideCredentialClearance(DWORD wantedEncryption, BYTE inForce,
                                                  bool refuseClearSetting) {
  if (KxEncryptingChoice(inForce)) return KxCredentialClearance::kEncrypted;
  if (KxEncryptingChoice(wantedEncryption) || refuseClearSetting) return KxCredentialClearance::kRefused;
  return KxCredentialClearance::kClearAllowed;
}

namespace {

// Writers' messages and the senders' own lines go to the client session's log.
#define SENDER_TRACE(...) KxClientLog(__VA_ARGS__)

KxHandlerSessionClient* HandlerOf(const KxSessionSingleClient* session) {
  return dynamic_cast<KxHandlerSessionClient*>(session->GetHandler());
}

bool Host2fa(const KxHandlerSessionClient* handler) {
  return (handler->GetFeatureListEx2() & (1u << 30)) != 0;
}
bool HostSspi(const KxHandlerSessionClient* handler) {
  return (handler->GetFeatureListEx() & (1u << 7)) != 0;
}

std::size_t WideLength(const WCHAR* text) {
  std::size_t n = 0;
  if (text)
    while (text[n] != 0) ++n;
  return n;
}

// Kind 3, the handler as the source: the operator sees it.
void ReportRefusal(KxHandlerSessionClient* handler, std::uint32_t status) {
  KxApp* app = KxApp::GetApp();
  if (!app || !handler) return;
  KxErrorStatus record(handler, status);
  app->ReportStatus(handler, 3, &record);
}

// A UTF-8 field of at most size - 1 bytes; false (field empty) when the text does not fit.
bool ToUtf8Field(char* field, std::size_t size, const WCHAR* text) {
  std::memset(field, 0, size);
  const std::size_t n = WideLength(text);
  if (n == 0) return true;
  bool complete = false;
  kx_counted::Utf16ToUtf8(field, field + size, text, n, &complete);
  if (!complete || strnlen(field, size) >= size) {
    WipeSecret(field, size);
    std::memset(field, 0, size);
    return false;
  }
  return true;
}

// The two-factor code of a record: 16 characters at most.
bool CodeField(char (&field)[17], const WCHAR* code) { return KxLoginTextToField(field, 16, code); }

// The common path: command buffer, writer, range check, the appended zero and the send.
template <typename Write>
DWORD SendRecord(KxSessionSingleClient* session, Write write) {
  QtlDcb* block = nullptr;
  WORD usable = 0;
  BYTE* buffer = session->GetCommandBuffer(&block, &usable);
  if (!buffer) return 1;
  KxClientCodecLog log;
  const CmdWriteResult written = write(buffer, usable, &log);
  if (written.length == 0 || !KxSessionSingleClient::CheckRange(written.length, usable)) {
    WipeSecret(buffer, usable);
    session->ReleaseSendBuffer(buffer);
    return 1;
  }
  return KxSS_AppendNullAndSend(session, buffer, written.length, block);
}

// The packed frame on a buffer of its own (4096 bytes).
DWORD SendPacked(KxSessionSingleClient* session, KxHandlerSessionClient* handler,
                 const PackedLoginRecord& record, bool doubledLength) {
  QtlDcb* block = nullptr;
  BYTE* buffer = session->GetBuffer(&block, 4096, 0);
  if (!buffer) return 1;
  std::uint32_t status = 0;
  // One byte stays free for the appended zero.
  const std::uint16_t length = WritePackedLoginFrame(buffer, 4095, record, doubledLength, &status);
  if (length == 0) {
    session->ReleaseSendBuffer(buffer);
    if (status != packed_login_status::kSilent) ReportRefusal(handler, status);
    return 1;
  }
  return KxSS_AppendNullAndSend(session, buffer, length, block);
}

// Serialises the security-package exchange: its first step runs on a worker thread, its
// continuation on the exec thread.
std::mutex g_sspiLock;

struct TokenStep {
  KxWindowsLogon* logon;
  const WCHAR* user;
  const WCHAR* password;
  const WCHAR* domain;
  bool useCurrentUser;
  std::size_t userChars;
  bool done = false;
  std::uint32_t result = kSecEInternalError;
};

ByteWriteResult WriteFirstToken(void* context, std::uint8_t* dest, std::uint16_t room, CodecLog&) {
  auto* step = static_cast<TokenStep*>(context);
  std::uint32_t length = room;
  step->result = step->logon->Logon(step->user, step->password, step->domain, dest, &length, &step->done,
                                    step->useCurrentUser);
  if (step->useCurrentUser) SENDER_TRACE("usedefault ");
  SENDER_TRACE("Logon(user of %u characters) returned 0x%x", static_cast<unsigned>(step->userChars),
               static_cast<unsigned>(step->result));
  SENDER_TRACE("and delivered %u bytes ", static_cast<unsigned>(length));
  SENDER_TRACE("done is 0x%x ", step->done ? 1u : 0u);
  if (step->result != kSecOk && !WindowsLogonContinues(step->result)) return {0, false};
  return {static_cast<std::uint16_t>(length), true};
}

}  // namespace

bool KxSessionSingleClient::CheckRange(std::int64_t written, std::uint64_t capacity) {
  if (written >= 0 && static_cast<std::uint64_t>(written) <= capacity) return true;
  SENDER_TRACE("ByteRangeBase: first() wrong size 0 <= %lld <= %llu", static_cast<long long>(written),
               static_cast<unsigned long long>(capacity));
  return false;
}

namespace {

// Whether credentials may leave on this session now; a refusal reports, closes the session
// and answers false. `wanted` is the session's wanted encryption.
bool CredentialsMayGo(KxSessionSingleClient* session, KxHandlerSessionClient* handler, DWORD wanted) {
  const BYTE inForce = session->GetEncryptionType();
  if (KxEncryptingChoice(inForce)) return true;
  const bool refuseSetting =
      !KxEncryptingChoice(wanted) &&
      GetIniFileBool(kClearCredentialsSection, kRefuseClearCredentialsKey, 0) != 0;
  switch (KxDecideCredentialClearance(wanted, inForce, refuseSetting)) {
    case KxCredentialClearance::kEncrypted:
      return true;
    case KxCredentialClearance::kClearAllowed:
      SENDER_TRACE("\r\nLogin sent without encryption: the session has no encrypting key (wanted 0x%x, in force 0x%x) ",
                   static_cast<unsigned>(wanted), static_cast<unsigned>(inForce));
      return true;
    case KxCredentialClearance::kRefused:
      break;
  }
  SENDER_TRACE("\r\nLogin not sent: the session has no encrypting key (wanted 0x%x, in force 0x%x%s) ",
               static_cast<unsigned>(wanted), static_cast<unsigned>(inForce),
               refuseSetting ? ", clear credentials refused by setting" : "");
  ReportRefusal(handler, kCredentialsNeedEncryption);
  if (KxApp* app = KxApp::GetApp())
    app->PostEvent(KxEvent::NewArgs(session, kx_client_event::kClose));
  return false;
}

// A built packed record goes out when it was built and credentials may go; a refused build
// reports its status (unless it is silent).
DWORD SendPackedLogin(KxSessionSingleClient* session, KxHandlerSessionClient* handler,
                      std::uint32_t buildStatus, const PackedLoginRecord& record, bool doubledLength,
                      DWORD wanted) {
  if (buildStatus != packed_login_status::kOk) {
    if (buildStatus != packed_login_status::kSilent) ReportRefusal(handler, buildStatus);
    return 1;
  }
  if (!CredentialsMayGo(session, handler, wanted)) return 1;
  return SendPacked(session, handler, record, doubledLength);
}

}  // namespace

DWORD KxSessionSingleClient::SendCheckPwCmd(const WCHAR* password, const WCHAR* code2fa) {
  KxLoginRequestTaken taken(awaitPassword_);
  if (!taken) return 1;
  KxHandlerSessionClient* handler = HandlerOf(this);
  if (!handler) return 1;
  loginUser_.Free();
  loginSpare_.Free();
  loginDomain_.Free();
  CheckPwCmd cmd;
  if (!KxLoginTextToField(cmd.password, 64, password)) return 1;
  if (Host2fa(handler)) {
    char code[17];
    const bool fits = CodeField(code, code2fa);
    cmd.SetCode2fa(code);
    WipeSecret(code, sizeof code);
    if (!fits) return 1;
  }
  if (!CredentialsMayGo(this, handler, wantedEncryption_)) return 1;
  const bool longPassword = handler->AcceptsLongPassword();
  const DWORD sent = SendRecord(this, [&](BYTE* buffer, WORD usable, CodecLog* log) {
    return WriteCheckPwCmd(buffer, usable, cmd, handler->GetLoginMask(), handler->GetLoginMaskLength(),
                           longPassword, log);
  });
  return taken.Result(sent);
}

DWORD KxSessionSingleClient::SendLoginCmd(const WCHAR* guestId, const WCHAR* password,
                                          const WCHAR* newPassword, const WCHAR* code2fa) {
  KxLoginRequestTaken taken(awaitGuestId_);
  if (!taken) return 1;
  KxHandlerSessionClient* handler = HandlerOf(this);
  if (!handler) return 1;
  loginUser_.SetWide(guestId);
  loginSpare_.Free();
  loginDomain_.Free();
  DWORD sent = 1;
  if (handler->UsesPackedGuestIdLogin()) {
    PackedLoginRecord record;
    const std::uint32_t status = BuildPackedGuestIdLogin(guestId, password, newPassword, &record);
    sent = SendPackedLogin(this, handler, status, record, false, wantedEncryption_);
  } else {
    // The record's name field holds 33 characters without a terminator.
    char name[34];
    if (!KxLoginTextToField(name, 33, guestId)) {
      ReportRefusal(handler, kx_client_status::kGuestIdTooLong);
      return 1;
    }
    LoginCmd cmd;
    std::memcpy(cmd.name, name, sizeof cmd.name);
    WipeSecret(name, sizeof name);
    if (!KxLoginTextToField(cmd.password, 64, password)) return 1;
    if (Host2fa(handler)) {
      char code[17];
      const bool fits = CodeField(code, code2fa);
      cmd.SetCode2fa(code);
      WipeSecret(code, sizeof code);
      if (!fits) return 1;
    }
    if (!CredentialsMayGo(this, handler, wantedEncryption_)) return 1;
    const bool longPassword = handler->AcceptsLongPassword();
    sent = SendRecord(this, [&](BYTE* buffer, WORD usable, CodecLog* log) {
      return WriteLoginCmd(buffer, usable, cmd, handler->GetLoginMask(), handler->GetLoginMaskLength(),
                           longPassword, log);
    });
  }
  return taken.Result(sent);
}

DWORD KxSessionSingleClient::SendLoginLdap(const WCHAR* server, const WCHAR* user, const WCHAR* password) {
  if (!server || !user || !password) return 1;
  KxLoginRequestTaken taken(awaitLdap_);
  if (!taken) return 1;
  KxHandlerSessionClient* handler = HandlerOf(this);
  if (!handler) return 1;
  DWORD sent = 1;
  if (handler->UsesPackedDirectoryLogin()) {
    PackedLoginRecord record;
    const std::uint32_t status = BuildPackedDirectoryLogin(server, user, password, &record);
    sent = SendPackedLogin(this, handler, status, record, true, wantedEncryption_);
  } else {
    // Each field holds 511 bytes and its zero.
    LoginLdapCmd cmd;
    if (!KxLoginTextToField(cmd.user, 511, user) || !KxLoginTextToField(cmd.password, 511, password) ||
        !KxLoginTextToField(cmd.server, 511, server))
      return 1;
    if (!CredentialsMayGo(this, handler, wantedEncryption_)) return 1;
    sent = SendRecord(this, [&](BYTE* buffer, WORD usable, CodecLog* log) {
      return WriteLoginLdapCmd(buffer, usable, cmd, handler->GetLoginMask(), handler->GetLoginMaskLength(), log);
    });
  }
  return taken.Result(sent);
}

DWORD KxSessionSingleClient::SendLoginRsa(const WCHAR* user, const WCHAR* passcode, const WCHAR* password,
                                          const WCHAR* newPassword) {
  KxHandlerSessionClient* handler = HandlerOf(this);
  if (!handler) return 1;
  KxLoginRequestTaken taken(awaitRsa_);
  if (!taken) return 1;
  PackedLoginRecord record;
  const std::uint32_t status = BuildPackedRsaLogin(user, passcode, password, newPassword, &record);
  const DWORD rc = SendPackedLogin(this, handler, status, record, true, wantedEncryption_);
  return taken.Result(rc);
}

DWORD KxSessionSingleClient::SendLoginRsaPin(const WCHAR* pin) {
  KxHandlerSessionClient* handler = HandlerOf(this);
  if (!handler) return 1;
  KxLoginRequestTaken taken(awaitRsaPin_);
  if (!taken) return 1;
  PackedLoginRecord record;
  const std::uint32_t status = BuildPackedRsaPinLogin(pin, &record);
  const DWORD rc = SendPackedLogin(this, handler, status, record, true, wantedEncryption_);
  return taken.Result(rc);
}

namespace {

// The security-package exchange's first message: LoginNtCmd, and behind it in the same
// buffer the LoginNtNextCmd with the first token. `sspi` is the session's logon object.
DWORD SendSspiFirst(KxSessionSingleClient* session, KxHandlerSessionClient* handler, KxWindowsLogon*& sspi,
                    const WCHAR* domain, const WCHAR* user, const WCHAR* password, bool useCurrentUser) {
  std::lock_guard<std::mutex> hold(g_sspiLock);
  if (sspi) {
    SENDER_TRACE("\r\nSSPI out of sync ");
    delete sspi;
    sspi = nullptr;
  }
  sspi = new (std::nothrow) KxWindowsLogon();
  if (!sspi) {
    SENDER_TRACE("\r\nCould not create SSPI object ");
    return 1;
  }
  auto drop = [&] {
    delete sspi;
    sspi = nullptr;
    return DWORD{1};
  };
  if (WideLength(domain) == 0) domain = session->GetDefaultDomain().GetWide();
  LoginNtCmd first;
  if (!KxLoginTextToField(first.user, 511, user) || !KxLoginTextToField(first.domain, 511, domain)) return drop();
  const bool hostSspi = HostSspi(handler);
  SENDER_TRACE("hostSupportsSspi 0x%x ", hostSspi ? 1u : 0u);
  LoginNtNextCmd next;
  TokenStep step{sspi, user, password, domain, useCurrentUser, WideLength(user)};
  if (hostSspi) {
    next.context = 0;
    if (Host2fa(handler)) {
      char code[17];
      const bool fits = CodeField(code, handler->GetCode2fa().GetWide());
      next.SetCode2fa(code);
      WipeSecret(code, sizeof code);
      if (!fits) return drop();
    }
    next.SetTokenWriter(WriteFirstToken, &step);
  }
  const DWORD sent = SendRecord(session, [&](BYTE* buffer, WORD usable, CodecLog* log) {
    const CmdWriteResult one = WriteLoginNtCmd(buffer, usable, first, log);
    if (one.length == 0 || !hostSspi) return one;
    const CmdWriteResult two = WriteLoginNtNextCmd(buffer + one.length, static_cast<WORD>(usable - one.length),
                                                   next, handler->GetLoginMask(), handler->GetLoginMaskLength(), log);
    if (two.length == 0) return CmdWriteResult{0, buffer, usable};
    return CmdWriteResult{static_cast<std::uint16_t>(one.length + two.length), buffer, usable};
  });
  // A step that failed or finished leaves nothing to continue.
  if (sent != 0 || !hostSspi || step.done || !WindowsLogonContinues(step.result)) drop();
  return sent;
}

}  // namespace

DWORD KxSessionSingleClient::SendLoginNt(const WCHAR* domain, const WCHAR* user, const WCHAR* password,
                                         const WCHAR* code2fa) {
  KxLoginRequestTaken taken(awaitWindows_);
  if (!taken) return 1;
  KxHandlerSessionClient* handler = HandlerOf(this);
  if (!handler || !password) return 1;
  if (!domain) domain = u"";
  if (!user) user = u"";
  loginUser_.SetWide(user);
  loginSpare_.Free();
  loginDomain_.SetWide(domain);
  handler->SetCode2fa(code2fa);
  const bool hostSspi = HostSspi(handler);
  SENDER_TRACE("hostSupportsSspi 0x%x ", hostSspi ? 1u : 0u);
  DWORD sent = 1;
  if (hostSspi) {
    sent = SendSspiFirst(this, handler, sspi_, domain, user, password, false);
  } else {
    LoginNtOneStepCmd cmd;
    const WCHAR* domainUsed = WideLength(domain) ? domain : defaultDomain_.GetWide();
    if (!ToUtf8Field(cmd.domain, sizeof cmd.domain, domainUsed) || !ToUtf8Field(cmd.user, sizeof cmd.user, user) ||
        !ToUtf8Field(cmd.password, sizeof cmd.password, password))
      return 1;
    if (Host2fa(handler)) {
      char code[17];
      const bool fits = CodeField(code, handler->GetCode2fa().GetWide());
      cmd.SetCode2fa(code);
      WipeSecret(code, sizeof code);
      if (!fits) return 1;
    }
    if (!CredentialsMayGo(this, handler, wantedEncryption_)) return 1;
    sent = SendRecord(this, [&](BYTE* buffer, WORD usable, CodecLog* log) {
      return WriteLoginNtOneStepCmd(buffer, usable, cmd, handler->GetLoginMask(), handler->GetLoginMaskLength(), log);
    });
  }
  return taken.Result(sent);
}

DWORD KxSessionSingleClient::SendCurrentUserLoginNt(const WCHAR* code2fa) {
  KxLoginRequestTaken taken(awaitWindows_);
  if (!taken) return 1;
  KxHandlerSessionClient* handler = HandlerOf(this);
  if (!handler) return 1;
  handler->SetCode2fa(code2fa);
  const bool hostSspi = HostSspi(handler);
  SENDER_TRACE("hostSupportsSspi 0x%x ", hostSspi ? 1u : 0u);
  if (!hostSspi) return 1;
  KxUserIdentity identity;
  identity.Query();
  const WCHAR* user = identity.GetUserName();
  const WCHAR* domain = identity.GetDomain();
  if (WideLength(domain) == 0) domain = defaultDomain_.GetWide();
  const DWORD sent = SendSspiFirst(this, handler, sspi_, domain, user ? user : u"", nullptr, true);
  return taken.Result(sent);
}

DWORD KxSessionSingleClient::ContinueSspi(const BYTE* token, DWORD length) {
  std::lock_guard<std::mutex> hold(g_sspiLock);
  SENDER_TRACE("\r\nClientEnterCredentialsSystemContinue() to proc %u bytes ", static_cast<unsigned>(length));
  SENDER_TRACE("m_sspi is 0x%x ", sspi_ ? 1u : 0u);
  KxHandlerSessionClient* handler = HandlerOf(this);
  if (!sspi_ || !handler) return 1;
  BYTE out[2048];
  std::uint32_t produced = sizeof out;
  bool done = false;
  const std::uint32_t result = sspi_->LogonNext(token, token ? length : 0, out, &produced, &done);
  SENDER_TRACE("LogonNext() returns 0x%x ", static_cast<unsigned>(result));
  if (result != kSecOk && !WindowsLogonContinues(result)) {
    done = true;
    produced = 0;
  }
  SENDER_TRACE("done is 0x%x ", done ? 1u : 0u);
  SENDER_TRACE("nBytes to send is 0x%x ", static_cast<unsigned>(produced));
  LoginNtNextCmd next;
  next.context = done ? 2 : 1;
  DWORD sent = 1;
  bool fits = true;
  if (Host2fa(handler)) {
    char code[17];
    fits = CodeField(code, handler->GetCode2fa().GetWide());
    next.SetCode2fa(code);
    WipeSecret(code, sizeof code);
  }
  if (fits) {
    next.SetToken(out, static_cast<std::uint16_t>(produced));
    sent = SendRecord(this, [&](BYTE* buffer, WORD usable, CodecLog* log) {
      return WriteLoginNtNextCmd(buffer, usable, next, handler->GetLoginMask(), handler->GetLoginMaskLength(), log);
    });
  }
  WipeSecret(out, sizeof out);
  if (done) {
    delete sspi_;
    sspi_ = nullptr;
  }
  return sent;
}

DWORD KxSessionSingleClient::ProvideNacTicket(ServiceClient* client, std::int32_t* resultCode) {
  if (resultCode) *resultCode = -1;
  if (!client) return kServiceNoRequest;
  KxHandlerSessionClient* handler = HandlerOf(this);
  NacTicketRequest request;
  request.connectionHostId =
      handler ? static_cast<std::int64_t>(handler->GetNacConnectionHostId() & 0xFFFFFFFFu) : 0;
  // The connection's hash is the call's encryption-context record as the session cached it.
  if (CacheEncryptionContext() && encryptionContext_)
    std::memcpy(request.connectionHash.data(), encryptionContext_, request.connectionHash.size());
  NacTicketResult result;
  const DWORD status = client->ProvideNacTicket(request, &result);
  if (resultCode) *resultCode = result.errorcode;
  if (status == 200 && result.errorcode == 0) {
    std::lock_guard<std::mutex> hold(lock_);
    WipeSecret(nacSecret_.data(), nacSecret_.size());
    nacSecret_.assign(result.secret.begin(), result.secret.end());
    nacTicket_ = result.ticketId;
  }
  WipeSecret(result.secret.data(), result.secret.size());
  return status;
}

void KxSessionSingleClient::SetNacCredentials(const std::string& ticket,
                                              const std::vector<BYTE>& secret) {
  std::lock_guard<std::mutex> hold(lock_);
  WipeSecret(nacSecret_.data(), nacSecret_.size());
  nacSecret_.assign(secret.begin(), secret.end());
  nacTicket_ = ticket;
}

DWORD KxSessionSingleClient::SendLoginNacAuthSecret() {
  KxLoginRequestTaken taken(awaitPassword_);
  if (!taken) return 1;
  KxHandlerSessionClient* handler = HandlerOf(this);
  if (!handler) return 1;
  BYTE proof[64] = {};
  bool hasProof = false;
  std::string ticket;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (nacSecret_.size() == 64) {
      hasProof = ComputeSecretProof(nacSecret_.data(), proof, 64);
      if (!hasProof) SENDER_TRACE("\nm_nac_secret proof failed: no key in force ");
    } else {
      SENDER_TRACE("\nm_nac_secret wrong size. Size %d", static_cast<int>(nacSecret_.size()));
    }
    if (!handler->GetNacDirectDomainName().IsEmpty()) {
      loginDomain_.Assign(handler->GetNacDirectDomainName());
      ticket = nacTicket_;
    }
  }
  if (!ticket.empty() && !CredentialsMayGo(this, handler, wantedEncryption_)) {
    WipeSecret(proof, sizeof proof);
    WipeSecret(ticket.data(), ticket.size());
    return 1;
  }
  LoginNACAuthSecretCmd cmd;
  if (hasProof) {
    cmd.proof = proof;
    cmd.proofLength = 64;
  }
  if (!ticket.empty()) {
    cmd.ticket = reinterpret_cast<const std::uint8_t*>(ticket.data());
    cmd.ticketLength = static_cast<std::uint16_t>(std::min<std::size_t>(ticket.size(), 0xFFFF));
  }
  const DWORD sent = SendRecord(this, [&](BYTE* buffer, WORD usable, CodecLog* log) {
    return WriteLoginNACAuthSecretCmd(buffer, usable, cmd, log);
  });
  WipeSecret(proof, sizeof proof);
  WipeSecret(ticket.data(), ticket.size());
  return taken.Result(sent);
}
