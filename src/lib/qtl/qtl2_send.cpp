#include "lib/qtl/qtl2_send.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_queue.h"

namespace {

constexpr WORD kJumpOff = 65535;
constexpr WORD kMsPerTick = 55;
constexpr std::uint32_t kReserveSendBuffer = 44;
constexpr DWORD kSendBufferDefault = 500000;
constexpr DWORD kSendBufferFloor = 5120;
constexpr DWORD kSendBufferLocalExtra = 65254;
constexpr DWORD kSendBufferSafeExtra = 65254;
constexpr DWORD kSendBufferFastExtra = 40960;
// The peer's "Session Config" byte bit that lets a finished record leave before the older
// ones are acknowledged.
constexpr BYTE kPeerOutOfOrder = 0x10;
constexpr WORD kLocalNet = 2;
constexpr WORD kHighSpeedSwitchRecords = 10;
constexpr DWORD kMaxUnacked = 255;

bool HighSpeed(const QtlPort* port) { return (port->sessionFlags & kSessHighSpeed) != 0; }
bool JumpActive(const QtlPort* port) { return port->jumpOffset != kJumpOff; }
bool InSession(const QtlPort* port) { return port->state == kPortSession; }
bool Local(const QtlPort* port) { return port->remote.net == kLocalNet; }
WORD Segment(const QtlPort* port) { return port->segmentSize ? port->segmentSize : 1; }
WORD NowTicks() { return static_cast<WORD>(Q3HlpGetTickTime() / kMsPerTick); }
void WakeLines() { Qtl1v2SendWakeProts(false); }

WORD Clamp16(DWORD value) { return static_cast<WORD>(std::min<DWORD>(value, 65535)); }

DWORD Saturate32(std::uint64_t value) {
  return static_cast<DWORD>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

void SetRc(QtlDcb* block, BYTE code) {
  std::atomic_ref<BYTE>(block->retCode).store(code, std::memory_order_release);
}

bool InList(const QtlDcb* list, const QtlDcb* block) {
  for (const QtlDcb* at = list; at; at = at->link) {
    if (at == block) return true;
  }
  return false;
}

DWORD ListCount(const QtlDcb* list) {
  DWORD count = 0;
  for (const QtlDcb* at = list; at; at = at->link) ++count;
  return count;
}

QtlDcb* NthUnacked(QtlPort* port, DWORD index) {
  QtlDcb* at = port->unacked;
  for (DWORD i = 0; at && i < index; ++i) at = at->link;
  return at;
}

QtlDcb* OldestUnacked(QtlPort* port) {
  QtlDcb* at = port->unacked;
  while (at && at->link) at = at->link;
  return at;
}

bool Unlink(QtlDcb** list, QtlDcb* block) {
  for (QtlDcb** at = list; *at; at = &(*at)->link) {
    if (*at == block) {
      *at = block->link;
      block->link = nullptr;
      return true;
    }
  }
  return false;
}

// The sequence number a record of the port travels under; false when the record is on
// neither of the port's send lists.
bool SequenceOf(QtlPort* port, const QtlDcb* record, BYTE* sequence) {
  if (record == port->chain) {
    *sequence = port->nextSendSeq;
    return true;
  }
  BYTE seq = static_cast<BYTE>(port->nextSendSeq - 1);
  for (const QtlDcb* at = port->unacked; at; at = at->link, --seq) {
    if (at == record) {
      *sequence = seq;
      return true;
    }
  }
  return false;
}

BYTE SeqOrNext(QtlPort* port, const QtlDcb* record) {
  BYTE seq = port->nextSendSeq;
  SequenceOf(port, record, &seq);
  return seq;
}

// Start of the record's last segment: the jump target of classic NAK mode and the range
// a time-out resends.
WORD LastSegmentStart(const QtlPort* port, WORD length) {
  WORD seg = Segment(port);
  if (length <= seg) return 0;
  WORD rest = static_cast<WORD>(length % seg);
  return static_cast<WORD>(rest ? length - rest : length - seg);
}

// ---- recent NAK entries ----

bool EntryEmpty(const QtlNakEntry& e) { return e.first >= e.end; }
bool EntryPending(const QtlNakEntry& e) { return e.stamp == 0 && !EntryEmpty(e); }
bool EntryServed(const QtlNakEntry& e) { return e.stamp != 0 && !EntryEmpty(e); }

// The shortest hold, in milliseconds: the hold follows the measured round trip, and the
// floor only covers the clock's resolution and the peer's turn-around. A hold counted in
// 64 ms steps, at least 384 ms in normal mode, stopped a loopback line that moves a 64 KB
// record in about a millisecond for a hundred times that or more on every lost repair.
constexpr DWORD kNakHoldMinMs = 4;
// Beside two average round trips: time for the peer to take the resend and answer.
constexpr DWORD kNakHoldMarginMs = 2;
// The modes' own estimates, in the 64 ms units they were made for.
constexpr DWORD kNakHoldUnitMs = 64;

// When a range was served: the low 16 bits of the millisecond clock, never 0 (0 marks a
// pending range). A hold is far shorter than the clock's 65 s round.
WORD NakStamp() {
  WORD stamp = static_cast<WORD>(Q3HlpGetTickTime());
  return stamp ? stamp : 1;
}

// How long (in milliseconds) a served range is not served again: about the time the peer
// needs to see the resent data and answer. Each mode's estimate runs far above that on a
// lossy line: the high-speed round trip starts at a second or more when the line switches
// and comes down by a sixteenth per record, and the normal mode's sum of ticks reaches its
// 8 s ceiling once the round trip is four seconds' worth of ticks. Every lost repair then
// stopped the record for that long. Two average round trips (the average leaves repaired
// records out) and a margin are time enough for the resend to arrive and the peer to
// answer; the hold is the smaller of the two, never below the mode's floor.
WORD NakHold(const QtlPort* port) {
  const DWORD byAverage = 2 * DWORD{port->roundTripAvg} + kNakHoldMarginMs;
  DWORD byEstimate;
  if (HighSpeed(port)) {
    byEstimate = port->roundTrip >= 3213 ? 63 * kNakHoldUnitMs : DWORD{port->roundTrip} * kNakHoldUnitMs / 51;
  } else {
    const WORD s = static_cast<WORD>(port->peerProcTime + port->roundTrip +
                                     (port->bytesPerTick ? Segment(port) / port->bytesPerTick : 0) + 1);
    byEstimate = (s >= 64 ? 127 : s) * kNakHoldUnitMs;
  }
  return static_cast<WORD>(std::max<DWORD>(std::min(byEstimate, byAverage), kNakHoldMinMs));
}

// Pending entries stay in front, served entries follow newest first; emptied slots go last.
void CompactEntries(QtlNakEntry* naks) {
  QtlNakEntry sorted[3] = {};
  int n = 0;
  for (int i = 0; i < 3; ++i)
    if (EntryPending(naks[i])) sorted[n++] = naks[i];
  for (int i = 0; i < 3; ++i)
    if (EntryServed(naks[i])) sorted[n++] = naks[i];
  for (int i = 0; i < 3; ++i) naks[i] = sorted[i];
}

void ExpireEntries(const QtlPort* port, QtlDcb* record) {
  WORD now = NakStamp();
  WORD hold = NakHold(port);
  for (QtlNakEntry& e : record->send.naks) {
    if (EntryServed(e) && static_cast<WORD>(now - e.stamp) >= hold) e = QtlNakEntry{};
  }
  CompactEntries(record->send.naks);
}

// Cuts [first, end) by the live served entries from both sides.
void TrimByServed(const QtlDcb* record, WORD* first, WORD* end) {
  bool moved = true;
  while (moved && *first < *end) {
    moved = false;
    for (const QtlNakEntry& e : record->send.naks) {
      if (!EntryServed(e)) continue;
      if (e.first <= *first && e.end > *first) {
        *first = std::min(e.end, *end);
        moved = true;
      } else if (e.first < *end && e.end >= *end && e.first > *first) {
        *end = e.first;
        moved = true;
      }
    }
  }
}

void TraceEntries(QtlPort* port, QtlDcb* record) {
  BYTE seq = 0;
  if (!SequenceOf(port, record, &seq)) {
    QtlLogText("\nCan't log pendNAKs of unknown DCB\n");
    return;
  }
  for (const QtlNakEntry& e : record->send.naks) {
    if (EntryEmpty(e)) continue;
    QtlLogPrintf("\nNAK%c %02hhX 0x%hX..%hX\n", e.stamp ? 'R' : 'P', seq, e.first, e.end);
  }
}

// A range the peer asked for. False when live served entries cover all of it.
bool RequestRange(QtlPort* port, QtlDcb* record, WORD first, WORD end) {
  ExpireEntries(port, record);
  TrimByServed(record, &first, &end);
  if (first >= end) return false;
  WORD seg = Segment(port);
  DWORD span = end - first;
  DWORD widened = first + (span + seg - 1) / seg * seg;
  end = static_cast<WORD>(std::min<DWORD>(widened, record->length));
  if (end <= first) end = first;
  port->sessionFlags |= kSessNakPending;

  QtlNakEntry* naks = record->send.naks;
  QtlNakEntry merged{0, first, end};
  for (QtlNakEntry& e : record->send.naks) {
    if (EntryPending(e) && e.first <= merged.end && merged.first <= e.end) {
      merged.first = std::min(merged.first, e.first);
      merged.end = std::max(merged.end, e.end);
      e = QtlNakEntry{};
    }
  }
  CompactEntries(naks);
  int pending = 0;
  while (pending < 3 && EntryPending(naks[pending])) ++pending;
  if (pending == 3) {
    QtlLogText("\r\nRecentNAK can't add, too many pending. ");
    TraceEntries(port, record);
    return true;
  }
  // The oldest served entry makes room when needed.
  for (int i = 2; i > 0; --i) naks[i] = naks[i - 1];
  naks[0] = merged;
  CompactEntries(naks);
  TraceEntries(port, record);
  return true;
}

void ArmEndCheck(QtlPort* port);

// A range was resent: it is no longer pending and is not sent again for a while. The peer
// answers it within about a hold, so the end check waits from now.
void MarkServed(QtlPort* port, QtlDcb* record, WORD first, WORD end) {
  if (end <= first) return;
  ArmEndCheck(port);
  ExpireEntries(port, record);
  QtlNakEntry* naks = record->send.naks;
  int pending = 0;
  for (int i = 0; i < 3; ++i)
    if (EntryPending(naks[i])) ++pending;
  if (pending == 3) {
    // Only the front of the oldest pending range can have gone.
    for (QtlNakEntry& e : record->send.naks) {
      if (e.first >= first && e.first < end) e.first = std::min(end, e.end);
    }
    CompactEntries(naks);
    bool stillFull = EntryPending(naks[0]) && EntryPending(naks[1]) && EntryPending(naks[2]);
    if (stillFull) {
      QtlLogText("\r\nRecentNAK can't add, too many pending. ");
      TraceEntries(port, record);
      return;
    }
  }
  QtlNakEntry served{NakStamp(), first, end};
  for (QtlNakEntry& e : record->send.naks) {
    if (EntryPending(e)) {
      // What was resent leaves the pending range; a range is served from its front.
      if (e.first >= first && e.first < end) e.first = std::min(end, e.end);
      else if (e.end > first && e.end <= end) e.end = std::max(first, e.first);
      if (EntryEmpty(e)) e = QtlNakEntry{};
    } else if (EntryServed(e) && e.first <= served.end && served.first <= e.end) {
      // A merged range keeps the stamp of its front. The peer takes the packets of a hole
      // only in order from its front, so the hold is how long the front's resend may still
      // be on its way; serving the rest of the range behind it must not prolong that, or a
      // lost front waits until the whole range has been served and then a whole hold more.
      if (e.first < served.first) served.stamp = e.stamp;
      served.first = std::min(served.first, e.first);
      served.end = std::max(served.end, e.end);
      e = QtlNakEntry{};
    }
  }
  CompactEntries(naks);
  int slot = 0;
  while (slot < 3 && EntryPending(naks[slot])) ++slot;
  if (slot == 3) {
    QtlLogText("\r\nRecentNAK can't add, too many pending. ");
    TraceEntries(port, record);
    return;
  }
  for (int i = 2; i > slot; --i) naks[i] = naks[i - 1];
  naks[slot] = served;
  TraceEntries(port, record);
}

// A request at `offset` tells that the peer holds everything in front of it. A served range
// the offset lies inside has had its front taken: the offset is the new front, which the
// peer has just shown it still needs, so the range's hold counts from now.
void PeerHoldsUpTo(QtlDcb* record, WORD offset) {
  for (QtlNakEntry& e : record->send.naks) {
    if (EntryServed(e) && e.first < offset && offset < e.end) {
      e.first = offset;
      e.stamp = NakStamp();
    }
  }
}

const QtlNakEntry* FirstPending(const QtlDcb* record) {
  const QtlNakEntry& e = record->send.naks[0];
  return EntryPending(e) ? &e : nullptr;
}

// The oldest record with a pending range, the newest ones beyond the NAK window passed over.
QtlDcb* FindPendingNak(QtlPort* port) {
  QtlDcb* candidates[257];
  DWORD count = 0;
  if (port->chain) candidates[count++] = port->chain;
  for (QtlDcb* at = port->unacked; at && count < 257; at = at->link) candidates[count++] = at;
  DWORD skip = 0;
  if (port->nakLimit) {
    DWORD n = ListCount(port->unacked);
    if (n + 1 > port->nakLimit) skip = n + 1 - port->nakLimit;
  }
  QtlDcb* found = nullptr;
  for (DWORD i = skip; i < count; ++i) {
    if (FirstPending(candidates[i])) found = candidates[i];
  }
  return found;
}

// The head of the chain waits for an acknowledgement before it is sent again. `midway`:
// a head that was being sent goes on from where it stopped when released, instead of from
// its start (a repair of an older record says nothing about the head's packets).
void ResetSend(QtlPort* port, bool midway = false) {
  QtlDcb* head = port->chain;
  if (!head || head->send.status == kSendStatusWaiting) return;
  if (midway && head->send.status == kSendStatusSending && head->send.bytesSent > 0) {
    head->send.flags |= kSendFlagHeldMidway;
  } else {
    head->send.flags &= static_cast<BYTE>(~kSendFlagHeldMidway);
  }
  head->send.status = kSendStatusHeld;
  QtlLogText(" SEND IS RESET. Waiting for an ACK");
}

void ReleaseHeld(QtlDcb* head) {
  const bool midway = (head->send.flags & kSendFlagHeldMidway) != 0;
  head->send.flags &= static_cast<BYTE>(~kSendFlagHeldMidway);
  head->send.status = midway ? kSendStatusSending : kSendStatusNew;
}

void ArmSendTimer(QtlPort* port, WORD ticks) {
  port->timerKind = kTimerSend;
  port->timer = ticks;
}

void TakeBackTimeout(QtlPort* port) {
  if (port->sendTimeouts) --port->sendTimeouts;
  if (port->retry) --port->retry;
}

void CompleteList(QtlDcb* list, BYTE code) {
  while (QtlDcb* block = list) {
    list = block->link;
    block->link = nullptr;
    QtlPostDcb(block, code);
  }
}

// The local peer never loses a packet but can refuse one; the rest of the newest record
// goes again.
int ReSendOldDcbLocal(QtlPort* port) {
  QtlDcb* record = port->unacked;
  if (!record) {
    QtlLogText(" Q2xReSendOldDcbLocal: no old DCB ");
    return 0;
  }
  WORD offset = std::min(record->send.bytesSent, record->length);
  WORD payload = std::min<WORD>(Segment(port), static_cast<WORD>(record->length - offset));
  BYTE flags = kQtlFlagSession | kQtlFlagResend;
  if (offset + payload >= record->length) flags |= kQtlFlagLast;
  QtlPacketHeader h = QtlSessionHeader(port, flags, static_cast<BYTE>(port->nextSendSeq - 1), offset, payload);
  const BYTE* data = static_cast<const BYTE*>(record->data) + offset;
  int result = QtlSendPacket(h, payload ? data : nullptr, &port->remote, true, false, true);
  if (result > 0) ++port->packetsSent;
  return result;
}

// When the live served entries over [first, end) have all expired, in millisecond-clock
// time: an entry stamped s is live while the clock's low 16 bits are below s + h.
DWORD HoldEnds(const QtlPort* port, const QtlDcb* record, WORD first, WORD end) {
  const DWORD now = Q3HlpGetTickTime();
  const WORD nowStamp = NakStamp();
  const WORD hold = NakHold(port);
  WORD longest = 0;
  for (const QtlNakEntry& e : record->send.naks) {
    if (!EntryServed(e) || e.first >= end || e.end <= first) continue;
    const WORD age = static_cast<WORD>(nowStamp - e.stamp);
    if (age < hold) longest = std::max<WORD>(longest, static_cast<WORD>(hold - age));
  }
  return now + longest;
}

// The oldest unacknowledged record when the NAK window holds back every pending repair:
// the peer asks for a newer record while the window counts an older one whose
// acknowledgement was lost. Nothing would ever move then: the peer's repeated requests keep
// the time-outs from adding up, and it only acknowledges that older record again when a
// packet of it arrives. Null when a pending range can be served or none is pending.
QtlDcb* StarvedOldest(QtlPort* port) {
  if (!port->nakLimit || !(port->sessionFlags & kSessNakPending)) return nullptr;
  QtlDcb* oldest = OldestUnacked(port);
  if (!oldest || oldest == port->unacked || FindPendingNak(port)) return nullptr;
  bool pending = port->chain && FirstPending(port->chain);
  for (QtlDcb* at = port->unacked; at && !pending; at = at->link) pending = FirstPending(at) != nullptr;
  return pending ? oldest : nullptr;
}

// The timer for a time-out whose resend the hold refused: the hold's end, when that comes
// before `reload`. The resend is then due the moment it may leave instead of up to a whole
// time-out later; what is sent, and that nothing is sent during the hold, stays.
WORD TimerAfterHold(const QtlPort* port, const QtlDcb* record, WORD first, WORD end, WORD reload) {
  const LONG left = static_cast<LONG>(HoldEnds(port, record, first, end) - Q3HlpGetTickTime());
  // A timer of n fires at the n-th tick from now, and the first tick may be close: one
  // tick more keeps the time-out from coming before the hold's end.
  const DWORD ticks = left > 0 ? (static_cast<DWORD>(left) + kMsPerTick - 1) / kMsPerTick + 1 : 1;
  return static_cast<WORD>(std::min<DWORD>(ticks, reload));
}

// A repeat request that the hold refused: remembered so that it is taken up again when the
// hold ends. The oldest record's request is kept first: records complete in order, so the
// oldest hole is the one every later record waits for.
void RememberRefused(QtlPort* port, QtlDcb* record, WORD first, WORD end) {
  if (QtlDcb* held = port->heldRepeat; held && held != record) {
    BYTE heldSeq = 0;
    BYTE seq = 0;
    if (SequenceOf(port, held, &heldSeq) && SequenceOf(port, record, &seq) &&
        static_cast<BYTE>(port->nextSendSeq - heldSeq) > static_cast<BYTE>(port->nextSendSeq - seq)) {
      return;  // an older record's request waits already
    }
  }
  port->heldRepeat = record;
  port->heldFirst = first;
  port->heldEnd = end;
  port->heldDue = HoldEnds(port, record, first, end);
  QtlSendWakeAt(port->heldDue);
}

// The hold of a refused repeat request has ended: it is asked for again as the peer would
// ask on the next packet that reaches it, and served. False when nothing was sent.
bool TakeUpHeldRepeat(QtlPort* port) {
  QtlDcb* record = port->heldRepeat;
  port->heldRepeat = nullptr;
  BYTE seq = 0;
  if (!SequenceOf(port, record, &seq)) return false;  // acknowledged meanwhile
  if (port->heldEnd > record->length || port->heldFirst >= port->heldEnd) return false;
  QtlLogPrintf("\r\nNAKHeld %02X 0x%hX..%hX ", seq, port->heldFirst, port->heldEnd);
  if (!RequestRange(port, record, port->heldFirst, port->heldEnd)) return false;
  return QtlContinueSend(port);
}

// ---- the end check ----

// The peer answers every record end it takes and every packet it cannot use, so a silence
// of a few round trips while records are out means that something was lost: a record's
// last packet, its acknowledgement, a NAK or the repair it asked for. The send time-out
// takes at least two ticks (110 ms) to notice, a hundred times what a loopback line needs
// to move a 64 KB record. So the newest record's end goes again after one hold of silence,
// without the retransmission flag, which the peer answers whatever it lacks: with an
// acknowledgement, or with a NAK for what is missing. Each resend that draws no answer
// doubles the next wait; none counts as a time-out, which stays the judge of a line that
// has gone dead.
constexpr DWORD kEndCheckMaxMs = 1000;
constexpr BYTE kEndCheckDoublings = 8;

// Never shorter than the hold: an answer may take that long. A line whose hold is longer
// than the longest wait is left to its time-out.
DWORD EndCheckWaitMs(const QtlPort* port) {
  const DWORD hold = NakHold(port);
  if (hold > kEndCheckMaxMs) return hold;
  return std::min(hold << std::min(port->endChecks, kEndCheckDoublings), kEndCheckMaxMs);
}

// From now: called when a record goes out, when a repair leaves and whenever the peer
// answers. Not when the send time-out comes first: it resends the same end.
void ArmEndCheck(QtlPort* port, DWORD waitMs) {
  const bool timeoutFirst = port->timerKind == kTimerSend && port->timer != kQtlTimerOff &&
                            DWORD{port->timer} * kMsPerTick <= waitMs;
  if (!port->unacked || Local(port) || timeoutFirst || waitMs > kEndCheckMaxMs) {
    port->endCheckArmed = 0;
    return;
  }
  port->endCheckDue = Q3HlpGetTickTime() + waitMs;
  port->endCheckArmed = 1;
  QtlSendWakeAt(port->endCheckDue);
}

void ArmEndCheck(QtlPort* port) { ArmEndCheck(port, EndCheckWaitMs(port)); }

// What goes is what the time-out would send: the newest record's end, or the oldest's when
// the NAK window starves every pending repair.
void RunEndCheck(QtlPort* port) {
  port->endCheckArmed = 0;
  if (!InSession(port) || !port->unacked) return;
  // A repair the peer asked for and that still waits goes first: it draws the answer, and
  // nothing else would send it before the next acknowledgement.
  const DWORD sentBefore = port->packetsSent;
  if ((port->sessionFlags & kSessNakPending) && QtlContinueSend(port) && port->packetsSent != sentBefore) {
    if (port->endChecks < 255) ++port->endChecks;
    ArmEndCheck(port);
    return;
  }
  if (!InSession(port) || !port->unacked) return;
  QtlDcb* record = StarvedOldest(port);
  if (!record) record = port->unacked;
  const BYTE seq = SeqOrNext(port, record);
  QtlLogPrintf(" EndCheck %02X ", seq);
  const int result =
      QtlSendRecordPacket(port, record, seq, LastSegmentStart(port, record->length), kSendKindResend, false);
  if (result == 0) {
    // Out of credit or queue room: the credit returns within a millisecond.
    ArmEndCheck(port, 1);
    return;
  }
  if (!InSession(port)) return;
  record->send.flags |= kSendFlagTimeoutResent;
  if (port->endChecks < 255) ++port->endChecks;
  ArmEndCheck(port);
}

}  // namespace

// ---- SEND and SEND MORE ----

void Q2cSend(QtlDcb* block) {
  QtlPort* port = QtlCheckDcbPort(block);
  if (!port) return;
  // A block that is still queued must stay as it is: its status and link belong to the
  // record in flight.
  if (InList(port->unacked, block) || InList(port->chain, block)) {
    QtlLogText("\r\nQ2cSend: Send DCB in USE! ");
    SetRc(block, kQtlRcSendQueued);
    return;
  }
  QtlLogPrintf("  SendStatus=%u", 0u);
  block->send.status = kSendStatusNew;
  std::memset(block->send.naks, 0, sizeof block->send.naks);
  block->send.flags = 0;

  // The first key-exchange message of a session: packet-size probing waits for its answer.
  const BYTE* data = static_cast<const BYTE*>(block->data);
  if (port->outgoing && port->roundTripAvg == 0 && port->nextSendSeq == 0 &&
      (block->length == 35 || block->length == 36) && data[0] == 6) {
    port->sessionFlags |= kSessKxHello;
  }
  if (!HighSpeed(port)) block->send.age = 0;

  if (port->kxBinding[0] & 0x80) {
    BYTE code = QelQ2RecordHook(block);
    if (code != 0 && code != kQtlRcPending) {
      QtlPostDcb(block, code);
      return;
    }
  }

  block->link = nullptr;
  QtlDcb** tail = &port->chain;
  while (*tail) tail = &(*tail)->link;
  *tail = block;

  QtlDcb* head = port->chain;
  if (!head) {
    QtlLogText(" No DCB to load");
  } else if (head->send.status > kSendStatusSending) {
    QtlLogText(" DCB sndstatus > 1");
  } else if (port->unacked && JumpActive(port)) {
    head->send.status = kSendStatusHeld;
  } else {
    QtlContinueSend(port);
  }
}

void Q2cSendMore(QtlDcb* block) {
  QtlPort* port = QtlNewPort(block);
  if (!port) return;
  QtlSendMorePass();
  port->chain = nullptr;
  QtlResetPort(port);
  QtlPostDcb(block, kQtlRcOk);
}

void QtlSendMorePass() {
  QtlPort* ports = QtlPortTable();
  WORD count = QtlPortCount();
  QtlTransportParams* params = QtlParams();
  if (!ports || count == 0 || !params) return;
  if (params->portCursor >= count) params->portCursor = 0;
  for (;;) {
    bool productive = false;
    for (WORD k = 0; k < count; ++k) {
      WORD index = static_cast<WORD>((params->portCursor + k) % count);
      QtlPort* port = &ports[index];
      if (port->number < kQtlFirstSessionPort || !InSession(port)) continue;
      int result = QtlSendNext(port);
      if (result == kQtlSendImpossible) {
        WakeLines();
        // A port that fails at once in a fresh round must not stop the others for good.
        if (k != 0) {
          params->portCursor = index;
          return;
        }
        continue;
      }
      if (result != 0) productive = true;
    }
    if (!productive) return;
    WakeLines();
  }
}

bool QtlResumePacedPorts(bool credit, DWORD* nextDue) {
  QtlPort* ports = QtlPortTable();
  const WORD count = QtlPortCount();
  bool waiting = false;
  if (!ports) return false;
  const DWORD now = Q3HlpGetTickTime();
  for (WORD i = 0; i < count; ++i) {
    QtlPort* port = &ports[i];
    if (port->number < kQtlFirstSessionPort || !InSession(port)) {
      port->heldRepeat = nullptr;
      port->endCheckArmed = 0;
      continue;
    }
    if (port->heldRepeat) {
      const LONG left = static_cast<LONG>(port->heldDue - now);
      if (left > 0) {
        if (!waiting || static_cast<LONG>(port->heldDue - *nextDue) < 0) *nextDue = port->heldDue;
        waiting = true;
      } else if (TakeUpHeldRepeat(port)) {
        continue;
      }
    }
    // After the held repeat: a repair that has just left restarts the silence.
    if (port->endCheckArmed) {
      if (static_cast<LONG>(port->endCheckDue - Q3HlpGetTickTime()) > 0) {
        if (!waiting || static_cast<LONG>(port->endCheckDue - *nextDue) < 0) *nextDue = port->endCheckDue;
        waiting = true;
      } else {
        RunEndCheck(port);
      }
    }
    if (credit && (port->sessionFlags & kSessSendMoreWanted)) QtlContinueSend(port);
  }
  return waiting;
}

// A packet dropped as a copy of one still queued counts as sent, and the record moves on
// past it. Stopping there left a record half sent with nothing else to send it on: with no
// record unacknowledged no time-out runs, and the session stalled for good (a head held
// for a repair starts again from its front, whose packets may still be queued).
namespace {
bool SendGoesOn(int result) { return result > 0 || result == kQtlSendDuplicate; }
}  // namespace

bool QtlContinueSend(QtlPort* port) {
  port->sessionFlags &= static_cast<BYTE>(~kSessSendMoreWanted);
  if (!SendGoesOn(QtlSendNext(port))) {
    WakeLines();
    return false;
  }
  // In classic NAK mode only one packet leaves per event while a record is out.
  while (InSession(port) && !(JumpActive(port) && port->timer != kQtlTimerOff)) {
    if (!SendGoesOn(QtlSendNext(port))) break;
  }
  WakeLines();
  return true;
}

int QtlSendNext(QtlPort* port) {
  if (!InSession(port)) return 0;

  if (port->sessionFlags & kSessNakPending) {
    QtlDcb* record = FindPendingNak(port);
    if (!record) {
      if (port->nakLimit == 0) port->sessionFlags &= static_cast<BYTE>(~kSessNakPending);
    } else {
      QtlNakEntry* entry = &record->send.naks[0];
      if (entry->first >= record->length) {
        // Nothing of the record lies there: a stale range must not be served for ever.
        *entry = QtlNakEntry{};
        CompactEntries(record->send.naks);
        return QtlSendNext(port);
      }
      WORD first = entry->first;
      WORD end = static_cast<WORD>(
          std::min<DWORD>(DWORD{first} + Segment(port), record->length));
      BYTE seq = SeqOrNext(port, record);
      QtlLogPrintf("\r\nDoNAK %02X ", seq);
      int result = QtlSendRecordPacket(port, record, seq, first, kSendKindResend, true);
      if (result > 0 || result == kQtlSendDuplicate) {
        record->send.flags |= kSendFlagNakServed;
        MarkServed(port, record, first, std::max(end, first));
      }
      if (result != kQtlSendDuplicate) return result;
    }
  }

  QtlDcb* head = port->chain;
  if (!head) return 0;
  if (QtlNakQueueBusy()) {
    QtlCore()->sendRoom = 1;
    return 0;
  }
  const DWORD out = ListCount(port->unacked);
  if (port->nakLimit && out >= port->nakLimit) return 0;
  // Acknowledgements name a record by its distance to the next number, and distance 255
  // is the record being sent: a 256th record out could not be told from it.
  if (out >= kMaxUnacked) return 0;
  if (head->send.status > kSendStatusSending) return 0;
  if (head->send.status == kSendStatusNew) {
    head->send.bytesSent = 0;
    head->send.status = kSendStatusSending;
    head->send.inFlight = 0;
    if (!port->unacked) port->lastSpeedTick = NowTicks();
    if (!HighSpeed(port)) head->send.age = 0;
    if (port->nextPacketSize > port->packetSize) {
      QtlLogPrintf("\r\nFPS: Improving Bigger Q2MadPacSize: %u", static_cast<unsigned>(port->nextPacketSize));
      QtlSetPacketSize(port, port->nextPacketSize);
    }
  }
  return QtlSendRecordPacket(port, head, port->nextSendSeq, head->send.bytesSent, head->send.status,
                             false);
}

int QtlSendRecordPacket(QtlPort* port, QtlDcb* record, BYTE sequence, WORD offset, BYTE kind,
                        bool retransmission) {
  const WORD seg = Segment(port);
  const WORD length = record->length;

  // 1. Pacing: a credit in KB per millisecond window.
  const DWORD burst = ((DWORD{seg} + 25) >> 10) * 8 + 72;
  const BYTE clock = static_cast<BYTE>(Q3HlpGetTickTime());
  if (clock != port->creditStamp) {
    BYTE elapsed = static_cast<BYTE>(clock - port->creditStamp);
    port->creditStamp = clock;
    if (port->speedTicks == 0) {
      port->credit = 500;
    } else {
      std::uint64_t rate = std::uint64_t{port->speedBytes >> 10} * elapsed / port->speedTicks;
      port->credit = static_cast<WORD>(std::min<std::uint64_t>(rate / 50 + burst, 65535));
    }
    QtlLogPrintf("\nSpeedLimit to %I32uK/%hhums\n", static_cast<DWORD>(port->credit), elapsed);
  } else if (port->credit == 0) {
    // A resend is paced like any other packet. It used to need a whole burst of credit
    // left in the millisecond, and otherwise spent the rest: after a few packets in a
    // millisecond every repair, and everything behind it, waited for the next one. Small
    // records lose a record to each lost packet and wait for its repair with the window
    // full, so at 5 % loss 1 KB records spent a good part of their time in these waits.
    QtlLogText(kind == kSendKindResend ? " ReSendTooFast " : " SendTooFast ");
    port->sessionFlags |= kSessSendMoreWanted;
    QtlPaceWakeArm();
    return 0;
  }

  // 2. Classic NAK mode: the jump offset.
  QtlLogPrintf(" SndOfs=%04d", static_cast<int>(offset));
  QtlLogPrintf(" JmpOfs=%04d", static_cast<int>(port->jumpOffset));
  if (retransmission) {
    QtlLogPrintf(" RETRANS: SndOfs=%04d", static_cast<int>(offset));
    // Outside classic NAK mode a repair does not start the jumps. They serialise the
    // records (the next waits for an acknowledgement), let one packet leave per event and
    // skip every later record's middle to its last segment, which the peer must then ask
    // for piece by piece: on a line that loses one packet in twenty some repair is nearly
    // always out, and the line ran at a hundredth of its loss-free rate. Classic NAK mode
    // steers by the jumps; what a time-out starts stays in either mode.
    const QtlTransportParams* params = QtlParams();
    if (port->jumpOffset > offset && params && params->classicNak) {
      if (port->lastRetransOffset > offset) {
        WORD jump = offset < seg ? 0 : static_cast<WORD>(offset - seg);
        port->jumpOffset = jump;
        port->lastRetransOffset = jump;
        port->jumpCounter = 0;
        QtlLogPrintf(" SndJmpOffset=%04d", static_cast<int>(jump));
      } else {
        port->lastRetransOffset = offset;
      }
    }
  } else if (JumpActive(port) && offset >= port->jumpOffset) {
    WORD target = LastSegmentStart(port, length);
    if (offset < target) {
      offset = target;
      if (kind != kSendKindResend) record->send.bytesSent = offset;
    }
  }

  // 3. Records in flight when the record's first packet left.
  if (offset == 0 && record->send.inFlight == 0) {
    DWORD inFlight = 0;
    if (record == port->chain) {
      inFlight = ListCount(port->unacked) + 1;
    } else {
      for (QtlDcb* at = port->unacked; at; at = at->link) {
        ++inFlight;
        if (at == record) break;
      }
    }
    record->send.inFlight = static_cast<BYTE>(inFlight);
  }

  // 4. The payload; the packet that reaches the end carries the last flag.
  if (offset > length) offset = length;
  const WORD payload = std::min<WORD>(seg, static_cast<WORD>(length - offset));
  const bool reachesEnd = DWORD{offset} + payload >= length;
  bool last = false;
  BYTE flags = kQtlFlagSession;
  if (retransmission) flags |= kQtlFlagResend;
  if (reachesEnd) {
    flags |= kQtlFlagLast;
    if (kind == kSendStatusSending) {
      kind = kSendStatusSent;
      record->send.status = kSendStatusSent;
      last = true;
    }
    QtlLogPrintf(" Last pac. sndstatus=%u", static_cast<unsigned>(record->send.status));
  }

  QtlPacketHeader h = QtlSessionHeader(port, flags, sequence, offset, payload);
  const BYTE* data = static_cast<const BYTE*>(record->data) + offset;

  // 5. Local sessions: the answer can arrive inside the send, so the record must already be
  // where the acknowledgement looks for it.
  if (Local(port)) {
    if (last) {
      record->send.bytesSent = static_cast<WORD>(offset + payload);
      record->send.sendTime = static_cast<WORD>(Q3HlpGetTickTime());
      if (port->unacked) record->send.flags |= kSendFlagFinishedEarly;
      QtlRecordSent(port, record);
    }
    int result = QtlSendPacket(h, payload ? data : nullptr, &port->remote, true, false, true);
    if (result > 0) {
      ++port->packetsSent;
      if (!last && kind != kSendKindResend) record->send.bytesSent = static_cast<WORD>(offset + payload);
    } else if (result == kQtlSendDuplicate) {
      if (!last && kind != kSendKindResend) record->send.bytesSent = static_cast<WORD>(offset + payload);
    } else {
      // A finished record stays on the unacknowledged list; the local time-out sends
      // its end again.
      QtlLogText(" SendFailed!!");
    }
    return result;
  }

  // 6. Other sessions.
  int result = QtlSendPacket(h, payload ? data : nullptr, &port->remote, true, false, true);
  if (result == kQtlSendNotNow) {
    QtlLogText(" SendFailed!!");
    if (last) record->send.status = kSendStatusSending;
    return 0;
  }
  if (result == kQtlSendImpossible) {
    QtlLogText(" Impossible send!, close sess");
    if (last) record->send.status = kSendStatusSending;
    port->retry = 6;
    port->timer = kQtlTimerOff;
    QtlHangUpAttempt(port);
    return 1;
  }
  if (result > 0) {
    ++port->packetsSent;
    WORD cost = static_cast<WORD>((payload >> 10) + 1);
    port->credit = port->credit > cost ? static_cast<WORD>(port->credit - cost) : 0;
  }
  if (last) {
    record->send.sendTime = static_cast<WORD>(Q3HlpGetTickTime());
    if (port->unacked) record->send.flags |= kSendFlagFinishedEarly;
  }
  if (last || kind != kSendKindResend) record->send.bytesSent = static_cast<WORD>(offset + payload);
  QtlLogPrintf(" Send status=%u", static_cast<unsigned>(record->send.status));
  if (last) {
    if (port->unacked && !(port->peerFlags & kPeerOutOfOrder)) {
      record->send.status = kSendStatusWaiting;
      return 0;
    }
    QtlRecordSent(port, record);
    if (JumpActive(port) && port->chain) {
      port->chain->send.status = kSendStatusHeld;
      QtlLogText(" c:Serializing Sends");
    }
  }
  return result;
}

void QtlRecordSent(QtlPort* port, QtlDcb* record) {
  Unlink(&port->chain, record);
  if (port->timerKind != kTimerNone && port->timerKind != kTimerSend &&
      port->timerKind != kTimerHangUp) {
    port->timerKind = kTimerNone;
    port->timer = kQtlTimerOff;
  }
  ++port->nextSendSeq;
  record->send.status = kSendStatusSent;
  record->link = port->unacked;
  port->unacked = record;
  port->retry = 0;
  WORD ticks;
  if (HighSpeed(port)) {
    ticks = QtlSendTimeoutValueHs(port, record);
  } else {
    ticks = QtlSendTimeoutValue(port, record);
    record->send.timeout = ticks;
  }
  ArmSendTimer(port, ticks);
  QtlLogPrintf(" Timo Set=%u", static_cast<unsigned>(ticks));
  ArmEndCheck(port);
}

namespace {

struct TimeoutBounds {
  DWORD min;
  DWORD max;
};

TimeoutBounds BoundsForRate(DWORD rate) {
  if (rate >= 1111) return {5, 36};
  if (rate >= 55) return {22, 72};
  return {34, 180};
}

WORD FinishTimeout(DWORD t, TimeoutBounds bounds) {
  t = std::clamp(t, bounds.min, bounds.max);
  t += t / 4;
  const QtlTransportParams* params = QtlParams();
  if (params) {
    if (t < params->minTimeout) t = params->minTimeout;
    if (params->maxTimeout && t > params->maxTimeout) t = params->maxTimeout;
  }
  return Clamp16(t);
}

}  // namespace

WORD QtlSendTimeoutValue(QtlPort* port, QtlDcb* record) {
  const DWORD length = record->length;
  const DWORD bt = port->bytesPerTick;
  DWORD t = 2 * (bt ? length / bt : length) + 2 * DWORD{port->peerProcTime} + port->roundTrip;
  const DWORD full = t;
  t = record->send.age <= t ? t - record->send.age : 0;
  QtlLogPrintf("\nLen=0x%hX MadMsgNo=%02hhX TransT*2=%hu RPT=%hu QT=%hu already gone=%hu min=%hu",
               record->length, SeqOrNext(port, record), Clamp16(full - 2 * DWORD{port->peerProcTime} - port->roundTrip),
               port->peerProcTime, port->roundTrip, record->send.age,
               QtlParams() ? QtlParams()->minTimeout : WORD{0});
  DWORD rate = port->speedTicks ? port->speedBytes / port->speedTicks : bt;
  return static_cast<WORD>(FinishTimeout(t, BoundsForRate(rate)) + 1);
}

WORD QtlSendTimeoutValueHs(QtlPort* port, QtlDcb* record) {
  // The round-trip estimate starts at a second or more when the line switches to high-speed
  // mode and on a lossy line comes down slowly, while a lost end of a record waits out the
  // whole time-out: once clean records have measured the line, two of their average round
  // trips bound it (the average leaves repaired records out).
  DWORD roundTrip = port->roundTrip;
  if (port->roundTripAvg) roundTrip = std::min<DWORD>(roundTrip, 2 * DWORD{port->roundTripAvg});
  DWORD t = roundTrip / 55 * 2;
  TimeoutBounds bounds{2, 36};
  if (port->speedTicks) {
    DWORD rate = port->speedBytes / port->speedTicks;
    if (rate < 1111) bounds = BoundsForRate(rate);
  }
  DWORD v = FinishTimeout(t, bounds);
  QtlLogPrintf("\nLen=0x%hX MadMsgNo=%02hhX QT=%hums %p min=%hu", record->length,
               SeqOrNext(port, record), port->roundTrip, static_cast<void*>(record),
               QtlParams() ? QtlParams()->minTimeout : WORD{0});
  DWORD n = port->retry;
  DWORD result;
  if (n == 0) {
    result = v + 1;
  } else if (n <= 3) {
    result = v + 2 * n + 1;
  } else {
    DWORD x = v + (n == 4 ? 8 : 9);
    if (x < 66) x = 54;
    result = x + 1;
  }
  return Clamp16(result);
}

void QtlSendTimeout(QtlPort* port) {
  if (!InSession(port)) {
    QtlLogText(" No Session!");
    return;
  }
  QtlDcb* newest = port->unacked;
  if (!newest) return;

  const QtlTransportParams* params = QtlParams();
  WORD limit = params ? params->timeOutTimes : 10;
  if (Q2cChkQTL1(port) || port->retry >= limit) {
    QtlLogText(" TIMEOUT SEND ");
    port->timerKind = kTimerNone;
    port->timer = kQtlTimerOff;
    port->state = kPortHangingUp;
    // Detach every list first: a post routine may hang the port up meanwhile.
    QtlDcb* unacked = port->unacked;
    QtlDcb* chain = port->chain;
    QtlDcb* receives = port->receives;
    port->unacked = nullptr;
    port->chain = nullptr;
    port->receives = nullptr;
    CompleteList(unacked, kQtlRcSendTimeout);
    CompleteList(chain, kQtlRcSendTimeout);
    CompleteList(receives, kQtlRcSendTimeout);
    return;
  }

  ++port->sendTimeouts;

  if (Local(port)) {
    WORD ticks;
    if (HighSpeed(port)) {
      ticks = QtlSendTimeoutValueHs(port, newest);
    } else if (port->retry < 7) {
      ticks = newest->send.timeout;
      newest->send.timeout = static_cast<WORD>(newest->send.timeout + 2);
    } else {
      ticks = 90;
    }
    ArmSendTimer(port, ticks);
    if (ReSendOldDcbLocal(port) > 0) {
      newest->send.flags |= kSendFlagTimeoutResent;
      QtlContinueSend(port);
    } else {
      TakeBackTimeout(port);
    }
    return;
  }

  // The sends that follow go straight to the ends of their records.
  port->jumpOffset = 0;
  port->jumpCounter = 0;

  // What is resent: the end of the newest record, or of the oldest one when the NAK window
  // starves every pending repair (see StarvedOldest). The timer stays the newest's.
  QtlDcb* record = StarvedOldest(port);
  if (record) {
    QtlLogText(" TimoOldest");
  } else {
    record = newest;
  }
  const WORD seg = Segment(port);
  WORD first;
  WORD end;
  if (HighSpeed(port) || record->send.bytesSent >= record->length) {
    first = LastSegmentStart(port, record->length);
    end = record->length;
  } else {
    end = record->send.bytesSent;
    first = end >= seg ? static_cast<WORD>(end - seg) : 0;
  }
  const BYTE seq = SeqOrNext(port, record);

  ExpireEntries(port, record);
  WORD left = first;
  WORD right = end;
  TrimByServed(record, &left, &right);
  const bool covered = left >= right && end > first;

  if (HighSpeed(port)) {
    if (covered) {
      QtlLogPrintf(" RepTIMO %02X ", seq);
      TakeBackTimeout(port);
      ArmSendTimer(port, TimerAfterHold(port, record, first, end, QtlSendTimeoutValueHs(port, newest)));
      return;
    }
    int result = QtlSendRecordPacket(port, record, seq, first, kSendKindResend, false);
    ArmSendTimer(port, QtlSendTimeoutValueHs(port, newest));
    if (result > 0 || result == kQtlSendDuplicate) {
      record->send.flags |= kSendFlagTimeoutResent;
      MarkServed(port, record, first, end);
      QtlContinueSend(port);
    } else {
      TakeBackTimeout(port);
    }
    return;
  }

  if (covered) {
    QtlLogPrintf(" RepTIMO %02X ", seq);
    TakeBackTimeout(port);
    ArmSendTimer(port, TimerAfterHold(port, record, first, end, newest->send.timeout));
    return;
  }
  int result = QtlSendRecordPacket(port, record, seq, first, kSendKindResend, false);
  if (!(result > 0 || result == kQtlSendDuplicate)) {
    TakeBackTimeout(port);
    ArmSendTimer(port, newest->send.timeout);
    return;
  }
  record->send.flags |= kSendFlagTimeoutResent;
  MarkServed(port, record, first, end);
  DWORD grown;
  if (port->retry < 4) {
    grown = DWORD{newest->send.timeout} + 2;
  } else if (port->retry == 4) {
    grown = DWORD{newest->send.timeout} + 2;
    if (grown < 66) grown = 54;
  } else {
    grown = DWORD{newest->send.timeout} + 9;
  }
  newest->send.timeout = Clamp16(grown);
  ArmSendTimer(port, newest->send.timeout);
  ResetSend(port);
  QtlContinueSend(port);
}

// ---- acknowledgements ----

void QtlProcessAck(QtlPort* port, const BYTE* packet, DWORD length) {
  QtlPacketHeader h;
  const BYTE* payload = QtlReadPacketHeader(packet, length, &h);
  if (!payload) return;
  const DWORD held = static_cast<DWORD>(packet + length - payload);
  const DWORD payloadLength = std::min<DWORD>(h.payloadLength, held);
  const BYTE seq = h.byte7;
  const DWORD sentBefore = port->packetsSent;
  // The peer answers: the silence the end check waits for starts again. The waits shorten
  // again only when the answer moved something (a record acknowledged or a repair sent):
  // a peer that keeps asking for what the NAK window holds back would otherwise draw an
  // end check every few milliseconds, and its answers would keep restarting the send
  // time-out, which is what frees the window.
  ArmEndCheck(port);
  struct EndCheckAnswer {
    QtlPort* port;
    DWORD packets;
    DWORD records;
    ~EndCheckAnswer() {
      if (port->packetsSent == packets && port->recordsSent == records) return;
      port->endChecks = 0;
      ArmEndCheck(port);
    }
  } answered{port, sentBefore, port->recordsSent};

  // The same packet runs again when it named the record being sent; the head moves to the
  // unacknowledged list in between, so a second round always ends the loop.
  for (int round = 0; round < 3; ++round) {
    if (!InSession(port)) return;
    if (port->timer != kQtlTimerOff) port->retry = 0;
    const BYTE i = static_cast<BYTE>(port->nextSendSeq - seq - 1);
    const WORD seg = Segment(port);
    WORD peerTime = h.word5;

    if (!(h.flags & kQtlFlagLast)) {
      // Negative acknowledgement.
      QtlDcb* record = i == 255 ? port->chain : NthUnacked(port, i);
      if (!record) {
        QtlLogPrintf("\nNAK %02X wrong Seq.number. Curr seq #:%02X..%02X", seq,
                     static_cast<BYTE>(port->nextSendSeq - ListCount(port->unacked)),
                     port->nextSendSeq);
        return;
      }
      ++port->naksReceived;
      if (port->timerKind == kTimerSend && port->timer != kQtlTimerOff) {
        QtlDcb* timed = port->unacked ? port->unacked : record;
        port->timer = HighSpeed(port) ? QtlSendTimeoutValueHs(port, timed)
                                      : QtlSendTimeoutValue(port, timed);
      }
      WORD asked = payloadLength >= 2 ? static_cast<WORD>(payload[0] | payload[1] << 8) : 0;
      WORD offset = h.word5;
      DWORD first;
      DWORD end;
      if (asked == 1 && offset == 0) {
        // The peer had no RECEIVE for the record: fewer records in flight fit its buffers.
        if (record->send.inFlight >= 3 && seq != 1) {
          WORD limit = static_cast<WORD>(record->send.inFlight - 1);
          if (port->nakLimit == 0 || limit < port->nakLimit) port->nakLimit = limit;
        }
        QtlLogPrintf("\nNAKNoDCB port=%02X MsgNo=%02X newlim=%u ", static_cast<unsigned>(port->number),
                     seq, static_cast<unsigned>(port->nakLimit));
        first = record->length > seg ? record->length - seg : 0;
        end = record->length;
      } else {
        QtlLogPrintf("\nNAKNorm  port=%02X MsgNo=%02X ofs=0x%X len=0x%X ",
                     static_cast<unsigned>(port->number), seq, static_cast<unsigned>(offset),
                     static_cast<unsigned>(asked));
        first = offset;
        end = DWORD{offset} + (asked ? asked : seg);
        PeerHoldsUpTo(record, offset);
      }

      if (first < record->length || record->length == 0) {
        end = std::min<DWORD>(end, record->length);
        // The record being sent: what has not left yet goes on its normal way.
        if (record == port->chain) end = std::min<DWORD>(end, std::max<DWORD>(record->send.bytesSent, first + seg));
        record->send.flags |= kSendFlagNakServed;
        if (!RequestRange(port, record, static_cast<WORD>(first), static_cast<WORD>(end))) {
          QtlLogPrintf(" RepNAK %02X ", seq);
          RememberRefused(port, record, static_cast<WORD>(first), static_cast<WORD>(end));
          return;
        }
        if (port->nakLimit) {
          DWORD toOldest = 0;
          if (record == port->chain) {
            toOldest = ListCount(port->unacked) + 1;
          } else {
            for (QtlDcb* at = record; at; at = at->link) ++toOldest;
          }
          if (toOldest >= port->nakLimit) return;
        }
        const QtlNakEntry* pending = FirstPending(record);
        if (!pending) {
          QtlLogPrintf(" NoNAK %02X ", seq);
          return;
        }
        WORD from = pending->first;
        WORD to = static_cast<WORD>(std::min<DWORD>(DWORD{from} + seg, record->length));
        QtlLogPrintf("\r\nDoNAK %02X ", seq);
        int result = QtlSendRecordPacket(port, record, seq, from, kSendKindResend, true);
        if (!(result > 0 || result == kQtlSendDuplicate)) {
          WakeLines();
          return;
        }
        MarkServed(port, record, from, std::max(to, from));
        if (record != port->chain) ResetSend(port, true);
        QtlContinueSend(port);
        return;
      }

      // The peer waits for the end of a record.
      if (record == port->chain || record != OldestUnacked(port)) {
        QtlLogPrintf("\nNAKAtEnd %02hhX, send empty to unblock ", seq);
        QtlDcb* newest = port->unacked;
        if (newest) {
          newest->send.flags |= kSendFlagNakServed;
          QtlSendRecordPacket(port, newest, static_cast<BYTE>(port->nextSendSeq - 1),
                              newest->length, kSendKindResend, true);
        }
        QtlContinueSend(port);
        return;
      }
      QtlLogPrintf("\nNAKAtEnd %02hhX => ACK ", seq);
      peerTime = port->peerProcTime;
    }

    // Acknowledgement.
    QtlDcb* record = NthUnacked(port, i == 255 ? 0 : i);
    if (!record) {
      if (i != 0 && i != 255) return;
      QtlDcb* head = port->chain;
      if (!head) {
        QtlContinueSend(port);
        return;
      }
      if (head->send.status == kSendStatusHeld) {
        ReleaseHeld(head);
        QtlContinueSend(port);
        return;
      }
      if (i == 0) return;
      record = head;
    }
    const BYTE status = record->send.status;
    if (status < kSendStatusSent || status == kSendStatusHeld) {
      QtlLogPrintf("\r\n***Ack of not fully sent record: SendSta=%u & SeqNo=%02X ",
                   static_cast<unsigned>(status), seq);
      return;
    }
    QtlLogPrintf(" Old SendSta=%u", static_cast<unsigned>(status));
    QtlLogPrintf(" & SeqNo=%02X", seq);
    if (port->nakLimit && port->nakLimit < 128 && seq == 0) {
      port->nakLimit = static_cast<WORD>(port->nakLimit * 2);
      QtlLogPrintf("\nNAKNoNAK port=%02X MsgNo=00 newLim=%u ", static_cast<unsigned>(port->number),
                   static_cast<unsigned>(port->nakLimit));
    }
    if (record == port->unacked || record == port->chain) {
      port->timerKind = kTimerNone;
      port->timer = kQtlTimerOff;
    }

    // Classic NAK mode moves the jump offset after steady acknowledgements.
    if (JumpActive(port)) {
      const QtlTransportParams* params = QtlParams();
      if (params && params->classicNak) {
        int delta = (static_cast<int>(port->jumpOffset) - static_cast<int>(port->jumpAverage)) / 32;
        port->jumpAverage = static_cast<WORD>(port->jumpAverage + delta);
        QtlLogPrintf(" Gns=%04X", static_cast<unsigned>(port->jumpAverage));
        ++port->jumpCounter;
        WORD needed = port->jumpOffset < port->jumpAverage ? params->nakCount : WORD{20};
        if (port->jumpCounter >= needed) {
          QtlLogText(" Improving JmpOffset");
          port->jumpCounter = 0;
          port->jumpOffset = Clamp16(DWORD{port->jumpOffset} + seg);
        }
      } else {
        port->jumpOffset = kJumpOff;
      }
    }

    QtlMeasure(port, record, peerTime);
    if (port->timerKind == kTimerSend && port->unacked && port->unacked != record) {
      port->timer = HighSpeed(port) ? QtlSendTimeoutValueHs(port, port->unacked)
                                    : QtlSendTimeoutValue(port, port->unacked);
    }

    if (QtlDcb* head = port->chain) {
      if (head->send.status == kSendStatusHeld) {
        ReleaseHeld(head);
      } else if (head->send.status == kSendStatusWaiting) {
        QtlRecordSent(port, head);
      }
    }

    // Complete from the oldest up to the acknowledged record, one at a time: a post
    // routine may end the session, and what is still listed is then completed by the close.
    // The record's sequence number, not its block, says where to stop. A post routine runs
    // without the reservation: another thread may meanwhile take a repeated acknowledgement
    // and complete the record itself, and its owner may hand the same block in again as a
    // new record, which the block would then name; every record out up to that one was
    // reported delivered although the peer never had them, and the peer asked for the
    // first of them for good.
    BYTE acknowledged = 0;
    if (InList(port->unacked, record) && SequenceOf(port, record, &acknowledged)) {
      for (;;) {
        QtlDcb* oldest = OldestUnacked(port);
        if (!oldest) break;
        const DWORD listed = ListCount(port->unacked);
        const BYTE oldestSeq = static_cast<BYTE>(port->nextSendSeq - listed);
        const BYTE toAcknowledged = static_cast<BYTE>(acknowledged - oldestSeq);
        if (toAcknowledged >= listed) break;  // completed meanwhile
        bool wasTimed = oldest == port->unacked;
        Unlink(&port->unacked, oldest);
        if (port->heldRepeat == oldest) port->heldRepeat = nullptr;
        if (wasTimed && port->timerKind == kTimerSend) {
          port->timerKind = kTimerNone;
          port->timer = kQtlTimerOff;
        }
        ++port->recordsSent;
        QtlPostDcb(oldest, kQtlRcOk);
        if (toAcknowledged == 0 || !InSession(port)) break;
      }
    }
    if (!InSession(port)) return;

    // Packet-size probing starts once the line has shown some speed.
    if ((HighSpeed(port) || port->bytesPerTick >= 31) && port->nextSendSeq >= 2 &&
        !port->probingDone) {
      bool configured = Q3HlpGlobals()->sessionConfig != 0;
      bool start = configured ? port->nextSendSeq >= 7
                              : !((port->sessionFlags & kSessKxHello) && port->nextSendSeq < 7);
      if (start) {
        if (QtlUpper()->probeStart) QtlUpper()->probeStart(port);
        if (InSession(port)) port->probingDone = 1;
      }
    }

    QtlCheckHighSpeed(port);
    if (port->packetsSent == sentBefore) QtlContinueSend(port);
    if (i != 255) return;
    QtlLogText(" *MORE ACK*");
  }
}

void QtlMeasure(QtlPort* port, QtlDcb* record, WORD peerProcTime) {
  QtlLogPrintf("\r\nAc PT=%04X", static_cast<unsigned>(peerProcTime));
  if (peerProcTime < port->peerProcTime) {
    port->peerProcTime =
        static_cast<WORD>(port->peerProcTime - (((port->peerProcTime - peerProcTime) >> 4) + 1));
  } else {
    port->peerProcTime = peerProcTime;
  }

  const WORD s = static_cast<WORD>(Q3HlpGetTickTime() - record->send.sendTime);
  WORD avg = port->roundTripAvg;
  if (avg == 0) {
    avg = s;
  } else if (s < avg) {
    avg = static_cast<WORD>(avg - ((avg - s) >> 1));
  } else if (s > avg && (record->send.flags & kSendFlagsResent) == 0) {
    avg = static_cast<WORD>(avg + ((s - avg) >> 2));
  }
  port->roundTripAvg = avg ? avg : 1;

  WORD sample;
  const WORD age = record->send.age;
  if (!HighSpeed(port)) {
    DWORD receiving = port->bytesPerTick ? record->send.bytesMeanwhile / port->bytesPerTick
                                         : record->send.bytesMeanwhile;
    sample = age > receiving ? static_cast<WORD>(age - receiving) : age;
    QtlLogPrintf(" %p: Ac AT=%hu T=%hu QT=%hu", static_cast<void*>(record), age, sample,
                 port->roundTrip);
  } else {
    sample = s;
    QtlLogPrintf(" %p: Ac T=%hums QT=%hums", static_cast<void*>(record), sample, port->roundTrip);
  }
  if (sample <= port->roundTrip) {
    port->roundTrip = static_cast<WORD>(port->roundTrip - ((port->roundTrip - sample) >> 4));
  } else if (record->send.flags & (kSendFlagNakServed | kSendFlagTimeoutResent)) {
    // A repaired record's time counts its repairs, not the line's round trip: on a lossy
    // line it would climb to seconds, and the holds and time-outs derived from it with it.
  } else {
    port->roundTrip = static_cast<WORD>(port->roundTrip + ((sample - port->roundTrip) >> 1));
  }

  const DWORD packetSize = port->packetSize ? port->packetSize : 1;
  const DWORD length = record->length;
  const DWORD packets = length ? (length - 1) / packetSize + 1 : 1;
  const DWORD header = (port->sessionFlags & kSessExtended) ? kQtlLongHeaderSize : kQtlShortHeaderSize;
  const DWORD bytes = length + packets * header;
  const WORD now = NowTicks();
  const WORD ticks = static_cast<WORD>(now - port->lastSpeedTick);
  port->lastSpeedTick = now;
  port->allBytes += bytes;
  if (ticks < 32768) {
    port->allTicks += ticks;
    if (bytes > 1000) {
      port->speedBytes += bytes;
      port->speedTicks += ticks;
    }
  }
  if (port->speedTicks) {
    QtlLogPrintf(" Bytes/second: %I32u ", port->speedBytes / port->speedTicks * 18);
  }

  if (!HighSpeed(port)) {
    int n = static_cast<int>(age) - static_cast<int>(sample) - static_cast<int>(peerProcTime);
    if (n <= 0) n = 1;
    if (bytes <= 200 && n < 2) {
      QtlLogPrintf(" New BT(not calc)=%hu", port->bytesPerTick);
    } else {
      DWORD rate = bytes / static_cast<DWORD>(n);
      DWORD bt = port->bytesPerTick;
      if (rate < bt) {
        bt -= (bt - rate) >> 3;
      } else {
        bt += (rate - bt) >> 5;
      }
      port->bytesPerTick = Clamp16(bt);
      QtlLogPrintf(" New BT=%hu", port->bytesPerTick);
    }
  }
}

void QtlCheckHighSpeed(QtlPort* port) {
  if (!InSession(port) || !port->probingDone || port->probe || port->speedTicks == 0 ||
      HighSpeed(port) || port->recordsSent < kHighSpeedSwitchRecords) {
    return;
  }
  bool fast = (port->roundTripAvg >= 200 && port->roundTrip >= DWORD{port->peerProcTime} + 2) ||
              (port->speedBytes >> 14) >= port->speedTicks || port->bytesPerTick >= 20000;
  if (!fast || JumpActive(port)) return;
  QtlLogPrintf("\r\nSwitching port %02X to hispeed alg ", static_cast<unsigned>(port->number));
  port->sessionFlags |= kSessHighSpeed;
  port->roundTrip = std::max<WORD>(static_cast<WORD>(port->roundTrip * 55u), 1000);
  port->bytesPerTick = 0;
}

DWORD QtlSendBufferSize(QtlPort* port) {
  if (!port) return kSendBufferDefault;
  if (!QtlReserve(kReserveSendBuffer)) return kSendBufferDefault;
  if (!InSession(port)) {
    QtlUnreserve(kReserveSendBuffer);
    return kSendBufferDefault;
  }
  QtlLogPrintf("\nSBPInput port=%02X bytes=%lu ticks=%lu bpt=%lu rtrip=%hu qt=%hu pac=%hu caller=%hhu ",
               static_cast<unsigned>(port->number), port->speedBytes, port->speedTicks,
               static_cast<DWORD>(port->bytesPerTick), port->roundTripAvg, port->roundTrip,
               port->packetSize, 0);
  DWORD r = port->speedTicks ? port->speedBytes / port->speedTicks : port->speedBytes;
  QtlLogPrintf(" rawspeed=%I32u/ms, rt=%ums, port=%02X ", r / 55, static_cast<unsigned>(port->roundTripAvg),
               static_cast<unsigned>(port->number));
  if (port->speedTicks < 182) {
    r = Saturate32(std::uint64_t{r} + 0x4000000);
    QtlLogPrintf(" initialspeed=%I32u/ms ", r / 55);
  }

  const std::uint64_t f = std::max<DWORD>(port->roundTripAvg, 110) + 165;
  std::uint64_t sbp;
  if (r < 65536) {
    sbp = f * r / 55;
  } else if (r / 55 < 65536) {
    sbp = f * (r / 55);
  } else {
    sbp = std::uint64_t{(r / 55) >> 11} * f * 2048;
  }
  DWORD size = Saturate32(std::uint64_t{Saturate32(sbp)} + 1);
  QtlLogPrintf(" sbp=%I32ubytes ", size);

  bool ownName = port->ownNameIndex != 0;
  for (BYTE b : port->ownName.b) ownName = ownName || b != 0;
  if (!port->outgoing && !ownName) size /= 4;
  size = std::max(size, kSendBufferFloor);

  if (!port->chain) {
    if (Local(port)) {
      size = Saturate32(std::uint64_t{size} + kSendBufferLocalExtra);
    } else {
      const std::uint64_t slow = QtlCore()->bytesTickSlow;
      const std::uint64_t ticks = port->speedTicks;
      const std::uint64_t bytes = port->speedBytes;
      DWORD extra;
      if ((port->peerFlags & 0x10) && (QtlCore()->configByte & 0x10)) {
        extra = ticks >= 2 && bytes > slow * ticks ? kSendBufferSafeExtra : kSendBufferFloor;
      } else {
        extra = ticks >= 2 && bytes > slow * ticks / 256 ? kSendBufferFastExtra : kSendBufferFloor;
      }
      // The look-up takes the line table's slot, which ranks after the engine lock.
      Q0Cb* cb = QtlAddrToQ0Cb(&port->remote);
      bool room = false;
      if (cb) {
        QtlEngineLock();
        room = cb->sendQueue.ring.storage && Q3HlpStreamCirUsed(&cb->sendQueue.ring) <= extra;
        QtlEngineUnlock();
      }
      if (room) size = Saturate32(std::uint64_t{size} + extra);
    }
    QtlLogPrintf(" sbpAdjusted=%I32ubytes ", size);
  }
  QtlUnreserve(kReserveSendBuffer);
  return size;
}

void QtlAgeRecords(QtlPort* port) {
  if (HighSpeed(port)) return;
  if (port->unacked) {
    for (QtlDcb* at = port->unacked; at; at = at->link) {
      if (at->send.age < 65535) ++at->send.age;
    }
  } else if (QtlDcb* head = port->chain) {
    if (head->send.age < 65535) ++head->send.age;
  }
}
