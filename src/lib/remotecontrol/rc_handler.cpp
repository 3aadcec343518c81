#include "lib/remotecontrol/rc_handler.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/rm_handler_client.h"
#include "lib/base/kx_wire_le.h"
#include "lib/session/app_object.h"
#include "lib/session/connection.h"
#include "lib/session/engine_events.h"

namespace {

// The status of a remote-control session the Host cleared to go.
constexpr std::int32_t kRcClearedToGo = 9;

// What each kind of session needs of the Host before it goes, the service it runs, the
// event that starts it and the refusal when the Host lacks what it needs.
struct KindRoute {
  DWORD first, last;
  bool (*offered)(DWORD list, DWORD listEx2);
  DWORD service;
  std::uint32_t event;
  DWORD refusal;
};

bool Bit(DWORD word, int bit) { return (word & (1u << bit)) != 0; }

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

// Whether the transport lost the session's line (it fails it before it ends the calls on it).
bool LineLost(const KxSessionSingleClientRc* session) {
  const KxConnection* line = session->GetConnection();
  if (line == nullptr) return false;
  const DWORD status = line->GetStatus();
  return status == kx_connection_status::kFailed || status == kx_connection_status::kSubnetClosed;
}

}  // namespace

KxHandlerSessionClientRc::KxHandlerSessionClientRc(KxSessionSingleClientRc* session)
    : session_(session) {
  if (session_ != nullptr) session_->SetRcHandler(this);
}

// The session may already be gone: the application deletes the pair in either order.
KxHandlerSessionClientRc::~KxHandlerSessionClientRc() { CleanupRemoteManagent(true); }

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
  if (rc == nullptr || GetRawReceive() || rc->GetStatus() != kRcClearedToGo) {
    return KxHandlerSessionClient::OnReceiveOk(session);
  }
  // In frames, a receive that brought a frame's length reads its body next.
  if (rc->GetReceiveMode() == 1 && rc->GetFrameBodyNext()) {
    rc->Receive(nullptr, 0);
    return 0;
  }
  ParseCommands(rc);
  if (!rc->GetSelfRearmsReceive()) return KxHandlerSession::OnReceiveOk(session);
  return 0;
}

DWORD KxHandlerSessionClientRc::ParseCommands(KxSessionSingleClient* session) {
  return KxHandlerSessionClient::ParseCommands(session);
}

void KxHandlerSessionClientRc::OnAuthenticated(KxSessionSingleClient* session) {
  KxHandlerSessionClient::OnAuthenticated(session);
}

DWORD KxHandlerSessionClientRc::OnParseHostEnded(KxSessionSingleClient* session, const BYTE* record,
                                                 DWORD left) {
  if (left >= 2 && (record[1] & 0x08) != 0 && session != nullptr &&
      session == static_cast<KxSessionSingleClient*>(session_)) {
    hostSentEnd_.store(true);
  }
  if (left >= 2 && (record[1] & 0x08) != 0 && session != nullptr &&
      session == static_cast<KxSessionSingleClient*>(session_) && session_->GetEndReason() != 3) {
    session_->SetEndReason(4);
    KxApp* app = KxApp::GetApp();
    if (app != nullptr) {
      PostAppEvent(KxEvent::NewArgs(app, kx_rc_event::kOpenErrorEnded, 0, 0, 0, KxEvent::Ref(session_)));
    }
  }
  return KxHandlerSessionClient::OnParseHostEnded(session, record, left);
}

DWORD KxHandlerSessionClientRc::OnClearedToGo(KxSessionSingleClient* session) {
  clearedToGoResult_ = OnClearedToGoRc(session);
  return clearedToGoResult_;
}

DWORD KxHandlerSessionClientRc::OnClearedToGoRc(KxSessionSingleClient* session) {
  KxSessionSingleClientRc* rc =
      session != nullptr && session == static_cast<KxSessionSingleClient*>(session_) ? session_
                                                                                    : nullptr;
  if (rc == nullptr) return 0;
  // The clipboard transfer and the control-state bytes the screen work prepares here come
  // with it.
  rc->SetStatusTo(kRcClearedToGo);
  KxApp* app = KxApp::GetApp();
  const DWORD kind = rc->GetSessionKind();
  if (kind == kx_rc_kind::kVoid) {
    if (app != nullptr) {
      PostAppEvent(KxEvent::NewDataArgs(app, kx_rc_event::kClearedToGoVoid, 0, 0, rc, false,
                                        KxEvent::Ref(rc)));
    }
    return 0;
  }
  for (const KindRoute& route : kRoutes) {
    if (kind < route.first || kind > route.last) continue;
    if (!route.offered(featureList_, featureListEx2_)) {
      if (app != nullptr) {
        PostAppEvent(KxEvent::NewArgs(app, kx_rc_event::kKindRefused, route.refusal, 0, 0,
                                      KxEvent::Ref(rc)));
      }
      PostClose(rc);
      return route.refusal;
    }
    rc->SetStateBits(true, route.service);
    if (app != nullptr) {
      PostAppEvent(KxEvent::NewDataArgs(app, route.event,
                                        route.event == kx_rc_event::kClearedToGoSys ? kind : 0,
                                        0, rc, false, KxEvent::Ref(rc)));
    }
    return 0;
  }
  return 0;
}

DWORD KxHandlerSessionClientRc::OnRcNotice(DWORD, DWORD) { return 0; }

namespace {

// What a cut command answers: more than any record holds, which ends the walk.
constexpr DWORD kIncomplete = 100000;

// A bounded reader over one command.
struct CommandReader {
  const BYTE* at;
  DWORD left;
  bool Has(DWORD bytes) const { return left >= bytes; }
  DWORD U32() {
    const DWORD v = KxLoadLe32(at);
    Skip(4);
    return v;
  }
  WORD U16() {
    const WORD v = KxLoadLe16(at);
    Skip(2);
    return v;
  }
  void Skip(DWORD bytes) {
    at += bytes;
    left -= bytes;
  }
};

// A text field of `size` bytes, terminated at its first zero or its end.
KxString FieldText(const BYTE* field, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(field), size);
  text.resize(std::strlen(text.c_str()));
  KxString out;
  out.SetAnsi(text.c_str());
  return out;
}

// The error code of a UAC state the Host sent without one.
DWORD UacErrorFor(DWORD state) {
  if ((state & kx_uac::kErrorBits) == 0) return 0;
  if ((state & 0x20) != 0) return 1321;
  if ((state & 0x40) != 0) return 1326;
  return 1287;
}

}  // namespace

DWORD KxHandlerSessionClientRc::OnParseHostStatus(KxSessionSingleClient* session, const BYTE* record,
                                                  DWORD left) {
  if (record == nullptr || left < 5) return kIncomplete;
  const DWORD length = KxLoadLe32(record + 1);
  if (length > left - 1) return kIncomplete;
  // The length counts itself: the command is the code and `length` bytes.
  const DWORD used = 1 + length;
  // A status without its fixed part is passed over.
  if (length < 26) return used;
  KxSessionSingleClientRc* rc =
      session != nullptr && session == static_cast<KxSessionSingleClient*>(session_) ? session_
                                                                                    : nullptr;
  if (rc == nullptr) return used;
  KxApp* app = KxApp::GetApp();
  const std::uintptr_t ref = KxEvent::Ref(rc);
  auto tell = [&](std::uint32_t code, std::uint32_t first = 0, std::uint32_t second = 0) {
    return app != nullptr && PostAppEvent(KxEvent::NewArgs(app, code, first, second, 0, ref)) == 0;
  };

  CommandReader in{record + 5, length - 4};
  const DWORD flags = in.U32();
  const DWORD valueA = in.U32();
  const DWORD valueB = in.U32();
  in.Skip(4);
  const WORD hostValue = in.U16();
  const WORD entries = in.U16();
  const WORD request = in.U16();
  // The entries are not read; the optional parts follow them.
  const bool partsFollow = in.Has(DWORD{entries} * 40);
  if (partsFollow) in.Skip(DWORD{entries} * 40);

  if ((flags & 0x103) != 0) {
    constexpr DWORD kListBits = 0x200002C, kEx2Bit = 0x8000000;
    featureList_ = (featureList_ & ~kListBits) | (valueA & kListBits);
    featureListEx2_ = (featureListEx2_ & ~kEx2Bit) | (valueB & kEx2Bit);
  }
  if ((flags & 0x8) != 0) rc->SetHostValue(hostValue);
  if ((flags & 0x1) != 0) {
    rc->SetControlStateA(1);
    tell(kx_rc_event::kHostControlOn);
  } else if ((flags & 0x2) != 0) {
    rc->SetControlStateA(0);
    if ((rc->GetStateBits() & kx_rc_service::kView) != 0) tell(kx_rc_event::kHostControlOff);
  } else if ((flags & 0x4) != 0) {
    rc->SetControlStateA(0);
    rc->SetControlStateB(1);
    tell(kx_rc_event::kHostControlOffered, valueA);
  }
  if ((flags & 0x10) != 0) {
    rc->SetHostStateC(1);
  } else if ((flags & 0x20) != 0) {
    rc->SetHostStateC(0);
  } else if ((flags & 0x40) != 0) {
    rc->SetHostStateC(0);
    tell(kx_rc_event::kHostStateNotice, valueA);
  }
  if ((flags & 0x80) != 0 && request != 0) tell(kx_rc_event::kHostRequest, request);

  if (partsFollow && (flags & 0x800) != 0 && in.Has(12)) {
    in.Skip(4);
    const DWORD current = in.U32();
    const WORD count = in.U16();
    in.Skip(2);
    if (in.Has(DWORD{count} * 20)) {
      WORD index = 0;
      for (WORD i = 0; i < count; ++i) {
        if (KxLoadLe32(in.at + i * 20 + 16) == current && index == 0) index = static_cast<WORD>(i + 1);
      }
      in.Skip(DWORD{count} * 20);
      rc->SetMonitors(count, rc->GetMonitorPrimary());
      rc->SetCurrentMonitor(index, current);
      tell(kx_rc_event::kHostMonitors, count, index);
    }
  }
  if (partsFollow && (flags & 0x1000) != 0 && in.Has(8 + 256)) {
    in.Skip(4);
    const DWORD state = in.U32();
    const KxString first = FieldText(in.at, 128);
    const KxString second = FieldText(in.at + 128, 128);
    in.Skip(256);
    rc->SetHostUser(state, first, second);
    tell(kx_rc_event::kHostUserState, state);
  }
  if (partsFollow && (flags & 0x2000) != 0 && in.Has(4)) {
    const DWORD state = in.U32();
    const DWORD error = in.Has(4) ? in.U32() : UacErrorFor(state);
    tell(kx_rc_event::kHostElevation, state, error);
    rc->TakeHostUacState(state, error,
                         [&](DWORD shown) { return tell(kx_rc_event::kHostUacPrompt, shown); });
  }
  tell(kx_rc_event::kHostStatusDone);
  return used;
}

DWORD KxHandlerSessionClientRc::OnParseFileBoxAction(KxSessionSingleClient* session,
                                                     const BYTE* record, DWORD left) {
  constexpr DWORD kFixed = 1 + 4 + 4 + 20 + 512;
  if (record == nullptr || left < 5) return kIncomplete;
  const DWORD length = KxLoadLe32(record + 1);
  if (length > left - 1) {
    KxDebugTrace("\nKxHandlerSessionClientRc::OnParseFileBoxAction: len=%u/%u too big\n",
                 static_cast<unsigned>(length), static_cast<unsigned>(left));
    return kIncomplete;
  }
  const DWORD used = 1 + length;
  if (used < kFixed) {
    KxDebugTrace("\nKxHandlerSessionClientRc::OnParseFileBoxAction: len=%u too small\n",
                 static_cast<unsigned>(used));
    return kIncomplete;
  }
  const DWORD action = KxLoadLe32(record + 5);
  if (action == 3 && used < kFixed + 512) {
    KxDebugTrace("\nKxHandlerSessionClientRc::OnParseFileBoxAction: len=%u too small for requestfile\n",
                 static_cast<unsigned>(used));
    return kIncomplete;
  }
  auto* action_record =
      static_cast<KxFileBoxActionRecord*>(std::calloc(1, sizeof(KxFileBoxActionRecord)));
  if (action_record == nullptr) return used;
  action_record->length = length;
  for (int i = 0; i < 6; ++i) action_record->values[i] = KxLoadLe32(record + 5 + 4 * i);
  for (int i = 0; i < 256; ++i) {
    action_record->fileName[i] = static_cast<WCHAR>(KxLoadLe16(record + 29 + 2 * i));
    if (action == 3) action_record->toFileName[i] = static_cast<WCHAR>(KxLoadLe16(record + 541 + 2 * i));
  }
  KxDebugTrace("\nKxHandlerSessionClientRc::OnParseFileBoxAction: act=%02X\n", static_cast<unsigned>(action));
  KxApp* app = KxApp::GetApp();
  KxSessionSingleClientRc* rc =
      session != nullptr && session == static_cast<KxSessionSingleClient*>(session_) ? session_
                                                                                    : nullptr;
  if (app == nullptr || rc == nullptr) {
    std::free(action_record);
    return used;
  }
  PostAppEvent(KxEvent::NewDataArgs(app, kx_rc_event::kFileBoxAction, 0, 0, action_record, true,
                                    KxEvent::Ref(rc)));
  return used;
}

DWORD KxHandlerSessionClientRc::OnParseChatMessage(KxSessionSingleClient*, const BYTE*, DWORD) {
  return 0;
}

void KxHandlerSessionClientRc::OnSmartCardPacket(KxSessionSingleClient*, const BYTE*, DWORD) {}

DWORD KxHandlerSessionClientRc::OnParseHostCommand15(KxSessionSingleClient*, const BYTE*, DWORD) {
  return 0;
}

DWORD KxHandlerSessionClientRc::OnParseHostCommand72(KxSessionSingleClient*, const BYTE*, DWORD) {
  return 0;
}

DWORD KxHandlerSessionClientRc::PostAppEvent(KxEvent* event) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) {
    delete event;
    return 1;
  }
  return app->PostEvent(event);
}

bool KxHandlerSessionClientRc::AllowsPointerShape() { return true; }

DWORD KxHandlerSessionClientRc::OnParseCommandFromServer(KxSessionSingleClient* session,
                                                         const BYTE* record, DWORD left) {
  if (record != nullptr && left != 0) {
    switch (record[0]) {
      case 74: return OnParseHostStatus(session, record, left);
      case 97: return OnParseFileBoxAction(session, record, left);
      case 91: {
        if (left < 3) {
          KxDebugTrace("\r\nNtSmartCard parse err: %d\r\n", static_cast<int>(left));
          return kIncomplete;
        }
        const DWORD length = KxLoadLe16(record + 1);
        if (left < 3 + length) {
          KxDebugTrace("\r\nNtSmartCard parse err, max: %u, expected: %u\r\n",
                       static_cast<unsigned>(left), static_cast<unsigned>(3 + length));
          return kIncomplete;
        }
        OnSmartCardPacket(session, record + 3, length);
        return 3 + length;
      }
      default: break;
    }
  }
  if (record == nullptr || left == 0 || record[0] != rm_record::kTagServer) {
    return KxHandlerSessionClient::OnParseCommandFromServer(session, record, left);
  }
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  if (rmHandler_ != nullptr) return rmHandler_->OnReceive(record, left);
  // No conversation to take it: skip a whole record, refuse a cut one.
  if (left < 1 + rm_record::kHeaderBytes) return 0;
  const DWORD length = KxLoadLe32(record + 9);
  if (length > left - 1 - rm_record::kHeaderBytes) return 0;
  KxDebugTrace("RM record without a bridge skipped ");
  return 1 + rm_record::kHeaderBytes + length;
}

std::int32_t KxHandlerSessionClientRc::StartRemoteManagement(DWORD startValue,
                                                             const BYTE* startParameters) {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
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
  if (rmHandler_ == handler) rmHandler_ = nullptr;
}

void KxHandlerSessionClientRc::CleanupRemoteManagent(bool deleteIt) {
  KxDebugTrace("KxHandlerSessionClientRc::CleanupRemoteManagent");
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  RM_KxRemoteManagementHandlerClient* handler = rmHandler_;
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
  if (rmHandler_ != nullptr) rmHandler_->ConsoleStopSession();
}

DWORD KxHandlerSessionClientRc::FillRemoteManagementRecords(BYTE* buffer, DWORD room) {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  if (rmHandler_ == nullptr) return 0;
  const DWORD written = rmHandler_->Send(buffer, room);
  if (written != 0) rmHandler_->SendDone();
  return written;
}

bool KxHandlerSessionClientRc::HasRemoteManagementRecords() {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  return rmHandler_ != nullptr && rmHandler_->HasPendingSend();
}
