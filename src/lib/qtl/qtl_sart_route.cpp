#include <cstring>

#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_sart.h"

namespace {

constexpr WORD kNoBroadcastKinds = kQtlKindData | kQtlKindCallReturn | kQtlKindHangUp |
                                   kQtlKindRpcReturn;
constexpr WORD kNeedsSourceKinds = kQtlKindCall | kQtlKindCallReturn | kQtlKindRpcCall |
                                   kQtlKindRpcReturn;

// Probing: time in units of 65,536 ms.
constexpr BYTE kProbeDueAge = 110;
constexpr BYTE kProbeRetryBack = 96;
constexpr WORD kFindNameService = 0xFF01;
constexpr WORD kFindNameRequest = 0x0102;
constexpr WORD kProbeRetryTicks = 108;
constexpr BYTE kProbeAttempts = 10;

BYTE NowUnits() { return static_cast<BYTE>(Q3HlpGetTickTime() >> 16); }

DWORD Reject(const char* where, const char* reason) {
  QtlLogPrintf("\r\nSART reject%s: %s\r\n", where, reason);
  return 0;
}

QtlSartEntry Cleared() {
  QtlSartEntry r;
  std::memset(&r, 0, sizeof r);
  r.result = -1;
  r.physChain = -1;
  return r;
}

QtlSartEntry Copy(const QtlSartEntry& r) {
  QtlSartEntry c = r;
  c.physChain = -1;
  return c;
}

bool SameAddr(const QtlSartEntry& a, const QtlSartEntry& b) {
  return a.net == b.net && a.cb == b.cb && std::memcmp(a.node, b.node, 6) == 0;
}

// A list of results being filled, never past its capacity.
struct Results {
  QtlSartEntry* at;
  DWORD capacity;
  DWORD count = 0;

  bool Full() const { return count >= capacity; }
  bool Add(const QtlSartEntry& r) {
    if (Full()) return false;
    at[count++] = r;
    return true;
  }
  bool HasAddr(const QtlSartEntry& r) const {
    for (DWORD i = 0; i < count; ++i)
      if (SameAddr(at[i], r)) return true;
    return false;
  }
};

bool InSession(const Q0Cb* cb) { return cb && cb->state == kQ0CbStatSession; }

// Deliveries over a block (and, for a master with slaves, over every session of its line).
void AddDeliveries(Results& out, Q0Cb* cb, BYTE net, BYTE flags) {
  auto addOne = [&](Q0Cb* block, BYTE f) {
    if (!InSession(block) || block->routingFlag) return;
    for (DWORD i = 0; i < out.count; ++i)
      if (out.at[i].cb == block && out.at[i].net == net &&
          ((out.at[i].flags ^ f) & kSartFlagBroadcast) == 0)
        return;
    QtlSartEntry r = Cleared();
    r.net = net;
    r.flags = f;
    r.stamp = -1;
    r.cb = block;
    out.Add(r);
  };
  const bool chain = cb->master == cb && cb->nextSlave != nullptr;
  if (!chain) {
    addOne(cb, flags);
    return;
  }
  for (Q0Cb* b = cb; b && !out.Full(); b = b->nextSlave) {
    if (flags & kSartFlagResolve) addOne(b, kSartFlagResolve);
    if (flags & kSartFlagBroadcast) addOne(b, kSartFlagBroadcast);
  }
}

// Every line and remote station through which a packet may reach other nets. Modes 0 and 1
// ask for all nets, 2 and 3 keep the station's slot, 4 and above name the unknown net.
DWORD AddPotentialGateways(Results& out, const Q0Cb* excluded, DWORD mode, bool allowExtended) {
  const DWORD before = out.count;
  const Q0Cb* excludedMaster = excluded ? (excluded->master ? excluded->master : excluded) : nullptr;
  BYTE localFlags = kSartFlagBroadcast;
  if (mode == 1) localFlags = kSartFlagBroadcast | kSartFlagResolve;
  if (mode == 3) localFlags = kSartFlagResolve;
  const DWORD total = SartRecordCount();
  for (DWORD i = 0; i < total && !out.Full(); ++i) {
    const QtlSartEntry& r = *SartRecordAt(i);
    Q0Cb* cb = r.cb;
    if (r.net == 0 || !cb) continue;
    if (excluded && (cb == excluded || cb == excludedMaster || cb->master == excludedMaster))
      continue;
    if (!allowExtended && cb->extHeader) continue;
    if (r.flags & kSartFlagLocal) {
      AddDeliveries(out, cb, r.net, localFlags);
      continue;
    }
    if (r.net == cb->net || r.net == cb->netAlias || cb->routingFlag || !InSession(cb)) continue;
    bool known = false;
    for (DWORD k = 0; k < out.count && !known; ++k)
      known = out.at[k].cb == cb && std::memcmp(out.at[k].phys, r.phys, kQtlPhysAddrSize) == 0;
    if (known) continue;
    QtlSartEntry c = Copy(r);
    if (mode <= 1) {
      c.net = 0;
      c.stamp = -1;
    } else if (mode <= 3) {
      c.stamp = static_cast<LONG>(i);
    } else {
      c.net = static_cast<BYTE>(mode);
      c.stamp = -1;
    }
    out.Add(c);
  }
  if (out.count == 0) {
    QtlLogPrintf("\r\nSART reject: %s\r\n", "No nets to send to");
  } else if (out.count == before) {
    QtlLogPrintf("\r\nSART: %s\r\n", "No extra nets to send to");
  }
  return out.count - before;
}

// Every remote record of a net, with `node` (or a cleared node when null).
void AddAllOfNet(Results& out, BYTE net, const BYTE* node, const char* corrupt) {
  const DWORD total = SartRecordCount();
  for (DWORD i = 0; i < total && !out.Full(); ++i) {
    const QtlSartEntry& r = *SartRecordAt(i);
    if (r.net != net) continue;
    if (r.flags & kSartFlagLocal) {
      QtlLogPrintf("\r\nSART send reject: %s\r\n", corrupt);
      continue;
    }
    QtlSartEntry c = Copy(r);
    if (node) {
      std::memcpy(c.node, node, 6);
    } else {
      std::memset(c.node, 0, 6);
    }
    out.Add(c);
  }
}

// Nets 1 and 0 with a node: the station under each net this node knows (local nets only
// for net 1); when it is nowhere, the packet goes out on every local line.
bool AddStationOnNets(Results& out, const QtlAddr& dest, bool localOnly) {
  bool any = false;
  for (DWORD n = 10; n < 256 && !out.Full(); ++n) {
    const LONG index = SartNetIndex(static_cast<BYTE>(n));
    if (index == -1) continue;
    if (localOnly && (index < 0 || !(SartRecordAt(index)->flags & kSartFlagLocal))) continue;
    QtlAddr a = dest;
    a.net = static_cast<BYTE>(n);
    QtlSartEntry* r = nullptr;
    if (!SartFindAddr(a, nullptr, -1, &r)) continue;
    any = true;
    QtlSartEntry c = Copy(*r);
    if (!out.HasAddr(c)) out.Add(c);
  }
  return any;
}

void AddLocalBlocks(Results& out) {
  for (DWORD n = 10; n < 256 && !out.Full(); ++n) {
    const LONG index = SartNetIndex(static_cast<BYTE>(n));
    if (index < 0) continue;
    const QtlSartEntry& r = *SartRecordAt(index);
    if (!(r.flags & kSartFlagLocal) || !r.cb) continue;
    if (r.cb->net == n || r.cb->net < 2) AddDeliveries(out, r.cb, r.net, kSartFlagBroadcast);
  }
}

DWORD SendReject(const char* reason) {
  QtlLogPrintf("\r\nSART send reject: %s\r\n", reason);
  return 0;
}

DWORD RouteSendLocked(const QtlAddr& dest, Results& out) {
  const BYTE dn = dest.net;
  const bool nodeZero = QtlNodeIsZero(dest.node);
  if (dn == 1 || dn == 0) {
    if (dn == 0 && nodeZero) {
      AddPotentialGateways(out, nullptr, 0, true);
      return out.count;
    }
    if (nodeZero) {
      AddLocalBlocks(out);
    } else if (!AddStationOnNets(out, dest, dn == 1)) {
      if (dn == 1) {
        AddLocalBlocks(out);
      } else {
        for (DWORD n = 10; n < 256 && !out.Full(); ++n) {
          const LONG index = SartNetIndex(static_cast<BYTE>(n));
          if (index == -2) {
            AddAllOfNet(out, static_cast<BYTE>(n), dest.node, "Corrupt netIdx 0");
          } else if (index >= 0) {
            const QtlSartEntry& r = *SartRecordAt(index);
            if (r.flags & kSartFlagLocal) {
              AddDeliveries(out, r.cb, r.net, kSartFlagBroadcast);
            } else {
              QtlSartEntry c = Copy(r);
              std::memcpy(c.node, dest.node, 6);
              out.Add(c);
            }
          }
        }
      }
    }
    if (out.count == 0) return SendReject("No connected Q0Cbs");
    return out.count;
  }

  const LONG index = SartNetIndex(dn);
  if (!nodeZero) {
    QtlSartEntry* r = nullptr;
    if (SartFindAddr(dest, nullptr, -1, &r)) {
      out.Add(Copy(*r));
      return out.count;
    }
  }
  if (index == -2) {
    AddAllOfNet(out, dn, nodeZero ? nullptr : dest.node,
                nodeZero ? "Corrupt netIdx 1" : "Corrupt netIdx 2");
  } else if (index >= 0) {
    const QtlSartEntry& r = *SartRecordAt(index);
    if (r.flags & kSartFlagLocal) {
      if (!InSession(r.cb))
        return SendReject(nodeZero ? "broadcast to local Q0Cb, but Q0Cb not up"
                                   : "Send to local Q0Cb, but Q0Cb not up");
      AddDeliveries(out, r.cb, r.net, nodeZero ? kSartFlagBroadcast : kSartFlagResolve);
    } else {
      QtlSartEntry c = Copy(r);
      if (nodeZero) {
        std::memset(c.node, 0, 6);
        c.flags = 0;
      } else {
        std::memcpy(c.node, dest.node, 6);
      }
      out.Add(c);
    }
  }
  if (out.count == 0 && index < 0) {
    if (dn >= 128) return SendReject("Unknown net");
    QtlLogText("\r\nSART: Unknown net, send to all potential gateways\r\n");
    AddPotentialGateways(out, nullptr, dn, true);
  }
  return out.count;
}

// ---- probing ----

void FreeProbe(QtlSartProbe* probe) {
  probe->inUse = 0;
  ++probe->generation;
}

// The table record the probe was made for, when it is still there on the same block.
QtlSartEntry* ProbedRecord(QtlSartProbe* probe) {
  QtlSartEntry* r = probe->index >= 0 ? SartRecordAt(static_cast<DWORD>(probe->index)) : nullptr;
  if (!r || r->cb != probe->station.cb || r->net != probe->station.net ||
      std::memcmp(r->node, probe->station.node, 6) != 0)
    return nullptr;
  return r;
}

// The service id travels high byte first; the request's other words are little-endian.
void PutWordHighFirst(BYTE* at, WORD value) {
  at[0] = static_cast<BYTE>(value >> 8);
  at[1] = static_cast<BYTE>(value);
}

// Builds the find-name request to the station (port 0) in the probe's buffer.
void BuildProbe(QtlSartProbe* probe) {
  std::memset(probe->buffer, 0, sizeof probe->buffer);
  QtlPacketHeader h;
  h.flags = kQtlFlagExtended;
  h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = 38;
  h.destNet = probe->station.net;
  h.destPort = 0;
  std::memcpy(h.destNode, probe->station.node, 6);
  QtlWritePacketHeader(h, probe->buffer, sizeof probe->buffer);
  BYTE* payload = probe->buffer + kQtlLongHeaderSize;
  WORD nameLength = 0;
  BYTE name[32] = {};
  bool withType = true;
  switch (probe->kind) {
    case 1:
      nameLength = 7;
      name[0] = 1;
      std::memcpy(name + 1, probe->station.node, 6);
      break;
    case 2:
    case 3:
      nameLength = 5;
      name[0] = 2;
      std::memcpy(name + 1, probe->station.node, 4);
      break;
    case 4:
      break;
    default:
      withType = false;
      break;
  }
  PutWordHighFirst(payload, kFindNameService);
  KxStoreLe16(payload + 2, nameLength);
  if (withType) KxStoreLe16(payload + 4, kFindNameRequest);
  std::memcpy(payload + 6, name, sizeof name);
}

void ProbeDone(QtlDcb* block);

// Submits the probe; false when the command was refused at once.
bool SubmitProbe(QtlSartProbe* probe) {
  BuildProbe(probe);
  QtlDcb& d = probe->dcb;
  std::memset(&d, 0, sizeof d);
  d.command = kQtlCmdCallRemoteProc;
  d.postRoutine = ProbeDone;
  d.data = probe->buffer;
  d.length = kSartProbeBufferSize;
  QtlRpcSetWord(&d, kQtlRpcWantedAt, 1);
  QtlRpcSetWord(&d, kQtlRpcRetryAt, kProbeRetryTicks);
  d.work[kQtlRpcAttemptsAt] = kProbeAttempts;
  const DWORD generation = probe->generation;
  const BYTE rc = QTL2c(&d);
  if (rc == kQtlRcOk || rc == kQtlRcSendTimeout || rc == kQtlRcPending) return true;
  if (!SartInitialized()) return false;
  SartLock();
  if (QtlSartEntry* r = ProbedRecord(probe))
    r->lastHeard = static_cast<BYTE>(NowUnits() - kProbeRetryBack);
  // The block may already be back (the completion gives it back below the open stage);
  // it must not be freed twice once another probe has taken it.
  if (probe->inUse && probe->generation == generation) FreeProbe(probe);
  SartUnlock();
  return false;
}

// The command block is one of the current table's probe blocks (and not one of a table
// that was freed meanwhile).
QtlSartProbe* ProbeOf(QtlDcb* block) {
  for (DWORD i = 0; QtlSartProbe* p = SartProbeAt(i); ++i)
    if (&p->dcb == block) return p;
  return nullptr;
}

void ProbeDone(QtlDcb* block) {
  if (!SartInitialized()) return;
  SartLock();
  QtlSartProbe* probe = ProbeOf(block);
  if (!probe || !probe->inUse) {
    SartUnlock();
    return;
  }
  if (Q3HlpGlobalsStage() < kQ3HlpStageQtl2Open) {
    // The transport is not running: leave the station alone, but give the block back, or
    // a refusal (or a close) would keep it from ever probing again.
    FreeProbe(probe);
    SartUnlock();
    return;
  }
  const BYTE rc = block->retCode;
  const bool answered =
      rc == kQtlRcOk && QtlRpcWord(block, kQtlRpcReceivedAt) != 0;
  QtlSartEntry* r = ProbedRecord(probe);
  if (!r) {
    FreeProbe(probe);
    SartUnlock();
    return;
  }
  if (rc != kQtlRcOk && rc != kQtlRcSendTimeout) {
    r->lastHeard = static_cast<BYTE>(NowUnits() - kProbeRetryBack);
  } else if (answered) {
    r->lastHeard = NowUnits();
  } else if (probe->kind == 3) {
    probe->kind = 1;
    SartUnlock();
    SubmitProbe(probe);
    return;
  } else {
    Q0Cb* hangUp = SartDropStation(r);
    const QtlSartEntry station = probe->station;
    SartUnlock();
    QtlAddr addr;
    addr.net = station.net;
    std::memcpy(addr.node, station.node, 6);
    QtlForceHangUp(addr);
    if (hangUp) Q1HangUp(hangUp);
    if (!SartInitialized()) return;
    SartLock();
    if (ProbeOf(block) != probe) {
      SartUnlock();
      return;
    }
    if (Q3HlpGlobalsStage() >= kQ3HlpStageQtl2Open)
      if (QtlSartEntry* again = ProbedRecord(probe)) SartDropStation(again);
  }
  FreeProbe(probe);
  SartUnlock();
}

}  // namespace

DWORD SartRouteReceived(Q0Cb* cb, const BYTE* physSource, const QtlAddr* source,
                        const QtlAddr& dest, WORD kind, DWORD length, QtlSartEntry* results,
                        DWORD capacity) {
  (void)length;
  if (!cb) return Reject("(top)", "Invalid parameter 1");
  if (!results) return Reject("(top)", "Invalid parameter 6");
  if (capacity < 2) return Reject("(top)", "Invalid parameter 7");
  results[0] = Cleared();
  results[0].net = 1;
  results[0].flags = kSartFlagLocal;
  results[0].stamp = -1;
  results[0].result = cb->net < 10 ? cb->netAlias : cb->net;
  results[0].cb = cb;

  const BYTE dn = dest.net;
  if ((dn >= 2 && dn <= 9) || (dn >= 128 && dn <= 191))
    return Reject("(top)", "Spoofed destination net!");
  if (dn == 0 && (kind & kNoBroadcastKinds))
    return Reject("(top)", "Broadcast not allowed for this pkt type");
  if (source) {
    if ((source->net < 10 && source->net != 1) || (source->net >= 128 && source->net <= 191))
      return Reject("(top)", "Spoofed source net!");
    if ((QtlNodeIsZero(source->node) && !(kind & kQtlKindProtocolData)) || QtlNodeIsOnes(source->node))
      return Reject("(top)", "Spoofed source station!");
    if (QtlNodeIsZero(dest.node) && (kind & kNoBroadcastKinds))
      return Reject("(top)", "Broadcast not allowed for this pkt type");
  } else {
    if (kind & kNeedsSourceKinds) return Reject("(top)", "QXPA0 not allowed for this pkt type");
    if (dn == 1) return 1;
    if (dn == 0) return Reject("(top)", "QXPA0 broadcast not allowed");
    if (!physSource) return Reject("(top)", "QXPA0 routing needs new API");
  }
  if (!SartInitialized()) return Reject("(top)", "SART not initialized");

  SartLock();
  QtlSartEntry* src = nullptr;
  const char* srcReject = nullptr;
  if (!source) {
    src = SartFindPhys(cb, physSource);
    if (!src) srcReject = "QXPA0 from unknown";
  } else {
    QtlAddr s = *source;
    if (s.net == 1) s.net = static_cast<BYTE>(cb->net == 1 ? cb->netAlias : cb->net);
    if (QtlNodeIsZero(s.node)) {
      // A gateway's own notices carry no station: they must not enter the table.
      src = SartScratchRecord();
      *src = Cleared();
      src->net = s.net;
      src->cb = cb;
      if (physSource) std::memcpy(src->phys, physSource, kQtlLineAddressSize);
    } else {
      if (!SartKeysDrawn()) SartDrawKeys();
      QtlSartEntry* r = nullptr;
      if (SartFindAddr(s, cb, -1, &r)) {
        if (r->flags & kSartFlagLocal) {
          srcReject = "Own addr detected";
        } else {
          src = r;
        }
      } else if (SartIsOwnAddr(s)) {
        srcReject = "Own addr detected";
      } else if (!SartFindAddr(s, nullptr, -1, &r)) {
        if (!r) {
          srcReject = "SART FULL!";
        } else {
          SartFreeRecord(r, 1);
          r->net = s.net;
          std::memcpy(r->node, s.node, 6);
          r->sessionCount = 0;
          r->stamp = SartNextStamp();
          r->cb = cb;
          const LONG index = SartIndexOf(r);
          SartRepoint(r, nullptr, physSource);  // enters the physical-address chain
          const LONG netIndex = SartNetIndex(s.net);
          if (netIndex == -1) {
            SartSetNetIndex(s.net, index);
          } else if (netIndex >= 0 && netIndex != index &&
                     !(SartRecordAt(netIndex)->flags & kSartFlagLocal)) {
            SartSetNetIndex(s.net, -2);
          }
          src = r;
        }
      } else if (r->flags & (kSartFlagMark | kSartFlagLocal | kSartFlagPreferred) ||
                 r->result >= 0) {
        srcReject = "Already on another Q0Cb";
      } else {
        if (r->cb && r->cb->master && r->cb->master != r->cb) {
          const QtlProtocolRecord* p = QtlProtocolRecordFor(r->cb->protocol);
          if (p && p->entries.derefSart) p->entries.derefSart(r->cb, r);
        }
        SartRepoint(r, cb, nullptr);
        r->sessionCount = 0;
        src = r;
      }
    }
    if (src && physSource && SartIndexOf(src) >= 0 &&
        std::memcmp(src->phys, physSource, kQtlLineAddressSize) != 0)
      SartRepoint(src, nullptr, physSource);
  }
  if (srcReject) {
    SartUnlock();
    return Reject("(src)", srcReject);
  }
  if (src->net < 10 || (src->flags & kSartFlagLocal)) {
    SartUnlock();
    return Reject("(src)", "Src found invalid entry");
  }
  src->lastHeard = NowUnits();
  const BYTE srcNet = src->net;

  const char* routeReject = nullptr;
  if (dn == 0 || dn == 1) {
    // delivered to this line's session
  } else if (dn == cb->net || dn == cb->netAlias) {
    if (source)
      routeReject = QtlNodeIsZero(dest.node) ? "explicit own net broadcast and nowhere to send it"
                                        : "explicit own net packet, nowhere to send it";
  } else {
    routeReject = "Not routing";
  }
  SartUnlock();
  if (routeReject) return Reject("", routeReject);

  const DWORD count = 1;
  for (DWORD i = 0; i < count; ++i) {
    results[i].result = srcNet;
    if (source && (results[i].flags & (kSartFlagBroadcast | kSartFlagResolve)))
      std::memcpy(results[i].node, dest.node, 6);
    if (results[i].stamp == -1) results[i].sessionCount = 0;
  }
  return count;
}

DWORD SartRouteSend(const QtlAddr& dest, QtlSartEntry* results, DWORD capacity) {
  if (!results || capacity < 2) return SendReject("Invalid parameter");
  if (dest.net >= 3 && dest.net <= 9) return SendReject("Invalid destination net!");
  QtlSartEntry local = Cleared();
  local.flags = kSartFlagLocal;
  local.stamp = -1;
  local.net = 2;
  std::memcpy(local.node, dest.node, 6);
  Results out{results, capacity};
  if (dest.net == 2) {
    out.Add(local);
  } else {
    if (!SartInitialized()) return SendReject("SART not initialized");
    SartLock();
    if (!QtlNodeIsZero(dest.node) && SartIsOwnAddr(dest)) {
      out.Add(local);
    } else {
      RouteSendLocked(dest, out);
    }
    SartUnlock();
  }
  for (DWORD i = 0; i < out.count; ++i) {
    QtlSartEntry& r = results[i];
    r.result = (r.flags & kSartFlagLocal) ? 2 : 0;
    if (r.flags & (kSartFlagBroadcast | kSartFlagResolve)) std::memcpy(r.node, dest.node, 6);
    if (r.stamp == -1) r.sessionCount = 0;
  }
  return out.count;
}

bool SartFindARemoteStation(const Q0Cb* cb, QtlAddr* addr) {
  if (addr) *addr = QtlAddr{};
  const char* why = nullptr;
  if (!addr) {
    why = "!pRes";
  } else if (!cb) {
    why = "!pQ0Cb";
  } else if (cb->net < 10 && cb->netAlias < 11) {
    why = "net not set in Q0Cb";
  }
  if (why) {
    QtlLogPrintf("\r\nSartFindARemoteStation fail: %s\r\n", why);
    return false;
  }
  if (!SartInitialized()) return false;
  bool found = false;
  SartLock();
  const DWORD total = SartRecordCount();
  for (DWORD i = 0; i < total && !found; ++i) {
    const QtlSartEntry& r = *SartRecordAt(i);
    if (r.net == 0 || (r.flags & kSartFlagLocal) || r.cb != cb) continue;
    if (r.net != cb->net && r.net != cb->netAlias) continue;
    addr->net = r.net;
    addr->port = 0;
    std::memcpy(addr->node, r.node, 6);
    found = true;
  }
  SartUnlock();
  return found;
}

bool QtlFindRemoteStation(const Q0Cb* cb, BYTE* station) {
  if (!station) return false;
  QtlAddr addr;
  if (!SartFindARemoteStation(cb, &addr)) return false;
  std::memcpy(station, addr.node, kQtlStationSize);
  return true;
}

void SartProbeStations() {
  if (!SartInitialized()) return;
  for (;;) {
    SartLock();
    QtlSartProbe* probe = nullptr;
    for (DWORD i = 0; QtlSartProbe* p = SartProbeAt(i); ++i) {
      if (!p->inUse) {
        probe = p;
        break;
      }
    }
    if (!probe) {
      SartUnlock();
      return;
    }
    const BYTE now = NowUnits();
    const DWORD total = SartRecordCount();
    const DWORD first = probe->lastIndex >= 0 ? static_cast<DWORD>(probe->lastIndex) + 1 : 0;
    bool taken = false;
    for (DWORD k = 0; k < total && !taken; ++k) {
      const DWORD i = (first + k) % total;
      QtlSartEntry& r = *SartRecordAt(i);
      if (r.net == 0 || (r.flags & kSartFlagLocal)) continue;
      const BYTE age = static_cast<BYTE>(now + 1 - r.lastHeard);
      if (age <= kProbeDueAge) continue;
      r.lastHeard = now;
      probe->inUse = 1;
      probe->station = r;
      probe->index = static_cast<LONG>(i);
      probe->lastIndex = static_cast<LONG>(i);
      probe->kind = (r.flags & kSartFlagPreferred) ? 0 : 3;
      taken = true;
    }
    SartUnlock();
    if (!taken) return;
    SubmitProbe(probe);
  }
}
