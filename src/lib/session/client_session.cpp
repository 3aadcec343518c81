#include "lib/session/client_session.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lib/base/InteropConstants.h"
#include "lib/base/ini_settings.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/os_lock.h"
#include "lib/session/app_object.h"
#include "lib/session/client_handler.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/station.h"
#include "lib/session/status_record.h"
#include "lib/session/windows_logon.h"

using namespace kx_session_status;

namespace {

// The longest name searched for, in characters.
constexpr std::size_t kSearchNameChars = 256;
// The close's extra wait ([TIMEOUT] "ActiveXDisconnectDelay") is held to this.
constexpr DWORD kDisconnectDelayLimitMs = 10000;

std::string WideToText(const std::u16string& wide) {
  std::string text(wide.size() * 4 + 1, '\0');
  const std::size_t n = KxWideToText(wide.c_str(), text.data(), text.size());
  text.resize(n);
  return text;
}

// A dotted address "a.b.c.d" (each 0 to 255) as the transport's address name: its four
// bytes with the first number last.
bool DottedAddress(std::string text, char* bytes) {
  std::replace(text.begin(), text.end(), '.', ' ');
  unsigned parts[4] = {};
  char rest = 0;
  const int n = std::sscanf(text.c_str(), "%u %u %u %u %c", &parts[0], &parts[1], &parts[2],
                            &parts[3], &rest);
  if (n != 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] > 255) return false;
    bytes[3 - i] = static_cast<char>(parts[i]);
  }
  bytes[4] = 0;
  return true;
}

}  // namespace

KxSessionSingleClient::KxSessionSingleClient(KxConnection* connection,
                                             KxHandlerSessionClient* handler)
    : KxSessionSingle(connection, handler) {
  sessionType_ = pgr::interop::kSessionTypeStreams;
  wantedEncryption_ = 5;  // data integrity and keyboard
}

KxSessionSingleClient::~KxSessionSingleClient() {
  // A completion delivered now would reach the handler and this session's own parts.
  StopWorkInside();
  delete records_;
  records_ = nullptr;
  OsHandleClose(openEvent_);
  openEvent_ = 0;
  delete sspi_;
  sspi_ = nullptr;
  std::fill(nacSecret_.begin(), nacSecret_.end(), BYTE{0});
  std::fill(nacTicket_.begin(), nacTicket_.end(), '\0');
}

KxHandlerSessionClient* KxSessionSingleClient::GetClientHandler() const {
  return static_cast<KxHandlerSessionClient*>(handler_);
}

void KxSessionSingleClient::SetStatusTo(std::int32_t status) {
  SwapStatusInRange(INT_MIN, INT_MAX, status);
}

bool KxSessionSingleClient::SetLiveStatus(std::int32_t status) {
  return SwapStatusInRange(INT_MIN, kBroken - 1, status) < kBroken;
}

void KxSessionSingleClient::Report(std::uint32_t kind, std::uint32_t status, const WCHAR* text) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return;
  Kx* source = handler_ != nullptr ? static_cast<Kx*>(handler_) : static_cast<Kx*>(this);
  KxErrorStatus record(source, status, text);
  app->ReportStatus(source, kind, &record);
}

void KxSessionSingleClient::OnRecordTooLong(DWORD length) {
  KxDebugTrace("KxSessionSingleClient: the Host sent a record of %u bytes, the receive buffer holds %u",
               static_cast<unsigned>(length), static_cast<unsigned>(recvSize_));
  Report(3, kx_client_status::kCommError, hostName_.GetWide());
  PostClose();
}

void KxSessionSingleClient::PostClose() {
  if (KxApp* app = KxApp::GetApp()) {
    app->PostEvent(KxEvent::NewArgs(this, kx_client_event::kClose));
  }
}

void KxSessionSingleClient::CloseSleep(DWORD milliseconds) { OsSleep(milliseconds); }

// ---- the client's own slots ----

DWORD KxSessionSingleClient::OnHostNotFound() {
  KxApp* app = KxApp::GetApp();
  const bool online = app != nullptr && app->HasNetworkAddress();
  Report(3, online ? 27 : 28, hostName_.GetWide());
  Close(true);
  return 1;
}

DWORD KxSessionSingleClient::OnSearchCancelled() {
  Report(3, 60, nullptr);
  Close(true);
  return 1;
}

// ---- settings ----

DWORD KxSessionSingleClient::SetMyName(const char* name) {
  if (name == nullptr || std::strlen(name) > 31) return 2;
  std::memset(myName_, 0, sizeof myName_);
  std::memcpy(myName_, name, std::strlen(name));
  return 0;
}

void KxSessionSingleClient::SetTargetKind(DWORD kind) {
  switch (kind) {
    case 1: case 2: case 3: case 4: dispatchCode_ = static_cast<BYTE>(kind); break;
    case 5: dispatchCode_ = 6; break;
    case 6: dispatchCode_ = 0x80; break;
    case 7: dispatchCode_ = 0x81; break;
    default: dispatchCode_ = 1; break;
  }
  SetDispatchClass(dispatchCode_);
}

DWORD KxSessionSingleClient::DispatchKindIndex() const {
  switch (dispatchCode_) {
    case 0: case 1: case 2: case 3: case 4: return dispatchCode_;
    case 6: return 5;
    case 0x80: return 6;
    case 0x81: return 7;
    default: return 8;
  }
}

void KxSessionSingleClient::SetBandwidth(DWORD value, bool set) {
  cacheSizeKb_ = value;
  bandwidth_ = value;
  bandwidthSet_ = set;
  bandwidthMode_ = value != 0 ? 3 : 0;
}

void KxSessionSingleClient::SetGuestFlags(DWORD /*flags*/, DWORD flagsEx, DWORD flagsEx2) {
  constexpr DWORD kExBits = 0x04000000;
  constexpr DWORD kEx2Bits = 0x0007A10C;
  guestFlagsEx_ = (guestFlagsEx_ & ~kExBits) | (flagsEx & kExBits);
  guestFlagsEx2_ = (guestFlagsEx2_ & ~kEx2Bits) | (flagsEx2 & kEx2Bits);
}

void KxSessionSingleClient::NarrowHostVersion(std::uint64_t low, std::uint64_t high) {
  const std::uint64_t oldLow = hostVersionLow_;
  const std::uint64_t oldHigh = hostVersionHigh_;
  if (low > oldLow && low <= oldHigh) hostVersionLow_ = low;
  if (high < oldHigh && high >= oldLow) hostVersionHigh_ = high;
}

// ---- Host and Guest data ----

DWORD KxSessionSingleClient::GetHostFeatureList() const {
  const KxHandlerSessionClient* h = GetClientHandler();
  return h != nullptr ? h->GetFeatureList() : 0;
}
DWORD KxSessionSingleClient::GetHostFeatureListEx() const {
  const KxHandlerSessionClient* h = GetClientHandler();
  return h != nullptr ? h->GetFeatureListEx() : 0;
}
DWORD KxSessionSingleClient::GetHostFeatureListEx2() const {
  const KxHandlerSessionClient* h = GetClientHandler();
  return h != nullptr ? h->GetFeatureListEx2() : 0;
}
DWORD KxSessionSingleClient::GetHostFeatureListEx3() const {
  const KxHandlerSessionClient* h = GetClientHandler();
  return h != nullptr ? h->GetFeatureListEx3() : 0;
}

void KxSessionSingleClient::GetHostFeatures(DWORD* out, DWORD count) const {
  if (out == nullptr) return;
  const DWORD lists[4] = {GetHostFeatureList(), GetHostFeatureListEx(), GetHostFeatureListEx2(),
                          GetHostFeatureListEx3()};
  for (DWORD i = 0; i < count; ++i) out[i] = i < 4 ? lists[i] : 0;
}

void KxSessionSingleClient::GetGuestFlags(DWORD* out, DWORD count) const {
  if (out == nullptr) return;
  const DWORD flags[3] = {guestFlags_, guestFlagsEx_, guestFlagsEx2_};
  for (DWORD i = 0; i < count; ++i) out[i] = i < 3 ? flags[i] : 0;
}

void KxSessionSingleClient::GetHostOSVersion(DWORD* version, DWORD* mask) const {
  const KxHandlerSessionClient* h = GetClientHandler();
  if (version != nullptr) *version = h != nullptr ? h->GetHostOsVersion() : 0;
  if (mask != nullptr) *mask = h != nullptr ? h->GetHostOsVersionMask() : 0;
}

bool KxSessionSingleClient::HostFeatureEx3Bit1() const {
  return (GetHostFeatureListEx3() & (1u << 1)) != 0;
}

bool KxSessionSingleClient::SupportsColorBitsExchange() const {
  return (GetHostFeatureListEx2() & (1u << 25)) != 0 && (GetHostFeatureListEx3() & 1u) != 0 &&
         (guestFlagsEx_ & (1u << 30)) != 0 && (guestFlagsEx2_ & (1u << 12)) != 0;
}

// ---- open ----

KxStationList* KxSessionSingleClient::SearchHost(DWORD kind, const char* name, bool exact,
                                                 DWORD timeoutCount, DWORD defaultTicks,
                                                 DWORD maxAnswers, DWORD namesPerAnswer) {
  // Kind 1 is the Guest's plain host name; the transport's type 1 is its node-number form,
  // so a name that does not spell one is searched as any name (type 0).
  // An empty name (a search for whoever answers on the line) spells none either.
  BYTE probe[32];
  if (kind == 1 && (name == nullptr || name[0] == 0 || KxMakeTransportName(probe, name, 1) == 0)) {
    kind = 0;
  }
  if (connection_ == nullptr) {
    return KxAppBrowse(kind, name, exact, timeoutCount, defaultTicks, namesPerAnswer, 0);
  }
  // Only a connection on a transport sub-net can be searched on (the registry compares
  // addresses only, so any connection may be asked about).
  if (!KxConnectionSubnet::IsRegistered(reinterpret_cast<const KxConnectionSubnet*>(connection_))) {
    return nullptr;
  }
  auto* subnet = static_cast<KxConnectionSubnet*>(connection_);
  // A connected line searches on its own net.
  if (connection_->GetStatus() == kx_connection_status::kConnected) {
    return subnet->Browse(kind, name, exact, timeoutCount, defaultTicks, maxAnswers, namesPerAnswer);
  }
  return KxConnectionSubnet::BrowseI(kind, name, exact, timeoutCount, defaultTicks, maxAnswers,
                                     connection_->GetNetNumber(), namesPerAnswer);
}

KxStationList* KxSessionSingleClient::SearchWithRetries(DWORD kind, const char* name, bool exact,
                                                        bool* stop) {
  *stop = false;
  if (connection_ == nullptr) return SearchHost(kind, name, exact, 3, 1, 8, 8);
  if (connection_->GetStatus() == kx_connection_status::kConnected) {
    const DWORD count = GetIniFileInt("TIMEOUT", "ToCnFindHostName", 3);
    return SearchHost(kind, name, exact, count, 36, 1, 8);
  }
  KxDebugTrace("KxSessionSingleClient::Open - Search for Host name>");
  searching_.store(true);
  searchCancelled_.store(false);
  if (KxHandlerSessionClient* h = GetClientHandler()) h->OnNameSearch(this, true);
  KxStationList* found = SearchHost(kind, name, exact, 4, 5, 1, 8);
  struct Pass {
    DWORD times, count, ticks;
  };
  for (const Pass pass : {Pass{10, 1, 18}, Pass{8, 3, 36}}) {
    for (DWORD i = 0; i < pass.times; ++i) {
      if (found != nullptr || searchCancelled_.load() || GetStatus() != kOpening) break;
      found = SearchHost(kind, name, exact, pass.count, pass.ticks, 1, 8);
      KxDebugTrace("KxSessionSingleClient::Open - Status: %d", static_cast<int>(GetStatus()));
    }
  }
  KxDebugTrace("KxSessionSingleClient::Open - Search for Host name<");
  searching_.store(false);
  if (KxHandlerSessionClient* h = GetClientHandler()) h->OnNameSearch(this, false);
  if (searchCancelled_.load()) {
    KxDebugTrace("KxSessionSingleClient::Open - Host name search cancelled");
    delete found;
    OnSearchCancelled();
    *stop = true;
    return nullptr;
  }
  if (GetStatus() > kOpening) {
    delete found;
    *stop = true;
    return nullptr;
  }
  return found;
}

DWORD KxSessionSingleClient::Open(const WCHAR* hostName, DWORD kind, bool noSearch) {
  if (handler_ == nullptr) return 1;
  const std::u16string given = hostName != nullptr ? std::u16string(hostName) : std::u16string();
  // Only a new session opens: a second open would search again and place a second call.
  if (SwapStatusInRange(kCreated, kCreated, kOpening) != kCreated) {
    KxDebugTrace("KxSessionSingleClient::Open refused, status 0x%x", static_cast<unsigned>(GetStatus()));
    return 1;
  }
  Report(1, 1, given.c_str());
  openState_ = 1;
  hostName_.SetWide(given.c_str());

  std::u16string name = given;
  if (kind == 1 && name.size() >= 3 && name[1] == u':' && name[2] == u':') {
    const char16_t c = name[0] | 0x20;
    if (c == u'h' || c == u'i' || c == u'u') {
      kind = c == u'h' ? 0 : c == u'i' ? 2 : 9;
      name.erase(0, 3);
    }
  }
  const std::string text = WideToText(name.substr(0, kSearchNameChars));
  KxDebugTrace("KxSessionSingleClient::Open(%s,,0x%x)", text.c_str(), noSearch ? 1u : 0u);

  const bool exact = !noSearch;
  // An address search (kind 2) takes the address's four bytes, not its text.
  char address[5] = {};
  const bool isAddress = DottedAddress(WideToText(name.substr(0, 32)), address);
  KxStationList* found = nullptr;
  if (kind == 2 && !noSearch && !isAddress) {
    KxDebugTrace("KxSessionSingleClient::Open - not an address");
  } else {
    const char* searched = noSearch ? "" : kind == 2 ? address : text.c_str();
    bool stop = false;
    found = SearchWithRetries(kind, searched, exact, &stop);
    if (stop) return 1;
  }

  if (found == nullptr && !noSearch && kind == 1 && isAddress) {
    // A name nobody registered may be a dotted address: search the address itself.
    found = connection_ == nullptr ? SearchHost(2, address, true, 3, 1, 8, 8)
                                   : SearchHost(2, address, true, 3, 36, 1, 8);
  }
  if (found == nullptr || found->GetCount() == 0) {
    delete found;
    return OnHostNotFound();
  }
  const DWORD result = OpenAfterSearch(found->Get(0));
  delete found;
  return result;
}

DWORD KxSessionSingleClient::OpenAfterSearch(const KxStation* station) {
  if (station == nullptr) return OnHostNotFound();
  SetReceiveMode(0);
  SetSendMode(0);
  if (AllocSendBuffers(kSendBufferSize) != 0 || AllocReceiveBuffer(kReceiveBufferSize) != 0) {
    Report(3, 26, nullptr);
    Close(true);
    return 1;
  }
  OsHandleClose(openEvent_);
  openEvent_ = OsEventCreate();
  if (openEvent_ != 0) OsWaitTimeout(openEvent_, 0);  // created signalled: take it
  return PlaceCall(station);
}

DWORD KxSessionSingleClient::PlaceCall(const KxStation* station) { return Call(station); }

// ---- receive ----

DWORD KxSessionSingleClient::ReceiveRaw(void* buffer, DWORD length) {
  return KxSession::Receive(buffer, length);
}

DWORD KxSessionSingleClient::Receive(void* buffer, DWORD length) {
  if (recvMode_ != 1) return ReceiveRaw(buffer, length);
  if (!frameBodyNext_) {
    frameBodyNext_ = true;
    return ReceiveRaw(frameLength_, sizeof frameLength_);
  }
  frameBodyNext_ = false;
  recordLength_ = static_cast<WORD>(frameLength_[0] | (frameLength_[1] << 8));
  if (recordLength_ == 0) {
    // An empty frame carries nothing: read the next length.
    frameBodyNext_ = true;
    return ReceiveRaw(frameLength_, sizeof frameLength_);
  }
  if (recordLength_ > recvSize_) {
    // The Host announced more than the receive buffer holds: the stream cannot be
    // resynchronised, so the session ends rather than waiting for a record it cannot take.
    KxDebugTrace("\nRBIG\n");
    OnRecordTooLong(recordLength_);
    return 1;
  }
  return ReceiveRaw(nullptr, recordLength_);
}

// ---- the three session records ----

DWORD KxSessionSingleClient::SendDispatch() {
  KxDebugTrace("KxSessionSingleClient::SendDispatch: %d", dispatchCode_);
  QtlDcb* block = nullptr;
  BYTE* buffer = GetBuffer(&block, 4096, 0);
  if (buffer == nullptr) return 1;
  std::memset(buffer, 0, kDispatchSize);
  buffer[0] = dispatchCode_;
  buffer[1] = static_cast<BYTE>(sessionType_);
  buffer[2] = static_cast<BYTE>(sessionType_ >> 8);
  const DWORD result = Send(buffer, kDispatchSize, block, true, false);
  if (sessionType_ > 5) {
    SetSendMode(1);
    SetCompressionLevel(streamCompression_);
    SetLengthPrefix(true);
  }
  return result;
}

void KxSessionSingleClient::BuildGuestInfo(BYTE* r) {
  std::memset(r, 0, kGuestInitSize);
  r[0] = 0x02;
  r[1] = 0x02;
  KxStoreLe16(r + 2, recvSize_);
  KxStoreLe16(r + 4, guestFlags_);
  KxStoreLe16(r + 6, sessionType_);
  std::memcpy(r + 8, myName_, std::min<std::size_t>(std::strlen(myName_), 27));
  KxStoreLe32(r + 35, guestFlagsEx_);
  KxStoreLe32(r + 69, pgr::interop::kGuestBuildNumber);
  r[74] = pgr::interop::kGuestInitLengthByte;
  r[91] = static_cast<BYTE>(GuestInitFlagA());
  r[92] = static_cast<BYTE>(GuestInitFlagB());
  KxStoreLe32(r + 193, guestFlagsEx2_);
}

DWORD KxSessionSingleClient::SendGuestInfo() {
  QtlDcb* block = nullptr;
  BYTE* buffer = GetBuffer(&block, kGuestInitSize + 1, 0);
  if (buffer == nullptr) return 1;
  BuildGuestInfo(buffer);
  KxDebugTrace(" GstFlags: 0x%4.4X ", guestFlags_);
  KxDebugTrace(" GstFlagsEx: 0x%8.8X ", static_cast<unsigned>(guestFlagsEx_));
  KxDebugTrace(" GstFlagsEx2: 0x%8.8X ", static_cast<unsigned>(guestFlagsEx2_));
  return KxSS_AppendNullAndSend(this, buffer, kGuestInitSize, block);
}

DWORD KxSSC_SendDisconnect(KxSessionSingleClient* session) {
  if (session == nullptr) return 1;
  const std::int32_t status = session->GetStatus();
  KxDebugTrace("KxSSC_SendDisconnect, status=0X%x", static_cast<unsigned>(status));
  if (status < kWaitCredentials || status > kCloseRequested) return 0;
  QtlDcb* block = nullptr;
  BYTE* buffer = session->GetBuffer(&block, 4096, 0);
  if (buffer == nullptr) return 1;
  buffer[0] = 0x0C;
  return KxSS_AppendNullAndSend(session, buffer, 1, block);
}

// ---- events ----

void KxSessionSingleClient::OnLoginRequestEvent(KxEvent* event) {
  KxHandlerSessionClient* h = GetClientHandler();
  if (h == nullptr) return;
  DWORD taken = 1;
  switch (event->code) {
    case kx_client_event::kLoginPassword: taken = h->RequestLoginPassword(this, event->param1); break;
    case kx_client_event::kLoginGuestId: taken = h->RequestLoginPelgar(this, event->param1); break;
    case kx_client_event::kLoginWindows: taken = h->RequestLoginWindows(this, event->param1); break;
    case kx_client_event::kLoginDirectory: taken = h->RequestLoginLdap(this, event->param1); break;
    case kx_client_event::kLoginRsa:
      taken = h->RequestLoginRsa(this, event->param1, event->param2);
      break;
    default: return;
  }
  if (taken == 0) Report(1, kx_client_status::kAuthenticating, hostName_.GetWide());
}

bool KxSessionSingleClient::ProcessEventI(KxEvent* event) {
  if (event == nullptr || !event->IsValid()) return false;
  KxDebugTrace(" DSSC proc %d ", static_cast<int>(event->code));
  KxDebugTrace(" handler 0x%x ", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handler_)));
  KxHandlerSessionClient* h = GetClientHandler();
  switch (event->code) {
    case kx_client_event::kLoginPassword:
    case kx_client_event::kLoginGuestId:
    case kx_client_event::kLoginWindows:
    case kx_client_event::kLoginDirectory:
    case kx_client_event::kLoginRsa:
      OnLoginRequestEvent(event);
      break;
    case kx_client_event::kSspiToken:
      ContinueSspi(static_cast<const BYTE*>(event->data), event->param1);
      break;
    case kx_client_event::kRsaPin: {
      const auto* pin = static_cast<const KxPinRequest*>(event->data);
      if (h != nullptr && pin != nullptr) {
        char text[sizeof pin->pin + 1] = {};
        std::memcpy(text, pin->pin, sizeof pin->pin);
        WCHAR wide[33] = {};
        KxTextToWide(text, wide, sizeof wide / sizeof wide[0]);
        const DWORD taken = h->RequestRsaPincode(
            this, event->param1, pin->mode, wide, std::min<DWORD>(pin->minLength, 32),
            std::min<DWORD>(pin->maxLength, 32), pin->nonNumeric != 0);
        if (taken == 0) Report(1, kx_client_status::kAuthenticating, hostName_.GetWide());
      }
      break;
    }
    case kx_client_event::kClose:
      CloseThread(true);
      break;
    case kx_client_event::kClosed:
      if (h != nullptr) h->OnSessionClosedNotice(this);
      Report(1, kx_client_status::kClosed, hostName_.GetWide());
      if (KxApp* app = KxApp::GetApp()) {
        app->PostEvent(KxEvent::NewArgs(app, kx_client_event::kEnded, 0, 0, 0, KxEvent::Ref(this)));
      }
      break;
    case kx_client_event::kNotice:
      if (h != nullptr) h->OnSessionNotice(this);
      break;
    case kx_client_event::kAccessControl: {
      const DWORD taken = h != nullptr ? h->RequestLoginAccessControl(this, event->param1) : 1;
      if (taken == 0) {
        Report(1, kx_client_status::kAuthenticating, hostName_.GetWide());
      } else {
        // Nobody takes the access-control login: the Host cannot be logged in to.
        Report(3, event->param1 != 0 ? event->param1 : kx_client_status::kUnsupportedAuth,
               hostName_.GetWide());
        PostClose();
      }
      break;
    }
    default:
      return KxSessionSingle::ProcessEventI(event);
  }
  delete event;
  return true;
}

// ---- close ----

DWORD KxSessionSingleClient::CloseI(bool postEvent, bool /*force*/) {
  KxDebugTrace("KxSSCCloseI_s status = 0x%x ", static_cast<unsigned>(GetStatus()));
  KxDebugTrace("postEvent = 0x%x ", postEvent ? 1u : 0u);
  const std::int32_t old = SwapStatusInRange(INT_MIN, kClientClosing - 1, kClientClosing);
  if (old >= kClientClosing) {
    KxDebugTrace(" SSC-IGNCLS 0x%x ", static_cast<unsigned>(old));
    return 1;
  }
  Report(1, kx_client_status::kClosing, hostName_.GetWide());
  // A name search still running stops at its next pass.
  searchCancelled_.store(true);
  bool leaveToOpenThread = false;
  if (old > kOpening) {
    DWORD rounds = 0;
    while (!IsDisconnectReceived() && callPlaced_ && rounds < kDisconnectWaitRounds) {
      KxDebugTrace("+++ ");
      CloseSleep(100);
      ++rounds;
    }
    KxDebugTrace("++> ");
    DWORD openRounds = 0;
    while (openThreadRunning_.load() && openRounds < kOpenThreadWaitRounds) {
      KxDebugTrace("KxSSCCloseI_s OpenThreadRunning ");
      CloseSleep(100);
      ++openRounds;
    }
    if (openThreadRunning_.load()) {
      // The open thread still uses the session: close it, but do not let the application
      // delete it under that thread.
      KxDebugTrace("KxSSCCloseI_s OpenThreadRunning, left to it ");
      leaveToOpenThread = true;
    }
    const DWORD waited = (rounds + openRounds) * 100;
    const DWORD delay =
        std::min<DWORD>(GetIniFileInt("TIMEOUT", "ActiveXDisconnectDelay", 0), kDisconnectDelayLimitMs);
    if (delay > waited && delay - waited > 50) CloseSleep(delay - waited);
  }
  // The connection-server answer's disconnect may still be sending: it ends before the
  // buffers go (its send is bounded, and refused once the session is closing).
  if (KxHandlerSessionClient* h = GetClientHandler()) h->JoinDisconnectThread();
  KxSessionSingle::CloseI(false, true);
  if (connection_ != nullptr) {
    const DWORD cs = connection_->GetStatus();
    if ((cs == 2 || cs == 3 || cs == 4) &&
        KxConnectionSubnet::IsRegistered(reinterpret_cast<const KxConnectionSubnet*>(connection_))) {
      static_cast<KxConnectionSubnet*>(connection_)->Release();
    }
  }
  SetStatusTo(kClosed);
  KxDebugTrace("KxSSCCloseI_e status = 0x%x ", static_cast<unsigned>(old));
  if (postEvent && !leaveToOpenThread) {
    if (KxApp* app = KxApp::GetApp()) {
      app->PostEvent(KxEvent::NewData(this, kx_client_event::kClosed, nullptr, false,
                                      KxEvent::Ref(this)));
    }
  }
  return 0;
}

// ---- the login step task ----

namespace {

class LoginStepTask : public KxTask {
 public:
  LoginStepTask(KxLoginStepRoutine routine, std::uintptr_t first, std::uintptr_t second,
                std::uintptr_t third, const KxLoginStatus& status)
      : routine_(routine), first_(first), second_(second), third_(third), status_(status) {}
  void Run() override {
    if (routine_ != nullptr) routine_(first_, second_, third_, status_);
  }

 private:
  KxLoginStepRoutine routine_;
  std::uintptr_t first_, second_, third_;
  KxLoginStatus status_;
};

}  // namespace

KxTask* KxMakeLoginStepTask(KxLoginStepRoutine routine, std::uintptr_t first,
                            std::uintptr_t second, std::uintptr_t third,
                            const KxLoginStatus& status) {
  return new (std::nothrow) LoginStepTask(routine, first, second, third, status);
}
