#include "lib/qfm/qfm_comm.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/qel_client.h"
#include "lib/qel/qel_derive.h"
#include "lib/qfm/qfm_comm_internal.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl3_compress.h"
#include "lib/qtl/qtl3_crypt.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"

namespace {

std::atomic<int> g_commCount{0};
std::atomic<QfmRecordTap> g_recordTap{nullptr};
std::atomic<QfmLineFilter> g_lineFilter{nullptr};

// Hands each record of an encoded batch to the watcher.
void TapBatch(const QfmCommObj* comm, const BYTE* wire, std::size_t bytes) {
  const QfmRecordTap tap = g_recordTap.load(std::memory_order_acquire);
  if (tap == nullptr) return;
  std::size_t at = 0;
  while (at + kQfmRecordHeaderSize <= bytes) {
    const std::size_t size = kQfmRecordHeaderSize + KxLoadLe16(wire + at + 2);
    if (size > bytes - at) break;
    tap(comm, true, wire + at, size);
    at += size;
  }
}


// Key-exchange arguments of a connection's key.
constexpr WORD kKeyPurpose = 36;
constexpr BYTE kKeyDirection = 2;
constexpr BYTE kKeyLimit = 255;
constexpr BYTE kKeyLevel = 8;

// Procedure calls: one answer, retried every 36 ticks.
constexpr WORD kRpcRetryTicks = 36;
constexpr BYTE kRpcAttempts = 3;

// The find-name request.
constexpr std::size_t kFindNameRequestBytes = 128;
// A search for the whole name, exactly: stations answer a look-up of a name that is not
// public only when it asks for that name and no other (a shorter search is a browse).
constexpr WORD kFindNameSearch = kQtlWholeNameSearch;
constexpr WORD kFindNameType = kQtlFnTypeAltForms | kQtlFnTypeLowNames | kQtlFnTypeEnable | 0x03;
// The net a name is looked for on: the nets of this station's own lines.
constexpr BYTE kFindNameNet = 1;

// STREAM CONFIG of the compression level.
constexpr BYTE kConfigCompression = 27;
// The receive stream's option word when the caller asks for it.
constexpr DWORD kStreamOptions = 0x500000;

// The compressing stream's levels run from 1 (raw blocks) to 5; a level outside them asks
// for the nearest.
BYTE StreamLevel(BYTE level) { return level < 1 ? 1 : level > kQtl3CmprMaxLevel ? kQtl3CmprMaxLevel : level; }

// Where the transport leaves a completed block's fields.
BYTE LoadRc(const QtlDcb* block) {
  return std::atomic_ref<BYTE>(const_cast<BYTE&>(block->retCode)).load(std::memory_order_acquire);
}

thread_local int t_inOwnerCall = 0;

WORD PayloadOf(const BYTE* packet) { return KxLoadLe16(packet + 3); }

// The transport header of a procedure call's request: its payload length and where it
// goes (net, port 4, node; a zero node asks every station of the net).
void WriteRequestHeader(BYTE* packet, WORD payload, BYTE net, const BYTE* node) {
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = payload;
  h.destNet = net;
  h.destPort = kQtlBroadcastPort;
  if (node) std::memcpy(h.destNode, node, 6);
  QtlWritePacketHeader(h, packet, kQtlLongHeaderSize);
}

void FreeBuffers(QfmCommObj* comm) {
  delete[] comm->receiveBuffer;
  delete[] comm->sendBuffer;
  delete[] comm->cryptBuffer[0];
  delete[] comm->cryptBuffer[1];
  delete[] comm->encodeBuffer;
  delete comm->decoded;
  delete comm->workRecord;
  delete[] comm->batchBuffer;
  delete[] comm->findNameRequest;
  delete[] comm->openRequest;
  comm->receiveBuffer = comm->sendBuffer = comm->encodeBuffer = comm->batchBuffer = nullptr;
  comm->cryptBuffer[0] = comm->cryptBuffer[1] = nullptr;
  comm->decoded = comm->workRecord = nullptr;
  comm->findNameRequest = comm->openRequest = nullptr;
}

bool AllocBuffers(QfmCommObj* comm) {
  auto buffer = [] { return new (std::nothrow) BYTE[kQfmCommBufferBytes](); };
  comm->receiveBuffer = buffer();
  comm->sendBuffer = buffer();
  comm->cryptBuffer[0] = buffer();
  comm->cryptBuffer[1] = buffer();
  comm->encodeBuffer = buffer();
  comm->batchBuffer = buffer();
  comm->decoded = new (std::nothrow) QfmWireRecord();
  comm->workRecord = new (std::nothrow) QfmWireRecord();
  return comm->receiveBuffer && comm->sendBuffer && comm->cryptBuffer[0] && comm->cryptBuffer[1] &&
         comm->encodeBuffer && comm->batchBuffer && comm->decoded && comm->workRecord;
}

QfmCommBlock* Blocks(QfmCommObj* comm, int* count) {
  static_assert(offsetof(QfmCommObj, send) == 0);
  *count = 8;
  return &comm->send;
}

// The last reference gone: the key ends and everything is freed.
void FreeComm(QfmCommObj* comm) {
  if (comm->cryptoRequester && comm->keyConfirmed && comm->keyHandle.load() >= kQfmKeyFirst) {
    QtlDcb end{};
    end.command = kQtlCmdCryptConnect;
    end.port = comm->receive.dcb.port;
    QtlSetCryptRequest(&end, 130, comm->keyHandle.load());
    QTL2c(&end);
    QtlWaitCommandDone(&end);
  }
  FreeBuffers(comm);
  SemFreeAndClear(&comm->batchLock);
  SemFreeAndClear(&comm->sendLock);
  delete comm;
  g_commCount.fetch_sub(1);
}

void Unref(QfmCommObj* comm) {
  if (comm->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeComm(comm);
}

// Hands a block to the packet layer or the stream layer with the post routine given (none:
// the caller waits for it).
void Hand(QtlDcb* block, bool stream, QtlPostRoutine post) {
  block->postRoutine = post;
  std::atomic_ref<BYTE>(block->retCode).store(kQtlRcPending, std::memory_order_release);
  if (stream)
    QTL3c(block);
  else
    QTL2c(block);
}

// Submits a block of the comm object; its completion gives the reference back.
void Submit(QfmCommObj* comm, QtlDcb* block, bool stream) {
  comm->refs.fetch_add(1, std::memory_order_relaxed);
  Hand(block, stream, QfmCommPost);
}

void Submit2(QfmCommObj* comm, QtlDcb* block) { Submit(comm, block, false); }
void Submit3(QfmCommObj* comm, QtlDcb* block) { Submit(comm, block, true); }

// A command waited for on one of the comm object's blocks, without the post routine.
BYTE SubmitAndWait(QtlDcb* block, bool stream) {
  Hand(block, stream, nullptr);
  return QtlWaitCommandDone(block);
}

void ClearBlock(QfmCommBlock* b) {
  b->dcb = QtlDcb{};
}

void TraceBlock(const char* text, const QtlDcb* block) {
  const BYTE rc = LoadRc(block);
  if (rc == 0)
    QtlLogText(text);
  else
    QtlLogPrintf(" [QFM:pNO Rc=%02X ", static_cast<unsigned>(rc));
}

// Calls the owner with one block, unless the owner has let the comm object go.
void TellOwner(QfmCommObj* comm, QtlDcb* block) {
  comm->ownerCalls.fetch_add(1, std::memory_order_acq_rel);
  if (!comm->ownerGone.load(std::memory_order_acquire)) {
    TraceBlock(" [QFM:pNO ", block);
    if (comm->owner) {
      ++t_inOwnerCall;
      comm->owner(comm, block);
      --t_inOwnerCall;
    } else {
      QtlLogText(" [QFM: NO pComm->pCommProc ");
    }
    QtlLogText(" QFM:pNO] ");
  }
  comm->ownerCalls.fetch_sub(1, std::memory_order_acq_rel);
}

// ---- the open calls ----

void SendOpen(QfmCommObj* comm) {
  delete[] comm->openRequest;
  comm->openRequest = new (std::nothrow) BYTE[kQfmOpenPacketBytes]();
  QfmCommBlock& b = comm->send;
  ClearBlock(&b);
  if (!comm->openRequest) {
    QtlLogText("\r\nQFM: Out of memory for open\r\n");
    b.dcb.command = kQtlCmdCallRemoteProc;
    std::atomic_ref<BYTE>(b.dcb.retCode).store(kQfmCommError, std::memory_order_release);
    TellOwner(comm, &b.dcb);
    return;
  }
  comm->ownParams = QfmOpenParams{};
  comm->ownParams.major = 1;
  comm->ownParams.minor = 1;
  if (comm->mode != kQfmModeLocal && comm->keyHandle.load() != kQfmKeyNone)
    comm->ownParams.flags |= kQfmOpenEncrypt;
  BYTE* packet = comm->openRequest;
  const bool local = comm->mode == kQfmModeLocal;
  WriteRequestHeader(packet, static_cast<WORD>(kQfmOpenRequestBytes - kQtlLongHeaderSize),
                     local ? kQfmModeLocal : comm->peerNode[0], local ? nullptr : comm->peerNode + 2);
  packet[kQtlRpcServiceHighAt] = kQfmServiceClass;
  packet[kQtlRpcServiceLowAt] = kQfmOpOpen;
  std::memcpy(packet + kQfmRpcParamsAt, &comm->ownParams, sizeof comm->ownParams);
  QtlRpcPrepareCall(&b.dcb, packet, static_cast<WORD>(kQfmOpenPacketBytes), 1, kRpcRetryTicks,
                    kRpcAttempts);
  Submit2(comm, &b.dcb);
}

// The open call's answer: the peer's parameters, and whether it may go on.
BYTE TakeOpenAnswer(QfmCommObj* comm, QtlDcb* block) {
  const WORD answers = QtlRpcWord(block, kQtlRpcReceivedAt);
  if (answers == 0) return kQtlRcNameNotFound;
  const BYTE* answer = comm->openRequest + kQfmOpenRequestBytes;
  const WORD payload = PayloadOf(answer);
  std::size_t length = payload >= 5 ? payload - 5u : 0u;
  if (length > sizeof(QfmOpenParams)) length = sizeof(QfmOpenParams);
  comm->peerParams = QfmOpenParams{};
  if (kQfmOpenRequestBytes + kQfmRpcParamsAt + length <= block->length)
    std::memcpy(&comm->peerParams, answer + kQfmRpcParamsAt, length);
  if ((comm->peerParams.major | comm->peerParams.minor << 8) == kQfmOpenOldPeer) {
    const BYTE major = comm->peerParams.major, minor = comm->peerParams.minor;
    comm->peerParams = QfmOpenParams{};
    comm->peerParams.major = major;
    comm->peerParams.minor = minor;
  }
  delete[] comm->openRequest;
  comm->openRequest = nullptr;
  // The answer is not authenticated: a connection that must be encrypted does not follow
  // a peer that says it will not encrypt.
  if (comm->requireCrypt && !QfmCommBothEncrypt(comm)) {
    QtlLogText("\r\nQFM: encryption required and not granted by the peer ");
    comm->endCode.store(kQfmCryptRefused);
    return kQfmCryptRefused;
  }
  return kQtlRcOk;
}

// The find-name call's answer: true when it was absorbed (the open call went out).
bool TakeFindNameAnswer(QfmCommObj* comm, QtlDcb* block) {
  const WORD answers = QtlRpcWord(block, kQtlRpcReceivedAt);
  BYTE rc = LoadRc(block);
  if (rc == kQtlRcOk && answers == 1) {
    const BYTE* answer = comm->findNameRequest + kFindNameRequestBytes;
    std::memcpy(comm->peerNode, answer + 18, 8);
    comm->peerType = comm->peerNode[0];
    delete[] comm->findNameRequest;
    comm->findNameRequest = nullptr;
    SendOpen(comm);
    return true;
  }
  if (rc == kQtlRcOk) rc = answers == 0 ? kQtlRcNameNotFound : kQtlRcNameExists;
  std::atomic_ref<BYTE>(block->retCode).store(rc, std::memory_order_release);
  return false;
}

// Reuses a stream block (its stream stays) for another command on `data`.
void Reuse(QtlDcb* block, BYTE command, void* data, WORD length) {
  std::memset(block->work, 0, sizeof block->work);
  block->command = command;
  block->data = data;
  block->length = length;
}

// ---- receiving ----

void PostHeaderReceive(QfmCommObj* comm) {
  QtlDcb& r = comm->receive.dcb;
  Reuse(&r, kQtlCmdReceive, comm->receiveBuffer, kQfmRecordHeaderSize);
  comm->secondPhase = false;
  comm->receivedBytes = 0;
  Submit3(comm, &r);
}

// A completed receive: true when the step was absorbed (the owner is told later).
bool OnReceive(QfmCommObj* comm, QtlDcb* block) {
  if (LoadRc(block) != kQtlRcOk) return false;
  if (!comm->cryptoRequester && comm->cryptStreams && comm->keyHandle.load() < kQfmKeyFirst &&
      !comm->handshakeDone) {
    // The first block on an encrypted stream: learn the peer's key and channel first.
    comm->handshakeDone = true;
    QfmCommBlock& h = comm->hangup[1];
    ClearBlock(&h);
    h.dcb.command = kQtlCmdCryptStatus;
    // What the call's key binding knows: the key the caller's streams run under.
    h.dcb.port = comm->callPort;
    h.dcb.data = comm->cryptArea;
    h.dcb.length = kQfmCryptAreaBytes;
    QtlSetCryptRequest(&h.dcb, kQtl3StatusBindingOnly, 0);
    Submit2(comm, &h.dcb);
    return true;
  }
  QfmReceiveState state{comm->secondPhase, comm->expectedPayload, 0};
  WORD next = 0;
  const BYTE* header = comm->receiveBuffer;
  const WORD arrived = block->length;
  const bool headerPhase = !comm->secondPhase;
  const QfmReceiveStep step = QfmReceiveNext(&state, header, arrived, &next);
  comm->secondPhase = state.secondPhase;
  comm->expectedPayload = state.expected;
  if (headerPhase && arrived >= kQfmRecordHeaderSize && KxLoadLe16(header) != 4) comm->recordsReceived.fetch_add(1);
  switch (step) {
    case QfmReceiveStep::kReadPayload:
      Reuse(block, kQtlCmdReceive, comm->receiveBuffer + kQfmRecordHeaderSize, next);
      Submit3(comm, block);
      return true;
    case QfmReceiveStep::kRecord: {
      block->data = comm->receiveBuffer;
      block->length = state.recordBytes;
      if (const QfmLineFilter filter = g_lineFilter.load(std::memory_order_acquire)) {
        std::size_t length = state.recordBytes;
        if (filter(comm, false, comm->receiveBuffer, &length, state.recordBytes) == QfmLineAct::kHangUp) break;
      }
      comm->receivedBytes = state.recordBytes;
      if (const QfmRecordTap tap = g_recordTap.load(std::memory_order_acquire))
        tap(comm, false, comm->receiveBuffer, state.recordBytes);
      return false;
    }
    case QfmReceiveStep::kFail:
      break;
  }
  if (headerPhase && arrived == kQfmRecordHeaderSize && KxLoadLe16(header + 2) > kQfmRecordPayloadMax)
    QtlLogPrintf("MEMORY OVERWRITE : %i", static_cast<int>(KxLoadLe16(header + 2)));
  block->data = comm->receiveBuffer;
  block->length = 0;
  comm->receivedBytes = 0;
  comm->endCode.store(kQfmCommError);
  std::atomic_ref<BYTE>(block->retCode).store(kQfmCommError, std::memory_order_release);
  return false;
}

bool IsSendCommand(BYTE command) { return command == kQtlCmdSend || command == kQtlCmdStreamSend; }

}  // namespace

// ---- internal ----

QfmReceiveStep QfmReceiveNext(QfmReceiveState* state, const BYTE* buffer, WORD arrived, WORD* nextLength) {
  *nextLength = 0;
  if (!state->secondPhase) {
    if (arrived != kQfmRecordHeaderSize) return QfmReceiveStep::kFail;
    const WORD length = KxLoadLe16(buffer + 2);
    // More than a record holds would run the payload past the buffer.
    if (length > kQfmRecordPayloadMax) return QfmReceiveStep::kFail;
    if (length == 0) {
      state->recordBytes = kQfmRecordHeaderSize;
      return QfmReceiveStep::kRecord;
    }
    state->secondPhase = true;
    state->expected = length;
    *nextLength = length;
    return QfmReceiveStep::kReadPayload;
  }
  state->secondPhase = false;
  // A receive answers only as far as the bytes arrived: a short payload is no record.
  if (arrived != state->expected) return QfmReceiveStep::kFail;
  state->recordBytes = static_cast<WORD>(kQfmRecordHeaderSize + arrived);
  return QfmReceiveStep::kRecord;
}

bool QfmCommBothEncrypt(const QfmCommObj* comm) {
  return (comm->ownParams.flags & kQfmOpenEncrypt) && (comm->peerParams.flags & kQfmOpenEncrypt);
}

void QfmCommReportEnd(QfmCommObj* comm, BYTE command, BYTE code) {
  BYTE expected = 0;
  comm->endCode.compare_exchange_strong(expected, code);
  QfmCommBlock& n = comm->notice;
  n.dcb.command = command;
  std::atomic_ref<BYTE>(n.dcb.retCode).store(code, std::memory_order_release);
  TellOwner(comm, &n.dcb);
}

void QfmCommPost(QtlDcb* block) {
  QfmCommObj* comm = QfmCommOfBlock(block);
  if (!comm) return;
  const BYTE command = block->command;
  bool absorbed = false;
  if (command == kQtlCmdCallRemoteProc && block == &comm->send.dcb) {
    if (comm->findNameRequest && block->data == comm->findNameRequest) {
      absorbed = TakeFindNameAnswer(comm, block);
    } else if (comm->openRequest && block->data == comm->openRequest) {
      BYTE rc = LoadRc(block);
      if (rc == kQtlRcOk) rc = TakeOpenAnswer(comm, block);
      std::atomic_ref<BYTE>(block->retCode).store(rc, std::memory_order_release);
    }
  } else if (command == kQtlCmdHangup && (block == &comm->hangup[0].dcb || block == &comm->hangup[1].dcb)) {
    // Hang-ups are the close's own: their completions only give their references back.
    comm->hangupCount.fetch_add(1);
    absorbed = true;
  } else if (command == kQtlCmdCancel && block == &comm->hangup[0].dcb) {
    absorbed = true;
  } else if (command == kQtlCmdCryptStatus && block == &comm->hangup[1].dcb && !comm->cryptoRequester) {
    if (LoadRc(block) == kQtlRcOk) {
      const DWORD handle = KxLoadLe32(comm->cryptArea + kQelStatusSessHandle);
      if (handle >= kQfmKeyFirst) {
        comm->keyHandle.store(handle);
        comm->channel = handle;
      }
    }
    // The handshake started from a received block: go on with it.
    block = &comm->receive.dcb;
    absorbed = OnReceive(comm, block);
    if (!absorbed) {
      TellOwner(comm, block);
      absorbed = true;
    }
  } else if (command == kQtlCmdReceive && block == &comm->receive.dcb) {
    absorbed = OnReceive(comm, block);
  } else if ((command == kQtlCmdCall || command == kQtlCmdListenSpecific) && block == &comm->send.dcb &&
             LoadRc(block) == kQtlRcOk) {
    comm->callPort = block->port;
    comm->callSession = block->session;
  }
  if (!absorbed) {
    // The owner reads the block's code: the next send may reuse the block only after it
    // was told. The block's own reference keeps the comm object meanwhile.
    TellOwner(comm, block);
    if (block == &comm->send.dcb && IsSendCommand(command)) SemUnlock(static_cast<std::uint16_t>(comm->sendLock));
  }
  Unref(comm);
}

// ---- interface ----

void QfmServiceName(BYTE name[kQtlDcbNameSize]) {
  std::memset(name, 0, kQtlDcbNameSize);
  name[0] = 0x10;
  for (int i = 0; i < 5; ++i) std::memcpy(name + 1 + 3 * i, "qfm", 3);
}

QfmCommObj* QfmCommOfBlock(QtlDcb* block) {
  if (!block) return nullptr;
  auto* holder = reinterpret_cast<QfmCommBlock*>(reinterpret_cast<BYTE*>(block) - offsetof(QfmCommBlock, dcb));
  return holder->comm;
}

BYTE QfmCommBlockRc(const QtlDcb* block) { return LoadRc(block); }

bool QfmCommCreate(QfmCommObj** owner, QfmCommOwnerProc ownerCallBack, const char* peerName,
                   BYTE compression, DWORD cryptoHandle, void* callBackArg, DWORD flags) {
  if (owner) *owner = nullptr;
  auto* comm = new (std::nothrow) QfmCommObj();
  if (!comm || !AllocBuffers(comm) || !(comm->batchLock = SemAlloc()) || !(comm->sendLock = SemAlloc())) {
    QtlLogText("\r\nQFM: Out of memory for comm buffers\r\n");
    if (comm) {
      FreeBuffers(comm);
      SemFreeAndClear(&comm->batchLock);
      SemFreeAndClear(&comm->sendLock);
      delete comm;
    }
    return false;
  }
  comm->compression = comm->compressionConfigured = comm->compressionWanted = compression;
  comm->keyHandle.store(cryptoHandle);
  comm->requireCrypt = (flags & kQfmCommRequireCrypt) != 0;
  comm->owner = ownerCallBack;
  comm->ownerArg = callBackArg;
  comm->ownerField = owner;
  int count = 0;
  QfmCommBlock* blocks = Blocks(comm, &count);
  for (int i = 0; i < count; ++i) blocks[i].comm = comm;
  comm->refs.store(1);
  g_commCount.fetch_add(1);

  QfmCommBlock& b = comm->send;
  if (!peerName) {
    comm->listening = true;
    b.dcb.command = kQtlCmdListenSpecific;
    QfmServiceName(b.dcb.name);
    comm->callMade = true;
    if (owner) *owner = comm;
    Submit2(comm, &b.dcb);
    return true;
  }
  comm->cryptoRequester = true;
  std::memset(comm->peerNode, 0, sizeof comm->peerNode);
  if (owner) *owner = comm;
  if (std::strlen(peerName) == 18 && std::strncmp(peerName, "0qtl", 4) == 0 &&
      QfmParseAddressText(peerName, comm->peerNode)) {
    comm->peerType = comm->peerNode[0];
    SendOpen(comm);
    return true;
  }
  if (std::strcmp(peerName, kQfmLocalPeer) == 0) {
    comm->mode = kQfmModeLocal;
    comm->peerNode[0] = kQfmModeLocal;
    SendOpen(comm);
    return true;
  }
  comm->findNameRequest = new (std::nothrow) BYTE[kQfmFindNamePacketBytes]();
  if (!comm->findNameRequest) {
    QtlLogText("\r\nQFM: Out of memory for findname\r\n");
    if (owner) *owner = nullptr;
    comm->ownerGone.store(true);
    Unref(comm);
    return false;
  }
  BYTE* packet = comm->findNameRequest;
  WriteRequestHeader(packet, static_cast<WORD>(kFindNameRequestBytes - kQtlLongHeaderSize), kFindNameNet, nullptr);
  packet[kQtlRpcServiceHighAt] = static_cast<BYTE>(kQtlServiceFindName >> 8);
  packet[kQtlRpcServiceLowAt] = static_cast<BYTE>(kQtlServiceFindName);
  KxStoreLe16(packet + kQtlFnSearchLengthAt, kFindNameSearch);
  KxStoreLe16(packet + kQtlFnTypeAt, kFindNameType);
  QtlName name;
  QtlParseAddr(name.b, peerName);
  std::memcpy(packet + kQtlFnNameAt, name.b, sizeof name.b);
  QtlRpcPrepareCall(&b.dcb, packet, static_cast<WORD>(kQfmFindNamePacketBytes), 1, kRpcRetryTicks,
                    kRpcAttempts);
  Submit2(comm, &b.dcb);
  return true;
}

bool QfmParseAddressText(const char* text, BYTE address[8]) {
  if (!text || std::strlen(text) != 18 || std::strncmp(text, "0qtl", 4) != 0) return false;
  BYTE bytes[7];
  for (int i = 0; i < 7; ++i) {
    unsigned value = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = text[4 + 2 * i + j];
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
      value = value << 4 | digit;
    }
    bytes[i] = static_cast<BYTE>(value);
  }
  address[0] = bytes[0];
  address[1] = kQtlBroadcastPort;
  std::memcpy(address + 2, bytes + 1, 6);
  return true;
}

void QfmCommCall(QfmCommObj* comm) {
  QfmCommBlock& b = comm->send;
  ClearBlock(&b);
  b.dcb.command = kQtlCmdCall;
  QfmServiceName(b.dcb.name);
  QfmServiceName(b.dcb.remoteName);
  if (comm->mode == kQfmModeLocal) {
    b.dcb.length = kQfmModeLocal;
  } else {
    QtlAddr addr;
    addr.net = comm->peerNode[0];
    addr.port = kQtlControlPort;
    std::memcpy(addr.node, comm->peerNode + 2, 6);
    b.dcb.length = comm->peerNode[0];
    QtlSetDirectCall(&b.dcb, addr);
  }
  comm->callMade = true;
  Submit2(comm, &b.dcb);

  const DWORD key = comm->keyHandle.load();
  if (key == kQfmKeyNone || comm->keyConfirmed || !QfmCommBothEncrypt(comm)) return;
  QtlLogText("\r\nQFM:Requesting crypto handle for new connection>");
  // The transport binds a call on a service's own name to keys of that name's purpose (its
  // tag for such calls, then the name): a key of any other purpose is refused by the
  // encrypting streams. Both ends derive it alike.
  BYTE purpose[kQelPurposeBytes] = {};
  BYTE service[kQtlDcbNameSize + 1] = {};
  QfmServiceName(service);
  QelPurposeSpecific(purpose, reinterpret_cast<const char*>(service));
  BYTE address[8];
  std::memcpy(address, comm->peerNode, 8);
  address[1] = kQtlBroadcastPort;
  DWORD handle = key >= kQfmKeyFirst ? key : 0;
  const WORD rc = QelKeyClientGetKey(address, kKeyPurpose, kKeyDirection, kQelClientOfferFlag, &handle,
                                     purpose, kKeyLimit, kKeyLevel, kKeyLevel, nullptr);
  if (rc != 0 || handle < kQfmKeyFirst) {
    comm->keyHandle.store(kQfmKeyFailed);
    QtlLogPrintf("\r\nQFM: Crypt handle alloc failed, err=%u ", static_cast<unsigned>(rc));
    return;
  }
  comm->keyHandle.store(handle);
  // The new key belongs to the family of the one the comm object started with: its status
  // names the channel.
  const DWORD previous = comm->channel;
  QtlDcb status{};
  status.command = kQtlCmdCryptStatus;
  status.data = comm->cryptArea;
  status.length = kQfmCryptAreaBytes;
  QtlSetCryptRequest(&status, 0, handle);
  QTL2c(&status);
  const BYTE code = QtlWaitCommandDone(&status);
  const DWORD answered = KxLoadLe32(comm->cryptArea + kQelStatusSessHandle);
  if (code != 0 || answered < kQfmKeyFirst) {
    QtlLogPrintf("\nQFM:Could not confirm that QEL hdl %08lX is sub of %08lX (err %02X ignored)\n",
                 static_cast<unsigned long>(handle), static_cast<unsigned long>(key), static_cast<unsigned>(code));
    comm->channel = previous ? previous : handle;
  } else {
    comm->channel = answered;
  }
  comm->keyConfirmed = true;
}

BYTE QfmCommSetupStreams(QfmCommObj* comm, bool serving) {
  QtlPort* session = comm->send.dcb.port;
  // What goes to the call's port names its session: a session that ended meanwhile is not
  // mistaken for the next one in its record.
  const DWORD serial = session == comm->callPort ? comm->callSession : 0;
  // The peer's address as the call's session knows it.
  if (session && Qtl3StreamOfRef(session) == nullptr) {
    QtlEngineLock();
    comm->peerNode[0] = session->remote.net;
    comm->peerNode[1] = session->remote.port;
    std::memcpy(comm->peerNode + 2, session->remote.node, 6);
    QtlEngineUnlock();
    comm->peerType = comm->peerNode[0];
  }
  const bool encrypt = QfmCommBothEncrypt(comm) || (comm->requireCrypt && !serving);
  if (encrypt) {
    if (comm->cryptoRequester && comm->keyHandle.load() == kQfmKeyFailed) {
      QtlLogText("\r\nCrypto setup already failed, refusing to set up streams");
      comm->endCode.store(kQfmCryptRefused);
      return kQfmCryptRefused;
    }
    if (comm->cryptoRequester && comm->keyHandle.load() < kQfmKeyFirst) {
      QtlLogText("\r\nCrypto handle is invalid, refusing to set up streams");
      comm->endCode.store(kQfmCryptRefused);
      return kQfmCryptRefused;
    }
    const DWORD key = serving ? 0 : comm->keyHandle.load();
    auto alloc = [&](int which, BYTE direction) -> BYTE {
      QfmCommBlock& a = comm->cryptAlloc[which];
      ClearBlock(&a);
      a.dcb.command = kQtlCmdStreamAlloc;
      a.dcb.port = session;
      a.dcb.session = serial;
      a.dcb.data = comm->cryptBuffer[which];
      a.dcb.length = static_cast<WORD>(kQfmCommBufferBytes);
      Qtl3SetAllocRequest(&a.dcb, kQtl3TypeCrypt, direction, kKeyLevel,
                          direction == kQtl3DirSend ? key : 0);
      return SubmitAndWait(&a.dcb, true);
    };
    BYTE first, second;
    if (serving) {
      first = alloc(1, kQtl3DirSend);
      second = first == 0 ? alloc(0, kQtl3DirReceive) : 0;
    } else {
      first = alloc(0, kQtl3DirReceive);
      second = first == 0 ? alloc(1, kQtl3DirSend) : 0;
    }
    if (first != 0) return first;
    if (second != 0) return second;
    if (comm->cryptoRequester) comm->keyConfirmed = false;
    comm->cryptStreams = true;
  }
  QtlPort* receiveLink = encrypt ? comm->cryptAlloc[0].dcb.port : session;
  QtlPort* sendLink = encrypt ? comm->cryptAlloc[1].dcb.port : session;

  QfmCommBlock& r = comm->receive;
  ClearBlock(&r);
  r.dcb.command = kQtlCmdStreamAlloc;
  r.dcb.port = receiveLink;
  r.dcb.session = encrypt ? 0 : serial;
  r.dcb.data = comm->receiveBuffer;
  r.dcb.length = static_cast<WORD>(kQfmCommBufferBytes);
  Qtl3SetAllocRequest(&r.dcb, kQtl3TypeCompress, kQtl3DirReceive, 0);
  QfmCommBlock& s = comm->send;
  ClearBlock(&s);
  s.dcb.command = kQtlCmdStreamAlloc;
  s.dcb.port = sendLink;
  s.dcb.session = encrypt ? 0 : serial;
  s.dcb.data = comm->sendBuffer;
  s.dcb.length = static_cast<WORD>(kQfmCommBufferBytes);
  Qtl3SetAllocRequest(&s.dcb, kQtl3TypeCompress, kQtl3DirSend, StreamLevel(comm->compression));
  comm->compressionConfigured = comm->compression;
  comm->sessionPort = session;
  Submit3(comm, &r.dcb);
  Submit3(comm, &s.dcb);
  return 0;
}

void QfmCommSetStreamOptions(QfmCommObj* comm) { comm->streamOptions = kStreamOptions; }

void QfmCommSendStart(QfmCommObj* comm, BYTE role, BYTE compression) {
  SemLock(static_cast<std::uint16_t>(comm->sendLock));
  auto* record = reinterpret_cast<QfmWireRecord*>(comm->sendBuffer);
  record->command = kQfmCmdSessionStart;
  record->length = static_cast<WORD>(sizeof(QfmRecSessionStart));
  QfmRecSessionStart start;
  start.version = 256;
  start.platform = 3;
  start.role = role;
  start.compression = compression;
  start.capabilities = 0x1401;
  std::memcpy(record->payload, &start, sizeof start);
  CommObjSend(comm, true);
}

BYTE CommObjAddSndBuffer(QfmCommObj* comm, WORD command, const void* data, WORD length) {
  if (length > kQfmRecordPayloadMax) {
    QtlLogPrintf(
        "\nQFM:CommObjAddSndBuffer command too large: command=0x%02X data=%u required=%u capacity=%u",
        static_cast<unsigned>(command), static_cast<unsigned>(length),
        static_cast<unsigned>(length + kQfmRecordHeaderSize), static_cast<unsigned>(kQfmCommBufferBytes));
    QfmCommReportEnd(comm, kQtlCmdStreamSend, kQfmCommError);
    return kQfmCommError;
  }
  const std::uint16_t lock = static_cast<std::uint16_t>(comm->batchLock);
  for (int retry = 0;; ++retry) {
    SemLock(lock);
    if (comm->batchBytes + length + kQfmRecordHeaderSize <= kQfmCommBufferBytes) break;
    if (retry == 1) {
      SemUnlock(lock);
      QtlLogText("\nQFM:CommObjAddSndBuffer could not make buffer space");
      QfmCommReportEnd(comm, kQtlCmdStreamSend, kQfmCommError);
      return kQfmCommError;
    }
    QtlLogPrintf(
        "\nQFM:CommObjAddSndBuffer flushing full buffer: command=0x%02X data=%u buffered=%u capacity=%u "
        "retry=%u",
        static_cast<unsigned>(command), static_cast<unsigned>(length),
        static_cast<unsigned>(comm->batchBytes), static_cast<unsigned>(kQfmCommBufferBytes),
        static_cast<unsigned>(retry));
    SemUnlock(lock);
    CommObjSendBuffer(comm);
  }
  BYTE* at = comm->batchBuffer + comm->batchBytes;
  KxStoreLe16(at, command);
  KxStoreLe16(at + 2, length);
  if (length) std::memcpy(at + kQfmRecordHeaderSize, data, length);
  comm->batchBytes = static_cast<WORD>(comm->batchBytes + kQfmRecordHeaderSize + length);
  if (command == 4) comm->batchFlush = true;
  SemUnlock(lock);
  return 0;
}

void CommObjSendBuffer(QfmCommObj* comm) {
  const std::uint16_t batch = static_cast<std::uint16_t>(comm->batchLock);
  const std::uint16_t send = static_cast<std::uint16_t>(comm->sendLock);
  SemLock(batch);
  if (comm->compressionWanted != comm->compressionConfigured) {
    QtlLogText("QFM:Changing compression due to file extension");
    QfmCommSetCompression(comm, comm->compressionWanted);
  }
  if (comm->batchBytes == 0) {
    SemUnlock(batch);
    return;
  }
  if (comm->batchBytes > kQfmCommBufferBytes) {
    QtlLogText(" qfmqfmqfm !!!! MEMORY OVERWRITE !!!! ");
    comm->batchBytes = static_cast<WORD>(kQfmCommBufferBytes);
  }
  SemLock(send);
  const BYTE last = LoadRc(&comm->send.dcb);
  if (comm->sendFailed || (IsSendCommand(comm->send.dcb.command) && last != 0 && last != kQtlRcPending)) {
    comm->sendFailed = true;
    SemUnlock(send);
    SemUnlock(batch);
    QtlLogPrintf("\nQFM:CommObjSendBuffer previous send failed: rc=0x%02X", static_cast<unsigned>(last));
    QfmCommReportEnd(comm, kQtlCmdStreamSend, kQfmCommError);
    return;
  }
  std::memcpy(comm->sendBuffer, comm->batchBuffer, comm->batchBytes);
  const WORD length = comm->batchBytes;
  const bool flush = comm->batchFlush;
  comm->batchBytes = 0;
  comm->batchFlush = false;
  comm->batchesSent.fetch_add(1);
  SemUnlock(batch);
  CommObjTimeoutRefresh(comm);
  QfmCommSubmitSend(comm, length, flush ? kQtlCmdSend : kQtlCmdStreamSend);
}

namespace {

// A send that cannot go: the send lock is given back and the connection ends with 81.
void RefuseSend(QfmCommObj* comm, BYTE command, const char* why) {
  SemUnlock(static_cast<std::uint16_t>(comm->sendLock));
  comm->sendFailed = true;
  QtlLogText2(" QFM: CommObjSend Err : ", why);
  QfmCommReportEnd(comm, command, kQfmCommError);
}

}  // namespace

// Encodes `length` bytes of the send buffer and submits them; the send lock is held.
void QfmCommSubmitSend(QfmCommObj* comm, WORD length, BYTE command) {
  if (comm->listening && comm->cryptStreams && !comm->handshakeDone.load()) {
    // The key comes with the caller's first record, and the caller speaks first: a send
    // before it would wait on the stream for good.
    RefuseSend(comm, command, "no key before the caller's first record ");
    return;
  }
  bool damaged = false;
  const std::size_t wire =
      QfmRecordEncodeBatch(comm->sendBuffer, length, QfmCommTable(comm, true), comm->encodeBuffer,
                           kQfmCommBufferBytes, comm, &damaged);
  if (damaged || wire == 0) {
    // A record the coder cannot put on the line is never sent in part.
    RefuseSend(comm, command, "damaged batch ");
    return;
  }
  std::size_t onLine = wire;
  if (const QfmLineFilter filter = g_lineFilter.load(std::memory_order_acquire)) {
    if (filter(comm, true, comm->encodeBuffer, &onLine, kQfmCommBufferBytes) == QfmLineAct::kHangUp) {
      RefuseSend(comm, command, "the line filter hung up ");
      return;
    }
  }
  TapBatch(comm, comm->encodeBuffer, onLine);
  QtlDcb& s = comm->send.dcb;
  Reuse(&s, command, comm->encodeBuffer, static_cast<WORD>(onLine));
  if (onLine == 0) {
    // Nothing left to go: the send is done as far as the owner can tell.
    std::atomic_ref<BYTE>(s.retCode).store(kQtlRcOk, std::memory_order_release);
    TellOwner(comm, &s);
    SemUnlock(static_cast<std::uint16_t>(comm->sendLock));
    return;
  }
  Submit3(comm, &s);
}

QfmRecordTable QfmCommTable(const QfmCommObj* comm, bool sending) {
  const bool caller = !comm->listening;
  return caller == sending ? QfmRecordTable::kRequest : QfmRecordTable::kAnswer;
}

void CommObjSend(QfmCommObj* comm, bool flush) {
  const WORD length = static_cast<WORD>(kQfmRecordHeaderSize + KxLoadLe16(comm->sendBuffer + 2));
  const WORD command = KxLoadLe16(comm->sendBuffer);
  if (!(command == 4 && length == kQfmRecordHeaderSize)) comm->batchesSent.fetch_add(1);
  if (length > kQfmCommBufferBytes) {
    QtlLogText(" qfmqfmqfm !!!! MEMORY OVERWRITE !!!! ");
    SemUnlock(static_cast<std::uint16_t>(comm->sendLock));
    QfmCommReportEnd(comm, flush ? kQtlCmdSend : kQtlCmdStreamSend, kQfmCommError);
    return;
  }
  if (command != 4) comm->recordsSent.fetch_add(1);
  CommObjTimeoutRefresh(comm);
  QfmCommSubmitSend(comm, length, flush ? kQtlCmdSend : kQtlCmdStreamSend);
}

void QfmCommSendRaw(QfmCommObj* comm, WORD length) {
  if (length > kQfmCommBufferBytes) length = static_cast<WORD>(kQfmCommBufferBytes);
  CommObjTimeoutRefresh(comm);
  QfmCommSubmitSend(comm, length, kQtlCmdSend);
}

void QfmCommFlushIdle(QfmCommObj* comm) {
  const std::uint16_t batch = static_cast<std::uint16_t>(comm->batchLock);
  SemLock(batch);
  const bool empty = comm->batchBytes == 0 && !comm->sendFailed;
  SemUnlock(batch);
  if (!empty) {
    CommObjTimeoutRefresh(comm);
    return;
  }
  if (CommObjAddSndBuffer(comm, 4, nullptr, 0) == 0) CommObjSendBuffer(comm);
}

void QfmCommReceive(QfmCommObj* comm) { PostHeaderReceive(comm); }

void QfmCommSetCompression(QfmCommObj* comm, BYTE level) {
  QfmCommBlock& c = comm->config;
  if (LoadRc(&c.dcb) == kQtlRcPending && c.dcb.command == kQtlCmdStreamConfig) return;
  ClearBlock(&c);
  c.dcb.command = kQtlCmdStreamConfig;
  c.dcb.port = comm->send.dcb.port;
  c.dcb.work[kQtl3TypeAt] = kConfigCompression;
  c.dcb.work[kQtl3LevelAt] = StreamLevel(level);
  comm->compressionConfigured = level;
  Submit3(comm, &c.dcb);
}

void QfmCommSetCompressionLevel(QfmCommObj* comm, BYTE level) {
  if (level == comm->compression && level == comm->compressionConfigured) return;
  QfmCommSetCompression(comm, level);
  comm->compression = comm->compressionConfigured = comm->compressionWanted = level;
}

// The owner lets the comm object go: no call-back reaches it after this returns.
void QfmCommRelease(QfmCommObj* comm) {
  if (comm->ownerGone.exchange(true)) return;
  if (comm->ownerField && *comm->ownerField == comm) *comm->ownerField = nullptr;
  // A call-back running on another thread finishes first; one on this thread is the
  // caller itself.
  while (comm->ownerCalls.load(std::memory_order_acquire) > t_inOwnerCall) std::this_thread::yield();
  Unref(comm);
}

void QfmCommClose(QfmCommObj* comm) {
  if (!comm) return;
  const bool streams = comm->sessionPort != nullptr;
  if (!comm->hungUp.load() && streams) {
    comm->hungUp.store(true);
    QtlPort* ports[2] = {comm->send.dcb.port, comm->receive.dcb.port};
    for (int i = 0; i < 2; ++i) {
      QfmCommBlock& h = comm->hangup[i];
      if (LoadRc(&h.dcb) == kQtlRcPending && h.dcb.command != 0) continue;
      ClearBlock(&h);
      h.dcb.command = kQtlCmdHangup;
      h.dcb.port = ports[i];
      Submit3(comm, &h.dcb);
    }
  } else if (!comm->hungUp.load() && comm->callPort) {
    // A call that never got its streams (refused encryption): the session itself goes.
    comm->hungUp.store(true);
    QfmCommBlock& h = comm->hangup[0];
    ClearBlock(&h);
    h.dcb.command = kQtlCmdHangup;
    h.dcb.port = comm->callPort;
    h.dcb.session = comm->callSession;
    Submit2(comm, &h.dcb);
  } else if (!comm->hungUp.load()) {
    comm->hungUp.store(true);
    if (LoadRc(&comm->send.dcb) == kQtlRcPending && comm->send.dcb.command != 0) {
      QfmCommBlock& h = comm->hangup[0];
      ClearBlock(&h);
      h.dcb.command = kQtlCmdCancel;
      h.dcb.data = &comm->send.dcb;
      Submit2(comm, &h.dcb);
    }
  }
  QfmCommRelease(comm);
}

void QfmCommDestroy(QfmCommObj* comm) {
  if (!comm) return;
  if (comm->closing.load()) {
    comm->destroyRequested.store(true);
    return;
  }
  QfmCommClose(comm);
}

int QfmCommCount() { return g_commCount.load(); }

void QfmSetRecordTap(QfmRecordTap tap) { g_recordTap.store(tap, std::memory_order_release); }

void QfmSetLineFilter(QfmLineFilter filter) { g_lineFilter.store(filter, std::memory_order_release); }

WORD QfmCommReceivedBytes(const QfmCommObj* comm) { return comm->receivedBytes; }

const QfmWireRecord* QfmCommDecodeReceived(QfmCommObj* comm) {
  if (comm->receivedBytes < kQfmRecordHeaderSize) return nullptr;
  if (!QfmRecordDecode(comm->decoded, comm->receiveBuffer, comm->receivedBytes, QfmCommTable(comm, false),
                       comm))
    return nullptr;
  return comm->decoded;
}
