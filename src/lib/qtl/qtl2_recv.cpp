// Receiving side of reliable record transfer.
//
// A record arrives as data packets that name their record by an 8-bit sequence number and
// their place by a 16-bit offset. Each record has at most one hole that it asks for:
// [received, H) missing and [H, T) present, so that every NAK names the first missing byte
// and the length up to the next byte present. Pieces that come past T are kept aside (a
// few per record) and join the tail when the gaps before them close; the gap in front of
// the first of them is the next hole asked for.

#include "lib/qtl/qtl2_recv.h"

#include <algorithm>
#include <cstring>

#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_queue.h"

namespace {

// More records than this handed over in one go: the peer has long given up on the first
// of them, so acknowledging each would only flood it with stale answers.
constexpr int kMaxAckMove = 70;

constexpr DWORD kMsPerTick = 55;
// Ticks without data after which a session waiting with a hole asks again, at least.
constexpr WORD kQuietTicks = 2;
// ... and at most, however often it asked in vain.
constexpr DWORD kQuietTicksMax = 36;

WORD NowTicks() { return static_cast<WORD>(Q3HlpGetTickTime() / kMsPerTick); }

bool IsReceive(const QtlDcb* block) { return block && block->command == kQtlCmdReceive; }

bool IsComplete(const QtlDcb* block) {
  return (block->receive.status & (kRecvLastArrived | kRecvHole)) == kRecvLastArrived;
}

bool HasHole(const QtlDcb* block) { return (block->receive.status & kRecvHole) != 0; }

bool HasData(const QtlDcb* block) {
  return block->length > 0 || (block->receive.status & (kRecvHole | kRecvLastArrived)) != 0;
}

// The RECEIVE block `index` places behind the head (HANGUP blocks end the search).
QtlDcb* ReceiveAt(QtlPort* port, unsigned index) {
  QtlDcb* block = port->receives;
  while (IsReceive(block) && index > 0) {
    block = block->link;
    --index;
  }
  return IsReceive(block) ? block : nullptr;
}

// A send found impossible hangs the port up at once, which completes every block on its
// lists: nothing of the port or its blocks may be touched after that.
bool InSession(const QtlPort* port) { return port->state == kPortSession; }

// Receive flags beyond the idle-NAK bit.
constexpr BYTE kRecvNextWithoutBlock = 0x02;  // the next record came before its RECEIVE

void SetIdleNakDue(QtlPort* port) {
  port->recvFlags |= 0x01;
  QtlCore()->idleNak.store(1);
}

// A send that can never succeed ends the session at once: waiting for time-outs would
// only repeat the failure for every retry.
void HangUpDirect(QtlPort* port) {
  QtlLogText(" Impossible send!, close sess");
  port->retry = 6;
  port->timer = kQtlTimerOff;
  QtlHangUpAttempt(port);
}

// Notes a record the peer sent while no block was there to take it, so the next RECEIVE
// can ask for it. 0 means "none", so record 0 is noted as 1.
void NoteWanted(QtlPort* port, BYTE sequence) {
  const BYTE e = port->nextRecvSeq;
  if (port->wantedRecvSeq != 0 &&
      static_cast<BYTE>(port->wantedRecvSeq - e) > static_cast<BYTE>(sequence - e)) {
    return;
  }
  port->wantedRecvSeq = sequence == 0 ? 1 : sequence;
}

void NakThis(QtlPort* port, QtlDcb* block, BYTE sequence, const char* reason) {
  QtlLogPrintf("\r\nNAK %02X %s\r\n", static_cast<unsigned>(sequence), reason);
  if (QtlSendNak(port, block, sequence) == kQtlSendNotNow) SetIdleNakDue(port);
}

void NakNextWanted(QtlPort* port, BYTE sequence, const char* reason) {
  QtlLogPrintf("\r\nNAKnext NotNAK %02X %s\r\n", static_cast<unsigned>(sequence), reason);
  BYTE seq = port->nextRecvSeq;
  QtlDcb* block = port->receives;
  for (; IsReceive(block); block = block->link, ++seq) {
    if (!IsComplete(block)) return NakThis(port, block, seq, "(nextwant)");
  }
  // Only a record that is here may be acknowledged again: the sender counts an
  // acknowledged record, and every one before it, delivered. A record that came while no
  // block was posted for it (the owner's post routine can run meanwhile with every listed
  // record complete) is asked for once a block is posted.
  const BYTE listed = static_cast<BYTE>(seq - port->nextRecvSeq);
  if (static_cast<BYTE>(sequence - port->nextRecvSeq) >= listed) return;
  if (IsReceive(port->receives) && IsComplete(port->receives)) {
    QtlLogPrintf("\r\nACK %02X again, nothing to NAK\r\n", static_cast<unsigned>(sequence));
    QtlSendAck(port, sequence, 0);
  }
}

void Duplicate(QtlPort* port, QtlDcb* block, BYTE sequence, const BYTE* packet, BYTE flags) {
  if (packet[0] != kQtlSignature) {
    QtlLogText("*** RecvDataPackets: SI wrong");
    return;
  }
  // A resent piece we already hold answers a NAK of ours; asking again would only echo.
  if (flags & kQtlFlagResend) return;
  if (!IsComplete(block)) {
    NakThis(port, block, sequence, "not used");
  } else {
    NakNextWanted(port, sequence, "not used");
  }
}

// The record took a packet but is still incomplete.
void StillIncomplete(QtlPort* port, QtlDcb* block, BYTE sequence, const BYTE* packet,
                     BYTE flags) {
  if (packet[0] != kQtlSignature) {
    QtlLogText("*** RecvDataPackets: SI wrong");
    return;
  }
  QtlNakOlderTails(port, block, 1);
  if (!InSession(port) || !(flags & kQtlFlagResend)) return;
  // A retransmission that did not finish the record means the peer is serving our NAKs:
  // ask for the next piece now rather than wait for its time-out.
  if (!IsComplete(block)) {
    NakThis(port, block, sequence, "ReTrans Used");
  } else {
    NakNextWanted(port, sequence, "ReTrans Used");
  }
}

// Hands over every complete record at the head of the list and acknowledges each.
void RecordComplete(QtlPort* port, QtlDcb* block, BYTE sequence) {
  block->receive.status = static_cast<BYTE>((block->receive.status & ~kRecvHole) | kRecvLastArrived);
  if (block != port->receives) {
    QtlNakOlderTails(port, block, 0);
    if (InSession(port)) NakNextWanted(port, sequence, "not next");
    return;
  }
  const WORD number = port->number;
  const BYTE start = port->nextRecvSeq;
  while (IsReceive(port->receives) && IsComplete(port->receives)) {
    QtlDcb* head = port->receives;
    const BYTE seq = port->nextRecvSeq;
    ++port->recordsReceived;
    ++port->nextRecvSeq;
    const std::uint32_t began = Q3HlpGetTickTime();
    BYTE code = kQtlRcOk;
    if (port->kxBinding[0] & 0x80) {
      code = QelQ2RecordHook(head);
      // 255 is the pending mark: a block completed with it would look unfinished forever.
      if (code == kQtlRcPending) code = kQtlRcOk;
    }
    // The buffer holds only the record's first bytes: the owner must not take it whole.
    if (code == kQtlRcOk && (head->receive.status & kRecvOverflow)) code = kQtlRcRecordTooLong;
    QtlCompleteReceive(port, code);
    const std::uint32_t spent = Q3HlpGetTickTime() - began;
    const std::uint32_t ticks = std::min<std::uint32_t>((28 + spent) / 55, 65535);
    // The post routine ran without the reservation and may have ended the session.
    if (port->number != number ||
        (port->state != kPortSession && port->state != kPortHangingUp)) {
      return;
    }
    const BYTE moved = static_cast<BYTE>(port->nextRecvSeq - start);
    if (moved > kMaxAckMove) {
      QtlLogPrintf("\r\nDONTACK(%02X) %02X ", static_cast<unsigned>(moved),
                   static_cast<unsigned>(seq));
    } else {
      if (QtlSendAck(port, seq, static_cast<WORD>(ticks)) == kQtlSendImpossible) return;
    }
    QtlDcb* next = port->receives;
    if (IsReceive(next) && !IsComplete(next)) {
      bool due = HasHole(next);
      for (QtlDcb* later = next->link; !due && IsReceive(later); later = later->link) {
        due = HasHole(later) || HasData(later);
      }
      if (due) SetIdleNakDue(port);
      return;
    }
  }
}

// Why the first incomplete record should be asked for while the session is idle, or null:
// it has a hole, or a later record has a hole or data.
const char* IdleNakReason(QtlPort* port, QtlDcb** found, BYTE* sequence) {
  BYTE seq = port->nextRecvSeq;
  QtlDcb* block = port->receives;
  while (IsReceive(block) && IsComplete(block)) {
    block = block->link;
    ++seq;
  }
  if (!IsReceive(block)) return nullptr;
  *found = block;
  *sequence = seq;
  if (HasHole(block)) return "hole in next";
  bool laterHole = false;
  bool laterData = false;
  for (QtlDcb* later = block->link; IsReceive(later); later = later->link) {
    laterHole = laterHole || HasHole(later);
    laterData = laterData || HasData(later);
  }
  if (laterHole) return "hole in later";
  if (laterData) return "data in later";
  return nullptr;
}

// What a NAK asks for when nothing beyond `offset` is known to have arrived: everything up to
// the block's capacity, which the sender cuts to the record's length. The packets behind a
// second gap were dropped, and asking for them one segment per round trip left a record
// that lost two packets creeping to its end.
WORD RestLength(const QtlReceiveWork& work, WORD offset) {
  if (work.parked && work.parkFirst[0] > offset) return static_cast<WORD>(work.parkFirst[0] - offset);
  return work.capacity > offset ? static_cast<WORD>(work.capacity - offset) : WORD{0};
}

// The first piece kept aside has joined the tail or the received part.
void PopParked(QtlReceiveWork& work) {
  for (BYTE i = 1; i < work.parked; ++i) {
    work.parkFirst[i - 1] = work.parkFirst[i];
    work.parkEnd[i - 1] = work.parkEnd[i];
  }
  --work.parked;
  if (work.parked == 0 && (work.status & kRecvParkedLast)) {
    work.status = static_cast<BYTE>((work.status & ~kRecvParkedLast) | kRecvLastArrived);
  }
}

// Keeps [o, o + n), which arrived past the tail, merged with the pieces it touches. False
// when it would need more pieces than a record keeps: it is then dropped and asked again.
bool Park(QtlReceiveWork& work, WORD o, WORD n, bool last) {
  WORD first[kRecvParkedMax + 1];
  WORD end[kRecvParkedMax + 1];
  std::size_t count = 0;
  WORD from = o;
  WORD to = static_cast<WORD>(o + n);
  bool placed = false;
  for (BYTE i = 0; i < work.parked; ++i) {
    if (work.parkEnd[i] < from) {
      first[count] = work.parkFirst[i];
      end[count++] = work.parkEnd[i];
    } else if (work.parkFirst[i] > to) {
      if (!placed) {
        first[count] = from;
        end[count++] = to;
        placed = true;
      }
      if (count > kRecvParkedMax) return false;
      first[count] = work.parkFirst[i];
      end[count++] = work.parkEnd[i];
    } else {
      from = std::min(from, work.parkFirst[i]);
      to = std::max(to, work.parkEnd[i]);
    }
  }
  if (!placed) {
    first[count] = from;
    end[count++] = to;
  }
  if (count > kRecvParkedMax) return false;
  std::copy(first, first + count, work.parkFirst);
  std::copy(end, end + count, work.parkEnd);
  work.parked = static_cast<BYTE>(count);
  if (last) work.status |= kRecvParkedLast;
  return true;
}

// The tail has grown: the pieces it reaches join it.
void JoinParkedToTail(QtlReceiveWork& work) {
  while (work.parked && work.parkFirst[0] <= work.tailEnd) {
    work.tailEnd = std::max(work.tailEnd, work.parkEnd[0]);
    PopParked(work);
  }
}

void Copy(QtlDcb* block, WORD offset, const BYTE* data, WORD count) {
  if (count > 0) std::memcpy(static_cast<BYTE*>(block->data) + offset, data, count);
}

}  // namespace

void Q2cReceive(QtlDcb* block) {
  QtlPort* port = QtlCheckDcbPort(block);
  if (!port) return;
  block->receive.capacity = block->length;
  block->receive.holeEnd = 0;
  block->receive.tailEnd = 0;
  block->receive.status = 0;
  block->receive.parked = 0;
  block->length = 0;
  block->link = nullptr;
  // RECEIVE blocks stay in front of any HANGUP block: their order is the order of the
  // records they take.
  QtlDcb** at = &port->receives;
  while (IsReceive(*at)) at = &(*at)->link;
  block->link = *at;
  *at = block;

  const bool nextCameFirst = (port->recvFlags & kRecvNextWithoutBlock) && port->receives == block;
  if (nextCameFirst) port->recvFlags &= static_cast<BYTE>(~kRecvNextWithoutBlock);
  if (port->wantedRecvSeq == 0) {
    if (nextCameFirst) {
      QtlLogPrintf("\r\nNAK %02X dcb avail\r\n", static_cast<unsigned>(port->nextRecvSeq));
      QtlSendNak(port, nullptr, port->nextRecvSeq);
    }
    return;
  }
  BYTE seq = port->nextRecvSeq;
  for (QtlDcb* walk = port->receives; IsReceive(walk); walk = walk->link, ++seq) {
    if (walk != block) {
      if (seq == port->wantedRecvSeq) {
        port->wantedRecvSeq = 0;
        return;
      }
      continue;
    }
    if (seq == port->wantedRecvSeq) port->wantedRecvSeq = 0;
    QtlLogPrintf("\r\nNAK %02X dcb avail\r\n", static_cast<unsigned>(seq));
    // A block-less NAK at offset 0 makes the sender restart this record from its end.
    QtlSendNak(port, nullptr, seq);
    return;
  }
}

void QtlReceiveData(QtlPort* port, const BYTE* packet, DWORD length) {
  QtlPacketHeader header;
  if (!port || !packet || !QtlReadPacketHeader(packet, length, &header)) return;
  const DWORD headerSize = QtlHeaderSize(header.flags);
  if (headerSize + header.payloadLength > length) {
    QtlLogText(" RecvData: packet shorter than its header says, dropped ");
    return;
  }
  const BYTE* payload = packet + headerSize;
  const DWORD total = headerSize + header.payloadLength;
  port->lastDataTick = NowTicks();
  port->quietAsks = 0;

  // The sender tells its line's receive time from the round trip by what we took meanwhile.
  if (!(port->sessionFlags & kSessHighSpeed)) {
    for (QtlDcb* record = port->unacked; record; record = record->link) {
      record->send.bytesMeanwhile += total;
    }
    if (port->chain && port->chain->command == kQtlCmdSend) {
      port->chain->send.bytesMeanwhile += total;
    }
  }

  const BYTE s = header.byte7;
  const BYTE e = port->nextRecvSeq;
  QtlDcb* block = nullptr;
  if (s != e) {
    if (static_cast<signed char>(e - s) >= 0) {
      // The peer missed our acknowledgement of a record handed over long ago.
      QtlLogPrintf("\r\nACK %02X very old\r\n", static_cast<unsigned>(s));
      QtlSendAck(port, s, 0);
      return;
    }
    if (!IsReceive(port->receives)) {
      QtlLogPrintf("\r\nNoRcvDcb %02X!\r\n", static_cast<unsigned>(s));
      NoteWanted(port, s);
      return;
    }
    block = ReceiveAt(port, static_cast<BYTE>(s - e));
    if (!block) {
      NoteWanted(port, s);
      if (header.word5 != 0) return;
      NakNextWanted(port, s, "NoRcvDCB");
      return;
    }
  } else {
    block = IsReceive(port->receives) ? port->receives : nullptr;
    if (!block) {
      QtlLogText(" No Recv DCB yet. Doing nothing ");
      // Noted so that the next RECEIVE asks for it at once: otherwise the record waits for
      // the sender's time-out, which on a session without a rate sample yet is its longest
      // (over 12 s). Not in the wanted note, where record 0 would read as record 1.
      port->recvFlags |= kRecvNextWithoutBlock;
      return;
    }
  }

  QtlReceiveWork& work = block->receive;
  const bool last = (header.flags & kQtlFlagLast) != 0;
  const WORD o = std::min<WORD>(header.word5, work.capacity);
  WORD n = static_cast<WORD>(std::min<DWORD>(header.payloadLength, work.capacity - o));
  if (static_cast<DWORD>(header.word5) + header.payloadLength > work.capacity) {
    work.status |= kRecvOverflow;
  }
  const WORD received = block->length;

  if (!HasHole(block)) {
    if (o <= received) {
      if (o + n < received) return Duplicate(port, block, s, packet, header.flags);
      Copy(block, o, payload, n);
      block->length = static_cast<WORD>(o + n);
      if (last) return RecordComplete(port, block, s);
      return StillIncomplete(port, block, s, packet, header.flags);
    }
    work.holeEnd = o;
    work.tailEnd = static_cast<WORD>(o + n);
    Copy(block, o, payload, n);
    work.status |= kRecvHole;
    if (last) work.status |= kRecvLastArrived;
    QtlNakOlderTails(port, block, 1);
    if (!InSession(port)) return;
    return NakThis(port, block, s, "new hole");
  }

  if (o <= received) {
    if (o + n <= received) return Duplicate(port, block, s, packet, header.flags);
    Copy(block, o, payload, n);
    block->length = static_cast<WORD>(o + n);
  } else if (o >= work.holeEnd) {
    if (o > work.tailEnd) {
      if (n > 0 && Park(work, o, n, last)) Copy(block, o, payload, n);
      return NakThis(port, block, s, "2nd hole");
    }
    if (o + n < work.tailEnd) return Duplicate(port, block, s, packet, header.flags);
    work.tailEnd = static_cast<WORD>(o + n);
    Copy(block, o, payload, n);
    JoinParkedToTail(work);
    if (last) {
      work.status |= kRecvLastArrived;
      return NakThis(port, block, s, "only hole remains");
    }
    return StillIncomplete(port, block, s, packet, header.flags);
  } else if (o + n >= work.holeEnd) {
    if (o + n >= work.tailEnd) {
      work.tailEnd = static_cast<WORD>(o + n);
      if (last) work.status |= kRecvLastArrived;
    } else {
      n = static_cast<WORD>(work.holeEnd - o);
    }
    work.holeEnd = o;
    Copy(block, o, payload, n);
    JoinParkedToTail(work);
  } else {
    return Duplicate(port, block, s, packet, header.flags);
  }

  if (block->length < work.holeEnd) return StillIncomplete(port, block, s, packet, header.flags);
  if (block->length < work.tailEnd) {
    block->length = work.tailEnd;
  } else if (last) {
    work.status |= kRecvLastArrived;
  }
  work.status &= static_cast<BYTE>(~kRecvHole);
  // The hole is closed: the pieces kept aside that it reaches join the received part, and
  // the gap in front of the next one is the new hole.
  while (work.parked && work.parkFirst[0] <= block->length) {
    block->length = std::max(block->length, work.parkEnd[0]);
    PopParked(work);
  }
  if (work.parked) {
    work.holeEnd = work.parkFirst[0];
    work.tailEnd = work.parkEnd[0];
    work.status |= kRecvHole;
    PopParked(work);
    JoinParkedToTail(work);
    return StillIncomplete(port, block, s, packet, header.flags);
  }
  if (work.status & kRecvLastArrived) return RecordComplete(port, block, s);
  StillIncomplete(port, block, s, packet, header.flags);
}

signed char QtlSendAck(QtlPort* port, BYTE sequence, WORD processingTicks) {
  QtlLogPrintf(" PostTick=%u", static_cast<unsigned>(processingTicks));
  const QtlPacketHeader header = QtlSessionHeader(
      port, kQtlFlagLast | kQtlFlagAck | kQtlFlagSession, sequence, processingTicks, 0);
  const signed char result = QtlSendPacket(header, nullptr, &port->remote, true, false, false);
  if (result == kQtlSendImpossible) HangUpDirect(port);
  return result;
}

signed char QtlSendNak(QtlPort* port, QtlDcb* block, BYTE sequence) {
  WORD offset = 0;
  WORD holeLength = 1;
  if (block) {
    QtlReceiveWork& work = block->receive;
    if (IsComplete(block)) return -2;
    offset = block->length;
    const bool hole = HasHole(block);
    if (work.status & kRecvTailNakSent) {
      holeLength = RestLength(work, offset);
      if (hole) {
        const bool wasSet = (work.status & kRecvAlternate) != 0;
        work.status ^= kRecvAlternate;
        holeLength = static_cast<WORD>(work.holeEnd - block->length);
        // Every other repeat asks past the tail too: the end of the record may be what
        // got lost, and the hole alone would never reveal that.
        if (wasSet && !(work.status & kRecvLastArrived)) {
          offset = work.tailEnd;
          holeLength = RestLength(work, offset);
        }
      }
    } else if (hole) {
      holeLength = static_cast<WORD>(work.holeEnd - block->length);
    } else {
      holeLength = RestLength(work, offset);
    }
    // Length 1 at offset 0 is reserved for "no block posted", which the sender treats
    // very differently; with a block it means "one segment", like 0.
    if (offset == 0 && holeLength == 1) holeLength = 0;
  }
  const BYTE payload[2] = {static_cast<BYTE>(holeLength & 0xFF),
                           static_cast<BYTE>(holeLength >> 8)};
  const QtlPacketHeader header =
      QtlSessionHeader(port, kQtlFlagAck | kQtlFlagSession, sequence, offset, sizeof payload);
  const signed char result = QtlSendPacket(header, payload, &port->remote, true, false, false);
  if (result > 0) ++port->naksSent;
  if (result == kQtlSendImpossible) HangUpDirect(port);
  return result;
}

void QtlNakOlderTails(QtlPort* port, QtlDcb* block, int flag) {
  BYTE seq = port->nextRecvSeq;
  for (QtlDcb* older = port->receives; IsReceive(older) && older != block;
       older = older->link, ++seq) {
    if (older->receive.status & kRecvTailNakSent) continue;
    older->receive.status |= kRecvTailNakSent;
    if (older->receive.status & (kRecvLastArrived | kRecvHole)) continue;
    if (older == port->receives && flag == 0) continue;
    QtlLogPrintf("\r\nNAK %02X tail of older ", static_cast<unsigned>(seq));
    if (QtlSendNak(port, older, seq) == kQtlSendImpossible) return;
  }
}

bool QtlIdleNakPass() {
  // The caller holds the reservation (reason 14).
  QtlEngineCore* core = QtlCore();
  bool sent = false;
  if (core->idleNak.exchange(0)) {
    QtlPort* table = QtlPortTable();
    const WORD count = table ? QtlPortCount() : 0;
    for (WORD i = 0; i < count; ++i) {
      QtlPort* port = &table[i];
      if (port->number == 0 || port->state != kPortSession || !(port->recvFlags & 0x01)) continue;
      port->recvFlags &= static_cast<BYTE>(~0x01);
      BYTE seq = 0;
      QtlDcb* block = nullptr;
      const char* reason = IdleNakReason(port, &block, &seq);
      if (!reason) continue;
      QtlLogPrintf("\r\nNAKnextIdle %02X %s\r\n", static_cast<unsigned>(seq), reason);
      const signed char result = QtlSendNak(port, block, seq);
      if (result == kQtlSendNotNow) SetIdleNakDue(port);
      // A NAK dropped as a copy of one still queued is on its way all the same.
      if (result > 0 || result == kQtlSendDuplicate) sent = true;
    }
  }
  return sent;
}

bool QtlQuietNakCheck(QtlPort* port) {
  if (!port || !InSession(port) || (port->recvFlags & 0x01)) return false;
  const WORD now = NowTicks();
  // The round-trip average leaves resent records out, so a loss does not stretch it. Each
  // ask that brings nothing doubles the next stretch (up to about two seconds), so that a
  // slow line, or a peer that no longer answers, is not flooded with NAKs.
  DWORD quiet = std::max<DWORD>(kQuietTicks, 2 * DWORD{port->roundTripAvg} / kMsPerTick + 1);
  quiet = std::min<DWORD>(quiet << std::min<BYTE>(port->quietAsks, 4), kQuietTicksMax);
  if (static_cast<WORD>(now - port->lastDataTick) < quiet) return false;
  QtlDcb* block = nullptr;
  BYTE seq = 0;
  if (!IdleNakReason(port, &block, &seq)) return false;
  port->lastDataTick = now;  // once per quiet stretch
  if (port->quietAsks < 255) ++port->quietAsks;
  SetIdleNakDue(port);
  return true;
}

int QtlCompleteReceive(QtlPort* port, BYTE code) {
  QtlDcb* head = port->receives;
  if (!head) return 0;
  port->receives = head->link;
  head->link = nullptr;
  QtlPostDcb(head, code);
  return 1;
}
