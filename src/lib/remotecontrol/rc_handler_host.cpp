// The Host's records once a remote-control session runs: the walk over a record and the
// commands that are not the screen's (session flags, status, chat, file-box actions,
// smart-card and remote-management packets, the Host's values).

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/InteropConstants.h"
#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_handler_links.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/rm_handler_client.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

namespace {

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
      kx_rc_link::StoreMonitors(rc, count, current, index, in.at - DWORD{count} * 20);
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
  // The names are cut to their field less one character, so that they always end in a
  // terminator (calloc left the rest zero).
  for (int i = 0; i < 255; ++i) {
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

// Codes the client handler's parser takes (the login's) or that no one reads: 0 from here.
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

// A command of a code, a 16-bit length L at `lengthAt` and L bytes behind `fixed` bytes:
// its whole size, or kIncomplete when the record does not hold it.
DWORD Sized16(const BYTE* record, DWORD left, DWORD lengthAt, DWORD fixed) {
  if (left < fixed) return KxHandlerSessionClientRc::kIncomplete;
  const DWORD length = KxLoadLe16(record + lengthAt);
  if (left - fixed < length) return KxHandlerSessionClientRc::kIncomplete;
  return fixed + length;
}

}  // namespace

DWORD KxHandlerSessionClientRc::OnParseCommandFromServer(KxSessionSingleClient* session,
                                                         const BYTE* record, DWORD left) {
  if (record == nullptr || left == 0) return 0;
  const BYTE code = record[0];
  KxDebugTrace("\r\nKxHandlerSessionClientRc::OnParseCommandFromServer Cmd: 0x%x", code);
  if (code == 0 || code > 100 || LeftToClientHandler(code)) return 0;
  switch (code) {
    case 1:
    case 2:
      return left < 3 ? kIncomplete : 3;
    case 3:
      return ParseHostValue(record, left);
    case 4:
      return ParseTextMode(record, left);
    case 5:
      return ParseTextRuns(record, left, false);
    case 6:
      return Sized16(record, left, 3, 5);
    case 7:
      return left < 9 ? kIncomplete : 9;
    case 8:
    case 9:
    case 11: {
      // Commands the Guest does not act on: passed over whole, their length counting the
      // bytes behind the length field.
      constexpr DWORD kHeader = 1 + pgr::interop::kHostSkippedCommandLengthBytes;
      return Sized16(record, left, 1, kHeader);
    }
    case 13:
      return ParseTextRuns(record, left, true);
    case 14:
      return OnParseHostInitInfo(session, record, left);
    case 15:
      return OnParseHostCommand15(session, record, left);
    case 16:
      return OnParseHostEnded(session, record, left);
    case 19:
      KxCompressInitState(unpackState_.get());
      return 1;
    case 20:
      return ParseCompressLevel(record, left);
    case 21:
      return ParseScreenHeader(record, left);
    case 22:
      return ParsePalette(record, left);
    case 23: case 33: case 65: case 66: case 67: case 68: case 69: case 90: case 100:
      return ParseDibRectangle(session, record, left);
    case 24:
      return ParsePointerShape(record, left);
    case 25:
      return ParseGraphicsMode(record, left);
    case 29: {
      if (left < 5) return kIncomplete;
      SetScreenActivity();
      kx_rc_link::ApplyHostPointerPosition(session_, KxLoadLe16(record + 1), KxLoadLe16(record + 3));
      return 5;
    }
    case 60:
      return ParseDrawingCommands(record, left);
    case 61:
      return ParseDeflatedDrawingCommands(record, left);
    case 63: {
      // The clipboard transfer reads its own packets; without the session the record ends.
      KxSessionSingleClientRc* rc = Own(session);
      return rc != nullptr ? rc->ReceiveClipboardRecord(record, left) : 0;
    }
    case 72:
      return OnParseHostCommand72(session, record, left);
    case 74:
      return OnParseHostStatus(session, record, left);
    case 75:
      return OnParseChatMessage(session, record, left);
    case 83:
      if (left < 5) return kIncomplete;
      if ((featureListEx3_ & (1u << 25)) != 0) return ParseDibRectangle(session, record, left);
      PostSessionEvent(kx_rc_event::kHostValue83, KxLoadLe32(record + 1));
      return 5;
    case 84:
      if (left < 5) return kIncomplete;
      PostSessionEvent(kx_rc_event::kHostValue84, KxLoadLe32(record + 1));
      return 5;
    case 85: {
      if (left < 5) return kIncomplete;
      const DWORD value = KxLoadLe32(record + 1);
      if (value != 0) kx_rc_link::ClearScreenBlank(session_);
      PostSessionEvent(kx_rc_event::kHostValue85, value);
      return 5;
    }
    case 91: {
      if (left < 3) {
        KxDebugTrace("\r\nNtSmartCard parse err: %d\r\n", static_cast<int>(left));
        return kIncomplete;
      }
      const DWORD length = KxLoadLe16(record + 1);
      if (left - 3 < length) {
        KxDebugTrace("\r\nNtSmartCard parse err, max: %u, expected: %u\r\n",
                     static_cast<unsigned>(left), static_cast<unsigned>(3 + length));
        return kIncomplete;
      }
      OnSmartCardPacket(session, record + 3, length);
      return 3 + length;
    }
    case 97:
      return OnParseFileBoxAction(session, record, left);
    default:
      return 0;
  }
}

void KxHandlerSessionClientRc::PostSessionEvent(std::uint32_t code, std::uint32_t first,
                                                std::uint32_t second) {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr || session_ == nullptr) return;
  PostAppEvent(KxEvent::NewArgs(app, code, first, second, 0, KxEvent::Ref(session_)));
}

DWORD KxHandlerSessionClientRc::ParseHostValue(const BYTE* record, DWORD left) {
  if (left < 2) return kIncomplete;
  hostValue3_ = record[1];
  PostSessionEvent(kx_rc_event::kHostValue, hostValue3_);
  return 2;
}

// ---- session flags ----

DWORD KxHandlerSessionClientRc::OnParseHostEnded(KxSessionSingleClient* session, const BYTE* record,
                                                 DWORD left) {
  if (record == nullptr || left < 2) return kIncomplete;
  BYTE flags = record[1];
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
  if (record == nullptr || left < 2) return kIncomplete;
  const DWORD count = record[1];
  if (left - 2 < count) return kIncomplete;
  if (count >= 1 && record[2] == 27 && Own(session) != nullptr) {
    PostSessionEvent(kx_rc_event::kControlEnded);
  }
  return 2 + count;
}

// ---- chat ----

DWORD KxHandlerSessionClientRc::OnParseChatMessage(KxSessionSingleClient* session,
                                                   const BYTE* record, DWORD left) {
  constexpr DWORD kFixed = 54;
  if (record == nullptr || left <= kFixed) return kIncomplete;
  const DWORD textLength = record[1];
  if (left - kFixed < textLength) return kIncomplete;
  KxSessionSingleClientRc* rc = Own(session);
  KxApp* app = KxApp::GetApp();
  if (rc == nullptr || app == nullptr) return kFixed + textLength;
  auto* message = static_cast<KxChatMessageRecord*>(std::calloc(1, sizeof(KxChatMessageRecord)));
  if (message == nullptr) return kFixed + textLength;
  // The record is the command behind its code, the text bounded by its 255-byte field
  // (a one-byte length cannot say more).
  std::memcpy(message, record + 1, kFixed - 1 + textLength);
  if ((featureListEx2_ & (1u << 11)) != 0) message->colours[0] = 0xFE;
  PostAppEvent(KxEvent::NewDataArgs(app, kx_rc_event::kChatMessage, 0, 0, message, true,
                                    KxEvent::Ref(rc)));
  return kFixed + textLength;
}

// ---- remote management ----

DWORD KxHandlerSessionClientRc::OnParseHostCommand72(KxSessionSingleClient*, const BYTE* record,
                                                     DWORD left) {
  std::lock_guard<std::recursive_mutex> hold(rmLock_);
  if (rmHandler_ != nullptr) return rmHandler_->OnReceive(record, left);
  // No conversation to take it: skip a whole record, refuse a cut one.
  if (left < 1 + rm_record::kHeaderBytes) return 0;
  const DWORD length = KxLoadLe32(record + 9);
  if (length > left - 1 - rm_record::kHeaderBytes) return 0;
  KxDebugTrace("RM record without a bridge skipped ");
  return 1 + rm_record::kHeaderBytes + length;
}

void KxHandlerSessionClientRc::OnSmartCardPacket(KxSessionSingleClient*, const BYTE*, DWORD) {}
