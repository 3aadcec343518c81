/*
 * Watches the plain start of a call and reduces it to a 64-byte state that says what the
 * connection's key can be bound to. QelQ2NoteResult opens the state, and QelQ2Q2Observe hands
 * records to Observe, which moves it on to a peer's key handle or to two saved messages that
 * MakeHash condenses. QelQ2Q2Info reports the outcome. The port's binding field holds the state's
 * pointer and a copy of its byte 0, which must be kept in step. Bytes 32 onward change meaning
 * with the state: name, buffer pointer or hash.
 */
#include "lib/qel/qel_binding.h"

#include <algorithm>
#include <cstring>

#include "lib/base/InteropConstants.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/os_heap.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_stream.h"
#include "lib/qtl/qtl2_port.h"

namespace {

constexpr std::size_t kStatePointerAt = 8;   // in the port's binding field
constexpr std::size_t kSavedMarkAt = 2;      // + direction
constexpr std::size_t kPeerHandleAt = 4;
constexpr std::size_t kDispatchAt = 29;
constexpr std::size_t kDispatchVersionAt = 30;
constexpr std::size_t kNameAt = 32;
// Shares its place with the name, so the name has to be read out before the pointer is stored.
constexpr std::size_t kBufferPointerAt = 32;  // while collecting
constexpr std::size_t kPointerBytes = sizeof(void*);
constexpr WORD kHelloFromVersion = 6;

static_assert(kStatePointerAt + sizeof(void*) <= kQtlKxBindingSize);
static_assert(kBufferPointerAt + sizeof(void*) <= kQelQ2StateBytes);
// The listener's record ends exactly where the slots begin: 93 + 35 = 128.
static_assert(kQelQ2ListenerRecordAt + kQelDispatchRecordBytes == kQelQ2SlotsAt);
static_assert(kQelQ2MessageBufferBytes - kQelQ2HashedBytes >= kQelHashPadRoomMax);

// The values are multiples of four, which leaves the low two bits to the flags: -8 (0xF8) with the
// caller flag becomes 0xF9, or -7 as a signed byte.
BYTE StateByte(int value, BYTE flags) { return static_cast<BYTE>((value & ~3) | (flags & 3)); }

// A null state leaves byte 0 at zero. A state replaced here is not freed; that is up to the
// caller.
void SetStateOf(QtlPort* port, QelQ2Q2State* state) {
  std::memcpy(port->kxBinding + kStatePointerAt, &state, sizeof state);
  port->kxBinding[0] = state ? state->b[0] : 0;
}

// The transport decides by the binding's byte 0 whether records come here at all.
void Mirror(QtlPort* port, const QelQ2Q2State* state) { port->kxBinding[0] = state->b[0]; }

BYTE* BufferOf(const QelQ2Q2State* state) {
  BYTE* buffer = nullptr;
  std::memcpy(&buffer, state->b + kBufferPointerAt, sizeof buffer);
  return buffer;
}

// The buffer held the call's first plain messages: it is overwritten before it goes.
void DropBuffer(QelQ2Q2State* state) {
  // In other states these bytes belong to a name or a hash and must not be followed as a pointer,
  // so this has to run while the state byte still says collecting.
  if (QelQ2StateValue(state) != kQelQ2Collecting) return;
  if (BYTE* buffer = BufferOf(state)) {
    QelWipe(buffer, kQelQ2MessageBufferBytes);
    OsHeapFree(buffer);
  }
  std::memset(state->b + kBufferPointerAt, 0, kPointerBytes);
}

// Nothing left to bind: the transport stops passing records (the value is positive).
void Clear(QelQ2Q2State* state, int value) {
  const BYTE flags = QelQ2StateFlags(state);
  DropBuffer(state);
  std::memset(state->b, 0, sizeof state->b);
  state->b[0] = StateByte(value, flags);
}

// The length is tested first, so byte 35 is read only when it exists.
bool IsDispatchRecord(const BYTE* data, WORD length) {
  return length == kQelDispatchRecordBytes ||
         (length == kQelDispatchRecordBytes + 1 && data[kQelDispatchRecordBytes] == 0);
}

// A hello is a record of its own (byte 0 zero) or the first record of an encrypting stream,
// its start record, which carries the same fields under the start mark in byte 0: a Guest
// keys its streams without sending a separate hello, so its start record is what names its
// key handle to the far end.
bool IsHello(const BYTE* data, WORD length) {
  if (length < kQelHelloMinBytes) return false;
  if (data[0] != 0 && data[0] != pgr::interop::kStartRecordMark) return false;
  if ((KxLoadLe32(data) >> 8) != 0 || KxLoadLe32(data + 4) != kQelHelloMark) return false;
  // The handle at bytes 8..11 is little-endian, so this demands at least 256: 00 01 00 00 is 256
  // and passes, FF 00 00 00 is 255 and does not.
  if (data[9] == 0 && data[10] == 0 && data[11] == 0) return false;
  return std::memcmp(data + 12, kQelStreamStartValue, kQelStartValueSize) == 0;
}

void KeepHandle(QelQ2Q2State* state, const BYTE* hello) {
  // The first handle stays. Zero can stand for none because IsHello admits no handle below 256.
  if (KxLoadLe32(state->b + kPeerHandleAt) == 0)
    std::memcpy(state->b + kPeerHandleAt, hello + 8, 4);
}

// The purpose and the listener's record go in first: the hash covers them with the messages.
bool StartCollecting(QelQ2Q2State* state, const BYTE* listenerRecord) {
  auto* buffer = static_cast<BYTE*>(OsHeapAlloc1(kQelQ2MessageBufferBytes));
  if (!buffer) return false;
  // The hash covers the slots in full, so the unused tail of a short message has to be the same at
  // both ends.
  std::memset(buffer, 0, kQelQ2MessageBufferBytes);
  // Must come before the steps below: QelBuildPurpose gives nothing in the collecting state, and
  // the pointer overwrites the start of the name it copies.
  QelBuildPurpose(state, buffer);
  if (listenerRecord)
    std::memcpy(buffer + kQelQ2ListenerRecordAt, listenerRecord, kQelDispatchRecordBytes);
  std::memcpy(state->b + kBufferPointerAt, &buffer, sizeof buffer);
  state->b[0] = StateByte(kQelQ2Collecting, QelQ2StateFlags(state));
  return true;
}

// Both ends must reach the same 64 bytes, so the hashed material carries only what both
// ends share: the caller flag, which differs between them, stays out of it (byte 0 of the
// state still shows it).
void MakeHash(QelQ2Q2State* state) {
  const BYTE flags = QelQ2StateFlags(state);
  BYTE* buffer = BufferOf(state);
  BYTE material[kQelQ2StateBytes + kQelKeySlack] = {};
  material[0] = StateByte(kQelQ2HashReady, flags & kQelQ2FlagSpecific);
  QelHashPadded(&QelTigerAlg, material + 1, buffer, static_cast<DWORD>(kQelQ2HashedBytes));
  QelFitKeyMaterial(&QelTigerAlg, material, 1 + QelTigerAlg.pub.digestBytes,
                    static_cast<DWORD>(kQelQ2StateBytes));
  // Must precede the copy, which overwrites both the state byte and the pointer that DropBuffer
  // relies on.
  DropBuffer(state);
  std::memcpy(state->b, material, kQelQ2StateBytes);
  state->b[0] = StateByte(kQelQ2HashReady, flags);
  QelWipe(material, sizeof material);
}

// Direction 0 is caller to listener. Only the first message of a direction counts.
void SaveMessage(QelQ2Q2State* state, int direction, const BYTE* data, WORD length) {
  BYTE* buffer = BufferOf(state);
  if (!buffer || state->b[kSavedMarkAt + direction]) return;
  // Of a message of 25000 bytes the first 20000 count. Direction 1 has its slot at 128 + 20000 =
  // 20128.
  const std::size_t kept = std::min<std::size_t>(length, kQelQ2MessageSlotBytes);
  std::memcpy(buffer + kQelQ2SlotsAt + direction * kQelQ2MessageSlotBytes, data, kept);
  state->b[kSavedMarkAt + direction] = 1;
  // The second mark makes the hash at once; the state byte turns positive and the watching ends.
  if (state->b[kSavedMarkAt] && state->b[kSavedMarkAt + 1]) MakeHash(state);
}

// Moves the state on by one record. A record that fits no expected step ends in Clear, whereas a
// missing hello is refused with the state left as it was, so a proper one may still follow.
BYTE Observe(QelQ2Q2State* state, bool received, const BYTE* data, WORD length) {
  const BYTE flags = QelQ2StateFlags(state);
  // Receiving flips the caller bit, so an odd value means caller to listener at whichever end this
  // runs: the caller sending in 0xF9 and the listener receiving in 0xF8 both give -7, direction 0.
  const int s = static_cast<std::int8_t>(state->b[0] ^ (received ? 1 : 0));
  const int direction = (s & 1) ? 0 : 1;
  if (s >= -24 && s <= -21) {
    if (!received) return 0;
    if (!IsHello(data, length)) return kQelRecordNoHello;
    KeepHandle(state, data);
    state->b[0] = StateByte(kQelQ2PeerHandle, flags);
    return 0;
  }
  if (s >= -20 && s <= -17) {
    if (!IsHello(data, length)) return kQelRecordNoHello;
    if (received) KeepHandle(state, data);
    state->b[0] = StateByte(received ? kQelQ2PeerHandle : kQelQ2HelloSent, flags);
    return 0;
  }
  if (s >= -16 && s <= -13) {
    SaveMessage(state, direction, data, length);
    return 0;
  }
  switch (s) {
    // The listener's answer, sent or received. Its version is compared with the one kept from the
    // caller's record: 6 and 7 lead to a hello, 6 and 5 to collecting.
    case -12: {
      if (!IsDispatchRecord(data, length)) break;
      const WORD ours = static_cast<WORD>(state->b[kDispatchVersionAt] | state->b[kDispatchVersionAt + 1] << 8);
      const WORD theirs = static_cast<WORD>(data[1] | data[2] << 8);
      if (ours >= kHelloFromVersion && theirs >= kHelloFromVersion) {
        state->b[0] = StateByte(kQelQ2WaitHello, flags);
        return 0;
      }
      // The answer itself goes into the buffer at 93 and not into a slot, so both slots stay free
      // for the messages that follow.
      if (!StartCollecting(state, data)) {
        Clear(state, kQelQ2NothingToBind);
        return kQelRecordNoMemory;
      }
      return 0;
    }
    case -7:
      if (!IsDispatchRecord(data, length)) break;
      // Type, version and name fill bytes 29..63, where QelBuildPurpose later finds them.
      std::memcpy(state->b + kDispatchAt, data, kQelDispatchRecordBytes);
      state->b[0] = StateByte(kQelQ2DispatchSeen, flags);
      return 0;
    // With a specific name no dispatch record is expected: the caller's first record is either a
    // hello or already a message to collect.
    case -5:
      if (IsHello(data, length)) {
        if (received) KeepHandle(state, data);
        state->b[0] = StateByte(received ? kQelQ2PeerHandle : kQelQ2HelloSent, flags);
        return 0;
      }
      [[fallthrough]];
    case -6:
      if (!StartCollecting(state, nullptr)) {
        Clear(state, kQelQ2NothingToBind);
        return kQelRecordNoMemory;
      }
      SaveMessage(state, direction, data, length);
      return 0;
    default:
      break;
  }
  Clear(state, kQelQ2NothingToBind);
  return 0;
}

}  // namespace

QelQ2Q2State* QelQ2StateOf(const QtlPort* port) {
  if (!port) return nullptr;
  QelQ2Q2State* state = nullptr;
  std::memcpy(&state, port->kxBinding + kStatePointerAt, sizeof state);
  return state;
}

void QelQ2NoteResult(QtlPort* port, QtlDcb* block) {
  if (!port || !block) return;
  const BYTE command = block->command;
  if (command != kQtlCmdListenSpecific && command != kQtlCmdCall && command != kQtlCmdListen &&
      command != kQtlCmdHangup) {
    return;
  }
  QelQ2Q2State* state = QelQ2StateOf(port);
  if (state) {
    // The old state is used again for the new command, but its buffer must go before the bytes
    // that lead to it are zeroed.
    DropBuffer(state);
    std::memset(state->b, 0, sizeof state->b);
  }
  if (command == kQtlCmdHangup) {
    // Idle and state 0 answer alike; the port keeps no memory it no longer needs.
    if (state) OsHeapFree(state);
    SetStateOf(port, nullptr);
    return;
  }
  if (!state) {
    state = static_cast<QelQ2Q2State*>(OsHeapAlloc1(sizeof(QelQ2Q2State)));
    // Without memory the connection simply stays unbound.
    if (!state) return SetStateOf(port, nullptr);
    std::memset(state->b, 0, sizeof state->b);
  }
  int value = kQelQ2Opened;
  BYTE flags = 0;
  // Both ends keep the listener's name, here as the block's own and below as the remote one, so
  // that they build the same purpose.
  if (command == kQtlCmdListenSpecific) {
    flags = kQelQ2FlagSpecific;
    std::memcpy(state->b + kNameAt, block->name, kQtlDcbNameSize);
  } else if (command == kQtlCmdCall) {
    flags = kQelQ2FlagCaller;
    if (block->remoteName[0] == 16) {
      flags |= kQelQ2FlagSpecific;
      std::memcpy(state->b + kNameAt, block->remoteName, kQtlDcbNameSize);
    }
  }
  state->b[0] = StateByte(value, flags);
  SetStateOf(port, state);
}

BYTE QelQ2Q2Observe(QtlDcb* block) {
  if (!block) return 0;
  QtlPort* port = block->port;
  QelQ2Q2State* state = QelQ2StateOf(port);
  if (!state || static_cast<std::int8_t>(state->b[0]) >= 0) return 0;
  if (block->length == 0 || !block->data) return 0;
  const BYTE code = Observe(state, block->command == kQtlCmdReceive,
                           static_cast<const BYTE*>(block->data), block->length);
  // Observe may have changed byte 0; without this copy the transport would go on passing records
  // after the watch has ended.
  Mirror(port, state);
  return code;
}

// The state is wiped before its release since it may hold the transcript hash, and the field is
// zeroed so that a repeated call finds no pointer.
void QelQ2BindingFree(void* binding) {
  if (!binding) return;
  auto* field = static_cast<BYTE*>(binding);
  QelQ2Q2State* state = nullptr;
  std::memcpy(&state, field + kStatePointerAt, sizeof state);
  if (state) {
    DropBuffer(state);
    QelWipe(state->b, sizeof state->b);
    OsHeapFree(state);
  }
  std::memset(field, 0, kQtlKxBindingSize);
}

// An ordinary call has a purpose once the caller's dispatch record is kept, a specific one from
// its opening. Once collecting starts the name is gone; the answer is then false and `out` stays
// untouched.
bool QelBuildPurpose(const QelQ2Q2State* state, BYTE* out) {
  if (!state || !out) return false;
  const int value = QelQ2StateValue(state);
  const bool specific = (QelQ2StateFlags(state) & kQelQ2FlagSpecific) != 0;
  char name[kQelPurposeNameBytes + 1] = {};
  std::memcpy(name, state->b + kNameAt, kQelPurposeNameBytes);
  const bool waiting = value == kQelQ2HelloSent || value == kQelQ2WaitHello || value == kQelQ2PeerHandle;
  if (!specific && (waiting || value == kQelQ2DispatchSeen)) {
    const WORD version = static_cast<WORD>(state->b[kDispatchVersionAt] | state->b[kDispatchVersionAt + 1] << 8);
    QelPurposeDispatch(out, state->b[kDispatchAt], version, nullptr);
  } else if (specific && (waiting || value == kQelQ2Opened)) {
    QelPurposeSpecific(out, nullptr);
  } else {
    return false;
  }
  // The name is 32 bytes as it came, zeros included.
  std::memcpy(out + kNameAt, state->b + kNameAt, kQelPurposeNameBytes);
  return true;
}

BYTE QelQ2Q2Info(QtlPort* port, void* record, WORD size) {
  if (!record) return kQelBindingNoRecord;
  if (size < kQelQ2InfoBytes) return kQelBindingShortRecord;
  auto* out = static_cast<BYTE*>(record);
  // Cleared before the port is checked, so the answer for no connection still comes with a record
  // of zeros.
  std::memset(out, 0, kQelQ2InfoBytes);
  const QelQ2Q2State* state = QelQ2StateOf(port);
  if (!port || !state || state->b[0] == 0) return kQelBindingNoConnection;
  const BYTE caller = QelQ2StateFlags(state) & kQelQ2FlagCaller;
  out[kQelQ2InfoLoginCallerAt] = caller;
  out[kQelQ2InfoSessCallerAt] = caller;
  out[kQelQ2InfoHasPurposeAt] = QelBuildPurpose(state, out) ? 1 : 0;
  out[kQelQ2InfoAlgChoiceAt] = 255;
  const int value = QelQ2StateValue(state);
  switch (value) {
    case kQelQ2HashReady:
      out[kQelQ2InfoHasHashAt] = 1;
      [[fallthrough]];
    case 8:
      std::memcpy(out, state->b, kQelQ2StateBytes);
      // The state byte carries the caller flag, which differs between the ends, so it is blanked
      // in the copy.
      out[0] = 0;
      out[kQelQ2InfoAlgChoiceAt] = 0;
      out[kQelQ2InfoHasPurposeAt] = 0;
      return kQelBindingFinal;
    case kQelQ2Collecting:
    case kQelQ2DispatchSeen:
    case kQelQ2Opened:
    case kQelQ2NothingToBind:
      return kQelBindingFinal;
    case kQelQ2HelloSent:
    case kQelQ2WaitHello:
    case kQelQ2PeerHandle: {
      const DWORD handle = KxLoadLe32(state->b + kPeerHandleAt);
      if (handle >= 256) {
        KxStoreLe32(out + kQelQ2InfoHandleAt, handle);
        return kQelBindingHandleReady;
      }
      // A zero handle in the two waiting states just means that no peer hello has come, and falls
      // through to the final answer.
      if (handle != 0 || value == kQelQ2PeerHandle) return kQelBindingNoUse;
      return kQelBindingFinal;
    }
    default:
      return kQelBindingNoUse;
  }
}

void QelQ2Q2Dump(const QelQ2Q2State* state) {
  if (!state) {
    QtlLogText("\r\nQ2Q2 State is NULL!\r\n");
    return;
  }
  const unsigned stateByte = state->b[0];
  const int value = QelQ2StateValue(state);
  if (value == kQelQ2Collecting) {
    QtlLogPrintf("\r\nQ2Q2 state      %02X\r\nHasMsg          {%u, %u}\r\nSaved messages:\r\n", stateByte,
                 static_cast<unsigned>(state->b[kSavedMarkAt]), static_cast<unsigned>(state->b[kSavedMarkAt + 1]));
    // Bytes 32..39 are a pointer here, so the buffer is shown in place of a name. Its 40128 bytes
    // fit the 16-bit length.
    if (const BYTE* buffer = BufferOf(state)) QtlLogHex(buffer, static_cast<std::uint16_t>(kQelQ2HashedBytes));
    return;
  }
  if (value == kQelQ2HashReady) {
    QtlLogPrintf("\r\nQ2Q2 state      %02X\r\nNon-Crypt hash:\r\n", stateByte);
    QtlLogHex(state->b, static_cast<std::uint16_t>(kQelQ2StateBytes));
    return;
  }
  QtlLogPrintf(
      "\r\nQ2Q2 state      %02X\r\nQEL2 handle     %08lX\r\nDispatch type   %02X\r\nDispatch version %04X\r\n"
      "Dispatch/specific name:\r\n",
      stateByte, static_cast<unsigned long>(KxLoadLe32(state->b + kPeerHandleAt)),
      static_cast<unsigned>(state->b[kDispatchAt]),
      static_cast<unsigned>(state->b[kDispatchVersionAt] | state->b[kDispatchVersionAt + 1] << 8));
  QtlLogHex(state->b + kNameAt, static_cast<std::uint16_t>(kQelPurposeNameBytes));
}

// Sets four fields and leaves any others in the table as they were.
void QelBindingFillHooks(QelKeyExchangeHooks* hooks) {
  if (!hooks) return;
  hooks->noteQ2Result = QelQ2NoteResult;
  hooks->recordHook = QelQ2Q2Observe;
  hooks->bindingRelease = QelQ2BindingFree;
  hooks->bindingStatus = QelQ2Q2Info;
}
