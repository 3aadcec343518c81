/*
 * Reacts to the network events of one remote-control session and turns them into application
 * events, parsed commands or a close. Once the Host clears the session, its kind is looked up in a
 * route table, which either starts the matching service or refuses and closes; received data is
 * then parsed as commands. Events about a session other than the handler's own go to the base
 * class or are ignored. The handler also keeps a pointer to the remote-management bridge, guarded
 * by a recursive lock, and builds the start parameters for its console.
 */
#include "lib/remotecontrol/rc_handler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "lib/remotecontrol/rc_handler_links.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/rm_handler_client.h"
#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_wire_le.h"
#include "lib/session/app_object.h"
#include "lib/session/connection.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"

namespace {

// The status of a remote-control session the Host cleared to go.
constexpr std::int32_t kRcClearedToGo = 9;

// What each kind of session needs of the Host before it goes, the service it runs, the
// event that starts it and the refusal when the Host lacks what it needs.
struct KindRoute {
  // Both ends are included; for most routes they are the same kind.
  DWORD first, last;
  bool (*offered)(DWORD list, DWORD listEx2);
  DWORD service;
  std::uint32_t event;
  // Both posted with the refusal event and returned to the caller.
  DWORD refusal;
};

// Bits count from 0, so `bit` must lie in 0 to 31.
bool Bit(DWORD word, int bit) { return (word & (1u << bit)) != 0; }

// The first route whose range holds the kind decides. File transfer needs bit 17 together with bit
// 8 or 9: a feature list of 0x20100 passes, while 0x20000 alone is refused with 4.
const KindRoute kRoutes[] = {
    {kx_rc_kind::kRemoteManagement, kx_rc_kind::kRemoteManagement,
     [](DWORD, DWORD ex2) { return Bit(ex2, 23); }, kx_rc_service::kRemoteManagement,
     kx_rc_event::kClearedToGoRm, 7},
    {kx_rc_kind::kRemoteControl, kx_rc_kind::kRemoteControl,
     [](DWORD list, DWORD) { return Bit(list, 14); }, kx_rc_service::kView,
     kx_rc_event::kClearedToGoRc, 3},
    {kx_rc_kind::kFileTransfer, kx_rc_kind::kFileTransfer,
     [](DWORD list, DWORD) { return Bit(list, 17) && (Bit(list, 8) || Bit(list, 9)); },
     kx_rc_service::kFileTransfer, kx_rc_event::kClearedToGoQfm, 4},
    {kx_rc_kind::kChat, kx_rc_kind::kChat, [](DWORD list, DWORD) { return Bit(list, 4); },
     kx_rc_service::kChat, kx_rc_event::kClearedToGoChat, 5},
    {kx_rc_kind::kMessage, kx_rc_kind::kMessage,
     [](DWORD, DWORD ex2) { return Bit(ex2, 16) || Bit(ex2, 17); }, kx_rc_service::kMessage,
     kx_rc_event::kClearedToGoMsg, 8},
    {kx_rc_kind::kInventory, kx_rc_kind::kInventory,
     [](DWORD, DWORD ex2) { return Bit(ex2, 18); }, kx_rc_service::kInventory,
     kx_rc_event::kClearedToGoInv, 9},
    {kx_rc_kind::kRunProgram, kx_rc_kind::kRunProgram,
     [](DWORD, DWORD ex2) { return Bit(ex2, 11); }, kx_rc_service::kRunProgram,
     kx_rc_event::kClearedToGoRun, 10},
    {kx_rc_kind::kSystemFirst, kx_rc_kind::kSystemLast,
     [](DWORD list, DWORD) { return Bit(list, 6); }, kx_rc_service::kSystem,
     kx_rc_event::kClearedToGoSys, 11},
};

// Whether the transport lost the session's line. Its report of the loss can reach the
// connection after the calls on the line were hung up, so the line itself is asked too.
bool LineLost(const KxSessionSingleClientRc* session) {
  KxConnection* line = session->GetConnection();
  // A session without a connection does not count as having lost its line.
  if (line == nullptr) return false;
  const DWORD status = line->GetStatus();
  if (status == kx_connection_status::kFailed || status == kx_connection_status::kSubnetClosed) return true;
  // Only a subnet connection can report a failing line; for other connections the status above is
  // the whole answer.
  const auto* subnet = dynamic_cast<const KxConnectionSubnet*>(line);
  return subnet != nullptr && subnet->LineFailing();
}

}  // namespace

KxHandlerSessionClientRc::KxHandlerSessionClientRc(KxSessionSingleClientRc* session)
    : session_(session),
      unpackState_(std::make_unique<KxCompressState>()),
      reader_(std::make_unique<KxRcScreenReaderLink>()) {
  KxCompressInitState(unpackState_.get());
  // The packer restores blocks of up to the largest a command announces (a pointer shape).
  const std::uint32_t bytes = KxPackBufferSize(0xFFFF);
  // Rounds the byte count up to units of eight, so that 17 bytes would take 3 units. The block
  // gets its size before the packer is handed its address.
  packBlock_.resize((bytes + 7) / 8);
  packContext_.reset(KxPackInit(packBlock_.data(), 0xFFFF, nullptr, nullptr, nullptr));
  // Registers last, when the members that the session's call-backs use are ready.
  if (session_ != nullptr) session_->SetRcHandler(this);
}

// The session may already be gone: the application deletes the pair in either order.
KxHandlerSessionClientRc::~KxHandlerSessionClientRc() {
  CloseDrawingStream();
  CleanupRemoteManagent(true);
}

void KxHandlerSessionClientRc::PackBlockDeleter::operator()(KxPackContext* context) const {
  KxPackClose(context);
}

KxSessionSingleClientRc* KxHandlerSessionClientRc::Own(const void* session) const {
  // Compares addresses only and reads nothing through the pointer passed in. A null or foreign
  // session gives null, which callers take as "not ours".
  return session != nullptr && session_ != nullptr &&
                 session == static_cast<const void*>(static_cast<KxSession*>(session_))
             ? session_
             : nullptr;
}

const WCHAR* KxHandlerSessionClientRc::GetStatusText(std::uint32_t status) {
  switch (status) {
    case 0: return u"Idle";
    case kx_rc_status::kRemoteControlDisallowed: return u"Remote control disallowed";
    case kx_rc_status::kImageFailed: return u"Image could not be created";
    case kx_rc_status::kBackgroundBitmapFailed: return u"Background bitmap could not be created";
    default: return KxHandlerSessionClient::GetStatusText(status);
  }
}

std::int32_t KxHandlerSessionClientRc::OnSendOk(KxSession* session) {
  KxSessionSingleClientRc* rc = Own(session);
  if (rc != nullptr) {
    const std::int32_t status = rc->GetStatus();
    // The range runs from cleared to go up to and including 1024. A finished send makes room for
    // input that was waiting, so the application is told of it.
    if (status >= 9 && status <= 1024 && KxApp::GetApp() != nullptr &&
        kx_rc_link::HasPendingInput(rc)) {
      PostAppEvent(KxEvent::NewArgs(KxApp::GetApp(), kx_rc_event::kPendingInput, 0, 0, 0,
                                    KxEvent::Ref(rc)));
    }
  }
  return KxHandlerSessionClient::OnSendOk(session);
}

DWORD KxHandlerSessionClientRc::OnHostDispatchAnswer(KxSessionSingleClient* session) {
  // The base class runs first because its result decides whether there is anything to announce;
  // mode 0 posts nothing.
  const DWORD mode = KxHandlerSessionClient::OnHostDispatchAnswer(session);
  KxSessionSingleClientRc* rc = Own(session);
  if (mode != 0 && rc != nullptr && KxApp::GetApp() != nullptr) {
    PostAppEvent(KxEvent::NewArgs(KxApp::GetApp(), kx_rc_event::kDispatchAnswered, 0, 0, 0,
                                  KxEvent::Ref(rc)));
  }
  return mode;
}

std::int32_t KxHandlerSessionClientRc::OnOpenError(KxSession* session, std::uint32_t code) {
  KxSessionSingleClientRc* rc =
      session != nullptr && session == static_cast<KxSession*>(session_) ? session_ : nullptr;
  if (rc != nullptr) {
    // A hang-up (10) on a line that is still up is the Host's end; the transport reports the
    // calls of a line it lost as hung up too, after it marked the line failed: that is a lost
    // connection, which the reconnect policy tells apart.
    if (rc->GetEndReason() == 0 && code != 0) rc->SetEndReason(code == 10 && !LineLost(rc) ? 4 : 5);
    const std::int32_t status = rc->GetStatus();
    std::uint32_t notice = 0;
    // From 1024 on, only statuses 1028 to 1034 post a notice, and only for a real error, not for
    // code 0 or a hang-up. Below 1024 the notice depends on end reason 4, so a lost connection (5)
    // posts none here.
    if (status >= 1024) {
      if (status >= 1028 && status <= 1034 && code != 0 && code != 10) {
        notice = kx_rc_event::kOpenErrorClosing;
      }
    } else if (rc->GetEndReason() == 4) {
      notice = kx_rc_event::kOpenErrorEnded;
    }
    if (notice != 0 && KxApp::GetApp() != nullptr) {
      PostAppEvent(KxEvent::NewArgs(KxApp::GetApp(), notice, 0, 0, 0, KxEvent::Ref(rc)));
    }
  }
  return KxHandlerSessionClient::OnOpenError(session, code);
}

std::int32_t KxHandlerSessionClientRc::OnReceiveOk(KxSession* session) {
  KxSessionSingleClientRc* rc =
      session != nullptr && session == static_cast<KxSession*>(session_) ? session_ : nullptr;
  // Commands are parsed only at exactly the cleared-to-go status and outside raw receiving;
  // everything else is left to the base class.
  if (rc == nullptr || GetRawReceive() || rc->GetStatus() != kRcClearedToGo) {
    return KxHandlerSessionClient::OnReceiveOk(session);
  }
  // In frames, a receive that brought a frame's length reads its body next.
  if (rc->GetReceiveMode() == 1 && rc->GetFrameBodyNext()) {
    // Only the length has arrived, so there is nothing to parse yet; the body is requested and
    // this call ends.
    rc->Receive(nullptr, 0);
    return 0;
  }
  ParseCommands(rc);
  // Calls the KxHandlerSession version directly, passing over the KxHandlerSessionClient one used
  // above for data that is not commands. A session that rearms its own receive skips this step.
  if (!rc->GetSelfRearmsReceive()) return KxHandlerSession::OnReceiveOk(session);
  return 0;
}

void KxHandlerSessionClientRc::OnAuthenticated(KxSessionSingleClient* session) {
  KxHandlerSessionClient::OnAuthenticated(session);
}

DWORD KxHandlerSessionClientRc::OnClearedToGo(KxSessionSingleClient* session) {
  // The result is kept as well as returned, so it can still be looked up after the call.
  clearedToGoResult_ = OnClearedToGoRc(session);
  return clearedToGoResult_;
}

DWORD KxHandlerSessionClientRc::OnClearedToGoRc(KxSessionSingleClient* session) {
  KxSessionSingleClientRc* rc =
      session != nullptr && session == static_cast<KxSessionSingleClient*>(session_) ? session_
                                                                                    : nullptr;
  if (rc == nullptr) return 0;
  kx_rc_link::PrepareClearedToGo(rc);
  // Set before the kind is looked at, because OnReceiveOk parses commands at this status only. A
  // session that is refused below passes through it too.
  rc->SetStatusTo(kRcClearedToGo);
  KxApp* app = KxApp::GetApp();
  const DWORD kind = rc->GetSessionKind();
  // A void session needs no feature of the Host and gets no service bits, just its event.
  if (kind == kx_rc_kind::kVoid) {
    if (app != nullptr) {
      PostAppEvent(KxEvent::NewDataArgs(app, kx_rc_event::kClearedToGoVoid, 0, 0, rc, false,
                                        KxEvent::Ref(rc)));
    }
    return 0;
  }
  for (const KindRoute& route : kRoutes) {
    if (kind < route.first || kind > route.last) continue;
    // On a refusal the application hears the reason, the session is asked to close and the same
    // code is returned. No service bits are set on this path.
    if (!route.offered(featureList_, featureListEx2_)) {
      if (app != nullptr) {
        PostAppEvent(KxEvent::NewArgs(app, kx_rc_event::kKindRefused, route.refusal, 0, 0,
                                      KxEvent::Ref(rc)));
      }
      PostClose(rc);
      return route.refusal;
    }
    // The service bits are in place before the event is posted, so whoever handles the event finds
    // them set.
    rc->SetStateBits(true, route.service);
    if (app != nullptr) {
      PostAppEvent(KxEvent::NewDataArgs(app, route.event,
                                        route.event == kx_rc_event::kClearedToGoSys ? kind : 0,
                                        0, rc, false, KxEvent::Ref(rc)));
    }
    return 0;
  }
  // A kind without a route stays cleared to go, with no event and no service.
  return 0;
}

DWORD KxHandlerSessionClientRc::OnRcNotice(DWORD, DWORD) { return 0; }


// Takes over the event: without an application it is deleted here and 1 is returned, so a caller
// must not use it after the call.
DWORD KxHandlerSessionClientRc::PostAppEvent(KxEvent* event) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) {
    delete event;
    return 1;
  }
  return app->PostEvent(event);
}

bool KxHandlerSessionClientRc::AllowsPointerShape() { return true; }

std::int32_t KxHandlerSessionClientRc::StartRemoteManagement(DWORD startValue,
                                                             const BYTE* startParameters) {
  // The lock has to be recursive: the bridge can call ForgetRemoteManagementHandler on this thread
  // while the start still holds it.
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  // One bridge at a time: a second start returns -1 and leaves the running one alone.
  if (rmHandler_ != nullptr || session_ == nullptr) return -1;
  auto* bridge = new (std::nothrow) RM_KxRemoteManagementHandlerClient(session_, this);
  if (bridge == nullptr) return -1;
  // A start that fails deletes the bridge, which forgets itself here.
  return bridge->ConsoleStartSession(startValue, startParameters);
}

void KxHandlerSessionClientRc::SetRemoteManagementHandler(
    RM_KxRemoteManagementHandlerClient* handler) {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  rmHandler_ = handler;
}

void KxHandlerSessionClientRc::ForgetRemoteManagementHandler(
    RM_KxRemoteManagementHandlerClient* handler) {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  // Clears the pointer only if it still names this bridge, so one that ends late cannot wipe out
  // its successor.
  if (rmHandler_ == handler) rmHandler_ = nullptr;
}

void KxHandlerSessionClientRc::CleanupRemoteManagent(bool deleteIt) {
  KxDebugTrace("KxHandlerSessionClientRc::CleanupRemoteManagent");
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  RM_KxRemoteManagementHandlerClient* handler = rmHandler_;
  // Cleared before the bridge is stopped or deleted, so a call back into
  // ForgetRemoteManagementHandler finds no match and changes nothing. With `deleteIt` false,
  // dropping the pointer is all that happens.
  rmHandler_ = nullptr;
  if (!deleteIt || handler == nullptr) return;
  handler->DropSessionHandler();
  // A running conversation ends through its stop (which deletes the bridge); an idle
  // bridge is deleted here; one already stopping on another thread is left to that stop.
  if (handler->GetRmSession() == nullptr) {
    delete handler;
  } else {
    RMC_StopSession(handler, 0, false);
  }
}

void KxHandlerSessionClientRc::StopRemoteManagement() {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  // Leaves rmHandler_ as it is; the pointer is cleared by ForgetRemoteManagementHandler or by the
  // cleanup.
  if (rmHandler_ != nullptr) rmHandler_->ConsoleStopSession();
}

DWORD KxHandlerSessionClientRc::FillRemoteManagementRecords(BYTE* buffer, DWORD room) {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  if (rmHandler_ == nullptr) return 0;
  const DWORD written = rmHandler_->Send(buffer, room);
  // Confirms only when something was written. The lock covers both calls, so the bridge cannot be
  // exchanged between filling the buffer and confirming it.
  if (written != 0) rmHandler_->SendDone();
  return written;
}

bool KxHandlerSessionClientRc::HasRemoteManagementRecords() {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  return rmHandler_ != nullptr && rmHandler_->HasPendingSend();
}

// ---- the console's start parameters ----

namespace {

std::u16string WindowsVersion(DWORD flags, DWORD version) {
  std::u16string text;
  // The flags are tested in this order and the first match wins; with none of them set the text
  // stays empty.
  if ((flags & 0x4) != 0) {
    text = u"3.1";
  } else if ((flags & 0x8) != 0) {
    // The high byte is the major version and the low byte the minor one, so 0x45A is 4.90. The
    // same number can mean different systems: 0x400 is 95 here but NT 4 under flag 0x10.
    switch (version) {
      case 0x400: text = u"95"; break;
      case 0x40A: text = u"98"; break;
      case 0x45A: text = u"Me"; break;
      default: text = u"9x"; break;
    }
  } else if ((flags & 0x10) != 0) {
    switch (version) {
      case 0x501: text = u"XP"; break;
      case 0x500: text = u"2000"; break;
      case 0x400: text = u"NT 4"; break;
      case 0x502: text = u"Server 2003"; break;
      case 0x600: text = u"Vista"; break;
      case 0x601: text = u"7"; break;
      case 0x602: text = u"8"; break;
      case 0x603: text = u"8.1"; break;
      case 0xA00: text = u"10"; break;
      default: text = u"NT platform"; break;
    }
    // Flag 0x2000 counts only together with 0x1000: version 0x501 with flags 0x3010 gives "XP
    // (Console)", and with 0x1010 "XP (Terminal)".
    if ((flags & 0x1000) != 0) text += (flags & 0x2000) != 0 ? u" (Console)" : u" (Terminal)";
  }
  return text;
}

// Writes `text` as a wide text of at most `units` characters with its terminator.
void PutWideField(BYTE* at, const std::u16string& text, std::size_t units) {
  // Keeps one unit free for the terminator, so a 33-unit field takes 32 characters. The zero
  // itself is not written: the buffer must have been cleared beforehand. `units` must be at least
  // 1.
  const std::size_t n = std::min(text.size(), units - 1);
  for (std::size_t i = 0; i < n; ++i) KxStoreLe16(at + 2 * i, text[i]);
}

std::u16string WideOf(const WCHAR* text) {
  std::u16string out;
  // A null pointer gives an empty text, so callers can pass optional names straight in.
  for (; text != nullptr && *text != 0; ++text) out.push_back(*text);
  return out;
}

}  // namespace

std::u16string KxHandlerSessionClientRc::HostSystemText() const {
  switch (hostType_) {
    case 2:
    case 5:
      return u"Microsoft Windows " + WindowsVersion(hostOsVersionMask_, hostOsVersion_);
    case 4: return u"Microsoft Windows CE";
    case 9: return u"Apple Macintosh";
    case 11: return u"Apple iOS";
    case 12: return u"Android";
    default: return u"Unknown";
  }
}

void KxHandlerSessionClientRc::BuildRemoteManagementStartParameters(const WCHAR* firstName,
                                                                    const WCHAR* secondName,
                                                                    DWORD flag, BYTE* out) const {
  // `out` must have room for kRmStartParametersBytes. The zeros end the text fields and stand for
  // whatever is not filled in, such as the session's values when there is no session.
  std::memset(out, 0, kRmStartParametersBytes);
  KxStoreLe32(out, kRmStartParametersBytes);
  std::u16string hostName, display;
  if (session_ != nullptr) {
    const char* narrow = session_->GetTargetText().GetAnsi();
    const std::string name = narrow != nullptr ? narrow : "";
    // Copies at most 32 bytes; a longer name is cut.
    std::memcpy(out + 4, name.data(), std::min<std::size_t>(name.size(), 32));
    hostName = WideOf(session_->GetTargetText().GetWide());
    display = WideOf(session_->GetDescription().GetWide());
    KxStoreLe32(out + 234, session_->GetEncryptionType());
  }
  // A session without a description is shown under its target name.
  if (display.empty()) display = hostName;
  // The offsets from here on follow from the field sizes: 102 + 2 * 33 is 168, another 66 bytes
  // lead to 234, four bytes of encryption type to 238, and 2 * 65 more to 368. Changing one width
  // therefore shifts every field after it.
  PutWideField(out + 102, WideOf(firstName), 33);
  PutWideField(out + 168, WideOf(secondName), 33);
  PutWideField(out + 238, HostSystemText(), 65);
  KxStoreLe32(out + 368, flag);
  KxStoreLe32(out + 372, 3);
  PutWideField(out + 376, display, 41);
}
