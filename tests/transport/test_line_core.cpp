#include "test_line_core.h"

#include <cstring>

#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_sart.h"

namespace pgr_test_line {

void TransportLineCore::LineOpened(Q0Cb* cb, const OpenInfo& info) {
  if (cb == nullptr) return;
  // The open entry runs with the engine lock released; the block is not yet visible to
  // any other thread, as with a real driver.
  cb->maxPacketLen = info.maxSendPacket;
  cb->readMaxPacketLen = info.maxRecvPacket;
  cb->extHeader = info.extHeader ? 1 : 0;
  std::memcpy(cb->ownNode, info.ownNode, sizeof cb->ownNode);
  cb->err = info.error;
}

void TransportLineCore::LineFailed(Q0Cb* cb, DWORD result) {
  if (cb == nullptr) return;
  QtlEngineLock();
  cb->err = QtlLineResultCode(result);
  cb->protErr = QtlLineResultError(result);
  cb->state = kQ0CbStatFailed;
  QtlEngineUnlock();
}

void TransportLineCore::ListenPost(Q0Cb* cb) {
  if (cb == nullptr) return;
  // A driver reports the session before it tells the owner: routing and sending look at
  // the state as soon as the post has entered the block.
  QtlEngineLock();
  cb->state = kQ0CbStatSession;
  QtlEngineUnlock();
  QtlListenPost(cb);
}

void TransportLineCore::NoMoreSessionPost(Q0Cb* cb) {
  if (cb != nullptr) QtlNoMoreSessionPost(cb);
}

void TransportLineCore::ReceiveDatagram(Q0Cb* cb, const BYTE* packet, DWORD length,
                                        const BYTE* lineAddress) {
  if (cb == nullptr || packet == nullptr) return;
  // A datagram driver drops what fails the packet check before the transport sees it; the
  // transport's datagram receive only looks at the lengths.
  const QtlLineParams params = cb->LineParams();
  if (!QtlCheckPacket(&params, packet, length)) {
    ++cb->counters[kQ0CntChecksum];
    return;
  }
  QtlRecvDatagram(cb, packet, length, lineAddress);
}

void TransportLineCore::SendCompleted(Q0Cb* cb) {
  if (cb != nullptr) QtlSendPost(cb);
}

std::size_t TransportLineCore::ReceiveStream(Q0Cb* cb, const BYTE* begin, const BYTE* end,
                                             const BYTE* lineAddress) {
  if (cb == nullptr || begin == nullptr || end < begin) return 0;
  const BYTE* at = QtlRecvStream(cb, begin, end, lineAddress);
  if (at == nullptr || at < begin || at > end) return 0;
  return static_cast<std::size_t>(at - begin);
}

std::size_t TransportLineCore::GetSendStream(Q0Cb* cb, BYTE* begin, BYTE* end) {
  if (cb == nullptr || begin == nullptr || end < begin) return 0;
  // Asking first is what clears the send-pending mark once the queue has run dry, so the
  // next packet queued wakes the driver again.
  if (!Q0cIsAnySend(cb)) return 0;
  BYTE route[kQtlPhysAddrSize];
  BYTE broadcast = 0;
  BYTE* at = Q0cGetSendStream(cb, begin, end, route, &broadcast);
  if (at == nullptr || at < begin || at > end) return 0;
  return static_cast<std::size_t>(at - begin);
}

}  // namespace pgr_test_line
