#include "lib/qtl/qtl2_port.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_recv.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_send.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_sart.h"

namespace {

constexpr DWORD kControlPacketSize = kQtlLongHeaderSize + kQtlControlPayload;
// Offsets of the fields of control packets, from the start of the packet.
constexpr std::size_t kAtConfigByte = 28;
constexpr std::size_t kAtExtendedWish = 29;
constexpr std::size_t kAtCallerName = 30;
constexpr std::size_t kAtCalledName = 62;
constexpr std::size_t kAtCallIgnore = 94;
constexpr std::size_t kAtPacketSize = 26;

// Where an EXECUTE PROC server keeps its service class in the work area (after its
// reserved area); only the withdrawal trace reads it here.
constexpr std::size_t kExecServiceClassAt = 4;
// A CALL REMOTE PROC request carries its service id in bytes 26-27.
constexpr WORD kRpcRequestMinimum = 28;

constexpr WORD kDefaultMinPacketSize = 512;

bool IsExecuteProc(const QtlDcb* block) {
  return block->command == kQtlCmdExecuteProc || block->command == kQtlCmdExecuteProc2;
}

WORD LastPortNumber() {
  QtlTransportParams* params = QtlParams();
  return params ? params->lastPortNumber : 0;
}

void SetLastPortNumber(WORD number) {
  if (QtlTransportParams* params = QtlParams()) params->lastPortNumber = number;
}

WORD CallRetry() {
  QtlTransportParams* params = QtlParams();
  return params ? params->callRetry : 10;
}

WORD CallTimeout() {
  QtlTransportParams* params = QtlParams();
  return params ? params->callTimeout : 54;
}

BYTE ConfigByte() {
  QtlEngineCore* core = QtlCore();
  return core ? core->configByte : 21;
}

WORD MinPacketSize() {
  WORD size = Q3HlpGlobals()->minPacketSize;
  return size ? size : kDefaultMinPacketSize;
}

bool SameNode(const BYTE* a, const BYTE* b) { return std::memcmp(a, b, 6) == 0; }

bool NameIsEmpty(const QtlName& name) {
  static constexpr QtlName kEmpty{};
  return name == kEmpty;
}

QtlName NameAt(const BYTE* bytes) {
  QtlName name;
  std::memcpy(name.b, bytes, sizeof name.b);
  return name;
}

bool InSession(const QtlPort& port) {
  return port.number >= kQtlFirstSessionPort && port.state == kPortSession;
}

void TraceName(const char* prefix, const QtlName& name) {
  QtlLogTextDump(prefix, name.b, sizeof name.b);
}

void TracePortsInUse() {
  QtlLogPrintf("\r\nQtl2 Ports in use: %u C:Exit Hangup KxCb ",
               static_cast<unsigned>(QtlPortsInUse()));
}

// Looks a name up in the local table; the index of its record, or 0 when absent.
WORD LocalNameIndex(const QtlName& name, QtlName* stored = nullptr) {
  Q3HlpSemLock(kSemNameTable);
  QtlNameRecord* record = Q2cSearchName(name);
  WORD index = record ? record->index : 0;
  if (record && stored) *stored = record->name;
  Q3HlpSemUnlock(kSemNameTable);
  return index;
}

// Removes `target` from a chain; true when it was there.
bool Unchain(QtlDcb** head, QtlDcb* target) {
  for (QtlDcb** at = head; *at; at = &(*at)->link) {
    if (*at == target) {
      *at = target->link;
      target->link = nullptr;
      return true;
    }
  }
  return false;
}

void Append(QtlDcb** head, QtlDcb* block) {
  block->link = nullptr;
  QtlDcb** at = head;
  while (*at) at = &(*at)->link;
  *at = block;
}

// Completes every block of a detached chain. The chain is taken off its port first, so the
// post routines (which run with the reservation released) never meet a half-closed port.
int CompleteChain(QtlDcb* chain, BYTE code) {
  int count = 0;
  while (chain) {
    QtlDcb* next = chain->link;
    chain->link = nullptr;
    QtlPostDcb(chain, code);
    chain = next;
    ++count;
  }
  return count;
}

// Frees the port and then completes its block: the post routine may take a port record at
// once, and must find this one free rather than have it cleared under it afterwards.
void FailPort(QtlPort* port, QtlDcb* block, BYTE code) {
  if (block) Unchain(&port->chain, block);
  QtlResetPort(port);
  if (block) QtlPostDcb(block, code);
}

signed char SendControl(const QtlPacketHeader& header, const BYTE* packet) {
  return QtlSendPacket(header, packet + kQtlLongHeaderSize, nullptr, true, false, false);
}

// Sends a header-only control packet (class 0xF4 or 0xF5) to the port's peer.
signed char SendToPeer(QtlPort* port, BYTE packetClass) {
  QtlPacketHeader header = QtlControlHeader(port, packetClass, kQtlControlPayload);
  header.destPort = port->remote.port;
  BYTE packet[kControlPacketSize] = {};
  return SendControl(header, packet);
}

// ---- call set-up ----

void CallAttempt(QtlPort* port) {
  QtlDcb* block = port->chain;
  if (!block) {
    QtlResetPort(port);
    return;
  }
  if (port->retry >= CallRetry()) {
    FailPort(port, block, kQtlRcNoAnswer);
    return;
  }
  QtlPacketHeader header = QtlControlHeader(port, kQtlClassCall, kQtlControlPayload);
  header.destNet = static_cast<BYTE>(block->length & 0xFF);
  header.destPort = kQtlControlPort;
  std::memset(header.destNode, 0, sizeof header.destNode);
  if (block->work[kQtlCallDirectFlagAt]) {
    const BYTE* direct = block->work + kQtlCallDirectAddrAt;
    QtlLogPrintfHex(direct, 8, "\r\nDirect Call specified:");
    header.destNet = direct[0];
    // A "Call" is served by the control port whatever port byte the caller left there.
    std::memcpy(header.destNode, direct + 2, 6);
  }
  BYTE packet[kControlPacketSize] = {};
  packet[kAtConfigByte] = ConfigByte();
  std::memcpy(packet + kAtCallerName, port->ownName.b, sizeof port->ownName.b);
  std::memcpy(packet + kAtCalledName, block->remoteName, kQtlDcbNameSize);
  packet[kAtCallIgnore] = 0;
  port->remoteName = NameAt(block->remoteName);

  // Armed before the send: a call to this station is answered inside the send, and the
  // session that answer starts must not find a call timer behind it.
  port->timerKind = kTimerCall;
  port->timer = CallTimeout();
  const WORD number = port->number;
  signed char result = SendControl(header, packet);
  if (port->number != number || port->state != kPortCalling || port->chain != block) return;
  if (result == kQtlSendImpossible) {
    QtlLogText("Cancel remaining CALL attempts.\r\n");
    FailPort(port, block, kQtlRcNoAnswer);
    return;
  }
  if ((result == kQtlSendNotNow || result == kQtlSendDuplicate) && port->retry > 0) --port->retry;
}

void ConfigAttempt(QtlPort* port) {
  if (port->retry >= kQtlConfigRetries) {
    FailPort(port, port->chain, kQtlRcNoSessionConfig);
    return;
  }
  port->timerKind = kTimerConfig;
  port->timer = kQtlConfigTicks;
  QtlSendSessionConfig(port, 0);
}

// The listener waited in vain for the caller's configuration: it asks itself.
void WaitConfigTimeout(QtlPort* port) {
  port->state = kPortSessionConfig;
  port->retry = 0;
  ConfigAttempt(port);
}

// The part of establishing a session that must happen before anything is sent or posted;
// returns the block to complete, or null when the session is not (newly) up.
QtlDcb* SessionUpState(QtlPort* port) {
  QtlDcb* block = port->chain;
  if (!block || port->number < kQtlFirstSessionPort) {
    QtlLogPrintf(" Session establishment Invalid! (port=%02X, dcb=%p) ",
                 static_cast<unsigned>(port->number), static_cast<void*>(block));
    return nullptr;
  }
  if (port->state == kPortSession) {
    QtlLogPrintf(" Session Already established(port=%02X). ", static_cast<unsigned>(port->number));
    return nullptr;
  }
  QtlLogPrintf("\nnow STATE = SESSION(port=%02X) ", static_cast<unsigned>(port->number));
  port->timerKind = kTimerNone;
  port->state = kPortSession;
  port->timer = kQtlTimerOff;
  port->chain = block->link;
  block->link = nullptr;
  port->creditStamp = static_cast<BYTE>(Q3HlpGetTickTime() & 0xFF);
  port->credit = 500;
  block->port = port;
  // Whoever keeps the port from here names its session with it too.
  block->session = port->serial;
  return block;
}

// ---- received control packets ----

struct Control {
  QtlPacketHeader header;
  BYTE bytes[kControlPacketSize] = {};  // the packet, zero past what arrived
  DWORD payload = 0;                    // payload bytes that arrived
  QtlAddr source;
};

void OnCall(const Control& c) {
  if (c.payload >= kQtlControlPayload && c.bytes[kAtCallIgnore] != 0) return;
  const QtlName called = NameAt(c.bytes + kAtCalledName);
  const WORD calledIndex = LocalNameIndex(called);

  QtlPort* port = QtlFindPortByAddress(c.source);
  QtlLogPrintf(" pPac->Q2SpdUpSafeLine : %X", static_cast<unsigned>(c.bytes[kAtConfigByte]));
  if (port) {
    if (port->state == kPortCalling) {
      QtlLogPrintf(" Port %02X is already calling there ", static_cast<unsigned>(port->number));
      return;
    }
    if (port->state != kPortAnswered) {
      QtlLogPrintf(" Already connected to port %02X, ignore spurious dup ",
                   static_cast<unsigned>(port->number));
      return;
    }
    // The caller missed the "Call return": answer again from the same port.
    QtlLogPrintf(" Duplicate CALL pkt for port %02X, same reply ",
                 static_cast<unsigned>(port->number));
  } else {
    QtlPort* table = QtlPortTable();
    const WORD count = QtlPortCount();
    for (WORD i = 0; i < count && !port; ++i) {
      QtlPort& p = table[i];
      if (p.number >= kQtlFirstSessionPort && p.state == kPortListening && p.chain &&
          p.chain->command == kQtlCmdListenSpecific && p.ownName == called) {
        port = &p;
        TraceName(" Listen Specific found: ", called);
      }
    }
    if (!port) {
      if (QtlNodeIsZero(c.header.destNode) && calledIndex == 0) return;
      if (called.type() == 16) {
        QtlLogText("\r\nNo Specific listen found");
        return;
      }
      for (WORD i = 0; i < count && !port; ++i) {
        QtlPort& p = table[i];
        if (p.number >= kQtlFirstSessionPort && p.state == kPortListening && p.chain &&
            p.chain->command == kQtlCmdListen) {
          port = &p;
          QtlLogText(" Normal Listen found.");
        }
      }
      if (!port) return;
    }
  }

  port->state = kPortAnswered;
  if (calledIndex) port->ownNameIndex = calledIndex;
  port->remoteName = NameAt(c.bytes + kAtCallerName);
  if (port->chain) std::memcpy(port->chain->remoteName, port->remoteName.b, kQtlDcbNameSize);
  QtlSetRemoteAddress(port, &c.source);
  port->timerKind = kTimerWaitConfig;
  port->timer = kQtlWaitConfigTicks;
  SendToPeer(port, kQtlClassCallReturn);
}

void OnCallReturn(QtlPort* port, const Control& c) {
  QtlLogPrintf(" STATE=%u", static_cast<unsigned>(port->state));
  if (port->state != kPortListening && port->state != kPortCalling) {
    QtlLogText("\r\nDUPLICATE call name returned. Session already in progress with sombody else.");
    return;
  }
  QtlSetRemoteAddress(port, &c.source);
  port->state = kPortSessionConfig;
  QtlLogText(" cSTATE=SESSIONCONFIG");
  port->retry = 0;
  port->timerKind = kTimerConfig;
  ConfigAttempt(port);
}

bool IsStreamProtocol(BYTE protocol) {
  return protocol == 4 || protocol == 6 || protocol == 11 || protocol == 13;
}

void OnSessionConfig(QtlPort* port, const Control& c) {
  const BYTE type = static_cast<BYTE>(c.header.word5 & 0xFF);
  QtlLogPrintf(" cQ2pBcSessCon type=%u", static_cast<unsigned>(type));
  if (port->packetSize == 0) {
    port->peerFlags = c.bytes[kAtConfigByte];
    if (c.bytes[kAtExtendedWish]) port->sessionFlags |= kSessExtended;
    port->peerPacketSize =
        static_cast<WORD>(c.bytes[kAtPacketSize] | c.bytes[kAtPacketSize + 1] << 8);
    Q0Cb* cb = QtlAddrToQ0Cb(&port->remote);
    if (cb && cb->maxPacketLen && port->peerPacketSize > cb->maxPacketLen)
      port->peerPacketSize = cb->maxPacketLen;
    WORD size = MinPacketSize();
    if (port->remote.net == 2 || (port->remote.net == 1 && cb && IsStreamProtocol(cb->protocol))) {
      size = port->peerPacketSize;
    }
    QtlSetPacketSize(port, size);
  }

  bool answer = false;
  if (type == 0) {
    if (port->state != kPortSessionConfig) {
      if (port->timerKind == kTimerWaitConfig) {
        port->timer = kQtlTimerOff;
        WaitConfigTimeout(port);
        if (port->state != kPortSessionConfig) return;  // gave up meanwhile
      } else if (port->state > kPortAnswered) {
        QtlSendSessionConfig(port, 1);
        return;
      } else {
        port->state = kPortSessionConfig;
        port->timerKind = kTimerConfig;
        QtlSendSessionConfig(port, 1);
        return;
      }
    }
    answer = true;
  } else if (port->state != kPortSessionConfig) {
    return;
  }

  QtlDcb* block = SessionUpState(port);
  // The answer leaves before the owner hears of the session: its post routine may already
  // send, and the peer must be in session to take that data.
  if (answer) QtlSendSessionConfig(port, 1);
  if (block) QtlPostDcb(block, kQtlRcOk);
}

void OnHangUp(QtlPort* port) {
  if (port->state == kPortSession) {
    port->state = kPortHangingUp;
    // Twice: the peer closes at once and never asks again.
    SendToPeer(port, kQtlClassHangUp);
    SendToPeer(port, kQtlClassHangUp);
  }
  if (port->state == kPortSession || port->state == kPortHangingUp) {
    port->state = kPortHungUp;
    QtlClosePort(port, kQtlRcHungUp);
  }
}

void DispatchToPort(WORD number, const Control& c, const BYTE* packet, DWORD length) {
  QtlPort* port = QtlFindPort(number);
  if (!port) return;
  ++port->packetsReceived;
  const BYTE flags = c.header.flags;
  if (flags & kQtlFlagMulti) return;
  if (!(flags & kQtlFlagSession)) {
    QtlLogPrintf(" Cmd=%02X", static_cast<unsigned>(c.header.byte7));
    QtlUpperHooks* upper = QtlUpper();
    switch (c.header.byte7) {
      case kQtlClassNameFound:
        if (upper->nameFound) upper->nameFound(port, packet, length);
        break;
      case kQtlClassCallReturn:
        OnCallReturn(port, c);
        break;
      case kQtlClassHangUp:
        OnHangUp(port);
        break;
      case kQtlClassSessionConfig:
        OnSessionConfig(port, c);
        break;
      case kQtlClassRpcReturn:
        if (upper->rpcReturn) upper->rpcReturn(port, packet, length);
        break;
      default:
        QtlLogText(" *BROADCAST reply command NOT found *");
        break;
    }
    return;
  }
  if (QtlEngine()->cancelHelp) {
    QtlLogText(" Cancel help, skipping packet");
    return;
  }
  if (port->state != kPortSession) return;
  if (flags & kQtlFlagAck) {
    QtlProcessAck(port, packet, length);
  } else {
    QtlReceiveData(port, packet, length);
  }
}

void DispatchToBroadcastPort(const Control& c, const BYTE* packet, DWORD length) {
  QtlPort* port = QtlFindPort(kQtlBroadcastPort);
  if (!port) return;
  ++port->packetsReceived;
  if (c.header.flags & (kQtlFlagMulti | kQtlFlagSession)) {
    QtlLogText(" Bad packet type for port 4");
    return;
  }
  if (c.header.byte7 == kQtlClassRpcCall) {
    if (QtlUpperHooks* upper = QtlUpper(); upper->rpcCall) upper->rpcCall(packet, length);
    return;
  }
  QtlLogText(" *Port 4 BROADCAST command NOT found *");
}

void DispatchToControlPort(const Control& c, const BYTE* packet, DWORD length) {
  if (c.payload < 2) return;
  switch (c.header.byte7) {
    case kQtlClassCallNew:
    case kQtlClassMultiAck:
    case kQtlClassMultiConfig:
    case kQtlClassMultiData:
    case kQtlClassMultiNak:
      QtlLogText("\r\nMulti session Not found. ");
      break;
    case kQtlClassAddName:
      if (QtlUpperHooks* upper = QtlUpper(); upper->addName) upper->addName(packet, length);
      break;
    case kQtlClassCall:
      OnCall(c);
      break;
    default:
      break;
  }
}

// ---- commands ----

bool MultiCallRefused(QtlPort* port, QtlDcb* block) {
  if (QtlCallMultiCount(block) == 0) return false;
  QtlLogText(" MultiCall not compiled! ");
  FailPort(port, block, kQtlRcBadCommand);
  return true;
}

QtlPort* StartListen(QtlDcb* block) {
  QtlPort* port = QtlNewPort(block);
  if (!port) return nullptr;
  if (MultiCallRefused(port, block)) return nullptr;
  port->outgoing = 0;
  port->state = kPortListening;
  port->nakLimit = 0;
  port->ownName = QtlName{};
  port->ownNameIndex = 0;
  return port;
}

// Unchains every block of port 4 without completing it (the transport is going away).
void UnlistenBroadcastPort(QtlPort* port) {
  QtlDcb** chains[] = {&port->chain, &port->unacked, &port->receives};
  for (QtlDcb** chain : chains) {
    while (QtlDcb* block = *chain) {
      *chain = block->link;
      block->link = nullptr;
      if (IsExecuteProc(block)) {
        QtlLogPrintf("\nUnlisten _EXEC %02X\n",
                     static_cast<unsigned>(block->work[kExecServiceClassAt]));
      } else {
        QtlLogPrintf("\nUnlisten mystery %p\n", static_cast<void*>(block));
      }
    }
  }
}

void CancelRequest(QtlPort* port, QtlDcb* block) {
  Unchain(&port->chain, block);
  QtlResetPort(port);
  QtlLogPrintf("\nQtl2 Ports in use: %u\n", static_cast<unsigned>(QtlPortsInUse()));
  QtlPostDcb(block, kQtlRcHungUp);
}

}  // namespace

QtlPort* QtlPortTable() {
  QtlTransportParams* params = QtlParams();
  return params ? params->ports : nullptr;
}

WORD QtlPortCount() {
  QtlTransportParams* params = QtlParams();
  return params && params->ports ? params->portCount : 0;
}

WORD QtlNewPortNumber() {
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  const WORD start = std::max<WORD>(LastPortNumber(), kQtlFirstSessionPort);
  WORD candidate = start;
  // The starting number is tried last: it is free again once its port has closed.
  do {
    candidate = candidate >= 255 ? kQtlFirstSessionPort : static_cast<WORD>(candidate + 1);
    bool used = false;
    for (WORD i = 0; i < count && !used; ++i) used = table[i].number == candidate;
    if (!used) {
      SetLastPortNumber(candidate);
      QtlLogPrintf("  New Port=%02X", static_cast<unsigned>(candidate));
      return candidate;
    }
  } while (candidate != start);
  QtlLogText("\r\nAll Port numbers in use! ");
  return 0;
}

QtlPort* QtlNewPort(QtlDcb* block) {
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  QtlPort* port = nullptr;
  for (WORD i = 0; i < count && !port; ++i) {
    if (table[i].number == 0) port = &table[i];
  }
  WORD number = port ? QtlNewPortNumber() : 0;
  if (!port || number == 0) {
    QtlLogText("\r\nNo more free qtl2 port entries.!!!!!");
    if (block) QtlPostDcb(block, kQtlRcNoPortRecord);
    return nullptr;
  }
  QtlResetPort(port);
  port->number = number;
  static std::atomic<DWORD> serials{0};
  do {
    port->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (port->serial == 0);
  if (block) {
    block->link = nullptr;
    port->chain = block;
  }
  return port;
}

void QtlResetPort(QtlPort* port) {
  if (!port) return;
  static constexpr BYTE kNoBinding[kQtlKxBindingSize] = {};
  if (std::memcmp(port->kxBinding, kNoBinding, sizeof kNoBinding) != 0)
    QelQ2BindingRelease(port->kxBinding);
  if (port->number != 0)
    QtlLogPrintf("\r\nClosing Port %02X\r\n", static_cast<unsigned>(port->number));
  if (port->probe) {
    if (QtlUpperHooks* upper = QtlUpper(); upper->probeWithdraw) upper->probeWithdraw(port);
  }
  QtlSetRemoteAddress(port, nullptr);
  *port = QtlPort{};
  port->jumpOffset = 65535;
  port->jumpAverage = 5120;
  port->timer = kQtlTimerOff;
  port->bytesPerTick = 50;
  port->lastRetransOffset = 65535;
}

QtlPort* QtlFindPort(WORD number) {
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  if (number != 0) {
    for (WORD i = 0; i < count; ++i) {
      if (table[i].number == number) return &table[i];
    }
  }
  QtlLogPrintf(" Port=%02X NOT found. ", static_cast<unsigned>(number));
  return nullptr;
}

QtlPort* QtlFindPortByAddress(const QtlAddr& addr) {
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  for (WORD i = 0; i < count; ++i) {
    QtlPort& p = table[i];
    if (p.number != 0 && p.remote.net == addr.net && p.remote.port == addr.port &&
        SameNode(p.remote.node, addr.node)) {
      return &p;
    }
  }
  return nullptr;
}

bool QtlPortIsSession(const QtlPort* port, DWORD serial) {
  return port && port->number != 0 && (serial == 0 || port->serial == serial);
}

bool QtlAddressInUse(const QtlAddr& addr) {
  if (addr.net == 0 || QtlNodeIsZero(addr.node)) return true;
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  for (WORD i = 0; i < count; ++i) {
    const QtlPort& p = table[i];
    if (p.number != 0 && p.remote.net == addr.net && SameNode(p.remote.node, addr.node))
      return true;
  }
  return false;
}

void QtlSetRemoteAddress(QtlPort* port, const QtlAddr* addr) {
  const QtlAddr old = port->remote;
  port->remote = addr ? *addr : QtlAddr{};
  if (QtlAddressInUse(old) || !SartInitialized()) return;
  // The station no longer carries a session from here: take back the mark that kept its
  // routing record from being reused, so the table may recycle it like any other.
  QtlEngineLock();
  QtlSartEntry record;
  if (SartFindAddrRecord(old, nullptr, &record) && (record.flags & kSartFlagPreferred)) {
    record.flags = static_cast<BYTE>(record.flags & ~kSartFlagPreferred);
    SartUpdateStation(&record, kSartFlagPreferred);
  }
  QtlEngineUnlock();
}

WORD QtlPortsInSession() {
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  WORD n = 0;
  for (WORD i = 0; i < count; ++i) n += InSession(table[i]) ? 1 : 0;
  return n;
}

WORD QtlPortsInUse() {
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  WORD n = 0;
  for (WORD i = 0; i < count; ++i) n += table[i].number != 0 ? 1 : 0;
  return n;
}

void QtlClosePort(QtlPort* port, BYTE code) {
  QtlLogPrintf("\nHANGING UP Port=%02X; MaxPacketSize used: 0x%X  ",
               static_cast<unsigned>(port->number), static_cast<unsigned>(port->packetSize));
  if (port->state < kPortHungUp) port->state = kPortHungUp;

  if (port->ownNameIndex) {
    if (const QtlNameRecord* record = QtlNameByHandle(port->ownNameIndex)) {
      TraceName("\r\nName here        : ", record->name);
    } else {
      QtlLogPrintf("\r\nName here        : #%04hX",
                   static_cast<unsigned short>(port->ownNameIndex));
    }
  } else {
    QtlName station;
    if (QtlOwnPrimaryName(&station)) {
      TraceName("\r\nName here (default): ", station);
    } else {
      QtlLogText("\r\nName here        None");
    }
  }
  if (!NameIsEmpty(port->remoteName)) TraceName("\r\nName there       : ", port->remoteName);

  DWORD rate;
  if (port->speedTicks == 0) {
    rate = port->speedBytes;
  } else if (port->speedBytes >= 23598722) {  // the product below would pass 32 bits
    rate = port->speedBytes / 10 / port->speedTicks * 182;
  } else {
    rate = port->speedBytes * 182 / port->speedTicks / 10;
  }
  const BYTE* node = port->remote.node;
  QtlLogPrintf(
      "\r\nPorts            : %02hhX here, %02hhX there\r\nRemote address   : %02hhX%02hhX "
      "%02hhX%02hhX "
      "%02hhX%02hhX %02hhX%02hhX\r\nSend timeouts    : %u (%s)\r\nPackets Received : %u  and sent "
      ": %u"
      "\r\nRecords received : %u  and sent : %u\r\nNAK sent         : %u  and received : %u"
      "\r\nBytes sent       : %u  per s: %u\r\nRoundtrip        : %ums\r\n",
      static_cast<unsigned char>(port->number), port->remote.port, port->remote.net,
      port->remote.port, node[0], node[1], node[2], node[3], node[4], node[5],
      static_cast<unsigned>(port->sendTimeouts),
      (port->sessionFlags & kSessHighSpeed) ? "hispeed" : "",
      static_cast<unsigned>(port->packetsReceived), static_cast<unsigned>(port->packetsSent),
      static_cast<unsigned>(port->recordsReceived), static_cast<unsigned>(port->recordsSent),
      static_cast<unsigned>(port->naksSent), static_cast<unsigned>(port->naksReceived),
      static_cast<unsigned>(port->allBytes), static_cast<unsigned>(rate),
      static_cast<unsigned>(port->roundTripAvg));

  // A code of 0 or 255 would leave these blocks pending on a record about to be cleared,
  // lost to their owners for good; they end as hung up instead.
  const BYTE listCode = (code == kQtlRcOk || code == kQtlRcPending) ? kQtlRcHungUp : code;
  QtlDcb* unacked = port->unacked;
  QtlDcb* chain = port->chain;
  QtlDcb* receives = port->receives;
  port->unacked = port->chain = port->receives = nullptr;
  QtlResetPort(port);
  if (CompleteChain(unacked, listCode)) QtlLogText(" Old Send DCBs hung up");
  if (CompleteChain(chain, kQtlRcHungUp)) QtlLogText(" DCBs hung up");
  if (CompleteChain(receives, listCode)) QtlLogText(" Read/HangUp Dcbs hung up.");
  TracePortsInUse();
}

bool QtlHangUpAll(int cancelRequests, int all) {
  QtlLogPrintf("\nHanging Up all (%u+%u)!\n", static_cast<unsigned>(cancelRequests),
               static_cast<unsigned>(all));
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  bool closed = false;
  for (WORD i = 0; i < count; ++i) {
    QtlPort* port = &table[i];
    if (port->number == kQtlBroadcastPort) {
      if (cancelRequests && all) UnlistenBroadcastPort(port);
      continue;
    }
    if (port->number < kQtlFirstSessionPort) continue;
    QtlDcb* head = port->chain;
    if (head && head->command == kQtlCmdAddName) {
      if (cancelRequests && all) {
        TraceName("\nCanceling ADD_NAME: ", NameAt(head->name));
        CancelRequest(port, head);
      }
      continue;
    }
    if (head && head->command == kQtlCmdCallRemoteProc) {
      if (cancelRequests) {
        const BYTE* request = static_cast<const BYTE*>(head->data);
        if (!request || head->length < kRpcRequestMinimum) {
          QtlLogPrintf("\nCanceling CALL_PROC (too short/null) Port=%02X\n",
                       static_cast<unsigned>(port->number));
        } else {
          QtlLogPrintf("\nCanceling CALL_PROC %02X:%02X Port=%02X\n",
                       static_cast<unsigned>(request[26]), static_cast<unsigned>(request[27]),
                       static_cast<unsigned>(port->number));
        }
        CancelRequest(port, head);
      }
      continue;
    }
    if (port->state == kPortListening
            ? all
            : (port->state >= kPortCalling && port->state <= kPortHungUp)) {
      port->state = kPortHungUp;
      QtlLogPrintf(" Qtl2 Port=%02X: ", static_cast<unsigned>(port->number));
      QtlClosePort(port, kQtlRcHungUp);
      closed = true;
    }
  }
  return closed;
}

bool QtlHangUpLine(Q0Cb* cb) {
  if (!QtlReserve(35)) return false;
  QtlLogPrintf("\nHanging Up all on Q0Cb=%p ", static_cast<void*>(cb));
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  bool closed = false;
  for (WORD i = 0; i < count; ++i) {
    QtlPort* port = &table[i];
    if (!InSession(*port) || port->remote.net == 2) continue;
    Q0Cb* line = QtlAddrToQ0Cb(&port->remote);
    if (line && line != cb && (!cb || line != cb->master)) continue;
    port->state = kPortHungUp;
    QtlLogPrintf("\nHanging up Qtl2 Port=%02X because Q0Cb=%p dead: ",
                 static_cast<unsigned>(port->number), static_cast<void*>(cb));
    QtlClosePort(port, kQtlRcHungUp);
    closed = true;
  }
  QtlLogPrintf("\nHung Up all on Q0Cb=%p\n", static_cast<void*>(cb));
  QtlUnreserve(35);
  return closed;
}

void QtlHangUpPortsOf(Q0Cb* cb) { QtlHangUpLine(cb); }

int QtlForceHangUp(const QtlAddr& addr) {
  if (!QtlReserve(36)) return -1;
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  int result = 0;
  for (WORD i = 0; i < count; ++i) {
    QtlPort* port = &table[i];
    if (!InSession(*port) || port->remote.net != addr.net ||
        !SameNode(port->remote.node, addr.node))
      continue;
    QtlLogPrintf(" Force hangup Qtl2 Port=%02X: ", static_cast<unsigned>(port->number));
    port->retry = kQtlDirectHangUp;
    QtlHangUpAttempt(port);
    result = 1;
  }
  QtlUnreserve(36);
  return result;
}

bool Q2cChkQTL1(QtlPort* port) {
  const BYTE net = port->remote.net;
  if (net == 2) return false;
  Q0Cb* cb = QtlAddrToQ0Cb(&port->remote);
  if (cb) {
    if (cb->state == kQ0CbStatSession) return false;
    QtlLogPrintf(" Q2cChkQTL1: Net=%02hhX Q0Cb State=%02hhX! ", net, cb->state);
    return true;
  }
  QtlLogPrintf(" Q2cChkQTL1: Net=%02X NoQ0Cb! ", static_cast<unsigned>(net));
  return true;
}

QtlPort* QtlCheckDcbPort(QtlDcb* block) {
  QtlPort* port = block->port;
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  // A port pointer from a closed transport or from elsewhere is no port of ours.
  const bool inTable = port && table && port >= table && port < table + count;
  if (!inTable || port->number == 0) {
    QtlPostDcb(block, kQtlRcNoSession);
    return nullptr;
  }
  if (!QtlPortIsSession(port, block->session)) {
    // The block's session ended and another one took its record: for the block it is
    // as if the port had hung up, and the session now there is none of its business.
    QtlLogPrintf(" Port=%02X holds another session ", static_cast<unsigned>(port->number));
    QtlPostDcb(block, block->command == kQtlCmdHangup ? kQtlRcOk : kQtlRcHungUp);
    return nullptr;
  }
  QtlLogPrintf(" Port=%02X", static_cast<unsigned>(port->number));
  const bool hangUp = block->command == kQtlCmdHangup;
  switch (port->state) {
    case kPortSession:
      break;
    case kPortHungUp:
      QtlPostDcb(block, hangUp ? kQtlRcOk : kQtlRcHungUp);
      return nullptr;
    case kPortHangingUp:
      if (hangUp) break;
      QtlPostDcb(block, kQtlRcBadCommand);
      return nullptr;
    default:
      QtlPostDcb(block, kQtlRcNoSession);
      return nullptr;
  }
  if ((block->command == kQtlCmdSend || block->command == kQtlCmdReceive) &&
      (!block->data || block->length == 0)) {
    QtlPostDcb(block, kQtlRcNoData);
    return nullptr;
  }
  return port;
}

QtlPacketHeader QtlControlHeader(const QtlPort* port, BYTE packetClass, WORD payloadLength) {
  QtlPacketHeader header;
  header.flags = kQtlFlagExtended;
  header.flagsCopy = kQtlFlagExtended;
  header.payloadLength = payloadLength;
  header.byte7 = packetClass;
  header.destNet = port->remote.net;
  header.destPort = kQtlControlPort;
  std::memcpy(header.destNode, port->remote.node, sizeof header.destNode);
  header.srcPort = static_cast<BYTE>(port->number);
  return header;
}

QtlPacketHeader QtlSessionHeader(const QtlPort* port, BYTE flags, BYTE sequence, WORD word5,
                                 WORD payloadLength) {
  QtlPacketHeader header;
  if (port->sessionFlags & kSessExtended) flags |= kQtlFlagExtended;
  header.flags = flags;
  header.flagsCopy = flags;
  header.payloadLength = payloadLength;
  header.word5 = word5;
  header.byte7 = sequence;
  header.destNet = port->remote.net;
  header.destPort = port->remote.port;
  std::memcpy(header.destNode, port->remote.node, sizeof header.destNode);
  header.srcPort = static_cast<BYTE>(port->number);
  return header;
}

void QtlSendSessionConfig(QtlPort* port, int answer) {
  QtlPacketHeader header = QtlControlHeader(port, kQtlClassSessionConfig, kQtlControlPayload);
  header.destPort = port->remote.port;
  header.word5 = answer ? 1 : 0;
  BYTE packet[kControlPacketSize] = {};
  packet[kAtPacketSize] = 0xFF;
  packet[kAtPacketSize + 1] = 0xFF;
  packet[kAtConfigByte] = ConfigByte();
  packet[kAtExtendedWish] = 0;
  QtlLogPrintf(" Pac.Q2SpdUpSafeLine : %X", static_cast<unsigned>(packet[kAtConfigByte]));
  SendControl(header, packet);
}

void QtlSessionUp(QtlPort* port) {
  if (QtlDcb* block = SessionUpState(port)) QtlPostDcb(block, kQtlRcOk);
}

void QtlSetPacketSize(QtlPort* port, WORD size) {
  const WORD header = static_cast<WORD>((port->sessionFlags & kSessExtended) ? kQtlLongHeaderSize
                                                                             : kQtlShortHeaderSize);
  // No line carries more than the largest packet (a local session is told "any"), and a
  // packet must have room for data, or a record would never get through.
  size =
      std::clamp<WORD>(size, static_cast<WORD>(header + 1), static_cast<WORD>(kQtlMaxPacketLength));
  port->packetSize = size;
  port->segmentSize = static_cast<WORD>(size - header);
  QtlLogPrintf("\r\nFPS:Q2xSetMadPacSize Port=%02X", static_cast<unsigned>(port->number));
  QtlLogPrintf(" PacSize=%u ", static_cast<unsigned>(size));
}

void QtlPortTimeout(QtlPort* port) {
  QtlLogPrintf("%08lu ", static_cast<unsigned long>(Q3HlpGetTickTime()));
  QtlLogPrintf("[Q2 TIMEOUT Port=%02X ", static_cast<unsigned>(port->number));
  port->timer = kQtlTimerOff;
  QtlUpperHooks* upper = QtlUpper();
  switch (port->timerKind) {
    case kTimerAddName:
      if (upper->addNameTimeout) upper->addNameTimeout(port);
      break;
    case kTimerWaitConfig:
      WaitConfigTimeout(port);
      break;
    case kTimerCall:
      CallAttempt(port);
      break;
    case kTimerConfig:
      ConfigAttempt(port);
      break;
    case kTimerSend:
      QtlSendTimeout(port);
      break;
    case kTimerRpc:
      if (upper->rpcTimeout) upper->rpcTimeout(port);
      break;
    case kTimerHangUp:
      QtlHangUpAttempt(port);
      break;
    default:
      break;
  }
  QtlLogText("\r\nTIMEOUT Q2]");
}

void QtlHangUpAttempt(QtlPort* port) {
  QtlLogPrintf(" state=%u ", static_cast<unsigned>(port->state));
  if (port->retry < kQtlHangUpRetries && !Q2cChkQTL1(port)) {
    port->timerKind = kTimerHangUp;
    port->timer = kQtlHangUpTicks;
    SendToPeer(port, kQtlClassHangUp);
    return;
  }
  if (port->retry == kQtlDirectHangUp) SendToPeer(port, kQtlClassHangUp);
  QtlClosePort(port, kQtlRcHungUp);
}

void QtlDispatchPacket(const BYTE* packet, DWORD length, bool fromLine) {
  QtlLogText("\r\n[2#");
  Control c;
  if (packet && QtlReadPacketHeader(packet, length, &c.header)) {
    std::memcpy(c.bytes, packet, std::min<DWORD>(length, kControlPacketSize));
    const DWORD headerSize = QtlHeaderSize(c.header.flags);
    c.payload =
        std::min<DWORD>(c.header.payloadLength, length > headerSize ? length - headerSize : 0);
    c.source.net = c.header.srcNet;
    c.source.port = c.header.srcPort;
    std::memcpy(c.source.node, c.header.srcNode, sizeof c.source.node);
    // The address check reads the source address of a whole extended header; a shorter
    // packet is checked as if the missing bytes were zero.
    const bool passed =
        !fromLine || (c.header.flags & kQtlFlagSession) || QtlCheckHwAddr(c.bytes) != 0;
    const WORD destPort = c.header.destPort;
    if (passed) {
      if (destPort > kQtlBroadcastPort) {
        DispatchToPort(destPort, c, packet, length);
      } else if (destPort == kQtlBroadcastPort) {
        DispatchToBroadcastPort(c, packet, length);
      } else if (destPort == kQtlControlPort) {
        DispatchToControlPort(c, packet, length);
      }
    }
  }
  QtlLogText("\r\n2#]");
}

// ---- commands ----

void Q2cCall(QtlDcb* block) {
  QtlPort* port = QtlNewPort(block);
  if (!port) return;
  TraceName(" calling ", NameAt(block->remoteName));
  if (MultiCallRefused(port, block)) return;
  port->ownName = NameAt(block->name);
  port->ownNameIndex = LocalNameIndex(port->ownName);
  if (port->ownNameIndex == 0) {
    FailPort(port, block, kQtlRcNameNotFound);
    return;
  }
  port->outgoing = 1;
  QelNoteQ2Result(port, block);
  port->state = kPortCalling;
  port->nakLimit = 0;
  port->retry = 0;
  CallAttempt(port);
}

void Q2cListen(QtlDcb* block) {
  if (QtlPort* port = StartListen(block)) QelNoteQ2Result(port, block);
}

void Q2cListenSpecific(QtlDcb* block) {
  const QtlName name = NameAt(block->name);
  if (name.type() != 16) {
    QtlPostDcb(block, kQtlRcBadListenName);
    return;
  }
  QtlPort* port = StartListen(block);
  if (!port) return;
  QtlName stored;
  const WORD index = LocalNameIndex(name, &stored);
  port->ownName = index ? stored : name;
  port->ownNameIndex = index;
  QelNoteQ2Result(port, block);
}

void Q2cHangUp(QtlDcb* block) {
  QtlPort* port = QtlCheckDcbPort(block);
  if (!port) return;
  if (block->length == 2) {
    // A form without a settled meaning: left pending it would never complete and its owner
    // would wait for ever, so it is refused and the session is left as it was.
    QtlLogText("\r\nQ2cHangUp: length 2 not supported.");
    QtlPostDcb(block, kQtlRcBadCommand);
    return;
  }
  QelNoteQ2Result(port, block);
  port->state = kPortHangingUp;
  block->receive.capacity = 0;
  Append(&port->receives, block);
  port->retry = 0;
  if (block->length == 1) {
    port->retry = kQtlDirectHangUp;
    QtlLogText("\r\nQ2cHangUp: DIRECT HANGUP specified.");
  }
  QtlHangUpAttempt(port);
}

void Q2cHangUpSameNet(QtlDcb* block) {
  const BYTE net = static_cast<BYTE>(block->length & 0xFF);
  QtlLogPrintf("\r\nHanging Up Net=%02X: ", static_cast<unsigned>(net));
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  bool any = false;
  for (WORD i = 0; i < count; ++i) {
    QtlPort* port = &table[i];
    if (!InSession(*port) || port->remote.net != net) continue;
    port->retry = kQtlDirectHangUp;
    QtlLogPrintf(" Qtl2 Port=%02X: ", static_cast<unsigned>(port->number));
    QtlHangUpAttempt(port);
    any = true;
  }
  QtlPostDcb(block, any ? kQtlRcOk : kQtlRcNoSessionOnNet);
}

void Q2cCancel(QtlDcb* block) {
  QtlDcb* target = static_cast<QtlDcb*>(block->data);
  QtlLogPrintf("CANCEL pDcbWant:%p", static_cast<void*>(target));
  bool found = false;
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  for (WORD i = 0; target && target != block && i < count; ++i) {
    QtlPort* port = &table[i];
    if (port->number == 0) continue;
    const bool wasHead = port->chain == target;
    bool lost = false;
    while (Unchain(&port->chain, target)) lost = true;
    while (Unchain(&port->receives, target)) lost = true;
    if (!lost) continue;
    QtlLogText(" FOUND ");
    found = true;
    if (wasHead && port->timerKind != kTimerSend && port->timerKind != kTimerHangUp)
      port->timer = kQtlTimerOff;
    // Port 4 stays: it is the servers' port for the life of the transport. A port that still
    // holds unacknowledged records stays too: clearing it would lose them, while its own
    // hang-up or send time-out completes them.
    if (port->number != kQtlBroadcastPort && port->state != kPortSession && !port->chain &&
        !port->receives && !port->unacked) {
      QtlResetPort(port);
    }
  }
  if (!found) {
    QtlLogText(" NOT FOUND NOT CANCELED ");
    QtlPostDcb(block, kQtlRcCancelNotFound);
    return;
  }
  if (!IsExecuteProc(target)) QtlPostDcb(target, kQtlRcCancelled);
  QtlLogText(" CANCELED ");
  QtlPostDcb(block, kQtlRcOk);
}
