#include "lib/qtl/qtl_sart.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_testing.h"

namespace {

constexpr DWORD kKeyCount = 44;
constexpr DWORD kAddrKeyCount = 4;
constexpr DWORD kPhysKeyCount = kKeyCount - kAddrKeyCount;
constexpr DWORD kNetCount = 256;
constexpr DWORD kStampLimit = 0xFFFEFFFF;
constexpr BYTE kMinBits = 4;
constexpr BYTE kMaxBits = 30;
constexpr DWORD kMaxRecords = 16777216;

struct SartHeader {
  DWORD useCounter = 0;
  BYTE bits = 0;
  DWORD probeLength = 0;
  DWORD recordCount = 0;
  DWORD keys[kKeyCount] = {};
  bool keysDrawn = false;
  bool simpleHash = false;  // the mixing tables could not be had (or a test asked)
  DWORD sem = 0;
  QtlSartEntry* records = nullptr;  // recordCount + 1: the last is the scratch record
  LONG* physHeads = nullptr;        // one chain head per hash slot
  BYTE* mix = nullptr;              // 4 tables of 256 entries of mixWidth bytes
  DWORD mixWidth = 0;
  QtlSartProbe* probes = nullptr;
  LONG netIndex[kNetCount] = {};
};

SartHeader* g_sart = nullptr;

DWORD ProbeLengthFor(BYTE bits) {
  if (bits <= 7) return 8;
  if (bits <= 10) return 10;
  if (bits <= 12) return 15;
  if (bits <= 14) return 20;
  if (bits <= 16) return 30;
  if (bits == 17) return 40;
  if (bits == 18) return 50;
  if (bits == 19) return 70;
  return 100;
}

bool IsSlave(const Q0Cb* cb) { return cb && cb->master && cb->master != cb; }

bool IsRemote(const QtlSartEntry& r) { return r.net != 0 && !(r.flags & kSartFlagLocal); }

void ClearRecord(QtlSartEntry* r) {
  std::memset(r, 0, sizeof *r);
  r->result = -1;
  r->physChain = -1;
}

DWORD Slot(const SartHeader& s, DWORD h) {
  if (!s.keysDrawn) return 0;
  if (s.simpleHash || !s.mix) return h >> (32 - s.bits);
  DWORD v = 0;
  for (DWORD i = 0; i < 4; ++i) {
    DWORD x = 0;
    const BYTE* e = s.mix + (i * 256 + ((h >> (8 * i)) & 0xFF)) * s.mixWidth;
    for (DWORD b = 0; b < s.mixWidth; ++b) x |= static_cast<DWORD>(e[b]) << (8 * b);
    v ^= x;
  }
  return v & ((DWORD{1} << s.bits) - 1);
}

DWORD AddrSlot(const SartHeader& s, BYTE net, const BYTE* node) {
  DWORD a = node[0] | node[1] << 8;
  DWORD b = node[2] | node[3] << 8;
  DWORD c = node[4] | node[5] << 8;
  const DWORD* k = s.keys;
  DWORD h = (c + k[3]) * (k[2] + b) + (k[0] + net) * (k[1] + a);
  return Slot(s, h);
}

const QtlProtocolRecord* ProtocolOf(const Q0Cb* cb) {
  return cb ? QtlProtocolRecordFor(cb->protocol) : nullptr;
}

// The bytes of a physical address that tell one peer of the line from another; none for
// protocols whose line has only one peer (the block itself is the identity then).
void IdentityRange(const Q0Cb* cb, DWORD* offset, DWORD* length) {
  *offset = 0;
  *length = 0;
  const QtlProtocolRecord* p = ProtocolOf(cb);
  if (!p || p->addrCmpOffset >= kQtlPhysAddrSize) return;
  *offset = p->addrCmpOffset;
  *length = std::min<DWORD>(p->addrCmpLength, kQtlPhysAddrSize - p->addrCmpOffset);
}

DWORD PhysSlot(const SartHeader& s, const Q0Cb* cb, const BYTE* phys) {
  DWORD offset, length;
  IdentityRange(cb, &offset, &length);
  const DWORD* k = s.keys + kAddrKeyCount;
  DWORD h = 0;
  if (length == 0) {
    auto v = reinterpret_cast<std::uintptr_t>(cb);
    h = (static_cast<DWORD>(v) + k[0]) * k[1] +
        (static_cast<DWORD>(static_cast<std::uint64_t>(v) >> 32) + k[2]) * k[3];
  } else {
    for (DWORD i = 0; i < length; ++i)
      h = (h + phys[offset + i] + k[i % kPhysKeyCount]) * k[(i + 7) % kPhysKeyCount];
  }
  return Slot(s, h);
}

bool SameIdentity(const Q0Cb* cb, const BYTE* a, const BYTE* b) {
  DWORD offset, length;
  IdentityRange(cb, &offset, &length);
  return std::memcmp(a + offset, b + offset, length) == 0;
}

void ChainInsert(SartHeader& s, LONG index) {
  QtlSartEntry& r = s.records[index];
  DWORD slot = PhysSlot(s, r.cb, r.phys);
  r.physChain = s.physHeads[slot];
  s.physHeads[slot] = index;
}

void ChainRemove(SartHeader& s, LONG index) {
  QtlSartEntry& r = s.records[index];
  DWORD slot = PhysSlot(s, r.cb, r.phys);
  LONG* link = &s.physHeads[slot];
  while (*link >= 0) {
    if (*link == index) {
      *link = r.physChain;
      break;
    }
    link = &s.records[*link].physChain;
  }
  r.physChain = -1;
}

// Only remote stations are looked up by physical address; local records stay out.
void RechainAll(SartHeader& s) {
  const DWORD heads = DWORD{1} << s.bits;
  for (DWORD i = 0; i < heads; ++i) s.physHeads[i] = -1;
  for (DWORD i = 0; i < s.recordCount; ++i) s.records[i].physChain = -1;
  for (DWORD i = 0; i < s.recordCount; ++i)
    if (IsRemote(s.records[i])) ChainInsert(s, static_cast<LONG>(i));
}

void DrawPhysKeys(SartHeader& s) {
  QtlRandomFill(s.keys + kAddrKeyCount, kPhysKeyCount * sizeof(DWORD));
  for (DWORD i = kAddrKeyCount; i < kKeyCount; ++i) s.keys[i] |= 1;
}

void Renumber(SartHeader& s) {
  std::vector<DWORD> order;
  for (DWORD i = 0; i < s.recordCount; ++i)
    if (s.records[i].stamp != 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](DWORD a, DWORD b) {
    return static_cast<DWORD>(s.records[a].stamp) < static_cast<DWORD>(s.records[b].stamp);
  });
  DWORD n = 0;
  for (DWORD i : order) s.records[i].stamp = static_cast<LONG>(++n);
  s.useCounter = n;
  if (s.keysDrawn) DrawPhysKeys(s);
  RechainAll(s);
}

LONG NextStamp(SartHeader& s) {
  DWORD next = s.useCounter + 1;
  if (next > kStampLimit || next == 0) {
    Renumber(s);
    next = s.useCounter + 1;
  }
  s.useCounter = next;
  return static_cast<LONG>(next);
}

void Touch(SartHeader& s, QtlSartEntry* r) {
  if (static_cast<DWORD>(r->stamp) != s.useCounter) r->stamp = NextStamp(s);
}

bool Holds(const QtlSartEntry& r, BYTE net, const BYTE* node) {
  return r.net != 0 && r.net == net && std::memcmp(r.node, node, 6) == 0;
}

bool Passes(const QtlSartEntry& r, const Q0Cb* filter) {
  return !filter || r.cb == filter || (r.cb && r.cb->master == filter);
}

// The probe run of an address: its record, or the slot the replacement rule gives up.
bool FindLocked(SartHeader& s, BYTE net, const BYTE* node, const Q0Cb* filter, LONG hint,
                QtlSartEntry** found) {
  if (hint >= 0 && static_cast<DWORD>(hint) < s.recordCount) {
    QtlSartEntry* r = &s.records[hint];
    if (Holds(*r, net, node) && Passes(*r, filter)) {
      Touch(s, r);
      *found = r;
      return true;
    }
  }
  const DWORD start = AddrSlot(s, net, node);
  LONG best = -1;
  int bestRate = 0;
  for (DWORD i = 0; i < s.probeLength; ++i) {
    const DWORD index = start + i;
    QtlSartEntry* r = &s.records[index];
    if (Holds(*r, net, node) && Passes(*r, filter)) {
      Touch(s, r);
      *found = r;
      return true;
    }
    int rate = 0;
    if (r->net != 0) {
      if (r->flags & kSartFlagLocal) continue;
      if (r->flags & kSartFlagPreferred) rate += 16;
      if (IsSlave(r->cb)) rate += 8;
      if (r->cb && (r->net == r->cb->net || r->net == r->cb->netAlias)) rate += 4;
      if (r->sessionCount != 0) rate += 2;
    }
    if (best < 0 || rate < bestRate ||
        (rate == bestRate &&
         static_cast<DWORD>(r->stamp) < static_cast<DWORD>(s.records[best].stamp))) {
      best = static_cast<LONG>(index);
      bestRate = rate;
    }
  }
  *found = best >= 0 ? &s.records[best] : nullptr;
  return false;
}

void FreeLocked(SartHeader& s, QtlSartEntry* r, int release) {
  const LONG index = SartIndexOf(r);
  if (index >= 0 && IsRemote(*r)) ChainRemove(s, index);
  if (release && IsSlave(r->cb)) {
    const QtlProtocolRecord* p = ProtocolOf(r->cb);
    if (p && p->entries.derefSart) p->entries.derefSart(r->cb, r);
  }
  if (r->net != 0 && ((r->flags & kSartFlagLocal) || (index >= 0 && s.netIndex[r->net] == index)))
    s.netIndex[r->net] = -1;
  ClearRecord(r);
}

// Keys drawn after records were entered under "every address in slot 0" would leave those
// records where no lookup finds them: they are placed anew.
void Rehash(SartHeader& s) {
  std::vector<QtlSartEntry> saved;
  std::vector<DWORD> oldIndex;
  for (DWORD i = 0; i < s.recordCount; ++i) {
    if (s.records[i].net == 0) continue;
    saved.push_back(s.records[i]);
    oldIndex.push_back(i);
  }
  if (saved.empty()) {
    RechainAll(s);
    return;
  }
  std::vector<LONG> moved(s.recordCount, -1);
  for (DWORD i = 0; i < s.recordCount; ++i) ClearRecord(&s.records[i]);
  for (std::size_t k = 0; k < saved.size(); ++k) {
    const DWORD start = AddrSlot(s, saved[k].net, saved[k].node);
    for (DWORD i = 0; i < s.probeLength; ++i) {
      if (s.records[start + i].net != 0) continue;
      s.records[start + i] = saved[k];
      moved[oldIndex[k]] = static_cast<LONG>(start + i);
      break;
    }
    if (moved[oldIndex[k]] < 0)
      QtlLogPrintf("\r\nSART: record of net %u lost while rehashing\r\n", saved[k].net);
  }
  for (DWORD n = 0; n < kNetCount; ++n)
    if (s.netIndex[n] >= 0) s.netIndex[n] = moved[s.netIndex[n]];
  if (s.probes)
    for (DWORD i = 0; i < s.probeLength; ++i) {
      QtlSartProbe& p = s.probes[i];
      if (p.index >= 0) p.index = moved[p.index];
      if (p.lastIndex >= 0) p.lastIndex = moved[p.lastIndex];
    }
  RechainAll(s);
}

void DrawKeysWith(SartHeader& s, const DWORD* keys, bool simple) {
  if (keys) {
    std::memcpy(s.keys, keys, sizeof s.keys);
  } else {
    QtlRandomFill(s.keys, sizeof s.keys);
  }
  for (DWORD& k : s.keys) k |= 1;
  s.simpleHash = simple;
  if (!simple) {
    if (!s.mix) {
      s.mixWidth = s.bits <= 8 ? 1 : (s.bits <= 16 ? 2 : 4);
      s.mix = new (std::nothrow) BYTE[4 * 256 * s.mixWidth];
    }
    if (s.mix) {
      QtlRandomFill(s.mix, 4 * 256 * s.mixWidth);
    } else {
      QtlLogText("\r\nSART Warning: Using simpler hashing due to out of memory!\r\n");
      s.simpleHash = true;
    }
  }
  s.keysDrawn = true;
  Rehash(s);
}

void FreeHeader(SartHeader* s) {
  if (!s) return;
  if (s->sem) SemFree(s->sem);
  delete[] s->records;
  delete[] s->physHeads;
  delete[] s->mix;
  delete[] s->probes;
  delete s;
}

// A result without a table slot.
QtlSartEntry NoSlotCopy(const QtlSartEntry& r) {
  QtlSartEntry c = r;
  c.stamp = -1;
  c.physChain = -1;
  return c;
}

bool HasBlock(const QtlSartEntry* results, DWORD count, const Q0Cb* cb) {
  for (DWORD i = 0; i < count; ++i)
    if (results[i].cb == cb) return true;
  return false;
}

bool HasPeer(const QtlSartEntry* results, DWORD count, const QtlSartEntry& r) {
  for (DWORD i = 0; i < count; ++i)
    if (results[i].cb == r.cb && SameIdentity(r.cb, results[i].phys, r.phys)) return true;
  return false;
}

DWORD ListLocalNetsLocked(SartHeader& s, QtlSartEntry* results, DWORD capacity) {
  DWORD count = 0;
  for (DWORD n = 10; n < kNetCount && count < capacity; ++n) {
    const LONG index = s.netIndex[n];
    if (index < 0) continue;
    const QtlSartEntry& r = s.records[index];
    if (!(r.flags & kSartFlagLocal)) continue;
    // A block known under its net and its alias is one line: list it once.
    if (HasBlock(results, count, r.cb)) continue;
    QtlSartEntry c = NoSlotCopy(r);
    std::memset(c.node, 0, sizeof c.node);
    results[count++] = c;
  }
  return count;
}

DWORD ListNetsLocked(SartHeader& s, QtlSartEntry* results, DWORD capacity) {
  DWORD count = 0;
  for (DWORD n = 10; n < 128 && count < capacity; ++n) {
    const LONG index = s.netIndex[n];
    if (index < 0 || (s.records[index].flags & kSartFlagLocal)) continue;
    QtlSartEntry c = NoSlotCopy(s.records[index]);
    std::memset(c.node, 0, sizeof c.node);
    results[count++] = c;
  }
  for (DWORD n = 10; n < kNetCount && count < capacity; ++n) {
    if (s.netIndex[n] != -2) continue;
    for (DWORD i = 0; i < s.recordCount && count < capacity; ++i) {
      const QtlSartEntry& r = s.records[i];
      if (r.net == n && IsRemote(r)) results[count++] = NoSlotCopy(r);
    }
  }
  return count;
}

QtlSartEntry LocalResult() {
  QtlSartEntry r;
  ClearRecord(&r);
  r.flags = kSartFlagLocal;
  r.stamp = -1;
  return r;
}

}  // namespace

// ---- the table ----

bool SartInit(BYTE bits) {
  SartTerm();
  bits = std::clamp<BYTE>(bits, kMinBits, kMaxBits);
  while ((DWORD{1} << bits) + ProbeLengthFor(bits) >= kMaxRecords) --bits;

  auto* s = new (std::nothrow) SartHeader;
  if (!s) return false;
  s->bits = bits;
  s->probeLength = ProbeLengthFor(bits);
  s->recordCount = (DWORD{1} << bits) - 1 + s->probeLength;
  s->records = new (std::nothrow) QtlSartEntry[s->recordCount + 1];
  s->physHeads = new (std::nothrow) LONG[DWORD{1} << bits];
  s->probes = new (std::nothrow) QtlSartProbe[s->probeLength];
  s->sem = SemAlloc();
  if (!s->records || !s->physHeads || !s->probes || !s->sem) {
    FreeHeader(s);
    return false;
  }
  for (DWORD i = 0; i <= s->recordCount; ++i) ClearRecord(&s->records[i]);
  for (DWORD i = 0; i < (DWORD{1} << bits); ++i) s->physHeads[i] = -1;
  for (LONG& n : s->netIndex) n = -1;
  for (DWORD i = 0; i < s->probeLength; ++i) {
    QtlSartProbe& p = s->probes[i];
    std::memset(&p, 0, sizeof p);
    ClearRecord(&p.station);
    p.index = -1;
    p.lastIndex = -1;
  }
  g_sart = s;
  return true;
}

void SartTerm() {
  SartHeader* s = g_sart;
  g_sart = nullptr;
  FreeHeader(s);
}

bool SartInitialized() { return g_sart != nullptr && g_sart->sem != 0; }

void SartLock() {
  if (SartHeader* s = g_sart) Q3HlpSemLock(s->sem);
}

void SartUnlock() {
  if (SartHeader* s = g_sart) Q3HlpSemUnlock(s->sem);
}

bool SartAddQ0Cb(Q0Cb* cb) {
  if (!cb || !SartInitialized() || IsSlave(cb)) return false;
  if (cb->net < 10 && cb->netAlias < 10) return false;
  if (QtlNodeIsZero(cb->ownNode) || QtlNodeIsOnes(cb->ownNode)) return false;
  SartHeader& s = *g_sart;
  const WORD nets[2] = {cb->net, cb->netAlias};
  LONG made[2] = {-1, -1};
  bool ok = true;
  SartLock();
  for (int k = 0; k < 2 && ok; ++k) {
    const WORD net = nets[k];
    if (net < 10 || net >= kNetCount || (k == 1 && net == nets[0])) continue;
    QtlSartEntry* r = nullptr;
    if (FindLocked(s, static_cast<BYTE>(net), cb->ownNode, nullptr, -1, &r)) {
      FreeLocked(s, r, 0);
    } else if (r) {
      FreeLocked(s, r, 1);
    } else {
      ok = false;
      break;
    }
    r->net = static_cast<BYTE>(net);
    std::memcpy(r->node, cb->ownNode, 6);
    r->flags = kSartFlagLocal;
    r->cb = cb;
    r->stamp = NextStamp(s);
    made[k] = SartIndexOf(r);
    s.netIndex[net] = made[k];
  }
  if (!ok)
    for (LONG index : made)
      if (index >= 0) FreeLocked(s, &s.records[index], 0);
  SartUnlock();
  return ok;
}

bool SartFindAddr(const QtlAddr& addr, const Q0Cb* filter, LONG hint, QtlSartEntry** found) {
  QtlSartEntry* dummy = nullptr;
  if (!found) found = &dummy;
  *found = nullptr;
  if (!SartInitialized()) return false;
  return FindLocked(*g_sart, addr.net, addr.node, filter, hint, found);
}

bool SartFindAddrRecord(const QtlAddr& addr, const Q0Cb* filter, QtlSartEntry* result) {
  if (!result) return false;
  if (addr.net == 2) {
    *result = LocalResult();
    return true;
  }
  if (addr.net == 0 || (addr.net >= 3 && addr.net <= 9) || QtlNodeIsZero(addr.node)) return false;
  if (!SartInitialized()) return false;
  SartHeader& s = *g_sart;
  SartLock();
  QtlSartEntry* r = nullptr;
  if (addr.net == 1) {
    r = SartIsOwnAddr(addr);
  } else if (!FindLocked(s, addr.net, addr.node, filter, -1, &r)) {
    r = nullptr;
  }
  if (r) {
    *result = *r;
    result->stamp = SartIndexOf(r);
    if (r->result >= 0) result->result = 0;
  }
  SartUnlock();
  return r != nullptr;
}

QtlSartEntry* SartFindPhys(const Q0Cb* cb, const BYTE* phys) {
  const char* why = nullptr;
  const QtlProtocolRecord* p = ProtocolOf(cb);
  if (!cb) {
    why = "!pQ0Cb";
  } else if (!p) {
    why = "!pProt";
  } else if (!p->present) {
    why = "Invalid protocol";
  } else if (phys && SartInitialized()) {
    SartHeader& s = *g_sart;
    BYTE padded[kQtlPhysAddrSize] = {};
    std::memcpy(padded, phys, kQtlLineAddressSize);
    for (LONG i = s.physHeads[PhysSlot(s, cb, padded)]; i >= 0; i = s.records[i].physChain) {
      QtlSartEntry& r = s.records[i];
      if (IsRemote(r) && r.cb == cb && SameIdentity(cb, r.phys, padded)) return &r;
    }
  }
  QtlLogPrintf("\r\nSartFindPhys fail: %s\r\n", why ? why : "Nothing matched");
  return nullptr;
}

QtlSartEntry* SartIsOwnAddr(const QtlAddr& addr) {
  if (!SartInitialized()) return nullptr;
  SartHeader& s = *g_sart;
  for (DWORD n = 10; n < kNetCount; ++n) {
    const LONG index = s.netIndex[n];
    if (index < 0) continue;
    QtlSartEntry& r = s.records[index];
    if ((r.flags & kSartFlagLocal) && std::memcmp(r.node, addr.node, 6) == 0) return &r;
  }
  return nullptr;
}

void SartMoveQ0Cb(Q0Cb* cb, Q0Cb* newCb) {
  if (!cb || !SartInitialized()) return;
  SartHeader& s = *g_sart;
  SartLock();
  for (DWORD i = 0; i < s.recordCount; ++i) {
    QtlSartEntry& r = s.records[i];
    if (r.net == 0 || !r.cb || (r.cb != cb && r.cb->master != cb)) continue;
    if (!newCb || newCb == cb) {
      FreeLocked(s, &r, 0);
    } else {
      SartRepoint(&r, newCb, nullptr);
    }
  }
  SartUnlock();
}

void QtlSartDropQ0Cb(Q0Cb* cb, Q0Cb* replacement) { SartMoveQ0Cb(cb, replacement); }

bool SartUpdateStation(const QtlSartEntry* result, BYTE mask) {
  if (!result || !SartInitialized()) return false;
  if (mask & (kSartFlagLocal | kSartFlagBroadcast | kSartFlagResolve)) return false;
  if (result->net < 10 || QtlNodeIsZero(result->node)) return false;
  SartHeader& s = *g_sart;
  SartLock();
  QtlSartEntry* r = nullptr;
  bool ok = FindLocked(s, result->net, result->node, nullptr, -1, &r) &&
            !(r->flags & kSartFlagLocal);
  if (ok) {
    r->flags = static_cast<BYTE>((r->flags & ~mask) | (result->flags & mask));
    r->secFlags = static_cast<BYTE>((r->secFlags & ~mask) | (result->secFlags & mask));
    Q0Cb* cb = result->cb ? result->cb : r->cb;
    if (cb != r->cb || std::memcmp(result->phys, r->phys, kQtlPhysAddrSize) != 0) {
      const LONG index = SartIndexOf(r);
      ChainRemove(s, index);
      r->cb = cb;
      std::memcpy(r->phys, result->phys, kQtlPhysAddrSize);
      ChainInsert(s, index);
    }
  }
  SartUnlock();
  return ok;
}

Q0Cb* SartDropStation(QtlSartEntry* record) {
  if (!record || !SartInitialized() || !IsRemote(*record)) return nullptr;
  SartHeader& s = *g_sart;
  Q0Cb* cb = record->cb;
  if (IsSlave(cb)) {
    FreeLocked(s, record, 1);
    return nullptr;
  }
  const QtlProtocolRecord* p = ProtocolOf(cb);
  // A station that is the line's own peer over a connection cannot be forgotten while the
  // line stays up: the caller ends the line instead.
  if (cb && p && p->routeFlagA == 0 && p->routeFlagB == 0 &&
      (record->net == 1 || record->net == cb->net || record->net == cb->netAlias))
    return cb;
  FreeLocked(s, record, 0);
  return nullptr;
}

void SartFreeRecord(QtlSartEntry* record, int release) {
  if (!record || !SartInitialized()) return;
  FreeLocked(*g_sart, record, release);
}

DWORD SartFindNet(BYTE net, QtlSartEntry* results, DWORD capacity) {
  if (!results || capacity == 0) return 0;
  if (net == 2) {
    results[0] = LocalResult();
    return 1;
  }
  if ((net >= 3 && net <= 9) || !SartInitialized()) return 0;
  SartHeader& s = *g_sart;
  DWORD count = 0;
  SartLock();
  if (net == 1) {
    count = ListLocalNetsLocked(s, results, capacity);
  } else if (net == 0) {
    count = ListLocalNetsLocked(s, results, capacity);
    count += ListNetsLocked(s, results + count, capacity - count);
  } else if (s.netIndex[net] >= 0) {
    QtlSartEntry c = NoSlotCopy(s.records[s.netIndex[net]]);
    std::memset(c.node, 0, sizeof c.node);
    results[count++] = c;
  } else if (s.netIndex[net] == -2) {
    for (DWORD i = 0; i < s.recordCount && count < capacity; ++i) {
      const QtlSartEntry& r = s.records[i];
      // One result per peer: stations behind the same peer share its delivery.
      if (r.net != net || HasPeer(results, count, r)) continue;
      QtlSartEntry c = NoSlotCopy(r);
      std::memset(c.node, 0, sizeof c.node);
      results[count++] = c;
    }
  }
  SartUnlock();
  return count;
}

DWORD SartListLocalNets(QtlSartEntry* results, DWORD capacity) {
  if (!results || !SartInitialized()) return 0;
  return ListLocalNetsLocked(*g_sart, results, capacity);
}

DWORD SartListNets(QtlSartEntry* results, DWORD capacity) {
  if (!results || !SartInitialized()) return 0;
  return ListNetsLocked(*g_sart, results, capacity);
}

void QtlShowPhysAddr(DWORD protocol, const char* message, const BYTE* phys) {
  const char* name = QtlProtocolName(protocol);
  if (!message) message = "";
  if (!phys) {
    QtlLogPrintf("\r\n <* %s %s : %s *>", name, message, "?");
    return;
  }
  const BYTE* p = phys;
  switch (protocol) {
    case 1:
      QtlLogPrintf("\r\n <* %s %s : Imm addr : %02X%02X%02X%02X%02X%02X *>", name, message, p[0],
                   p[1], p[2], p[3], p[4], p[5]);
      break;
    case 2: {
      DWORD network = KxLoadLe32(p);
      QtlLogPrintf(
          "\r\n <* %s %s : Network : %X, Node %02X%02X%02X%02X%02X%02X, Imm addr "
          "%02X%02X%02X%02X%02X%02X *>",
          name, message, network, p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13],
          p[14], p[15]);
      break;
    }
    case 8:
      QtlLogPrintf("\r\n <* %s %s :  Station %02X%02X%02X%02X%02X%02X *>", name, message, p[0],
                   p[1], p[2], p[3], p[4], p[5]);
      break;
    case 9:
      QtlLogPrintf("\r\n <* %s %s : IP Address : %i.%i.%i.%i:%04i *>", name, message, p[0], p[1],
                   p[2], p[3], p[4] << 8 | p[5]);
      break;
    case 11:
      // Our TCP line address starts with the peer's socket address (family, port, IPv4).
      QtlLogPrintf("\r\n <* %s %s : IP Address : %i.%i.%i.%i:%04i *>", name, message, p[4], p[5],
                   p[6], p[7], p[2] << 8 | p[3]);
      break;
    case 12:
      QtlLogPrintf("\r\n <* %s %s : Addr:???? *>", name, message);
      break;
    default:
      QtlLogPrintf("\r\n <* %s %s : ? *>", name, message);
      break;
  }
}

// ---- accessors ----

DWORD SartRecordCount() { return g_sart ? g_sart->recordCount : 0; }
DWORD SartProbeLength() { return g_sart ? g_sart->probeLength : 0; }

QtlSartEntry* SartRecordAt(DWORD index) {
  if (!g_sart || index >= g_sart->recordCount) return nullptr;
  return &g_sart->records[index];
}

LONG SartNetIndex(BYTE net) { return g_sart ? g_sart->netIndex[net] : -1; }
DWORD SartUseCounter() { return g_sart ? g_sart->useCounter : 0; }

void SartSetUseCounterForTest(DWORD value) {
  if (g_sart) g_sart->useCounter = value;
}

bool SartKeysDrawn() { return g_sart && g_sart->keysDrawn; }

void SartDrawKeys() {
  if (g_sart) DrawKeysWith(*g_sart, nullptr, false);
}

LONG SartNextStamp() { return g_sart ? NextStamp(*g_sart) : -1; }

void SartSetNetIndex(BYTE net, LONG value) {
  if (g_sart) g_sart->netIndex[net] = value;
}

QtlSartEntry* SartScratchRecord() { return g_sart ? &g_sart->records[g_sart->recordCount] : nullptr; }

LONG SartIndexOf(const QtlSartEntry* record) {
  if (!g_sart || !record || record < g_sart->records ||
      record >= g_sart->records + g_sart->recordCount)
    return -1;
  return static_cast<LONG>(record - g_sart->records);
}

void SartRepoint(QtlSartEntry* record, Q0Cb* cb, const BYTE* phys) {
  if (!g_sart || !record) return;
  SartHeader& s = *g_sart;
  const LONG index = SartIndexOf(record);
  const bool chained = index >= 0 && IsRemote(*record);
  if (chained) ChainRemove(s, index);
  if (cb) record->cb = cb;
  if (phys) {
    std::memcpy(record->phys, phys, kQtlLineAddressSize);
    std::memset(record->phys + kQtlLineAddressSize, 0, kQtlPhysAddrSize - kQtlLineAddressSize);
  }
  if (chained) ChainInsert(s, index);
}

QtlSartProbe* SartProbeAt(DWORD index) {
  if (!g_sart || index >= g_sart->probeLength) return nullptr;
  return &g_sart->probes[index];
}

void SartSetKeysForTest(const DWORD* keys, bool simpleHash) {
  if (!g_sart) return;
  SartLock();
  DrawKeysWith(*g_sart, keys, simpleHash);
  SartUnlock();
}

DWORD SartSlotForTest(const QtlAddr& addr) {
  return g_sart ? AddrSlot(*g_sart, addr.net, addr.node) : 0;
}
