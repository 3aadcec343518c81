#include "lib/session/rm_bridge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_wire_le.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"
#include "lib/session/session_object.h"
#include "platform/sys/sync.h"

namespace {

// Events of the owner session.
constexpr std::uint32_t kEventRmSend = 18000;
constexpr std::uint32_t kEventRmStop = 18001;

// The largest data part a record carries (its length is read as 16 bits by the codec).
constexpr DWORD kMaxPart = 0xFFFF;

// ---- binding table ----
struct RmBindingEntry {
  BYTE kind = 255;
  bool initialised = false;
  bool isStatic = false;
  DWORD loadCount = 0;
  RmEntryPoints entries;
};

std::mutex g_tableLock;
RmBindingEntry g_table[2];

// The process-wide sequence counter, advanced under the handler's lock.
std::atomic<DWORD> g_sequence{0};
// Serialises the start of a stop with the stopping test of RM_SessionCommand.
std::mutex g_stopLock;
// Held handler locks, for the trace's balance check.
std::atomic<int> g_heldLocks{0};

// ---- console language ----
std::atomic<WORD> g_languageRequested{0};
std::atomic<WORD> g_languageCurrent{0};
std::atomic<WORD> g_languageCopy{0};
std::atomic<int> g_languageGuard{-1};

RmEntryPoints EntriesOf(DWORD kind) {
  std::lock_guard<std::mutex> hold(g_tableLock);
  return kind <= 1 ? g_table[kind].entries : RmEntryPoints{};
}

// A block to hand back to the console once the handler's lock is released, and whether the
// bridge frees it afterwards.
struct Delivery {
  RmCommandBlock* block;
  bool deliver;
  bool free;
};

// Hands blocks back in order; must run with the handler's lock released.
void Deliver(RmSession* session, DWORD kind, const std::vector<Delivery>& deliveries) {
  if (deliveries.empty()) return;
  const RmEntryPoints entries = EntriesOf(kind);
  for (const Delivery& d : deliveries) {
    if (d.deliver && entries.sessionEvent != nullptr) entries.sessionEvent(session, d.block);
    if (d.free) delete d.block;
  }
}

Delivery Finished(RmCommandBlock* block) {
  const bool own = (block->flags & rm_flag::kOwnCopy) != 0;
  return Delivery{block, (block->flags & rm_flag::kNoEvent) == 0, own};
}

void RemovePending(RmSession* session, RmCommandBlock* block) {
  auto& list = session->pending;
  list.erase(std::remove(list.begin(), list.end(), block), list.end());
  if (session->sending == block) session->sending = nullptr;
  if (session->receiving == block) session->receiving = nullptr;
}

bool IsSendable(BYTE command) {
  return command == rm_cmd::kStop || command == rm_cmd::kStart || command == rm_cmd::kData ||
         command == rm_cmd::kAnswer;
}

// The number written right after `tag` inside the window, 0 when the tag is absent.
DWORD NumberAfter(const BYTE* data, DWORD window, const char* tag) {
  const DWORD tagLength = static_cast<DWORD>(std::strlen(tag));
  if (window < tagLength) return 0;
  for (DWORD at = 0; at + tagLength <= window; ++at) {
    if (std::memcmp(data + at, tag, tagLength) != 0) continue;
    DWORD value = 0;
    int digits = 0;
    for (DWORD i = at + tagLength; i < window && data[i] >= '0' && data[i] <= '9'; ++i) {
      // Nine digits at most: a longer number is not a route and must not wrap into one.
      if (++digits > 9) break;
      value = value * 10 + (data[i] - '0');
    }
    return value;
  }
  return 0;
}

bool NewCodecStates(RmSession* session) {
  session->sendState = KxCompressInitState(new (std::nothrow) KxCompressState);
  session->receiveState = KxCompressInitState(new (std::nothrow) KxCompressState);
  const std::uint32_t bytes = KxPackBufferSize(static_cast<std::uint16_t>(kMaxPart));
  void* sendBlock = std::aligned_alloc(8, (bytes + 7) & ~7u);
  void* receiveBlock = std::aligned_alloc(8, (bytes + 7) & ~7u);
  session->sendPack = sendBlock != nullptr
                          ? KxPackInit(sendBlock, kMaxPart, nullptr, nullptr, nullptr)
                          : nullptr;
  session->receivePack = receiveBlock != nullptr
                             ? KxPackInit(receiveBlock, kMaxPart, nullptr, nullptr, nullptr)
                             : nullptr;
  if (session->sendPack == nullptr) std::free(sendBlock);
  if (session->receivePack == nullptr) std::free(receiveBlock);
  return session->sendState != nullptr && session->receiveState != nullptr &&
         session->sendPack != nullptr && session->receivePack != nullptr;
}

void FreeCodecStates(RmSession* session) {
  delete session->sendState;
  delete session->receiveState;
  session->sendState = session->receiveState = nullptr;
  for (KxPackContext** pack : {&session->sendPack, &session->receivePack}) {
    if (*pack != nullptr) {
      KxPackClose(*pack);
      std::free(*pack);
    }
    *pack = nullptr;
  }
}

// Frees the conversation and the bridge's own blocks still listed in it.
void DiscardSession(RmSession* session) {
  if (session == nullptr) return;
  FreeCodecStates(session);
  for (RmCommandBlock* block : session->pending) {
    if ((block->flags & rm_flag::kOwnCopy) != 0) delete block;
  }
  delete session;
}

// Queues an answer to the peer's message `sequence`.
void QueueAnswer(RmSession* session, DWORD sequence, BYTE value) {
  RmCommandBlock answer;
  answer.command = rm_cmd::kAnswer;
  answer.flags = rm_flag::kNoEvent;
  RM_SessionCommandIn(session, &answer, true, sequence, value);
}

}  // namespace

// ---- route id ----

DWORD RmRouteId(const BYTE* data, DWORD length) {
  if (data == nullptr || length <= 100) return 0;
  const DWORD window = 99;
  return NumberAfter(data, window, "<SnapinID>") * 10000u +
         NumberAfter(data, window, "<Operation>");
}

// ---- binding table ----

bool RM_InitSessionTypeStatic(DWORD kind, bool client, const RmEntryPoints& entries) {
  if (kind > 1) return false;
  // Server entry points have no use on a Guest: the peer's server starts are refused.
  if (!client) return false;
  std::lock_guard<std::mutex> hold(g_tableLock);
  RmBindingEntry& entry = g_table[kind];
  if (entry.initialised) return true;
  entry = RmBindingEntry{};
  entry.kind = static_cast<BYTE>(kind);
  entry.isStatic = true;
  entry.initialised = true;
  entry.entries = entries;
  return true;
}

bool RM_IsConsoleRegistered(DWORD kind) {
  std::lock_guard<std::mutex> hold(g_tableLock);
  return kind <= 1 && g_table[kind].initialised;
}

struct RmBindingTableScope::Saved {
  RmBindingEntry table[2];
};

RmBindingTableScope::RmBindingTableScope() : saved_(std::make_unique<Saved>()) {
  std::lock_guard<std::mutex> hold(g_tableLock);
  for (int kind = 0; kind < 2; ++kind) {
    saved_->table[kind] = g_table[kind];
    g_table[kind] = RmBindingEntry{};
  }
}

RmBindingTableScope::~RmBindingTableScope() {
  std::lock_guard<std::mutex> hold(g_tableLock);
  for (int kind = 0; kind < 2; ++kind) g_table[kind] = saved_->table[kind];
}

bool RM_LoadLibrary(DWORD kind) {
  if (kind > 1) return false;
  std::lock_guard<std::mutex> hold(g_tableLock);
  RmBindingEntry& entry = g_table[kind];
  if (!entry.isStatic) {
    // Consoles are linked in and registered; none is looked for by file name.
    KxDebugTrace("RM_Load fail");
    return false;
  }
  KxDebugTrace("RM_LoadLibrary>: <Static>");
  ++entry.loadCount;
  return true;
}

void RM_FreeLibrary(DWORD kind) {
  if (kind > 1) return;
  std::lock_guard<std::mutex> hold(g_tableLock);
  RmBindingEntry& entry = g_table[kind];
  if (entry.loadCount > 0) --entry.loadCount;
}

DWORD RM_ConsoleLoadCount(DWORD kind) {
  std::lock_guard<std::mutex> hold(g_tableLock);
  return kind <= 1 ? g_table[kind].loadCount : 0;
}

// ---- console language ----

void RmSetConsoleLanguage(WORD language) {
  g_languageRequested.store(language);
  if (g_languageGuard.fetch_add(1) + 1 == 0) {
    g_languageCurrent.store(language);
    g_languageCopy.store(language);
  }
  g_languageGuard.fetch_sub(1);
}

void RmConsoleLanguageEnter() {
  if (g_languageGuard.fetch_add(1) + 1 == 0) g_languageCurrent.store(g_languageRequested.load());
}

void RmConsoleLanguageLeave() { g_languageGuard.fetch_sub(1); }

WORD RmConsoleLanguage() { return g_languageCurrent.load(); }

// ---- the handler ----

RM_KxRemoteManagentHandler::RM_KxRemoteManagentHandler(KxSession* owner,
                                                       std::uintptr_t ownerValue,
                                                       bool serverTag)
    : owner_(owner), ownerValue_(ownerValue), serverTag_(serverTag) {}

RM_KxRemoteManagentHandler::~RM_KxRemoteManagentHandler() {
  RmSession* session = DetachSession();
  DiscardSession(session);
}

void RM_KxRemoteManagentHandler::Lock() {
  KxDebugTrace("\r\n\r\nRM_CE>");
  lock_.lock();
  g_heldLocks.fetch_add(1);
  KxDebugTrace("RM_CE<");
}

void RM_KxRemoteManagentHandler::Unlock() {
  if (g_heldLocks.fetch_sub(1) < 1) {
    KxDebugTrace("\r\n\r\nRM_CL - ERROR!!!");
  } else {
    KxDebugTrace("\r\n\r\nRM_CL<>");
  }
  lock_.unlock();
}

RmSession* RM_KxRemoteManagentHandler::DetachSession() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  RmSession* session = session_;
  session_ = nullptr;
  return session;
}

void RM_KxRemoteManagentHandler::GetStartParameters(bool* flag) {
  KxDebugTrace("RM_KxRemoteManagentHandler::GetStartParameters");
  if (flag != nullptr) *flag = false;
}

DWORD RM_KxRemoteManagentHandler::GetUserHandle() {
  KxDebugTrace("RM_KxRemoteManagentHandler::GetUserHandle");
  return 0;
}

bool RM_KxRemoteManagentHandler::PostOwnerEvent(std::uint32_t code) {
  KxApp* app = KxApp::GetApp();
  if (owner_ == nullptr || app == nullptr) return false;
  return app->PostEvent(KxEvent::NewDataArgs(owner_, code, 0, 0, owner_, false,
                                             KxEvent::Ref(owner_))) == 0;
}

void RM_KxRemoteManagentHandler::HandleSessionSend() {
  KxDebugTrace("RM_HandleSessionSend-PostEvent");
  const int now = sendRequests_.fetch_add(1) + 1;
  KxDebugTrace("++NUMSEND now(%d) ", now);
  PostOwnerEvent(kEventRmSend);
}

bool RM_KxRemoteManagentHandler::HasPendingSend() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!refusals_.empty()) return true;
  if (session_ == nullptr) return false;
  if (session_->sending != nullptr) return true;
  for (const RmCommandBlock* block : session_->pending) {
    if (IsSendable(block->command) && (block->flags & rm_flag::kSent) == 0) return true;
  }
  return false;
}

void RM_KxRemoteManagentHandler::SendDone() {
  int now = sendRequests_.load();
  while (now > 0 && !sendRequests_.compare_exchange_weak(now, now - 1)) {
  }
}

void RM_KxRemoteManagentHandler::QueuePeerStartRefusal(BYTE kind, DWORD sequence) {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    refusals_.push_back(Refusal{kind, sequence});
  }
  HandleSessionSend();
}

DWORD RM_KxRemoteManagentHandler::Send(BYTE* buffer, DWORD size) {
  KxDebugTrace("RM_KxRemoteManagentHandler::Send (Available=%d)", static_cast<int>(size));
  if (buffer == nullptr) return 0;
  DWORD written = 0;
  {
    // Refusals of the peer's starts first: they need no conversation.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    while (!refusals_.empty() && size - written >= rm_record::kMinimumRoom) {
      const Refusal r = refusals_.front();
      refusals_.erase(refusals_.begin());
      BYTE* at = buffer + written;
      at[0] = GetTag();
      at[1] = rm_record::kAnswer;
      at[2] = r.kind;
      at[3] = rm_record::kEncodingPlain;
      at[4] = 0;
      KxStoreLe32(at + 5, r.sequence);
      KxStoreLe32(at + 9, 1);
      at[13] = rm_result::kDataLost;
      written += 14;
    }
  }
  while (size - written >= rm_record::kMinimumRoom) {
    RmSession* session = session_;
    const DWORD kind = session != nullptr ? session->kind : 0;
    const DWORD length = RM_Send(this, kind, buffer + written + 1, size - written - 1);
    if (length == 0) break;
    buffer[written] = GetTag();
    written += 1 + length;
  }
  return written;
}

// ---- sending ----

DWORD RM_Send(RM_KxRemoteManagentHandler* handler, DWORD kind, BYTE* buffer, DWORD size) {
  if (handler == nullptr || buffer == nullptr) return 0;
  handler->Lock();
  KxDebugTrace("RM_klRMHandleSend>\r\n");
  RmSession* session = handler->GetRmSession();
  DWORD recordLength = 0;
  std::vector<RmCommandBlock*> toFree;
  if (session != nullptr && size > rm_record::kMinimumRoom && !session->pending.empty()) {
    RmCommandBlock* block = session->sending;
    if (block == nullptr) {
      for (RmCommandBlock* candidate : session->pending) {
        if (IsSendable(candidate->command) && (candidate->flags & rm_flag::kSent) == 0) {
          block = candidate;
          break;
        }
      }
    }
    if (block != nullptr) {
      buffer[1] = static_cast<BYTE>(kind);
      buffer[2] = rm_record::kEncodingPlain;
      buffer[3] = 0;
      KxStoreLe32(buffer + 4, block->sequence);
      BYTE* out = buffer + rm_record::kHeaderBytes;
      const DWORD room = std::min(size - rm_record::kHeaderBytes, kMaxPart);
      DWORD dataLength = 0;
      DWORD inLength = 0;
      switch (block->command) {
        case rm_cmd::kData: {
          const DWORD remaining = block->length - std::min(block->progress, block->length);
          inLength = std::min(remaining, room);
          const BYTE* part = block->data + block->progress;
          bool plain = true;
          if (session->packing && inLength > 0) {
            std::uint16_t packed = 0;
            if (KxPack(session->sendPack, session->sendState, kKxPackRun8Adaptive, out, &packed,
                       static_cast<std::uint16_t>(room), part,
                       static_cast<std::uint16_t>(inLength)) &&
                packed > 0) {
              buffer[2] = rm_record::kEncodingPacked;
              dataLength = packed;
              plain = false;
            } else {
              KxDebugTrace("No-Pack");
              buffer[3] = 1;
              KxCompressInitState(session->sendState);
            }
          }
          if (plain) {
            if (inLength > 0) std::memcpy(out, part, inLength);
            dataLength = inLength;
          }
          block->progress += inLength;
          if (block->progress >= block->length) {
            block->flags |= rm_flag::kSent | rm_flag::kWaitAnswer;
            buffer[0] = rm_record::kDataLast;
            session->sending = nullptr;
          } else {
            buffer[0] = rm_record::kDataMore;
            session->sending = block;
          }
          break;
        }
        case rm_cmd::kStart:
        case rm_cmd::kStop:
          buffer[0] = block->command == rm_cmd::kStart ? rm_record::kStart : rm_record::kStop;
          if (block->command == rm_cmd::kStop) session->stopSent = true;
          if ((block->flags & rm_flag::kNoEvent) != 0) {
            block->result = rm_result::kDone;
            block->flags |= rm_flag::kSent;
            RemovePending(session, block);
            if ((block->flags & rm_flag::kOwnCopy) != 0) toFree.push_back(block);
          } else {
            block->flags |= rm_flag::kSent | rm_flag::kWaitAnswer;
          }
          break;
        case rm_cmd::kAnswer:
          buffer[0] = rm_record::kAnswer;
          out[0] = static_cast<BYTE>(block->progress);
          dataLength = 1;
          block->result = rm_result::kDone;
          block->flags |= rm_flag::kSent;
          RemovePending(session, block);
          if ((block->flags & rm_flag::kOwnCopy) != 0) toFree.push_back(block);
          break;
        default:
          break;
      }
      KxStoreLe32(buffer + 8, dataLength);
      KxDebugTrace("RM_Send Cmd=0x%X,Seq=0x%lX,Len=0x%X,InLen=0x%08lX,SendLength=0x%X",
                   static_cast<unsigned>(block->command),
                   static_cast<unsigned long>(block->sequence), static_cast<unsigned>(dataLength),
                   static_cast<unsigned long>(inLength), static_cast<unsigned>(size));
      recordLength = rm_record::kHeaderBytes + dataLength;
    }
  }
  KxDebugTrace("RM_klRMHandleSend<");
  handler->Unlock();
  for (RmCommandBlock* block : toFree) delete block;
  return recordLength;
}

// ---- the console's commands ----

DWORD RM_SessionCommand(RmSession* session, RmCommandBlock* block) {
  const BYTE command = block != nullptr ? block->command : 0;
  if (session == nullptr || block == nullptr ||
      (command != rm_cmd::kData && command != rm_cmd::kReceive && command != rm_cmd::kStart &&
       command != rm_cmd::kStop && command != rm_cmd::kSystemA && command != rm_cmd::kSystemB)) {
    KxDebugTrace("RM_SC Cmd=0x%X,", static_cast<unsigned>(command));
    KxDebugTrace("%p", static_cast<void*>(block));
    return rm_result::kRefused;
  }
  bool stopping;
  {
    std::lock_guard<std::mutex> hold(g_stopLock);
    stopping = session->stopping;
  }
  if (stopping) {
    KxDebugTrace("RM_SC Session Stopping,");
    block->result = rm_result::kNotStarted;
    if ((block->flags & rm_flag::kNoEvent) == 0) {
      Deliver(session, session->kind, {Delivery{block, true, false}});
    }
    return rm_result::kNotStarted;
  }
  const DWORD keep = block->flags & rm_flag::kNoEvent;
  block->sequence = 0;
  block->flags = keep;
  block->progress = 0;
  if (command == rm_cmd::kStop) {
    if (session->kind == 0) {
      RM_StopCallback(session, 0x8000);
      return 0;
    }
    block->result = rm_result::kPending;
    block->progress = session->kind;
    if (session->handler != nullptr) session->handler->ForwardStop(block);
    return 0;
  }
  return RM_SessionCommandIn(session, block, false);
}

DWORD RM_SessionCommandIn(RmSession* session, RmCommandBlock* block, bool copy, DWORD sequence,
                          BYTE value) {
  if (session == nullptr || block == nullptr || session->handler == nullptr) {
    return rm_result::kRefused;
  }
  RM_KxRemoteManagentHandler* handler = session->handler;
  block->result = rm_result::kPending;
  handler->Lock();
  KxDebugTrace("RM_SCI Cmd=0x%X,%p", static_cast<unsigned>(block->command),
               static_cast<void*>(block));
  const BYTE command = block->command;
  if (!session->started && command != rm_cmd::kStopRequest && command != rm_cmd::kStop &&
      command != rm_cmd::kStart && command != rm_cmd::kAnswer) {
    block->result = rm_result::kNotStarted;
    handler->Unlock();
    if ((block->flags & rm_flag::kNoEvent) == 0) {
      Deliver(session, session->kind, {Delivery{block, true, false}});
    }
    return rm_result::kNotStarted;
  }
  if (command == rm_cmd::kData && block->data == nullptr && block->length != 0) {
    // Data to send that is not there.
    block->result = rm_result::kRefused;
    handler->Unlock();
    if ((block->flags & rm_flag::kNoEvent) == 0) {
      Deliver(session, session->kind, {Delivery{block, true, false}});
    }
    return rm_result::kRefused;
  }
  RmCommandBlock* work = block;
  if (copy) {
    work = new (std::nothrow) RmCommandBlock(*block);
    if (work == nullptr) {
      block->result = rm_result::kRefused;
      handler->Unlock();
      return rm_result::kRefused;
    }
    work->flags |= rm_flag::kOwnCopy;
  }
  if (command == rm_cmd::kAnswer) {
    work->sequence = sequence;
    work->progress = value;
  } else {
    work->sequence = g_sequence.fetch_add(1) + 1;
  }
  KxDebugTrace("RM_SCI Seq=0x%08lX", static_cast<unsigned long>(work->sequence));
  if (command == rm_cmd::kData || command == rm_cmd::kReceive) {
    KxDebugTrace(",Len=0x%08lX", static_cast<unsigned long>(work->length));
  }
  if (command == rm_cmd::kData) work->valueB = RmRouteId(work->data, work->length);
  session->pending.push_back(work);
  std::vector<Delivery> deliveries;
  DWORD result = work->result;
  bool sendNow = false;
  switch (command) {
    case rm_cmd::kStop: {
      const DWORD kind = session->kind;
      handler->Unlock();
      RMC_StopSession(handler, kind, true);
      return 0;
    }
    case rm_cmd::kStopRequest:
      work->command = rm_cmd::kStop;
      sendNow = true;
      break;
    case rm_cmd::kStart:
    case rm_cmd::kData:
    case rm_cmd::kAnswer:
      RM_klStartRemoteManageSend(handler);
      break;
    case rm_cmd::kSystemA:
    case rm_cmd::kSystemB:
      work->result = rm_result::kRefused;
      RemovePending(session, work);
      deliveries.push_back(Finished(work));
      result = rm_result::kRefused;
      break;
    default:
      break;
  }
  KxDebugTrace("RM_SCI Res=0x%lX", static_cast<unsigned long>(result));
  const DWORD kind = session->kind;
  handler->Unlock();
  Deliver(session, kind, deliveries);
  // Asked with the lock released: the owner session takes its own locks to send, and
  // its receive path takes them before this one.
  if (sendNow && !handler->SendNow()) {
    handler->Lock();
    session->stopUnsendable = true;
    handler->Unlock();
  }
  return result == rm_result::kPending ? 0 : result;
}

// ---- receiving ----

DWORD RM_KxRemoteManagentHandler::OnReceive(const BYTE* record, DWORD left) {
  if (record == nullptr || left < 1 + rm_record::kHeaderBytes) return 0;
  const DWORD dataLength = KxLoadLe32(record + 9);
  if (dataLength > left - 1 - rm_record::kHeaderBytes) return 0;
  const BYTE type = record[1];
  const BYTE kind = record[2];
  const BYTE encoding = record[3];
  const BYTE flags = record[4];
  const DWORD sequence = KxLoadLe32(record + 5);
  const BYTE* data = record + 1 + rm_record::kHeaderBytes;
  const DWORD taken = 1 + rm_record::kHeaderBytes + dataLength;
  // From here this handler may be gone (a stop from the peer deletes it).

  Lock();
  KxDebugTrace("RM_Recv Cmd=0x%X,RecvSeq=0x%lX,Len=0x%X", static_cast<unsigned>(type),
               static_cast<unsigned long>(sequence), static_cast<unsigned>(dataLength));
  RmSession* session = session_;
  if (session == nullptr) {
    // Without a conversation only a start means anything, and it is refused.
    if (type == rm_record::kStart) {
      Unlock();
      QueuePeerStartRefusal(kind, sequence);
      return taken;
    }
    Unlock();
    return taken;
  }
  std::vector<Delivery> deliveries;
  switch (type) {
    case rm_record::kAnswer: {
      const BYTE value = dataLength >= 1 ? data[0] : static_cast<BYTE>(rm_result::kDataLost);
      for (RmCommandBlock* block : session->pending) {
        if ((block->flags & rm_flag::kWaitAnswer) == 0 || block->sequence != sequence) continue;
        RemovePending(session, block);
        block->result = value;
        block->flags &= ~rm_flag::kWaitAnswer;
        if (block->command == rm_cmd::kStart && value == rm_result::kDone) session->started = true;
        deliveries.push_back(Finished(block));
        break;
      }
      break;
    }
    case rm_record::kDataMore:
    case rm_record::kDataLast: {
      const bool last = type == rm_record::kDataLast;
      if (session->receiving == nullptr) {
        for (RmCommandBlock* block : session->pending) {
          if (block->command == rm_cmd::kReceive && (block->flags & rm_flag::kSent) == 0) {
            session->receiving = block;
            KxDebugTrace(",Cb=0x%08lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(block)));
            block->progress = 0;
            session->receiveError = 0;
            break;
          }
        }
      }
      RmCommandBlock* block = session->receiving;
      if (block != nullptr && session->receiveError == 0) {
        const BYTE* part = data;
        DWORD partLength = dataLength;
        bool ok = true;
        if (encoding != rm_record::kEncodingPlain) {
          if ((flags & 1) != 0) KxCompressInitState(session->receiveState);
          session->unpacked.resize(kMaxPart);
          std::uint16_t restored = 0;
          if (dataLength > kMaxPart ||
              !KxUnpack(session->receivePack, session->receiveState, encoding,
                        session->unpacked.data(), &restored, static_cast<std::uint16_t>(kMaxPart),
                        data, static_cast<std::uint16_t>(dataLength))) {
            // A part that does not unpack is lost, and so is the message.
            session->receiveError = rm_result::kDataLost;
            ok = false;
          } else {
            part = session->unpacked.data();
            partLength = restored;
            KxDebugTrace(",OutLen=0x%X", static_cast<unsigned>(restored));
          }
        } else if ((flags & 1) != 0) {
          KxCompressInitState(session->receiveState);
        }
        if (ok && (block->data == nullptr || block->progress > block->length ||
                   partLength > block->length - block->progress)) {
          session->receiveError = rm_result::kBufferTooSmall;
          ok = false;
        }
        if (ok) {
          const bool first = block->progress == 0;
          if (partLength > 0) std::memcpy(block->data + block->progress, part, partLength);
          block->progress += partLength;
          if (first) {
            const DWORD route = RmRouteId(block->data, block->progress);
            if (route != block->valueB) {
              // The answer belongs to another waiting request: this buffer takes that
              // request's values, and that request this buffer's.
              for (RmCommandBlock* other : session->pending) {
                if (other != block && other->command == rm_cmd::kReceive &&
                    (other->flags & rm_flag::kSent) == 0 && other->valueB == route) {
                  std::swap(block->valueA, other->valueA);
                  std::swap(block->valueB, other->valueB);
                  break;
                }
              }
            }
          }
          if (last) {
            block->length = block->progress;
            block->result = rm_result::kDone;
            block->flags |= rm_flag::kSent;
            RemovePending(session, block);
            deliveries.push_back(Finished(block));
            QueueAnswer(session, sequence, rm_result::kDone);
          }
          break;
        }
        if (!last) break;
        KxDebugTrace("RM_RecvNoOutStanding, Error=0x%X",
                     static_cast<unsigned>(session->receiveError));
        QueueAnswer(session, sequence, session->receiveError);
        session->receiving = nullptr;
        break;
      }
      // An earlier part of this message was dropped, or no receive buffer waits: the data
      // is lost, and the peer must not take it as delivered.
      session->receiveError = rm_result::kDataLost;
      KxDebugTrace("RM_RecvNoOutStanding, Error=0x%X", static_cast<unsigned>(session->receiveError));
      if (last) {
        QueueAnswer(session, sequence, session->receiveError);
        session->receiving = nullptr;
      }
      break;
    }
    case rm_record::kStart:
      // The peer asks this side to run a management server: there is none on a Guest.
      KxDebugTrace("RM_Recv server start refused");
      QueueAnswer(session, sequence, rm_result::kDataLost);
      break;
    case rm_record::kStop: {
      const DWORD sessionKind = session->kind;
      Unlock();
      RMC_StopSession(this, sessionKind, false);
      return taken;
    }
    default:
      break;
  }
  const DWORD sessionKind = session->kind;
  Unlock();
  Deliver(session, sessionKind, deliveries);
  return taken;
}

// ---- start and stop ----

std::int32_t RMC_StartSession(RM_KxRemoteManagentHandler* handler, DWORD kind, DWORD startValue,
                              const BYTE* startParameters) {
  if (handler == nullptr) return -1;
  handler->Lock();
  KxDebugTrace("RMC_StartSession>");
  if (kind > 1 || handler->GetRmSession() != nullptr || !RM_LoadLibrary(kind)) {
    KxDebugTrace("RMC_StartSession<");
    handler->Unlock();
    return -1;
  }
  auto* session = new (std::nothrow) RmSession;
  if (session == nullptr) {
    handler->Unlock();
    RM_FreeLibrary(kind);
    delete handler;
    return -1;
  }
  session->handler = handler;
  session->kind = static_cast<BYTE>(kind);
  if (!NewCodecStates(session)) {
    FreeCodecStates(session);
    delete session;
    RM_FreeLibrary(kind);
    KxDebugTrace("RMC_StartSession<");
    handler->Unlock();
    return -1;
  }
  handler->AttachSession(session);
  session->packing = !RM_klGetRMStartParameters(handler);
  const RmEntryPoints entries = EntriesOf(kind);
  std::int32_t status = -1;
  handler->Unlock();
  if (kind == 0) {
    KxDebugTrace("pRMCStartSessionRM Fct Address=0x%lX>",
                 static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(entries.start)));
    if (startParameters != nullptr) {
      std::memcpy(session->startParameters, startParameters, RmSession::kStartParameterBytes);
    }
    if (entries.start != nullptr) {
      status = entries.start(session, session->startParameters, startValue, &RM_SessionCommand,
                             &RM_RequestInventory, &RM_StartKovraSession, &RM_StopCallback);
    }
    KxDebugTrace("pRMCStartSessionRM<");
  } else if (entries.startKind1 != nullptr) {
    status = entries.startKind1(session, startValue, &RM_SessionCommand);
  }
  KxDebugTrace("RMC_StartSession=0x%lX", static_cast<unsigned long>(status));
  if (status == 0) {
    if (kind == 0) {
      RmCommandBlock start;
      start.command = rm_cmd::kStart;
      RM_SessionCommandIn(session, &start, true);
    }
    KxDebugTrace("RMC_StartSession<");
    return status;
  }
  handler->DetachSession();
  delete handler;
  DiscardSession(session);
  RM_FreeLibrary(kind);
  KxDebugTrace("RMC_StartSession<");
  return status;
}

DWORD RMC_StopSession(RM_KxRemoteManagentHandler* handler, DWORD kind, bool notify) {
  KxDebugTrace("RMC_StopSession>");
  if (handler == nullptr) return 1;
  std::unique_lock<std::mutex> stopHold(g_stopLock);
  KxDebugTrace("-->");
  RmSession* session = handler->GetRmSession();
  if (session == nullptr || session->stopping) {
    stopHold.unlock();
    KxDebugTrace(" - Stopping -");
    KxDebugTrace("<--");
    return 1;
  }
  handler->Lock();
  session->stopping = true;
  stopHold.unlock();
  const bool wasStarted = session->started;
  session->started = false;
  const RmEntryPoints entries = EntriesOf(kind);
  DWORD result = 0;
  if (kind == 0 && entries.stop != nullptr) {
    handler->Unlock();
    KxDebugTrace("RM_CALL RMCStopSession>");
    result = entries.stop(session);
    KxDebugTrace("RMC_StopSession=0x%lX", static_cast<unsigned long>(result));
    KxDebugTrace("RM_CALL RMCStopSession<");
    handler->Lock();
  }
  // Every pending block goes back cancelled, so the console sees each of its blocks again.
  KxDebugTrace("RMC_StopSession Cancel pending cmd blocks>");
  std::vector<Delivery> deliveries;
  for (RmCommandBlock* block : session->pending) {
    block->result = rm_result::kCancelled;
    deliveries.push_back(Finished(block));
  }
  session->pending.clear();
  session->sending = nullptr;
  session->receiving = nullptr;
  handler->Unlock();
  Deliver(session, kind, deliveries);
  KxDebugTrace("RMC_StopSession Cancel pending cmd blocks<");
  if (wasStarted && notify) {
    RmCommandBlock stop;
    stop.command = rm_cmd::kStopRequest;
    stop.flags = rm_flag::kNoEvent;
    RM_SessionCommandIn(session, &stop, true);
    for (DWORD waited = 0; waited < RM_KxRemoteManagentHandler::kStopWaitMs;
         waited += RM_KxRemoteManagentHandler::kStopWaitStepMs) {
      handler->Lock();
      const bool sent = session->stopSent || session->stopUnsendable;
      handler->Unlock();
      if (sent) break;
      KxDebugTrace(".");
      Sleep(RM_KxRemoteManagentHandler::kStopWaitStepMs);
    }
  }
  if (kind == 1 && entries.stop != nullptr) result = entries.stop(session);
  handler->DetachSession();
  delete handler;
  DiscardSession(session);
  RM_FreeLibrary(kind);
  KxDebugTrace("RMC_StopSession<");
  return result;
}

// ---- console requests ----

DWORD RM_StopCallback(RmSession* session, DWORD /*value*/) {
  if (session != nullptr && session->handler != nullptr) {
    session->handler->PostOwnerEvent(kEventRmStop);
  }
  return 0;
}

std::int32_t RM_RequestInventory(RmSession* session, DWORD flag) {
  KxDebugTrace("RM_RequestInventory");
  if (session == nullptr || session->handler == nullptr) return -1;
  RM_KxRemoteManagentHandler* handler = session->handler;
  handler->Lock();
  if (session->inventoryRequested) {
    KxDebugTrace("RM_Already Requested");
    handler->Unlock();
    return 0;
  }
  if (((session->kindMasks[0] | session->kindMasks[1]) & 0x800) != 0) {
    KxDebugTrace("RM_RequestInventory Skipped");
    const DWORD kind = session->kind;
    handler->Unlock();
    const RmEntryPoints entries = EntriesOf(kind);
    if (entries.inventoryAvailable != nullptr) entries.inventoryAvailable(session, -1, "");
    return -1;
  }
  session->inventoryRequested = true;
  if (!RM_klRMRequestInventoryCmd(handler, flag != 0)) {
    session->inventoryRequested = false;
    handler->Unlock();
    return -1;
  }
  handler->Unlock();
  return 0;
}

std::int32_t RM_StartKovraSession(RmSession* session, DWORD mask) {
  KxDebugTrace("RM_StartKovraSession=0x%lX", static_cast<unsigned long>(mask));
  if (session == nullptr) return -1;
  if (((session->kindMasks[0] | session->kindMasks[1]) & mask) != 0) {
    KxDebugTrace("RM_StartKovraSession Skipped");
    return -1;
  }
  return 0;
}

void RM_InventoryAvailable(RM_KxRemoteManagentHandler* handler, std::int32_t value,
                           const char* fileName) {
  if (handler == nullptr) return;
  handler->Lock();
  KxDebugTrace("RM_InventoryAvailable");
  RmSession* session = handler->GetRmSession();
  const bool call = session != nullptr && session->inventoryRequested;
  if (call) session->inventoryRequested = false;
  const DWORD kind = session != nullptr ? session->kind : 0;
  handler->Unlock();
  if (!call) return;
  const RmEntryPoints entries = EntriesOf(kind);
  if (entries.inventoryAvailable != nullptr) {
    entries.inventoryAvailable(session, value, fileName != nullptr ? fileName : "");
  }
}

// ---- null-safe slot calls ----

bool RM_klGetRMStartParameters(RM_KxRemoteManagentHandler* handler) {
  KxDebugTrace("RM_klGetRMStartParameters ");
  bool flag = false;
  if (handler == nullptr) {
    KxDebugTrace("(NULL handler!) ");
    return false;
  }
  handler->GetStartParameters(&flag);
  return flag;
}

DWORD RM_klRMGetUserHandle(RM_KxRemoteManagentHandler* handler) {
  KxDebugTrace("RM_klRMGetUserHandle ");
  if (handler == nullptr) {
    KxDebugTrace("(NULL handler!) ");
    return 0;
  }
  return handler->GetUserHandle();
}

bool RM_klRMRequestInventoryCmd(RM_KxRemoteManagentHandler* handler, bool flag) {
  KxDebugTrace("RM_klRMRequestInventoryCmd ");
  if (handler == nullptr) {
    KxDebugTrace("(NULL handler!) ");
    return false;
  }
  return handler->RequestInventory(flag);
}

void RM_klStartRemoteManageSend(RM_KxRemoteManagentHandler* handler) {
  KxDebugTrace("RM_klStartRemoteManageSend ");
  if (handler == nullptr) {
    KxDebugTrace("(NULL handler!) ");
    return;
  }
  handler->HandleSessionSend();
}

// ---- the conversation ----

void RmSessionSetKindMasks(RmSession* session, DWORD first, DWORD second) {
  if (session == nullptr) return;
  session->kindMasks[0] = first;
  session->kindMasks[1] = second;
}

RM_KxRemoteManagentHandler* RmSessionHandler(const RmSession* session) {
  return session != nullptr ? session->handler : nullptr;
}

bool RmSessionStarted(const RmSession* session) { return session != nullptr && session->started; }
