/*
 * Runs typed streams on top of QTL2 sessions: a table of stream entries, each with its own lock,
 * port number, record buffers and user block queues. QTL3c is the entry for blocks; it checks the
 * reference, allocates a stream, queues work for Qtl3SendSteps or Q3StreamRecv, or hands session
 * blocks on to QTL2c. Steps that must wait are asked for with a tickle, which Qtl3TickleService
 * serves later by walking the table. A stream ends through Qtl3StreamFail, Qtl3PassDownHangup,
 * Qtl3HangupPost, Qtl3StreamFinish and Qtl3FreeStream. A stream lock is taken while the table lock
 * is held, not the other way round, and several functions here are entered with the stream lock
 * held and leave without it.
 */
#include "lib/qtl/qtl3_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "lib/base/ini_settings.h"
#include "lib/base/os_heap.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_services.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl3_stream_path.h"
#include "lib/base/os_lock.h"

namespace {

// Null while the layer is closed. QTL3Open publishes it under the table lock; QTL3Close clears it
// under both the table and the tickle lock, so holding either one keeps the context alive.
std::atomic<Qtl3Context*> g_ctx{nullptr};
// Indexed by the type byte, so 256 entries cover any value without a range check. A null entry, or
// a handler without an action routine, falls to PlainAction.
const Qtl3TypeHandler* g_types[256] = {};
// The plain type keeps no state of its own; any non-null value tells that INIT has run.
BYTE g_plainMarker = 0;

constexpr WORD kOpenTwice = 400;
constexpr WORD kOpenNoMemory = 401;
// Twenty polls at this pace take about 1.2 seconds, which is the scale of the waits in QTL3Close.
constexpr DWORD kClosePollMs = 60;

bool IsSendCommand(BYTE command) { return command == kQtlCmdSend || command == kQtlCmdStreamSend; }

BYTE LoadRc(const QtlDcb* block) {
  // The acquire load pairs with the release stores of retCode, so whoever sees the final code also
  // sees what was written to the block before it. The const_cast is needed because atomic_ref
  // wants a mutable object.
  return std::atomic_ref<BYTE>(const_cast<BYTE&>(block->retCode)).load(std::memory_order_acquire);
}

// Completes a block the layer refused, from outside the engine.
BYTE Refuse(QtlDcb* block, BYTE code) {
  QtlLogPrintf("[QTL3:%p %s", static_cast<void*>(block), QtlCommandName(block->command));
  // Read before completing: after QtlCompleteDcb the block belongs to its submitter again and must
  // not be touched. With a post routine the code arrives through it, so the caller is told pending
  // instead of getting the code twice.
  const bool hasPost = block->postRoutine != nullptr;
  QtlCompleteDcb(block, code);
  return hasPost ? kQtlRcPending : code;
}

bool InQueue(const QtlDcb* queue, const QtlDcb* block) {
  for (const QtlDcb* at = queue; at; at = at->link)
    if (at == block) return true;
  return false;
}

// Covers the data slots only; the hang-up slot is separate, so callers that must know whether
// anything at all is out test hangupSlot.inUse as well.
bool AnySlotOut(const Qtl3Stream* s) {
  for (const Qtl3Slot& slot : s->slots)
    if (slot.inUse) return true;
  return false;
}

// The plain type: bytes pass unchanged.
BYTE PlainAction(Qtl3Stream* s, BYTE action) {
  QtlDcb* cur = Qtl3CurrentBlock(s);
  switch (action) {
    case kQtl3ActInit:
      s->typeState = &g_plainMarker;
      return 0;
    case kQtl3ActEnd:
      s->typeState = nullptr;
      return 0;
    case kQtl3ActDo: {
      if (!cur || s->blockOffset >= cur->length) return 0;
      const BYTE* from = static_cast<const BYTE*>(cur->data) + s->blockOffset;
      // The slots may take fewer bytes than offered, and blockOffset remembers how far the block
      // got. With length 10000 and offset 4096, 5904 bytes are offered; if 4096 are taken the
      // offset becomes 8192 and the next DO offers the last 1808.
      s->blockOffset += Qtl3WriteSlots(s, from, cur->length - s->blockOffset);
      return 0;
    }
    case kQtl3ActDeliver: {
      // cur needs no null test here, because Qtl3TypeAction refuses DELIVER without a current
      // block before it dispatches.
      if (s->blockOffset >= cur->length) return 0;
      BYTE* to = static_cast<BYTE*>(cur->data) + s->blockOffset;
      s->blockOffset += Qtl3ReadSlots(s, to, cur->length - s->blockOffset);
      return 0;
    }
    case kQtl3ActHangup:
      return kQtlRcHungUp;
    case kQtl3ActConfig:
      return kQtl3RcNotForBlock;
    case kQtl3ActFlush:
      return 0;
    default:
      return kQtlRcBadCommand;
  }
}

void ClearTable(Qtl3Context* ctx) {
  ctx->lastPort = 0;
  ctx->searchIndex = 0;
  ctx->tickleRequest = 0;
}

bool TimerThreadRuns() { return QtlCore()->timerThread.load() == kThreadRunning; }

// One poll of the close: ask for a tickle of every stream and give the streams time. With
// no timer thread (a transport run by hand) nothing else would serve the tickle.
void ClosePoll() {
  Qtl3TicklePost(0);
  // Sleeping helps only if another thread serves the tickle meanwhile. On the timer thread itself
  // a sleep would hold up the very thread being waited for, so the tickle is served directly.
  if (TimerThreadRuns() && !QtlOnTimerThread()) {
    OsSleep(kClosePollMs);
  } else {
    Qtl3TickleService();
  }
}

// Every stream of the direction that is in use is told to hang up: a send stream is asked
// to and runs its send steps, a receive stream passes the hang-up down. True when any such
// stream is still in use.
bool HangupStreams(BYTE direction) {
  bool found = false;
  Q3HlpSemLock(kQtl3SemTable);
  Qtl3Context* ctx = g_ctx.load();
  // With the layer closed the count is zero, so the walk ends at once and the answer is false.
  const WORD count = ctx && ctx->table ? Qtl3MaxStreams() : 0;
  for (WORD i = 0; i < count; ++i) {
    Qtl3Stream* s = &ctx->table[i];
    if (s->port == 0 || s->lock == 0 || s->direction != direction) continue;
    found = true;
    // A stream still being set up counts as in use, so the close goes on waiting, but it is left
    // alone until its allocation has ended.
    if (s->flags & kQtl3FlagAllocating) continue;
    Q3HlpSemLock(s->lock);
    if (direction == kQtl3DirSend) {
      s->flags |= kQtl3FlagHangupRequested;
      // Makes the send steps push out what is still collected before the hang-up goes down.
      s->flushPending = 1;
      Q3HlpSemUnlock(s->lock);
      Q3HlpSemUnlock(kQtl3SemTable);
      // Called with neither lock held, since the send steps take the locks they need.
      Qtl3SendSteps(s);
    } else {
      // The local side closing ends a stream still holding what arrived before its link
      // ended: nobody is left to read it.
      if (Qtl3Draining(s)) s->flags |= kQtl3FlagHangupRequested;
      Q3HlpSemUnlock(kQtl3SemTable);
      // Entered with the stream lock held; the callee releases it on each of its paths.
      Qtl3PassDownHangup(s);
    }
    Q3HlpSemLock(kQtl3SemTable);
    // The table lock was dropped for the steps above, so the context may have been closed
    // meanwhile and the table pointer must not be used before this check.
    if (g_ctx.load() != ctx || !ctx->table) break;
  }
  Q3HlpSemUnlock(kQtl3SemTable);
  return found;
}

bool HangupSenders() { return HangupStreams(kQtl3DirSend); }
bool HangupReceivers() { return HangupStreams(kQtl3DirReceive); }

}  // namespace

// ---- names ----

const char* Qtl3TypeName(BYTE type, BYTE level) {
  switch (type) {
    case kQtl3TypeBasic: return " $Basic";
    case kQtl3TypeCompress:
      switch (level) {
        case 0: return " $Cmprss";
        case 1: return " $NoCmprss";
        case 2: return " $Low";
        case 3: return " $High1";
        case 4: return " $High2";
        case 5: return " $High3";
        // The level is a byte, so only 255 gives the changing name; 6 to 254 are unknown.
        default: return level > 254 ? " $CmprChanging" : " $CmprUnknown";
      }
    case kQtl3TypeCrypt: return " $Crypt";
    case kQtl3TypeMayCrypt: return " $MayCrypt";
    default: return " $UnknownType";
  }
}

// Skips the leading blank and dollar sign that all names above begin with: " $Crypt" becomes
// "Crypt".
const char* Qtl3ShortTypeName(BYTE type, BYTE level) { return Qtl3TypeName(type, level) + 2; }

const char* Qtl3ActionName(BYTE action) {
  switch (action) {
    case kQtl3ActInit: return "INIT";
    case kQtl3ActEnd: return "END";
    case kQtl3ActDo: return "DO";
    case kQtl3ActDeliver: return "De";
    case kQtl3ActFlush: return "FLSH";
    case kQtl3ActHangup: return "HANGUP";
    case kQtl3ActConfig: return "CFG";
    default: return "unknownAction";
  }
}

// The pointer is looked up again at each action, so a change also reaches live streams of that
// type. Passing null brings back the plain behaviour, and the returned pointer lets the caller
// restore the earlier handler.
const Qtl3TypeHandler* Qtl3SetTypeHandler(BYTE type, const Qtl3TypeHandler* handler) {
  const Qtl3TypeHandler* previous = g_types[type];
  g_types[type] = handler;
  return previous;
}

// ---- references ----

Qtl3Context* Qtl3Ctx() { return g_ctx.load(); }

// Pure address arithmetic: the reference is not dereferenced, so any pointer value may be passed
// in. It must hit the exact start of an entry; if an entry were 1000 bytes, base+2000 would be
// entry 2 and base+2004 would give null. A free entry is still answered, so callers have to test
// its port.
Qtl3Stream* Qtl3StreamOfRef(const void* ref) {
  Qtl3Context* ctx = g_ctx.load();
  if (!ctx || !ctx->table || !ref) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(ctx->table);
  const auto at = reinterpret_cast<std::uintptr_t>(ref);
  if (at < base) return nullptr;
  const std::uintptr_t offset = at - base;
  if (offset % sizeof(Qtl3Stream) != 0) return nullptr;
  if (offset / sizeof(Qtl3Stream) >= ctx->open.maxStreamHandles) return nullptr;
  return reinterpret_cast<Qtl3Stream*>(at);
}

// The same test against the session port array from the open record, which tells a QTL2 port from
// a stream reference.
bool Qtl3IsQtl2Ref(const void* ref) {
  Qtl3Context* ctx = g_ctx.load();
  if (!ctx || !ctx->open.ports || !ref) return false;
  const auto base = reinterpret_cast<std::uintptr_t>(ctx->open.ports);
  const auto at = reinterpret_cast<std::uintptr_t>(ref);
  if (at < base) return false;
  const std::uintptr_t offset = at - base;
  return offset % sizeof(QtlPort) == 0 && offset / sizeof(QtlPort) < ctx->open.portCount;
}

// Takes the stream lock back after it was dropped. Port and lock together identify the stream,
// because the entry may have been freed or given to another stream in the gap. True means the
// stream lock is held; false means no lock is held and the stream must not be touched further.
// Call it without the stream lock, as it takes the table lock first.
bool Qtl3Relock(Qtl3Stream* s, WORD port, std::uint32_t lock) {
  Q3HlpSemLock(kQtl3SemTable);
  if (port == 0 || s->port != port || s->lock != lock) {
    Q3HlpSemUnlock(kQtl3SemTable);
    return false;
  }
  Q3HlpSemLock(lock);
  Q3HlpSemUnlock(kQtl3SemTable);
  return true;
}

// ---- open and close ----

WORD QTL3Open(const Qtl3OpenRecord* record) {
  if (g_ctx.load()) {
    QtlLogPrintf(" Rc=%u", static_cast<unsigned>(kOpenTwice));
    return kOpenTwice;
  }
  QtlLogText("\r\n[Q3 OPEN");
  // A missing record is answered with the same code as a failed allocation.
  if (!record) return kOpenNoMemory;
  auto* ctx = static_cast<Qtl3Context*>(OsHeapAlloc1(sizeof(Qtl3Context)));
  if (!ctx) return kOpenNoMemory;
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  // The record is copied, but its ports pointer is kept and used by Qtl3IsQtl2Ref, so the port
  // array has to outlive the open layer.
  ctx->open = *record;
  if (ctx->open.maxStreamHandles == 0) ctx->open.maxStreamHandles = kQtl3DefaultMaxStreams;
  QtlLogPrintf(" Main: Version=%u Q3 NOW OPEN", static_cast<unsigned>(ctx->open.version));
  const std::size_t bytes = std::size_t{ctx->open.maxStreamHandles} * sizeof(Qtl3Stream);
  auto* table = static_cast<Qtl3Stream*>(OsHeapAlloc1(bytes));
  if (!table) {
    OsHeapFree(ctx);
    return kOpenNoMemory;
  }
  // Zero is the free state of an entry: port 0 means unused and lock 0 means there is nothing to
  // lock.
  std::memset(static_cast<void*>(table), 0, bytes);
  Q3HlpSemLock(kQtl3SemTable);
  ctx->table = table;
  ClearTable(ctx);
  // Stored last, after the table is attached and cleared, so a reader that sees the context sees a
  // usable table.
  g_ctx.store(ctx);
  Q3HlpSemUnlock(kQtl3SemTable);
  Q3HlpGlobalsSetStage(kQ3HlpStageQtl3Open);
  QtlLogText("\r\nOPEN Q3]");
  return 0;
}

void QTL3Close() {
  QtlLogText("\r\n[Q3 CLOSE: ");
  int pass = 0;
  // Senders go first, alone, so that data still queued can leave while the receiving streams are
  // still up.
  while (pass < 20 && HangupSenders()) {
    ++pass;
    ClosePoll();
  }
  // Guarantees the next loop at least ten polls: 20 used up become 10, leaving 10 more, while 3
  // stay 3 and leave 17.
  pass = std::min(pass, 10);
  // The single bar is deliberate: both calls must run on each pass, whereas a logical or would
  // skip the receivers while a sender is left.
  while (pass < 20 && (HangupSenders() | HangupReceivers())) {
    ++pass;
    ClosePoll();
  }
  // From here on QTL3c answers new blocks with kQtlRcNotOpen. A hang-up passed down after this
  // point gets that answer too, and its post routine still runs, so the streams can go on ending.
  if (Q3HlpGlobalsStage() >= kQ3HlpStageQtl3Open) Q3HlpGlobalsLowerStage(kQ3HlpStageQtl2Open);

  Qtl3Context* ctx = g_ctx.load();
  if (!ctx) {
    QtlLogText(" Q3 closed already/not opened.");
    QtlLogText("\r\nCLOSE Q3] ");
    return;
  }
  pass = std::min(pass, 10);
  while (pass < 20 && HangupSenders()) {
    ++pass;
    ClosePoll();
  }
  // The count is at most 20 on entry, so streams of both directions get at least 30 further polls.
  while (pass < 50 && (HangupSenders() | HangupReceivers())) {
    ++pass;
    ClosePoll();
  }
  for (pass = 0; pass < 20 && Qtl3CountStreams() != 0; ++pass) {
    Qtl3CancelAll();
    // Counted again so that no poll is spent when the cancel has already ended the last stream.
    if (Qtl3CountStreams() != 0) ClosePoll();
  }

  // A stream whose slots are still at the link must keep its memory: the link posts them
  // later. Such a table is left allocated rather than freed under the link's feet.
  bool slotsOut = false;
  Q3HlpSemLock(kQtl3SemTable);
  for (WORD i = 0; i < ctx->open.maxStreamHandles; ++i) {
    Qtl3Stream* s = &ctx->table[i];
    if (s->port == 0) continue;
    QtlLogPrintf("\r\nStream: entry %zu Port %04X not freed.", static_cast<std::size_t>(i),
                 static_cast<unsigned>(s->port));
    // The hang-up slot lies in the table as well, so it holds the memory just like a data slot
    // does.
    if (AnySlotOut(s) || s->hangupSlot.inUse) slotsOut = true;
  }
  Qtl3Stream* table = ctx->table;
  // Qtl3TicklePost uses the context under the tickle lock alone, so the pointer is cleared under
  // that lock too; otherwise the memory could be freed while a post is writing to it.
  Q3HlpSemLock(kQtl3SemTickle);
  g_ctx.store(nullptr);
  Q3HlpSemUnlock(kQtl3SemTickle);
  Q3HlpSemUnlock(kQtl3SemTable);
  if (slotsOut) {
    QtlLogText("\r\nQ3 CLOSE: blocks still at the link, stream table kept.");
  } else {
    OsHeapFree(table);
    OsHeapFree(ctx);
  }
  QtlLogPrintf(" Mem Alloc count=%u ", static_cast<unsigned>(Q3HlpGlobalsRaw()->memCount));
  QtlLogText("\r\nCLOSE Q3] ");
}

WORD Qtl3MaxStreams() {
  Qtl3Context* ctx = g_ctx.load();
  if (!ctx) {
    QtlLogText(" MaxStreamHandles unknown");
    return 0;
  }
  return ctx->open.maxStreamHandles;
}

// Takes no lock itself, because Qtl3FreeStream calls it with the table lock held.
WORD Qtl3CountStreams() {
  Qtl3Context* ctx = g_ctx.load();
  if (!ctx || !ctx->table) return 0;
  WORD n = 0;
  for (WORD i = 0; i < ctx->open.maxStreamHandles; ++i)
    if (ctx->table[i].port != 0) ++n;
  return n;
}

// ---- tickles ----

void Qtl3TicklePost(WORD port) {
  // Numbers below kQtl3FirstPort belong to session ports, not streams, and are ignored; zero asks
  // for all streams.
  if (port >= 1 && port < kQtl3FirstPort) return;
  Q3HlpSemLock(kQtl3SemTickle);
  Qtl3Context* ctx = g_ctx.load();
  if (ctx) {
    // One field holds the request, so two different wishes widen to all. With port A pending,
    // another A leaves A, while B turns it into kQtl3TickleAll; once all is pending, a single port
    // cannot narrow it again.
    if (port == 0 || (ctx->tickleRequest != 0 && ctx->tickleRequest != port)) {
      ctx->tickleRequest = kQtl3TickleAll;
    } else {
      ctx->tickleRequest = port;
    }
  }
  Q3HlpSemUnlock(kQtl3SemTickle);
  // A stream named by its port waits for its next step (data held back for a status
  // exchange or a partner's decision): that step need not wait for the tick. The general
  // request after every completed slot does, so that a busy line does not turn each
  // completion into a pass over all streams.
  if (ctx && port != 0) QtlTimerWakeForTickle();
}

void Qtl3TicklePostFor(Qtl3Stream* stream) {
  if (stream && stream->port != 0) Qtl3TicklePost(stream->port);
}

void Qtl3TickleService() {
  if (!Q3HlpGlobalsExist()) return;
  Q3HlpSemLock(kQtl3SemTickle);
  WORD request = 0;
  if (Qtl3Context* ctx = g_ctx.load()) {
    request = ctx->tickleRequest;
    // Cleared before the walk, so a request posted while the streams are being served stays for
    // the next round.
    ctx->tickleRequest = 0;
  }
  Q3HlpSemUnlock(kQtl3SemTickle);
  if (request == 0) return;
  Q3HlpSemLock(kQtl3SemTable);
  Q3Tickle(request);
  Q3HlpSemUnlock(kQtl3SemTable);
}

// Entered and left with the table lock held, though the lock is dropped around the steps of each
// stream.
void Q3Tickle(WORD port) {
  Qtl3Context* ctx = g_ctx.load();
  if (!ctx || !ctx->table) return;
  for (WORD i = 0; i < ctx->open.maxStreamHandles;) {
    Qtl3Stream* s = &ctx->table[i];
    // A request for one port visits that stream only. Entries without a lock or still being
    // allocated are passed over, because their fields are not complete yet.
    if (s->port == 0 || s->lock == 0 || (port != kQtl3TickleAll && s->port != port) ||
        (s->flags & kQtl3FlagAllocating)) {
      ++i;
      continue;
    }
    const WORD streamPort = s->port;
    const std::uint32_t lock = s->lock;
    Q3HlpSemLock(lock);
    const DWORD now = Q3HlpGetTickTime();
    QtlLogPrintf(" @%07lu.%03lu Q3Tickle Port=%04X%c ", static_cast<unsigned long>(now / 1000),
                 static_cast<unsigned long>(now % 1000), static_cast<unsigned>(streamPort),
                 s->direction == kQtl3DirSend ? 's' : 'r');
    // The type's tickle runs with both the table and the stream lock held.
    const BYTE answer = Qtl3TypeTickle(s);
    const BYTE direction = s->direction;
    // When the stream is gone its lock went with it, so there is nothing left to release.
    if (answer != kQtl3TickleGone) Q3HlpSemUnlock(lock);
    Q3HlpSemUnlock(kQtl3SemTable);
    // The port is compared again because both locks are free here and the entry may have ended in
    // between.
    if (answer == kQtl3TickleRun && s->port == streamPort) {
      if (direction == kQtl3DirSend) {
        Qtl3SendSteps(s);
      } else {
        Q3StreamRecv(s);
      }
    }
    Q3HlpSemLock(kQtl3SemTable);
    if (g_ctx.load() != ctx || !ctx->table) return;
    // On kQtl3TickleAgain the index stays put and the same entry is tickled once more.
    if (answer != kQtl3TickleAgain) ++i;
  }
}

// ---- types ----

BYTE Qtl3TypeTickle(Qtl3Stream* s) {
  // No state means INIT has not run or END already has, so there is nothing to step.
  if (!s->typeState) return kQtl3TickleSkip;
  QtlLogText2(" TICKLE", Qtl3ShortTypeName(s->type, s->level));
  const Qtl3TypeHandler* handler = g_types[s->type];
  if (handler && handler->tickle) return handler->tickle(s);
  return kQtl3TickleRun;
}

// Checks direction, current block and type state in one place, so the handlers can rely on them.
// Call it with the stream lock held, since it reads the queues and the handler changes the stream.
BYTE Qtl3TypeAction(Qtl3Stream* s, BYTE action) {
  if (!s) return kQtlRcNoSession;
  if (action != kQtl3ActDo && action != kQtl3ActDeliver && action != kQtl3ActFlush) {
    QtlLogText3(" ", Qtl3ActionName(action), Qtl3ShortTypeName(s->type, s->level));
  }
  const QtlDcb* cur = Qtl3CurrentBlock(s);
  const bool send = s->direction == kQtl3DirSend;
  switch (action) {
    case kQtl3ActInit:
    case kQtl3ActEnd:
      break;
    case kQtl3ActDo:
      if (!send) return kQtl3RcDirection;
      // A configuration or hang-up block at the head must not be sent as data. Without a current
      // block DO still passes, so a type can work on what it holds itself.
      if (cur && !IsSendCommand(cur->command)) return kQtl3RcNotForBlock;
      // A send of length zero may come without a data pointer.
      if (cur && cur->length && !cur->data) return kQtl3RcNoData;
      break;
    case kQtl3ActDeliver:
      if (send) return kQtl3RcDirection;
      if (!cur || !cur->data) return kQtl3RcNoData;
      if (cur->length == 0) return kQtlRcNoData;
      if (!s->typeState) return kQtl3RcBadQueue;
      break;
    case kQtl3ActFlush:
    case kQtl3ActHangup:
      if (!send) return kQtl3RcDirection;
      break;
    case kQtl3ActConfig:
      if (!send) return kQtl3RcNotForBlock;
      if (!cur) return kQtl3RcNoData;
      if (cur->command != kQtlCmdStreamConfig) return kQtl3RcNotForBlock;
      break;
    default:
      return kQtlRcBadCommand;
  }
  // INIT is what creates the state and END may find it gone, so neither is tested; DELIVER was
  // tested above.
  if ((action == kQtl3ActDo || action == kQtl3ActFlush || action == kQtl3ActHangup ||
       action == kQtl3ActConfig) &&
      !s->typeState) {
    return kQtl3RcBadQueue;
  }
  const Qtl3TypeHandler* handler = g_types[s->type];
  if (handler && handler->action) return handler->action(s, action);
  return PlainAction(s, action);
}

// ---- ports, entries, queues ----

WORD Qtl3NewStreamPort() {
  // Needs the table lock, so that no other allocation can pick the same number between the search
  // and the store in the entry.
  Qtl3Context* ctx = g_ctx.load();
  WORD port = ctx->lastPort;
  for (;;) {
    port = static_cast<WORD>(port + 1);
    // Keeps stream ports apart from session ports. From lastPort 0 the first number is
    // kQtl3FirstPort, and 0xFFFF wraps to 0 and is lifted to the same value.
    if (port < kQtl3FirstPort) port = kQtl3FirstPort;
    bool used = false;
    for (WORD i = 0; i < ctx->open.maxStreamHandles && !used; ++i) used = ctx->table[i].port == port;
    if (!used) break;
  }
  QtlLogPrintf("  New StreamPort=%04X", static_cast<unsigned>(port));
  ctx->lastPort = port;
  return port;
}

int Qtl3FindFreeEntry() {
  Qtl3Context* ctx = g_ctx.load();
  const WORD count = ctx->open.maxStreamHandles;
  for (WORD n = 0; n < count; ++n) {
    // The search starts behind the entry handed out last and wraps round. With 4 entries and
    // searchIndex 3 it looks at 3, 0, 1, 2; if 3 is free, the next search starts at 0. This
    // spreads reuse over the table, so old references tend to meet a free entry first.
    const WORD i = static_cast<WORD>((ctx->searchIndex + n) % count);
    if (ctx->table[i].port == 0) {
      ctx->searchIndex = static_cast<WORD>(i + 1 >= count ? 0 : i + 1);
      return i;
    }
  }
  QtlLogText(" Free entry not found");
  return -1;
}

bool Qtl3QueueDcb(QtlDcb** queue, QtlDcb* block) {
  // Appending a block that is already linked would overwrite its link and damage the list.
  if (InQueue(*queue, block)) {
    QtlLogPrintf("\r\nAttempt to submit DCB 0x%08zX twice rejected!\r\n",
                 reinterpret_cast<std::size_t>(block));
    return false;
  }
  QtlDcbAppend(queue, block);
  return true;
}

// Entered with the stream lock held, which is dropped for the completion because the post routine
// may submit to the same stream again. True returns with the lock held; after false the lock is
// gone and the stream must not be used.
bool Qtl3CompleteUser(Qtl3Stream* s, QtlDcb* block, BYTE code) {
  const WORD port = s->port;
  const std::uint32_t lock = s->lock;
  Q3HlpSemUnlock(lock);
  QtlCompleteDcb(block, code);
  if (!Qtl3Relock(s, port, lock)) {
    QtlLogText("\nStream already gone, no more posting possible!\n");
    return false;
  }
  return true;
}

bool Qtl3PostBack(Qtl3Stream* s, BYTE code, bool sendRunsOnly) {
  // The head is read afresh each time round, since the queue may have changed while
  // Qtl3CompleteUser had the lock dropped.
  while (QtlDcb* block = s->postBack) {
    // In this mode a send is completed only if another send follows it. For sends A and B followed
    // by a hang-up, A is completed and B stays, because the block behind it is not a send. False
    // from this function means the stream is gone and no lock is held.
    if (sendRunsOnly && !(IsSendCommand(block->command) && block->link &&
                          IsSendCommand(block->link->command))) {
      break;
    }
    QtlDcbPopFront(&s->postBack);
    if (!Qtl3CompleteUser(s, block, code)) return false;
  }
  return true;
}

// ---- allocation ----

BYTE Qtl3StreamAlloc(QtlDcb* block) {
  const bool hasPost = block->postRoutine != nullptr;
  QtlPort* ref = block->port;
  // Non-null when the new stream is stacked on another stream rather than on a session.
  Qtl3Stream* below = Qtl3StreamOfRef(ref);

  Q3HlpSemLock(kQtl3SemTable);
  // Slot 6 is the engine reservation: the session cannot end while this looks.
  if (!below && ref && block->session != 0 && !QtlPortIsSession(ref, block->session)) {
    Q3HlpSemUnlock(kQtl3SemTable);
    QtlLogText("\r\nStream alloc: the session has ended ");
    QtlCompleteDcb(block, kQtlRcHungUp);
    return hasPost ? kQtlRcPending : kQtlRcHungUp;
  }
  Qtl3Context* ctx = g_ctx.load();
  const int index = ctx ? Qtl3FindFreeEntry() : -1;
  if (index < 0) {
    Q3HlpSemUnlock(kQtl3SemTable);
    QtlCompleteDcb(block, kQtl3RcNoEntry);
    return hasPost ? kQtlRcPending : kQtl3RcNoEntry;
  }
  Qtl3Stream* s = &ctx->table[index];
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->port = Qtl3NewStreamPort();
  // Set while the table lock is held, so tickles and the close see the mark as soon as they can
  // see the port.
  s->flags = kQtl3FlagAllocating;
  s->direction = Qtl3BlockDirection(block) ? kQtl3DirSend : kQtl3DirReceive;
  const std::uint32_t lock = SemAlloc();
  if (lock == 0) {
    // Nothing to lock the record with: it goes back at once, and only the block learns.
    s->port = 0;
    Q3HlpSemUnlock(kQtl3SemTable);
    QtlCompleteDcb(block, kQtl3RcNoSemaphore);
    return hasPost ? kQtlRcPending : kQtl3RcNoSemaphore;
  }
  // Taken before it is published in the entry and before the table lock goes, so nobody can enter
  // the half-built stream ahead of this function.
  Q3HlpSemLock(lock);
  s->lock = lock;
  s->type = Qtl3BlockType(block);
  s->linkRef = ref;
  // link names the session port at the bottom of the stack, taken over from the stream below if
  // there is one, while linkRef names the direct neighbour.
  s->link = below ? below->link : ref;
  s->linkSerial = below ? below->linkSerial : block->session != 0 ? block->session : ref ? ref->serial : 0;
  Q3HlpSemUnlock(kQtl3SemTable);

  const bool send = s->direction == kQtl3DirSend;
  const BYTE caps = Qtl3Caps(s->link);
  if (!(caps & kQtl3CapLargeRecords)) {
    s->maxRecord = s->curRecord = kQtl3SmallRecord;
  } else {
    s->maxRecord = (caps & kQtl3CapHugeRecords) ? kQtl3HugeRecord : kQtl3LargeRecord;
    const BYTE shift = (caps & kQtl3CapHugeRecords) ? 0 : 8;
    const bool measured = s->link && s->link->speedTicks > 1;
    // Buffers are sized by maxRecord, but sending begins with full records only on a link that has
    // been measured as fast; otherwise it begins small.
    s->curRecord = measured && Qtl3LinkFast(s->link, shift) ? s->maxRecord : kQtl3SmallRecord;
  }
  s->level = 0;
  QtlLogText2("\r\nStream type=", Qtl3ShortTypeName(s->type, s->level));

  // Blocks that go down to the session name it by its serial as well.
  const DWORD session = below ? 0 : s->linkSerial;
  for (Qtl3Slot& slot : s->slots) {
    slot.block.port = ref;
    slot.block.session = session;
    slot.stream = s;
    slot.block.command = send ? kQtlCmdSend : kQtlCmdReceive;
    if (!send) Qtl3SetBlockPartial(&slot.block, true);
  }
  s->hangupSlot.block.command = kQtlCmdHangup;
  s->hangupSlot.block.port = ref;
  s->hangupSlot.block.session = session;
  s->hangupSlot.block.postRoutine = Qtl3HangupPost;
  s->hangupSlot.stream = s;
  QtlLogText(send ? " SEND" : " RECV");
  // This is how the caller learns its new stream: the block came in with the reference below and
  // goes back with the stream's own.
  block->port = Qtl3RefOf(s);

  const bool onQtl2 = below == nullptr;
  if (send) {
    if (onQtl2) {
      const bool local = s->link && s->link->remote.net == 2;
      if (!local && GetIniFileBool("QTL", "StreamDoubleSend", 1)) {
        QtlLogText("\r\nDouble buffer in USE!! ");
        if (caps & kQtl3CapHugeRecords) {
          s->slotCount = 64;
          s->maxInFlight = 62;
        } else {
          s->slotCount = 3;
          // One slot fewer in flight than there are slots leaves a buffer to fill while the others
          // are at the link.
          s->maxInFlight = 2;
        }
      } else {
        QtlLogText("\r\nDouble buffer not in use for this object");
        s->slotCount = 2;
        s->maxInFlight = 2;
      }
    } else {
      s->slotCount = 3;
      s->maxInFlight = 2;
    }
  } else {
    if (onQtl2) {
      // Replaces the size chosen from the link's capabilities, so receive buffers directly on a
      // session share one size.
      s->maxRecord = kQtl3ReceiveRecord;
      s->slotCount = (caps & kQtl3CapHugeRecords) ? 64 : 4;
    } else {
      s->slotCount = 3;
    }
    s->maxInFlight = s->slotCount;
    s->next = 0;
    s->fill = 1;
  }

  QtlLogPrintf(" Stream will alloc %ux0x%X bytes, memfree=? ", static_cast<unsigned>(s->slotCount),
               static_cast<unsigned>(s->maxRecord));
  BYTE code = 0;
  for (BYTE i = 0; i < s->slotCount; ++i) {
    QtlDcb& b = s->slots[i].block;
    b.postRoutine = Qtl3SlotPost;
    b.length = send ? s->maxRecord : 0;
    b.data = OsHeapAlloc1(s->maxRecord);
    if (!b.data) {
      // The buffers obtained so far are released by Qtl3FreeStream on the failure path; the
      // remaining slots hold null and are skipped there.
      code = kQtl3RcNoMemory;
      break;
    }
  }

  // The type sees the allocation block as the stream's current block.
  QtlDcbAppend(&s->userQueue, block);
  if (code == 0) {
    const BYTE rc = Qtl3TypeAction(s, kQtl3ActInit);
    if (rc != 0 && rc != kQtlRcPending) {
      code = rc;
    } else if (!s->typeState) {
      QtlLogText(" Failed! pOwnData not set\r\n");
      code = kQtl3RcNoMemory;
    }
  }
  if (code != 0) {
    // The block is still in userQueue, so finishing the stream completes it. It must not be
    // completed or read again here, which is why hasPost was saved at the start.
    Qtl3StreamFinish(s, code);
    return hasPost ? kQtlRcPending : code;
  }
  QtlDcbPopFront(&s->userQueue);

  const WORD port = s->port;
  if (!send) {
    // A negative result is taken to mean the stream is gone: only the block is completed, and
    // neither the stream nor its lock is touched.
    if (Qtl3PostReceives(s) < 0) return Refuse(block, kQtlRcHungUp);
    s->next = 1;
    if (Qtl3PostReceives(s) < 0) return Refuse(block, kQtlRcHungUp);
  } else if (s->type == kQtl3TypeCompress) {
    // The stream begins with a level change, so the receiver knows the level from the start.
    QtlDcb config{};
    config.command = kQtlCmdStreamConfig;
    config.work[kQtl3LevelAt] = Qtl3BlockLevel(block);
    QtlDcbAppend(&s->userQueue, &config);
    BYTE rc = Qtl3TypeAction(s, kQtl3ActConfig);
    if (rc == kQtlRcPending) rc = 0;
    // The configuration block lives on this function's stack and must be out of the queue before
    // returning. Clearing the whole queue loses nothing, because QTL3c refuses user blocks while
    // the allocating flag is set.
    s->userQueue = nullptr;
    code = rc;
  }
  (void)port;
  s->flags &= static_cast<BYTE>(~kQtl3FlagAllocating);
  // A tickle served while the stream was being set up passed it over, and nothing asks
  // again by itself: the type's init asks for its first step (a key exchange's status), and
  // the receives posted above may already have come back. The stream is tickled once more
  // now that it can take it.
  Qtl3TicklePostFor(s);
  Q3HlpSemUnlock(s->lock);
  QtlCompleteDcb(block, code);
  return hasPost ? kQtlRcPending : code;
}

// ---- the command entry ----

BYTE QTL3c(QtlDcb* block) {
  if (!block) return kQtl3RcNoData;
  if (!Q3HlpGlobalsExist() || Q3HlpGlobalsStage() < kQ3HlpStageQtl3Open) {
    QtlLogPrintf("\r\n*** QTL Submit with no QTL pDcb=%p C=%02X=%s\r\n", static_cast<void*>(block),
                 block->command, QtlCommandName(block->command));
    // Here the code is returned directly even when a post routine has run, unlike the other
    // refusals, which answer pending in that case.
    std::atomic_ref<BYTE>(block->retCode).store(kQtlRcNotOpen, std::memory_order_release);
    if (block->postRoutine) block->postRoutine(block);
    return kQtlRcNotOpen;
  }

  QtlPort* ref = block->port;
  Qtl3Stream* s = nullptr;
  WORD refPort = 0;
  if (ref) {
    s = Qtl3StreamOfRef(ref);
    if (!s && !Qtl3IsQtl2Ref(ref)) {
      QtlLogPrintf("\n[QTL3:%p %s PPort=%p L=0x%04X QTL3: Invalid QTL port ptr", static_cast<void*>(block),
                   QtlCommandName(block->command), static_cast<void*>(ref), static_cast<unsigned>(block->length));
      return Refuse(block, kQtlRcNoSession);
    }
    Q3HlpSemLock(kQtl3SemTable);
    bool valid;
    if (s) {
      refPort = s->port;
      // A free entry passes this test, since its port of 0 is refused later as having no session;
      // a live one needs a stream port number and a lock.
      valid = refPort == 0 || (refPort >= kQtl3FirstPort && s->lock != 0);
    } else {
      refPort = ref->number;
      valid = refPort < kQtl3FirstPort;
    }
    Q3HlpSemUnlock(kQtl3SemTable);
    if (!valid) {
      QtlLogPrintf("\n[QTL3:%p %s Port=%04X L=0x%04X QTL3: Invalid QTL%u port no", static_cast<void*>(block),
                   QtlCommandName(block->command), static_cast<unsigned>(refPort),
                   static_cast<unsigned>(block->length), s ? 3u : 2u);
      return Refuse(block, kQtlRcNoSession);
    }
  }

  if (block->command == kQtlCmdStreamAlloc) {
    if (!ref || refPort == 0) return Refuse(block, kQtlRcNoSession);
    block->link = nullptr;
    std::atomic_ref<BYTE>(block->retCode).store(kQtlRcPending, std::memory_order_release);
    QtlLogPrintf("[QTL3:%p %s Port=%04X L=0x%04X", static_cast<void*>(block), QtlCommandName(block->command),
                 static_cast<unsigned>(refPort), static_cast<unsigned>(block->length));
    return Qtl3StreamAlloc(block);
  }
  // Blocks without a reference or with a session port are not for a stream and go to the engine
  // below unchanged.
  if (!s) return QTL2c(block);

  Q3HlpSemLock(kQtl3SemTable);
  // Read again under the table lock, because the stream may have ended since the first check.
  const WORD port = s->port;
  const std::uint32_t lock = s->lock;
  if (port == 0 || lock == 0) {
    Q3HlpSemUnlock(kQtl3SemTable);
    return Refuse(block, kQtlRcNoSession);
  }
  Q3HlpSemLock(lock);
  Q3HlpSemUnlock(kQtl3SemTable);

  const BYTE command = block->command;
  auto refuseLocked = [&](BYTE code) {
    Q3HlpSemUnlock(lock);
    return Refuse(block, code);
  };
  // After a hang-up request even a second hang-up is refused; only the query for the key handle
  // still gets through.
  if ((s->flags & kQtl3FlagHangupRequested) && command != kQtlCmdStreamCryptHandle) {
    return refuseLocked(kQtlRcHungUp);
  }
  if (s->flags & kQtl3FlagAllocating) return refuseLocked(kQtl3RcAllocating);
  // A block still in one of the stream's queues belongs to the stream: touching its link
  // or code would cut the queue or fake its outcome, so the second submission is only
  // answered, never posted.
  if (InQueue(s->userQueue, block) || InQueue(s->postBack, block)) {
    QtlLogPrintf("\r\nAttempt to submit DCB 0x%08zX twice rejected!\r\n", reinterpret_cast<std::size_t>(block));
    Q3HlpSemUnlock(lock);
    return kQtl3RcQueued;
  }

  block->link = nullptr;
  std::atomic_ref<BYTE>(block->retCode).store(kQtlRcPending, std::memory_order_release);
  QtlLogPrintf("[QTL3:%p %s Port=%04X L=0x%04X", static_cast<void*>(block), QtlCommandName(command),
               static_cast<unsigned>(port), static_cast<unsigned>(block->length));
  const bool send = s->direction == kQtl3DirSend;

  switch (command) {
    case kQtlCmdSend:
    case kQtlCmdStreamSend:
      if (!block->data && block->length) return refuseLocked(kQtl3RcNoData);
      if (!send) return refuseLocked(kQtl3RcDirection);
      // The result can be ignored in these cases, because the block was looked for in both queues
      // above under the same lock.
      Qtl3QueueDcb(&s->userQueue, block);
      s->bytesIn += block->length;
      Q3HlpSemUnlock(lock);
      // The steps run after the lock is dropped. Pending is returned even if they have already
      // completed the block, so the outcome is to be read from the block or its post routine.
      Qtl3SendSteps(s);
      return kQtlRcPending;
    case kQtlCmdReceive:
      if (!block->data) return refuseLocked(kQtl3RcNoData);
      if (block->length == 0) return refuseLocked(kQtlRcNoData);
      if (send) return refuseLocked(kQtl3RcDirection);
      Qtl3QueueDcb(&s->userQueue, block);
      Q3HlpSemUnlock(lock);
      Q3StreamRecv(s);
      return kQtlRcPending;
    case kQtlCmdStreamConfig:
      if (!send) return refuseLocked(kQtl3RcDirection);
      Qtl3QueueDcb(&s->userQueue, block);
      Q3HlpSemUnlock(lock);
      Qtl3SendSteps(s);
      return kQtlRcPending;
    case kQtlCmdHangup:
      if (send) {
        // Queued behind the sends already waiting, so the hang-up takes its turn after their data.
        Qtl3QueueDcb(&s->userQueue, block);
        s->flags |= kQtl3FlagHangupRequested;
        s->flushPending = 1;
        Q3HlpSemUnlock(lock);
        Qtl3SendSteps(s);
      } else {
        // The flag must be set first: Qtl3PassDownHangup does nothing without it. The block waits
        // in userQueue until Qtl3StreamFinish gives it the hang-up's own code.
        s->flags |= kQtl3FlagHangupRequested;
        Qtl3QueueDcb(&s->userQueue, block);
        Qtl3PassDownHangup(s);
      }
      return kQtlRcPending;
    case kQtlCmdStreamCryptHandle: {
      block->data = nullptr;
      BYTE code = kQtlRcNotOpen;
      const Qtl3TypeHandler* handler = g_types[s->type];
      DWORD handle = 0;
      // A kQtl3TypeCrypt stream answers only on its send side, a kQtl3TypeMayCrypt stream in both
      // directions; others end with kQtlRcNotOpen.
      const bool crypt = (s->type == kQtl3TypeCrypt && send) || s->type == kQtl3TypeMayCrypt;
      if (crypt && s->typeState && handler && handler->keyHandle) {
        code = handler->keyHandle(s, &handle);
        // The data field carries the handle's number itself, not a pointer to it.
        if (code == 0) block->data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle));
        if (s->type == kQtl3TypeCrypt && code != 0) code = kQtlRcNotOpen;
      }
      Q3HlpSemUnlock(lock);
      const bool hasPost = block->postRoutine != nullptr;
      QtlCompleteDcb(block, code);
      return hasPost ? kQtlRcPending : code;
    }
    default:
      QtlLogText(" not treated yet ");
      return refuseLocked(kQtlRcBadCommand);
  }
}

// ---- the end of a stream ----

void Qtl3StreamFail(Qtl3Stream* s, BYTE code) {
  // Entered with the stream lock held and left without it. One call does one step: complete a
  // finished block, move the next user block to be posted back, pass the hang-up down, or finish.
  // A general tickle then asks for the next round.
  if (code == kQtlRcPending) code = 0;
  // The first failure sticks in hangupCode. A later call with code 0 takes over that first code,
  // so the user blocks all hear the original cause.
  if (s->hangupCode == 0) {
    s->hangupCode = code ? code : kQtlRcHungUp;
  } else if (code == 0) {
    code = s->hangupCode;
  }
  if (!(code == kQtlRcHungUp && (s->flags & kQtl3FlagsClosed) == kQtl3FlagsClosed)) {
    QtlLogPrintf(" Rc=%02X", static_cast<unsigned>(code));
  }
  if (!(s->flags & kQtl3FlagHangupRequested) && s->postBack) {
    QtlDcb* block = QtlDcbPopFront(&s->postBack);
    // When this answers false the lock is already gone, so it is released only on true.
    if (Qtl3CompleteUser(s, block, code)) Q3HlpSemUnlock(s->lock);
  } else if (!(s->flags & kQtl3FlagHangupRequested) && s->userQueue) {
    QtlDcbAppend(&s->postBack, QtlDcbPopFront(&s->userQueue));
    // The offset belongs to the block that just left the head; the next one starts at its first
    // byte.
    s->blockOffset = 0;
    Q3HlpSemUnlock(s->lock);
  } else if (!(s->flags & kQtl3FlagHangupPassed)) {
    Qtl3PassDownHangup(s);
  } else {
    // Slots still out hold pointers into this entry, so finishing has to wait until they have come
    // back.
    if (s->hangupSlot.inUse || AnySlotOut(s)) {
      Q3HlpSemUnlock(s->lock);
      return;
    }
    Qtl3StreamFinish(s, 0);
    return;
  }
  Qtl3TicklePost(0);
}

void Qtl3PassDownHangup(Qtl3Stream* s) {
  // Goes on only if the request is the one flag set among those masked, so a stream not asked to
  // hang up, or still being set up, is merely unlocked.
  if ((s->flags & (kQtl3FlagsClosed | kQtl3FlagAllocating)) != kQtl3FlagHangupRequested) {
    Q3HlpSemUnlock(s->lock);
    return;
  }
  s->flags |= kQtl3FlagHangupPassed;
  if (s->hangupCode == 0) s->hangupCode = kQtlRcHungUp;
  // Marked before the lock is dropped, so nobody finishes the stream while its hang-up is under
  // way.
  s->hangupSlot.inUse = 1;
  QtlDcb* h = &s->hangupSlot.block;
  QtlPort* target = h->port;
  const bool targetExists = target && (Qtl3StreamOfRef(target) ? Qtl3StreamOfRef(target)->port != 0
                                                                  : QtlPortIsSession(target, h->session));
  if (targetExists) {
    const WORD targetPort = Qtl3StreamOfRef(target) ? Qtl3StreamOfRef(target)->port : target->number;
    QtlLogPrintf("\nQTL3 PassDownHangup from port=%04X to %04X ", static_cast<unsigned>(s->port),
                 static_cast<unsigned>(targetPort));
    if (h->postRoutine != Qtl3HangupPost) {
      QtlLogPrintf(" QTL3 Bad callback: %p ", reinterpret_cast<void*>(h->postRoutine));
      h->postRoutine = Qtl3HangupPost;
    }
    h->length = 0;
    // Released before submitting, because the hang-up may be answered within the call, and
    // Qtl3HangupPost takes the table and the stream lock itself.
    Q3HlpSemUnlock(s->lock);
    QTL3c(h);
  } else {
    QtlLogPrintf("\nQTL3 PassDownHangup from port=%04X to nothing ", static_cast<unsigned>(s->port));
    Q3HlpSemUnlock(s->lock);
    // With nothing below, the answer is made up here and the post routine called directly, so both
    // cases end along the same path.
    std::atomic_ref<BYTE>(h->retCode).store(kQtlRcHungUp, std::memory_order_release);
    Qtl3HangupPost(h);
  }
}

void Qtl3HangupPost(QtlDcb* block) {
  // Works because the block is the first member of its slot, so both share one address; it must
  // stay first.
  auto* slot = reinterpret_cast<Qtl3Slot*>(block);
  Qtl3Stream* s = slot->stream;
  const BYTE code = LoadRc(block);
  Q3HlpSemLock(kQtl3SemTable);
  if (!s || s->port == 0 || s->lock == 0) {
    Q3HlpSemUnlock(kQtl3SemTable);
    QtlLogPrintf(" Dead Port=%04X HangupPost Rc=%02X ", 0u, static_cast<unsigned>(code));
    Qtl3TicklePost(0);
    return;
  }
  Q3HlpSemLock(s->lock);
  Q3HlpSemUnlock(kQtl3SemTable);
  QtlLogPrintf(" Port=%04X %s HangupPost %s Rc=%02X Rc1=%02X RcDouble=%02X", static_cast<unsigned>(s->port),
               Qtl3TypeName(s->type, s->level), s->direction == kQtl3DirSend ? "Send" : "Recv",
               static_cast<unsigned>(code), static_cast<unsigned>(s->slots[0].block.retCode),
               static_cast<unsigned>(s->slots[1].block.retCode));
  s->flags |= kQtl3FlagsClosed;
  s->hangupSlot.inUse = 0;
  if (s->hangupCode == 0) s->hangupCode = kQtlRcHungUp;
  if (AnySlotOut(s)) {
    QtlLogText(" exit hangup post (Scbs pending) ");
    Q3HlpSemUnlock(s->lock);
  } else {
    // Consumes the stream lock, so this branch has no unlock of its own.
    Qtl3StreamFinish(s, code);
    QtlLogText(" exit hangup post (all done) ");
  }
  Qtl3TicklePost(0);
}

// Entered with the stream lock held and left without it. Must not be called while a slot is still
// expected to post back into a live stream.
void Qtl3StreamFinish(Qtl3Stream* s, BYTE code) {
  s->flags |= kQtl3FlagHangupRequested;
  if (s->hangupCode == 0) s->hangupCode = code ? code : kQtlRcHungUp;
  if (s->port == 0) {
    QtlLogText("\nStream gone early, no more posting possible!\n");
    Q3HlpSemUnlock(s->lock);
    return;
  }
  while (QtlDcb* block = QtlDcbPopFront(&s->userQueue)) QtlDcbAppend(&s->postBack, block);
  // All user blocks now stand in postBack, the older finished ones ahead of those never started,
  // so they complete in the order they were submitted.
  s->blockOffset = 0;
  while (QtlDcb* block = QtlDcbPopFront(&s->postBack)) {
    // If the hang-up came back with 0, the hang-up block gets 0 while a send left in the queue
    // gets hangupCode, for instance kQtlRcHungUp.
    const BYTE rc = block->command == kQtlCmdHangup ? code : s->hangupCode;
    // Someone else ended the stream while the block was being posted, so there is nothing left to
    // free and no lock to release.
    if (!Qtl3CompleteUser(s, block, rc)) return;
  }
  Qtl3FreeStream(s);
}

void Qtl3FreeStream(Qtl3Stream* s) {
  QtlLogPrintf("\nFree Stream  Port=%04X%s%s IN=0x%lX  OUT=0x%lX", static_cast<unsigned>(s->port),
               Qtl3TypeName(s->type, s->level), s->direction == kQtl3DirSend ? "Send" : "Recv",
               static_cast<unsigned long>(s->bytesIn), static_cast<unsigned long>(s->bytesOut));
  if (s->typeState) {
    Qtl3TypeAction(s, kQtl3ActEnd);
    QtlLogText(" own");
    // Cleared here even if the type's END left it set, so that the state cannot be used again.
    s->typeState = nullptr;
  }
  for (Qtl3Slot& slot : s->slots) {
    if (slot.inUse) continue;  // still the link's: it must stay readable until posted
    if (slot.block.data) OsHeapFree(slot.block.data);
    slot.block.data = nullptr;
  }
  s->flags |= kQtl3FlagsClosed;
  const std::uint32_t lock = s->lock;
  // Dropped before the table lock is taken, to keep the order of table first and stream second.
  Q3HlpSemUnlock(lock);
  Q3HlpSemLock(kQtl3SemTable);
  // The entry may have been freed by another thread in the gap. Only the one that still finds its
  // own lock there clears the entry, so the semaphore is freed once.
  const bool same = s->lock == lock;
  if (same) {
    // From here the entry is free for Qtl3FindFreeEntry.
    s->port = 0;
    s->lock = 0;
  }
  QtlLogPrintf("\r\nStream handles in use %u", static_cast<unsigned>(Qtl3CountStreams()));
  Q3HlpSemUnlock(kQtl3SemTable);
  if (same) SemFree(lock);
}

void Qtl3CancelAll() {
  Q3HlpSemLock(kQtl3SemTable);
  Qtl3Context* ctx = g_ctx.load();
  const WORD count = ctx && ctx->table ? ctx->open.maxStreamHandles : 0;
  Q3HlpSemUnlock(kQtl3SemTable);
  for (WORD i = 0; i < count; ++i) {
    Qtl3Stream* s = &ctx->table[i];
    Q3HlpSemLock(kQtl3SemTable);
    const WORD port = s->port;
    const std::uint32_t lock = s->lock;
    Q3HlpSemUnlock(kQtl3SemTable);
    if (port == 0 || lock == 0 || !Qtl3Relock(s, port, lock)) continue;
    bool gone = false;
    for (Qtl3Slot& slot : s->slots) {
      if (!slot.inUse) continue;
      QtlDcb cancel{};
      cancel.command = kQtlCmdCancel;
      cancel.data = &slot.block;
      Q3HlpSemUnlock(lock);
      // The cancel block is on the stack, so a pending cancel is waited for before the block goes
      // out of scope.
      if (QTL2c(&cancel) == kQtlRcPending) QtlWaitCommandDone(&cancel);
      // The lock was dropped for the cancel, during which the stream may have ended; then its
      // remaining slots must not be looked at.
      if (!Qtl3Relock(s, port, lock)) {
        gone = true;
        break;
      }
    }
    if (gone) continue;
    if (!s->userQueue && s->postBack) {
      // Only true leaves the lock held, so only then is it released.
      if (Qtl3PostBack(s, kQtlRcHungUp, false)) Q3HlpSemUnlock(lock);
    } else if (s->userQueue) {
      const bool send = s->direction == kQtl3DirSend;
      Q3HlpSemUnlock(lock);
      if (send) {
        Qtl3SendSteps(s);
      } else {
        Q3StreamRecv(s);
      }
    } else if (!AnySlotOut(s)) {
      // Nothing queued and nothing at the link: the stream can end right away, without a hang-up
      // going down.
      Qtl3StreamFinish(s, kQtlRcHungUp);
    } else {
      Q3HlpSemUnlock(lock);
    }
  }
}

// ---- installation ----

namespace {
void UpperOpen() {
  Q2OpenServices();
  QtlTransportParams* params = QtlParams();
  // Without transport parameters the services are open but no stream table exists, so stream
  // blocks are refused as not open.
  if (!params) return;
  Qtl3OpenRecord record;
  record.version = params->version;
  record.ports = params->ports;
  record.portCount = params->portCount;
  record.maxStreamHandles = kQtl3DefaultMaxStreams;
  QTL3Open(&record);
}
}  // namespace

// Plugs the stream layer into the engine's hooks. Until upperOpen has run, g_ctx is null and the
// tick hook finds no request and returns.
void QtlStreamsInstall() {
  QtlUpperHooks* hooks = QtlUpper();
  hooks->streamTick = Qtl3TickleService;
  hooks->upperOpen = UpperOpen;
  hooks->upperClose = Q3CloseServices;
  hooks->streamClose = QTL3Close;
}
