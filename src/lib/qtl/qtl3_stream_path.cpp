#include "lib/qtl/qtl3_stream_path.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_send.h"

namespace {

constexpr BYTE kNoAction = 0xFF;

bool IsSendCommand(BYTE command) { return command == kQtlCmdSend || command == kQtlCmdStreamSend; }

BYTE LoadRc(const QtlDcb* block) {
  return std::atomic_ref<BYTE>(const_cast<BYTE&>(block->retCode)).load(std::memory_order_acquire);
}

bool AnySlotOut(const Qtl3Stream* s) {
  for (const Qtl3Slot& slot : s->slots)
    if (slot.inUse) return true;
  return false;
}

bool Stacked(const Qtl3Stream* s) { return Qtl3StreamOfRef(s->linkRef) != nullptr; }

// Takes slot 6 and the stream's lock for a routine entered with nothing held.
bool Enter(Qtl3Stream* s, WORD* port, std::uint32_t* lock) {
  Q3HlpSemLock(kQtl3SemTable);
  *port = s->port;
  *lock = s->lock;
  if (*port == 0 || *lock == 0) {
    Q3HlpSemUnlock(kQtl3SemTable);
    return false;
  }
  Q3HlpSemLock(*lock);
  Q3HlpSemUnlock(kQtl3SemTable);
  return true;
}

// `serial`: the session a port must still hold (the block's or the stream's).
bool RefAlive(QtlPort* ref, DWORD serial) {
  if (!ref) return false;
  if (Qtl3Stream* below = Qtl3StreamOfRef(ref)) {
    return below->port != 0 && !(below->flags & kQtl3FlagHangupRequested);
  }
  return QtlPortIsSession(ref, serial) && (ref->state == kPortSessionConfig || ref->state == kPortSession);
}

// The shift of the fast-line test; false when the peer is too old to adapt.
BYTE AdaptShift(const QtlPort* link) {
  // The engine keeps neither the peer's transport version nor a fixed-shift flag per
  // session: every peer it talks to is recent enough, and no session fixes the shift.
  return (Qtl3Caps(link) & kQtl3CapHugeRecords) ? 0 : 8;
}

}  // namespace

BYTE Qtl3Caps(const QtlPort* link) {
  if (!link) return 0;
  return static_cast<BYTE>(link->peerFlags & QtlCore()->configByte);
}

bool Qtl3LinkFast(const QtlPort* link, BYTE shift) {
  if (!link) return false;
  const std::uint64_t slow = QtlCore()->bytesTickSlow;
  if (link->speedTicks > 1) return link->speedBytes > ((slow * link->speedTicks) >> shift);
  return link->speedBytes / 4 > slow;
}

BYTE Qtl3NextIndex(const Qtl3Stream* s, BYTE index) {
  ++index;
  if (index >= s->slotCount || index >= kQtl3MaxSlots) index = 0;
  return index;
}

// ---- slots ----

DWORD Qtl3WriteSlots(Qtl3Stream* s, const BYTE* bytes, DWORD count) {
  if (s->direction != kQtl3DirSend || (s->flags & kQtl3FlagHangupPassed) || s->hangupCode) return 0;
  DWORD taken = 0;
  while (taken < count) {
    const bool empty = s->fill == s->oldest && s->fill == s->next;
    if (!empty) {
      const int ahead = (s->fill - s->oldest + s->slotCount) % s->slotCount;
      const int limit = std::min<int>(s->maxInFlight + 2, s->slotCount);
      if (ahead >= limit) break;
    }
    Qtl3Slot& slot = s->slots[s->fill];
    if (s->position < s->curRecord) {
      const DWORD n = std::min<DWORD>(s->curRecord - s->position, count - taken);
      std::memcpy(static_cast<BYTE*>(slot.block.data) + s->position, bytes + taken, n);
      s->position = static_cast<WORD>(s->position + n);
      taken += n;
      s->bytesOut += n;
    }
    if (s->position >= s->curRecord) {
      slot.block.length = s->position;
      const BYTE after = Qtl3NextIndex(s, s->fill);
      if (after == s->oldest) break;
      s->fill = after;
      s->position = 0;
    }
  }
  return taken;
}

bool Qtl3WriteExact(Qtl3Stream* s, const BYTE* bytes, DWORD count) {
  const BYTE fill = s->fill;
  const WORD position = s->position;
  const DWORD out = s->bytesOut;
  if (Qtl3WriteSlots(s, bytes, count) == count) return true;
  s->fill = fill;
  s->position = position;
  s->bytesOut = out;
  return false;
}

DWORD Qtl3ReadSlots(Qtl3Stream* s, BYTE* buffer, DWORD count) {
  if (s->direction != kQtl3DirReceive || (s->flags & kQtl3FlagsClosed)) return 0;
  // Bytes that arrived before the link ended were acknowledged to the writer as delivered.
  if (s->hangupCode && !Qtl3Draining(s)) return 0;
  DWORD got = 0;
  while (got < count && !s->slots[s->next].inUse) {
    const Qtl3Slot& slot = s->slots[s->next];
    if (s->position < slot.block.length) {
      const DWORD n = std::min<DWORD>(slot.block.length - s->position, count - got);
      std::memcpy(buffer + got, static_cast<const BYTE*>(slot.block.data) + s->position, n);
      s->position = static_cast<WORD>(s->position + n);
      got += n;
      s->bytesIn += n;
    }
    if (s->position >= slot.block.length) {
      const BYTE after = Qtl3NextIndex(s, s->next);
      if (after == s->fill) break;
      s->next = after;
      s->position = 0;
    }
  }
  return got;
}

bool Qtl3ReadExact(Qtl3Stream* s, BYTE* buffer, DWORD count) {
  const BYTE next = s->next;
  const WORD position = s->position;
  const DWORD in = s->bytesIn;
  if (Qtl3ReadSlots(s, buffer, count) == count) return true;
  s->next = next;
  s->position = position;
  s->bytesIn = in;
  return false;
}

bool Qtl3HasInput(const Qtl3Stream* s) {
  BYTE at = s->next;
  WORD position = s->position;
  for (BYTE n = 0; n < s->slotCount; ++n) {
    const Qtl3Slot& slot = s->slots[at];
    if (slot.inUse) return false;
    if (position < slot.block.length) return true;
    const BYTE after = Qtl3NextIndex(s, at);
    if (after == s->fill) return false;
    at = after;
    position = 0;
  }
  return false;
}

// ---- send engine ----

int Qtl3SendSlot(Qtl3Stream* s, bool flush) {
  if (s->direction != kQtl3DirSend || (s->flags & kQtl3FlagHangupPassed) || s->hangupCode || s->busy ||
      Qtl3LinkDead(s)) {
    return 0;
  }
  int inFlight = s->next - s->oldest;
  if (inFlight < 0) inFlight += s->slotCount;
  if (inFlight >= s->maxInFlight || inFlight >= s->slotCount - 1 || s->next > 63) return 0;
  const bool stacked = Stacked(s);
  if (s->next == s->fill) {
    // A full slot goes down like any full record; a partial one only on a flush.
    const bool full = s->position >= s->curRecord;
    if (!flush && !full) return 0;
    if (s->position == 0 && (s->lastCommand == kQtlCmdSend || !stacked)) return 0;
    s->slots[s->fill].block.length = s->position;
    s->position = 0;
    s->fill = Qtl3NextIndex(s, s->fill);
  }
  Qtl3Slot& slot = s->slots[s->next];
  s->next = Qtl3NextIndex(s, s->next);
  if (flush) QtlLogText("\n  FLUSHSEND ");
  BYTE command = kQtlCmdSend;
  // The stream below flushes on a SEND: only the last record of a flush is one.
  if (stacked && !(flush && s->next == s->fill)) command = kQtlCmdStreamSend;
  s->lastCommand = command;
  slot.block.command = command;
  slot.block.port = s->linkRef;
  slot.block.postRoutine = Qtl3SlotPost;
  slot.block.link = nullptr;
  slot.inUse = 1;
  s->busy = 1;
  const WORD port = s->port;
  const std::uint32_t lock = s->lock;
  Q3HlpSemUnlock(lock);
  QTL3c(&slot.block);
  if (!Qtl3Relock(s, port, lock)) return -1;
  s->busy = 0;
  return 1;
}

int Qtl3PumpSends(Qtl3Stream* s, bool flush) {
  int any = 0;
  for (;;) {
    const int r = Qtl3SendSlot(s, flush);
    if (r < 0) return r;
    if (r == 0) return any;
    any = 1;
  }
}

void Qtl3SendSteps(Qtl3Stream* s) {
  while (Q3SSnd2(s)) {
  }
}

bool Q3SSnd2(Qtl3Stream* s) {
  WORD port;
  std::uint32_t lock;
  if (!Enter(s, &port, &lock)) return false;
  if (s->direction != kQtl3DirSend || (s->flags & kQtl3FlagHangupPassed)) {
    Q3HlpSemUnlock(lock);
    return false;
  }
  Qtl3LinkDead(s);

  bool progress = false, flushWanted = false, drain = false, decision = false, blocked = false;
  bool straightToFlush = false;
  BYTE pending = kNoAction;
  BYTE doResult = 0;
  BYTE error = s->hangupCode;
  QtlDcb* cur = Qtl3CurrentBlock(s);

  if (error == 0) {
    if (!cur) {
      if (s->flags & kQtl3FlagHangupRequested) {
        pending = kQtl3ActHangup;
        flushWanted = s->flushPending;
        drain = decision = true;
      } else if (s->flushPending) {
        drain = true;
        straightToFlush = true;
      } else if (s->postBack) {
        QtlLogText("\nQ3SSnd2 setting flush because postLtr pend\n");
        flushWanted = drain = true;
      }
    } else {
      switch (cur->command) {
        case kQtlCmdHangup:
          s->flags |= kQtl3FlagHangupRequested;
          pending = kQtl3ActHangup;
          flushWanted = s->flushPending;
          drain = decision = true;
          break;
        case kQtlCmdSend:
        case kQtlCmdStreamSend: {
          if (cur->command == kQtlCmdSend) s->flushPending = 1;
          const QtlDcb* following = cur->link;
          if (!following) {
            flushWanted = drain = decision = s->flushPending;
          } else if (!IsSendCommand(following->command)) {
            // A HANGUP or STREAM CONFIG must not wait behind a partial record.
            flushWanted = decision = true;
          }
          const BYTE fill = s->fill;
          const WORD position = s->position;
          const DWORD offset = s->blockOffset;
          doResult = Qtl3TypeAction(s, kQtl3ActDo);
          if (doResult == kQtl3RcGone) return false;
          if (doResult == kQtlRcPending) {
            progress = true;
          } else if (doResult != 0) {
            error = doResult;
          } else if (fill != s->fill || position != s->position || offset != s->blockOffset) {
            progress = true;
          } else if (!flushWanted && s->blockOffset >= cur->length) {
            progress = true;
          }
          break;
        }
        case kQtlCmdStreamConfig:
          pending = kQtl3ActConfig;
          if (!cur->link) drain = decision = s->flushPending;
          straightToFlush = true;
          break;
        default:
          QtlLogPrintf("\nQ3SSnd2 BAD DCB IN Q3SEND QUEUE %04X%s: %p: cmd=0x%02X\r\n",
                       static_cast<unsigned>(s->port), Qtl3ShortTypeName(s->type, s->level),
                       static_cast<void*>(cur), static_cast<unsigned>(cur->command));
          error = kQtl3RcBadQueue;
          break;
      }
    }
  }

  // Step 4: FLSH.
  if (error == 0 && ((flushWanted && !progress) || straightToFlush)) {
    const BYTE fill = s->fill;
    const WORD position = s->position;
    const BYTE rc = Qtl3TypeAction(s, kQtl3ActFlush);
    if (rc == kQtlRcPending || fill != s->fill || position != s->position) {
      progress = true;
    } else if (rc == kQtl3RcAllocating) {
      if (pending == kNoAction && !(s->flags & kQtl3FlagHangupRequested)) blocked = true;
    } else if (rc != 0) {
      error = rc;
    }
  }

  // Step 5: a pending HANGUP or CFG once the ring allows it.
  bool actionDone = false;
  // The block the action runs for: the pump below lets go of the lock, and whatever the
  // step completes afterwards must still be this block.
  QtlDcb* const actionBlock = cur;
  // Already run by a step that is now handing its result down with the lock released: that
  // step completes the block when it comes back.
  const bool alreadyRan = pending == kQtl3ActConfig ? (cur && s->configRanFor == cur)
                                                    : pending == kQtl3ActHangup && s->hangupRan;
  if (error == 0 && pending != kNoAction && !progress && !alreadyRan) {
    // Every slot back includes one lent out for anything but a record (an encrypting
    // stream's status exchange), though the ring indices do not show it.
    const bool ready =
        drain ? (s->oldest == s->fill && s->position == 0 && !AnySlotOut(s)) : (s->next == s->fill);
    if (ready) {
      const BYTE flushWas = s->flushPending;
      s->flushPending = 0;
      BYTE rc = Qtl3TypeAction(s, pending);
      if (pending == kQtl3ActHangup && rc == kQtlRcHungUp) rc = 0;
      if (rc == kQtl3RcBusy) {
        s->flushPending = flushWas;  // the action has not run
      } else if (rc == kQtlRcPending) {
        progress = true;
      } else if (rc == 0) {
        progress = true;
        actionDone = true;
        if (pending == kQtl3ActConfig) {
          s->configRanFor = cur;
        } else {
          s->hangupRan = 1;
        }
      } else {
        error = rc;
      }
    }
  }

  if (error == 0) {
    // Step 6: the pump.
    const int r = Qtl3PumpSends(s, drain);
    if (r < 0) return false;
    if (r > 0) progress = true;
    if (drain && !progress && !blocked && s->oldest == s->fill && s->position == 0 &&
        !(s->flags & kQtl3FlagHangupRequested)) {
      s->flushPending = 0;
    }
    if (doResult == kQtlRcPending) {
      Q3HlpSemUnlock(lock);
      return true;
    }
    // The pump let go of the lock: another thread's step may have finished this step's
    // block and moved on. A block now in front has not been looked at by this step (a
    // CONFIG whose CFG never ran, a SEND whose bytes were not taken), so the step ends and
    // the next one starts from what is there.
    if (Qtl3CurrentBlock(s) != cur) {
      if (cur && s->configRanFor == cur) s->configRanFor = nullptr;
      Q3HlpSemUnlock(lock);
      return true;
    }

    // Step 7: completion.
    if (actionDone && pending == kQtl3ActHangup) {
      // The hang-up ran only once every slot had come back, so the send blocks still
      // waiting for their flush have all their bytes delivered: they end with 0 here, not
      // with the hang-up code the end of the stream would give them - unless a record
      // failed while the pump had let go, and the end owes them that record's code.
      if (s->hangupCode == 0 && !(s->flags & kQtl3FlagHangupPassed) && !Qtl3PostBack(s, 0, false)) {
        return false;
      }
      Qtl3PassDownHangup(s);
      return false;
    }
    if (actionDone && pending == kQtl3ActConfig) {
      if (s->configRanFor != actionBlock) {
        // Completed by another step meanwhile, and handed in again at the same address.
        Q3HlpSemUnlock(lock);
        return true;
      }
      s->configRanFor = nullptr;
      QtlDcbAppend(&s->postBack, QtlDcbPopFront(&s->userQueue));
      s->blockOffset = 0;
      if (Qtl3PostBack(s, 0, false)) Q3HlpSemUnlock(lock);
      return true;
    }
    if (pending != kNoAction) {
      Q3HlpSemUnlock(lock);
      return progress;
    }
    if (decision && progress) {
      Q3HlpSemUnlock(lock);
      return true;
    }
    if (!decision && !progress && (s->flushPending || !s->postBack)) {
      Q3HlpSemUnlock(lock);
      return false;
    }
    if (!decision && s->postBack) {
      if (Qtl3PostBack(s, 0, false)) Q3HlpSemUnlock(lock);
      return true;
    }
    if (!cur || s->blockOffset < cur->length || blocked) {
      Q3HlpSemUnlock(lock);
      return false;
    }
    QtlDcbAppend(&s->postBack, QtlDcbPopFront(&s->userQueue));
    s->blockOffset = 0;
    // With a decision the block waits in the post-back queue until its flush is down.
    if (Qtl3PostBack(s, 0, decision)) Q3HlpSemUnlock(lock);
    return true;
  }

  // Step 8: error.
  QtlLogPrintf("\n  SSnd2 Port=%04X%s rc=%02X ", static_cast<unsigned>(s->port),
               Qtl3ShortTypeName(s->type, s->level), static_cast<unsigned>(error));
  if (s->hangupCode == 0) s->hangupCode = error;
  if (s->flags & kQtl3FlagHangupPassed) {
    Q3HlpSemUnlock(lock);
    return false;
  }
  if (s->flags & kQtl3FlagHangupRequested) {
    Qtl3PassDownHangup(s);
    return false;
  }
  if (!cur) {
    if (Qtl3PostBack(s, error, false)) Q3HlpSemUnlock(lock);
    return false;
  }
  if (cur->command == kQtlCmdHangup) {
    s->flags |= kQtl3FlagHangupRequested;
    Qtl3PassDownHangup(s);
    return false;
  }
  QtlDcbPopFront(&s->userQueue);
  s->blockOffset = 0;
  if (s->configRanFor == cur) s->configRanFor = nullptr;
  if (Qtl3CompleteUser(s, cur, error)) Q3HlpSemUnlock(lock);
  return true;
}

// ---- slot posts ----

void Qtl3SlotPost(QtlDcb* block) {
  auto* slot = reinterpret_cast<Qtl3Slot*>(block);
  Qtl3Stream* s = slot->stream;
  BYTE code = LoadRc(block);
  Q3HlpSemLock(kQtl3SemTable);
  if (!s || s->port == 0 || s->lock == 0) {
    Q3HlpSemUnlock(kQtl3SemTable);
    slot->inUse = 0;
    QtlLogText("\nPost of SCB in dead stream\n");
    Qtl3TicklePost(0);
    return;
  }
  Q3HlpSemLock(s->lock);
  Q3HlpSemUnlock(kQtl3SemTable);
  const BYTE index = slot >= s->slots && slot < s->slots + kQtl3MaxSlots ? static_cast<BYTE>(slot - s->slots)
                                                                        : kQtl3MaxSlots;
  const bool send = s->direction == kQtl3DirSend;
  const bool quiet = code == kQtlRcHungUp && (s->flags & kQtl3FlagsClosed) == kQtl3FlagsClosed;
  if (!quiet) {
    QtlLogPrintf(" Port=%04X #%u %s%s rc=%02X ", static_cast<unsigned>(s->port), static_cast<unsigned>(index),
                 Qtl3ShortTypeName(s->type, s->level), send ? " Send " : " Recv ", static_cast<unsigned>(code));
  }
  slot->inUse = 0;
  if (!send && code != 0 && index < kQtl3MaxSlots) s->slots[index].block.length = 0;  // holds nothing
  if (!send && code == kQtlRcHungUp && !(s->flags & (kQtl3FlagsClosed | kQtl3FlagAllocating))) {
    // The link ended under a receive stream the local side still reads: what arrived
    // before stays readable (the writer was told it was delivered), so the receive engine
    // serves the RECEIVEs from it and hands out the hang-up code only when none is left.
    const bool first = !(s->flags & kQtl3FlagFarEnded);
    s->flags |= kQtl3FlagFarEnded;
    if (s->hangupCode == 0) s->hangupCode = kQtlRcHungUp;
    QtlPort* connection = s->link;
    const DWORD serial = s->linkSerial;
    Q3HlpSemUnlock(s->lock);
    Q3StreamRecv(s);
    if (first) Q3StreamHangupTopSendsFor(connection, serial);
    // The send streams on the same link learn of its end on their next step.
    Qtl3TicklePost(0);
    return;
  }
  if (code == 0 && s->hangupCode && (send || !Qtl3Draining(s))) {
    code = s->hangupCode;
  } else if (code != 0 && s->hangupCode == 0) {
    s->hangupCode = code;
  }
  if (code == 0) {
    if (send) {
      Qtl3SendSlotDone(s, index);
    } else {
      Qtl3RecvSlotDone(s, index);
    }
    return;
  }
  if (!quiet) QtlLogPrintf("%s Rc=%02X", Qtl3TypeName(s->type, s->level), static_cast<unsigned>(code));
  if (!(s->flags & kQtl3FlagHangupRequested)) {
    QtlDcb* victim = s->postBack ? QtlDcbPopFront(&s->postBack) : nullptr;
    if (!victim && s->userQueue) {
      victim = QtlDcbPopFront(&s->userQueue);
      s->blockOffset = 0;
      if (s->configRanFor == victim) s->configRanFor = nullptr;
    }
    if (victim && !Qtl3CompleteUser(s, victim, code)) return;
    Q3HlpSemUnlock(s->lock);
  } else if (!(s->flags & kQtl3FlagHangupPassed)) {
    Qtl3PassDownHangup(s);
  } else {
    if (s->hangupSlot.inUse || AnySlotOut(s)) {
      Q3HlpSemUnlock(s->lock);
      return;
    }
    Qtl3StreamFinish(s, code);
  }
  Qtl3TicklePost(0);
}

void Qtl3SendSlotDone(Qtl3Stream* s, BYTE index) {
  const WORD port = s->port;
  const std::uint32_t lock = s->lock;
  if (index != s->oldest) {
    Q3HlpSemUnlock(lock);
    return;
  }
  while (s->oldest != s->next && !s->slots[s->oldest].inUse) s->oldest = Qtl3NextIndex(s, s->oldest);

  QtlPort* link = s->link;
  if (!link) {
    QtlLogPrintf("\nQTL3_NO_QTL2port(%04X) ", static_cast<unsigned>(port));
  } else {
    const BYTE shift = AdaptShift(link);
    const DWORD slow = QtlCore()->bytesTickSlow;
    if (s->curRecord < s->maxRecord) {
      if (Qtl3LinkFast(link, shift)) {
        QtlLogPrintf("\nLUse:=0x%04X ", static_cast<unsigned>(s->maxRecord));
        s->curRecord = s->maxRecord;
      } else if (link->speedTicks > 1) {
        QtlLogPrintf("\nQ3StreamKeepingLowRecordSize(%04X)A rb=0x%lX<=%lX AND bpt=%lu<=%lu>>%hhu\n",
                     static_cast<unsigned>(port), static_cast<unsigned long>(link->speedBytes),
                     static_cast<unsigned long>((std::uint64_t{slow} * link->speedTicks) >> shift),
                     static_cast<unsigned long>(link->speedBytes / link->speedTicks),
                     static_cast<unsigned long>(slow), shift);
      } else {
        QtlLogPrintf("\nQ3StreamKeepingLowRecordSize(%04X)B rb=0x%lX<=%lX\n", static_cast<unsigned>(port),
                     static_cast<unsigned long>(link->speedBytes), static_cast<unsigned long>(slow));
      }
    }
    const bool stacked = Stacked(s);
    if (shift == 0 && (!stacked || s->curRecord < s->maxRecord)) {
      Q3HlpSemUnlock(lock);
      const DWORD allowance = QtlSendBufferSize(link);
      if (!Qtl3Relock(s, port, lock)) return;
      if (allowance >= 0x100000) {
        QtlLogPrintf("\nSBP=%luM+%luK+%luBytes ", static_cast<unsigned long>(allowance >> 20),
                     static_cast<unsigned long>((allowance >> 10) & 0x3FF),
                     static_cast<unsigned long>(allowance & 0x3FF));
      } else {
        QtlLogPrintf("\nSBP=%luK+%luBytes ", static_cast<unsigned long>(allowance >> 10),
                     static_cast<unsigned long>(allowance & 0x3FF));
      }
      DWORD inFlight = std::max<DWORD>(allowance / s->curRecord + 2, 2);
      if (inFlight > s->slotCount && s->curRecord < s->maxRecord && link->speedTicks > 1) {
        QtlLogPrintf("\nLUse:=0x%04X ", static_cast<unsigned>(s->maxRecord));
        s->curRecord = s->maxRecord;
        inFlight = std::max<DWORD>(allowance / s->curRecord + 2, 2);
      }
      inFlight = std::min<DWORD>(inFlight, s->slotCount);
      if (!stacked) {
        s->maxInFlight = static_cast<BYTE>(inFlight);
        QtlLogPrintf("scbsUse=%lu ", static_cast<unsigned long>(inFlight));
      }
    }
  }

  int r = Qtl3PumpSends(s, false);
  if (r < 0) return;
  do {
    Q3HlpSemUnlock(lock);
    Qtl3SendSteps(s);
    if (!Qtl3Relock(s, port, lock)) return;
    r = Qtl3PumpSends(s, false);
    if (r < 0) return;
  } while (r > 0);
  Q3HlpSemUnlock(lock);
}

void Qtl3RecvSlotDone(Qtl3Stream* s, BYTE index) {
  const bool ready = index < s->slotCount && s->next < s->slotCount && !s->slots[s->next].inUse;
  Q3HlpSemUnlock(s->lock);
  if (ready) Q3StreamRecv(s);
}

// ---- receive engine ----

int Qtl3PostReceives(Qtl3Stream* s) {
  int any = 0;
  const WORD port = s->port;
  const std::uint32_t lock = s->lock;
  while (s->direction == kQtl3DirReceive && !s->busy && !(s->flags & kQtl3FlagsClosed) && !s->hangupCode &&
         !Qtl3LinkDead(s) && s->fill != s->next) {
    Qtl3Slot& slot = s->slots[s->fill];
    slot.block.command = kQtlCmdReceive;
    slot.block.length = s->maxRecord;
    slot.block.port = s->linkRef;
    slot.block.postRoutine = Qtl3SlotPost;
    slot.block.link = nullptr;
    Qtl3SetBlockPartial(&slot.block, true);
    slot.inUse = 1;
    s->fill = Qtl3NextIndex(s, s->fill);
    s->busy = 1;
    Q3HlpSemUnlock(lock);
    QTL3c(&slot.block);
    if (!Qtl3Relock(s, port, lock)) return -1;
    s->busy = 0;
    any = 1;
  }
  return any;
}

void Q3StreamRecv(Qtl3Stream* s) {
  BYTE last = 0;
  WORD port;
  std::uint32_t lock;
  // Draining and this RECEIVE got nothing: every byte that arrived has been handed out.
  bool drained = false;
  for (;;) {
    if (!Enter(s, &port, &lock)) return;
    bool completed = false;
    for (;;) {
      if (s->direction == kQtl3DirSend || (s->flags & kQtl3FlagsClosed)) break;
      if (!Qtl3Draining(s)) {
        if (s->hangupCode) break;
        if (Qtl3LinkDead(s)) {
          last = kQtlRcHungUp;
          if (!Qtl3Draining(s)) break;
        }
      }
      const bool draining = Qtl3Draining(s);
      QtlDcb* cur = Qtl3CurrentBlock(s);
      if (!cur) {
        QtlLogPrintf(" no stream Recv dcb(%04x).", static_cast<unsigned>(port));
        if (Qtl3PostReceives(s) < 0) return;
        break;
      }
      BYTE rc;
      do {
        rc = Qtl3TypeAction(s, kQtl3ActDeliver);
        // A type that let go of the lock: the stream may have ended, or another thread may
        // have completed the block meanwhile; the step starts again from what is there.
        if (rc == kQtl3RcGone) return;
      } while (rc == kQtlRcPending && Qtl3CurrentBlock(s) == cur);
      if (Qtl3CurrentBlock(s) != cur) {
        Q3HlpSemUnlock(lock);
        completed = true;
        break;
      }
      if (rc == kQtlRcHungUp) {
        if (s->hangupCode == 0) s->hangupCode = kQtlRcHungUp;
        last = kQtlRcHungUp;
      } else if (rc != 0) {
        QtlDcbPopFront(&s->userQueue);
        s->blockOffset = 0;
        if (Qtl3CompleteUser(s, cur, rc)) Q3HlpSemUnlock(lock);
        return;
      }
      const int posted = Qtl3PostReceives(s);
      if (posted < 0) return;
      if (posted > 0) continue;
      // Once the link has ended and every slot is back nothing more can come: a partly
      // filled RECEIVE goes back with what it holds.
      const bool nothingMore = draining && !s->busy && !AnySlotOut(s);
      if (s->blockOffset == cur->length ||
          (s->blockOffset > 0 && (Qtl3BlockPartial(cur) || nothingMore))) {
        QtlLogPrintf("\nQ3StreamRecv(%04X) posting 0x%X bytes ", static_cast<unsigned>(port),
                     static_cast<unsigned>(s->blockOffset));
        cur->length = static_cast<WORD>(s->blockOffset);
        s->bytesOut += s->blockOffset;
        s->blockOffset = 0;
        QtlDcbPopFront(&s->userQueue);
        Q3HlpSemUnlock(lock);
        QtlCompleteDcb(cur, 0);
        completed = true;
      } else if (nothingMore && s->blockOffset == 0) {
        drained = true;
      }
      break;
    }
    if (completed) continue;
    // Leaving. A draining stream stays, with what it still holds, until a RECEIVE finds
    // nothing left or the local side hangs it up.
    if (s->direction == kQtl3DirReceive && (!Qtl3Draining(s) || drained) &&
        ((s->flags & kQtl3FlagsClosed) || s->hangupCode || last == kQtlRcHungUp) && !s->hangupSlot.inUse &&
        !s->busy && !AnySlotOut(s)) {
      Qtl3StreamFinish(s, drained ? kQtlRcHungUp : last);
      return;
    }
    QtlPort* connection = s->link;
    const DWORD serial = s->linkSerial;
    Q3HlpSemUnlock(lock);
    if (last == kQtlRcHungUp) Q3StreamHangupTopSendsFor(connection, serial);
    return;
  }
}

// ---- dead links ----

bool Qtl3LinkDead(Qtl3Stream* s) {
  QtlPort* target = s->hangupSlot.block.port;
  const bool linkAlive = RefAlive(s->linkRef, s->linkSerial);
  const bool targetAlive = !target || target == s->linkRef || RefAlive(target, s->hangupSlot.block.session);
  if (linkAlive && targetAlive) return false;
  QtlLogPrintf(" Hangup dead port : %04X ", static_cast<unsigned>(s->port));
  if (!s->hangupSlot.inUse) s->hangupSlot.block.port = nullptr;
  for (Qtl3Slot& slot : s->slots)
    if (!slot.inUse) slot.block.port = nullptr;
  if (s->hangupCode == 0) s->hangupCode = kQtlRcHungUp;
  if (!(s->flags & kQtl3FlagsClosed)) {
    if (s->direction == kQtl3DirSend) {
      s->flushPending = 1;
      s->flags |= kQtl3FlagHangupRequested;
    } else {
      // What already arrived is still read (see Q3StreamRecv); the local side's HANGUP or
      // a RECEIVE that finds nothing left ends the stream.
      s->flags |= kQtl3FlagFarEnded;
    }
    Qtl3TicklePost(0);
  }
  return true;
}

void Q3StreamHangupTopSendsFor(QtlPort* connection, DWORD serial) {
  if (!QtlPortIsSession(connection, 0)) {
    QtlLogPrintf(" Q3StreamHangupTopSendsFor: %p not valid ", static_cast<void*>(connection));
    return;
  }
  Q3HlpSemLock(kQtl3SemTable);
  Qtl3Context* ctx = Qtl3Ctx();
  const WORD count = ctx && ctx->table ? ctx->open.maxStreamHandles : 0;
  for (WORD i = 0; i < count; ++i) {
    Qtl3Stream* s = &ctx->table[i];
    if (s->port == 0 || s->lock == 0 || s->direction != kQtl3DirSend || s->link != connection ||
        s->linkSerial != serial ||
        (s->flags & (kQtl3FlagsClosed | kQtl3FlagAllocating))) {
      continue;
    }
    bool below = false;
    for (WORD j = 0; j < count && !below; ++j) {
      const Qtl3Stream* o = &ctx->table[j];
      below = j != i && o->port != 0 && o->direction == kQtl3DirSend && o->link == connection &&
              o->linkSerial == serial &&
              o->hangupSlot.block.port == Qtl3RefOf(s);
    }
    if (below) continue;
    Q3HlpSemLock(s->lock);
    QtlLogPrintf(" Hangup matching stream port : %04X ", static_cast<unsigned>(s->port));
    s->flags |= kQtl3FlagHangupRequested;
    s->flushPending = 1;
    Q3HlpSemUnlock(s->lock);
    Qtl3TicklePostFor(s);
  }
  Q3HlpSemUnlock(kQtl3SemTable);
}
