#include "lib/qtl/qtl3_crypt.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "lib/base/ini_settings.h"
#include "lib/base/qtl_trace.h"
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
};

struct MayRecv {
  BYTE probe[kQelStartRecordSize] = {};
  BYTE count = 0;  // low 7 bits: bytes probed; kProbeDelivering while they go out as data
  BYTE refused = 0;  // the peer did not encrypt and clear text is not allowed
};

QelStreamState* CryptState(Qtl3Stream* s) { return static_cast<QelStreamState*>(s->typeState); }

bool RequireCrypt() { return GetIniFileBool("QTL", kQtl3RequireCryptKey, 0) != 0; }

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
    if (o == s || o->port < kQtl3FirstPort || o->lock == 0 || o->link != s->link) continue;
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

BYTE CryptEnd(Qtl3Stream* s, const Qtl3CryptCipher* c) {
  QelStreamState* st;
  {
    // The partner may be looking at the state: it goes away under the pair lock.
    std::lock_guard<std::recursive_mutex> hold(g_pair);
    st = CryptState(s);
    s->typeState = nullptr;
  }
  if (st && c) (s->direction == kQtl3DirSend ? c->sendFree : c->recvFree)(st);
  return 0;
}

BYTE CryptSend(Qtl3Stream* s, QelStreamState* st, const Qtl3CryptCipher* c, BYTE action) {
  if (st->closing) return kQtl3RcNotForBlock;
  if (st->status) return Qtl3CryptMapStatus(st->status, action);
  // Earlier ciphertext goes first; while the slots cannot take it, the data waits.
  if (!WritePending(s, st)) return 0;
  QtlDcb* cur = Qtl3CurrentBlock(s);
  if (action == kQtl3ActDo && cur && s->blockOffset < cur->length && st->inFill < st->inCapacity) {
    const DWORD n = std::min<DWORD>(cur->length - s->blockOffset, st->inCapacity - st->inFill);
    std::memcpy(st->in + st->inFill, static_cast<const BYTE*>(cur->data) + s->blockOffset, n);
    st->inFill = static_cast<WORD>(st->inFill + n);
    s->blockOffset += n;
  }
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
    if (RequireCrypt()) {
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
      if (RequireCrypt()) {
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

// A receive stream waiting for its send partner (the key handle and status pass from one to
// the other). Entered with slot 6 and the stream's lock held.
BYTE CryptTickle(Qtl3Stream* s) {
  const Qtl3CryptCipher* c = g_cipher.load();
  if (!c || s->port == 0 || s->hangupCode || (s->flags & (kQtl3FlagsClosed | kQtl3FlagAllocating))) {
    return kQtl3TickleRun;
  }
  if (s->direction != kQtl3DirReceive) return kQtl3TickleRun;
  std::lock_guard<std::recursive_mutex> hold(g_pair);
  QelStreamState* st = CryptState(s);
  if (!st || st->status != kQelWaitMatch) return kQtl3TickleRun;
  Qtl3Stream* match = FindMatch(s, kMatchCrypt, "Qtl3StreamFindMatchingQel");
  const DWORD flags =
      c->syncRcvSnd(st, match ? static_cast<QelStreamState*>(match->typeState) : nullptr);
  if ((flags & kQelFlagTickle) && match) Qtl3TicklePostFor(match);
  if ((flags & kQelFlagDone) && (flags & kQelFlagTickleAll)) return kQtl3TickleAgain;
  return kQtl3TickleRun;
}

const Qtl3TypeHandler kCryptHandler{CryptAction, CryptTickle, CryptKeyHandle};
const Qtl3TypeHandler kMayCryptHandler{MayAction, nullptr, MayKeyHandle};

}  // namespace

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
    if (i == 0 || i == 6 || i == 7) {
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
