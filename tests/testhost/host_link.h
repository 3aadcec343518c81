#pragma once
// The transport commands a session's owner issues, each as one block that is waited for:
// plain records on a call, the stacked byte streams of a keyed session, and the length-
// prefixed frames that run over them. The test Host and the scripted Guest of its tests both
// use it, each in its own process.
//
// A wait that times out answers kQtlRcPending and leaves its block with the transport: the
// block is never freed while the transport may still complete it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"
#include "record_damage.h"

namespace pgr_testhost {

using Bytes = std::vector<std::uint8_t>;

// Plain records on a call (the packet layer).
BYTE SendRecord(QtlPort* port, const Bytes& record, DWORD timeoutMs);
BYTE ReceiveRecord(QtlPort* port, Bytes* record, DWORD timeoutMs);
BYTE HangUpPort(QtlPort* port, DWORD timeoutMs);
// The key state of the call: the transport's 128-byte crypto status record.
BYTE CryptStatus(QtlPort* port, Bytes* record, DWORD timeoutMs);

// Reads the key exchange's configuration record, lets `change` alter it and stores it back
// (the key exchange must have been started). 0 or the failing code.
BYTE ChangeKxConfig(void (*change)(BYTE* record, DWORD value), DWORD value, DWORD timeoutMs);

// A stream of `type` stacked on `below` (the call, or a stream); `*stream` becomes its handle.
BYTE AllocStream(QtlPort* below, BYTE type, BYTE direction, BYTE level, DWORD keyHandle,
                 QtlPort** stream, DWORD timeoutMs);
// Writes the bytes and flushes them; with `more` it only queues them, as more follow at once
// (the stream sends full records and keeps the rest for the next write or flush).
BYTE StreamWrite(QtlPort* stream, const Bytes& bytes, DWORD timeoutMs, bool more = false);
// Reads exactly `count` bytes (fewer only when the stream ends: then its code).
BYTE StreamRead(QtlPort* stream, std::size_t count, Bytes* bytes, DWORD timeoutMs);
BYTE HangUpStream(QtlPort* stream, DWORD timeoutMs);

// One session's records as its owner sees them: plain records until the streams are up, then
// frames on the top send and receive streams.
class RecordPath {
 public:
  explicit RecordPath(QtlPort* call) : call_(call) {}
  QtlPort* call() const { return call_; }
  bool framed() const { return send_ != nullptr; }
  // Stacks the streams of both directions: on the receive side `recvType` then compression,
  // on the send side `sendType` (keyed with `keyHandle` when it encrypts) then compression at
  // `level`. The Guest builds the receive side first; a Host that lets the Guest's first
  // bytes decide builds the send side first (`sendFirst`), so that the receive side, once
  // it has read the Guest's start record, finds the send partner it must sync with.
  // 0 or the first failing code.
  BYTE StackStreams(BYTE recvType, BYTE sendType, DWORD keyHandle, BYTE cryptLevel, BYTE level,
                    DWORD timeoutMs, bool sendFirst = false);
  // `more`: further records follow at once, so this one is queued, not flushed (framed path).
  BYTE Send(const Bytes& record, DWORD timeoutMs, bool more = false);
  // From now on, records sent are damaged by `damage` (kept by the caller; null: none).
  void SetDamage(RecordDamage* damage) { damage_ = damage; }
  // Framed: a frame longer than `maxFrame` is refused with 0xE7 without reading its body.
  BYTE Receive(Bytes* record, DWORD timeoutMs, std::size_t maxFrame = 65535);
  // Reads bytes as they stand on the framed path (the body of a refused frame).
  BYTE ReceiveRaw(std::size_t count, Bytes* bytes, DWORD timeoutMs);
  // Sends bytes as they stand on the framed path (a test's malformed frame).
  BYTE SendRaw(const Bytes& bytes, DWORD timeoutMs);
  // Hangs up the streams stacked on the call (after the call has ended, so that nothing of
  // them is left for a later call to meet); the path is plain again.
  void ReleaseStreams(DWORD timeoutMs);

 private:
  QtlPort* call_;
  QtlPort* send_ = nullptr;
  QtlPort* receive_ = nullptr;
  std::vector<QtlPort*> stacked_;  // every stream, lowest first
  RecordDamage* damage_ = nullptr;
};

inline constexpr BYTE kRcFrameTooLong = 0xE7;

}  // namespace pgr_testhost
