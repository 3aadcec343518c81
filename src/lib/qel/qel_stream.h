#pragma once
// Keyed byte streams of the transport: one stream context per direction. A sending context
// collects the application's bytes in a fill buffer and seals them as records; a receiving
// context gathers the peer's records in a ring, opens them in place and hands out their
// payload. A stream starts plain (suite 0) and never carries data in clear: its bytes wait
// for the first key. Keys come from key handles; a sending context moves to a new key by
// sending a control record that names the handle under which the peer knows that key, and
// a receiving context moves when such a record arrives. The first control record of a
// stream, sealed under the plain key, is its start record (byte 0 marked 0xFF), by which a
// possibly-encrypting peer recognises an encrypted stream.
//
// The transport's stream layer drives the contexts through Qtl3CryptCipher: the context's
// QelStreamState is what it reads and writes. Sending: `in` is the fill buffer, `inFill`
// its byte count (8 when empty: the record header), `inCapacity` the largest fill;
// `out`/`outPosition`/`outLength` the sealed record being written out. Receiving: `in` is
// the write position in the ring, `inFill` the bytes of the current step received,
// `inCapacity` the bytes the step needs; `out` is the record being handed out, its payload
// from `outPosition` to `outLength`.
//
// A context is driven under the stream layer's stream lock; key switches take the
// key-exchange lock themselves. The context never travels, so it is laid out for this
// process (pointer fields full width, the plain key state a whole QelRecordKey).

#include <cstddef>
#include <cstdint>

#include "lib/base/InteropConstants.h"
#include "lib/qel/qel_record.h"
#include "lib/qtl/qtl3_crypt.h"
#include "platform/sys/types.h"

// Error numbers a context records (besides those of record protection and key handles).
inline constexpr WORD kQelStreamHangupWithData = 612;
inline constexpr WORD kQelStreamFirstKey = 622;  // a signal: sync with the send partner
inline constexpr WORD kQelStreamNotReady = 629;
inline constexpr WORD kQelStreamBadHandle = 642;
inline constexpr WORD kQelStreamTooLong = 660;
inline constexpr WORD kQelStreamNoKey = 665;
inline constexpr WORD kQelStreamHandleConflict = 666;
inline constexpr WORD kQelStreamNoState = 621;

inline constexpr DWORD kQelStreamRingBytes = 131072;
inline constexpr DWORD kQelStreamBufferBytes = 32959;
inline constexpr DWORD kQelStreamPurposeBytes = 64;
// The fixed value at bytes 12..31 of a plain control record (SHA-1 of "abc").
inline constexpr const BYTE (&kQelStreamStartValue)[kQelStartValueSize] = pgr::interop::kStartValue;

struct QelStreamCtx {
  QelStreamState io;       // shared with the stream layer; io.cipher points back here
  QelRecordKey* key;       // current record key state; &plainKey while plain, null once gone
  DWORD switchHandle;      // receiving: named by a control record, not yet applied;
                           // sending: the handle to switch to while still plain
  DWORD records;           // records produced (sending) or opened (receiving)
  BYTE receiving;
  BYTE subLevel;           // sending: lowest key sub-level the stream accepts
  BYTE pending;            // receiving: waiting for ring room; sending: hang-up requested
  BYTE reserved;
  BYTE* ring;              // receiving: kQelStreamRingBytes
  BYTE* buffers[2];        // sending: the two kQelStreamBufferBytes buffers
  QelRecordKey plainKey;
};

// Allocation: null when memory is short. A sending context keeps `initialHandle` (the
// handle its stream was opened for; 0: none) until its first switch is armed.
QelStreamCtx* QelQtl3RecvAlloc();
QelStreamCtx* QelQtl3SendAlloc(DWORD initialHandle);
// Detach the key, wipe and free; null is ignored.
void QelQtl3RecvFree(QelStreamCtx* ctx);
void QelQtl3SendFree(QelStreamCtx* ctx);

// Seals the fill buffer when it is full, when `flush` is set, or runs a due key switch;
// true when nothing failed (the error is in io.status otherwise).
bool QelQtl3Send(QelStreamCtx* ctx, bool flush);
// The data step of QelQtl3Send in three parts, so that the caller can let go of its lock
// for the costly middle one. QelQtl3SealDue: whether QelQtl3Send(ctx, flush) would now seal
// a data record and do nothing else. QelQtl3SealRecord: seals it, touching only the record
// key and the fill buffer; nothing else may use the context meanwhile. QelQtl3SealDone:
// what QelQtl3Send does after sealing (the units from QelQtl3SealRecord; 0 fails the
// context); true when the record is out for writing.
bool QelQtl3SealDue(const QelStreamCtx* ctx, bool flush);
DWORD QelQtl3SealRecord(QelStreamCtx* ctx);
bool QelQtl3SealDone(QelStreamCtx* ctx, DWORD units);
// Marks the hang-up and flushes: one control record naming 0 goes out and the send key is
// let go. 612 when bytes still wait in the fill buffer.
bool QelQtl3SendHangup(QelStreamCtx* ctx);
bool QelQtl3SendSubLevel(QelStreamCtx* ctx, BYTE subLevel);
// Arms the first switch: 3, or 7 when the receive partner was waiting for it; 0 or 4 on
// failure; 6 when the context already failed. `purpose` (64 bytes) may be null.
DWORD QelQtl3SendInit2(QelStreamCtx* ctx, DWORD handle, const BYTE* purpose);
// No error, no hang-up, no switch armed, a key, nothing left to write, not yet armed.
bool QelQtl3SendReady(const QelStreamCtx* ctx);

// Processes what the stream layer put into the ring; true while the context is usable.
// False with 622 in io.status on the first key: QEL1Qtl3SyncRcvSnd must run next.
bool QelQtl3Receive(QelStreamCtx* ctx);
// QelQtl3Receive's opening of a whole record in three parts, as the sealing above:
// QelQtl3OpenDue: whether the next QelQtl3Receive would open the record in front (and hand
// it out); QelQtl3OpenRecord: opens it, touching only the record key and the record in the
// ring; QelQtl3OpenDone: the rest of that QelQtl3Receive, with what QelQtl3OpenRecord gave.
bool QelQtl3OpenDue(const QelStreamCtx* ctx);
int QelQtl3OpenRecord(QelStreamCtx* ctx);
bool QelQtl3OpenDone(QelStreamCtx* ctx, int length);
// Hands the first key seen by a receiving context to the sending context of the same
// connection. Flags as Qtl3CryptCipher::syncRcvSnd (kQelFlagDone, kQelFlagTickle,
// kQelFlagTickleAll).
DWORD QEL1Qtl3SyncRcvSnd(QelStreamCtx* receive, QelStreamCtx* send);
// The handle of the key family keying a receiving stream; 0 when plain, failed or unknown.
DWORD QelQtl3KeyHandle(const QelStreamCtx* receive);
// The key handle a receiving context learned from its peer; below 256: none yet.
DWORD QelQtl3RecvHandle(const QelStreamCtx* receive);

// The contexts as the stream layer's cipher: Qtl3CryptSetCipher(&QelStreamCipher()).
const Qtl3CryptCipher& QelStreamCipher();
