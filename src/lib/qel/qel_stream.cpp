#include "lib/qel/qel_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/base/kx_wire_le.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_handles.h"

namespace {

constexpr DWORD kUnit = kQelRecordUnitBytes;
constexpr DWORD kSlack = kQelRecordSlack;
constexpr WORD kHeader = static_cast<WORD>(kQelRecordHeaderBytes);
constexpr WORD kWrapMarker = 65535;
// The send buffers hold a record of this much fill with room for any suite's integrity
// code and the slack; a key that allows longer records still gets records no longer.
constexpr WORD kLargestFill = kQelRecordStreamMaxLength;
// Output position and length of a sending context that has written nothing yet: 4 at
// first, 5 once its receive partner waits for the first switch to be armed.
constexpr WORD kPhaseNew = 4;
constexpr WORD kPhaseAwaited = 5;

const char kReceiveError[] = "\r\nQEL1QTL3 receive error %u\r\n";
const char kSendError[] = "\r\nQEL1QTL3 send error %u\r\n";
const char kInit2Error[] = "\r\nQEL1QTL3 send init2 error %u\r\n";
const char kSyncError[] = "\r\nQEL1QTL3 receive/send sync error %u\r\n";

bool Plain(const QelStreamCtx* c) { return c->key == &c->plainKey; }

WORD KeyCode(const QelRecordKey* key) {
  if (!key) return kQelStreamNoKey;
  if (key->error) return key->error;
  return key->lastCode ? key->lastCode : 612;
}

// The first error stays; the key state this context uses stops with it.
void Fail(QelStreamCtx* c, WORD code, const char* format) {
  if (c->io.status == 0 || c->io.status == kQelStreamFirstKey) c->io.status = code;
  if (c->key) {
    if (c->key->error == 0) c->key->error = code;
    c->key->active = 0;
  }
  QtlLogPrintf(format, static_cast<unsigned>(code));
}

// What the stream layer sees of the key: a receiving context whose key went with the
// peer's hang-up still reads as keyed until every byte that came before is handed out, so
// that the layer does not end the stream over undelivered data.
void Publish(QelStreamCtx* c) {
  if (c->key) {
    c->io.keyContext = c->key;
  } else if (c->receiving && c->io.out != c->io.in) {
    c->io.keyContext = c;
  } else {
    c->io.keyContext = nullptr;
  }
}

// ---- receiving ----

BYTE* RingEnd(QelStreamCtx* c) { return c->ring + kQelStreamRingBytes; }

// Finds room for the step `want` asks for, with the slack behind it that opening wipes.
void RingReserve(QelStreamCtx* c) {
  QelStreamState& io = c->io;
  BYTE* const base = c->ring;
  const DWORD need = static_cast<DWORD>(io.inCapacity) + kSlack;
  const bool firstUnitIn = io.inCapacity > kUnit;
  if (io.in != io.out) {
    const DWORD roomToEnd = static_cast<DWORD>(RingEnd(c) - io.in);
    const bool readerBehind = io.out < io.in;
    const bool fitsHere =
        need <= roomToEnd && (readerBehind || need <= static_cast<DWORD>(io.out - io.in));
    if (!fitsHere) {
      if (readerBehind && need <= static_cast<DWORD>(io.out - base)) {
        // Records never wrap: continue at the base behind a marker the reader follows.
        if (firstUnitIn) std::memcpy(base, io.in, kUnit);
        QelWipe(io.in, kUnit);
        KxStoreLe16(io.in + 6, kWrapMarker);
        io.in = base;
      } else {
        c->pending = 1;
        io.inFill = io.inCapacity;  // the stream layer puts nothing in meanwhile
        return;
      }
    }
  } else if (io.in != base) {
    if (firstUnitIn) {
      std::memcpy(base, io.in, kUnit);
      QelWipe(io.in, kUnit);
    }
    io.in = io.out = base;
  }
  c->pending = 0;
  io.inFill = firstUnitIn ? static_cast<WORD>(kUnit) : 0;
}

// Hands out the record in front and finds the next one; false when the caller is to return
// at once (a record is still being handed out).
bool HandOut(QelStreamCtx* c) {
  QelStreamState& io = c->io;
  if (io.outLength != 0) {
    if (io.outPosition < io.outLength) return false;
    const DWORD bytes = (static_cast<DWORD>(io.outLength) - kHeader + 39) & ~31u;
    QelWipe(io.out, bytes);
    io.out += bytes;
    io.outPosition = io.outLength = 0;
  }
  while (io.out != io.in) {
    const WORD length = KxLoadLe16(io.out + 6);
    if (length == kWrapMarker) {
      QelWipe(io.out, kUnit);
      io.out = c->ring;
    } else if (length == 0) {
      QelWipe(io.out, kUnit);
      io.out += kUnit;
    } else {
      io.outPosition = kHeader;
      io.outLength = static_cast<WORD>(kHeader + length);
      break;
    }
  }
  if (c->pending) RingReserve(c);
  return true;
}

bool Opened(QelStreamCtx* c, int length);

// Opens what is complete; false when the context failed.
bool OpenStep(QelStreamCtx* c) {
  QelStreamState& io = c->io;
  if (io.inFill != io.inCapacity || c->pending || c->switchHandle) return true;
  if (!c->key) {
    // Bytes after the peer's hang-up.
    Fail(c, kQelStreamNoKey, kReceiveError);
    return false;
  }
  if (io.inCapacity == kUnit) {
    const DWORD units = QelRecordPeek(c->key, io.in);
    if (units == 0) {
      Fail(c, KeyCode(c->key), kReceiveError);
      return false;
    }
    if (units > 1) {
      // The step's byte count is 16 bits wide.
      if (units * kUnit > 0xFFFF) {
        Fail(c, kQelStreamTooLong, kReceiveError);
        return false;
      }
      io.inCapacity = static_cast<WORD>(units * kUnit);
      RingReserve(c);
      return true;
    }
  }
  return Opened(c, QelRecordOpen(c->key, io.in));
}

// A whole record stands in the ring, its first unit peeked: opening it is all the next
// step does.
bool OpenDue(const QelStreamCtx* c) {
  const QelStreamState& io = c->io;
  return io.status == 0 && io.inFill == io.inCapacity && io.inCapacity > kUnit && !c->pending &&
         !c->switchHandle && c->key;
}

// What follows opening the record in front: `length` from QelRecordOpen.
bool Opened(QelStreamCtx* c, int length) {
  QelStreamState& io = c->io;
  if (length == kQelRecordOpenFailed) {
    Fail(c, KeyCode(c->key), kReceiveError);
    return false;
  }
  if (length == kQelRecordOpenControl) {
    DWORD handle = KxLoadLe32(io.in + 8);
    QelWipe(io.in, io.inCapacity);
    if (handle == 0) {
      handle = 1;  // the peer hung up: leave the key
    } else if (handle < kQelMinKeyHandle) {
      Fail(c, kQelStreamBadHandle, kReceiveError);
      return false;
    }
    c->switchHandle = handle;
    ++c->records;
    return true;
  }
  // The hand-out length is a 16-bit count of header and payload.
  if (length > 65535 - kHeader) {
    Fail(c, kQelStreamTooLong, kReceiveError);
    return false;
  }
  KxStoreLe16(io.in + 6, static_cast<WORD>(length));
  io.in += (static_cast<DWORD>(length) + 39) & ~31u;
  io.inCapacity = static_cast<WORD>(kUnit);
  ++c->records;
  RingReserve(c);
  return true;
}

// Applies a switch a control record asked for; false when the receive call is to end with
// false (a failure, or the 622 signal of a first key).
bool SwitchStep(QelStreamCtx* c) {
  if (!c->switchHandle) return true;
  const bool wasPlain = Plain(c);
  const DWORD handle = c->switchHandle;
  const WORD code = QEL2CQEL1getNext(&c->key, handle, true);
  if (code == kQelHandleRetry) return true;  // not ready: again on the next call
  c->switchHandle = 0;
  if (code != 0) {
    Fail(c, code, kReceiveError);
    return false;
  }
  if (c->key) c->io.keyHandle = handle;
  if (wasPlain && handle >= kQelMinKeyHandle) {
    // The send partner must take the same key before this stream goes on.
    c->switchHandle = handle;
    c->io.status = kQelStreamFirstKey;
    return false;
  }
  c->io.inCapacity = static_cast<WORD>(kUnit);
  RingReserve(c);
  return true;
}

// ---- sending ----

WORD FillLimit(const QelRecordKey* key) { return std::min<WORD>(key->maxLength, kLargestFill); }

void WipeOut(QelStreamCtx* c) {
  const DWORD used = std::max<DWORD>(c->io.outLength, kQelStreamPurposeBytes) + kSlack;
  QelWipe(c->io.out, std::min<DWORD>(used, kQelStreamBufferBytes));
}

// Whether a data step would seal the fill buffer now (false also when it would fail).
bool DataDue(const QelStreamCtx* c, bool flush) {
  const QelStreamState& io = c->io;
  const QelRecordKey* key = c->key;
  // A plain stream never seals data: the bytes wait for the first key.
  if (Plain(c) || !key->active || io.inFill <= kHeader) return false;
  if (io.inFill < io.inCapacity && !flush) return false;
  return io.inFill <= io.inCapacity && io.inFill - kHeader <= key->maxLength;
}

// Seals the fill buffer; touches nothing but the record key and the buffer.
DWORD SealFill(QelStreamCtx* c) { return QelRecordSeal(c->key, c->io.in, c->io.inFill - kHeader); }

// Makes the sealed fill buffer the output and starts an empty one.
bool Sealed(QelStreamCtx* c, DWORD units) {
  QelStreamState& io = c->io;
  if (units == 0) {
    Fail(c, KeyCode(c->key), kSendError);
    return false;
  }
  BYTE* sealed = io.in;
  WipeOut(c);
  io.in = io.out;
  io.inFill = kHeader;
  io.out = sealed;
  io.outPosition = 0;
  io.outLength = static_cast<WORD>(units * kUnit);
  ++c->records;
  return true;
}

bool DataStep(QelStreamCtx* c, bool flush) {
  if (DataDue(c, flush)) return Sealed(c, SealFill(c));
  const QelStreamState& io = c->io;
  if (Plain(c) || !c->key->active || io.inFill <= kHeader) return true;
  if (io.inFill < io.inCapacity && !flush) return true;
  Fail(c, kQelStreamTooLong, kSendError);
  return false;
}

bool SwitchSendStep(QelStreamCtx* c, DWORD target) {
  QelStreamState& io = c->io;
  if (c->pending || target < kQelMinKeyHandle) target = 0;
  const bool plain = Plain(c);
  if (target != 0 && plain) {
    if (io.outPosition == kQelStreamPurposeBytes && io.outLength == kQelStreamPurposeBytes) {
      const WORD code = CheckPurpose(target, io.out);
      if (code) {
        Fail(c, code, kSendError);
        return false;
      }
    }
    if (c->subLevel == 0) c->subLevel = QEL2CGetSublevelEncrypt(target);
  }
  DWORD remote = 0;
  if (target != 0) {
    const WORD code = QEL2CGetRemoteHandle(target, &remote);
    if (code) {
      Fail(c, code, kSendError);
      return false;
    }
  }
  WipeOut(c);
  KxStoreLe32(io.out + kHeader, remote);
  const DWORD units = QelRecordSeal(c->key, io.out, kQelRecordControl);
  if (units == 0) {
    Fail(c, KeyCode(c->key), kSendError);
    return false;
  }
  // The start record: a peer that may or may not encrypt looks for this mark.
  if (plain && target != 0) io.out[0] = pgr::interop::kStartRecordMark;
  io.outPosition = 0;
  io.outLength = static_cast<WORD>(units * kUnit);
  ++c->records;
  const WORD code = QEL2CQEL1getNext(&c->key, target, false);
  if (code) {
    Fail(c, code, kSendError);
    return false;
  }
  if (c->key) {
    io.keyHandle = target;
    io.inCapacity = FillLimit(c->key);
  }
  return true;
}

// The key switch a send step would make first, if any (0: none, the data step follows).
bool SwitchDue(const QelStreamCtx* c, DWORD* target) {
  *target = Plain(c) ? c->switchHandle : c->key->nextHandle;
  const bool keepKey =
      *target == 0 || (*target >= kQelMinKeyHandle && QEL2CGetSublevelEncrypt(*target) < c->subLevel);
  return c->pending || !keepKey;
}

bool SendStep(QelStreamCtx* c, bool flush) {
  QelStreamState& io = c->io;
  if (io.status) return false;
  if (io.outPosition != io.outLength) return true;
  if (!c->key) {
    if (io.inFill == kHeader) return true;
    Fail(c, kQelStreamNoKey, kSendError);
    return false;
  }
  DWORD target = 0;
  if (!SwitchDue(c, &target)) return DataStep(c, flush);
  return SwitchSendStep(c, target);
}

QelStreamCtx* NewCtx(bool receiving) {
  auto* c = new (std::nothrow) QelStreamCtx();
  if (!c) return nullptr;
  c->receiving = receiving ? 1 : 0;
  c->io.cipher = c;
  if (!QelRecordKeyInit(&c->plainKey, 0, kQelRecordStreamMaxLength, 0)) {
    delete c;
    return nullptr;
  }
  c->key = &c->plainKey;
  return c;
}

void FreeCtx(QelStreamCtx* c, bool receiving) {
  if (!c) return;
  if (c->key == &c->plainKey) {
    QelRecordKeyClear(&c->plainKey);
  } else if (c->key) {
    QEL2CQEL1getNext(&c->key, 0, receiving);
  }
  if (c->ring) {
    QelWipe(c->ring, kQelStreamRingBytes);
    delete[] c->ring;
  }
  for (BYTE* b : c->buffers) {
    if (!b) continue;
    QelWipe(b, kQelStreamBufferBytes);
    delete[] b;
  }
  QelWipe(c, sizeof *c);
  delete c;
}

QelStreamCtx* Of(QelStreamState* state) {
  return state ? static_cast<QelStreamCtx*>(state->cipher) : nullptr;
}

}  // namespace

QelStreamCtx* QelQtl3RecvAlloc() {
  QelStreamCtx* c = NewCtx(true);
  if (!c) return nullptr;
  c->ring = new (std::nothrow) BYTE[kQelStreamRingBytes];
  if (!c->ring) {
    FreeCtx(c, true);
    return nullptr;
  }
  QelWipe(c->ring, kQelStreamRingBytes);
  c->io.in = c->io.out = c->ring;
  c->io.inCapacity = static_cast<WORD>(kUnit);
  Publish(c);
  return c;
}

QelStreamCtx* QelQtl3SendAlloc(DWORD initialHandle) {
  QelStreamCtx* c = NewCtx(false);
  if (!c) return nullptr;
  for (BYTE*& b : c->buffers) {
    b = new (std::nothrow) BYTE[kQelStreamBufferBytes];
    if (!b) {
      FreeCtx(c, false);
      return nullptr;
    }
    QelWipe(b, kQelStreamBufferBytes);
  }
  c->io.in = c->buffers[0];
  c->io.inFill = kHeader;
  c->io.inCapacity = FillLimit(c->key);
  c->io.out = c->buffers[1];
  KxStoreLe32(c->io.out, initialHandle);
  c->io.outPosition = c->io.outLength = kPhaseNew;
  c->io.keyHandle = initialHandle;
  Publish(c);
  return c;
}

void QelQtl3RecvFree(QelStreamCtx* ctx) { FreeCtx(ctx, true); }
void QelQtl3SendFree(QelStreamCtx* ctx) { FreeCtx(ctx, false); }

bool QelQtl3Send(QelStreamCtx* ctx, bool flush) {
  if (!ctx || ctx->receiving) return false;
  const bool ok = SendStep(ctx, flush);
  Publish(ctx);
  return ok;
}

bool QelQtl3SealDue(const QelStreamCtx* ctx, bool flush) {
  if (!ctx || ctx->receiving) return false;
  const QelStreamState& io = ctx->io;
  DWORD target = 0;
  return io.status == 0 && io.outPosition == io.outLength && ctx->key && !SwitchDue(ctx, &target) &&
         DataDue(ctx, flush);
}

DWORD QelQtl3SealRecord(QelStreamCtx* ctx) { return SealFill(ctx); }

bool QelQtl3SealDone(QelStreamCtx* ctx, DWORD units) {
  const bool ok = Sealed(ctx, units);
  Publish(ctx);
  return ok;
}

bool QelQtl3SendHangup(QelStreamCtx* ctx) {
  if (!ctx || ctx->receiving) return false;
  if (ctx->io.status) return false;
  if (ctx->io.inFill != kHeader) {
    Fail(ctx, kQelStreamHangupWithData, kSendError);
    return false;
  }
  ctx->pending = 1;
  ctx->io.closing = 1;
  return QelQtl3Send(ctx, true);
}

bool QelQtl3SendSubLevel(QelStreamCtx* ctx, BYTE subLevel) {
  if (!ctx) return false;
  ctx->subLevel = subLevel;
  if (ctx->receiving) return ctx->io.status == 0;
  return QelQtl3Send(ctx, false);
}

bool QelQtl3SendReady(const QelStreamCtx* ctx) {
  if (!ctx || ctx->receiving) return false;
  const QelStreamState& io = ctx->io;
  return io.status == 0 && !ctx->pending && ctx->switchHandle == 0 && ctx->key &&
         io.outPosition == io.outLength && (io.outLength == kPhaseNew || io.outLength == kPhaseAwaited);
}

DWORD QelQtl3SendInit2(QelStreamCtx* ctx, DWORD handle, const BYTE* purpose) {
  if (!ctx || ctx->receiving) {
    QtlLogPrintf(kInit2Error, static_cast<unsigned>(kQelStreamNoState));
    return 0;
  }
  QelStreamState& io = ctx->io;
  if (io.status) return kQelFlagTickle | kQelFlagTickleAll;
  const DWORD awaited = io.outLength == kPhaseAwaited ? kQelFlagTickleAll : 0;
  if (!QelQtl3SendReady(ctx)) {
    Fail(ctx, kQelStreamNotReady, kInit2Error);
    return awaited;
  }
  const DWORD initial = KxLoadLe32(io.out);
  DWORD result = initial;
  if (handle > 1) {
    if (initial != 0 && handle != initial) {
      Fail(ctx, kQelStreamHandleConflict, kInit2Error);
      return awaited;
    }
    result = handle;
  }
  ctx->switchHandle = result;
  if (result) io.keyHandle = result;
  if (purpose) {
    std::memcpy(io.out, purpose, kQelStreamPurposeBytes);
    io.outPosition = io.outLength = kQelStreamPurposeBytes;
  }
  Publish(ctx);
  return kQelFlagDone | kQelFlagTickle | awaited;
}

bool QelQtl3Receive(QelStreamCtx* ctx) {
  if (!ctx || !ctx->receiving) return false;
  if (ctx->io.status) return false;
  bool ok = OpenStep(ctx) && SwitchStep(ctx);
  if (ok) HandOut(ctx);
  Publish(ctx);
  return ok;
}

bool QelQtl3OpenDue(const QelStreamCtx* ctx) { return ctx && ctx->receiving && OpenDue(ctx); }

int QelQtl3OpenRecord(QelStreamCtx* ctx) { return QelRecordOpen(ctx->key, ctx->io.in); }

bool QelQtl3OpenDone(QelStreamCtx* ctx, int length) {
  bool ok = Opened(ctx, length) && SwitchStep(ctx);
  if (ok) HandOut(ctx);
  Publish(ctx);
  return ok;
}

DWORD QEL1Qtl3SyncRcvSnd(QelStreamCtx* receive, QelStreamCtx* send) {
  if (!receive) return kQelFlagTickleAll;
  QelStreamCtx* r = receive;
  if (r->io.status != kQelStreamFirstKey) {
    return r->io.status ? kQelFlagTickleAll : kQelFlagDone | kQelFlagTickleAll;
  }
  r->io.status = 0;
  if (!send || !r->key) {
    Fail(r, kQelStreamNotReady, kSyncError);
    return kQelFlagTickleAll;
  }
  QelStreamState& s = send->io;
  if (send->switchHandle == 0 && s.outPosition == s.outLength &&
      (s.outLength == kPhaseNew || s.outLength == kPhaseAwaited)) {
    // The send partner has not been armed yet: it tells this stream once it is.
    s.outPosition = s.outLength = kPhaseAwaited;
    r->io.status = kQelStreamFirstKey;
    return kQelFlagDone;
  }
  bool handed = false;
  if (r->switchHandle) {
    const DWORD h = r->switchHandle;
    r->switchHandle = 0;
    if (send->switchHandle && h != 1) {
      if (send->switchHandle != h) {
        QtlLogPrintf("\r\nQEL1Qtl3SyncRcvSnd() fail err=%u orighandle=%08lX nexthandle=%08lX\r\n",
                     static_cast<unsigned>(kQelStreamHandleConflict),
                     static_cast<unsigned long>(send->switchHandle), static_cast<unsigned long>(h));
        Fail(r, kQelStreamHandleConflict, kSyncError);
        Publish(r);
        return kQelFlagTickleAll;
      }
    } else {
      if (s.outPosition == kQelStreamPurposeBytes && s.outLength == kQelStreamPurposeBytes) {
        const WORD code = CheckPurpose(h, s.out);
        if (code) {
          QtlLogPrintf("\nSyncRcvSnd: CheckPurpose(%08lX) err=%u\n", static_cast<unsigned long>(h),
                       static_cast<unsigned>(code));
          Fail(r, code, kSyncError);
          Publish(r);
          return kQelFlagTickleAll;
        }
      }
      send->switchHandle = h;
      s.keyHandle = h;
      handed = true;
    }
  }
  r->io.inCapacity = static_cast<WORD>(kUnit);
  RingReserve(r);
  HandOut(r);
  Publish(r);
  Publish(send);
  return handed ? kQelFlagDone | kQelFlagTickle | kQelFlagTickleAll : kQelFlagDone | kQelFlagTickleAll;
}

DWORD QelQtl3KeyHandle(const QelStreamCtx* receive) {
  if (!receive || receive->io.status || !receive->key || Plain(receive)) return 0;
  BYTE info[128];
  if (QelHandleInfo(receive->io.keyHandle, info) != 0) return 0;
  return KxLoadLe32(info + 76);
}

DWORD QelQtl3RecvHandle(const QelStreamCtx* receive) {
  if (!receive) return 0;
  if (receive->switchHandle >= kQelMinKeyHandle) return receive->switchHandle;
  if (!receive->key || Plain(receive)) return 0;
  return receive->io.keyHandle;
}

const Qtl3CryptCipher& QelStreamCipher() {
  static const Qtl3CryptCipher cipher = [] {
    Qtl3CryptCipher c;
    c.recvCreate = []() -> QelStreamState* {
      QelStreamCtx* ctx = QelQtl3RecvAlloc();
      return ctx ? &ctx->io : nullptr;
    };
    c.sendCreate = [](DWORD handle) -> QelStreamState* {
      QelStreamCtx* ctx = QelQtl3SendAlloc(handle);
      return ctx ? &ctx->io : nullptr;
    };
    c.recvFree = [](QelStreamState* state) { QelQtl3RecvFree(Of(state)); };
    c.sendFree = [](QelStreamState* state) { QelQtl3SendFree(Of(state)); };
    // The stream layer wants to know whether anything came out, not only that nothing
    // failed: it asks again for as long as a call makes progress.
    c.send = [](QelStreamState* state, bool flush) {
      QelStreamCtx* ctx = Of(state);
      if (!ctx) return false;
      const DWORD before = ctx->records;
      return QelQtl3Send(ctx, flush) && ctx->records != before;
    };
    c.sealDue = [](QelStreamState* state, bool flush) { return QelQtl3SealDue(Of(state), flush); };
    c.seal = [](QelStreamState* state) { return QelQtl3SealRecord(Of(state)); };
    c.sealed = [](QelStreamState* state, DWORD units) { return QelQtl3SealDone(Of(state), units); };
    c.receive = [](QelStreamState* state) { return QelQtl3Receive(Of(state)); };
    c.openDue = [](QelStreamState* state) { return QelQtl3OpenDue(Of(state)); };
    c.open = [](QelStreamState* state) { return QelQtl3OpenRecord(Of(state)); };
    c.opened = [](QelStreamState* state, int length) { return QelQtl3OpenDone(Of(state), length); };
    c.statusDue = [](QelStreamState* state) { return QelQtl3SendReady(Of(state)); };
    c.takeStatus = [](QelStreamState* state, DWORD sessionHandle, const BYTE* record) {
      const BYTE* purpose = record && record[kQelStatusHasPurpose] ? record : nullptr;
      return QelQtl3SendInit2(Of(state), sessionHandle, purpose);
    };
    c.hangup = [](QelStreamState* state) { return QelQtl3SendHangup(Of(state)); };
    c.setLevel = [](QelStreamState* state, BYTE level) { return QelQtl3SendSubLevel(Of(state), level); };
    c.recvHandle = [](QelStreamState* state) { return QelQtl3RecvHandle(Of(state)); };
    c.syncRcvSnd = [](QelStreamState* receive, QelStreamState* send) {
      return QEL1Qtl3SyncRcvSnd(Of(receive), Of(send));
    };
    std::memcpy(c.startValue, kQelStreamStartValue, sizeof c.startValue);
    return c;
  }();
  return cipher;
}
