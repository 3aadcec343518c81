#include "lib/qtl/qtl3_crypt.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "lib/base/InteropConstants.h"
#include "lib/base/ini_settings.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl3_stream_path.h"

namespace {

constexpr BYTE kRcNotReady = 0x60;
constexpr BYTE kRcNoState = 0x61;
constexpr BYTE kRcStepFailed = 0x62;
constexpr BYTE kRcDeliverFailed = 0x63;
constexpr BYTE kRcConfigFailed = 0x64;
constexpr BYTE kProbeDelivering = 0x80;

std::atomic<const Qtl3CryptCipher*> g_cipher{nullptr};

// Guards the type states of 0xB3 and 0xB4 streams as seen from their partner stream and
// the decision passed between a possibly-encrypting pair. Recursive because a type switch
// runs the new type's INIT while held. Taken last and never held while waiting for a stream
// lock or slot 6, so it cannot close a cycle with them.
std::recursive_mutex g_pair;

struct MaySend {
  DWORD handle = 0;
  BYTE known = 0;
  BYTE level = 0;
  BYTE refused = 0;  // the receive side refused a plain peer: never send in clear
  BYTE require = 0;  // allocated to refuse a plain peer
};

struct MayRecv {
  BYTE probe[kQelStartRecordSize] = {};
  BYTE count = 0;  // low 7 bits: bytes probed; kProbeDelivering while they go out as data
  BYTE refused = 0;  // the peer did not encrypt and clear text is not allowed
  BYTE require = 0;  // allocated to refuse a plain peer
};

QelStreamState* CryptState(Qtl3Stream* s) { return static_cast<QelStreamState*>(s->typeState); }

// Slot 0 is out with the status exchange: its buffer is the status record, not a record.
bool ExchangeOut(const Qtl3Stream* s) { return s->slots[0].block.command == kQtlCmdCryptStatus; }

// Gives slot 0 back to the send ring after the status exchange. The code must not stay
// 255: the session refuses a SEND block that still looks pending.
void RestoreStatusSlot(Qtl3Stream* s) {
  QtlDcb& b = s->slots[0].block;
  std::memset(b.work, 0, sizeof b.work);
  b.command = kQtlCmdSend;
  std::atomic_ref<BYTE>(b.retCode).store(0, std::memory_order_release);
  b.length = s->statusSlotLength;
  b.port = s->linkRef;
  b.postRoutine = Qtl3SlotPost;
  b.link = nullptr;
  s->slots[0].inUse = 0;
  s->busy = 0;
}

bool RequireCrypt(BYTE allocated) {
  return allocated != 0 || GetIniFileBool("QTL", kQtl3RequireCryptKey, 0) != 0;
}

// Which partner types a search accepts.
constexpr int kMatchPlain = 1;
constexpr int kMatchCrypt = 2;
constexpr int kMatchMayCrypt = 4;

// Another live stream of the other direction on the same session, of one of the given
// types. g_pair held.
Qtl3Stream* FindMatch(Qtl3Stream* s, int types, const char* who) {
  Qtl3Context* ctx = Qtl3Ctx();
  if (!ctx || !ctx->table || !s->link) return nullptr;
  const WORD n = Qtl3MaxStreams();
  for (WORD i = 0; i < n; ++i) {
    Qtl3Stream* o = &ctx->table[i];
    if (o == s || o->port < kQtl3FirstPort || o->lock == 0 || o->link != s->link ||
        o->linkSerial != s->linkSerial)
      continue;
    if (o->direction == s->direction || o->hangupCode || (o->flags & kQtl3FlagsClosed)) continue;
    if (!o->typeState) continue;
    if ((o->type == kQtl3TypeBasic && (types & kMatchPlain)) ||
        (o->type == kQtl3TypeCrypt && (types & kMatchCrypt)) ||
        (o->type == kQtl3TypeMayCrypt && (types & kMatchMayCrypt))) {
      QtlLogPrintf(" Found matching stream port : %04X ", static_cast<unsigned>(o->port));
      return o;
    }
  }
  if (types & kMatchMayCrypt) {
    QtlLogPrintf(" %s not found match to: %p ", who, static_cast<void*>(s));
  } else {
    QtlLogPrintf(" %s not found match to: %04X ", who, static_cast<unsigned>(s->port));
  }
  return nullptr;
}

// Re-initialises the stream as plain (handle 0) or encrypting. The old type state must
// already be released. g_pair held.
BYTE SwitchType(Qtl3Stream* s, DWORD handle, BYTE level) {
  QtlDcb request{};
  request.command = kQtlCmdStreamAlloc;
  const BYTE type = handle ? kQtl3TypeCrypt : kQtl3TypeBasic;
  Qtl3SetAllocRequest(&request, type, s->direction, level, handle);
  s->typeState = nullptr;
  s->type = type;
  s->level = level;
  // INIT reads its allocation request from the current block.
  request.link = s->userQueue;
  s->userQueue = &request;
  const BYTE rc = Qtl3TypeAction(s, kQtl3ActInit);
  s->userQueue = request.link;
  if (rc == 0 && type == kQtl3TypeCrypt && s->direction == kQtl3DirSend && level != 0) {
    QelStreamState* st = CryptState(s);
    const Qtl3CryptCipher* c = g_cipher.load();
    if (st && c && st->status == 0) c->setLevel(st, level);
  }
  return rc;
}

// Writes the cipher's pending output into the send slots; true when all is out.
bool WritePending(Qtl3Stream* s, QelStreamState* st) {
  if (st->outPosition < st->outLength) {
    st->outPosition = static_cast<WORD>(
        st->outPosition + Qtl3WriteSlots(s, st->out + st->outPosition, st->outLength - st->outPosition));
  }
  return st->outPosition >= st->outLength;
}

// Hands the cipher's plaintext to the caller's block; true while plaintext remains.
bool DeliverPending(Qtl3Stream* s, QelStreamState* st, QtlDcb* cur) {
  if (st->outPosition < st->outLength && s->blockOffset < cur->length) {
    const DWORD n = std::min<DWORD>(st->outLength - st->outPosition, cur->length - s->blockOffset);
    std::memcpy(static_cast<BYTE*>(cur->data) + s->blockOffset, st->out + st->outPosition, n);
    st->outPosition = static_cast<WORD>(st->outPosition + n);
    s->blockOffset += n;
  }
  return st->outPosition < st->outLength;
}

// ---- 0xB3 ----

// Values of QelStreamState::sealing.
constexpr BYTE kSealIdle = 0;
constexpr BYTE kSealRunning = 1;
constexpr BYTE kSealOrphaned = 2;  // the stream ended while sealing: the sealer frees

std::atomic_ref<BYTE> SealFlag(QelStreamState* st) { return std::atomic_ref<BYTE>(st->sealing); }
bool Sealing(QelStreamState* st) { return SealFlag(st).load(std::memory_order_acquire) != kSealIdle; }

// Runs `work` on the state with the stream's lock let go, under the sealing mark that keeps
// every other action off the state meanwhile. Lock held on entry. While the stream still has
// the state afterwards, `done` takes the work's result with the lock held again, and the
// answer is kQtlRcPending (the step starts afresh: the queue may have moved). When the stream
// ended meanwhile, its END left the state to this thread: `release` frees it, nothing is held
// and the answer is kQtl3RcGone.
template <typename Work, typename Done>
BYTE WithLockLetGo(Qtl3Stream* s, QelStreamState* st, Work work, Done done,
                   void (*release)(QelStreamState*)) {
  SealFlag(st).store(kSealRunning, std::memory_order_release);
  const WORD port = s->port;
  const std::uint32_t lock = s->lock;
  Q3HlpSemUnlock(lock);
  const auto result = work();
  const bool relocked = Qtl3Relock(s, port, lock);
  if (relocked && CryptState(s) == st) {
    done(result);
    SealFlag(st).store(kSealIdle, std::memory_order_release);
    return kQtlRcPending;
  }
  if (relocked) Q3HlpSemUnlock(lock);
  if (SealFlag(st).exchange(kSealIdle, std::memory_order_acq_rel) == kSealOrphaned) release(st);
  return kQtl3RcGone;
}

// Seals the due record with the stream's lock let go: sealing costs as much as the whole
// transport path of the record's bytes, and while the lock is held the link's thread cannot
// post the slots that come back, so sender and acknowledgements would take turns. A failure
// shows as the state's status on the next step, which sees the current block.
BYTE SealUnlocked(Qtl3Stream* s, QelStreamState* st, const Qtl3CryptCipher* c) {
  return WithLockLetGo(
      s, st, [&] { return c->seal(st); }, [&](DWORD units) { c->sealed(st, units); }, c->sendFree);
}

BYTE CryptInit(Qtl3Stream* s, const Qtl3CryptCipher* c) {
  if (!c) return kRcNotReady;
  const QtlDcb* cur = Qtl3CurrentBlock(s);
  QelStreamState* st = s->direction == kQtl3DirSend
                           ? c->sendCreate(cur ? Qtl3BlockKeyHandle(cur) : 0)
                           : c->recvCreate();
  if (!st) return kRcNoState;
  {
    std::lock_guard<std::recursive_mutex> hold(g_pair);
    s->typeState = st;
  }
  Qtl3TicklePostFor(s);
  return 0;
}

// Opens the record in front with the stream's lock let go, for the same reason and in the
// same way as SealUnlocked: the link's thread posts the receive slots under that lock, and
// each slot's acknowledgement goes out after its post. The stream is busy meanwhile, as
// while a slot is handed down, so that no other thread takes it for drained and ends it
// under bytes still being opened. A failure shows as the state's status on the next delivery.
BYTE OpenUnlocked(Qtl3Stream* s, QelStreamState* st, const Qtl3CryptCipher* c) {
  s->busy = 1;
  return WithLockLetGo(
      s, st, [&] { return c->open(st); },
      [&](int length) {
        s->busy = 0;
        if (!c->opened(st, length) && st->status && st->status != kQelWaitMatch) {
          QtlLogPrintf("\r\nQEL1QTL3 receive error %u\r\n", static_cast<unsigned>(st->status));
        }
        if (st->status == kQelWaitMatch) Qtl3TicklePostFor(s);
      },
      c->recvFree);
}

BYTE CryptEnd(Qtl3Stream* s, const Qtl3CryptCipher* c) {
  QelStreamState* st;
  {
    // The partner may be looking at the state: it goes away under the pair lock.
    std::lock_guard<std::recursive_mutex> hold(g_pair);
    st = CryptState(s);
    s->typeState = nullptr;
  }
  // A thread sealing or opening with the lock let go still uses the state: it frees it
  // when done.
  if (st && SealFlag(st).exchange(kSealOrphaned, std::memory_order_acq_rel) == kSealRunning) return 0;
  if (st && c) (s->direction == kQtl3DirSend ? c->sendFree : c->recvFree)(st);
  return 0;
}

BYTE CryptSend(Qtl3Stream* s, QelStreamState* st, const Qtl3CryptCipher* c, BYTE action) {
  // Another thread is sealing: it goes on from there itself once done.
  if (Sealing(st)) return action == kQtl3ActFlush ? kQtl3RcAllocating : 0;
  if (st->closing) return kQtl3RcNotForBlock;
  if (st->status) return Qtl3CryptMapStatus(st->status, action);
  // No byte goes before the status exchange: the peer reads the stream only after it, and
  // while the exchange is out slot 0's buffer holds the status record.
  if (ExchangeOut(s) || c->statusDue(st)) {
    if (!ExchangeOut(s)) Qtl3TicklePostFor(s);
    return action == kQtl3ActFlush ? kQtl3RcAllocating : 0;
  }
  // Earlier ciphertext goes first; while the slots cannot take it, the data waits.
  if (!WritePending(s, st)) return 0;
  QtlDcb* cur = Qtl3CurrentBlock(s);
  if (action == kQtl3ActDo && cur && s->blockOffset < cur->length && st->inFill < st->inCapacity) {
    const DWORD n = std::min<DWORD>(cur->length - s->blockOffset, st->inCapacity - st->inFill);
    std::memcpy(st->in + st->inFill, static_cast<const BYTE*>(cur->data) + s->blockOffset, n);
    st->inFill = static_cast<WORD>(st->inFill + n);
    s->blockOffset += n;
  }
  if (action == kQtl3ActDo && c->sealDue && c->sealDue(st, false)) return SealUnlocked(s, st, c);
  if (!c->send(st, action == kQtl3ActFlush)) {
    if (action == kQtl3ActFlush && st->keyHandle < kQelMinKeyHandle) return kQtl3RcAllocating;
    // Nothing to do is no failure; a status is.
    return st->status ? Qtl3CryptMapStatus(st->status, action) : 0;
  }
  const bool allOut = WritePending(s, st);
  if (allOut && st->inFill > kQelSendHeader) return kQtlRcPending;
  if (cur && s->blockOffset < cur->length && st->inFill < st->inCapacity) return kQtlRcPending;
  return 0;
}

BYTE CryptDeliver(Qtl3Stream* s, QelStreamState* st, const Qtl3CryptCipher* c) {
  // Another thread is opening a record: it delivers what follows itself once done.
  if (Sealing(st)) return 0;
  QtlDcb* cur = Qtl3CurrentBlock(s);
  if (!st->keyContext) {
    BYTE drop[32];
    while (Qtl3ReadSlots(s, drop, sizeof drop) != 0) {
    }
    return kQtlRcHungUp;
  }
  if (st->status == kQelWaitMatch) return 0;
  if (st->status) return Qtl3CryptMapStatus(st->status, kQtl3ActDeliver);
  if (DeliverPending(s, st, cur)) return 0;  // the block is full
  st->inFill = static_cast<WORD>(st->inFill +
                                 Qtl3ReadSlots(s, st->in + st->inFill, st->inCapacity - st->inFill));
  if (c->openDue && !s->busy && c->openDue(st)) return OpenUnlocked(s, st, c);
  if (!c->receive(st)) {
    if (st->status == kQelWaitMatch) {
      Qtl3TicklePostFor(s);
    } else if (st->status) {
      QtlLogPrintf("\r\nQEL1QTL3 receive error %u\r\n", static_cast<unsigned>(st->status));
      return Qtl3CryptMapStatus(st->status, kQtl3ActDeliver);
    }
  }
  const bool plaintextLeft = DeliverPending(s, st, cur);
  if (s->blockOffset < cur->length && plaintextLeft) return kQtlRcPending;
  if (st->inFill < st->inCapacity && Qtl3HasInput(s)) return kQtlRcPending;
  return 0;
}

BYTE CryptHangup(Qtl3Stream* s, QelStreamState* st, const Qtl3CryptCipher* c) {
  if (Sealing(st)) return kQtl3RcBusy;
  if (st->status) return Qtl3CryptMapStatus(st->status, kQtl3ActHangup);
  if (!st->closing && !c->hangup(st)) {
    QtlLogPrintf(" QEL1Qtl3Hangup failed : %u ", static_cast<unsigned>(st->status));
    return Qtl3CryptMapStatus(st->status, kQtl3ActHangup);
  }
  if (!WritePending(s, st)) return kQtlRcPending;
  if (c->send(st, true) && !WritePending(s, st)) return kQtlRcPending;
  if (st->status) return Qtl3CryptMapStatus(st->status, kQtl3ActHangup);
  return kQtlRcHungUp;
}

BYTE CryptAction(Qtl3Stream* s, BYTE action) {
  const Qtl3CryptCipher* c = g_cipher.load();
  if (action == kQtl3ActInit) return CryptInit(s, c);
  if (action == kQtl3ActEnd) return CryptEnd(s, c);
  QelStreamState* st = CryptState(s);
  if (!st) return kQtl3RcBadQueue;
  if (!c) return Qtl3CryptMapStatus(0, action);
  switch (action) {
    case kQtl3ActDo:
    case kQtl3ActFlush:
      return CryptSend(s, st, c, action);
    case kQtl3ActDeliver:
      return CryptDeliver(s, st, c);
    case kQtl3ActHangup:
      return CryptHangup(s, st, c);
    case kQtl3ActConfig:
      if (Sealing(st)) return kQtl3RcBusy;
      if (st->closing) return kQtl3RcNotForBlock;
      if (st->status) return Qtl3CryptMapStatus(st->status, action);
      return c->setLevel(st, Qtl3BlockLevel(Qtl3CurrentBlock(s)))
                 ? 0
                 : Qtl3CryptMapStatus(st->status, action);
    default:
      return kQtlRcBadCommand;
  }
}

BYTE CryptKeyHandle(Qtl3Stream* s, DWORD* handle) {
  const QelStreamState* st = CryptState(s);
  if (!st || st->keyHandle < kQelMinKeyHandle) return kQtl3RcAllocating;
  *handle = st->keyHandle;
  return 0;
}

// ---- 0xB4 ----

// The handle a new stream can take over from its partner, or false while undecided.
// g_pair held.
bool DecideFromMatch(Qtl3Stream* s, const Qtl3CryptCipher* c, DWORD* handle, bool* refused) {
  Qtl3Stream* o = FindMatch(s, kMatchPlain | kMatchCrypt | kMatchMayCrypt, "Q3StreamMaybeCryptoFindMatch");
  if (!o) return false;
  if (s->direction == kQtl3DirReceive) {
    if (o->type == kQtl3TypeBasic) {
      *handle = 0;
      return true;
    }
    if (o->type == kQtl3TypeCrypt) {
      const DWORD h = static_cast<QelStreamState*>(o->typeState)->keyHandle;
      *handle = h;
      return h >= kQelMinKeyHandle;
    }
    const MaySend* m = static_cast<const MaySend*>(o->typeState);
    *handle = m->handle;
    return m->known != 0;
  }
  if (o->type == kQtl3TypeCrypt) {
    const DWORD h = c->recvHandle(static_cast<QelStreamState*>(o->typeState));
    *handle = h;
    return h >= kQelMinKeyHandle;
  }
  // A receive stream that has settled on plain no longer tells anybody: its plain type is
  // the decision, else this send stream would wait for ever.
  if (o->type == kQtl3TypeBasic) {
    if (RequireCrypt(static_cast<const MaySend*>(s->typeState)->require)) {
      *refused = true;
      return false;
    }
    *handle = 0;
    return true;
  }
  const MayRecv* r = static_cast<const MayRecv*>(o->typeState);
  *handle = 0;
  return (r->count & kProbeDelivering) != 0;
}

BYTE MayInit(Qtl3Stream* s, const Qtl3CryptCipher* c) {
  if (!c) return kRcNotReady;
  std::lock_guard<std::recursive_mutex> hold(g_pair);
  DWORD handle = 0;
  bool refused = false;
  if (s->direction == kQtl3DirSend) {
    MaySend* m = new (std::nothrow) MaySend;
    if (!m) return kQtl3RcNoMemory;
    const QtlDcb* cur = Qtl3CurrentBlock(s);
    m->level = cur ? Qtl3BlockLevel(cur) : 0;
    m->require = cur ? cur->work[kQtl3RequireCryptAt] : 0;
    if (cur && (handle = Qtl3BlockKeyHandle(cur)) != 0) {
      m->handle = handle;
      m->known = 1;
    }
    s->typeState = m;
    if (m->known) return 0;
    if (!DecideFromMatch(s, c, &handle, &refused)) {
      m->refused = refused ? 1 : 0;
      return 0;
    }
    const BYTE level = handle ? 0 : m->level;
    delete m;
    return SwitchType(s, handle, level);
  }
  MayRecv* r = new (std::nothrow) MayRecv;
  if (!r) return kQtl3RcNoMemory;
  {
    const QtlDcb* cur = Qtl3CurrentBlock(s);
    r->require = cur ? cur->work[kQtl3RequireCryptAt] : 0;
  }
  s->typeState = r;
  if (!DecideFromMatch(s, c, &handle, &refused)) return 0;
  delete r;
  return SwitchType(s, handle, 0);
}

void MayEnd(Qtl3Stream* s) {
  std::lock_guard<std::recursive_mutex> hold(g_pair);
  if (s->direction == kQtl3DirSend) {
    delete static_cast<MaySend*>(s->typeState);
  } else {
    delete static_cast<MayRecv*>(s->typeState);
  }
  s->typeState = nullptr;
}

// Tells a possibly-encrypting send partner what the receive side learned. g_pair held.
void TellSendPartner(Qtl3Stream* s, DWORD handle, bool refused) {
  Qtl3Stream* o = FindMatch(s, kMatchMayCrypt, "Q3StreamMaybeCryptoFindMatch");
  if (!o || o->type != kQtl3TypeMayCrypt) return;
  MaySend* m = static_cast<MaySend*>(o->typeState);
  if (refused) {
    m->refused = 1;
  } else {
    m->handle = handle;
    m->known = 1;
  }
  Qtl3TicklePostFor(o);
}

// Hands probed bytes over as plain data; once all are out the stream becomes plain.
BYTE DeliverProbed(Qtl3Stream* s, MayRecv* r) {
  QtlDcb* cur = Qtl3CurrentBlock(s);
  const BYTE count = r->count & 0x7F;
  const DWORD n = std::min<DWORD>(count, cur->length - s->blockOffset);
  std::memcpy(static_cast<BYTE*>(cur->data) + s->blockOffset, r->probe, n);
  s->blockOffset += n;
  const BYTE rest = static_cast<BYTE>(count - n);
  std::memmove(r->probe, r->probe + n, rest);
  r->count = static_cast<BYTE>(rest | kProbeDelivering);
  if (rest) return 0;
  delete r;
  s->typeState = nullptr;
  const BYTE rc = SwitchType(s, 0, 0);
  return rc ? rc : kQtlRcPending;
}

BYTE MayDeliver(Qtl3Stream* s, MayRecv* r, const Qtl3CryptCipher* c) {
  std::lock_guard<std::recursive_mutex> hold(g_pair);
  if (r->refused) {
    // Every block queued behind ends the same way, not only the one that saw the bytes.
    if (Qtl3CurrentBlock(s)->link) Qtl3TicklePostFor(s);
    return kQtl3RcPlainRefused;
  }
  if (r->count & kProbeDelivering) return DeliverProbed(s, r);
  while (r->count < kQelStartRecordSize) {
    if (Qtl3ReadSlots(s, r->probe + r->count, 1) == 0) return 0;
    ++r->count;
    if (!Qtl3CryptStartMatches(r->probe, r->count, c->startValue)) {
      if (RequireCrypt(r->require)) {
        // Going on in clear here would let anybody on the path switch encryption off.
        QtlLogPrintf("\r\nQ3 MayCrypt port=%04X peer not encrypting: refused\r\n",
                     static_cast<unsigned>(s->port));
        TellSendPartner(s, 0, true);
        r->refused = 1;
        if (Qtl3CurrentBlock(s)->link) Qtl3TicklePostFor(s);
        return kQtl3RcPlainRefused;
      }
      TellSendPartner(s, 0, false);
      return DeliverProbed(s, r);
    }
  }
  const BYTE* h = r->probe + 8;
  const DWORD handle = static_cast<DWORD>(h[0] | h[1] << 8 | h[2] << 16) | static_cast<DWORD>(h[3]) << 24;
  TellSendPartner(s, handle, false);
  BYTE probed[kQelStartRecordSize];
  std::memcpy(probed, r->probe, sizeof probed);
  delete r;
  s->typeState = nullptr;
  const BYTE rc = SwitchType(s, handle, 0);
  if (rc) return rc;
  QelStreamState* st = CryptState(s);
  if (st->status == 0) {
    c->receive(st);
    if (st->inCapacity - st->inFill < static_cast<int>(kQelStartRecordSize)) return kRcDeliverFailed;
    std::memcpy(st->in + st->inFill, probed, sizeof probed);
    st->inFill = static_cast<WORD>(st->inFill + kQelStartRecordSize);
  }
  return kQtlRcPending;
}

BYTE MaySendStep(Qtl3Stream* s, MaySend* m, BYTE action) {
  std::lock_guard<std::recursive_mutex> hold(g_pair);
  if (m->refused) return action == kQtl3ActHangup ? kQtlRcHungUp : kQtl3RcPlainRefused;
  if (action == kQtl3ActConfig) {
    m->level = Qtl3BlockLevel(Qtl3CurrentBlock(s));
    return 0;
  }
  if (!m->known || (action == kQtl3ActHangup && m->handle == 0)) {
    return action == kQtl3ActHangup ? kQtlRcHungUp : 0;
  }
  const DWORD handle = m->handle;
  const BYTE level = m->level;
  delete m;
  s->typeState = nullptr;
  const BYTE rc = SwitchType(s, handle, level);
  if (rc) return rc;
  if (action == kQtl3ActHangup) return Qtl3TypeAction(s, kQtl3ActHangup);
  return kQtlRcPending;
}

BYTE MayAction(Qtl3Stream* s, BYTE action) {
  const Qtl3CryptCipher* c = g_cipher.load();
  if (action == kQtl3ActInit) return MayInit(s, c);
  if (action == kQtl3ActEnd) {
    MayEnd(s);
    return 0;
  }
  if (!s->typeState) return kQtl3RcBadQueue;
  if (!c) return Qtl3CryptMapStatus(0, action);
  if (action == kQtl3ActDeliver) return MayDeliver(s, static_cast<MayRecv*>(s->typeState), c);
  if (s->direction == kQtl3DirSend) return MaySendStep(s, static_cast<MaySend*>(s->typeState), action);
  return kQtl3RcNotForBlock;
}

BYTE MayKeyHandle(Qtl3Stream* s, DWORD* handle) {
  std::lock_guard<std::recursive_mutex> hold(g_pair);
  if (s->direction != kQtl3DirSend) return kQtl3RcAllocating;
  const MaySend* m = static_cast<const MaySend*>(s->typeState);
  if (!m || !m->known) return kQtl3RcAllocating;
  *handle = m->handle;
  return 0;
}

// Runs with slot 6 and the stream's lock held, as every type's tickle.
BYTE CryptTickle(Qtl3Stream* s) {
  if (!g_cipher.load() || s->port == 0 || s->hangupCode ||
      (s->flags & (kQtl3FlagsClosed | kQtl3FlagAllocating))) {
    return kQtl3TickleRun;
  }
  return s->direction == kQtl3DirReceive ? Qtl3StreamFindMatchingQel(s) : Q3StreamPreTickleCryptoSend(s);
}

// A possibly-encrypting send stream that its receive partner has told the peer's key
// switches to encrypting at once, not only when its first data comes: the receive partner,
// now encrypting, cannot open the peer's records until it has synced with an encrypting send
// partner, and a Host sends nothing before it has read the Guest's first record. Runs as a
// type's tickle: slot 6 and the stream's lock held.
BYTE MayTickle(Qtl3Stream* s) {
  if (s->direction != kQtl3DirSend || !s->typeState || s->port == 0 || s->hangupCode ||
      (s->flags & (kQtl3FlagsClosed | kQtl3FlagAllocating)) || s->busy) {
    return kQtl3TickleRun;
  }
  std::lock_guard<std::recursive_mutex> hold(g_pair);
  MaySend* m = static_cast<MaySend*>(s->typeState);
  if (m->refused || !m->known || m->handle < kQelMinKeyHandle) return kQtl3TickleRun;
  const DWORD handle = m->handle;
  const BYTE level = m->level;
  delete m;
  s->typeState = nullptr;
  if (SwitchType(s, handle, level) != 0) return kQtl3TickleRun;
  if (Qtl3Stream* partner = FindMatch(s, kMatchCrypt, "MayTickle")) Qtl3TicklePostFor(partner);
  // Now of the encrypting type: its own tickle (the status exchange) runs next.
  return kQtl3TickleAgain;
}

const Qtl3TypeHandler kCryptHandler{CryptAction, CryptTickle, CryptKeyHandle};
const Qtl3TypeHandler kMayCryptHandler{MayAction, MayTickle, MayKeyHandle};

}  // namespace

BYTE Qtl3StreamFindMatchingQel(Qtl3Stream* s) {
  const Qtl3CryptCipher* c = g_cipher.load();
  QelStreamState* st = CryptState(s);
  if (!c || !st || st->status != kQelWaitMatch || s->port == 0 || s->hangupCode ||
      (s->flags & kQtl3FlagsClosed)) {
    return kQtl3TickleRun;
  }
  if (!s->link || s->link->number == 0 || s->lock == 0) return kQtl3TickleSkip;
  Qtl3Stream* match;
  {
    std::lock_guard<std::recursive_mutex> hold(g_pair);
    match = FindMatch(s, kMatchCrypt, "Qtl3StreamFindMatchingQel");
    // A possibly-encrypting send partner that is still switching: wait for it (it tickles
    // this stream once it encrypts) instead of failing the sync.
    if (!match && FindMatch(s, kMatchMayCrypt, "Qtl3StreamFindMatchingQel")) return kQtl3TickleSkip;
  }
  const WORD port = s->port;
  const std::uint32_t lock = s->lock;
  const std::uint32_t matchLock = match ? match->lock : 0;
  if (match) {
    // Two stream locks are only ever taken in table order.
    if (match > s) {
      Q3HlpSemLock(matchLock);
    } else {
      Q3HlpSemUnlock(lock);
      Q3HlpSemLock(matchLock);
      Q3HlpSemLock(lock);
    }
  }
  Q3HlpSemUnlock(kQtl3SemTable);
  DWORD flags = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(g_pair);
    // Either stream may have ended while its lock was let go: look at both again.
    st = CryptState(s);
    QelStreamState* other = nullptr;
    if (match && match->port != 0 && match->type == kQtl3TypeCrypt && !(match->flags & kQtl3FlagsClosed)) {
      other = CryptState(match);
    }
    if (st && s->type == kQtl3TypeCrypt && !(s->flags & kQtl3FlagsClosed)) flags = c->syncRcvSnd(st, other);
    if ((flags & kQelFlagTickle) && other) Qtl3TicklePostFor(match);
  }
  if (match) Q3HlpSemUnlock(matchLock);
  Q3HlpSemUnlock(lock);
  Q3HlpSemLock(kQtl3SemTable);
  if (s->port != port || s->lock != lock) return kQtl3TickleGone;
  Q3HlpSemLock(lock);
  if ((flags & kQelFlagDone) && (flags & kQelFlagTickleAll)) return kQtl3TickleAgain;
  return kQtl3TickleRun;
}

BYTE Q3StreamPreTickleCryptoSend(Qtl3Stream* s) {
  const Qtl3CryptCipher* c = g_cipher.load();
  QelStreamState* st = CryptState(s);
  if (!c || !st || s->busy || !c->statusDue(st)) return kQtl3TickleRun;
  // Slot 0 is borrowed only while the ring is empty: no record sits in it or is on its way.
  if (s->slots[0].inUse || s->oldest != s->next || s->next != s->fill || s->position != 0) {
    return kQtl3TickleRun;
  }
  const WORD port = s->port;
  const std::uint32_t lock = s->lock;
  Qtl3Slot& slot = s->slots[0];
  QtlDcb& b = slot.block;
  s->busy = 1;
  s->statusSlotLength = b.length;
  void* buffer = b.data;
  std::memset(static_cast<void*>(&b), 0, sizeof b);
  // The status is the session's, so the block goes to the session also under a stacked stream.
  b.port = s->link;
  b.data = buffer;
  b.length = kQelStatusRecordSize;
  QtlSetCryptRequest(&b, kQtl3StatusBindingOnly, 0);
  b.command = kQtlCmdCryptStatus;
  b.postRoutine = CryptoStatusPost;
  // In use, so that the stream cannot end and free the buffer while the session holds it.
  slot.inUse = 1;
  Q3HlpSemUnlock(lock);
  Q3HlpSemUnlock(kQtl3SemTable);
  const DWORD start = Q3HlpGetTickTime();
  const BYTE rc = QTL2c(&b);
  const DWORD end = Q3HlpGetTickTime();
  Q3HlpSemLock(kQtl3SemTable);
  if (s->port != port || s->lock != lock) return kQtl3TickleGone;
  Q3HlpSemLock(lock);
  if (rc == 0 || rc == kQtlRcPending) {
    if (end - start >= 1) {
      QtlLogPrintf("\n@%07lu.%03lu %s(L%u) took %lums\n", static_cast<unsigned long>(end / 1000),
                   static_cast<unsigned long>(end % 1000), "Q3StreamPreTickleCryptoSend",
                   static_cast<unsigned>(__LINE__), static_cast<unsigned long>(end - start));
    }
    return kQtl3TickleSkip;
  }
  QtlLogPrintf("\nPreTickleCryptSend port=%04X directfail rc=%02X\n", static_cast<unsigned>(port),
               static_cast<unsigned>(rc));
  // A session that refuses at once has usually run the post routine already, which gave the
  // slot back and failed the stream: failing it twice would end a second block.
  if (!ExchangeOut(s)) return kQtl3TickleSkip;
  RestoreStatusSlot(s);
  Q3HlpSemUnlock(kQtl3SemTable);
  Qtl3StreamFail(s, rc);
  Q3HlpSemLock(kQtl3SemTable);
  return kQtl3TickleGone;
}

void CryptoStatusPost(QtlDcb* block) {
  auto* slot = reinterpret_cast<Qtl3Slot*>(block);
  Qtl3Stream* s = slot->stream;
  BYTE code = std::atomic_ref<BYTE>(block->retCode).load(std::memory_order_acquire);
  const DWORD now = Q3HlpGetTickTime();
  Q3HlpSemLock(kQtl3SemTable);
  const WORD port = s ? s->port : 0;
  QtlLogPrintf("\n@%07lu.%03lu CryptoStatusPost port=%04X rc=%02X\n", static_cast<unsigned long>(now / 1000),
               static_cast<unsigned long>(now % 1000), static_cast<unsigned>(port), static_cast<unsigned>(code));
  if (!s || port == 0 || s->lock == 0) {
    // Nobody is left to tell.
    Q3HlpSemUnlock(kQtl3SemTable);
    slot->inUse = 0;
    return;
  }
  const std::uint32_t lock = s->lock;
  Q3HlpSemLock(lock);
  Q3HlpSemUnlock(kQtl3SemTable);
  const bool slotZero = slot == &s->slots[0];
  unsigned step = 1;
  if (!slotZero || s->direction != kQtl3DirSend || !ExchangeOut(s)) {
    code = kQtlRcNoSession;
  } else {
    const Qtl3CryptCipher* c = g_cipher.load();
    QelStreamState* st = s->type == kQtl3TypeCrypt ? CryptState(s) : nullptr;
    const bool fit = st && c && !(s->flags & (kQtl3FlagsClosed | kQtl3FlagAllocating)) && s->busy &&
                     block->data && c->statusDue(st);
    // The block is back whatever it brings: the slot serves the ring again, and a stream
    // that fails below can end once no slot is out.
    RestoreStatusSlot(s);
    const BYTE* record = static_cast<const BYTE*>(block->data);
    if (!fit) {
      step = 2;
      code = kQtl3RcNotForBlock;
    } else if (code != 0) {
      step = 4;
    } else if (!record[kQelStatusHasPurpose] || record[kQelStatusHasSessHash]) {
      step = 4;
      const BYTE suite = record[kQelStatusProgSuite];
      QtlLogPrintf(
          "\r\nCrypto stream init %04X bad session check state:\r\nhasPurpose: %02X\r\nhasSessHash: "
          "%02X\r\nalgCho:      %02X sub %01X/%01X\r\nprogSuite    '%c'\r\nsessCaller   %02X\r\nsessHandle   "
          "%08lX\r\nloginCaller  %02X\r\nloginHandle  %08lX\r\nremVer       %08lX.%08lX\r\nPurpose:\r\n",
          static_cast<unsigned>(port), static_cast<unsigned>(record[kQelStatusHasPurpose]),
          static_cast<unsigned>(record[kQelStatusHasSessHash]), static_cast<unsigned>(record[kQelStatusAlgCho]),
          static_cast<unsigned>(record[kQelStatusAlgCho + 1]), static_cast<unsigned>(record[kQelStatusAlgCho + 2]),
          suite ? suite : '.', static_cast<unsigned>(record[kQelStatusSessCaller]),
          static_cast<unsigned long>(KxLoadLe32(record + kQelStatusSessHandle)),
          static_cast<unsigned>(record[kQelStatusLoginCaller]),
          static_cast<unsigned long>(KxLoadLe32(record + kQelStatusLoginHandle)),
          static_cast<unsigned long>(KxLoadLe32(record + kQelStatusRemVer + 4)),
          static_cast<unsigned long>(KxLoadLe32(record + kQelStatusRemVer)));
      QtlLogHex(record, kQelStatusPurposeSize);
      code = kQtl3RcNotForBlock;
    } else {
      const DWORD flags = c->takeStatus(st, KxLoadLe32(record + kQelStatusSessHandle), record);
      if (flags & kQelFlagTickle) Qtl3TicklePostFor(s);
      if (flags & kQelFlagTickleAll) Qtl3TicklePost(kQtl3TickleAll);
      if (flags & kQelFlagDone) {
        // Data held back for the exchange goes now, whether or not the cipher asked.
        if (s->userQueue || (s->flags & kQtl3FlagHangupRequested)) Qtl3TicklePostFor(s);
        Q3HlpSemUnlock(lock);
        return;
      }
      step = 5;
      code = kRcStepFailed;
    }
  }
  const bool quiet = code == kQtlRcHungUp && (s->flags & kQtl3FlagsClosed) == kQtl3FlagsClosed;
  if (!quiet) {
    const unsigned index = slot >= s->slots && slot < s->slots + kQtl3MaxSlots
                               ? static_cast<unsigned>(slot - s->slots)
                               : kQtl3MaxSlots;
    QtlLogPrintf(" Port=%04X #%d %s%s rc=%02X step=%u\n", static_cast<unsigned>(port), static_cast<int>(index),
                 Qtl3TypeName(s->type, s->level), s->direction == kQtl3DirSend ? " Send " : " Recv ",
                 static_cast<unsigned>(code), step);
  }
  if (code == 0 || code == kQtlRcPending) code = kRcStepFailed;
  Qtl3StreamFail(s, code);
}

const Qtl3CryptCipher* Qtl3CryptSetCipher(const Qtl3CryptCipher* cipher) {
  return g_cipher.exchange(cipher);
}

bool Qtl3CryptReady() { return g_cipher.load() != nullptr; }

BYTE Qtl3CryptMapStatus(WORD status, BYTE action) {
  switch (status) {
    case 614: return 0xE1;
    case 615: return 0xF7;
    case 616: return 0x52;
    case 626: return 0xFB;
    case 628: return 0xE1;
    case 629: return 0x52;
    case 642: return kQtlRcNoSession;
    case 665: return kQtlRcHungUp;
    default: break;
  }
  if (status != 0 && status < 255) return static_cast<BYTE>(status);
  if (action == kQtl3ActDeliver) return kRcDeliverFailed;
  if (action == kQtl3ActConfig) return kRcConfigFailed;
  return kRcStepFailed;
}

bool Qtl3CryptStartMatches(const BYTE* b, std::size_t count, const BYTE* startValue) {
  for (std::size_t i = 0; i < count && i < kQelStartRecordSize; ++i) {
    if (i == 0) {
      if (b[i] != pgr::interop::kStartRecordMark) return false;
    } else if (i == 6 || i == 7) {
      if (b[i] != 0xFF) return false;
    } else if (i == 11) {
      // Handles below 256 are not key handles: bytes 9 to 11 must not all be 0.
      if (b[9] == 0 && b[10] == 0 && b[11] == 0) return false;
    } else if (i >= 12 && b[i] != startValue[i - 12]) {
      return false;
    }
  }
  return true;
}

void Qtl3CryptInstall() {
  Qtl3SetTypeHandler(kQtl3TypeCrypt, &kCryptHandler);
  Qtl3SetTypeHandler(kQtl3TypeMayCrypt, &kMayCryptHandler);
}
