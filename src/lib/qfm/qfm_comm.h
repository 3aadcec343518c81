#pragma once
// Comm objects: one end of a file-transfer connection over the transport. A caller finds
// the peer (name find), opens the service with the open procedure call, calls it and, when
// both ends want it, gets a key for the connection; a listener waits for the call that
// follows an open. Both then allocate their byte streams, batch outgoing records into the
// send buffer, and read incoming records in two steps (the 4-byte header, then exactly the
// payload it announces).
//
// Every transport command of a comm object completes through one routine, which passes the
// completed block on to the owner call-back (it runs on the transport's threads: an owner
// only sets flags and wakes its exec object there). A connection the comm object itself has
// to end (a record it cannot send, a send that failed, a header that announces more than a
// record holds, encryption refused) is reported the same way: the owner call-back gets the
// notice block with the ending code (81 communication error, 97 encryption refused) in its
// return code and the failing command in its command byte.
//
// A comm object with a peer address (a caller) codes its records with the request layouts
// and reads with the answer layouts; a serving one the other way round.
//
// Also here: the time-out table and the session list the serving side shares.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lib/qfm/qfm_record.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

struct QfmCommObj;
struct QfmExecObj;
struct QfmTransferSession;

// The owner call-back: the comm object and the block that completed (one of its own).
using QfmCommOwnerProc = void (*)(QfmCommObj* comm, QtlDcb* block);

// ---- the service and its open parameters -----------------------------------------------

// The service's transport name: the byte 0x10, then "qfm" five times, zero-padded to the
// transport's 32-byte name. The serving side adds it and listens on it; callers call it.
void QfmServiceName(BYTE name[kQtlDcbNameSize]);
// The service class of the open procedure and its operations.
inline constexpr BYTE kQfmServiceClass = 0x33;
inline constexpr BYTE kQfmOpProbe = 10;
inline constexpr BYTE kQfmOpOpen = 11;
// The reserved peer name of this process's own service.
inline constexpr char kQfmLocalPeer[] = "QFM-LOCAL";

// The parameters the open call carries both ways (30 bytes on the wire as they stand).
struct QfmOpenParams {
  BYTE major = 0;
  BYTE minor = 0;
  BYTE flags = 0;  // bit 0: the caller's encryption wish, the server's grant
  BYTE reserved[27] = {};
};
static_assert(sizeof(QfmOpenParams) == 30);
inline constexpr BYTE kQfmOpenEncrypt = 0x01;
// A peer whose first two bytes read 0x0100 as a 16-bit value is an older peer.
inline constexpr WORD kQfmOpenOldPeer = 0x0100;

// Packets of the open procedure call (offsets from the start of the transport packet).
inline constexpr std::size_t kQfmRpcParamsAt = 31;
inline constexpr std::size_t kQfmOpenRequestBytes = 61;   // the request the caller sends
inline constexpr std::size_t kQfmOpenPacketBytes = 2510;  // the call's whole buffer
inline constexpr std::size_t kQfmFindNamePacketBytes = 768;

// ---- the comm object --------------------------------------------------------------------

inline constexpr std::size_t kQfmCommBufferBytes = 5120;
inline constexpr std::size_t kQfmCryptAreaBytes = 128;
// Key handles: none, set-up failed, and handles from the key exchange from 256 on.
inline constexpr DWORD kQfmKeyNone = 0;
inline constexpr DWORD kQfmKeyFailed = 1;
inline constexpr DWORD kQfmKeyFirst = 256;
// The mode byte of a caller of this process's own service.
inline constexpr BYTE kQfmModeLocal = 2;
// Ending codes a comm object reports to its owner.
inline constexpr BYTE kQfmCommError = 81;
inline constexpr BYTE kQfmCryptRefused = 97;

// QfmCommCreate flags: the connection belongs to a session whose own stream is encrypted,
// so it must be encrypted too: a peer that does not grant encryption ends it with 97.
inline constexpr DWORD kQfmCommRequireCrypt = 0x01;

// A transport block and, in front of it, the comm object it belongs to: the completion
// routine gets the block alone and finds its comm object through it.
struct QfmCommBlock {
  QfmCommObj* comm = nullptr;
  QtlDcb dcb{};
};

struct QfmCommObj {
  QfmCommBlock send;       // the open calls, CALL or LISTEN, then the send stream's block
  QfmCommBlock receive;    // the receive stream's block
  QfmCommBlock hangup[2];  // hang-up per direction; [1] also carries the key handshake
  QfmCommBlock config;     // STREAM CONFIG
  QfmCommBlock cryptAlloc[2];  // the encrypted streams' allocation (receive, send)
  QfmCommBlock notice;     // endings the comm object reports itself (never submitted)

  // The eight buffers of kQfmCommBufferBytes each.
  BYTE* receiveBuffer = nullptr;
  BYTE* sendBuffer = nullptr;
  BYTE* cryptBuffer[2] = {};
  BYTE* encodeBuffer = nullptr;        // the send buffer in wire form
  QfmWireRecord* decoded = nullptr;    // the last received record in its in-memory form
  QfmWireRecord* workRecord = nullptr; // the record an owner is building
  BYTE* batchBuffer = nullptr;

  // Semaphore slots: the batch lock and the send lock (held from filling the send buffer
  // until the transport reports the send done).
  std::uint32_t batchLock = 0;
  std::uint32_t sendLock = 0;

  // The batch.
  WORD batchBytes = 0;
  bool batchFlush = false;  // record 4 was added: the batch goes with SEND

  // Counters.
  std::atomic<DWORD> recordsSent{0};
  std::atomic<DWORD> recordsReceived{0};
  std::atomic<DWORD> batchesSent{0};

  // Compression.
  BYTE compression = 0;           // in force
  BYTE compressionConfigured = 0; // configured last on the send stream
  BYTE compressionWanted = 0;
  DWORD streamOptions = 0;

  // Crypto.
  std::atomic<DWORD> keyHandle{kQfmKeyNone};
  DWORD channel = 0;
  bool cryptoRequester = false;
  bool keyConfirmed = false;
  bool requireCrypt = false;   // kQfmCommRequireCrypt
  bool cryptStreams = false;   // the streams run over encrypted ones
  BYTE cryptArea[kQfmCryptAreaBytes] = {};

  // State.
  std::atomic<bool> closing{false};
  std::atomic<bool> destroyRequested{false};
  bool secondPhase = false;      // a receive waits for the payload of a header
  std::atomic<bool> hungUp{false};
  std::atomic<bool> idleMark{false};
  std::atomic<BYTE> hangupCount{0};
  bool callMade = false;         // CALL or LISTEN has been submitted
  bool listening = false;        // created without a peer name
  std::atomic<BYTE> endCode{0};  // the first ending reported through the notice block

  // The peer.
  BYTE peerNode[8] = {};  // net, port, six node bytes, as the transport addresses it
  BYTE peerType = 0;
  BYTE mode = 0;          // kQfmModeLocal for this process's own service
  QfmOpenParams peerParams;
  QfmOpenParams ownParams;

  // Pending procedure calls.
  BYTE* findNameRequest = nullptr;
  BYTE* openRequest = nullptr;

  QfmCommOwnerProc owner = nullptr;
  void* ownerArg = nullptr;
  QfmCommObj** ownerField = nullptr;

  // Lifetime: the owner's reference and one per block at the transport; the last one
  // frees the comm object, so a completion never finds it gone.
  std::atomic<int> refs{0};
  std::atomic<int> ownerCalls{0};     // owner call-backs running
  std::atomic<bool> ownerGone{false}; // closed or destroyed: no more call-backs
  // The serving side asked for the peer's key (its caller's first bytes arrived); before
  // that its encrypting send stream has no key, and nothing it sent could go out.
  std::atomic<bool> handshakeDone{false};
  WORD receivedBytes = 0;             // header and payload of the last whole record
  WORD expectedPayload = 0;
  bool sendFailed = false;
  QtlPort* sessionPort = nullptr;     // the call's session, once the streams are asked for
  QtlPort* callPort = nullptr;        // the call's session, once the CALL or LISTEN completed
  DWORD callSession = 0;              // its serial: the record may hold another session later
};

// The comm object a block of it belongs to (null for a block of no comm object).
QfmCommObj* QfmCommOfBlock(QtlDcb* block);
// The codes of a block, read as the transport writes them.
BYTE QfmCommBlockRc(const QtlDcb* block);

// Creates a comm object and starts it: in listen mode without a peer name, else in call
// mode towards the name ("0qtl" address texts, kQfmLocalPeer, or a name to find). On
// success *owner points to it and true is returned; on failure *owner stays null.
// `cryptoHandle` is the key handle to start with (0 none); `flags` kQfmCommRequireCrypt.
bool QfmCommCreate(QfmCommObj** owner, QfmCommOwnerProc ownerCallBack, const char* peerName,
                   BYTE compression, DWORD cryptoHandle, void* callBackArg, DWORD flags = 0);
// The CALL after the open call answered, and the key request when both ends encrypt. A
// required encryption the peer did not grant ends the connection with 97 instead.
void QfmCommCall(QfmCommObj* comm);
// After the call or listen completed: 0, 97 refused, or the transport's code.
BYTE QfmCommSetupStreams(QfmCommObj* comm, bool serving);
// The receive stream's option word 0x500000 for the next QfmCommSetupStreams (the serving
// set-up and the job ask for it).
void QfmCommSetStreamOptions(QfmCommObj* comm);
// Takes the send lock, writes record 1 with the role and compression, and sends it.
void QfmCommSendStart(QfmCommObj* comm, BYTE role, BYTE compression);
// Appends one record (in-memory form) to the batch: 0, or kQfmCommError when the record
// cannot be sent (the connection then ends with 81).
BYTE CommObjAddSndBuffer(QfmCommObj* comm, WORD command, const void* data, WORD length);
// Sends the batch (SEND when record 4 is in it, else STREAM SEND).
void CommObjSendBuffer(QfmCommObj* comm);
// Sends what stands in the send buffer (SEND when flush, else STREAM SEND); the caller
// holds the send lock.
void CommObjSend(QfmCommObj* comm, bool flush);
// Sends `length` bytes of the send buffer with SEND; the caller holds the send lock.
void QfmCommSendRaw(QfmCommObj* comm, WORD length);
// Record 4 alone when the batch is empty and no send failed; else only refreshes the
// connection's time-out entry.
void QfmCommFlushIdle(QfmCommObj* comm);
// Posts the RECEIVE of the next record's 4-byte header.
void QfmCommReceive(QfmCommObj* comm);
void QfmCommSetCompression(QfmCommObj* comm, BYTE level);
void QfmCommSetCompressionLevel(QfmCommObj* comm, BYTE level);
// Hangs up both directions (the completions destroy the comm object), or cancels a pending
// send and destroys it at once when no call or listen was made.
void QfmCommClose(QfmCommObj* comm);
void QfmCommDestroy(QfmCommObj* comm);
// Comm objects that exist (created and not yet freed).
int QfmCommCount();

// A watcher of every record on the line, one per process: `sent` records as the encoder
// put them on the line, received ones as they arrived, before they are decoded, so that a
// test peer can journal exactly what travelled. Called once per record on the transport's
// and the senders' threads; it must not block or call back into the comm object. Null
// removes it; a watcher being called may still run once after it was removed.
using QfmRecordTap = void (*)(const QfmCommObj* comm, bool sent, const BYTE* record, std::size_t bytes);
void QfmSetRecordTap(QfmRecordTap tap);

// A fault filter on the line, one per process (the test Host plays its line faults with
// it): it sees each batch a comm object is about to send, in wire form, and may change its
// bytes and its length (up to `capacity`; 0 sends nothing) or hold the sending thread a
// while; and each record as it arrived, before it is read, whose bytes it may change but
// not its length. kHangUp ends the connection at once, as a failed command would (81).
// Null removes it; runs on the senders' and the transport's threads.
enum class QfmLineAct : std::uint8_t { kPass, kHangUp };
using QfmLineFilter = QfmLineAct (*)(const QfmCommObj* comm, bool sent, BYTE* bytes, std::size_t* length,
                                     std::size_t capacity);
void QfmSetLineFilter(QfmLineFilter filter);

// Header and payload bytes of the record a completed receive put into the receive buffer
// (0 while none has arrived whole).
WORD QfmCommReceivedBytes(const QfmCommObj* comm);
// The record a completed receive holds (header and payload in the receive buffer), read
// with the comm object's table into comm->decoded; null when it cannot be read.
const QfmWireRecord* QfmCommDecodeReceived(QfmCommObj* comm);

// ---- the time-out table -----------------------------------------------------------------

inline constexpr int kQfmTimeoutEntries = 50;
inline constexpr DWORD kQfmTimeoutTicks = 540;
void CommObjTimeoutAdd(QfmCommObj* comm, QfmExecObj* exec);
void CommObjTimeoutRemove(QfmCommObj* comm);
void CommObjTimeoutRefresh(QfmCommObj* comm);
// The engine tick the deadlines are counted in (nothing advances it yet), and a comm
// object's deadline (0 when it has no entry).
DWORD QfmEngineTick();
DWORD CommObjTimeoutDeadline(const QfmCommObj* comm);
// Empties the table (the engine's start).
void QfmTimeoutTableClear();

// ---- the session list (serving sessions and job sessions, lib/qfm/qfm_session.h) ---------

// Inserts with a new random session id (at least 256, not with its upper 24 bits all ones,
// unique in the list).
void QfmSessionListInsert(QfmTransferSession* session);
void QfmSessionListRemove(QfmTransferSession* session);
// Takes the drive mask of another listed session with the same two tokens whose mask is
// known; true when one was found.
bool QfmSessionShareDriveMask(QfmTransferSession* session);
// The listed session with this id (null when none); sessions listed.
QfmTransferSession* QfmSessionListFind(DWORD sessionId);
int QfmSessionListCount();
// The list's lock, recursive, for callers that walk the list themselves.
void QfmSessionListLock();
void QfmSessionListUnlock();
QfmTransferSession* QfmSessionListFirst();  // under the lock
