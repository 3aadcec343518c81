#include "host_link.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl3_crypt.h"
#include "lib/qtl/qtl3_stream.h"

namespace pgr_testhost {

namespace {

struct Op {
  QtlDcb dcb{};  // first, so the post routine finds the operation from the block
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  Bytes buffer;
};
static_assert(offsetof(Op, dcb) == 0);

void Posted(QtlDcb* block) {
  Op* op = reinterpret_cast<Op*>(block);
  std::lock_guard guard(op->lock);
  op->finished = true;
  op->done.notify_all();
}

Op* NewOp(BYTE command, QtlPort* port) {
  Op* op = new Op;
  op->dcb.command = command;
  op->dcb.port = port;
  op->dcb.postRoutine = &Posted;
  return op;
}

// Submits and waits. On a time-out the block stays with the transport and the operation is
// deliberately never freed; otherwise the caller frees it.
BYTE Run(Op* op, bool stream, DWORD timeoutMs) {
  if (stream)
    QTL3c(&op->dcb);
  else
    QTL2c(&op->dcb);
  std::unique_lock guard(op->lock);
  if (!op->done.wait_for(guard, std::chrono::milliseconds(timeoutMs), [op] { return op->finished; }))
    return kQtlRcPending;
  return op->dcb.retCode;
}

// Operations left with the transport after a time-out: kept reachable for the life of the
// process, so that they are neither freed under the transport nor counted as leaks.
void Abandon(Op* op) {
  static std::mutex lock;
  static auto* abandoned = new std::vector<Op*>;
  std::lock_guard guard(lock);
  abandoned->push_back(op);
}

template <class Body>
BYTE RunOnce(Op* op, bool stream, DWORD timeoutMs, Body after) {
  const BYTE code = Run(op, stream, timeoutMs);
  if (code == kQtlRcPending) {
    Abandon(op);  // left with the transport
    return code;
  }
  after(op, code);
  delete op;
  return code;
}

}  // namespace

BYTE SendRecord(QtlPort* port, const Bytes& record, DWORD timeoutMs) {
  Op* op = NewOp(kQtlCmdSend, port);
  op->buffer = record;
  op->dcb.data = op->buffer.data();
  op->dcb.length = static_cast<WORD>(op->buffer.size());
  return RunOnce(op, false, timeoutMs, [](Op*, BYTE) {});
}

BYTE ReceiveRecord(QtlPort* port, Bytes* record, DWORD timeoutMs) {
  Op* op = NewOp(kQtlCmdReceive, port);
  op->buffer.resize(65535);
  op->dcb.data = op->buffer.data();
  op->dcb.length = 65535;
  return RunOnce(op, false, timeoutMs, [record](Op* o, BYTE code) {
    if (code == 0) record->assign(o->buffer.begin(), o->buffer.begin() + o->dcb.length);
  });
}

BYTE HangUpPort(QtlPort* port, DWORD timeoutMs) {
  return RunOnce(NewOp(kQtlCmdHangup, port), false, timeoutMs, [](Op*, BYTE) {});
}

BYTE CryptStatus(QtlPort* port, Bytes* record, DWORD timeoutMs) {
  Op* op = NewOp(kQtlCmdCryptStatus, port);
  op->buffer.assign(kQelStatusRecordSize, 0);
  op->dcb.data = op->buffer.data();
  op->dcb.length = kQelStatusRecordSize;
  return RunOnce(op, false, timeoutMs, [record](Op* o, BYTE) { *record = o->buffer; });
}

BYTE ChangeKxConfig(void (*change)(BYTE* record, DWORD value), DWORD value, DWORD timeoutMs) {
  Bytes record(128, 0);
  for (BYTE sub : {BYTE{0}, BYTE{1}}) {
    Op* op = NewOp(kQtlCmdCryptConnect, nullptr);
    op->buffer = record;
    op->dcb.data = op->buffer.data();
    op->dcb.length = static_cast<WORD>(op->buffer.size());
    QtlSetCryptRequest(&op->dcb, static_cast<BYTE>(kQtlCryptKindKx << 4 | sub), 0);
    const BYTE code = RunOnce(op, false, timeoutMs, [&record](Op* o, BYTE) { record = o->buffer; });
    if (code != 0) return code;
    if (sub == 0) change(record.data(), value);
  }
  return 0;
}

BYTE AllocStream(QtlPort* below, BYTE type, BYTE direction, BYTE level, DWORD keyHandle,
                 QtlPort** stream, DWORD timeoutMs) {
  Op* op = NewOp(kQtlCmdStreamAlloc, below);
  Qtl3SetAllocRequest(&op->dcb, type, direction, level, keyHandle);
  return RunOnce(op, true, timeoutMs, [stream, below](Op* o, BYTE code) {
    *stream = code == 0 && o->dcb.port != below ? o->dcb.port : nullptr;
  });
}

BYTE StreamWrite(QtlPort* stream, const Bytes& bytes, DWORD timeoutMs, bool more) {
  // One block holds at most 65535 bytes; every block but the last only queues.
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, 65535);
    Op* op = NewOp(at + n == bytes.size() && !more ? kQtlCmdSend : kQtlCmdStreamSend, stream);
    op->buffer.assign(bytes.begin() + at, bytes.begin() + at + n);
    op->dcb.data = op->buffer.data();
    op->dcb.length = static_cast<WORD>(n);
    if (const BYTE code = RunOnce(op, true, timeoutMs, [](Op*, BYTE) {}); code != 0) return code;
    at += n;
  } while (at < bytes.size());
  return 0;
}

BYTE StreamRead(QtlPort* stream, std::size_t count, Bytes* bytes, DWORD timeoutMs) {
  bytes->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (bytes->size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kQtlRcPending;
    const std::size_t want = std::min<std::size_t>(count - bytes->size(), 65535);
    Op* op = NewOp(kQtlCmdReceive, stream);
    op->buffer.resize(want);
    op->dcb.data = op->buffer.data();
    op->dcb.length = static_cast<WORD>(want);
    const BYTE code = RunOnce(op, true, static_cast<DWORD>(left.count()), [bytes](Op* o, BYTE c) {
      if (c == 0) bytes->insert(bytes->end(), o->buffer.begin(), o->buffer.begin() + o->dcb.length);
    });
    if (code != 0) return code;
  }
  return 0;
}

BYTE HangUpStream(QtlPort* stream, DWORD timeoutMs) {
  return RunOnce(NewOp(kQtlCmdHangup, stream), true, timeoutMs, [](Op*, BYTE) {});
}

BYTE RecordPath::StackStreams(BYTE recvType, BYTE sendType, DWORD keyHandle, BYTE cryptLevel, BYTE level,
                              DWORD timeoutMs, bool sendFirst) {
  QtlPort* r1 = nullptr;
  QtlPort* r2 = nullptr;
  QtlPort* s1 = nullptr;
  QtlPort* s2 = nullptr;
  auto receiveSide = [&]() -> BYTE {
    if (BYTE c = AllocStream(call_, recvType, kQtl3DirReceive, cryptLevel, 0, &r1, timeoutMs); c != 0) return c;
    return AllocStream(r1, kQtl3TypeCompress, kQtl3DirReceive, 0, 0, &r2, timeoutMs);
  };
  auto sendSide = [&]() -> BYTE {
    if (BYTE c = AllocStream(call_, sendType, kQtl3DirSend, cryptLevel, keyHandle, &s1, timeoutMs); c != 0) return c;
    return AllocStream(s1, kQtl3TypeCompress, kQtl3DirSend, level, 0, &s2, timeoutMs);
  };
  if (BYTE c = sendFirst ? sendSide() : receiveSide(); c != 0) return c;
  if (BYTE c = sendFirst ? receiveSide() : sendSide(); c != 0) return c;
  receive_ = r2;
  send_ = s2;
  stacked_ = {r1, r2, s1, s2};
  return 0;
}

void RecordPath::ReleaseStreams(DWORD timeoutMs) {
  // Top streams first: each lies on the one below it.
  for (auto it = stacked_.rbegin(); it != stacked_.rend(); ++it)
    if (*it) HangUpStream(*it, timeoutMs);
  stacked_.clear();
  send_ = receive_ = nullptr;
}

BYTE RecordPath::Send(const Bytes& written, DWORD timeoutMs, bool more) {
  Bytes damaged;
  if (damage_ != nullptr) {
    damaged = written;
    damage_->Apply(&damaged);
  }
  const Bytes& record = damage_ != nullptr ? damaged : written;
  if (!send_) return SendRecord(call_, record, timeoutMs);
  Bytes frame;
  frame.reserve(record.size() + 2);
  frame.push_back(static_cast<std::uint8_t>(record.size()));
  frame.push_back(static_cast<std::uint8_t>(record.size() >> 8));
  frame.insert(frame.end(), record.begin(), record.end());
  return StreamWrite(send_, frame, timeoutMs, more);
}

BYTE RecordPath::SendRaw(const Bytes& bytes, DWORD timeoutMs) {
  return send_ ? StreamWrite(send_, bytes, timeoutMs) : SendRecord(call_, bytes, timeoutMs);
}

BYTE RecordPath::ReceiveRaw(std::size_t count, Bytes* bytes, DWORD timeoutMs) {
  return receive_ ? StreamRead(receive_, count, bytes, timeoutMs) : ReceiveRecord(call_, bytes, timeoutMs);
}

BYTE RecordPath::Receive(Bytes* record, DWORD timeoutMs, std::size_t maxFrame) {
  if (!receive_) return ReceiveRecord(call_, record, timeoutMs);
  Bytes length;
  if (BYTE c = StreamRead(receive_, 2, &length, timeoutMs); c != 0) return c;
  const std::size_t n = length[0] | length[1] << 8;
  if (n > maxFrame) return kRcFrameTooLong;
  return StreamRead(receive_, n, record, timeoutMs);
}

}  // namespace pgr_testhost
