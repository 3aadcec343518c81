// The session driver's answers about the current connection and its Host: the properties
// in effect, the Host facts the session keeps from the Host's commands, the texts of the
// remote-management start and the smart-card requests of the container.

#include <new>
#include <utility>

#include "lib/kx/kx_string.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "platform/sys/sync.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/ui_task.h"

namespace QRavix::X {

namespace {

constexpr DWORD kError = 1;
constexpr DWORD kErrInvalidStatus = 4098;

// The session's own statuses the answers look at.
constexpr std::int32_t kSessionOpen = 6;
constexpr std::int32_t kSessionUsableFrom = 8;
constexpr std::int32_t kSessionClearedToGo = 9;
constexpr std::int32_t kSessionUsableTo = 1024;
constexpr std::int32_t kSessionEnding = 1036;

// The multi-Guest administrator role in the Host's second extended feature list.
constexpr DWORD kFeatureEx2MultiGuestAdmin = 0x2000000;
// The Host can show all its monitors as one screen (its screen flags).
constexpr WORD kScreenFlagExtendedDesktop = 0x0002;

using Sub = ::QRavix::UI::Subscriber;

// Runs `handler` on the exec thread and waits for it; on the exec thread itself, or when
// there is no application (so no exec thread that could touch the driver), it runs at
// once, since the answer is wanted now (and may fill the caller's record). kError when it
// cannot be run and waited for.
template <typename F>
DWORD RunWaited(Networker* driver, F handler) {
  if (OnExecThread() || KxApp::GetApp() == nullptr) return handler();
  struct Task final : NetworkerTask {
    Task(Networker* d, F f) : NetworkerTask(d, true), f_(std::move(f)) {}
    DWORD Run() override { return f_(); }
    F f_;
  };
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return kError;
  auto* task = new (std::nothrow) Task(driver, std::move(handler));
  if (task == nullptr) return kError;
  const DWORD result = HandOverTask(app, task);
  return result == ~DWORD{0} ? kError : result;
}

// Posts `handler` to the exec thread without waiting: the post's result (0 when it went).
template <typename F>
DWORD PostOnly(Networker* driver, F handler) {
  struct Task final : NetworkerTask {
    Task(Networker* d, F f) : NetworkerTask(d, false), f_(std::move(f)) {}
    DWORD Run() override {
      f_();
      return 0;
    }
    F f_;
  };
  auto* task = new (std::nothrow) Task(driver, std::move(handler));
  if (task == nullptr) return kError;
  return PostTask(task);
}

}  // namespace

// ---- the properties in effect ----

DWORD Networker::GetCurrentProperties(ConnectionProperties* out) {
  if (out == nullptr) return kError;
  return RunWaited(this, [this, out] { return n_thread_GetCurrentProperties(out); });
}

DWORD Networker::n_thread_GetCurrentProperties(ConnectionProperties* out) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    *out = m_Props;
  }
  KxSession* session = m_pSession;
  auto* rc = dynamic_cast<KxSessionSingleClientRc*>(session);
  const DWORD actual = rc != nullptr ? rc->GetGraphicsModeActual() : 0;
  // The colour limit only means something for the bitmap screen.
  if (session == nullptr || actual != 1) out->GraphicsMaxColors = -1;
  if (session == nullptr || actual == 0) {
    out->GraphicsMode = -1;
  } else if (out->GraphicsMode == 0 && actual != 2) {
    out->GraphicsMode = 1;
  }
  if (auto* client = dynamic_cast<KxSessionSingleClient*>(session)) {
    out->HostVersionMin = client->GetHostVersionLow();
    out->HostVersionMax = client->GetHostVersionHigh();
  }
  return 0;
}

// ---- Host facts read on the caller's thread ----

LONG Networker::CurrentCacheSize() {
  auto* rc = dynamic_cast<KxSessionSingleClientRc*>(m_pSession);
  if (rc == nullptr || rc->GetStatus() != kSessionClearedToGo ||
      GetSessionStatus() != kx_status::kRcRunning) {
    return -1;
  }
  return static_cast<LONG>(rc->GetCacheSizeBytes() / 1024);
}

LONG Networker::CurrentEncryption() {
  KxSession* session = m_pSession;
  if (session == nullptr) {
    Trace("\r\nGetCurrentEncryption(): No Session! ");
    return -1;
  }
  const std::int32_t status = session->GetStatus();
  if (status == 0 || status == 1 || status == kSessionEnding) {
    Trace("\r\nGetCurrentEncryption(): No QTL2 Session! ");
    return -1;
  }
  const BYTE type = session->GetEncryptionType();
  Trace("\r\nGetCurrentEncryption(): actual=%02X ", static_cast<unsigned>(type));
  if (type == 1) {
    Trace("\r\nGetCurrentEncryption(): Invalid! ");
  } else if (type == 255) {
    Trace("\r\nGetCurrentEncryption(): Explicit Unknown! ");
  } else if (type > 7) {
    Trace("\r\nGetCurrentEncryption(): Unknown? ? ? ");
  }
  return EncryptionLevelOfType(type);
}

LONG Networker::EncryptionLevelOfType(BYTE type) {
  if (type == 0) return EncryptionLevel_Compatible;
  if (type == 1) return -1;
  if (type <= 7) return static_cast<LONG>(type) - 1;
  return EncryptionLevel_Unknown;
}

DWORD Networker::CurrentHostName(std::u16string* name) {
  auto* client = dynamic_cast<KxSessionSingleClient*>(m_pSession);
  if (name == nullptr || client == nullptr || client->GetStatus() < kSessionOpen) return kError;
  const WCHAR* text = client->GetHostComputerName().GetWide();
  name->assign(text != nullptr ? reinterpret_cast<const char16_t*>(text) : u"");
  return 0;
}

namespace {
// The session is usable for the Host's monitor facts: its own status 8 to 1024 and the
// driver starting or running remote control.
KxSessionSingleClient* UsableSession(KxSession* session, std::int32_t driverStatus) {
  auto* client = dynamic_cast<KxSessionSingleClient*>(session);
  if (client == nullptr) return nullptr;
  const std::int32_t status = client->GetStatus();
  if (status < kSessionUsableFrom || status > kSessionUsableTo) return nullptr;
  if (driverStatus != kx_status::kStarting && driverStatus != kx_status::kRcRunning) return nullptr;
  return client;
}
}  // namespace

DWORD Networker::GetMonitors(LONG* count, LONG* primary) {
  if (count != nullptr) *count = 0;
  if (primary != nullptr) *primary = 0;
  if (KxSessionSingleClient* client = UsableSession(m_pSession, GetSessionStatus())) {
    if (count != nullptr) *count = client->GetMonitorCount();
    if (primary != nullptr) *primary = client->GetMonitorPrimary();
  }
  return 0;
}

DWORD Networker::GetMonitorExtendedSupport(LONG* flag) {
  if (flag == nullptr) return 0;
  *flag = 1;
  if (KxSessionSingleClient* client = UsableSession(m_pSession, GetSessionStatus())) {
    *flag = (client->GetHostScreenFlags() & kScreenFlagExtendedDesktop) != 0 ? 1 : 0;
  }
  return 0;
}

LONG Networker::HostType() {
  auto* client = dynamic_cast<KxSessionSingleClient*>(m_pSession);
  if (client == nullptr || client->GetStatus() < kSessionOpen) return -1;
  const KxHandlerSessionClient* handler = client->GetClientHandler();
  return handler != nullptr ? static_cast<LONG>(handler->GetHostType()) : 0;
}

bool Networker::IsDeviceHost() {
  auto* client = dynamic_cast<KxSessionSingleClient*>(m_pSession);
  if (client == nullptr) return false;
  const KxHandlerSessionClient* handler = client->GetClientHandler();
  return handler != nullptr && IsDeviceHostType(handler->GetHostType());
}

DWORD Networker::n_thread_IsMultiguestAdminOnHost() {
  const std::int32_t status = GetSessionStatus();
  if (status == kx_status::kIdle || status == kx_status::kClosing) return 0;
  auto* client = dynamic_cast<KxSessionSingleClient*>(m_pSession);
  if (client == nullptr) return 0;
  return (client->GetHostFeatureListEx2() & kFeatureEx2MultiGuestAdmin) != 0 ? 1 : 0;
}

DWORD Networker::GetNacValues(NacValues* out) {
  if (out == nullptr) return kError;
  std::lock_guard<std::recursive_mutex> guard(m_Lock);
  out->address = m_Props.NimbaraAddress;
  out->account = m_Props.NimbaraCredentialsAccount;
  out->domain = m_Props.NimbaraCredentialsDomain;
  out->password = m_Props.NimbaraCredentialsPassword;
  out->ticket = m_Props.NimbaraProvidedTicket;
  out->nameQualifier = m_Props.NimbaraNameQualifier;
  out->authToken = m_Props.NimbaraAuthToken;
  out->code2fa = m_Props.NimbaraCredentials2FA;
  out->linkedToken = m_Props.NimbaraLinkedCredentialsToken;
  out->sessionId = m_Props.NimbaraSessionId;
  return 0;
}

std::u16string Networker::GetEncryptionText(LONG level) {
  switch (level) {
    case -1: return u"Error";
    case 0: return u"Classic";
    case 1: return u"No encryption";
    case 2: return u"Data integrity";
    case 3: return u"Keyboard";
    case 4: return u"Data integrity and keyboard";
    case 5: return u"High";
    case 6: return u"Very high";
    default: return u"Unknown/Changing";
  }
}

std::u16string Networker::GetProfileText(LONG profile) {
  switch (profile) {
    case CommProfile_TCP: return u"LAN (TCP)";
    case CommProfile_HTTP: return u"HTTP";
    case CommProfile_UDP: return u"UDP";
    case CommProfile_Nimbara: return u"Nimbara";
    default: return u"";
  }
}

// ---- smart-card forwarding ----
//
// The requests reach the connection's smart-card support on the exec thread, where it
// lives. Mode and reader changes are posted and never waited for, so the container's
// thread does not block on the support.

DWORD Networker::SetSmartCardRedirectMode(LONG mode) {
  return PostOnly(this, [this, mode] { n_thread_SetSmartCardRedirectMode(mode); });
}

DWORD Networker::SetSmartCardRedirectReaderId(const std::u16string& readerId) {
  return PostOnly(this, [this, readerId] { n_thread_SetSmartCardRedirectReaderId(readerId); });
}

LONG Networker::GetSmartCardRedirectMode() {
  return static_cast<LONG>(RunWaited(this, [this] { return static_cast<DWORD>(m_SmartCard.GetRedirectionMode()); }));
}

DWORD Networker::GetSmartCardRedirectReaderId(std::u16string* readerId) {
  if (readerId == nullptr) return kError;
  return RunWaited(this, [this, readerId] {
    *readerId = m_SmartCard.GetRedirectionReaderId();
    return DWORD{0};
  });
}

DWORD Networker::EnumerateSmartCardReaders() {
  return RunWaited(this, [this] { return n_thread_EnumerateSmartCardReaders(); });
}
DWORD Networker::StartSmartCardRedirection() {
  return RunWaited(this, [this] { return n_thread_StartSmartCardRedirection(); });
}
DWORD Networker::StopSmartCardRedirection() {
  return RunWaited(this, [this] { return n_thread_StopSmartCardRedirection(); });
}
DWORD Networker::WatchSmartCardReader() {
  return RunWaited(this, [this] { return n_thread_WatchSmartCardReader(); });
}
DWORD Networker::UnwatchSmartCardReader() {
  return RunWaited(this, [this] { return n_thread_UnwatchSmartCardReader(); });
}

// A packet from the Host: copied, and handed to the support on the exec thread.
void Networker::SmartCardHostData(const BYTE* data, DWORD length) {
  if (data == nullptr && length != 0) return;
  std::vector<BYTE> packet(data, data + length);
  PostOnly(this, [this, packet = std::move(packet)]() mutable {
    m_SmartCard.OnHostNtSmartCardData(std::move(packet));
  });
}

// The remote-control session runs: the support learns it on the exec thread. Requests
// of the container also look, so that a session is never missed.
void Networker::SmartCardRcSessionStarted() {
  PostOnly(this, [this] {
    if (RcRunning() && RcSession() != nullptr) m_SmartCard.OnRcSessionStarted(RcSession());
  });
}

namespace {
void SyncSmartCardSession(Networker& d, KxSessionSingleClientRc* rc, bool running) {
  if (running && rc != nullptr) d.m_SmartCard.OnRcSessionStartedIfNew(rc);
}
}  // namespace

void Networker::n_thread_SetSmartCardRedirectMode(LONG mode) {
  SyncSmartCardSession(*this, RcSession(), RcRunning());
  m_SmartCard.SetRedirectionMode(mode);
}

void Networker::n_thread_SetSmartCardRedirectReaderId(const std::u16string& readerId) {
  m_SmartCard.SetRedirecitonReaderId(readerId);
}

DWORD Networker::n_thread_EnumerateSmartCardReaders() { return m_SmartCard.EnumerateSmartCardReaders(); }

DWORD Networker::n_thread_StartSmartCardRedirection() {
  SyncSmartCardSession(*this, RcSession(), RcRunning());
  return m_SmartCard.StartSmartCardRedirection();
}

DWORD Networker::n_thread_StopSmartCardRedirection() {
  SyncSmartCardSession(*this, RcSession(), RcRunning());
  return m_SmartCard.StopSmartCardRedirection();
}

DWORD Networker::n_thread_WatchSmartCardReader() {
  SyncSmartCardSession(*this, RcSession(), RcRunning());
  return m_SmartCard.WatchSmartCardReader();
}

DWORD Networker::n_thread_UnwatchSmartCardReader() {
  return m_SmartCard.UnwatchSmartCardReader();
}

}  // namespace QRavix::X
