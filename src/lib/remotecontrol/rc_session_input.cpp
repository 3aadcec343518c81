// The remote-control session's keyboard and mouse input: every entry point queues records
// and flushes the queue into one send buffer. Key bytes go in '?' groups of up to 20 and
// are XOR-ed with the Host's mask at an index that runs on from group to group (the Host
// runs its own in step); extended records ('F') are XOR-ed with the mask's first nine
// bytes; pointer positions (0x0D) go plain, and a move is folded into the move before it
// while no button is held.

#include <algorithm>

#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"
#include "lib/session/phonebook_entry_engine.h"

namespace {

constexpr BYTE kKeyGroupCode = '?';
constexpr BYTE kPositionCode = 0x0D;
constexpr BYTE kExtendedCode = 'F';
constexpr BYTE kButtonBase = 0xF0;
constexpr DWORD kHostAutoTakeControl = 1u;  // the JPEG word, bit 0

bool RcCanSend(const KxSession* session) {
  const std::int32_t status = session->GetStatus();
  return status >= kx_session_status::kClearedToGo && status <= 1024;
}

bool IsHighSurrogate(DWORD code) { return code >= 0xD800 && code <= 0xDBFF; }
bool IsLowSurrogate(DWORD code) { return code >= 0xDC00 && code <= 0xDFFF; }

}  // namespace

const BYTE* KxSessionSingleClientRc::ScrambleMask() const {
  const KxHandlerSessionClient* handler = GetClientHandler();
  return handler != nullptr ? handler->GetLoginMask() : nullptr;
}

bool KxSessionSingleClientRc::KeyboardAllowed() const {
  return ownerEntry_ == nullptr || ownerEntry_->GetKeyboardMode() != kx_pb::kKbNone;
}

bool KxSessionSingleClientRc::InputAllowed() const { return RcCanSend(this) && ScrambleMask() != nullptr; }

bool KxSessionSingleClientRc::AutoTakeControl() {
  if (controlStateA_.load() != 0 || controlStateB_.load() != 0) return false;
  if ((GetHostFeatureListEx2() & kHostAutoTakeControl) == 0) return false;
  if (ownerEntry_ == nullptr || !ownerEntry_->GetAutoTakeControl()) return false;
  SendTakeControl(true);
  return true;
}

void KxSessionSingleClientRc::QueueInput(const KxRcInputRecord& record) {
  std::lock_guard<std::mutex> hold(inputLock_);
  if (record.kind == kx_rc_input::kPosition && !input_.empty() &&
      input_.back().kind == kx_rc_input::kPosition && mouseButtons_.load() == 0) {
    // Only the last place of a move matters while nothing is dragged.
    input_.back().b = record.b;
    return;
  }
  input_.push_back(record);
}

BYTE KxSessionSingleClientRc::PeekInputKind() {
  std::lock_guard<std::mutex> hold(inputLock_);
  return input_.empty() ? BYTE{kx_rc_input::kNone} : input_.front().kind;
}

std::size_t KxSessionSingleClientRc::QueuedInputCount() {
  std::lock_guard<std::mutex> hold(inputLock_);
  return input_.size();
}

void KxSessionSingleClientRc::FlushInput() {
  // A flush nested on one thread (a send that calls back) leaves the work to the outer
  // one; flushes on different threads take turns, so that a record queued while another
  // thread sends is sent by its own thread right after.
  thread_local int depth = 0;
  if (depth != 0) return;
  struct Depth {
    Depth() { ++depth; }
    ~Depth() { --depth; }
  } nested;
  std::lock_guard<std::mutex> turn(flushLock_);
  if (PeekInputKind() == kx_rc_input::kNone) return;
  const BYTE* mask = ScrambleMask();
  if (mask == nullptr || !RcCanSend(this)) return;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, kx_rc_input::kFlushBuffer, false);
  // No buffer free: the records wait for the next input or housekeeping pass.
  if (buffer == nullptr) return;
  std::lock_guard<std::mutex> order(scrambleLock_);
  WORD written = 0;
  {
    std::lock_guard<std::mutex> hold(inputLock_);
    while (!input_.empty() && written <= kx_rc_input::kFlushStopAfter) {
      const KxRcInputRecord record = input_.front();
      input_.pop_front();
      if (record.kind == kx_rc_input::kKeyByte) {
        buffer[written++] = kKeyGroupCode;
        BYTE& count = buffer[written++];
        count = 0;
        auto put = [&](BYTE key) {
          buffer[written++] = static_cast<BYTE>(key ^ mask[scrambleIndex_]);
          scrambleIndex_ = (scrambleIndex_ + 1) % KxHandlerSessionClient::kLoginMaskBytes;
          ++count;
        };
        put(static_cast<BYTE>(record.a));
        while (count < kx_rc_input::kKeyGroup && !input_.empty() &&
               input_.front().kind == kx_rc_input::kKeyByte) {
          put(static_cast<BYTE>(input_.front().a));
          input_.pop_front();
        }
      } else if (record.kind == kx_rc_input::kPosition) {
        buffer[written] = kPositionCode;
        KxStoreLe16(buffer + written + 1, static_cast<WORD>(record.b & 0xFFFF));
        KxStoreLe16(buffer + written + 3, static_cast<WORD>(record.b >> 16));
        KxStoreLe16(buffer + written + 5, 1);
        written = static_cast<WORD>(written + 7);
      } else {
        buffer[written++] = kExtendedCode;
        if (record.kind <= 6) {
          BYTE raw[9];
          raw[0] = record.kind;
          KxStoreLe32(raw + 1, record.a);
          KxStoreLe32(raw + 5, record.b);
          for (int i = 0; i < 9; ++i) buffer[written++] = static_cast<BYTE>(raw[i] ^ mask[i]);
        }
      }
    }
  }
  if (written == 0) {
    GiveBackBuffer(buffer);
    return;
  }
  const DWORD sent = SendTaken(buffer, written, block);
  // More than one buffer's worth: the rest goes from the exec thread.
  if (sent == 0 && QueuedInputCount() != 0) PostPendingInput();
}

void KxSessionSingleClientRc::PostPendingInput() {
  if (pendingInputPosted_.exchange(true)) return;
  KxApp* app = KxApp::GetApp();
  if (app == nullptr || app->PostEvent(KxEvent::NewArgs(this, kx_rc_event::kPendingInput)) != 0) {
    pendingInputPosted_.store(false);
  }
}

void KxSessionSingleClientRc::InternalSendPost(QtlDcb* block) {
  const bool sent = block != nullptr && block->retCode == 0;
  KxSessionSingleClient::InternalSendPost(block);
  if (sent && PeekInputKind() != kx_rc_input::kNone) PostPendingInput();
}

void KxSessionSingleClientRc::OnPendingInput() {
  pendingInputPosted_.store(false);
  FlushInput();
}

void KxSessionSingleClientRc::OnHousekeeping() {
  if (PeekInputKind() != kx_rc_input::kNone) FlushInput();
  RecordFrame(false);
}

// ---- entry points ----

DWORD KxSessionSingleClientRc::SendKeys(const BYTE* bytes, DWORD count) {
  if (count > 255 || (bytes == nullptr && count != 0)) return 1;
  if (!KeyboardAllowed() || !InputAllowed()) return 1;
  if (AutoTakeControl()) return 1;
  for (DWORD i = 0; i < count; ++i) QueueInput({kx_rc_input::kKeyByte, bytes[i], 0});
  FlushInput();
  return 0;
}

DWORD KxSessionSingleClientRc::SendUnicode(DWORD code, DWORD value, DWORD kind) {
  if (!KeyboardAllowed() || !InputAllowed()) return 1;
  const bool pairKind = kind == 0 || kind == 3;
  const WORD held = highSurrogate_.exchange(0);
  if (pairKind && IsHighSurrogate(code)) {
    // The character is not whole yet.
    highSurrogate_.store(static_cast<WORD>(code));
    return 0;
  }
  if (held != 0 && pairKind && IsLowSurrogate(code)) {
    code = (((held & 0x3FFu) + 0x40u) << 10) + (code & 0x3FFu);
  }
  if (kind == 2 || kind > 6) kind = 1;
  if (AutoTakeControl()) return 1;
  QueueInput({static_cast<BYTE>(kind), code, value});
  FlushInput();
  return 0;
}

DWORD KxSessionSingleClientRc::SendMouseEvent(DWORD message, int x, int y, DWORD data) {
  if (!InputAllowed()) return 1;
  const std::int32_t mode = ownerEntry_ != nullptr ? ownerEntry_->GetMouseMode() : kx_pb::kMoRemote;
  if (mode == kx_pb::kMoNone) return 1;
  if (mode == kx_pb::kMoLocal && message == kx_rc_mouse::kMove && mouseButtons_.load() == 0) return 1;
  using namespace kx_rc_mouse;
  const bool buttonDown =
      message == kLeftDown || message == kRightDown || message == kMiddleDown || message == kExtraDown;
  if (buttonDown && AutoTakeControl()) {
    KxDebugTrace("MW_SG");
    return 1;
  }
  BYTE keys[2] = {};
  int keyCount = 0;
  bool extended = false;
  auto buttons = [&](BYTE set, BYTE clear) {
    BYTE now = static_cast<BYTE>((mouseButtons_.load() | set) & ~clear);
    mouseButtons_.store(now);
    keys[keyCount++] = static_cast<BYTE>(kButtonBase | now);
  };
  switch (message) {
    case kMove: break;
    case kLeftDown:
    case kLeftDouble: buttons(1, 0); break;
    case kLeftUp: buttons(0, 1); break;
    case kRightDown:
    case kRightDouble: buttons(2, 0); break;
    case kRightUp: buttons(0, 2); break;
    case kMiddleDown:
    case kMiddleDouble: buttons(4, 0); break;
    case kMiddleUp: buttons(0, 4); break;
    case kWheel:
    case kHorizontalWheel:
      KxDebugTrace("MW_C");
      extended = true;
      break;
    case kExtraDown:
    case kExtraUp:
    case kExtraDouble: extended = true; break;
    case kExtraClick1:
      keys[keyCount++] = 0xF1;
      keys[keyCount++] = 0xF0;
      break;
    case kExtraClick2:
      keys[keyCount++] = 0xF2;
      keys[keyCount++] = 0xF0;
      break;
    default: return 1;
  }
  // The move the Host's own pointer caused comes back once: drop it.
  if (skipNextMouse_.exchange(false)) return 0;
  if (x != lastX_.load() || y != lastY_.load()) {
    SetScreenActivity();
    lastX_.store(x);
    lastY_.store(y);
    const DWORD place = (static_cast<DWORD>(static_cast<WORD>(y)) << 16) | static_cast<WORD>(x);
    QueueInput({kx_rc_input::kPosition, 0, place});
  }
  for (int i = 0; i < keyCount; ++i) QueueInput({kx_rc_input::kKeyByte, keys[i], 0});
  if (extended) QueueInput({2, message, data});
  FlushInput();
  return 0;
}
