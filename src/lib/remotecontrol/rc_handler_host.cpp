// The Host's records once a remote-control session runs: the walk over a record and the
// commands that are not the screen's (session flags, status, chat, file-box actions,
// smart-card and remote-management packets, the Host's values).

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_handler_links.h"
#include "lib/remotecontrol/rc_host_codec.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/rm_handler_client.h"
#include "lib/session/app_object.h"
#include "lib/session/command_walk.h"
#include "lib/session/engine_events.h"

namespace {

// The codec's refusals, written to the debug trace.
class TraceLog final : public CodecLog {
 public:
  void LogV(const char* format, va_list args) override {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    KxDebugTrace("%s", line);
  }
};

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
  HostStatusCmd status;
  const DWORD used = ReadHostStatusCmd(record, left, &status);
  if (used == 0) return kIncomplete;
  // A status without its fixed part is passed over.
  if (!status.fixedPart) return used;
  KxSessionSingleClientRc* rc =
      session != nullptr && session == static_cast<KxSessionSingleClient*>(session_) ? session_
                                                                                    : nullptr;
  if (rc == nullptr) return used;
  ApplyHostStatus(rc, status);
  return used;
}

void KxHandlerSessionClientRc::ApplyHostStatus(KxSessionSingleClientRc* rc, const HostStatusCmd& status) {
  namespace flag = rc_status_flag;
  KxApp* app = KxApp::GetApp();
  const std::uintptr_t ref = KxEvent::Ref(rc);
  auto tell = [&](std::uint32_t code, std::uint32_t first = 0, std::uint32_t second = 0) {
    return app != nullptr && PostAppEvent(KxEvent::NewArgs(app, code, first, second, 0, ref)) == 0;
  };
  const DWORD flags = status.flags;
  if ((flags & flag::kFeatures) != 0) {
    constexpr DWORD kListBits = 0x200002C, kEx2Bit = 0x8000000;
    featureList_ = (featureList_ & ~kListBits) | (status.valueA & kListBits);
    featureListEx2_ = (featureListEx2_ & ~kEx2Bit) | (status.valueB & kEx2Bit);
  }
  if ((flags & flag::kHostValue) != 0) rc->SetHostValue(status.hostValue);
  if ((flags & flag::kControlOn) != 0) {
    rc->SetControlStateA(1);
    tell(kx_rc_event::kHostControlOn);
  } else if ((flags & flag::kControlOff) != 0) {
    rc->SetControlStateA(0);
    if ((rc->GetStateBits() & kx_rc_service::kView) != 0) tell(kx_rc_event::kHostControlOff);
  } else if ((flags & flag::kControlOffered) != 0) {
    rc->SetControlStateA(0);
    rc->SetControlStateB(1);
    tell(kx_rc_event::kHostControlOffered, status.valueA);
  }
  if ((flags & flag::kStateOn) != 0) {
    rc->SetHostStateC(1);
  } else if ((flags & flag::kStateOff) != 0) {
    rc->SetHostStateC(0);
  } else if ((flags & flag::kStateNotice) != 0) {
    rc->SetHostStateC(0);
    tell(kx_rc_event::kHostStateNotice, status.valueA);
  }
  if ((flags & flag::kRequest) != 0 && status.requestValue != 0) {
    tell(kx_rc_event::kHostRequest, status.requestValue);
  }
  if (status.hasMonitors) {
    const WORD count = static_cast<WORD>(status.monitors.size());
    const WORD index = CurrentMonitorIndex(status);
    kx_rc_link::StoreMonitors(rc, status.currentMonitorId, index, status.monitors);
    tell(kx_rc_event::kHostMonitors, count, index);
  }
  if (status.hasUser) {
    KxString first;
    first.SetAnsi(status.userText1.c_str());
    KxString second;
    second.SetAnsi(status.userText2.c_str());
    rc->SetHostUser(status.userState, first, second);
    tell(kx_rc_event::kHostUserState, status.userState);
  }
  if (status.hasElevation) {
    const DWORD state = status.elevationState;
    const DWORD error = status.elevationError.value_or(UacErrorFor(state));
    rc->TakeHostUacState(state, error, [&] { tell(kx_rc_event::kHostElevation, state, error); },
                         [&](DWORD shown) { return tell(kx_rc_event::kHostUacPrompt, shown); });
  }
  tell(kx_rc_event::kHostStatusDone);
}

DWORD KxHandlerSessionClientRc::OnParseFileBoxAction(KxSessionSingleClient* session,
                                                     const BYTE* record, DWORD left) {
  TraceLog log;
  KxFileBoxActionRecord action;
  const DWORD used = ReadFileBoxActionCmd(record, left, &action, &log);
  if (used == 0) return kIncomplete;
  KxDebugTrace("\nKxHandlerSessionClientRc::OnParseFileBoxAction: act=%02X\n",
               static_cast<unsigned>(action.values[0]));
  KxApp* app = KxApp::GetApp();
  KxSessionSingleClientRc* rc =
      session != nullptr && session == static_cast<KxSessionSingleClient*>(session_) ? session_
                                                                                    : nullptr;
  if (app == nullptr || rc == nullptr) return used;
  // The event owns its record and frees it as the application's records are freed.
  auto* posted = static_cast<KxFileBoxActionRecord*>(std::malloc(sizeof(KxFileBoxActionRecord)));
  if (posted == nullptr) return used;
  *posted = action;
  PostAppEvent(KxEvent::NewDataArgs(app, kx_rc_event::kFileBoxAction, 0, 0, posted, true,
                                    KxEvent::Ref(rc)));
  return used;
}


// ---- the walk ----

DWORD KxHandlerSessionClientRc::ParseCommands(KxSessionSingleClient* session) {
  return ParseRecords(session);
}

DWORD KxHandlerSessionClientRc::ParseRecords(KxSessionSingleClient* session) {
  if (session == nullptr) return 0;
  return ParseRecord(session, session->GetReceiveBuffer(), session->GetReceivedLength());
}

DWORD KxHandlerSessionClientRc::ParseRecord(KxSessionSingleClient* session, const BYTE* start,
                                            DWORD length) {
  if (session == nullptr || start == nullptr) return 0;
  const BYTE* end = start + length;
  const BYTE* at = start;
  while (at < end && *at != 0) {
    const DWORD left = static_cast<DWORD>(end - at);
    if (left >= 3) {
      KxDebugTrace("\r\nNew command with %u bytes left (0x%x) (0x%x) (0x%x) status (0x%x) ",
                   static_cast<unsigned>(left), at[0], at[1], at[2],
                   static_cast<unsigned>(session->GetStatus()));
    } else {
      KxDebugTrace("\r\nNew command with %u bytes left (0x%x) status (0x%x) ",
                   static_cast<unsigned>(left), at[0], static_cast<unsigned>(session->GetStatus()));
    }
    if (session->GetStatus() >= 1025) {
      KxDebugTrace("\r\nParse error: skipped record due to invalid status ");
      return 1;
    }
    DWORD used = OnParseCommandFromServer(session, at, left);
    if (used == 0) used = KxHandlerSessionClient::OnParseCommandFromServer(session, at, left);
    KxDebugTrace("\r\nParsed command with %u bytes ", static_cast<unsigned>(used));
    if (used == 0) {
      KxDebugTrace("\r\nUnknown command 0x%x ", *at);
      return 1;
    }
    if (used > left) {
      KxDebugTrace("\r\nParse error: Rest of record skipped ");
      return 1;
    }
    at += used;
  }
  const std::ptrdiff_t rest = end - at;
  if (rest <= 0) {
    KxDebugTrace("\r\nRecord parsed. Nothing skipped");
  } else if (rest == 1) {
    KxDebugTrace("\r\nRecord parsed. Next cmd: %u Nothing skipped", *at);
  } else {
    KxDebugTrace("\r\nRecord parsed. Next cmd: %u bytes skipped: %ld ", *at, static_cast<long>(rest));
  }
  return 0;
}

namespace {

// Codes the client handler's parser takes (the login's) or that no one reads: not read here.
bool LeftToClientHandler(BYTE code) {
  switch (code) {
    case 10: case 12: case 17: case 18: case 26: case 27: case 28: case 30: case 31: case 32:
    case 62: case 64: case 70: case 71: case 73: case 76: case 77: case 78: case 79: case 80:
    case 81: case 82: case 86: case 87: case 88: case 89: case 92: case 93: case 94: case 95:
    case 96: case 98: case 99:
      return true;
    default:
      return code >= 34 && code <= 59;
  }
}

// A reader's answer as the walk takes it: 0 (not whole) ends the walk.
DWORD Used(DWORD used) { return used != 0 ? used : kx_walk::kIncomplete; }

}  // namespace

DWORD KxHandlerSessionClientRc::OnParseCommandFromServer(KxSessionSingleClient* session,
                                                         const BYTE* record, DWORD left) {
  namespace cmd = rc_host_cmd;
  if (record == nullptr || left == 0) return kx_walk::kNotRead;
  const BYTE code = record[0];
  KxDebugTrace("\r\nKxHandlerSessionClientRc::OnParseCommandFromServer Cmd: 0x%x", code);
  if (code == 0 || code > cmd::kLastCode || LeftToClientHandler(code)) return kx_walk::kNotRead;
  BYTE byte = 0;
  DWORD value = 0;
  std::span<const BYTE> bytes;
  switch (code) {
    case cmd::kIgnored1:
    case cmd::kIgnored2:
    case cmd::kIgnored6:
    case cmd::kIgnored7:
    case cmd::kSkipped8:
    case cmd::kSkipped9:
    case cmd::kSkipped11:
      return Used(ReadIgnoredCmd(record, left));
    case cmd::kHostValue: {
      const DWORD used = ReadByteCmd(record, left, &byte);
      if (used != 0) ApplyHostValue(byte);
      return Used(used);
    }
    case cmd::kTextMode: {
      TextModeCmd mode;
      const DWORD used = ReadTextModeCmd(record, left, &mode);
      if (used != 0) ApplyTextMode(mode);
      return Used(used);
    }
    case cmd::kTextAttributes:
    case cmd::kTextCharacters: {
      TextRunsCmd runs;
      const DWORD used = ReadTextRunsCmd(record, left, &runs);
      if (used == 0 || !ApplyTextRuns(runs, code == cmd::kTextCharacters)) return kx_walk::kIncomplete;
      return used;
    }
    case cmd::kHostInitInfo:
      return OnParseHostInitInfo(session, record, left);
    case cmd::kHostCommand15:
      return OnParseHostCommand15(session, record, left);
    case cmd::kSessionFlags:
      return OnParseHostEnded(session, record, left);
    case cmd::kResetUnpacker:
      KxCompressInitState(unpackState_.get());
      return 1;
    case cmd::kCompressLevel: {
      const DWORD used = ReadByteCmd(record, left, &byte);
      if (used != 0) ApplyCompressLevel(byte);
      return Used(used);
    }
    case cmd::kScreenHeader: {
      KxHostScreenHeader header;
      const DWORD used = ReadScreenHeaderCmd(record, left, &header);
      if (used != 0) ApplyScreenHeader(header);
      return Used(used);
    }
    case cmd::kPalette: {
      TraceLog log;
      const DWORD used = ReadPaletteCmd(record, left, &bytes, &log);
      if (used == 0 || !ApplyPalette(bytes)) return kx_walk::kIncomplete;
      return used;
    }
    case cmd::kRectangleFull:
    case cmd::kRectangleCached:
    case cmd::kRectangleXorFamily:
    case cmd::kRectangleXor:
    case cmd::kRectangleSub:
    case cmd::kRectangleXorSub:
    case cmd::kRectangleCachedSub:
    case cmd::kRectanglePlaced:
    case cmd::kRectangleDifference:
      return ParseDibRectangle(session, record, left);
    case cmd::kPointerShape: {
      PointerShapeCmd shape;
      const DWORD used = ReadPointerShapeCmd(record, left, &shape);
      if (used == 0 || !ApplyPointerShape(shape)) return kx_walk::kIncomplete;
      return used;
    }
    case cmd::kGraphicsMode: {
      const DWORD used = ReadByteCmd(record, left, &byte);
      if (used != 0) ApplyGraphicsMode(byte);
      return Used(used);
    }
    case cmd::kPointerPosition: {
      PointerPositionCmd position;
      const DWORD used = ReadPointerPositionCmd(record, left, &position);
      if (used == 0) return kx_walk::kIncomplete;
      SetScreenActivity();
      kx_rc_link::ApplyHostPointerPosition(session_, position.x, position.y);
      return used;
    }
    case cmd::kDrawingCommands: {
      const DWORD used = ReadSizedCmd(record, left, &bytes);
      if (used != 0) ApplyDrawingCommands(bytes);
      return Used(used);
    }
    case cmd::kDeflatedDrawingCommands: {
      const DWORD used = ReadSizedCmd(record, left, &bytes);
      if (used != 0) ApplyDeflatedDrawingCommands(bytes);
      return Used(used);
    }
    case cmd::kClipboard: {
      // The clipboard transfer reads its own packets; without the session the record ends.
      KxSessionSingleClientRc* rc = Own(session);
      return rc != nullptr ? rc->ReceiveClipboardRecord(record, left) : kx_walk::kNotRead;
    }
    case cmd::kRemoteManagement:
      return OnParseHostCommand72(session, record, left);
    case cmd::kHostStatus:
      return OnParseHostStatus(session, record, left);
    case cmd::kChatMessage:
      return OnParseChatMessage(session, record, left);
    case cmd::kHostValue83: {
      const DWORD used = ReadValueCmd(record, left, &value);
      if (used == 0) return kx_walk::kIncomplete;
      if ((featureListEx3_ & (1u << 25)) != 0) return ParseDibRectangle(session, record, left);
      PostSessionEvent(kx_rc_event::kHostValue83, value);
      return used;
    }
    case cmd::kHostValue84: {
      const DWORD used = ReadValueCmd(record, left, &value);
      if (used == 0) return kx_walk::kIncomplete;
      PostSessionEvent(kx_rc_event::kHostValue84, value);
      return used;
    }
    case cmd::kHostValue85: {
      const DWORD used = ReadValueCmd(record, left, &value);
      if (used == 0) return kx_walk::kIncomplete;
      if (value != 0) kx_rc_link::ClearScreenBlank(session_);
      PostSessionEvent(kx_rc_event::kHostValue85, value);
      return used;
    }
    case cmd::kSmartCard: {
      const DWORD used = ReadSizedCmd(record, left, &bytes);
      if (used == 0) {
        KxDebugTrace("\r\nNtSmartCard parse err: %d\r\n", static_cast<int>(left));
        return kx_walk::kIncomplete;
      }
      OnSmartCardPacket(session, bytes.data(), static_cast<DWORD>(bytes.size()));
      return used;
    }
    case cmd::kFileBoxAction:
      return OnParseFileBoxAction(session, record, left);
    default:
      return kx_walk::kNotRead;
  }
}

void KxHandlerSessionClientRc::PostSessionEvent(std::uint32_t code, std::uint32_t first,
                                                std::uint32_t second) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr || session_ == nullptr) return;
  PostAppEvent(KxEvent::NewArgs(app, code, first, second, 0, KxEvent::Ref(session_)));
}

void KxHandlerSessionClientRc::ApplyHostValue(BYTE value) {
  hostValue3_ = value;
  PostSessionEvent(kx_rc_event::kHostValue, hostValue3_);
}

// ---- session flags ----

DWORD KxHandlerSessionClientRc::OnParseHostEnded(KxSessionSingleClient* session, const BYTE* record,
                                                 DWORD left) {
  BYTE flags = 0;
  if (ReadByteCmd(record, left, &flags) == 0) return kIncomplete;
  KxSessionSingleClientRc* rc = Own(session);
  if ((flags & 0x08) != 0 && rc != nullptr) {
    hostSentEnd_.store(true);
    if (rc->GetEndReason() != 3) {
      rc->SetEndReason(4);
      PostSessionEvent(kx_rc_event::kOpenErrorEnded);
    }
  }
  if ((flags & 0x04) != 0) {
    controlRequest_ = false;
    if (rc != nullptr) PostSessionEvent(kx_rc_event::kControlEnded);
    flags &= static_cast<BYTE>(~0x02);
  }
  if ((flags & 0x02) != 0) {
    controlRequest_ = false;
    if (rc != nullptr) PostSessionEvent(kx_rc_event::kControlReleased);
  }
  if ((flags & 0x01) != 0 && !controlRequest_) {
    controlRequest_ = true;
    if (rc != nullptr) PostSessionEvent(kx_rc_event::kControlRequested);
  }
  // The end's report and close are the client handler's.
  return KxHandlerSessionClient::OnParseHostEnded(session, record, left);
}

// ---- command 15 ----

DWORD KxHandlerSessionClientRc::OnParseHostCommand15(KxSessionSingleClient* session,
                                                     const BYTE* record, DWORD left) {
  std::span<const BYTE> bytes;
  const DWORD used = ReadHostCommand15(record, left, &bytes);
  if (used == 0) return kIncomplete;
  // An escape ends the Host's control request.
  constexpr BYTE kEscape = 27;
  if (!bytes.empty() && bytes[0] == kEscape && Own(session) != nullptr) {
    PostSessionEvent(kx_rc_event::kControlEnded);
  }
  return used;
}

// ---- chat ----

DWORD KxHandlerSessionClientRc::OnParseChatMessage(KxSessionSingleClient* session,
                                                   const BYTE* record, DWORD left) {
  KxChatMessageRecord message;
  const DWORD used = ReadChatMessageCmd(record, left, &message);
  if (used == 0) return kIncomplete;
  KxSessionSingleClientRc* rc = Own(session);
  KxApp* app = KxApp::GetApp();
  if (rc == nullptr || app == nullptr) return used;
  // The event owns its record and frees it as the application's records are freed.
  auto* posted = static_cast<KxChatMessageRecord*>(std::malloc(sizeof(KxChatMessageRecord)));
  if (posted == nullptr) return used;
  *posted = message;
  if ((featureListEx2_ & (1u << 11)) != 0) posted->colours[0] = 0xFE;
  PostAppEvent(KxEvent::NewDataArgs(app, kx_rc_event::kChatMessage, 0, 0, posted, true,
                                    KxEvent::Ref(rc)));
  return used;
}

// ---- remote management ----

DWORD KxHandlerSessionClientRc::OnParseHostCommand72(KxSessionSingleClient*, const BYTE* record,
                                                     DWORD left) {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  if (rmHandler_ != nullptr) return rmHandler_->OnReceive(record, left);
  // No conversation to take it: skip a whole record, refuse a cut one.
  const DWORD used = ReadRemoteManagementSize(record, left);
  if (used == 0) return kx_walk::kNotRead;
  KxDebugTrace("RM record without a bridge skipped ");
  return used;
}

void KxHandlerSessionClientRc::OnSmartCardPacket(KxSessionSingleClient*, const BYTE*, DWORD) {}
