#include "lib/qtl/qtl2_qns.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_testing.h"
#include "platform/sys/tick.h"

namespace {

constexpr std::uint32_t kReserveLookup = 43;
constexpr WORD kServiceNameService = 0xFF03;
constexpr WORD kRetryTicks = 36;
constexpr BYTE kAttempts = 4;
constexpr DWORD kLookupQueueBytes = 2560;
constexpr std::size_t kWithdrawQueueNames = 320 / 32;
// A reply that comes from another station than the server asked is dropped and the call
// goes on; a station that keeps answering in the server's place gets only this many.
constexpr int kForeignRepliesDropped = 3;

struct QnsRequest;
using QnsPost = void (*)(QnsRequest* request);

// The request packet, room for the reply right behind it, the block that carries the call.
struct QnsRequest {
  BYTE packet[2 * kQnsRequestSize] = {};
  QtlDcb block{};
  QnsPost post = nullptr;
  QtlAddr dest;
  int foreign = 0;
  // The look-up thread waits for its own call here.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
};

QnsRequest* RecordOf(QtlDcb* block) {
  return reinterpret_cast<QnsRequest*>(reinterpret_cast<BYTE*>(block) -
                                       offsetof(QnsRequest, block));
}

struct QnsClient {
  BYTE ownNet = 0;
  DWORD word = 0;
  // The look-up thread and its queue (net byte, then the packet that asked).
  std::thread thread;
  // Records of a net byte and a whole packet (26-byte header and payload); written whole
  // or not at all, under queueMutex, and read only by the look-up thread.
  std::mutex queueMutex;
  std::condition_variable queueWake;
  Q3HlpStreamCir queue{};
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  BYTE active = 0;
  QnsServer servers[kQnsServerCount];
  BYTE alternate[kQnsServerCount / 2] = {};
  BYTE credential[8] = {};
  std::atomic<BYTE> refreshInProgress{0};
  QnsRequest refresh;
  BYTE refreshOp = kQnsOpRegister;
  BYTE closing = 0;
  std::atomic<BYTE> withdrawInProgress{0};
  std::deque<QtlName> withdrawQueue;
  bool withdrawQueueMade = false;
  BYTE withdrawEntries[kQnsMaxEntries * kQnsEntrySize] = {};
  BYTE withdrawCount = 0;
  QnsRequest withdraw;
  QnsRequest lookup;
  std::atomic<bool> lookupOut{false};
  QnsStatus status;
};

QnsClient* g_client = nullptr;
// Held by each writer of the look-up queue from its look at the client until its record is
// in, and by the stop while it lets go of the client: a writer never writes into a queue
// that is being freed.
std::mutex g_queueWriters;
std::atomic<int> g_liveThreads{0};
std::atomic<int> g_lookupsServed{0};
std::atomic<int> g_lookupCalls{0};
std::atomic<QnsLookupStepHook> g_stepHook{nullptr};
QnsStatusRoutine g_statusRoutine = nullptr;
BYTE g_ownNet = 0;
DWORD g_ownWord = 0;
BYTE g_publicSetting = 0;
WORD g_nameServerPort = 0;
QnsUdpAddressRoutine g_udpRoutine = nullptr;

void Lock() { Q3HlpSemLock(kQnsSemClient); }
void Unlock() { Q3HlpSemUnlock(kQnsSemClient); }

void SleepMs(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool SameAddr(const QtlAddr& a, const QtlAddr& b) {
  return a.net == b.net && std::memcmp(a.node, b.node, 6) == 0;
}

void TraceAddr(const char* prefix, const QtlAddr& addr) {
  QtlLogPrintf("%s%02X:%02X%02X%02X%02X%02X%02X", prefix, addr.net, addr.node[0], addr.node[1],
               addr.node[2], addr.node[3], addr.node[4], addr.node[5]);
}

QtlAddr AddrAt(const BYTE* at) {
  QtlAddr addr;
  addr.net = at[0];
  addr.port = at[1];
  std::memcpy(addr.node, at + 2, 6);
  return addr;
}

// Under slot 21.
void ReportStatus(QnsClient* c) {
  QnsStatus s;
  s.ownNet = g_ownNet;
  s.word = g_ownWord;
  s.active = c ? c->active : 0;
  if (c) {
    for (const QnsServer& server : c->servers) {
      if (server.addr.net == 0) continue;
      ++s.configured;
      if (!server.down) ++s.up;
    }
    c->status = s;
  }
  if (g_statusRoutine) g_statusRoutine(s);
}

// Under slot 21: the entry whose address the request went to, or -1.
int FindEntry(QnsClient* c, const QtlAddr& addr) {
  for (int i = 0; i < kQnsServerCount; ++i)
    if (c->servers[i].addr.net && SameAddr(c->servers[i].addr, addr)) return i;
  TraceAddr(" FindClEntry: not found QtlAddr=", addr);
  return -1;
}

void ServerDown(QnsClient* c, int index) {
  if (index < 0) return;
  c->servers[index].down = 1;
  ReportStatus(c);
  QtlLogText("\r\nName server DOWN:  ");
  TraceAddr(" Addr=", c->servers[index].addr);
}

void ClearRequest(QnsRequest* r, const QtlAddr& dest, BYTE op) {
  std::memset(r->packet, 0, sizeof r->packet);
  r->dest = dest;
  r->packet[kQnsOpAt] = op;
}

void QnsRpcPost(QtlDcb* block);

void Submit(QnsRequest* r) {
  std::memset(&r->block, 0, sizeof r->block);
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = static_cast<WORD>(kQnsPayloadLength);
  h.destNet = r->dest.net;
  h.destPort = r->dest.port;
  std::memcpy(h.destNode, r->dest.node, 6);
  QtlWritePacketHeader(h, r->packet, kQnsRequestSize);
  r->packet[26] = static_cast<BYTE>(kServiceNameService >> 8);
  r->packet[27] = static_cast<BYTE>(kServiceNameService);
  r->packet[kQnsFlagAt] = 1;
  QtlRpcPrepareCall(&r->block, r->packet, static_cast<WORD>(sizeof r->packet), 1, kRetryTicks,
                    kAttempts);
  r->block.postRoutine = QnsRpcPost;
  QTL2c(&r->block);
}

void ExecRpc(QnsRequest* r, QnsPost post) {
  QtlLogText("\r\nQNS:Q2QnsExecRpc[ ");
  r->post = post;
  r->foreign = 0;
  Submit(r);
  QtlLogText("\r\nQNS] ");
}

bool ReplyFromServer(const QnsRequest* r) {
  const BYTE* reply = r->packet + kQnsRequestSize;
  return std::memcmp(reply + 20, r->dest.node, 6) == 0 &&
         (reply[18] == r->dest.net || reply[18] == 1);
}

// Every call ends here first: a reply from a station other than the server asked is not
// the server's answer (it would register the station with, or take addresses from, whoever
// answers first), so it is dropped and the request goes out again.
void QnsRpcPost(QtlDcb* block) {
  QnsRequest* r = RecordOf(block);
  if (block->retCode == kQtlRcOk && QtlRpcWord(block, kQtlRpcReceivedAt) > 0 &&
      !ReplyFromServer(r)) {
    TraceAddr("\r\nQNS: reply from another station dropped, asked ", r->dest);
    std::memset(r->packet + kQnsRequestSize, 0, kQnsRequestSize);
    if (r->foreign < kForeignRepliesDropped) {
      ++r->foreign;
      Submit(r);
      return;
    }
    // Counted as no reply.
    KxStoreLe16(&block->work[kQtlRpcReceivedAt], 0);
  }
  r->post(r);
}

// Why a reply that came back cannot be used, or null. A reply is read only as far as it
// reaches: its header must lie within what the call collected, its return code, count and
// entries within the length its header gives, and it never holds more than five entries.
// (The room behind the reply is cleared before every request, but stale bytes of an
// earlier, longer reply must not pass for entries of a short one.)
const char* ReplyRefusal(const QnsRequest* r) {
  const DWORD collected =
      r->block.length > kQnsRequestSize ? static_cast<DWORD>(r->block.length - kQnsRequestSize) : 0;
  const BYTE* reply = r->packet + kQnsRequestSize;
  QtlPacketHeader h;
  if (collected < 26 || !QtlReadPacketHeader(reply, collected, &h))
    return " Reply refused: no whole header.";
  const DWORD length = 26u + h.payloadLength;
  if (length > collected) return " Reply refused: shorter than its header says.";
  if (length < kQnsReturnCodeAt + 2) return " Reply refused: no return code.";
  if (KxLoadLe16(reply + kQnsReturnCodeAt) != 0) return nullptr;  // only the code is read
  if (length < kQnsEntriesAt) return " Reply refused: too short for its count.";
  const BYTE count = reply[kQnsCountAt];
  if (count > kQnsMaxEntries) return " Reply refused: more entries than a reply holds.";
  if (kQnsEntriesAt + count * kQnsEntrySize > length) return " Reply refused: entries past its end.";
  return nullptr;
}

// True when a usable reply packet came back; the return code ends up at bytes 29-30 of the
// reply. A refused reply counts as none (473).
bool AnalyseAnswer(QnsRequest* r) {
  QtlLogText("\r\nQNS:Q2QnsAnalyseAnswerPacket");
  const WORD received = QtlRpcWord(&r->block, kQtlRpcReceivedAt);
  QtlLogPrintf(" packets returned=%u", static_cast<unsigned>(received));
  BYTE* reply = r->packet + kQnsRequestSize;
  bool came = received > 0;
  WORD code = r->block.retCode;
  if (code == 0 && came) {
    if (const char* why = ReplyRefusal(r)) {
      QtlLogText(why);
      came = false;
    }
  }
  if (code == 0) code = came ? KxLoadLe16(reply + kQnsReturnCodeAt) : kQnsRcNoReply;
  if (code != 0 || !came) {
    std::memcpy(reply, r->packet, kQnsRequestSize);
    KxStoreLe16(reply + kQnsReturnCodeAt, code);
    KxStoreLe16(r->packet + kQnsReturnCodeAt, code);
  }
  QtlLogPrintf(" Return code=%u", static_cast<unsigned>(code));
  if (code == 0) {
    const BYTE count = reply[kQnsCountAt];
    QtlLogPrintf(" Count=%u", static_cast<unsigned>(count));
    QtlLogPrintf(" Minutes to next refresh=%u", static_cast<unsigned>(KxLoadLe16(reply + kQnsMinutesAt)));
    QtlLogPrintf(" Curr Time=%u", static_cast<unsigned>(KxLoadLe32(reply + kQnsTimeAt)));
    for (BYTE i = 0; i < count; ++i) {
      const BYTE* entry = reply + kQnsEntriesAt + i * kQnsEntrySize;
      QtlLogTextDump("\r\nQNS:Name=", entry + kQnsEntryNameAt, 32);
      TraceAddr(" qtladdr=", AddrAt(entry + kQnsEntryAddrAt));
    }
  }
  return came;
}

bool ReplyGood(const QnsRequest* r) {
  return KxLoadLe16(r->packet + kQnsRequestSize + kQnsReturnCodeAt) == 0;
}

void MinutePostHandler(QnsRequest* r) {
  QtlLogText("\r\nQNS:Q2QnsMinutePostHandler");
  QnsClient* c = g_client;
  if (!c) {
    QtlLogText(" ERROR: pQns==0 !!!");
    return;
  }
  const bool came = AnalyseAnswer(r);
  Lock();
  const int index = FindEntry(c, r->dest);
  if (index >= 0) {
    QnsServer& s = c->servers[index];
    if (came && ReplyGood(r)) {
      s.down = 0;
      ReportStatus(c);
      s.minutes = s.interval = KxLoadLe16(r->packet + kQnsRequestSize + kQnsMinutesAt);
      QtlLogPrintf(" Next minutecount %u ", static_cast<unsigned>(s.minutes));
    } else {
      s.minutes = s.interval;
      ServerDown(c, index);
    }
  }
  if (c->closing) {
    QtlLogText("\r\nQNS:Closing down. No more server updates.");
    c->refreshInProgress = 0;
    Unlock();
    return;
  }
  Unlock();
  Q2QnsMinuteProcedure(false);
}

void MinutePostHandlerDelete(QnsRequest* r) {
  QtlLogText("\r\nQNS:Q2QnsMinutePostHandlerDelete");
  QnsClient* c = g_client;
  if (!c) return;
  AnalyseAnswer(r);
  Lock();
  if (c->closing) {
    QtlLogText("\r\nQNS:Closing down. No more server updates.");
    c->withdrawInProgress = 0;
    Unlock();
    return;
  }
  Unlock();
  Q2QnsMinuteDelete(false);
}

// ---- the look-up thread ----

void LookupPost(QnsRequest* r) {
  std::lock_guard<std::mutex> guard(r->mutex);
  r->finished = true;
  r->done.notify_all();
}

// Under slot 21: the entry to ask for the pair at `pair`, or -1.
int ChooseServer(QnsClient* c, int pair) {
  const int first = pair * 2 + c->alternate[pair];
  c->alternate[pair] ^= 1;
  const int other = first ^ 1;
  auto usable = [&](int i) { return c->servers[i].addr.net != 0 && !c->servers[i].down; };
  const int chosen = usable(first) ? first : usable(other) ? other : -1;
  if (chosen >= 0) QtlLogPrintf(" servOK i=%u", static_cast<unsigned>(chosen));
  return chosen;
}

void UpdateArt(BYTE* entry, BYTE net) {
  const BYTE protocol = entry[kQnsEntryProtocolAt];
  Q0Cb* cb = QtlFindQ0CbByNet(net);
  if (cb && cb->protocol != protocol) {
    QtlLogPrintf("\r\nQ2QnsUpdateART: mismatch in protocols. %u", static_cast<unsigned>(protocol));
    return;
  }
  entry[kQnsEntryAddrAt] = 1;
  if (protocol != kQnsProtocolUdp) {
    QtlLogPrintf("\r\nQ2QnsUpdateART: Protocol not supported %u", static_cast<unsigned>(protocol));
    return;
  }
  if (g_nameServerPort) {
    entry[kQnsEntryUdpPortAt] = static_cast<BYTE>(g_nameServerPort >> 8);
    entry[kQnsEntryUdpPortAt + 1] = static_cast<BYTE>(g_nameServerPort);
  }
  if (g_udpRoutine) g_udpRoutine(net, entry);
}

// Sends the look-up and waits for it; false when the client is stopping meanwhile and the
// call could not be brought to an end.
bool LookupCall(QnsClient* c, QnsRequest* r) {
  {
    std::lock_guard<std::mutex> guard(r->mutex);
    r->finished = false;
  }
  ExecRpc(r, LookupPost);
  c->lookupOut = true;
  ++g_lookupCalls;
  std::unique_lock<std::mutex> lock(r->mutex);
  while (!r->finished) {
    if (c->stop.load()) {
      lock.unlock();
      QtlDcb cancel{};
      cancel.command = kQtlCmdCancel;
      cancel.data = &r->block;
      if (QTL2c(&cancel) == kQtlRcPending) QtlWaitCommandDone(&cancel);
      lock.lock();
      // The engine completes a cancelled call; the record must not go before it has.
      return r->done.wait_for(lock, std::chrono::seconds(5), [&] { return r->finished; });
    }
    r->done.wait_for(lock, std::chrono::milliseconds(100));
  }
  return true;
}

void LookupStep() {
  if (QnsLookupStepHook hook = g_stepHook.load()) hook();
}

// Fills the look-up request for one page. `after`: null for the first page; else the last
// entry of the page before, whose name and transport address the server continues after.
void BuildLookup(QnsClient* c, QnsRequest* r, const QtlAddr& server, const BYTE* name,
                 BYTE nameLength, const BYTE* after) {
  ClearRequest(r, server, kQnsOpLookup);
  r->packet[kQnsLookupLengthAt] = static_cast<BYTE>(nameLength + 8);
  r->packet[kQnsLookupLength2At] = after ? kQnsContinuationMark : static_cast<BYTE>(nameLength + 8);
  r->packet[kQnsCountAt] = kQnsMaxEntries;
  BYTE* entry = r->packet + kQnsEntriesAt;
  std::memcpy(entry + kQnsEntryCredentialAt, c->credential, 8);
  if (!after) {
    std::memcpy(entry + kQnsEntryNameAt, name, nameLength);
    return;
  }
  // Our own credential stays; the server's copy of it is not trusted to be ours.
  std::memcpy(entry + kQnsEntryNameAt, after + kQnsEntryNameAt, kQnsEntryAddrAt + 8 - kQnsEntryNameAt);
}

// The continuation key: the transport address of a request's first entry plus one, as one
// big-endian number. False when it was already the highest (nothing can follow it).
bool AdvanceKey(BYTE* key) {
  for (int i = 7; i >= 0; --i)
    if (++key[i] != 0) return true;
  return false;
}

// Hands one entry to the address table and sends the asking packet on to its node.
void EnterEntry(BYTE* entry, BYTE net, BYTE* packet, DWORD length, bool remember, BYTE srcNet,
                const BYTE* rememberedNode) {
  std::memcpy(packet + 12, entry + kQnsEntryAddrAt + 2, 6);
  UpdateArt(entry, net);
  if (QtlNodeIsZero(packet + 12)) return;
  QtlPacketHeader h;
  if (!QtlReadPacketHeader(packet, length, &h)) return;
  if (remember) {
    h.srcNet = srcNet;
    std::memcpy(h.srcNode, rememberedNode, 6);
  }
  if (!QtlReserve(kReserveLookup)) return;
  QtlSendPacket(h, packet + 26, nullptr, false, remember, false);
  QtlUnreserve(kReserveLookup);
}

void ServeLookup(QnsClient* c, std::vector<BYTE>& item) {
  const BYTE net = item[0];
  BYTE* packet = item.data() + 1;
  const DWORD length = static_cast<DWORD>(item.size() - 1);
  Lock();
  int pair = -1;
  for (int p = 0; p < kQnsServerCount / 2; ++p)
    if (c->servers[p * 2].addr.net == net) {
      pair = p;
      break;
    }
  if (pair < 0) {
    Unlock();
    return;
  }
  packet[10] = net;
  QtlLogPrintf("\r\n\r\nQnsthread: net=%02X ", net);
  const int chosen = ChooseServer(c, pair);
  if (chosen < 0) {
    Unlock();
    QtlLogText("\r\nAll nameservers are DOWN");
    return;
  }
  const QtlAddr server = c->servers[chosen].addr;
  Unlock();

  const BYTE* payload = packet + 26;
  const DWORD payloadLength = length - 26;
  BYTE name[32] = {};
  BYTE nameLength = 32;
  bool remember = false;
  const BYTE srcNet = packet[18];
  const BYTE packetClass = packet[7];
  switch (packetClass) {
    case kQtlClassAddName:
      if (payloadLength < 36) return;
      std::memcpy(name, payload + 4, 32);
      QtlLogTextDump(" Add name=", name, 32);
      break;
    case kQtlClassCall:
      if (payloadLength < 68) return;
      std::memcpy(name, payload + 36, 32);
      QtlLogTextDump(" Call name=", name, 32);
      remember = srcNet == 0 || (srcNet >= 2 && srcNet <= 127);
      break;
    case kQtlClassRpcCall: {
      if (payloadLength < 6) return;
      WORD n = KxLoadLe16(payload + 2);
      if (n > 32) n = 32;
      if (6u + n > payloadLength) n = static_cast<WORD>(payloadLength - 6);
      if (n == 0) {
        name[0] = 0x1F;
        n = 1;
      } else {
        std::memcpy(name, payload + 6, n);
      }
      nameLength = static_cast<BYTE>(n);
      QtlLogTextDump(" Call _Proc Name=", name, nameLength);
      remember = srcNet == 0 || (srcNet >= 2 && srcNet <= 127);
      break;
    }
    default:
      QtlLogText(" rpc calls not implemented yet.");
      return;
  }
  BYTE rememberedNode[6];
  std::memcpy(rememberedNode, packet + 20, 6);

  // Each page is entered as it arrives, in the server's order; at most kQnsMaxPages pages.
  // A page once entered stays: a later page that fails takes nothing back.
  QnsRequest* r = &c->lookup;
  const DWORD started = GetTickCount();
  BYTE after[kQnsEntrySize];
  DWORD entered = 0;
  for (DWORD page = 0;; ++page) {
    if (page == kQnsMaxPages) {
      QtlLogPrintf("\r\nQNS: look-up pages do not end; given up after %u pages, %u entries.",
                   static_cast<unsigned>(page), static_cast<unsigned>(entered));
      break;
    }
    BuildLookup(c, r, server, name, nameLength, page ? after : nullptr);
    if (page && !AdvanceKey(r->packet + kQnsEntryKeyAt)) {
      QtlLogText("\r\nQNS: last page ends at the highest address; no more pages.");
      break;
    }
    LookupStep();
    const bool ended = LookupCall(c, r);
    c->lookupOut = false;
    // A stopping client leaves the item: the record goes with it.
    if (!ended || c->stop.load()) return;
    if (!AnalyseAnswer(r)) {
      Lock();
      ServerDown(c, FindEntry(c, server));
      Unlock();
      if (page) {
        QtlLogPrintf("\r\nQNS: server gone after %u pages; what came is kept.",
                     static_cast<unsigned>(page));
      }
      break;
    }
    if (!ReplyGood(r)) break;
    const BYTE* reply = r->packet + kQnsRequestSize;
    const BYTE count = reply[kQnsCountAt];  // checked against the reply's length
    // Entering marks each entry as on this line's net; the server's own addresses stay in
    // the reply, as the next page continues after the last of them.
    BYTE entries[kQnsMaxEntries * kQnsEntrySize];
    std::memcpy(entries, reply + kQnsEntriesAt, count * kQnsEntrySize);
    if (count) {
      LookupStep();
      for (BYTE i = 0; i < count; ++i)
        EnterEntry(entries + i * kQnsEntrySize, net, packet, length, remember, srcNet,
                   rememberedNode);
      entered += count;
    }
    if (packetClass != kQtlClassRpcCall || count != kQnsMaxEntries) break;
    if (c->stop.load()) return;
    if (GetTickCount() - started >= kQnsPagingMs) {
      QtlLogPrintf("\r\nQNS: look-up paging time is up after %u pages.",
                   static_cast<unsigned>(page + 1));
      break;
    }
    std::memcpy(after, reply + kQnsEntriesAt + (count - 1) * kQnsEntrySize, kQnsEntrySize);
  }
}

void LookupThread(QnsClient* c) {
  QtlLogText("\r\nQnsSendTread  now starting.");
  ++g_liveThreads;
  c->running = true;
  for (;;) {
    std::vector<BYTE> item;
    {
      std::unique_lock<std::mutex> lock(c->queueMutex);
      c->queueWake.wait(lock, [&] {
        return c->stop.load() || Q3HlpStreamCirUsed(&c->queue) >= 1 + kQtlLongHeaderSize;
      });
      if (c->stop.load()) break;
      BYTE head[1 + kQtlLongHeaderSize];
      Q3HlpStreamCirRead(&c->queue, head, sizeof head);
      const DWORD payload = head[1 + 3] | DWORD{head[1 + 4]} << 8;
      item.assign(head, head + sizeof head);
      item.resize(sizeof head + payload);
      if (!Q3HlpStreamCirRead(&c->queue, item.data() + sizeof head, payload)) {
        // Cannot happen with whole records; a ring out of step is emptied, not misread.
        Q3HlpStreamCirSkip(&c->queue, Q3HlpStreamCirUsed(&c->queue));
        continue;
      }
    }
    ServeLookup(c, item);
    ++g_lookupsServed;
  }
  QtlLogText("\r\nQnsSendTread  now stopping.");
  c->running = false;
  --g_liveThreads;
}

// Ends the look-up thread and waits for it: its record and queue go with the client.
void StopLookupThread(QnsClient* c) {
  {
    std::lock_guard<std::mutex> guard(c->queueMutex);
    c->stop = true;
  }
  c->queueWake.notify_all();
  {
    // A look-up waiting for its server hears the stop at once.
    std::lock_guard<std::mutex> guard(c->lookup.mutex);
    c->lookup.done.notify_all();
  }
  if (c->thread.joinable()) c->thread.join();
  std::lock_guard<std::mutex> guard(c->queueMutex);
  QtlLogText(" CirDeAlloc");
  Q3HlpStreamCirDeAlloc(&c->queue);
}

void ClearTimerMinutes() {
  if (QtlTransportParams* p = QtlParams()) {
    p->tickDivider2 = 0;
    p->minuteCounter2 = 0;
  }
}

void MinuteHook() {
  Q2QnsMinuteProcedure(true);
  Q2QnsMinuteDelete(true);
}
void RefreshHook() { Q2QnsRefreshServers(kQnsOpRegister); }

}  // namespace

void Q2QnsSetOwner(QnsStatusRoutine status, BYTE ownNet, DWORD word, BYTE publicSetting) {
  g_statusRoutine = status;
  g_ownNet = ownNet;
  g_ownWord = word;
  g_publicSetting = publicSetting;
}

void Q2QnsSetUdpAddressRoutine(QnsUdpAddressRoutine routine) { g_udpRoutine = routine; }

WORD Q2QnsOpenNameServerClient(const BYTE credential[8]) {
  QtlLogText("\r\nQNS:Q2QnsOpenNameServerClient[ ");
  WORD code = 0;
  Lock();
  QnsClient* c = g_client;
  if (c) {
    QtlLogText(" Mem Already created.");
  } else {
    c = new (std::nothrow) QnsClient;
    if (!c) {
      QtlLogText(" No Memory available.");
      code = kQnsRcNoMemory;
    }
  }
  if (c && !c->active) {
    c->active = 1;
    c->refreshOp = kQnsOpRegister;
    c->withdrawInProgress = 0;
    c->closing = 0;
    std::memcpy(c->credential, credential, 8);
    c->stop = false;
    {
      std::lock_guard<std::mutex> guard(c->queueMutex);
      if (!c->queue.storage && !Q3HlpStreamCirAlloc(&c->queue, kLookupQueueBytes))
        code = kQnsRcNoThread;
    }
    if (code == 0) try {
      c->thread = std::thread(LookupThread, c);
    } catch (...) {
      code = kQnsRcNoThread;
    }
    if (code == 0) {
      while (!c->running.load()) SleepMs(1);
      QtlLogText(" QnsSThread started");
      c->withdrawQueue.clear();
      c->withdrawQueueMade = true;
      QtlLogText("\r\nQNS:Client initialized. ");
      g_client = c;
    } else {
      StopLookupThread(c);
      delete c;
      c = nullptr;
      g_client = nullptr;
    }
  } else if (c) {
    QtlLogText("\r\nQNS:Client already active.");
  }
  ReportStatus(g_client);
  Unlock();
  QtlLogPrintf("\r\nQNS Rc=%u ", static_cast<unsigned>(code));
  QtlLogText(" ]");
  return code;
}

bool Q2QnsAddQtlAddrs(const QtlAddr& primaryIn, const QtlAddr& secondaryIn, WORD* index,
                      WORD nameServerPort) {
  if (!g_client) return false;
  g_nameServerPort = nameServerPort;
  QtlAddr primary = primaryIn;
  QtlAddr secondary = secondaryIn;
  if (primary.net == 0 && secondary.net != 0) {
    primary = secondary;
    secondary = QtlAddr{};
  }
  QtlLogText("\r\nQNS:Q2QnsAddQtlAddrs");
  Lock();
  QnsClient* c = g_client;
  if (!c || primary.net == 0) {
    Unlock();
    return false;
  }
  bool stored = false;
  for (int i = 0; i < kQnsServerCount; i += 2) {
    if (c->servers[i].addr.net && SameAddr(c->servers[i].addr, primary)) {
      ++c->servers[i].useCount;
      if (index) *index = static_cast<WORD>(i);
      stored = true;
      break;
    }
  }
  if (!stored) TraceAddr(" FindClEntry: not found QtlAddr=", primary);
  // A primary already configured is counted up, not stored a second time: two pairs for
  // one server would register every name with it twice each minute.
  for (int i = 0; !stored && i < kQnsServerCount; i += 2) {
    if (c->servers[i].addr.net) continue;
    QtlLogPrintf(" indx in Array=%u", static_cast<unsigned>(i));
    TraceAddr("\r\nQNS: Primary   Qtl address=", primary);
    c->servers[i] = QnsServer{};
    c->servers[i].addr = primary;
    c->servers[i].interval = 1;
    c->servers[i].useCount = 1;
    c->servers[i + 1] = QnsServer{};
    if (secondary.net) {
      TraceAddr("\r\nQNS: Secondary Qtl address=", secondary);
      c->servers[i + 1].addr = secondary;
      c->servers[i + 1].interval = 5;
    }
    if (index) *index = static_cast<WORD>(i);
    stored = true;
  }
  ReportStatus(c);
  Unlock();
  return stored;
}

void Q2QnsDelQtlAddrs(WORD index) {
  Qtl0WaitBeforeHangUp();
  QtlLogText("\r\nQNS:Q2QnsDelQtlAddrs");
  Lock();
  if (g_client && index < kQnsServerCount) {
    const int first = index & ~1;
    g_client->servers[first] = QnsServer{};
    g_client->servers[first + 1] = QnsServer{};
    ReportStatus(g_client);
  }
  Unlock();
}

void Q2QnsRefreshServers(BYTE operation) {
  Lock();
  QnsClient* c = g_client;
  if (c && c->active && !c->closing) {
    QtlLogText("\r\nQNS:Q2QnsRefreshServers");
    if (operation != kQnsOpRegister && operation != kQnsOpWithdraw) {
      QtlLogPrintf(" Bad Command: %u", static_cast<unsigned>(operation));
    } else {
      for (QnsServer& s : c->servers)
        if (s.addr.net) s.refreshDue = 1;
      c->refreshOp = operation;
      ClearTimerMinutes();
    }
  }
  Unlock();
}

void Q2QnsMinuteProcedure(bool fromTimer) {
  QtlLogPrintf("\r\n[QNS:Q2QnsMinuteProcedure %lu", static_cast<unsigned long>(Q3HlpGetTickTime()));
  Q3HlpSemLock(kSemNameTable);
  Lock();
  QnsClient* c = g_client;
  auto leave = [] {
    Unlock();
    Q3HlpSemUnlock(kSemNameTable);
  };
  if (!c || !c->active) return leave();
  if (fromTimer) {
    if (c->closing) {
      QtlLogText(" Closing down");
      return leave();
    }
    for (QnsServer& s : c->servers) {
      if (!s.addr.net) continue;
      QtlLogPrintf("  MinuteCount=%u", static_cast<unsigned>(s.minutes));
      if (s.minutes > 0) --s.minutes;
      if (s.minutes == 0) s.refreshDue = 1;
    }
    if (c->refreshInProgress) return leave();
  }
  QnsRequest* r = &c->refresh;
  const QtlNameRecord* records = QtlNameRecords();
  const WORD recordCount = records ? QtlNameRecordCount() : 0;
  for (QnsServer& s : c->servers) {
    if (!s.addr.net || !s.refreshDue) continue;
    ClearRequest(r, s.addr, c->refreshOp);
    BYTE count = 0;
    for (WORD n = 0; n < recordCount && count < kQnsMaxEntries; ++n) {
      const QtlNameRecord& record = records[n];
      const BYTE type = record.name.type();
      if (record.useCount == 0 || type == 1 || type == 2 || type == 16) continue;
      BYTE* entry = r->packet + kQnsEntriesAt + count * kQnsEntrySize;
      std::memcpy(entry + kQnsEntryCredentialAt, c->credential, 8);
      std::memcpy(entry + kQnsEntryNameAt, record.name.b, 32);
      QtlLogTextDump(" QtlName:", record.name.b, 32);
      entry[kQnsEntryPublicAt] = g_publicSetting & 1;
      QtlLogPrintf(" Public=%u ", static_cast<unsigned>(entry[kQnsEntryPublicAt]));
      QtlLogPrintf(" Res=%lu", 0ul);
      ++count;
    }
    r->packet[kQnsCountAt] = count;
    s.refreshDue = 0;
    if (count) {
      c->refreshInProgress = 1;
      leave();
      ExecRpc(r, MinutePostHandler);
      return;
    }
    TraceAddr("\r\nQNS:Addr=", s.addr);
    QtlLogText(" no names found. Nothing done.");
  }
  c->refreshInProgress = 0;
  leave();
}

void Q2QnsDeleteThisName(const QtlName& name) {
  Lock();
  QnsClient* c = g_client;
  if (c && c->active && !c->closing && c->withdrawQueueMade) {
    QtlLogTextDump("\r\nQNS:Q2QnsDeleteThisName: ", name.b, 32);
    if (c->withdrawQueue.size() < kWithdrawQueueNames) {
      c->withdrawQueue.push_back(name);
      ClearTimerMinutes();
    } else {
      QtlLogText(" withdrawal queue full, name not withdrawn");
    }
  }
  Unlock();
}

void Q2QnsMinuteDelete(bool fromTimer) {
  Lock();
  QnsClient* c = g_client;
  if (!c || !c->active) {
    Unlock();
    return;
  }
  QtlLogText("\r\n[QNS:Q2QnsMinuteDelete");
  if (fromTimer && c->withdrawInProgress) {
    Unlock();
    return;
  }
  if (!c->withdrawInProgress && !c->withdrawQueue.empty()) {
    std::memset(c->withdrawEntries, 0, sizeof c->withdrawEntries);
    BYTE count = 0;
    while (count < kQnsMaxEntries && !c->withdrawQueue.empty()) {
      BYTE* entry = c->withdrawEntries + count * kQnsEntrySize;
      std::memcpy(entry + kQnsEntryCredentialAt, c->credential, 8);
      std::memcpy(entry + kQnsEntryNameAt, c->withdrawQueue.front().b, 32);
      c->withdrawQueue.pop_front();
      ++count;
    }
    c->withdrawCount = count;
    QtlLogPrintf("\r\nQNS:Now %u names ready in rpc for delete.", static_cast<unsigned>(count));
    for (QnsServer& s : c->servers)
      if (s.addr.net) s.withdrawDue = 1;
  }
  QnsServer* next = nullptr;
  for (QnsServer& s : c->servers)
    if (s.addr.net && s.withdrawDue) {
      next = &s;
      break;
    }
  if (!next) {
    c->withdrawInProgress = 0;
    Unlock();
    return;
  }
  QnsRequest* r = &c->withdraw;
  ClearRequest(r, next->addr, kQnsOpWithdraw);
  r->packet[kQnsCountAt] = c->withdrawCount;
  std::memcpy(r->packet + kQnsEntriesAt, c->withdrawEntries, sizeof c->withdrawEntries);
  next->withdrawDue = 0;
  c->withdrawInProgress = 1;
  Unlock();
  ExecRpc(r, MinutePostHandlerDelete);
}

void Qtl0WaitBeforeHangUp() {
  QnsClient* c = g_client;
  if (!c || !c->active) return;
  Q2QnsMinuteDelete(false);
  Q2QnsMinuteProcedure(false);
  bool traced = false;
  for (int wait = 0; wait < 10 && (c->refreshInProgress || c->withdrawInProgress); ++wait) {
    if (!traced) {
      QtlLogText("\r\nQNS:Qtl0WaitBeforeHangUp wait for nameserver to finish... ");
      traced = true;
    }
    SleepMs(wait == 0 ? 100 : 200);
  }
}

namespace {

// The one rule for the queue's room, for every writer: a record (the net byte and the
// packet) goes in only when the free space, as a 16-bit number, exceeds the packet's
// length plus one; a record exactly as long as the free space stays out. The caller holds
// g_queueWriters.
bool QueueRecord(QnsClient* c, const BYTE* packet, DWORD length, BYTE net) {
  std::lock_guard<std::mutex> guard(c->queueMutex);
  if (!c->running.load() || !c->queue.storage) return false;
  if (static_cast<WORD>(Q3HlpStreamCirFree(&c->queue)) <= length + 1) return false;
  // Room was tested for both writes first, so the thread never finds a net byte alone.
  const bool written =
      Q3HlpStreamCirWrite(&c->queue, &net, 1) && Q3HlpStreamCirWrite(&c->queue, packet, length);
  c->queueWake.notify_one();
  return written;
}

// The pair for a net: only a primary entry's net counts, as only a pair's primary leads
// the look-up thread to a server; a packet queued for any other entry would be dropped
// there, while the line would take it as relayed and not try the name itself.
bool PairForNet(QnsClient* c, BYTE net) {
  Lock();
  bool pair = false;
  for (int p = 0; p < kQnsServerCount; p += 2)
    if (c->servers[p].addr.net == net) pair = true;
  Unlock();
  return pair;
}

}  // namespace

bool QnsQueueLookup(const BYTE* packet, DWORD received, BYTE net) {
  std::lock_guard<std::mutex> writers(g_queueWriters);
  QnsClient* c = g_client;
  if (!c || !c->running.load() || !packet || received < 26) return false;
  if (!PairForNet(c, net)) return false;
  const DWORD length = 26u + (static_cast<DWORD>(packet[3]) | static_cast<DWORD>(packet[4]) << 8);
  if (length > received) return false;  // the header claims more than the line got
  return QueueRecord(c, packet, length, net);
}

bool QtlRelayQueue(const BYTE* packet, Q0Cb* line) {
  if (!packet || !line) return false;
  std::lock_guard<std::mutex> writers(g_queueWriters);
  QnsClient* c = g_client;
  if (!c || !c->running.load()) return false;
  const BYTE net = static_cast<BYTE>(line->netAlias);
  if (!PairForNet(c, net)) return false;
  // The thread reads every record as a 26-byte header and its payload: a packet with the
  // short header, or without a valid length, would put it out of step.
  if (!(packet[1] & kQtlFlagExtended)) return false;
  const DWORD length = QtlPacketLength(packet);
  if (length < kQtlLongHeaderSize) return false;
  return QueueRecord(c, packet, length, net);
}

void Q2QnsStopNameServerAndClient() {
  QtlLogText("\r\nQNS:Q2QnsStopNameServerAndClient[");
  QnsClient* c = g_client;
  if (!c) return;
  if (c->active) {
    SleepMs(500);
    StopLookupThread(c);
    Lock();
    c->closing = 1;
    Unlock();
    for (int wait = 0; wait < 40 && (c->refreshInProgress || c->withdrawInProgress); ++wait)
      SleepMs(500);
    for (QnsRequest* r : {&c->refresh, &c->withdraw}) {
      if (r->block.retCode != kQtlRcPending || !r->block.command) continue;
      QtlDcb cancel{};
      cancel.command = kQtlCmdCancel;
      cancel.data = &r->block;
      if (QTL2c(&cancel) == kQtlRcPending) QtlWaitCommandDone(&cancel);
    }
    // The post routines clear the flags once the engine has given the blocks back.
    for (int wait = 0; wait < 200 && (c->refreshInProgress || c->withdrawInProgress); ++wait)
      SleepMs(10);
    if (c->refreshInProgress || c->withdrawInProgress) {
      // A block still out belongs to the engine: the record stays rather than be freed under it.
      QtlLogText("\r\nQNS: request still out, client record kept");
      std::lock_guard<std::mutex> writers(g_queueWriters);
      Lock();
      c->active = 0;
      g_client = nullptr;
      ReportStatus(nullptr);
      Unlock();
      return;
    }
    Lock();
    c->withdrawQueue.clear();
    c->withdrawQueueMade = false;
    c->active = 0;
    ReportStatus(c);
    Unlock();
  }
  {
    std::lock_guard<std::mutex> writers(g_queueWriters);
    Lock();
    g_client = nullptr;
    Unlock();
  }
  delete c;
  QtlLogText(" ]");
}

const QnsServer* QnsServersForTest() { return g_client ? g_client->servers : nullptr; }
bool QnsActiveForTest() { return g_client && g_client->active; }
bool QnsLookupThreadRunningForTest() { return g_client && g_client->running.load(); }
int QnsLookupsServedForTest() { return g_lookupsServed.load(); }
int QnsLookupThreadsLiveForTest() { return g_liveThreads.load(); }
bool QnsLookupOutForTest() { return g_client && g_client->lookupOut.load(); }
int QnsLookupCallsForTest() { return g_lookupCalls.load(); }
void QnsSetLookupStepHookForTest(QnsLookupStepHook hook) { g_stepHook = hook; }

void QtlQnsInstall() {
  QtlUpperHooks* upper = QtlUpper();
  upper->nameClientMinute = MinuteHook;
  upper->nameClientRefresh = RefreshHook;
  upper->nameClientDelete = Q2QnsDeleteThisName;
  upper->nameServiceStop = Q2QnsStopNameServerAndClient;
}
