/*
 * Carries a transport line over UDP: it opens a socket for the line's local addresses, keeps a
 * table of stations heard from, sends packets to one station or fans them out, and follows changes
 * of the machine's addresses. QtlUdpInstall puts the entry points into the protocol table; a line
 * then goes through open, start, hang-up and release in that order. Each socket has a receive
 * thread that records senders in the table and passes packets up, while one send thread takes
 * packets from a single slot and looks stations up in that table. One monitor thread, shared by
 * the registered lines, adds sockets while they run. g_linesMutex covers set-up and the list of
 * lines, the semaphore in artStore the table, and sendMutex the slot.
 */
#include "lib/lines/udp_line.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/sock_layer.h"
#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "platform/net/local_addresses.h"

namespace {

constexpr DWORD kThreadStack = 8192;
constexpr WORD kDefaultArtSize = 200;
// The largest payload of a UDP datagram over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
// header.
constexpr DWORD kMaxDatagram = 65507;

// Line set-up and the table of lines share one lock.
std::mutex g_linesMutex;

UdpTransportPort DefaultPort() {
  UdpTransportPort p;
  p.receive = QtlRecvDatagram;
  p.sendDone = QtlSendPost;
  p.listenPost = QtlListenPost;
  p.noMoreSession = QtlNoMoreSessionPost;
  p.addrAllowed = QtlCheckAddrAllowed;
  p.relay = QtlRelayQueue;
  p.random15 = QtlRandom15;
  p.lineOfNet = QtlFindQ0CbByNet;
  p.stationWalk = QtlNextBroadcastAddr;
  p.localAddresses = GetLocalIpv4Addresses;
  return p;
}

// The routines the line calls outward. UdpPort hands out a pointer to it, so members can be
// replaced or set to null, and the uses below test for null before calling. No lock guards it:
// change it only while no line or monitor thread runs.
UdpTransportPort g_port = DefaultPort();

// ---- the transport's settings ----

constexpr std::size_t kExtraTextSize = 64;
struct ExtraDest {
  char text[kExtraTextSize] = {};  // the text the address came from
  DWORD address = 0;               // network order; 0 = none
  WORD port = 0;                   // network order
};
std::mutex g_settingsMutex;
bool g_extra1On = false;
char g_extraText[2][kExtraTextSize] = {};
ExtraDest g_extraCache[2];
std::atomic<bool> g_callTickets{false};
std::atomic<UdpAddressChangeRoutine> g_addressChange{nullptr};

// Answers in network order, 0 when the name has no IPv4 address. The Begin and End calls must stay
// paired, as QtlUdpLineHangUp waits until no lookup is in progress.
DWORD LookUpHost(const char* host) {
  in_addr found{};
  SocketLookupBegin();
  const int n = ws::GetHostAddressesV4(host, &found, 1);
  SocketLookupEnd();
  return n > 0 ? found.s_addr : 0;
}

// The extra destination `i` for a line whose peers listen on `peerPort`; address 0 when off
// or unresolved.
ExtraDest ExtraDestination(int i, WORD peerPort) {
  // Held through a host lookup as well, so a caller of UdpSetExtraDestinations can wait as long as
  // the lookup takes.
  std::lock_guard<std::mutex> guard(g_settingsMutex);
  const char* text = g_extraText[i];
  // Only the first destination has an on/off switch; the second is on whenever its text is not
  // empty.
  if ((i == 0 && !g_extra1On) || text[0] == 0) return ExtraDest{};
  ExtraDest& cache = g_extraCache[i];
  // The text is the cache key, so a changed setting is noticed here without the setter clearing
  // anything. A destination that did not resolve keeps address 0 and is looked up again on the
  // next call.
  if (std::strcmp(cache.text, text) != 0 || cache.address == 0) {
    char host[kExtraTextSize];
    char port[kExtraTextSize];
    HostPortSplitLast(text, host, sizeof host, port, sizeof port);
    cache.port = PortFromText(port, peerPort);
    // inet_addr answers INADDR_NONE for text that is not a dotted address, and that sends the host
    // to the name lookup. An empty host gives 0, which means no destination.
    DWORD address = host[0] ? ws::inet_addr(host) : 0;
    if (address == INADDR_NONE) address = LookUpHost(host);
    cache.address = address == INADDR_NONE ? 0 : address;
    std::memcpy(cache.text, text, kExtraTextSize);  // both are kExtraTextSize, terminated
  }
  return cache;
}

UdpLine* LineOf(Q0Cb* cb) {
  // The void pointer holds a QtlLineRecord, so it must be turned back into that type first; only
  // then can the compiler step correctly to the derived UdpLine.
  if (!cb || !cb->lineData) return nullptr;
  return static_cast<UdpLine*>(static_cast<QtlLineRecord*>(cb->lineData));
}

void Fail(Q0Cb* cb, WORD code, int error) {
  // A non-zero err also ends the send thread, which tests it after each packet. Record only errors
  // here that should stop the whole line.
  cb->err = code;
  cb->protErr = static_cast<WORD>(error);
}

bool HasExtendedHeader(const BYTE* packet, DWORD length) {
  // The length is tested first, so packet[1] is not read from a packet that is too short.
  return length >= kQtlLongHeaderSize && (packet[1] & kQtlFlagExtended);
}

void ArtLock(UdpLine* line) {
  // Before the open has made the semaphore, and after FreeArt, there is nothing to lock and this
  // does nothing.
  if (line->artStore.sem) Q3HlpSemLock(line->artStore.sem);
}
void ArtUnlock(UdpLine* line) {
  if (line->artStore.sem) Q3HlpSemUnlock(line->artStore.sem);
}

DWORD EntryAddress(const QtlArtEntry& e) {
  // phys is a packed byte field: address in bytes 0 to 3, port in 4 and 5, then the alternative
  // addresses of four bytes each, so alternative 1 starts at byte 10. All are in network order.
  // memcpy is used because these offsets need not be aligned.
  DWORD a;
  std::memcpy(&a, e.phys, 4);
  return a;
}
WORD EntryPort(const QtlArtEntry& e) {
  WORD p;
  std::memcpy(&p, e.phys + 4, 2);
  return p;
}
DWORD EntryAlternative(const QtlArtEntry& e, int i) {
  DWORD a;
  std::memcpy(&a, e.phys + 6 + 4 * i, 4);
  return a;
}
void SetEntryAlternative(QtlArtEntry& e, int i, DWORD a) { std::memcpy(e.phys + 6 + 4 * i, &a, 4); }
constexpr int kAlternatives = static_cast<int>(kArtMaxAddresses) - 1;

// A station's addresses copied out of the table, so that sends run without its lock.
struct StationCopy {
  DWORD addresses[kArtMaxAddresses] = {};
  int count = 0;
  WORD port = 0;
  int socket = -1;
  SOCKET stream = 0;
  BYTE streamState = 0;
};

UdpLine::ArtStream* StreamOf(UdpLine* line, const QtlArtEntry& e) {
  // Streams live in a vector parallel to the table, matched by position: entry 7 owns stream 7.
  // This needs a reference into artEntries itself; an entry copied elsewhere gives an unrelated
  // offset.
  const std::ptrdiff_t i = &e - line->artEntries.data();
  if (i < 0 || static_cast<std::size_t>(i) >= line->artStreams.size()) return nullptr;
  return &line->artStreams[static_cast<std::size_t>(i)];
}

StationCopy CopyStation(UdpLine* line, const QtlArtEntry& e) {
  StationCopy s;
  // Takes the table lock itself, so callers must not hold it.
  ArtLock(line);
  if (const UdpLine::ArtStream* st = StreamOf(line, e)) {
    s.stream = st->socket;
    s.streamState = st->state;
  }
  s.addresses[s.count++] = EntryAddress(e);
  for (int i = 0; i < kAlternatives; ++i) {
    const DWORD a = EntryAlternative(e, i);
    // Alternatives are filled from the front, so the first zero ends the list.
    if (!a) break;
    s.addresses[s.count++] = a;
  }
  s.port = EntryPort(e);
  s.socket = UdpArtSocket(e);
  ArtUnlock(line);
  return s;
}

// Sends to the station's known addresses, or over its stream alone when the caller permits that
// and one is usable. A failed stream send is logged and not repeated as datagrams. Without a noted
// socket, s.socket is -1 and each address is sent to from the line's sockets.
void SendToStation(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length,
                   const StationCopy& s, bool mayStream = false) {
  if (mayStream && s.stream && s.streamState != 2) {
    QtlLogText(" ST ");
    if (SocketSendAll(s.stream, reinterpret_cast<const char*>(packet), length) != 0)
      QtlLogPrintf(" SendPacket ST Rc=%u ", static_cast<unsigned>(WSAGetLastError()));
    return;
  }
  for (int i = 0; i < s.count; ++i)
    if (s.addresses[i]) QtlUdpSendTo(cb, line, packet, length, s.addresses[i], s.port, 1, s.socket);
}

bool InUserList(const UdpLine* line, DWORD address) {
  if (!address) return false;
  // Compared in host order, since ranges only run upward numerically that way.
  const DWORD host = ntohl(address);
  for (WORD i = 0; i < line->ipListCount; ++i) {
    const IpListEntry& e = line->ipList[i];
    if (!e.address) continue;
    const DWORD first = ntohl(e.address);
    // A range counts the addresses it sends to, which skip every .0.
    DWORD last = first;
    for (WORD k = 1; k < e.count; ++k) {
      ++last;
      if ((last & 0xFF) == 0) ++last;
    }
    if (host >= first && host <= last) return true;
  }
  return false;
}

bool StationInUserList(const UdpLine* line, const StationCopy& s) {
  for (int i = 0; i < s.count; ++i)
    if (InUserList(line, s.addresses[i])) return true;
  return false;
}

// Picks the packets that QtlUdpSendTo holds back from ordinary addresses when they are for any
// node. The class tests come first; the remaining tests single out one form of remote call by its
// header bytes, and the length test before them makes those reads stay inside the packet.
bool IsRestricted(const BYTE* packet, DWORD length) {
  if (packet[1] & kQtlFlagSession) return false;
  const BYTE cls = packet[7];
  if (cls == kQtlClassMultiConfig || cls == kQtlClassMultiData) return true;
  if (cls != kQtlClassRpcCall || length <= 500 || packet[10] > 1) return false;
  if (!QtlNodeIsZero(packet + 12)) return false;
  return packet[0x1A] == 0xFF && packet[0x1B] == 1 && (packet[0x1C] | packet[0x1D] << 8) == 7 &&
         (packet[0x1E] | packet[0x1F] << 8) == 0x0102 && packet[0x20] == 2;
}

// The remote-procedure name-find form: its name (a 32-byte transport name, or a 5-byte
// address name of type 2) sits at 0x20.
bool NameFindForm(const BYTE* packet, DWORD length, DWORD* nameLength) {
  // The test for 0x20 bytes covers the reads up to 0x1D; the second form also reads byte 0x20 and
  // so needs one byte more. The word is low byte first: 20 00 gives 32 and a 32-byte name, 05 00
  // followed by a 2 gives a 5-byte one. nameLength is left alone when the answer is false.
  if (length < 0x20 || packet[0x1A] != 0xFF || packet[0x1B] != 1) return false;
  const WORD word = static_cast<WORD>(packet[0x1C] | packet[0x1D] << 8);
  if (word == 0x20) {
    *nameLength = 32;
    return true;
  }
  if (word == 5 && length > 0x20 && packet[0x20] == 2) {
    *nameLength = 5;
    return true;
  }
  return false;
}

// Where a call packet carries the called name.
constexpr DWORD kCallNameAt = 62;
constexpr DWORD kNameFindAt = 0x20;

bool ForAnyNode(const BYTE* packet, DWORD length) {
  // A short header has no destination node, so with net 0 or 1 it always counts as meant for any
  // node.
  return packet[10] <= 1 && (!HasExtendedHeader(packet, length) || QtlNodeIsZero(packet + 12));
}

// The entry of net `net`, or of the smallest net above it; -1 when none.
int ArtNextNet(UdpLine* line, BYTE net) {
  // Entries with net 0 are unused and skipped. With nets 9, 2 and 5 in the table, asking for 3
  // finds 5; when several entries share a net, the one nearest the front wins. The caller must
  // hold the table lock.
  int best = -1;
  for (std::size_t i = 0; i < line->artEntries.size(); ++i) {
    const QtlArtEntry& e = line->artEntries[i];
    if (e.net < net || e.net == 0) continue;
    if (best < 0 || e.net < line->artEntries[best].net) best = static_cast<int>(i);
  }
  return best;
}

void SendAllSockets(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length,
                    const sockaddr_in& to) {
  (void)cb;
  const BYTE cls = packet[7];
  // These two classes go out only through sockets on which a kQtlClassCallNew packet has arrived,
  // as QtlUdpProcessReceived notes in netHeardOn.
  const bool heardOnly = cls == kQtlClassMultiConfig || cls == kQtlClassMultiData;
  for (DWORD i = 0; i < line->socketCount; ++i) {
    if (heardOnly && !line->netHeardOn[i]) continue;
    const int rc = QtlUdpSocketSend(line, static_cast<int>(i), &to, packet, length);
    if (rc) QtlLogPrintf(" SendPacket Rc=%u ", static_cast<unsigned>(rc));
  }
}

// The three steps of a call to any node: straight to the address in the name without a
// look-up by name, else the name service, else straight again, looking the name up unless
// the line says not to. The answer is whether the name service took it.
bool CallSteps(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length, DWORD nameAt,
               DWORD nameLength) {
  // A direct send answers false like a call nobody took, so the caller's fan-out treats both
  // alike.
  if (QtlDirectAddressCall(cb, line, packet, length, nameAt, nameLength, false)) return false;
  if (g_port.relay && g_port.relay(packet, cb)) return true;
  QtlDirectAddressCall(cb, line, packet, length, nameAt, nameLength, line->noDnsForCalls == 0);
  return false;
}

// Decides where one packet goes. Session packets go only to a station in the table; packets for a
// net above 1 go to their station or, if unknown, to all; packets for any node try the name steps
// and then fan out; the rest go to one station. May rewrite the packet, so the buffer must be
// writable.
void SendOne(Q0Cb* cb, UdpLine* line, BYTE* packet, DWORD length) {
  if (length < kQtlShortHeaderSize) return;
  const bool session = (packet[1] & kQtlFlagSession) != 0;
  const bool extended = HasExtendedHeader(packet, length);
  const BYTE destNet = packet[10];
  const BYTE cls = packet[7];
  const bool anyNode = ForAnyNode(packet, length);

  QtlArtEntry* entry = nullptr;
  bool known = false;
  // Only an extended header carries a destination node to search for. The final false asks for an
  // existing entry, not a new one.
  if (extended && !anyNode) {
    QtlAddr dest;
    dest.net = destNet;
    std::memcpy(dest.node, packet + 12, 6);
    known = Q3HlpARTFind(cb, dest, &entry, true, false);
  }

  if (session) {
    if (known) {
      SendToStation(cb, line, packet, length, CopyStation(line, *entry), true);
    } else {
      QtlLogText("\r\n<* TI session send, address not found in ART, no table entry *>");
    }
    return;
  }
  if (destNet > 1) {
    if (known) {
      SendToStation(cb, line, packet, length, CopyStation(line, *entry));
    } else {
      QtlLogText("\r\n<* TI broadcast send(Net>1), address not found in ART, no table entry. Sent to all *>");
      QtlUdpSendToAll(cb, line, packet, length, false);
    }
    return;
  }
  if (anyNode) {
    bool relayed = false;
    DWORD nameLength = 0;
    // Larger packets skip the name steps and go straight to the fan-out below.
    if (length < kUdpDfThreshold) {
      switch (cls) {
        case kQtlClassAddName:
          relayed = g_port.relay && g_port.relay(packet, cb);
          break;
        case kQtlClassCall:
          relayed = CallSteps(cb, line, packet, length, kCallNameAt, 32);
          break;
        case kQtlClassRpcCall:
          relayed = NameFindForm(packet, length, &nameLength)
                        ? CallSteps(cb, line, packet, length, kNameFindAt, nameLength)
                        : g_port.relay && g_port.relay(packet, cb);
          break;
        default:
          break;
      }
    }
    // A name that is not public may still have been handed to the name service above, but it is
    // not sent out to the network.
    if (cls == kQtlClassAddName && !(line->transportFlags & 1)) {
      QtlLogText(" UDP add name not send name not public ");
      return;
    }
    QtlUdpSendToAll(cb, line, packet, length, relayed);
    return;
  }
  if (known) {
    const bool mayStream = cls == kQtlClassRpcCall && length > 0x1B && packet[0x1A] == 0xFF &&
                           packet[0x1B] == 1;
    SendToStation(cb, line, packet, length, CopyStation(line, *entry), mayStream);
    if (cls == kQtlClassHangUp) {
      ArtLock(line);
      // Undoes the pin that an arriving kQtlClassSessionConfig set. This comes after the send,
      // which still needs the entry.
      entry->pinned = 0;
      ArtUnlock(line);
    }
    return;
  }
  if (cls == kQtlClassCall) {
    // A call to a station not yet heard from goes to everyone; the called one answers.
    QtlLogText("\r\n Direct call converted to global call");
    std::memset(packet + 12, 0, 6);
    // The zeroed node turns the packet into one for any node. The header has changed, so the
    // checksum must be made anew or the receiver's check would fail.
    QtlSetChecksum(packet, length);
    QtlUdpSendToAll(cb, line, packet, length, false);
    return;
  }
  DWORD address;
  std::memcpy(&address, packet + 12, 4);
  QtlUdpSendTo(cb, line, packet, length, address, line->udpPeerPort, 1, -1);
}

struct ThreadStart {
  Q0Cb* cb;
  int index;
};

void RecvThread(void* argument) {
  // The thread owns the start block: it copies the contents and frees it at once. StartThread
  // frees it only when no thread was started.
  ThreadStart start = *static_cast<ThreadStart*>(argument);
  delete static_cast<ThreadStart*>(argument);
  Q0Cb* cb = start.cb;
  UdpLine* line = LineOf(cb);
  const int i = start.index;
  // The pointer is kept for the thread's whole life, so this buffer must not be resized or freed
  // until the thread has ended.
  BYTE* buffer = line->recvBuffers[i].data();
  const int room = static_cast<int>(line->recvBuffers[i].size());
  while (!line->stopRecv.load()) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int n = ws::recvfrom(line->sockets[i], reinterpret_cast<char*>(buffer),
                               std::min<int>(room, line->udpPacketSize), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Tested again after the wait, because the hang-up wakes this call by shutting the socket down
    // and whatever it returned then is of no interest.
    if (line->stopRecv.load()) break;
    if (n > 0) {
      QtlLogText(" RU ");
      // The sockets have a thread each, but packets are handled one at a time, so the receive
      // routine is not entered by two of the line's threads at once.
      std::lock_guard<std::mutex> guard(line->recvMutex);
      QtlUdpProcessReceived(cb, line, buffer, static_cast<DWORD>(n), from, i);
      continue;
    }
    if (n == 0) continue;
    const int error = WSAGetLastError();
    if (error == WSAEMSGSIZE) {
      QtlLogText("\r\n<* Receive failed. Too Large packet  *>");
      continue;
    }
    // Reports the fate of an earlier send, not a broken socket, so receiving goes on.
    if (error == WSAECONNRESET) {
      QtlLogText("\r\n<* Receive failed. Previous send to an IP addres not listening on this port. *>");
      continue;
    }
    // Other errors end the line: stopRecv makes the other receive threads leave when their wait
    // returns, and err makes the send thread leave after its next packet.
    Fail(cb, kUdpErrRecv, error);
    line->stopRecv = true;
    QtlLogPrintf("\r\n<* Receive failed %d *>", error);
    break;
  }
  {
    std::lock_guard<std::mutex> guard(line->recvMutex);
    // Counted under recvMutex, so the last receiver reports the end only after packet handling in
    // the other receive threads is over.
    if (--line->recvThreadCount == 0 && g_port.noMoreSession) g_port.noMoreSession(cb);
  }
  // Last: the hang-up frees what this thread used once the count is 0.
  --line->threadCount;
}

// Sends one packet at a time. The packet stays the caller's memory and must remain valid until
// sendDone is called for it.
void SendThread(void* argument) {
  ThreadStart start = *static_cast<ThreadStart*>(argument);
  delete static_cast<ThreadStart*>(argument);
  Q0Cb* cb = start.cb;
  UdpLine* line = LineOf(cb);
  for (;;) {
    BYTE* packet = nullptr;
    DWORD length = 0;
    {
      std::unique_lock<std::mutex> lock(line->sendMutex);
      line->sendWake.wait(lock, [&] { return line->pending || line->stopSend.load(); });
      // Stopping comes before sending: a packet still waiting in the slot is dropped without a
      // sendDone.
      if (line->stopSend.load()) break;
      packet = line->pendingPacket;
      length = line->pendingLength;
    }
    SendOne(cb, line, packet, length);
    {
      std::lock_guard<std::mutex> guard(line->sendMutex);
      // Cleared before sendDone, because that routine may queue the next packet. Clearing
      // afterwards would wipe the new packet out and the line would stall.
      line->pending = false;
    }
    if (cb->err != 0) {
      line->stopSend = true;
      QtlLogPrintf("\r\n<* Send failed %u *>", static_cast<unsigned>(cb->protErr));
      break;
    }
    if (g_port.sendDone) g_port.sendDone(cb);
  }
  if (g_port.noMoreSession) g_port.noMoreSession(cb);
  --line->threadCount;
}

bool StartThread(UdpLine* line, Q3HlpThreadRoutine routine, Q0Cb* cb, int index) {
  // Counted before the thread exists, since the thread takes itself off the count when it ends and
  // the hang-up waits for 0.
  ++line->threadCount;
  auto* start = new (std::nothrow) ThreadStart{cb, index};
  if (!start || Q3HlpBeginThread(routine, kThreadStack, start, 0) == -1) {
    // Reached with a null pointer when the allocation failed, which delete accepts.
    delete start;
    --line->threadCount;
    return false;
  }
  return true;
}

void CloseSockets(UdpLine* line) {
  for (int i = 0; i < kUdpMaxLocal; ++i) {
    if (!line->sockets[i]) continue;
    closesocket(line->sockets[i]);
    line->sockets[i] = 0;
    // 0xFF means the socket's don't-fragment setting is not known, so the next send on this slot
    // sets it.
    line->dfState[i] = 0xFF;
  }
}

void FreeArt(UdpLine* line) {
  if (line->artStore.sem) {
    // Waits until whoever holds the table has let go before the semaphore is freed.
    Q3HlpSemLock(line->artStore.sem);
    SemFreeAndClear(&line->artStore.sem);
  }
  delete[] line->artStore.area;
  line->artStore = QtlArt{};
  line->artEntries.clear();
  line->artStreams.clear();
  // QtlUdpNameAddress and the stream functions test this pointer to see whether the line has a
  // table.
  line->art = nullptr;
}

void TraceNode(const char* text, const BYTE* node) {
  QtlLogPrintf("%s%02X%02X%02X%02X%02X%02X", text, node[0], node[1], node[2], node[3], node[4],
               node[5]);
}

}  // namespace

UdpTransportPort* UdpPort() { return &g_port; }
void UdpPortReset() { g_port = DefaultPort(); }

int UdpArtSocket(const QtlArtEntry& entry) {
  // lineData holds the socket index plus one, so that null can mean none: a stored 1 is socket 0,
  // and null gives -1.
  const auto v = reinterpret_cast<std::uintptr_t>(entry.lineData);
  return v ? static_cast<int>(v - 1) : -1;
}

WORD QtlUdpOpenProtocol() { return SocketLoadWinsock(kQtlProtocolUdp); }
void QtlUdpCloseProtocol() { SocketUnload(kQtlProtocolUdp); }

// Sets the line up without starting threads. Each failure returns early with cb->err set, leaving
// behind what was made so far; QtlUdpRelease gives it back for a line that was not started. Works
// on the line under g_linesMutex to the end.
void QtlUdpOpenCb(Q0Cb* cb) {
  UdpLine* line = LineOf(cb);
  if (!line) {
    if (cb) Fail(cb, kUdpErrList, 0);
    return;
  }
  std::lock_guard<std::mutex> guard(g_linesMutex);
  cb->err = 0;
  cb->protErr = 0;
  // Turned round in place: the two ports must arrive in host order and are in network order from
  // here on.
  line->udpOwnPort = htons(line->udpOwnPort);
  line->udpPeerPort = htons(line->udpPeerPort);
  line->portBySystem = 0;
  line->netByte = static_cast<BYTE>(cb->net);

  DWORD first = 0;
  const bool manual = QtlUdpCollectLocalAddresses(cb, line, line->manualAddress,
                                                  line->udpOwnPort, nullptr, &first);
  if (cb->err) return;
  // Made before the INI switch is read but used only if that allows it. The high byte goes to node
  // byte 4 and the low byte to byte 5: 0x1234 gives 12 34. These bytes tell apart stations that
  // share an address.
  const WORD r = static_cast<WORD>((g_port.random15 ? g_port.random15() : 0) % 65535);
  QtlLogText("\r\nTI Using IP addresses : ");
  for (DWORD i = 0; i < line->socketCount; ++i) {
    if (i) QtlLogText(", ");
    QtlLogText(IpAddrText(htonl(line->localAddrs[i])));
  }
  // The node holds the address as an address name does, so that the station name made from
  // it answers a search for the machine's dotted address.
  QtlAddressToNameBytes(cb->ownNode, first);
  QtlAddressToNameBytes(cb->sessionNode, first);
  cb->ownNode[4] = cb->ownNode[5] = cb->sessionNode[4] = cb->sessionNode[5] = 0;

  const bool quietKind = line->appKind == 4 || line->appKind == 5 || line->appKind == 6;
  char enh[16] = {};
  OsIniReadA("TCPIP", "Enh_ip_addr", quietKind ? "0" : "1", enh, sizeof enh);
  if (std::atoi(enh) == 0) {
    QtlLogText(" !! Random adress disabled ");
  } else {
    cb->ownNode[4] = cb->sessionNode[4] = static_cast<BYTE>(r >> 8);
    cb->ownNode[5] = cb->sessionNode[5] = static_cast<BYTE>(r);
    // For a line that is not public, and not one of these kinds, the address part of ownNode is
    // scrambled too. sessionNode keeps the plain address.
    if (!(line->transportFlags & 1) && line->appKind != 3 && line->appKind != 8 &&
        line->appKind != 2) {
      for (int i = 0; i < 4; ++i)
        cb->ownNode[i] ^= static_cast<BYTE>(g_port.random15 ? g_port.random15() : 0);
    }
  }

  line->threadCount = 0;
  QtlLogPrintf("\r\nNumber of user defined broadcast ip adresses:%u",
               static_cast<unsigned>(line->userListCount));
  if (!UdpBuildUserList(cb, line)) return;

  // All bits set, so the value is the same in host and network order.
  line->broadcastAddr = 0xFFFFFFFF;
  cb->extHeader = 1;
  cb->maxPacketLen = line->udpPacketSize;
  // RecvThread reads at most udpPacketSize bytes, so the extra 100 stay unused by a receive.
  for (DWORD i = 0; i < line->socketCount; ++i)
    line->recvBuffers[i].assign(DWORD{line->udpPacketSize} + 100, 0);

  const WORD artCount = line->artSize ? line->artSize : kDefaultArtSize;
  // Both vectors get the same length and are not resized while the line is open: artStore points
  // into the first, and StreamOf relies on matching positions.
  line->artEntries.assign(artCount, QtlArtEntry{});
  line->artStreams.assign(artCount, UdpLine::ArtStream{});
  line->artStore = QtlArt{};
  line->artStore.entries = line->artEntries.data();
  line->artStore.count = artCount;
  if (g_callTickets.load()) {
    // The table hands entry i the i-th slot of this area: one slot for every entry.
    line->artStore.area =
        new (std::nothrow) BYTE[static_cast<std::size_t>(artCount) * kUdpTicketSlotBytes]();
    if (!line->artStore.area) {
      QtlLogText("Alloc tickets error");
      Fail(cb, kUdpErrList, 0);
      return;
    }
  }
  line->artStore.sem = SemAlloc();
  if (!line->artStore.sem) {
    QtlLogText("Alloc error");
    Fail(cb, kUdpErrList, 0);
    return;
  }
  line->art = &line->artStore;
  QtlLogPrintf("\r\nNumber of entries in ART table: %lu ", static_cast<unsigned long>(artCount));

  for (DWORD i = 0; i < line->socketCount; ++i) {
    const SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
      Fail(cb, kUdpErrSocket, WSAGetLastError());
      QtlLogText("\r\n<* Socket failed *>");
      return;
    }
    QtlLogPrintf("Open UDP socket %Id ", static_cast<long>(s));
    line->sockets[i] = s;
    line->dfState[i] = 0xFF;
    SocketSetBufferSizes(kQtlProtocolUdp, s, kUdpRecvBufferBytes, kUdpSendBufferBytes);
  }

  if (!line->broadcastOn) {
    QtlLogText("\r\n<* TI Broadcast disabled in comm profile. *>");
  } else {
    const int on = 1;
    for (DWORD i = 0; i < line->socketCount && line->broadcastOn; ++i) {
      if (ws::setsockopt(line->sockets[i], WS_SOL_SOCKET, WS_SO_BROADCAST,
                         reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        // One socket refusing is enough to turn broadcast off for the whole line; the loop
        // condition then ends the loop.
        line->broadcastOn = 0;
        QtlLogPrintf("\r\n<* TI Broadcast _setsockopt returned error %i, broadcast disabled. *>",
                     WSAGetLastError());
      }
    }
    if (line->broadcastOn) {
      QtlLogText("\r\n<* TI Broadcast enabled *>");
      char text[20] = {};
      OsIniReadA("TCPIP", "Broadcast_Address", "", text, sizeof text);
      if (text[0]) {
        const ULONG a = ws::inet_addr(text);
        // The configured address replaces the general broadcast only if it parses; otherwise the
        // default set above remains.
        if (a != INADDR_NONE && a != 0) {
          line->broadcastAddr = a;
        } else {
          QtlLogText2("\r\nTI Invalid broadcast address in INI file : ", text);
        }
      }
      QtlLogText2("\r\nTI broadcast address set to : ", IpAddrText(line->broadcastAddr));
    }
  }

  for (DWORD i = 0; i < line->socketCount; ++i) {
    QtlTcpIpBind(cb, line, line->sockets[i], line->udpOwnPort, &line->bindSockAddr,
                 htonl(line->localAddrs[i]), true, false);
    if (cb->err) return;
  }
  // A zero address here marks a line that is not tied to one address. Pinned reads it, and only
  // such lines are given new sockets by the monitor.
  if (!manual) line->bindSockAddr.sin_addr.s_addr = 0;
  // Comes after the binds and writes the address into ownNode again for a public line.
  if (line->transportFlags & 1) QtlAddressToNameBytes(cb->ownNode, first);

  if (line->multicastOn) {
    if (line->multicastTtl == 0) line->multicastTtl = 127;
    if (line->multicastAddr) {
      std::snprintf(line->multicastGroupText, sizeof line->multicastGroupText, "%s",
                    IpAddrText(line->multicastAddr));
      QtlLogText2("Using user specified address : ", line->multicastGroupText);
    } else {
      std::snprintf(line->multicastGroupText, sizeof line->multicastGroupText, "%s",
                    SocketMulticastText());
      QtlLogText2("Using random multicast address : ", line->multicastGroupText);
    }
    const int ttl = line->multicastTtl;
    for (DWORD i = 0; i < line->socketCount; ++i) {
      // A failure is only logged; the line still opens.
      if (ws::setsockopt(line->sockets[i], WS_IPPROTO_IP, WS_IP_MULTICAST_TTL,
                         reinterpret_cast<const char*>(&ttl), sizeof ttl) != 0)
        QtlLogPrintf("\r\n<* Set sock option failed %d *>", WSAGetLastError());
    }
    line->multicastDest = sockaddr_in{};
    line->multicastDest.sin_family = AF_INET;
    line->multicastDest.sin_port = line->udpPeerPort;
    line->multicastDest.sin_addr.s_addr = ws::inet_addr(line->multicastGroupText);
  }
  cb->readMaxPacketLen = cb->maxPacketLen;
}

// Serves both call and listen. One receive thread starts per socket, then the send thread; a
// failure is recorded but does not undo the threads that did start, so QtlUdpLineHangUp is still
// needed afterwards.
void QtlUdpStart(Q0Cb* cb) {
  UdpLine* line = LineOf(cb);
  if (!line) return;
  line->stopSend = false;
  line->stopRecv = false;
  line->pending = false;
  line->recvThreadCount = 0;
  for (DWORD i = 0; i < line->socketCount; ++i) {
    ++line->recvThreadCount;
    if (!StartThread(line, RecvThread, cb, static_cast<int>(i))) {
      --line->recvThreadCount;
      Fail(cb, kUdpErrSem, 0);
    }
  }
  if (!StartThread(line, SendThread, cb, 0)) Fail(cb, kUdpErrSem, 0);
  // Must be set before the monitor registration, since QtlUdpAddressesChanged adds sockets only to
  // started lines.
  line->started = true;
  cb->state = cb->err == 0 ? kQ0CbStatSession : kQ0CbStatFailed;
  QtlUdpMonitorRegister(cb);
  // Posted after a failure as well; cb->state tells the two outcomes apart.
  if (g_port.listenPost) g_port.listenPost(cb);
}

// Blocks until the line's threads and any host lookups have ended, then frees sockets and table.
// It must not be called on one of the line's own threads, which includes the routines in g_port
// they call: it would wait for itself.
void QtlUdpLineHangUp(Q0Cb* cb) {
  UdpLine* line = LineOf(cb);
  if (!line) return;
  // First, so that the monitor cannot add a socket and a thread to a line that is going.
  QtlUdpMonitorUnregister(cb);
  {
    // The flags change under the lock so that the send thread cannot test them, miss the change
    // and then go to sleep after the wake below.
    std::lock_guard<std::mutex> guard(line->sendMutex);
    line->stopSend = true;
    line->stopRecv = true;
  }
  line->sendWake.notify_all();
  // On this system closing a socket does not wake a thread blocked in recvfrom on it (and
  // its number could be handed out again while that thread still holds it): shut the
  // sockets down to wake the threads, and close them once the threads are gone.
  for (int i = 0; i < kUdpMaxLocal; ++i)
    if (line->sockets[i]) ws::shutdown(line->sockets[i], SD_BOTH);
  while (SocketLookupsInProgress() != 0 || line->threadCount.load() != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CloseSockets(line);
  line->started = false;
  FreeArt(line);
}

void QtlUdpRelease(Q0Cb* cb) {
  UdpLine* line = LineOf(cb);
  if (!line) return;
  // A line that was opened but never started still holds its sockets and table.
  if (!line->started) {
    CloseSockets(line);
    FreeArt(line);
  }
  // Swapping with an empty vector gives the memory back, which clear() would not. The receive
  // threads must be gone by now, as each keeps a pointer into its buffer.
  for (auto& buffer : line->recvBuffers) std::vector<BYTE>().swap(buffer);
  // The list belongs to the line and must have come from new[].
  delete[] line->ipList;
  line->ipList = nullptr;
  line->ipListCount = 0;
}

// Hands over a pointer, not a copy, and there is one slot. Queue the next packet only after
// sendDone for the last: a second one would replace the first, or be cleared unsent when the first
// finishes.
void QtlUdpQueueSend(Q0Cb* cb, BYTE* packet, DWORD length) {
  UdpLine* line = LineOf(cb);
  if (!line) return;
  {
    std::lock_guard<std::mutex> guard(line->sendMutex);
    line->pendingPacket = packet;
    line->pendingLength = length;
    line->pending = true;
  }
  line->sendWake.notify_one();
}

// Checks one datagram, learns the sender's address from it and passes it up. It can rewrite the
// destination node in place, so the memory behind the const pointer must be writable, as
// RecvThread's buffers are.
void QtlUdpProcessReceived(Q0Cb* cb, UdpLine* line, const BYTE* received, DWORD length,
                           const sockaddr_in& sender, int index) {
  QtlLineParams params = cb->LineParams();
  if (!QtlCheckPacket(&params, received, length)) {
    QtlLogText(" Cvd error");
    return;
  }
  // The length comes from the packet's own header, low byte first: 2C 01 means 300 bytes of data
  // after the header. Extra bytes at the end of the datagram are ignored.
  const DWORD total = QtlHeaderSize(received[1]) + (received[3] | DWORD{received[4]} << 8);
  const DWORD senderHost = ntohl(sender.sin_addr.s_addr);
  for (DWORD i = 0; i < line->socketCount; ++i) {
    // Broadcasts also come back to their sender, and those copies end here.
    if (line->localAddrs[i] == senderHost) {
      QtlLogText(" own recv");
      return;
    }
  }
  BYTE lineAddress[kQtlLineAddressSize] = {};
  std::memcpy(lineAddress, &sender, sizeof sender);
  BYTE* packet = const_cast<BYTE*>(received);
  // Without an extended header there is no source station to record, so the packet goes straight
  // up.
  if (!HasExtendedHeader(packet, total)) {
    if (g_port.receive) g_port.receive(cb, packet, total, lineAddress);
    return;
  }
  QtlAddr source;
  source.net = packet[18];
  source.port = packet[19];
  std::memcpy(source.node, packet + 20, 6);
  // Refused stations are dropped before they can take a place in the table.
  if (g_port.addrAllowed && !g_port.addrAllowed(&source)) return;

  BYTE* dest = packet + 12;
  if (packet[10] <= 1 && !QtlNodeIsZero(dest) && std::memcmp(dest, cb->ownNode, 6) != 0) {
    // Own address but a different, non-zero tail names another station on this machine, so it is
    // left alone. With own node 0A000005 1234, a destination of 0A000005 9999 stays as it is,
    // while 0A000005 0000 becomes the own node.
    if (std::memcmp(dest, cb->ownNode, 4) == 0 && (dest[4] || dest[5])) {
      TraceNode(" TOSTATION not changed ", dest);
      TraceNode(" ", cb->ownNode);
    } else {
      TraceNode(" TOSTATION was ", dest);
      std::memcpy(dest, cb->ownNode, 6);
      // The transport checks the sum again on the way up.
      QtlSetChecksum(packet, total);
    }
  }
  // Session packets do not touch the table; addresses are learned from the other classes only.
  if (packet[1] & kQtlFlagSession) {
    if (g_port.receive) g_port.receive(cb, packet, total, lineAddress);
    return;
  }

  const BYTE cls = packet[7];
  const DWORD address = sender.sin_addr.s_addr;
  QtlArtEntry* e = nullptr;
  // The final true asks for an entry to fill when the station is new: the answer is then false
  // with e set, and e is null if the table has no room. The packet is passed up in each case.
  const bool found = Q3HlpARTFind(cb, source, &e, true, true);
  if (e) {
    ArtLock(line);
    if (found) {
      if (cls == kQtlClassCall || cls == kQtlClassRpcCall) {
        // Calls may come in over several routes; the first address stays the one used.
        if (address != EntryAddress(*e)) {
          bool known = false;
          int freeAt = -1;
          for (int i = 0; i < kAlternatives; ++i) {
            const DWORD a = EntryAlternative(*e, i);
            if (a == address) known = true;
            if (!a) {
              freeAt = i;
              break;
            }
          }
          // With all alternatives taken, a further address is not kept and the entry stays as it
          // was.
          if (!known && freeAt >= 0) {
            SetEntryAlternative(*e, freeAt, address);
            QtlLogPrintf("(Alternative in ART table 0x%X) ", static_cast<unsigned>(address));
          }
        }
      } else if (address != EntryAddress(*e)) {
        std::memcpy(e->phys, &address, 4);
        QtlLogText("Changed in ART table");
      }
    } else {
      // Cleared whole, so that alternatives of the entry's former station are not taken for the
      // new one's.
      std::memset(e->phys, 0, sizeof e->phys);
      std::memcpy(e->phys, &address, 4);
      QtlLogText("Added to ART table");
    }
    e->net = source.net;
    std::memcpy(e->node, source.node, 6);
    std::memcpy(e->phys + 4, &sender.sin_port, 2);
    // Notes the socket the packet came in on, one-based as UdpArtSocket expects; later sends to
    // the station use that socket.
    e->lineData = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index + 1));
    switch (cls) {
      case kQtlClassCallNew:
        line->netHeardOn[index] = 1;
        break;
      case kQtlClassCall:
        // A new call clears the stream's state, so a state of 2 no longer keeps SendToStation from
        // using it.
        if (UdpLine::ArtStream* st = StreamOf(line, *e)) st->state = 0;
        break;
      case kQtlClassSessionConfig:
        e->pinned = 1;
        break;
      case kQtlClassHangUp:
        e->pinned = 0;
        break;
      default:
        break;
    }
    ArtUnlock(line);
  } else {
    QtlLogText("\r\n<* TI No free entries in ART table *>");
  }
  if (g_port.receive) g_port.receive(cb, packet, total, lineAddress);
}

int QtlUdpSocketSend(UdpLine* line, int index, const sockaddr_in* to, const BYTE* packet,
                     DWORD length) {
  // Answers 0 on success and otherwise an error code. Sending errors do not touch cb->err, so one
  // unreachable address does not stop the line.
  if (!line || !to || !packet) return WSAEFAULT;
  if (index < 0 || index >= kUdpMaxLocal || length > kMaxDatagram) return WSAEINVAL;
  if (to->sin_family != AF_INET) return WSAEAFNOSUPPORT;
  const SOCKET s = line->sockets[index];
  if (!s) return WSAEBADF;
  // Large packets must not be fragmented on the way (a lost fragment loses the packet and
  // the reliable layer resends it whole); small ones may be.
  const BYTE want = length > kUdpDfThreshold ? 1 : 0;
  // The setting is remembered per socket to save a system call per packet. If setting it fails,
  // the packet is sent anyway and the next one tries again.
  if (line->dfState[index] != want) {
    const int v = want;
    line->dfState[index] =
        ws::setsockopt(s, WS_IPPROTO_IP, WS_IP_DONTFRAGMENT, reinterpret_cast<const char*>(&v),
                       sizeof v) == 0
            ? want
            : 0xFF;
  }
  if (ws::sendto(s, reinterpret_cast<const char*>(packet), static_cast<int>(length), 0,
                 reinterpret_cast<const sockaddr*>(to), sizeof *to) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    // Never 0, which callers would read as success.
    return error ? error : -1;
  }
  return 0;
}

void QtlUdpSendTo(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length, DWORD address,
                  WORD port, WORD count, int socketIndex) {
  (void)cb;
  const bool restricted = IsRestricted(packet, length);
  const bool anyNode = ForAnyNode(packet, length);
  // Walks `count` addresses upward in host order; address and port come in network order.
  DWORD a = ntohl(address);
  for (WORD k = 0; k < count; ++k, ++a) {
    if (k > 0 && (a & 0xFF) == 0) {
      if (a == 0xE0000000 || a == 0xF0000000 || a == 0) break;
      ++a;
    }
    if (restricted && anyNode && (a & 0xFF) != 0xFF && a < 0xE0000000) continue;
    // The general broadcast is not sent from here; QtlUdpSendToAll does that itself, under the
    // broadcastOn switch.
    if (a == 0xFFFFFFFF) {
      QtlLogText("\r\nERROR!!!!!!!!! Remote.sin_addr.ss_addr==0xFFFFFFFF");
      break;
    }
    QtlLogPrintf(" SU>%08X:", static_cast<unsigned>(a));
    QtlLogPrintf("%04X ", static_cast<unsigned>(port));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = htonl(a);
    // A negative index means the line's sockets in turn. The netHeardOn test applies only here,
    // not when the caller names a socket.
    if (socketIndex < 0) {
      for (DWORD i = 0; i < line->socketCount; ++i) {
        if (restricted && !line->netHeardOn[i]) continue;
        const int rc = QtlUdpSocketSend(line, static_cast<int>(i), &to, packet, length);
        if (rc) QtlLogPrintf(" SendPacket Rc=%u ", static_cast<unsigned>(rc));
      }
    } else if (static_cast<DWORD>(socketIndex) >= line->socketCount ||
               !line->sockets[socketIndex]) {
      QtlLogText(" SendPacket: unknown socket ");
    } else {
      const int rc = QtlUdpSocketSend(line, socketIndex, &to, packet, length);
      if (rc) QtlLogPrintf(" SendPacket Rc=%u ", static_cast<unsigned>(rc));
    }
  }
}

// Sends in turn by broadcast, multicast, the two extra destinations, the walked stations, one
// station per net and the user list. `relayed` says the name service has taken the packet; the
// walk then no longer leaves out stations that are in the user list.
void QtlUdpSendToAll(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length, bool relayed) {
  QtlLogText("\r\nSendToAll: ");
  if (line->broadcastOn) {
    QtlLogPrintf(" BU>%08X:", static_cast<unsigned>(line->broadcastAddr));
    QtlLogPrintf("%04X ", static_cast<unsigned>(line->udpPeerPort));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = line->udpPeerPort;
    to.sin_addr.s_addr = line->broadcastAddr;
    SendAllSockets(cb, line, packet, length, to);
  }
  if (line->multicastOn) {
    QtlLogPrintf(" MU>%08X:", static_cast<unsigned>(line->multicastDest.sin_addr.s_addr));
    QtlLogPrintf("%04X ", static_cast<unsigned>(line->udpPeerPort));
    SendAllSockets(cb, line, packet, length, line->multicastDest);
  }
  for (int i = 0; i < 2; ++i) {
    const ExtraDest extra = ExtraDestination(i, line->udpPeerPort);
    if (extra.address) QtlUdpSendTo(cb, line, packet, length, extra.address, extra.port, 1, -1);
  }
  QtlUdpNetSearch(cb, line, packet, length, !relayed);
  // One known station per net.
  for (int net = 2; net < 129;) {
    ArtLock(line);
    const int at = ArtNextNet(line, static_cast<BYTE>(net));
    StationCopy s;
    if (at >= 0) {
      // CopyStation takes the lock itself, so it is released around the call.
      ArtUnlock(line);
      s = CopyStation(line, line->artEntries[at]);
      ArtLock(line);
      net = line->artEntries[at].net + 1;
    }
    ArtUnlock(line);
    if (at < 0) break;
    // User-list stations get their copy in the next loop, so they are left out here to avoid
    // sending twice.
    if (!StationInUserList(line, s)) SendToStation(cb, line, packet, length, s);
  }
  for (WORD i = 0; i < line->ipListCount; ++i) {
    const IpListEntry e = line->ipList[i];
    if (!e.address) continue;
    int socket = -1;
    // With several sockets, the one on which this address was last heard is used; if no entry
    // holds it, the packet goes out through all of them. For a range only its first address is
    // looked up.
    if (line->socketCount > 1) {
      ArtLock(line);
      for (const QtlArtEntry& a : line->artEntries) {
        if (!a.net) continue;
        bool holds = EntryAddress(a) == e.address;
        for (int k = 0; !holds && k < kAlternatives; ++k) holds = EntryAlternative(a, k) == e.address;
        if (holds) {
          socket = UdpArtSocket(a);
          break;
        }
      }
      ArtUnlock(line);
    }
    QtlUdpSendTo(cb, line, packet, length, e.address, e.port, e.count, socket);
  }
}

void QtlUdpNameAddress(BYTE net, const BYTE* entry) {
  Q0Cb* cb = g_port.lineOfNet ? g_port.lineOfNet(net) : nullptr;
  // The net may belong to a line of another protocol or to one without a table; then the address
  // is not used.
  if (!cb || cb->protocol != kQtlProtocolUdp || !LineOf(cb) || !LineOf(cb)->art) return;
  const BYTE* at = entry + kQnsEntryAddrAt;
  QtlAddr addr;
  addr.net = at[0];
  addr.port = at[1];
  std::memcpy(addr.node, at + 2, 6);
  IpListEntry ip;
  std::memcpy(&ip.address, entry + kQnsEntryIpAt, 4);       // network order as it travels
  std::memcpy(&ip.port, entry + kQnsEntryUdpPortAt, 2);     // most significant byte first
  ip.count = 1;
  QtlTcpIpPutEntry(cb, addr, ip);
}

void QtlUdpFillRecord(QtlProtocolRecord* record) {
  *record = QtlDefaultProtocolTable()[kQtlProtocolUdp];
  QtlLineDriverEntries& e = record->entries;
  e = QtlLineDriverEntries{};
  e.loadProtocol = QtlUdpOpenProtocol;
  e.unloadProtocol = QtlUdpCloseProtocol;
  e.openLine = QtlUdpOpenCb;
  e.call = QtlUdpStart;
  e.listen = QtlUdpStart;
  e.hangUp = QtlUdpLineHangUp;
  e.closeLine = QtlUdpRelease;
  e.sendPacket = QtlUdpQueueSend;
  e.derefSart = nullptr;  // the line keeps no reference to routing records
}

void QtlUdpInstall() {
  // Static, so the table outlives this call. Copying the current table first keeps the records of
  // the other protocols.
  static QtlProtocolRecord table[kQtlProtocolCount];
  const QtlProtocolRecord* current = QtlGetProtocolTable();
  for (BYTE i = 0; i < kQtlProtocolCount; ++i) table[i] = current[i];
  QtlUdpFillRecord(&table[kQtlProtocolUdp]);
  QtlSetProtocolTable(table);
  Q2QnsSetUdpAddressRoutine(QtlUdpNameAddress);
}

// ---- the transport's settings ----

void UdpSetExtraDestinations(bool firstOn, const char* first, const char* second) {
  // Null counts as empty, and text beyond 63 characters is cut. Running lines see the change at
  // their next fan-out.
  std::lock_guard<std::mutex> guard(g_settingsMutex);
  g_extra1On = firstOn;
  std::snprintf(g_extraText[0], kExtraTextSize, "%s", first ? first : "");
  std::snprintf(g_extraText[1], kExtraTextSize, "%s", second ? second : "");
}

// Read when a line opens, so lines already open keep the table they have.
void UdpSetCallTickets(bool on) { g_callTickets = on; }

void QtlUdpSetAddressChangeRoutine(UdpAddressChangeRoutine routine) { g_addressChange = routine; }

// ---- fan-out pieces ----

bool QtlDirectAddressCall(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length,
                          DWORD nameAt, DWORD nameLength, bool searchDns) {
  // Checks the name against the packet before it is copied: a 32-byte name at 62 needs at least 94
  // bytes. False means nothing was sent.
  if (!line || nameLength == 0 || nameLength > 32 || nameAt + nameLength > length) return false;
  QtlName name;
  std::memcpy(name.b, packet + nameAt, nameLength);
  IpListEntry to;
  GetIPAddrFromName(name, &to, line->udpPeerPort, searchDns);
  if (to.address == 0) return false;
  QtlLogText(" Direct address call ");
  QtlUdpSendTo(cb, line, packet, length, to.address, to.port, 1, -1);
  return true;
}

void QtlUdpNetSearch(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length,
                     bool checkUserList) {
  if (!g_port.stationWalk) return;
  // The walk keeps its place in this variable and starts at 0. Only the node part of each station
  // is used, with the line's own net in place of the station's.
  DWORD position = 0;
  BYTE station[8];
  while (g_port.stationWalk(&position, station)) {
    QtlLogPrintf("Searching Net %d ", static_cast<int>(line->netByte));
    QtlAddr addr;
    addr.net = line->netByte;
    std::memcpy(addr.node, station + 2, 6);
    QtlArtEntry* e = nullptr;
    if (!Q3HlpARTFind(cb, addr, &e, true, false) || !e) continue;
    const StationCopy s = CopyStation(line, *e);
    if (checkUserList && StationInUserList(line, s)) continue;
    SendToStation(cb, line, packet, length, s);
  }
}

// ---- stations reached over TCP ----

bool UdpArtSetStream(Q0Cb* cb, const QtlAddr& station, SOCKET socket, BYTE state) {
  // Stores the socket number only: a socket noted earlier is not closed here, and FreeArt does not
  // close it either. The station must already be in the table.
  UdpLine* line = LineOf(cb);
  QtlArtEntry* e = nullptr;
  if (!line || !line->art || !Q3HlpARTFind(cb, station, &e, true, false) || !e) return false;
  ArtLock(line);
  UdpLine::ArtStream* st = StreamOf(line, *e);
  if (st) {
    st->socket = socket;
    st->state = state;
  }
  ArtUnlock(line);
  return st != nullptr;
}

bool UdpArtGetStream(Q0Cb* cb, const QtlAddr& station, SOCKET* socket, BYTE* state) {
  UdpLine* line = LineOf(cb);
  QtlArtEntry* e = nullptr;
  if (!line || !line->art || !Q3HlpARTFind(cb, station, &e, true, false) || !e) return false;
  ArtLock(line);
  const UdpLine::ArtStream* st = StreamOf(line, *e);
  if (st) {
    // Either output pointer may be null. On a false answer the outputs are left unchanged.
    if (socket) *socket = st->socket;
    if (state) *state = st->state;
  }
  ArtUnlock(line);
  return st != nullptr;
}

// ---- the address monitor ----

namespace {

// State shared by the monitor thread and the lines. Locks are taken in the order control, then
// g_linesMutex or mutex, and these last two are never held together.
struct Monitor {
  // Serialises registrations, so that a stop and a new start cannot cross.
  std::mutex control;
  // The state, the stop flag, the wake and the usable addresses.
  std::mutex mutex;
  std::condition_variable changed;
  // 0 until the thread runs, 1 while it runs, 2 once it has ended; a thread that could not be
  // started leaves it at 0.
  int state = 0;
  bool stop = false;
  bool wake = false;
  DWORD passes = 0;
  // Guarded by g_linesMutex.
  Q0Cb* lines[kUdpMonitorLines] = {};
  int lineCount = 0;
  // The list last reported, read and written under g_linesMutex.
  DWORD usable[kUdpMonitorAddresses] = {};
  int usableCount = 0;
};

// Ends with the program, or with the library it is part of: its thread has ended by then,
// as the last line's unregistering waits for it (a library still running a line could not
// be unloaded anyway).
Monitor& TheMonitor() {
  static Monitor monitor;
  return monitor;
}

// True for a line tied to one address; QtlUdpOpenCb and AddSocket zero the field for the others.
bool Pinned(const UdpLine* line) { return line->bindSockAddr.sin_addr.s_addr != 0; }

bool LineHas(const UdpLine* line, DWORD address) {
  const DWORD host = ntohl(address);
  const DWORD n = line->socketCount.load();
  for (DWORD i = 0; i < n; ++i)
    if (line->localAddrs[i] == host) return true;
  return false;
}

// A new socket on `address` (network order) for a running line. Called under g_linesMutex.
void AddSocket(Q0Cb* cb, UdpLine* line, DWORD address) {
  // The slot after the last is filled while the count still excludes it, so senders do not see it
  // half made. A failure leaves the count as it was, and the monitor tries the address again on
  // its next pass.
  const DWORD i = line->socketCount.load();
  if (i >= static_cast<DWORD>(kUdpMaxLocal) || line->stopRecv.load()) return;
  line->recvBuffers[i].assign(DWORD{line->udpPacketSize} + 100, 0);
  const SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) {
    QtlLogPrintf("\r\n<* (Socket failed) %d *>", WSAGetLastError());
    std::vector<BYTE>().swap(line->recvBuffers[i]);
    return;
  }
  QtlLogPrintf("Open UDP socket %Id ", static_cast<long>(s));
  SocketSetBufferSizes(kQtlProtocolUdp, s, kUdpRecvBufferBytes, kUdpSendBufferBytes);
  if (line->broadcastOn) {
    const int on = 1;
    if (ws::setsockopt(s, WS_SOL_SOCKET, WS_SO_BROADCAST, reinterpret_cast<const char*>(&on),
                       sizeof on) != 0)
      QtlLogPrintf("\r\n<* TI Broadcast _setsockopt returned error %i, broadcast disabled. *>",
                   WSAGetLastError());
  }
  // A bind that fails here must not become the running line's error: the send thread
  // stops a line whose block holds one. The failure stays with this socket.
  Q0Cb scratch;
  sockaddr_in bound{};
  QtlTcpIpBind(&scratch, line, s, line->udpOwnPort, &bound, address, true, false);
  if (scratch.err != 0) {
    QtlLogPrintf("\r\n<* New address %s not used: bind failed %u *>", IpAddrText(address),
                 static_cast<unsigned>(scratch.protErr));
    closesocket(s);
    std::vector<BYTE>().swap(line->recvBuffers[i]);
    return;
  }
  // Keeps the line open to further addresses.
  line->bindSockAddr.sin_addr.s_addr = 0;
  if (line->multicastOn) {
    const int ttl = line->multicastTtl;
    if (ws::setsockopt(s, WS_IPPROTO_IP, WS_IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl),
                       sizeof ttl) != 0)
      QtlLogPrintf("\r\n<* Set sock option failed %d *>", WSAGetLastError());
  }
  line->localAddrs[i] = ntohl(address);
  line->sockets[i] = s;
  line->dfState[i] = 0xFF;
  line->netHeardOn[i] = 0;
  ++line->recvThreadCount;
  if (!StartThread(line, RecvThread, cb, static_cast<int>(i))) {
    --line->recvThreadCount;
    line->sockets[i] = 0;
    closesocket(s);
    std::vector<BYTE>().swap(line->recvBuffers[i]);
    return;
  }
  // Last of all: from here on the send loops include the new socket, whose fields are complete.
  line->socketCount.store(i + 1);
}

void MonitorThread(void*) {
  Monitor& m = TheMonitor();
  QtlLogText("\r\nSocketLogAddressThread start");
  {
    std::lock_guard<std::mutex> guard(m.mutex);
    m.state = 1;
  }
  m.changed.notify_all();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m.mutex);
      // The first pass comes after a full period unless QtlUdpMonitorWake cuts it short. The flags
      // in the test keep a wake that arrives during a pass from being lost.
      m.changed.wait_for(lock, std::chrono::milliseconds(kUdpMonitorPeriodMs),
                         [&] { return m.stop || m.wake; });
      if (m.stop) break;
      m.wake = false;
    }
    DWORD found[kUdpMonitorAddresses];
    const int n = g_port.localAddresses ? g_port.localAddresses(found, kUdpMonitorAddresses) : 0;
    QtlUdpAddressesChanged(found, n > 0 ? n : 0);
    {
      std::lock_guard<std::mutex> guard(m.mutex);
      // Counted after the addresses have been applied, so a higher number means a finished pass.
      ++m.passes;
    }
    m.changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> guard(g_linesMutex);
    m.usableCount = 0;
  }
  // Reports an empty list when monitoring ends, before the unregistering thread is let go.
  if (UdpAddressChangeRoutine routine = g_addressChange.load()) routine(nullptr, 0);
  QtlLogText("\r\nSocketLogAddressThread exit");
  {
    std::lock_guard<std::mutex> guard(m.mutex);
    m.state = 2;
    // Under the lock: once the unregistering thread sees the end, this thread no longer
    // touches the monitor.
    m.changed.notify_all();
  }
}

}  // namespace

bool QtlUdpMonitorRegister(Q0Cb* cb) {
  Monitor& m = TheMonitor();
  // Held until the new thread reports that it runs, so a following unregister finds state 1 and
  // can stop it.
  std::lock_guard<std::mutex> control(m.control);
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(g_linesMutex);
    // False means the list is full; the line then runs without getting new addresses.
    if (m.lineCount >= kUdpMonitorLines) return false;
    for (Q0Cb*& slot : m.lines) {
      if (slot) continue;
      slot = cb;
      break;
    }
    first = ++m.lineCount == 1;
  }
  if (!first) return true;
  {
    std::lock_guard<std::mutex> guard(m.mutex);
    m.stop = false;
    m.wake = false;
    m.state = 0;
  }
  if (Q3HlpBeginThread(MonitorThread, kThreadStack, nullptr, 0) == -1) {
    QtlLogText("\r\n<* Address monitor not started *>");
    return true;  // the line runs on the addresses it has
  }
  std::unique_lock<std::mutex> lock(m.mutex);
  m.changed.wait(lock, [&] { return m.state != 0; });
  return true;
}

void QtlUdpMonitorUnregister(Q0Cb* cb) {
  Monitor& m = TheMonitor();
  std::lock_guard<std::mutex> control(m.control);
  bool last = false;
  {
    // AddSocket runs under this same lock, so once the line is off the list no socket can still be
    // on its way to it.
    std::lock_guard<std::mutex> guard(g_linesMutex);
    bool found = false;
    for (Q0Cb*& slot : m.lines) {
      if (slot != cb) continue;
      slot = nullptr;
      found = true;
      break;
    }
    // A line that never got a slot, or has already left, changes nothing, so a second call does no
    // harm.
    if (!found) return;
    last = --m.lineCount == 0;
  }
  if (!last) return;
  // The last line out stops the thread and waits for its end. This must not be called on the
  // monitor thread, and so not from the address-change routine for the last line: it would wait
  // for itself.
  std::unique_lock<std::mutex> lock(m.mutex);
  if (m.state != 1) return;
  m.stop = true;
  m.changed.notify_all();
  m.changed.wait(lock, [&] { return m.state == 2; });
}

void QtlUdpMonitorWake() {
  Monitor& m = TheMonitor();
  {
    std::lock_guard<std::mutex> guard(m.mutex);
    m.wake = true;
  }
  m.changed.notify_all();
}

int QtlUdpMonitorState() {
  Monitor& m = TheMonitor();
  std::lock_guard<std::mutex> guard(m.mutex);
  return m.state;
}

DWORD QtlUdpMonitorPasses() {
  Monitor& m = TheMonitor();
  std::lock_guard<std::mutex> guard(m.mutex);
  return m.passes;
}

// Takes the machine's present addresses in network order, adds sockets for new ones and reports a
// changed list. Sockets of addresses that vanished stay open, and are used again should the
// address return.
void QtlUdpAddressesChanged(const DWORD* addresses, int count) {
  Monitor& m = TheMonitor();
  DWORD usable[kUdpMonitorAddresses];
  int usableCount = 0;
  bool differs = false;
  {
    std::lock_guard<std::mutex> guard(g_linesMutex);
    for (int a = 0; a < count && usableCount < kUdpMonitorAddresses; ++a) {
      const DWORD address = addresses[a];
      if (address == 0 || address == INADDR_NONE) continue;
      bool ok = false;
      for (Q0Cb* cb : m.lines) {
        const UdpLine* line = cb ? LineOf(cb) : nullptr;
        if (!line) continue;
        if (!Pinned(line) || line->bindSockAddr.sin_addr.s_addr == address) {
          ok = true;
          break;
        }
      }
      if (ok) usable[usableCount++] = address;
    }
    for (Q0Cb* cb : m.lines) {
      UdpLine* line = cb ? LineOf(cb) : nullptr;
      if (!line || Pinned(line) || !line->started) continue;
      for (int a = 0; a < usableCount; ++a)
        if (!LineHas(line, usable[a])) AddSocket(cb, line, usable[a]);
    }
    // Compared in sequence, so the same addresses in another order count as a change too.
    differs = usableCount != m.usableCount ||
              !std::equal(usable, usable + usableCount, m.usable);
    if (differs) {
      std::copy(usable, usable + usableCount, m.usable);
      m.usableCount = usableCount;
      for (int a = 0; a < usableCount; ++a) QtlLogPrintf(" Ip=%s", IpAddrText(usable[a]));
    }
  }
  // Called after g_linesMutex is released, so the routine may call QtlUdpUsableAddresses without
  // blocking on itself.
  if (differs)
    if (UdpAddressChangeRoutine routine = g_addressChange.load()) routine(usable, usableCount);
}

int QtlUdpUsableAddresses(DWORD* out, int maximum) {
  Monitor& m = TheMonitor();
  std::lock_guard<std::mutex> guard(g_linesMutex);
  // Copies as many as fit and answers that number, which can be less than the full list.
  const int n = std::min(maximum, m.usableCount);
  std::copy(m.usable, m.usable + n, out);
  return n;
}
