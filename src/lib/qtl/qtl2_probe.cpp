#include "lib/qtl/qtl2_probe.h"

#include <cstring>
#include <new>

#include "lib/base/ini_settings.h"
#include "lib/base/os_heap.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"

namespace {

// Reason the post routine gives when it takes the reservation back (only traced).
constexpr std::uint32_t kReserveProbePost = 18;

// Room for the largest request plus its answer.
constexpr std::size_t kRequestRoom = 2 * std::size_t{kQtlMaxPacketLength};

// Stream lines: their packet size is the peer's from the start, nothing to find.
constexpr BYTE kProtocolStreamA = 4;
constexpr BYTE kProtocolStreamB = 6;

struct SizeProbe {
  QtlDcb block;  // first: the post routine finds the record from the block
  QtlPort* port;
  WORD low;
  WORD high;
  WORD test;
  // The block is with the layer (submitted, its post routine not yet run).
  bool inFlight;
  // The port let go of the record while the block was out; the post routine frees it.
  bool detached;
  // QtlRemoveSizeProbe runs (it frees the record itself after its cancel).
  bool removing;
  BYTE request[kRequestRoom];
};

SizeProbe* ProbeOf(const QtlPort* port) { return static_cast<SizeProbe*>(port->probe); }
SizeProbe* ProbeOf(QtlDcb* block) { return reinterpret_cast<SizeProbe*>(block); }

bool SameStation(const QtlPort* a, const QtlPort* b) {
  return a->remote.net == b->remote.net && std::memcmp(a->remote.node, b->remote.node, 6) == 0;
}

bool Answered(const QtlDcb* block) { return QtlRpcWord(block, kQtlRpcReceivedAt) != 0; }

void FreeProbe(SizeProbe* probe) {
  probe->~SizeProbe();
  OsHeapFree(probe);
}

// Submits a command from engine code: inside a posting bracket when this thread holds the
// reservation (QTL2c must not be entered with it held), else directly.
void SubmitFromEngine(QtlDcb* block) {
  if (QtlEngine()->reserved) {
    QtlBeginPost();
    QTL2c(block);
    QtlEndPost();
  } else {
    QTL2c(block);
  }
}

void BuildRequest(SizeProbe* probe) {
  const QtlPort* port = probe->port;
  const WORD total = probe->test;
  QtlPacketHeader h;
  h.flags = kQtlFlagExtended | kQtlFlagLast;
  h.flagsCopy = h.flags;
  h.payloadLength = static_cast<WORD>(total - kQtlLongHeaderSize);
  h.byte7 = kQtlClassRpcCall;
  h.destNet = port->remote.net;
  h.destPort = kQtlBroadcastPort;
  std::memcpy(h.destNode, port->remote.node, 6);
  h.srcPort = static_cast<BYTE>(port->number);
  BYTE* r = probe->request;
  QtlWritePacketHeader(h, r, kRequestRoom);
  r[kQtlRpcServiceHighAt] = static_cast<BYTE>(kQtlServiceFindName >> 8);
  r[kQtlRpcServiceLowAt] = static_cast<BYTE>(kQtlServiceFindName);
  r[kQtlFnSearchLengthAt] = 0;
  r[kQtlFnSearchLengthAt + 1] = 0;
  r[kQtlFnTypeAt] = static_cast<BYTE>(kQtlProbeTypeWord);
  r[kQtlFnTypeAt + 1] = static_cast<BYTE>(kQtlProbeTypeWord >> 8);
  // A recognisable pattern, so a line that mangles long packets shows it in a dump.
  for (DWORD i = kQtlFnNameAt; i < total; ++i) r[i] = static_cast<BYTE>(i - kQtlFnNameAt);

  QtlDcb& b = probe->block;
  b = QtlDcb{};
  // The room must hold the request and its answer (a short one: a 6-byte payload); the
  // layer takes the request length from the header.
  const std::size_t room = std::size_t{total} * 2;
  QtlRpcPrepareCall(&b, r, static_cast<WORD>(room > 0xFFFF ? 0xFFFF : room), 1,
                    kQtlProbeRetryTicks, kQtlProbeAttempts);
  b.postRoutine = QtlSizeProbeDone;
}

// After this call the record may already be gone (a block that completes at once runs
// the post routine, which may free it): callers touch nothing of it afterwards.
void SendTest(SizeProbe* probe) {
  BuildRequest(probe);
  probe->inFlight = true;
  SubmitFromEngine(&probe->block);
}

WORD CapHighBound(const QtlPort* port, WORD high) {
  const WORD largest = static_cast<WORD>(QtlCore()->largestPacket ? QtlCore()->largestPacket
                                                                  : kQtlMaxPacketLength);
  if (high > largest) {
    high = largest;
    QtlLogPrintf("\r\nFPS: GloMaxFPS = %u ", static_cast<unsigned>(high));
  }
  WORD byPeer = static_cast<WORD>(kQtlMaxPacketLength);
  if (!(port->peerFlags & 0x04)) {
    byPeer = kQtlProbePeerSmall;
  } else if (!(port->peerFlags & 0x10)) {
    byPeer = kQtlProbePeerMedium;
  }
  if (high > byPeer) {
    high = byPeer;
    QtlLogPrintf("\r\nFPS: maxd2fps = %u ", static_cast<unsigned>(high));
  }
  QtlAddr remote = port->remote;
  if (Q0Cb* cb = QtlAddrToQ0Cb(&remote); cb && cb->maxPacketLen && high > cb->maxPacketLen) {
    high = cb->maxPacketLen;
    QtlLogPrintf("\r\nFPS: Q0Cb maxpktlen = %u ", static_cast<unsigned>(high));
  }
  return high;
}

}  // namespace

WORD QtlNextProbeSize(WORD low, WORD high) {
  const DWORD d = high > low ? DWORD{high} - low : 0;
  DWORD threshold = 512;
  if (low <= 800) {
    threshold = 50;
  } else if (low <= 1200) {
    threshold = 100;
  } else if (low <= 2000) {
    threshold = 256;
  }
  if (d <= threshold) return 0;
  return static_cast<WORD>((low + d / 2) & ~DWORD{3});
}

bool QtlSizeProbeBounds(const QtlPort* port, QtlProbeBounds* bounds) {
  const SizeProbe* probe = port ? ProbeOf(port) : nullptr;
  if (!probe) return false;
  if (bounds) *bounds = {probe->low, probe->high, probe->test};
  return true;
}

WORD Q2xSetMadPacSize(QtlPort* port, WORD size) {
  QtlSetPacketSize(port, size);
  return static_cast<WORD>((port->sessionFlags & kSessExtended) ? kQtlLongHeaderSize
                                                                : kQtlShortHeaderSize);
}

bool QtlShareSizeFromOthers(QtlPort* port) {
  QtlLogText("\r\nFPS: FindOtherSessionAndGetUpdated.");
  bool result = false;
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  const WORD minimum = Q3HlpGlobals()->minPacketSize;
  for (WORD i = 0; table && i < count; ++i) {
    QtlPort* other = &table[i];
    if (other == port || other->number == 0 || other->state != kPortSession) continue;
    if (!SameStation(port, other)) continue;
    if (other->nextPacketSize > minimum) {
      port->nextPacketSize = other->nextPacketSize;
      QtlLogPrintf("\r\n   FPS:Our Port updated from port=%02X with NextPacsize",
                   static_cast<unsigned>(other->number));
      QtlLogPrintf("=%u ", static_cast<unsigned>(other->nextPacketSize));
      result = true;
    }
    if (other->probe) {
      QtlLogPrintf("\r\n   FPS: Port %02X is testing MaxpacketSize. We will wait for that.",
                   static_cast<unsigned>(other->number));
      result = true;
    }
  }
  QtlLogText(result ? "  TRUE " : "  FALSE ");
  return result;
}

void QtlShareSizeToOthers(QtlPort* port) {
  QtlLogPrintf("\r\nFPS:Port=%02X Update other ports with same QTL address",
               static_cast<unsigned>(port->number));
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  for (WORD i = 0; table && i < count; ++i) {
    QtlPort* other = &table[i];
    if (other == port || other->number == 0 || other->state != kPortSession) continue;
    if (!SameStation(port, other)) continue;
    other->nextPacketSize = port->nextPacketSize;
    QtlLogPrintf("\r\n   FPS:Port=%02X updated with NextPacsize", static_cast<unsigned>(other->number));
    QtlLogPrintf("=%u ", static_cast<unsigned>(port->nextPacketSize));
  }
}

void QtlStartSizeProbe(QtlPort* port) {
  if (!port) return;
  QtlLogPrintf("\r\nFPS: MaxPacketSize = %u ", static_cast<unsigned>(port->packetSize));
  if (port->probe) {
    QtlLogText("\r\nFPS:Already testing.");
    return;
  }
  QtlLogPrintf("\r\nFPS: Start finding packet size for port=%02X ", static_cast<unsigned>(port->number));
  if (!GetIniFileBool("QTL2", "FindPacSize", 1)) return;
  if (port->remote.net == 2) {
    QtlLogText(" no test on local own net");
    return;
  }
  QtlAddr remote = port->remote;
  if (Q0Cb* cb = QtlAddrToQ0Cb(&remote);
      cb && (cb->protocol == kProtocolStreamA || cb->protocol == kProtocolStreamB)) {
    return;
  }
  if (QtlShareSizeFromOthers(port)) return;

  void* memory = OsHeapAlloc1(sizeof(SizeProbe));
  if (!memory) {
    QtlLogText("\r\nFPS: No memory allocated.");
    return;
  }
  SizeProbe* probe = new (memory) SizeProbe{};
  probe->port = port;
  port->probe = probe;
  const WORD minimum = Q3HlpGlobals()->minPacketSize;
  probe->low = minimum;
  probe->high = port->peerPacketSize;
  QtlLogPrintf("\r\nFPS: session config found packet size= %u ", static_cast<unsigned>(probe->high));
  port->nextPacketSize = minimum;
  probe->high = CapHighBound(port, probe->high);
  probe->test = probe->high;
  if (probe->test < kQtlProbeFloor) {
    QtlLogText("\r\nFPS: No testing done. Max packet size less than 600 bytes");
    QtlRemoveSizeProbe(port);
    return;
  }
  QtlLogText("\r\nFPS: Now Testing");
  SendTest(probe);
}

void QtlSizeProbeDone(QtlDcb* block) {
  SizeProbe* probe = ProbeOf(block);
  // Post routines run with the reservation released; the port is engine state.
  const int reserved = QtlReserve(kReserveProbePost);
  probe->inFlight = false;
  if (probe->detached) {
    // The session went while the block was out: only the record is left to free (unless
    // the remover is still at work and frees it itself).
    if (!probe->removing) FreeProbe(probe);
    if (reserved) QtlUnreserve(kReserveProbePost);
    return;
  }
  const BYTE code = block->retCode;
  QtlLogPrintf("\r\nFPS:Post. rc=%02X", static_cast<unsigned>(code));
  QtlPort* port = probe->port;
  if (code == kQtlRcOk) {
    if (Answered(block)) {
      probe->low = probe->test;
      QtlLogPrintf("\r\nFPS:Now better MinPacSize %u", static_cast<unsigned>(probe->low));
    } else {
      probe->high = probe->test;
      QtlLogPrintf("\r\nFPS:No Answer received on size=%u", static_cast<unsigned>(probe->test));
    }
    if (port->state == kPortSession) {
      if (WORD next = QtlNextProbeSize(probe->low, probe->high)) {
        probe->test = next;
        QtlLogPrintf("\r\nFPS:New test packet size=%u", static_cast<unsigned>(next));
        SendTest(probe);
        if (reserved) QtlUnreserve(kReserveProbePost);
        return;
      }
      QtlLogPrintf("\r\nFPS:Let session now use %u as packet size", static_cast<unsigned>(probe->low));
      port->nextPacketSize = probe->low;
      QtlShareSizeToOthers(port);
    }
  }
  QtlRemoveSizeProbe(port);
  if (reserved) QtlUnreserve(kReserveProbePost);
}

void QtlRemoveSizeProbe(QtlPort* port) {
  SizeProbe* probe = port ? ProbeOf(port) : nullptr;
  if (!probe) return;
  QtlLogText("\r\nFPS:RemoveFps ");
  QtlLogPrintf(" Port=%02X", static_cast<unsigned>(port->number));
  port->probe = nullptr;
  probe->port = nullptr;
  if (!probe->inFlight) {
    FreeProbe(probe);
    return;
  }
  probe->detached = true;
  probe->removing = true;
  QtlDcb cancel{};
  cancel.command = kQtlCmdCancel;
  cancel.data = &probe->block;
  SubmitFromEngine(&cancel);
  probe->removing = false;
  // A block the cancel did not reach (its completion is on its way) frees the record
  // from its post routine.
  if (!probe->inFlight) FreeProbe(probe);
}

void QtlProbeInstall() {
  QtlUpperHooks* upper = QtlUpper();
  upper->probeStart = QtlStartSizeProbe;
  upper->probeWithdraw = QtlRemoveSizeProbe;
}
